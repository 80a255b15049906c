#ifndef RACECLOCKWATCH_H
#define RACECLOCKWATCH_H

#include <QtGlobal>

#include <functional>

// Notices a step of the system's time of day (a time server correcting it,
// a user setting it) during a race. The race's own time line runs on the
// steady clock and does not follow such a step, so lap times stay true; the
// journal notes the step, so a reader of it can tell why its times and the
// computer's clock part ways from that moment on.
class RaceClockWatch
{
public:
    // The time of day in milliseconds since the epoch; tests set their own.
    using WallClock = std::function<qint64()>;

    explicit RaceClockWatch(WallClock wallClock = WallClock(), qint64 thresholdMs = 1000);

    // The race's time of now, on its steady time line. Returns by how many
    // milliseconds the time of day stepped since the last step noticed (or
    // the first check), 0 while it keeps within the threshold.
    qint64 check(qint64 raceNowMs);
    // The time of day at the last check.
    qint64 lastWallMs() const { return m_lastWallMs; }

private:
    WallClock m_wallClock;
    qint64 m_thresholdMs;
    bool m_started = false;
    qint64 m_offsetMs = 0;
    qint64 m_lastWallMs = 0;
};

#endif // RACECLOCKWATCH_H
