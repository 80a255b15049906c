#ifndef LIVERACECLOCK_H
#define LIVERACECLOCK_H

#include <QtGlobal>

// Where the race stands at the moment the results are published: whether
// it runs, when it started and how long it has run.
struct LiveRaceClock
{
    enum State {
        NoRace = 0, // nothing started yet: the other fields mean nothing
        Running = 1,
        Stopped = 2
    };

    State state = NoRace;
    qint64 startMs = 0; // wall-clock time of the start, milliseconds since the epoch
    qint64 clockMs = 0; // race time: from the start to now, or to the stop

    bool operator==(const LiveRaceClock &other) const
    {
        return state == other.state && startMs == other.startMs && clockMs == other.clockMs;
    }
    bool operator!=(const LiveRaceClock &other) const { return !(*this == other); }
};

#endif // LIVERACECLOCK_H
