#include "mqttclient.h"

#include "qkwotracemodule.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <mosquitto.h>

#include <atomic>
#include <mutex>

namespace {

const QString ModuleName = QStringLiteral("MqttClient");
constexpr int TraceLevel = 1;
constexpr int QoS = 1;
// A link that went quietly (a cable pulled) is noticed after one and a half
// times this.
constexpr int KeepAliveSeconds = 30;

// libmosquitto's global state is made with the first client and given back
// with the last, so that nothing of it is left at exit.
std::mutex libraryMutex;
int libraryUsers = 0;

void acquireLibrary()
{
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (libraryUsers++ == 0)
        mosquitto_lib_init();
}

void releaseLibrary()
{
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (--libraryUsers == 0)
        mosquitto_lib_cleanup();
}

QString refusalText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("The broker refused the connection: it does not take MQTT 3.1.1.");
    case 2:
        return QStringLiteral("The broker refused the connection: client id rejected.");
    case 3:
        return QStringLiteral("The broker refused the connection: server unavailable.");
    case 4:
        return QStringLiteral("The broker refused the connection: bad user name or password.");
    case 5:
        return QStringLiteral("The broker refused the connection: not authorised.");
    default:
        return QStringLiteral("The broker refused the connection (code %1).").arg(code);
    }
}

// A login the broker turns down is turned down again at every try, with
// the same words; only a broker that is not ready yet (3) may take it later.
bool isFinalRefusal(int code)
{
    return code == 1 || code == 2 || code == 4 || code == 5;
}

// Whether a TLS failure is the broker's certificate, which no retry mends,
// rather than a handshake cut short.
bool isUntrustedCertificate(const QString &reason)
{
    return reason.contains(QLatin1String("certificate verify failed"));
}

bool isTlsError(int rc)
{
    return rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE || rc == MOSQ_ERR_OCSP;
}

bool isTlsLine(const QString &line)
{
    return line.startsWith(QLatin1String("OpenSSL Error"));
}

// "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
// says "certificate verify failed" to a person.
QString tlsReason(const QString &line)
{
    if (!isTlsLine(line))
        return line;
    const int cut = line.lastIndexOf(QLatin1Char(':'));
    return line.mid(cut + 1).trimmed();
}

// The waits between tries the client makes itself, as libmosquitto's own.
constexpr int FirstRetryMs = 1000;
constexpr int LongestRetryMs = 8000;

} // namespace

struct MqttClient::Private
{
    MqttClient *q;
    mosquitto *mosq = nullptr;
    // Which run of the network thread the queued news comes from. Changed
    // only while no such thread runs, so the thread reads it without a
    // lock; news an ended run left queued is told apart by it.
    quint64 session = 1;
    quint64 draining = 0; // the ended run whose data is being handed out
    QByteArray host;
    int port = 0;
    QString target; // host:port, for messages
    bool connected = false; // as signalled on the owner's thread
    // Cleared by the network thread the moment the link goes, before the
    // owner's thread hears of it: a publish in between must not be queued.
    std::atomic<bool> linkUp{false};
    QString lastError;
    QString lastReported; // what disconnected() said last while not connected
    bool refused = false; // stopped for good: see refuse()
    QList<QByteArray> subscriptions;
    QHash<int, QByteArray> pendingSubscriptions; // message id -> filter

    QMutex logMutex;
    QString lastLogError; // the network library's last error line (TLS says why there)

    QTimer *retryTimer;
    int retryMs = FirstRetryMs;

    explicit Private(MqttClient *client) : q(client), retryTimer(new QTimer(client))
    {
        retryTimer->setSingleShot(true);
        QObject::connect(retryTimer, &QTimer::timeout, client, [this] { retry(); });
    }

    // Network thread: copy, then hand over to the owner's thread. State
    // news of an ended session is dropped...
    template <typename F>
    void postState(F &&f)
    {
        const quint64 mine = session;
        QMetaObject::invokeMethod(
            q,
            [this, mine, f = std::forward<F>(f)]() {
                if (mine == session)
                    f();
            },
            Qt::QueuedConnection);
    }

    // ...but what the broker counts as delivered (a message we took, the
    // acknowledgement of one we sent) is still handed out while an ended
    // run is drained: dropped, it would be lost for good.
    template <typename F>
    void postData(F &&f)
    {
        const quint64 mine = session;
        QMetaObject::invokeMethod(
            q,
            [this, mine, f = std::forward<F>(f)]() {
                if (mine == session || mine == draining)
                    f();
            },
            Qt::QueuedConnection);
    }

    static Private *of(void *obj) { return static_cast<MqttClient *>(obj)->d.get(); }

