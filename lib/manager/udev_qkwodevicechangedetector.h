#ifndef UDEV_QKWODEVICECHANGEDETECTOR_H
#define UDEV_QKWODEVICECHANGEDETECTOR_H

#include <QObject>
#include <QString>

struct udev;
struct udev_device;
struct udev_monitor;
class QSocketNotifier;

// Listens to udev's device events on the GUI event loop and turns the
// arrivals and removals of USB devices, hidraw devices and serial ports into
// signals, with the vendor and product identity read from the event itself
// (a removed device's sysfs entries are already gone).
class Udev_QkwoDeviceChangeDetector : public QObject
{
    Q_OBJECT
public:
    explicit Udev_QkwoDeviceChangeDetector(QObject *parent = nullptr);
    ~Udev_QkwoDeviceChangeDetector() override;

    // False when udev could not be reached; the detector then stays silent.
    bool isMonitoring() const { return notifier != nullptr; }

    // Identity helpers shared with the enumerations.
    static bool usbIdentity(udev_device *device, ushort &vendorID, ushort &productID);
    static bool hidIdentity(udev_device *device, ushort &vendorID, ushort &productID);
    // Ports of real hardware: consoles and other virtual terminals are not ports.
    static bool isSerialPort(udev_device *device);

signals:
    void usbDeviceAttached(QString devicePath, ushort vendorID, ushort productID);
    void usbDeviceRemoved(QString devicePath, ushort vendorID, ushort productID);
    void hidDeviceAttached(QString devicePath, ushort vendorID, ushort productID);
    void hidDeviceRemoved(QString devicePath, ushort vendorID, ushort productID);
    void serialPortAttached(QString serialPort);
    void serialPortRemoved(QString serialPort);

private slots:
    void readEvents();

private:
    void handleEvent(udev_device *device);

    struct udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *notifier = nullptr;
};

#endif // UDEV_QKWODEVICECHANGEDETECTOR_H
