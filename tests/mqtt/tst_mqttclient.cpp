/*
 * Drives an MQTT client against a real mosquitto broker on the local machine, through connecting,
 * acknowledged publishing, kept sessions, logins, TLS, stopping and destruction. A test configures
 * the broker, starts it, and wraps each client in a Client whose spies record the signals; the
 * waits run the event loop that brings those signals in. The usual order is to subscribe, connect,
 * and call echo() before another client publishes, so that the subscription is known to be in
 * place. The broker object and the collected trace lines are shared through the test class and
 * renewed before each test.
 */
#include "mqttclient.h"
#include "mosquittobroker.h"
#include "qkwotrace.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Connecting takes a moment; coming back after the broker went waits for the
// client's back-off (at most 8 s between tries) on a machine shared with
// other builds.
constexpr int Patience = 30000;

using Message = QPair<QByteArray, QByteArray>;

// Topic and payload of the recorded messages in order of arrival. The list is a copy taken at the
// time of the call, so a wait has to call this again in its condition to see what came in since.
QList<Message> messages(const QSignalSpy &spy)
{
    QList<Message> list;
    for (const QList<QVariant> &args : spy)
        list.append({args.at(0).toByteArray(), args.at(1).toByteArray()});
    return list;
}

// The first argument of each recorded signal as a number; for the acknowledged signal that is the
// message id.
QList<int> ints(const QSignalSpy &spy)
{
    QList<int> list;
    for (const QList<QVariant> &args : spy)
        list.append(args.at(0).toInt());
    return list;
}

// Waits for at least count entries, so a test that needs an exact number compares it afterwards.
// The count is the spy's total and not what is new since the call: a second connection is awaited
// with 2.
bool waitForCount(const QSignalSpy &spy, int count, int timeout = Patience)
{
    return QTest::qWaitFor([&] { return spy.count() >= count; }, timeout);
}

// A client with spies on all it says.
struct Client
{
    explicit Client(const QString &id) : id(id) {}

    QString id;
    // Members are built in this order and destroyed in reverse: the client has to stand before the
    // spies, which connect to it as they are built and are gone before it is.
    MqttClient client;
    QSignalSpy connected{&client, &MqttTransport::connected};
    QSignalSpy disconnected{&client, &MqttTransport::disconnected};
    QSignalSpy acknowledged{&client, &MqttTransport::acknowledged};
    QSignalSpy received{&client, &MqttTransport::messageReceived};
    QSignalSpy refused{&client, &MqttClient::refused};

    // True means that the settings were accepted, not that there is a connection: that comes
    // later, as a signal. The reason for a refusal goes to the test log.
    bool start(const MqttSettings &settings, const QByteArray &password = QByteArray())
    {
        QString why;
        if (!client.start(settings, password, id, &why)) {
            qWarning("start refused: %s", qPrintable(why));
            return false;
        }
        return true;
    }
    bool waitConnected(int count = 1) { return waitForCount(connected, count); }
    // The count is read after start() has returned and before the event loop runs again. On a
    // client connected once before it is 1, so the wait is for the second signal and the old one
    // cannot satisfy it.
    bool startConnected(const MqttSettings &settings, const QByteArray &password = QByteArray())
    {
        return start(settings, password) && waitConnected(connected.count() + 1);
    }

    // The broker handles one client's packets in order: once our own message
    // to `topic` comes back, every subscription made before it is in place,
    // for other clients' messages too, and whatever was sent to us before
    // it has come. The echo itself is taken out of the spies.
    bool echo(const QByteArray &topic)
    {
        // The id keeps the echoes of two clients on one topic apart: the client "results" looks
        // for "echo:results" and passes over "echo:timing".
        const QByteArray marker = "echo:" + id.toUtf8();
        const int mid = client.publish(topic, marker, false);
        if (mid < 0)
            return false;
        // Both the message and its acknowledgement are awaited, as either may come first. One that
        // arrived after the clean-up below would be counted by the test as its own.
        const bool ok = QTest::qWaitFor(
            [&] { return messages(received).contains({topic, marker}) && ints(acknowledged).contains(mid); },
            Patience);
        // A QSignalSpy is itself a list of argument lists, so entries can be erased and its count
        // drops with them. Only this client's spies are cleared: another client subscribed to the
        // topic keeps the echo among its received messages.
        received.erase(std::remove_if(received.begin(), received.end(),
                                      [&](const QList<QVariant> &args) { return args.at(1).toByteArray() == marker; }),
                       received.end());
        acknowledged.erase(std::remove_if(acknowledged.begin(), acknowledged.end(),
                                          [&](const QList<QVariant> &args) { return args.at(0).toInt() == mid; }),
                           acknowledged.end());
        return ok;
    }

