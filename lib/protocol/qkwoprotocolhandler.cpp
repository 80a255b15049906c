/*
 * Runs a byte device in a worker thread and shuttles bytes between it and the other threads.
 * Outgoing bytes enter through sendData(), wait in a FIFO and are written by sendToDevice();
 * incoming ones pass from readFromDevice() through receive() to the subclass's computeData(). The
 * constructor returns only once run() has built the FIFO and wired the signals, and run() closes
 * and deletes the device after its event loop ends. A mutex covers the FIFO pointer, while an
 * atomic flag makes the loss of the device a one-time event.
 */
#include "qkwoprotocolhandler.h"
#include "qkwofifo.h"
#include "qkwohidreport.h"
#include "qkwopipe.h"
#include "qkwosleeper.h"

#include <QLocalSocket>
#include <QMetaType>
#include <QMutexLocker>
#include <QSerialPort>
#include <QTcpSocket>

namespace {
// Registered during static initialization so that queued connections can carry this enum; the
// comma expression only gives the constant a value.
const bool socketErrorRegistered =
    (qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError"), true);
const QString byteFormat = QStringLiteral("0x%1 ");
} // namespace

QkwoProtocolHandler::QkwoProtocolHandler(QIODevice *device, QkwoGlobal::DeviceType type, QObject *parent)
    : QThread(parent),
      QkwoTraceModule(QStringLiteral("QkwoProtocolHandler"), 6),
      m_device(device),
      m_deviceType(type)
{
    Q_UNUSED(socketErrorRegistered);
    // What the device held before we took it belongs to nobody's command.
    m_device->readAll();
    // Taken while the device is still in our thread; the name never changes.
    m_deviceName = deviceNameOf(m_device, m_deviceType);

    m_threadReady = false;
    start(QThread::InheritPriority);
    // run() sets the flag after publishing the FIFO, so sendData() already works when the
    // constructor returns.
    while (!m_threadReady)
        QThread::msleep(10);

    m_deviceRemoved = false;
    responseTimeoutMs = 1000;
    if (QThread::currentThread() != this) {
        // The handler owns the device; a parent would keep it from moving.
        m_device->setParent(nullptr);
        // Qt lets only the thread an object lives in push it to another, so the move happens here
        // and not in run().
        m_device->moveToThread(this);
    }
}

QkwoProtocolHandler::~QkwoProtocolHandler()
{
    stopWorkerThread();
    m_deviceRemoved = true;
}

// A TCP peer "reader1" on port 5000 gives "reader1:5000". A null device, or one whose class does
// not match the given type, fails the cast and ends as "Unknown".
QString QkwoProtocolHandler::deviceNameOf(QIODevice *device, QkwoGlobal::DeviceType type)
{
    switch (type) {
    case QkwoGlobal::SerialDevice:
        if (auto *port = qobject_cast<QSerialPort *>(device))
            return port->portName();
        break;
    case QkwoGlobal::TcpDevice:
        if (auto *socket = qobject_cast<QAbstractSocket *>(device))
            return socket->peerName() + QLatin1Char(':') + QString::number(socket->peerPort());
        break;
    case QkwoGlobal::LocalSocketDevice:
        if (auto *socket = qobject_cast<QLocalSocket *>(device))
            return socket->fullServerName();
        break;
    case QkwoGlobal::PipeDevice:
        if (auto *pipe = qobject_cast<QkwoPipe *>(device))
            return pipe->name();
        break;
    case QkwoGlobal::HidDevice:
        break;
    }
    return QStringLiteral("Unknown");
}

void QkwoProtocolHandler::run()
{
    auto *fifo = new QkwoFifo;
    fifo->open(QIODevice::ReadWrite);
    // The handler object lives in its creator's thread, so a queued connection would run the slot
    // there. Direct connections, here and in connectDevice(), run it in the thread that emits.
    connect(fifo, &QIODevice::readyRead, this, &QkwoProtocolHandler::sendToDevice, Qt::DirectConnection);
    connectDevice();
    {
        QMutexLocker locker(&m_fifoLock);
        m_sendFifo = fifo;
    }
    trace(2, QStringLiteral("Worker thread initialized"));
    m_threadReady = true;

    exec();

    // Closing a socket emits disconnected(); that is no loss of the device.
    m_device->disconnect(this);
    // Skips close() only when the device is both marked removed and already closed; a removed
    // device that is still open is closed here.
    if (!(m_deviceRemoved && !m_device->isOpen()))
        m_device->close();
    {
        // Clearing the pointer under the lock before the delete means a concurrent sendData()
        // either finishes its write first or finds null and returns false.
        QMutexLocker locker(&m_fifoLock);
        m_sendFifo = nullptr;
    }
    if (fifo->isOpen())
        fifo->close();
    delete fifo;
    delete m_device;
    m_device = nullptr;
}

void QkwoProtocolHandler::connectDevice()
{
    // A bounded buffer is what lets a paused worker push back on the reader.
    if (auto *socket = qobject_cast<QAbstractSocket *>(m_device))
        socket->setReadBufferSize(ReadBufferBytes);
    else if (auto *port = qobject_cast<QSerialPort *>(m_device))
        port->setReadBufferSize(ReadBufferBytes);
    else if (auto *local = qobject_cast<QLocalSocket *>(m_device))
        local->setReadBufferSize(ReadBufferBytes);
    connect(m_device, &QIODevice::readyRead, this, &QkwoProtocolHandler::readFromDevice, Qt::DirectConnection);
    switch (m_deviceType) {
    case QkwoGlobal::TcpDevice:
        if (auto *socket = qobject_cast<QAbstractSocket *>(m_device)) {
            // A peer that closes the connection can raise both errorOccurred() and disconnected().
            // Both lead to deviceWasRemoved(), which acts on the first call only.
            connect(socket, &QAbstractSocket::disconnected, this, &QkwoProtocolHandler::deviceWasRemoved,
                    Qt::DirectConnection);
            connect(socket, &QAbstractSocket::errorOccurred, this, &QkwoProtocolHandler::tcpSocketError,
                    Qt::DirectConnection);
        }
        break;
    case QkwoGlobal::LocalSocketDevice:
        if (auto *socket = qobject_cast<QLocalSocket *>(m_device)) {
            connect(socket, &QLocalSocket::disconnected, this, &QkwoProtocolHandler::deviceWasRemoved,
                    Qt::DirectConnection);
            connect(socket, &QLocalSocket::errorOccurred, this, &QkwoProtocolHandler::localSocketError,
                    Qt::DirectConnection);
        }
        break;
    case QkwoGlobal::PipeDevice:
        if (auto *pipe = qobject_cast<QkwoPipe *>(m_device))
            connect(pipe, &QkwoPipe::disconnected, this, &QkwoProtocolHandler::deviceWasRemoved,
                    Qt::DirectConnection);
        break;
    case QkwoGlobal::SerialDevice:
    case QkwoGlobal::HidDevice:
        break; // no loss signal: the reader's heartbeat supervision notices
    }
}

bool QkwoProtocolHandler::sendData(const QByteArray &bytes)
{
    // Held across the write, so the FIFO cannot be deleted halfway and the bytes of two callers do
    // not interleave.
    QMutexLocker locker(&m_fifoLock);
    if (!m_sendFifo || !m_sendFifo->isOpen())
        return false;
    return m_sendFifo->write(bytes) == bytes.size();
}

QByteArray QkwoProtocolHandler::readByKind()
{
    switch (m_deviceType) {
    case QkwoGlobal::SerialDevice:
    case QkwoGlobal::TcpDevice:
    case QkwoGlobal::LocalSocketDevice:
    case QkwoGlobal::PipeDevice:
        return m_device->readAll();
    case QkwoGlobal::HidDevice: {
        QByteArray data;
        // A failed join is reported, but whatever it left in data is still returned; receive()
        // ignores it if empty.
        if (!QkwoHidReport::join(m_device->readAll(), data))
            error(QStringLiteral("Received unwknown HID packet size!"));
        return data;
    }
    }
    return QByteArray();
}

void QkwoProtocolHandler::writeByKind(const QByteArray &bytes)
{
    switch (m_deviceType) {
    case QkwoGlobal::SerialDevice:
    case QkwoGlobal::TcpDevice:
    case QkwoGlobal::LocalSocketDevice:
    case QkwoGlobal::PipeDevice:
        m_device->write(bytes);
        break;
    case QkwoGlobal::HidDevice:
        // Each report goes out in its own write, because a HID device takes data report by report.
        for (const QByteArray &report : QkwoHidReport::split(bytes))
            m_device->write(report);
        break;
    }
}

void QkwoProtocolHandler::flushByKind()
{
    switch (m_deviceType) {
    case QkwoGlobal::SerialDevice:
        if (auto *port = qobject_cast<QSerialPort *>(m_device))
            port->flush();
        break;
    case QkwoGlobal::TcpDevice:
        if (auto *socket = qobject_cast<QAbstractSocket *>(m_device))
            socket->flush();
        break;
    case QkwoGlobal::LocalSocketDevice:
        if (auto *socket = qobject_cast<QLocalSocket *>(m_device))
            socket->flush();
        break;
    case QkwoGlobal::PipeDevice:
    case QkwoGlobal::HidDevice:
        break;
    }
}

void QkwoProtocolHandler::readFromDevice()
{
    // When mayRead() refuses, the bytes stay in the device. readyRead() need not come again for
    // them, so resumeReading() has to trigger the next read.
    if (m_deviceRemoved || !m_device || !mayRead())
        return;
    receive(readByKind());
}

void QkwoProtocolHandler::readRemaining()
{
    // Leaves out the removed flag on purpose: deviceWasRemoved() sets it before announceLoss()
    // runs, and the last bytes must still be readable then.
    if (m_device && m_device->isOpen())
        receive(readByKind());
}

void QkwoProtocolHandler::receive(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    traceData(6, QStringLiteral("Received"), bytes, byteFormat);
    // Until the subclass is fully constructed, and again once its destruction begins, its
    // computeData() must not run; bytes arriving then are consumed and dropped.
    if (m_initialized)
        computeData(bytes);
    else
        warning(QStringLiteral("Read from device but class is not initialized"));
}

// The FIFO serves as context object, so the read runs in the worker thread; invoking on the
// handler would run it in the creator's thread. If the FIFO is deleted first, Qt discards the
// pending call.
void QkwoProtocolHandler::resumeReading()
{
    QMutexLocker locker(&m_fifoLock);
    // The FIFO lives in the worker thread for as long as the device does.
    if (m_sendFifo)
        QMetaObject::invokeMethod(m_sendFifo, [this] { readFromDevice(); }, Qt::QueuedConnection);
}

void QkwoProtocolHandler::sendToDevice()
{
    if (!m_device->isOpen())
        warning(QStringLiteral("Trying to write but device is not open!"));
    // Takes everything queued so far, so several sendData() calls may leave as a single write.
    const QByteArray bytes = m_sendFifo->readAll();
    if (bytes.isEmpty())
        return; // an earlier notification took these bytes already
    writeByKind(bytes);
    flushByKind();
    traceData(6, QStringLiteral("Sent"), bytes, byteFormat);
}

void QkwoProtocolHandler::computeData(const QByteArray &) {}

void QkwoProtocolHandler::computeMessage(const QByteArray &) {}

void QkwoProtocolHandler::tcpSocketError(QAbstractSocket::SocketError socketError)
{
    // Any socket error counts as loss of the device, whatever its code.
    error(QStringLiteral("TCP: Got error: ") + QString::number(int(socketError)));
    deviceWasRemoved();
}

void QkwoProtocolHandler::localSocketError(QLocalSocket::LocalSocketError socketError)
{
    error(QStringLiteral("PIPE: Got error: ") + QString::number(int(socketError)));
    deviceWasRemoved();
}

void QkwoProtocolHandler::deviceWasRemoved()
{
    // The worker thread (socket signals) and a reader object may race here.
    bool expected = false;
    // Only the caller that turns false into true goes on; a second one, even at the same moment,
    // finds true and returns.
    if (!m_deviceRemoved.compare_exchange_strong(expected, true))
        return;
    // Whoever waits for an answer now waits for nothing.
    responseQueue.close();
    announceLoss();
}

void QkwoProtocolHandler::announceLoss()
{
    // The signal must go out before the block, which would otherwise swallow it.
    emit deviceClosed();
    blockSignals(true);
}

void QkwoProtocolHandler::stopWorkerThread()
{
    quit();
    // Waiting here from inside the worker would deadlock, since the thread cannot finish while it
    // waits for itself.
    if (QThread::currentThread() == this)
        return; // the loop ends when this call returns to it
    while (!isFinished())
        QThread::msleep(1);
    wait();
}

void QkwoProtocolHandler::releaseDeviceImmediatly()
{
    // The flag is set only after the worker has ended. A later deviceWasRemoved() then returns
    // early, so this path announces no loss.
    stopWorkerThread();
    m_deviceRemoved = true;
}

void QkwoProtocolHandler::deleteLater()
{
    // A lost device ends the wait early, as no answer can come any more.
    while (responseQueue.isBusy() && !m_deviceRemoved)
        QkwoSleeper::sleep(100);
    blockSignals(true);
    QObject::deleteLater();
}