    static void onConnect(mosquitto *, void *obj, int rc, int flags)
    {
        Private *d = of(obj);
        if (rc == 0)
            d->linkUp = true;
        const bool sessionPresent = flags & 1;
        d->postState([d, rc, sessionPresent] { d->connectAnswered(rc, sessionPresent); });
    }

    static void onDisconnect(mosquitto *, void *obj, int rc)
    {
        // First, while errno is still the failed call's: mosquitto_strerror
        // reads it for system errors.
        const QString text = QString::fromUtf8(mosquitto_strerror(rc));
        Private *d = of(obj);
        d->linkUp = false;
        QString detail;
        {
            QMutexLocker locker(&d->logMutex);
            detail = d->lastLogError;
            d->lastLogError.clear();
        }
        d->postState([d, rc, text, detail] { d->linkWent(rc, text, detail); });
    }

    static void onPublish(mosquitto *, void *obj, int mid)
    {
        Private *d = of(obj);
        d->postData([d, mid] { emit d->q->acknowledged(mid); });
    }

    static void onMessage(mosquitto *, void *obj, const mosquitto_message *message)
    {
        Private *d = of(obj);
        const QByteArray topic(message->topic);
        const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
        d->postData([d, topic, payload] { emit d->q->messageReceived(topic, payload); });
    }

    static void onSubscribe(mosquitto *, void *obj, int mid, int count, const int *granted)
    {
        Private *d = of(obj);
        bool refused = false;
        for (int i = 0; i < count; ++i)
            refused = refused || granted[i] == 0x80;
        d->postState([d, mid, refused] { d->subscribeAnswered(mid, refused); });
    }

    static void onLog(mosquitto *, void *obj, int level, const char *text)
    {
        if (level != MOSQ_LOG_ERR || !text)
            return;
        Private *d = of(obj);
        const QString line = QString::fromUtf8(text).simplified();
        {
            QMutexLocker locker(&d->logMutex);
            d->lastLogError = line;
        }
        d->postState([d, line] { d->libraryFailed(line); });
    }

    // Owner's thread from here on.

    void report(const QString &why, bool wasConnected)
    {
        lastError = why;
        // A broker that keeps refusing is told once, not at every retry.
        if (!wasConnected && why == lastReported)
            return;
        lastReported = why;
        Qkwo::trace(ModuleName, TraceLevel, why);
        emit q->disconnected(why);
    }

    // No try could fare better: the client stops, and says so once.
    void refuse(const QString &why)
    {
        if (refused)
            return;
        refused = true;
        lastError = why;
        lastReported = why;
        Qkwo::trace(ModuleName, TraceLevel, why + QStringLiteral(" Not trying again."));
        halt(true);
        emit q->refused(why);
    }

    void connectAnswered(int rc, bool sessionPresent)
    {
        if (rc != 0) {
            const bool wasConnected = connected;
            connected = false;
            if (isFinalRefusal(rc))
                refuse(refusalText(rc));
            else
                report(refusalText(rc), wasConnected);
            return;
        }
        connected = true;
        lastReported.clear();
        retryTimer->stop();
        retryMs = FirstRetryMs;
        Qkwo::trace(ModuleName, TraceLevel,
                    QStringLiteral("Connected to %1%2").arg(target, sessionPresent ? QStringLiteral(", session kept")
                                                                                     : QString()));
        // The broker may have kept them, but a broker that lost its store
        // (or a first connect) needs them made.
        for (const QByteArray &filter : qAsConst(subscriptions))
            sendSubscribe(filter);
        emit q->connected(sessionPresent);
    }

    void linkWent(int rc, const QString &libraryText, const QString &detail)
    {
        const bool wasConnected = connected;
        connected = false;
        // A refusal was already told in its own words.
        if (rc == MOSQ_ERR_CONN_REFUSED && !wasConnected)
            return;
        QString why;
        if (rc == MOSQ_ERR_CONN_LOST)
            why = QStringLiteral("The connection to %1 was lost.").arg(target);
        else if (rc == MOSQ_ERR_KEEPALIVE)
            why = QStringLiteral("The broker at %1 stopped answering.").arg(target);
        else if (isTlsError(rc))
            why = QStringLiteral("TLS with %1 failed: %2").arg(target, detail.isEmpty() ? libraryText : tlsReason(detail));
        else if (wasConnected)
            why = QStringLiteral("The connection to %1 ended: %2").arg(target, libraryText);
        else
            why = QStringLiteral("Cannot connect to %1: %2").arg(target, libraryText);
        if (isTlsError(rc) && isUntrustedCertificate(why))
            refuse(why);
        else
            report(why, wasConnected);
    }

