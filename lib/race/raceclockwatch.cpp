#include "raceclockwatch.h"

#include <QDateTime>

RaceClockWatch::RaceClockWatch(WallClock wallClock, qint64 thresholdMs)
    : m_wallClock(wallClock ? std::move(wallClock) : WallClock(&QDateTime::currentMSecsSinceEpoch)),
      m_thresholdMs(thresholdMs)
{
}

qint64 RaceClockWatch::check(qint64 raceNowMs)
{
    m_lastWallMs = m_wallClock();
    const qint64 offset = m_lastWallMs - raceNowMs;
    if (!m_started) {
        m_started = true;
        m_offsetMs = offset;
        return 0;
    }
    const qint64 step = offset - m_offsetMs;
    // Below the threshold the difference is the clocks' drift and the time
    // a check takes; it is measured from the last step, so a slow drift is
    // noted once it adds up.
    if (qAbs(step) < m_thresholdMs)
        return 0;
    m_offsetMs = offset;
    return step;
}
