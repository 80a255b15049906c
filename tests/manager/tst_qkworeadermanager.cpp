/*
 * Tests QkwoReaderManager against simulated readers that SimServerThread serves on the loopback,
 * with trace lines caught by TraceRecorder. A reader added by address is connected within the
 * call, announced by gotReader and kept under its signature. When its connection drops or its
 * deletion is requested, lostReader is emitted and the reader moves to the lost list until
 * cleanUp(). Tests that need a server create it before the manager, so it outlives the manager's
 * connections. The trace level outlasts a test, which is why cleanup() sets it back.
 */
#include "qkworeaderinterface.h"
#include "qkworeadermanager.h"
#include "qkwotrace.h"
#include "simserverthread.h"
#include "tracerecorder.h"

#include <QSignalSpy>
#include <QtTest>

class tst_QkwoReaderManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void tcpReaderAttaches();
    void tcpDefaultPort();
    void secondConnectionToSameReader();
    void attachedReaderAt_data();
    void attachedReaderAt();
    void lostTcpReaderAttachesAgain();
    void ipv6ReaderAttaches_data();
    void ipv6ReaderAttaches();
    void unusableAddresses_data();
    void unusableAddresses();
    void otherDeviceTypesAreNotOpened();
    void missingSerialPortIsTriedOnce();
    void lostReaderMovesToLostReaders();
    void deleteRequestKeepsNothingAttached();
    void readerDeletedElsewhereLeavesTheMaps();
    void scanWritesNothingWhenSwitchedOff();
    void destructionDeletesAttachedReaders();

private:
    QStringList traced(const TraceRecorder &traces) const { return traces.texts(); }
    static QString address(const SimServerThread &server)
    {
        // The port is asked of the server, so no fixed number has to be free on the machine.
        return QStringLiteral("127.0.0.1:%1").arg(server.port());
    }
};

void tst_QkwoReaderManager::initTestCase()
{
    // The manager's level-1 lines reach the hub at 7; scope lines at 10.
    QkwoTrace::init(7, QkwoTrace::Signal);
}

// Runs after each test, failed ones included. Some tests raise the level to 10; without this their
// setting would let scope lines into later tests that count lines.
void tst_QkwoReaderManager::cleanup()
{
    QkwoTrace::init(7, QkwoTrace::Signal);
}

void tst_QkwoReaderManager::tcpReaderAttaches()
{
    SimServerThread server;
    QVERIFY(server.isListening());
    QkwoReaderManager manager;
    QSignalSpy got(&manager, &QkwoReaderManager::gotReader);
    TraceRecorder lines;

    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::OK);
    // No waiting is needed: gotReader has been emitted by the time addTcpReader() returns.
    QCOMPARE(got.count(), 1);
    auto *reader = got.at(0).at(0).value<QkwoReaderInterface *>();
    QVERIFY(reader);
    // As the reader's parent, the manager owns it and deletes it at the latest with itself.
    QCOMPARE(reader->parent(), &manager);
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Online));
    QVERIFY2(reader->signature().startsWith(QStringLiteral("TOV KX1 Simulator @ ")), qPrintable(reader->signature()));
    QCOMPARE(manager.attachedReaders().value(reader->signature()), reader);
    // A network reader has no entry in the port map; it is found by signature or address.
    QVERIFY(manager.readerPortMap().isEmpty());
    QVERIFY(traced(lines).contains(QStringLiteral("127.0.0.1 opened.")));
}

void tst_QkwoReaderManager::tcpDefaultPort()
{
    SimServerThread server({}, QkwoReaderManager::DefaultTcpPort);
    // This test needs one fixed port. If another program holds it, the manager cannot be judged,
    // so the test is skipped instead of failed.
    if (!server.isListening())
        QSKIP("the default reader port is taken on this machine");
    QkwoReaderManager manager;
    QCOMPARE(manager.addTcpReader(QStringLiteral("127.0.0.1")), QkwoReaderManager::OK);
    QCOMPARE(server.connections(), 1);
}

