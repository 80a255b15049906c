/*
 * Checks how RaceJournalReader turns a journal file back into entries, both when it keeps them and
 * when it hands each one to a callback. The helpers build entries from a number, join them into
 * bytes behind a header line, and writeFile puts those at the path init has set. Damage is then
 * added at known places, and the tests compare entries, notes and line numbers. An unfinished last
 * line costs only a note, a damaged line further up stops the read unless skipping is asked for,
 * and a bad header stops it in either mode.
 */
#include "racejournal.h"
#include "racejournalreader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

const qint64 t0 = 1797170607512;

// The same number gives an equal entry each time, so tests can rebuild what they wrote instead of
// storing it. Different remainders vary the fields: 9 gives a tag ending in 02, time t0 + 2250,
// RSSI -49 and antenna 1, while 5 has no RSSI and 3 has no antenna.
RaceJournalEntry readEntry(int i)
{
    RaceRead read;
    read.tagId = QByteArray::fromHex("e2005a01") + char(i % 7);
    read.atMs = t0 + i * 250;
    read.hasRssi = i % 5 != 0;
    read.rssi = read.hasRssi ? -40 - i % 30 : 0;
    read.antenna = i % 4 == 3 ? -1 : i % 4;
    read.reader = QStringLiteral("R2000 #1a2b");
    return RaceJournalEntry::fromRead(read);
}

// One entry of every type, reads between them.
QVector<RaceJournalEntry> everyType()
{
    QVector<RaceJournalEntry> entries;
    entries << RaceJournalEntry::action(RaceJournalEntry::NewRace, t0, {{QStringLiteral("name"), QStringLiteral("Kriterium")}});
    entries << RaceJournalEntry::action(RaceJournalEntry::Settings, t0, {{QStringLiteral("lostS"), 3}, {QStringLiteral("minLapS"), 20}});
    entries << RaceJournalEntry::action(RaceJournalEntry::StartList, t0, {{QStringLiteral("file"), QStringLiteral("riders.csv")}});
    entries << RaceJournalEntry::action(RaceJournalEntry::Start, t0 + 1);
    entries << readEntry(1) << readEntry(2);
    entries << RaceJournalEntry::action(RaceJournalEntry::ClockStep, t0 + 600, {{QStringLiteral("stepMs"), 2000}});
    entries << readEntry(3);
    entries << RaceJournalEntry::action(RaceJournalEntry::Correction, t0 + 900,
                                        {{QStringLiteral("kind"), QStringLiteral("delete")}, {QStringLiteral("passage"), 2}});
    entries << RaceJournalEntry::action(RaceJournalEntry::Undo, t0 + 901);
    entries << RaceJournalEntry::action(RaceJournalEntry::Redo, t0 + 902);
    entries << readEntry(4);
    entries << RaceJournalEntry::action(RaceJournalEntry::Stop, t0 + 2000);
    return entries;
}

// headerLine takes no version, so a header of another version is put together by hand. Both carry
// the race id race-7, which the tests expect back.
QByteArray header(int version = RaceJournalEntry::FormatVersion)
{
    if (version == RaceJournalEntry::FormatVersion)
        return RaceJournalEntry::headerLine(QStringLiteral("race-7"), QDateTime::fromMSecsSinceEpoch(t0, Qt::UTC));
    return "{\"format\":\"zirkulo-race-journal\",\"version\":" + QByteArray::number(version) + ",\"race\":\"race-7\"}\n";
}

QByteArray lines(const QVector<RaceJournalEntry> &entries)
{
    QByteArray bytes;
    for (const RaceJournalEntry &entry : entries)
        entry.appendLine(bytes);
    return bytes;
}

