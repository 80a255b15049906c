/*
 * Checks the text that describes a race at the head of its results, first the wording of the
 * race's length from raw settings, then the whole info built from a Race with and without a start.
 * Both tests are table driven: a _data() method fills rows, and the method of the same name
 * fetches them by column name, so names and types have to agree in both. A new wording needs just
 * another row.
 */
#include "race.h"
#include "raceresultsinfo.h"

#include <QDateTime>
#include <QtTest>

class tst_RaceResultsInfo : public QObject
{
    Q_OBJECT

private slots:
    void lengthText_data();
    void lengthText();
    void fromRace_data();
    void fromRace();
};

void tst_RaceResultsInfo::lengthText_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("laps");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<int>("finish");
    QTest::addColumn<QString>("text");

    // Open and Laps rows pass 0 for the duration and the finish, and the expected texts mention
    // neither. An open race gives an empty text.
    QTest::newRow("open") << int(RaceSettings::Open) << 0 << qint64(0) << 0 << "";
    QTest::newRow("one lap") << int(RaceSettings::Laps) << 1 << qint64(0) << 0 << "1 lap";
    QTest::newRow("laps") << int(RaceSettings::Laps) << 12 << qint64(0) << 0 << "12 laps";
    QTest::newRow("minutes, leader") << int(RaceSettings::Duration) << 0 << qint64(20 * 60000)
                                     << int(RaceSettings::LeaderAfterTime) << "20 min, then the leader's next lap";
    QTest::newRow("minutes, each") << int(RaceSettings::Duration) << 0 << qint64(45 * 60000)
                                   << int(RaceSettings::EachAfterTime) << "45 min, each rider's next lap";
    QTest::newRow("whole hours") << int(RaceSettings::Duration) << 0 << qint64(2 * 3600000)
                                 << int(RaceSettings::EachAfterTime) << "2 h, each rider's next lap";
    QTest::newRow("hours and minutes") << int(RaceSettings::Duration) << 0 << qint64(90 * 60000)
                                       << int(RaceSettings::EachAfterTime) << "1 h 30 min, each rider's next lap";
    // 20 * 60000 + 30000 is 1,230,000 ms, which is no whole number of minutes, so the text changes
    // to clock form, 20:30.0. The 5,400,000 ms of the row before are whole minutes and stay in
    // words, 1 h 30 min.
    QTest::newRow("seconds") << int(RaceSettings::Duration) << 0 << qint64(20 * 60000 + 30000)
                             << int(RaceSettings::EachAfterTime) << "20:30.0, each rider's next lap";
}

void tst_RaceResultsInfo::lengthText()
{
    QFETCH(int, length);
    QFETCH(int, laps);
    QFETCH(qint64, durationMs);
    QFETCH(int, finish);
    QFETCH(QString, text);
    QCOMPARE(RaceResultsInfo::lengthTextOf(RaceSettings::Length(length), laps, durationMs,
                                           RaceSettings::Finish(finish)),
             text);
}

void tst_RaceResultsInfo::fromRace_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("organiser");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("started, with an organiser")
        << true << "RV Musterstadt"
        << QStringList{"RV Musterstadt", "Race start: 13.06.2026 10:00:00", "Length: 20 min, then the leader's next lap"};
    QTest::newRow("not started, no organiser")
        << false << "" << QStringList{"Length: 20 min, then the leader's next lap"};
}

void tst_RaceResultsInfo::fromRace()
{
    QFETCH(bool, started);
    QFETCH(QString, organiser);
    QFETCH(QStringList, lines);

    Race race;
    RaceSettings settings;
    settings.length = RaceSettings::Duration;
    settings.durationMs = 20 * 60000;
    settings.finish = RaceSettings::LeaderAfterTime;
    QVERIFY(race.setSettings(settings));
    // Built in local time, like the 10:00:00 in the expected line, so the row names no time zone.
    const qint64 gun = QDateTime({2026, 6, 13}, {10, 0, 0}).toMSecsSinceEpoch();
    if (started)
        QVERIFY(race.start(gun));

    const RaceResultsInfo info = RaceResultsInfo::fromRace(race, "Stadtrennen", organiser);
    QCOMPARE(info.title, QString("Stadtrennen"));
    QCOMPARE(info.organiser, organiser);
    // A race that has not started has -1 here, and its lines leave out the race start. An empty
    // organiser drops its line too.
    QCOMPARE(info.gunMs, started ? gun : qint64(-1));
    QCOMPARE(info.lines(), lines);
}

QTEST_GUILESS_MAIN(tst_RaceResultsInfo)
#include "tst_raceresultsinfo.moc"
