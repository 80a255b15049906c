/*
 * Checks the text line written for a lap: tag id, local time and date, separated by semicolons and
 * ended by CR LF. One test compares fixed lines for given local times; the others feed moments in
 * epoch milliseconds to a formatter while the process runs in a chosen time zone, close to changes
 * of the clock. The zone is process-wide state held in TZ: these tests set it through setZone()
 * before they format, and cleanup() puts the old one back afterwards. Expected lines come either
 * from QDateTime or written out by hand.
 */
#include "lapexportline.h"

#include <QtTest>

#include <ctime>

namespace {

// formatterAtTheChange() uses this one as it stands; format() and formatterGivesTheLocalTimeLine()
// fetch a column of the same name, which hides it there.
const QByteArray tagId = QByteArray::fromHex("e2003412");

// Transitions, in UTC, of the zones below.
const qint64 berlinSpring = 1774746000000; // 2026-03-29 01:00Z: 02:00 CET becomes 03:00 CEST
const qint64 berlinAutumn = 1792890000000; // 2026-10-25 01:00Z: 03:00 CEST becomes 02:00 CET
const qint64 newfoundlandSpring = 1772947800000; // 2026-03-08 05:30Z: half-hour zone
const qint64 lordHoweSpring = 1791041400000; // 2026-10-03 15:30Z: a change of half an hour

} // namespace

class tst_LapExportLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void format_data();
    void format();
    void formatterGivesTheLocalTimeLine_data();
    void formatterGivesTheLocalTimeLine();
    void formatterAtTheChange_data();
    void formatterAtTheChange();

private:
    void setZone(const QByteArray &zone);

    QByteArray m_zone;
    bool m_hadZone = false;
};

void tst_LapExportLine::initTestCase()
{
    // qgetenv() gives an empty array both for an unset and for an empty TZ, so whether it was set
    // is kept apart; cleanup() needs the difference to choose between restoring and unsetting.
    m_hadZone = qEnvironmentVariableIsSet("TZ");
    m_zone = qgetenv("TZ");
}

// Qt Test runs this after each test function and data row, even when a check failed and returned
// early, so a zone set by one row does not reach the next.
void tst_LapExportLine::cleanup()
{
    if (m_hadZone)
        qputenv("TZ", m_zone);
    else
        qunsetenv("TZ");
    tzset();
}

void tst_LapExportLine::setZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    // The C library keeps its own state read from TZ; without this call a conversion might go on
    // with the zone of the row before.
    tzset();
}

void tst_LapExportLine::format_data()
{
    QTest::addColumn<QByteArray>("tagId");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("afternoon") << QByteArray::fromHex("e2003412") << QDateTime({2026, 12, 13}, {14, 3, 27, 512})
                               << QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n");
    QTest::newRow("padded fields") << QByteArray::fromHex("0a") << QDateTime({2027, 2, 1}, {0, 0, 0, 5})
                                   << QByteArray("0A;00:00:00.005;01.02.2027\r\n");
    QTest::newRow("24-hour clock") << QByteArray::fromHex("ff01") << QDateTime({2026, 6, 30}, {23, 59, 59, 999})
                                   << QByteArray("FF-01;23:59:59.999;30.06.2026\r\n");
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

void tst_LapExportLine::formatterGivesTheLocalTimeLine_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("tagId");
    QTest::addColumn<qint64>("aroundMs"); // the times go from three hours before to three after

    QTest::newRow("Berlin, into summer time") << QByteArray("Europe/Berlin") << tagId << berlinSpring;
    QTest::newRow("Berlin, out of summer time") << QByteArray("Europe/Berlin") << tagId << berlinAutumn;
    // Rules written out: no time zone files needed.
    QTest::newRow("Berlin's rule, into summer time")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << tagId << berlinSpring;
    // In POSIX zone strings a positive offset lies west of Greenwich: NST3:30 is UTC-3:30, so
    // 05:30Z is 02:00 there, the moment of the change.
    QTest::newRow("half-hour offset") << QByteArray("NST3:30NDT,M3.2.0,M11.1.0") << tagId << newfoundlandSpring;
    QTest::newRow("half-hour change")
        << QByteArray("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0") << tagId << lordHoweSpring;
    QTest::newRow("UTC") << QByteArray("UTC0") << tagId << berlinSpring;
    // Midnight in UTC+1 is 23:00Z, so the lines run from 21:00 on 31.12.2026 to 03:00 on
    // 01.01.2027.
    QTest::newRow("empty id, across midnight and a new year")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << QByteArray() << qint64(1798758000000); // 2026-12-31 23:00Z
}

