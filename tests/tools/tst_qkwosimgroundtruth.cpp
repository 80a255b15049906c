/*
 * Checks how passages are written to a text file, one semicolon-separated line each below a
 * header, and how they are read back. The round trip saves a list and expects an equal one from
 * load(). The other load tests write their input by hand to cover comments, blank lines, broken
 * lines and a file that cannot be opened.
 */
#include "qkwosimgroundtruth.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_QkwoSimGroundTruth : public QObject
{
    Q_OBJECT

private slots:
    void lineLooksLikeAnExportLine();
    void roundTrip();
    void loadSkipsCommentsAndBlankLines();
    void loadRefusesBrokenLines_data();
    void loadRefusesBrokenLines();
    void loadMissingFile();
};

void tst_QkwoSimGroundTruth::lineLooksLikeAnExportLine()
{
    QkwoSimPassage p;
    p.run = 2;
    p.tagId = QByteArray::fromHex("e2003412");
    p.firstReadMs = 1200;
    p.lastReadMs = 1500;
    p.reads = 3;
    p.time = QDateTime(QDate(2026, 12, 13), QTime(14, 3, 27, 512));
    // The order is id, time, date, run, first read, last read and number of reads, so the run
    // stands between the date and the read times.
    QCOMPARE(p.toLine(), QStringLiteral("E2-00-34-12;14:03:27.512;13.12.2026;2;1200;1500;3"));
}

void tst_QkwoSimGroundTruth::roundTrip()
{
    QkwoSimGroundTruth truth;
    QkwoSimPassage a;
    a.run = 1;
    a.tagId = QByteArray::fromHex("e2005a1c0000000000000001");
    a.firstReadMs = 17;
    a.lastReadMs = 317;
    a.reads = 3;
    // 17 ms after midnight needs its leading zeros and milliseconds in the file, or the loaded
    // time would differ.
    a.time = QDateTime(QDate(2027, 1, 2), QTime(0, 0, 0, 17));
    QkwoSimPassage empty = a;
    // An empty id makes the first field of the line empty; such a passage must still be loaded and
    // not be taken for a blank or broken line.
    empty.tagId.clear();
    empty.run = 3;
    empty.reads = 1;
    truth.append(a);
    truth.append(empty);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gt.txt"));
    QVERIFY(truth.save(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // readLine() keeps the line end, so this also fixes a bare newline after the header. load()
    // then has to pass over that header for the lists to be equal.
    QCOMPARE(file.readLine(), (QkwoSimGroundTruth::headerLine() + QLatin1Char('\n')).toUtf8());
    QVector<QkwoSimPassage> loaded;
    QVERIFY(QkwoSimGroundTruth::load(path, loaded));
    QCOMPARE(loaded, truth.passages());
}

void tst_QkwoSimGroundTruth::loadSkipsCommentsAndBlankLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gt.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The passage line ends in CR LF, so the CR must not spoil the last number.
    file.write("# a comment\n\nAB-01;10:00:00.000;01.01.2027;1;0;0;1\r\n# another\n");
    // Closing writes out the buffered bytes; load() opens the file by its path and could otherwise
    // find it empty.
    file.close();
    QVector<QkwoSimPassage> loaded;
    QVERIFY(QkwoSimGroundTruth::load(path, loaded));
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().tagId, QByteArray::fromHex("ab01"));
}

void tst_QkwoSimGroundTruth::loadRefusesBrokenLines_data()
{
    QTest::addColumn<QByteArray>("line");
    // Six fields; a passage has seven.
    QTest::newRow("too few fields") << QByteArray("AB;10:00:00.000;01.01.2027;1;0;0");
    QTest::newRow("bad id") << QByteArray("ZZ;10:00:00.000;01.01.2027;1;0;0;1");
    QTest::newRow("bad time") << QByteArray("AB;25:00:00.000;01.01.2027;1;0;0;1");
    QTest::newRow("bad date") << QByteArray("AB;10:00:00.000;2027-01-01;1;0;0;1");
    QTest::newRow("bad number") << QByteArray("AB;10:00:00.000;01.01.2027;1;x;0;1");
}

void tst_QkwoSimGroundTruth::loadRefusesBrokenLines()
{
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gt.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("AB;10:00:00.000;01.01.2027;1;0;0;1\n" + line + "\n");
    file.close();
    QVector<QkwoSimPassage> loaded;
    // Five default passages serve as a marker: clearing the list or appending to it would change
    // the size.
    loaded.resize(5);
    QString error;
    QVERIFY(!QkwoSimGroundTruth::load(path, loaded, &error));
    QCOMPARE(error, QStringLiteral("line 2 is not a passage"));
    QCOMPARE(loaded.size(), 5); // untouched
}

void tst_QkwoSimGroundTruth::loadMissingFile()
{
    QVector<QkwoSimPassage> loaded;
    QString error;
    // The directory is missing too, so the file cannot be opened.
    QVERIFY(!QkwoSimGroundTruth::load(QStringLiteral("/nonexistent/dir/gt.txt"), loaded, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(tst_QkwoSimGroundTruth)
#include "tst_qkwosimgroundtruth.moc"
