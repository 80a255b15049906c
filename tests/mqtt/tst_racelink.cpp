/*
 * Plays a signed race end to end over a real mosquitto broker on this host. A finish machine
 * publishes its passings, an observer without the key counts what crosses the passings topics, a
 * client without the key asks for resends, and a results machine joins late and asks with a signed
 * request. The steps build on one another: the number of messages the finish machine made is the
 * measure for the observer's count and for the results machine's, so they can't be reordered. The
 * links work asynchronously, so the test waits for a state, up to Patience, before it compares.
 */
#include "racelink.h"

#include "mosquittobroker.h"
#include "mqttclient.h"
#include "race.h"
#include "racecourse.h"
#include "racemessagesignature.h"
#include "racepassingmessage.h"
#include "racesubscriber.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Connecting takes a moment on a machine shared with other builds.
constexpr int Patience = 30000;

const QByteArray tagA = QByteArray::fromHex("e2000001");
const QByteArray tagB = QByteArray::fromHex("e2000002");
const QString raceId = QStringLiteral("crit");
const QByteArray raceKey("the crit's key, on every machine of it");

RaceRead read(const QByteArray &tag, qint64 atMs)
{
    RaceRead r;
    r.tagId = tag;
    r.atMs = atMs;
    r.reader = QStringLiteral("F-1");
    return r;
}

struct Machine
{
    Machine()
        : course(&race)
        , link(&course)
    {
        RaceSettings s;
        s.lostMs = 1000;
        s.ignoreMs = 1000;
        race.setSettings(s);
        race.setRiders({RaceRider{QStringLiteral("1"), QStringLiteral("Ada"), {}, {tagA}},
                        RaceRider{QStringLiteral("2"), QStringLiteral("Bea"), {}, {tagB}}});
    }

    // Declared in the order in which each needs the one before: course takes the address of race,
    // link that of course. Destruction runs the other way, so nothing is left pointing at a member
    // already gone.
    Race race;
    RaceCourse course;
    RaceLink link;
};

} // namespace

class tst_RaceLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedRaceAnswersOnlySignedResendRequests();

private:
    MqttSettings settingsFor(quint16 port) const;

    QTemporaryDir home;
};

void tst_RaceLink::initTestCase()
{
    QVERIFY(home.isValid());
    // Set before a test starts a broker or client, so that whatever looks up its files through
    // these variables lands in the temporary directory and not in the user's home.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    // A skip in initTestCase() skips the whole class, so a machine without the broker reports a
    // skip and no failures.
    if (!MosquittoBroker::isAvailable())
        QSKIP("The mosquitto broker is not installed (scripts/setup.sh installs it).");
}

// Fills in the connection and the race only. The finish and results machines set publish and
// fromPoints on their own copy.
MqttSettings tst_RaceLink::settingsFor(quint16 port) const
{
    MqttSettings s;
    s.enabled = true;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.raceId = raceId;
    return s;
}

void tst_RaceLink::signedRaceAnswersOnlySignedResendRequests()
{
    MosquittoBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));

    // Everything on the race's passings topics, as a stranger sees it.
    MqttClient observer;
    // Both spies exist before start(), so neither the connect nor an early message goes by
    // uncounted.
    QSignalSpy seen(&observer, &MqttTransport::messageReceived);
    QSignalSpy observerUp(&observer, &MqttTransport::connected);
    QVERIFY(observer.subscribe(RacePassingMessage::allPassingsTopic(raceId)));
    QVERIFY(observer.start(settingsFor(broker.port()), QByteArray(), QStringLiteral("observer"), &why));
    QVERIFY(QTest::qWaitFor([&] { return observerUp.count() > 0; }, Patience));

    Machine finish;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The race began 60 s ago and the reads below are 50, 45 and 30 s old, so each lies after the
    // start and none in the future. Rider 1's two reads are 20 s apart, far beyond lost plus
    // ignore (2 s).
    QVERIFY(finish.race.start(now - 60000));
    finish.link.setRaceKey(raceKey);
    MqttSettings out = settingsFor(broker.port());
    out.publish = true;
    QVERIFY2(finish.link.start(out, QByteArray(), QStringLiteral("fin1"), &why), qPrintable(why));
    QVERIFY(QTest::qWaitFor([&] { return finish.link.isConnected(); }, Patience));
    for (const RaceRead &r : {read(tagA, now - 50000), read(tagB, now - 45000), read(tagA, now - 30000)})
        QVERIFY(finish.course.addRead(r));
    QVERIFY(finish.link.drain(Patience));
    const int race = finish.link.made();
    QVERIFY(race >= 2);
    QVERIFY(QTest::qWaitFor([&] { return seen.count() >= race; }, Patience));
    QCOMPARE(seen.count(), race);
    // Argument 1 of the signal is the payload. Opening each one with the key shows that nothing
    // went out unsigned.
    for (const QList<QVariant> &args : qAsConst(seen)) {
        QByteArray message;
        QVERIFY2(RaceMessageSignature::open(raceKey, args.at(1).toByteArray(), &message, &why), qPrintable(why));
    }

    // Requests from someone without the key: refused and counted, none
    // answered.
    MqttClient stranger;
    QSignalSpy strangerUp(&stranger, &MqttTransport::connected);
    QVERIFY(stranger.start(settingsFor(broker.port()), QByteArray(), QStringLiteral("stranger"), &why));
    QVERIFY(QTest::qWaitFor([&] { return strangerUp.count() > 0; }, Patience));
    QSignalSpy refused(&finish.link, &RaceLink::refused);
    const QByteArray request("{\"v\":1,\"type\":\"resend\"}");
    for (int i = 0; i < 20; ++i)
        QVERIFY(stranger.publish(RacePassingMessage::resendTopic(raceId), request, false) >= 0);
    QVERIFY(stranger.publish(RacePassingMessage::resendTopic(raceId),
                             RaceMessageSignature::sign("not the crit's key at all", request), false)
            >= 0);
    // 20 unsigned requests and one signed with another key make 21. All are counted, but the
    // signal below came once, so a flood does not become a flood of reports.
    QTRY_COMPARE_WITH_TIMEOUT(finish.link.refusals(), 21, Patience);
    QCOMPARE(refused.count(), 1);
    QVERIFY(finish.link.statusText().contains(QLatin1String("21 messages refused")));
    QCOMPARE(finish.link.backlog(), 0);

    // A results machine of the race asks, signed, on connecting, and gets
    // the race it missed.
    Machine results;
    results.link.setRaceKey(raceKey);
    MqttSettings in = settingsFor(broker.port());
    in.publish = false;
    in.fromPoints = QStringLiteral("all");
    // Asked for before start(), so the subscriber for these settings is there when the first
    // messages arrive.
    QVERIFY(results.link.subscriber(in));
    QVERIFY2(results.link.start(in, QByteArray(), QStringLiteral("results"), &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(results.link.subscriber(in)->passings(), race, Patience);
    QCOMPARE(results.race.lapCount(QStringLiteral("1")), finish.race.lapCount(QStringLiteral("1")));
    QCOMPARE(results.link.refusals(), 0);
    // The live race plus exactly one answer: with three messages made, this waits for 6. Answers
    // to the 21 refused requests would have added more.
    QTRY_COMPARE_WITH_TIMEOUT(seen.count(), 2 * race, Patience);

    observer.stop();
    stranger.stop();
}

QTEST_GUILESS_MAIN(tst_RaceLink)
#include "tst_racelink.moc"
