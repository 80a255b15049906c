#ifndef RACEREAD_H
#define RACEREAD_H

#include <QByteArray>
#include <QMetaType>
#include <QString>

// One read of a tag as a race keeps it: what the journal stores and what a
// race is rebuilt from. Times are wall-clock milliseconds since the epoch,
// taken from a steady clock anchored once per race, so that a clock step
// during a race does not bend lap times.
struct RaceRead
{
    QByteArray tagId;
    qint64 atMs = 0;
    bool hasRssi = false;
    int rssi = 0; // the reader's reading, higher is stronger
    int antenna = -1; // -1: not reported
    QString reader;   // the reader's signature; empty when not known
};

// Implicitly shared members only: moved by memcpy in Qt's containers.
Q_DECLARE_TYPEINFO(RaceRead, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(RaceRead)

#endif // RACEREAD_H
