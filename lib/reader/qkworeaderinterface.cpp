#include "qkworeaderinterface.h"

#include "qkwoprotocolhandler.h"
#include "qkworeaderclock.h"

#include <QMetaMethod>
#include <QTimer>

QkwoReaderInterface::QkwoReaderInterface(QkwoProtocolHandler *protocolHandler, QObject *parent)
    : QObject(parent),
      QkwoTraceModule(QStringLiteral("QkwoReaderInterface"), 6),
      m_signature(QStringLiteral("Unknown")),
      m_serialNumber(QStringLiteral("00-00-00-00")),
      m_readerTypeString(QStringLiteral("00-00-00-00")),
      m_hardwareRevisionString(QStringLiteral("v0.00")),
      m_softwareRevisionString(QStringLiteral("v0.00")),
      m_bootloaderRevisionString(QStringLiteral("v0.00")),
      m_currentSystemString(QStringLiteral("Unknown")),
      m_protocolHandler(protocolHandler),
      m_clock(QkwoReaderClock::systemClock())
{
    m_heartBeatTimer = new QTimer(this);
    // Single shot, so each further window has to be started explicitly, and a failed check starts
    // none.
    m_heartBeatTimer->setSingleShot(true);
    // A coarse timer may expire up to 5 % early (3.8 s for four intervals of
    // a second) and give up a reader whose heartbeat is merely due.
    m_heartBeatTimer->setTimerType(Qt::PreciseTimer);
    connect(m_heartBeatTimer, &QTimer::timeout, this, &QkwoReaderInterface::heartBeatTimeOut);
    if (m_protocolHandler)
        connect(m_protocolHandler, &QkwoProtocolHandler::deviceClosed, this,
                &QkwoReaderInterface::deviceWasRemoved);
    // Queued, so a command answered inside another slot restarts the
    // supervision only once the event loop runs again. The guard keeps a
    // restart that was queued before the supervision was switched off from
    // switching it on again.
    connect(this, &QkwoReaderInterface::resetHeartBeat, m_heartBeatTimer,
            [this] { restartSupervision(); }, Qt::QueuedConnection);
    // From here on the reader owns the handler and deletes it in its destructor.
    if (m_protocolHandler)
        m_protocolHandler->setParent(this);
}

QkwoReaderInterface::~QkwoReaderInterface()
{
    m_heartBeatTimer->stop();
    delete m_heartBeatTimer;
    m_heartBeatTimer = nullptr;
    delete m_protocolHandler;
    m_protocolHandler = nullptr;
}

// Gives an age, not a point in time: a heartbeat noted at 1000 and read at 4200 gives 3200. Before
// the first start it is 0.
qint64 QkwoReaderInterface::lastHeartBeat() const
{
    return m_lastHeartBeatStarted ? m_clock->nowMs() - m_lastHeartBeatMs : 0;
}

// Null selects the system clock again. The clock is not owned and must outlive its use here. Set
// it before supervision starts, because the stored heartbeat time counts from the origin of the
// clock that was then in use.
void QkwoReaderInterface::setClock(QkwoReaderClock *clock)
{
    m_clock = clock ? clock : QkwoReaderClock::systemClock();
}

QkwoTagManipulatorInterface *QkwoReaderInterface::getTagManipulator()
{
    return nullptr;
}

int QkwoReaderInterface::getTransmitPowers(QList<QPair<quint16, qint16>> &)
{
    return QkwoGlobal::NotAvailable;
}

int QkwoReaderInterface::setTransmitPower(quint16, qint16, qint16 &)
{
    return QkwoGlobal::NotAvailable;
}

QStringList QkwoReaderInterface::readerInfoStrings()
{
    return QStringList();
}

void QkwoReaderInterface::deviceWasRemoved()
{
    // Loss can be reported from several places at once (device closed,
    // heartbeat missing); the owner must hear about it only once.
    if (m_removed)
        return;
    m_removed = true;
    if (m_protocolHandler)
        m_protocolHandler->deviceWasRemoved();
    // Must come before setState(): with the handler marked as released, setState(Offline) leaves
    // out its own lostConnection(), and only the one below is sent.
    releaseHandler();
    setState(Offline);
    emit lostConnection();
}

void QkwoReaderInterface::destroy()
{
    // The owner is told by requestForDelete; a loss reported by the closing
    // device afterwards would announce the same reader a second time.
    m_removed = true;
    releaseHandler();
    setState(Offline);
    emit requestForDelete();
}

void QkwoReaderInterface::handleProtocolHandlerState(int state)
{
    switch (state) {
    case 0:
        if (m_action == ActionIdle)
            return;
        if (m_action == ActionInventory)
            emit inventoryStoped();
        m_action = ActionIdle;
        emit changedAction(ActionIdle);
        break;
    case 1:
        if (m_action == ActionInventory)
            return;
        // inventoryStarted() is sent only when coming from idle; from ActionNone the change shows
        // in changedAction() alone.
        if (m_action == ActionIdle)
            emit inventoryStarted();
        m_action = ActionInventory;
        emit changedAction(ActionInventory);
        break;
    case 2:
        setState(Offline);
        break;
    default:
        break;
    }
}

