/*
 * Checks how the hub turns published race states into numbered snapshots and hands them to waiting
 * threads. The tests publish clock, results and passings built by the fixtures and examine the
 * versions, JSON documents and passings of the snapshot. A version of a single part holds the
 * overall version at which that part last changed. A reader passes the version it has to
 * waitForNewer and gets the newest snapshot, so it may skip some in between. passingsAdded then
 * tells how many passings are new on top, or -1 if the list changed in another way.
 */
#include "liveresultshub.h"

#include "liveresultsfixture.h"
#include "../race/raceresultsfixture.h"

#include <QJsonDocument>
#include <QtTest>

#include <thread>

using namespace LiveResultsFixture;

namespace {

// Long enough never to run out in a test that expects a wake-up.
constexpr int Forever = 60000;

// Text that is not a JSON object gives an empty object, so the lookups in the tests then find
// nothing and the comparisons fail.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Passings with the given ids, newest first; 100 + id is that passage
// corrected to another time.
QVector<RacePassing> passingsOf(const QVector<int> &ids)
{
    // Id 2 is passage 2 at Start + 20000 ms, while 102 is again passage 2 but at Start + 20500 ms.
    // Original ids therefore have to stay below 100.
    QVector<RacePassing> list;
    for (int id : ids) {
        RacePassing p;
        p.passageId = id % 100;
        p.riderKey = QString::number(id % 3);
        p.bib = p.riderKey;
        p.atMs = Start + (id % 100) * 10000 + (id >= 100 ? 500 : 0);
        p.lap = id % 100;
        p.lapMs = 30000;
        list.append(p);
    }
    return list;
}

} // namespace

class tst_LiveResultsHub : public QObject
{
    Q_OBJECT

private slots:
    void startsWithoutARace();
    void versionsFollowWhatChanged();
    void splitTimesAreResults();
    void publishedSnapshotsNeverChange();
    void waitReturnsAtOnceWhenBehind();
    void waitTimesOutOnTheSameVersion();
    void everyWaiterWakesOnPublish();
    void slowReaderSkipsToTheNewest();
    void cancelWakesAWaiter();
    void passingsAdded_data();
    void passingsAdded();
};

void tst_LiveResultsHub::startsWithoutARace()
{
    LiveResultsHub hub;
    const LiveResultsHub::Snapshot snapshot = hub.snapshot();
    // Version 0 belongs to the snapshot that exists before the first publish. The waiting tests
    // pass 0 for a reader that has seen no race yet.
    QCOMPARE(snapshot->version, quint64(0));
    const QJsonObject document = parse(snapshot->resultsJson);
    QCOMPARE(document.value(QStringLiteral("race")).toObject().value(QStringLiteral("state")).toString(),
             QStringLiteral("none"));
    // isArray() is false for a missing key too, so the list must be present even without a race.
    QVERIFY(document.value(QStringLiteral("results")).isArray());
    QVERIFY(snapshot->passings.isEmpty());
}

void tst_LiveResultsHub::versionsFollowWhatChanged()
{
    LiveResultsHub hub;
    const QVector<RaceRiderLaps> early = riders();
    hub.publish(running(130000), results(early), passings(early));
    LiveResultsHub::Snapshot s = hub.snapshot();
    QCOMPARE(s->version, quint64(1));
    QCOMPARE(s->clockVersion, quint64(1));
    QCOMPARE(s->resultsVersion, quint64(1));
    QCOMPARE(s->passingsVersion, quint64(1));
    QCOMPARE(parse(s->resultsJson).value(QStringLiteral("version")).toInt(), 1);

    // The window refreshes without news: nobody is woken for it.
    hub.publish(running(130000), results(early), passings(early));
    QCOMPARE(hub.version(), quint64(1));

    // The clock moves on, the ranking stays.
    hub.publish(running(131000), results(early), passings(early));
    // The new clock of 131000 ms is 2 minutes 11 seconds, the 2:11.0 expected below.
    s = hub.snapshot();
    QCOMPARE(s->version, quint64(2));
    QCOMPARE(s->clockVersion, quint64(2));
    QCOMPARE(s->resultsVersion, quint64(1));
    QCOMPARE(s->passingsVersion, quint64(1));
    QCOMPARE(parse(s->clockJson).value(QStringLiteral("version")).toInt(), 2);
    // The results document always tells the latest clock.
    QCOMPARE(parse(s->resultsJson).value(QStringLiteral("race")).toObject().value(QStringLiteral("clockText")).toString(),
             QStringLiteral("2:11.0"));

    // A lap: ranking and passings change at the same clock.
    const QVector<RaceRiderLaps> later = ridersLater();
    hub.publish(running(131000), results(later), passings(later));
    s = hub.snapshot();
    QCOMPARE(s->version, quint64(3));
    QCOMPARE(s->clockVersion, quint64(2));
    // Jumps from 1 to 3, because a part takes over the overall version instead of counting its own
    // changes.
    QCOMPARE(s->resultsVersion, quint64(3));
    QCOMPARE(s->passingsVersion, quint64(3));
    // Passings come newest first, so Bo's added passage 8 is on top.
    QCOMPARE(s->passings.first().passageId, 8);
}