    // Publishes and waits for every acknowledgement; the message ids, or
    // an empty list when any was refused or not acknowledged.
    QList<int> publishAll(const QByteArray &topic, const QList<QByteArray> &payloads)
    {
        // Ids in the order of the payloads, so a caller can check their number and that they
        // differ. At the first refusal the empty list is returned, although messages before it may
        // already be on their way.
        QList<int> mids;
        for (const QByteArray &payload : payloads) {
            const int mid = client.publish(topic, payload, false);
            if (mid < 0)
                return {};
            mids.append(mid);
        }
        // Looks for these very ids instead of counting signals: acknowledgements of earlier
        // publishes are in the same spy and would make a count come true too soon.
        const bool acked = QTest::qWaitFor(
            [&] {
                const QList<int> acks = ints(acknowledged);
                for (int mid : mids) {
                    if (!acks.contains(mid))
                        return false;
                }
                return true;
            },
            Patience);
        return acked ? mids : QList<int>();
    }
};

// Both ends are included: numbered(1, 5) gives "1" to "5". When from is greater than to the list
// is empty.
QList<QByteArray> numbered(int from, int to)
{
    QList<QByteArray> list;
    for (int i = from; i <= to; ++i)
        list.append(QByteArray::number(i));
    return list;
}

// Builds the expected value in the form messages() returns, so that one comparison covers topics,
// payloads, order and number.
QList<Message> onTopic(const QByteArray &topic, const QList<QByteArray> &payloads)
{
    QList<Message> list;
    for (const QByteArray &payload : payloads)
        list.append({topic, payload});
    return list;
}

} // namespace

// QtTest runs the private slots as tests, with init() and cleanup() around each data row, and a
// slot ending in _data supplies the rows for its namesake. The helpers are therefore not slots, or
// they would be run as tests too.
class tst_MqttClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roundTripWithAcknowledgements();
    void publishRefusedWhileNotConnected();
    void invalidFilterRefused_data();
    void invalidFilterRefused();
    void unusableSettingsRefused_data();
    void unusableSettingsRefused();
    void persistentSessionGetsWhatWasMissed();
    void reconnectsAfterBrokerRestart();
    void resubscribesWhenBrokerLostSessions();
    void logsInWithUserAndPassword();
    void refusedLogin_data();
    void refusedLogin();
    void tlsWithTheBrokersAuthority();
    void tlsRefusesAnUnknownAuthority_data();
    void tlsRefusesAnUnknownAuthority();
    void tlsTriesAgainAfterAFailedHandshake();
    void nothingArrivesAfterStop();
    void destroyedWithTrafficUnderWay();

private:
    MqttSettings settingsFor(quint16 port) const;
    void startBroker();
    // Fails if the secret appears in a client's last error, in the reason of a recorded disconnect
    // or in a trace line. The secret must not be empty, since every string contains the empty one.
    void verifyNowhere(const QByteArray &secret, const QList<Client *> &clients);

    QTemporaryDir home;
    // Made anew by init(), so users and certificates set up by one test do not carry over to the
    // broker object of the next.
    std::unique_ptr<MosquittoBroker> broker;
    QStringList traces;
};

