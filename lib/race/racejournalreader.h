#ifndef RACEJOURNALREADER_H
#define RACEJOURNALREADER_H

#include "racejournalentry.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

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
//
// A journal can be far larger than what a race makes of it: read() with a
// function hands the entries on one by one as they are read and keeps
// none, in a buffer of a few lines.
class RaceJournalReader
{
public:
    enum Option { Strict = 0, SkipDamagedLines = 1 };
    using EntryFunction = std::function<void(const RaceJournalEntry &entry)>;

    // path is the journal's file or its race folder. False with
    // errorString() set when it cannot be used; entries() is empty then.
    bool read(const QString &path, Option option = Strict);
    // The same, each entry handed to onEntry in the journal's order instead
    // of kept; entries() stays empty. The checks are the same, so a damaged
    // line may come after entries that were handed on already: when this
    // returns false, whatever was made of them is to be thrown away.
    bool read(const QString &path, const EntryFunction &onEntry, Option option = Strict);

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
    // The line number of the first line skipped; 0 when none was.
    int firstSkippedLine() const { return m_firstSkipped; }
    // While onEntry runs: the line number of the entry it was handed.
    int line() const { return m_line; }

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
    int m_firstSkipped = 0;
    int m_line = 0;
};

#endif // RACEJOURNALREADER_H