void tst_QkwoReaderManager::secondConnectionToSameReader()
{
    SimServerThread server;
    QkwoReaderManager manager;
    QSignalSpy got(&manager, &QkwoReaderManager::gotReader);
    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::OK);
    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::ReaderAlreadyAttached);
    // A network reader serves one connection: the attached reader's address
    // is not connected to a second time.
    QCOMPARE(server.connections(), 1);
    QCOMPARE(got.count(), 1);
    QCOMPARE(manager.attachedReaders().size(), 1);
    // Counts the reader objects themselves, so a second one that was made and left behind
    // unattached would show.
    QCOMPARE(manager.findChildren<QkwoReaderInterface *>().size(), 1);
    QCOMPARE(manager.addReader(QkwoGlobal::TcpDevice, address(server)), QkwoReaderManager::ReaderAlreadyAttached);
    QCOMPARE(server.connections(), 1);
}

void tst_QkwoReaderManager::attachedReaderAt_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("device"); // %1 stands for the server's port
    QTest::addColumn<bool>("found");
    QTest::newRow("same address") << int(QkwoGlobal::TcpDevice) << "127.0.0.1:%1" << true;
    // A 1 goes in front of the port's digits, 40001 becoming 140001, so the number differs
    // whatever port the server has.
    QTest::newRow("other port") << int(QkwoGlobal::TcpDevice) << "127.0.0.1:1%1" << false;
    QTest::newRow("other host") << int(QkwoGlobal::TcpDevice) << "127.0.0.2:%1" << false;
    // A text without a port means the default port, not the one the server happens to have.
    QTest::newRow("default port") << int(QkwoGlobal::TcpDevice) << "127.0.0.1" << false;
    // Names are not resolved for the comparison, so localhost does not match the reader attached
    // at 127.0.0.1.
    QTest::newRow("host name") << int(QkwoGlobal::TcpDevice) << "localhost:%1" << false;
    QTest::newRow("serial port") << int(QkwoGlobal::SerialDevice) << "127.0.0.1:%1" << false;
    QTest::newRow("other device type") << int(QkwoGlobal::PipeDevice) << "127.0.0.1:%1" << false;
}

void tst_QkwoReaderManager::attachedReaderAt()
{
    QFETCH(int, type);
    QFETCH(QString, device);
    QFETCH(bool, found);
    SimServerThread server;
    QkwoReaderManager manager;
    QVERIFY(!manager.attachedReaderAt(QkwoGlobal::TcpDevice, address(server)));
    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::OK);
    QkwoReaderInterface *reader = manager.attachedReaders().first();
    // arg() warns about a text without a place marker, so the row without a port is used as it
    // stands.
    const QString text = device.contains(QStringLiteral("%1")) ? device.arg(server.port()) : device;
    QCOMPARE(manager.attachedReaderAt(QkwoGlobal::DeviceType(type), text), found ? reader : nullptr);
}

void tst_QkwoReaderManager::lostTcpReaderAttachesAgain()
{
    SimServerThread server;
    QkwoReaderManager manager;
    QSignalSpy lost(&manager, &QkwoReaderManager::lostReader);
    QSignalSpy got(&manager, &QkwoReaderManager::gotReader);
    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::OK);
    server.dropConnections();
    // The drop is noticed through the event loop, which QTRY_COMPARE keeps running; a plain
    // QCOMPARE would look too early.
    QTRY_COMPARE(lost.count(), 1);
    // Gone from the address it was attached at: a new connection is made.
    QVERIFY(!manager.attachedReaderAt(QkwoGlobal::TcpDevice, address(server)));
    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::OK);
    // The dropped connection still counts, so the second one makes 2.
    QCOMPARE(server.connections(), 2);
    QCOMPARE(got.count(), 2);
    QCOMPARE(manager.attachedReaderAt(QkwoGlobal::TcpDevice, address(server)),
             got.at(1).at(0).value<QkwoReaderInterface *>());
}

void tst_QkwoReaderManager::ipv6ReaderAttaches_data()
{
    // %1 stands for the server's port; each names the reader at [::1].
    QTest::addColumn<QString>("other");
    QTest::newRow("same text") << "[::1]:%1";
    // The same address with its zero groups written out: a comparison of the texts would miss it
    // and connect again.
    QTest::newRow("written long") << "[0:0:0:0:0:0:0:1]:%1";
}