// A long race: far more lines than the reader takes in at a time.
QVector<RaceJournalEntry> manyReads(int count)
{
    // Returns count + 2 entries, as a start and a stop surround the reads. The stop comes 250 ms
    // after the last read.
    QVector<RaceJournalEntry> entries;
    entries << RaceJournalEntry::action(RaceJournalEntry::Start, t0);
    for (int i = 0; i < count; ++i)
        entries << readEntry(i);
    entries << RaceJournalEntry::action(RaceJournalEntry::Stop, t0 + count * 250);
    return entries;
}

// A start list of a large field: one line longer than the reader takes in
// at a time.
RaceJournalEntry largeStartList(int riders)
{
    // The tag ends in the rider's index as eight hex digits, so index 255 gives e2801170000000ff.
    // With 40000 riders the single line passes 2 MiB.
    QJsonArray list;
    for (int i = 0; i < riders; ++i) {
        list.append(QJsonObject{{QStringLiteral("bib"), QString::number(i + 1)},
                                {QStringLiteral("name"), QStringLiteral("Rider number %1 of a large field").arg(i + 1)},
                                {QStringLiteral("tags"), QJsonArray{QStringLiteral("e2801170%1").arg(i, 8, 16, QLatin1Char('0'))}}});
    }
    return RaceJournalEntry::action(RaceJournalEntry::StartList, t0,
                                    {{QStringLiteral("file"), QStringLiteral("riders.csv")}, {QStringLiteral("riders"), list}});
}

} // namespace

class tst_RaceJournalReader : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void readsEveryType();
    void readsFolderOrFile();
    void toleratesCrLf();
    void tornLastLineIgnored_data();
    void tornLastLineIgnored();
    void damagedMiddleRefused_data();
    void damagedMiddleRefused();
    void damagedMiddleSkippedOnRequest();
    void olderFormatRead();
    void newerFormatRefused_data();
    void newerFormatRefused();
    void notAJournal_data();
    void notAJournal();
    void missingFile();
    void unreadableFile();
    void readAgainForgetsEarlierRead();
    void streamHandsOnEveryEntry_data();
    void streamHandsOnEveryEntry();
    void streamStopsAtADamagedLine();

private:
    void writeFile(const QByteArray &bytes);

    std::unique_ptr<QTemporaryDir> dir;
    // The journal file inside dir. init only works out the name; the file does not exist until
    // writeFile is called.
    QString path;
};

// Gives each test an empty folder of its own and removes the one before it.
void tst_RaceJournalReader::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    path = RaceJournal::filePath(dir->path());
}

