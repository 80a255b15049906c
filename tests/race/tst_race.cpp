/*
 * Feeds tag reads with made-up times to a Race and checks what comes out: passages, counted laps,
 * signals and undo steps. Settings and riders go in before start(), since both are refused
 * afterwards, and reads then follow in time order; advance() or stop() lets time pass where a
 * passage waits for its end. Results come back through rider() and riders(), and the helpers at
 * the top turn them into plain lists or text, so that one comparison covers a whole race. The last
 * two tests use random draws, compared with a second run and with the simulator's own lap rule.
 */
#include "race.h"

#include "qkwosimlaprule.h"
#include "qkwosimpopulation.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

namespace {

const QByteArray tagA = QByteArray::fromHex("e2000001");
const QByteArray tagB = QByteArray::fromHex("e2000002");
const QByteArray tagC = QByteArray::fromHex("e2000003");
const int NoRssi = -1000;

// A read without a level carries rssi 0 and hasRssi false. Zero is higher than the negative levels
// used in some rows, so code that compared the numbers without looking at the flag would take it
// for the strongest.
RaceRead read(const QByteArray &tag, qint64 atMs, int rssi = NoRssi)
{
    RaceRead r;
    r.tagId = tag;
    r.atMs = atMs;
    r.hasRssi = rssi != NoRssi;
    r.rssi = r.hasRssi ? rssi : 0;
    return r;
}

// The two times work together: silence up to lostMs keeps a passage open, reads after a longer
// silence are ignored until lostMs plus ignoreMs have gone by, and a read after that opens the
// next passage.
RaceSettings settings(qint64 lostMs, qint64 ignoreMs)
{
    RaceSettings s;
    s.lostMs = lostMs;
    s.ignoreMs = ignoreMs;
    return s;
}

QList<qint64> times(const RaceRiderLaps &r)
{
    QList<qint64> out;
    for (const RacePassage &p : r.passages)
        out << p.atMs;
    return out;
}

// Gives ints, so that results compare directly with the data columns. Tests with a local variable
// of the same name have to call this as ::statuses.
QList<int> statuses(const RaceRiderLaps &r)
{
    QList<int> out;
    for (const RacePassage &p : r.passages)
        out << int(p.status);
    return out;
}

// Everything riders() says, as text, so two races compare in one QCOMPARE.
QString dump(const QVector<RaceRiderLaps> &riders)
{
    // Passage ids and flags are part of the text, so two races with equal times but a different id
    // or moved mark count as different. Flags appear as 0 or 1 and enums as their numbers, which
    // the replay test searches for.
    QStringList lines;
    for (const RaceRiderLaps &r : riders) {
        QStringList tags;
        for (const QByteArray &t : r.rider.tagIds)
            tags << QString::fromLatin1(t.toHex());
        lines << QStringLiteral("%1 %2 known=%3 finished=%4 tags=%5")
                     .arg(r.key, r.rider.name)
                     .arg(r.known)
                     .arg(r.finished)
                     .arg(tags.join(QLatin1Char(',')));
        for (const RacePassage &p : r.passages)
            lines << QStringLiteral("  #%1 %2 %3 st=%4 src=%5 s=%6 m=%7")
                         .arg(p.id)
                         .arg(p.atMs)
                         .arg(QString::fromLatin1(p.tagId.toHex()))
                         .arg(int(p.status))
                         .arg(int(p.source))
                         .arg(p.suspect)
                         .arg(p.moved);
    }
    return lines.join(QLatin1Char('\n'));
}

struct Lap
{
    QString key;
    int lap;
    qint64 ms;
};

} // namespace

class tst_Race : public QObject
{
    Q_OBJECT

private slots:
    void ruleBoundaries_data();
    void ruleBoundaries();
    void twoTagsOneBibCountOnce();
    void unknownTagsAreRidersOfTheirOwn();
    void startListRefusesAmbiguity_data();
    void startListRefusesAmbiguity();
    void refusesReadsOutsideTheRace();
    void minimumLapRejects_data();
    void minimumLapRejects();
    void phantomLapIsSuspect();
    void strongestPicksPeak_data();
    void strongestPicksPeak();
    void strongestAnnouncesWhenPassageEnds();
    void fitAnnouncesTheFittedTime();
    void raceLength_data();
    void raceLength();
    void addLap();
    void deleteLap();
    void moveLap();
    void undoRedo();
    void newCorrectionEndsRedo();
    void correctionsOfUnknownThingsAreRefused();
    void correctionsBeforeTheStartAreRefused_data();
    void correctionsBeforeTheStartAreRefused();
    void replayGivesIdenticalResults();
    void agreesWithGroundTruth_data();
    void agreesWithGroundTruth();
};

void tst_Race::ruleBoundaries_data()
{
    QTest::addColumn<QList<qint64>>("reads");
    QTest::addColumn<QList<qint64>>("passages");
    QTest::addColumn<bool>("lastSuspect");

    // lost 5 s, ignore 20 s
    QTest::newRow("silence of exactly lost: still present")
        << QList<qint64>{0, 5000, 25001} << QList<qint64>{0} << false;
    // With lost 5000 and ignore 20000 the limits are 5000 and 25000 ms since the last accepted
    // read, and both belong to the shorter side: 5000 keeps the passage open, 25000 is still
    // ignored, 25001 opens a new one.
    QTest::newRow("just over lost: ignored") << QList<qint64>{0, 5001} << QList<qint64>{0} << false;
    QTest::newRow("exactly lost plus ignore: ignored") << QList<qint64>{0, 25000} << QList<qint64>{0} << false;
    QTest::newRow("just over lost plus ignore: a lap") << QList<qint64>{0, 25001} << QList<qint64>{0, 25001}
                                                       << false;
    QTest::newRow("reads within lost keep the passage open")
        << QList<qint64>{0, 5000, 10000, 15000, 20000, 25000, 30000, 35000} << QList<qint64>{0} << false;
    // The read at 6000 is ignored and does not move the reference, so 25001 is measured from 0 and
    // opens a passage. The same two times without the ignored read between them, in the row for
    // just over the limit, give a lap that is not suspect.
    QTest::newRow("ignored reads do not extend presence")
        << QList<qint64>{0, 6000, 25001} << QList<qint64>{0, 25001} << true;
    // The last accepted read is at 4000, so the limit is 4000 + 25000 = 29000: a read right there
    // is ignored, and the next one, a millisecond later, counts.
    QTest::newRow("lost counted from the last accepted read")
        << QList<qint64>{0, 4000, 29000, 29001} << QList<qint64>{0, 29001} << true;
    QTest::newRow("several laps") << QList<qint64>{0, 30000, 30100, 60100} << QList<qint64>{0, 30000, 60100}
                                  << false;
}

