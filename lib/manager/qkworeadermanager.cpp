/*
 * Opens serial ports, TCP connections and LLRP addresses, puts a reader object on each and files
 * it in `readers` under its signature. The serial and TCP paths meet in addReader(QIODevice *,
 * ...), the LLRP path builds its reader itself, and both let take() settle duplicates before
 * gotReader is emitted. Side maps from signature to port or address show whether a device is in
 * use before it is opened again. A reader that loses its connection or asks to be deleted moves to
 * `lostReaders` and waits there for cleanUp(). Hot-plug events start a short timer, whose timeout
 * scans the ports and opens those with the reader's USB identity.
 */
#include "qkworeadermanager.h"

#include "llrpreader.h"
#include "deviceaddress.h"
#include "qkworeaderfactory.h"
#include "qkworeaderinterface.h"
#include "qkwotracescope.h"

#include <algorithm>

#include <QAbstractSocket>
#include <QHostAddress>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// Bounds how long addTcpReader() blocks its caller while it waits for the connection.
const int tcpConnectTimeoutMs = 2000;
const int scanDelayMs = 50;
// A second try follows only when the port opened but addReader() did not give OK; a failed open
// ends the loop at once.
const int serialAttempts = 2;

// The lambda runs once, when the statics are initialised, and registers the types under the names
// that signal signatures use, which queued connections need to carry them.
const bool metaTypesRegistered = [] {
    qRegisterMetaType<QkwoReaderDeviceInformation>("QkwoReaderDeviceInformation");
    qRegisterMetaType<QSerialPortInfo>("QSerialPortInfo");
    qRegisterMetaType<QkwoReaderInterface *>("QkwoReaderInterface*");
    return true;
}();

// For a value outside the enum, known comes back false and the returned rate is only a filler that
// the caller must not apply.
QSerialPort::BaudRate baudRateOf(QkwoReaderManager::SerialBaud baud, bool &known)
{
    known = true;
    switch (baud) {
    case QkwoReaderManager::Baud115200: return QSerialPort::Baud115200;
    case QkwoReaderManager::Baud57600: return QSerialPort::Baud57600;
    case QkwoReaderManager::Baud38400: return QSerialPort::Baud38400;
    case QkwoReaderManager::Baud19200: return QSerialPort::Baud19200;
    case QkwoReaderManager::Baud9600: return QSerialPort::Baud9600;
    }
    known = false;
    return QSerialPort::Baud115200;
}

} // namespace

QkwoReaderManager::QkwoReaderManager(QObject *parent)
    : QObject(parent), QkwoTraceModule(QStringLiteral("QkwoReaderManager"), 6, 4),
      llrpKeepaliveMs(LlrpReader::DefaultKeepaliveMs)
{
    Q_UNUSED(metaTypesRegistered)
    // Devices already present are reported here to nobody; the owner's first
    // checkForNewDevice finds them.
    detector.registerForUsbDevice(ReaderVendorId, ReaderProductId);
    // Arrivals and removals are both relayed through the manager's own signal, so outside
    // listeners hear the same event that starts the scan timer.
    connect(&detector, &QkwoDeviceDetectorBase::usbDeviceAttached, this, &QkwoReaderManager::deviceListsChanged);
    connect(&detector, &QkwoDeviceDetectorBase::usbDeviceRemoved, this, &QkwoReaderManager::deviceListsChanged);
    connect(this, &QkwoReaderManager::deviceListsChanged, this, &QkwoReaderManager::processDeviceListsChanges);
    // The kernel creates a USB reader's tty after the USB device, at times
    // long after the scan that the USB arrival set off: the tty's own
    // arrival scans again. The scan looks at the identity itself.
    connect(&detector, &QkwoDeviceDetectorBase::serialPortAttached, this,
            &QkwoReaderManager::processDeviceListsChanges);
    scanTimer.setSingleShot(true);
    scanTimer.setInterval(scanDelayMs);
    connect(&scanTimer, &QTimer::timeout, this, &QkwoReaderManager::checkForNewDevice);
}

