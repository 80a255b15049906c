// glib names a struct member "signals", which Qt defines as a keyword: the
// test bed header goes first.
#include <umockdev.h>

#include "qkwodevicedetector.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

// The fake reader's identity and where the fixture puts it.
static const ushort readerVendor = 0x1325;
// The same number appears as text in other forms further down: c02a in the USB attributes and
// 0000C02A in HID_ID.
static const ushort readerProduct = 0xC02A;
static const char readerUsbSysPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
// Events are sent to this sysfs path, but the detector reports the port by its device node,
// /dev/ttyACM0.
static const char readerTtySysPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/tty/ttyACM0";

// Checks a QkwoDeviceDetector against a fake device tree that umockdev provides. init() builds the
// tree with one reader before a test creates its detector, and the detector, a local of the test,
// is gone before cleanup() drops the tree. Devices already present are reported inside the
// register and check calls, so those counts are compared at once. Later arrivals and removals come
// as uevents and need the event loop, so tests poll for them, or wait a fixed time where no signal
// is expected.
class tst_Udev_QkwoDeviceDetector : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void registrationReportsPresentDevices();
    void registeringTwiceKeepsOneEntryAndReportsAgain();
    void otherIdentityIsNotReported();
    void usbArrivalAndRemoval();
    void removalCarriesTheArrivalPath();
    void serialPortEventsAreUnfiltered();
    void serialPortPathsLeaveOutHeldPorts();
    void virtualTerminalsAreNotPorts();
    void hidDevicesByIdentity();
    void hidEventForUsbOnlyPairIsNotReported();

private:
    UMockdevTestbed *testbed = nullptr;
};

void tst_Udev_QkwoDeviceDetector::init()
{
    testbed = umockdev_testbed_new();
    QVERIFY(testbed);
    GError *error = nullptr;
    QVERIFY(umockdev_testbed_add_from_file(testbed, READER_FIXTURE, &error));
}

void tst_Udev_QkwoDeviceDetector::cleanup()
{
    // Releases the reference and sets the pointer to null, so nothing stale is left for the next
    // init().
    g_clear_object(&testbed);
}

void tst_Udev_QkwoDeviceDetector::registrationReportsPresentDevices()
{
    QkwoDeviceDetector detector;
    // Connected before registering, because the report comes during that call and would otherwise
    // be missed.
    QSignalSpy attached(&detector, &QkwoDeviceDetectorBase::usbDeviceAttached);
    QVERIFY(detector.registerForUsbDevice(readerVendor, readerProduct));
    // Reported synchronously, before the registration returns.
    QCOMPARE(attached.count(), 1);
    QCOMPARE(attached.at(0).at(0).toString(), QString::fromLatin1(readerUsbSysPath));
    QCOMPARE(attached.at(0).at(1).value<ushort>(), readerVendor);
    QCOMPARE(attached.at(0).at(2).value<ushort>(), readerProduct);
    QCOMPARE(detector.usbDevicePaths(readerVendor, readerProduct), QStringList{QString::fromLatin1(readerUsbSysPath)});
}

void tst_Udev_QkwoDeviceDetector::registeringTwiceKeepsOneEntryAndReportsAgain()
{
    QkwoDeviceDetector detector;
    QSignalSpy attached(&detector, &QkwoDeviceDetectorBase::usbDeviceAttached);
    detector.registerForUsbDevice(readerVendor, readerProduct);
    detector.registerForUsbDevice(readerVendor, readerProduct);
    // Each registration reports the present reader again, one signal per call.
    QCOMPARE(attached.count(), 2);

    // One entry: a single uevent is reported once, not twice.
    umockdev_testbed_uevent(testbed, readerUsbSysPath, "add");
    QTRY_COMPARE(attached.count(), 3);
    // The check above stops as soon as the count is 3. A second report of the same event would
    // come a little later, so it is given time to show up.
    QTest::qWait(50);
    QCOMPARE(attached.count(), 3);
}

void tst_Udev_QkwoDeviceDetector::otherIdentityIsNotReported()
{
    QkwoDeviceDetector detector;
    QSignalSpy attached(&detector, &QkwoDeviceDetectorBase::usbDeviceAttached);
    // The vendor matches and the product does not, so a comparison by vendor alone would fail
    // here.
    detector.registerForUsbDevice(readerVendor, 0x0001);
    QCOMPARE(attached.count(), 0);
    umockdev_testbed_uevent(testbed, readerUsbSysPath, "add");
    // A signal that must not come cannot be polled for; the event gets a fixed time to pass
    // through.
    QTest::qWait(100);
    QCOMPARE(attached.count(), 0);
}

