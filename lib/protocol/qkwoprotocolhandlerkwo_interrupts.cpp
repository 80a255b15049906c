// Interrupts of the reader: decoded in the worker thread, announced as
// signals in the thread the handler belongs to.
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotagreport.h"
#include "qkwowire.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPointer>

namespace {
enum InterruptCode : quint8 {
    HeartBeat = 0x01,
    CyclicInventory = 0x02,
    StateChanged = 0x03,
    StatusRegChanged = 0x04,
    BootUpFinished = 0x05,
    Notification = 0x06,
    Application = 0x07,
    OperationResult = 0x08,
    GpioValuesChanged = 0x09
};
} // namespace

void QkwoProtocolHandlerKWO::dispatchInterrupt(quint8 code, const QByteArray &payload)
{
    switch (code) {
    case HeartBeat: heartBeatISR(payload); break;
    case CyclicInventory: cyclicInventoryISR(payload); break;
    case StateChanged: stateChangedISR(payload); break;
    case StatusRegChanged: statusRegChangedISR(payload); break;
    case BootUpFinished: bootUpFinishedISR(payload); break;
    case Notification: notificationISR(payload); break;
    case Application: applicationISR(payload); break;
    case OperationResult: operationResultISR(payload); break;
    case GpioValuesChanged: gpioValuesChangedISR(payload); break;
    default: break;
    }
}

void QkwoProtocolHandlerKWO::forward(std::function<void()> emission)
{
    Forwarded item;
    item.emission = std::move(emission);
    enqueue(std::move(item));
}

void QkwoProtocolHandlerKWO::forwardTagReport(QkwoGlobal::TagEvent &&tag)
{
    Forwarded item;
    item.tag = std::move(tag);
    enqueue(std::move(item));
}

// Worker thread. Collected for the chunk being parsed and handed over in
// one piece by flushForwarded(): a lock per report would cost a good part
// of the decoding.
void QkwoProtocolHandlerKWO::enqueue(Forwarded &&item)
{
    m_batch.push_back(std::move(item));
}

void QkwoProtocolHandlerKWO::forwardHeartBeat()
{
    QMutexLocker locker(&m_forwardLock);
    ++m_heartBeatsForwarded;
    scheduleDrain();
}

void QkwoProtocolHandlerKWO::scheduleDrain()
{
    if (m_forwardScheduled)
        return;
    m_forwardScheduled = true;
    QMetaObject::invokeMethod(this, &QkwoProtocolHandlerKWO::drainForwarded, Qt::QueuedConnection);
}

// Worker thread, at the end of a chunk and before a response wakes a waiting
// sender, so an interrupt that came first is still announced first.
void QkwoProtocolHandlerKWO::flushForwarded()
{
    if (m_batch.empty())
        return;
    quint64 dropped = 0;
    {
        QMutexLocker locker(&m_forwardLock);
        for (Forwarded &item : m_batch) {
            // Only reached while a command keeps the worker reading for its
            // answer although the owner is far behind.
            if (!item.essential && m_queuedCount.load() >= ForwardHardLimit) {
                ++dropped;
                continue;
            }
            m_forwarded.push_back(std::move(item));
            ++m_queuedCount;
        }
        scheduleDrain();
    }
    m_batch.clear();
    if (dropped) {
        m_droppedInterrupts += dropped;
        warning(QStringLiteral("Dropped %1 interrupts: %2 wait for the owner thread")
                    .arg(dropped)
                    .arg(m_queuedCount.load()));
    }
}

bool QkwoProtocolHandlerKWO::mayRead()
{
    if (m_waitingCommands.load() > 0)
        return true;
    const int queued = m_queuedCount.load();
    if (queued < ForwardHighWater)
        return true;
    if (!m_readPaused.exchange(true)) {
        ++m_readPauses;
        notePause(queued);
    }
    // The owner may have caught up between the count and the flag; then it
    // saw no pause to end, and ending it is ours.
    if (m_queuedCount.load() < ForwardHighWater / 2 && m_readPaused.exchange(false))
        return true;
    return false;
}

