/*
 * Runs a RaceCourse on top of a Race by feeding it hand-made tag reads and comparing what both
 * report. A read is sent by reader and antenna through the point map: finish reads count laps in
 * the race itself, while reads at a split go to a separate race for that point, which appears with
 * its first accepted read. Splits are then worked out from both, as the time since the rider's
 * last counted finish passage. A test sets up riders and point map, starts the race, adds reads
 * and may stop or recount; reads before the start or after the stop are refused.
 */
#include "racecourse.h"
#include "raceresults.h"

#include "race.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace {

const QByteArray tagA = QByteArray::fromHex("e2000001");
const QByteArray tagB = QByteArray::fromHex("e2000002");
const QString riderA = QStringLiteral("1");
const QString riderB = QStringLiteral("2");

const QString finishReader = QStringLiteral("F-1");
const QString finishReader2 = QStringLiteral("F-2");
const QString hillReader = QStringLiteral("H-1");
const QString hillReader2 = QStringLiteral("H-2");
const QString bridgeReader = QStringLiteral("B-1");
// A finish reader whose antenna 3 looks at the hill.
const int hillAntenna = 3;

// Stands for "no signal strength given". read() turns it into hasRssi false and an rssi of 0, so
// the marker itself does not end up in a RaceRead.
const int NoRssi = -1000;

RaceTimingPoint point(const QString &name, RaceTimingPoint::Role role)
{
    RaceTimingPoint p;
    p.name = name;
    p.role = role;
    return p;
}

const RaceTimingPoint finish = point(QStringLiteral("Finish"), RaceTimingPoint::Finish);
const RaceTimingPoint hill = point(QStringLiteral("Hill"), RaceTimingPoint::Split);
const RaceTimingPoint bridge = point(QStringLiteral("Bridge"), RaceTimingPoint::Split);

RaceRead read(const QByteArray &tag, qint64 atMs, const QString &reader, int antenna = -1, int rssi = NoRssi)
{
    RaceRead r;
    r.tagId = tag;
    r.atMs = atMs;
    r.reader = reader;
    r.antenna = antenna;
    r.hasRssi = rssi != NoRssi;
    r.rssi = r.hasRssi ? rssi : 0;
    return r;
}

// A passage is a new one after 2 s of silence.
RaceSettings settings()
{
    // The two times add up to the 2 s of silence, so reads 300 or 400 ms apart stay in one
    // passage, while reads at 1000 and 4000 make two. The tests space their passages by this sum,
    // so raising either value can merge passages they expect to be separate. Whatever is not set
    // here keeps the default of RaceSettings.
    RaceSettings s;
    s.lostMs = 1000;
    s.ignoreMs = 1000;
    return s;
}

RacePointMap pointMap()
{
    RacePointMap map;
    map.set(finishReader, RacePointMap::AllAntennas, finish);
    map.set(finishReader2, RacePointMap::AllAntennas, finish);
    // An entry for one antenna wins over the AllAntennas entry of the same reader: F-1 is the
    // finish on antennas 1 and 2 but the hill on antenna 3.
    map.set(finishReader, hillAntenna, hill);
    map.set(hillReader, RacePointMap::AllAntennas, hill);
    map.set(hillReader2, RacePointMap::AllAntennas, hill);
    map.set(bridgeReader, RacePointMap::AllAntennas, bridge);
    return map;
}

// A race with two riders and its course.
struct Fixture
{
    explicit Fixture(const RaceSettings &s = settings())
        : course(&race)
    {
        race.setSettings(s);
        race.setRiders({RaceRider{riderA, QStringLiteral("Ada"), {}, {tagA}},
                        RaceRider{riderB, QStringLiteral("Bea"), {}, {tagB}}});
        course.setPointMap(pointMap());
        // RacePassage is no meta type, so a QSignalSpy could not keep it.
        QObject::connect(&course, &RaceCourse::splitAnnounced,
                         [this](const QString &point, const QString &key, const RacePassage &p) {
                             // An entry reads point, rider key, time in ms, as in "Hill 1 4000".
                             // The lambda below uses the same form with a fixed "Finish", because
                             // the race's own signal carries no point name. Both append to one
                             // list, so the tests also check the order between points.
                             announced << QStringLiteral("%1 %2 %3").arg(point, key).arg(p.atMs);
                         });
        QObject::connect(&race, &Race::passageAnnounced, [this](const QString &key, const RacePassage &p) {
            announced << QStringLiteral("Finish %1 %2").arg(key).arg(p.atMs);
        });
    }

    // Must stay declared before course: members are built in this order and destroyed in reverse,
    // so the race exists for as long as the course that points to it.
    Race race;
    RaceCourse course;
    QStringList announced; // every passage announced, at the finish or a split
};

QList<qint64> times(const RaceRiderLaps &r)
{
    QList<qint64> out;
    for (const RacePassage &p : r.passages)
        out << p.atMs;
    return out;
}

