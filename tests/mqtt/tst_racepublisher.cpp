/*
 * Checks which messages a publisher makes of a course's passages and of later corrections to them.
 * Reads enter through the course, the publisher turns the resulting passages into messages, and
 * the outbox sends these over a fake transport whose list of published messages the tests inspect.
 * A passing's id joins source, point and passage number, such as src1/Line/2, and corrections
 * refer to it by that id. The tests therefore compare ids, order and topics, and also what happens
 * when the publisher is attached late, asked for a resend, given a key, or loses its link.
 */
#include "racepublisher.h"

#include "fakemqtttransport.h"
#include "passingoutbox.h"
#include "race.h"
#include "racecourse.h"
#include "racemessagesignature.h"
#include "racestartmessage.h"

#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QByteArray tagA = QByteArray::fromHex("e2000001");
const QByteArray tagB = QByteArray::fromHex("e2000002");
const QString riderA = QStringLiteral("1");
const QString riderB = QStringLiteral("2");
const QString raceId = QStringLiteral("spring-cup");
const QString source = QStringLiteral("src1");
const QString finishName = QStringLiteral("Line");
const QString finishReader = QStringLiteral("F-1");
const QString hillReader = QStringLiteral("H-1");
// Marks a read without a signal level. read() turns it into hasRssi false and rssi 0, so the
// marker itself never enters a read.
const int NoRssi = -1000;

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

RaceTimingPoint point(const QString &name, RaceTimingPoint::Role role)
{
    RaceTimingPoint p;
    p.name = name;
    p.role = role;
    return p;
}

RaceSettings settings(RaceSettings::PassageTime passageTime = RaceSettings::First)
{
    // With 1 s each for lost and ignore, reads at 2000 and 2500 are one passage, while 2000 and
    // 12000 are two. The strongest window is set for either way of timing, so the test of
    // Strongest needs to change only the passage time.
    RaceSettings s;
    s.lostMs = 1000;
    s.ignoreMs = 1000;
    s.passageTime = passageTime;
    s.strongestWindowMs = 1000;
    return s;
}

// A course with a finish reader and a reader at the hill, its outbox on a
// link that is up, and a publisher once attach() made one.
struct Fixture
{
    explicit Fixture(const RaceSettings &s = settings())
        : course(&race)
        , outbox(&transport)
    {
        // Riders and points are in place before the first read, and the link is up before a
        // publisher exists, so a message shows in the published list as soon as it is made and the
        // tests need no waiting.
        race.setSettings(s);
        race.setRiders({RaceRider{riderA, QStringLiteral("Ada"), {}, {tagA}},
                        RaceRider{riderB, QStringLiteral("Bea"), {}, {tagB}}});
        RacePointMap map;
        // AllAntennas covers reads that name no antenna too: the split row below reads with
        // antenna -1 and still lands at Hill.
        map.set(finishReader, RacePointMap::AllAntennas, point(QStringLiteral("Finish"), RaceTimingPoint::Finish));
        map.set(hillReader, RacePointMap::AllAntennas, point(QStringLiteral("Hill"), RaceTimingPoint::Split));
        course.setPointMap(map);
        transport.bringUp();
    }

    void attach()
    {
        // The publisher hears of passages from here on. Those that were there already go out only
        // with publishAll(), which publishAllAfterTheFact() relies on.
        publisher = std::make_unique<RacePublisher>(&course, &outbox, raceId, source);
        // Differs on purpose from the point map's "Finish": ids and topics must carry this name,
        // so a mix-up of the two shows at once.
        publisher->setFinishName(finishName);
    }

    // The messages published from the `from`th on.
    QVector<RacePassingMessage> messages(int from = 0) const
    {
        QVector<RacePassingMessage> out;
        for (int i = from; i < transport.published.size(); ++i) {
            RacePassingMessage m;
            QString why;
            // A payload that can't be read still takes its place, so indexes keep matching the
            // published list, and the reason in the id shows up when a test compares it.
            if (!RacePassingMessage::fromJson(transport.published.at(i).payload, &m, &why))
                m.id = QStringLiteral("unreadable: ") + why;
            out << m;
        }
        return out;
    }

    // The publisher is declared last and so destroyed first, while the course and outbox it points
    // to still exist.
    Race race;
    RaceCourse course;
    FakeMqttTransport transport;
    PassingOutbox outbox;
    std::unique_ptr<RacePublisher> publisher;
};

