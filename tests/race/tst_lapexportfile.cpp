/*
 * Exercises LapExportFile, which appends one line per lap to a file and keeps the laps it cannot
 * write until there is room. Most tests open the file, append numbered laps and compare the bytes
 * on disk with lines built by lapLine(), along with the number of waiting laps and the writeFailed
 * and caughtUp signals. A full disk is played by FillingDisk, whose room a test sets and raises,
 * by /dev/full, and by a small tmpfs. What the tests hold fixed is that laps reach the file whole,
 * in order and once.
 */
#include "fillingdisk.h"
#include "lapexportfile.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Lap numbers are seconds after this time. lapLine() writes the date as fixed text, so a lap
// number must stay below 35793, where midnight falls.
const QDateTime t0(QDate(2026, 12, 13), QTime(14, 3, 27, 512));
const QByteArray tagA = QByteArray::fromHex("e2005a01");

// The i-th lap of the tests and its line in the file.
QDateTime lapTime(int i)
{
    return t0.addSecs(i);
}

// The line is spelled out here instead of being taken from the code under test. It has the same
// length for each i: 12 bytes of tag, 12 of time and 13 of date and line end, 37 in all.
QByteArray lapLine(int i)
{
    return "E2-00-5A-01;" + lapTime(i).toString(QStringLiteral("hh:mm:ss.zzz")).toUtf8() + ";13.12.2026\r\n";
}

// The range is half open: lapLines(0, 2) gives laps 0 and 1, and equal bounds give no bytes.
QByteArray lapLines(int from, int to)
{
    QByteArray lines;
    for (int i = from; i < to; ++i)
        lines += lapLine(i);
    return lines;
}

} // namespace

// The tests share the file, its directory, the disk and the path through members; init() renews
// them before each test and each data row, and cleanup() drops them afterwards.
class tst_LapExportFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void appendsWholeLines();
    void openFailureNamesReason();
    void tornTailEndedOnOpen_data();
    void tornTailEndedOnOpen();
    void tornTailEndedOnceThereIsRoom();
    void deviceFullKeepsEveryLap();
    void noTornLineWhenDiskFillsPartWay_data();
    void noTornLineWhenDiskFillsPartWay();
    void backlogWrittenInOrderAtNextLap();
    void retryTimerWritesBacklog();
    void newFailureAfterCatchingUpIsReported();
    void closeDropsKeptLaps();
    void smallFileSystemFillsUp();

private:
    QByteArray content() const;
    void writeFile(const QByteArray &bytes) const;
    // Found as a child object of the file, so this relies on the retry timer being the file's one
    // QTimer child.
    QTimer *retryTimer() const { return file->findChild<QTimer *>(); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<LapExportFile> file;
    // The write function taken from disk follows later changes of disk.room, so tests can hand it
    // over first and make room afterwards. A fresh disk has no room.
    FillingDisk disk;
    QString path;
};

void tst_LapExportFile::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("laps.csv"));
    file.reset(new LapExportFile);
    disk = FillingDisk();
}

void tst_LapExportFile::cleanup()
{
    // The file goes before its directory, so it is closed by the time the directory is removed.
    file.reset();
    dir.reset();
}

// Reads through a handle of its own. A file that cannot be opened gives empty bytes, the same as
// an empty file.
QByteArray tst_LapExportFile::content() const
{
    QFile reader(path);
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}

// Replaces the whole content without passing through disk, so it uses up none of disk.room. A
// failing check returns from this helper, not from the test that called it.
void tst_LapExportFile::writeFile(const QByteArray &bytes) const
{
    QFile writer(path);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(writer.write(bytes), qint64(bytes.size()));
}

