/*
 * Measures how many passings a second get from one race to another over MQTT, and how long each
 * takes. run() starts a private broker, sets up a sending and a receiving side, then sends a burst
 * for throughput and a timed stream for latency. Once the broker is up, each wait goes through
 * waitFor(), which keeps the event loop turning so that timers and signals are served. The stream
 * carries on with the burst's tags, race times and passing ids, so the order of the two phases
 * matters.
 */
#include "mqttpassings.h"

#include "mqttclient.h"
#include "mqttsettings.h"
#include "passingoutbox.h"
#include "race.h"
#include "racecourse.h"
#include "racepublisher.h"
#include "racesubscriber.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

namespace {

constexpr int Tags = 1000;

// A broker of our own on a free loopback port, for this run only.
class Broker
{
public:
    ~Broker()
    {
        // Waiting lets the broker exit before its directory goes: m_process is destroyed first,
        // then m_dir.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }

    bool start(QString *why)
    {
        // Given a path list, findExecutable searches that list and not PATH, so the broker has to
        // be in /usr/sbin.
        const QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
        if (program.isEmpty()) {
            *why = QStringLiteral("no mosquitto broker installed");
            return false;
        }
        {
            // Port 0 lets the system pick a free port. The inner block closes the probe again,
            // since the broker cannot bind the port while it is held.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            m_port = probe.serverPort();
        }
        QFile config(m_dir.filePath(QStringLiteral("bench.conf")));
        // To mosquitto a limit of 0 means no limit; with a bounded queue the broker could drop
        // part of the burst.
        QByteArray text = QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n"
                                         "max_inflight_messages 0\n")
                              .arg(m_port)
                              .toUtf8();
        if (geteuid() == 0)
            text += "user root\n";
        if (!config.open(QIODevice::WriteOnly) || config.write(text) < 0) {
            *why = QStringLiteral("cannot write the broker's configuration");
            return false;
        }
        // Closing flushes the buffered text, which the broker reads as soon as it starts.
        config.close();
        m_process.start(program, {QStringLiteral("-c"), config.fileName()});
        QDeadlineTimer deadline(10000);
        // Only an accepted connection shows that the broker is listening, so connecting is
        // retried, with pauses of 50 ms, for up to 10 s.
        while (!deadline.hasExpired()) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(200))
                return true;
            QThread::msleep(50);
        }
        *why = QStringLiteral("the broker did not start");
        return false;
    }

    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

RaceRead readAt(int index, qint64 atMs)
{
    RaceRead read;
    // The tag is hex text and repeats after 1000 reads: index 0 and index 1000 both give "300000",
    // index 999 gives "3003e7".
    read.tagId = QByteArray::number(0x300000 + index % Tags, 16);
    read.atMs = atMs;
    read.hasRssi = true;
    read.rssi = 60;
    read.reader = QStringLiteral("bench");
    return read;
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met in the last slice of events still counts after the
    // deadline.
    return done();
}

// Sorts its own copy. Of 200 values p = 0.99 picks index 198; qMin keeps p = 1 within the list.
double percentile(QVector<double> values, double p)
{
    if (values.isEmpty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values.at(qMin(values.size() - 1, int(p * values.size())));
}

// One side of the wire: a race, its course, a client.
struct Side
{
    Race race;
    // Built from the address of race, which therefore has to stay declared above it.
    RaceCourse course{&race};
    MqttClient client;

    bool start(quint16 port, const QString &id, QString *why)
    {
        RaceSettings settings;
        // Far below the 1000 ms or more of race time between two reads of one tag, so each read
        // can be a passage of its own.
        settings.lostMs = 1;
        settings.ignoreMs = 1;
        race.setSettings(settings);
        race.start(0);
        MqttSettings mqtt;
        mqtt.host = QStringLiteral("127.0.0.1");
        mqtt.port = port;
        mqtt.raceId = QStringLiteral("bench");
        return client.start(mqtt, QByteArray(), id, why);
    }
};

} // namespace