// One line per message, the passing or correction it says.
QString brief(const RacePassingMessage &m)
{
    if (m.type == RacePassingMessage::Passing)
        return QStringLiteral("passing %1 %2 %3%4")
            .arg(m.id)
            .arg(m.atMs)
            .arg(QString::fromLatin1(m.tagId.toHex()), m.added ? QStringLiteral(" added") : QString());
    switch (m.kind) {
    case RacePassingMessage::Withdraw:
        return QStringLiteral("withdraw %1").arg(m.passing);
    case RacePassingMessage::Move:
        return QStringLiteral("move %1 %2").arg(m.passing).arg(m.atMs);
    case RacePassingMessage::Restore:
        return QStringLiteral("restore %1").arg(m.passing);
    }
    // Reached only by a kind outside the three. The empty text equals no expected line here, so it
    // fails the comparison.
    return QString();
}

QStringList briefs(const QVector<RacePassingMessage> &messages)
{
    QStringList out;
    for (const RacePassingMessage &m : messages)
        out << brief(m);
    return out;
}

QByteArrayList sortedPayloads(const FakeMqttTransport &transport)
{
    // Sorted, as a live race sends in the order things happen while publishAll() may go through
    // the passages in another.
    QByteArrayList out = transport.payloads();
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class tst_RacePublisher : public QObject
{
    Q_OBJECT

private slots:
    void announcedPassageIsAPassing_data();
    void announcedPassageIsAPassing();
    void strongestGoesOutWhenAnnounced();
    void correctionsAtTheFinish_data();
    void correctionsAtTheFinish();
    void correctionsAtASplitStayThere();
    void publishAllAfterTheFact();
    void resendsAtMostOncePerInterval();
    void signedRaceSignsTheSameMessages();
    void startGoesOutRetained_data();
    void startGoesOutRetained();
};

void tst_RacePublisher::announcedPassageIsAPassing_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<int>("antenna");
    QTest::addColumn<int>("rssi");
    QTest::addColumn<QString>("pointName");
    QTest::addColumn<int>("role");

    // The reader is mapped to a point called Finish, but the message must name it Line.
    QTest::newRow("finish") << finishReader << 1 << -50 << finishName << int(RaceTimingPoint::Finish);
    QTest::newRow("split, no antenna or rssi")
        << hillReader << -1 << NoRssi << QStringLiteral("Hill") << int(RaceTimingPoint::Split);
}

void tst_RacePublisher::announcedPassageIsAPassing()
{
    QFETCH(QString, reader);
    QFETCH(int, antenna);
    QFETCH(int, rssi);
    QFETCH(QString, pointName);
    QFETCH(int, role);

    Fixture f;
    f.attach();
    QVERIFY(f.race.start(1000));
    // 500 ms apart is less than the lost time of 1000, so both reads belong to one passage, whose
    // time stays that of the first, 2000.
    QVERIFY(f.course.addRead(read(tagA, 2000, reader, antenna, rssi)));
    // More of the same passage is no new passing.
    QVERIFY(f.course.addRead(read(tagA, 2500, reader, antenna, rssi)));
    QCOMPARE(f.transport.published.size(), 1);
    QCOMPARE(f.transport.published.at(0).topic,
             QByteArray("zirkulo/spring-cup/") + pointName.toUtf8() + QByteArray("/passings"));

    const RacePassingMessage m = f.messages().at(0);
    QCOMPARE(m.type, RacePassingMessage::Passing);
    QCOMPARE(m.id, QStringLiteral("src1/%1/1").arg(pointName));
    QCOMPARE(m.source, source);
    QCOMPARE(m.race, raceId);
    QCOMPARE(m.point.name, pointName);
    QCOMPARE(int(m.point.role), role);
    QCOMPARE(m.tagId, tagA);
    QCOMPARE(m.atMs, qint64(2000));
    QCOMPARE(m.reader, reader);
    QCOMPARE(m.antenna, antenna);
    QCOMPARE(m.hasRssi, rssi != NoRssi);
    // Compared only when a level was read; the 0 in a read without one says nothing.
    if (m.hasRssi)
        QCOMPARE(m.rssi, rssi);
    QVERIFY(!m.added);

    // The next passage and another rider's each go once.
    QVERIFY(f.course.addRead(read(tagB, 3000, reader, antenna, rssi)));
    QVERIFY(f.course.addRead(read(tagA, 12000, reader, antenna, rssi)));
    // Passages are numbered per point and not per rider: rider 2 takes number 2, and rider 1's
    // next one is number 3.
    QCOMPARE(briefs(f.messages(1)), (QStringList{QStringLiteral("passing src1/%1/2 3000 e2000002").arg(pointName),
                                                 QStringLiteral("passing src1/%1/3 12000 e2000001").arg(pointName)}));
    QCOMPARE(f.publisher->published(), 3);
}