void tst_Race::ruleBoundaries()
{
    QFETCH(QList<qint64>, reads);
    QFETCH(QList<qint64>, passages);
    QFETCH(bool, lastSuspect);

    Race race;
    QVERIFY(race.setSettings(settings(5000, 20000)));
    QVERIFY(race.start(0));
    // addRead() is true for ignored reads too: it says that the race took the read, not that a
    // passage came of it.
    for (qint64 t : reads)
        QVERIFY(race.addRead(read(tagA, t)));
    const RaceRiderLaps r = race.rider(Race::unknownKey(tagA));
    QCOMPARE(times(r), passages);
    QCOMPARE(race.lapCount(r.key), passages.size() - 1);
    QCOMPARE(r.passages.constLast().suspect, lastSuspect);
    QVERIFY(!r.passages.constFirst().suspect);
}

void tst_Race::twoTagsOneBibCountOnce()
{
    Race race;
    QVERIFY(race.setSettings(settings(5000, 20000)));
    QVERIFY(race.setRiders({RaceRider{QStringLiteral("7"), QStringLiteral("Ada"), QStringLiteral("W"), {tagA, tagB}}}));
    QList<Lap> laps;
    connect(&race, &Race::lapCounted, this, [&](const QString &k, int lap, qint64 ms) { laps.append({k, lap, ms}); });
    QVERIFY(race.start(0));
    // Both tags in one passage; B alone keeps the rider present, so A's read
    // 8 s after its own previous one is the same passage.
    race.addRead(read(tagB, 1000));
    race.addRead(read(tagA, 1100));
    race.addRead(read(tagB, 5000));
    // Tag A's own last read was at 1100, 7900 ms ago and past the 5000 of lost time. Measured from
    // tag B's read at 5000 it is 4000, so the passage stays open, and silence counts from 9000 on.
    race.addRead(read(tagA, 9000));
    race.addRead(read(tagA, 40000));
    race.addRead(read(tagB, 40050));
    const QVector<RaceRiderLaps> riders = race.riders();
    QCOMPARE(riders.size(), 1);
    QCOMPARE(riders.at(0).key, QStringLiteral("7"));
    QVERIFY(riders.at(0).known);
    QCOMPARE(riders.at(0).rider.name, QStringLiteral("Ada"));
    // Tags stand in the order they were first read, tag B before tag A, though the start list
    // names tag A first.
    QCOMPARE(riders.at(0).rider.tagIds, (QList<QByteArray>{tagB, tagA}));
    QCOMPARE(times(riders.at(0)), (QList<qint64>{1000, 40000}));
    QCOMPARE(riders.at(0).passages.at(0).tagId, tagB);
    QCOMPARE(riders.at(0).passages.at(1).tagId, tagA);
    QCOMPARE(laps.size(), 1);
    QCOMPARE(laps.at(0).key, QStringLiteral("7"));
    QCOMPARE(laps.at(0).lap, 1);
    QCOMPARE(laps.at(0).ms, qint64(39000));
}

void tst_Race::unknownTagsAreRidersOfTheirOwn()
{
    Race race;
    QVERIFY(race.setRiders({RaceRider{QStringLiteral("1"), QString(), QString(), {tagA}},
                            RaceRider{QStringLiteral("2"), QString(), QString(), {tagB}}}));
    QVERIFY(race.start(0));
    // The unknown tag is read first, yet it comes after the listed riders, who keep the order of
    // the start list whether or not they passed.
    race.addRead(read(tagC, 100));
    race.addRead(read(tagA, 200));
    const QVector<RaceRiderLaps> riders = race.riders();
    QCOMPARE(riders.size(), 3);
    QCOMPARE(riders.at(0).key, QStringLiteral("1"));
    QCOMPARE(riders.at(0).passages.size(), 1);
    QCOMPARE(riders.at(1).key, QStringLiteral("2"));
    QVERIFY(riders.at(1).passages.isEmpty());
    // The tags of a result are those that were read, so a listed rider without reads has none,
    // although the list gives tag B.
    QVERIFY(riders.at(1).rider.tagIds.isEmpty());
    QCOMPARE(riders.at(2).key, QStringLiteral("E2-00-00-03"));
    QVERIFY(!riders.at(2).known);
    QCOMPARE(riders.at(2).rider.tagIds, QList<QByteArray>{tagC});
    QCOMPARE(times(riders.at(2)), QList<qint64>{100});
}

void tst_Race::startListRefusesAmbiguity_data()
{
    // "bib:tag,tag" per rider.
    QTest::addColumn<QStringList>("riders");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("fine") << QStringList{"1:e2000001", "2:e2000002,e2000003"} << true;
    QTest::newRow("bib twice") << QStringList{"1:e2000001", "1:e2000002"} << false;
    QTest::newRow("tag on two riders") << QStringList{"1:e2000001", "2:e2000001"} << false;
    QTest::newRow("tag twice on one rider") << QStringList{"1:e2000001,e2000001"} << false;
    QTest::newRow("empty bib") << QStringList{":e2000001"} << false;
}