// Replaces the content whole, so a test can call it again to put a different journal at the same
// path.
void tst_RaceJournalReader::writeFile(const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void tst_RaceJournalReader::readsEveryType()
{
    const QVector<RaceJournalEntry> entries = everyType();
    writeFile(header() + lines(entries));
    RaceJournalReader reader;
    QVERIFY2(reader.read(path), qPrintable(reader.errorString()));
    QCOMPARE(reader.entries().size(), entries.size());
    for (int i = 0; i < entries.size(); ++i)
        QVERIFY2(reader.entries().at(i) == entries.at(i), qPrintable(QString::number(i)));
    QCOMPARE(reader.raceId(), QStringLiteral("race-7"));
    QCOMPARE(reader.formatVersion(), RaceJournalEntry::FormatVersion);
    // An undamaged journal leaves no notes, no error and no skipped lines, so any of these means
    // that something was wrong with the file.
    QVERIFY(reader.notes().isEmpty());
    QVERIFY(reader.errorString().isEmpty());
    QCOMPARE(reader.skippedLines(), 0);
}

void tst_RaceJournalReader::readsFolderOrFile()
{
    writeFile(header() + lines({readEntry(1)}));
    RaceJournalReader reader;
    // Given a folder, the reader looks for the journal inside it, and fileName then names that
    // file rather than the folder.
    QVERIFY(reader.read(dir->path()));
    QCOMPARE(reader.fileName(), path);
    QCOMPARE(reader.entries().size(), 1);
}

void tst_RaceJournalReader::toleratesCrLf()
{
    QByteArray bytes = header() + lines(everyType());
    // Hits only line ends, header included, because a newline inside a string is written as an
    // escape.
    bytes.replace("\n", "\r\n");
    writeFile(bytes);
    RaceJournalReader reader;
    QVERIFY2(reader.read(path), qPrintable(reader.errorString()));
    QCOMPARE(reader.entries().size(), everyType().size());
    QVERIFY(reader.entries() == everyType());
}

void tst_RaceJournalReader::tornLastLineIgnored_data()
{
    QTest::addColumn<int>("kept"); // bytes of the last line that reached the file
    const int length = readEntry(9).toLine().size();
    QTest::newRow("one byte") << 1;
    QTest::newRow("half") << length / 2;
    // The JSON is complete here and would parse, yet the entry must still be ignored: only the
    // newline shows that a line was written to its end.
    QTest::newRow("all but the line end") << length - 1;
}

// A writer stopped in the middle of a line leaves an unfinished end. Even the strict read accepts
// that, keeps what came before and adds one note.
void tst_RaceJournalReader::tornLastLineIgnored()
{
    QFETCH(int, kept);
    const QVector<RaceJournalEntry> entries = everyType();
    writeFile(header() + lines(entries) + readEntry(9).toLine().left(kept));
    RaceJournalReader reader;
    QVERIFY2(reader.read(path), qPrintable(reader.errorString()));
    QVERIFY(reader.entries() == entries);
    QCOMPARE(reader.notes().size(), 1);
    const QString where = QStringLiteral("%1:%2:").arg(path).arg(entries.size() + 2);
    QVERIFY2(reader.notes().first().startsWith(where), qPrintable(reader.notes().first()));
    QVERIFY(reader.notes().first().contains(QLatin1String("torn")));
    // The torn end is noted but not counted; skippedLines covers damaged lines that do have a line
    // end.
    QCOMPARE(reader.skippedLines(), 0);
}

void tst_RaceJournalReader::damagedMiddleRefused_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("half a line") << readEntry(9).toLine().left(30) + '\n' << QStringLiteral("not JSON");
    QTest::newRow("zeros after a power loss") << QByteArray(64, '\0') + '\n' << QStringLiteral("not JSON");
    QTest::newRow("unknown entry type") << QByteArray("{\"t\":\"teleport\",\"at\":1}\n") << QStringLiteral("unknown entry type");
    QTest::newRow("second header") << header() << QStringLiteral("no entry type");
}

void tst_RaceJournalReader::damagedMiddleRefused()
{
    QFETCH(QByteArray, damage);
    QFETCH(QString, reason);
    writeFile(header() + lines({readEntry(1), readEntry(2)}) + damage + lines({readEntry(3)}));
    RaceJournalReader reader;
    QVERIFY(!reader.read(path));
    // Two good reads came before the damage, yet a strict read that fails keeps neither of them.
    QVERIFY(reader.entries().isEmpty());
    QCOMPARE(reader.errorLine(), 4);
    const QString where = QStringLiteral("%1:4: damaged line: ").arg(path);
    QVERIFY2(reader.errorString().startsWith(where), qPrintable(reader.errorString()));
    QVERIFY2(reader.errorString().contains(reason), qPrintable(reader.errorString()));
}

