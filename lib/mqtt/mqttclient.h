#ifndef MQTTCLIENT_H
#define MQTTCLIENT_H

#include "mqttsettings.h"
#include "mqtttransport.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The MQTT connection to a broker (MQTT 3.1.1, QoS 1). The session is
// persistent: the broker keeps our subscriptions and the messages meant for
// us while we are away, under the client id. The client reconnects by
// itself, waiting 1, 2, 4 then 8 seconds between tries, also after a failed
// TLS handshake, except where no try could fare better: a broker that
// refuses the login (bad user name or password, not authorised, the
// protocol or the client id), or a certificate no trusted authority signed.
// Then it stops and says why with refused(). The network runs on a thread of its own; every signal
// comes on the thread that owns this object, and only that thread may call
// it.
//
// The password is handed to the network library and kept nowhere else: it
// is in no trace, signal or error text.
class MqttClient : public MqttTransport
{
    Q_OBJECT

public:
    explicit MqttClient(QObject *parent = nullptr);
    // Stops without signalling: call stop() first to be handed what had
    // already arrived.
    ~MqttClient() override;

    // Starts connecting; true when the client is under way (the broker may
    // still be out of reach: connected() tells when it is reached). False
    // with a one-line reason when the settings cannot work at all. A client
    // already started is stopped first. The client id names the session
    // on the broker: the same id next time finds what was queued for it.
    bool start(const MqttSettings &settings, const QByteArray &password, const QString &clientId,
               QString *why);
    // Disconnects and ends the network thread. Messages and
    // acknowledgements that had already arrived are signalled before it
    // returns (the broker counts them as delivered); nothing of the
    // stopped session is signalled afterwards. Subscriptions are kept for
    // the next start().
    void stop();
    bool isStarted() const;
    // The latest reason the link failed or went, one line; empty before any.
    QString lastError() const;

    // QoS 1. -1 while not connected: messages are not queued here, the
    // caller keeps what is unsent. A message sent just before the link went
    // may be acknowledged after the next connect.
    int publish(const QByteArray &topic, const QByteArray &payload, bool retain) override;
    // QoS 1. Remembered (also before start()) and made again on every
    // connect. False for a filter that is not one.
    bool subscribe(const QByteArray &filter) override;
    bool isConnected() const override;
    // Stopped for good after refused(), until the next start().
    bool wasRefused() const;

signals:
    // The broker cannot be used with these settings (why: one line); the
    // client has stopped, and disconnected() is not signalled for it.
    void refused(const QString &why);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // MQTTCLIENT_H