// Given as int so that the result compares directly with a braced list of status values.
QList<int> statuses(const RaceRiderLaps &r)
{
    QList<int> out;
    for (const RacePassage &p : r.passages)
        out << int(p.status);
    return out;
}

// Turns the state into text so that two courses can be compared with one QCOMPARE. Passage ids,
// status, reader and the suspect flag are part of it, so a recount has to reproduce those and not
// just the times. Antenna and signal strength are left out and would not show a difference.
QString dumpPassages(const QVector<RaceRiderLaps> &riders)
{
    QStringList lines;
    for (const RaceRiderLaps &r : riders) {
        lines << QStringLiteral("%1 finished=%2").arg(r.key).arg(r.finished);
        for (const RacePassage &p : r.passages)
            lines << QStringLiteral("  #%1 %2 st=%3 %4 s=%5")
                         .arg(p.id)
                         .arg(p.atMs)
                         .arg(int(p.status))
                         .arg(p.reader)
                         .arg(p.suspect);
    }
    return lines.join(QLatin1Char('\n'));
}

// One line per split, such as "Hill #2 14000 lap=2 split=3000": point, passage id, time, lap, and
// ms since that lap began.
QString dumpSplits(const RaceCourse &course, const QString &key)
{
    QStringList lines;
    for (const RaceSplit &s : course.splits(key))
        lines << QStringLiteral("%1 #%2 %3 lap=%4 split=%5").arg(s.point).arg(s.passageId).arg(s.atMs).arg(s.lap).arg(
            s.splitMs);
    return lines.join(QLatin1Char('\n'));
}

// What a course shows: the finish race, each split race, every rider's splits.
QString dump(const RaceCourse &course)
{
    // Split points are written in the order the course lists them, so two courses whose points
    // turned up in a different order do not compare equal. Splits are dumped for the two fixture
    // riders only.
    QStringList parts{dumpPassages(course.race()->riders())};
    for (const QString &name : course.splitPoints())
        parts << name + QLatin1Char(':') << dumpPassages(course.splitRace(name)->riders());
    for (const QString &key : {riderA, riderB})
        parts << dumpSplits(course, key);
    return parts.join(QLatin1Char('\n'));
}

