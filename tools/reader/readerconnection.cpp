/*
 * Opens one reader from a device address and hands back a plain pointer to it. open() chooses the
 * way by the kind of address: TCP and serial readers go through the manager and end in attached(),
 * a USB address is first turned into a serial port, and an LLRP reader is held here directly. Each
 * way returns nullptr on failure, normally with a reason in *error. The connection object must
 * outlive the use of the reader it returned.
 */
#include "readerconnection.h"

#include "llrpreader.h"
#include "qkworeaderinterface.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSerialPortInfo>
#include <QTcpSocket>

namespace {

// Roomier than the manager's own wait: a reader behind a slow network or a
// loaded machine should still be reached.
constexpr int TcpConnectTimeoutMs = 5000;

// A null error pointer means the caller does not want the reason.
bool fail(QString *error, const QString &step)
{
    if (error)
        *error = step;
    return false;
}

// A literal address, IPv4 or IPv6, needs no lookup. For a name, fromName() blocks until the lookup
// ends and the first address found is used; a null address means that none was found.
QHostAddress resolve(const QString &host)
{
    const QHostAddress literal(host);
    if (!literal.isNull())
        return literal;
    const QList<QHostAddress> found = QHostInfo::fromName(host).addresses();
    return found.isEmpty() ? QHostAddress() : found.first();
}

} // namespace

ReaderConnection::ReaderConnection() : m_keepaliveMs(LlrpReader::DefaultKeepaliveMs)
{
    // The command works with the one device it was given; a reader plugged
    // in meanwhile must not be attached behind its back.
    m_manager.attachUsbReaderAutomatically(false);
}

ReaderConnection::~ReaderConnection() = default;

// Ports without USB data, such as built-in ones, report 0 for both ids, so the has-checks come
// before the comparison.
bool ReaderConnection::hasReaderIdentity(const QSerialPortInfo &port)
{
    return port.hasVendorIdentifier() && port.hasProductIdentifier()
           && port.vendorIdentifier() == QkwoReaderManager::ReaderVendorId
           && port.productIdentifier() == QkwoReaderManager::ReaderProductId;
}

// With several readers plugged in, the first in the system's list wins; an empty string means none
// was found.
QString ReaderConnection::firstReaderPort()
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        if (hasReaderIdentity(port))
            return port.systemLocation();
    }
    return QString();
}

QkwoReaderInterface *ReaderConnection::open(const DeviceAddress &address, QString *error)
{
    switch (address.kind) {
    case DeviceAddress::Tcp:
        return openTcp(address, error);
    case DeviceAddress::Serial:
        return openSerial(address.path, error);
    case DeviceAddress::Llrp:
        return openLlrp(address, error);
    case DeviceAddress::Usb: {
        const QString port = firstReaderPort();
        if (port.isEmpty()) {
            // The ids are written as four hex digits padded with zeros, so 0x403 would appear as
            // 0403.
            fail(error, QStringLiteral("no serial port with the reader's USB identity %1:%2")
                            .arg(QkwoReaderManager::ReaderVendorId, 4, 16, QLatin1Char('0'))
                            .arg(QkwoReaderManager::ReaderProductId, 4, 16, QLatin1Char('0')));
            return nullptr;
        }
        return openSerial(port, error);
    }
    }
    // Reached just for a kind outside the enumerators above; *error is then left untouched.
    return nullptr;
}

QkwoReaderInterface *ReaderConnection::openTcp(const DeviceAddress &address, QString *error)
{
    const QHostAddress host = resolve(address.host);
    if (host.isNull()) {
        fail(error, QStringLiteral("could not resolve %1").arg(address.host));
        return nullptr;
    }
    // The socket is connected here rather than by the manager, which takes
    // literal IPv4 addresses only and cannot tell why a connection failed.
    auto *socket = new QTcpSocket;
    socket->connectToHost(host, address.port, QIODevice::ReadWrite);
    // Blocks the calling thread for up to five seconds. Until addReader() the socket belongs to
    // this method, hence the delete on failure, after its error text has been read.
    if (!socket->waitForConnected(TcpConnectTimeoutMs)) {
        fail(error, QStringLiteral("could not connect (%1)").arg(socket->errorString()));
        delete socket;
        return nullptr;
    }
    // Turns off Nagle's algorithm, so that short commands go out at once instead of waiting to be
    // combined.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return attached(m_manager.addReader(socket, QkwoGlobal::TcpDevice), error);
}

QkwoReaderInterface *ReaderConnection::openLlrp(const DeviceAddress &address, QString *error)
{
    // Replaces an LLRP reader opened earlier on this connection, which destroys it; pointers to it
    // must be out of use by then.
    m_llrp = std::make_unique<LlrpReader>(address.host, address.port);
    m_llrp->setKeepaliveIntervalMs(m_keepaliveMs);
    if (m_llrp->initDevice() != QkwoGlobal::OK) {
        // The text is copied out before reset() destroys the reader that holds it.
        fail(error, m_llrp->errorString());
        m_llrp.reset();
        return nullptr;
    }
    // Ownership stays with m_llrp; the caller must not delete the reader.
    return m_llrp.get();
}

QkwoReaderInterface *ReaderConnection::openSerial(const QString &path, QString *error)
{
    const QkwoReaderManager::Result result = m_manager.addSerialReader(path);
    // Just a port that would not open, with a system reason known, is explained here. Success and
    // the remaining failures go to attached().
    if (result != QkwoReaderManager::DeviceNotOpened || m_manager.openErrorString().isEmpty())
        return attached(result, error);
    QString text = QStringLiteral("could not open the port: %1").arg(m_manager.openErrorString());
    if (m_manager.openPermissionDenied()) {
        // What packaging/ installs gives the logged-in user the reader on
        // USB; any other serial port is the dialout group's.
        text += QStringLiteral(" (a reader on USB is the logged-in user's once the package's udev rule "
                               "60-zirkulo-reader.rules is installed and the reader plugged in again; for another "
                               "serial port join the dialout group: sudo usermod -aG dialout $USER, then log in "
                               "again)");
    }
    fail(error, text);
    return nullptr;
}

// Turns the manager's result into a reader or a reason, for TCP and serial alike.
QkwoReaderInterface *ReaderConnection::attached(QkwoReaderManager::Result result, QString *error)
{
    switch (result) {
    case QkwoReaderManager::OK:
        break;
    case QkwoReaderManager::DeviceNotOpened:
        fail(error, QStringLiteral("could not open the port"));
        return nullptr;
    default:
        fail(error, QStringLiteral("reader did not identify itself"));
        return nullptr;
    }
    // An OK result alone is not enough, as first() needs a non-empty map.
    const QMap<QString, QkwoReaderInterface *> readers = m_manager.attachedReaders();
    if (readers.isEmpty()) {
        fail(error, QStringLiteral("reader did not identify itself"));
        return nullptr;
    }
    // QMap sorts by key, so with more than one reader attached this would be the lowest key and
    // not the latest; use one connection per device.
    return readers.first();
}
