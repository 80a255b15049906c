/*
 * Checks how a results machine builds its race from messages alone. Payloads made by the helpers
 * enter the subscriber through take(), through receive(), which also holds them against the clock,
 * the sender and the race key, or through an attached transport. Finish passings go into the race
 * and those of other points into split races. What was accepted is signalled by received(), which
 * stands in for the journal here: taking those payloads again must give the same course. Two
 * courses are compared as text through dump().
 */
#include "racesubscriber.h"

#include "fakemqtttransport.h"
#include "race.h"
#include "racecourse.h"
#include "racemessagesignature.h"
#include "raceresults.h"
#include "racestartmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace {

const QByteArray tagA = QByteArray::fromHex("e2000001");
const QByteArray tagB = QByteArray::fromHex("e2000002");
const QString riderA = QStringLiteral("1");
const QString riderB = QStringLiteral("2");
const QString raceId = QStringLiteral("spring-cup");
const QString finishSource = QStringLiteral("fin1");
const QString finishSource2 = QStringLiteral("fin2");
const QString hillSource = QStringLiteral("hill1");
const QString hillName = QStringLiteral("Hill");

RaceTimingPoint point(const QString &name, RaceTimingPoint::Role role)
{
    RaceTimingPoint p;
    p.name = name;
    p.role = role;
    return p;
}

// Built during static initialisation from hillName above. Within one file such objects are
// initialised in the order they are defined, so these two have to stay below it.
const RaceTimingPoint finish = point(QStringLiteral("Finish"), RaceTimingPoint::Finish);
const RaceTimingPoint hill = point(hillName, RaceTimingPoint::Split);

// Returns the message still open to change, so a test can alter the race, id or reader before it
// is encoded. The id depends only on source, point name and passage number: the same three with
// another time make a message under the same id.
RacePassingMessage passingMessage(const QString &source, const RaceTimingPoint &at, int passageId,
                                  const QByteArray &tag, qint64 atMs)
{
    RacePassingMessage m;
    m.type = RacePassingMessage::Passing;
    m.id = RacePassingMessage::passingId(source, at.name, passageId);
    m.source = source;
    m.race = raceId;
    m.point = at;
    m.tagId = tag;
    m.atMs = atMs;
    m.hasRssi = true;
    m.rssi = -50;
    m.antenna = 1;
    m.reader = source + QStringLiteral("-reader");
    return m;
}

QByteArray passing(const QString &source, const RaceTimingPoint &at, int passageId, const QByteArray &tag,
                   qint64 atMs)
{
    return passingMessage(source, at, passageId, tag, atMs).toJson();
}

QByteArray start(const QString &source, qint64 atMs, const QString &wave = QString())
{
    RaceStartMessage m;
    m.source = source;
    m.race = raceId;
    m.atMs = atMs;
    // Empty for the start of the whole race; a name makes it the start of that wave alone.
    m.wave = wave;
    return m.toJson();
}

// The sequence goes into the correction's own id, while passingId names the passing it is about.
// The time counts for a move only, so the other kinds leave it 0.
QByteArray correction(const QString &source, const RaceTimingPoint &at, int sequence,
                      RacePassingMessage::Kind kind, const QString &passingId, qint64 atMs = 0)
{
    RacePassingMessage m;
    m.type = RacePassingMessage::Correction;
    m.id = RacePassingMessage::correctionId(source, at.name, sequence);
    m.source = source;
    m.race = raceId;
    m.point = at;
    m.kind = kind;
    m.passing = passingId;
    m.atMs = atMs;
    return m.toJson();
}

RaceSettings settings()
{
    // Passings of one rider up to lost plus ignore, 2000 ms, after a passage belong to it. The
    // rows of twoSourcesAtTheFinishCountOnce() lie on both sides of that limit.
    RaceSettings s;
    s.lostMs = 1000;
    s.ignoreMs = 1000;
    return s;
}

// A results machine: a course that nothing reads into but the subscriber.
struct Fixture
{
    // An empty list of points means that every point is followed, not none.
    explicit Fixture(const QStringList &points = QStringList())
        : course(&race)
        , subscriber(&course, raceId, points)
    {
        race.setSettings(settings());
        race.setRiders({RaceRider{riderA, QStringLiteral("Ada"), {}, {tagA}},
                        RaceRider{riderB, QStringLiteral("Bea"), {}, {tagB}}});
    }

    Race race;
    RaceCourse course;
    RaceSubscriber subscriber;
};

QList<qint64> times(const RaceRiderLaps &r)
{
    QList<qint64> out;
    for (const RacePassage &p : r.passages)
        out << p.atMs;
    return out;
}

QString dumpPassages(const QVector<RaceRiderLaps> &riders)
{
    // Passage ids, status and the suspect mark are part of the text. Two courses with the same
    // times but differently numbered passages therefore count as different.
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

// Laps, passages and splits as the results machine shows them.
QString dump(const RaceCourse &course)
{
    QStringList parts{QStringLiteral("start %1").arg(course.race()->startMs()),
                      dumpPassages(course.race()->riders())};
    QStringList points = course.splitPoints();
    // Sorted, as the order of the points could reflect which of them was heard from first, and
    // that must not make two equal courses differ.
    points.sort();
    for (const QString &name : qAsConst(points))
        parts << name + QLatin1Char(':') << dumpPassages(course.splitRace(name)->riders());
    // The riders are named here in a fixed order, and laps and splits follow each, so the text
    // also covers what is derived from the passages.
    for (const QString &key : {riderA, riderB}) {
        parts << QStringLiteral("laps %1: %2").arg(key).arg(course.race()->lapCount(key));
        for (const RaceSplit &s : course.splits(key))
            parts << QStringLiteral("%1 %2 #%3 %4 lap=%5 split=%6")
                         .arg(key, s.point)
                         .arg(s.passageId)
                         .arg(s.atMs)
                         .arg(s.lap)
                         .arg(s.splitMs);
    }
    return parts.join(QLatin1Char('\n'));
}

// A race as two machines saw it: rider 1 on four laps, rider 2 on three,
// each passing the hill in between; every time distinct.
struct Feed
{
    QVector<QByteArray> finishes;
    QVector<QByteArray> splits;

    QVector<QByteArray> inOrder() const
    {
        // The time is inside the encoded message, so each is decoded to sort by it. All times in
        // the feed differ, which leaves just one possible order although std::sort doesn't keep
        // equal elements in place.
        QVector<QPair<qint64, QByteArray>> all;
        for (const QByteArray &m : finishes + splits) {
            RacePassingMessage decoded;
            RacePassingMessage::fromJson(m, &decoded, nullptr);
            all << qMakePair(decoded.atMs, m);
        }
        std::sort(all.begin(), all.end(),
                  [](const QPair<qint64, QByteArray> &a, const QPair<qint64, QByteArray> &b) {
                      return a.first < b.first;
                  });
        QVector<QByteArray> out;
        for (const auto &m : all)
            out << m.second;
        return out;
    }
};

Feed raceFeed()
{
    Feed feed;
    int finishId = 0;
    int splitId = 0;
    const qint64 base = 100000;
    // Rider 1 crosses the line five times and rider 2 four times. The first crossing completes no
    // lap, which gives four laps and three. In the first round rider 1 is at the line at 100100
    // and the hill at 104100, rider 2 at 100600 and 107300.
    for (int lap = 0; lap < 5; ++lap) {
        feed.finishes << passing(finishSource, finish, ++finishId, tagA, base + lap * 10000 + 100);
        feed.splits << passing(hillSource, hill, ++splitId, tagA, base + lap * 10000 + 4100);
        if (lap < 4) {
            feed.finishes << passing(finishSource, finish, ++finishId, tagB, base + lap * 12000 + 600);
            feed.splits << passing(hillSource, hill, ++splitId, tagB, base + lap * 12000 + 7300);
        }
    }
    // A hill passing before anyone crossed the line.
    feed.splits.prepend(passing(hillSource, hill, ++splitId, tagB, base - 3000));
    return feed;
}

} // namespace