QkwoReaderManager::~QkwoReaderManager()
{
    // Set before anything is deleted: signals that dying readers still send reach slots of this
    // object, and with the flag up retireSender() and readerDestroyed() leave the maps alone.
    destroying = true;
    cleanUp();
    const QList<QkwoReaderInterface *> attached = readers.values();
    for (QkwoReaderInterface *reader : attached)
        delete reader;
}

QkwoReaderManager::Result QkwoReaderManager::addReader(const QkwoReaderDeviceInformation &devInfo)
{
    return addReader(devInfo.type, devInfo.deviceName);
}

// LLRP readers cannot be opened through here, because TcpDevice stands for a reader the factory
// builds on a socket; they need addLlrpReader().
QkwoReaderManager::Result QkwoReaderManager::addReader(QkwoGlobal::DeviceType type, const QString &deviceName)
{
    switch (type) {
    case QkwoGlobal::SerialDevice: return addSerialReader(deviceName);
    case QkwoGlobal::TcpDevice: return addTcpReader(deviceName);
    default: return DeviceNotOpened;
    }
}

// Both openers hand over a device that is already open. The signature is read only after
// initDevice() has succeeded, because it becomes the key of every map.
QkwoReaderManager::Result QkwoReaderManager::addReader(QIODevice *dev, QkwoGlobal::DeviceType type)
{
    QkwoTraceScope scope(this, QStringLiteral("addReader"));
    // Read while the socket is still in this thread; the reader's handler
    // moves it to a thread of its own.
    QString tcpAddress;
    // Built with the same hostPortText() that deviceKey() uses, so attachedReaderAt() can later
    // compare plain strings. For other types the text stays empty and no address is recorded.
    if (auto *socket = qobject_cast<QAbstractSocket *>(dev); socket && type == QkwoGlobal::TcpDevice)
        tcpAddress = DeviceAddress::hostPortText(socket->peerAddress().toString(), socket->peerPort());
    QkwoReaderInterface *reader = QkwoReaderFactory::createReader(dev, type, this);
    if (!reader)
        return ReaderNotCreated;
    if (reader->initDevice() != QkwoGlobal::OK) {
        // Nothing has to be undone here: the reader is in no map yet, and its signals are
        // connected only in take().
        reader->deleteLater();
        return ReaderNotCreated;
    }

    const QString signature = reader->signature();
    if (!take(reader))
        return ReaderAlreadyAttached;
    if (type == QkwoGlobal::SerialDevice) {
        // The cast is unchecked, so a caller that passes SerialDevice must pass a QSerialPort.
        const QString port = static_cast<QSerialPort *>(dev)->portName();
        // Replaces the port that an earlier reader with the same signature may have left behind.
        readerPorts.insert(signature, port);
        trace(1, QStringLiteral("Insert port: ") + port + QStringLiteral(" from reader: ") + signature);
    }
    if (!tcpAddress.isEmpty())
        readerAddresses.insert(signature, tcpAddress);
    // Emitted last, so that a listener asking attachedReaderAt() from its slot already finds the
    // reader and its device.
    emit gotReader(reader);
    return OK;
}

// Settles two readers with one signature: if the filed one is not offline, the newcomer is
// deleted; if it is offline, the newcomer takes its place, and no lostReader is emitted for the
// old one.
bool QkwoReaderManager::take(QkwoReaderInterface *reader)
{
    const QString signature = reader->signature();
    if (QkwoReaderInterface *attached = readers.value(signature)) {
        if (attached->state() != QkwoReaderInterface::Offline) {
            reader->deleteLater();
            return false;
        }
        // The old reader leaves the map before it dies. Its later destroyed signal is matched by
        // pointer in readerDestroyed(), so it cannot remove the new entry under the same
        // signature.
        readers.remove(signature);
        attached->deleteLater();
    }
    // Connected only once the reader is sure to be kept; a rejected duplicate therefore dies
    // without reaching any slot here.
    connect(reader, &QkwoReaderInterface::lostConnection, this, &QkwoReaderManager::lostConnectionToReader);
    connect(reader, &QkwoReaderInterface::requestForDelete, this, &QkwoReaderManager::deleteRequest);
    connect(reader, &QObject::destroyed, this, &QkwoReaderManager::readerDestroyed);
    readers.insert(signature, reader);
    return true;
}

