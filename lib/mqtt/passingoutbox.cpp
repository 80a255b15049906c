#include "passingoutbox.h"

#include "mqtttransport.h"

PassingOutbox::PassingOutbox(MqttTransport *transport, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
{
    connect(m_transport, &MqttTransport::connected, this, &PassingOutbox::linkUp);
    connect(m_transport, &MqttTransport::acknowledged, this, &PassingOutbox::acknowledge);
}

void PassingOutbox::enqueue(const QByteArray &topic, const QByteArray &payload, bool retain)
{
    m_queue.append(Item{topic, payload, retain, -1});
    pump();
    emit backlogChanged(m_queue.size());
}

void PassingOutbox::linkUp()
{
    // What the broker did not confirm may not have reached it: all of it
    // goes again, in order. Copies are harmless, gaps are not.
    for (Item &item : m_queue)
        item.messageId = -1;
    m_handed = 0;
    pump();
}

void PassingOutbox::pump()
{
    while (m_handed < m_queue.size() && m_handed < MaxInFlight && m_transport->isConnected()) {
        Item &item = m_queue[m_handed];
        const int id = m_transport->publish(item.topic, item.payload, item.retain);
        if (id < 0)
            return; // the link went; linkUp() starts over
        item.messageId = id;
        ++m_handed;
    }
}

void PassingOutbox::acknowledge(int messageId)
{
    for (int i = 0; i < m_handed; ++i) {
        if (m_queue.at(i).messageId != messageId)
            continue;
        m_queue.removeAt(i);
        --m_handed;
        ++m_acknowledged;
        pump();
        emit backlogChanged(m_queue.size());
        if (m_queue.isEmpty())
            emit drained();
        return;
    }
    // An id from before a reconnect, sent again since: not ours to count.
}
