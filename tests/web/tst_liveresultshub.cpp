#include "liveresultshub.h"
#include "liveresultspublisher.h"

#include "liveresultsfixture.h"
#include "liveresultspage.h"
#include "../race/raceresultsfixture.h"

#include "liveresultsjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <thread>

using namespace LiveResultsFixture;

namespace {

// Long enough never to run out in a test that expects a wake-up.
constexpr int Forever = 60000;

QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning() << "not a JSON object:" << error.errorString() << json.left(200);
    return document.object();
}

QString keyOf(const QJsonValue &row)
{
    return row.toObject().value(QStringLiteral("key")).toString();
}

// The keys of the rows of a results document that share the rank of the
// row before them.
QSet<QString> sharingRanks(const QJsonObject &document)
{
    QSet<QString> keys;
    QJsonValue before;
    for (const QJsonValue &row : document.value(QStringLiteral("results")).toArray()) {
        const QJsonValue rank = row.toObject().value(QStringLiteral("rank"));
        if (!rank.isNull() && rank == before)
            keys.insert(keyOf(row));
        before = rank;
    }
    return keys;
}

QJsonObject withoutRank(QJsonObject row)
{
    row.remove(QStringLiteral("rank"));
    return row;
}

// Holds the change of `after` against `before`, the version just before
// it: a page that held `before` holds `after` once it applied the change,
// ranks included; the change has exactly the rows that differ in more than
// their rank, each as the new document has it; its moves are in the new
// order, each after the row now before it; and it names as ties only rows
// a page would rank otherwise. The whole document put together from the
// rows' bytes is the one written afresh.
void checkChange(const LiveResultsSnapshot &before, const LiveResultsSnapshot &after, int *moveCount)
{
    const QJsonObject old = parse(before.resultsJson());
    const QJsonObject now = parse(after.resultsJson());
    QCOMPARE(now, parse(LiveResultsJson::resultsDocument(after.clock, after.results.overall(), after.version,
                                                         after.splits)));
    const QJsonObject change = parse(after.changesJson);
    QCOMPARE(quint64(change.value(QStringLiteral("version")).toInt()), after.version);
    QCOMPARE(quint64(change.value(QStringLiteral("base")).toInt()), before.version);
    QCOMPARE(change.value(QStringLiteral("race")).toObject(), now.value(QStringLiteral("race")).toObject());

    LiveResultsPage page;
    page.takeResults(old);
    QVERIFY2(page.applyChanges(change), qPrintable(page.fault()));
    QCOMPARE(page.results(), now.value(QStringLiteral("results")).toArray());

    QHash<QString, QJsonObject> oldRows;
    for (const QJsonValue &row : old.value(QStringLiteral("results")).toArray())
        oldRows.insert(keyOf(row), row.toObject());
    QStringList differing;
    QHash<QString, QJsonObject> newRows;
    for (const QJsonValue &row : now.value(QStringLiteral("results")).toArray()) {
        newRows.insert(keyOf(row), row.toObject());
        if (!oldRows.contains(keyOf(row)) || withoutRank(oldRows.value(keyOf(row))) != withoutRank(row.toObject()))
            differing.append(keyOf(row));
    }
    QStringList sent;
    for (const QJsonValue &row : change.value(QStringLiteral("rows")).toArray()) {
        sent.append(keyOf(row));
        QCOMPARE(row.toObject(), newRows.value(keyOf(row)));
    }
    QCOMPARE(sent, differing);

    const QJsonArray rows = now.value(QStringLiteral("results")).toArray();
    const int ranked = change.value(QStringLiteral("ranked")).toInt();
    QVERIFY(ranked >= 0 && ranked <= rows.size());
    if (ranked > 0)
        QVERIFY(!rows.at(ranked - 1).toObject().value(QStringLiteral("rank")).isNull());
    const QSet<QString> sharedBefore = sharingRanks(old);
    const QSet<QString> sharedNow = sharingRanks(now);
    for (const QJsonValue &tie : change.value(QStringLiteral("ties")).toArray()) {
        const QString key = tie.toArray().at(0).toString();
        QVERIFY2(newRows.contains(key), "a tie of a row not there");
        QCOMPARE(tie.toArray().at(1).toBool(), sharedNow.contains(key));
        QVERIFY2(sharedBefore.contains(key) != sharedNow.contains(key), "a tie the page holds already");
    }

    QStringList newOrder;
    for (const QJsonValue &row : now.value(QStringLiteral("results")).toArray())
        newOrder.append(keyOf(row));
    const QJsonArray moves = change.value(QStringLiteral("moves")).toArray();
    int last = -1;
    for (const QJsonValue &move : moves) {
        const int place = newOrder.indexOf(move.toArray().at(0).toString());
        QVERIFY2(place > last, "moves out of the new order");
        last = place;
        const QJsonValue after = move.toArray().at(1);
        if (place == 0)
            QVERIFY(after.isNull());
        else
            QCOMPARE(after.toString(), newOrder.at(place - 1));
    }
    *moveCount = moves.size();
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
    void changeTurnsTheOldRankingIntoTheNew_data();
    void changeTurnsTheOldRankingIntoTheNew();
    void ranksFollowThePlaces_data();
    void ranksFollowThePlaces();
    void everyShownFieldIsAChange_data();
    void everyShownFieldIsAChange();
    void splitTimesGoWithTheChange();
    void unchangedRowsAreNotWrittenAgain();
    void streamEvents_data();
    void streamEvents();
    void aChangeAsBigAsTheDocumentComesWhole();
    void riderKeysTwiceGetNoChange();
    void documentMadeOnceForManyReaders();
    void publisherPublishesTheNewestPost();
    void publisherEndsWithWhatWasPosted();
};