void tst_RaceJournalReader::damagedMiddleSkippedOnRequest()
{
    // The lines are the header, two reads, garbage on 4, a read, a start without a time on 6, a
    // read, and 20 bytes of a read without a line end on 8.
    writeFile(header() + lines({readEntry(1), readEntry(2)}) + "garbage\n" + lines({readEntry(3)}) + "{\"t\":\"start\"}\n"
              + lines({readEntry(4)}) + readEntry(5).toLine().left(20));
    RaceJournalReader reader;
    QVERIFY2(reader.read(path, RaceJournalReader::SkipDamagedLines), qPrintable(reader.errorString()));
    QVERIFY(reader.entries() == (QVector<RaceJournalEntry>{readEntry(1), readEntry(2), readEntry(3), readEntry(4)}));
    QCOMPARE(reader.skippedLines(), 2);
    // One more than skippedLines, as the torn end has a note of its own.
    QCOMPARE(reader.notes().size(), 3);
    QVERIFY(reader.notes().at(0).startsWith(path + QStringLiteral(":4: damaged line skipped")));
    QVERIFY(reader.notes().at(1).startsWith(path + QStringLiteral(":6: damaged line skipped")));
    QVERIFY(reader.notes().at(2).startsWith(path + QStringLiteral(":8: torn last line")));
}

void tst_RaceJournalReader::newerFormatRefused_data()
{
    // Passed as an int, which needs no metatype of its own in a test table, and cast back where it
    // is used.
    QTest::addColumn<int>("option");
    QTest::newRow("strict") << int(RaceJournalReader::Strict);
    QTest::newRow("even when skipping damaged lines") << int(RaceJournalReader::SkipDamagedLines);
}

void tst_RaceJournalReader::olderFormatRead()
{
    // Version 1 had no points or received entries; its files read as they are.
    writeFile(header(1) + lines({readEntry(1), readEntry(2)}));
    RaceJournalReader reader;
    QVERIFY2(reader.read(path), qPrintable(reader.errorString()));
    // Reports the version found in the file, not the one this program writes.
    QCOMPARE(reader.formatVersion(), 1);
    QCOMPARE(reader.entries().size(), 2);
}

void tst_RaceJournalReader::newerFormatRefused()
{
    QFETCH(int, option);
    // Computed from FormatVersion, so this stays a newer format when the constant is raised.
    writeFile(header(RaceJournalEntry::FormatVersion + 1) + lines({readEntry(1)}));
    RaceJournalReader reader;
    // Skipping applies to damaged entries. A newer format may mean something else by the same
    // lines, so the option does not get past the header.
    QVERIFY(!reader.read(path, RaceJournalReader::Option(option)));
    QVERIFY(reader.entries().isEmpty());
    QCOMPARE(reader.errorLine(), 1);
    QVERIFY2(reader.errorString().startsWith(path + QStringLiteral(":1: ")), qPrintable(reader.errorString()));
    QVERIFY2(reader.errorString().contains(
                 QStringLiteral("newer format (version %1").arg(RaceJournalEntry::FormatVersion + 1)),
             qPrintable(reader.errorString()));
}

// Files whose first line is missing, foreign or cut short. The torn header is also a last line
// without a newline, but it is not forgiven as a torn entry would be, since nothing identifies the
// file without it.
void tst_RaceJournalReader::notAJournal_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("lap export") << QByteArray("E2-00-5A-01;14:03:27.512;13.12.2026\r\n");
    QTest::newRow("entries without header") << lines({readEntry(1), readEntry(2)});
    QTest::newRow("torn header") << header().left(20);
}

void tst_RaceJournalReader::notAJournal()
{
    QFETCH(QByteArray, bytes);
    writeFile(bytes);
    RaceJournalReader reader;
    QVERIFY(!reader.read(path, RaceJournalReader::SkipDamagedLines));
    QCOMPARE(reader.errorLine(), 1);
    QVERIFY2(reader.errorString().startsWith(path + QStringLiteral(":1: not a race journal")), qPrintable(reader.errorString()));
}

void tst_RaceJournalReader::missingFile()
{
    RaceJournalReader reader;
    const QString missing = dir->filePath(QStringLiteral("nowhere/journal.jsonl"));
    QVERIFY(!reader.read(missing));
    QCOMPARE(reader.errorString(), missing + QStringLiteral(": no such file"));
    // 0 means the error belongs to the file as a whole; lines count from 1.
    QCOMPARE(reader.errorLine(), 0);
    // A race folder without its journal.
    QVERIFY(!reader.read(dir->path()));
    // The message names the journal file that was looked for, though the caller gave the folder.
    QCOMPARE(reader.errorString(), path + QStringLiteral(": no such file"));
}

