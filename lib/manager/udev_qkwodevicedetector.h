#ifndef UDEV_QKWODEVICEDETECTOR_H
#define UDEV_QKWODEVICEDETECTOR_H

#include "qkwodevicedetectorbase.h"
#include "udev_qkwodevicechangedetector.h"

// The Linux platform part of hot-plug detection: udev's events and
// enumerations feed the filtering and the order of events of the base.
class Udev_QkwoDeviceDetector : public QkwoDeviceDetectorBase
{
    Q_OBJECT
public:
    explicit Udev_QkwoDeviceDetector(QObject *parent = nullptr);
    ~Udev_QkwoDeviceDetector() override;

    bool registerForUsbDevice(ushort vendorID, ushort productID) override;
    bool registerForHidDevice(ushort vendorID, ushort productID) override;
    bool checkForSerialPorts() override;
    // sysfs paths of the present USB devices with that identity.
    QStringList usbDevicePaths(ushort vendorID, ushort productID) override;
    // Device nodes (/dev/hidrawN) of the present HID devices with that identity.
    QStringList hidDevicePaths(ushort vendorID, ushort productID) override;
    // Device nodes of the present serial ports that can be opened right now.
    virtual QStringList serialPortPaths();

    // Whether a port could be opened this moment, probed the way QSerialPort
    // opens and locks a port, and closed again at once.
    static bool isPortAvailable(const QString &devicePath);

private slots:
    void udev_usbDeviceAttached(QString devicePath, ushort vendorID, ushort productID);
    void udev_usbDeviceRemoved(QString devicePath, ushort vendorID, ushort productID);
    void udev_hidDeviceAttached(QString devicePath, ushort vendorID, ushort productID);
    void udev_hidDeviceRemoved(QString devicePath, ushort vendorID, ushort productID);
    void udev_serialPortAttached(QString serialPort);
    void udev_serialPortRemoved(QString serialPort);

private:
    Udev_QkwoDeviceChangeDetector changeDetector;
};

#endif // UDEV_QKWODEVICEDETECTOR_H