// Finds the reader by a prefixed key: ADDRESS:PORT is compared as llrp:ADDRESS:PORT, so a reader
// of the other kind at the same address does not match. An address that does not parse gives null.
QkwoReaderInterface *QkwoReaderManager::attachedLlrpReaderAt(const QString &address) const
{
    const QString key = deviceKey(QkwoGlobal::TcpDevice, address);
    if (key.isEmpty())
        return nullptr;
    for (auto it = readerAddresses.cbegin(); it != readerAddresses.cend(); ++it) {
        QkwoReaderInterface *reader = readers.value(it.key());
        if (it.value() == QStringLiteral("llrp:") + key && reader && reader->state() != QkwoReaderInterface::Offline)
            return reader;
    }
    return nullptr;
}

QkwoReaderManager::Result QkwoReaderManager::addLlrpReader(const QString &address)
{
    QkwoTraceScope scope(this, QStringLiteral("addLlrpReader"), {address});
    // Cleared before any early return, so an address that does not parse leaves no reason from an
    // earlier call behind.
    openError.clear();
    openDenied = false;
    QString host;
    quint16 port = 0;
    if (!parseTcpAddress(address, host, port))
        return DeviceNotOpened;
    if (attachedLlrpReaderAt(address)) {
        trace(1, address + QStringLiteral(" is attached already."));
        return ReaderAlreadyAttached;
    }
    // The reader gets host and port instead of an open device. A failing initDevice() therefore
    // counts as DeviceNotOpened, with the reader's own error text, where addReader() would say
    // ReaderNotCreated.
    auto *reader = new LlrpReader(host, port, this);
    // Given before initDevice(); changing the manager's interval later does not reach readers made
    // earlier.
    reader->setKeepaliveIntervalMs(llrpKeepaliveMs);
    if (reader->initDevice() != QkwoGlobal::OK) {
        openError = reader->errorString();
        trace(1, QStringLiteral("Could not open LLRP reader ") + address + QLatin1Char('.'));
        reader->deleteLater();
        return DeviceNotOpened;
    }
    const QString signature = reader->signature();
    if (!take(reader))
        return ReaderAlreadyAttached;
    // Kept apart from our own family's addresses: the same address and
    // port can be either kind of reader.
    readerAddresses.insert(signature, QStringLiteral("llrp:") + deviceKey(QkwoGlobal::TcpDevice, address));
    emit gotReader(reader);
    return OK;
}

// The default settings for a port, used by the automatic scan and by opening through a device
// name.
QkwoReaderManager::Result QkwoReaderManager::addSerialReader(const QString &port)
{
    QkwoTraceScope scope(this, QStringLiteral("addSerialReader"), {port});
    return addSerialReader(port, Baud115200, false);
}