void tst_RacePublisher::strongestGoesOutWhenAnnounced()
{
    Fixture f(settings(RaceSettings::Strongest));
    f.attach();
    QVERIFY(f.race.start(0));
    for (const QString &reader : {finishReader, hillReader}) {
        // The reads come at +0, +300 and +600 ms with -60, -40 and -55, so the strongest gives
        // 2300 at the finish and 6300 at the hill.
        const qint64 at = reader == finishReader ? 2000 : 6000;
        QVERIFY(f.course.addRead(read(tagA, at, reader, 1, -60)));
        QVERIFY(f.course.addRead(read(tagA, at + 300, reader, 1, -40)));
        QVERIFY(f.course.addRead(read(tagA, at + 600, reader, 1, -55)));
        // Not before the passage has its time.
        QCOMPARE(f.transport.published.size(), reader == finishReader ? 0 : 1);
        // No further read comes to move time on, so the test does it. 1400 ms is past the
        // strongest window of 1000 ms counted from the first read, but only 800 ms after the last
        // read, short of the lost time: the passage gets its time while the tag may still be in
        // range.
        f.race.advance(at + 1400);
        f.course.advance(at + 1400);
    }
    QCOMPARE(briefs(f.messages()), (QStringList{QStringLiteral("passing src1/Line/1 2300 e2000001"),
                                                QStringLiteral("passing src1/Hill/1 6300 e2000001")}));
    // The level of the read that gave the time goes with it, not that of the first or last read.
    QCOMPARE(f.messages().at(1).rssi, -40);
}

void tst_RacePublisher::correctionsAtTheFinish_data()
{
    // An operation is a verb and its arguments. After "delete" and "move" the number is a passage
    // id, after "add" it is the rider's key, so "add 2 22000" gives rider 2 a passage at 22000.
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("expected");

    // Rider 1 has passages 1 (2000) and 2 (12000) at the finish.
    QTest::newRow("delete") << QStringList{"delete 2"} << QStringList{"withdraw src1/Line/2"};
    QTest::newRow("delete the first") << QStringList{"delete 1"} << QStringList{"withdraw src1/Line/1"};
    QTest::newRow("delete, undo") << QStringList{"delete 2", "undo"}
                                  << QStringList{"withdraw src1/Line/2", "restore src1/Line/2"};
    QTest::newRow("delete, undo, redo")
        << QStringList{"delete 2", "undo", "redo"}
        << QStringList{"withdraw src1/Line/2", "restore src1/Line/2", "withdraw src1/Line/2"};
    QTest::newRow("move") << QStringList{"move 2 13000"} << QStringList{"move src1/Line/2 13000"};
    // Undoing a move is a second move back to 12000 and not a restore, which is the answer to a
    // withdraw only.
    QTest::newRow("move, undo") << QStringList{"move 2 13000", "undo"}
                                << QStringList{"move src1/Line/2 13000", "move src1/Line/2 12000"};
    // Passage 2 now lies before passage 1 (1500 against 2000) and keeps its number: ids follow the
    // order of creation, not of time.
    QTest::newRow("move before the first")
        << QStringList{"move 2 1500"} << QStringList{"move src1/Line/2 1500"};
    QTest::newRow("add") << QStringList{"add 1 22000"} << QStringList{"passing src1/Line/3 22000 e2000001 added"};
    // Redo restores passing 3 and does not send a new one, so a receiver that took and withdrew it
    // gets the same passage back.
    QTest::newRow("add, undo, redo")
        << QStringList{"add 1 22000", "undo", "redo"}
        << QStringList{"passing src1/Line/3 22000 e2000001 added", "withdraw src1/Line/3", "restore src1/Line/3"};
    QTest::newRow("add for a rider not read yet")
        << QStringList{"add 2 22000"} << QStringList{"passing src1/Line/3 22000 e2000002 added"};
    QTest::newRow("add, move it")
        << QStringList{"add 1 22000", "move 3 21000"}
        << QStringList{"passing src1/Line/3 22000 e2000001 added", "move src1/Line/3 21000"};
}

