#ifndef RACERIDER_H
#define RACERIDER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// A rider as the start list names them: one or more tags share a bib.
struct RaceRider
{
    RaceRider() = default;
    // What a start list without waves or own starts names.
    RaceRider(const QString &bib, const QString &name = QString(), const QString &category = QString(),
              const QList<QByteArray> &tagIds = QList<QByteArray>())
        : bib(bib), name(name), category(category), tagIds(tagIds)
    {
    }

    QString bib;
    QString name;
    QString category;
    QList<QByteArray> tagIds;
    // The wave the rider starts in; empty: the wave named like their
    // category when there is one, else the race's start.
    QString wave;
    // An individual start (a time trial), at most one of them: a local time
    // of day, or an offset from the race's start; -1 when not given.
    qint64 startTimeOfDayMs = -1;
    qint64 startOffsetMs = -1;

    bool hasOwnStart() const { return startTimeOfDayMs >= 0 || startOffsetMs >= 0; }
};

// One passage of a rider at the line, as the race counted or refused it.
struct RacePassage
{
    enum Status {
        Counted = 0,  // a lap (or the first passage, which starts the first lap)
        Rejected = 1, // shorter than the minimum lap time: shown, not counted
        AfterFinish = 2 // the rider had finished: shown, not counted
    };
    // Added: entered by hand (a correction, a typed bib, a time given a
    // bib), shown as manual in every output.
    enum Source { Detected = 0, Added = 1 };
    // How a detected passage got its time.
    enum Timing {
        FirstRead = 0,
        StrongestRead = 1,
        Fitted = 2,           // the peak of the fit of its reads' RSSI
        StrongestFallback = 3 // a fit was asked for, but its reads gave no peak
    };

    int id = 0;          // stable within a race: corrections name passages by it
    qint64 atMs = 0;     // the passage's time (see timing)
    QByteArray tagId;    // the tag whose read gave the time; empty when added by hand
    Status status = Counted;
    Source source = Detected;
    bool suspect = false; // read during the ignore window just before: maybe never left
    // The lap it ends spans a time nobody counted at the line: a passage may
    // be missing from it (suspect too).
    bool overOutage = false;
    bool moved = false;   // its time was corrected by hand
    // The read that gave the time, as it goes to other machines.
    QString reader;
    int antenna = -1;
    bool hasRssi = false;
    int rssi = 0;
    Timing timing = FirstRead;
    int fitReads = 0;     // Fitted: the reads the fit kept
    // Read without a break for longer than a crossing takes: a tag lying
    // at the line. Always Rejected.
    bool parked = false;
};

// Everything a results table needs of one rider.
struct RaceRiderLaps
{
    // Set by the race officials: not ranked, listed after the ranked riders.
    enum Status {
        Racing = 0,
        NotStarted = 1,   // DNS
        NotFinished = 2,  // DNF
        Disqualified = 3  // DSQ
    };

    QString key;     // the bib, or the tag id in hex for a tag not on the start list
    RaceRider rider; // bib, name, category; tagIds holds the tags read
    bool known = true; // on the start list
    bool finished = false;
    QVector<RacePassage> passages; // in time order, every status
    // Wall-clock ms the rider's time runs from (the gun of their wave, their
    // own start, the race's gun); -1 while their start has not come.
    qint64 startMs = -1;
    // Their own crossing of the start: the time net (chip) time runs from;
    // -1 where there is none.
    qint64 netStartMs = -1;
    // The first counted passage ends lap 1 (timed from startMs) rather
    // than starting it: the race's start is not on this line.
    bool firstPassageEndsLap = false;
    Status status = Racing;
    QString statusReason;
    qint64 penaltyMs = 0; // added to the total time; negative for a bonus
    QStringList penaltyReasons;

    static QString statusName(Status status); // "DNS", "DNF", "DSQ"; empty for Racing
    static bool statusFromName(const QString &name, Status *status);
};

// A time the operator took at the line ("time now, bib later") that has no
// rider yet.
// A time no reader counted at a line; toMs is -1 while it lasts.
struct RaceOutage
{
    qint64 fromMs = 0;
    qint64 toMs = -1;
    bool operator==(const RaceOutage &o) const { return fromMs == o.fromMs && toMs == o.toMs; }
};

struct RaceLooseTime
{
    int id = 0; // the passage id it becomes once given a bib
    qint64 atMs = 0;
};

// A tag read that is not on the start list, as an operator gives it to its
// rider.
struct RaceUnknownTag
{
    QByteArray tagId;
    QString key;            // the rider key its passages count under
    int passages = 0;       // every passage the race made of its reads
    qint64 lastSeenMs = -1; // its last read
};

// A rider's passage at a split point, timed against the finish line.
struct RaceSplit
{
    QString point;
    int passageId = 0; // in the split point's own race
    qint64 atMs = 0;
    // The lap the rider was on: counted finish passages before the split
    // (the first one starts lap 1); 0 before the rider ever crossed the line.
    int lap = 0;
    // From the last counted finish passage before it, or from the race's
    // start on lap 0.
    qint64 splitMs = 0;
};

// Implicitly shared members only: the containers move these by memcpy
// instead of element by element, which a race replays millions of times.
Q_DECLARE_TYPEINFO(RaceRider, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(RacePassage, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(RaceRiderLaps, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(RaceSplit, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(RaceLooseTime, Q_PRIMITIVE_TYPE);

#endif // RACERIDER_H
