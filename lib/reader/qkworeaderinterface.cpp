#include "qkworeaderinterface.h"

#include <QMetaMethod>

QkwoReaderInterface::QkwoReaderInterface(QkwoProtocolHandler *protocolHandler, QObject *parent)
    : QObject(parent),
      QkwoTraceModule(QStringLiteral("QkwoReaderInterface"), 6),
      m_protocolHandler(protocolHandler),
      m_signature(QStringLiteral("Unknown"))
{
}

QkwoReaderInterface::~QkwoReaderInterface() = default;

QkwoTagManipulatorInterface *QkwoReaderInterface::getTagManipulator()
{
    return nullptr;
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
    setState(Offline);
    emit lostConnection();
}

void QkwoReaderInterface::destroy()
{
    m_removed = true;
    setState(Offline);
    emit requestForDelete();
}

void QkwoReaderInterface::handleProtocolHandlerState(int state)
{
    switch (state) {
    case 0:
        setAction(ActionIdle);
        break;
    case 1:
        setAction(ActionInventory);
        break;
    case 2:
        setState(Offline);
        break;
    default:
        break;
    }
}

void QkwoReaderInterface::heartBeatTimeOut()
{
}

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
    if (m_action != ActionNone) {
        emit inventoryStoped();
        m_action = ActionNone;
        emit changedAction(ActionNone);
    }
    // A removed device has already been (or is about to be) announced once.
    if (!m_removed)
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
