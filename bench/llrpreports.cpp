/*
 * Measures two things about LlrpReader: how many tag reports per second it delivers, and how long
 * it takes to read again after its reader dies. For throughput, a thread in this process plays the
 * reader and sends a prepared stream over loopback, and the reads that come out are matched to it
 * by the index in each EPC. For reconnects, a zirkulo-sim process is killed and started again on
 * the same port. Both parts wait by running the event loop of the calling thread, so a
 * QCoreApplication must exist. They fill separate fields of one result, so a failure in the first
 * does not stop the second.
 */
#include "llrpreports.h"

#include "llrpframe.h"
#include "llrpframesplitter.h"
#include "llrpreader.h"
#include "llrpreadermessages.h"
#include "qkwoglobal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>

namespace {

// A busy two-core machine gets its time.
constexpr int Patience = 20000;

// The bench's tags: a prefix no simulated tag has, then the report's index.
const QByteArray EpcPrefix = QByteArray::fromHex("be4c000000000000");

// Twelve bytes: eight of prefix, then four of index. The read handler in measureThroughput relies
// on this layout to get the index back.
QByteArray epcOf(quint32 index)
{
    QByteArray epc = EpcPrefix;
    LlrpFrame::putU32(epc, index);
    return epc;
}

// The clock behind it counts milliseconds, so the last three digits are always zero.
quint64 utcNowUs()
{
    return quint64(QDateTime::currentMSecsSinceEpoch()) * 1000;
}

// Runs the event loop of this thread until the condition holds or the time
// is up.
template <typename Condition>
bool waitUntil(Condition condition, int ms)
{
    // The condition is tested before the deadline, so one that already holds returns true without
    // running any events, even with no time left.
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// An LLRP reader reduced to what the throughput needs: the connection
// event, a success for every request of LlrpReader's setup, then, once told
// to, the prepared stream of reports as fast as the socket takes it. It
// blocks on its socket in its own thread, since LlrpReader's requests block
// the bench's.
class ReportPeer : public QThread
{
public:
    explicit ReportPeer(const QByteArray &stream) : m_stream(stream) {}

    // Blocks until run() is listening or has failed to; 0 means failure. Call it once per peer:
    // run() releases the semaphore a single time, so a second call would never return.
    quint16 waitForPort()
    {
        m_ready.acquire();
        return m_port;
    }
    void send() { m_go.store(true); }
    void finish() { m_stop.store(true); }
    // The string has no lock. Read it after waitForPort() has returned 0 or after wait(), when the
    // thread no longer writes it.
    QString failure() const { return m_failure; }

protected:
    void run() override
    {
        // Server and socket are created inside run() so that they belong to the thread that blocks
        // on them.
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            m_failure = server.errorString();
            // Released on failure too, or waitForPort() would hang. The port and the failure text
            // are written before their release, which makes them visible to the thread that
            // acquires.
            m_ready.release();
            return;
        }
        m_port = server.serverPort();
        m_ready.release();
        if (!server.waitForNewConnection(Patience)) {
            m_failure = QStringLiteral("LlrpReader did not connect");
            return;
        }
        // The server is the socket's parent. Declared after it, the socket is destroyed first and
        // leaves the parent's list, so it is not deleted twice.
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        quint32 id = 1;
        write(*socket, LlrpReaderMessages::connectionEvent(id++, utcNowUs()));
        LlrpFrameSplitter splitter;
        bool sent = false;
        while (!m_stop.load() && socket->state() == QAbstractSocket::ConnectedState) {
            if (m_go.load() && !sent) {
                write(*socket, m_stream);
                sent = true;
            }
            // The short timeout bounds how late a change of m_go or m_stop is noticed. An idle
            // peer may therefore start the stream about 10 ms after send(), and that delay is part
            // of the measured time.
            if (!socket->waitForReadyRead(10))
                continue;
            // TCP keeps no message borders: one read may yield several messages or no complete
            // one.
            for (const QByteArray &message : splitter.feed(socket->readAll())) {
                LlrpFrame::Header header;
                LlrpFrame::readHeader(message, header);
                const QByteArray answer = answerTo(header);
                if (!answer.isEmpty())
                    write(*socket, answer);
                // The answer has already been drained by write(), so the reader gets its response
                // before the connection goes down.
                if (header.type == LlrpFrame::CloseConnection) {
                    socket->disconnectFromHost();
                    return;
                }
            }
        }
    }

private:
    static void write(QTcpSocket &socket, const QByteArray &bytes)
    {
        // No event loop runs in this thread, so buffered bytes leave only while something waits on
        // the socket. A lost connection ends the loop with bytes still unsent.
        socket.write(bytes);
        while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState)
            socket.waitForBytesWritten(1000);
    }