QkwoReaderManager::Result QkwoReaderManager::addSerialReader(const QString &port, SerialBaud baudrate,
                                                             bool hwFlowControl)
{
    QkwoTraceScope scope(this, QStringLiteral("addSerialReader"), {port});
    openError.clear();
    openDenied = false;
    // Opening it again would fail on the port's lock, as if it were missing.
    if (attachedReaderAt(QkwoGlobal::SerialDevice, port)) {
        trace(1, port + QStringLiteral(" is attached already."));
        return ReaderAlreadyAttached;
    }
    Result result = DeviceNotOpened;
    for (int attempt = 0; attempt < serialAttempts; ++attempt) {
        // Each attempt gets a fresh port object. It has no parent, since QObject::moveToThread()
        // refuses an object with one and the reader's handler moves its device.
        auto *serial = new QSerialPort;
        serial->setPortName(port);
        serial->setFlowControl(hwFlowControl ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
        serial->setParity(QSerialPort::NoParity);
        serial->setDataBits(QSerialPort::Data8);
        serial->setStopBits(QSerialPort::OneStop);
        bool known = false;
        const QSerialPort::BaudRate rate = baudRateOf(baudrate, known);
        // An unknown baud value leaves the rate that QSerialPort starts with.
        if (known)
            serial->setBaudRate(rate, QSerialPort::AllDirections);

        if (!serial->open(QIODevice::ReadWrite)) {
            openError = serial->errorString();
            openDenied = serial->error() == QSerialPort::PermissionError;
            trace(1, QStringLiteral("Could not open ") + serial->portName() + QLatin1Char('.'));
            serial->deleteLater();
            return DeviceNotOpened;
        }
        trace(1, serial->portName() + QStringLiteral(" opened."));
        // When the port opens but no reader comes of it, the reason is in the result and openError
        // stays empty for this attempt.
        result = addReader(serial, QkwoGlobal::SerialDevice);
        if (result == OK)
            return OK;
    }
    return result;
}

// host and port may be filled even when this returns false, so callers use them only after true.
bool QkwoReaderManager::parseTcpAddress(const QString &ip, QString &host, quint16 &port)
{
    if (!DeviceAddress::parseHostPort(ip, host, port))
        return false;
    // Host names are not resolved: a lookup could block the GUI thread for
    // much longer than the connect wait.
    return !QHostAddress(host).isNull();
}

QString QkwoReaderManager::deviceKey(QkwoGlobal::DeviceType type, const QString &deviceName)
{
    switch (type) {
    case QkwoGlobal::SerialDevice: {
        // The port name as QSerialPort derives it from a path or a name.
        QSerialPort port;
        // A path and a bare name meet here: "/dev/ttyACM0" and "ttyACM0" both become "ttyACM0",
        // which is also what addReader() stores. The port is never opened.
        port.setPortName(deviceName);
        return port.portName();
    }
    case QkwoGlobal::TcpDevice: {
        QString host;
        quint16 port = 0;
        if (!parseTcpAddress(deviceName, host, port))
            return QString();
        // The trip through QHostAddress gives the long and the shortened spelling of one IPv6
        // address the same key.
        return DeviceAddress::hostPortText(QHostAddress(host).toString(), port);
    }
    default:
        return QString();
    }
}

// The maps run from signature to device, so the search goes through the values. An entry whose
// signature is no longer in `readers`, as deleteRequest() leaves in readerPorts, is passed over:
// the port then counts as free here.
QkwoReaderInterface *QkwoReaderManager::attachedReaderAt(QkwoGlobal::DeviceType type, const QString &deviceName) const
{
    const QString key = deviceKey(type, deviceName);
    if (key.isEmpty())
        return nullptr;
    // Types other than serial and TCP have an empty key and have returned above.
    const QMap<QString, QString> &devices = type == QkwoGlobal::SerialDevice ? readerPorts : readerAddresses;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        QkwoReaderInterface *reader = readers.value(it.key());
        // An offline reader gives way to a new one on its device.
        if (it.value() == key && reader && reader->state() != QkwoReaderInterface::Offline)
            return reader;
    }
    return nullptr;
}