void tst_LapExportLine::formatterGivesTheLocalTimeLine()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, tagId);
    QFETCH(qint64, aroundMs);
    setZone(zone);
    const qint64 hour = 3600 * 1000;
    // In time order, as a replay asks: odd steps land all over each hour,
    // and the moments next to the change and to each full hour are there.
    QVector<qint64> times;
    for (qint64 t = aroundMs - 3 * hour; t <= aroundMs + 3 * hour; t += 60017)
        times << t;
    // Half-hour steps, since with an offset such as -3:30 the local hour begins at half past in
    // UTC. 13 moments with a millisecond to either side give 39 times.
    for (qint64 h = aroundMs - 3 * hour; h <= aroundMs + 3 * hour; h += hour / 2)
        times << h - 1 << h << h + 1;
    std::sort(times.begin(), times.end());
    // One formatter serves the whole run, so whatever it keeps from one call to the next has to
    // hold across the change of the clock.
    LapExportLineFormatter formatter;
    for (qint64 t : qAsConst(times)) {
        const QByteArray expected = LapExportLine::format(tagId, QDateTime::fromMSecsSinceEpoch(t));
        QByteArray line;
        formatter.append(line, tagId, t);
        QVERIFY2(line == expected, qPrintable(QStringLiteral("%1: %2 instead of %3")
                                                  .arg(t)
                                                  .arg(QString::fromUtf8(line.trimmed()))
                                                  .arg(QString::fromUtf8(expected.trimmed()))));
    }
}

void tst_LapExportLine::formatterAtTheChange_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QVector<qint64>>("times");
    QTest::addColumn<QByteArrayList>("lines");

    const QByteArray berlin("Europe/Berlin");
    QTest::newRow("Berlin, into summer time")
        << berlin << QVector<qint64>{berlinSpring - 1, berlinSpring, berlinSpring + 3599999}
        << QByteArrayList{"E2-00-34-12;01:59:59.999;29.03.2026\r\n", "E2-00-34-12;03:00:00.000;29.03.2026\r\n",
                          "E2-00-34-12;03:59:59.999;29.03.2026\r\n"};
    // The hour from two to three comes twice.
    QTest::newRow("Berlin, out of summer time")
        << berlin << QVector<qint64>{berlinAutumn - 1, berlinAutumn, berlinAutumn + 3600000}
        << QByteArrayList{"E2-00-34-12;02:59:59.999;25.10.2026\r\n", "E2-00-34-12;02:00:00.000;25.10.2026\r\n",
                          "E2-00-34-12;03:00:00.000;25.10.2026\r\n"};
    QTest::newRow("half-hour change")
        << QByteArray("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0") << QVector<qint64>{lordHoweSpring - 1, lordHoweSpring}
        << QByteArrayList{"E2-00-34-12;01:59:59.999;04.10.2026\r\n", "E2-00-34-12;02:30:00.000;04.10.2026\r\n"};
}

void tst_LapExportLine::formatterAtTheChange()
{
    QFETCH(QByteArray, zone);
    QFETCH(QVector<qint64>, times);
    QFETCH(QByteArrayList, lines);
    setZone(zone);
    LapExportLineFormatter formatter;
    QByteArray out;
    // The lines pile up in one array: append() has to add at the end and leave what is there, or
    // the comparison with the joined lines fails.
    for (qint64 t : times)
        formatter.append(out, tagId, t);
    QCOMPARE(out, lines.join());
    // A formatter that saw nothing before gives the same lines.
    for (int i = 0; i < times.size(); ++i)
        QCOMPARE(LapExportLineFormatter().format(tagId, times.at(i)), lines.at(i));
}

QTEST_GUILESS_MAIN(tst_LapExportLine)
#include "tst_lapexportline.moc"