    static QByteArray answerTo(const LlrpFrame::Header &header)
    {
        using namespace LlrpFrame;
        switch (header.type) {
        case GetReaderCapabilities: {
            LlrpReaderMessages::Capabilities caps;
            caps.antennaCount = 4;
            caps.hasUtcClock = true;
            caps.firmware = QStringLiteral("zirkulo-bench");
            return LlrpReaderMessages::capabilitiesResponse(header.messageId, caps);
        }
        case SetReaderConfig:
            return LlrpReaderMessages::statusResponse(SetReaderConfigResponse, header.messageId, {});
        case CloseConnection:
            return LlrpReaderMessages::statusResponse(CloseConnectionResponse, header.messageId, {});
        case AddRoSpec:
        case DeleteRoSpec:
        case StartRoSpec:
        case StopRoSpec:
        case EnableRoSpec:
        case DisableRoSpec:
            // Each of these is answered by the type ten above it.
            return LlrpReaderMessages::statusResponse(quint16(header.type + 10), header.messageId, {});
        // An empty array means no answer; run() then writes nothing.
        case KeepaliveAck:
            return QByteArray();
        default:
            return LlrpReaderMessages::errorMessage(header.messageId,
                                                    LlrpReaderMessages::Status{109, messageName(header.type)});
        }
    }

    const QByteArray m_stream;
    QSemaphore m_ready;
    quint16 m_port = 0;
    // Set by the bench's thread and polled by run(), hence atomic.
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_stop{false};
    QString m_failure;
};

// The whole stream is encoded before the peer starts, so the timed part holds sending, decoding
// and delivery but not the building of reports.
void measureThroughput(int count, LlrpReports::Result &result)
{
    result.reports = count;
    const quint64 utc = utcNowUs();
    QByteArray stream;
    for (int i = 0; i < count; ++i) {
        LlrpReaderMessages::TagReport report;
        report.epc = epcOf(quint32(i));
        report.hasAntenna = true;
        // Cycles through antennas 1 to 4, matching the announced count: index 3 gives 4, index 4
        // gives 1 again.
        report.antennaId = quint16(1 + i % 4);
        report.hasPeakRssi = true;
        report.peakRssi = -55;
        report.hasFirstSeenUtc = true;
        report.firstSeenUtcMicroseconds = utc + quint64(i);
        const QByteArray message = LlrpReaderMessages::accessReport(quint32(1000 + i), {report});
        // Sized from the first message, to spare repeated copying while the stream grows.
        if (stream.isEmpty())
            stream.reserve(message.size() * count);
        stream.append(message);
    }

    ReportPeer peer(stream);
    peer.start();
    const quint16 port = peer.waitForPort();
    if (port == 0) {
        result.failure = QStringLiteral("no peer: %1").arg(peer.failure());
        peer.wait();
        return;
    }
    QVector<quint8> seen(count, 0);
    int distinct = 0, duplicated = 0, foreign = 0;
    {
        LlrpReader reader(QStringLiteral("127.0.0.1"), port);
        // The peer sends no keepalives; the link is loopback.
        reader.setKeepaliveIntervalMs(0);
        reader.setResponseTimeoutMs(Patience);
        QObject::connect(&reader, &QkwoReaderInterface::cyclicInventory, &reader,
                         [&](const QkwoGlobal::TagReadEvent &read) {
                             // A tag of another length gets the index count, one past the last
                             // valid one, so the test below counts it as foreign.
                             const quint32 index = read.tagId.size() == EpcPrefix.size() + 4
                                                       ? LlrpFrame::u32At(read.tagId, EpcPrefix.size())
                                                       : quint32(count);
                             if (!read.tagId.startsWith(EpcPrefix) || index >= quint32(count))
                                 ++foreign;
                             else if (seen[int(index)]++)
                                 ++duplicated;
                             else
                                 ++distinct;
                         });
        if (reader.initDevice() != QkwoGlobal::OK || reader.startCyclicInventory(0) != QkwoGlobal::OK) {
            result.failure = reader.errorString();
        } else {
            // Started before send(), so no report can arrive untimed.
            QElapsedTimer timer;
            timer.start();
            peer.send();
            const bool all = waitUntil([&] { return distinct == count; }, 120000);
            const qint64 ns = timer.nsecsElapsed();
            // 50000 reports in 0.5 s are 50000 * 1e9 / 5e8 = 100000 per second. When the wait
            // times out no rate is set, and the loss below tells how many are absent.
            if (all)
                result.reportsPerSecond = count * 1e9 / double(ns);
            // Late duplicates would show within a moment.
            waitUntil([] { return false; }, 100);
            // Taken after the extra wait, so a report arriving in it no longer counts as lost: 997
            // distinct of 1000 leave 3.
            result.lost = count - distinct;
            result.duplicated = duplicated;
            if (foreign)
                result.failure = QStringLiteral("%1 reads of tags never sent").arg(foreign);
            reader.closeConnection();
        }
    }
    // Needed when setup failed and no CloseConnection was sent; otherwise the peer's loop would
    // run on while the connection stays up.
    peer.finish();
    peer.wait();
    // A failure seen on the reader's side takes precedence over the peer's.
    if (result.failure.isEmpty() && !peer.failure().isEmpty())
        result.failure = peer.failure();
}

