#ifndef QKWOMESSAGEQUEUE_H
#define QKWOMESSAGEQUEUE_H

#include "qkwotracemodule.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QWaitCondition>

#include <deque>
#include <functional>

// Carries byte-array messages, keyed by an int id, from the worker thread to
// threads that block until a message of their id arrives. Messages of one id
// are handed out oldest first, each to exactly one taker.
//
// What a reader sends unasked must not pile up for ever: a limit on the
// number of messages drops the oldest ones that nobody waits for, and a
// limit on their age drops messages that waited longer than any taker
// would have. Both are off unless set.
class QkwoMessageQueue : public QObject, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    // Monotonic milliseconds; a test hands in one it moves by hand.
    using Clock = std::function<qint64()>;

    explicit QkwoMessageQueue(QObject *parent = nullptr);
    ~QkwoMessageQueue() override;

    void addMessage(int id, const QByteArray &message);
    void clearMessages(int id);
    // Blocks up to timeoutMs; ok tells whether a message was taken. Returns
    // at once once the queue is closed and holds nothing of that id.
    QByteArray waitForMessage(int id, unsigned timeoutMs, bool &ok);
    // Number of messages queued under id.
    int count(int id) const;
    // Number of messages queued under any id.
    int size() const;
    // A hint only: true when the map could not be locked within 1 ms.
    bool isBusy() const;

    // At most maxMessages are kept (0: no limit), none older than maxAgeMs
    // (0: no limit).
    void setLimits(int maxMessages, int maxAgeMs);
    void setClock(Clock clock);
    // Messages dropped by the limits so far.
    quint64 droppedCount() const;

    // The source is gone: every waiter wakes, and waits from now on end as
    // soon as nothing of their id is left. Messages already queued can
    // still be taken.
    void close();
    bool isClosed() const;

private:
    struct Entry
    {
        quint64 sequence;
        qint64 arrivedMs;
        QByteArray data;
    };

    bool takeFirst(int id, QByteArray &message);
    // Under m_mapLock.
    void enforceLimits();
    void dropExpired(std::deque<Entry> &entries);
    void compactOrder();
    qint64 now() const;

    QHash<int, std::deque<Entry>> m_messages;
    // Arrival order over all ids, for dropping the oldest first; entries of
    // messages taken meanwhile are skipped and cleared out now and then.
    std::deque<std::pair<int, quint64>> m_order;
    QHash<int, int> m_waiters; // id -> threads waiting for it
    int m_total = 0;
    quint64 m_nextSequence = 0;
    quint64 m_dropped = 0;
    int m_maxMessages = 0;
    int m_maxAgeMs = 0;
    bool m_closed = false;
    Clock m_clock;
    mutable QRecursiveMutex m_mapLock;
    QMutex m_waitLock;
    QWaitCondition m_arrived;
};

#endif // QKWOMESSAGEQUEUE_H
