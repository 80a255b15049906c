/*
 * Connects one race course to an MQTT broker and owns the objects that carry messages each way.
 * Outgoing passings run from the publisher through the outbox to the client; incoming ones reach
 * the subscriber from the same client, and what it takes is signalled on for the journal. start()
 * builds client, outbox and publisher anew, wires their signals and opens the connection last;
 * stop() takes those three down but keeps the subscriber. The race key must be set before start(),
 * because messages are signed as they are queued.
 */
#include "racelink.h"

#include "mqttclient.h"
#include "passingoutbox.h"
#include "race.h"
#include "racecourse.h"
#include "racepassingmessage.h"
#include "racemessagesignature.h"
#include "racepublisher.h"
#include "racesubscriber.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QTimer>

RaceLink::RaceLink(RaceCourse *course, QObject *parent)
    : QObject(parent)
    , m_course(course)
{
}

RaceLink::~RaceLink()
{
    stop();
}

// An empty list stands for every point, so "all" and blank text give the same result. "5 km, Top,"
// gives "5 km" and "Top": the empty part after the last comma is skipped and blanks around a name
// are cut.
QStringList RaceLink::pointNames(const QString &fromPoints)
{
    const QString text = fromPoints.trimmed();
    if (text.isEmpty() || text == QLatin1String("all"))
        return {};
    QStringList names;
    for (const QString &name : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        names << name.trimmed();
    return names;
}

// The same source, race and direction give the same id on every run, which is what lets the broker
// find the session again. A link that does not publish hashes ":in" as well, so it never shares an
// id with a publishing one; a broker drops the older of two connections that use one id. "zk" and
// 20 hex digits make 22 characters, within the 23 that MQTT 3.1.1 brokers must accept.
QString RaceLink::clientId(const QString &source, const QString &race, bool publish)
{
    const QByteArray seed = (source + QLatin1Char(':') + race + (publish ? QString() : QStringLiteral(":in"))).toUtf8();
    return QStringLiteral("zk")
           + QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex().left(20));
}

// The key is kept here too, since subscriber() and start() hand it to objects that may not exist
// yet. Messages already in the outbox keep the form they were queued in.
void RaceLink::setRaceKey(const QByteArray &key)
{
    m_key = key;
    if (m_subscriber)
        m_subscriber->setRaceKey(key);
    if (m_publisher)
        m_publisher->setRaceKey(key);
}

RaceSubscriber *RaceLink::subscriber(const MqttSettings &settings)
{
    if (settings.fromPoints.trimmed().isEmpty())
        return nullptr;
    // Made once and then reused across stop() and start(); later calls do not apply another race
    // id or other points to it.
    if (!m_subscriber) {
        m_subscriber = std::make_unique<RaceSubscriber>(m_course, settings.raceId, pointNames(settings.fromPoints));
        m_subscriber->setRaceKey(m_key);
        connect(m_subscriber.get(), &RaceSubscriber::received, this, &RaceLink::received);
        connect(m_subscriber.get(), &RaceSubscriber::refused, this, &RaceLink::statusChanged);
    }
    return m_subscriber.get();
}

