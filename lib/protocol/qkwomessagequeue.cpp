/*
 * Keeps messages per id in arrival order and hands them to threads that wait for that id.
 * addMessage() stores a message and wakes the waiters; waitForMessage() alternates takeFirst()
 * with a wait until it has a message, the time is up or the queue is closed. m_mapLock guards the
 * maps, counters and limits, m_waitLock closes the gap between looking and sleeping, and where
 * both are needed m_waitLock is taken first. With a limit set, m_order also lists the arrivals
 * over all ids, matched to messages by sequence number.
 */
#include "qkwomessagequeue.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>

namespace {
qint64 steadyMs()
{
    static QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.elapsed();
}
} // namespace

QkwoMessageQueue::QkwoMessageQueue(QObject *parent)
    : QObject(parent), QkwoTraceModule(QStringLiteral("QkwoMessageQueue")), m_clock(steadyMs)
{
}

QkwoMessageQueue::~QkwoMessageQueue() = default;

qint64 QkwoMessageQueue::now() const
{
    // Called with m_mapLock held, since setClock() may replace the clock from another thread.
    return m_clock();
}

void QkwoMessageQueue::setLimits(int maxMessages, int maxAgeMs)
{
    QMutexLocker locker(&m_mapLock);
    m_maxMessages = qMax(0, maxMessages);
    m_maxAgeMs = qMax(0, maxAgeMs);
    enforceLimits();
}

void QkwoMessageQueue::setClock(Clock clock)
{
    QMutexLocker locker(&m_mapLock);
    m_clock = clock ? std::move(clock) : Clock(steadyMs);
}

quint64 QkwoMessageQueue::droppedCount() const
{
    QMutexLocker locker(&m_mapLock);
    return m_dropped;
}

void QkwoMessageQueue::addMessage(int id, const QByteArray &message)
{
    // waitLock before mapLock: a waiter that found nothing is already inside
    // wait() when we get here, so the wake-up cannot be lost.
    QMutexLocker waitLocker(&m_waitLock);
    {
        QMutexLocker mapLocker(&m_mapLock);
        const quint64 sequence = m_nextSequence++;
        m_messages[id].push_back({sequence, m_maxAgeMs > 0 ? now() : 0, message});
        ++m_total;
        if (m_maxMessages > 0 || m_maxAgeMs > 0) {
            m_order.emplace_back(id, sequence);
            enforceLimits();
        }
    }
    m_arrived.wakeAll();
}

void QkwoMessageQueue::dropExpired(std::deque<Entry> &entries)
{
    if (m_maxAgeMs <= 0)
        return;
    // At 5000 ms with an age limit of 2000, a message from 3000 stays and one from 2999 goes. Only
    // the front needs a look, as later entries arrived later. An emptied deque is left for the
    // caller to erase.
    const qint64 oldest = now() - m_maxAgeMs;
    while (!entries.empty() && entries.front().arrivedMs < oldest) {
        entries.pop_front();
        --m_total;
        ++m_dropped;
    }
}

void QkwoMessageQueue::enforceLimits()
{
    if (m_maxAgeMs > 0) {
        for (auto it = m_messages.begin(); it != m_messages.end();) {
            dropExpired(it.value());
            it = it->empty() ? m_messages.erase(it) : std::next(it);
        }
    }
    // The oldest go first, except those of an id somebody waits for: that
    // taker is about to come for it. Each entry is looked at once at most.
    for (size_t looked = 0, limit = m_order.size(); m_maxMessages > 0 && m_total > m_maxMessages && looked < limit;
         ++looked) {
        const auto entry = m_order.front();
        m_order.pop_front();
        auto it = m_messages.find(entry.first);
        if (it == m_messages.end() || it->empty() || it->front().sequence != entry.second)
            continue; // taken or dropped meanwhile
        // Moved to the back so that the loop can reach other ids. When every id left has a waiter,
        // the loop ends by its count of looks and the total stays above the limit for now.
        if (m_waiters.value(entry.first) > 0) {
            m_order.push_back(entry);
            continue;
        }
        it->pop_front();
        if (it->empty())
            m_messages.erase(it);
        --m_total;
        ++m_dropped;
    }
    // With 10 messages queued, the list is rebuilt once it has more than 84 entries. The constant
    // 64 keeps a nearly empty queue from rebuilding at every message.
    if (m_order.size() > size_t(2 * m_total + 64))
        compactOrder();
}

