#include "racejournalreader.h"
#include "racejournal.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// Read at a time; a line longer than this (a large field's start list)
// makes the buffer grow until it is whole.
constexpr int ChunkBytes = 1 << 20;
// A line no journal writer makes: the file is not what it claims to be.
constexpr int MaxLineBytes = 1 << 30;

} // namespace

bool RaceJournalReader::read(const QString &path, Option option)
{
    m_entries.clear();
    // A read line is about 90 bytes: one allocation, not a doubling series
    // each holding the journal twice for a moment.
    const QString file = QFileInfo(path).isDir() ? RaceJournal::filePath(path) : path;
    m_entries.reserve(int(qMin<qint64>(QFileInfo(file).size() / 90 + 1, 1 << 26)));
    QVector<RaceJournalEntry> entries;
    std::swap(entries, m_entries);
    const bool ok = read(path, [&entries](const RaceJournalEntry &entry) { entries.append(entry); }, option);
    if (ok)
        std::swap(entries, m_entries);
    return ok;
}

bool RaceJournalReader::read(const QString &path, const EntryFunction &onEntry, Option option)
{
    m_entries.clear();
    m_raceId.clear();
    m_version = 0;
    m_error.clear();
    m_errorLine = 0;
    m_notes.clear();
    m_skipped = 0;
    m_firstSkipped = 0;
    m_line = 0;
    m_fileName = QFileInfo(path).isDir() ? RaceJournal::filePath(path) : path;

    QFile file(m_fileName);
    if (!file.exists())
        return fail(0, QStringLiteral("no such file"));
    // Straight into the buffer below: a second buffer would only copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(0, file.errorString());

    QByteArray buffer(ChunkBytes, Qt::Uninitialized);
    int held = 0;    // bytes at the buffer's start: a line not yet whole
    int scanned = 0; // of them, those known to hold no line end
    int lineNumber = 0;
    RaceJournalEntry entry;
    for (;;) {
        if (held == buffer.size()) {
            if (buffer.size() >= MaxLineBytes)
                return fail(lineNumber + 1, QStringLiteral("damaged line: no line end in %1 bytes").arg(held));
            buffer.resize(buffer.size() * 2);
        }
        const qint64 got = file.read(buffer.data() + held, buffer.size() - held);
        if (got < 0 || file.error() != QFileDevice::NoError)
            return fail(0, file.errorString());
        if (got == 0)
            break;
        held += int(got);

        const char *p = buffer.constData();
        const char *end = p + held;
        const char *scan = p + scanned;
        while (const char *found = static_cast<const char *>(std::memchr(scan, '\n', size_t(end - scan)))) {
            ++lineNumber;
            const char *lineEnd = found;
            if (lineEnd > p && lineEnd[-1] == '\r')
                --lineEnd;
            const int size = int(lineEnd - p);
            if (lineNumber == 1) {
                QString reason;
                if (!RaceJournalEntry::parseHeader(QByteArray(p, size), &m_raceId, &m_version, &reason))
                    return fail(1, reason);
            } else if (size > 0) {
                QString reason;
                if (RaceJournalEntry::fromLine(p, size, &entry, &reason)) {
                    m_line = lineNumber;
                    onEntry(entry);
                } else if (option == SkipDamagedLines) {
                    if (m_skipped++ == 0)
                        m_firstSkipped = lineNumber;
                    m_notes << QStringLiteral("%1:%2: damaged line skipped: %3")
                                   .arg(m_fileName)
                                   .arg(lineNumber)
                                   .arg(reason);
                } else {
                    return fail(lineNumber, QStringLiteral("damaged line: %1").arg(reason));
                }
            }
            p = found + 1;
            scan = p;
        }
        held = int(end - p);
        std::memmove(buffer.data(), p, size_t(held));
        scanned = held;
    }

    if (lineNumber == 0 && held == 0)
        return fail(1, QStringLiteral("not a race journal: the file is empty"));
    if (held > 0) {
        // Never written whole: not part of the journal.
        if (lineNumber == 0)
            return fail(1, QStringLiteral("not a race journal: no whole header line"));
        m_notes << QStringLiteral("%1:%2: torn last line ignored (%3 bytes without a line end)")
                       .arg(m_fileName)
                       .arg(lineNumber + 1)
                       .arg(held);
    }
    return true;
}

bool RaceJournalReader::fail(int line, const QString &reason)
{
    // Entries read before the bad line go too, so a caller cannot resume from half a journal.
    m_entries.clear();
    m_errorLine = line;
    m_error = line > 0 ? QStringLiteral("%1:%2: %3").arg(m_fileName).arg(line).arg(reason)
                       : QStringLiteral("%1: %2").arg(m_fileName, reason);
    return false;
}