void tst_Race::startListRefusesAmbiguity()
{
    QFETCH(QStringList, riders);
    QFETCH(bool, accepted);
    QList<RaceRider> list;
    for (const QString &item : riders) {
        RaceRider r;
        r.bib = item.section(QLatin1Char(':'), 0, 0);
        for (const QString &t : item.section(QLatin1Char(':'), 1).split(QLatin1Char(',')))
            r.tagIds << QByteArray::fromHex(t.toLatin1());
        list << r;
    }
    Race race;
    QVERIFY(race.setRiders({RaceRider{QStringLiteral("9"), {}, {}, {tagC}}}));
    QCOMPARE(race.setRiders(list), accepted);
    // A refused list leaves the previous one in place.
    QCOMPARE(race.riders().size(), accepted ? list.size() : 1);
    QVERIFY(race.start(0));
    QVERIFY(!race.setRiders(list));
    QVERIFY(!race.setSettings(RaceSettings()));
}

void tst_Race::refusesReadsOutsideTheRace()
{
    Race race;
    QVERIFY(!race.addRead(read(tagA, 10)));
    QVERIFY(race.start(100));
    QVERIFY(!race.addRead(read(tagA, 99)));
    QVERIFY(race.addRead(read(tagA, 200)));
    QVERIFY(!race.addRead(read(tagB, 150)));
    QVERIFY(race.stop(300));
    QVERIFY(!race.addRead(read(tagA, 400)));
    QVERIFY(!race.start(500));
    QVERIFY(!race.stop(600));
    // The four are 10 before the race was started, 99 before the start time, 150 behind the read
    // at 200 although of another tag, and 400 after the stop. The refused start() and stop() do
    // not count, and tag B, never taken, makes no rider.
    QCOMPARE(race.refusedReads(), 4);
    QCOMPARE(race.riders().size(), 1);
}

void tst_Race::minimumLapRejects_data()
{
    QTest::addColumn<qint64>("minLap");
    QTest::addColumn<QList<qint64>>("passages");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QList<qint64>>("lapTimes");
    const int C = RacePassage::Counted;
    const int R = RacePassage::Rejected;

    // The qint64() around plain numbers is needed: Qt Test checks the type of a cell against its
    // column, and an int would not match.
    QTest::newRow("off") << qint64(0) << QList<qint64>{0, 30000, 36000, 45000} << QList<int>{C, C, C, C}
                         << QList<qint64>{30000, 6000, 9000};
    // 36000 is 6000 after the last counted passage and below 10000, so it is rejected; 45000 is
    // then measured from 30000, not from 36000, and gives 15000.
    QTest::newRow("short lap rejected, next runs from the last counted")
        << qint64(10000) << QList<qint64>{0, 30000, 36000, 45000} << QList<int>{C, C, R, C}
        << QList<qint64>{30000, 15000};
    QTest::newRow("exactly the minimum counts") << qint64(6000) << QList<qint64>{0, 30000, 36000}
                                                << QList<int>{C, C, C} << QList<qint64>{30000, 6000};
    // 4000 and 8000 both fall short of 10000 when measured from 0, and 12000 passes. Measured from
    // the rejected passage before it, 12000 would be a lap of 4000 and fail as well.
    QTest::newRow("two rejected in a row") << qint64(10000) << QList<qint64>{0, 4000, 8000, 12000}
                                           << QList<int>{C, R, R, C} << QList<qint64>{12000};
}

void tst_Race::minimumLapRejects()
{
    QFETCH(qint64, minLap);
    QFETCH(QList<qint64>, passages);
    QFETCH(QList<int>, statuses);
    QFETCH(QList<qint64>, lapTimes);

    Race race;
    // Lost and ignore are short here, 2000 together, so each read in the rows opens a passage of
    // its own and the minimum lap alone decides.
    RaceSettings s = settings(1000, 1000);
    s.minLapMs = minLap;
    QVERIFY(race.setSettings(s));
    QList<qint64> signalled;
    connect(&race, &Race::lapCounted, this, [&](const QString &, int, qint64 ms) { signalled << ms; });
    QVERIFY(race.start(0));
    for (qint64 t : passages)
        race.addRead(read(tagA, t));
    const RaceRiderLaps r = race.rider(Race::unknownKey(tagA));
    QCOMPARE(times(r), passages);
    QCOMPARE(::statuses(r), statuses);
    QCOMPARE(signalled, lapTimes);
    QCOMPARE(race.lapCount(r.key), lapTimes.size());
}

void tst_Race::phantomLapIsSuspect()
{
    // The rider drops out for more than lost time and then lingers near the
    // antenna: the lap that comes of it is counted, but flagged.
    Race race;
    QVERIFY(race.setSettings(settings(5000, 20000)));
    QVERIFY(race.start(0));
    for (qint64 t = 0; t <= 2000; t += 500)
        race.addRead(read(tagA, t));
    // The last accepted read is at 2000, so reads are ignored up to 27000. Those from 9000 on fall
    // in that time, and 27500 is the first past it: it opens a passage with ignored reads right
    // before it, and that one is marked. 90000 follows 50 s of silence and is not.
    for (qint64 t = 9000; t <= 40000; t += 500)
        race.addRead(read(tagA, t));
    race.addRead(read(tagA, 90000));
    const RaceRiderLaps r = race.rider(Race::unknownKey(tagA));
    QCOMPARE(times(r), (QList<qint64>{0, 27500, 90000}));
    QCOMPARE(::statuses(r), (QList<int>{RacePassage::Counted, RacePassage::Counted, RacePassage::Counted}));
    QVERIFY(!r.passages.at(0).suspect);
    QVERIFY(r.passages.at(1).suspect);
    QVERIFY(!r.passages.at(2).suspect);
}