// Several reads per passage, 300 ms apart, both riders, every time distinct.
QVector<RaceRead> passageReads(const QString &reader, const QList<qint64> &passagesA,
                               const QList<qint64> &passagesB)
{
    QVector<RaceRead> reads;
    for (qint64 t : passagesA) {
        for (int i = 0; i < 4; ++i)
            reads << read(tagA, t + i * 300, reader);
    }
    for (qint64 t : passagesB) {
        // The 7 ms offset keeps the times apart: Ada's reads fall on whole hundreds (1000, 1300,
        // 1600, 1900), Bea's end in 07 (2007, 2407, 2807). With no ties, the plain std::sort below
        // has just one possible result. Bea's passage given as 2000 is therefore timed 2007.
        for (int i = 0; i < 3; ++i)
            reads << read(tagB, t + 7 + i * 400, reader);
    }
    std::sort(reads.begin(), reads.end(), [](const RaceRead &a, const RaceRead &b) { return a.atMs < b.atMs; });
    return reads;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. Each test builds its own race and course, so none
// depends on another having run.
class tst_RaceCourse : public QObject
{
    Q_OBJECT

private slots:
    void netTimeRunsFromTheStartLine_data();
    void netTimeRunsFromTheStartLine();
    void readsGoToTheirPoint();
    void splitReadsNeedARunningRace();
    void splitLapAndTime_data();
    void splitLapAndTime();
    void splitPointsInOrderOfFirstRead();
    void twoReadersAtOneSplitCountOnce();
    void twoReadersAtTheFinishCountOnce();
    void recountInAnyOrder_data();
    void recountInAnyOrder();
    void recountAfterStopKeepsTheRaceStopped_data();
    void recountAfterStopKeepsTheRaceStopped();
    void splitsHaveNoFinish_data();
    void splitsHaveNoFinish();
    void newPointMapTakesTheReadsThatFollow();
    void manyReadersEachAtTheirPoint_data();
    void manyReadersEachAtTheirPoint();
};

void tst_RaceCourse::readsGoToTheirPoint()
{
    Fixture f;
    QVERIFY(f.race.start(0));
    QSignalSpy laps(&f.race, &Race::lapCounted);

    QVERIFY(f.course.addRead(read(tagA, 1000, finishReader, 1)));
    QVERIFY(f.course.addRead(read(tagA, 4000, hillReader)));
    QVERIFY(f.course.addRead(read(tagA, 10000, finishReader, 1)));
    // The finish reader's own antenna at the hill is the hill.
    QVERIFY(f.course.addRead(read(tagA, 14000, finishReader, hillAntenna)));
    // Antenna 2 has no entry of its own, so it falls back to the reader's AllAntennas entry, the
    // finish.
    QVERIFY(f.course.addRead(read(tagA, 20000, finishReader, 2)));
    // A reader nobody placed is a finish line.
    QVERIFY(f.course.addRead(read(tagB, 21000, QStringLiteral("unplaced"))));

    // Three finish passages make two laps, since with these settings the first one only opens lap
    // 1. The signal count of 2 also shows that neither the hill passages nor the single passage on
    // tagB's read counted a lap.
    QCOMPARE(f.race.lapCount(riderA), 2);
    QCOMPARE(laps.count(), 2);
    QCOMPARE(times(f.race.rider(riderA)), (QList<qint64>{1000, 10000, 20000}));
    QCOMPARE(times(f.race.rider(riderB)), QList<qint64>{21000});

    QCOMPARE(f.course.splitPoints(), QStringList{hill.name});
    const Race *split = f.course.splitRace(hill.name);
    QVERIFY(split);
    // The bridge is in the point map, but nothing was read there, so it has no split race. Callers
    // have to expect a null pointer for a mapped point.
    QCOMPARE(f.course.splitRace(bridge.name), nullptr);
    // Split passings are the rider's, by bib, and count no lap anywhere.
    QCOMPARE(times(split->rider(riderA)), (QList<qint64>{4000, 14000}));
    QCOMPARE(split->rider(riderA).passages.at(1).reader, finishReader);
    QCOMPARE(split->rider(riderA).passages.at(1).antenna, hillAntenna);
    // The passage at 21000 is listed although no read follows it: a passage is announced with its
    // first read, not once the silence after it has passed.
    QCOMPARE(f.announced, (QStringList{QStringLiteral("Finish 1 1000"), QStringLiteral("Hill 1 4000"),
                                       QStringLiteral("Finish 1 10000"), QStringLiteral("Hill 1 14000"),
                                       QStringLiteral("Finish 1 20000"), QStringLiteral("Finish %1 21000").arg(riderB)}));
}

void tst_RaceCourse::netTimeRunsFromTheStartLine_data()
{
    // Ada crosses the start mat 4 s after the gun (at 10 s), Bea 9 s after;
    // the finish is elsewhere, so each first finish passage ends lap 1.
    QTest::addColumn<bool>("startMat");
    // The expected net times, with -1 for none: Ada 60000 - 14000 = 46000, Bea 62000 - 19000 =
    // 43000.
    QTest::addColumn<qint64>("adaNet");
    QTest::addColumn<qint64>("beaNet");
    QTest::newRow("a start mat: net from each one's crossing") << true << qint64(60000 - 14000)
                                                               << qint64(62000 - 19000);
    QTest::newRow("no start mat: no net time") << false << qint64(-1) << qint64(-1);
}

void tst_RaceCourse::netTimeRunsFromTheStartLine()
{
    QFETCH(bool, startMat);
    QFETCH(qint64, adaNet);
    QFETCH(qint64, beaNet);
    RaceSettings s = settings();
    // Without this the only finish passage would open lap 1 instead of ending it, and neither
    // rider would have a lap to rank.
    s.firstPassage = RaceSettings::EndsLap;
    Fixture f(s);
    const QString matReader = QStringLiteral("mat");
    RacePointMap map = pointMap();
    // The mat is mapped in both rows. What differs is whether it gets any reads.
    map.set(matReader, RacePointMap::AllAntennas, RaceTimingPoint{QStringLiteral("Start"), RaceTimingPoint::Start});
    f.course.setPointMap(map);
    QVERIFY(f.race.start(10000));
    if (startMat) {
        QVERIFY(f.course.addRead(read(tagA, 14000, matReader)));
        QVERIFY(f.course.addRead(read(tagB, 19000, matReader)));
    }
    QVERIFY(f.course.addRead(read(tagA, 60000, finishReader)));
    QVERIFY(f.course.addRead(read(tagB, 62000, finishReader)));
    f.course.stop(70000);

    // The results take their riders from the course, not from the race, because the start mat's
    // crossings come in through the course. The race's start is passed along for the gun time.
    const RaceResults results(f.course.riders(), f.race.startMs());
    const QVector<RaceResultRow> rows = results.overall();
    QCOMPARE(rows.size(), 2);
    // Ada leads on gun time, 50000 against 52000, although Bea's net time is 3 s shorter, so the
    // overall order follows the gun.
    QCOMPARE(rows.at(0).key, riderA);
    QCOMPARE(rows.at(0).laps, 1);
    // Gun time from the race's start, net time from the mat.
    QCOMPARE(rows.at(0).totalMs, qint64(60000 - 10000));
    QCOMPARE(rows.at(1).totalMs, qint64(62000 - 10000));
    QCOMPARE(rows.at(0).netMs, adaNet);
    QCOMPARE(rows.at(1).netMs, beaNet);
    // Being mapped as a start is not enough: the point counts as one only after a read has arrived
    // there.
    QCOMPARE(f.course.isStartPoint(QStringLiteral("Start")), startMat);
}

void tst_RaceCourse::splitReadsNeedARunningRace()
{
    Fixture f;
    // A refused read must leave no trace, so the hill does not become a split point either.
    QVERIFY(!f.course.addRead(read(tagA, 1000, hillReader)));
    QVERIFY(f.course.splitPoints().isEmpty());
    QVERIFY(f.race.start(2000));
    QVERIFY(f.course.addRead(read(tagA, 3000, hillReader)));
    // The split race runs on the race's time line.
    QCOMPARE(f.course.splitRace(hill.name)->startMs(), qint64(2000));
    QVERIFY(f.race.stop(4000));
    // Stopping the race is enough to close the splits too; the course itself is not stopped here.
    // The passage at 3000 stays and 9000 is not added.
    QVERIFY(!f.course.addRead(read(tagA, 9000, hillReader)));
    QCOMPARE(times(f.course.splitRace(hill.name)->rider(riderA)), QList<qint64>{3000});
}

void tst_RaceCourse::splitLapAndTime_data()
{
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("minLapMs");
    QTest::addColumn<QList<qint64>>("finishes");
    // The hill times in ms. laps and splitMs hold the expected lap and split time for each of
    // them, index by index, so the three lists must be equally long.
    QTest::addColumn<QList<qint64>>("splitsAt");
    QTest::addColumn<QList<int>>("laps");
    QTest::addColumn<QList<qint64>>("splitMs");

    QTest::newRow("before any finish passage: lap 0, from the start")
        << qint64(1000) << qint64(0) << QList<qint64>{} << QList<qint64>{6000} << QList<int>{0}
        << QList<qint64>{5000};
    QTest::newRow("after the first finish passage: lap 1, from it")
        << qint64(1000) << qint64(0) << QList<qint64>{3000} << QList<qint64>{8000} << QList<int>{1}
        << QList<qint64>{5000};
    QTest::newRow("each lap from its own finish passage")
        << qint64(1000) << qint64(0) << QList<qint64>{3000, 13000, 23000} << QList<qint64>{8000, 19000, 30000}
        << QList<int>{1, 2, 3} << QList<qint64>{5000, 6000, 7000};
    QTest::newRow("lap 0, then lap 1")
        << qint64(1000) << qint64(0) << QList<qint64>{5000} << QList<qint64>{2000, 9000} << QList<int>{0, 1}
        << QList<qint64>{1000, 4000};
    QTest::newRow("a lap without a split")
        << qint64(0) << qint64(0) << QList<qint64>{3000, 13000, 23000} << QList<qint64>{8000, 26000}
        << QList<int>{1, 3} << QList<qint64>{5000, 3000};
    // The rejected passage at 8000 is no crossing: the split at 10000 is
    // still on lap 1, timed from 3000.
    QTest::newRow("a rejected finish passage starts no lap")
        << qint64(0) << qint64(8000) << QList<qint64>{3000, 8000, 13000} << QList<qint64>{10000, 20000}
        << QList<int>{1, 2} << QList<qint64>{7000, 7000};
}

// Merges finish and hill reads of one rider into time order and checks each split against its row.
// In the last row the minimum lap is 8000: the passage at 8000 comes only 5000 after the first and
// is rejected, while 13000 comes 10000 after it and counts, so the split at 20000 is 7000 into lap
// 2.
void tst_RaceCourse::splitLapAndTime()
{
    QFETCH(qint64, startMs);
    QFETCH(qint64, minLapMs);
    QFETCH(QList<qint64>, finishes);
    QFETCH(QList<qint64>, splitsAt);
    QFETCH(QList<int>, laps);
    QFETCH(QList<qint64>, splitMs);

    RaceSettings s = settings();
    s.minLapMs = minLapMs;
    Fixture f(s);
    QVERIFY(f.race.start(startMs));
    QVector<RaceRead> reads;
    for (qint64 t : finishes)
        reads << read(tagA, t, finishReader);
    for (qint64 t : splitsAt)
        reads << read(tagA, t, hillReader);
    std::stable_sort(reads.begin(), reads.end(),
                     [](const RaceRead &a, const RaceRead &b) { return a.atMs < b.atMs; });
    // The read behind a rejected passage must be accepted as well: addRead tells whether the read
    // was taken, not whether its passage counted.
    for (const RaceRead &r : reads)
        QVERIFY(f.course.addRead(r));

    const QVector<RaceSplit> splits = f.course.splits(riderA);
    QCOMPARE(splits.size(), splitsAt.size());
    const RaceRiderLaps atHill = f.course.splitRace(hill.name)->rider(riderA);
    for (int i = 0; i < splits.size(); ++i) {
        QCOMPARE(splits.at(i).point, hill.name);
        QCOMPARE(splits.at(i).atMs, splitsAt.at(i));
        QCOMPARE(splits.at(i).passageId, atHill.passages.at(i).id);
        QCOMPARE(splits.at(i).lap, laps.at(i));
        QCOMPARE(splits.at(i).splitMs, splitMs.at(i));
    }
    // There is one value per split point, the rider's newest split there, and -1 for a rider not
    // yet seen at that point.
    QCOMPARE(f.course.latestSplits(riderA), QVector<qint64>{splitMs.constLast()});
    QCOMPARE(f.course.latestSplits(riderB), QVector<qint64>{-1});
    QVERIFY(f.course.splits(riderB).isEmpty());
}

void tst_RaceCourse::splitPointsInOrderOfFirstRead()
{
    Fixture f;
    QVERIFY(f.race.start(0));
    // pointMap() sets the hill before the bridge, but the bridge is read first here, so the
    // expected order can only come from the reads.
    for (const RaceRead &r : {read(tagA, 1000, finishReader), read(tagA, 3000, bridgeReader),
                              read(tagA, 6000, hillReader), read(tagA, 11000, finishReader),
                              read(tagA, 14000, hillReader), read(tagB, 15000, bridgeReader)})
        QVERIFY(f.course.addRead(r));

    QCOMPARE(f.course.splitPoints(), (QStringList{bridge.name, hill.name}));
    // Passage ids start at 1 at each point, which is why both Bridge and Hill have a #1. The hill
    // at 14000 is timed from the finish at 11000, hence 3000.
    QCOMPARE(dumpSplits(f.course, riderA), QStringLiteral("Bridge #1 3000 lap=1 split=2000\n"
                                                          "Hill #1 6000 lap=1 split=5000\n"
                                                          "Hill #2 14000 lap=2 split=3000"));
    QCOMPARE(f.course.latestSplits(riderA), (QVector<qint64>{2000, 3000}));
    // Bea has no finish passage, so her bridge split runs from the race start at 0.
    QCOMPARE(f.course.latestSplits(riderB), (QVector<qint64>{15000, -1}));

    // A correction at a split is a change of the rider's splits.
    QSignalSpy changed(&f.course, &RaceCourse::splitsChanged);
    // The argument is the passage id at the hill, here the one at 14000. With it gone, the newest
    // hill split is again 6000 - 1000 = 5000.
    QVERIFY(f.course.splitRace(hill.name)->deleteLap(2));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), riderA);
    QCOMPARE(f.course.latestSplits(riderA), (QVector<qint64>{2000, 5000}));
}

