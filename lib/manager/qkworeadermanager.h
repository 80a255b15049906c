#ifndef QKWOREADERMANAGER_H
#define QKWOREADERMANAGER_H

#include "qkwodevicedetector.h"
#include "qkwoglobal.h"
#include "qkworeaderdeviceinformation.h"
#include "qkwotracemodule.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

class QIODevice;
class QkwoReaderInterface;

// Opens reader devices (serial ports, TCP connections), has the factory
// build a reader object on each, keeps the readers by signature and tells
// the application when one is attached or goes away. Readers with the
// reader's USB identity are attached automatically when they appear.
class QkwoReaderManager : public QObject, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    enum Result { OK = 0, DeviceNotOpened = 1, ReaderNotCreated = 2, ReaderAlreadyAttached = 3 };
    Q_ENUM(Result)
    enum SerialBaud { Baud115200 = 0, Baud57600, Baud38400, Baud19200, Baud9600 };
    Q_ENUM(SerialBaud)

    static const ushort ReaderVendorId = 0x1325;
    static const ushort ReaderProductId = 0xC02A;
    static const quint16 DefaultTcpPort = 12345;

    explicit QkwoReaderManager(QObject *parent = nullptr);
    ~QkwoReaderManager() override;

    QList<QkwoReaderDeviceInformation> availablePortList();

    // Read-only views for tools and tests.
    QMap<QString, QkwoReaderInterface *> attachedReaders() const { return readers; }
    QMap<QString, QkwoReaderInterface *> lostReaderList() const { return lostReaders; }
    QMap<QString, QString> readerPortMap() const { return readerPorts; }
    // The attached reader on the device that addReader(type, deviceName)
    // would open, e.g. "192.168.1.20:4001" or "/dev/ttyACM0"; null when none
    // is attached there or the one attached there has gone offline.
    QkwoReaderInterface *attachedReaderAt(QkwoGlobal::DeviceType type, const QString &deviceName) const;
    // The same for an LLRP reader at "ADDRESS:PORT".
    QkwoReaderInterface *attachedLlrpReaderAt(const QString &address) const;
    bool attachesUsbAutomatically() const { return attachUsbAutomatically; }
    // The system's reason the last addSerialReader or addTcpReader that gave
    // DeviceNotOpened could not open its device ("Permission denied", ...);
    // empty when there was none to give.
    QString openErrorString() const { return openError; }
    // That reason was the port's permissions: what a user not allowed the
    // port (no udev rule, not in the dialout group) meets.
    bool openPermissionDenied() const { return openDenied; }
    QkwoDeviceDetector &deviceDetector() { return detector; }
    // Milliseconds between the keepalives the LLRP readers attached from
    // now on are asked for: the link counts as lost after two and a half of
    // them without one. 0 asks for none, and a frozen reader is then noticed
    // only when the network says so.
    void setLlrpKeepaliveIntervalMs(quint32 ms) { llrpKeepaliveMs = ms; }
    quint32 llrpKeepaliveIntervalMs() const { return llrpKeepaliveMs; }

public slots:
    Result addReader(const QkwoReaderDeviceInformation &devInfo);
    Result addReader(QkwoGlobal::DeviceType type, const QString &deviceName);
    Result addReader(QIODevice *dev, QkwoGlobal::DeviceType type);
    Result addSerialReader(const QString &port);
    Result addSerialReader(const QString &port, SerialBaud baudrate, bool hwFlowControl);
    Result addTcpReader(const QString &ip);
    // An LLRP reader at "ADDRESS:PORT" ("[V6]:PORT"), a numeric address.
    Result addLlrpReader(const QString &address);
    void cleanUp();
    void attachUsbReaderAutomatically(bool attachAutomatically);
    void checkForNewDevice();

signals:
    void gotReader(QkwoReaderInterface *reader);
    void lostReader(QkwoReaderInterface *reader);
    void deviceListsChanged();
    void newReaderDeviceDetected(QkwoReaderDeviceInformation devInf);

private slots:
    void lostConnectionToReader();
    void deleteRequest();
    void readerDestroyed(QObject *reader = nullptr);
    void processDeviceListsChanges();

private:
    // Moves the signalling reader from the attached to the lost readers.
    QkwoReaderInterface *retireSender();
    // Takes a reader that answered into the lists and the signals; false
    // (the reader deleted) when one with its signature is still attached.
    bool take(QkwoReaderInterface *reader);
    static bool parseTcpAddress(const QString &ip, QString &host, quint16 &port);
    // The form in which readerPorts and readerAddresses name a device; empty
    // for a device that cannot be named so.
    static QString deviceKey(QkwoGlobal::DeviceType type, const QString &deviceName);

    QMap<QString, QkwoReaderInterface *> readers;
    QMap<QString, QkwoReaderInterface *> lostReaders;
    bool destroying = false;
    bool attachUsbAutomatically = true;
    QMap<QString, QString> readerPorts;
    // Signature to "ADDRESS:PORT" ("[V6]:PORT") of the readers attached over TCP.
    QMap<QString, QString> readerAddresses;
    QkwoDeviceDetector detector;
    // Runs checkForNewDevice a little after an arrival; one scan serves a
    // burst of arrivals.
    QTimer scanTimer;
    QString openError;
    bool openDenied = false;
    quint32 llrpKeepaliveMs;
};

#endif // QKWOREADERMANAGER_H
