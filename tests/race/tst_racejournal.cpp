/*
 * Tests a race journal from both ends: a RaceJournal writes entries to a file, and a
 * RaceJournalReader or the file's raw bytes show what arrived. Entries are built from an index
 * alone, so a test can build the expected ones again and compare. init() prepares a new temporary
 * folder, an unopened journal and a fresh simulated disk for every test, and cleanup() takes the
 * first two down. Trouble is provoked by replacing the write function, by putting stray bytes into
 * the file, or by forking a writer and killing it. The journal writes on a thread of its own, so
 * tests wait through sync(), close() or the QTRY macros before they check the file.
 */
#include "fillingdisk.h"
#include "racejournal.h"
#include "racejournalreader.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fixed base time instead of the clock: expected entries are built a second time for the
// comparison and must come out identical.
const qint64 t0 = 1797170607512;

// The same i and source give an equal entry each time, which the comparisons rely on. Entries with
// different i differ at least in their time, even where the tag repeats.
RaceJournalEntry readEntry(int i, int source = 0)
{
    RaceRead read;
    // Byte 4 carries the source, which appendsFromSeveralThreads() reads back. The last byte wraps
    // at 251, so i = 0 and i = 251 share a tag and differ by 2510 ms.
    read.tagId = QByteArray::fromHex("e2005a01") + char(source) + char(i % 251);
    // The product is computed in int, so i must stay below about 214 million.
    read.atMs = t0 + i * 10;
    read.hasRssi = true;
    // Runs from -40 down to -69, so the value keeps two digits. fullDiskKeepsEveryEntry_data()
    // needs the first lines to be equally long.
    read.rssi = -40 - i % 30;
    read.antenna = i % 4;
    read.reader = QStringLiteral("R2000 #1a2b");
    return RaceJournalEntry::fromRead(read);
}

// Half-open range: reads(0, 3) holds entries 0, 1 and 2, so reads(0, 5) and reads(5, 8) join to
// reads(0, 8) without a gap or a repeat.
QVector<RaceJournalEntry> reads(int from, int to)
{
    QVector<RaceJournalEntry> entries;
    for (int i = from; i < to; ++i)
        entries << readEntry(i);
    return entries;
}

// Mixes actions with and without extra values, and numbers with strings, so each shape goes
// through writing and reading. A new entry type has to be added here by hand to be covered.
QVector<RaceJournalEntry> everyType()
{
    QVector<RaceJournalEntry> entries;
    entries << RaceJournalEntry::action(RaceJournalEntry::NewRace, t0);
    entries << RaceJournalEntry::action(RaceJournalEntry::Settings, t0, {{QStringLiteral("lostS"), 3}});
    entries << RaceJournalEntry::action(RaceJournalEntry::StartList, t0, {{QStringLiteral("file"), QStringLiteral("riders.csv")}});
    entries << RaceJournalEntry::action(RaceJournalEntry::Start, t0 + 1);
    entries << readEntry(1);
    entries << RaceJournalEntry::action(RaceJournalEntry::ClockStep, t0 + 2, {{QStringLiteral("stepMs"), -1000}});
    entries << RaceJournalEntry::action(RaceJournalEntry::Correction, t0 + 3, {{QStringLiteral("kind"), QStringLiteral("add")}});
    entries << RaceJournalEntry::action(RaceJournalEntry::Undo, t0 + 4);
    entries << RaceJournalEntry::action(RaceJournalEntry::Redo, t0 + 5);
    entries << readEntry(2);
    entries << RaceJournalEntry::action(RaceJournalEntry::Stop, t0 + 6);
    return entries;
}

// Builds the expected file content without the header, using the entries' own serialisation. It
// therefore checks which lines are in the file and in what order, not whether their format is
// right.
QByteArray lineBytes(const QVector<RaceJournalEntry> &entries)
{
    QByteArray bytes;
    for (const RaceJournalEntry &entry : entries)
        entry.appendLine(bytes);
    return bytes;
}

} // namespace

