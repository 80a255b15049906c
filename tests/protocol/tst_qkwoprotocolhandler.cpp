/*
 * Runs the transport layer over pipes, TCP and local sockets and checks what reaches the protocol
 * layer and what reaches the device. A probe subclass collects the incoming bytes under a mutex,
 * while the test plays the remote side by writing to the far end of the link. Trace lines are
 * collected in the test thread too, since some outcomes show only there. Results come from other
 * threads, so they are awaited with retrying checks, and a short extra wait follows where a second
 * event would be wrong.
 */
#include "qkwohidreport.h"
#include "qkwopipe.h"
#include "qkwoprotocolhandler.h"
#include "qkwotrace.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QPointer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
// A transport whose protocol layer only writes down what it was given.
class ProbeTransport : public QkwoProtocolHandler
{
public:
    ProbeTransport(QIODevice *device, QkwoGlobal::DeviceType type) : QkwoProtocolHandler(device, type)
    {
        // Until this is set, bytes read from the device are dropped with a warning and do not
        // reach computeData().
        setInitialized(true);
    }
    ~ProbeTransport() override
    {
        // The worker has to stop while m_mutex and m_received still exist. Left to the base
        // destructor, it could still call computeData() after these members are gone.
        setInitialized(false);
        stopWorkerThread();
    }
    QByteArray received() const
    {
        QMutexLocker locker(&m_mutex);
        return m_received;
    }

protected:
    void computeData(const QByteArray &data) override
    {
        // Shared with received(), which the test thread calls while more data may be coming in.
        QMutexLocker locker(&m_mutex);
        m_received += data;
    }

private:
    mutable QMutex m_mutex;
    QByteArray m_received;
};

// Both ends of a pipe; the far end stays in the test thread.
struct Link
{
    Link()
    {
        near = new QkwoPipe(QStringLiteral("probe-pipe"));
        far.reset(new QkwoPipe(QStringLiteral("far")));
        QkwoPipe::link(near, far.get());
        near->open(QIODevice::ReadWrite);
        far->open(QIODevice::ReadWrite);
    }
    // Not owned here: the cases hand it to a handler, whose releaseDeviceImmediatly() destroys it.
    // The far end stays with this struct.
    QkwoPipe *near;
    std::unique_ptr<QkwoPipe> far;
};
} // namespace

class tst_QkwoProtocolHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void bytesHeldAtConstructionNeverArrive();
    void bytesBeforeInitializationAreDropped();
    void framesOfTwoThreadsKeepTheirOrder();
    void hidSendSplitsIntoReports();
    void hidReceiveJoinsReports();
    void pipeCloseRemovesDeviceOnce();
    void tcpDisconnectAndErrorCloseOnce();
    void localSocketLossClosesOnce();
    void releaseDeviceImmediatly();
    void deviceNames();
    void deleteLaterDeletes();

private:
    QStringList lines; // trace lines, collected in the test thread
};

void tst_QkwoProtocolHandler::initTestCase()
{
    QkwoTrace::init(12, QkwoTrace::Signal);
    // Queued, so that lines is changed in the test thread alone and needs no lock, whichever
    // thread writes the trace.
    connect(QkwoTrace::instance(), &QkwoTrace::traceSignal, this, [this](const QString &l) { lines << l; },
            Qt::QueuedConnection);
}

void tst_QkwoProtocolHandler::init()
{
    // Trace lines still queued from the case before are delivered first and then cleared,
    // otherwise they would be counted in this case.
    QCoreApplication::processEvents();
    lines.clear();
}

void tst_QkwoProtocolHandler::bytesHeldAtConstructionNeverArrive()
{
    Link link;
    link.far->write("stale");
    // The 5 stale bytes must have arrived before the handler is built, or the case would test
    // ordinary reading instead.
    QTRY_COMPARE(link.near->bytesAvailable(), qint64(5));
    ProbeTransport transport(link.near, QkwoGlobal::PipeDevice);
    link.far->write("fresh");
    QTRY_COMPARE(transport.received(), QByteArray("fresh"));
    // Stale bytes that came late would show up in this time.
    QTest::qWait(20);
    QCOMPARE(transport.received(), QByteArray("fresh"));
}

void tst_QkwoProtocolHandler::bytesBeforeInitializationAreDropped()
{
    Link link;
    // The plain base class is used here, and nothing calls setInitialized() on it.
    QkwoProtocolHandler transport(link.near, QkwoGlobal::PipeDevice);
    link.far->write("early");
    QTRY_VERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &l) {
        return l.endsWith(QLatin1String("WARNING: Read from device but class is not initialized"));
    }));
}