void tst_RaceJournalReader::unreadableFile()
{
    // Root gets past the permission bits, so the read below would succeed and the test would fail
    // for no good reason.
    if (::geteuid() == 0)
        QSKIP("root reads every file");
    writeFile(header());
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    RaceJournalReader reader;
    QVERIFY(!reader.read(path));
    QVERIFY2(reader.errorString().startsWith(path + QStringLiteral(": ")), qPrintable(reader.errorString()));
    // Leaves out the first letter so that the system's message matches with either a capital or a
    // small p.
    QVERIFY(reader.errorString().contains(QLatin1String("ermission")));
}

// One reader can be used for several files. The lone x gives the first read a torn line and a
// note, which must be gone after the second.
void tst_RaceJournalReader::readAgainForgetsEarlierRead()
{
    writeFile(header() + lines({readEntry(1)}) + "x");
    RaceJournalReader reader;
    QVERIFY(reader.read(path));
    QCOMPARE(reader.notes().size(), 1);
    writeFile(header() + lines({readEntry(2), readEntry(3)}));
    QVERIFY(reader.read(path));
    QCOMPARE(reader.entries().size(), 2);
    QVERIFY(reader.notes().isEmpty());
}

void tst_RaceJournalReader::streamHandsOnEveryEntry_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("option");
    QTest::addColumn<QVector<RaceJournalEntry>>("expected");
    QTest::addColumn<QStringList>("notes"); // how each note begins, after the file's name

    const QVector<RaceJournalEntry> types = everyType();
    QTest::newRow("every type") << header() + lines(types) << int(RaceJournalReader::Strict) << types << QStringList();
    // A read takes about 90 bytes, so 40000 of them come to over 3 MB. Many lines pass by, and
    // some lie across the point where one read of the file ends and the next begins.
    const QVector<RaceJournalEntry> many = manyReads(40000);
    QTest::newRow("lines across many reads of the file")
        << header() + lines(many) << int(RaceJournalReader::Strict) << many << QStringList();
    QByteArray crLf = header() + lines(many);
    crLf.replace("\n", "\r\n");
    QTest::newRow("CR LF") << crLf << int(RaceJournalReader::Strict) << many << QStringList();
    {
        // The reader takes the file in 1 MiB at a time: a line padded so
        // that its CR is the last byte of the first read, its LF the first
        // of the next.
        QVector<RaceJournalEntry> entries = manyReads(9000);
        QByteArray bytes = header() + lines(entries);
        bytes.replace("\n", "\r\n");
        // Length of the entry with an empty pad and without its newline. Each x added to the pad
        // makes the line one byte longer, as it needs no escape.
        const int bare = RaceJournalEntry::action(RaceJournalEntry::NewRace, t0, {{QStringLiteral("pad"), QString()}})
                             .toLine()
                             .size() - 1;
        // Places the CR at index 1048575, the last byte of the first MiB. If bytes held 800000 and
        // bare were 50, pad would be 248525, and 800000 + 50 + 248525 = 1048575.
        const int pad = (1 << 20) - 1 - bytes.size() - bare;
        // The reads before the padded line must leave room in the first MiB. Longer lines would
        // call for fewer than 9000 reads.
        QVERIFY(pad > 0);
        const RaceJournalEntry padded = RaceJournalEntry::action(RaceJournalEntry::NewRace, t0,
                                                                 {{QStringLiteral("pad"), QString(pad, QLatin1Char('x'))}});
        bytes += padded.toLine().chopped(1) + "\r\n";
        // Confirms the layout itself; a CR one byte off would let the row pass without testing the
        // split.
        QCOMPARE(bytes.at((1 << 20) - 1), '\r');
        bytes += lines({readEntry(1)}).replace("\n", "\r\n");
        entries << padded << readEntry(1);
        QTest::newRow("CR LF split where a read of the file ends")
            << bytes << int(RaceJournalReader::Strict) << entries << QStringList();
    }
    const QVector<RaceJournalEntry> large{largeStartList(40000), RaceJournalEntry::action(RaceJournalEntry::Start, t0),
                                          readEntry(1), readEntry(2)};
    // Longer than two reads of the file, so the line touches at least three of them and has to be
    // put together from more than two pieces.
    QVERIFY(large.first().toLine().size() > 2 * (1 << 20));
    QTest::newRow("a line longer than a read of the file")
        << header() + lines(large) << int(RaceJournalReader::Strict) << large << QStringList();
    // Only the newline is missing, so the reader gathers the whole long line before it turns out
    // to be torn.
    QTest::newRow("a long torn last line")
        << header() + lines(types) + largeStartList(40000).toLine().chopped(1) << int(RaceJournalReader::Strict)
        << types << QStringList{QStringLiteral(":%1: torn last line ignored").arg(types.size() + 2)};
    QTest::newRow("damaged lines skipped on request")
        << header() + lines({readEntry(1)}) + "garbage\n" + lines(many) + "{\"t\":\"start\"}\n" + lines({readEntry(2)})
        << int(RaceJournalReader::SkipDamagedLines)
        << (QVector<RaceJournalEntry>{readEntry(1)} + many + QVector<RaceJournalEntry>{readEntry(2)})
        << QStringList{QStringLiteral(":3: damaged line skipped"),
                       QStringLiteral(":%1: damaged line skipped").arg(4 + many.size())};
}

