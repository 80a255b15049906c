#ifndef MQTTTRANSPORT_H
#define MQTTTRANSPORT_H

#include <QByteArray>
#include <QObject>
#include <QString>

// What the passings' outbox and subscriber need of an MQTT connection: QoS 1
// publishing with acknowledgements, subscriptions, and word of the link
// going and coming back. Everything is signalled on the owner's thread.
// Tests put a fake behind it; MqttClient is the real one.
class MqttTransport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // QoS 1. The message id that acknowledged() will carry, or -1 when the
    // message could not be handed over (not connected, say).
    virtual int publish(const QByteArray &topic, const QByteArray &payload, bool retain) = 0;
    // QoS 1; kept and made again on every reconnect. False when refused.
    virtual bool subscribe(const QByteArray &filter) = 0;
    virtual bool isConnected() const = 0;

signals:
    // sessionPresent: the broker kept this client's session (its
    // subscriptions and the messages queued for it) from before.
    void connected(bool sessionPresent);
    // The link went; the client tries again by itself. why: one line.
    void disconnected(const QString &why);
    // The broker has the message of this id (its PUBACK came).
    void acknowledged(int messageId);
    void messageReceived(const QByteArray &topic, const QByteArray &payload);
};

#endif // MQTTTRANSPORT_H