void tst_MqttClient::initTestCase()
{
    QVERIFY(home.isValid());
    // Home and configuration lead into the temporary directory before a client or broker is made.
    // QSettings::setPath() has no effect on QSettings objects that already exist, so it belongs
    // here as well.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
    // A skip in initTestCase() skips all the tests, so none of them has to ask for the broker
    // itself.
    if (!MosquittoBroker::isAvailable())
        QSKIP("The mosquitto broker is not installed (scripts/setup.sh installs it).");
    // Everything the client traces, to look for a password in it.
    QkwoTrace::init(9, QkwoTrace::Signal);
    auto keep = [this](const QString &line) { traces.append(line); };
    // With this object as the context, a line traced in another thread is queued to the test's
    // thread. The list is thus changed in one thread and needs no lock, but such a line shows up
    // only once the event loop has run.
    connect(QkwoTrace::instance(), &QkwoTrace::traceSignal, this, keep);
    connect(QkwoTrace::instance(), &QkwoTrace::warningSignal, this, keep);
    connect(QkwoTrace::instance(), &QkwoTrace::errorSignal, this, keep);
}

void tst_MqttClient::init()
{
    // Created but not started: a test that needs users or TLS sets them up first and then calls
    // startBroker().
    broker.reset(new MosquittoBroker);
    traces.clear();
}

void tst_MqttClient::cleanup()
{
    // The log has to be read before the reset below, which destroys the broker object that hands
    // it out.
    if (QTest::currentTestFailed() && broker)
        qWarning("broker log:\n%s", qPrintable(broker->log()));
    broker.reset();
}

MqttSettings tst_MqttClient::settingsFor(quint16 port) const
{
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    return s;
}

// A failed QVERIFY2 returns from this helper only. The test is then marked as failed, but its body
// runs on to its own next check.
void tst_MqttClient::startBroker()
{
    QString why;
    QVERIFY2(broker->start(&why), qPrintable(why));
}

void tst_MqttClient::verifyNowhere(const QByteArray &secret, const QList<Client *> &clients)
{
    const QString text = QString::fromUtf8(secret);
    for (Client *c : clients) {
        QVERIFY2(!c->client.lastError().contains(text), qPrintable(c->client.lastError()));
        for (const QList<QVariant> &args : qAsConst(c->disconnected))
            QVERIFY2(!args.at(0).toString().contains(text), qPrintable(args.at(0).toString()));
    }
    for (const QString &line : qAsConst(traces))
        QVERIFY2(!line.contains(text), qPrintable(line));
}

void tst_MqttClient::roundTripWithAcknowledgements()
{
    startBroker();
    Client results(QStringLiteral("results"));
    // Made before start(): the client makes it once connected.
    QVERIFY(results.client.subscribe("zirkulo/+/passings"));
    QVERIFY(results.startConnected(settingsFor(broker->port())));
    QCOMPARE(results.connected.at(0).at(0).toBool(), false); // a new session
    QVERIFY(results.client.isConnected());
    QVERIFY(results.echo("zirkulo/crit/passings"));

    Client timing(QStringLiteral("timing"));
    QVERIFY(timing.startConnected(settingsFor(broker->port())));
    const QList<int> mids = timing.publishAll("zirkulo/crit/passings", {"first", "second", "third"});
    QCOMPARE(mids.size(), 3);
    QCOMPARE(QSet<int>(mids.begin(), mids.end()).size(), 3);

    QVERIFY(waitForCount(results.received, 3));
    QCOMPARE(messages(results.received), onTopic("zirkulo/crit/passings", {"first", "second", "third"}));
    // Not on a topic the filter takes.
    QVERIFY(!timing.publishAll("zirkulo/crit/results", {"elsewhere"}).isEmpty());
    // The echo follows the message to the other topic, which the broker has already acknowledged.
    // Had the filter let that one through it would have come before the echo, so the count of 3 is
    // final without waiting for a time to pass.
    QVERIFY(results.echo("zirkulo/crit/passings"));
    QCOMPARE(results.received.count(), 3);
    QVERIFY(results.disconnected.isEmpty());
    QVERIFY(timing.disconnected.isEmpty());
}

