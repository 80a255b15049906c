/*
 * Measures the wait by clock rather than by counting steps, so time spent in event handlers counts
 * towards it.
 */
#include "qkwosleeper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

void QkwoSleeper::sleep(unsigned ms, QEventLoop::ProcessEventsFlags flags)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QThread::msleep(1);
        QCoreApplication::processEvents(flags);
    } while (timer.elapsed() < qint64(ms));
}
