/*
 * Drives a Race with made-up tag reads and operator corrections, then compares passages, laps,
 * totals and ranks with figures worked out by hand. A test fills RaceSettings and a start list,
 * hands both to the Race and starts it before reads go in by rising time. The Race holds the
 * state, and results() builds a fresh RaceResults from it whenever a table is wanted. Small
 * helpers turn riders and rows into strings and lists, so that a failed comparison shows the whole
 * picture. The journal tests also write settings, start list and events as journal entries and let
 * RaceRebuild make a second Race from them.
 */
#include "race.h"
#include "racejournalactions.h"
#include "racejournalentry.h"
#include "racerebuild.h"
#include "raceresults.h"

#include <QDateTime>
#include <QJsonArray>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

// 10:00 local time, so that a start given as a time of day is a plain
// offset from it wherever the test runs.
const qint64 t0 = QDateTime(QDate(2026, 6, 13), QTime(10, 0), Qt::LocalTime).toMSecsSinceEpoch();

// Tags A to E stand on start lists in these tests. tagX is left out of them on purpose: it plays
// the spare tag that no list names until it is given to a rider.
const QByteArray tagA = QByteArray::fromHex("e2000001");
const QByteArray tagB = QByteArray::fromHex("e2000002");
const QByteArray tagC = QByteArray::fromHex("e2000003");
const QByteArray tagD = QByteArray::fromHex("e2000004");
const QByteArray tagE = QByteArray::fromHex("e2000005");
const QByteArray tagX = QByteArray::fromHex("e20000ff");

// Milliseconds in a second, so that 30 * s reads as thirty seconds. Being qint64 it makes the
// products qint64 too, which the test data needs: QtTest wants a value streamed into a row to have
// exactly the type of its column.
const qint64 s = 1000;

// The time is an offset from t0, so read(tagA, 5000) is a read at 10:00:05. Reader and antenna
// stay the same because the tests tell reads apart by tag and time alone.
RaceRead read(const QByteArray &tag, qint64 ms)
{
    RaceRead r;
    r.tagId = tag;
    r.atMs = t0 + ms;
    r.reader = QStringLiteral("F-1");
    r.antenna = 1;
    return r;
}

// A rider is a passage apart once 2 s went by without a read: every read
// here is a passage of its own.
RaceSettings quick()
{
    RaceSettings settings;
    settings.lostMs = 1000;
    settings.ignoreMs = 1000;
    return settings;
}

// The name is derived from the bib, "Rider 2" for bib 2, and nextStarter() relies on that. The
// wave is set apart from the category because the two differ in effect: a rider without a wave can
// still belong to one through the category.
RaceRider rider(const QString &bib, const QByteArray &tag, const QString &category = QString(),
                const QString &wave = QString())
{
    RaceRider r(bib, QStringLiteral("Rider ") + bib, category, {tag});
    r.wave = wave;
    return r;
}

// One read to come: whose tag, and when as an offset from t0 in milliseconds.
struct Pass
{
    QByteArray tag;
    qint64 ms;
};

// The list is taken by value so that it can be sorted here, which lets a test write it rider by
// rider. Sorting reaches only within one call, so successive calls must themselves go forward in
// time. A failing QVERIFY leaves this function and marks the test as failed, but the calling test
// runs on.
void feed(Race &race, QVector<Pass> passes)
{
    // The sort is stable, so reads of the same millisecond go in as the test wrote them and a run
    // gives the same outcome each time.
    std::stable_sort(passes.begin(), passes.end(), [](const Pass &a, const Pass &b) { return a.ms < b.ms; });
    for (const Pass &p : qAsConst(passes))
        QVERIFY(race.addRead(read(p.tag, p.ms)));
}

// Results are a snapshot of the riders and the gun time at this moment. After an undo, a redo or
// another read they have to be made anew, which is why the tests call this again instead of
// keeping an old value.
RaceResults results(const Race &race)
{
    return RaceResults(race.riders(), race.gunMs());
}

// One row as a line: key, rank, laps, total in ms from t0's point of view
// (the total itself), finished; unranked rows say why.
QString summary(const RaceResultRow &row)
{
    // For example "1 r2 3L 310000 fin" is key 1, second, three laps in 310 s, finished. A rider
    // without a lap shows rank 0 and total -1, as in "4 r0 0L -1".
    QString line = QStringLiteral("%1 r%2 %3L %4").arg(row.key).arg(row.rank).arg(row.laps).arg(row.totalMs);
    if (row.finished)
        line += QStringLiteral(" fin");
    if (row.status != RaceRiderLaps::Racing)
        line += QLatin1Char(' ') + RaceRiderLaps::statusName(row.status);
    if (row.shownUnranked)
        line += QStringLiteral(" unlisted");
    return line;
}

// The lines keep the order of overall(), so comparing two lists checks the sorting of tied and
// unranked riders as well as their figures.
QStringList table(const RaceResults &results)
{
    QStringList lines;
    for (const RaceResultRow &row : results.overall())
        lines << summary(row);
    return lines;
}

// A key that is not in the table gives a default-built row, so a missing rider shows up as a
// failed comparison and not as an access out of range.
RaceResultRow rowOf(const RaceResults &results, const QString &key)
{
    for (const RaceResultRow &row : results.overall()) {
        if (row.key == key)
            return row;
    }
    return RaceResultRow();
}

// Passages of any status are listed, rejected ones and those after the finish too. The times count
// from t0, not from the rider's own start, so they can be held against the fed reads directly.
QList<qint64> times(const RaceRiderLaps &r)
{
    QList<qint64> out;
    for (const RacePassage &p : r.passages)
        out << p.atMs - t0;
    return out;
}

// C counted, R rejected, A after the finish.
QString statuses(const RaceRiderLaps &r)
{
    QString out;
    // The enum value is the index into the string, so this depends on counted, rejected and after
    // the finish being 0, 1 and 2 in that order. Reordering or extending the enum means changing
    // the letters as well.
    for (const RacePassage &p : r.passages)
        out += QLatin1Char("CRA"[int(p.status)]);
    return out;
}