void tst_LiveResultsHub::startsWithoutARace()
{
    LiveResultsHub hub;
    const LiveResultsHub::Snapshot snapshot = hub.snapshot();
    QCOMPARE(snapshot->version, quint64(0));
    const QJsonObject document = parse(snapshot->resultsJson());
    QCOMPARE(document.value(QStringLiteral("race")).toObject().value(QStringLiteral("state")).toString(),
             QStringLiteral("none"));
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
    QCOMPARE(parse(s->resultsJson()).value(QStringLiteral("version")).toInt(), 1);

    // The window refreshes without news: nobody is woken for it.
    hub.publish(running(130000), results(early), passings(early));
    QCOMPARE(hub.version(), quint64(1));

    // The clock moves on, the ranking stays.
    hub.publish(running(131000), results(early), passings(early));
    s = hub.snapshot();
    QCOMPARE(s->version, quint64(2));
    QCOMPARE(s->clockVersion, quint64(2));
    QCOMPARE(s->resultsVersion, quint64(1));
    QCOMPARE(s->passingsVersion, quint64(1));
    QCOMPARE(parse(s->clockJson).value(QStringLiteral("version")).toInt(), 2);
    // The results document always tells the latest clock.
    QCOMPARE(parse(s->resultsJson()).value(QStringLiteral("race")).toObject().value(QStringLiteral("clockText")).toString(),
             QStringLiteral("2:11.0"));

    // A lap: ranking and passings change at the same clock.
    const QVector<RaceRiderLaps> later = ridersLater();
    hub.publish(running(131000), results(later), passings(later));
    s = hub.snapshot();
    QCOMPARE(s->version, quint64(3));
    QCOMPARE(s->clockVersion, quint64(2));
    QCOMPARE(s->resultsVersion, quint64(3));
    QCOMPARE(s->passingsVersion, quint64(3));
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

    hub.publish(running(120000), results, {}, RaceSplitTable(&course.course, results.overall()));
    const LiveResultsHub::Snapshot s = hub.snapshot();
    QCOMPARE(s->version, quint64(2));
    QCOMPARE(s->resultsVersion, quint64(2));
    QCOMPARE(s->clockVersion, quint64(1));
    QCOMPARE(s->splits.points(), QStringList{QStringLiteral("Hill")});
    QCOMPARE(parse(s->resultsJson()).value(QStringLiteral("splitPoints")).toArray(),
             QJsonArray{QStringLiteral("Hill")});

    // The same table again is no news.
    hub.publish(running(120000), results, {}, RaceSplitTable(&course.course, results.overall()));
    QCOMPARE(hub.version(), quint64(2));
}

