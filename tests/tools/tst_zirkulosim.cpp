/*
 * Tests the reader simulator from outside, as a host would meet it: by its command line, its first
 * line of output, and the frames it answers over TCP or a pseudo terminal. Each test starts its
 * own process, so they share no state and can run in any order. Where a link is needed, start()
 * returns the line that names the port or device, the test connects there and compares raw bytes,
 * and stop() demands an orderly exit. Ground truth is read only after that exit.
 */
#include "qkwoframe.h"
#include "qkwosimgroundtruth.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The executable under test, from the build.
const QString Program = QStringLiteral(ZIRKULO_SIM);
// Milliseconds. An upper limit for each wait, not a pause: the waits end as soon as their
// condition holds.
constexpr int Patience = 15000;

// Collects bytes until `count` have come, the peer hangs up, or time runs out. The result may be
// shorter, and also longer, as whatever has arrived is taken; comparing it whole therefore catches
// surplus bytes too.
QByteArray readFrom(QTcpSocket &socket, int count)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count && timer.elapsed() < Patience) {
        // Short slices let the loop look at the clock and the connection again.
        socket.waitForReadyRead(100);
        got += socket.readAll();
        // Checked after readAll(), so bytes sent just before the peer closed are kept.
        if (socket.state() == QAbstractSocket::UnconnectedState)
            break;
    }
    return got;
}

} // namespace

class tst_ZirkuloSim : public QObject
{
    Q_OBJECT

private slots:
    void badCommandLine_data();
    void badCommandLine();
    void unusableGroundTruthFile();
    void help();
    void listenOnAnyPort();
    void oneHostAtATime();
    void pty();

private:
    // Starts the simulator and returns its first line of output.
    QString start(QProcess &process, const QStringList &arguments);
    // Asks the process to end and checks that it does so by itself with code 0. A failed check in
    // here returns only from this helper, not from the calling test.
    void stop(QProcess &process);
};

QString tst_ZirkuloSim::start(QProcess &process, const QStringList &arguments)
{
    process.start(Program, arguments);
    if (!process.waitForStarted(Patience))
        return QString();
    QElapsedTimer timer;
    timer.start();
    // Waits for a whole line, since output may come in pieces. The state check ends the wait early
    // if the program has already quit; the line returned is then whatever it printed, perhaps
    // nothing.
    while (!process.canReadLine() && timer.elapsed() < Patience && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    return QString::fromLocal8Bit(process.readLine());
}

void tst_ZirkuloSim::stop(QProcess &process)
{
    process.terminate();
    QVERIFY(process.waitForFinished(Patience));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void tst_ZirkuloSim::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    // No link is chosen at all. Most rows below include --pty so that the link is in order and
    // only the named mistake can cause the refusal.
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("unknown option") << QStringList{"--pty", "--frobnicate"};
    // A terminal and a TCP port exclude each other, though each is valid alone.
    QTest::newRow("both links") << QStringList{"--pty", "--listen", "127.0.0.1:0"};
    QTest::newRow("bad address") << QStringList{"--listen", "somewhere:1"};
    QTest::newRow("bad port") << QStringList{"--listen", "127.0.0.1:http"};
    QTest::newRow("bad type") << QStringList{"--pty", "--type", "tov-kx1:dunox"};
    QTest::newRow("bad tags") << QStringList{"--pty", "--tags", "lots"};
    QTest::newRow("bad lap") << QStringList{"--pty", "--lap-seconds", "-3"};
    QTest::newRow("bad fault") << QStringList{"--pty", "--fault", "late,delay=soon"};
    QTest::newRow("stray argument") << QStringList{"--pty", "now"};
}

void tst_ZirkuloSim::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(Program, arguments);
    // If the program accepted the bad arguments it would keep running, and the test would fail
    // here.
    QVERIFY(process.waitForFinished(Patience));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QByteArray err = process.readAllStandardError();
    // With the next two checks this pins the error to exactly one line: it starts with the
    // program's name, ends in a newline and contains no other.
    QVERIFY2(err.startsWith("zirkulo-sim: "), err.constData());
    QVERIFY(err.endsWith('\n'));
    QCOMPARE(err.count('\n'), 1);
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void tst_ZirkuloSim::unusableGroundTruthFile()
{
    QProcess process;
    process.start(Program, {"--listen", "127.0.0.1:0", "--ground-truth", "/nonexistent/dir/gt.txt"});
    QVERIFY(process.waitForFinished(Patience));
    // 1, not 2: the command line is valid, but the file can't be created because its folder
    // doesn't exist.
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardError().count('\n'), 1);
}

void tst_ZirkuloSim::help()
{
    QProcess process;
    process.start(Program, {"--help"});
    QVERIFY(process.waitForFinished(Patience));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    // The missing word doubles as the failure message.
    for (const char *word : {"--listen", "--pty", "--type", "--ground-truth", "--fault", "--seed"})
        QVERIFY2(out.contains(word), word);
}