// Everything riders() says, so two races compare in one QCOMPARE.
QString dump(const QVector<RaceRiderLaps> &riders)
{
    // Start times go in as absolute milliseconds and passages as offsets from t0. The text is only
    // compared with another dump, so a field added to the riders is not checked by the replay test
    // until it is printed here.
    QStringList lines;
    for (const RaceRiderLaps &r : riders) {
        QStringList tags;
        for (const QByteArray &t : r.rider.tagIds)
            tags << QString::fromLatin1(t.toHex());
        lines << QStringLiteral("%1 known=%2 finished=%3 start=%4 tags=%5 status=%6 %7 penalty=%8 %9")
                     .arg(r.key)
                     .arg(r.known)
                     .arg(r.finished)
                     .arg(r.startMs)
                     .arg(tags.join(QLatin1Char(',')))
                     .arg(int(r.status))
                     .arg(r.statusReason)
                     .arg(r.penaltyMs)
                     .arg(r.penaltyReasons.join(QLatin1Char('|')));
        // The passage number is part of the line, so two races count as equal only if they also
        // numbered their passages alike. Corrections refer to passages and loose times by that
        // number, so a replay that numbered differently would correct the wrong one.
        for (const RacePassage &p : r.passages)
            lines << QStringLiteral("  #%1 %2 %3 st=%4 src=%5 m=%6")
                         .arg(p.id)
                         .arg(p.atMs - t0)
                         .arg(QString::fromLatin1(p.tagId.toHex()))
                         .arg(int(p.status))
                         .arg(int(p.source))
                         .arg(p.moved);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// QtTest runs the private slots in the order they are declared, and runs a slot once for each row
// of the slot with the same name and _data at its end. The tests share constants and helpers but
// no race, so they can be run singly or reordered.
class tst_RaceRules : public QObject
{
    Q_OBJECT

private slots:
    void wavesCountFromTheirOwnStart();
    void gunSetAfterwardsShiftsTotals();
    void netAndGunTime_data();
    void netAndGunTime();
    void durationFinish_data();
    void durationFinish();
    void timeTrialStarts();
    void nextStarter_data();
    void nextStarter();
    void statusesAndPenalties_data();
    void statusesAndPenalties();
    void typedBibAndLooseTime();
    void unknownTagGivenToARider();
    void spareTagReadBeforeTheRidersStart_data();
    void spareTagReadBeforeTheRidersStart();
    void journalReplaysTheRules();
    void oldJournalSettingsReplayAsBefore();
    void settingsRoundTrip();
};

// Checks that a total counts from the start of the rider's wave and that reads before that start
// are held back. The first reads come in before Elite is sent off, so the order of feed() and
// startWave() matters here.
void tst_RaceRules::wavesCountFromTheirOwnStart()
{
    // Elite is sent off by hand, Fun two minutes after the gun with a race
    // of its own length; Cy rides from the gun, Dan's wave never goes.
    RaceSettings settings = quick();
    settings.length = RaceSettings::Laps;
    settings.laps = 3;
    RaceWave elite;
    elite.name = QStringLiteral("Elite");
    RaceWave fun;
    fun.name = QStringLiteral("Fun");
    fun.startOffsetMs = 120 * s;
    fun.laps = 2;
    settings.waves = {elite, fun};
    Race race;
    QVERIFY(race.setSettings(settings));
    QVERIFY(race.setRiders({rider(QStringLiteral("1"), tagA, QStringLiteral("Open"), QStringLiteral("Elite")),
                            rider(QStringLiteral("2"), tagB, QStringLiteral("Fun")),
                            rider(QStringLiteral("3"), tagC, QStringLiteral("Open")),
                            rider(QStringLiteral("4"), tagD, QStringLiteral("Open"), QStringLiteral("Late"))}));
    QVERIFY(race.start(t0));
    // Late is in no setting and is known only from Dan's entry on the start list. It still counts
    // as a wave and comes after those of the settings.
    QCOMPARE(race.waves(), (QStringList{QStringLiteral("Elite"), QStringLiteral("Fun"), QStringLiteral("Late")}));
    QCOMPARE(race.waveOf(QStringLiteral("1")), QStringLiteral("Elite"));
    QCOMPARE(race.waveOf(QStringLiteral("2")), QStringLiteral("Fun"));
    // Open is a category but no wave of that name exists, so Cy has none and starts with the gun.
    // Bea's category Fun does match a wave, which puts her in it without a wave of her own.
    QCOMPARE(race.waveOf(QStringLiteral("3")), QString());
    QCOMPARE(race.waveStartMs(QStringLiteral("Fun")), t0 + 120 * s);
    // A wave that has to be sent off by hand has no start until startWave() is called, and -1 says
    // so.
    QCOMPARE(race.waveStartMs(QStringLiteral("Elite")), qint64(-1));
    // A wave given in advance is not sent off by hand.
    QVERIFY(!race.startWave(QStringLiteral("Fun"), t0 + 20 * s));

    feed(race, {{tagA, 10 * s}, {tagB, 10 * s}, {tagC, 10 * s}, {tagD, 10 * s}});
    QVERIFY(race.startWave(QStringLiteral("Elite"), t0 + 30 * s));
    // A second send-off is refused instead of moving the start. Ada's start is checked further
    // down and is still 0:30, not 0:35.
    QVERIFY(!race.startWave(QStringLiteral("Elite"), t0 + 35 * s));
    // Sending a wave off is no correction.
    QVERIFY(!race.canUndo());
    // Bea's reads at 119999 and 120000 ms probe the edge of her start at 2:00. The first is one
    // millisecond early and waits, the second is exactly on the start and opens a passage. Taken
    // as one passage they would have given 119999.
    feed(race, {{tagA, 40 * s},  {tagD, 50 * s},  {tagC, 100 * s}, {tagB, 119999}, {tagB, 120 * s},
                {tagA, 140 * s}, {tagD, 150 * s}, {tagC, 190 * s}, {tagB, 200 * s}, {tagA, 240 * s},
                {tagB, 280 * s}, {tagC, 280 * s}, {tagD, 300 * s}, {tagA, 340 * s}, {tagB, 360 * s}});
    QVERIFY(race.stop(t0 + 400 * s));

    // Dan's four, Bea's two before her start and Ada's one before hers.
    QCOMPARE(race.waitingReads(), 7);
    QCOMPARE(race.riderStartMs(QStringLiteral("1")), t0 + 30 * s);
    QCOMPARE(race.riderStartMs(QStringLiteral("2")), t0 + 120 * s);
    QCOMPARE(race.riderStartMs(QStringLiteral("3")), t0);
    // Nobody sent Late off, so Dan has no start and his four reads make no passage. He is still in
    // the table, without a rank.
    QCOMPARE(race.riderStartMs(QStringLiteral("4")), qint64(-1));
    QCOMPARE(times(race.rider(QStringLiteral("1"))), (QList<qint64>{40 * s, 140 * s, 240 * s, 340 * s}));
    QCOMPARE(times(race.rider(QStringLiteral("2"))), (QList<qint64>{120 * s, 200 * s, 280 * s, 360 * s}));
    // Fun has two laps of its own in place of the race's three. Bea's passages at 120, 200 and 280
    // s complete them, and the one at 360 s comes after her finish.
    QCOMPARE(statuses(race.rider(QStringLiteral("2"))), QStringLiteral("CCCA"));
    QCOMPARE(statuses(race.rider(QStringLiteral("3"))), QStringLiteral("CCCC"));
    QVERIFY(race.rider(QStringLiteral("4")).passages.isEmpty());

    // Cy 280 s from the gun, Ada 310 s from her wave's 0:30, Bea 160 s of
    // her wave's two laps from 2:00.
    const RaceResults r = results(race);
    // Laps rank before time: Bea's 160 s is the smallest total, yet she is third because she has
    // two laps and the others three. Among equal laps the smaller total leads, 280 s before 310 s.
    QCOMPARE(table(r), (QStringList{QStringLiteral("3 r1 3L 280000 fin"), QStringLiteral("1 r2 3L 310000 fin"),
                                    QStringLiteral("2 r3 2L 160000 fin"), QStringLiteral("4 r0 0L -1")}));
    QCOMPARE(rowOf(r, QStringLiteral("1")).startMs, t0 + 30 * s);
    QCOMPARE(rowOf(r, QStringLiteral("2")).bestLapMs, 80 * s);
}

// A wave given as an offset follows the gun when the gun is moved, while a read that was held back
// earlier is not taken up again. Undo and redo have to bring back both the gun and what was
// derived from it.
void tst_RaceRules::gunSetAfterwardsShiftsTotals()
{
    // Start was pressed a minute after the gun; Fun goes two minutes after
    // the gun, whichever it is.
    RaceSettings settings = quick();
    RaceWave fun;
    fun.name = QStringLiteral("Fun");
    fun.startOffsetMs = 120 * s;
    settings.waves = {fun};
    Race race;
    QVERIFY(race.setSettings(settings));
    QVERIFY(race.setRiders({rider(QStringLiteral("1"), tagA), rider(QStringLiteral("2"), tagB, QString(), fun.name)}));
    QVERIFY(race.start(t0 + 60 * s));
    feed(race, {{tagA, 70 * s}, {tagA, 170 * s}, {tagB, 170 * s}, {tagB, 200 * s}, {tagA, 270 * s}, {tagB, 300 * s}});
    // With the gun at 1:00 Ada's last passage at 270 s makes 210 s. Fun starts at 3:00, so Bea's
    // read at 170 s waits and 300 - 180 gives 120 s.
    const QStringList pressed{QStringLiteral("1 r1 2L 210000"), QStringLiteral("2 r2 1L 120000")};
    QCOMPARE(table(results(race)), pressed);
    QCOMPARE(race.waitingReads(), 1);

    QVERIFY(race.setGunTime(t0));
    QCOMPARE(race.gunMs(), t0);
    QCOMPARE(race.waveStartMs(fun.name), t0 + 120 * s);
    // Bea's read at 2:50 was before her start then and stays uncounted.
    const QStringList fired{QStringLiteral("1 r1 2L 270000"), QStringLiteral("2 r2 1L 180000")};
    QCOMPARE(table(results(race)), fired);
    QCOMPARE(times(race.rider(QStringLiteral("2"))), (QList<qint64>{200 * s, 300 * s}));
    // Setting the gun to the time it already has is refused. If it counted as a correction, the
    // undo that follows would take back this empty step and the gun would stay at t0.
    QVERIFY(!race.setGunTime(t0));

    QVERIFY(race.undo());
    QCOMPARE(race.gunMs(), t0 + 60 * s);
    QCOMPARE(race.waveStartMs(fun.name), t0 + 180 * s);
    QCOMPARE(table(results(race)), pressed);
    QVERIFY(race.redo());
    QCOMPARE(table(results(race)), fired);

    // A wave's start corrected, and undone.
    QVERIFY(race.setWaveStart(fun.name, t0 + 150 * s));
    // Bea's last passage is at 300 s, so a start at 150 s leaves 150 s and the undone start at 120
    // s leaves 180 s. A wave with a planned start can be corrected this way although startWave()
    // refuses it.
    QCOMPARE(rowOf(results(race), QStringLiteral("2")).totalMs, 150 * s);
    QVERIFY(race.undo());
    QCOMPARE(rowOf(results(race), QStringLiteral("2")).totalMs, 180 * s);
}

// The total counts from the gun and the net time from the rider's own crossing of the start line.
// A crossing 4 s after the gun makes 305 s into 301 s net, and -1 stands for no net time at all.
void tst_RaceRules::netAndGunTime_data()
{
    QTest::addColumn<qint64>("netStart"); // from t0; -1: none
    QTest::addColumn<qint64>("penalty");
    QTest::addColumn<bool>("endsLap");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("net");
    QTest::addColumn<int>("laps");

    // The gun at t0, passages at 0:05 and 5:05.
    QTest::newRow("no own crossing: no net time") << qint64(-1) << qint64(0) << false << 305 * s << qint64(-1) << 1;
    QTest::newRow("crossed 4 s after the gun") << 4 * s << qint64(0) << false << 305 * s << 301 * s << 1;
    QTest::newRow("a penalty counts in both") << 4 * s << 10 * s << false << 315 * s << 311 * s << 1;
    // A bonus is a penalty below zero: 305 - 3 gives 302 s, and 301 - 3 gives 298 s net.
    QTest::newRow("a bonus counts in both") << 4 * s << -3 * s << false << 302 * s << 298 * s << 1;
    // Only the lap count changes, from one to two, because the passage at 0:05 now ends a lap
    // where it began one before. The last passage is the same, and so are the times.
    QTest::newRow("first passage ends lap 1") << 4 * s << qint64(0) << true << 305 * s << 301 * s << 2;
}

void tst_RaceRules::netAndGunTime()
{
    QFETCH(qint64, netStart);
    QFETCH(qint64, penalty);
    QFETCH(bool, endsLap);
    QFETCH(qint64, total);
    QFETCH(qint64, net);
    QFETCH(int, laps);

    RaceSettings settings = quick();
    settings.firstPassage = endsLap ? RaceSettings::EndsLap : RaceSettings::StartsLap;
    Race race;
    QVERIFY(race.setSettings(settings));
    QVERIFY(race.setRiders({rider(QStringLiteral("1"), tagA)}));
    QVERIFY(race.start(t0));
    feed(race, {{tagA, 5 * s}, {tagA, 305 * s}});
    // addPenalty() refuses a penalty of zero, so the rows without one must skip the call or this
    // check would fail.
    if (penalty != 0)
        QVERIFY(race.addPenalty(QStringLiteral("1"), penalty, QStringLiteral("p")));
    // The net start is written into a copy of the riders and the results are made from that copy.
    // The race itself never learns of it, so the test covers the calculation in RaceResults alone.
    QVector<RaceRiderLaps> riders = race.riders();
    // -1 is passed on as it is. Added to t0 it would become an ordinary time one millisecond
    // before the gun and give a net time where none is expected.
    riders[0].netStartMs = netStart < 0 ? -1 : t0 + netStart;
    const RaceResultRow row = RaceResults(riders, race.gunMs()).overall().at(0);
    QCOMPARE(row.totalMs, total);
    QCOMPARE(row.netMs, net);
    QCOMPARE(row.laps, laps);
    QCOMPARE(row.penaltyMs, penalty);
}

// Both rows use the same reads and differ only in the finish rule, so the difference in the
// expected tables comes from that rule.
void tst_RaceRules::durationFinish_data()
{
    QTest::addColumn<int>("finish");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("passages"); // statuses of 1, 2, 3

    // Ten minutes. Ada leads; Bea was not read at 6:42, so her lap to 8:22
    // is one of 200 s; Cy is a lap down and first over the line after the
    // time, at 10:03, with four laps when Ada has had five since 8:20.
    // Each after the time: Cy's 10:03, Ada's 10:10 and Bea's 10:12 finish
    // them. The leader's: Cy at 10:03 has no more laps than anyone had, so
    // Ada's sixth at 10:10 is the leader's finish; Bea's 10:12 is hers and
    // Cy rides on to 12:33 and his fifth lap.
    QTest::newRow("each after the time")
        << int(RaceSettings::EachAfterTime)
        << QStringList{QStringLiteral("1 r1 6L 610000 fin"), QStringLiteral("2 r2 5L 612000 fin"),
                       QStringLiteral("3 r3 4L 603000 fin")}
        << QStringList{QStringLiteral("CCCCCCCA"), QStringLiteral("CCCCCCA"), QStringLiteral("CCCCCA")};
    // Riding on gives Cy as many laps as Bea, five each, but he stays third because his 753 s is
    // 141 s more than her 612 s. His sixth passage is counted here, while under the other rule it
    // came after his finish.
    QTest::newRow("the leader's finish")
        << int(RaceSettings::LeaderAfterTime)
        << QStringList{QStringLiteral("1 r1 6L 610000 fin"), QStringLiteral("2 r2 5L 612000 fin"),
                       QStringLiteral("3 r3 5L 753000 fin")}
        << QStringList{QStringLiteral("CCCCCCCA"), QStringLiteral("CCCCCCA"), QStringLiteral("CCCCCC")};
}

// Runs one set of reads under the rule of the row, then takes the deciding passage away to see
// that the finish is worked out again for everyone and not only for the rider corrected.
void tst_RaceRules::durationFinish()
{
    QFETCH(int, finish);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, passages);

    RaceSettings settings = quick();
    settings.length = RaceSettings::Duration;
    settings.durationMs = 600 * s;
    settings.finish = RaceSettings::Finish(finish);
    Race race;
    QVERIFY(race.setSettings(settings));
    QVERIFY(race.setRiders({rider(QStringLiteral("1"), tagA), rider(QStringLiteral("2"), tagB),
                            rider(QStringLiteral("3"), tagC)}));
    QVERIFY(race.start(t0));
    // The reads are gathered rider by rider and feed() sorts them into one timeline. The leader's
    // finish depends on who crosses in which order, so feeding one rider after the other would be
    // a different race.
    QVector<Pass> reads;
    for (qint64 at : {1, 100, 200, 300, 400, 500, 610, 710})
        reads.append({tagA, at * s});
    for (qint64 at : {2, 102, 202, 302, 502, 612, 712})
        reads.append({tagB, at * s});
    for (qint64 at : {3, 153, 303, 453, 603, 753})
        reads.append({tagC, at * s});
    feed(race, reads);
    QVERIFY(race.stop(t0 + 800 * s));
    QCOMPARE(table(results(race)), expected);
    QCOMPARE(statuses(race.rider(QStringLiteral("1"))), passages.at(0));
    QCOMPARE(statuses(race.rider(QStringLiteral("2"))), passages.at(1));
    QCOMPARE(statuses(race.rider(QStringLiteral("3"))), passages.at(2));

    // Taking Ada's 10:10 away moves the leader's finish to her 11:50; the
    // others' next passages at or after it finish them.
    if (settings.finish == RaceSettings::LeaderAfterTime) {
        // Passage 6 counting from zero is the one at 610 s, after those at 1, 100, 200, 300, 400
        // and 500 s. Its number is looked up in the race because deleteLap() takes the passage's
        // id and not its place in the list.
        QVERIFY(race.deleteLap(race.rider(QStringLiteral("1")).passages.at(6).id));
        // Without it Bea's fifth lap at 612 s only equals the five Ada has had since 500 s, so it
        // is no leader's finish. Ada's sixth at 710 s is, Bea's 712 s then gives her a sixth lap,
        // and Cy's 753 s is unchanged.
        QCOMPARE(table(results(race)),
                 (QStringList{QStringLiteral("1 r1 6L 710000 fin"), QStringLiteral("2 r2 6L 712000 fin"),
                              QStringLiteral("3 r3 5L 753000 fin")}));
        QVERIFY(race.undo());
        QCOMPARE(table(results(race)), expected);
    }
}

// Riders with starts of their own are timed from those, given as an offset from the gun or as a
// time of day. With the gun at 10:00, Bea's 10:01 is the same as an offset of 60 s.
void tst_RaceRules::timeTrialStarts()
{
    // Riders go off one by one elsewhere and cross this line only at the
    // end of each lap; two laps, none shorter than 30 s.
    RaceSettings settings = quick();
    // There is no crossing at the start, so the first passage must end a lap. Were it to start
    // one, two laps would need three passages.
    settings.firstPassage = RaceSettings::EndsLap;
    settings.length = RaceSettings::Laps;
    settings.laps = 2;
    // A first lap is measured against the minimum from the rider's start. Bea's read at 75 s is 15
    // s after her start at 60 s and is rejected.
    settings.minLapMs = 30 * s;
    RaceRider ada = rider(QStringLiteral("1"), tagA);
    ada.startOffsetMs = 30 * s;
    RaceRider bea = rider(QStringLiteral("2"), tagB);
    bea.startTimeOfDayMs = QTime(10, 1).msecsSinceStartOfDay();
    RaceRider cy = rider(QStringLiteral("3"), tagC);
    cy.startOffsetMs = 90 * s;
    Race race;
    QVERIFY(race.setSettings(settings));
    QVERIFY(race.setRiders({ada, bea, cy}));
    QVERIFY(race.start(t0));
    QCOMPARE(race.riderStartMs(QStringLiteral("1")), t0 + 30 * s);
    QCOMPARE(race.riderStartMs(QStringLiteral("2")), t0 + 60 * s);
    QCOMPARE(race.riderStartMs(QStringLiteral("3")), t0 + 90 * s);
    // Ada warms up over the line before her start; Bea rolls over it 15 s
    // after hers, too short for a lap.
    feed(race, {{tagA, 20 * s},
                {tagB, 75 * s},
                {tagA, 100 * s},
                {tagB, 140 * s},
                {tagC, 155 * s},
                {tagA, 170 * s},
                {tagB, 205 * s},
                {tagC, 215 * s}});
    QVERIFY(race.stop(t0 + 300 * s));
    // Ada's read at 20 s is before her start at 30 s and waits. Bea's early one is after her
    // start, so it is not waiting but a rejected passage.
    QCOMPARE(race.waitingReads(), 1);
    QCOMPARE(statuses(race.rider(QStringLiteral("2"))), QStringLiteral("RCC"));
    QCOMPARE(race.lapCount(QStringLiteral("1")), 2);

    const RaceResults r = results(race);
    // Everyone has two laps, so time decides: Cy 215 - 90 = 125 s, Ada 170 - 30 = 140 s, Bea 205 -
    // 60 = 145 s. Who crossed the line first for the last time plays no part.
    QCOMPARE(table(r), (QStringList{QStringLiteral("3 r1 2L 125000 fin"), QStringLiteral("1 r2 2L 140000 fin"),
                                    QStringLiteral("2 r3 2L 145000 fin")}));
    const RaceResultRow bea2 = rowOf(r, QStringLiteral("2"));
    // The rejected passage is left out of the count. Bea's laps are 80 s, from her start at 60 s
    // to 140 s, and 65 s to 205 s, so the second is her best.
    QCOMPARE(bea2.passages, 2);
    QCOMPARE(bea2.bestLapMs, 65 * s);
    QCOMPARE(bea2.startMs, t0 + 60 * s);
    QCOMPARE(rowOf(r, QStringLiteral("1")).bestLapMs, 70 * s);
    // Cy's laps are 65 s from his start to 155 s and then 60 s to 215 s.
    QCOMPARE(rowOf(r, QStringLiteral("3")).lastLapMs, 60 * s);
}

void tst_RaceRules::nextStarter_data()
{
    QTest::addColumn<qint64>("atMs");
    // The rows give the key as a plain string literal, which QtTest stores as a QString, so it
    // fits this column. An empty key means that nobody is left to start.
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("startMs");
    // Bea (10:01) and Cy (+1:00) start together, Bea first on the list;
    // Dan (+0:30) is DNS; Eve has no start of her own.
    QTest::newRow("before the first") << qint64(0) << "1" << 30 * s;
    QTest::newRow("a moment before") << 30 * s - 1 << "1" << 30 * s;
    // A start at exactly the asked time has passed: at 30 s the answer is already Bea at 60 s,
    // whereas one millisecond earlier it is still Ada.
    QTest::newRow("at Ada's start") << 30 * s << "2" << 60 * s;
    QTest::newRow("same time, list order") << 45 * s << "2" << 60 * s;
    // Both starts at 60 s have gone by at this moment, so there is no next one and the time is -1.
    // Cy is not offered after Bea, because he started with her.
    QTest::newRow("at Bea's and Cy's start") << 60 * s << "" << qint64(-1);
    QTest::newRow("long after") << 3600 * s << "" << qint64(-1);
}

// Asks for the next rider to go at the time of the row. Starts are known only once the race runs,
// so start() has to come before the question.
void tst_RaceRules::nextStarter()
{
    QFETCH(qint64, atMs);
    RaceRider ada = rider(QStringLiteral("1"), tagA);
    ada.startOffsetMs = 30 * s;
    RaceRider bea = rider(QStringLiteral("2"), tagB);
    bea.startTimeOfDayMs = QTime(10, 1).msecsSinceStartOfDay();
    RaceRider cy = rider(QStringLiteral("3"), tagC);
    cy.startOffsetMs = 60 * s;
    RaceRider dan = rider(QStringLiteral("4"), tagD);
    dan.startOffsetMs = 30 * s;
    const RaceRider eve = rider(QStringLiteral("5"), tagE);
    Race race;
    QVERIFY(race.setSettings(quick()));
    QVERIFY(race.setRiders({ada, bea, cy, dan, eve}));
    // One rider with a start of his own is enough, although Eve has none. The race at the end,
    // with Eve alone, has no own starts.
    QVERIFY(race.hasOwnStarts());
    // Before the start no start is known yet.
    QCOMPARE(race.nextStarter(t0).key, QString());
    QVERIFY(race.start(t0));
    QVERIFY(race.setStatus(QStringLiteral("4"), RaceRiderLaps::NotStarted, QStringLiteral("ill")));
    const Race::Starter next = race.nextStarter(t0 + atMs);
    QTEST(next.key, "key");
    QFETCH(qint64, startMs);
    // The column counts from t0, but -1 for no start is compared as it is and must not be shifted.
    QCOMPARE(next.startMs, startMs < 0 ? startMs : t0 + startMs);
    if (!next.key.isEmpty())
        QCOMPARE(next.name, QStringLiteral("Rider ") + next.key);

    // A mass start has none to wait for.
    Race mass;
    QVERIFY(mass.setRiders({eve}));
    QVERIFY(!mass.hasOwnStarts());
    QVERIFY(mass.start(t0));
    QCOMPARE(mass.nextStarter(t0).key, QString());
}

// Expected tables after undoing a number of the five corrections, newest first. Riders without a
// rank follow the ranked ones: first those still racing without a lap, then DNF, DSQ and DNS.
void tst_RaceRules::statusesAndPenalties_data()
{
    QTest::addColumn<int>("undone");
    QTest::addColumn<QStringList>("expected");

    // Totals before: 1 210 s, 2 212 s, 4 216 s, 6 218 s (two laps each), 3
    // one lap; 5 and 7 never passed. Then 1 gets 5 s, 4 a 4 s bonus (tying
    // with 2 at 212 s), 6 is DNF, 2 DSQ, 5 DNS; each row undoes the last few.
    QTest::newRow("all of them")
        << 0
        << QStringList{QStringLiteral("4 r1 2L 212000"), QStringLiteral("1 r2 2L 215000"),
                       QStringLiteral("3 r3 1L 114000"), QStringLiteral("7 r0 0L -1"),
                       QStringLiteral("6 r0 2L 218000 DNF"), QStringLiteral("2 r0 2L 212000 DSQ"),
                       QStringLiteral("5 r0 0L -1 DNS")};
    // With his status gone, 5 is again a rider without a lap and stands before 7, as on the start
    // list.
    QTest::newRow("DNS undone")
        << 1
        << QStringList{QStringLiteral("4 r1 2L 212000"), QStringLiteral("1 r2 2L 215000"),
                       QStringLiteral("3 r3 1L 114000"), QStringLiteral("5 r0 0L -1"), QStringLiteral("7 r0 0L -1"),
                       QStringLiteral("6 r0 2L 218000 DNF"), QStringLiteral("2 r0 2L 212000 DSQ")};
    // Equal laps and equal totals share a rank, and the next rank is skipped: two riders are first
    // and 1 is third. Within the tie the start list decides the order.
    QTest::newRow("DSQ undone: 2 and 4 share first")
        << 2
        << QStringList{QStringLiteral("2 r1 2L 212000"), QStringLiteral("4 r1 2L 212000"),
                       QStringLiteral("1 r3 2L 215000"), QStringLiteral("3 r4 1L 114000"),
                       QStringLiteral("5 r0 0L -1"), QStringLiteral("7 r0 0L -1"),
                       QStringLiteral("6 r0 2L 218000 DNF")};
    // Back in the race, 6 is ranked above 3 although his total is larger, since he has two laps
    // and 3 has one.
    QTest::newRow("DNF undone")
        << 3
        << QStringList{QStringLiteral("2 r1 2L 212000"), QStringLiteral("4 r1 2L 212000"),
                       QStringLiteral("1 r3 2L 215000"), QStringLiteral("6 r4 2L 218000"),
                       QStringLiteral("3 r5 1L 114000"), QStringLiteral("5 r0 0L -1"),
                       QStringLiteral("7 r0 0L -1")};
    QTest::newRow("bonus undone")
        << 4
        << QStringList{QStringLiteral("2 r1 2L 212000"), QStringLiteral("1 r2 2L 215000"),
                       QStringLiteral("4 r3 2L 216000"), QStringLiteral("6 r4 2L 218000"),
                       QStringLiteral("3 r5 1L 114000"), QStringLiteral("5 r0 0L -1"),
                       QStringLiteral("7 r0 0L -1")};
    QTest::newRow("penalty undone")
        << 5
        << QStringList{QStringLiteral("1 r1 2L 210000"), QStringLiteral("2 r2 2L 212000"),
                       QStringLiteral("4 r3 2L 216000"), QStringLiteral("6 r4 2L 218000"),
                       QStringLiteral("3 r5 1L 114000"), QStringLiteral("5 r0 0L -1"),
                       QStringLiteral("7 r0 0L -1")};
}

// Applies five corrections, takes back as many as the row says, compares, and redoes them. The
// rows count from the last correction, so adding or reordering corrections here changes what the
// rows mean.
void tst_RaceRules::statusesAndPenalties()
{
    QFETCH(int, undone);
    QFETCH(QStringList, expected);

    Race race;
    QVERIFY(race.setSettings(quick()));
    const QByteArray tagF = QByteArray::fromHex("e2000006");
    const QByteArray tagG = QByteArray::fromHex("e2000007");
    QVERIFY(race.setRiders({rider(QStringLiteral("1"), tagA), rider(QStringLiteral("2"), tagB),
                            rider(QStringLiteral("3"), tagC), rider(QStringLiteral("4"), tagD),
                            rider(QStringLiteral("5"), tagE), rider(QStringLiteral("6"), tagF),
                            rider(QStringLiteral("7"), tagG)}));
    QVERIFY(race.start(t0));
    feed(race, {{tagA, 10 * s},  {tagA, 110 * s}, {tagA, 210 * s}, {tagB, 12 * s},  {tagB, 112 * s},
                {tagB, 212 * s}, {tagC, 14 * s},  {tagC, 114 * s}, {tagD, 16 * s},  {tagD, 116 * s},
                {tagD, 216 * s}, {tagF, 18 * s},  {tagF, 118 * s}, {tagF, 218 * s}});
    // Kept for the very end, when undoing everything has to lead back to this table.
    const QStringList untouched = table(results(race));
    QVERIFY(race.addPenalty(QStringLiteral("1"), 5 * s, QStringLiteral("cut the corner")));
    QVERIFY(race.addPenalty(QStringLiteral("4"), -4 * s, QStringLiteral("sprint")));
    // The spaces around the reason are there on purpose: further down it is expected back as
    // "crashed", without them.
    QVERIFY(race.setStatus(QStringLiteral("6"), RaceRiderLaps::NotFinished, QStringLiteral(" crashed ")));
    QVERIFY(race.setStatus(QStringLiteral("2"), RaceRiderLaps::Disqualified, QStringLiteral("drafting")));
    QVERIFY(race.setStatus(QStringLiteral("5"), RaceRiderLaps::NotStarted, QString()));
    // The same again changes nothing, and neither does no time at all.
    QVERIFY(!race.setStatus(QStringLiteral("5"), RaceRiderLaps::NotStarted, QString()));
    // Refused calls must leave no step to undo. If one did, the row that undoes a single
    // correction would take back that step and the DNS would still stand.
    QVERIFY(!race.addPenalty(QStringLiteral("1"), 0, QString()));
    QVERIFY(!race.addPenalty(QStringLiteral("nobody"), 1000, QString()));
    const QStringList all = table(results(race));

    for (int i = 0; i < undone; ++i)
        QVERIFY(race.undo());
    QCOMPARE(table(results(race)), expected);
    const RaceResults r = results(race);
    // The DNF is the third correction from the end, so it is still in force with at most two
    // undone. The penalty of rider 1 was the first of the five and lasts until all five are
    // undone.
    if (undone < 3)
        QCOMPARE(rowOf(r, QStringLiteral("6")).statusReason, QStringLiteral("crashed"));
    if (undone < 5) {
        QCOMPARE(rowOf(r, QStringLiteral("1")).penaltyMs, 5 * s);
        QCOMPARE(rowOf(r, QStringLiteral("1")).penaltyReasons, QStringList{QStringLiteral("cut the corner")});
    } else {
        QVERIFY(rowOf(r, QStringLiteral("1")).penaltyReasons.isEmpty());
    }

    for (int i = 0; i < undone; ++i)
        QVERIFY(race.redo());
    QCOMPARE(table(results(race)), all);
    // Taking a status back is a correction of its own.
    QVERIFY(race.setStatus(QStringLiteral("2"), RaceRiderLaps::Racing, QStringLiteral("ignored")));
    // Rider 2 has 212 s again and ties with 4, whose bonus also makes 212 s, so both are first.
    // The reason given along with the return to racing is dropped.
    QCOMPARE(rowOf(results(race), QStringLiteral("2")).rank, 1);
    QVERIFY(rowOf(results(race), QStringLiteral("2")).statusReason.isEmpty());
    // Takes back the five redone corrections and the return to racing. The start and the reads are
    // no corrections, so they remain and the table is the one from before.
    while (race.canUndo())
        QVERIFY(race.undo());
    QCOMPARE(table(results(race)), untouched);
}

// Two ways to enter a passage by hand: with the bib known at once, or as a bare time that gets its
// rider later. Both end as added passages of the rider, and the steps can be undone one by one.
void tst_RaceRules::typedBibAndLooseTime()
{
    Race race;
    QVERIFY(race.setSettings(quick()));
    QVERIFY(race.setRiders({rider(QStringLiteral("1"), tagA), rider(QStringLiteral("2"), tagB)}));
    QVERIFY(race.start(t0));
    // Bea's tag is read at 0:12 only: the operator types her bib at 1:52,
    // and takes a time at 3:32.5 that becomes hers once he has seen her bib.
    feed(race, {{tagA, 10 * s}, {tagB, 12 * s}, {tagA, 110 * s}});
    // addLap() and addLooseTime() return the number of what they made, or 0 when refused. The
    // numbers are kept because the passages are looked up by them below.
    const int typed = race.addLap(QStringLiteral("2"), t0 + 112 * s);
    QVERIFY(typed != 0);
    feed(race, {{tagA, 210 * s}});
    const int loose = race.addLooseTime(t0 + 212500);
    QVERIFY(loose != 0);
    QCOMPARE(race.looseTimes().size(), 1);
    QCOMPARE(race.looseTimes().at(0).atMs, t0 + 212500);
    // The loose time belongs to nobody yet, so Bea has only the passages at 12 and 112 s, which
    // make one lap.
    QCOMPARE(race.lapCount(QStringLiteral("2")), 1);
    // An unknown number, an unknown bib and, after the assignment, a time already given away are
    // refused. None of these may use up the loose time or add a step to undo.
    QVERIFY(!race.assignLooseTime(loose + 100, QStringLiteral("2")));
    QVERIFY(!race.assignLooseTime(loose, QStringLiteral("9")));
    QVERIFY(race.assignLooseTime(loose, QStringLiteral("2")));
    QVERIFY(race.looseTimes().isEmpty());
    QVERIFY(!race.assignLooseTime(loose, QStringLiteral("1")));

    const RaceRiderLaps bea = race.rider(QStringLiteral("2"));
    QCOMPARE(times(bea), (QList<qint64>{12 * s, 112 * s, 212500}));
    QCOMPARE(bea.passages.at(1).id, typed);
    // The passage keeps the number the loose time had. Undoing the assignment gives the loose time
    // back under that same number.
    QCOMPARE(bea.passages.at(2).id, loose);
    QCOMPARE(bea.passages.at(1).source, RacePassage::Added);
    QCOMPARE(bea.passages.at(2).source, RacePassage::Added);
    QVERIFY(bea.passages.at(2).tagId.isEmpty());
    const QStringList done{QStringLiteral("1 r1 2L 210000"), QStringLiteral("2 r2 2L 212500")};
    QCOMPARE(table(results(race)), done);
    // One passage entered by hand is enough to mark the row as manual. Ada has only reads, so hers
    // is not marked.
    QVERIFY(rowOf(results(race), QStringLiteral("2")).manual);
    QVERIFY(!rowOf(results(race), QStringLiteral("1")).manual);

    QVERIFY(race.undo()); // the bib given to the time
    QCOMPARE(race.looseTimes().size(), 1);
    QCOMPARE(race.looseTimes().at(0).id, loose);
    QCOMPARE(times(race.rider(QStringLiteral("2"))), (QList<qint64>{12 * s, 112 * s}));
    QVERIFY(race.undo()); // the time
    QVERIFY(race.looseTimes().isEmpty());
    QVERIFY(race.undo()); // the typed bib
    QCOMPARE(times(race.rider(QStringLiteral("2"))), QList<qint64>{12 * s});
    QVERIFY(!rowOf(results(race), QStringLiteral("2")).manual);
    // Redo goes in the order the steps were first made: typed bib, loose time, then its
    // assignment. The last needs the loose time to exist again.
    QVERIFY(race.redo());
    QVERIFY(race.redo());
    QVERIFY(race.redo());
    QCOMPARE(table(results(race)), done);
    QVERIFY(race.looseTimes().isEmpty());
}

// A tag on no list gathers passages under a key of its own. Giving it to a rider moves what it has
// gathered so far and what it reads later, and undo moves both back.
void tst_RaceRules::unknownTagGivenToARider()
{
    Race race;
    QVERIFY(race.setSettings(quick()));
    QVERIFY(race.setRiders({rider(QStringLiteral("1"), tagA), rider(QStringLiteral("2"), tagB)}));
    QVERIFY(race.start(t0));
    // Bea's own tag is dead; she rides with a spare that is on no list.
    const QString spare = Race::unknownKey(tagX);
    feed(race, {{tagA, 10 * s}, {tagX, 12 * s}, {tagA, 110 * s}, {tagX, 112 * s}});
    const QStringList before{QStringLiteral("1 r1 1L 110000"), QStringLiteral("2 r0 0L -1"),
                             spare + QStringLiteral(" r0 1L 112000 unlisted")};
    QCOMPARE(table(results(race)), before);

    QVERIFY(!race.assignTag(tagA, QStringLiteral("2"))); // a listed tag
    QVERIFY(!race.assignTag(tagX, QStringLiteral("9")));
    QVERIFY(race.assignTag(tagX, QStringLiteral("2")));
    QVERIFY(!race.assignTag(tagX, QStringLiteral("1")));
    // A key the race does not have gives an empty entry, which shows here that the tag no longer
    // has a place of its own.
    QVERIFY(race.rider(spare).key.isEmpty());
    // Only the given tag is named. Bea's own tagB is on the start list but was never read, and it
    // does not appear.
    QCOMPARE(race.rider(QStringLiteral("2")).rider.tagIds, QList<QByteArray>{tagX});
    feed(race, {{tagA, 210 * s}, {tagX, 212 * s}});
    QCOMPARE(times(race.rider(QStringLiteral("2"))), (QList<qint64>{12 * s, 112 * s, 212 * s}));
    const QStringList given{QStringLiteral("1 r1 2L 210000"), QStringLiteral("2 r2 2L 212000")};
    QCOMPARE(table(results(race)), given);

    // Undone, the tag is nobody's again, with every passage it gave: those
    // read since it was given too.
    QVERIFY(race.undo());
    QVERIFY(race.rider(QStringLiteral("2")).passages.isEmpty());
    QVERIFY(race.rider(QStringLiteral("2")).rider.tagIds.isEmpty());
    QCOMPARE(times(race.rider(spare)), (QList<qint64>{12 * s, 112 * s, 212 * s}));
    QCOMPARE(table(results(race)), (QStringList{QStringLiteral("1 r1 2L 210000"), QStringLiteral("2 r0 0L -1"),
                                                spare + QStringLiteral(" r0 2L 212000 unlisted")}));
    // This read comes while the assignment is undone, so it counts for the tag itself. Redo is
    // still possible afterwards, which shows that a read does not discard undone corrections, and
    // it brings this passage to Bea as well.
    feed(race, {{tagX, 312 * s}});
    QCOMPARE(race.lapCount(spare), 3);
    QVERIFY(race.redo());
    QCOMPARE(times(race.rider(QStringLiteral("2"))), (QList<qint64>{12 * s, 112 * s, 212 * s, 312 * s}));
    QCOMPARE(race.lapCount(QStringLiteral("2")), 3);
    // Two riders and no third entry: the tag's own one disappears once its passages are Bea's.
    QCOMPARE(race.riders().size(), 2);
}

// The spare is read in the waiting area before its rider's wave goes. One row gives it to her
// before the start and the other after, and both have to ignore what was read before 2:00.
void tst_RaceRules::spareTagReadBeforeTheRidersStart_data()
{
    QTest::addColumn<QList<qint64>>("penReads"); // seconds
    QTest::addColumn<qint64>("givenAt");
    QTest::addColumn<QList<qint64>>("passages"); // Bea's, ms

    // Fun goes at 2:00. The spare is read from the gun on, as every tag on
    // no list is; what it read before 2:00 is no passage of Bea's.
    QTest::newRow("given before the wave goes, lingering in the pen")
        << QList<qint64>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117,
                         118, 119, 120, 121}
        << qint64(110) << QList<qint64>{120 * s, 221 * s, 321 * s};
    QTest::newRow("given after, read in the pen and at the start")
        << QList<qint64>{100, 125} << qint64(150) << QList<qint64>{125 * s, 221 * s, 321 * s};
}