class tst_RaceSubscriber : public QObject
{
    Q_OBJECT

private slots:
    void duplicatesDroppedAndCounted();
    void notForUs_data();
    void notForUs();
    void anyArrivalOrderGivesTheSameResults_data();
    void anyArrivalOrderGivesTheSameResults();
    void twoSourcesAtTheFinishCountOnce_data();
    void twoSourcesAtTheFinishCountOnce();
    void correctionBeforeItsPassingIsHeld_data();
    void correctionBeforeItsPassingIsHeld();
    void corrections_data();
    void corrections();
    void attachSubscribesAndTakes();
    void refusesWhatTheRaceMachinesDidNotSend_data();
    void refusesWhatTheRaceMachinesDidNotSend();
    void signedRaceTakesOnlyMessagesSignedWithItsKey_data();
    void signedRaceTakesOnlyMessagesSignedWithItsKey();
    void totalsRunFromTheStartMessage_data();
    void totalsRunFromTheStartMessage();
    void laterStarts_data();
    void laterStarts();
};

void tst_RaceSubscriber::duplicatesDroppedAndCounted()
{
    Fixture f;
    QSignalSpy received(&f.subscriber, &RaceSubscriber::received);
    const QByteArray first = passing(finishSource, finish, 1, tagA, 1000);
    const QByteArray second = passing(finishSource, finish, 2, tagA, 11000);
    QVERIFY(f.subscriber.take(first));
    QVERIFY(f.subscriber.take(second));
    // Two passages make one lap, as the first only begins it.
    QCOMPARE(f.race.lapCount(riderA), 1);

    QString why;
    QVERIFY(!f.subscriber.take(first, &why));
    // A copy is turned away without a reason, which tells it apart from a message that can't be
    // read.
    QVERIFY(why.isEmpty());
    // Same id, other content (a sender's resend after a crash): still a copy.
    QVERIFY(!f.subscriber.take(passing(finishSource, finish, 2, tagA, 11200)));
    // The id alone decides: the second copy said 11200, and the passage stays at 11000.
    QCOMPARE(f.subscriber.duplicates(), 2);
    QCOMPARE(f.subscriber.passings(), 2);
    QCOMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).toByteArray(), second);
    QCOMPARE(times(f.race.rider(riderA)), (QList<qint64>{1000, 11000}));

    // An old correction that comes again undoes nothing that followed it.
    const QString id = RacePassingMessage::passingId(finishSource, finish.name, 2);
    const QByteArray withdraw = correction(finishSource, finish, 1, RacePassingMessage::Withdraw, id);
    QVERIFY(f.subscriber.take(withdraw));
    QVERIFY(f.subscriber.take(correction(finishSource, finish, 2, RacePassingMessage::Restore, id)));
    // The withdraw's id is known by now, so it is dropped. Applied a second time it would take
    // away the passage that the restore brought back.
    QVERIFY(!f.subscriber.take(withdraw));
    QCOMPARE(f.subscriber.duplicates(), 3);
    QCOMPARE(times(f.race.rider(riderA)), (QList<qint64>{1000, 11000}));
    // Two passings and two corrections. The three copies were not signalled, so a journal does not
    // grow with them.
    QCOMPARE(received.count(), 4);
}

void tst_RaceSubscriber::notForUs_data()
{
    QTest::addColumn<QStringList>("points");
    QTest::addColumn<QByteArray>("payload");
    // True where the payload itself can't be understood, false where it is well formed but meant
    // for another race, point or wave. The second sort is passed over silently.
    QTest::addColumn<bool>("reasonGiven");

    RacePassingMessage otherRace = passingMessage(finishSource, finish, 1, tagA, 1000);
    otherRace.race = QStringLiteral("autumn-cup");
    QTest::newRow("another race") << QStringList() << otherRace.toJson() << false;
    // The helpers write this test's race id, so the name is exchanged in the encoded text.
    QTest::newRow("another race's correction")
        << QStringList()
        << correction(finishSource, finish, 1, RacePassingMessage::Withdraw, otherRace.id)
               .replace("spring-cup", "autumn-cup")
        << false;
    QTest::newRow("a point not followed")
        << QStringList{finish.name} << passing(hillSource, hill, 1, tagA, 1000) << false;
    QTest::newRow("a finish not followed")
        << QStringList{hill.name} << passing(finishSource, finish, 1, tagA, 1000) << false;
    QTest::newRow("not a passing") << QStringList() << QByteArray("{\"v\":1,\"type\":\"state\"}") << true;
    QTest::newRow("another race's start") << QStringList() << start(finishSource, 900).replace("spring-cup", "autumn-cup")
                                          << false;
    // Waves are started otherwise: the race's start stays the race's.
    QTest::newRow("a wave's start") << QStringList() << start(finishSource, 900, QStringLiteral("Juniors")) << false;
    QTest::newRow("a start without its time")
        << QStringList() << QByteArray("{\"v\":1,\"type\":\"start\",\"src\":\"fin1\",\"race\":\"spring-cup\"}") << true;
    QTest::newRow("a start at a time that is no whole number")
        << QStringList() << start(finishSource, 900).replace("900", "900.5") << true;
    QTest::newRow("not JSON") << QStringList() << QByteArray("E2000001 1000") << true;
}