void tst_MqttClient::publishRefusedWhileNotConnected()
{
    Client client(QStringLiteral("alone"));
    QCOMPARE(client.client.publish("zirkulo/x", "before start", false), -1);

    // Nobody listens on the broker's port yet: the client keeps trying.
    startBroker();
    // One start and stop yields a port number with nobody listening on it. The broker is later
    // started again on that port, where the client is still trying.
    const quint16 port = broker->port();
    broker->stop();
    QVERIFY(client.start(settingsFor(port)));
    // Started and connected are separate states: the client is at work from here on, yet publish()
    // returns -1 until the link is up.
    QVERIFY(client.client.isStarted());
    QVERIFY(!client.client.isConnected());
    QCOMPARE(client.client.publish("zirkulo/x", "no broker", false), -1);
    QVERIFY(waitForCount(client.disconnected, 1));
    QCOMPARE(client.disconnected.at(0).at(0).toString(),
             QStringLiteral("Cannot connect to 127.0.0.1:%1: Connection refused").arg(port));

    // It gets there by itself once the broker is up.
    QVERIFY(broker->start());
    QVERIFY(client.waitConnected());
    QVERIFY(client.client.publish("zirkulo/x", "connected", false) >= 0);

    client.client.stop();
    QVERIFY(!client.client.isConnected());
    QCOMPARE(client.client.publish("zirkulo/x", "after stop", false), -1);
}

void tst_MqttClient::invalidFilterRefused_data()
{
    QTest::addColumn<QByteArray>("filter");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("multi-level not last") << QByteArray("zirkulo/#/passings");
    // A + has to fill a whole level: "zirkulo/+" is a filter, "zirkulo/cr+t" is not.
    QTest::newRow("wildcard inside a level") << QByteArray("zirkulo/cr+t");
    // The length is needed: seven letters, the NUL and the x make 9 bytes. Without it the array
    // would end at the NUL and hold "zirkulo", which is a valid filter.
    QTest::newRow("NUL") << QByteArray("zirkulo\0x", 9);
}

void tst_MqttClient::invalidFilterRefused()
{
    QFETCH(QByteArray, filter);
    MqttClient client;
    QVERIFY(!client.subscribe(filter));
    // A refused filter does not spoil the client for a good one, and both wildcards are taken
    // where they fill a level and # comes last. Neither call needs a connection.
    QVERIFY(client.subscribe("zirkulo/+/passings/#"));
}

void tst_MqttClient::unusableSettingsRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("why");
    QTest::newRow("no host") << "" << false << "" << "timing"
                             << "No broker given.";
    QTest::newRow("no client id") << "127.0.0.1" << false << "" << ""
                                  << "No client id given.";
    QTest::newRow("missing authority file") << "127.0.0.1" << true << "/nonexistent/ca.crt" << "timing"
                                            << "Cannot read the certificate authority file /nonexistent/ca.crt.";
}

void tst_MqttClient::unusableSettingsRefused()
{
    QFETCH(QString, host);
    QFETCH(bool, tls);
    QFETCH(QString, caFile);
    QFETCH(QString, clientId);
    QFETCH(QString, why);
    // The port plays no part here: each row is turned down for its host, client id or authority
    // file.
    MqttSettings s = settingsFor(1);
    s.host = host;
    s.tls = tls;
    s.caFile = caFile;
    MqttClient client;
    QString reason;
    QVERIFY(!client.start(s, "pw", clientId, &reason));
    QCOMPARE(reason, why);
    QVERIFY(!client.isStarted());
}

void tst_MqttClient::persistentSessionGetsWhatWasMissed()
{
    startBroker();
    const MqttSettings settings = settingsFor(broker->port());
    Client results(QStringLiteral("results-1"));
    QVERIFY(results.client.subscribe("zirkulo/crit/#"));
    QVERIFY(results.startConnected(settings));
    QVERIFY(results.echo("zirkulo/crit/passings"));
    results.client.stop();
    QVERIFY(!results.client.isConnected());

    // Published while the results machine is away.
    Client timing(QStringLiteral("timing"));
    QVERIFY(timing.startConnected(settings));
    // All five are acknowledged before this returns, so the broker holds them for the absent
    // client before that client comes back.
    QCOMPARE(timing.publishAll("zirkulo/crit/passings", numbered(1, 5)).size(), 5);

    // Another machine with its own id has no share in it...
    Client stranger(QStringLiteral("results-2"));
    QVERIFY(stranger.client.subscribe("zirkulo/crit/#"));
    QVERIFY(stranger.startConnected(settings));
    QCOMPARE(stranger.connected.at(0).at(0).toBool(), false);

    // ...the same id gets all of it, in order.
    QVERIFY(results.startConnected(settings));
    // The spy still holds the first connection with false, so the last entry is the one to look
    // at. True says that the broker still had the session of this id.
    QCOMPARE(results.connected.last().at(0).toBool(), true);
    QVERIFY(waitForCount(results.received, 5));
    QCOMPARE(messages(results.received), onTopic("zirkulo/crit/passings", numbered(1, 5)));

    // The stranger's echo would come behind anything the broker had for it, so an empty list
    // afterwards is conclusive. It reaches the other client too, whose messages are therefore
    // compared before this line.
    QVERIFY(stranger.echo("zirkulo/crit/passings"));
    QVERIFY(stranger.received.isEmpty());
}