// Mixes the assignment into the reads at the time the row gives, then adds two later passages to
// see that laps and total come out the same in both cases.
void tst_RaceRules::spareTagReadBeforeTheRidersStart()
{
    QFETCH(QList<qint64>, penReads);
    QFETCH(qint64, givenAt);
    QFETCH(QList<qint64>, passages);

    RaceSettings settings = quick();
    RaceWave fun;
    fun.name = QStringLiteral("Fun");
    fun.startOffsetMs = 120 * s;
    settings.waves = {fun};
    Race race;
    QVERIFY(race.setSettings(settings));
    QVERIFY(race.setRiders({rider(QStringLiteral("1"), tagA), rider(QStringLiteral("2"), tagB, fun.name)}));
    QVERIFY(race.start(t0));
    feed(race, {{tagA, 10 * s}});
    bool given = false;
    // The tag is given just before the first read later than givenAt, so with 110 that happens
    // between the reads at 110 and 111 s. With 150 no read here is late enough, and the assignment
    // follows after the loop.
    for (qint64 at : penReads) {
        if (!given && at > givenAt) {
            QVERIFY(race.assignTag(tagX, QStringLiteral("2")));
            given = true;
        }
        QVERIFY(race.addRead(read(tagX, at * s)));
    }
    if (!given)
        QVERIFY(race.assignTag(tagX, QStringLiteral("2")));
    feed(race, {{tagX, 221 * s}, {tagX, 321 * s}});
    QCOMPARE(times(race.rider(QStringLiteral("2"))), passages);
    const RaceResultRow bea = rowOf(results(race), QStringLiteral("2"));
    QCOMPARE(bea.laps, 2);
    // 321 - 120 = 201 s in both rows. The total counts from the start of the wave, so it does not
    // matter whether the first passage was at 120 or 125 s.
    QCOMPARE(bea.totalMs, 201 * s);
    QVERIFY(race.undo());
    QVERIFY(race.rider(QStringLiteral("2")).passages.isEmpty());
}