void QkwoMessageQueue::compactOrder()
{
    std::deque<std::pair<int, quint64>> order;
    for (auto it = m_messages.cbegin(); it != m_messages.cend(); ++it)
        for (const Entry &entry : it.value())
            order.emplace_back(it.key(), entry.sequence);
    // The hash yields ids in no useful order; the sequence numbers restore the arrival order.
    std::sort(order.begin(), order.end(),
              [](const std::pair<int, quint64> &a, const std::pair<int, quint64> &b) { return a.second < b.second; });
    m_order.swap(order);
}

void QkwoMessageQueue::clearMessages(int id)
{
    QMutexLocker locker(&m_mapLock);
    const auto it = m_messages.find(id);
    if (it == m_messages.end())
        return;
    // Cleared messages do not count as dropped. Their entries in m_order stay behind until
    // enforceLimits() or compactOrder() removes them.
    m_total -= int(it->size());
    m_messages.erase(it);
}

int QkwoMessageQueue::count(int id) const
{
    QMutexLocker locker(&m_mapLock);
    const auto it = m_messages.constFind(id);
    return it == m_messages.constEnd() ? 0 : int(it->size());
}

int QkwoMessageQueue::size() const
{
    QMutexLocker locker(&m_mapLock);
    return m_total;
}

bool QkwoMessageQueue::isBusy() const
{
    if (!m_mapLock.try_lock_for(std::chrono::milliseconds(1)))
        return true;
    m_mapLock.unlock();
    return false;
}

void QkwoMessageQueue::close()
{
    // Held as in addMessage(): otherwise a waiter between its isClosed() check and its wait would
    // miss the wake-up and sleep out its timeout.
    QMutexLocker waitLocker(&m_waitLock);
    {
        QMutexLocker mapLocker(&m_mapLock);
        m_closed = true;
    }
    m_arrived.wakeAll();
}

bool QkwoMessageQueue::isClosed() const
{
    QMutexLocker locker(&m_mapLock);
    return m_closed;
}

bool QkwoMessageQueue::takeFirst(int id, QByteArray &message)
{
    QMutexLocker locker(&m_mapLock);
    auto it = m_messages.find(id);
    if (it == m_messages.end())
        return false;
    // Checked here too, because messages may have aged since the last addMessage() and must not
    // reach a taker.
    dropExpired(it.value());
    if (it->empty()) {
        m_messages.erase(it);
        return false;
    }
    message = std::move(it->front().data);
    it->pop_front();
    --m_total;
    if (it->empty())
        m_messages.erase(it);
    return true;
}

QByteArray QkwoMessageQueue::waitForMessage(int id, unsigned timeoutMs, bool &ok)
{
    ok = false;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const qint64 limit = qint64(timeoutMs);
    QByteArray message;
    QMutexLocker locker(&m_waitLock);
    {
        QMutexLocker mapLocker(&m_mapLock);
        // Registered before the first look, so that the count limit spares messages of this id
        // from now on.
        ++m_waiters[id];
    }
    // Elapsed starts at 0, so even a timeout of 0 looks once.
    for (qint64 elapsed = 0; elapsed <= limit; elapsed = stopwatch.elapsed()) {
        if (takeFirst(id, message)) {
            ok = true;
            break;
        }
        if (isClosed())
            break;
        // A wake-up for another id leads to another pass with the rest.
        m_arrived.wait(&m_waitLock, quint64(limit - elapsed));
        // Looked at right after waking, as the loop condition may end the wait although a message
        // came at the last moment.
        if (takeFirst(id, message)) {
            ok = true;
            break;
        }
    }
    QMutexLocker mapLocker(&m_mapLock);
    if (--m_waiters[id] <= 0)
        m_waiters.remove(id);
    return message;
}
