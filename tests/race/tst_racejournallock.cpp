/*
 * Checks that one RaceJournalLock at a time can hold a race folder, and what a refused one
 * reports. The tests lock a fresh temporary folder from several objects in the same process, and
 * move, unlock or destroy the holder to see when the next gets its turn. The lock file also names
 * its holder as a process id and a program name, and that text feeds the message of a refused
 * lock.
 */
#include "racejournallock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <utility>

class tst_RaceJournalLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondLockRefusedUntilLetGo();
    void holderNamed_data();
    void holderNamed();
    void linkInPlaceOfTheFileRefused();

private:
    void writeLockFile(const QByteArray &content);

    std::unique_ptr<QTemporaryDir> dir;
};

// Runs before each test. Replacing the QTemporaryDir removes the folder of the test before, so no
// lock file is carried over.
void tst_RaceJournalLock::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

// Truncates the file in place, so it stays the same file on disk and a lock held on it still
// applies. Replacing it with a new file would test something else.
void tst_RaceJournalLock::writeLockFile(const QByteArray &content)
{
    QFile file(RaceJournalLock::filePath(dir->path()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

void tst_RaceJournalLock::secondLockRefusedUntilLetGo()
{
    const QString folder = dir->path();
    RaceJournalLock first;
    QVERIFY2(first.lock(folder), qPrintable(first.errorString()));
    QVERIFY(first.isLocked());
    // The holder says who it is.
    QFile file(RaceJournalLock::filePath(folder));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray::number(QCoreApplication::applicationPid()) + ' '
                                 + QCoreApplication::applicationName().toUtf8() + '\n');

    // A second open of the file, in the same process: refused all the same.
    RaceJournalLock second;
    // A classic POSIX record lock belongs to the process and would be granted here, so that kind
    // alone would not pass.
    QVERIFY(!second.lock(folder));
    QVERIFY(second.heldElsewhere());
    QVERIFY(!second.isLocked());

    // Moved, the lock still holds.
    RaceJournalLock moved(std::move(first));
    // A moved-from lock reports itself unlocked; were both to count as holders, destroying one
    // could release what the other relies on.
    QVERIFY(!first.isLocked());
    QVERIFY(moved.isLocked());
    QVERIFY(!second.lock(folder));

    moved.unlock();
    // The same object that was refused twice may try again, and success clears heldElsewhere from
    // the earlier refusals.
    QVERIFY2(second.lock(folder), qPrintable(second.errorString()));
    QVERIFY(!second.heldElsewhere());
    {
        RaceJournalLock third;
        QVERIFY(!third.lock(folder));
        // Given a lock by assignment: the one it held goes, the new one holds.
        third = std::move(second);
        QVERIFY(third.isLocked());
        // Destroyed before third at the end of the block, being declared later. Its failed attempt
        // must not disturb the lock third holds.
        RaceJournalLock fourth;
        QVERIFY(!fourth.lock(folder));
    }
    // Gone with the object that held it.
    RaceJournalLock fifth;
    QVERIFY2(fifth.lock(folder), qPrintable(fifth.errorString()));
}

// Content is a process id, a space and a name up to the line end; the message turns it round to
// name (pid id). Without a valid positive id the name is not shown either. In the row with control
// characters the escape and bell bytes go, the printable [2J stays, and the second line is
// dropped.
void tst_RaceJournalLock::holderNamed_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("holder");

    QTest::newRow("pid and name") << QByteArray("4242 zirkulo-reader\n") << "zirkulo-reader (pid 4242)";
    QTest::newRow("name with spaces") << QByteArray("7 Zirkulo window\n") << "Zirkulo window (pid 7)";
    QTest::newRow("pid only") << QByteArray("4242\n") << "another program (pid 4242)";
    QTest::newRow("nothing") << QByteArray() << "another program";
    QTest::newRow("no pid") << QByteArray("zirkulo-reader\n") << "another program";
    QTest::newRow("negative pid") << QByteArray("-1 x\n") << "another program";
    // Whoever wrote the file: no terminal control reaches the message.
    QTest::newRow("control characters") << QByteArray("12 evil\x1b[2J\x07name\nsecond line\n")
                                        << "evil[2Jname (pid 12)";
    QTest::newRow("endless name") << QByteArray("12 ") + QByteArray(5000, 'n') << "(pid 12)";
}

void tst_RaceJournalLock::holderNamed()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, holder);
    RaceJournalLock first;
    QVERIFY(first.lock(dir->path()));
    // The lock is the file's, not its content's.
    writeLockFile(content);
    RaceJournalLock second;
    QVERIFY(!second.lock(dir->path()));
    QVERIFY(second.heldElsewhere());
    QVERIFY2(second.errorString().startsWith(QStringLiteral("the journal is being written by ")),
             qPrintable(second.errorString()));
    QVERIFY2(second.errorString().contains(holder), qPrintable(second.errorString()));
    // A name is cut short, not shown whole.
    QVERIFY2(second.errorString().size() < 200, qPrintable(second.errorString()));
}

// Puts a symbolic link where the lock file belongs. Following it would let the lock overwrite a
// file outside the race folder.
void tst_RaceJournalLock::linkInPlaceOfTheFileRefused()
{
    const QString target = dir->filePath(QStringLiteral("elsewhere.txt"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
    }
    const QString folder = dir->filePath(QStringLiteral("race"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::link(target, RaceJournalLock::filePath(folder)));
    RaceJournalLock lock;
    QVERIFY(!lock.lock(folder));
    // Tells a lock that cannot be taken at all from one another program holds, where waiting may
    // help.
    QVERIFY(!lock.heldElsewhere());
    QVERIFY2(lock.errorString().startsWith(QStringLiteral("cannot lock the journal")), qPrintable(lock.errorString()));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Neither emptied nor given a process id, which shows the link was refused before anything was
    // written.
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
}

QTEST_GUILESS_MAIN(tst_RaceJournalLock)
#include "tst_racejournallock.moc"
