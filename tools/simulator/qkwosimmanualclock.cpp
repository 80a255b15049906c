#include "qkwosimmanualclock.h"

#include <algorithm>

QkwoSimManualClock::QkwoSimManualClock(const QDateTime &epoch, QObject *parent)
    : QkwoSimClock(epoch, parent)
{
}

QDateTime QkwoSimManualClock::defaultEpoch()
{
    return QDateTime(QDate(2026, 12, 13), QTime(14, 0, 0));
}

void QkwoSimManualClock::requestWake(qint64 atMs)
{
    m_wakeAt = atMs;
    m_wakeArmed = true;
}

void QkwoSimManualClock::cancelWake()
{
    m_wakeArmed = false;
}

void QkwoSimManualClock::advance(qint64 ms)
{
    advanceTo(m_now + std::max<qint64>(0, ms));
}

void QkwoSimManualClock::advanceTo(qint64 ms)
{
    // A receiver may ask for the next wake-up from inside wake(); the loop
    // picks it up as long as it still falls inside this step.
    while (m_wakeArmed && m_wakeAt <= ms) {
        m_now = std::max(m_now, m_wakeAt);
        m_wakeArmed = false;
        emit wake();
    }
    m_now = std::max(m_now, ms);
}