// Plays one race live, writes the same steps as journal entries, rebuilds a second race from them
// and expects the two to agree down to passage numbers and the next undo.
void tst_RaceRules::journalReplaysTheRules()
{
    // Elite (two laps) is sent off at 1:10, then corrected to 1:05; Fun
    // goes 2:00 after the gun; Cy rides against the clock from 0:30 after
    // it; Dan and Eve from the gun, which is set to 10 s before the start
    // at 2:10. Eve's tag is dead and she rides with a spare the start list
    // does not name. Three laps for everyone else.
    RaceSettings settings = quick();
    settings.length = RaceSettings::Laps;
    settings.laps = 3;
    RaceWave elite;
    elite.name = QStringLiteral("Elite");
    elite.laps = 2;
    RaceWave fun;
    fun.name = QStringLiteral("Fun");
    fun.startOffsetMs = 120 * s;
    settings.waves = {elite, fun};
    RaceRider cy = rider(QStringLiteral("3"), tagC, QStringLiteral("TT"));
    cy.startOffsetMs = 30 * s;
    const QList<RaceRider> riders{rider(QStringLiteral("1"), tagA, QStringLiteral("Open"), elite.name),
                                  rider(QStringLiteral("2"), tagB, fun.name), cy,
                                  rider(QStringLiteral("4"), tagD, QStringLiteral("Open")),
                                  rider(QStringLiteral("5"), tagE, QStringLiteral("Open"))};

    // Each step as the race is told it, and as the journal keeps it.
    struct Step
    {
        qint64 ms;
        std::function<void(Race &)> live;
        // A function and not a ready entry, because one entry needs a number that the live race
        // hands out only while the steps run. It must therefore be called after the live run.
        std::function<RaceJournalEntry()> entry;
    };
    // Set by the live step that takes the loose time and read by the step and the entry that
    // assign it. They capture it by reference, since a copy would keep the 0 it has while the list
    // is built.
    int looseId = 0;
    // The returned functions run long after this call, so they capture the tag and time by value.
    // Both use the same read(), so the live race and the journal cannot drift apart.
    const auto pass = [](const QByteArray &tag, qint64 ms) {
        return Step{ms, [=](Race &race) { QVERIFY(race.addRead(read(tag, ms))); },
                    [=]() { return RaceJournalEntry::fromRead(read(tag, ms)); }};
    };
    // The race is advanced to the time of the step before the correction is applied, the same time
    // the journal entry carries.
    const auto correction = [](qint64 ms, std::function<void(Race &)> live, std::function<QJsonObject()> data) {
        return Step{ms, [=](Race &race) { race.advance(t0 + ms); live(race); },
                    [=]() { return RaceJournalEntry::action(RaceJournalEntry::Correction, t0 + ms, data()); }};
    };
    // The entry carries no data about what was undone. The replay has to keep its own list of
    // corrections and find the same one on top.
    const auto undoRedo = [](qint64 ms, bool undo) {
        return Step{ms, [=](Race &race) { race.advance(t0 + ms); QVERIFY(undo ? race.undo() : race.redo()); },
                    [=]() { return RaceJournalEntry::action(undo ? RaceJournalEntry::Undo : RaceJournalEntry::Redo,
                                                            t0 + ms); }};
    };
    const QString one = QStringLiteral("1"), two = QStringLiteral("2"), three = QStringLiteral("3"),
                  four = QStringLiteral("4"), five = QStringLiteral("5");
    // The steps are in order of time. Cy's read at 20 s is worth watching: the gun set back by 10
    // s moves his start to exactly 0:20, yet the read was held back earlier and stays uncounted.
    // The undo and redo near the end concern the tag given to Eve, and the read at 360 s has to
    // find it hers again.
    const QVector<Step> steps{
        pass(tagD, 5 * s),
        pass(tagC, 20 * s),
        pass(tagB, 50 * s),
        pass(tagA, 60 * s),
        correction(70 * s, [=](Race &r) { QVERIFY(r.startWave(elite.name, t0 + 70 * s)); },
                   [=]() { return RaceRebuild::waveStartData(elite.name, t0 + 70 * s); }),
        pass(tagA, 80 * s),
        pass(tagC, 90 * s),
        pass(tagD, 105 * s),
        pass(tagX, 110 * s),
        pass(tagB, 125 * s),
        correction(130 * s, [=](Race &r) { QVERIFY(r.setGunTime(t0 - 10 * s)); },
                   [=]() { return RaceRebuild::gunData(t0 - 10 * s); }),
        correction(135 * s, [=](Race &r) { QVERIFY(r.setWaveStart(elite.name, t0 + 65 * s)); },
                   [=]() { return RaceRebuild::waveTimeData(elite.name, t0 + 65 * s); }),
        pass(tagA, 180 * s),
        pass(tagC, 190 * s),
        pass(tagD, 205 * s),
        pass(tagX, 210 * s),
        pass(tagB, 225 * s),
        correction(230 * s,
                   [=](Race &r) { QVERIFY(r.setStatus(four, RaceRiderLaps::NotFinished, QStringLiteral("chain"))); },
                   [=]() { return RaceRebuild::statusData(four, RaceRiderLaps::NotFinished, QStringLiteral("chain")); }),
        correction(231 * s, [=](Race &r) { QVERIFY(r.addPenalty(one, 20 * s, QStringLiteral("cut"))); },
                   [=]() { return RaceRebuild::penaltyData(one, 20 * s, QStringLiteral("cut")); }),
        pass(tagA, 280 * s),
        pass(tagC, 290 * s),
        pass(tagX, 300 * s),
        pass(tagD, 305 * s),
        correction(326 * s, [=](Race &r) { QVERIFY(r.addLap(two, t0 + 325 * s) != 0); },
                   [=]() { return RaceRebuild::addLapData(two, t0 + 325 * s); }),
        pass(tagA, 330 * s),
        correction(340 * s, [&looseId](Race &r) { looseId = r.addLooseTime(t0 + 339 * s); QVERIFY(looseId != 0); },
                   [=]() { return RaceRebuild::looseTimeData(t0 + 339 * s); }),
        correction(345 * s, [&looseId, three](Race &r) { QVERIFY(r.assignLooseTime(looseId, three)); },
                   [&looseId, three]() { return RaceRebuild::assignTimeData(looseId, three); }),
        correction(350 * s, [=](Race &r) { QVERIFY(r.assignTag(tagX, five)); },
                   [=]() { return RaceRebuild::assignTagData(tagX, five); }),
        undoRedo(351 * s, true),
        undoRedo(352 * s, false),
        pass(tagX, 360 * s),
    };

    Race live;
    QVERIFY(live.setSettings(settings));
    QVERIFY(live.setRiders(riders));
    QVERIFY(live.start(t0));
    // The live run comes before the entries are made, which gives looseId its value.
    for (const Step &step : steps)
        step.live(live);
    QVERIFY(live.stop(t0 + 400 * s));

    // Ada 2:15 of Elite from 1:05 with 20 s; Bea's third passage typed;
    // Cy's last lap the loose time, 5:19 from his start at 0:20; Dan DNF.
    const QStringList expected{QStringLiteral("3 r1 3L 319000 fin"), QStringLiteral("5 r2 3L 370000 fin"),
                               QStringLiteral("2 r3 2L 215000"), QStringLiteral("1 r4 2L 235000 fin"),
                               QStringLiteral("4 r0 3L 315000 fin DNF")};
    QCOMPARE(table(results(live)), expected);
    // The tag was given at 350 s, yet its passages from 110 s on are Eve's. The last at 360 s is
    // 370 s after the gun, which was set to 10 s before t0.
    QCOMPARE(times(live.rider(five)), (QList<qint64>{110 * s, 210 * s, 300 * s, 360 * s}));

    // Settings and start list stand before the start, in the same order in which the live race was
    // given them.
    QVector<RaceJournalEntry> journal{
        RaceJournalEntry::action(RaceJournalEntry::NewRace, t0),
        RaceJournalEntry::action(RaceJournalEntry::Settings, t0, RaceJournalActions::settingsData(settings)),
        RaceJournalEntry::action(RaceJournalEntry::StartList, t0,
                                 RaceRebuild::startListData(QStringLiteral("riders.csv"), riders)),
        RaceJournalEntry::action(RaceJournalEntry::Start, t0)};
    for (const Step &step : steps)
        journal.append(step.entry());
    journal.append(RaceJournalEntry::action(RaceJournalEntry::Stop, t0 + 400 * s));

    // Through the journal's own lines, as a file would give them.
    QVector<RaceJournalEntry> parsed;
    for (const RaceJournalEntry &entry : qAsConst(journal)) {
        QByteArray line = entry.toLine();
        // toLine() ends the line with its newline, which is cut off because fromLine() gets the
        // bare line.
        line.chop(1);
        RaceJournalEntry back;
        QString why;
        QVERIFY2(RaceJournalEntry::fromLine(line.constData(), line.size(), &back, &why), qPrintable(why));
        parsed.append(back);
    }

    Race replayed;
    RaceRebuild rebuild;
    QVERIFY2(rebuild.rebuild(parsed, replayed), qPrintable(rebuild.errorString()));
    rebuild.finish(replayed);
    // None of the corrections accepted live may be refused in the replay.
    QCOMPARE(rebuild.refusedCorrections(), 0);
    // Cy is third on the list, and his own start has to survive the way through the journal. Ada's
    // wave is checked the same way.
    QCOMPARE(replayed.startList().at(2).startOffsetMs, 30 * s);
    QCOMPARE(replayed.startList().at(0).wave, elite.name);
    QCOMPARE(replayed.gunMs(), t0 - 10 * s);
    QCOMPARE(replayed.waveStartMs(elite.name), t0 + 65 * s);
    QCOMPARE(replayed.waitingReads(), live.waitingReads());
    QCOMPARE(dump(replayed.riders()), dump(live.riders()));
    QCOMPARE(table(results(replayed)), expected);
    // The list of corrections has to be rebuilt too, not only its effect, or an operator could not
    // undo after a restart what was undoable before.
    QCOMPARE(replayed.undoText(), live.undoText());
    // Undone in the replay as in the race: the tag goes back to nobody.
    QVERIFY(replayed.undo());
    QVERIFY(live.undo());
    QCOMPARE(dump(replayed.riders()), dump(live.riders()));
}