// QtTest finds tests through the private slots and runs them in the order declared. init() and
// cleanup() surround every test and every data row, and a slot ending in _data supplies the rows
// for the test of the same name. A helper must stay out of the slots section or it would be run as
// a test.
class tst_RaceJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesEveryTypeAndReadsBack();
    void linesReachTheFileWithoutSync();
    void syncsWhileWriting();
    void resumesExistingJournal();
    void resumeCutsTornLastLine();
    void openRefusesOtherFiles_data();
    void openRefusesOtherFiles();
    void openFailsWithoutFolder();
    void openFailsOnFullDisk();
    void fullDiskKeepsEveryEntry_data();
    void fullDiskKeepsEveryEntry();
    void flushRetriesAtOnce();
    void closeWhileDiskRefusesReportsLoss();
    void appendsFromSeveralThreads();
    void appendIgnoredWhenNotOpen();
    void newRaceFolder();
    void killedWriterKeepsSyncedEntries();
    void secondWriterRefused_data();
    void secondWriterRefused();
    void openTakesOverAHeldLock();

private:
    QByteArray content() const;
    QVector<RaceJournalEntry> readBack(QStringList *notes = nullptr) const;

    std::unique_ptr<QTemporaryDir> dir;
    // Held by pointer so that cleanup(), or a test, can destroy it at a chosen moment, before the
    // things it still uses.
    std::unique_ptr<RaceJournal> journal;
    // Stands in for the real disk only in tests that pass disk.function() to the journal. Its room
    // is the number of bytes it still takes.
    FillingDisk disk;
    QString folder;
};

void tst_RaceJournal::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Only the path is set here, two levels below the temporary folder. open() has to create both
    // levels, and tests that put a file there first call mkpath() themselves.
    folder = dir->filePath(QStringLiteral("laps-races/20261213-140327"));
    journal.reset(new RaceJournal);
    // Without this, the room left by one data row would carry over into the next.
    disk = FillingDisk();
}

// The journal goes first, because it may still have the file open in the folder that the second
// reset deletes.
void tst_RaceJournal::cleanup()
{
    journal.reset();
    dir.reset();
}