    // An error the network library only logs. After a failed TLS handshake
    // its thread has ended without a word: while not connected, the
    // attempt is told and made again later, whatever the thread did.
    void libraryFailed(const QString &line)
    {
        if (connected || refused)
            return; // the disconnect that follows tells it
        if (isTlsLine(line) && isUntrustedCertificate(tlsReason(line))) {
            refuse(QStringLiteral("TLS with %1 failed: %2").arg(target, tlsReason(line)));
            return;
        }
        if (isTlsLine(line))
            report(QStringLiteral("TLS with %1 failed: %2").arg(target, tlsReason(line)), false);
        else
            report(QStringLiteral("Cannot connect to %1: %2").arg(target, line), false);
        scheduleRetry();
    }

    void scheduleRetry()
    {
        if (retryTimer->isActive())
            return;
        retryTimer->start(retryMs);
        retryMs = qMin(retryMs * 2, LongestRetryMs);
    }

    // Connecting is only safe while no network thread runs: libmosquitto's
    // connect and its loop share the socket and TLS state unguarded. So
    // the thread is started once the connect is under way, and ended
    // before a try of our own. False for arguments that can never work.
    bool tryConnect()
    {
        {
            QMutexLocker locker(&logMutex);
            lastLogError.clear();
        }
        const int rc = mosquitto_connect_async(mosq, host.constData(), port, KeepAliveSeconds);
        const QString text = QString::fromUtf8(mosquitto_strerror(rc)); // while errno is this call's
        if (rc == MOSQ_ERR_INVAL)
            return false;
        if (rc == MOSQ_ERR_SUCCESS) {
            const int loop = mosquitto_loop_start(mosq);
            if (loop != MOSQ_ERR_SUCCESS) {
                report(QStringLiteral("Cannot start the MQTT network thread: %1")
                           .arg(QString::fromUtf8(mosquitto_strerror(loop))),
                       false);
                scheduleRetry();
            }
            return true;
        }
        // Failed at once: nobody listening, a name that does not resolve,
        // a TLS handshake that got far enough here. Told from the event
        // loop, as a failure on the network thread would be.
        QString detail;
        {
            QMutexLocker locker(&logMutex);
            detail = lastLogError;
            lastLogError.clear();
        }
        postState([this, rc, text, detail] { linkWent(rc, text, detail); });
        scheduleRetry();
        return true;
    }

    void retry()
    {
        mosquitto *current = mosq;
        if (!current || connected)
            return;
        // Disconnecting first makes a thread that is still alive end too.
        mosquitto_disconnect(current);
        mosquitto_loop_stop(current, false);
        linkUp = false;
        pendingSubscriptions.clear();
        drain(session++);
        if (mosq != current || connected)
            return; // stopped or started anew by a receiver while draining
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Trying %1 again").arg(target));
        if (!tryConnect())
            report(QStringLiteral("%1 cannot be connected to.").arg(target), false);
    }

    // Hands out the messages and acknowledgements an ended session had
    // already queued for us; its state news is dropped.
    void drain(quint64 ended)
    {
        const quint64 before = draining;
        draining = ended;
        QCoreApplication::sendPostedEvents(q, QEvent::MetaCall);
        draining = before;
    }

    void subscribeAnswered(int mid, bool refused)
    {
        const QByteArray filter = pendingSubscriptions.take(mid);
        if (refused) {
            lastError = QStringLiteral("The broker refused the subscription to %1.").arg(QString::fromUtf8(filter));
            Qkwo::warning(ModuleName, lastError);
        }
    }

    void halt(bool deliver)
    {
        mosquitto *ending = mosq;
        if (!ending)
            return;
        // Cleared first: a slot called while draining may publish (refused),
        // subscribe (kept for later) or start again.
        mosq = nullptr;
        connected = false;
        linkUp = false;
        pendingSubscriptions.clear();
        retryTimer->stop();
        mosquitto_disconnect(ending);
        mosquitto_loop_stop(ending, false);
        mosquitto_destroy(ending);
        releaseLibrary();
        // The thread is gone: whatever it queued for us is of an old session now.
        const quint64 ended = session++;
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Stopped the connection to %1").arg(target));
        if (deliver)
            drain(ended);
    }

    void sendSubscribe(const QByteArray &filter)
    {
        int mid = 0;
        const int rc = mosquitto_subscribe(mosq, &mid, filter.constData(), QoS);
        if (rc == MOSQ_ERR_SUCCESS)
            pendingSubscriptions.insert(mid, filter);
        else
            Qkwo::trace(ModuleName, TraceLevel,
                        QStringLiteral("Subscribing to %1 failed: %2")
                            .arg(QString::fromUtf8(filter), QString::fromUtf8(mosquitto_strerror(rc))));
    }
};

MqttClient::MqttClient(QObject *parent) : MqttTransport(parent), d(new Private(this)) {}

MqttClient::~MqttClient()
{
    // No signal from a dying object: its receivers may be going too.
    d->halt(false);
}

