#ifndef QKWODEVICEDETECTORBASE_H
#define QKWODEVICEDETECTORBASE_H

#include <QMultiMap>
#include <QObject>
#include <QStringList>

// The platform-independent face of hot-plug detection: the owner registers
// the USB and HID vendor/product pairs it cares about and hears only of
// those; serial ports are reported unfiltered. A platform part delivers the
// operating system's notifications and enumerations.
class QkwoDeviceDetectorBase : public QObject
{
    Q_OBJECT
public:
    explicit QkwoDeviceDetectorBase(QObject *parent = nullptr);
    ~QkwoDeviceDetectorBase() override;

    virtual bool registerForUsbDevice(ushort vendorID, ushort productID) = 0;
    virtual bool registerForHidDevice(ushort vendorID, ushort productID) = 0;
    virtual bool checkForSerialPorts() = 0;
    virtual QStringList usbDevicePaths(ushort vendorID, ushort productID) = 0;
    virtual QStringList hidDevicePaths(ushort vendorID, ushort productID) = 0;

    bool isUsbWatched(ushort vendorID, ushort productID) const;
    bool isHidWatched(ushort vendorID, ushort productID) const;

signals:
    void hidDeviceAttached(QString devicePath, ushort vendorID, ushort productID);
    void hidDeviceRemoved(QString devicePath, ushort vendorID, ushort productID);
    void usbDeviceAttached(QString devicePath, ushort vendorID, ushort productID);
    void usbDeviceRemoved(QString devicePath, ushort vendorID, ushort productID);
    void serialPortAttached(QString serialPort);
    void serialPortRemoved(QString serialPort);

protected:
    // Adds the pair unless it is there already; the lists only grow.
    static void watch(QMultiMap<quint16, quint16> &list, ushort vendorID, ushort productID);

    QMultiMap<quint16, quint16> usbWatchList;
    QMultiMap<quint16, quint16> hidWatchList;
};

#endif // QKWODEVICEDETECTORBASE_H