// Feeds settings and a start list without the newer keys through the same replay and expects the
// rules that applied then: everyone starts with the gun and finishes at the first own passage
// after the time.
void tst_RaceRules::oldJournalSettingsReplayAsBefore()
{
    // As journals were written before the finish rule, the first passage's
    // meaning and waves: riders in category "Fun" ride from the gun.
    const QJsonObject old{{QStringLiteral("lostMs"), 1000.0},
                          {QStringLiteral("ignoreMs"), 1000.0},
                          {QStringLiteral("minLapMs"), 0.0},
                          {QStringLiteral("passage"), QStringLiteral("first")},
                          {QStringLiteral("strongestWindowMs"), 1000.0},
                          {QStringLiteral("length"), QStringLiteral("duration")},
                          {QStringLiteral("durationMs"), 300000.0}};
    // The keys for finish, first passage and waves are absent from the object, so the values
    // checked below are those that absence stands for.
    RaceSettings settings;
    QVERIFY(RaceJournalActions::settingsFromData(old, &settings));
    QCOMPARE(settings.finish, RaceSettings::EachAfterTime);
    QCOMPARE(settings.firstPassage, RaceSettings::StartsLap);
    QVERIFY(settings.waves.isEmpty());
    // What such settings write is what was written then.
    QCOMPARE(RaceJournalActions::settingsData(settings), old);

    // The riders have neither a wave nor a start of their own. Their category is named like a wave
    // of other tests, but without such a wave in the settings it has no effect.
    const QJsonObject list{
        {QStringLiteral("file"), QStringLiteral("riders.csv")},
        {QStringLiteral("riders"),
         QJsonArray{QJsonObject{{QStringLiteral("bib"), QStringLiteral("1")},
                                {QStringLiteral("name"), QStringLiteral("Ada")},
                                {QStringLiteral("category"), QStringLiteral("Fun")},
                                {QStringLiteral("tags"), QJsonArray{QStringLiteral("e2000001")}}},
                    QJsonObject{{QStringLiteral("bib"), QStringLiteral("2")},
                                {QStringLiteral("name"), QStringLiteral("Bea")},
                                {QStringLiteral("category"), QStringLiteral("Fun")},
                                {QStringLiteral("tags"), QJsonArray{QStringLiteral("e2000002")}}}}}};
    QVector<RaceJournalEntry> journal{RaceJournalEntry::action(RaceJournalEntry::NewRace, t0),
                                      RaceJournalEntry::action(RaceJournalEntry::Settings, t0, old),
                                      RaceJournalEntry::action(RaceJournalEntry::StartList, t0, list),
                                      RaceJournalEntry::action(RaceJournalEntry::Start, t0)};
    // Ada's 5:10 is the first passage at or after 5:00 and finishes her.
    for (qint64 at : {10, 110, 210, 310, 410})
        journal.append(RaceJournalEntry::fromRead(read(tagA, at * s)));
    for (qint64 at : {20, 150, 290})
        journal.append(RaceJournalEntry::fromRead(read(tagB, at * s)));
    // The reads were appended rider by rider and have to be in order of time for the replay. The
    // first four entries, from NewRace to Start, are left out of the sort and stay in front.
    std::stable_sort(journal.begin() + 4, journal.end(),
                     [](const RaceJournalEntry &a, const RaceJournalEntry &b) { return a.atMs < b.atMs; });
    Race race;
    RaceRebuild rebuild;
    QVERIFY2(rebuild.rebuild(journal, race), qPrintable(rebuild.errorString()));
    rebuild.finish(race);
    QVERIFY(race.waves().isEmpty());
    QCOMPARE(race.waitingReads(), 0);
    // Ada's fourth passage at 310 s is past the 300 s and finishes her with three laps, so the one
    // at 410 s comes after. Bea's last is at 290 s, so she is not finished.
    QCOMPARE(statuses(race.rider(QStringLiteral("1"))), QStringLiteral("CCCCA"));
    QCOMPARE(table(results(race)),
             (QStringList{QStringLiteral("1 r1 3L 310000 fin"), QStringLiteral("2 r2 2L 290000")}));
}