void tst_LiveResultsHub::publishedSnapshotsNeverChange()
{
    LiveResultsHub hub;
    hub.publish(running(1000), results(riders()), passings(riders()));
    const LiveResultsHub::Snapshot held = hub.snapshot();
    const QByteArray json = held->resultsJson();
    hub.publish(running(2000), results(ridersLater()), passings(ridersLater()));
    QCOMPARE(held->version, quint64(1));
    QCOMPARE(held->resultsJson(), json);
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

void tst_LiveResultsHub::changeTurnsTheOldRankingIntoTheNew_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("moves"); // the fewest that do it

    QTest::newRow("no change") << "ABCDE" << "ABCDE" << 0;
    QTest::newRow("one overtake") << "ABCDE" << "ACBDE" << 1;
    QTest::newRow("last to first") << "ABCDE" << "EABCD" << 1;
    QTest::newRow("first to last") << "ABCDE" << "BCDEA" << 1;
    QTest::newRow("a new rider") << "ABCD" << "ABXCD" << 1;
    QTest::newRow("a new rider first") << "ABCD" << "XABCD" << 1;
    QTest::newRow("a rider removed") << "ABCDE" << "ABDE" << 0;
    QTest::newRow("reversed") << "ABCDE" << "EDCBA" << 4;
    QTest::newRow("two swaps, one new, one gone") << "ABCDEF" << "BADCGF" << 3;
    QTest::newRow("the first riders") << "" << "ABC" << 3;
    QTest::newRow("all gone") << "ABC" << "" << 0;
}

void tst_LiveResultsHub::changeTurnsTheOldRankingIntoTheNew()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, moves);

    LiveResultsHub hub;
    hub.publish(running(100000), field(before), {});
    const LiveResultsHub::Snapshot old = hub.snapshot();
    hub.publish(running(101000), field(after), {});
    const LiveResultsHub::Snapshot now = hub.snapshot();
    QCOMPARE(now->version, old->version + 1);
    if (before == after) {
        // Only the clock moved: nothing of the ranking to tell.
        QCOMPARE(now->resultsVersion, old->resultsVersion);
        QVERIFY(now->changesJson.isEmpty());
        return;
    }
    QCOMPARE(now->resultsVersion, now->version);
    int moved = -1;
    checkChange(*old, *now, &moved);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(moved, moves);
}

