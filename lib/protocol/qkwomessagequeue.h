#ifndef QKWOMESSAGEQUEUE_H
#define QKWOMESSAGEQUEUE_H

#include "qkwotracemodule.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QWaitCondition>

// Carries byte-array messages, keyed by an int id, from the worker thread to
// threads that block until a message of their id arrives. Messages of one id
// are handed out oldest first, each to exactly one taker.
class QkwoMessageQueue : public QObject, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    explicit QkwoMessageQueue(QObject *parent = nullptr);
    ~QkwoMessageQueue() override;

    void addMessage(int id, const QByteArray &message);
    void clearMessages(int id);
    // Blocks up to timeoutMs; ok tells whether a message was taken.
    QByteArray waitForMessage(int id, unsigned timeoutMs, bool &ok);
    // Number of messages queued under id.
    int count(int id) const;
    // A hint only: true when the map could not be locked within 1 ms.
    bool isBusy() const;

private:
    bool takeFirst(int id, QByteArray &message);

    QHash<int, QList<QByteArray>> m_messages;
    mutable QRecursiveMutex m_mapLock;
    QMutex m_waitLock;
    QWaitCondition m_arrived;
};

#endif // QKWOMESSAGEQUEUE_H