void tst_Race::strongestPicksPeak_data()
{
    QTest::addColumn<QList<qint64>>("at");
    QTest::addColumn<QList<int>>("rssi");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("peak in the middle") << QList<qint64>{0, 200, 400, 600} << QList<int>{10, 30, 20, 25}
                                        << qint64(200);
    QTest::newRow("tie: the earliest") << QList<qint64>{0, 200, 400} << QList<int>{10, 30, 30} << qint64(200);
    QTest::newRow("no rssi is weakest") << QList<qint64>{0, 200, 400} << QList<int>{NoRssi, -70, NoRssi}
                                        << qint64(200);
    QTest::newRow("no rssi at all: the first") << QList<qint64>{0, 200} << QList<int>{NoRssi, NoRssi} << qint64(0);
    // The window is left at its default here, which these rows show to be 1000 ms: a read 999
    // after the peak can still replace it, one 1000 after it cannot.
    QTest::newRow("stronger read within the window") << QList<qint64>{0, 999} << QList<int>{10, 20} << qint64(999);
    QTest::newRow("stronger read at window end is late") << QList<qint64>{0, 1000} << QList<int>{10, 20}
                                                         << qint64(0);
    // 1700 is well past the first read, but just 900 after the peak at 800, which had restarted
    // the window.
    QTest::newRow("window restarts at a new peak") << QList<qint64>{0, 800, 1700} << QList<int>{10, 20, 30}
                                                   << qint64(1700);
    QTest::newRow("negative rssi") << QList<qint64>{0, 100, 200} << QList<int>{-60, -45, -50} << qint64(100);
}

void tst_Race::strongestPicksPeak()
{
    QFETCH(QList<qint64>, at);
    QFETCH(QList<int>, rssi);
    QFETCH(qint64, expected);

    Race race;
    RaceSettings s = settings(5000, 20000);
    s.passageTime = RaceSettings::Strongest;
    QVERIFY(race.setSettings(s));
    QVERIFY(race.start(0));
    for (int i = 0; i < at.size(); ++i)
        race.addRead(read(tagA, at.at(i), rssi.at(i)));
    race.advance(at.constLast() + 100000);
    QCOMPARE(times(race.rider(Race::unknownKey(tagA))), QList<qint64>{expected});
}

void tst_Race::fitAnnouncesTheFittedTime()
{
    Race race;
    RaceSettings s = settings(2000, 3000);
    s.passageTime = RaceSettings::Fit;
    s.strongestWindowMs = 1000;
    QVERIFY(race.setSettings(s));
    QList<RacePassage> announced;
    QList<QString> keys;
    int laps = 0;
    connect(&race, &Race::passageAnnounced, this, [&](const QString &key, const RacePassage &p) {
        keys << key;
        announced << p;
    });
    connect(&race, &Race::lapCounted, this, [&](const QString &, int, qint64) { ++laps; });
    QVERIFY(race.start(0));

    // A crossing peaking at 610 ms, read every 25 ms, with a reflection at
    // 200 ms stronger than anything direct: the strongest read is 400 ms out.
    auto crossing = [&](qint64 t0, qint64 peakMs) {
        for (qint64 t = t0; t <= t0 + 1400; t += 25) {
            // A parabola with its top of 200 at peakMs after t0. With a peak at 610 the read at 0
            // comes to 178 and those next to 610 round to 200; the extra 30 lift the read at 200
            // ms from 190 to 220, the strongest of the crossing.
            const double sec = double(t - t0 - peakMs) / 1000.0;
            race.addRead(read(tagA, t, int(std::lround(200.0 - 60.0 * sec * sec)) + (t == t0 + 200 ? 30 : 0)));
        }
    };
    crossing(0, 610);
    // The window after the strongest read (the reflection) has passed and
    // the reads show their peak: out it goes, at the vertex.
    QCOMPARE(announced.size(), 1);
    QVERIFY2(qAbs(announced.at(0).atMs - 610) <= 10, qPrintable(QString::number(announced.at(0).atMs)));
    QCOMPARE(announced.at(0).timing, RacePassage::Fitted);
    // The window of the strongest read, at 200, ends at 1200 while reads still come in, so no
    // advance() was needed. Reads from 0 to 1200 are 49 of the crossing's 57, enough for this
    // bound.
    QVERIFY(announced.at(0).fitReads >= 40);
    QCOMPARE(announced.at(0).status, RacePassage::Counted);
    QVERIFY(!announced.at(0).parked);

    // A tag lying by the line, read for 12 s without a peak: rejected as
    // parked when 10 s have gone by, never counted.
    for (qint64 t = 2000; t <= 14000; t += 50)
        race.addRead(read(tagB, t, 150 + int(t / 50 % 3)));
    // The levels run 150, 151, 152 over and over, so there is no vertex to find. The passage is
    // announced all the same, marked as parked and rejected, and adds nothing to the laps.
    QCOMPARE(announced.size(), 2);
    QCOMPARE(keys.at(1), Race::unknownKey(tagB));
    QVERIFY(announced.at(1).parked);
    QCOMPARE(announced.at(1).status, RacePassage::Rejected);
    QCOMPARE(race.lapCount(Race::unknownKey(tagB)), 0);

    // The first rider comes round again: a lap from fit to fit.
    crossing(20000, 700);
    race.advance(30000);
    QCOMPARE(announced.size(), 3);
    QVERIFY2(qAbs(announced.at(2).atMs - 20700) <= 10, qPrintable(QString::number(announced.at(2).atMs)));
    QCOMPARE(laps, 1);
    QCOMPARE(race.lapCount(Race::unknownKey(tagA)), 1);

    // Too few reads for a fit: the strongest read, said so.
    Race few;
    QVERIFY(few.setSettings(s));
    QVERIFY(few.start(0));
    few.addRead(read(tagA, 0, 10));
    few.addRead(read(tagA, 100, 30));
    few.addRead(read(tagA, 200, 20));
    few.advance(10000);
    const RaceRiderLaps r = few.rider(Race::unknownKey(tagA));
    QCOMPARE(r.passages.size(), 1);
    QCOMPARE(r.passages.at(0).atMs, qint64(100));
    QCOMPARE(r.passages.at(0).timing, RacePassage::StrongestFallback);
}