// Writes settings and a start list and reads them back without a race. The two waves between them
// use both kinds of start and both kinds of length.
void tst_RaceRules::settingsRoundTrip()
{
    RaceSettings settings = quick();
    settings.length = RaceSettings::Duration;
    settings.durationMs = 3600 * s;
    settings.finish = RaceSettings::LeaderAfterTime;
    settings.firstPassage = RaceSettings::EndsLap;
    RaceWave elite;
    elite.name = QStringLiteral("Elite");
    elite.startTimeOfDayMs = QTime(10, 5).msecsSinceStartOfDay();
    elite.durationMs = 1800 * s;
    RaceWave kids;
    kids.name = QStringLiteral("Kids");
    kids.startOffsetMs = 60 * s;
    kids.laps = 2;
    settings.waves = {elite, kids};
    RaceSettings back;
    QVERIFY(RaceJournalActions::settingsFromData(RaceJournalActions::settingsData(settings), &back));
    QCOMPARE(back.finish, settings.finish);
    QCOMPARE(back.firstPassage, settings.firstPassage);
    // The size is checked first because at() must not be asked for a wave that did not come back.
    QCOMPARE(back.waves.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(back.waves.at(i).name, settings.waves.at(i).name);
        QCOMPARE(back.waves.at(i).startTimeOfDayMs, settings.waves.at(i).startTimeOfDayMs);
        QCOMPARE(back.waves.at(i).startOffsetMs, settings.waves.at(i).startOffsetMs);
        QCOMPARE(back.waves.at(i).laps, settings.waves.at(i).laps);
        QCOMPARE(back.waves.at(i).durationMs, settings.waves.at(i).durationMs);
    }

    RaceRider own(QStringLiteral("7"), QStringLiteral("Eve"), QStringLiteral("TT"), {tagA});
    own.startTimeOfDayMs = QTime(10, 7, 30).msecsSinceStartOfDay();
    RaceRider waved = rider(QStringLiteral("8"), tagB, QString(), QStringLiteral("Kids"));
    QList<RaceRider> riders;
    QVERIFY(RaceRebuild::ridersFromData(RaceRebuild::startListData(QStringLiteral("x.csv"), {own, waved}), &riders));
    QCOMPARE(riders.size(), 2);
    QCOMPARE(riders.at(0).startTimeOfDayMs, own.startTimeOfDayMs);
    // A start given as a time of day leaves the offset at -1, its mark for not given, and reading
    // the list back must not turn that into an offset of zero.
    QCOMPARE(riders.at(0).startOffsetMs, qint64(-1));
    QCOMPARE(riders.at(1).wave, QStringLiteral("Kids"));
    // Belonging to a wave is no start of one's own, so such a rider goes with the wave.
    QVERIFY(!riders.at(1).hasOwnStart());
}

// Runs the tests with a core application and without a display. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RaceRules)
#include "tst_racerules.moc"