void tst_RaceSubscriber::notForUs()
{
    QFETCH(QStringList, points);
    QFETCH(QByteArray, payload);
    QFETCH(bool, reasonGiven);

    Fixture f(points);
    QSignalSpy received(&f.subscriber, &RaceSubscriber::received);
    QString why;
    QVERIFY(!f.subscriber.take(payload, &why));
    QCOMPARE(!why.isEmpty(), reasonGiven);
    // A message passed over leaves no trace: it is not counted, not signalled, starts no race and
    // creates no split point.
    QCOMPARE(f.subscriber.passings(), 0);
    QCOMPARE(f.subscriber.duplicates(), 0);
    QCOMPARE(received.count(), 0);
    QVERIFY(!f.race.isStarted());
    QVERIFY(f.course.splitPoints().isEmpty());

    // What is for us still comes through.
    const RaceTimingPoint followed = points.isEmpty() || points.contains(finish.name) ? finish : hill;
    QVERIFY(f.subscriber.take(passing(finishSource, followed, 1, tagA, 1000)));
    QCOMPARE(f.subscriber.passings(), 1);
}

void tst_RaceSubscriber::anyArrivalOrderGivesTheSameResults_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("startedBefore");

    // Each order runs with the race started beforehand and without. In the second case the start
    // has to be worked out from the passings, in whatever order they come.
    for (bool started : {true, false}) {
        const char *how = started ? "race started" : "started by the first passing";
        for (const char *order : {"in order", "reversed", "split backlog after finish",
                                  "finish backlog after split", "shuffled 1", "shuffled 2"})
            QTest::addRow("%s, %s", order, how) << QString::fromLatin1(order) << started;
    }
}

void tst_RaceSubscriber::anyArrivalOrderGivesTheSameResults()
{
    QFETCH(QString, order);
    QFETCH(bool, startedBefore);
    const Feed feed = raceFeed();

    // The reference takes the feed in order of time. The fixture further down takes the same
    // messages in the row's order and must end up the same.
    Fixture reference;
    if (startedBefore)
        QVERIFY(reference.race.start(90000));
    for (const QByteArray &m : feed.inOrder())
        QVERIFY(reference.subscriber.take(m));

    QVector<QByteArray> arrivals;
    if (order == QLatin1String("in order")) {
        arrivals = feed.inOrder();
    } else if (order == QLatin1String("reversed")) {
        arrivals = feed.inOrder();
        std::reverse(arrivals.begin(), arrivals.end());
    } else if (order == QLatin1String("split backlog after finish")) {
        // One machine was cut off and delivers everything at the end, so each hill passing arrives
        // when the whole race at the line is already known.
        arrivals = feed.finishes + feed.splits;
    } else if (order == QLatin1String("finish backlog after split")) {
        arrivals = feed.splits + feed.finishes;
    } else {
        arrivals = feed.inOrder();
        // The digit at the end of the row's name is the seed, so a shuffle that fails comes out
        // the same on the next run.
        QRandomGenerator random{order.right(1).toUInt()};
        std::shuffle(arrivals.begin(), arrivals.end(), random);
    }

    Fixture f;
    if (startedBefore)
        QVERIFY(f.race.start(90000));
    for (const QByteArray &m : qAsConst(arrivals))
        QVERIFY(f.subscriber.take(m));

    // Covers passage ids too, so these can't depend on the order of arrival either.
    QCOMPARE(dump(f.course), dump(reference.course));
    // 97000 is the hill passing 3000 before the feed's base. In the reversed order it comes last,
    // so the start must move back as earlier passings turn up.
    QCOMPARE(f.race.startMs(), startedBefore ? qint64(90000) : qint64(97000));
    QCOMPARE(f.race.lapCount(riderA), 4);
    QCOMPARE(f.race.lapCount(riderB), 3);
    QCOMPARE(f.course.splits(riderA).size(), 5);
    QCOMPARE(f.course.splits(riderB).size(), 5);
    // Rider 2 was at the hill at 97000, before first crossing the line, which counts as lap 0. The
    // next hill passing, at 107300, follows the crossing at 100600: lap 1 with a split of 6700.
    QCOMPARE(f.course.splits(riderB).at(0).lap, 0);
    QCOMPARE(f.course.splits(riderB).at(1).lap, 1);
    QCOMPARE(f.course.splits(riderB).at(1).splitMs, qint64(6700));
    QCOMPARE(f.subscriber.passings(), feed.finishes.size() + feed.splits.size());
}

void tst_RaceSubscriber::twoSourcesAtTheFinishCountOnce_data()
{
    QTest::addColumn<qint64>("secondMs");
    QTest::addColumn<bool>("secondArrivesFirst");
    QTest::addColumn<QList<qint64>>("passages");

    // The first source saw the rider at 0 and at 10000; lost 1 s, ignore 1 s.
    QTest::newRow("300 ms later") << qint64(10300) << false << QList<qint64>{0, 10000};
    QTest::newRow("300 ms later, arriving first") << qint64(10300) << true << QList<qint64>{0, 10000};
    // The earlier of the two sightings gives the passage its time, even when it arrives after the
    // passage was made from the later one.
    QTest::newRow("300 ms earlier, arriving late") << qint64(9700) << false << QList<qint64>{0, 9700};
    QTest::newRow("in the ignore window") << qint64(11500) << false << QList<qint64>{0, 10000};
    QTest::newRow("at lost plus ignore") << qint64(12000) << false << QList<qint64>{0, 10000};
    QTest::newRow("beyond lost plus ignore: a passage of its own")
        << qint64(12001) << false << QList<qint64>{0, 10000, 12001};
}

