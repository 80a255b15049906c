#ifndef RACEJOURNALENTRY_H
#define RACEJOURNALENTRY_H

#include "raceread.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One line of a race's passing journal: a read, or something the operator
// did. A race is rebuilt by replaying these in order. doc/journal.md
// describes the line format for other programs.
struct RaceJournalEntry
{
    // The names in the file are typeName()'s; the numbers are ours only.
    enum Type {
        Read = 0,
        NewRace,
        Start,
        Stop,
        Settings,
        StartList,
        Correction,
        Undo,
        Redo,
        ClockStep,
        Points,  // which reader and antenna is which timing point, from here on
        Received, // a message from another machine, as it came
        Link,     // how the race is shared through a broker, from here on
        Outage,   // no reader counted at the finish line from here, or again from here
        Passage   // how a counted passage was timed, as the race announced it
    };

    // The format written, and the newest one read. Version 5 brought
    // Passage entries; older files are read as they are.
    static constexpr int FormatVersion = 4;
    static const char FormatName[];

    Type type = Read;
    // Wall-clock milliseconds since the epoch; for a read, read.atMs.
    qint64 atMs = 0;
    RaceRead read; // for Read only
    QJsonObject data; // for actions: whatever the action needs to be replayed

    static RaceJournalEntry fromRead(const RaceRead &read);
    static RaceJournalEntry action(Type type, qint64 atMs, const QJsonObject &data = QJsonObject());

    static QByteArray typeName(Type type);
    // False for a name this version does not know.
    static bool typeFromName(const QByteArray &name, Type *type);

    // The entry as one line of the journal, line end included.
    QByteArray toLine() const;
    void appendLine(QByteArray &out) const;

    // Parses one line (without its line end). Read lines in the layout
    // appendLine() writes take a fast path; anything else valid JSON is
    // parsed in full. False with the reason when the line is no entry.
    static bool fromLine(const char *data, int size, RaceJournalEntry *entry, QString *error);

    // The first line of every journal.
    static QByteArray headerLine(const QString &raceId, const QDateTime &created);
    // Checks a header line (without its line end). False with the reason
    // when it is not a journal's header, or is one of a newer format.
    static bool parseHeader(const QByteArray &line, QString *raceId, int *version, QString *error);

    bool operator==(const RaceJournalEntry &other) const;
    bool operator!=(const RaceJournalEntry &other) const { return !(*this == other); }
};

// Implicitly shared members only: a journal's queue moves entries by memcpy.
Q_DECLARE_TYPEINFO(RaceJournalEntry, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(RaceJournalEntry)

#endif // RACEJOURNALENTRY_H