bool MqttClient::start(const MqttSettings &settings, const QByteArray &password, const QString &clientId,
                       QString *why)
{
    stop();

    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (settings.host.isEmpty())
        return fail(QStringLiteral("No broker given."));
    if (clientId.isEmpty())
        return fail(QStringLiteral("No client id given."));
    if (settings.tls && !settings.caFile.isEmpty() && !QFileInfo(settings.caFile).isReadable())
        return fail(QStringLiteral("Cannot read the certificate authority file %1.").arg(settings.caFile));

    const QString target = settings.host.contains(QLatin1Char(':'))
                               ? QStringLiteral("[%1]:%2").arg(settings.host).arg(settings.effectivePort())
                               : QStringLiteral("%1:%2").arg(settings.host).arg(settings.effectivePort());

    acquireLibrary();
    mosquitto *mosq = mosquitto_new(clientId.toUtf8().constData(), /*clean_session*/ false, this);
    if (!mosq) {
        releaseLibrary();
        return fail(QStringLiteral("Cannot make an MQTT client: %1").arg(QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_NOMEM))));
    }
    auto abandon = [&](const QString &reason) {
        mosquitto_destroy(mosq);
        releaseLibrary();
        return fail(reason);
    };

    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!settings.user.isEmpty()) {
        // The library keeps its own copy for every reconnect.
        const int rc = mosquitto_username_pw_set(mosq, settings.user.toUtf8().constData(),
                                                 password.isEmpty() ? nullptr : password.constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return abandon(QStringLiteral("The user name cannot be used: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    if (settings.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        if (settings.caFile.isEmpty())
            rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            rc = mosquitto_tls_set(mosq, QFile::encodeName(settings.caFile).constData(), nullptr, nullptr, nullptr,
                                   nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(mosq, /*verify peer*/ 1, "tlsv1.2", nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return abandon(QStringLiteral("TLS cannot be set up: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    mosquitto_connect_with_flags_callback_set(mosq, &Private::onConnect);
    mosquitto_disconnect_callback_set(mosq, &Private::onDisconnect);
    mosquitto_publish_callback_set(mosq, &Private::onPublish);
    mosquitto_message_callback_set(mosq, &Private::onMessage);
    mosquitto_subscribe_callback_set(mosq, &Private::onSubscribe);
    mosquitto_log_callback_set(mosq, &Private::onLog);
    mosquitto_reconnect_delay_set(mosq, 1, 8, true);

    d->mosq = mosq;
    d->target = target;
    d->refused = false;
    d->connected = false;
    d->linkUp = false;
    d->lastReported.clear();
    d->pendingSubscriptions.clear();
    {
        QMutexLocker locker(&d->logMutex);
        d->lastLogError.clear();
    }

    Qkwo::trace(ModuleName, TraceLevel,
                QStringLiteral("Connecting to %1 as %2%3%4")
                    .arg(target, clientId,
                         settings.user.isEmpty() ? QString() : QStringLiteral(", user %1").arg(settings.user),
                         settings.tls ? QStringLiteral(", TLS") : QString()));

    d->host = settings.host.toUtf8();
    d->port = settings.effectivePort();
    d->retryMs = FirstRetryMs;
    if (!d->tryConnect()) {
        d->mosq = nullptr;
        return abandon(QStringLiteral("%1 cannot be connected to.").arg(target));
    }
    if (why)
        why->clear();
    return true;
}

void MqttClient::stop()
{
    d->halt(true);
}

bool MqttClient::isStarted() const
{
    return d->mosq != nullptr;
}

QString MqttClient::lastError() const
{
    return d->lastError;
}

int MqttClient::publish(const QByteArray &topic, const QByteArray &payload, bool retain)
{
    // libmosquitto would queue a QoS 1 message while disconnected and send
    // it later on its own; the caller's outbox already does that, in order.
    if (!d->mosq || !d->connected || !d->linkUp)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(d->mosq, &mid, topic.constData(), payload.size(), payload.constData(), QoS, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        Qkwo::trace(ModuleName, TraceLevel,
                    QStringLiteral("Publishing to %1 failed: %2")
                        .arg(QString::fromUtf8(topic), QString::fromUtf8(mosquitto_strerror(rc))));
        return -1;
    }
    return mid;
}

bool MqttClient::subscribe(const QByteArray &filter)
{
    if (filter.isEmpty() || filter.contains('\0') || mosquitto_sub_topic_check(filter.constData()) != MOSQ_ERR_SUCCESS)
        return false;
    if (!d->subscriptions.contains(filter))
        d->subscriptions.append(filter);
    if (d->mosq && d->connected)
        d->sendSubscribe(filter);
    return true;
}

bool MqttClient::isConnected() const
{
    return d->mosq && d->connected;
}

bool MqttClient::wasRefused() const
{
    return d->refused;
}
