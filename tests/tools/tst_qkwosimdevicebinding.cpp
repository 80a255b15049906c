/*
 * Each test builds a fresh simulator on a manual clock, binds it to a device and checks replies,
 * state or closing. Three tests use a loopback TCP pair from connectPair(), which must succeed
 * before the binding is made; the fourth binds an in-memory buffer.
 */
#include "qkwoframe.h"
#include "qkworeadersimulator.h"
#include "qkwosimdevicebinding.h"
#include "qkwosimmanualclock.h"

#include <QBuffer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Real sockets on loopback; waits are generous for a loaded machine.
constexpr int Patience = 10000;

} // namespace

class tst_QkwoSimDeviceBinding : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answersOverTcp();
    void bytesWaitingBeforeBinding();
    void readerClosesTheLink();
    void hostClosesTheLink();

private:
    QkwoSimManualClock *clock = nullptr;
    QkwoReaderSimulator *sim = nullptr;
    QTcpServer *server = nullptr;
    QTcpSocket *host = nullptr;
    // Owned by the server, as its pending connection; the QPointer turns null when that socket is
    // destroyed.
    QPointer<QTcpSocket> reader;

    bool connectPair();
};

void tst_QkwoSimDeviceBinding::init()
{
    clock = new QkwoSimManualClock;
    sim = new QkwoReaderSimulator(clock);
    server = new QTcpServer;
    host = new QTcpSocket;
    reader.clear();
}

void tst_QkwoSimDeviceBinding::cleanup()
{
    // Bindings are locals of the tests, so they are gone by now. Deleting the server also deletes
    // the reader socket, and the simulator goes before the clock it was given.
    delete host;
    delete server;
    delete sim;
    delete clock;
}

bool tst_QkwoSimDeviceBinding::connectPair()
{
    // Port 0 lets the system pick a free port, so parallel runs don't collide.
    if (!server->listen(QHostAddress::LocalHost, 0))
        return false;
    host->connectToHost(QHostAddress::LocalHost, server->serverPort());
    if (!host->waitForConnected(Patience) || !server->waitForNewConnection(Patience))
        return false;
    reader = server->nextPendingConnection();
    return reader != nullptr;
}

void tst_QkwoSimDeviceBinding::answersOverTcp()
{
    QVERIFY(connectPair());
    QkwoSimDeviceBinding binding(sim, reader);
    QCOMPARE(binding.device(), reader.data());
    const QByteArray request = QkwoFrame::build(0x01, 0x01) + QkwoFrame::build(0x01, 0x02);
    // The cut after five bytes delivers the first request in two pieces, with the second request
    // directly behind it.
    host->write(request.left(5));
    host->flush();
    // Runs the event loop so the first piece can arrive alone.
    QTest::qWait(20);
    host->write(request.mid(5));
    const QByteArray expected = QByteArray::fromHex("4b574f0101010204035a1c00010414"
                                                    "4b574f010102020403ff00000004af");
    QByteArray got;
    // The condition is re-evaluated on every poll, so got gathers replies that arrive in parts.
    QTRY_VERIFY_WITH_TIMEOUT((got += host->readAll()).size() >= expected.size(), Patience);
    QCOMPARE(got.toHex(), expected.toHex());
}

void tst_QkwoSimDeviceBinding::bytesWaitingBeforeBinding()
{
    QBuffer buffer;
    buffer.setData(QkwoFrame::build(0x01, 0x07));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QByteArray sent;
    // Connected before the binding exists, because the reply is expected during its construction:
    // no event loop runs before the comparison.
    connect(sim, &QkwoReaderSimulator::transmit, this, [&](const QByteArray &b) { sent += b; });
    QkwoSimDeviceBinding binding(sim, &buffer);
    QCOMPARE(sent, QkwoFrame::build(0x01, 0x07, QByteArray(1, '\0')));
}

void tst_QkwoSimDeviceBinding::readerClosesTheLink()
{
    QVERIFY(connectPair());
    QkwoSimDeviceBinding binding(sim, reader);
    QSignalSpy closed(&binding, &QkwoSimDeviceBinding::closed);
    QSignalSpy hostGone(host, &QTcpSocket::disconnected);
    host->write(QkwoFrame::build(0x50, 0x02, QByteArray(1, '\x01')));
    QTRY_VERIFY_WITH_TIMEOUT(sim->isInventoryRunning(), Patience);
    sim->closeLink();
    // Checked without waiting: closed must be emitted within closeLink(), while the host learns of
    // it through the event loop.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!sim->isInventoryRunning());
    QTRY_COMPARE_WITH_TIMEOUT(hostGone.count(), 1, Patience);
}

void tst_QkwoSimDeviceBinding::hostClosesTheLink()
{
    QVERIFY(connectPair());
    QkwoSimDeviceBinding binding(sim, reader);
    QSignalSpy closed(&binding, &QkwoSimDeviceBinding::closed);
    host->write(QkwoFrame::build(0x50, 0x02, QByteArray(1, '\x01')) + QkwoFrame::build(0x03, 0x02,
                                                                                      QByteArray::fromHex("0203e8")));
    // 0x03e8 is 1000. This frame follows the inventory start, so seeing its effect means both were
    // handled.
    QTRY_COMPARE_WITH_TIMEOUT(sim->heartbeatInterval(), 1000, Patience);
    QVERIFY(sim->isInventoryRunning());
    host->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, Patience);
    QVERIFY(!sim->isInventoryRunning());
    QCOMPARE(sim->heartbeatInterval(), 0);
    // Whatever the reader would still send goes nowhere.
    sim->receive(QkwoFrame::build(0x01, 0x01));
    QCOMPARE(closed.count(), 1);
}

QTEST_GUILESS_MAIN(tst_QkwoSimDeviceBinding)
#include "tst_qkwosimdevicebinding.moc"