void tst_RaceCourse::twoReadersAtOneSplitCountOnce()
{
    Fixture f;
    QVERIFY(f.race.start(0));
    // As they arrive: the second reader's reads trail the first's by a few
    // ms and may come in after a later read of the other.
    const QVector<RaceRead> arrivals{read(tagA, 5000, hillReader),   read(tagA, 5004, hillReader2),
                                     read(tagA, 5100, hillReader),   read(tagA, 5090, hillReader2),
                                     read(tagA, 5200, hillReader),   read(tagB, 6000, hillReader2),
                                     read(tagB, 5998, hillReader),   read(tagA, 15000, hillReader2),
                                     read(tagA, 14998, hillReader),  read(tagA, 15100, hillReader2),
                                     read(tagB, 16000, hillReader),  read(tagB, 16003, hillReader2)};
    for (const RaceRead &r : arrivals)
        QVERIFY(f.course.addRead(r));

    const Race *split = f.course.splitRace(hill.name);
    QCOMPARE(f.course.splitPoints(), QStringList{hill.name});
    // Reads that step back a few ms, such as 5090 after 5100, have to be absorbed by the open
    // passage and not refused as out of order.
    QCOMPARE(split->refusedReads(), 0);
    QCOMPARE(times(split->rider(riderA)), (QList<qint64>{5000, 15000}));
    // Arrival order decides, not the earliest time: Bea's read at 5998 comes in after the one at
    // 6000 and does not move the passage back. Ada's second passage likewise stays at 15000, with
    // the reader that reported it.
    QCOMPARE(times(split->rider(riderB)), (QList<qint64>{6000, 16000}));
    QCOMPARE(split->rider(riderA).passages.at(0).reader, hillReader);
    QCOMPARE(split->rider(riderA).passages.at(1).reader, hillReader2);
    QCOMPARE(f.course.splits(riderA).size(), 2);
    QCOMPARE(f.announced, (QStringList{QStringLiteral("Hill 1 5000"), QStringLiteral("Hill 2 6000"),
                                       QStringLiteral("Hill 1 15000"), QStringLiteral("Hill 2 16000")}));
}