void tst_RacePublisher::correctionsAtTheFinish()
{
    QFETCH(QStringList, operations);
    QFETCH(QStringList, expected);

    Fixture f;
    f.attach();
    QVERIFY(f.race.start(0));
    QVERIFY(f.course.addRead(read(tagA, 2000, finishReader)));
    QVERIFY(f.course.addRead(read(tagA, 12000, finishReader)));
    // The two live passings are counted off here, so messages(before) holds only what the
    // operations caused.
    const int before = f.transport.published.size();
    QCOMPARE(before, 2);

    for (const QString &operation : qAsConst(operations)) {
        const QStringList words = operation.split(QLatin1Char(' '));
        const QString &verb = words.at(0);
        // Each verb must succeed on the race, and an unknown one fails the row, so a slip in the
        // table can't pass as an operation without effect.
        if (verb == QLatin1String("delete"))
            QVERIFY(f.race.deleteLap(words.at(1).toInt()));
        else if (verb == QLatin1String("move"))
            QVERIFY(f.race.moveLap(words.at(1).toInt(), words.at(2).toLongLong()));
        else if (verb == QLatin1String("add"))
            QVERIFY(f.race.addLap(words.at(1), words.at(2).toLongLong()) > 0);
        else if (verb == QLatin1String("undo"))
            QVERIFY(f.race.undo());
        else if (verb == QLatin1String("redo"))
            QVERIFY(f.race.redo());
        else
            QFAIL(qPrintable(operation));
    }

    const QVector<RacePassingMessage> sent = f.messages(before);
    QCOMPARE(briefs(sent), expected);
    // Each message needs an id of its own, even when two say the same. In "delete, undo, redo" the
    // first and third both withdraw src1/Line/2, and under one id a receiver would drop the second
    // of them as a copy.
    QSet<QString> ids;
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(f.transport.published.at(before + i).topic, QByteArray("zirkulo/spring-cup/Line/passings"));
        QCOMPARE(sent.at(i).point.name, finishName);
        QCOMPARE(sent.at(i).source, source);
        QVERIFY(!ids.contains(sent.at(i).id));
        ids.insert(sent.at(i).id);
    }
}

void tst_RacePublisher::correctionsAtASplitStayThere()
{
    Fixture f;
    f.attach();
    QVERIFY(f.race.start(0));
    QVERIFY(f.course.addRead(read(tagA, 2000, finishReader)));
    QVERIFY(f.course.addRead(read(tagA, 5000, hillReader)));
    QVERIFY(f.course.addRead(read(tagA, 12000, finishReader)));
    QVERIFY(f.course.addRead(read(tagA, 15000, hillReader)));
    const int before = f.transport.published.size();
    QCOMPARE(before, 4);

    // Passage 1 at the hill is not passage 1 at the line.
    Race *hill = f.course.splitRace(QStringLiteral("Hill"));
    // The hill's passages are at 5000 (1) and 15000 (2), the line's at 2000 (1) and 12000 (2).
    // Both points have a passage 1, so only the point in the id tells the two withdraws apart.
    QVERIFY(hill->deleteLap(1));
    QVERIFY(hill->undo());
    QVERIFY(hill->moveLap(2, 15500));
    QVERIFY(f.race.deleteLap(1));
    QCOMPARE(briefs(f.messages(before)),
             (QStringList{"withdraw src1/Hill/1", "restore src1/Hill/1", "move src1/Hill/2 15500",
                          "withdraw src1/Line/1"}));
    const QVector<FakeMqttTransport::Published> &published = f.transport.published;
    // The first three corrections were made at the hill and belong on its topic. The fourth, made
    // at the line, goes to the line's topic.
    for (int i = before; i < before + 3; ++i)
        QCOMPARE(published.at(i).topic, QByteArray("zirkulo/spring-cup/Hill/passings"));
    QCOMPARE(published.at(before + 3).topic, QByteArray("zirkulo/spring-cup/Line/passings"));
    QCOMPARE(f.messages(before).at(0).point.role, RaceTimingPoint::Split);
}

