// glib names a struct member "signals", which Qt defines as a keyword: the
// test bed header goes first.
#include <umockdev.h>

#include "qkworeaderinterface.h"
#include "qkworeadermanager.h"
#include "qkwotrace.h"
#include "simfdthread.h"

#include <QElapsedTimer>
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
    void lateTtyIsAttached_data();
    void lateTtyIsAttached();
    void burstOfArrivalsOpensThePortOnce();

private:
    // A second reader on the same hub, its port /dev/ttyACM<n>.
    void plugSecondReader();
    // The same reader in the order the kernel creates it: the USB device
    // and its interface first, the tty later.
    void plugSecondUsbDevice();
    void plugSecondTty();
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
    QkwoTrace::init(-1, QkwoTrace::Signal);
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

void tst_QkwoReaderManagerUsb::plugSecondUsbDevice()
{
    GError *error = nullptr;
    QVERIFY(umockdev_testbed_add_from_string(testbed,
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\n"
        "E: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\nE: SUBSYSTEM=usb\n\n"
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
        "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: ID_VENDOR_ID=1325\nE: ID_MODEL_ID=c02a\n"
        "A: idVendor=1325\nA: idProduct=c02a\n",
        &error));
}

void tst_QkwoReaderManagerUsb::plugSecondTty()
{
    GError *error = nullptr;
    QVERIFY(umockdev_testbed_add_from_string(testbed,
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM1\n"
        "N: ttyACM1\nE: DEVNAME=/dev/ttyACM1\nE: MAJOR=166\nE: MINOR=1\nE: SUBSYSTEM=tty\n"
        "E: ID_VENDOR_ID=1325\nE: ID_MODEL_ID=c02a\nE: ID_VENDOR=Test\nE: ID_MODEL=Reader\nE: ID_BUS=usb\n"
        "E: ID_USB_INTERFACE_NUM=00\nA: dev=166:1\n",
        &error));
}

// Runs the event loop for ms milliseconds in steps of a millisecond, so that
// a timer due within the wait runs within it.
static void runEventLoopFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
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

// The tty of a USB serial device is created after the device itself, at times
// well after the scan that the USB arrival set off; its own arrival has to
// lead to the reader all the same.
void tst_QkwoReaderManagerUsb::lateTtyIsAttached_data()
{
    QTest::addColumn<int>("ttyDelayMs");
    QTest::newRow("0 ms") << 0;
    QTest::newRow("60 ms") << 60;
    QTest::newRow("500 ms") << 500;
}

void tst_QkwoReaderManagerUsb::lateTtyIsAttached()
{
    QFETCH(int, ttyDelayMs);
    SimFdThread first(portFd("/dev/ttyACM0"));
    QkwoReaderManager manager;
    QSignalSpy got(&manager, &QkwoReaderManager::gotReader);
    manager.attachUsbReaderAutomatically(true);
    manager.checkForNewDevice();
    QCOMPARE(got.count(), 1);

    // Each device the test bed adds is announced with an "add" event.
    plugSecondUsbDevice();
    if (ttyDelayMs > 0)
        runEventLoopFor(ttyDelayMs);
    plugSecondTty();
    SimFdThread second(portFd("/dev/ttyACM1"), configureSecond);

    QTRY_COMPARE_WITH_TIMEOUT(got.count(), 2, 5000);
    auto *attached = got.at(1).at(0).value<QkwoReaderInterface *>();
    QVERIFY2(attached->signature().endsWith(QStringLiteral(" @ ttyACM1")), qPrintable(attached->signature()));
    QCOMPARE(manager.readerPortMap().value(attached->signature()), QStringLiteral("ttyACM1"));
    QCOMPARE(manager.attachedReaders().size(), 2);
}

// The USB device, its tty and repeated events for both within a few
// milliseconds: the port is opened once, by one reader.
void tst_QkwoReaderManagerUsb::burstOfArrivalsOpensThePortOnce()
{
    SimFdThread first(portFd("/dev/ttyACM0"));
    QkwoReaderManager manager;
    QSignalSpy got(&manager, &QkwoReaderManager::gotReader);
    manager.attachUsbReaderAutomatically(true);
    manager.checkForNewDevice();
    QCOMPARE(got.count(), 1);

    // Trace lines come from worker threads too: they are counted on this one.
    QObject receiver;
    int opens = 0;
    connect(QkwoTrace::instance(), &QkwoTrace::traceSignal, &receiver, [&opens](const QString &line) {
        if (line.endsWith(QStringLiteral("ttyACM1 opened.")) || line.endsWith(QStringLiteral("open ttyACM1.")))
            ++opens;
    }, Qt::QueuedConnection);
    QkwoTrace::init(7, QkwoTrace::Signal);

    plugSecondReader();
    SimFdThread second(portFd("/dev/ttyACM1"), configureSecond);
    static const char secondTty[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM1";
    for (int i = 0; i < 3; ++i) {
        umockdev_testbed_uevent(testbed, secondUsb, "add");
        umockdev_testbed_uevent(testbed, secondTty, "add");
        runEventLoopFor(20);
    }

    QTRY_COMPARE_WITH_TIMEOUT(got.count(), 2, 5000);
    // Time for any scan still due to run and for its trace lines to arrive.
    runEventLoopFor(300);
    QCOMPARE(opens, 1);
    QCOMPARE(got.count(), 2);
    QCOMPARE(manager.attachedReaders().size(), 2);
}

QTEST_GUILESS_MAIN(tst_QkwoReaderManagerUsb)
#include "tst_qkworeadermanagerusb.moc"
