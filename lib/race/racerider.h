#ifndef RACERIDER_H
#define RACERIDER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

// A rider as the start list names them: one or more tags share a bib.
struct RaceRider
{
    QString bib;
    QString name;
    QString category;
    QList<QByteArray> tagIds;
};

// One passage of a rider at the line, as the race counted or refused it.
struct RacePassage
{
    enum Status {
        Counted = 0,  // a lap (or the first passage, which starts the first lap)
        Rejected = 1, // shorter than the minimum lap time: shown, not counted
        AfterFinish = 2 // the rider had finished: shown, not counted
    };
    enum Source { Detected = 0, Added = 1 };

    int id = 0;          // stable within a race: corrections name passages by it
    qint64 atMs = 0;     // the passage's time (first or strongest read)
    QByteArray tagId;    // the tag whose read gave the time; empty when added by hand
    Status status = Counted;
    Source source = Detected;
    bool suspect = false; // read during the ignore window just before: maybe never left
    bool moved = false;   // its time was corrected by hand
};

// Everything a results table needs of one rider.
struct RaceRiderLaps
{
    QString key;     // the bib, or the tag id in hex for a tag not on the start list
    RaceRider rider; // bib, name, category; tagIds holds the tags read
    bool known = true; // on the start list
    bool finished = false;
    QVector<RacePassage> passages; // in time order, every status
};

#endif // RACERIDER_H