void tst_LapExportFile::appendsWholeLines()
{
    // The line already there must survive open(), which shows that the file is appended to and not
    // truncated.
    writeFile(lapLine(0));
    QSignalSpy failed(file.get(), &LapExportFile::writeFailed);
    QVERIFY(file->open(path));
    QVERIFY(file->isOpen());
    QCOMPARE(file->fileName(), path);
    QVERIFY(file->append(tagA, lapTime(1)));
    // Read by another handle while the file is open: nothing waits in a buffer.
    QCOMPARE(content(), lapLines(0, 2));
    QVERIFY(file->append(tagA, lapTime(2)));
    file->close();
    QVERIFY(!file->isOpen());

    // A second run appends too.
    QVERIFY(file->open(path));
    QVERIFY(file->append(tagA, lapTime(3)));
    QCOMPARE(content(), lapLines(0, 4));
    QCOMPARE(failed.count(), 0);
    QVERIFY(!file->isFailing());
    QCOMPARE(file->pendingLaps(), 0);
}

void tst_LapExportFile::openFailureNamesReason()
{
    path = dir->filePath(QStringLiteral("missing/laps.csv"));
    QVERIFY(!file->open(path));
    QVERIFY(!file->isOpen());
    QVERIFY(!file->errorString().isEmpty());
    // With no file open the lap is refused and not kept, unlike a lap whose write fails on an open
    // file.
    QVERIFY(!file->append(tagA, lapTime(0)));
    QCOMPARE(file->pendingLaps(), 0);
    QVERIFY(!QFile::exists(path));
}

// The rule is that a file whose last byte is not LF gets CR LF on opening. A lone CR does not end
// a line, so "X;1\r" becomes "X;1\r\r\n"; an empty file has no tail and stays empty.
void tst_LapExportFile::tornTailEndedOnOpen_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("opened");
    QTest::newRow("torn tag id") << QByteArray("E2-00-5A-") << QByteArray("E2-00-5A-\r\n");
    QTest::newRow("torn after whole lines") << lapLine(7) + "E2-00" << lapLine(7) + "E2-00\r\n";
    QTest::newRow("cut between CR and LF") << QByteArray("X;1\r") << QByteArray("X;1\r\r\n");
    QTest::newRow("whole line") << lapLine(7) << lapLine(7);
    QTest::newRow("line ended by LF alone") << QByteArray("X;1\n") << QByteArray("X;1\n");
    QTest::newRow("empty file") << QByteArray() << QByteArray();
}

void tst_LapExportFile::tornTailEndedOnOpen()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, opened);
    writeFile(before);
    QVERIFY(file->open(path));
    QCOMPARE(content(), opened);
    QVERIFY(file->append(tagA, lapTime(0)));
    QCOMPARE(content(), opened + lapLine(0));
    QVERIFY(!file->isFailing());
}

void tst_LapExportFile::tornTailEndedOnceThereIsRoom()
{
    writeFile("E2-00-5A-");
    file->setWriteFunction(disk.function());
    // The spies must exist before open(), because opening already tries to end the torn line and
    // reports the failure.
    QSignalSpy failed(file.get(), &LapExportFile::writeFailed);
    QSignalSpy caughtUp(file.get(), &LapExportFile::caughtUp);
    QVERIFY(file->open(path));
    // open() succeeds although the line end could not be written. What waits is no lap, so
    // pendingLaps() is 0 while the file is failing.
    QVERIFY(file->isFailing());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(file->pendingLaps(), 0);
    QVERIFY(!file->append(tagA, lapTime(0)));
    QCOMPARE(content(), QByteArray("E2-00-5A-"));

    disk.room = 1000;
    // The owed line end has to go out before the lap; otherwise the lap would be glued to the torn
    // tag id.
    QVERIFY(file->writePending());
    QCOMPARE(content(), "E2-00-5A-\r\n" + lapLine(0));
    QCOMPARE(caughtUp.count(), 1);
}