void tst_Race::strongestAnnouncesWhenPassageEnds()
{
    Race race;
    RaceSettings s = settings(2000, 1000);
    s.passageTime = RaceSettings::Strongest;
    s.strongestWindowMs = 1000;
    QVERIFY(race.setSettings(s));
    QList<RacePassage> announced;
    connect(&race, &Race::passageAnnounced, this,
            [&](const QString &, const RacePassage &p) { announced << p; });
    QVERIFY(race.start(0));
    const QString key = Race::unknownKey(tagA);

    // The window after the peak.
    race.addRead(read(tagA, 0, 10));
    // The window lasts 1000 after the peak at 0: at 999 a stronger read could still come, so
    // neither the signal nor rider() shows the passage yet.
    race.advance(999);
    QVERIFY(announced.isEmpty());
    QVERIFY(race.rider(key).passages.isEmpty());
    race.advance(1000);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.at(0).atMs, qint64(0));
    // Reads after the announcement change the passage no more.
    race.addRead(read(tagA, 1500, 50));
    race.advance(10000);
    QCOMPARE(times(race.rider(key)), QList<qint64>{0});

    // Lost before the window ends.
    s.strongestWindowMs = 60000;
    Race lost;
    QVERIFY(lost.setSettings(s));
    QVERIFY(lost.start(0));
    lost.addRead(read(tagA, 0, 10));
    lost.addRead(read(tagA, 500, 20));
    // Silence counts from the read at 500, so 2500 is exactly the lost time and the rider is still
    // present; a millisecond later the passage closes, long before its window of 60000 would end.
    lost.advance(2500);
    QVERIFY(lost.rider(key).passages.isEmpty());
    lost.advance(2501);
    QCOMPARE(times(lost.rider(key)), QList<qint64>{500});

    // A read of the same rider closes it too, and stop closes what is open.
    Race byRead;
    QVERIFY(byRead.setSettings(s));
    QVERIFY(byRead.start(0));
    byRead.addRead(read(tagA, 0, 10));
    byRead.addRead(read(tagA, 10000, 90));
    // 10000 is past lost plus ignore, 3000, so the read closes the passage at 0 and opens another,
    // which stays pending until stop().
    QCOMPARE(times(byRead.rider(key)), QList<qint64>{0});
    QVERIFY(byRead.stop(10001));
    QCOMPARE(times(byRead.rider(key)), (QList<qint64>{0, 10000}));
    QCOMPARE(byRead.lapCount(key), 1);
}

void tst_Race::raceLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<int>("laps");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("finished");
    const int C = RacePassage::Counted;
    const int F = RacePassage::AfterFinish;
    // Start at 0, passages at 1 s, 11 s, 21 s, 31 s, 41 s.
    QTest::newRow("open") << int(RaceSettings::Open) << qint64(0) << 0 << QList<int>{C, C, C, C, C} << false;
    // The first passage at or after 25 s is the one at 31 s: it still counts and finishes the
    // rider, and the one at 41 s comes after the finish.
    QTest::newRow("duration: next passage finishes") << int(RaceSettings::Duration) << qint64(25000) << 0
                                                     << QList<int>{C, C, C, C, F} << true;
    // The time runs from the start of the race. Counted from the rider's first passage at 1 s, the
    // 21 s would end at 22 s and the passage at 31 s would be the finish, not the one at 21 s.
    QTest::newRow("duration reached exactly") << int(RaceSettings::Duration) << qint64(21000) << 0
                                              << QList<int>{C, C, C, F, F} << true;
    QTest::newRow("duration not over") << int(RaceSettings::Duration) << qint64(60000) << 0
                                       << QList<int>{C, C, C, C, C} << false;
    // The passage at 1 s begins the first lap, so two laps are done at the third passage, at 21 s.
    // Five laps, as in the next row, would need a sixth passage.
    QTest::newRow("laps") << int(RaceSettings::Laps) << qint64(0) << 2 << QList<int>{C, C, C, F, F} << true;
    QTest::newRow("laps not reached") << int(RaceSettings::Laps) << qint64(0) << 5 << QList<int>{C, C, C, C, C}
                                      << false;
}

void tst_Race::raceLength()
{
    QFETCH(int, length);
    QFETCH(qint64, duration);
    QFETCH(int, laps);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, finished);

    Race race;
    RaceSettings s = settings(1000, 1000);
    s.length = RaceSettings::Length(length);
    s.durationMs = duration;
    s.laps = laps;
    QVERIFY(race.setSettings(s));
    int signalled = 0;
    connect(&race, &Race::lapCounted, this, [&]() { ++signalled; });
    QVERIFY(race.start(0));
    for (qint64 t = 1000; t <= 41000; t += 10000)
        race.addRead(read(tagA, t));
    const RaceRiderLaps r = race.rider(Race::unknownKey(tagA));
    QCOMPARE(::statuses(r), statuses);
    QCOMPARE(r.finished, finished);
    QCOMPARE(signalled, int(std::count(statuses.begin(), statuses.end(), int(RacePassage::Counted))) - 1);
}

void tst_Race::addLap()
{
    Race race;
    RaceSettings s = settings(1000, 1000);
    s.minLapMs = 5000;
    QVERIFY(race.setSettings(s));
    QVERIFY(race.setRiders({RaceRider{QStringLiteral("5"), {}, {}, {tagA}}}));
    QVERIFY(race.start(0));
    race.addRead(read(tagA, 1000));
    race.addRead(read(tagA, 21000));
    QStringList changed;
    connect(&race, &Race::resultsChanged, this, [&](const QString &k) { changed << k; });

    // A missed read halfway: two laps instead of one.
    const int id = race.addLap(QStringLiteral("5"), 11000);
    // The two reads took ids 1 and 2. Ids follow the order in which passages were made, not their
    // times, so the lap added between them gets 3.
    QCOMPARE(id, 3);
    QCOMPARE(changed, QStringList{QStringLiteral("5")});
    RaceRiderLaps r = race.rider(QStringLiteral("5"));
    QCOMPARE(times(r), (QList<qint64>{1000, 11000, 21000}));
    QCOMPARE(r.passages.at(1).id, id);
    QCOMPARE(r.passages.at(1).source, RacePassage::Added);
    QVERIFY(r.passages.at(1).tagId.isEmpty());
    QCOMPARE(race.lapCount(QStringLiteral("5")), 2);
    // Reads later get ids after it.
    race.addRead(read(tagA, 41000));
    QCOMPARE(race.rider(QStringLiteral("5")).passages.constLast().id, 4);

    // An added lap goes through the lap checks like any other.
    race.addLap(QStringLiteral("5"), 43000);
    r = race.rider(QStringLiteral("5"));
    // 43000 is 2000 after the passage at 41000, under the minimum of 5000. The added lap stays in
    // the list as rejected, and it is still the step that undo would take back.
    QCOMPARE(r.passages.constLast().status, RacePassage::Rejected);
    QCOMPARE(race.undoText(), QStringLiteral("Add lap of 5 at 0:00:43.000"));
}

