#ifndef RACEPROGRESS_H
#define RACEPROGRESS_H

#include "raceresults.h"

#include <QString>
#include <QVector>

class Race;

// Where a race stands, in the words of the race bar and the scoreboard:
// the clock from the gun (one per wave when the race has waves), what is
// left for the leader (time or laps), and once the leader is in, who is
// still out. Worked out from the race and its results alone; the race
// decides who finished, this only tells it.
struct RaceProgress
{
    // The race's riders that start together: the race's own start, or a
    // wave's.
    struct Group
    {
        QString wave;        // empty: the race's gun
        bool started = false;
        qint64 clockMs = 0;  // since the group's start; stopped once all are in
        bool clockStopped = false;
        // "Time left 12:34", "3 laps to go", "Last lap", "Time is up: the
        // leader's next passage finishes", "Leader finished at 14:03:27";
        // empty for an open race, or before the start.
        QString leader;
        // After the leader's finish: "All riders finished" or "N still on
        // course".
        QString field;
    };

    QVector<Group> groups;
    // A race with riders starting on their own (a time trial): "Next start:
    // 12 Anna Berg in 0:23", and "All riders started" once none is left
    // (until the race is over); empty otherwise.
    QString nextStart;

    // nowMs: the time of now on the race's time line (the race's own
    // time once it is stopped).
    static RaceProgress of(const Race &race, const RaceResults &results, qint64 nowMs);

    // "0:12:34", or "A 0:12:34  B 0:05:12" with waves; "-" for a wave
    // not sent off yet.
    QString clockText() const;
    // The next start first, then the leader's and the field's words, per
    // wave with its name.
    QString statusText() const;
    // Both on one line, as the scoreboard shows it.
    QString line() const;
    // Every group's clock stopped: the race is over.
    bool isOver() const;
};

#endif // RACEPROGRESS_H