void tst_QkwoReaderManager::ipv6ReaderAttaches()
{
    QFETCH(QString, other);
    SimServerThread server({}, 0, QHostAddress(QHostAddress::LocalHostIPv6));
    if (!server.isListening())
        QSKIP("this machine has no IPv6 loopback");
    const QString at = QStringLiteral("[::1]:%1").arg(server.port());
    QkwoReaderManager manager;
    QCOMPARE(manager.addTcpReader(at), QkwoReaderManager::OK);
    QCOMPARE(server.connections(), 1);
    QkwoReaderInterface *reader = manager.attachedReaders().first();
    // Known by its address however it is written: no second connection.
    QCOMPARE(manager.attachedReaderAt(QkwoGlobal::TcpDevice, other.arg(server.port())), reader);
    QCOMPARE(manager.addTcpReader(other.arg(server.port())), QkwoReaderManager::ReaderAlreadyAttached);
    QCOMPARE(server.connections(), 1);
}

void tst_QkwoReaderManager::unusableAddresses_data()
{
    // Tells whether a connection is tried at all. A text turned down beforehand leaves no trace
    // line, while an address that does not answer leaves one; both return DeviceNotOpened.
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("traced");
    QTest::newRow("host name") << QStringLiteral("localhost:4001") << false;
    QTest::newRow("ipv6 literal") << QStringLiteral("::1") << false;
    QTest::newRow("ipv6 unbracketed with port") << QStringLiteral("::1:4001") << false;
    QTest::newRow("ipv6 unclosed bracket") << QStringLiteral("[::1:4001") << false;
    QTest::newRow("empty") << QString() << false;
    // Never tried: a sign or blanks around the port are no port.
    QTest::newRow("sign before port") << QStringLiteral("127.0.0.1:+9") << false;
    QTest::newRow("blank before port") << QStringLiteral("127.0.0.1: 9") << false;
    QTest::newRow("blank after port") << QStringLiteral("127.0.0.1:9 ") << false;
    // Nothing listens on port 1 of the loopback: refused at once.
    QTest::newRow("refused") << QStringLiteral("127.0.0.1:1") << true;
}

void tst_QkwoReaderManager::unusableAddresses()
{
    QFETCH(QString, ip);
    QFETCH(bool, traced);
    QkwoReaderManager manager;
    TraceRecorder lines;
    QCOMPARE(manager.addTcpReader(ip), QkwoReaderManager::DeviceNotOpened);
    // The fetched bool hides the member function of the same name, hence this->. The trace names
    // the host without its port.
    QCOMPARE(this->traced(lines).contains(QStringLiteral("Could not open 127.0.0.1.")), traced);
    if (!traced)
        QCOMPARE(lines.count(), 0);
}

void tst_QkwoReaderManager::otherDeviceTypesAreNotOpened()
{
    // At 10 even scope lines are recorded, so a count of 0 shows that the pipe is turned away
    // before anything is traced.
    QkwoTrace::init(10, QkwoTrace::Signal);
    QkwoReaderManager manager;
    TraceRecorder lines;
    QkwoReaderDeviceInformation info;
    info.type = QkwoGlobal::PipeDevice;
    info.deviceName = QStringLiteral("pipe");
    QCOMPARE(manager.addReader(info), QkwoReaderManager::DeviceNotOpened);
    QCOMPARE(lines.count(), 0);
}

void tst_QkwoReaderManager::missingSerialPortIsTriedOnce()
{
    QkwoReaderManager manager;
    TraceRecorder lines;
    QCOMPARE(manager.addSerialReader(QStringLiteral("/dev/zirkulo-no-such-port")),
             QkwoReaderManager::DeviceNotOpened);
    // One line stands for one attempt; a retry would leave a second.
    QCOMPARE(traced(lines).filter(QStringLiteral("Could not open ")).size(), 1);
}