void tst_MqttClient::reconnectsAfterBrokerRestart()
{
    startBroker();
    const MqttSettings settings = settingsFor(broker->port());
    const QByteArray topic = "zirkulo/crit/passings";
    Client results(QStringLiteral("results"));
    QVERIFY(results.client.subscribe("zirkulo/crit/#"));
    QVERIFY(results.startConnected(settings));
    QVERIFY(results.echo(topic));
    Client timing(QStringLiteral("timing"));
    QVERIFY(timing.startConnected(settings));

    // Connected after the first connection was made, so the list begins with the loss. Comparing
    // it whole also shows that failed tries while the broker is down are not announced as further
    // disconnects.
    QStringList events;
    connect(&timing.client, &MqttTransport::connected, this, [&] { events << QStringLiteral("connected"); });
    connect(&timing.client, &MqttTransport::disconnected, this, [&] { events << QStringLiteral("disconnected"); });

    QCOMPARE(timing.publishAll(topic, numbered(1, 5)).size(), 5);
    // The broker has results' acknowledgements before it goes (they precede
    // the echo): a message it had no answer for comes again after the
    // restart, as QoS 1 allows, and the count below would not be exact.
    QVERIFY(waitForCount(results.received, 5));
    QVERIFY(results.echo(topic));

    broker->stop();
    QVERIFY(waitForCount(timing.disconnected, 1));
    QVERIFY(waitForCount(results.disconnected, 1));
    // A link that was up and went has its own text, different from the "Cannot connect to" of a
    // first try that fails.
    QCOMPARE(timing.disconnected.at(0).at(0).toString(),
             QStringLiteral("The connection to 127.0.0.1:%1 was lost.").arg(broker->port()));
    QCOMPARE(timing.client.lastError(), timing.disconnected.at(0).at(0).toString());
    QVERIFY(!timing.client.isConnected());
    // The caller keeps these: nothing is queued for later behind its back.
    QCOMPARE(timing.client.publish(topic, "while away", false), -1);

    QVERIFY(broker->start());
    QVERIFY(timing.waitConnected(2));
    QVERIFY(results.waitConnected(2));
    QCOMPARE(events, (QStringList{QStringLiteral("disconnected"), QStringLiteral("connected")}));
    // The broker kept the sessions on disk.
    QCOMPARE(results.connected.last().at(0).toBool(), true);

    QCOMPARE(timing.publishAll(topic, numbered(6, 10)).size(), 5);
    QVERIFY(waitForCount(results.received, 10));
    QCOMPARE(messages(results.received), onTopic(topic, numbered(1, 10)));
}

void tst_MqttClient::resubscribesWhenBrokerLostSessions()
{
    startBroker();
    const MqttSettings settings = settingsFor(broker->port());
    Client results(QStringLiteral("results"));
    QVERIFY(results.client.subscribe("zirkulo/crit/#"));
    QVERIFY(results.startConnected(settings));

    // The sessions are dropped while the broker is down, between stop and start. The client then
    // meets a broker that knows its id no longer and reports false for the session.
    broker->stop();
    broker->forgetSessions();
    QVERIFY(broker->start());
    QVERIFY(results.waitConnected(2));
    QCOMPARE(results.connected.last().at(0).toBool(), false);

    // Only the client's own subscribing can bring these in now.
    QVERIFY(results.echo("zirkulo/crit/passings"));
    Client timing(QStringLiteral("timing"));
    QVERIFY(timing.startConnected(settings));
    QCOMPARE(timing.publishAll("zirkulo/crit/passings", {"after"}).size(), 1);
    QVERIFY(waitForCount(results.received, 1));
    QCOMPARE(messages(results.received), onTopic("zirkulo/crit/passings", {"after"}));
}