void tst_Race::deleteLap()
{
    Race race;
    RaceSettings s = settings(1000, 1000);
    s.minLapMs = 15000;
    QVERIFY(race.setSettings(s));
    QVERIFY(race.start(0));
    const QString key = Race::unknownKey(tagA);
    for (qint64 t : {1000, 11000, 21000, 31000})
        race.addRead(read(tagA, t));
    // With 15000 as the minimum, 11000 is 10000 after 1000 and rejected, 21000 is 20000 after 1000
    // and counts, and 31000 is again 10000 after that. Here 0 stands for Counted and 1 for
    // Rejected.
    QCOMPARE(::statuses(race.rider(key)), (QList<int>{0, 1, 0, 1}));
    // Deleting the phantom first passage lets the laps run from the next one.
    QVERIFY(race.deleteLap(1));
    const RaceRiderLaps r = race.rider(key);
    QCOMPARE(times(r), (QList<qint64>{11000, 21000, 31000}));
    // The statuses are worked out anew: 11000 is now the first and counts, 21000 is 5000 short of
    // the minimum, and 31000 counts with a lap of 20000.
    QCOMPARE(::statuses(r), (QList<int>{0, 1, 0}));
    QCOMPARE(race.lapCount(key), 1);
    QVERIFY(!race.deleteLap(1));
    QCOMPARE(race.undoText(), QStringLiteral("Delete lap of E2-00-00-01 at 0:00:01.000"));
}

void tst_Race::moveLap()
{
    Race race;
    RaceSettings s = settings(1000, 1000);
    s.length = RaceSettings::Laps;
    s.laps = 2;
    QVERIFY(race.setSettings(s));
    QVERIFY(race.start(0));
    const QString key = Race::unknownKey(tagA);
    for (qint64 t : {1000, 11000, 21000})
        race.addRead(read(tagA, t));
    QVERIFY(race.rider(key).finished);
    // Moved past the last: the order and the finish follow the time.
    QVERIFY(race.moveLap(2, 25000));
    RaceRiderLaps r = race.rider(key);
    QCOMPARE(times(r), (QList<qint64>{1000, 21000, 25000}));
    // The passage keeps its id and tag while its place in the list follows the new time; the
    // passage it overtook is not marked as moved.
    QCOMPARE(r.passages.at(2).id, 2);
    QVERIFY(r.passages.at(2).moved);
    QVERIFY(!r.passages.at(1).moved);
    QCOMPARE(r.passages.at(2).tagId, tagA);
    QCOMPARE(race.undoText(), QStringLiteral("Move lap of E2-00-00-01 from 0:00:11.000 to 0:00:25.000"));
    QVERIFY(!race.moveLap(99, 1000));
}

void tst_Race::undoRedo()
{
    Race race;
    QVERIFY(race.setSettings(settings(1000, 1000)));
    QVERIFY(race.setRiders({RaceRider{QStringLiteral("5"), {}, {}, {tagA}}}));
    QVERIFY(race.start(0));
    race.addRead(read(tagA, 1000));
    race.addRead(read(tagA, 21000));
    const QString before = dump(race.riders());
    QVERIFY(!race.canUndo());
    QVERIFY(!race.undo());
    QVERIFY(race.undoText().isEmpty());

    const int added = race.addLap(QStringLiteral("5"), 11000);
    QVERIFY(race.moveLap(2, 22000));
    QVERIFY(race.deleteLap(1));
    const QString after = dump(race.riders());
    int undoSignals = 0;
    connect(&race, &Race::undoStateChanged, this, [&]() { ++undoSignals; });

    QCOMPARE(race.undoText(), QStringLiteral("Delete lap of 5 at 0:00:01.000"));
    QVERIFY(race.undo());
    QCOMPARE(race.redoText(), QStringLiteral("Delete lap of 5 at 0:00:01.000"));
    QCOMPARE(race.undoText(), QStringLiteral("Move lap of 5 from 0:00:21.000 to 0:00:22.000"));
    QVERIFY(race.undo());
    QVERIFY(race.undo());
    QVERIFY(!race.canUndo());
    QVERIFY(race.canRedo());
    QCOMPARE(dump(race.riders()), before);

    QVERIFY(race.redo());
    // Redo brings the added lap back under the id it had, which a caller may still hold and which
    // the text compared below contains.
    QCOMPARE(race.rider(QStringLiteral("5")).passages.at(1).id, added);
    QVERIFY(race.redo());
    QVERIFY(race.redo());
    QVERIFY(!race.redo());
    QVERIFY(!race.canRedo());
    QCOMPARE(dump(race.riders()), after);
    QCOMPARE(undoSignals, 6);
}

void tst_Race::newCorrectionEndsRedo()
{
    Race race;
    QVERIFY(race.start(0));
    race.addRead(read(tagA, 1000));
    const QString key = Race::unknownKey(tagA);
    race.addLap(key, 40000);
    race.addLap(key, 80000);
    QVERIFY(race.undo());
    QVERIFY(race.canRedo());
    race.addLap(key, 120000);
    QVERIFY(!race.canRedo());
    QCOMPARE(times(race.rider(key)), (QList<qint64>{1000, 40000, 120000}));
    QVERIFY(race.undo());
    QVERIFY(race.undo());
    QVERIFY(!race.canUndo());
    QCOMPARE(times(race.rider(key)), QList<qint64>{1000});
}

