#ifndef FAKEMQTTTRANSPORT_H
#define FAKEMQTTTRANSPORT_H

#include "mqtttransport.h"

#include <QByteArrayList>
#include <QSet>
#include <QVector>

// A broker link the test drives by hand: it records what is published and
// subscribed, hands out message ids, and acknowledges, connects, drops and
// delivers only when told to.
class FakeMqttTransport : public MqttTransport
{
public:
    struct Published
    {
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
        int messageId = -1;
    };

    using MqttTransport::MqttTransport;

    int publish(const QByteArray &topic, const QByteArray &payload, bool retain) override
    {
        if (!m_connected || refusePublishes)
            return -1;
        const int id = m_nextId++;
        published.append(Published{topic, payload, retain, id});
        return id;
    }
    bool subscribe(const QByteArray &filter) override
    {
        subscriptions.append(filter);
        return true;
    }
    bool isConnected() const override { return m_connected; }

    void bringUp(bool sessionPresent = false)
    {
        m_connected = true;
        emit connected(sessionPresent);
    }
    void drop()
    {
        m_connected = false;
        emit disconnected(QStringLiteral("connection lost"));
    }
    void acknowledge(int messageId) { emit acknowledged(messageId); }
    // Every message published and not acknowledged yet, oldest first, and
    // those the acknowledgements let out.
    void acknowledgeAll()
    {
        for (int i = 0; i < published.size(); ++i) {
            const int id = published.at(i).messageId;
            if (!m_acked.contains(id)) {
                m_acked.insert(id);
                acknowledge(id);
            }
        }
    }
    void deliver(const QByteArray &topic, const QByteArray &payload) { emit messageReceived(topic, payload); }

    QByteArrayList payloads() const
    {
        QByteArrayList out;
        for (const Published &p : published)
            out << p.payload;
        return out;
    }

    QVector<Published> published;
    QByteArrayList subscriptions;
    // The link went between isConnected() and publish().
    bool refusePublishes = false;

private:
    bool m_connected = false;
    int m_nextId = 1;
    QSet<int> m_acked;
};

#endif // FAKEMQTTTRANSPORT_H