void tst_RaceCourse::twoReadersAtTheFinishCountOnce()
{
    Fixture f;
    QVERIFY(f.race.start(0));
    QSignalSpy laps(&f.race, &Race::lapCounted);
    const QVector<RaceRead> reads{read(tagA, 1000, finishReader),   read(tagA, 1002, finishReader2),
                                  read(tagA, 1100, finishReader),   read(tagA, 1150, finishReader2),
                                  read(tagA, 11000, finishReader2), read(tagA, 11003, finishReader),
                                  read(tagA, 11200, finishReader2), read(tagA, 21000, finishReader),
                                  read(tagA, 21001, finishReader2), read(tagA, 21500, finishReader2)};
    for (const RaceRead &r : reads)
        QVERIFY(f.course.addRead(r));

    // Ten reads from two readers form three passages, which is two laps. A reader counting on its
    // own would double them.
    QCOMPARE(f.race.lapCount(riderA), 2);
    QCOMPARE(laps.count(), 2);
    const RaceRiderLaps rider = f.race.rider(riderA);
    QCOMPARE(times(rider), (QList<qint64>{1000, 11000, 21000}));
    // Each passage names the reader that saw it first.
    QCOMPARE(rider.passages.at(0).reader, finishReader);
    QCOMPARE(rider.passages.at(1).reader, finishReader2);
    QCOMPARE(rider.passages.at(2).reader, finishReader);
    QVERIFY(f.course.splitPoints().isEmpty());
}