void tst_Udev_QkwoDeviceDetector::usbArrivalAndRemoval()
{
    QkwoDeviceDetector detector;
    detector.registerForUsbDevice(readerVendor, readerProduct);
    // Connected after registering, so the reader that was already present is not counted and the
    // first signal is that of the second device.
    QSignalSpy attached(&detector, &QkwoDeviceDetectorBase::usbDeviceAttached);
    QSignalSpy removed(&detector, &QkwoDeviceDetectorBase::usbDeviceRemoved);

    // The first list holds sysfs attributes and the second udev properties, each ended by a
    // nullptr. The returned sysfs path belongs to the caller, who frees it with g_free().
    gchar *second = umockdev_testbed_add_device(
        testbed, "usb", "1-2", "/sys/devices/pci0000:00/0000:00:14.0/usb1",
        "idVendor", "1325", "idProduct", "c02a", nullptr,
        "DEVTYPE", "usb_device", "ID_VENDOR_ID", "1325", "ID_MODEL_ID", "c02a", nullptr);
    QVERIFY(second);
    // Adding a device to the test bed sends its "add" uevent.
    QTRY_COMPARE(attached.count(), 1);
    QCOMPARE(attached.at(0).at(0).toString(), QString::fromUtf8(second));

    umockdev_testbed_uevent(testbed, second, "remove");
    QTRY_COMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QString::fromUtf8(second));
    QCOMPARE(removed.at(0).at(2).value<ushort>(), readerProduct);
    g_free(second);
}

void tst_Udev_QkwoDeviceDetector::removalCarriesTheArrivalPath()
{
    QkwoDeviceDetector detector;
    QSignalSpy attached(&detector, &QkwoDeviceDetectorBase::usbDeviceAttached);
    QSignalSpy removed(&detector, &QkwoDeviceDetectorBase::usbDeviceRemoved);
    detector.registerForUsbDevice(readerVendor, readerProduct);
    QCOMPARE(attached.count(), 1);
    umockdev_testbed_uevent(testbed, readerUsbSysPath, "remove");
    // The device is taken away before the event loop gets to the removal event. The detector can
    // then no longer read path and identity from sysfs, yet it has to report the same ones as on
    // arrival.
    umockdev_testbed_remove_device(testbed, readerUsbSysPath);
    QTRY_COMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0), attached.at(0).at(0));
    QCOMPARE(removed.at(0).at(1).value<ushort>(), readerVendor);
}

void tst_Udev_QkwoDeviceDetector::serialPortEventsAreUnfiltered()
{
    // Nothing is registered in this test: serial port signals come without a vendor and product
    // having been asked for.
    QkwoDeviceDetector detector;
    QSignalSpy attached(&detector, &QkwoDeviceDetectorBase::serialPortAttached);
    QSignalSpy removed(&detector, &QkwoDeviceDetectorBase::serialPortRemoved);
    umockdev_testbed_uevent(testbed, readerTtySysPath, "add");
    QTRY_COMPARE(attached.count(), 1);
    QCOMPARE(attached.at(0).at(0).toString(), QStringLiteral("/dev/ttyACM0"));
    umockdev_testbed_uevent(testbed, readerTtySysPath, "remove");
    QTRY_COMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("/dev/ttyACM0"));
}

void tst_Udev_QkwoDeviceDetector::serialPortPathsLeaveOutHeldPorts()
{
    QkwoDeviceDetector detector;
    QCOMPARE(detector.serialPortPaths(), QStringList{QStringLiteral("/dev/ttyACM0")});
    // The probe closed the port again: the next user can open it.
    QSerialPort holder(QStringLiteral("/dev/ttyACM0"));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    // While the holder has the port open, the detector's own attempt to open it fails, and the
    // port is left out.
    QCOMPARE(detector.serialPortPaths(), QStringList());

    QSignalSpy attached(&detector, &QkwoDeviceDetectorBase::serialPortAttached);
    // The result is true although no port is reported, so it does not tell whether one was found.
    QVERIFY(detector.checkForSerialPorts());
    QCOMPARE(attached.count(), 0);
    holder.close();
    QVERIFY(detector.checkForSerialPorts());
    QCOMPARE(attached.count(), 1);
}

