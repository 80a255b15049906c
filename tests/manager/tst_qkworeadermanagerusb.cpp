// glib names a struct member "signals", which Qt defines as a keyword: the
// test bed header goes first.
#include <umockdev.h>

#include "qkworeaderinterface.h"
#include "qkworeadermanager.h"
#include "simfdthread.h"

#include <QSignalSpy>
#include <QtTest>

// Automatic attachment of readers that come and go on USB, with fake USB
// readers whose ports are driven by simulated readers.
class tst_QkwoReaderManagerUsb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void presentReaderIsAttachedByTheFirstScan();
    void pluggedReaderIsAttachedAfterItsEvent();
    void unpluggedReaderIsLostAndAttachedAgain();

private:
    // A second reader on the same hub, its port /dev/ttyACM<n>.
    void plugSecondReader();
    int portFd(const char *node) { return umockdev_testbed_get_dev_fd(testbed, node); }

    UMockdevTestbed *testbed = nullptr;
};

static const char firstUsb[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
static const char secondUsb[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";

static void configureSecond(QkwoReaderSimulator &sim)
{
    sim.settings().readerId = 0x5A1C0002;
}

void tst_QkwoReaderManagerUsb::init()
{
    testbed = umockdev_testbed_new();
    GError *error = nullptr;
    QVERIFY(umockdev_testbed_add_from_file(testbed, READER_FIXTURE, &error));
}

void tst_QkwoReaderManagerUsb::cleanup()
{
    g_clear_object(&testbed);
}

void tst_QkwoReaderManagerUsb::plugSecondReader()
{
    GError *error = nullptr;
    QVERIFY(umockdev_testbed_add_from_string(testbed,
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM1\n"
        "N: ttyACM1\nE: DEVNAME=/dev/ttyACM1\nE: MAJOR=166\nE: MINOR=1\nE: SUBSYSTEM=tty\n"
        "E: ID_VENDOR_ID=1325\nE: ID_MODEL_ID=c02a\nE: ID_VENDOR=Test\nE: ID_MODEL=Reader\nE: ID_BUS=usb\n"
        "E: ID_USB_INTERFACE_NUM=00\nA: dev=166:1\n\n"
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\n"
        "E: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\nE: SUBSYSTEM=usb\n\n"
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
        "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: ID_VENDOR_ID=1325\nE: ID_MODEL_ID=c02a\n"
        "A: idVendor=1325\nA: idProduct=c02a\n",
        &error));
}

void tst_QkwoReaderManagerUsb::presentReaderIsAttachedByTheFirstScan()
{
    SimFdThread reader(portFd("/dev/ttyACM0"));
    QkwoReaderManager manager;
    QSignalSpy got(&manager, &QkwoReaderManager::gotReader);
    manager.attachUsbReaderAutomatically(true);
    manager.checkForNewDevice();
    QCOMPARE(got.count(), 1);
    auto *attached = got.at(0).at(0).value<QkwoReaderInterface *>();
    QVERIFY2(attached->signature().endsWith(QStringLiteral(" @ ttyACM0")), qPrintable(attached->signature()));
    QCOMPARE(manager.readerPortMap().value(attached->signature()), QStringLiteral("ttyACM0"));

    // A second scan finds the port in use and attaches nothing.
    manager.checkForNewDevice();
    QCOMPARE(got.count(), 1);
}

void tst_QkwoReaderManagerUsb::pluggedReaderIsAttachedAfterItsEvent()
{
    SimFdThread first(portFd("/dev/ttyACM0"));
    QkwoReaderManager manager;
    QSignalSpy got(&manager, &QkwoReaderManager::gotReader);
    manager.attachUsbReaderAutomatically(true);
    manager.checkForNewDevice();
    QCOMPARE(got.count(), 1);

    plugSecondReader();
    SimFdThread second(portFd("/dev/ttyACM1"), configureSecond);
    // The test bed announces the new device; the manager scans 50 ms later.
    QTRY_COMPARE_WITH_TIMEOUT(got.count(), 2, 10000);
    auto *attached = got.at(1).at(0).value<QkwoReaderInterface *>();
    QVERIFY2(attached->signature().endsWith(QStringLiteral(" @ ttyACM1")), qPrintable(attached->signature()));
    QCOMPARE(manager.attachedReaders().size(), 2);
}

void tst_QkwoReaderManagerUsb::unpluggedReaderIsLostAndAttachedAgain()
{
    auto *reader = new SimFdThread(portFd("/dev/ttyACM0"));
    QkwoReaderManager manager;
    QSignalSpy got(&manager, &QkwoReaderManager::gotReader);
    QSignalSpy lost(&manager, &QkwoReaderManager::lostReader);
    manager.attachUsbReaderAutomatically(true);
    manager.checkForNewDevice();
    QCOMPARE(got.count(), 1);
    QkwoReaderInterface *first = got.at(0).at(0).value<QkwoReaderInterface *>();

    // Pulled: the port goes quiet. A serial port has no loss signal; the
    // missing heartbeats (four intervals of 1 s) give the reader up.
    umockdev_testbed_uevent(testbed, firstUsb, "remove");
    reader->silence();
    delete reader;
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 15000);
    QCOMPARE(lost.at(0).at(0).value<QkwoReaderInterface *>(), first);
    QVERIFY(manager.readerPortMap().isEmpty());

    // Plugged in again: attached anew on the same port.
    SimFdThread again(portFd("/dev/ttyACM0"));
    umockdev_testbed_uevent(testbed, firstUsb, "add");
    QTRY_COMPARE_WITH_TIMEOUT(got.count(), 2, 10000);
    QVERIFY(got.at(1).at(0).value<QkwoReaderInterface *>() != first);
    QCOMPARE(manager.attachedReaders().size(), 1);
}

QTEST_GUILESS_MAIN(tst_QkwoReaderManagerUsb)
#include "tst_qkworeadermanagerusb.moc"
