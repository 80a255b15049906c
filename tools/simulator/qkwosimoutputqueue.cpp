/*
 * Sends chunks of bytes in order, each no earlier than its own time. Both send methods append
 * behind the last waiting chunk and call drain(), which emits what is due and leaves a single
 * scheduler task for the rest.
 */
#include "qkwosimoutputqueue.h"
#include "qkwosimscheduler.h"

#include <algorithm>

QkwoSimOutputQueue::QkwoSimOutputQueue(QkwoSimScheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
{
}

qint64 QkwoSimOutputQueue::lastNotBefore() const
{
    const qint64 now = m_scheduler->now();
    return m_queue.isEmpty() ? now : std::max(now, m_queue.last().notBefore);
}

void QkwoSimOutputQueue::send(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_queue.append({lastNotBefore(), bytes});
    drain();
}

void QkwoSimOutputQueue::sendBytewise(const QByteArray &bytes, int gapMs)
{
    const qint64 start = lastNotBefore();
    const qint64 gap = std::max(0, gapMs);
    // With a start of 200 and a gap of 10, three bytes are due at 200, 210 and 220.
    for (int i = 0; i < bytes.size(); ++i)
        m_queue.append({start + i * gap, bytes.mid(i, 1)});
    drain();
}

void QkwoSimOutputQueue::clear()
{
    m_queue.clear();
    m_scheduler->cancel(m_drainTask);
    // Without this reset, drain() would keep waiting for the cancelled task.
    m_drainTask = 0;
}

void QkwoSimOutputQueue::drain()
{
    if (m_drainTask != 0)
        return; // the pending task drains in order
    while (!m_queue.isEmpty() && m_queue.first().notBefore <= m_scheduler->now())
        emit transmit(m_queue.takeFirst().bytes);
    if (m_queue.isEmpty())
        return;
    m_drainTask = m_scheduler->at(m_queue.first().notBefore, [this] {
        m_drainTask = 0;
        drain();
    });
}