void tst_LapExportFile::deviceFullKeepsEveryLap()
{
    path = QStringLiteral("/dev/full");
    // /dev/full opens normally and fails writes with ENOSPC, so the failure comes from append()
    // and not from open().
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0)
        QSKIP("/dev/full is not writable here");
    QSignalSpy failed(file.get(), &LapExportFile::writeFailed);
    QVERIFY(file->open(path));
    QVERIFY(!file->isFailing());
    for (int i = 0; i < 3; ++i)
        QVERIFY(!file->append(tagA, lapTime(i)));
    QCOMPARE(file->pendingLaps(), 3);
    QVERIFY(file->isFailing());
    // One report for the lot, naming the system's reason.
    QCOMPARE(failed.count(), 1);
    const QString reason = QStringLiteral("No space left on device");
    QCOMPARE(failed.first().first().toString(), reason);
    QCOMPARE(file->errorString(), reason);
    QVERIFY(retryTimer()->isActive());
    QCOMPARE(retryTimer()->interval(), LapExportFile::DefaultRetryIntervalMs);
    QCOMPARE(file->retryInterval(), 1000);

    // A retry that fails again keeps the three laps and sends no second report.
    QVERIFY(!file->writePending());
    QCOMPARE(file->pendingLaps(), 3);
    QCOMPARE(failed.count(), 1);
}

// With lines of 37 bytes the rows give room for 0, 10, 36, 37, 55 and 112 bytes, hence 0, 0, 0, 1,
// 1 and 3 whole lines.
void tst_LapExportFile::noTornLineWhenDiskFillsPartWay_data()
{
    const int length = lapLine(0).size();
    QTest::addColumn<qint64>("room");
    QTest::addColumn<int>("written");
    QTest::newRow("no room") << qint64(0) << 0;
    QTest::newRow("room for a few bytes") << qint64(10) << 0;
    QTest::newRow("room for one line but a byte") << qint64(length - 1) << 0;
    QTest::newRow("room for exactly one line") << qint64(length) << 1;
    QTest::newRow("room for one and a half lines") << qint64(length + length / 2) << 1;
    QTest::newRow("room for three lines and a byte") << qint64(3 * length + 1) << 3;
}

void tst_LapExportFile::noTornLineWhenDiskFillsPartWay()
{
    QFETCH(qint64, room);
    QFETCH(int, written);
    writeFile(lapLine(100));
    disk.room = room;
    file->setWriteFunction(disk.function());
    QVERIFY(file->open(path));
    // After the first failure the later laps are refused too, even where a few bytes of room are
    // left, so the laps written are a run from lap 0.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(file->append(tagA, lapTime(i)), i < written);
    QCOMPARE(content(), lapLine(100) + lapLines(0, written));
    QCOMPARE(file->pendingLaps(), 5 - written);
    QCOMPARE(file->isFailing(), written < 5);
}

void tst_LapExportFile::backlogWrittenInOrderAtNextLap()
{
    const int length = lapLine(0).size();
    // 55 bytes: lap 0 fits and lap 1 does not, so laps 1 to 3 wait.
    disk.room = length + length / 2;
    file->setWriteFunction(disk.function());
    QSignalSpy failed(file.get(), &LapExportFile::writeFailed);
    QSignalSpy caughtUp(file.get(), &LapExportFile::caughtUp);
    QVERIFY(file->open(path));
    for (int i = 0; i < 4; ++i)
        file->append(tagA, lapTime(i));
    QCOMPARE(file->pendingLaps(), 3);
    QCOMPARE(caughtUp.count(), 0);

    disk.room = 100 * length;
    // The new lap joins the end of the queue, and true here means that laps 1 to 4 all went out,
    // in that order.
    QVERIFY(file->append(tagA, lapTime(4)));
    QCOMPARE(content(), lapLines(0, 5));
    QCOMPARE(file->pendingLaps(), 0);
    QVERIFY(!file->isFailing());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(caughtUp.count(), 1);
    QVERIFY(!retryTimer()->isActive());
}

void tst_LapExportFile::retryTimerWritesBacklog()
{
    file->setWriteFunction(disk.function());
    file->setRetryInterval(10);
    QSignalSpy caughtUp(file.get(), &LapExportFile::caughtUp);
    QVERIFY(file->open(path));
    QVERIFY(!file->append(tagA, lapTime(0)));
    QVERIFY(!file->append(tagA, lapTime(1)));
    QVERIFY(retryTimer()->isActive());
    QCOMPARE(retryTimer()->interval(), 10);

    // No further lap comes: the timer alone writes them.
    disk.room = 1000;
    // The wait runs the event loop, which the retry timer needs in order to fire.
    QTRY_COMPARE(caughtUp.count(), 1);
    QCOMPARE(content(), lapLines(0, 2));
    QVERIFY(!retryTimer()->isActive());
}