// Passes if a heartbeat arrived since the last check, then clears the flag for the next window.
// With a window of 4000 ms, a heartbeat at 100 and then silence, the check at 4000 passes and the
// one at 8000 reports the loss after 7900 ms, provided nothing restarts the timer in between.
void QkwoReaderInterface::heartBeatTimeOut()
{
    if (!m_initialized || (m_protocolHandler && m_protocolHandler->isDeviceRemoved()))
        return;
    if (m_heartBeatReceived) {
        trace(4, QStringLiteral("HeartBeat Check OK"));
        m_heartBeatReceived = false;
        m_heartBeatTimer->start();
        return;
    }
    warning(QStringLiteral("HeartBeat Check ERROR"));
    warning(m_signature + QStringLiteral(" - Did not receive heartbeat for ") + QString::number(lastHeartBeat())
            + QStringLiteral("ms -> going offline"));
    deviceWasRemoved();
}

// Each tag goes out on exactly one signal: while anything is connected to the exclusive one,
// listeners to cyclicInventory() get nothing.
void QkwoReaderInterface::emitTagRead(const QkwoGlobal::TagReadEvent &tag)
{
    static const QMetaMethod exclusiveSignal =
        QMetaMethod::fromSignal(&QkwoReaderInterface::exclusive_cyclicInventory);
    if (isSignalConnected(exclusiveSignal))
        emit exclusive_cyclicInventory(tag);
    else
        emit cyclicInventory(tag);
}

void QkwoReaderInterface::setState(int state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changedState(state);
    if (state != Offline)
        return;
    // Going offline ends any action, so inventoryStoped() is sent even if the reader was merely
    // idle.
    if (m_action != ActionNone) {
        emit inventoryStoped();
        m_action = ActionNone;
        emit changedAction(ActionNone);
    }
    // Reports the loss only if the device was not already given up; deviceWasRemoved() and
    // destroy() send their own signal.
    if (!deviceGivenUp())
        emit lostConnection();
}

void QkwoReaderInterface::setAction(int action)
{
    if (action == m_action)
        return;
    if (action == ActionNone || (m_action == ActionInventory && action == ActionIdle))
        emit inventoryStoped();
    else if (m_action == ActionIdle && action == ActionInventory)
        emit inventoryStarted();
    m_action = action;
    emit changedAction(action);
}

// Derives the state from a command result and returns that result unchanged, so callers can wrap
// their return value. Codes not listed leave the state alone.
int QkwoReaderInterface::mapResult(int result)
{
    switch (result) {
    case QkwoGlobal::OK:
    case QkwoGlobal::NotAvailable:
        // An answer starts a new window, but only if one is running; a stopped supervision stays
        // stopped.
        if (m_heartBeatTimer->isActive())
            emit resetHeartBeat();
        setState(Online);
        break;
    case QkwoGlobal::NOK:
        setState(Online);
        break;
    case QkwoGlobal::DeviceReleased:
        setState(Offline);
        break;
    case QkwoGlobal::NoResponse:
        // Not Offline: the action is kept and no loss is reported, so a later answer brings the
        // reader back to Online.
        setState(NotResponding);
        break;
    default:
        break;
    }
    return result;
}

void QkwoReaderInterface::superviseHeartBeat(bool on, quint16 interval)
{
    m_heartBeatInterval = interval;
    m_heartBeatTimer->setInterval(int(interval) * HeartBeatMultiplier);
    m_heartBeatSupervised = on;
    if (on)
        m_heartBeatTimer->start();
    else
        m_heartBeatTimer->stop();
    // Switching counts as a heartbeat, so the age starts from 0 here rather than from an older
    // one.
    m_lastHeartBeatMs = m_clock->nowMs();
    m_lastHeartBeatStarted = true;
}

qint64 QkwoReaderInterface::noteHeartBeat()
{
    // Read before the time is overwritten, otherwise the returned gap would always be about 0.
    const qint64 sincePrevious = lastHeartBeat();
    m_lastHeartBeatMs = m_clock->nowMs();
    m_lastHeartBeatStarted = true;
    m_heartBeatReceived = true;
    setState(Online);
    return sincePrevious;
}

bool QkwoReaderInterface::deviceGivenUp() const
{
    return m_handlerReleased || (m_protocolHandler && m_protocolHandler->isDeviceRemoved());
}

void QkwoReaderInterface::releaseHandler()
{
    // Set before the release, so that slots running during it already see the device as given up.
    m_handlerReleased = true;
    if (m_protocolHandler)
        m_protocolHandler->releaseDeviceImmediatly();
}

void QkwoReaderInterface::restartSupervision()
{
    if (m_heartBeatSupervised)
        m_heartBeatTimer->start();
}
