/*
 * Checks that WritablePath::check() accepts paths where a file could be written and refuses others
 * with a reason fit to show. Accepted paths are also compared before and after, since asking must
 * leave no trace on disk. All cases work below one temporary folder, and the read-only case sets
 * up a real permission or mount barrier.
 */
#include "writablepath.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

class tst_WritablePath : public QObject
{
    Q_OBJECT

private slots:
    void writable_data();
    void writable();
    void refused_data();
    void refused();
    void readOnlyFolderRefused();

private:
    // Shared by all test functions and data rows, and removed with the test object. Files from
    // earlier rows are still there, so each test creates what it needs and tolerates what exists.
    QTemporaryDir m_dir;
};

void tst_WritablePath::writable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no file there before
    QTest::newRow("new file") << "results.csv" << QByteArray();
    QTest::newRow("new file in a sub-folder") << "race/results.pdf" << QByteArray();
    QTest::newRow("existing file") << "splits.csv" << QByteArray("earlier race\r\n");
}

void tst_WritablePath::writable()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("race"))));
    const QString path = m_dir.filePath(name);
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Taken after the old file is written and right before the check, so any difference comes from
    // check() itself.
    const QStringList before = QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QString reason;
    QVERIFY2(WritablePath::check(path, &reason), qPrintable(reason));
    // Asking leaves the folder as it was: no probe file, the old file whole.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

void tst_WritablePath::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason"); // %1: the temporary folder
    QTest::newRow("missing folder") << "no-such-dir/results.csv"
                                    << "the folder %1/no-such-dir does not exist";
    QTest::newRow("below a file") << "plain/results.csv" << "%1/plain is not a folder";
    QTest::newRow("a folder") << "race" << "it is a folder";
}

void tst_WritablePath::refused()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("race"))));
    QFile plain(m_dir.filePath(QStringLiteral("plain")));
    // Opening for writing creates the file, which then stands where the path expects a folder.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QString why;
    QVERIFY(!WritablePath::check(m_dir.filePath(name), &why));
    // arg() prints a warning when the text has no %1, so it is applied only where the marker
    // occurs.
    QCOMPARE(why, reason.contains(QLatin1String("%1")) ? reason.arg(m_dir.path()) : reason);
}

void tst_WritablePath::readOnlyFolderRefused()
{
    const QString folder = m_dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    QString expected;
    std::function<void()> undo;
    if (::geteuid() != 0) {
        // Takes away the write bit but keeps read and search, so the folder is still found and the
        // refusal is about writing.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        undo = [folder] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); };
        expected = QString::fromLocal8Bit(std::strerror(EACCES));
    } else {
        // Root may write any folder it may see: only a read-only file system stops it.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a read-only tmpfs: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)))));
        undo = [folder] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); };
        expected = QString::fromLocal8Bit(std::strerror(EROFS));
    }
    // Armed only after the barrier is up, so a skip above leaves nothing to undo. It also runs
    // when a check below fails and returns early.
    const auto restore = qScopeGuard(undo);
    QString why;
    QVERIFY(!WritablePath::check(folder + QStringLiteral("/results.csv"), &why));
    // Looks for the system's own error text within the reason, leaving the wording around it free.
    QVERIFY2(why.contains(expected, Qt::CaseInsensitive), qPrintable(why));
}

QTEST_GUILESS_MAIN(tst_WritablePath)
#include "tst_writablepath.moc"
