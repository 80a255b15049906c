#ifndef RACESETTINGS_H
#define RACESETTINGS_H

#include <QtGlobal>

// How a race counts: the lap rule's times, the lap checks, how a passage gets
// its time and when the race is over. All times are milliseconds; a front end
// that offers whole seconds multiplies by 1000.
struct RaceSettings
{
    enum PassageTime {
        First = 0,    // the passage's first read; announced at once
        Strongest = 1 // its strongest read; announced only when the passage ends
    };
    enum Length {
        Open = 0,     // no end: every lap counts until stop
        Duration = 1, // durationMs after the start each rider's next lap is their finish
        Laps = 2      // the lap that completes `laps` laps is the finish
    };

    qint64 lostMs = 5000;    // silence after which a rider is lost (strictly longer)
    qint64 ignoreMs = 20000; // after lost, reads are ignored for this long
    qint64 minLapMs = 0;     // shorter laps are rejected; 0: no check
    PassageTime passageTime = First;
    // Strongest only: a passage is announced this long after its strongest
    // read unless a stronger one comes first (or earlier, when the rider is
    // lost). Announcements come this much later than with First.
    qint64 strongestWindowMs = 1000;
    Length length = Open;
    qint64 durationMs = 0; // Duration only
    int laps = 0;          // Laps only

    // Times are not negative, a race length has its value.
    bool isValid() const
    {
        if (lostMs < 0 || ignoreMs < 0 || minLapMs < 0 || strongestWindowMs < 0)
            return false;
        if (length == Duration && durationMs <= 0)
            return false;
        if (length == Laps && laps <= 0)
            return false;
        return true;
    }
};

#endif // RACESETTINGS_H