void tst_RaceCourse::recountInAnyOrder_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("seed"); // 0: reversed

    // Gives eight rows: each role with its reads once reversed and three times shuffled by a fixed
    // seed, so a failing row can be repeated.
    for (const RaceTimingPoint::Role role : {RaceTimingPoint::Finish, RaceTimingPoint::Split}) {
        const char *name = role == RaceTimingPoint::Finish ? "finish" : "split";
        QTest::addRow("%s, reversed", name) << int(role) << 0;
        for (int seed : {1, 2, 3})
            QTest::addRow("%s, shuffled %d", name, seed) << int(role) << seed;
    }
}

void tst_RaceCourse::recountInAnyOrder()
{
    QFETCH(int, role);
    QFETCH(int, seed);
    const bool atFinish = role == RaceTimingPoint::Finish;
    const RaceTimingPoint at = atFinish ? finish : hill;
    const QString reader = atFinish ? finishReader : hillReader;
    // Finish passages around the splits either way, so the splits have laps.
    const QVector<RaceRead> lineReads = passageReads(reader, {1000, 11000, 21000, 31000}, {2000, 12500, 40000});
    // The point that is not recounted. With the finish recounted, Ada's hill passage at 16000 has
    // to end up as lap 2 with a split of 5000, timed from 11000, although that hill read was added
    // before any finish read.
    const QVector<RaceRead> otherReads =
        passageReads(atFinish ? hillReader : finishReader, {5000, 16000, 26000}, {0, 9000, 30000});

    Fixture inOrder;
    QVERIFY(inOrder.race.start(0));
    QVector<RaceRead> all = lineReads + otherReads;
    std::stable_sort(all.begin(), all.end(), [](const RaceRead &a, const RaceRead &b) { return a.atMs < b.atMs; });
    for (const RaceRead &r : all)
        QVERIFY(inOrder.course.addRead(r));

    // Half the line's reads came live, then all of them in another order.
    Fixture late;
    QVERIFY(late.race.start(0));
    // The other point has already reached 30807 when the line's first read at 1000 arrives. Only
    // the reads within one point are in time order here.
    for (const RaceRead &r : otherReads)
        QVERIFY(late.course.addRead(r));
    // Twelve of the 25 reads, ending with Bea's at 12507, so her second passage is still open when
    // the recount begins. The recount then gets these twelve again and must not count them twice.
    for (int i = 0; i < lineReads.size() / 2; ++i)
        late.course.addRead(lineReads.at(i));
    QVector<RaceRead> shuffled = lineReads;
    if (seed == 0) {
        std::reverse(shuffled.begin(), shuffled.end());
    } else {
        QRandomGenerator random{quint32(seed)};
        std::shuffle(shuffled.begin(), shuffled.end(), random);
    }
    // Makes sure the row tests something: a seed that left the earliest read in front would fail
    // here instead of passing for too little reason.
    QVERIFY(shuffled.constFirst().atMs != lineReads.constFirst().atMs);
    late.course.recount(at, 0, shuffled);

    if (!atFinish)
        QCOMPARE(late.course.splitRace(hill.name)->refusedReads(), 0);
    else
        QCOMPARE(late.race.refusedReads(), 0);
    // Compares both points and the splits, not just the recounted one, so stale laps at the other
    // point would show.
    QCOMPARE(dump(late.course), dump(inOrder.course));
    const Race *line = atFinish ? late.course.race() : late.course.splitRace(hill.name);
    QCOMPARE(line->rider(riderA).passages.size(), 4);
    // Ada passes the hill three times when it is the other point and four times when it is the
    // line being recounted.
    QCOMPARE(late.course.splits(riderA).size(), atFinish ? 3 : 4);
}

