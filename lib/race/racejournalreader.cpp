#include "racejournalreader.h"
#include "racejournal.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

bool RaceJournalReader::read(const QString &path, Option option)
{
    m_entries.clear();
    m_raceId.clear();
    m_version = 0;
    m_error.clear();
    m_errorLine = 0;
    m_notes.clear();
    m_skipped = 0;
    m_fileName = QFileInfo(path).isDir() ? RaceJournal::filePath(path) : path;

    QFile file(m_fileName);
    if (!file.exists())
        return fail(0, QStringLiteral("no such file"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(0, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(0, file.errorString());
    if (bytes.isEmpty())
        return fail(1, QStringLiteral("not a race journal: the file is empty"));

    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    int lineNumber = 0;
    // A read line is about 90 bytes.
    m_entries.reserve(bytes.size() / 90 + 1);
    RaceJournalEntry entry;
    while (p < end) {
        ++lineNumber;
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd) {
            // Never written whole: not part of the journal.
            if (lineNumber == 1)
                return fail(1, QStringLiteral("not a race journal: no whole header line"));
            m_notes << QStringLiteral("%1:%2: torn last line ignored (%3 bytes without a line end)")
                           .arg(m_fileName)
                           .arg(lineNumber)
                           .arg(end - p);
            break;
        }
        // Taken before the "\r" is dropped, so that a "\r\n" ending is stepped over whole: for
        // "ab\r\n" the size is 2, but the next line starts at 4.
        const char *next = lineEnd + 1;
        if (lineEnd > p && lineEnd[-1] == '\r')
            --lineEnd;
        const int size = int(lineEnd - p);
        if (lineNumber == 1) {
            QString reason;
            if (!RaceJournalEntry::parseHeader(QByteArray(p, size), &m_raceId, &m_version, &reason))
                return fail(1, reason);
        } else if (size > 0) {
            // Empty lines fall through without an entry but are still counted, so the numbers in
            // messages match the file.
            QString reason;
            if (RaceJournalEntry::fromLine(p, size, &entry, &reason)) {
                m_entries.append(entry);
            } else if (option == SkipDamagedLines) {
                ++m_skipped;
                m_notes << QStringLiteral("%1:%2: damaged line skipped: %3").arg(m_fileName).arg(lineNumber).arg(reason);
            } else {
                return fail(lineNumber, QStringLiteral("damaged line: %1").arg(reason));
            }
        }
        p = next;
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