// Returns an empty array both for an empty file and for one that can't be opened, so an empty
// result doesn't prove that the file exists.
QByteArray tst_RaceJournal::content() const
{
    QFile file(RaceJournal::filePath(folder));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed read gives an empty list and a warning, so the caller's comparison fails with the
// reason in the log. In that case *notes keeps its old content. Without a notes pointer, the
// reader's notes are logged as warnings and don't fail the test.
QVector<RaceJournalEntry> tst_RaceJournal::readBack(QStringList *notes) const
{
    RaceJournalReader reader;
    if (!reader.read(folder)) {
        qWarning("%s", qPrintable(reader.errorString()));
        return {};
    }
    if (notes)
        *notes = reader.notes();
    else if (!reader.notes().isEmpty())
        qWarning("%s", qPrintable(reader.notes().join(QLatin1Char('\n'))));
    return reader.entries();
}

void tst_RaceJournal::writesEveryTypeAndReadsBack()
{
    QVERIFY(!journal->isOpen());
    QVERIFY2(journal->open(folder, QStringLiteral("race-1")), qPrintable(journal->errorString()));
    QVERIFY(journal->isOpen());
    QCOMPARE(journal->path(), folder + QStringLiteral("/journal.jsonl"));
    QCOMPARE(journal->raceId(), QStringLiteral("race-1"));
    // everyType() is called again for each comparison below, which works because its times and
    // values are fixed.
    for (const RaceJournalEntry &entry : everyType())
        journal->append(entry);
    QVERIFY(journal->sync());
    QCOMPARE(journal->pendingEntries(), 0);
    // Read while the journal is still open: nothing waits in a buffer.
    QVERIFY(readBack() == everyType());
    QVERIFY(journal->close());
    QVERIFY(!journal->isOpen());

    RaceJournalReader reader;
    QVERIFY(reader.read(folder));
    QCOMPARE(reader.raceId(), QStringLiteral("race-1"));
    QVERIFY(reader.entries() == everyType());
    QVERIFY(reader.notes().isEmpty());
}

void tst_RaceJournal::linesReachTheFileWithoutSync()
{
    QVERIFY(journal->open(folder));
    // No id was passed to open(), so the journal has to make one up.
    QVERIFY(!journal->raceId().isEmpty());
    journal->append(readEntry(1).read);
    journal->flush();
    // flush() doesn't promise that the bytes are there when it returns, so the check polls.
    QTRY_VERIFY(content().endsWith(readEntry(1).toLine()));
    // No flush() this time: the line has to get to the file without being asked for.
    journal->append(readEntry(2));
    QTRY_VERIFY(content().endsWith(lineBytes(reads(1, 3))));
}

void tst_RaceJournal::syncsWhileWriting()
{
    // Declared ahead of both guards and so destroyed after them. Guards run in reverse order, the
    // close first and then the reset, and they also run when a failed QVERIFY returns early.
    QAtomicInt syncs;
    // The writer's thread syncs on its own: the journal goes before the
    // counter its sync function counts in.
    const auto journalFirst = qScopeGuard([this] { journal.reset(); });
    journal->setSyncFunction([&syncs](int fd) {
        syncs.fetchAndAddOrdered(1);
        // The real sync still happens and its result goes back to the journal, so counting changes
        // nothing else.
        return ::fdatasync(fd);
    });
    // The journal's last sync, at its close, must not outlive the counter.
    const auto closeFirst = qScopeGuard([this] { journal->close(); });
    // Short, so that the writer's own syncs arrive well within the time QTRY_VERIFY waits.
    journal->setSyncInterval(10);
    QVERIFY(journal->open(folder));
    const int afterOpen = syncs.loadAcquire();
    QVERIFY(afterOpen >= 1); // the header
    // Entries written and nobody calls sync(): the writer syncs on its own.
    journal->append(readEntry(1));
    QTRY_VERIFY(syncs.loadAcquire() > afterOpen);
    const int afterFirst = syncs.loadAcquire();
    journal->append(readEntry(2));
    QTRY_VERIFY(syncs.loadAcquire() > afterFirst);
    // Read before the append, so the count must rise by the time sync() returns, whether the timed
    // sync or the explicit one got there first.
    const int beforeSync = syncs.loadAcquire();
    journal->append(readEntry(3));
    QVERIFY(journal->sync());
    QVERIFY(syncs.loadAcquire() > beforeSync);
    QVERIFY(readBack() == reads(1, 4));
}

void tst_RaceJournal::resumesExistingJournal()
{
    QVERIFY(journal->open(folder, QStringLiteral("race-1")));
    for (const RaceJournalEntry &entry : reads(0, 5))
        journal->append(entry);
    QVERIFY(journal->close());

    RaceJournal resumed;
    // The file already has a header, so the id in it wins and "other" is ignored.
    QVERIFY2(resumed.open(folder, QStringLiteral("other")), qPrintable(resumed.errorString()));
    QCOMPARE(resumed.raceId(), QStringLiteral("race-1"));
    for (const RaceJournalEntry &entry : reads(5, 8))
        resumed.append(entry);
    QVERIFY(resumed.close());
    QVERIFY(readBack() == reads(0, 8));
    // The format name stands in the header only, so a count of one shows that resuming added no
    // second header.
    QCOMPARE(content().count("zirkulo-race-journal"), 1);
}

void tst_RaceJournal::resumeCutsTornLastLine()
{
    QVERIFY(journal->open(folder));
    for (const RaceJournalEntry &entry : reads(0, 3))
        journal->append(entry);
    QVERIFY(journal->close());
    {
        QFile file(RaceJournal::filePath(folder));
        QVERIFY(file.open(QIODevice::Append));
        // The first 25 bytes of a line without its line end, as a write broken off midway would
        // leave them.
        file.write(readEntry(99).toLine().left(25));
    }
    QStringList notes;
    // Reading skips the torn line and reports it in one note. The cut itself happens in the open()
    // below.
    QVERIFY(readBack(&notes) == reads(0, 3));
    QCOMPARE(notes.size(), 1);

    QVERIFY(journal->open(folder));
    journal->append(readEntry(3));
    QVERIFY(journal->close());
    // If the torn bytes had stayed, entry 3 would have been glued to them and lost. No notes now
    // means that the tail is gone from the file.
    QVERIFY(readBack(&notes) == reads(0, 4));
    QVERIFY(notes.isEmpty());
}

void tst_RaceJournal::openRefusesOtherFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("lap export") << QByteArray("E2-00-5A-01;14:03:27.512;13.12.2026\r\n") << QStringLiteral("not a race journal");
    QTest::newRow("newer format") << QByteArray("{\"format\":\"zirkulo-race-journal\",\"version\":9}\n")
                                  << QStringLiteral("newer format");
    // A torn first line is refused, while a torn last entry is cut off: without a complete header
    // nothing shows that the file is a journal.
    QTest::newRow("no line end") << QByteArray("{\"format\":\"zirkulo-race") << QStringLiteral("not a race journal");
}