// zirkulo-sim --protocol llrp on 127.0.0.1:port (0: any); the port it
// listens on, 0 when it did not start.
quint16 startSimulator(QProcess &process, quint16 port)
{
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/simulator/zirkulo-sim");
    // Only stderr is passed through; stdout stays with this process, which reads the port from it.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {QStringLiteral("--protocol"), QStringLiteral("llrp"), QStringLiteral("--listen"),
                            QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--tags"), QStringLiteral("20"),
                            QStringLiteral("--lap-seconds"), QStringLiteral("1"), QStringLiteral("--spread"),
                            QStringLiteral("0.2"), QStringLiteral("--first-window"), QStringLiteral("100"),
                            QStringLiteral("--burst-window"), QStringLiteral("50")});
    if (!process.waitForStarted(Patience))
        return 0;
    QDeadlineTimer deadline(Patience);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(20);
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    if (!line.startsWith(QLatin1String("listening ")))
        return 0;
    // The text after the last colon is the port, so a line ending in ":40123" gives 40123. Text
    // that is no number gives 0, the same as a failed start.
    return quint16(line.section(QLatin1Char(':'), -1).toUInt());
}

// A new LlrpReader on the port, set up and in inventory; tries again while
// the reader is not there yet. Null when the time ran out.
std::unique_ptr<LlrpReader> connectReader(quint16 port, int *reads, int ms)
{
    // Checked between attempts only, so an attempt already under way can outlast ms. The counter
    // behind reads must outlive the returned reader.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        std::unique_ptr<LlrpReader> reader(new LlrpReader(QStringLiteral("127.0.0.1"), port));
        reader->setKeepaliveIntervalMs(300);
        reader->setResponseTimeoutMs(Patience);
        QObject::connect(reader.get(), &QkwoReaderInterface::cyclicInventory, reader.get(),
                         [reads](const QkwoGlobal::TagReadEvent &) { ++*reads; });
        if (reader->initDevice() == QkwoGlobal::OK && reader->startCyclicInventory(0) == QkwoGlobal::OK)
            return reader;
        reader.reset();
        QThread::msleep(20);
    }
    return nullptr;
}

// One sample runs from just before the kill to the first read through a new reader, so it includes
// the simulator's restart and the noticing of the loss. A failed round ends the series, and the
// samples before it still count.
void measureReconnect(int rounds, LlrpReports::Result &result)
{
    std::unique_ptr<QProcess> sim(new QProcess);
    const quint16 port = startSimulator(*sim, 0);
    if (port == 0) {
        result.reconnectFailure = QStringLiteral("zirkulo-sim did not start listening");
        return;
    }
    int reads = 0;
    std::unique_ptr<LlrpReader> reader = connectReader(port, &reads, Patience);
    QVector<double> samples;
    for (int round = 0; round < rounds && reader; ++round) {
        if (!waitUntil([&] { return reads > 0; }, Patience)) {
            result.reconnectFailure = QStringLiteral("no reads before the kill");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        ::kill(pid_t(sim->processId()), SIGKILL);
        // The old process must be gone before the new one asks for the same port.
        sim->waitForFinished(Patience);
        sim.reset(new QProcess);
        if (startSimulator(*sim, port) != port) {
            result.reconnectFailure = QStringLiteral("zirkulo-sim did not listen on port %1 again").arg(port);
            reader.reset();
            break;
        }
        LlrpReader *old = reader.get();
        if (!waitUntil([old] { return old->removed(); }, Patience)) {
            result.reconnectFailure = QStringLiteral("the link loss went unnoticed");
            break;
        }
        // The old reader goes before the counter is cleared, so none of its reads can pass for a
        // read after the restart.
        reader.reset();
        reads = 0;
        reader = connectReader(port, &reads, Patience);
        if (!reader || !waitUntil([&] { return reads > 0; }, Patience)) {
            result.reconnectFailure = QStringLiteral("no reads after the restart");
            break;
        }
        samples.append(timer.nsecsElapsed() / 1e6);
    }
    reader.reset();
    sim->terminate();
    sim->waitForFinished(Patience);
    result.reconnects = samples.size();
    if (!samples.isEmpty()) {
        std::sort(samples.begin(), samples.end());
        // The upper median: of five sorted samples the third, of four also the third.
        result.reconnectMs = samples.at(samples.size() / 2);
        result.reconnectMaxMs = samples.last();
    }
}

} // namespace

LlrpReports::Result LlrpReports::run(int reports, int reconnects)
{
    Result result;
    measureThroughput(reports, result);
    measureReconnect(reconnects, result);
    return result;
}