QkwoReaderManager::Result QkwoReaderManager::addTcpReader(const QString &ip)
{
    QkwoTraceScope scope(this, QStringLiteral("addTcpReader"), {ip});
    openError.clear();
    openDenied = false;
    QString host;
    quint16 port = 0;
    if (!parseTcpAddress(ip, host, port))
        return DeviceNotOpened;
    // A network reader serves one connection at a time: a second one would
    // be accepted and then never answered while the first is held.
    if (attachedReaderAt(QkwoGlobal::TcpDevice, ip)) {
        trace(1, host + QStringLiteral(" is attached already."));
        return ReaderAlreadyAttached;
    }

    // No parent, for the same reason as the serial port: the socket changes threads later.
    auto *socket = new QTcpSocket;
    socket->connectToHost(QHostAddress(host), port, QIODevice::ReadWrite);
    if (!socket->waitForConnected(tcpConnectTimeoutMs)) {
        openError = socket->errorString();
        openDenied = false;
        trace(1, QStringLiteral("Could not open ") + host + QLatin1Char('.'));
        // No reader holds the socket yet, so it can be deleted outright.
        delete socket;
        return DeviceNotOpened;
    }
    trace(1, host + QStringLiteral(" opened."));
    return addReader(socket, QkwoGlobal::TcpDevice);
}

// The readers die when control returns to the event loop, so whoever kept a pointer from
// lostReader must drop it before calling this. The list is emptied at once, and their destroyed
// signals then find no entry.
void QkwoReaderManager::cleanUp()
{
    QkwoTraceScope scope(this, QStringLiteral("cleanUp"));
    trace(2, QStringLiteral("Cleaning up..."));
    for (QkwoReaderInterface *reader : qAsConst(lostReaders))
        reader->deleteLater();
    lostReaders.clear();
}

// Only sets the flag that checkForNewDevice() tests. Switching it on scans nothing by itself; a
// device already plugged in waits for the next event or an explicit check.
void QkwoReaderManager::attachUsbReaderAutomatically(bool attachAutomatically)
{
    QkwoTraceScope scope(this, QStringLiteral("attachUsbReaderAutomatically"),
                         {attachAutomatically ? QStringLiteral("ON") : QStringLiteral("OFF")});
    attachUsbAutomatically = attachAutomatically;
}

// Lists ports of every kind, including those already in use; choosing among them is left to the
// caller.
QList<QkwoReaderDeviceInformation> QkwoReaderManager::availablePortList()
{
    QkwoTraceScope scope(this, QStringLiteral("availablePortList"));
    QList<QkwoReaderDeviceInformation> list;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        QkwoReaderDeviceInformation entry;
        entry.type = QkwoGlobal::SerialDevice;
        entry.displayName = info.description() + QStringLiteral(" (") + info.portName() + QLatin1Char(')');
        entry.deviceName = info.systemLocation();
        entry.portInfo = QVariant::fromValue(info);
        list << entry;
    }
    return list;
}

void QkwoReaderManager::checkForNewDevice()
{
    if (!attachUsbAutomatically)
        return;
    QkwoTraceScope scope(this, QStringLiteral("processDeviceListsChanges"));
    trace(1, QStringLiteral("Checking available ports..."));
    const QList<QkwoReaderDeviceInformation> ports = availablePortList();
    for (const QkwoReaderDeviceInformation &entry : ports) {
        const QSerialPortInfo info = entry.portInfo.value<QSerialPortInfo>();
        const QString portName = info.portName();
        trace(1, QStringLiteral(" Port ") + portName);
        const bool isReader = info.hasVendorIdentifier() && info.hasProductIdentifier()
                              && info.vendorIdentifier() == ReaderVendorId
                              && info.productIdentifier() == ReaderProductId;
        // The port of a reader that asked to be deleted is still in readerPorts, so a scan does
        // not reopen it; after a lost connection the entry is gone and the port is tried again.
        if (!isReader) {
            trace(1, QStringLiteral("  -> Port ntz suitable"));
        } else if (readerPorts.values().contains(portName)) {
            trace(1, QStringLiteral("  -> Port already used"));
        } else {
            trace(1, QStringLiteral("  -> Add port"));
            // The result is dropped: a port that gave no reader is not remembered and gets another
            // try at the next scan.
            addSerialReader(portName);
        }
    }
}