void tst_LiveResultsHub::ranksFollowThePlaces_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("sent"); // the rows the change carries
    QTest::addColumn<int>("ranked");
    QTest::addColumn<QString>("ties"); // "key:1" came to share the rank before it, "key:0" ceased to

    // The riders jumped over change rank only: their rows stay at home.
    QTest::newRow("one jumps over three")
        << "L:5:300 A:3:200 B:3:210 C:3:220 D:2:150 E:2:160" << "L:5:300 D:3:199 A:3:200 B:3:210 C:3:220 E:2:160"
        << QStringList{"D"} << 6 << "";
    QTest::newRow("a lap taken back, one falls behind three")
        << "L:5:300 D:3:199 A:3:200 B:3:210 C:3:220" << "L:5:300 A:3:200 B:3:210 C:3:220 D:2:150"
        << QStringList{"D"} << 5 << "";
    QTest::newRow("one gone, the others move up")
        << "L:2:100 A:1:50 B:1:60 C:1:70" << "L:2:100 B:1:60 C:1:70" << QStringList{} << 3 << "";
    QTest::newRow("two come to share a rank")
        << "L:2:100 A:1:50 B:1:55 C:1:70" << "L:2:100 A:1:50 B:1:50 C:1:70" << QStringList{"B"} << 4 << "B:1";
    QTest::newRow("two cease to share a rank")
        << "L:2:100 A:1:50 B:1:50 C:1:70" << "L:2:100 A:1:50 B:1:55 C:1:70" << QStringList{"B"} << 4 << "B:0";
    // Their ranks move down, yet they go on sharing one: nothing to tell.
    QTest::newRow("two sharing a rank are passed")
        << "L:3:100 A:1:50 B:1:50 C:1:70" << "L:3:100 C:2:90 A:1:50 B:1:50" << QStringList{"C"} << 4 << "";
    QTest::newRow("the first of three sharing a rank leaves them")
        << "L:3:100 A:1:50 B:1:50 C:1:50" << "L:3:100 A:2:90 B:1:50 C:1:50" << QStringList{"A"} << 4 << "B:0";
    QTest::newRow("one joins two sharing a rank")
        << "L:3:100 A:2:60 B:2:60 C:1:50" << "L:3:100 A:2:60 B:2:60 C:2:60" << QStringList{"C"} << 4 << "C:1";
    QTest::newRow("one of the unranked is seen")
        << "L:2:100 A:1:50 X Y Z" << "L:2:100 A:1:50 Y:0:60 X Z" << QStringList{"Y"} << 3 << "";
    QTest::newRow("one goes back to the unranked")
        << "L:2:100 A:1:50 B:1:60 X" << "L:2:100 B:1:60 A X" << QStringList{"A"} << 2 << "";
    QTest::newRow("a new one among the unranked")
        << "L:2:100 A:1:50 X" << "L:2:100 A:1:50 W X" << QStringList{"W"} << 2 << "";
    QTest::newRow("none ranked any more")
        << "A:1:50 B:1:60 X Y" << "A B X Y" << QStringList{"A", "B"} << 0 << "";
}

// A rider passing others changes their ranks: the change tells the page
// which rows are ranked and which share a rank, and sends only the rows
// that changed otherwise, yet the page ends up with every rank.
void tst_LiveResultsHub::ranksFollowThePlaces()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, sent);
    QFETCH(int, ranked);
    QFETCH(QString, ties);

    LiveResultsHub hub;
    hub.publish(running(400000), fieldOf(before), {});
    const LiveResultsHub::Snapshot old = hub.snapshot();
    hub.publish(running(400000), fieldOf(after), {});
    const LiveResultsHub::Snapshot now = hub.snapshot();
    QCOMPARE(now->version, old->version + 1);
    QCOMPARE(now->resultsVersion, now->version);
    QCOMPARE(LiveResultsHub::rankingEvent(*old, *now).name, QByteArray("changes"));
    int moved = -1;
    checkChange(*old, *now, &moved);
    if (QTest::currentTestFailed())
        return;

    const QJsonObject change = parse(now->changesJson);
    QStringList keys;
    for (const QJsonValue &row : change.value(QStringLiteral("rows")).toArray())
        keys.append(keyOf(row));
    QCOMPARE(keys, sent);
    QCOMPARE(change.value(QStringLiteral("ranked")).toInt(), ranked);
    QJsonArray tied;
    for (const QString &tie : ties.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        tied.append(QJsonArray{tie.section(QLatin1Char(':'), 0, 0), tie.section(QLatin1Char(':'), 1) == "1"});
    QCOMPARE(change.value(QStringLiteral("ties")).toArray(), tied);
}

