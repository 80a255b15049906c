/*
 * Carries bytes both ways between an open device and the simulator, through signal connections
 * made once in the constructor. Whichever side ends the link first, control arrives in deviceGone,
 * which latches m_closed so that the simulator is told once and closed is emitted once.
 */
#include "qkwosimdevicebinding.h"
#include "qkworeadersimulator.h"

#include <QAbstractSocket>
#include <QIODevice>

QkwoSimDeviceBinding::QkwoSimDeviceBinding(QkwoReaderSimulator *simulator, QIODevice *device, QObject *parent)
    : QObject(parent)
    , m_simulator(simulator)
    , m_device(device)
{
    connect(device, &QIODevice::readyRead, this, &QkwoSimDeviceBinding::readAvailable);
    connect(device, &QIODevice::aboutToClose, this, &QkwoSimDeviceBinding::deviceGone);
    if (auto *socket = qobject_cast<QAbstractSocket *>(device))
        connect(socket, &QAbstractSocket::disconnected, this, &QkwoSimDeviceBinding::deviceGone);
    // Ends the link as well when the device is deleted without having been closed.
    connect(device, &QObject::destroyed, this, &QkwoSimDeviceBinding::deviceGone);
    connect(simulator, &QkwoReaderSimulator::transmit, this, &QkwoSimDeviceBinding::write);
    connect(simulator, &QkwoReaderSimulator::closeLinkRequested, this, &QkwoSimDeviceBinding::closeDevice);
    // Bytes that came before the binding are the host's first command.
    if (device->bytesAvailable() > 0)
        readAvailable();
}

void QkwoSimDeviceBinding::readAvailable()
{
    if (m_device && !m_closed)
        m_simulator->receive(m_device->readAll());
}

void QkwoSimDeviceBinding::write(const QByteArray &bytes)
{
    if (m_device && !m_closed && m_device->isWritable())
        m_device->write(bytes);
}

void QkwoSimDeviceBinding::closeDevice()
{
    if (!m_device || m_closed)
        return;
    if (auto *socket = qobject_cast<QAbstractSocket *>(m_device.data()))
        socket->disconnectFromHost(); // lets bytes already written go out first
    else
        m_device->close();
    // A socket may report its disconnection only later, while close() reports during the call.
    // Calling deviceGone here ends the link at once either way, and the latch absorbs the second
    // report.
    deviceGone();
}

void QkwoSimDeviceBinding::deviceGone()
{
    if (m_closed)
        return;
    // Set before the notifications, so a close request raised in response to them returns early.
    m_closed = true;
    m_simulator->linkClosed();
    emit closed();
}
