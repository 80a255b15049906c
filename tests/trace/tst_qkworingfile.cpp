/*
 * Tests a file device that spreads its output over numbered files of limited size, by writing a
 * few bytes and looking at what lies on disk. init() gives each test an empty folder, so files
 * from one can't influence the numbering in the next. The constructor takes folder, base name,
 * extension, number of files and maximum size. Numbering either starts at 1 or continues at the
 * highest file found, which is the default, and the oldest files are either overwritten in turn or
 * deleted while the numbers go on rising.
 */
#include "qkworingfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_QkwoRingFile : public QObject
{
    Q_OBJECT

private slots:
    // Called by Qt Test before every test function and, for the data-driven ones, before every
    // row.
    void init();
    void fileNames();
    void sizeCheckBeforeWrite();
    void numbering_data();
    void numbering();
    void continueNumberingPicksHighest_data();
    void continueNumberingPicksHighest();
    void continueNumberingAppends();
    void openFailsInMissingDirectory();
    void setPath();
    void setPathReopens();
    void readingFails();
    void zeroLimitsTakenAsOne();

private:
    // Makes a new QFileInfo each time, so no cached size is returned. A file that doesn't exist
    // counts as 0 bytes.
    static qint64 fileSize(const QString &path) { return QFileInfo(path).size(); }
    QScopedPointer<QTemporaryDir> dir;
};

