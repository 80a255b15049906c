#ifndef PASSINGOUTBOX_H
#define PASSINGOUTBOX_H

#include <QByteArray>
#include <QList>
#include <QObject>

class MqttTransport;

// Store and forward for outgoing passings: every message is kept until the
// broker acknowledges it, handed over strictly in the order it came, and
// only while the link is up, with a bounded number in flight. When the link
// comes back, whatever was not acknowledged goes again from the start of the
// queue; a receiver that keeps the first copy of each id sees every passing
// once. The process's journal holds the reads behind the passings, so after
// a crash the publisher sends them all again from there.
class PassingOutbox : public QObject
{
    Q_OBJECT

public:
    explicit PassingOutbox(MqttTransport *transport, QObject *parent = nullptr);

    // retain: the broker keeps the message for whoever subscribes later
    // (the race's start).
    void enqueue(const QByteArray &topic, const QByteArray &payload, bool retain = false);
    // Messages not acknowledged yet.
    int backlog() const { return m_queue.size(); }
    int inFlight() const { return m_handed; }
    qint64 acknowledgedTotal() const { return m_acknowledged; }

    static constexpr int MaxInFlight = 100;

signals:
    void backlogChanged(int backlog);
    // Everything enqueued so far is with the broker.
    void drained();

private:
    struct Item
    {
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
        int messageId = -1; // -1: not handed over (again) yet
    };

    void pump();
    void linkUp();
    void acknowledge(int messageId);

    MqttTransport *m_transport;
    QList<Item> m_queue;
    int m_handed = 0; // the first m_handed items are with the transport
    qint64 m_acknowledged = 0;
};

#endif // PASSINGOUTBOX_H