void tst_LiveResultsHub::everyShownFieldIsAChange_data()
{
    QTest::addColumn<QString>("field");

    // Each one only Bo's row shows; none moves him.
    for (const char *field : {"name", "category", "suspect", "finished", "lap"})
        QTest::newRow(field) << QString::fromLatin1(field);
}

void tst_LiveResultsHub::everyShownFieldIsAChange()
{
    QFETCH(QString, field);
    LiveResultsHub hub;
    QVector<RaceRiderLaps> race = riders();
    hub.publish(running(200000), results(race), {});
    const LiveResultsHub::Snapshot old = hub.snapshot();

    RaceRiderLaps &bo = race[2];
    if (field == QLatin1String("name"))
        bo.rider.name = QStringLiteral("Bo Bergström");
    else if (field == QLatin1String("category"))
        bo.rider.category = QStringLiteral("Elite");
    else if (field == QLatin1String("suspect"))
        bo.passages[1].suspect = true;
    else if (field == QLatin1String("finished"))
        bo.finished = true;
    else
        bo.passages.append(passage(8, 128000)); // behind Ann on the same lap
    hub.publish(running(200000), results(race), {});
    const LiveResultsHub::Snapshot now = hub.snapshot();
    QCOMPARE(now->resultsVersion, now->version);
    int moved = -1;
    checkChange(*old, *now, &moved);
    if (QTest::currentTestFailed())
        return;
    const QJsonArray rows = parse(now->changesJson).value(QStringLiteral("rows")).toArray();
    QVERIFY(!rows.isEmpty());
    QCOMPARE(keyOf(rows.first()), QStringLiteral("3"));
}

// A split time comes in: no lap, no passing at the line, yet that row is
// news, and the first time also the headings.
void tst_LiveResultsHub::splitTimesGoWithTheChange()
{
    const RaceResultsFixture::SplitCourse course;
    QVERIFY(course.allTaken);
    const RaceResults results = course.results();
    LiveResultsHub hub;
    hub.publish(running(120000), results, {});
    const LiveResultsHub::Snapshot plain = hub.snapshot();
    hub.publish(running(120000), results, {}, RaceSplitTable(&course.course, results.overall()));
    const LiveResultsHub::Snapshot split = hub.snapshot();
    int moved = -1;
    checkChange(*plain, *split, &moved);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(moved, 0);
    const QJsonObject change = parse(split->changesJson);
    QCOMPARE(change.value(QStringLiteral("splitPoints")).toArray(), QJsonArray{QStringLiteral("Hill")});

    // The same points again: the change does not repeat them.
    hub.publish(running(121000), results, {}, RaceSplitTable(&course.course, results.overall()));
    hub.publish(running(121000), RaceResults(), {}, RaceSplitTable(&course.course, results.overall()));
    QVERIFY(!parse(hub.snapshot()->changesJson).contains(QStringLiteral("splitPoints")));
}

void tst_LiveResultsHub::unchangedRowsAreNotWrittenAgain()
{
    LiveResultsHub hub;
    hub.publish(running(130000), results(riders()), {});
    const LiveResultsHub::Snapshot old = hub.snapshot();
    // Bo's second lap: he passes the tag, Ann and Cy stay as they were.
    hub.publish(running(131000), results(ridersLater()), {});
    const LiveResultsHub::Snapshot now = hub.snapshot();
    QCOMPARE(int(now->rows.size()), 4);
    QCOMPARE(now->rows.at(0).key, QStringLiteral("7"));
    QCOMPARE(now->rows.at(2).key, QStringLiteral("4"));
    // The same bytes, not a copy: nothing was written for them.
    QCOMPARE(now->rows.at(3).key, QStringLiteral("E200AA"));
    for (const auto &place : {qMakePair(0, 0), qMakePair(2, 2), qMakePair(3, 3)})
        QVERIFY(now->rowsJson.at(place.first).constData() == old->rowsJson.at(place.second).constData());
    QVERIFY(now->rowsJson.at(1).constData() != old->rowsJson.at(1).constData());

    const QJsonObject change = parse(now->changesJson);
    QStringList sent;
    for (const QJsonValue &row : change.value(QStringLiteral("rows")).toArray())
        sent.append(keyOf(row));
    QCOMPARE(sent, QStringList{QStringLiteral("3")});
    QCOMPARE(change.value(QStringLiteral("moves")).toArray(), QJsonArray());
    QCOMPARE(change.value(QStringLiteral("removed")).toArray(), QJsonArray());
    // Cy, not seen yet, and the tag nobody listed are without a rank.
    QCOMPARE(change.value(QStringLiteral("ranked")).toInt(), 2);
    QCOMPARE(change.value(QStringLiteral("ties")).toArray(), QJsonArray());
    const QJsonArray rows = parse(now->resultsJson()).value(QStringLiteral("results")).toArray();
    QVERIFY(rows.at(3).toObject().value(QStringLiteral("rank")).isNull());
}