void tst_RaceSubscriber::twoSourcesAtTheFinishCountOnce()
{
    QFETCH(qint64, secondMs);
    QFETCH(bool, secondArrivesFirst);
    QFETCH(QList<qint64>, passages);

    Fixture f;
    QVERIFY(f.race.start(0));
    // The other machine calls its finish line otherwise: it is one line still.
    const RaceTimingPoint otherFinish = point(QStringLiteral("Line B"), RaceTimingPoint::Finish);
    const QByteArray second = passing(finishSource2, otherFinish, 1, tagA, secondMs);
    QVERIFY(f.subscriber.take(passing(finishSource, finish, 1, tagA, 0)));
    if (secondArrivesFirst)
        QVERIFY(f.subscriber.take(second));
    QVERIFY(f.subscriber.take(passing(finishSource, finish, 2, tagA, 10000)));
    if (!secondArrivesFirst)
        QVERIFY(f.subscriber.take(second));

    QCOMPARE(times(f.race.rider(riderA)), passages);
    // Holds for all rows: a sighting merged into a passage adds no lap, one beyond the limit adds
    // one.
    QCOMPARE(f.race.lapCount(riderA), passages.size() - 1);
    QVERIFY(f.course.splitPoints().isEmpty());
    // Counts messages taken, so a passing merged into another's passage is still included.
    QCOMPARE(f.subscriber.passings(), 3);
}

void tst_RaceSubscriber::correctionBeforeItsPassingIsHeld_data()
{
    QTest::addColumn<QStringList>("corrections");
    QTest::addColumn<QList<qint64>>("passages");

    // Passings at 0, 10000 (the one corrected, which comes last) and 20000.
    QTest::newRow("withdraw") << QStringList{"withdraw"} << QList<qint64>{0, 20000};
    QTest::newRow("move") << QStringList{"move 12000"} << QList<qint64>{0, 12000, 20000};
    QTest::newRow("withdraw, restore") << QStringList{"withdraw", "restore"} << QList<qint64>{0, 10000, 20000};
    QTest::newRow("move twice") << QStringList{"move 12000", "move 13000"} << QList<qint64>{0, 13000, 20000};
    QTest::newRow("withdraw, restore, withdraw") << QStringList{"withdraw", "restore", "withdraw"}
                                       << QList<qint64>{0, 20000};
}

void tst_RaceSubscriber::correctionBeforeItsPassingIsHeld()
{
    QFETCH(QStringList, corrections);
    QFETCH(QList<qint64>, passages);

    Fixture f;
    QVERIFY(f.race.start(0));
    const QString id = RacePassingMessage::passingId(finishSource, finish.name, 2);
    QVERIFY(f.subscriber.take(passing(finishSource, finish, 1, tagA, 0)));
    QVERIFY(f.subscriber.take(passing(finishSource, finish, 3, tagA, 20000)));
    int sequence = 0;
    // The sequence goes up with each correction and gives it an id of its own. With one id for
    // all, the second withdraw of the last row would be dropped as a copy.
    for (const QString &c : qAsConst(corrections)) {
        const QStringList words = c.split(QLatin1Char(' '));
        const RacePassingMessage::Kind kind = words.at(0) == QLatin1String("withdraw") ? RacePassingMessage::Withdraw
            : words.at(0) == QLatin1String("restore")                                  ? RacePassingMessage::Restore
                                                                                       : RacePassingMessage::Move;
        QVERIFY(f.subscriber.take(
            correction(finishSource, finish, ++sequence, kind, id, words.size() > 1 ? words.at(1).toLongLong() : 0)));
    }
    // Nothing to correct yet.
    QCOMPARE(times(f.race.rider(riderA)), (QList<qint64>{0, 20000}));

    QVERIFY(f.subscriber.take(passing(finishSource, finish, 2, tagA, 10000)));
    // The corrections held take effect in their order: after "move 12000" and "move 13000" the
    // passage is at 13000, and after "withdraw" and "restore" it is back at 10000.
    QCOMPARE(times(f.race.rider(riderA)), passages);
    QCOMPARE(f.race.lapCount(riderA), passages.size() - 1);
}

void tst_RaceSubscriber::corrections_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QList<qint64>>("passages");

    // Passings of rider 1 at 1000, 11000 (the one corrected) and 21000.
    for (const RaceTimingPoint::Role role : {RaceTimingPoint::Finish, RaceTimingPoint::Split}) {
        const char *at = role == RaceTimingPoint::Finish ? "finish" : "split";
        QTest::addRow("%s: withdraw", at) << int(role) << QStringList{"withdraw"} << QList<qint64>{1000, 21000};
        QTest::addRow("%s: withdraw, restore", at)
            << int(role) << QStringList{"withdraw", "restore"} << QList<qint64>{1000, 11000, 21000};
        QTest::addRow("%s: move", at) << int(role) << QStringList{"move 13000"} << QList<qint64>{1000, 13000, 21000};
        QTest::addRow("%s: move earlier", at)
            << int(role) << QStringList{"move 4000"} << QList<qint64>{1000, 4000, 21000};
        // The restore brings the passage back at 13000, where the move had put it, and not at its
        // first time of 11000.
        QTest::addRow("%s: move, withdraw, restore", at)
            << int(role) << QStringList{"move 13000", "withdraw", "restore"} << QList<qint64>{1000, 13000, 21000};
        // A passing that arrives late still counts, while the one withdrawn stays out.
        QTest::addRow("%s: withdraw, then a late passing", at)
            << int(role) << QStringList{"withdraw", "late 6000"} << QList<qint64>{1000, 6000, 21000};
    }
}