void tst_QkwoProtocolHandler::framesOfTwoThreadsKeepTheirOrder()
{
    Link link;
    ProbeTransport transport(link.near, QkwoGlobal::PipeDevice);
    QByteArray written;
    connect(link.far.get(), &QIODevice::readyRead, this, [&] { written += link.far->readAll(); });

    const int count = 300;
    std::atomic<int> refused{0};
    auto sender = [&](char tag) {
        return QThread::create([&, tag] {
            // A record has 47 bytes: the tag, five digits, the tag 40 times and a semicolon.
            // Record 7 of sender a starts with "a00007".
            for (int i = 0; i < count; ++i) {
                // A frame-sized record, so a torn write would show.
                const QByteArray record = QByteArray(1, tag) + QByteArray::number(i).rightJustified(5, '0')
                                          + QByteArray(40, tag) + ';';
                if (!transport.sendData(record))
                    ++refused;
            }
        });
    };
    std::unique_ptr<QThread> a(sender('a')), b(sender('b'));
    a->start();
    b->start();
    a->wait();
    b->wait();
    QCOMPARE(refused.load(), 0);
    QTRY_COMPARE(written.count(';'), 2 * count);

    // The next number expected from each sender. The two senders may interleave in any way, but
    // the numbers of each must rise by one.
    int next[2] = {0, 0};
    for (const QByteArray &record : written.split(';')) {
        // split() yields an empty part after the last semicolon.
        if (record.isEmpty())
            continue;
        const char tag = record.at(0);
        // The first 6 characters are the tag and the number. The 40 after them must carry the same
        // tag, which a record torn by the other sender would break.
        QCOMPARE(record.mid(6), QByteArray(40, tag));
        const int w = tag == 'a' ? 0 : 1;
        QCOMPARE(record.mid(1, 5).toInt(), next[w]++);
    }
}

void tst_QkwoProtocolHandler::hidSendSplitsIntoReports()
{
    Link link;
    ProbeTransport transport(link.near, QkwoGlobal::HidDevice);
    QByteArray data(130, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i);
    QVERIFY(transport.sendData(data));
    // 130 bytes are sent as 63 + 63 + 4, each part in a report of 65 bytes whose second byte holds
    // the count of data bytes.
    QTRY_COMPARE(link.far->bytesAvailable(), qint64(3 * 65));
    const QByteArray reports = link.far->readAll();
    QCOMPARE(quint8(reports.at(1)), quint8(63));
    QCOMPARE(quint8(reports.at(65 + 1)), quint8(63));
    QCOMPARE(quint8(reports.at(130 + 1)), quint8(4));
    // In the last report the data begins at offset 2 and ends after 4 bytes, so offsets 6 to 64
    // are 59 bytes of zero padding.
    QCOMPARE(reports.mid(130 + 6), QByteArray(59, '\0'));
    QByteArray joined;
    QVERIFY(QkwoHidReport::join(reports, joined));
    QCOMPARE(joined, data);
}

void tst_QkwoProtocolHandler::hidReceiveJoinsReports()
{
    Link link;
    ProbeTransport transport(link.near, QkwoGlobal::HidDevice);
    // 70 bytes make two reports, with 63 and 7 data bytes. Both are written at once and must be
    // taken apart again.
    const QList<QByteArray> two = QkwoHidReport::split(QByteArray(70, 'x'));
    link.far->write(two.at(0) + two.at(1));
    QTRY_COMPARE(transport.received(), QByteArray(70, 'x'));

    // 100 bytes are not a whole number of 65-byte reports. They are dropped with an error, and the
    // valid report after them is still read.
    link.far->write(QByteArray(100, 'y'));
    QTRY_VERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &l) {
        return l.endsWith(QLatin1String("ERROR: Received unwknown HID packet size!"));
    }));
    link.far->write(QkwoHidReport::split("z").first());
    QTRY_COMPARE(transport.received(), QByteArray(70, 'x') + 'z');
}

void tst_QkwoProtocolHandler::pipeCloseRemovesDeviceOnce()
{
    Link link;
    ProbeTransport transport(link.near, QkwoGlobal::PipeDevice);
    int closed = 0;
    connect(&transport, &QkwoProtocolHandler::deviceClosed, this, [&] { ++closed; }, Qt::QueuedConnection);
    link.far->close();
    QTRY_COMPARE(closed, 1);
    QVERIFY(transport.isDeviceRemoved());
    // The device is already marked as removed, so this call must not announce the closing again.
    transport.deviceWasRemoved();
    QTest::qWait(20);
    QCOMPARE(closed, 1);
}

