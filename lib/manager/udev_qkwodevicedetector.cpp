/*
 * Finds USB, hidraw and serial devices on Linux in two ways that end in the same signals: a udev
 * enumeration for what is already plugged in, and the change detector's signals for what comes and
 * goes later. Registering puts an identity on a watch list, then lists the present devices and
 * sends each through the slot a hot-plug event takes, so one filter decides for both. Serial ports
 * have no such list and are not filtered by identity. Each enumeration makes and frees its own
 * udev context, so its handles do not outlive the call.
 */
#include "udev_qkwodevicedetector.h"

#include <QFile>
#include <QSerialPort>

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>

namespace {

// Runs visit on every device of the subsystem (and devtype) that udev lists;
// an enumeration that cannot start visits nothing.
void forEachDevice(const char *subsystem, const char *devtype, const std::function<void(udev_device *)> &visit)
{
    struct udev *context = udev_new();
    if (!context)
        return;
    udev_enumerate *enumerate = udev_enumerate_new(context);
    if (enumerate) {
        udev_enumerate_add_match_subsystem(enumerate, subsystem);
        // Without a devtype no property match is added and the whole subsystem is listed.
        if (devtype)
            udev_enumerate_add_match_property(enumerate, "DEVTYPE", devtype);
        if (udev_enumerate_scan_devices(enumerate) >= 0) {
            udev_list_entry *entry = nullptr;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
            {
                // The entry's name is the sysfs path. A device unplugged since the scan gives null
                // here and is skipped, not treated as an error.
                udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
                if (!device)
                    continue;
                // The device is released right after the visit, and the strings udev returned for
                // it go with it: a visitor must copy what it keeps.
                visit(device);
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
}

// The kernel's own answer where the node supports it; udev's record of the
// device otherwise (for example on nodes that are not real hidraw devices).
bool readHidAttributes(const QString &node, udev_device *device, ushort &vendorID, ushort &productID)
{
    // A node that cannot be opened ends the lookup as unknown; udev's record is asked only when
    // the node opens but does not answer the ioctl.
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    hidraw_devinfo info{};
    const bool known = ::ioctl(fd, HIDIOCGRAWINFO, &info) == 0;
    ::close(fd);
    if (known) {
        // The kernel's struct holds signed 16-bit ids, so 0xFEED arrives as -275; the cast turns
        // it back into 65261, which compares equal to the caller's unsigned id.
        vendorID = ushort(info.vendor);
        productID = ushort(info.product);
        return true;
    }
    return Udev_QkwoDeviceChangeDetector::hidIdentity(device, vendorID, productID);
}

} // namespace

// Only the wiring is done here. Devices already plugged in are not signalled until a register call
// or checkForSerialPorts() asks for them.
Udev_QkwoDeviceDetector::Udev_QkwoDeviceDetector(QObject *parent) : QkwoDeviceDetectorBase(parent)
{
    connect(&changeDetector, &Udev_QkwoDeviceChangeDetector::usbDeviceAttached, this,
            &Udev_QkwoDeviceDetector::udev_usbDeviceAttached);
    connect(&changeDetector, &Udev_QkwoDeviceChangeDetector::usbDeviceRemoved, this,
            &Udev_QkwoDeviceDetector::udev_usbDeviceRemoved);
    connect(&changeDetector, &Udev_QkwoDeviceChangeDetector::hidDeviceAttached, this,
            &Udev_QkwoDeviceDetector::udev_hidDeviceAttached);
    connect(&changeDetector, &Udev_QkwoDeviceChangeDetector::hidDeviceRemoved, this,
            &Udev_QkwoDeviceDetector::udev_hidDeviceRemoved);
    connect(&changeDetector, &Udev_QkwoDeviceChangeDetector::serialPortAttached, this,
            &Udev_QkwoDeviceDetector::udev_serialPortAttached);
    connect(&changeDetector, &Udev_QkwoDeviceChangeDetector::serialPortRemoved, this,
            &Udev_QkwoDeviceDetector::udev_serialPortRemoved);
}

Udev_QkwoDeviceDetector::~Udev_QkwoDeviceDetector() = default;

bool Udev_QkwoDeviceDetector::registerForUsbDevice(ushort vendorID, ushort productID)
{
    // Must come before the listing: the slot drops identities that are not watched, so the other
    // way round the devices already present would go unsignalled.
    watch(usbWatchList, vendorID, productID);
    const QStringList paths = usbDevicePaths(vendorID, productID);
    for (const QString &path : paths)
        udev_usbDeviceAttached(path, vendorID, productID);
    // True also when no such device is present: the registration stands for later arrivals.
    return true;
}

bool Udev_QkwoDeviceDetector::registerForHidDevice(ushort vendorID, ushort productID)
{
    watch(hidWatchList, vendorID, productID);
    const QStringList paths = hidDevicePaths(vendorID, productID);
    for (const QString &path : paths)
        udev_hidDeviceAttached(path, vendorID, productID);
    return true;
}

bool Udev_QkwoDeviceDetector::checkForSerialPorts()
{
    // No record is kept of ports already signalled, so a second call signals those still available
    // again.
    const QStringList paths = serialPortPaths();
    for (const QString &path : paths)
        emit serialPortAttached(path);
    return true;
}

QStringList Udev_QkwoDeviceDetector::usbDevicePaths(ushort vendorID, ushort productID)
{
    QStringList paths;
    // The usb subsystem lists interfaces as devices of their own. The devtype keeps them out, so a
    // device with three interfaces gives one path.
    forEachDevice("usb", "usb_device", [&](udev_device *device) {
        ushort vid = 0;
        ushort pid = 0;
        Udev_QkwoDeviceChangeDetector::usbIdentity(device, vid, pid);
        if (vid == vendorID && pid == productID)
            paths << QString::fromLocal8Bit(udev_device_get_syspath(device));
    });
    return paths;
}

QStringList Udev_QkwoDeviceDetector::hidDevicePaths(ushort vendorID, ushort productID)
{
    QStringList paths;
    forEachDevice("hidraw", nullptr, [&](udev_device *device) {
        const char *node = udev_device_get_devnode(device);
        if (!node)
            return;
        const QString path = QString::fromLocal8Bit(node);
        ushort vid = 0;
        ushort pid = 0;
        if (readHidAttributes(path, device, vid, pid) && vid == vendorID && pid == productID)
            paths << path;
    });
    return paths;
}

QStringList Udev_QkwoDeviceDetector::serialPortPaths()
{
    QStringList paths;
    forEachDevice("tty", nullptr, [&](udev_device *device) {
        const char *node = udev_device_get_devnode(device);
        // The kind is tested first because the availability probe really opens the port, and the
        // tty subsystem also holds consoles and other terminals that should not be opened for
        // this.
        if (!node || !Udev_QkwoDeviceChangeDetector::isSerialPort(device))
            return;
        const QString path = QString::fromLocal8Bit(node);
        if (isPortAvailable(path))
            paths << path;
    });
    return paths;
}

bool Udev_QkwoDeviceDetector::isPortAvailable(const QString &devicePath)
{
    QSerialPort port(devicePath);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.close();
    return true;
}

void Udev_QkwoDeviceDetector::udev_usbDeviceAttached(QString devicePath, ushort vendorID, ushort productID)
{
    if (isUsbWatched(vendorID, productID))
        emit usbDeviceAttached(devicePath, vendorID, productID);
}

void Udev_QkwoDeviceDetector::udev_usbDeviceRemoved(QString devicePath, ushort vendorID, ushort productID)
{
    // Removals pass the same filter as arrivals, so an identity nobody registered gives neither
    // signal.
    if (isUsbWatched(vendorID, productID))
        emit usbDeviceRemoved(devicePath, vendorID, productID);
}

void Udev_QkwoDeviceDetector::udev_hidDeviceAttached(QString devicePath, ushort vendorID, ushort productID)
{
    if (isHidWatched(vendorID, productID))
        emit hidDeviceAttached(devicePath, vendorID, productID);
}

void Udev_QkwoDeviceDetector::udev_hidDeviceRemoved(QString devicePath, ushort vendorID, ushort productID)
{
    if (isHidWatched(vendorID, productID))
        emit hidDeviceRemoved(devicePath, vendorID, productID);
}

void Udev_QkwoDeviceDetector::udev_serialPortAttached(QString serialPort)
{
    // Passed on without the opening probe that serialPortPaths() makes, so a receiver may still
    // find the port busy.
    emit serialPortAttached(serialPort);
}

void Udev_QkwoDeviceDetector::udev_serialPortRemoved(QString serialPort)
{
    emit serialPortRemoved(serialPort);
}