void tst_RaceCourse::recountAfterStopKeepsTheRaceStopped_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("passageTime");
    QTest::newRow("finish, first read") << int(RaceTimingPoint::Finish) << int(RaceSettings::First);
    QTest::newRow("finish, strongest read") << int(RaceTimingPoint::Finish) << int(RaceSettings::Strongest);
    QTest::newRow("split, strongest read") << int(RaceTimingPoint::Split) << int(RaceSettings::Strongest);
}

void tst_RaceCourse::recountAfterStopKeepsTheRaceStopped()
{
    QFETCH(int, role);
    QFETCH(int, passageTime);
    const bool atFinish = role == RaceTimingPoint::Finish;
    const QString reader = atFinish ? finishReader : hillReader;
    RaceSettings s = settings();
    // With First the passages are timed 1000, 11000 and 20000. With Strongest they move to the
    // best signal: 1200 (-50), 11000 and 20100 (-40). The last pair lies on both sides of the stop
    // handling, since the passage is cut short at 20300.
    s.passageTime = RaceSettings::PassageTime(passageTime);
    // The last passage is still open when the race stops.
    const QVector<RaceRead> reads{read(tagA, 1000, reader, 1, -60), read(tagA, 1200, reader, 1, -50),
                                  read(tagA, 11000, reader, 1, -55), read(tagA, 20000, reader, 1, -70),
                                  read(tagA, 20100, reader, 1, -40)};

    Fixture live(s);
    QVERIFY(live.race.start(0));
    for (const RaceRead &r : reads)
        QVERIFY(live.course.addRead(r));
    live.course.stop(20300);
    QVERIFY(live.race.stop(20300));

    Fixture recounted(s);
    QVERIFY(recounted.race.start(0));
    // Only 1000, 1200 and 11000 arrive live, so the whole third passage has to come from the
    // recount after the stop.
    for (const RaceRead &r : reads.mid(0, 3))
        QVERIFY(recounted.course.addRead(r));
    recounted.course.stop(20300);
    QVERIFY(recounted.race.stop(20300));
    // The rest come from elsewhere once the race is over.
    recounted.course.recount(atFinish ? finish : hill, 0, reads);

    // A recount replays reads through a race that has ended. It must leave both the race and the
    // recounted line stopped, and still match the course that saw everything live.
    QVERIFY(!recounted.race.isRunning());
    const Race *line = atFinish ? recounted.course.race() : recounted.course.splitRace(hill.name);
    QVERIFY(!line->isRunning());
    QCOMPARE(dump(recounted.course), dump(live.course));
    const Race *liveLine = atFinish ? live.course.race() : live.course.splitRace(hill.name);
    QCOMPARE(times(liveLine->rider(riderA)).size(), 3);
}

// Two ways to reach the same end: one lap, or 5 s after which the next passage finishes. In both
// the rider finishes at 10000.
void tst_RaceCourse::splitsHaveNoFinish_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<int>("laps");
    QTest::newRow("laps") << int(RaceSettings::Laps) << qint64(0) << 1;
    QTest::newRow("duration") << int(RaceSettings::Duration) << qint64(5000) << 0;
}

void tst_RaceCourse::splitsHaveNoFinish()
{
    QFETCH(int, length);
    QFETCH(qint64, durationMs);
    QFETCH(int, laps);
    RaceSettings s = settings();
    s.length = RaceSettings::Length(length);
    s.durationMs = durationMs;
    s.laps = laps;
    Fixture f(s);
    QVERIFY(f.race.start(0));
    // Multiples of 10000 go to the finish, the rest to the hill: finish at 0, 10000 and 20000,
    // hill at 5000, 15000 and 25000.
    for (qint64 t : {0, 5000, 10000, 15000, 20000, 25000})
        QVERIFY(f.course.addRead(read(tagA, t, t % 10000 == 0 ? finishReader : hillReader)));

    const RaceRiderLaps atFinish = f.race.rider(riderA);
    QVERIFY(atFinish.finished);
    QCOMPARE(statuses(atFinish),
             (QList<int>{RacePassage::Counted, RacePassage::Counted, RacePassage::AfterFinish}));

    const Race *split = f.course.splitRace(hill.name);
    // The split race takes over the passage timing but not the length. With the race's own length,
    // the hill passages would be cut off by a finish of their own.
    QCOMPARE(split->settings().length, RaceSettings::Open);
    QCOMPARE(split->settings().lostMs, s.lostMs);
    const RaceRiderLaps atHill = split->rider(riderA);
    QVERIFY(!atHill.finished);
    QCOMPARE(statuses(atHill), (QList<int>{RacePassage::Counted, RacePassage::Counted, RacePassage::Counted}));
    // After the finish the rider stays on the lap they finished.
    QCOMPARE(dumpSplits(f.course, riderA), QStringLiteral("Hill #1 5000 lap=1 split=5000\n"
                                                          "Hill #2 15000 lap=2 split=5000\n"
                                                          "Hill #3 25000 lap=2 split=15000"));
}