void tst_QkwoProtocolHandler::tcpDisconnectAndErrorCloseOnce()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto *socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(socket->waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *peer = server.nextPendingConnection();

    ProbeTransport transport(socket, QkwoGlobal::TcpDevice);
    QCOMPARE(transport.deviceName(), QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    int closed = 0;
    connect(&transport, &QkwoProtocolHandler::deviceClosed, this, [&] { ++closed; }, Qt::QueuedConnection);

    peer->write("hi");
    QTRY_COMPARE(transport.received(), QByteArray("hi"));
    QVERIFY(transport.sendData("ho"));
    QByteArray atPeer;
    // The expression runs anew on each try and appends whatever has arrived since, so an answer in
    // two pieces is joined.
    QTRY_COMPARE(atPeer += peer->readAll(), QByteArray("ho"));

    peer->close(); // the socket sees an error and a disconnection
    QTRY_COMPARE(closed, 1);
    QTRY_VERIFY(lines.filter(QStringLiteral("ERROR: TCP: Got error: ")).size() >= 1);
    QTest::qWait(100);
    QCOMPARE(closed, 1);
    QVERIFY(transport.isDeviceRemoved());
}

void tst_QkwoProtocolHandler::localSocketLossClosesOnce()
{
    QLocalServer server;
    const QString name = QStringLiteral("zirkulo-test-%1").arg(QCoreApplication::applicationPid());
    // A socket file left by a run that crashed would make listen() fail.
    QLocalServer::removeServer(name);
    QVERIFY(server.listen(name));
    auto *socket = new QLocalSocket;
    socket->connectToServer(name);
    QVERIFY(socket->waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket *peer = server.nextPendingConnection();

    ProbeTransport transport(socket, QkwoGlobal::LocalSocketDevice);
    QCOMPARE(transport.deviceName(), server.fullServerName());
    int closed = 0;
    connect(&transport, &QkwoProtocolHandler::deviceClosed, this, [&] { ++closed; }, Qt::QueuedConnection);
    peer->abort();
    QTRY_COMPARE(closed, 1);
    QTest::qWait(100);
    QCOMPARE(closed, 1);
}

void tst_QkwoProtocolHandler::releaseDeviceImmediatly()
{
    Link link;
    // Turns null when the pipe is destroyed, which shows that the release deletes the device
    // before it returns.
    QPointer<QkwoPipe> device = link.near;
    ProbeTransport transport(link.near, QkwoGlobal::PipeDevice);
    int closed = 0;
    connect(&transport, &QkwoProtocolHandler::deviceClosed, this, [&] { ++closed; }, Qt::QueuedConnection);
    QSignalSpy farDisconnected(link.far.get(), &QkwoPipe::disconnected);

    transport.releaseDeviceImmediatly();
    QVERIFY(device.isNull());
    QVERIFY(transport.isDeviceRemoved());
    QVERIFY(transport.isFinished());
    QVERIFY(!transport.sendData("x"));
    QVERIFY(farDisconnected.wait(5000));
    QTest::qWait(20);
    // A release asked for by the owner is not announced as a closed device, unlike a loss of the
    // link.
    QCOMPARE(closed, 0);
}

void tst_QkwoProtocolHandler::deviceNames()
{
    Link link;
    ProbeTransport pipe(link.near, QkwoGlobal::PipeDevice);
    QCOMPARE(pipe.deviceName(), QStringLiteral("probe-pipe"));
    QCOMPARE(pipe.deviceType(), QkwoGlobal::PipeDevice);

    Link hid;
    ProbeTransport hidTransport(hid.near, QkwoGlobal::HidDevice);
    // The name depends on the type passed in and not on the object: the same kind of pipe is
    // nameless as a HID device.
    QCOMPARE(hidTransport.deviceName(), QStringLiteral("Unknown"));

    QSerialPort port;
    port.setPortName(QStringLiteral("ttyZ7"));
    QCOMPARE(QkwoProtocolHandler::deviceNameOf(&port, QkwoGlobal::SerialDevice), QStringLiteral("ttyZ7"));
    QCOMPARE(QkwoProtocolHandler::deviceNameOf(&port, QkwoGlobal::DeviceType(3)), QStringLiteral("Unknown"));
}

void tst_QkwoProtocolHandler::deleteLaterDeletes()
{
    Link link;
    // Created on the heap, as deleteLater() needs, and watched through a guarded pointer that
    // turns null once the event loop has deleted it.
    QPointer<QkwoProtocolHandler> transport = new ProbeTransport(link.near, QkwoGlobal::PipeDevice);
    transport->deleteLater();
    QTRY_VERIFY(transport.isNull());
}

QTEST_GUILESS_MAIN(tst_QkwoProtocolHandler)
#include "tst_qkwoprotocolhandler.moc"