void tst_QkwoReaderManager::lostReaderMovesToLostReaders()
{
    SimServerThread server;
    QkwoReaderManager manager;
    QSignalSpy lost(&manager, &QkwoReaderManager::lostReader);
    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::OK);
    QkwoReaderInterface *reader = manager.attachedReaders().first();
    // The raw pointer cannot tell whether its object still exists; this one turns null when
    // cleanUp() has had the reader deleted.
    QPointer<QkwoReaderInterface> guard(reader);

    server.dropConnections();
    QTRY_COMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).value<QkwoReaderInterface *>(), reader);
    QVERIFY(manager.attachedReaders().isEmpty());
    // The object outlives the loss under the same signature, so its state can still be asked. It
    // has to be compared before cleanUp(), which gives it up.
    QCOMPARE(manager.lostReaderList().value(reader->signature()), reader);
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Offline));

    // The same reader connects again: attached anew.
    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::OK);
    QCOMPARE(manager.attachedReaders().size(), 1);

    manager.cleanUp();
    QVERIFY(manager.lostReaderList().isEmpty());
    // The list is empty at once, but the deletion may wait for the event loop, so the pointer is
    // polled.
    QTRY_VERIFY(guard.isNull());
}

void tst_QkwoReaderManager::deleteRequestKeepsNothingAttached()
{
    SimServerThread server;
    QkwoReaderManager manager;
    QSignalSpy lost(&manager, &QkwoReaderManager::lostReader);
    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::OK);
    QkwoReaderInterface *reader = manager.attachedReaders().first();
    // destroy() does not delete on the spot: within the call the manager announces the reader as
    // lost and moves it to the lost list.
    reader->destroy();
    QCOMPARE(lost.count(), 1);
    QVERIFY(manager.attachedReaders().isEmpty());
    QCOMPARE(manager.lostReaderList().size(), 1);
}

void tst_QkwoReaderManager::readerDeletedElsewhereLeavesTheMaps()
{
    SimServerThread server;
    QkwoReaderManager manager;
    QCOMPARE(manager.addTcpReader(address(server)), QkwoReaderManager::OK);
    // Unlike destroy(), a plain delete leaves no object to keep. The manager has to drop its
    // pointer right away, or cleanUp() and its destructor could reach a deleted reader.
    delete manager.attachedReaders().first();
    QVERIFY(manager.attachedReaders().isEmpty());
    manager.cleanUp();
}

void tst_QkwoReaderManager::scanWritesNothingWhenSwitchedOff()
{
    QkwoTrace::init(10, QkwoTrace::Signal);
    QkwoReaderManager manager;
    manager.attachUsbReaderAutomatically(false);
    // Starts after the automatic attaching is switched off, so the count covers the scan alone.
    TraceRecorder lines;
    manager.checkForNewDevice();
    QCOMPARE(lines.count(), 0);

    manager.attachUsbReaderAutomatically(true);
    // Drops whatever switching on may have traced, so that the lines checked below come from the
    // scan.
    lines.clear();
    manager.checkForNewDevice();
    const QStringList text = traced(lines);
    QVERIFY(text.contains(QStringLiteral("Checking available ports...")));
    // This is a scope line, the reason the test runs at level 10.
    QVERIFY(text.contains(QStringLiteral(">>>>[ processDeviceListsChanges (  ) ]")));
    // Whatever ports this machine has, none is a reader: none is attached.
    QVERIFY(!text.contains(QStringLiteral("  -> Add port")));
    QVERIFY(manager.attachedReaders().isEmpty());
}

void tst_QkwoReaderManager::destructionDeletesAttachedReaders()
{
    SimServerThread server;
    // On the heap, so that the test decides when the manager goes and can look at the reader
    // afterwards.
    auto *manager = new QkwoReaderManager;
    QCOMPARE(manager->addTcpReader(address(server)), QkwoReaderManager::OK);
    QPointer<QkwoReaderInterface> attached = manager->attachedReaders().first();
    // The readers it deletes itself are not announced as lost.
    QSignalSpy lost(manager, &QkwoReaderManager::lostReader);
    delete manager;
    QVERIFY(attached.isNull());
    // The spy keeps its own list of emissions and can be read after the manager is gone.
    QCOMPARE(lost.count(), 0);
}

QTEST_GUILESS_MAIN(tst_QkwoReaderManager)
#include "tst_qkworeadermanager.moc"