void tst_RaceSubscriber::corrections()
{
    QFETCH(int, role);
    QFETCH(QStringList, operations);
    QFETCH(QList<qint64>, passages);

    const RaceTimingPoint at = role == RaceTimingPoint::Finish ? finish : hill;
    const QString source = role == RaceTimingPoint::Finish ? finishSource : hillSource;
    Fixture f;
    QVERIFY(f.race.start(0));
    for (int i = 0; i < 3; ++i)
        QVERIFY(f.subscriber.take(passing(source, at, i + 1, tagA, 1000 + i * 10000)));
    // Passing 2 is the one at 11000; passings 1 and 3 are there to show that its neighbours stay
    // untouched.
    const QString id = RacePassingMessage::passingId(source, at.name, 2);

    int sequence = 0;
    for (const QString &operation : qAsConst(operations)) {
        const QStringList words = operation.split(QLatin1Char(' '));
        const QString &verb = words.at(0);
        QByteArray message;
        if (verb == QLatin1String("withdraw"))
            message = correction(source, at, ++sequence, RacePassingMessage::Withdraw, id);
        else if (verb == QLatin1String("restore"))
            message = correction(source, at, ++sequence, RacePassingMessage::Restore, id);
        else if (verb == QLatin1String("move"))
            message = correction(source, at, ++sequence, RacePassingMessage::Move, id, words.at(1).toLongLong());
        else if (verb == QLatin1String("late"))
            message = passing(source, at, 4, tagA, words.at(1).toLongLong());
        else
            QFAIL(qPrintable(operation));
        QVERIFY(f.subscriber.take(message));
    }

    // The hill's race is looked up only now, after its passings arrived: the course knows no split
    // point before the first message for it.
    const Race *line = role == RaceTimingPoint::Finish ? &f.race : f.course.splitRace(hill.name);
    QVERIFY(line);
    QCOMPARE(times(line->rider(riderA)), passages);
    if (role == RaceTimingPoint::Split) {
        QCOMPARE(f.course.splits(riderA).size(), passages.size());
        // What happens at a split must not add passages at the finish, where it would count as
        // laps.
        QCOMPARE(f.race.rider(riderA).passages.size(), 0);
    } else {
        QCOMPARE(f.race.lapCount(riderA), passages.size() - 1);
    }
}

void tst_RaceSubscriber::attachSubscribesAndTakes()
{
    FakeMqttTransport all;
    Fixture everything;
    everything.subscriber.attach(&all);
    // Attached while the link is down, the subscriber asks for nothing yet; the subscriptions
    // follow with the connect.
    QVERIFY(all.subscriptions.isEmpty());
    all.bringUp();
    // With no points listed, the single-level wildcard + stands where the point's name would be,
    // so one subscription covers points not heard of yet.
    QCOMPARE(all.subscriptions, (QByteArrayList{"zirkulo/spring-cup/start", "zirkulo/spring-cup/+/passings"}));
    // Subscribed again with every connect.
    all.drop();
    all.bringUp(true);
    // Two topics for each of two connects.
    QCOMPARE(all.subscriptions.size(), 4);

    FakeMqttTransport some;
    some.bringUp();
    Fixture listed({finish.name, hill.name});
    // This link is up already, so attaching has to subscribe at once, with one topic per listed
    // point and no wildcard.
    listed.subscriber.attach(&some);
    QCOMPARE(some.subscriptions, (QByteArrayList{"zirkulo/spring-cup/start", "zirkulo/spring-cup/Finish/passings",
                                                 "zirkulo/spring-cup/Hill/passings"}));

    // Its passings are of the first second of 1970, as is its clock.
    listed.subscriber.setClock([] { return qint64(1000); });
    QSignalSpy refused(&listed.subscriber, &RaceSubscriber::refused);
    some.deliver("zirkulo/spring-cup/Finish/passings", passing(finishSource, finish, 1, tagA, 1000));
    some.deliver("zirkulo/spring-cup/Finish/passings", passing(finishSource, finish, 1, tagA, 1000));
    QCOMPARE(listed.subscriber.passings(), 1);
    QCOMPARE(listed.subscriber.duplicates(), 1);
    QCOMPARE(times(listed.race.rider(riderA)), QList<qint64>{1000});
    // A copy is no fault; a message nobody can read is, said once per kind.
    QCOMPARE(refused.count(), 0);
    some.deliver("zirkulo/spring-cup/Finish/passings", "garbage");
    some.deliver("zirkulo/spring-cup/Finish/passings", "garbage");
    some.deliver("zirkulo/spring-cup/Finish/passings", "{\"v\":2}");
    // Three messages were refused, but "garbage" came twice for the same reason and was reported
    // once. The other has a reason of its own, as the next check shows.
    QCOMPARE(refused.count(), 2);
    QVERIFY(refused.at(0).at(0).toString() != refused.at(1).at(0).toString());
}

namespace {

// The results machine's clock in the tests that need one: a race day.
const qint64 raceDayNow = 1779019200000; // 2026-05-17T12:00:00Z
// A clock that stands still, so that what counts as too far in the future does not depend on the
// day the tests run.
qint64 raceDayClock()
{
    return raceDayNow;
}
// One hour before the clock, which leaves room for the race's passings to lie in the past.
const qint64 raceDayStart = raceDayNow - 3600000;
const QString stranger = QStringLiteral("stranger");

QByteArray largeMessage()
{
    // The reader's name alone has MaxBytes characters, so the encoded message is longer than that.
    // The rest is in order: an id still free, a time within the race and a source already known.
    RacePassingMessage m = passingMessage(finishSource, finish, 3, tagB, raceDayStart + 30000);
    m.reader = QString(RacePassingMessage::MaxBytes, QLatin1Char('x'));
    return m.toJson();
}

} // namespace

void tst_RaceSubscriber::refusesWhatTheRaceMachinesDidNotSend_data()
{
    // Each payload is tried on a race started here and on one started by its first passing, as the
    // two know their start in different ways. The last row needs a start set here.
    QTest::addColumn<bool>("raceStarted");
    QTest::addColumn<QByteArray>("payload");

    const QString second = RacePassingMessage::passingId(finishSource, finish.name, 2);
    for (bool started : {false, true}) {
        const char *how = started ? "race started here" : "started by the first passing";
        QTest::addRow("a stranger's withdraw, %s", how)
            << started << correction(stranger, finish, 1, RacePassingMessage::Withdraw, second);
        QTest::addRow("a stranger's move, %s", how)
            << started << correction(stranger, finish, 1, RacePassingMessage::Move, second, raceDayStart + 15000);
        // Corrections that come before their passing are normally held. This one must not be, or
        // it would strike the real passing 3 when that arrives.
        QTest::addRow("a stranger's withdraw of a passing still to come, %s", how)
            << started
            << correction(stranger, finish, 1, RacePassingMessage::Withdraw,
                          RacePassingMessage::passingId(finishSource, finish.name, 3));
        RacePassingMessage preempt = passingMessage(stranger, finish, 3, tagB, raceDayStart + 20000);
        // The message names stranger as its source but carries an id of fin1. If it were taken,
        // the real passing 3 would later be dropped as a copy.
        preempt.id = RacePassingMessage::passingId(finishSource, finish.name, 3);
        QTest::addRow("a passing under the id the source will send next, %s", how) << started << preempt.toJson();
        // Only the start of the id is exchanged; the source in the message stays stranger. It is
        // the id of the real correction that the test sends afterwards.
        QTest::addRow("a correction under the source's next correction id, %s", how)
            << started
            << correction(stranger, finish, 1, RacePassingMessage::Withdraw, second)
                   .replace("\"id\":\"stranger/", "\"id\":\"fin1/");
        // Sent by the second finish source under an unused id, so it is the time that gets it
        // refused and not a clash with a passing already taken.
        QTest::addRow("a passing of 2000, %s", how)
            << started << passing(finishSource2, finish, 1, tagB, 946771200000); // 2000-01-02
        QTest::addRow("a passing of 2099, %s", how)
            << started << passing(finishSource2, finish, 1, tagB, 4070995200000); // 2099-01-02
        QTest::addRow("a passing a day ahead of the clock, %s", how)
            << started << passing(finishSource2, finish, 1, tagB, raceDayNow + 86400000);
        // The source may correct this passing and the id is free; the new time is what is out of
        // range.
        QTest::addRow("a move to 2099, %s", how)
            << started << correction(finishSource, finish, 1, RacePassingMessage::Move, second, 4070995200000);
        QTest::addRow("a message larger than allowed, %s", how) << started << largeMessage();
        QTest::addRow("a start of 2099, %s", how) << started << start(finishSource, 4070995200000);
        QTest::addRow("a start a day ahead of the clock, %s", how) << started << start(finishSource, raceDayNow + 86400000);
    }
    // The race was started 60 s before raceDayStart, so this passing lies 59 minutes ahead of the
    // start.
    QTest::newRow("a passing an hour before the start known here")
        << true << passing(finishSource2, finish, 1, tagB, raceDayStart - 3600000);
}