void tst_QkwoRingFile::init()
{
    // reset() also destroys the previous folder with its files.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void tst_QkwoRingFile::fileNames()
{
    QkwoRingFile ring(dir->path(), QStringLiteral("trcFile"), QStringLiteral("txt"), 4, 100);
    QCOMPARE(ring.fileName(3), dir->path() + QStringLiteral("/trcFile3.txt"));
}

// The limit is compared with the size before a write. With a limit of 10, the third write finds 8
// bytes and still goes into file 1, making 12; the fourth finds 12 and moves on to file 2.
void tst_QkwoRingFile::sizeCheckBeforeWrite()
{
    QkwoRingFile ring(dir->path(), QStringLiteral("r"), QStringLiteral("log"), 4, 10);
    ring.setContinueNumbering(false);
    // Unbuffered, so that the size on disk is right after each write without a flush.
    QVERIFY(ring.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QString first = ring.fileName(1);
    QCOMPARE(ring.write("abcd"), qint64(4));
    QCOMPARE(fileSize(first), qint64(4));
    ring.write("abcd");
    QCOMPARE(fileSize(first), qint64(8));
    ring.write("abcd");
    // Overshoots by the last write rather than splitting it.
    QCOMPARE(fileSize(first), qint64(12));
    ring.write("abcd");
    QCOMPARE(fileSize(first), qint64(12));
    QCOMPARE(ring.currentIndex(), 2);
    QCOMPARE(fileSize(ring.fileName(2)), qint64(4));
}

void tst_QkwoRingFile::numbering_data()
{
    QTest::addColumn<bool>("continueNumbering");
    QTest::addColumn<bool>("deleteOldFiles");
    QTest::addColumn<int>("existing");       // highest existing file before open, 0 for none
    QTest::addColumn<QList<int>>("sequence"); // file written by each write
    QTest::addColumn<QList<int>>("present");  // files on disk afterwards

    // Every write fills a fresh file (4 bytes, maxSize 4), so each further
    // write advances; a continued file holds "old" and takes one write more.
    QTest::newRow("fresh, wrapping") << false << false << 3 << QList<int>{1, 2, 3, 4, 1, 2}
                                     << QList<int>{1, 2, 3, 4};
    // File 3 holds the 3 bytes of "old", below the limit of 4, so the first write is added there
    // and makes 7; the second goes to file 4, the third wraps to 1.
    QTest::newRow("continue, wrapping") << true << false << 3 << QList<int>{3, 4, 1, 2, 3}
                                        << QList<int>{1, 2, 3, 4};
    // Numbers don't wrap here: after 4 comes 5, and file 1 goes, then 2, so the newest four
    // remain.
    QTest::newRow("fresh, deleting") << false << true << 0 << QList<int>{1, 2, 3, 4, 5, 6}
                                     << QList<int>{3, 4, 5, 6};
    // Starts with files 5 and 6 only; 7 and 8 fill the ring up to four, and nothing has to be
    // deleted.
    QTest::newRow("continue, deleting") << true << true << 6 << QList<int>{6, 7, 8}
                                        << QList<int>{5, 6, 7, 8};
}

void tst_QkwoRingFile::numbering()
{
    QFETCH(bool, continueNumbering);
    QFETCH(bool, deleteOldFiles);
    QFETCH(int, existing);
    QFETCH(QList<int>, sequence);
    QFETCH(QList<int>, present);

    QkwoRingFile ring(dir->path(), QStringLiteral("trcFile"), QStringLiteral("txt"), 4, 4);
    // "old" is shorter than the limit of 4, which is what lets a continued file take one more
    // write.
    for (int n = 1; n <= existing; ++n) {
        QFile f(ring.fileName(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    if (continueNumbering && deleteOldFiles) {
        // Only files 5 and 6 exist before this row.
        for (int n = 1; n <= 4; ++n)
            QFile::remove(ring.fileName(n));
    }
    ring.setContinueNumbering(continueNumbering);
    ring.setDeleteOldFiles(deleteOldFiles);
    QVERIFY(ring.open(QIODevice::WriteOnly | QIODevice::Unbuffered));

    for (int i = 0; i < sequence.size(); ++i) {
        // Four digits fill a file exactly, and the number differs with each write, so old content
        // can't pass for new.
        const QByteArray tag = QByteArray::number(1000 + i);
        QVERIFY(ring.write(tag) > 0);
        QCOMPARE(ring.currentIndex(), sequence.at(i));
        QFile f(ring.fileName(sequence.at(i)));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        // A continued file keeps its content; every file entered later is emptied.
        if (i == 0 && continueNumbering)
            QCOMPARE(content, QByteArray("old") + tag);
        else
            QCOMPARE(content, tag);
    }
    ring.close();

    QList<int> onDisk;
    // Looks beyond the highest number used in the rows, 8, so a file that should not exist is
    // noticed as well.
    for (int n = 1; n <= 10; ++n)
        if (QFile::exists(ring.fileName(n)))
            onDisk << n;
    QCOMPARE(onDisk, present);
}

void tst_QkwoRingFile::continueNumberingPicksHighest_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("index");
    // Numbers are compared by value: as text, "10" would sort before "2".
    QTest::newRow("2 and 10") << QStringList{"trcFile2.txt", "trcFile10.txt"} << 10;
    QTest::newRow("letters ignored") << QStringList{"trcFile2.txt", "trcFileX.txt"} << 2;
    QTest::newRow("none") << QStringList{} << 1;
    // Numbering begins at 1, so a file numbered 0 doesn't count as a predecessor.
    QTest::newRow("only zero") << QStringList{"trcFile0.txt"} << 1;
    // Only files with the ring's own extension take part in the search.
    QTest::newRow("other extension") << QStringList{"trcFile7.log"} << 1;
}

void tst_QkwoRingFile::continueNumberingPicksHighest()
{
    QFETCH(QStringList, files);
    QFETCH(int, index);
    for (const QString &name : files) {
        QFile f(dir->filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QkwoRingFile ring(dir->path(), QStringLiteral("trcFile"), QStringLiteral("txt"), 4, 100);
    // The number is chosen by open(), before anything is written.
    QVERIFY(ring.open(QIODevice::WriteOnly));
    QCOMPARE(ring.currentIndex(), index);
}

void tst_QkwoRingFile::continueNumberingAppends()
{
    QkwoRingFile ring(dir->path(), QStringLiteral("trcFile"), QStringLiteral("txt"), 4, 100);
    {
        // The inner block closes the file, so its content is on disk before the ring looks for it.
        QFile f(ring.fileName(2));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept|");
    }
    // Truncate is passed on purpose: when numbering continues, what the file already holds must
    // survive it.
    QVERIFY(ring.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ring.write("new");
    ring.close();
    QFile f(ring.fileName(2));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("kept|new"));
}

void tst_QkwoRingFile::openFailsInMissingDirectory()
{
    QkwoRingFile ring(dir->filePath(QStringLiteral("missing")), QStringLiteral("t"), QStringLiteral("txt"), 4, 100);
    QVERIFY(!ring.open(QIODevice::WriteOnly));
    QVERIFY(!ring.isOpen());
    // Has to be announced before the write that causes it. The test also fails if the warning does
    // not come.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QkwoRingFile): device not open");
    QCOMPARE(ring.write("x"), qint64(-1));
}

void tst_QkwoRingFile::setPath()
{
    QkwoRingFile ring(dir->path(), QStringLiteral("t"), QStringLiteral("txt"), 4, 100);
    QVERIFY(ring.setPath(dir->path()));
    // A refused folder leaves the old path in force, as the next line checks.
    QVERIFY(!ring.setPath(dir->filePath(QStringLiteral("missing"))));
    QCOMPARE(ring.path(), dir->path());
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("sub")));
    QVERIFY(ring.setPath(dir->filePath(QStringLiteral("sub"))));
    QCOMPARE(ring.path(), dir->filePath(QStringLiteral("sub")));
    // Changing the path of a closed ring doesn't open it; setPathReopens covers the open one.
    QVERIFY(!ring.isOpen());
}

void tst_QkwoRingFile::setPathReopens()
{
    QkwoRingFile ring(dir->path(), QStringLiteral("t"), QStringLiteral("txt"), 4, 100);
    ring.setContinueNumbering(false);
    QVERIFY(ring.open(QIODevice::WriteOnly));
    ring.write("a");
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("sub")));
    // The ring is open here, so it has to close t1.txt in the old folder and go on in the new one,
    // starting at 1 there too.
    QVERIFY(ring.setPath(dir->filePath(QStringLiteral("sub"))));
    QVERIFY(ring.isOpen());
    ring.write("b");
    // The ring is buffered in this test, so the sizes are right only after closing.
    ring.close();
    QCOMPARE(fileSize(dir->filePath(QStringLiteral("t1.txt"))), qint64(1));
    QCOMPARE(fileSize(dir->filePath(QStringLiteral("sub/t1.txt"))), qint64(1));
}

void tst_QkwoRingFile::readingFails()
{
    QkwoRingFile ring(dir->path(), QStringLiteral("t"), QStringLiteral("txt"), 4, 100);
    // ReadWrite is accepted, but only the writing half takes effect, as the warning text about a
    // WriteOnly device shows.
    QVERIFY(ring.open(QIODevice::ReadWrite));
    QVERIFY(!ring.isReadable());
    char c;
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::read (QkwoRingFile): WriteOnly device");
    QCOMPARE(ring.read(&c, 1), qint64(-1));
}

void tst_QkwoRingFile::zeroLimitsTakenAsOne()
{
    // With both limits at 0 taken literally no file could hold anything; as 1, the first write
    // fits into the empty file and the second finds it full.
    QkwoRingFile ring(dir->path(), QStringLiteral("z"), QStringLiteral("txt"), 0, 0);
    ring.setContinueNumbering(false);
    QVERIFY(ring.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    ring.write("a");
    ring.write("b");
    // One file of one byte: the second write wraps back to file 1, emptied.
    QCOMPARE(ring.currentIndex(), 1);
    ring.close();
    QFile f(ring.fileName(1));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("b"));
}

QTEST_GUILESS_MAIN(tst_QkwoRingFile)
#include "tst_qkworingfile.moc"