// A split time that comes in changes no lap and no passing at the line, yet
// the pages must get it: it is news of the results.
void tst_LiveResultsHub::splitTimesAreResults()
{
    const RaceResultsFixture::SplitCourse course;
    QVERIFY(course.allTaken);
    const RaceResults results = course.results();
    LiveResultsHub hub;
    hub.publish(running(120000), results, {});
    QCOMPARE(hub.version(), quint64(1));

    // Clock, results and passings equal those of the first publish, which left out the split
    // table. The table alone must therefore raise the version, and it counts towards the results.
    hub.publish(running(120000), results, {}, RaceSplitTable(&course.course, results.overall()));
    const LiveResultsHub::Snapshot s = hub.snapshot();
    QCOMPARE(s->version, quint64(2));
    QCOMPARE(s->resultsVersion, quint64(2));
    QCOMPARE(s->clockVersion, quint64(1));
    QCOMPARE(s->splits.points(), QStringList{QStringLiteral("Hill")});
    QCOMPARE(parse(s->resultsJson).value(QStringLiteral("splitPoints")).toArray(),
             QJsonArray{QStringLiteral("Hill")});

    // The same table again is no news.
    hub.publish(running(120000), results, {}, RaceSplitTable(&course.course, results.overall()));
    QCOMPARE(hub.version(), quint64(2));
}

void tst_LiveResultsHub::publishedSnapshotsNeverChange()
{
    LiveResultsHub hub;
    hub.publish(running(1000), results(riders()), passings(riders()));
    // Held across the next publish, as a reader does while it is still sending. The hub has to
    // build a new snapshot instead of changing this one.
    const LiveResultsHub::Snapshot held = hub.snapshot();
    const QByteArray json = held->resultsJson;
    hub.publish(running(2000), results(ridersLater()), passings(ridersLater()));
    QCOMPARE(held->version, quint64(1));
    QCOMPARE(held->resultsJson, json);
    // The fixture has 7 passages by three riders. The first of each completes no lap, which leaves
    // 4 passings; passage 8 makes it 5.
    QCOMPARE(held->passings.size(), 4);
    QCOMPARE(hub.snapshot()->passings.size(), 5);
}

void tst_LiveResultsHub::waitReturnsAtOnceWhenBehind()
{
    LiveResultsHub hub;
    hub.publish(running(1000), results(riders()), passings(riders()));
    // Version 0 is already behind 1, so the call must not wait for another publish.
    QCOMPARE(hub.waitForNewer(0, Forever)->version, quint64(1));
}

void tst_LiveResultsHub::waitTimesOutOnTheSameVersion()
{
    LiveResultsHub hub;
    hub.publish(running(1000), results(riders()), passings(riders()));
    // After 10 ms without news the caller gets the current snapshot, not a null one, and
    // recognises the timeout by the unchanged version.
    QCOMPARE(hub.waitForNewer(1, 10)->version, quint64(1));
}

void tst_LiveResultsHub::everyWaiterWakesOnPublish()
{
    LiveResultsHub hub;
    constexpr int Waiters = 6;
    std::atomic<int> waiting{0};
    // Each thread writes its own element and the test reads them after the joins, so the array
    // needs no lock.
    quint64 seen[Waiters] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < Waiters; ++i) {
        threads.emplace_back([&, i] {
            // Counted just before the call, so a thread may not be waiting yet when the publish
            // comes. That does no harm: it then finds version 1 newer than its 0 and returns at
            // once.
            ++waiting;
            seen[i] = hub.waitForNewer(0, Forever)->version;
        });
    }
    QTRY_COMPARE(waiting.load(), Waiters);
    hub.publish(running(1000), results(riders()), passings(riders()));
    for (std::thread &thread : threads)
        thread.join();
    for (quint64 version : seen)
        QCOMPARE(version, quint64(1));
}

