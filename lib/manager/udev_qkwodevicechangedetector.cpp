/*
 * Turns udev events into Qt signals for USB devices, hidraw nodes and serial ports. The
 * constructor sets up the monitor and a socket notifier; when the socket becomes readable,
 * readEvents takes each waiting event and handleEvent classifies it by subsystem, reads its
 * identity and emits the matching signal. The static identity functions try several sources in
 * turn, because which of them is filled depends on the device and on whether it has just gone.
 */
#include "udev_qkwodevicechangedetector.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

namespace {

bool parseHex16(const char *text, ushort &value)
{
    // "c02a" gives 0xC02A; "1c02a" is above 0xFFFF and refused. The value is written only on
    // success.
    if (!text || !*text)
        return false;
    bool ok = false;
    const uint v = QByteArray(text).toUInt(&ok, 16);
    if (!ok || v > 0xFFFF)
        return false;
    value = ushort(v);
    return true;
}

// "1325/c02a/100", the identity the kernel puts into every USB uevent.
bool parseProduct(const char *text, ushort &vendorID, ushort &productID)
{
    if (!text)
        return false;
    const QList<QByteArray> parts = QByteArray(text).split('/');
    // The version field is ignored. vendorID may already be overwritten when the product fails to
    // parse, so the outputs count only if the result is true.
    return parts.size() >= 2 && parseHex16(parts.at(0).constData(), vendorID)
           && parseHex16(parts.at(1).constData(), productID);
}

// "0003:00001325:0000C02A", bus, vendor and product of a HID device.
bool parseHidId(const char *text, ushort &vendorID, ushort &productID)
{
    if (!text)
        return false;
    const QList<QByteArray> parts = QByteArray(text).split(':');
    if (parts.size() != 3)
        return false;
    bool okVendor = false;
    bool okProduct = false;
    // The fields are eight digits wide, so each is parsed as 32 bits and then checked against 16.
    // Both must pass before either output is written.
    const uint v = parts.at(1).toUInt(&okVendor, 16);
    const uint p = parts.at(2).toUInt(&okProduct, 16);
    if (!okVendor || !okProduct || v > 0xFFFF || p > 0xFFFF)
        return false;
    vendorID = ushort(v);
    productID = ushort(p);
    return true;
}

} // namespace

Udev_QkwoDeviceChangeDetector::Udev_QkwoDeviceChangeDetector(QObject *parent) : QObject(parent)
{
    // Each failing step returns with notifier still null, which isMonitoring() reports; the
    // destructor releases whatever was created up to then.
    context = udev_new();
    if (!context)
        return;
    // The "udev" source delivers events after udev's rules have run, so device nodes and ID_
    // properties are available, unlike with raw kernel events.
    monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor)
        return;
    // Filters add up, so an event matching one of them passes. They have to be in place before
    // receiving is enabled. The devtype "usb_device" keeps out the separate events of each USB
    // interface.
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device");
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr);
    if (udev_monitor_enable_receiving(monitor) < 0)
        return;
    const int fd = udev_monitor_get_fd(monitor);
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Udev_QkwoDeviceChangeDetector::readEvents);
}

Udev_QkwoDeviceChangeDetector::~Udev_QkwoDeviceChangeDetector()
{
    // The notifier watches a descriptor that belongs to the monitor, so it goes first.
    delete notifier;
    if (monitor)
        udev_monitor_unref(monitor);
    if (context)
        udev_unref(context);
}

void Udev_QkwoDeviceChangeDetector::readEvents()
{
    // The monitor socket is non-blocking: drain what has arrived.
    while (udev_device *device = udev_monitor_receive_device(monitor)) {
        // Each received device carries a reference that must be dropped. handleEvent copies the
        // strings it emits, so nothing points into the device afterwards.
        handleEvent(device);
        udev_device_unref(device);
    }
}

void Udev_QkwoDeviceChangeDetector::handleEvent(udev_device *device)
{
    const char *action = udev_device_get_action(device);
    const char *subsystem = udev_device_get_subsystem(device);
    if (!action || !subsystem)
        return;
    const bool added = std::strcmp(action, "add") == 0;
    const bool removed = std::strcmp(action, "remove") == 0;
    // Other actions, such as "change" or "bind", concern a device that is already present and
    // would otherwise look like a second arrival.
    if (!added && !removed)
        return;

    ushort vendorID = 0;
    ushort productID = 0;
    if (std::strcmp(subsystem, "usb") == 0) {
        if (!usbIdentity(device, vendorID, productID))
            return;
        // USB devices are named by their sysfs path, hidraw and tty devices by their node under
        // /dev.
        const QString path = QString::fromLocal8Bit(udev_device_get_syspath(device));
        if (added)
            emit usbDeviceAttached(path, vendorID, productID);
        else
            emit usbDeviceRemoved(path, vendorID, productID);
    } else if (std::strcmp(subsystem, "hidraw") == 0) {
        const char *node = udev_device_get_devnode(device);
        if (!node || !hidIdentity(device, vendorID, productID))
            return;
        if (added)
            emit hidDeviceAttached(QString::fromLocal8Bit(node), vendorID, productID);
        else
            emit hidDeviceRemoved(QString::fromLocal8Bit(node), vendorID, productID);
    } else if (std::strcmp(subsystem, "tty") == 0) {
        const char *node = udev_device_get_devnode(device);
        if (!node || !isSerialPort(device))
            return;
        if (added)
            emit serialPortAttached(QString::fromLocal8Bit(node));
        else
            emit serialPortRemoved(QString::fromLocal8Bit(node));
    }
}

bool Udev_QkwoDeviceChangeDetector::usbIdentity(udev_device *device, ushort &vendorID, ushort &productID)
{
    // The event's own properties come first because they survive a removal; the sysfs attributes
    // at the end can be read only while the device is present.
    if (parseHex16(udev_device_get_property_value(device, "ID_VENDOR_ID"), vendorID)
        && parseHex16(udev_device_get_property_value(device, "ID_MODEL_ID"), productID))
        return true;
    if (parseProduct(udev_device_get_property_value(device, "PRODUCT"), vendorID, productID))
        return true;
    return parseHex16(udev_device_get_sysattr_value(device, "idVendor"), vendorID)
           && parseHex16(udev_device_get_sysattr_value(device, "idProduct"), productID);
}

bool Udev_QkwoDeviceChangeDetector::hidIdentity(udev_device *device, ushort &vendorID, ushort &productID)
{
    if (parseHex16(udev_device_get_property_value(device, "ID_VENDOR_ID"), vendorID)
        && parseHex16(udev_device_get_property_value(device, "ID_MODEL_ID"), productID))
        return true;
    // HID_ID also covers devices without a USB ancestor, such as Bluetooth ones. Parents returned
    // by libudev belong to the child device and must not be unreferenced.
    udev_device *hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    if (hid && parseHidId(udev_device_get_property_value(hid, "HID_ID"), vendorID, productID))
        return true;
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    return usb && usbIdentity(usb, vendorID, productID);
}

bool Udev_QkwoDeviceChangeDetector::isSerialPort(udev_device *device)
{
    const char *devpath = udev_device_get_devpath(device);
    // 17 is the length of "/devices/virtual/". "/devices/virtual/tty/tty1" is therefore refused,
    // while a port below a PCI or USB device passes.
    return devpath && std::strncmp(devpath, "/devices/virtual/", 17) != 0;
}