void tst_LiveResultsHub::streamEvents_data()
{
    // What was published since the stream's version: L a lap (or, the
    // second time, its correction), C the clock alone.
    QTest::addColumn<QString>("since");
    QTest::addColumn<QByteArray>("event");

    QTest::newRow("up to date") << "" << QByteArray();
    QTest::newRow("one behind, a lap") << "L" << QByteArray("changes");
    QTest::newRow("one behind, the clock") << "C" << QByteArray("clock");
    QTest::newRow("two behind, the lap last") << "CL" << QByteArray("results");
    QTest::newRow("two behind, the lap first") << "LC" << QByteArray("results");
    QTest::newRow("two behind, a lap and its correction") << "LL" << QByteArray("results");
    QTest::newRow("two behind, the clock twice") << "CC" << QByteArray("clock");
}

void tst_LiveResultsHub::streamEvents()
{
    QFETCH(QString, since);
    QFETCH(QByteArray, event);

    LiveResultsHub hub;
    qint64 clockMs = 130000;
    bool later = false;
    hub.publish(running(clockMs), results(riders()), {});
    const LiveResultsHub::Snapshot sent = hub.snapshot();
    for (const QChar step : since) {
        if (step == QLatin1Char('L'))
            later = !later;
        hub.publish(running(++clockMs), results(later ? ridersLater() : riders()), {});
    }
    const LiveResultsHub::Snapshot now = hub.snapshot();
    QCOMPARE(now->version, sent->version + quint64(since.size()));

    const LiveResultsHub::Event got = LiveResultsHub::rankingEvent(*sent, *now);
    QCOMPARE(got.name, event);
    if (event == "changes")
        QCOMPARE(got.data, now->changesJson);
    else if (event == "results")
        QCOMPARE(got.data, now->resultsJson());
    else if (event == "clock")
        QCOMPARE(got.data, now->clockJson);
    else
        QVERIFY(got.data.isEmpty());
}

// The first publish of a field to a stream that had none: every row new,
// every row placed. The whole document says it in fewer bytes.
void tst_LiveResultsHub::aChangeAsBigAsTheDocumentComesWhole()
{
    LiveResultsHub hub;
    const LiveResultsHub::Snapshot empty = hub.snapshot();
    hub.publish(running(100000), field(QStringLiteral("ABCDEFGH")), {});
    const LiveResultsHub::Snapshot first = hub.snapshot();
    int moved = -1;
    checkChange(*empty, *first, &moved);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(moved, 8);
    QCOMPARE(LiveResultsHub::rankingEvent(*empty, *first).name, QByteArray("results"));
    QCOMPARE(first->resultsSize, int(first->resultsJson().size()));

    hub.publish(running(101000), field(QStringLiteral("ABCDEFHG")), {});
    QCOMPARE(LiveResultsHub::rankingEvent(*first, *hub.snapshot()).name, QByteArray("changes"));
}