// Reads each file through the callback and expects the same entries, order and notes that a read
// keeping them would give.
void tst_RaceJournalReader::streamHandsOnEveryEntry()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, option);
    QFETCH(QVector<RaceJournalEntry>, expected);
    QFETCH(QStringList, notes);
    writeFile(bytes);
    RaceJournalReader reader;
    QVector<RaceJournalEntry> handed;
    QVERIFY2(reader.read(path, [&handed](const RaceJournalEntry &entry) { handed << entry; },
                         RaceJournalReader::Option(option)),
             qPrintable(reader.errorString()));
    // Compared first, so that the loop below cannot index past the entries handed on.
    QCOMPARE(handed.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(handed.at(i) == expected.at(i), qPrintable(QString::number(i)));
    // Handed on, not kept.
    QVERIFY(reader.entries().isEmpty());
    QCOMPARE(reader.raceId(), QStringLiteral("race-7"));
    QCOMPARE(reader.notes().size(), notes.size());
    for (int i = 0; i < notes.size(); ++i)
        QVERIFY2(reader.notes().at(i).startsWith(path + notes.at(i)), qPrintable(reader.notes().at(i)));
}

// Shows the difference from a read that keeps its entries: there a failure leaves none, here the
// callback has already had the earlier ones. A caller has to be ready to discard what it did with
// them when read returns false.
void tst_RaceJournalReader::streamStopsAtADamagedLine()
{
    const QVector<RaceJournalEntry> many = manyReads(20000);
    writeFile(header() + lines(many) + "{\"t\":\"read\",\"at\":\n" + lines({readEntry(1)}));
    RaceJournalReader reader;
    int handed = 0;
    // No option is given, and the damaged line ends the read.
    QVERIFY(!reader.read(path, [&handed](const RaceJournalEntry &) { ++handed; }));
    // What came before was handed on; nothing after the damage.
    QCOMPARE(handed, many.size());
    QCOMPARE(reader.errorLine(), many.size() + 2);
    QVERIFY2(reader.errorString().startsWith(QStringLiteral("%1:%2: damaged line: ").arg(path).arg(many.size() + 2)),
             qPrintable(reader.errorString()));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_RaceJournalReader)
#include "tst_racejournalreader.moc"