void tst_MqttClient::logsInWithUserAndPassword()
{
    const QByteArray password = "Corr3ct-h0rse-b4ttery";
    broker->addUser(QStringLiteral("finish"), QString::fromUtf8(password));
    startBroker();
    MqttSettings settings = settingsFor(broker->port());
    settings.user = QStringLiteral("finish");
    Client timing(QStringLiteral("timing"));
    QVERIFY(timing.client.subscribe("zirkulo/#"));
    QVERIFY(timing.startConnected(settings, password));
    QVERIFY(timing.echo("zirkulo/crit/passings"));
    timing.client.stop();
    // The trace says who logged in, never with what.
    const QString connecting = QStringLiteral("Connecting to 127.0.0.1:%1 as timing, user finish").arg(broker->port());
    // Finding this line also proves that the trace is being collected; otherwise the search for
    // the password below could pass on an empty list.
    QVERIFY2(std::any_of(traces.cbegin(), traces.cend(), [&](const QString &line) { return line.contains(connecting); }),
             qPrintable(traces.join(QLatin1Char('\n'))));
    verifyNowhere(password, {&timing});
}

// All rows expect the same text: it does not tell whether the name or the password was wrong.
void tst_MqttClient::refusedLogin_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("why");
    QTest::newRow("wrong password") << "finish" << QByteArray("Wr0ng-h0rse-b4ttery")
                                    << "The broker refused the connection: not authorised.";
    QTest::newRow("unknown user") << "start" << QByteArray("Corr3ct-h0rse-b4ttery")
                                  << "The broker refused the connection: not authorised.";
    QTest::newRow("no password") << "finish" << QByteArray()
                                 << "The broker refused the connection: not authorised.";
    QTest::newRow("no user") << "" << QByteArray("Corr3ct-h0rse-b4ttery")
                             << "The broker refused the connection: not authorised.";
}

void tst_MqttClient::refusedLogin()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, why);
    broker->addUser(QStringLiteral("finish"), QStringLiteral("Corr3ct-h0rse-b4ttery"));
    startBroker();
    MqttSettings settings = settingsFor(broker->port());
    settings.user = user;
    Client timing(QStringLiteral("timing"));
    // The settings themselves are usable, so start() succeeds; the refusal is the broker's answer
    // and arrives as a signal.
    QVERIFY(timing.start(settings, password));
    QVERIFY(waitForCount(timing.refused, 1));
    QCOMPARE(timing.refused.at(0).at(0).toString(), why);
    QCOMPARE(timing.client.lastError(), why);
    QVERIFY(timing.connected.isEmpty());
    // No try could fare better: the client has stopped, and says it once,
    // not as a lost link that comes back.
    QVERIFY(timing.disconnected.isEmpty());
    QVERIFY(timing.client.wasRefused());
    QVERIFY(!timing.client.isStarted());
    QVERIFY(!timing.client.isConnected());
    QCOMPARE(timing.client.publish("zirkulo/x", "refused", false), -1);
    timing.client.stop();
    // The row without a password has nothing to look for, and searching for an empty text would
    // fail on the first string.
    if (!password.isEmpty())
        verifyNowhere(password, {&timing});
    verifyNowhere("Corr3ct-h0rse-b4ttery", {&timing});

    // Settings that work start it again.
    settings.user = QStringLiteral("finish");
    // A new start clears the refusal. No connection has been counted so far, so this waits for the
    // first.
    QVERIFY(timing.startConnected(settings, "Corr3ct-h0rse-b4ttery"));
    QVERIFY(!timing.client.wasRefused());
}