void QkwoProtocolHandlerKWO::notePause(int queued)
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    const qint64 now = clock.elapsed();
    if (m_lastPauseWarningMs >= 0 && now - m_lastPauseWarningMs < 10000)
        return;
    m_lastPauseWarningMs = now;
    warning(QStringLiteral("Reading paused: %1 interrupts wait for the owner thread (%2 pauses so far)")
                .arg(queued)
                .arg(m_readPauses.load()));
}

void QkwoProtocolHandlerKWO::beginWaiting()
{
    ++m_waitingCommands;
    if (m_readPaused.exchange(false))
        resumeReading();
}

void QkwoProtocolHandlerKWO::endWaiting()
{
    --m_waitingCommands;
}

void QkwoProtocolHandlerKWO::announceLoss()
{
    m_pendingQueue.close();
    if (QThread::currentThread() == this) {
        // What the device still holds arrived before the loss; the queue
        // carries the announcement behind it.
        readRemaining();
        Forwarded item;
        item.essential = true;
        item.emission = [this] { QkwoProtocolHandler::announceLoss(); };
        enqueue(std::move(item));
        flushForwarded();
        return;
    }
    if (QThread::currentThread() == thread()) {
        // Everything queued arrived before the loss: out with it first.
        QPointer<QkwoProtocolHandlerKWO> guard(this);
        for (;;) {
            {
                QMutexLocker locker(&m_forwardLock);
                if (m_forwarded.empty() && m_draining.empty() && m_heartBeatsForwarded == 0)
                    break;
            }
            drainForwarded();
            if (!guard)
                return;
        }
        QkwoProtocolHandler::announceLoss();
        return;
    }
    Forwarded item;
    item.essential = true;
    item.emission = [this] { QkwoProtocolHandler::announceLoss(); };
    QMutexLocker locker(&m_forwardLock);
    m_forwarded.push_back(std::move(item));
    ++m_queuedCount;
    scheduleDrain();
}

void QkwoProtocolHandlerKWO::emitForwarded(Forwarded &item)
{
    if (item.emission)
        item.emission();
    else
        _q_emit_cyclicInventory(item.tag);
}

// Owner thread. Emits one at a time from the front of a queue of its own, so
// that a receiver which runs the event loop (and with it a nested drain)
// still sees the interrupts in order, and for a few milliseconds at most, so
// that a busy reader cannot keep the thread from its other events.
void QkwoProtocolHandlerKWO::drainForwarded()
{
    const qint64 SliceMs = 5;
    QPointer<QkwoProtocolHandlerKWO> guard(this);
    int heartBeats = 0;
    {
        QMutexLocker locker(&m_forwardLock);
        m_draining.insert(m_draining.end(), std::make_move_iterator(m_forwarded.begin()),
                          std::make_move_iterator(m_forwarded.end()));
        m_forwarded.clear();
        heartBeats = m_heartBeatsForwarded;
        m_heartBeatsForwarded = 0;
    }
    for (; heartBeats > 0; --heartBeats) {
        _q_emit_heartBeat();
        if (!guard)
            return;
    }
    QElapsedTimer slice;
    slice.start();
    for (int emitted = 1; !m_draining.empty(); ++emitted) {
        Forwarded item = std::move(m_draining.front());
        m_draining.pop_front();
        --m_queuedCount;
        emitForwarded(item);
        if (!guard)
            return;
        if (emitted % 64 == 0 && slice.elapsed() >= SliceMs)
            break;
    }
    if (m_queuedCount.load() < ForwardHighWater / 2 && m_readPaused.exchange(false))
        resumeReading();
    QMutexLocker locker(&m_forwardLock);
    if (m_forwarded.empty() && m_draining.empty() && m_heartBeatsForwarded == 0)
        m_forwardScheduled = false;
    else
        QMetaObject::invokeMethod(this, &QkwoProtocolHandlerKWO::drainForwarded, Qt::QueuedConnection);
}

