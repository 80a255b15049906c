#ifndef RACERESULTROW_H
#define RACERESULTROW_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "racerider.h"

// One line of a results table. Rank and gap are relative to the table the
// row is in: the overall one or its category's.
struct RaceResultRow
{
    enum Gap {
        NoGap = 0,   // the table's leaders (all riders ranked 1), or a rider without a counted passage
        GapInLaps = 1, // fewer laps than the leader: gapLaps
        GapInTime = 2  // as many laps as the leader: gapMs later
    };

    int rank = 0;     // from 1, shared by riders with equal laps and time; 0: no counted passage
    QString key;      // the bib, or the tag id for a tag not on the start list
    QString bib;      // empty for a tag not on the start list
    QString name;
    QString category;
    QList<QByteArray> tagIds; // the rider's tags that were read
    int passages = 0; // counted passages, the first one included
    int laps = 0;     // counted passages after the first
    qint64 lastPassageMs = 0; // wall-clock time of the last counted passage, when there is one
    qint64 totalMs = -1;   // race start to the last counted passage; -1: none
    qint64 bestLapMs = -1; // -1: no lap yet
    qint64 lastLapMs = -1;
    Gap gap = NoGap;
    int gapLaps = 0;
    qint64 gapMs = 0;
    bool unknown = false;  // not on the start list
    // Unknown and listed after the riders, unranked: the race has a start
    // list, which this tag is not on (without one every tag is ranked).
    bool shownUnranked = false;
    bool suspect = false;  // a counted passage is marked suspect
    bool overOutage = false; // one because its lap spans a time nobody counted at the line
    bool finished = false;
    QString wave;
    // Net (chip) time: from the rider's own crossing of the start to the
    // last counted passage; -1 where there is none. totalMs is gun time.
    qint64 netMs = -1;
    qint64 startMs = -1;     // wall-clock start the total runs from; -1: none
    qint64 penaltyMs = 0;    // in totalMs already; negative for a bonus
    QStringList penaltyReasons;
    RaceRiderLaps::Status status = RaceRiderLaps::Racing; // not Racing: unranked
    QString statusReason;
    bool manual = false;     // a counted passage was entered by hand
    bool corrected = false;  // a counted passage's time was corrected

    // What stands in the bib column: the bib, or the tag id of a tag not on
    // the start list, which tells the organiser which one it is.
    QString shownBib() const { return bib.isEmpty() ? key : bib; }
};

#endif // RACERESULTROW_H
