#ifndef RACESETTINGS_H
#define RACESETTINGS_H

#include <QString>
#include <QVector>
#include <QtGlobal>

// A group of riders sent off together: riders whose wave (or, when they
// name none, category) is its name. Its start is set when it is sent off,
// or given in advance (a local time of day, or an offset from the race's
// start). A wave may have its own length; otherwise the race's holds.
struct RaceWave
{
    QString name;
    qint64 startTimeOfDayMs = -1;
    qint64 startOffsetMs = -1;
    int laps = 0;          // > 0: the wave's length in laps
    qint64 durationMs = 0; // > 0: the wave's length in time

    bool hasStartGiven() const { return startTimeOfDayMs >= 0 || startOffsetMs >= 0; }
};

// How a race counts: the lap rule's times, the lap checks, how a passage gets
// its time and when the race is over. All times are milliseconds; a front end
// that offers whole seconds multiplies by 1000.
struct RaceSettings
{
    enum PassageTime {
        First = 0,     // the passage's first read; announced at once
        Strongest = 1, // its strongest read; announced only when the passage ends
        Fit = 2        // the peak of a curve fitted to its reads' RSSI; announced when it ends
    };
    enum Length {
        Open = 0,     // no end: every lap counts until stop
        Duration = 1, // durationMs after the start each rider's next lap is their finish
        Laps = 2      // the lap that completes `laps` laps is the finish
    };
    // Duration only: who finishes once the time is up.
    enum Finish {
        EachAfterTime = 0,  // each rider's next counted passage after the time is their finish
        LeaderAfterTime = 1 // the leader's next one finishes the leader; then every rider's next one
    };
    // What a rider's first counted passage at the line is.
    enum FirstPassage {
        StartsLap = 0, // their start over the line: lap 1 begins there, no lap counted
        EndsLap = 1    // the end of lap 1, timed from their start (the start is elsewhere)
    };

    qint64 lostMs = 5000;    // silence after which a rider is lost (strictly longer)
    qint64 ignoreMs = 20000; // after lost, reads are ignored for this long
    qint64 minLapMs = 0;     // shorter laps are rejected; 0: no check
    PassageTime passageTime = First;
    // Strongest and Fit: a passage is announced this long after its
    // strongest read unless a stronger one comes first (or earlier, when the
    // rider is lost). Announcements come this much later than with First.
    qint64 strongestWindowMs = 1000;
    Length length = Open;
    qint64 durationMs = 0; // Duration only
    int laps = 0;          // Laps only
    Finish finish = EachAfterTime;
    FirstPassage firstPassage = StartsLap;
    QVector<RaceWave> waves;

    // Times are not negative, a race length has its value.
    bool isValid() const
    {
        if (lostMs < 0 || ignoreMs < 0 || minLapMs < 0 || strongestWindowMs < 0)
            return false;
        if (length == Duration && durationMs <= 0)
            return false;
        if (length == Laps && laps <= 0)
            return false;
        for (int i = 0; i < waves.size(); ++i) {
            const RaceWave &w = waves.at(i);
            if (w.name.isEmpty() || w.laps < 0 || w.durationMs < 0 || (w.laps > 0 && w.durationMs > 0))
                return false;
            if (w.startTimeOfDayMs >= 0 && w.startOffsetMs >= 0)
                return false;
            for (int j = 0; j < i; ++j) {
                if (waves.at(j).name == w.name)
                    return false;
            }
        }
        return true;
    }
};

#endif // RACESETTINGS_H
