#ifndef RACEPASSING_H
#define RACEPASSING_H

#include "racerider.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

// A lap completed at the line, as an announcer calls it out.
struct RacePassing
{
    int passageId = 0; // the race's passage that completed the lap
    QString riderKey;
    QString bib;       // empty for a tag not on the start list
    QString name;
    qint64 atMs = 0;   // wall-clock time of the passage
    int lap = 0;       // 1 for the first lap
    qint64 lapMs = 0;  // from the rider's previous counted passage

    // Every counted passage after a rider's first (which starts lap 1 and
    // completes none), newest first (on equal times the higher passage id
    // first), at most `limit` of them.
    static QVector<RacePassing> latest(const QVector<RaceRiderLaps> &riders, int limit);

    // The bib, or the tag id of a tag not on the start list.
    QString shownBib() const { return bib.isEmpty() ? riderKey : bib; }

    bool operator==(const RacePassing &other) const
    {
        return passageId == other.passageId && riderKey == other.riderKey && bib == other.bib && name == other.name
            && atMs == other.atMs && lap == other.lap && lapMs == other.lapMs;
    }
    bool operator!=(const RacePassing &other) const { return !(*this == other); }
};

#endif // RACEPASSING_H
