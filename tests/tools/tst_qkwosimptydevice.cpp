/*
 * Opens a pseudo-terminal as the simulator's port and plays the host at its slave end with plain
 * POSIX calls. Both ends live in one thread, so the simulator can react only while the event loop
 * runs; the QTRY macros and readHost see to that. The tests cover an exchange of frames, a host
 * that hangs up and comes back, and writes that no host takes.
 */
#include "qkwoframe.h"
#include "qkworeadersimulator.h"
#include "qkwosimdevicebinding.h"
#include "qkwosimmanualclock.h"
#include "qkwosimptydevice.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The limit in milliseconds for one wait. Waits end as soon as their condition holds, so only a
// failing test takes this long.
constexpr int Patience = 10000;

// Reads from the host's end until count bytes came, running the event loop
// so the simulator side can answer.
QByteArray readHost(int fd, int count)
{
    // The result may be shorter than count after a timeout, or longer when more bytes came with
    // the last read; the callers' comparison fails in both cases.
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count && timer.elapsed() < Patience) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A blocking read would stop the simulator in this same thread. Short turns of event
        // processing and polling, 10 ms each, let both sides progress.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A read that gives nothing or fails is no reason to stop: the loop tries again until
            // the time is up.
            if (n > 0)
                got.append(buffer, int(n));
        }
    }
    return got;
}

} // namespace

class tst_QkwoSimPtyDevice : public QObject
{
    Q_OBJECT

private slots:
    void answersThroughTheSlave();
    void hostHangUpAndReturn();
    void writesWithoutHostAreDropped();
    void hostThatDoesNotReadCannotGrowTheBuffer();
};

void tst_QkwoSimPtyDevice::answersThroughTheSlave()
{
    QkwoSimManualClock clock;
    QkwoReaderSimulator sim(&clock);
    QkwoSimPtyDevice pty;
    QString error;
    QVERIFY2(pty.openPty(&error), qPrintable(error));
    QVERIFY(pty.slavePath().startsWith(QLatin1String("/dev/pts/")));
    QVERIFY(QFileInfo::exists(pty.slavePath()));
    QkwoSimDeviceBinding binding(&sim, &pty);

    QSignalSpy connected(&pty, &QkwoSimPtyDevice::connected);
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps calls on the host's end from hanging the only thread.
    const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Patience);
    QVERIFY(pty.isHostConnected());
    // Raw mode: bytes such as 0x04 (EOF) and 0x03 (interrupt) pass untouched.
    const QByteArray request = QkwoFrame::build(0x01, 0x01);
    QCOMPARE(::write(fd, request.constData(), size_t(request.size())), ssize_t(request.size()));
    const QByteArray expected = QByteArray::fromHex("4b574f0101010204035a1c00010414");
    QCOMPARE(readHost(fd, expected.size()).toHex(), expected.toHex());
    ::close(fd);
}

void tst_QkwoSimPtyDevice::hostHangUpAndReturn()
{
    QkwoSimManualClock clock;
    QkwoReaderSimulator sim(&clock);
    QkwoSimPtyDevice pty;
    QVERIFY(pty.openPty());
    QkwoSimDeviceBinding binding(&sim, &pty);
    // This connection is made before the spies. Direct slots run in the order they were connected,
    // so once the spy has counted the hang-up, linkClosed has already run and the inventory can be
    // checked without another wait.
    connect(&pty, &QkwoSimPtyDevice::disconnected, &sim, &QkwoReaderSimulator::linkClosed);
    QSignalSpy connected(&pty, &QkwoSimPtyDevice::connected);
    QSignalSpy disconnected(&pty, &QkwoSimPtyDevice::disconnected);

    int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Patience);
    const QByteArray start = QkwoFrame::build(0x50, 0x02, QByteArray(1, '\x01'));
    QCOMPARE(::write(fd, start.constData(), size_t(start.size())), ssize_t(start.size()));
    QTRY_VERIFY_WITH_TIMEOUT(sim.isInventoryRunning(), Patience);
    ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, Patience);
    QVERIFY(!sim.isInventoryRunning());

    // The same device object, never reopened, must accept a second host at the same path; the
    // connected count therefore goes to 2.
    fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, Patience);
    const QByteArray request = QkwoFrame::build(0x01, 0x02);
    QCOMPARE(::write(fd, request.constData(), size_t(request.size())), ssize_t(request.size()));
    const QByteArray expected = QByteArray::fromHex("4b574f010102020403ff00000004af");
    QCOMPARE(readHost(fd, expected.size()).toHex(), expected.toHex());
    ::close(fd);
}

void tst_QkwoSimPtyDevice::writesWithoutHostAreDropped()
{
    QkwoSimPtyDevice pty;
    QVERIFY(pty.openPty());
    // Without a host the write still reports all 4096 bytes as taken, but keeps none of them, so
    // nothing piles up.
    QCOMPARE(pty.write(QByteArray(4096, 'x')), qint64(4096));
    QCOMPARE(pty.bytesToWrite(), qint64(0));
    pty.close();
    QVERIFY(!pty.isOpen());
    // QIODevice itself refuses the write and warns. The expected message must be announced before
    // the call, and the test fails if it does not appear.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QkwoSimPtyDevice): device not open");
    QCOMPARE(pty.write("x"), qint64(-1));
}

void tst_QkwoSimPtyDevice::hostThatDoesNotReadCannotGrowTheBuffer()
{
    QkwoSimPtyDevice pty;
    QVERIFY(pty.openPty());
    QSignalSpy connected(&pty, &QkwoSimPtyDevice::connected);
    const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Patience);
    // Three writes of 1 MiB go to a host that never reads. Each must report its full size, while
    // what is kept for sending stays above zero and within MaxPendingWrite.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(pty.write(QByteArray(1 << 20, 'x')), qint64(1 << 20));
    QVERIFY(pty.bytesToWrite() > 0);
    QVERIFY(pty.bytesToWrite() <= QkwoSimPtyDevice::MaxPendingWrite);
    ::close(fd);
}

QTEST_GUILESS_MAIN(tst_QkwoSimPtyDevice)
#include "tst_qkwosimptydevice.moc"