// Keys are the rows' names on a page: where two rows share one, no change
// could say which is meant, and pages get the whole document.
void tst_LiveResultsHub::riderKeysTwiceGetNoChange()
{
    QVector<RaceRiderLaps> race = riders();
    race[3].key = race[0].key;
    LiveResultsHub hub;
    hub.publish(running(100000), results(riders()), {});
    const LiveResultsHub::Snapshot unique = hub.snapshot();
    hub.publish(running(101000), results(race), {});
    const LiveResultsHub::Snapshot twice = hub.snapshot();
    QCOMPARE(twice->resultsVersion, twice->version);
    QVERIFY(twice->changesJson.isEmpty());
    QCOMPARE(LiveResultsHub::rankingEvent(*unique, *twice).name, QByteArray("results"));
    QCOMPARE(parse(twice->resultsJson()).value(QStringLiteral("results")).toArray().size(), 4);

    // Nor from there to unique keys again: the page's rows were not told apart.
    hub.publish(running(102000), results(riders()), {});
    QVERIFY(hub.snapshot()->changesJson.isEmpty());
    QCOMPARE(LiveResultsHub::rankingEvent(*twice, *hub.snapshot()).name, QByteArray("results"));
}

// Pages connecting at once all ask for the same document: it is made once,
// and they share its bytes.
void tst_LiveResultsHub::documentMadeOnceForManyReaders()
{
    LiveResultsHub hub;
    hub.publish(running(100000), results(riders()), passings(riders()));
    const LiveResultsHub::Snapshot snapshot = hub.snapshot();
    constexpr int Readers = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    QByteArray got[Readers];
    std::vector<std::thread> threads;
    for (int i = 0; i < Readers; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            got[i] = snapshot->resultsJson();
        });
    }
    QTRY_COMPARE(ready.load(), Readers);
    go = true;
    for (std::thread &thread : threads)
        thread.join();
    for (const QByteArray &document : got) {
        QVERIFY(document.constData() == got[0].constData());
        QCOMPARE(int(document.size()), snapshot->resultsSize);
    }
    QCOMPARE(parse(got[0]).value(QStringLiteral("results")).toArray().size(), 4);
}

// The hub is written from the publisher's thread; what a page gets in the
// end is the last post, however many came while one was being written.
void tst_LiveResultsHub::publisherPublishesTheNewestPost()
{
    LiveResultsHub hub;
    LiveResultsPublisher publisher(&hub);
    const QVector<RaceRiderLaps> early = riders();
    const QVector<RaceRiderLaps> later = ridersLater();
    for (int second = 0; second < 200; ++second)
        publisher.post(running(130000 + second * 1000), results(second % 2 ? later : early),
                       passings(second % 2 ? later : early), RaceSplitTable());
    publisher.post(running(400000), results(later), passings(later), RaceSplitTable());
    publisher.flush();
    const LiveResultsHub::Snapshot s = hub.snapshot();
    QCOMPARE(s->clock.clockMs, qint64(400000));
    QCOMPARE(s->passings.first().passageId, 8);
    QCOMPARE(parse(s->resultsJson()).value(QStringLiteral("results")).toArray().size(),
             results(later).overall().size());
    // Each post that was published is one version; the coalesced ones are none.
    QVERIFY(s->version >= 1 && s->version <= 201);

    // Nothing new: flush returns at once and changes nothing.
    publisher.flush();
    QCOMPARE(hub.version(), s->version);
}

void tst_LiveResultsHub::publisherEndsWithWhatWasPosted()
{
    LiveResultsHub hub;
    {
        LiveResultsPublisher publisher(&hub);
        publisher.post(running(131000), results(riders()), passings(riders()), RaceSplitTable());
    }
    QCOMPARE(hub.snapshot()->clock.clockMs, qint64(131000));
    QVERIFY(hub.version() >= 1);
}

// The hub needs no window, so a main() with a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_LiveResultsHub)
#include "tst_liveresultshub.moc"