void tst_ZirkuloSim::listenOnAnyPort()
{
    QTemporaryDir dir;
    const QString truth = dir.filePath(QStringLiteral("truth.txt"));
    QProcess process;
    // Port 0 lets the system pick a free one, so parallel runs don't collide; the real number has
    // to be read from the output.
    const QString line = start(process, {"--listen", "127.0.0.1:0", "--type", "nuv-kx2:dunox", "--tags", "2",
                                         "--burst-window", "100", "--ground-truth", truth});
    // Anchored at both ends, newline included, because other programs may parse this line.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^listening 127\\.0\\.0\\.1:(\\d+)\\n$")).match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line));
    const quint16 port = quint16(m.captured(1).toUInt());
    QVERIFY(port != 0);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(Patience));
    socket.write(QkwoFrame::build(0x01, 0x02));
    const QByteArray type = QkwoFrame::build(0x01, 0x02, QByteArray::fromHex("02000005"));
    QCOMPARE(readFrom(socket, type.size()).toHex(), type.toHex());

    // Both tags pass within the first second; each passage ends 100 ms later.
    socket.write(QkwoFrame::build(0x50, 0x02, QByteArray(1, '\x01')));
    // Waits for 203 bytes: 23 besides the reports, and 2 tags times 3 reports of 30 bytes, which
    // is 180.
    const QByteArray reports = readFrom(socket, 12 + 11 + 2 * 3 * 30);
    // Counts the reports by the bytes they begin with, so their tag data and times don't matter.
    QCOMPARE(reports.count(QByteArray::fromHex("4b574f01900202")), 6);
    socket.disconnectFromHost();

    // The process must have ended before its truth file is loaded.
    stop(process);
    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    QCOMPARE(passages.size(), 2);
    // The reads noted for both passages must add up to the six reports the host received, however
    // they are shared out.
    QCOMPARE(passages.at(0).reads + passages.at(1).reads, 6);
}

void tst_ZirkuloSim::oneHostAtATime()
{
    QProcess process;
    const QString line = start(process, {"--listen", "127.0.0.1:0"});
    // Takes what follows the last colon. An unexpected line gives 0, which the next check refuses.
    const quint16 port = quint16(line.trimmed().section(QLatin1Char(':'), -1).toUInt());
    QVERIFY2(port != 0, qPrintable(line));
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(first.waitForConnected(Patience));
    first.write(QkwoFrame::build(0x01, 0x01));
    // Waiting for the answer makes sure the first host is being served before the second one
    // knocks.
    QCOMPARE(readFrom(first, 15).size(), 15);

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(second.waitForConnected(Patience));
    // The connection may be accepted and closed at once. waitForDisconnected() returns false on a
    // socket that is already unconnected, so the state is looked at first.
    QVERIFY(second.state() == QAbstractSocket::UnconnectedState || second.waitForDisconnected(Patience));

    // The first host is still served, and once it leaves the next one is.
    first.write(QkwoFrame::build(0x01, 0x01));
    QCOMPARE(readFrom(first, 15).size(), 15);
    first.disconnectFromHost();
    QTcpSocket third;
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    // The simulator may not yet have noticed that the first host left and may turn this one away
    // as well. readFrom() then returns nothing and the loop tries again.
    while (answer.isEmpty() && timer.elapsed() < Patience) {
        // Drops the refused connection, so the socket can connect anew.
        third.abort();
        third.connectToHost(QHostAddress::LocalHost, port);
        if (!third.waitForConnected(Patience))
            break;
        third.write(QkwoFrame::build(0x01, 0x01));
        answer = readFrom(third, 15);
    }
    QCOMPARE(answer.toHex(), QByteArray("4b574f0101010204035a1c00010414"));
    stop(process);
}

void tst_ZirkuloSim::pty()
{
    QProcess process;
    const QString line = start(process, {"--pty", "--reader-id", "00c0ffee"});
    QVERIFY2(line.startsWith(QLatin1String("pty /dev/pts/")) && line.endsWith(QLatin1Char('\n')), qPrintable(line));
    // Skips the four characters of "pty " and the newline, leaving the device path.
    const QByteArray path = line.mid(4).trimmed().toLocal8Bit();
    // O_NOCTTY keeps the device from becoming the test's controlling terminal; O_NONBLOCK keeps a
    // silent simulator from hanging the read.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const QByteArray request = QkwoFrame::build(0x01, 0x01);
    QCOMPARE(::write(fd, request.constData(), size_t(request.size())), ssize_t(request.size()));
    // The answer must carry the id given with --reader-id, so the option is tested along with the
    // link.
    const QByteArray expected = QkwoFrame::build(0x01, 0x01, QByteArray::fromHex("00c0ffee"));
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    // The answer may come in several pieces. A read that yields nothing is simply tried again
    // until the time is up.
    while (got.size() < expected.size() && timer.elapsed() < Patience) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, int(n));
        }
    }
    ::close(fd);
    // Compared only after the descriptor is closed, since a failing comparison leaves the function
    // at once.
    QCOMPARE(got.toHex(), expected.toHex());
    stop(process);
}

QTEST_GUILESS_MAIN(tst_ZirkuloSim)
#include "tst_zirkulosim.moc"