void tst_RacePublisher::publishAllAfterTheFact()
{
    // Four of these reads are at the line and three at the hill. With the lap added in run() that
    // makes eight messages, numbered up to src1/Line/5 and src1/Hill/3.
    const QVector<RaceRead> reads{read(tagA, 2000, finishReader), read(tagB, 2500, finishReader, 2, -61),
                                  read(tagA, 5000, hillReader),   read(tagB, 6000, hillReader),
                                  read(tagA, 12000, finishReader), read(tagA, 15000, hillReader),
                                  read(tagB, 16000, finishReader)};
    // A failing QVERIFY returns from this lambda only and the test carries on, so the counts and
    // payloads compared after each run matter.
    auto run = [&reads](Fixture &f) {
        QVERIFY(f.race.start(0));
        for (const RaceRead &r : reads)
            QVERIFY(f.course.addRead(r));
        QVERIFY(f.race.addLap(riderB, 20000) > 0);
    };

    Fixture live;
    live.attach();
    run(live);
    QCOMPARE(live.transport.published.size(), 8);
    // What was sent is not sent again.
    live.publisher->publishAll();
    QCOMPARE(live.transport.published.size(), 8);

    // The same reads in the same order, as after a restart: the publisher
    // comes when the passages are there already.
    Fixture restarted;
    run(restarted);
    restarted.attach();
    // Attaching sends nothing by itself, even with eight passages waiting.
    QCOMPARE(restarted.transport.published.size(), 0);
    restarted.publisher->publishAll();
    // Equal bytes mean equal ids. After a restart a receiver can thus drop what it already has
    // instead of counting the race twice.
    QCOMPARE(sortedPayloads(restarted.transport), sortedPayloads(live.transport));
    QSet<QString> ids;
    for (const RacePassingMessage &m : restarted.messages()) {
        // The lap added by hand goes out as a passing as well, not as a correction.
        QCOMPARE(m.type, RacePassingMessage::Passing);
        ids.insert(m.id);
    }
    QCOMPARE(ids.size(), 8);
    QVERIFY(ids.contains(QStringLiteral("src1/Hill/3")));
    QVERIFY(ids.contains(QStringLiteral("src1/Line/5")));

    restarted.publisher->publishAll();
    QCOMPARE(restarted.transport.published.size(), 8);
    QCOMPARE(restarted.publisher->published(), 8);
}

void tst_RacePublisher::resendsAtMostOncePerInterval()
{
    Fixture f;
    f.attach();
    // Set before the first request, and short, so that the test waits about half a second for each
    // answer held back.
    f.publisher->setResendInterval(500);
    QVERIFY(f.race.start(0));
    for (const RaceRead &r : {read(tagA, 2000, finishReader), read(tagB, 2500, finishReader),
                              read(tagA, 12000, finishReader)})
        QVERIFY(f.course.addRead(r));
    // Empties the outbox, so what is published from here on comes from the resends alone.
    f.transport.acknowledgeAll();
    const int race = f.transport.published.size();
    QCOMPARE(race, 3);
    // Each answer is the race's start and its passings.
    const int answer = race + 1;

    // A stream of requests, a stranger's or many receivers': the first is
    // answered at once, the rest together once the interval is over.
    for (int i = 0; i < 20; ++i)
        f.publisher->requestResend();
    QCOMPARE(f.publisher->resends(), 1);
    QCOMPARE(f.transport.published.size(), race + answer);
    QTRY_COMPARE_WITH_TIMEOUT(f.publisher->resends(), 2, 10000);
    // 3 live messages and two answers of 4 make 11. The 19 requests that came within the interval
    // share the second answer.
    QCOMPARE(f.transport.published.size(), race + 2 * answer);

    // Asked again within the interval: one more answer, not one per request.
    f.publisher->requestResend();
    f.publisher->requestResend();
    QTRY_COMPARE_WITH_TIMEOUT(f.publisher->resends(), 3, 10000);
    // 3 + 3 * 4 = 15: both requests fell within the interval that the second answer opened and
    // share one answer.
    QCOMPARE(f.transport.published.size(), race + 3 * answer);
}

