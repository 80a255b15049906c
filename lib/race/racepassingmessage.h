#ifndef RACEPASSINGMESSAGE_H
#define RACEPASSINGMESSAGE_H

#include "raceread.h"
#include "racetimingpoint.h"

#include <QByteArray>
#include <QString>

// A passing as it travels between machines, one JSON object per message:
//
//   {"v":1, "type":"passing", "id":"SRC/POINT/7", "src":"SRC", "race":"R",
//    "point":"Finish", "role":"finish", "tag":"E200...", "time":"2026-05-17T14:03:27.512+02:00",
//    "rssi":-52 | null, "antenna":1 | null, "reader":"5a1c0001", "added":false}
//
// and a correction of one the same source sent before:
//
//   {"v":1, "type":"correction", "id":"SRC/POINT/c3", "src", "race", "point", "role",
//    "kind":"withdraw" | "move" | "restore", "passing":"SRC/POINT/7", "time":... (move)}
//
// The id is unique across machines (the source is the sending journal's own
// id) and stays the same when the sender resends after a crash, so a
// receiver keeps the first copy of each and drops the rest. Times carry
// their offset from UTC, so machines in other zones agree on the instant.
struct RacePassingMessage
{
    enum Type { Passing, Correction };
    enum Kind { Withdraw, Move, Restore };

    Type type = Passing;
    QString id;
    QString source;
    QString race;
    RaceTimingPoint point;
    // Passing: the read that gave the passage its time.
    QByteArray tagId;
    qint64 atMs = 0; // also a Move's new time
    bool hasRssi = false;
    int rssi = 0;
    int antenna = -1;
    QString reader;
    bool added = false; // a lap the operator added by hand
    // Correction.
    Kind kind = Withdraw;
    QString passing;

    // A passing is a few hundred bytes; anything far larger is someone
    // filling the receivers' journals, and is refused before it is parsed.
    static constexpr int MaxBytes = 16 * 1024;

    QByteArray toJson() const;
    // False with a one-line reason for anything that is not a well-formed
    // message of this version, or is larger than MaxBytes.
    static bool fromJson(const QByteArray &json, RacePassingMessage *message, QString *why);

    // The read a receiver counts for a passing.
    RaceRead read() const;

    static QString passingId(const QString &source, const QString &point, int passageId);
    static QString correctionId(const QString &source, const QString &point, int sequence);
    // ISO 8601 with milliseconds and this machine's offset from UTC.
    static QString isoTime(qint64 ms);
    // Only a time with an offset (or Z) is taken.
    static bool parseTime(const QString &text, qint64 *ms);

    static QByteArray passingsTopic(const QString &race, const QString &point);
    static QByteArray allPassingsTopic(const QString &race);
    // Where a machine that runs the race from passings asks the senders to
    // send all of theirs again (it started late, or lost some in a crash).
    static QByteArray resendTopic(const QString &race);
};

#endif // RACEPASSINGMESSAGE_H