void tst_RaceCourse::newPointMapTakesTheReadsThatFollow()
{
    Fixture f;
    QVERIFY(f.race.start(0));
    QVERIFY(f.course.addRead(read(tagA, 1000, finishReader, 1)));
    QVERIFY(f.course.addRead(read(tagA, 1500, finishReader, hillAntenna)));
    QVERIFY(f.course.addRead(read(tagB, 1700, QStringLiteral("unplaced"))));
    // The finish reader moves to the bridge; its hill antenna stays.
    RacePointMap moved = pointMap();
    // Replaces only the entry for the whole reader. Antenna 3 keeps its own entry, so the read at
    // 5500 still goes to the hill while the one at 5000 goes to the bridge.
    moved.set(finishReader, RacePointMap::AllAntennas, bridge);
    f.course.setPointMap(moved);
    QVERIFY(f.course.addRead(read(tagA, 5000, finishReader, 1)));
    QVERIFY(f.course.addRead(read(tagA, 5500, finishReader, hillAntenna)));
    // The unplaced reader is placed now, at the hill.
    moved.set(QStringLiteral("unplaced"), RacePointMap::AllAntennas, hill);
    f.course.setPointMap(moved);
    QVERIFY(f.course.addRead(read(tagB, 6000, QStringLiteral("unplaced"))));
    // Nobody placed: every reader is a finish line again.
    f.course.setPointMap(RacePointMap());
    QVERIFY(f.course.addRead(read(tagA, 9000, finishReader, hillAntenna)));
    // Each read is a passage of its own, as reads of one rider at one point lie at least 4 s
    // apart. A map changed during the race affects later reads only: what was announced under the
    // old map is not announced again elsewhere.
    QCOMPARE(f.announced, (QStringList{QStringLiteral("Finish 1 1000"), QStringLiteral("Hill 1 1500"),
                                       QStringLiteral("Finish 2 1700"), QStringLiteral("Bridge 1 5000"),
                                       QStringLiteral("Hill 1 5500"), QStringLiteral("Hill 2 6000"),
                                       QStringLiteral("Finish 1 9000")}));
}

void tst_RaceCourse::manyReadersEachAtTheirPoint_data()
{
    QTest::addColumn<int>("readers");
    QTest::newRow("a few") << 4;
    QTest::newRow("more than a course has") << 150;
}

void tst_RaceCourse::manyReadersEachAtTheirPoint()
{
    QFETCH(int, readers);
    Race race;
    race.setSettings(settings());
    RaceCourse course(&race);
    // Reader i sees tag i, on antennas 1 and 2; every third reader is at the
    // hill, every third antenna 2 at the bridge, the rest at the finish.
    RacePointMap map;
    auto readerName = [](int i) { return QStringLiteral("R-%1").arg(i); };
    // The antenna number is appended as a last byte below, so each antenna of a reader has its own
    // tag and a tag belongs to exactly one point.
    auto tagOf = [](int i) { return QByteArray::fromHex("e200") + QByteArray::number(i).rightJustified(4, '0'); };
    for (int i = 0; i < readers; ++i) {
        if (i % 3 == 0)
            map.set(readerName(i), RacePointMap::AllAntennas, hill);
        if (i % 3 == 1)
            map.set(readerName(i), 2, bridge);
    }
    course.setPointMap(map);
    QVERIFY(race.start(0));
    QMap<QString, QStringList> seen; // point -> tags, in order
    QObject::connect(&race, &Race::passageAnnounced, [&](const QString &key, const RacePassage &) {
        seen[finish.name] << key;
    });
    QObject::connect(&course, &RaceCourse::splitAnnounced,
                     [&](const QString &point, const QString &key, const RacePassage &) { seen[point] << key; });
    QMap<QString, QStringList> expected;
    // Times rise by 1 ms per read. Even 150 readers make only 600 reads, from 1000 to 1599, so the
    // second round falls well inside the 2 s and adds no passage.
    qint64 t = 1000;
    for (int round = 0; round < 2; ++round) {
        for (int antenna = 1; antenna <= 2; ++antenna) {
            for (int i = 0; i < readers; ++i) {
                const QByteArray tag = tagOf(i) + char(antenna);
                QVERIFY(course.addRead(read(tag, t++, readerName(i), antenna)));
                if (round > 0)
                    continue; // the same passage: announced once
                // Antenna 1 of a reader mapped only on antenna 2 counts as the finish, just like a
                // reader with no entry at all.
                const QString point = i % 3 == 0 ? hill.name : (i % 3 == 1 && antenna == 2) ? bridge.name : finish.name;
                // No riders are set in this race, so passages are announced under the key made for
                // an unknown tag.
                expected[point] << Race::unknownKey(tag);
            }
        }
    }
    QCOMPARE(seen, expected);
}

// Supplies main() with a QCoreApplication, so the tests need no display. The .moc include below is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RaceCourse)
#include "tst_racecourse.moc"