void tst_RacePublisher::signedRaceSignsTheSameMessages()
{
    const QByteArray key("the race key, shared by its machines");
    auto run = [](Fixture &f) {
        QVERIFY(f.race.start(0));
        QVERIFY(f.course.addRead(read(tagA, 2000, finishReader)));
        QVERIFY(f.course.addRead(read(tagA, 5000, hillReader)));
        QVERIFY(f.course.addRead(read(tagA, 12000, finishReader)));
        QVERIFY(f.race.addLap(riderB, 20000) > 0);
    };
    Fixture plain;
    plain.attach();
    run(plain);
    Fixture signedRace;
    signedRace.attach();
    // The key is set before the race runs, so no message leaves unsigned.
    signedRace.publisher->setRaceKey(key);
    run(signedRace);

    QCOMPARE(signedRace.transport.published.size(), plain.transport.published.size());
    // Two empty lists would agree in size and leave the loop below with nothing to check.
    QVERIFY(!plain.transport.published.isEmpty());
    // Both races send the same things in the same order, so message i of one is the counterpart of
    // message i of the other.
    for (int i = 0; i < plain.transport.published.size(); ++i) {
        const QByteArray wrapped = signedRace.transport.published.at(i).payload;
        QVERIFY(!wrapped.contains(key));
        QByteArray message;
        QString why;
        QVERIFY2(RaceMessageSignature::open(key, wrapped, &message, &why), qPrintable(why));
        // The message inside is byte for byte the unsigned race's.
        QCOMPARE(message, plain.transport.published.at(i).payload);
        QCOMPARE(signedRace.transport.published.at(i).topic, plain.transport.published.at(i).topic);
    }
}


void tst_RacePublisher::startGoesOutRetained_data()
{
    QTest::addColumn<bool>("signedRace");
    QTest::newRow("unsigned") << false;
    QTest::newRow("signed") << true;
}

void tst_RacePublisher::startGoesOutRetained()
{
    QFETCH(bool, signedRace);
    const QByteArray key("the race key, shared by its machines");
    // Gives the message itself in either kind of race. When a signature doesn't hold, the returned
    // text is no start message, so isStart() turns false and the text serves as the failure's
    // explanation.
    auto opened = [&](const FakeMqttTransport::Published &p) {
        QByteArray message = p.payload;
        QString why;
        if (signedRace && !RaceMessageSignature::open(key, p.payload, &message, &why))
            return QByteArray("not signed: ") + why.toUtf8();
        return message;
    };
    // Accepts only the race's own start, since an empty wave means the whole race, and only when
    // it was sent retained on the start topic.
    auto isStart = [&](const FakeMqttTransport::Published &p, qint64 atMs) {
        RaceStartMessage m;
        QString why;
        return p.topic == "zirkulo/spring-cup/start" && p.retain
               && RaceStartMessage::fromJson(opened(p), &m, &why) == RaceStartMessage::Start && m.source == source
               && m.race == raceId && m.atMs == atMs && m.wave.isEmpty();
    };

    Fixture f;
    f.attach();
    if (signedRace)
        f.publisher->setRaceKey(key);
    // Nothing to say before the race started.
    f.publisher->publishStart();
    QVERIFY(f.transport.published.isEmpty());

    const qint64 startMs = 1779015600000;
    QVERIFY(f.race.start(startMs));
    f.publisher->publishStart();
    QCOMPARE(f.transport.published.size(), 1);
    QVERIFY2(isStart(f.transport.published.at(0), startMs), opened(f.transport.published.at(0)).constData());
    QVERIFY(f.course.addRead(read(tagA, startMs + 2000, finishReader)));
    QCOMPARE(f.transport.published.size(), 2);
    // A broker keeps one retained message per topic, the latest. That suits a start, which
    // replaces the one before, but would hand a late subscriber a single passing out of many.
    QVERIFY(!f.transport.published.at(1).retain);

    // Kept until the broker has it: after the link came back it goes
    // again, retained still, ahead of the passings.
    f.transport.drop();
    f.transport.bringUp();
    // Neither the start nor the passing was acknowledged, so both go again: 2 + 2 = 4, at indexes
    // 2 and 3.
    QCOMPARE(f.transport.published.size(), 4);
    QVERIFY(isStart(f.transport.published.at(2), startMs));
    QVERIFY(!f.transport.published.at(3).retain);
    // With the backlog empty, the two messages that follow can only be the answer to the resend.
    f.transport.acknowledgeAll();
    QCOMPARE(f.outbox.backlog(), 0);

    // An answer to a resend begins with it, for a receiver whose broker lost it.
    f.publisher->requestResend();
    QCOMPARE(f.transport.published.size(), 6);
    QVERIFY(isStart(f.transport.published.at(4), startMs));
    // The answer repeats the passing unchanged, so its id stays the same and receivers that have
    // it can drop it.
    QCOMPARE(opened(f.transport.published.at(5)), opened(f.transport.published.at(3)));
}

QTEST_GUILESS_MAIN(tst_RacePublisher)
#include "tst_racepublisher.moc"