void tst_RaceJournal::openRefusesOtherFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(folder));
    {
        QFile file(RaceJournal::filePath(folder));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QVERIFY(!journal->open(folder));
    QVERIFY(!journal->isOpen());
    const QString error = journal->errorString();
    QVERIFY2(error.startsWith(RaceJournal::filePath(folder) + QStringLiteral(": line 1: ")), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Left as it was.
    QCOMPARE(content(), bytes);
    journal->append(readEntry(1));
    // After a refused open() the append is dropped, and sync() reports failure because no journal
    // is open.
    QVERIFY(!journal->sync());
}

void tst_RaceJournal::openFailsWithoutFolder()
{
    // A plain file takes the place of the parent folder, so creating the race folder fails
    // whatever rights the test runs with.
    QFile blocker(dir->filePath(QStringLiteral("laps-races")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!journal->open(folder));
    QVERIFY2(journal->errorString().startsWith(RaceJournal::filePath(folder) + QStringLiteral(": ")),
             qPrintable(journal->errorString()));
}

void tst_RaceJournal::openFailsOnFullDisk()
{
    // Less than the header needs, so the very first write of open() runs out of space.
    disk.room = 10;
    journal->setWriteFunction(disk.function());
    QVERIFY(!journal->open(folder));
    QVERIFY2(journal->errorString().endsWith(QStringLiteral("No space left on device")), qPrintable(journal->errorString()));
    // No torn header left for the next try.
    QCOMPARE(content(), QByteArray());
    disk.room = 10000;
    // The same object opens after its failure, so a failed open() must leave neither state nor a
    // lock behind.
    QVERIFY(journal->open(folder));
    QVERIFY(journal->close());
    RaceJournalReader reader;
    QVERIFY(reader.read(folder));
}

// The column "whole" is the number of complete lines that fit into "room". If a line had 100
// bytes, the last row would give 350 bytes and 3 whole lines. This holds only while the first
// lines are as long as that of entry 0.
void tst_RaceJournal::fullDiskKeepsEveryEntry_data()
{
    const int length = readEntry(0).toLine().size();
    QTest::addColumn<qint64>("room");
    QTest::addColumn<int>("whole");
    QTest::newRow("no room") << qint64(0) << 0;
    QTest::newRow("a few bytes") << qint64(7) << 0;
    QTest::newRow("one line but a byte") << qint64(length - 1) << 0;
    QTest::newRow("exactly two lines") << qint64(2 * length) << 2;
    QTest::newRow("three and a half lines") << qint64(3 * length + length / 2) << 3;
}

void tst_RaceJournal::fullDiskKeepsEveryEntry()
{
    QFETCH(qint64, room);
    QFETCH(int, whole);
    // Plenty of room for the header; the row's limit is set after open(), so it counts entry lines
    // only.
    disk.room = 100000;
    journal->setWriteFunction(disk.function());
    journal->setRetryInterval(10);
    QSignalSpy failed(journal.get(), &RaceJournal::writeFailed);
    QSignalSpy caughtUp(journal.get(), &RaceJournal::caughtUp);
    QVERIFY(journal->open(folder));
    const QByteArray header = content();
    disk.room = room;

    for (const RaceJournalEntry &entry : reads(0, 10))
        journal->append(entry);
    QVERIFY(!journal->sync());
    QVERIFY(journal->isFailing());
    // Only whole lines count as written. With room for three and a half, 7 of the 10 wait, and the
    // half-written fourth is among them.
    QCOMPARE(journal->pendingEntries(), 10 - whole);
    // Only whole lines in the file: the reader takes it as it is.
    QCOMPARE(content(), header + lineBytes(reads(0, whole)));
    // The signal may come later than the failed sync(), hence the wait.
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("No space left on device"));
    QCOMPARE(failed.first().at(1).toString(), journal->path());
    QCOMPARE(journal->errorString(), QStringLiteral("No space left on device"));

    // More come while the disk is full: kept, no second report.
    for (const RaceJournalEntry &entry : reads(10, 20))
        journal->append(entry);
    QCOMPARE(journal->pendingEntries(), 20 - whole);
    QVERIFY(!journal->sync());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(caughtUp.count(), 0);

    // Room again: the retry timer alone catches up, in order.
    disk.room = 100000;
    QTRY_COMPARE(caughtUp.count(), 1);
    QCOMPARE(caughtUp.first().at(0).toString(), journal->path());
    QVERIFY(!journal->isFailing());
    QCOMPARE(journal->pendingEntries(), 0);
    QVERIFY(journal->sync());
    // All 20 in order and none twice, although the failure fell in the middle of a line in some
    // rows.
    QVERIFY(readBack() == reads(0, 20));
    QCOMPARE(failed.count(), 1);
}

void tst_RaceJournal::flushRetriesAtOnce()
{
    disk.room = 100000;
    journal->setWriteFunction(disk.function());
    // An hour, so that only flush() can bring about the catching up within the time the test
    // waits.
    journal->setRetryInterval(3600 * 1000);
    QSignalSpy caughtUp(journal.get(), &RaceJournal::caughtUp);
    QVERIFY(journal->open(folder));
    disk.room = 0;
    journal->append(readEntry(0));
    // The failure must have happened before room is made. Otherwise entry 0 might be written at
    // the first try, and caughtUp would never come.
    QTRY_VERIFY(journal->isFailing());
    disk.room = 100000;
    journal->append(readEntry(1));
    journal->flush();
    QTRY_COMPARE(caughtUp.count(), 1);
    QVERIFY(readBack() == reads(0, 2));
}

// close() returns false when entries could not be written, but it closes all the same and drops
// them: nothing stays pending, and the file keeps what was synced before.
void tst_RaceJournal::closeWhileDiskRefusesReportsLoss()
{
    disk.room = 100000;
    journal->setWriteFunction(disk.function());
    QVERIFY(journal->open(folder));
    journal->append(readEntry(0));
    QVERIFY(journal->sync());
    disk.room = 0;
    journal->append(readEntry(1));
    QVERIFY(!journal->close());
    QVERIFY(!journal->isOpen());
    QCOMPARE(journal->pendingEntries(), 0);
    QVERIFY(readBack() == reads(0, 1));
}

void tst_RaceJournal::appendsFromSeveralThreads()
{
    QVERIFY(journal->open(folder));
    // A constant with a literal value, which the lambda can read without capturing it.
    const int perThread = 5000;
    QVector<QThread *> threads;
    for (int source = 0; source < 4; ++source) {
        threads << QThread::create([this, source] {
            for (int i = 0; i < perThread; ++i)
                journal->append(readEntry(i, source));
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    // close() has to write out whatever is still queued from the 20000 entries before it returns.
    QVERIFY(journal->close());
    const QVector<RaceJournalEntry> entries = readBack();
    QCOMPARE(entries.size(), 4 * perThread);
    // Each thread's entries in the order it appended them.
    int next[4] = {0, 0, 0, 0};
    // Entries of different sources may mix in any way. Each source has its own counter, so a gap,
    // a repeat or a swap within one source fails at the first entry that differs.
    for (const RaceJournalEntry &entry : entries) {
        const int source = entry.read.tagId.at(4);
        QVERIFY(source >= 0 && source < 4);
        QVERIFY(entry == readEntry(next[source]++, source));
    }
}

void tst_RaceJournal::appendIgnoredWhenNotOpen()
{
    journal->append(readEntry(0));
    QCOMPARE(journal->pendingEntries(), 0);
    QVERIFY(!journal->sync());
    // Closing a journal that was never opened counts as success, since there is nothing to lose.
    QVERIFY(journal->close());
}

void tst_RaceJournal::newRaceFolder()
{
    const QString exportFile = dir->filePath(QStringLiteral("race day.laps.csv"));
    const QDateTime start(QDate(2026, 12, 13), QTime(14, 3, 27, 512));
    const QString first = RaceJournal::newRaceFolder(exportFile, start);
    // The folder name takes the export file's name without its last suffix and adds "-races". The
    // start time goes in to the second, so the 512 ms are dropped.
    QCOMPARE(first, dir->filePath(QStringLiteral("race day.laps-races/20261213-140327")));
    // newRaceFolder() only picks a name. A name counts as taken once the folder exists, which is
    // why open() and mkpath() come between the calls below.
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(journal->open(first));
    QVERIFY(journal->close());
    // A second race in the same second gets a folder of its own.
    const QString second = RaceJournal::newRaceFolder(exportFile, start);
    QCOMPARE(second, first + QStringLiteral("-2"));
    QVERIFY(QDir().mkpath(second));
    QCOMPARE(RaceJournal::newRaceFolder(exportFile, start), first + QStringLiteral("-3"));
    QVERIFY(RaceJournal::newRaceId() != RaceJournal::newRaceId());
}

// The process dies without closing (SIGKILL, a crash): what sync() said was
// written is there, and the race goes on from there.
void tst_RaceJournal::killedWriterKeepsSyncedEntries()
{
    const int synced = 2000;
    // The pipe tells the parent when the child's sync() has succeeded. Killing it earlier would
    // prove nothing about synced entries.
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // Created after the fork, because a thread started before it would not exist in the child.
        RaceJournal writer;
        if (!writer.open(folder))
            ::_exit(1);
        // The child leaves through _exit() in every failing case. A return would make it carry on
        // with the rest of the test run as a second process.
        for (int i = 0; i < synced; ++i)
            writer.append(readEntry(i));
        if (!writer.sync())
            ::_exit(2);
        const char ready = 'y';
        if (::write(pipeFds[1], &ready, 1) != 1)
            ::_exit(3);
        // Goes on appending until killed.
        for (int i = synced;; ++i)
            writer.append(readEntry(i % 1000000));
    }
    ::close(pipeFds[1]);
    char ready = 0;
    // The parent has closed its own write end, so a child that exits early gives end of file and
    // got is 0. With that end open, this read would block for good.
    const ssize_t got = ::read(pipeFds[0], &ready, 1);
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Checked only after the kill and the wait, so a failure here leaves no child behind.
    QCOMPARE(got, ssize_t(1));
    // Ended by a signal, so the child was still running and appending when it was killed.
    QVERIFY(WIFSIGNALED(status));

    QStringList notes;
    const QVector<RaceJournalEntry> entries = readBack(&notes);
    // At least the synced entries; how many of the later ones made it depends on the moment of the
    // kill. A torn last line is allowed too, so the notes are collected but not checked.
    QVERIFY(entries.size() >= synced);
    // The same wrap as in the child's loop: entry 1000003 would have to equal readEntry(3).
    for (int i = 0; i < entries.size(); ++i)
        QVERIFY2(entries.at(i) == readEntry(i % 1000000), qPrintable(QString::number(i)));

    // Resumed: whatever the kill tore is cut off, the rest stays.
    QVERIFY(journal->open(folder));
    journal->append(RaceJournalEntry::action(RaceJournalEntry::Stop, t0));
    QVERIFY(journal->close());
    RaceJournalReader reader;
    QVERIFY2(reader.read(folder), qPrintable(reader.errorString()));
    QVERIFY(reader.notes().isEmpty());
    // Exactly one more than before: resuming lost no whole entry, and the Stop came through.
    QCOMPARE(reader.entries().size(), entries.size() + 1);
    QVERIFY(reader.entries().mid(0, entries.size()) == entries);
    QCOMPARE(reader.entries().last().type, RaceJournalEntry::Stop);
}

// Both rows are needed: a lock that only keeps other processes out would pass the second and fail
// the first.
void tst_RaceJournal::secondWriterRefused_data()
{
    QTest::addColumn<bool>("otherProcess");
    QTest::newRow("another journal of this process, then closed") << false;
    QTest::newRow("another process, then killed") << true;
}

void tst_RaceJournal::secondWriterRefused()
{
    QFETCH(bool, otherProcess);
    // The pid that the error message must name; replaced by the child's pid in the other row.
    qint64 holder = QCoreApplication::applicationPid();
    pid_t child = -1;
    // Covers every early return from a failed check, so that no paused child outlives the test.
    const auto killChild = qScopeGuard([&child] {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    });
    if (otherProcess) {
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            RaceJournal writer;
            if (!writer.open(folder))
                ::_exit(1);
            for (const RaceJournalEntry &entry : reads(0, 3))
                writer.append(entry);
            // A failed sync is reported as 'n' rather than by exiting, so the parent can tell it
            // from a child that died before writing.
            const char ready = writer.sync() ? 'y' : 'n';
            if (::write(pipeFds[1], &ready, 1) != 1)
                ::_exit(3);
            // Holds the journal until killed.
            for (;;)
                ::pause();
        }
        ::close(pipeFds[1]);
        char ready = 0;
        const ssize_t got = ::read(pipeFds[0], &ready, 1);
        ::close(pipeFds[0]);
        QCOMPARE(got, ssize_t(1));
        QCOMPARE(ready, 'y');
        holder = child;
    } else {
        QVERIFY(journal->open(folder));
        for (const RaceJournalEntry &entry : reads(0, 3))
            journal->append(entry);
        QVERIFY(journal->sync());
    }
    // The holder in the middle of a line: a second writer must not cut it.
    {
        QFile file(RaceJournal::filePath(folder));
        QVERIFY(file.open(QIODevice::Append));
        file.write(readEntry(99).toLine().left(25));
    }
    // Taken after the torn bytes went in: the refused open() and the append after it must leave
    // even these alone.
    const QByteArray before = content();

    RaceJournal second;
    QVERIFY(!second.open(folder));
    QVERIFY(!second.isOpen());
    QCOMPARE(second.errorString(),
             QStringLiteral("%1: the journal is being written by %2 (pid %3); a race's journal takes one counter at "
                            "a time")
                 .arg(RaceJournal::filePath(folder), QCoreApplication::applicationName())
                 .arg(holder));
    second.append(readEntry(50));
    QCOMPARE(content(), before);
    // Reading takes no lock: a replay works while the race is counted.
    RaceJournalReader reader;
    QVERIFY2(reader.read(folder), qPrintable(reader.errorString()));
    // The unfinished line doesn't turn into an entry and doesn't make the read fail.
    QVERIFY(reader.entries() == reads(0, 3));

    // Its holder gone, closed or killed as in a crash, the journal takes a
    // writer again.
    if (otherProcess) {
        QCOMPARE(::kill(child, SIGKILL), 0);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        // Already waited for. Without this the guard would signal a pid that the system may have
        // given to another process.
        child = -1;
    } else {
        QVERIFY(journal->close());
    }
    QVERIFY2(second.open(folder), qPrintable(second.errorString()));
    second.append(readEntry(3));
    QVERIFY(second.close());
    // With the lock free, open() cuts the unfinished line, so entry 3 follows entry 2 directly.
    QVERIFY(readBack() == reads(0, 4));
}

// A caller can lock the folder first and hand the lock to open(). On success it passes to the
// journal, which holds it until close().
void tst_RaceJournal::openTakesOverAHeldLock()
{
    QVERIFY(QDir().mkpath(folder));
    RaceJournalLock lock;
    QVERIFY(lock.lock(folder));
    // Without it, open() meets the lock as any second writer does.
    QVERIFY(!journal->open(folder));
    // Works only if the refused open() above left the caller's lock in place.
    QVERIFY(journal->open(folder, QString(), &lock));
    QVERIFY(!lock.isLocked());
    RaceJournal second;
    // The caller's lock object is empty by now, so this refusal shows that the journal itself
    // holds the lock.
    QVERIFY(!second.open(folder));
    QVERIFY(journal->close());
    QVERIFY2(second.open(folder), qPrintable(second.errorString()));
}

// Runs the tests under a QCoreApplication, with an event loop but no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RaceJournal)
#include "tst_racejournal.moc"