void QkwoProtocolHandlerKWO::heartBeatISR(const QByteArray &payload)
{
    if (payload.size() != 1 || payload.at(0) != 0)
        return;
    forwardHeartBeat();
}

void QkwoProtocolHandlerKWO::cyclicInventoryISR(const QByteArray &payload)
{
    QkwoGlobal::TagEvent tagInfo;
    if (!QkwoTagReport::decode(payload, tagInfo))
        return;
    tagInfo.arrivalUs = m_chunkArrivalUs;
    forwardTagReport(std::move(tagInfo));
}

void QkwoProtocolHandlerKWO::stateChangedISR(const QByteArray &payload)
{
    if (payload.size() != 1)
        return;
    int newState;
    switch (quint8(payload.at(0))) {
    case 0x00: newState = 0; break;
    case 0x10: newState = 1; break;
    case 0x01: newState = 2; break;
    default: return;
    }
    forward([this, newState] { _q_emit_stateChanged(newState); });
}

void QkwoProtocolHandlerKWO::statusRegChangedISR(const QByteArray &payload)
{
    if (payload.size() != 8)
        return;
    const qulonglong statusRegister = QkwoWire::u64(payload, 0);
    forward([this, statusRegister] { _q_emit_statusRegisterChanged(statusRegister); });
}

void QkwoProtocolHandlerKWO::bootUpFinishedISR(const QByteArray &payload)
{
    if (payload.size() != 1)
        return;
    const bool finished = payload.at(0) != 0;
    forward([this, finished] { _q_emit_bootUpFinished(finished); });
}

void QkwoProtocolHandlerKWO::notificationISR(const QByteArray &payload)
{
    if (payload.isEmpty())
        return;
    const uchar id = uchar(payload.at(0));
    const QByteArray data = payload.mid(1);
    forward([this, id, data] { _q_emit_notification(id, data); });
}

void QkwoProtocolHandlerKWO::applicationISR(const QByteArray &payload)
{
    forward([this, payload] { _q_emit_applicationInterrupt(payload); });
}

void QkwoProtocolHandlerKWO::operationResultISR(const QByteArray &payload)
{
    trace(1, QStringLiteral("Operation Result"));
    if (payload.size() < 2)
        return;
    const int operationId = quint8(payload.at(0));
    trace(1, QStringLiteral("Operation Result for id ") + QString::number(operationId));
    m_pendingQueue.addMessage(operationId, payload.mid(1));
}

void QkwoProtocolHandlerKWO::gpioValuesChangedISR(const QByteArray &payload)
{
    if (payload.size() != 4)
        return;
    const ulong gpioValues = QkwoWire::u32(payload, 0);
    forward([this, gpioValues] { _q_emit_gpioValuesChanged(gpioValues); });
}

void QkwoProtocolHandlerKWO::_q_emit_heartBeat()
{
    emit heartBeat();
}

void QkwoProtocolHandlerKWO::_q_emit_cyclicInventory(const QkwoGlobal::TagEvent &tagInfo)
{
    emit cyclicInventory(tagInfo);
}

void QkwoProtocolHandlerKWO::_q_emit_stateChanged(int newState)
{
    emit stateChanged(newState);
}

void QkwoProtocolHandlerKWO::_q_emit_statusRegisterChanged(qulonglong statusRegister)
{
    emit statusRegisterChanged(statusRegister);
}

void QkwoProtocolHandlerKWO::_q_emit_bootUpFinished(bool finished)
{
    emit bootUpFinished(finished);
}

void QkwoProtocolHandlerKWO::_q_emit_notification(uchar id, const QByteArray &data)
{
    emit notification(id, data);
}

void QkwoProtocolHandlerKWO::_q_emit_applicationInterrupt(const QByteArray &data)
{
    emit applicationInterrupt(data);
}

void QkwoProtocolHandlerKWO::_q_emit_gpioValuesChanged(ulong gpioValues)
{
    emit gpioValuesChanged(gpioValues);
}