void tst_RaceSubscriber::refusesWhatTheRaceMachinesDidNotSend()
{
    QFETCH(bool, raceStarted);
    QFETCH(QByteArray, payload);

    Fixture f;
    f.subscriber.setClock(&raceDayClock);
    if (raceStarted)
        QVERIFY(f.race.start(raceDayStart - 60000));
    QSignalSpy received(&f.subscriber, &RaceSubscriber::received);
    // receive() and not take(): the refusals tested here belong to the way in from the network.
    QVERIFY(f.subscriber.receive(passing(finishSource, finish, 1, tagA, raceDayStart)));
    QVERIFY(f.subscriber.receive(passing(finishSource, finish, 2, tagA, raceDayStart + 11000)));
    // The whole course as text, so that a refused message can't change a passage, split or the
    // start unnoticed.
    const QString before = dump(f.course);

    QString why;
    QVERIFY(!f.subscriber.receive(payload, &why));
    QVERIFY2(!why.isEmpty(), "a refusal says why");
    QCOMPARE(f.subscriber.refusals(), 1);
    QCOMPARE(dump(f.course), before);
    // Nothing of it reaches the journal, to count again on a resume.
    QCOMPARE(received.count(), 2);

    // The real source's next passing and correction still count: nothing
    // took their ids.
    QVERIFY(f.subscriber.receive(passing(finishSource, finish, 3, tagA, raceDayStart + 22000)));
    QVERIFY(f.subscriber.receive(correction(finishSource, finish, 1, RacePassingMessage::Withdraw,
                                            RacePassingMessage::passingId(finishSource, finish.name, 3))));
    // The real withdraw has the id used by one of the refused rows and removes passing 3 again.
    // Two passages left show that both the passing and its correction took effect.
    QCOMPARE(times(f.race.rider(riderA)), (QList<qint64>{raceDayStart, raceDayStart + 11000}));
    // The start is the one set here or, without it, the time of the first passing. The refused
    // starts of other times left it alone.
    QCOMPARE(f.race.startMs(), raceStarted ? raceDayStart - 60000 : raceDayStart);
    QCOMPARE(f.subscriber.refusals(), 1);
}

void tst_RaceSubscriber::signedRaceTakesOnlyMessagesSignedWithItsKey_data()
{
    QTest::addColumn<QByteArray>("payload");

    const QByteArray key("a race key of 32 bytes, at least");
    // Passing 2, the same message that the test later sends properly signed, so each row also
    // shows that a refusal does not use up its id.
    const QByteArray plain = passing(finishSource, finish, 2, tagA, raceDayStart + 11000);
    QTest::newRow("unsigned") << plain;
    QTest::newRow("signed with another key") << RaceMessageSignature::sign("another key of some length", plain);
    const QByteArray signedPlain = RaceMessageSignature::sign(key, plain);
    QByteArray altered = signedPlain;
    // Inside the wrapper the message is a JSON string with its quotes escaped, so the search text
    // needs the backslashes too.
    altered.replace("\\\"rssi\\\":-50", "\\\"rssi\\\":-20");
    // Had the replacement found nothing, the row would hold a valid message and test the wrong
    // thing.
    QVERIFY(altered != signedPlain);
    QTest::newRow("altered after signing") << altered;
    QByteArray badMac = RaceMessageSignature::sign(key, plain);
    // The text searched for is 8 characters long, so the replacement begins at the first character
    // of the signature and overwrites four, leaving its length as it was.
    badMac.replace(badMac.indexOf("\"hmac\":\"") + 8, 4, "AAAA");
    QTest::newRow("a wrong signature") << badMac;
    // The complete wrapper but for "hmac", built by hand: a message that calls itself signed
    // without being so.
    const QJsonObject withoutMac{{QStringLiteral("v"), 1},
                                 {QStringLiteral("type"), QStringLiteral("signed")},
                                 {QStringLiteral("msg"), QString::fromUtf8(plain)}};
    QTest::newRow("no signature") << QJsonDocument(withoutMac).toJson(QJsonDocument::Compact);
    // A start unsigned or signed otherwise would move every total.
    const QByteArray startPlain = start(finishSource, raceDayStart - 1000);
    QTest::newRow("an unsigned start") << startPlain;
    QTest::newRow("a start signed with another key")
        << RaceMessageSignature::sign("another key of some length", startPlain);
}

