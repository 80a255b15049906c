// Interrupts of the reader: decoded in the worker thread, announced as
// signals in the thread the handler belongs to.
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotagreport.h"
#include "qkwowire.h"

#include <QMutexLocker>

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

// Worker thread, at the end of a chunk and before a response wakes a waiting
// sender, so an interrupt that came first is still announced first.
void QkwoProtocolHandlerKWO::flushForwarded()
{
    if (m_batch.empty())
        return;
    {
        QMutexLocker locker(&m_forwardLock);
        m_forwarded.insert(m_forwarded.end(), std::make_move_iterator(m_batch.begin()),
                           std::make_move_iterator(m_batch.end()));
        if (!m_forwardScheduled) {
            m_forwardScheduled = true;
            QMetaObject::invokeMethod(this, &QkwoProtocolHandlerKWO::drainForwarded, Qt::QueuedConnection);
        }
    }
    m_batch.clear();
}

// Owner thread. Emits one at a time from the front of a queue of its own, so
// that a receiver which runs the event loop (and with it a nested drain)
// still sees the interrupts in order, and at most what was there at the
// start, so that a busy reader cannot keep the thread from its other events.
void QkwoProtocolHandlerKWO::drainForwarded()
{
    {
        QMutexLocker locker(&m_forwardLock);
        m_draining.insert(m_draining.end(), std::make_move_iterator(m_forwarded.begin()),
                          std::make_move_iterator(m_forwarded.end()));
        m_forwarded.clear();
    }
    for (size_t budget = m_draining.size(); budget > 0 && !m_draining.empty(); --budget) {
        Forwarded item = std::move(m_draining.front());
        m_draining.pop_front();
        if (item.emission)
            item.emission();
        else
            _q_emit_cyclicInventory(item.tag);
    }
    QMutexLocker locker(&m_forwardLock);
    if (m_forwarded.empty() && m_draining.empty())
        m_forwardScheduled = false;
    else
        QMetaObject::invokeMethod(this, &QkwoProtocolHandlerKWO::drainForwarded, Qt::QueuedConnection);
}

void QkwoProtocolHandlerKWO::heartBeatISR(const QByteArray &payload)
{
    if (payload.size() != 1 || payload.at(0) != 0)
        return;
    forward([this] { _q_emit_heartBeat(); });
}

void QkwoProtocolHandlerKWO::cyclicInventoryISR(const QByteArray &payload)
{
    QkwoGlobal::TagEvent tagInfo;
    if (!QkwoTagReport::decode(payload, tagInfo))
        return;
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