// Only checks and announces the sender; the calling slots move it between the maps afterwards. It
// must run inside a slot that the reader's signal invoked, or sender() is null.
QkwoReaderInterface *QkwoReaderManager::retireSender()
{
    // A reader that the manager deletes itself says goodbye from its
    // destructor; announcing it would hand listeners a pointer that is about
    // to dangle.
    if (destroying)
        return nullptr;
    auto *reader = qobject_cast<QkwoReaderInterface *>(sender());
    // A reader that has already left `readers` has no key, so a second signal from it, such as a
    // delete request after a lost connection, is not announced twice.
    const QString signature = readers.key(reader);
    if (!reader || signature.isNull())
        return nullptr;
    // The reader is still in `readers` at this point. The callers file the pointer in
    // `lostReaders` afterwards, so a listener must not delete it directly in its slot;
    // deleteLater() leaves time for that.
    emit lostReader(reader);
    return reader;
}

void QkwoReaderManager::lostConnectionToReader()
{
    QkwoTraceScope scope(this, QStringLiteral("lostConnectionToReader"));
    trace(1, QStringLiteral("Lost connection to reader"));
    QkwoReaderInterface *reader = retireSender();
    if (!reader)
        return;
    // Looked up before the entry is removed, since the map is the only source of the key here.
    const QString signature = readers.key(reader);
    if (readerPorts.contains(signature)) {
        trace(1, QStringLiteral("Remove port: ") + readerPorts.value(signature) + QStringLiteral(" from reader: ")
                     + signature);
        // Frees the port for the scan, so a reader that is unplugged and plugged in again can be
        // attached automatically.
        readerPorts.remove(signature);
    }
    readerAddresses.remove(signature);
    readers.remove(signature);
    lostReaders.insert(signature, reader);
}

// The reader is not deleted here although it asks for it; it is only set aside, and cleanUp()
// deletes it.
void QkwoReaderManager::deleteRequest()
{
    QkwoTraceScope scope(this, QStringLiteral("deleteRequest"));
    trace(1, QStringLiteral("Reader requests to be deleted"));
    QkwoReaderInterface *reader = retireSender();
    if (!reader)
        return;
    // The port stays counted as in use until a reader with this signature
    // attaches again or loses its connection.
    const QString signature = readers.key(reader);
    readerAddresses.remove(signature);
    readers.remove(signature);
    lostReaders.insert(signature, reader);
}

// Catches readers deleted by others, so that no map keeps a dangling pointer. It emits no
// lostReader. Each loop returns right after erase(), which invalidates the iterator.
void QkwoReaderManager::readerDestroyed(QObject *reader)
{
    QkwoTraceScope scope(this, QStringLiteral("readerDestroyed"));
    if (destroying || !reader)
        return;
    // Compared by address only: the object is half destroyed already.
    for (auto it = readers.begin(); it != readers.end(); ++it) {
        if (static_cast<QObject *>(it.value()) == reader) {
            readers.erase(it);
            return;
        }
    }
    for (auto it = lostReaders.begin(); it != lostReaders.end(); ++it) {
        if (static_cast<QObject *>(it.value()) == reader) {
            lostReaders.erase(it);
            return;
        }
    }
}

// A running timer is not restarted, so steady arrivals cannot put the scan off: events at 0, 20
// and 45 ms share the scan due at 50 ms, and one at 60 ms starts a new wait until 110 ms.
void QkwoReaderManager::processDeviceListsChanges()
{
    // A device, its interfaces and its tty arrive within milliseconds; a
    // scan already due sees them all. A scan that waits in vain for a port
    // that does not answer blocks the event loop, so it must not run once
    // per event.
    if (!scanTimer.isActive())
        scanTimer.start();
}
