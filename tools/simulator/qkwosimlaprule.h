#ifndef QKWOSIMLAPRULE_H
#define QKWOSIMLAPRULE_H

#include "qkwosimpassage.h"

#include <QVector>

// What a lap counter must make of a ground truth: per run, the first sight of
// each tag counts, and so does every passage read after the tag has been
// away for longer than lost plus ignore time since its last accepted read.
// Reads while the tag is lost (more than lost time, at most lost plus ignore
// time after its last accepted read) are ignored and do not count as seen.
class QkwoSimLapRule
{
public:
    struct Decision
    {
        QkwoSimPassage passage;
        bool counted = false;
        int lapCount = 0;        // laps completed after this passage; 0 after the first sight
        bool borderline = false; // the gap lies within the margin above a threshold
    };

    // Decisions for all passages, ordered by run, then first read. A host
    // measures whole seconds at its refresh ticks, so it sees a gap up to a
    // second and a tick later than it happened; marginMs marks the passages
    // whose gap lies that close above the lost or the lost-plus-ignore limit,
    // where host and rule may disagree (and so may later decisions of that tag).
    static QVector<Decision> apply(const QVector<QkwoSimPassage> &passages, int lostSeconds, int ignoreSeconds,
                                   qint64 marginMs = 0);
    // Only the passages that must appear in the lap export.
    static QVector<QkwoSimPassage> countedPassages(const QVector<QkwoSimPassage> &passages, int lostSeconds,
                                                  int ignoreSeconds);
};

#endif // QKWOSIMLAPRULE_H
