/*
 * Checks that LapExportLine::format turns a tag id and a time into one line of dashed upper-case
 * hex, time to the millisecond and date, split by semicolons and ended by CR LF.
 */
#include "lapexportline.h"

#include <QtTest>

class tst_LapExportLine : public QObject
{
    Q_OBJECT

private slots:
    void format_data();
    void format();
};

void tst_LapExportLine::format_data()
{
    QTest::addColumn<QByteArray>("tagId");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("afternoon") << QByteArray::fromHex("e2003412") << QDateTime({2026, 12, 13}, {14, 3, 27, 512})
                               << QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n");
    // Single digits are padded: day 1 and month 2 give 01.02, and 5 ms gives .005.
    QTest::newRow("padded fields") << QByteArray::fromHex("0a") << QDateTime({2027, 2, 1}, {0, 0, 0, 5})
                                   << QByteArray("0A;00:00:00.005;01.02.2027\r\n");
    QTest::newRow("24-hour clock") << QByteArray::fromHex("ff01") << QDateTime({2026, 6, 30}, {23, 59, 59, 999})
                                   << QByteArray("FF-01;23:59:59.999;30.06.2026\r\n");
    // An empty id is written as <zero>, so the first field is not left blank.
    QTest::newRow("empty id") << QByteArray() << QDateTime({2026, 1, 2}, {8, 9, 10, 11})
                              << QByteArray("<zero>;08:09:10.011;02.01.2026\r\n");
}

void tst_LapExportLine::format()
{
    QFETCH(QByteArray, tagId);
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, line);
    QCOMPARE(LapExportLine::format(tagId, time), line);
}

QTEST_GUILESS_MAIN(tst_LapExportLine)
#include "tst_lapexportline.moc"