void tst_Udev_QkwoDeviceDetector::virtualTerminalsAreNotPorts()
{
    QkwoDeviceDetector detector;
    QSignalSpy attached(&detector, &QkwoDeviceDetectorBase::serialPortAttached);
    GError *error = nullptr;
    // A virtual terminal belongs to the tty subsystem just like a serial port, so the subsystem
    // alone cannot tell them apart.
    QVERIFY(umockdev_testbed_add_from_string(testbed,
                                             "P: /devices/virtual/tty/tty5\nN: tty5\nE: DEVNAME=/dev/tty5\n"
                                             "E: SUBSYSTEM=tty\nA: dev=4:5\n",
                                             &error));
    umockdev_testbed_uevent(testbed, "/sys/devices/virtual/tty/tty5", "add");
    QTest::qWait(100);
    QCOMPARE(attached.count(), 0);
    // The listing has to leave the terminal out as well, not just the event handling.
    QCOMPARE(detector.serialPortPaths(), QStringList{QStringLiteral("/dev/ttyACM0")});
}

// A HID interface of the reader with its hidraw node.
static void addHidraw(UMockdevTestbed *testbed, const char *name)
{
    // Device descriptions name paths without the leading /sys, so its four characters are cut off:
    // /sys/devices/... becomes /devices/...
    const QByteArray hid = QByteArray(readerUsbSysPath).mid(4) + "/1-1:1.1/0003:1325:C02A.0001";
    // Two records separated by a blank line: the HID device and, below it, its hidraw node. The
    // identity stands in HID_ID of the parent, with vendor 0x1325 written as 00001325; the node
    // itself carries none.
    const QByteArray description = "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:00001325:0000C02A\n\n"
                                   "P: " + hid + "/hidraw/" + name + "\nN: " + name + "\nE: DEVNAME=/dev/" + name
                                   + "\nE: SUBSYSTEM=hidraw\nA: dev=240:0\n";
    GError *error = nullptr;
    // A failure here returns from this helper and not from the test that called it, which goes on
    // with the failure recorded.
    QVERIFY(umockdev_testbed_add_from_string(testbed, description.constData(), &error));
}

void tst_Udev_QkwoDeviceDetector::hidDevicesByIdentity()
{
    // Added before the detector exists, so the report on registration comes from looking up
    // present devices and not from an event.
    addHidraw(testbed, "hidraw0");
    QkwoDeviceDetector detector;
    QSignalSpy attached(&detector, &QkwoDeviceDetectorBase::hidDeviceAttached);
    QVERIFY(detector.registerForHidDevice(readerVendor, readerProduct));
    QCOMPARE(attached.count(), 1);
    QCOMPARE(attached.at(0).at(0).toString(), QStringLiteral("/dev/hidraw0"));
    QCOMPARE(detector.hidDevicePaths(readerVendor, 0x0001), QStringList());

    QSignalSpy removed(&detector, &QkwoDeviceDetectorBase::hidDeviceRemoved);
    // The joined path is a temporary that lives until the end of the whole call, so its data stays
    // valid for the test bed.
    umockdev_testbed_uevent(testbed, (QByteArray(readerUsbSysPath) + "/1-1:1.1/0003:1325:C02A.0001/hidraw/hidraw0").constData(),
                            "remove");
    QTRY_COMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("/dev/hidraw0"));
    QCOMPARE(removed.at(0).at(1).value<ushort>(), readerVendor);
}

void tst_Udev_QkwoDeviceDetector::hidEventForUsbOnlyPairIsNotReported()
{
    QkwoDeviceDetector detector;
    detector.registerForUsbDevice(readerVendor, readerProduct);
    QSignalSpy hidAttached(&detector, &QkwoDeviceDetectorBase::hidDeviceAttached);
    // Also connected after the registration, so the reader already present is not counted. Zero
    // then shows that the hidraw event is not passed off as a USB arrival either.
    QSignalSpy usbAttached(&detector, &QkwoDeviceDetectorBase::usbDeviceAttached);
    addHidraw(testbed, "hidraw1");
    umockdev_testbed_uevent(testbed, (QByteArray(readerUsbSysPath) + "/1-1:1.1/0003:1325:C02A.0001/hidraw/hidraw1").constData(),
                            "add");
    QTest::qWait(100);
    QCOMPARE(hidAttached.count(), 0);
    QCOMPARE(usbAttached.count(), 0);
}

// Runs the tests under a QCoreApplication, which supplies the event loop the uevents need without
// requiring a display.
QTEST_GUILESS_MAIN(tst_Udev_QkwoDeviceDetector)
#include "tst_udev_qkwodevicedetector.moc"
