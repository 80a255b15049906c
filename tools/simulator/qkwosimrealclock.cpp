/*
 * Counts milliseconds from construction and turns each wake request into a restart of one timer,
 * whose timeout emits wake.
 */
#include "qkwosimrealclock.h"

#include <algorithm>
#include <limits>

QkwoSimRealClock::QkwoSimRealClock(QObject *parent)
    : QkwoSimClock(QDateTime::currentDateTime(), parent)
{
    m_elapsed.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &QkwoSimClock::wake);
}

qint64 QkwoSimRealClock::now() const
{
    return m_elapsed.elapsed();
}

void QkwoSimRealClock::requestWake(qint64 atMs)
{
    // A time already past gives 0; a delay beyond int is cut, so that wake comes early.
    const qint64 delay = std::max<qint64>(0, atMs - now());
    m_timer.start(int(std::min<qint64>(delay, std::numeric_limits<int>::max())));
}

void QkwoSimRealClock::cancelWake()
{
    m_timer.stop();
}