void tst_RaceSubscriber::signedRaceTakesOnlyMessagesSignedWithItsKey()
{
    QFETCH(QByteArray, payload);

    // Has to be the same key as in the data function. With another, the altered rows would be
    // refused for their key and no longer for what was changed.
    const QByteArray key("a race key of 32 bytes, at least");
    Fixture f;
    f.subscriber.setClock(&raceDayClock);
    f.subscriber.setRaceKey(key);
    QSignalSpy received(&f.subscriber, &RaceSubscriber::received);
    const QByteArray first = passing(finishSource, finish, 1, tagA, raceDayStart);
    QVERIFY(f.subscriber.receive(RaceMessageSignature::sign(key, first)));
    // The journal keeps the message itself: a resume needs no key.
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), first);

    QString why;
    QVERIFY(!f.subscriber.receive(payload, &why));
    QVERIFY(!why.isEmpty());
    QCOMPARE(f.subscriber.refusals(), 1);
    QCOMPARE(received.count(), 1);
    QCOMPARE(times(f.race.rider(riderA)), QList<qint64>{raceDayStart});
    QCOMPARE(f.race.startMs(), raceDayStart);

    // What was refused took no id: the real one signed counts.
    const QByteArray second = passing(finishSource, finish, 2, tagA, raceDayStart + 11000);
    // Taken although a message with this id was refused in several rows: ids are noted only for
    // messages that passed.
    QVERIFY(f.subscriber.receive(RaceMessageSignature::sign(key, second)));
    QCOMPARE(times(f.race.rider(riderA)), (QList<qint64>{raceDayStart, raceDayStart + 11000}));

    // The journal's messages on a resume, unsigned as they were kept.
    Fixture resumed;
    // Even with a key set, take() accepts the messages unsigned. The signature is checked on the
    // way in by receive(), and what received() passes on is the message without its wrapper.
    resumed.subscriber.setRaceKey(key);
    for (const QVariantList &args : qAsConst(received))
        QVERIFY(resumed.subscriber.take(args.at(0).toByteArray()));
    QCOMPARE(dump(resumed.course), dump(f.course));
}


namespace {

// Totals by rider key, worked out from the race's passages and its start, so a changed start shows
// in every total.
QHash<QString, qint64> totals(const Race &race)
{
    QHash<QString, qint64> out;
    for (const RaceResultRow &row : RaceResults(race.riders(), race.startMs()).overall())
        out.insert(row.key, row.totalMs);
    return out;
}

// The passings of a race started at raceDayStart, on its machine's clock.
QVector<QByteArray> startedRace()
{
    // Rider 1 crosses the line at 4, 14 and 24 s, rider 2 at 4.5 and 15 s, and rider 1 passes the
    // hill at 9 s. The totals are therefore 24000 and 15000, and the hill split is 9000 - 4000 =
    // 5000.
    return {passing(finishSource, finish, 1, tagA, raceDayStart + 4000),
            passing(finishSource, finish, 2, tagB, raceDayStart + 4500),
            passing(hillSource, hill, 1, tagA, raceDayStart + 9000),
            passing(finishSource, finish, 3, tagA, raceDayStart + 14000),
            passing(finishSource, finish, 4, tagB, raceDayStart + 15000),
            passing(finishSource, finish, 5, tagA, raceDayStart + 24000)};
}

// A resume of the results machine (or a replay of its journal): the race
// started here as the journal says (-1: not), and what the journal kept
// taken again.
QString replayed(const QVector<QByteArray> &journalled, qint64 localStartMs)
{
    // A fresh fixture without key or clock, filled through take(), as the messages were checked
    // before they were kept.
    Fixture again;
    if (localStartMs >= 0)
        again.race.start(localStartMs);
    for (const QByteArray &m : journalled)
        again.subscriber.take(m);
    return dump(again.course);
}

QVector<QByteArray> journalled(const QSignalSpy &received)
{
    // The signal's only argument used here is the message as accepted, already out of its signed
    // wrapper.
    QVector<QByteArray> out;
    for (const QVariantList &args : received)
        out << args.at(0).toByteArray();
    return out;
}

} // namespace

void tst_RaceSubscriber::totalsRunFromTheStartMessage_data()
{
    QTest::addColumn<bool>("startedHere");
    QTest::addColumn<qint64>("localStartMs"); // the results process's own start
    // The start message goes in just before the passing with this index: 0 puts it first, 6 after
    // all six passings.
    QTest::addColumn<int>("startAfter");      // passings that come before the start message
    QTest::addColumn<bool>("signedRace");

    for (bool signedRace : {false, true}) {
        const char *how = signedRace ? "signed" : "unsigned";
        QTest::addRow("results started 1 s before the publisher, %s", how)
            << true << raceDayStart - 1000 << 0 << signedRace;
        QTest::addRow("results started 8 s after the publisher, %s", how)
            << true << raceDayStart + 8000 << 0 << signedRace;
        QTest::addRow("results started 8 s after, the start behind two passings, %s", how)
            << true << raceDayStart + 8000 << 2 << signedRace;
        QTest::addRow("results started 1 s before, the start behind every passing, %s", how)
            << true << raceDayStart - 1000 << 6 << signedRace;
        // This machine's own start lies after every passing of the race, the last being at 24 s.
        // The start message, which comes first here, must replace it for the passings to count.
        QTest::addRow("results started 10 min after the publisher, %s", how)
            << true << raceDayStart + 600000 << 0 << signedRace;
        QTest::addRow("started by the start message, %s", how) << false << qint64(0) << 0 << signedRace;
        QTest::addRow("started by the first passing, the start behind it, %s", how)
            << false << qint64(0) << 1 << signedRace;
    }
}