void tst_MqttClient::tlsWithTheBrokersAuthority()
{
    QString why;
    if (!broker->enableTls(&why))
        QFAIL(qPrintable(why));
    startBroker();
    // The broker has a port of its own for TLS; port() is the one used without it.
    MqttSettings settings = settingsFor(broker->tlsPort());
    settings.tls = true;
    settings.caFile = broker->caFile();
    Client timing(QStringLiteral("timing"));
    QVERIFY(timing.client.subscribe("zirkulo/#"));
    QVERIFY(timing.startConnected(settings));
    QVERIFY(timing.echo("zirkulo/crit/passings"));
    QCOMPARE(timing.publishAll("zirkulo/crit/passings", {"sealed"}).size(), 1);
    QVERIFY(waitForCount(timing.received, 1));
    QVERIFY(timing.disconnected.isEmpty());
}

void tst_MqttClient::tlsRefusesAnUnknownAuthority_data()
{
    QTest::addColumn<bool>("systemAuthorities");
    QTest::newRow("another authority's file") << false;
    // No file: the system's authorities, which know nothing of the test's.
    QTest::newRow("system authorities") << true;
}

void tst_MqttClient::tlsRefusesAnUnknownAuthority()
{
    QFETCH(bool, systemAuthorities);
    QString why;
    if (!broker->enableTls(&why))
        QFAIL(qPrintable(why));
    startBroker();
    MqttSettings settings = settingsFor(broker->tlsPort());
    settings.tls = true;
    settings.caFile = systemAuthorities ? QString() : broker->otherCaFile();
    Client timing(QStringLiteral("timing"));
    QVERIFY(timing.start(settings));
    // A certificate that does not verify ends in refused, with no more tries, whereas the broken
    // handshake in the next test ends in disconnected and is tried again.
    QVERIFY(waitForCount(timing.refused, 1));
    const QString reason = timing.refused.at(0).at(0).toString();
    QCOMPARE(reason, QStringLiteral("TLS with 127.0.0.1:%1 failed: certificate verify failed").arg(broker->tlsPort()));
    QCOMPARE(timing.client.lastError(), reason);
    QVERIFY(timing.connected.isEmpty());
    // The same certificate would fail every try: no more of them.
    QVERIFY(timing.disconnected.isEmpty());
    QVERIFY(!timing.client.isStarted());
    QVERIFY(!timing.client.isConnected());
}

void tst_MqttClient::tlsTriesAgainAfterAFailedHandshake()
{
    QString why;
    if (!broker->enableTls(&why))
        QFAIL(qPrintable(why));
    // Started once so that the TLS port is settled, then stopped to leave it free for the server
    // below.
    startBroker();
    broker->stop();

    // Something on the broker's port that hangs up before the handshake is
    // done, as a broker going down in the middle of it would.
    QTcpServer hangUp;
    QVERIFY(hangUp.listen(QHostAddress::LocalHost, broker->tlsPort()));
    connect(&hangUp, &QTcpServer::newConnection, this, [&] {
        // One newConnection signal can stand for several waiting connections, hence the loop. The
        // sockets are deleted later, from the event loop, and not while their server is still
        // delivering the signal.
        while (QTcpSocket *socket = hangUp.nextPendingConnection()) {
            socket->close();
            socket->deleteLater();
        }
    });
    MqttSettings settings = settingsFor(broker->tlsPort());
    settings.tls = true;
    settings.caFile = broker->caFile();
    Client timing(QStringLiteral("timing"));
    QVERIFY(timing.start(settings));
    QVERIFY(waitForCount(timing.disconnected, 1));
    QVERIFY2(timing.disconnected.at(0).at(0).toString().startsWith(
                 QStringLiteral("TLS with 127.0.0.1:%1 failed: ").arg(broker->tlsPort())),
             qPrintable(timing.disconnected.at(0).at(0).toString()));

    // The port has to be given up before the broker can listen on it.
    hangUp.close();
    QVERIFY(broker->start());
    QVERIFY(timing.waitConnected());
    // Subscribing on a live connection has to work without a reconnect; the echo comes back only
    // if the broker has the filter.
    QVERIFY(timing.client.subscribe("zirkulo/#"));
    QVERIFY(timing.echo("zirkulo/crit/passings"));
}