void tst_Race::correctionsBeforeTheStartAreRefused_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<qint64>("atMs");
    QTest::addColumn<bool>("taken");
    // Has to equal the start in the test itself. It lies above 0 so that a time of 0 falls before
    // the start, and not right on it as in a race started at 0.
    const qint64 start = 1000000;
    QTest::newRow("added a moment before the start") << false << start - 1 << false;
    QTest::newRow("added without a time (1970)") << false << qint64(0) << false;
    QTest::newRow("added at the start") << false << start << true;
    QTest::newRow("moved before the start") << true << start - 500 << false;
    QTest::newRow("moved to the start") << true << start << true;
}

void tst_Race::correctionsBeforeTheStartAreRefused()
{
    QFETCH(bool, move);
    QFETCH(qint64, atMs);
    QFETCH(bool, taken);
    const qint64 start = 1000000;
    Race race;
    QVERIFY(race.start(start));
    race.addRead(read(tagA, start + 1000));
    race.advance(start + 60000);
    // value(0) gives an empty rider if there is none, so a missing rider fails at the next check
    // and not as an index out of range.
    const QString key = race.riders().value(0).key;
    QVERIFY(!key.isEmpty());
    const int passages = race.rider(key).passages.size();
    if (move) {
        const int id = race.rider(key).passages.value(0).id;
        QCOMPARE(race.moveLap(id, atMs), taken);
    } else {
        QCOMPARE(race.addLap(key, atMs) != 0, taken);
        QCOMPARE(race.rider(key).passages.size(), passages + (taken ? 1 : 0));
    }
    QCOMPARE(race.canUndo(), taken);
}

void tst_Race::correctionsOfUnknownThingsAreRefused()
{
    Race race;
    QVERIFY(race.start(0));
    race.addRead(read(tagA, 1000));
    QCOMPARE(race.addLap(QStringLiteral("nobody"), 5000), 0);
    // 0 is what addLap() returns when it refuses, so it must not match a passage; 2 would be the
    // id after the one passage there is.
    QVERIFY(!race.deleteLap(0));
    QVERIFY(!race.deleteLap(2));
    QVERIFY(!race.moveLap(-1, 10));
    QVERIFY(!race.canUndo());
    // A pending strongest passage is not shown, so it cannot be corrected.
    Race strongest;
    RaceSettings s;
    s.passageTime = RaceSettings::Strongest;
    QVERIFY(strongest.setSettings(s));
    QVERIFY(strongest.start(0));
    strongest.addRead(read(tagA, 1000, 5));
    QVERIFY(!strongest.deleteLap(1));
    // With the default window the wait that began with the read at 1000 is over at 2000; from then
    // on the passage is shown, under id 1.
    strongest.advance(2000);
    QVERIFY(strongest.deleteLap(1));
}

void tst_Race::replayGivesIdenticalResults()
{
    // The same reads and corrections in the same order, once with a refresh
    // every 100 ms and once with advance() only before corrections, as a
    // journal replays them.
    for (int mode = RaceSettings::First; mode <= RaceSettings::Strongest; ++mode) {
        RaceSettings s = settings(3000, 5000);
        s.passageTime = RaceSettings::PassageTime(mode);
        s.minLapMs = 12000;
        s.length = RaceSettings::Duration;
        s.durationMs = 300000;
        QRandomGenerator random(42);
        QVector<RaceRead> reads;
        const QList<QByteArray> tags{tagA, tagB, tagC, QByteArray::fromHex("e2000004")};
        for (const QByteArray &tag : tags) {
            qint64 t = random.bounded(2000);
            while (t < 360000) {
                const int n = 1 + random.bounded(6);
                for (int i = 0; i < n; ++i)
                    reads.append(read(tag, t + i * 150, -80 + random.bounded(40)));
                // Bursts start 8 to 28 s apart. Those less than 12 s apart can fall below the
                // minimum lap, and the bursts go on to 360 s, past the 300 s of the race, so
                // passages after the finish come up too.
                t += 8000 + random.bounded(20000);
            }
        }
        // The reads were drawn tag by tag, but a race refuses a read earlier than the one before
        // it. The stable sort keeps reads of equal time in the order they were drawn.
        std::stable_sort(reads.begin(), reads.end(),
                         [](const RaceRead &a, const RaceRead &b) { return a.atMs < b.atMs; });

        auto run = [&](bool ticks) {
            Race race;
            race.setSettings(s);
            race.setRiders({RaceRider{QStringLiteral("1"), QStringLiteral("One"), {}, {tagA, tagB}}});
            race.start(0);
            qint64 nextTick = 100;
            int corrected = 0;
            for (const RaceRead &r : reads) {
                while (ticks && nextTick <= r.atMs) {
                    race.advance(nextTick);
                    nextTick += 100;
                }
                if (corrected == 0 && r.atMs > 100000) {
                    // Settles whatever has ended by now in both runs before the correction.
                    // Without it a passage could be listed in the ticking run and still pending in
                    // the other, and the corrections would meet different lists.
                    race.advance(r.atMs);
                    race.addLap(QStringLiteral("1"), 50000);
                    race.deleteLap(race.rider(QStringLiteral("1")).passages.at(1).id);
                    ++corrected;
                } else if (corrected == 1 && r.atMs > 200000) {
                    race.advance(r.atMs);
                    const RaceRiderLaps c = race.rider(Race::unknownKey(tagC));
                    race.moveLap(c.passages.at(2).id, c.passages.at(2).atMs - 700);
                    // The steps so far are add, delete and move. This takes back the move and the
                    // delete and then redoes the delete: the added lap and the deletion stand, the
                    // move does not.
                    race.undo();
                    race.undo();
                    race.redo();
                    ++corrected;
                }
                race.addRead(r);
            }
            race.stop(400000);
            return dump(race.riders());
        };
        const QString ticked = run(true);
        QCOMPARE(run(false), ticked);
        // Two equal runs in which little happened would pass as well, so the text must also show
        // an added lap (src=1), a rejected passage (st=1) and a passage with status 2.
        QVERIFY(ticked.contains(QStringLiteral("src=1")));
        QVERIFY(ticked.contains(QStringLiteral("st=1")));
        QVERIFY(ticked.contains(QStringLiteral("st=2")));
    }
}

