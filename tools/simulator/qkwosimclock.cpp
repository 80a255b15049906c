/*
 * Keeps the epoch that wallTime() adds clock readings to.
 */
#include "qkwosimclock.h"

QkwoSimClock::QkwoSimClock(const QDateTime &epoch, QObject *parent)
    : QObject(parent)
    , m_epoch(epoch)
{
}