MqttPassings::Result MqttPassings::run(int passings, int paced, double seconds)
{
    Result result;
    Broker broker;
    if (!broker.start(&result.failure))
        return result;
    const QString race = QStringLiteral("bench");
    const QString source = QStringLiteral("bench-source");
    Side out;
    Side in;
    QString why;
    if (!out.start(broker.port(), QStringLiteral("zkbenchout%1").arg(QCoreApplication::applicationPid()), &why)
        || !in.start(broker.port(), QStringLiteral("zkbenchin%1").arg(QCoreApplication::applicationPid()), &why)) {
        result.failure = why;
        return result;
    }
    PassingOutbox outbox(&out.client);
    RacePublisher publisher(&out.course, &outbox, race, source);
    RaceSubscriber subscriber(&in.course, race, {});
    subscriber.attach(&in.client);
    bool subscribed = false;
    QObject::connect(&in.client, &MqttTransport::connected, [&subscribed] { subscribed = true; });
    if (!waitFor([&] { return out.client.isConnected() && in.client.isConnected() && subscribed; }, 10000)) {
        result.failure = QStringLiteral("could not connect to the broker on loopback");
        return result;
    }
    // A condition that is never true makes this a 300 ms pause in which events still run.
    waitFor([] { return false; }, 300); // the subscription is with the broker

    // Throughput: every passing as fast as the outbox lets it out.
    QElapsedTimer clock;
    // Not restarted between the phases: the stream's send and arrival times are read from it too.
    clock.start();
    for (int i = 0; i < passings; ++i)
        out.race.addRead(readAt(i, 1000 + i));
    // After 120 s the run goes on with what has arrived; the shortfall counts as missing.
    waitFor([&] { return subscriber.passings() >= passings; }, 120000);
    const double throughputSeconds = clock.nsecsElapsed() / 1e9;
    result.passings = subscriber.passings();
    result.missing = passings - subscriber.passings();
    result.perSecond = subscriber.passings() / throughputSeconds;

    // Latency: a steady stream, each passing timed from its read to its
    // arrival in the other race.
    const int total = int(paced * seconds);
    // Relies on passing ids counting up from 1: after a burst of 5000 the stream begins at 5001.
    const int firstId = passings + 1;
    QVector<qint64> sentNs(total, 0);
    QVector<double> latencies;
    QObject::connect(&subscriber, &RaceSubscriber::received, [&](const QByteArray &payload) {
        const QString id = QJsonDocument::fromJson(payload).object().value(QStringLiteral("id")).toString();
        // With that burst, an id ending in "/5003" gives index 2. Stragglers of the burst, and ids
        // without a number, come out negative and are skipped.
        const int index = id.section(QLatin1Char('/'), -1).toInt() - firstId;
        if (index >= 0 && index < total && sentNs.at(index) > 0)
            latencies << (clock.nsecsElapsed() - sentNs.at(index)) / 1e6;
    });
    int fed = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    pace.setInterval(10);
    const qint64 paceStartNs = clock.nsecsElapsed();
    QObject::connect(&pace, &QTimer::timeout, [&] {
        // Worked out from elapsed time, not from ticks, so a late tick catches up: at 200 a
        // second, 25 ms after the start 5 passings are due.
        const qint64 due = qMin<qint64>(total, (clock.nsecsElapsed() - paceStartNs) * paced / 1000000000LL);
        for (; fed < due; ++fed) {
            // Stamped before addRead(), so the sending race's own work is part of the latency.
            sentNs[fed] = clock.nsecsElapsed();
            out.race.addRead(readAt(passings + fed, 1000 + passings + fed * 2));
        }
        if (fed >= total)
            pace.stop();
    });
    pace.start();
    waitFor([&] { return latencies.size() >= total; }, int(seconds * 1000) + 30000);
    // Adds to the burst's shortfall, so missing covers both phases while passings covers the burst
    // alone.
    result.missing += total - latencies.size();
    result.p50Ms = percentile(latencies, 0.50);
    result.p99Ms = percentile(latencies, 0.99);
    out.client.stop();
    in.client.stop();
    return result;
}