void tst_Race::agreesWithGroundTruth_data()
{
    QTest::addColumn<int>("lostSeconds");
    QTest::addColumn<int>("ignoreSeconds");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("5/20") << 5 << 20 << 1u;
    QTest::newRow("5/20 other draw") << 5 << 20 << 7u;
    QTest::newRow("2/3") << 2 << 3 << 3u;
    QTest::newRow("1/0") << 1 << 0 << 11u;
}

void tst_Race::agreesWithGroundTruth()
{
    QFETCH(int, lostSeconds);
    QFETCH(int, ignoreSeconds);
    QFETCH(quint32, seed);
    const qint64 lost = lostSeconds * 1000;
    // The silence that has to be exceeded before a new passage opens: 25000 for the 5/20 rows,
    // 5000 for 2/3, and 1000 for 1/0, where both limits are the same.
    const qint64 away = lost + ignoreSeconds * 1000;

    // Laps as the simulator draws them, with gaps thrown close to both limits
    // and bursts that linger past them (the phantom case).
    QkwoSimPopulationConfig config;
    config.tagCount = 12;
    config.lapSeconds = 30.0;
    config.spreadSeconds = 10.0;
    config.seed = seed;
    QkwoSimPopulation population(config);
    QRandomGenerator random(seed);
    QVector<QkwoSimPassage> truth;
    QVector<RaceRead> reads;
    for (int i = 0; i < config.tagCount; ++i) {
        const QByteArray tag = QkwoSimPopulation::defaultTagId(i);
        qint64 first = population.firstPassageOffsetMs();
        for (int lap = 0; lap < 40; ++lap) {
            QkwoSimPassage p;
            p.run = 1;
            p.tagId = tag;
            p.firstReadMs = first;
            const bool linger = random.bounded(6) == 0;
            const QVector<qint64> offsets = population.burstOffsetsMs();
            qint64 last = first;
            if (linger) {
                // Reads 400 ms apart stay within the shortest lost time, 1000. A rider who arrives
                // while still ignored lingers here until the ignoring ends, so the first reads of
                // the burst are dropped and a passage opens in its middle.
                for (qint64 t = first; t <= first + away + 2000; t += 400) {
                    reads.append(read(tag, t));
                    last = t;
                }
            } else if (random.bounded(4) == 0) {
                // A single read decides on its own which side of a limit it is.
                reads.append(read(tag, first));
            } else {
                for (qint64 o : offsets) {
                    reads.append(read(tag, first + o));
                    last = first + o;
                }
            }
            p.lastReadMs = last;
            p.reads = 1;
            truth.append(p);
            qint64 gap;
            // The gap is counted from the last read. Cases 0 and 1 give a limit or one millisecond
            // to either side of it, case 2 a gap from one limit to the other, and the remaining
            // two draws of five an ordinary lap. bounded() leaves out its upper end, hence the +
            // 1, which also keeps the bound above zero when ignore is 0.
            switch (random.bounded(5)) {
            case 0:
                gap = lost - 1 + random.bounded(3);
                break;
            case 1:
                gap = away - 1 + random.bounded(3);
                break;
            case 2:
                gap = lost + random.bounded(int(away - lost) + 1);
                break;
            default:
                gap = population.lapDurationMs();
            }
            first = last + qMax<qint64>(1, gap);
        }
    }
    // The race takes reads in time order, so they are merged across tags; truth stays tag by tag.
    std::stable_sort(reads.begin(), reads.end(),
                     [](const RaceRead &a, const RaceRead &b) { return a.atMs < b.atMs; });

    Race race;
    QVERIFY(race.setSettings(settings(lost, ignoreSeconds * 1000)));
    QVERIFY(race.start(0));
    for (const RaceRead &r : reads)
        QVERIFY(race.addRead(r));
    QVERIFY(race.stop(reads.constLast().atMs + 1));

    // The simulator's rule is given whole passages with their first and last read, the race single
    // reads; the two have to agree on which passages count.
    const QVector<QkwoSimLapRule::Decision> decisions = QkwoSimLapRule::apply(truth, lostSeconds, ignoreSeconds);
    int counted = 0;
    for (int i = 0; i < config.tagCount; ++i) {
        const QByteArray tag = QkwoSimPopulation::defaultTagId(i);
        QVector<QkwoSimLapRule::Decision> expected;
        for (const QkwoSimLapRule::Decision &d : decisions) {
            if (d.passage.tagId == tag && d.counted)
                expected.append(d);
        }
        const RaceRiderLaps r = race.rider(Race::unknownKey(tag));
        QCOMPARE(r.passages.size(), expected.size());
        for (int k = 0; k < expected.size(); ++k) {
            const RacePassage &p = r.passages.at(k);
            // The first accepted read of the sim's passage: its first read,
            // or the first after lost plus ignore when it began while lost.
            QVERIFY2(p.atMs >= expected.at(k).passage.firstReadMs && p.atMs <= expected.at(k).passage.lastReadMs,
                     qPrintable(QStringLiteral("tag %1 passage %2 at %3").arg(i).arg(k).arg(p.atMs)));
            QCOMPARE(p.status, RacePassage::Counted);
        }
        QCOMPARE(race.lapCount(r.key), expected.isEmpty() ? 0 : expected.constLast().lapCount);
        counted += expected.size();
    }
    // The draw reaches both sides of both limits.
    QVERIFY(counted > config.tagCount);
    // Fewer counted than drawn means that some passages were ignored; more counted than there are
    // tags means that laps came about.
    QVERIFY(counted < truth.size());
}

QTEST_GUILESS_MAIN(tst_Race)
#include "tst_race.moc"