void tst_LapExportFile::newFailureAfterCatchingUpIsReported()
{
    file->setWriteFunction(disk.function());
    QSignalSpy failed(file.get(), &LapExportFile::writeFailed);
    QSignalSpy caughtUp(file.get(), &LapExportFile::caughtUp);
    QVERIFY(file->open(path));
    file->append(tagA, lapTime(0));
    file->append(tagA, lapTime(1));
    // Room for the two waiting laps and lap 2. Lap 3 then fails anew and is reported again,
    // because catching up ended the first failure.
    disk.room = lapLine(0).size() * 3;
    QVERIFY(file->append(tagA, lapTime(2)));
    QVERIFY(!file->append(tagA, lapTime(3)));
    QCOMPARE(failed.count(), 2);
    QCOMPARE(caughtUp.count(), 1);
    QCOMPARE(content(), lapLines(0, 3));
    QCOMPARE(file->pendingLaps(), 1);
}

void tst_LapExportFile::closeDropsKeptLaps()
{
    file->setWriteFunction(disk.function());
    QVERIFY(file->open(path));
    file->append(tagA, lapTime(0));
    file->append(tagA, lapTime(1));
    QCOMPARE(file->pendingLaps(), 2);
    // Closing gives up the waiting laps, clears the failing state and stops the timer, so nothing
    // can be written to the path later.
    file->close();
    QVERIFY(!file->isOpen());
    QCOMPARE(file->pendingLaps(), 0);
    QVERIFY(!file->isFailing());
    QVERIFY(!retryTimer()->isActive());

    disk.room = 1000;
    QVERIFY(!file->append(tagA, lapTime(2)));
    QCOMPARE(content(), QByteArray());
}

// A real file system that runs full in the middle of a line: the kernel
// takes part of it, and the part must not stay.
void tst_LapExportFile::smallFileSystemFillsUp()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    const QString mountPoint = dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    // Runs on every way out from here, failed checks included. The export is closed first, and the
    // mount has to be gone before cleanup() removes the directory around it.
    const auto unmount = qScopeGuard([&] {
        file->close();
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    });
    path = mountPoint + QStringLiteral("/laps.csv");
    // The export's first page is begun, then everything else is taken.
    writeFile(lapLine(1000));
    const QString fillerPath = mountPoint + QStringLiteral("/filler");
    {
        // Unbuffered, so a full file system shows as a short or failed write at once and ends the
        // loop, not later at a flush.
        QFile filler(fillerPath);
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size()) {
        }
    }

    QSignalSpy failed(file.get(), &LapExportFile::writeFailed);
    QSignalSpy caughtUp(file.get(), &LapExportFile::caughtUp);
    QVERIFY(file->open(path));
    int appended = 0;
    // The export still owns the rest of its first page. With 4096-byte pages 109 more lines fit
    // and 26 bytes remain, so the next line is torn. The limit of 1000 ends the loop if no write
    // fails.
    while (!file->isFailing() && appended < 1000)
        file->append(tagA, lapTime(appended++));
    QVERIFY(file->isFailing());
    for (int i = 0; i < 3; ++i)
        file->append(tagA, lapTime(appended++));
    QCOMPARE(failed.count(), 1);
    // Laps not waiting must be in the file, so this count tells where the content has to end.
    const int written = appended - file->pendingLaps();
    QVERIFY(written > 0);
    QCOMPARE(content(), lapLine(1000) + lapLines(0, written));

    QVERIFY(QFile::remove(fillerPath));
    QVERIFY(file->writePending());
    QCOMPARE(caughtUp.count(), 1);
    QCOMPARE(content(), lapLine(1000) + lapLines(0, appended));
}

// The retry timer needs an event loop, hence an application object, but no GUI.
QTEST_GUILESS_MAIN(tst_LapExportFile)
#include "tst_lapexportfile.moc"
