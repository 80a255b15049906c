#include "qkwomessagequeue.h"

#include <QElapsedTimer>
#include <QMutexLocker>

QkwoMessageQueue::QkwoMessageQueue(QObject *parent)
    : QObject(parent), QkwoTraceModule(QStringLiteral("QkwoMessageQueue"))
{
}

QkwoMessageQueue::~QkwoMessageQueue() = default;

void QkwoMessageQueue::addMessage(int id, const QByteArray &message)
{
    // waitLock before mapLock: a waiter that found nothing is already inside
    // wait() when we get here, so the wake-up cannot be lost.
    QMutexLocker waitLocker(&m_waitLock);
    {
        QMutexLocker mapLocker(&m_mapLock);
        m_messages[id].append(message);
    }
    m_arrived.wakeAll();
}

void QkwoMessageQueue::clearMessages(int id)
{
    QMutexLocker locker(&m_mapLock);
    m_messages.remove(id);
}

int QkwoMessageQueue::count(int id) const
{
    QMutexLocker locker(&m_mapLock);
    const auto it = m_messages.constFind(id);
    return it == m_messages.constEnd() ? 0 : it->size();
}

bool QkwoMessageQueue::isBusy() const
{
    if (!m_mapLock.try_lock_for(std::chrono::milliseconds(1)))
        return true;
    m_mapLock.unlock();
    return false;
}

bool QkwoMessageQueue::takeFirst(int id, QByteArray &message)
{
    QMutexLocker locker(&m_mapLock);
    auto it = m_messages.find(id);
    if (it == m_messages.end() || it->isEmpty())
        return false;
    message = it->takeFirst();
    if (it->isEmpty())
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
    for (qint64 elapsed = 0; elapsed <= limit; elapsed = stopwatch.elapsed()) {
        QMutexLocker locker(&m_waitLock);
        if (!takeFirst(id, message)) {
            // A wake-up for another id leads to another pass with the rest.
            m_arrived.wait(&m_waitLock, quint64(limit - elapsed));
            if (!takeFirst(id, message))
                continue;
        }
        ok = true;
        return message;
    }
    return QByteArray();
}
