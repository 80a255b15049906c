#ifndef RACEJOURNALREADER_H
#define RACEJOURNALREADER_H

#include "racejournalentry.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Reads a race's passing journal back, to resume or replay the race.
//
// A torn last line (the writer died in the middle of it: no line end) is
// ignored and named in notes(); it was never part of the journal, and the
// writer cuts it off when it resumes. Anything else wrong fails the whole
// read with a message naming the file and the line: a missing or
// unreadable file, one that is no journal or is of a newer format, a
// damaged line in the middle. With SkipDamagedLines, damaged lines are
// left out instead (each named in notes()) and the rest is used; a file
// that is no journal at all still fails.
class RaceJournalReader
{
public:
    enum Option { Strict = 0, SkipDamagedLines = 1 };

    // path is the journal's file or its race folder. False with
    // errorString() set when it cannot be used; entries() is empty then.
    bool read(const QString &path, Option option = Strict);

    const QVector<RaceJournalEntry> &entries() const { return m_entries; }
    QString raceId() const { return m_raceId; }
    int formatVersion() const { return m_version; }
    // The file actually read.
    QString fileName() const { return m_fileName; }
    // "<file>:<line>: <reason>" (no line when the file itself is the
    // problem).
    QString errorString() const { return m_error; }
    // The line of the error; 0 when none or the whole file.
    int errorLine() const { return m_errorLine; }
    // What was left out: a torn last line, lines skipped on request.
    QStringList notes() const { return m_notes; }
    int skippedLines() const { return m_skipped; }

private:
    bool fail(int line, const QString &reason);

    QVector<RaceJournalEntry> m_entries;
    QString m_raceId;
    int m_version = 0;
    QString m_fileName;
    QString m_error;
    int m_errorLine = 0;
    QStringList m_notes;
    int m_skipped = 0;
};

#endif // RACEJOURNALREADER_H