void tst_MqttClient::nothingArrivesAfterStop()
{
    startBroker();
    const MqttSettings settings = settingsFor(broker->port());
    const QByteArray topic = "zirkulo/crit/passings";
    Client results(QStringLiteral("results"));
    QVERIFY(results.client.subscribe("zirkulo/crit/#"));
    QVERIFY(results.startConnected(settings));
    QVERIFY(results.echo(topic));
    Client timing(QStringLiteral("timing"));
    QVERIFY(timing.startConnected(settings));

    // Stopped at the first message of a stream, with more of it already
    // handed over by the network thread and waiting in the event queue.
    // While the rest reaches the broker, nothing of the stopped session
    // comes out.
    int received = -1;
    // Messages already handed over come out inside stop() and enter this function again; the 0 set
    // beforehand keeps them from stopping a second time. The spy was connected earlier and so
    // records each message first: the count is at least 1, which ends the wait below.
    connect(&results.client, &MqttTransport::messageReceived, this, [&] {
        if (received < 0) {
            received = 0;
            results.client.stop();
            received = results.received.count();
        }
    });
    const QList<QByteArray> all = numbered(1, 300);
    for (const QByteArray &payload : all)
        QVERIFY(timing.client.publish(topic, payload, false) >= 0);
    QVERIFY(QTest::qWaitFor([&] { return received > 0; }, Patience));
    QVERIFY(!results.client.isStarted());
    // All 300 are with the broker now, so the rest of the stream has had its chance to reach the
    // stopped client, and the count must still be the one noted at the stop.
    QVERIFY(waitForCount(timing.acknowledged, all.size()));
    QCOMPARE(results.received.count(), received);
    QCOMPARE(results.connected.count(), 1);
    QVERIFY(results.disconnected.isEmpty());

    timing.client.stop();
    const int acknowledged = timing.acknowledged.count();
    // Runs whatever is still queued for the stopped publisher; an acknowledgement delivered now
    // would raise the count.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(timing.acknowledged.count(), acknowledged);
    QVERIFY(timing.disconnected.isEmpty());

    // The same session again: the broker's queue brings the rest. What the
    // stopped client had taken from the broker came out before stop()
    // returned, so nothing is missing; QoS 1 may bring one twice.
    QVERIFY(results.startConnected(settings));
    QVERIFY2(QTest::qWaitFor([&] { return messages(results.received).contains({topic, all.last()}); }, Patience),
             qPrintable(QStringLiteral("the last message never came; %1 did").arg(results.received.count())));
    // Keeps a number only when it is higher than all before it: 1 2 3 2 3 4 becomes 1 2 3 4, so
    // repeats do no harm. A missing number leaves a gap, and one that comes too late is dropped,
    // so the comparison fails for either.
    QList<QByteArray> firsts;
    int highest = 0;
    for (const Message &m : messages(results.received)) {
        QCOMPARE(m.first, topic);
        if (m.second.toInt() > highest) {
            highest = m.second.toInt();
            firsts.append(m.second);
        }
    }
    QCOMPARE(firsts, all);
}

void tst_MqttClient::destroyedWithTrafficUnderWay()
{
    startBroker();
    const MqttSettings settings = settingsFor(broker->port());
    const QByteArray topic = "zirkulo/crit/passings";
    // Held by pointer so that the test can destroy the clients at a chosen moment and still run
    // the event loop afterwards.
    auto results = std::make_unique<Client>(QStringLiteral("results"));
    QVERIFY(results->client.subscribe("zirkulo/crit/#"));
    QVERIFY(results->startConnected(settings));
    QVERIFY(results->echo(topic));
    auto timing = std::make_unique<Client>(QStringLiteral("timing"));
    QVERIFY(timing->startConnected(settings));
    for (const QByteArray &payload : numbered(1, 300))
        QVERIFY(timing->client.publish(topic, payload, false) >= 0);
    // One message is enough to know that the stream is flowing; waiting for all 300 would leave
    // nothing under way at the destruction.
    QVERIFY(waitForCount(results->received, 1));
    // Gone with events queued for them; the sanitizer build sees any use
    // of the dead objects.
    results.reset();
    timing.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QTEST_GUILESS_MAIN(tst_MqttClient)
#include "tst_mqttclient.moc"