void tst_LiveResultsHub::slowReaderSkipsToTheNewest()
{
    LiveResultsHub hub;
    hub.publish(running(1000), results(riders()), passingsOf({3, 2, 1}));
    const LiveResultsHub::Snapshot sent = hub.snapshot();
    // Three versions while the reader was busy writing to its client.
    hub.publish(running(2000), results(riders()), passingsOf({4, 3, 2, 1}));
    hub.publish(running(3000), results(riders()), passingsOf({5, 4, 3, 2, 1}));
    // Passage 6 comes in on top and passage 1 drops off the end, as in a list of limited length.
    hub.publish(running(4000), results(riders()), passingsOf({6, 5, 4, 3, 2}));

    const LiveResultsHub::Snapshot next = hub.waitForNewer(sent->version, Forever);
    QCOMPARE(next->version, quint64(4));
    QCOMPARE(next->clock.clockMs, qint64(4000));
    // What it has to send: the passings of all three, at once.
    QCOMPARE(LiveResultsHub::passingsAdded(sent->passings, next->passings), 3);
}

void tst_LiveResultsHub::cancelWakesAWaiter()
{
    LiveResultsHub hub;
    std::atomic<bool> cancel{false};
    std::atomic<bool> waiting{false};
    // A value the hub does not reach here, so the 0 at the end must come from the waiter.
    quint64 seen = 99;
    std::thread waiter([&] {
        waiting = true;
        seen = hub.waitForNewer(0, Forever, &cancel)->version;
    });
    QTRY_VERIFY(waiting.load());
    // Set before wakeAll(), since a waiter woken earlier would find the flag still false and go
    // back to waiting.
    cancel = true;
    hub.wakeAll();
    waiter.join();
    // Nothing was published, so the cancelled wait returns the initial snapshot.
    QCOMPARE(seen, quint64(0));
}

void tst_LiveResultsHub::passingsAdded_data()
{
    QTest::addColumn<QVector<int>>("before");
    QTest::addColumn<QVector<int>>("after");
    QTest::addColumn<int>("added");

    QTest::newRow("nothing yet") << QVector<int>{} << QVector<int>{} << 0;
    QTest::newRow("the first ones") << QVector<int>{} << QVector<int>{2, 1} << 2;
    QTest::newRow("unchanged") << QVector<int>{3, 2, 1} << QVector<int>{3, 2, 1} << 0;
    QTest::newRow("new on top") << QVector<int>{3, 2, 1} << QVector<int>{5, 4, 3, 2, 1} << 2;
    // The old top, 3, is found at index 2, so two are new. Rows missing at the end do not matter,
    // because the list may have been cut there.
    QTest::newRow("new on top, oldest cut") << QVector<int>{3, 2, 1} << QVector<int>{5, 4, 3} << 2;
    QTest::newRow("oldest cut only") << QVector<int>{3, 2, 1} << QVector<int>{3, 2} << 0;
    // Passage 3 is still found below the new one, but what follows it differs from before. A count
    // of new rows could not describe that, hence -1.
    QTest::newRow("one corrected below the top") << QVector<int>{3, 2, 1} << QVector<int>{4, 3, 102, 1} << -1;
    QTest::newRow("one slipped in below the top") << QVector<int>{3, 2, 1} << QVector<int>{4, 3, 5, 2, 1} << -1;
    QTest::newRow("top deleted") << QVector<int>{3, 2, 1} << QVector<int>{2, 1} << -1;
    QTest::newRow("top corrected") << QVector<int>{3, 2, 1} << QVector<int>{103, 2, 1} << -1;
    // Nothing is left of the old list to build on. With an empty list before, in contrast, the
    // whole new list counts as added.
    QTest::newRow("all gone") << QVector<int>{3, 2, 1} << QVector<int>{} << -1;
}

void tst_LiveResultsHub::passingsAdded()
{
    QFETCH(QVector<int>, before);
    QFETCH(QVector<int>, after);
    QFETCH(int, added);
    QCOMPARE(LiveResultsHub::passingsAdded(passingsOf(before), passingsOf(after)), added);
}

// The hub needs no window, so a main() with a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_LiveResultsHub)
#include "tst_liveresultshub.moc"