void tst_RaceSubscriber::totalsRunFromTheStartMessage()
{
    QFETCH(bool, startedHere);
    QFETCH(qint64, localStartMs);
    QFETCH(int, startAfter);
    QFETCH(bool, signedRace);

    const QByteArray key("a race key of 32 bytes, at least");
    // Signs a message or leaves it as it is, so that both kinds of race run through the same
    // steps.
    auto wrap = [&](const QByteArray &m) { return signedRace ? RaceMessageSignature::sign(key, m) : m; };
    Fixture f;
    f.subscriber.setClock(&raceDayClock);
    if (signedRace)
        f.subscriber.setRaceKey(key);
    if (startedHere)
        QVERIFY(f.race.start(localStartMs));
    QSignalSpy received(&f.subscriber, &RaceSubscriber::received);
    const QVector<QByteArray> passings = startedRace();
    for (int i = 0; i < passings.size(); ++i) {
        if (i == startAfter)
            QVERIFY(f.subscriber.receive(wrap(start(finishSource, raceDayStart))));
        QVERIFY(f.subscriber.receive(wrap(passings.at(i))));
    }
    // The loop ends before its index reaches the number of passings, so a start behind all of them
    // is sent here.
    if (startAfter == passings.size())
        QVERIFY(f.subscriber.receive(wrap(start(finishSource, raceDayStart))));

    // Whenever this machine started, and whatever came first: the
    // publisher's start.
    QCOMPARE(f.subscriber.refusals(), 0);
    QCOMPARE(f.subscriber.startSource(), finishSource);
    QCOMPARE(f.race.startMs(), raceDayStart);
    // The same in every row: the totals run from raceDayStart, however far off this machine's own
    // start was.
    const QHash<QString, qint64> expected{{riderA, 24000}, {riderB, 15000}};
    QCOMPARE(totals(f.race), expected);
    QCOMPARE(f.race.lapCount(riderA), 2);
    QCOMPARE(f.course.splits(riderA).size(), 1);
    QCOMPARE(f.course.splits(riderA).at(0).splitMs, qint64(5000));

    // The journal keeps the start as received, and a resume takes it again.
    QCOMPARE(received.count(), passings.size() + 1);
    const QString now = dump(f.course);
    // The replay begins with the same local start as the live run, or with none, and must bring
    // back the same course, down to passage ids.
    QCOMPARE(replayed(journalled(received), startedHere ? localStartMs : -1), now);
    // Ahead of the passings it holds the start against any start here.
    if (startAfter == 0) {
        // Tried with local starts an hour late and 5 s early. This holds only where the start
        // message is the first entry, as otherwise passings would meet the differing local start
        // before it.
        QCOMPARE(replayed(journalled(received), raceDayStart + 3600000), now);
        QCOMPARE(replayed(journalled(received), raceDayStart - 5000), now);
    }
}

void tst_RaceSubscriber::laterStarts_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("atMs");
    QTest::addColumn<bool>("afterAPassing");
    // The three outcomes of a second start: taken, refused, or neither, which means it was a copy
    // and is counted as a duplicate.
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("own"); // the first start is this machine's own (it sends passings too)

    const qint64 again = raceDayStart + 30000; // the publisher started again
    for (bool own : {false, true}) {
        const char *whose = own ? "this machine's start first" : "a start message first";
        // Until a passing has come the same source may start again, and the race moves to the new
        // time. Once one is in, the start stays, as a change would shift totals already shown.
        QTest::addRow("the same source again, before any passing, %s", whose)
            << finishSource << again << false << true << false << own;
        QTest::addRow("the same source again, after a passing, %s", whose)
            << finishSource << again << true << false << true << own;
        // A resumed publisher, or its answer to a resend: a copy.
        QTest::addRow("the same start again, before any passing, %s", whose)
            << finishSource << raceDayStart << false << false << false << own;
        QTest::addRow("the same start again, after a passing, %s", whose)
            << finishSource << raceDayStart << true << false << false << own;
        QTest::addRow("another source, before any passing, %s", whose)
            << finishSource2 << again << false << false << true << own;
        QTest::addRow("another source, after a passing, %s", whose)
            << finishSource2 << again << true << false << true << own;
        // Even an equal time doesn't make it a copy: the first start belongs to another source, so
        // this one is refused.
        QTest::addRow("another source at the same time, %s", whose)
            << finishSource2 << raceDayStart << false << false << true << own;
    }
}

void tst_RaceSubscriber::laterStarts()
{
    QFETCH(QString, source);
    QFETCH(qint64, atMs);
    QFETCH(bool, afterAPassing);
    QFETCH(bool, taken);
    QFETCH(bool, refused);
    QFETCH(bool, own);

    FakeMqttTransport transport;
    transport.bringUp();
    Fixture f;
    f.subscriber.setClock(&raceDayClock);
    f.subscriber.attach(&transport);
    // This machine's own start is 5 s off, so the check further down proves that the first start
    // from the publisher or setOwnStart() replaced it.
    QVERIFY(f.race.start(raceDayStart + 5000));
    QSignalSpy received(&f.subscriber, &RaceSubscriber::received);
    QSignalSpy told(&f.subscriber, &RaceSubscriber::refused);
    const QByteArray topic = RaceStartMessage::topic(raceId);
    if (own)
        f.subscriber.setOwnStart(finishSource, raceDayStart);
    else
        transport.deliver(topic, start(finishSource, raceDayStart));
    QCOMPARE(f.race.startMs(), raceDayStart);
    // Later than both starts, the first at 0 s and the repeated one at 30 s, so the passing is
    // valid whichever of them holds.
    const qint64 firstAt = raceDayStart + 40000;
    if (afterAPassing)
        transport.deliver("zirkulo/spring-cup/Finish/passings", passing(finishSource, finish, 1, tagA, firstAt));

    transport.deliver(topic, start(source, atMs));
    const qint64 startMs = taken ? atMs : raceDayStart;
    QCOMPARE(f.race.startMs(), startMs);
    // The source of the first start keeps its place whatever came second, as a start from another
    // source is never taken here.
    QCOMPARE(f.subscriber.startSource(), finishSource);
    QCOMPARE(f.subscriber.refusals(), refused ? 1 : 0);
    // Said, so the operator sees a start was left out.
    QCOMPARE(told.count(), refused ? 1 : 0);
    QCOMPARE(f.subscriber.duplicates(), !taken && !refused ? 1 : 0);
    // A start set by setOwnStart() is no message and isn't signalled. A start message first, then
    // a passing, then a refused start makes 1 + 1 + 0 = 2.
    QCOMPARE(received.count(), (own ? 0 : 1) + (afterAPassing ? 1 : 0) + (taken ? 1 : 0));

    // The passings count from the start taken, and a resume has the same.
    const qint64 secondAt = raceDayStart + 50000;
    transport.deliver("zirkulo/spring-cup/Finish/passings", passing(finishSource, finish, 2, tagA, secondAt));
    // The total is the last crossing less the start in force: 50000, or 20000 where the start at
    // 30 s was taken.
    QCOMPARE(totals(f.race).value(riderA), secondAt - startMs);
    // Left out for an own start, as that is not among the messages received and so can't come back
    // from them. In the other rows the start message is the first entry and overrides the local
    // start of 9 s.
    if (!own)
        QCOMPARE(replayed(journalled(received), raceDayStart + 9000), dump(f.course));
}

QTEST_GUILESS_MAIN(tst_RaceSubscriber)
#include "tst_racesubscriber.moc"