// True means that the client accepted the settings, not that the link is up: connected() tells
// that later. Everything is wired before the client starts, so no early signal is missed.
bool RaceLink::start(const MqttSettings &settings, const QByteArray &password, const QString &source, QString *why)
{
    stop();
    m_address = settings.addressText();
    m_refusal.clear();
    m_client = std::make_unique<MqttClient>();
    connect(m_client.get(), &MqttClient::refused, this, [this](const QString &reason) {
        // The reason is put inside a longer status line, so its closing full stops go and a
        // leading "The " becomes "the ".
        m_refusal = reason;
        while (m_refusal.endsWith(QLatin1Char('.')))
            m_refusal.chop(1);
        if (m_refusal.startsWith(QLatin1String("The ")))
            m_refusal[0] = QLatin1Char('t');
        emit brokerRefused(m_refusal);
        emit statusChanged();
    });
    connect(m_client.get(), &MqttTransport::connected, this, [this](bool sessionPresent) {
        m_lastError.clear();
        emit connected(sessionPresent);
        emit statusChanged();
    });
    connect(m_client.get(), &MqttTransport::disconnected, this, [this](const QString &reason) {
        m_lastError = reason;
        while (m_lastError.endsWith(QLatin1Char('.')))
            m_lastError.chop(1);
        emit disconnected(m_lastError);
        emit statusChanged();
    });
    if (settings.publish) {
        m_outbox = std::make_unique<PassingOutbox>(m_client.get());
        connect(m_outbox.get(), &PassingOutbox::backlogChanged, this, &RaceLink::statusChanged);
        m_publisher = std::make_unique<RacePublisher>(m_course, m_outbox.get(), settings.raceId, source);
        m_publisher->setFinishName(m_course->pointMap().finishName());
        // The key has to be in place before publishStart(), which signs at once. The start then
        // waits at the head of the outbox until the link is up.
        m_publisher->setRaceKey(m_key);
        m_publisher->publishStart();
    }
    if (m_publisher) {
        // A receiver that came late, or lost passings in a crash, asks for
        // everything again; it keeps one copy of each id.
        const QByteArray resend = RacePassingMessage::resendTopic(settings.raceId);
        m_client->subscribe(resend);
        connect(m_client.get(), &MqttTransport::messageReceived, this,
                [this, resend](const QByteArray &topic, const QByteArray &payload) {
                    // The client signals messages of every subscription here, so other topics are
                    // passed over. The topic alone makes it a request; the content is not read
                    // beyond size and signature.
                    if (topic != resend || !m_publisher)
                        return;
                    QString why;
                    QByteArray request;
                    if (payload.size() > RacePassingMessage::MaxBytes)
                        why = QStringLiteral("a request to send all again of more than %1 bytes")
                                  .arg(RacePassingMessage::MaxBytes);
                    else if (!m_key.isEmpty() && !RaceMessageSignature::open(m_key, payload, &request, &why))
                        why = QStringLiteral("a request to send all again: %1").arg(why);
                    // An empty reason is the sign that no check failed. The size is checked first,
                    // so an oversized payload is never parsed.
                    if (why.isEmpty()) {
                        m_publisher->requestResend();
                        return;
                    }
                    // Every refused request counts, but only the first is told. Neither the count
                    // nor the flag is reset by start().
                    ++m_refusedRequests;
                    if (!m_toldRefusedRequest) {
                        m_toldRefusedRequest = true;
                        emit refused(why);
                    }
                    emit statusChanged();
                });
    }
    if (RaceSubscriber *in = subscriber(settings)) {
        // A machine that sends its own passings and takes others' counts
        // from the start it sends: another machine's would recount its
        // finish line, its own reads with it.
        if (m_publisher && m_course->race()->isStarted())
            in->setOwnStart(source, m_course->race()->startMs());
        in->attach(m_client.get());
        // Asked on every connect: what a broker restart or our own crash
        // lost comes again, what is here already is dropped as a copy.
        const QByteArray resend = RacePassingMessage::resendTopic(settings.raceId);
        // Goes straight to the client, not through the outbox, so it is not part of the backlog.
        // If it is lost, the next connect asks again, and the outbox ignores an acknowledgement
        // whose id none of its items holds.
        connect(m_client.get(), &MqttTransport::connected, this, [this, resend] {
            const QByteArray request = QByteArrayLiteral("{\"v\":1,\"type\":\"resend\"}");
            if (m_client)
                m_client->publish(resend, m_key.isEmpty() ? request : RaceMessageSignature::sign(m_key, request),
                                  false);
        });
    }
    if (!m_client->start(settings, password, clientId(source, settings.raceId, settings.publish), why)) {
        stop();
        return false;
    }
    return true;
}

void RaceLink::publishAll()
{
    if (m_publisher)
        m_publisher->publishAll();
}

// Acknowledgements arrive as events on this thread, so a local event loop has to run while
// waiting. Other events are handled meanwhile too, and callers must expect that.
bool RaceLink::drain(int timeoutMs)
{
    if (!m_outbox || m_outbox->backlog() == 0)
        return true;
    // A broker that refused us takes nothing, however long we wait.
    if (!m_refusal.isEmpty())
        return false;
    QEventLoop wait;
    connect(m_outbox.get(), &PassingOutbox::drained, &wait, &QEventLoop::quit);
    connect(this, &RaceLink::brokerRefused, &wait, &QEventLoop::quit);
    // With the loop as its context, the timer cannot fire into it once it is gone, as when the
    // queue drains early.
    QTimer::singleShot(timeoutMs, &wait, &QEventLoop::quit);
    wait.exec();
    // The loop ends on drained, refused or timed out alike, so the backlog decides the answer.
    return m_outbox->backlog() == 0;
}

// Can be called when nothing was started; start() and the destructor rely on that. Messages still
// unacknowledged go with the outbox.
void RaceLink::stop()
{
    if (m_client)
        m_client->stop();
    // The subscriber stays: it remembers the ids it took, for the next start.
    m_publisher.reset();
    // The publisher points to the outbox and the outbox to the client, so each goes before what it
    // uses.
    m_outbox.reset();
    m_client.reset();
}

bool RaceLink::isConnected() const
{
    return m_client && m_client->isConnected();
}

int RaceLink::backlog() const
{
    return m_outbox ? m_outbox->backlog() : 0;
}

int RaceLink::made() const
{
    return m_publisher ? m_publisher->distinct() : 0;
}

int RaceLink::refusals() const
{
    return m_refusedRequests + (m_subscriber ? m_subscriber->refusals() : 0);
}

QString RaceLink::statusText() const
{
    if (!m_client)
        return QString();
    // A refusal outranks everything else. The last error stays until a connect succeeds, so during
    // retries the line keeps its reason instead of falling back to "connecting".
    QString text = !m_refusal.isEmpty()
                       ? QStringLiteral("MQTT: %1 (%2); not tried again until the settings change")
                             .arg(m_refusal, m_address)
                   : isConnected() ? QStringLiteral("MQTT: connected to %1").arg(m_address)
                                 : m_lastError.isEmpty()
                                       ? QStringLiteral("MQTT: connecting to %1").arg(m_address)
                                       : QStringLiteral("MQTT: no broker at %1 (%2)").arg(m_address, m_lastError);
    if (backlog() > 0)
        text += QStringLiteral(", %1 passings waiting").arg(backlog());
    if (refusals() > 0)
        text += QStringLiteral(", %1 messages refused").arg(refusals());
    return text;
}
