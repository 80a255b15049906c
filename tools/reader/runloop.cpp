/*
 * Brings the timer, the stop signals and the loss of a reader together in finish(), which records
 * the outcome and quits the event loop.
 */
#include "runloop.h"

#include "qkworeaderinterface.h"

#include <cmath>

RunLoop::RunLoop(QkwoReaderInterface *reader, QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { finish(TimeUp); });
    connect(&m_signals, &StopSignals::stopRequested, this, [this] { finish(Interrupted); });
    watch(reader);
}

void RunLoop::watch(QkwoReaderInterface *reader)
{
    if (!reader)
        return; // a run without a reader of its own
    connect(reader, &QkwoReaderInterface::lostConnection, this, [this] { finish(ReaderLost); });
}

RunLoop::Outcome RunLoop::exec(double seconds)
{
    if (m_signals.received())
        finish(Interrupted);
    // The run may have ended before exec(), through abort() or a lost reader. quit() has no effect
    // on a loop that is not running yet, so without this check exec() would wait on.
    if (m_finished)
        return m_outcome;
    if (seconds > 0)
        m_timer.start(int(std::llround(seconds * 1000.0)));
    m_loop.exec();
    m_timer.stop();
    return m_outcome;
}

void RunLoop::abort()
{
    finish(Aborted);
}

void RunLoop::finish(Outcome outcome)
{
    // The first reason is the one reported.
    if (m_finished)
        return;
    m_finished = true;
    m_outcome = outcome;
    m_loop.quit();
}
