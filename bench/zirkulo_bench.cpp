// Figures of the tag path, printed as a table and, as the last line, one
// JSON object:
//  - parse: the byte-wise parser with its checksum check and dispatch into
//    the cyclic-inventory interrupt (decode and queued signal included), fed
//    a stream of cyclic-inventory frames in random chunks; the decoder alone;
//  - e2e: a sender thread streams tag reports over TCP loopback into a reader
//    attached through the reader manager, on to the lap table model and the
//    export file; throughput at full speed and latency at 1,000 reports/s;
//  - model: cost of one observation at 1k/10k/100k tags against a linear
//    search, the refresh tick at 10k tags, resident memory of 100k tags;
//  - startup: main() to the main window shown; attach: a simulated reader
//    on a pty to the reader manager's gotReader;
//  - replay: zirkulo-reader replay of a journal of 1,000,000 reads of 10,000
//    riders, run as a child: time per read and its peak resident memory;
//  - web: a new passing from the publish of the live results to its event
//    read by each of 200 pages following the push stream;
//  - webhub: what a publish of the live results costs the race's thread at
//    10,000 riders, 40 of them with a new lap since the last one, and the
//    changes event when each of the 40 passes 200 others;
//  - passage: a passage's time by its first read, its strongest and the fit
//    of its reads' RSSI against the exact crossing of the simulator's read
//    zone, 1,000 crossings at 15 and at 40 km/h; the fit's cost;
//  - llrp: tag reports of an LLRP peer on loopback through LlrpReader to
//    read events, none lost; an LLRP simulator killed and started again
//    during inventory until reads flow through a new LlrpReader.
// Run by hand; not part of ctest.
#include "qkwoframe.h"
#include "qkwoglobal.h"
#include "qkwopipe.h"
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotagreport.h"
#include "qkwotrace.h"

#include "qkworeaderinterface.h"
#include "qkworeadermanager.h"
#include "qkworeadersimulator.h"
#include "qkwosimdevicebinding.h"
#include "qkwosimrealclock.h"
#include "tag.h"
#include "tagtablemodel.h"
#include "race.h"
#include "racejournal.h"
#include "racejournalactions.h"
#include "racejournalentry.h"
#include "racejournalreader.h"
#include "raceread.h"
#include "racerebuild.h"
#include "racesettings.h"
#include "readeraddress.h"
#include "zirkulo.h"

#include "llrpreports.h"
#include "massrace.h"
#include "residentmemory.h"
#include "soakrace.h"
#include "mqttpassings.h"
#include "passagefit.h"
#include "webhub.h"
#include "webupdates.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Length in seconds of the parser and decoder loops. Both test the clock only between whole
// batches, so a run ends a little after this time, and the rates are taken from measured time, not
// from this constant.
const double secondsPerRun = 3.0;

// Global because benchStartup reads it long after main() has set it going. Whatever main() runs
// before benchStartup is counted in the start-up figure.
QElapsedTimer processTimer; // started first thing in main()

// The using declaration in the public section lets benchParser call computeData directly, so the
// bytes reach the parser without passing through a device.
class BenchHandler : public QkwoProtocolHandlerKWO
{
public:
    using QkwoProtocolHandlerKWO::QkwoProtocolHandlerKWO;
    using QkwoProtocolHandlerKWO::computeData;
};

// What a reader sends per tag during cyclic inventory: id, RSSI, antenna.
QByteArray tagReport(quint32 n)
{
    // 19 bytes in all: two bytes ahead of the id, of which 0x0c is its length of 12, the id
    // itself, then 02 with the two RSSI bytes and 05 with the antenna number. The decoder has to
    // accept this layout, or benchDecoder complains and no reports get through the other parts.
    QByteArray payload = QByteArray::fromHex("010c");
    // The last four of the twelve id bytes are left uninitialised here and filled by the loop
    // below, so the loop has to cover all four.
    payload += QByteArray::fromHex("e28011700000020f") + QByteArray(4, Qt::Uninitialized);
    // The tag number goes in high byte first: 1000042 becomes 00 0f 42 6a at id bytes 8 to 11. The
    // receiving lambdas of benchEndToEnd and benchStampError read it back from the same offset and
    // in the same order, so the three places change together.
    for (int i = 0; i < 4; ++i)
        payload[2 + 8 + i] = char(n >> (8 * (3 - i)));
    // The same RSSI bytes and antenna that readEvent() puts into an event directly, so a report
    // that went through the decoder and one made for the model alone carry alike values.
    payload += QByteArray::fromHex("02ffc2" "0501");
    return payload;
}

// Cuts a stream of frames without regard to where they begin and end, so the parser meets split
// headers, split payloads and several frames in one chunk. The stream's length comes back through
// bytes, which benchParser needs for its MB/s.
QList<QByteArray> chunkedStream(int frames, QRandomGenerator &random, qint64 &bytes)
{
    QByteArray stream;
    for (int i = 0; i < frames; ++i)
        stream += QkwoFrame::build(0x90, 0x02, tagReport(quint32(i)));
    bytes = stream.size();
    QList<QByteArray> chunks;
    for (int offset = 0; offset < stream.size();) {
        // bounded() leaves out its upper limit, so chunks are 1 to 511 bytes long. At least 1 is
        // needed for the offset to move on and the loop to end.
        const int n = random.bounded(1, 512);
        // mid() stops at the end of the stream, so the last chunk may be shorter than n. The
        // offset then passes the size, which ends the loop.
        chunks << stream.mid(offset, n);
        offset += n;
    }
    return chunks;
}

// The two rates refer to the time spent parsing, while delivered counts the signals received over
// the whole run.
struct ParseResult
{
    double mbPerSecond;
    double framesPerSecond;
    qint64 delivered;
};

ParseResult benchParser()
{
    auto *near = new QkwoPipe(QStringLiteral("bench"));
    // The far end receives nothing worth reading here. It exists so that the handler's device is
    // an open, linked pipe, while the frames are handed to computeData directly.
    QkwoPipe far(QStringLiteral("far"));
    QkwoPipe::link(near, &far);
    near->open(QIODevice::ReadWrite);
    far.open(QIODevice::ReadWrite);
    BenchHandler handler(near, QkwoGlobal::PipeDevice);
    // Counted on this thread as the events are processed, so it lags behind the parser until
    // processEvents() has run.
    qint64 delivered = 0;
    QObject::connect(&handler, &QkwoProtocolHandlerKWO::cyclicInventory,
                     [&delivered](const QkwoGlobal::TagEvent &) { ++delivered; });

    // A fixed seed gives the same chunk boundaries on each start, which keeps figures of different
    // runs comparable.
    QRandomGenerator random{2024};
    const int framesPerStream = 20000;
    qint64 streamBytes = 0;
    // The stream is built once, ahead of the timing, and parsed again in each pass, so building
    // frames and cutting chunks cost the figure nothing.
    const QList<QByteArray> chunks = chunkedStream(framesPerStream, random, streamBytes);

    qint64 parseNs = 0, frames = 0, bytes = 0;
    QElapsedTimer wall;
    wall.start();
    // The wall clock decides when to stop, though only parseNs enters the rates. Time spent
    // delivering events therefore shortens the measured part but does not distort it. Draining
    // after each pass also keeps the backlog to the events of one pass of 20,000 frames.
    while (wall.elapsed() < qint64(secondsPerRun * 1000)) {
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &chunk : chunks)
            handler.computeData(chunk);
        // Whole streams are added, never parts of one, so frames and bytes match the time just
        // measured exactly.
        parseNs += timer.nsecsElapsed();
        frames += framesPerStream;
        bytes += streamBytes;
        // Delivery belongs to the receiving thread; it is not timed here.
        QCoreApplication::processEvents();
    }
    // Takes up what the last pass may still have queued, so that delivered is complete before the
    // handler lets go of its device.
    QCoreApplication::processEvents();
    handler.releaseDeviceImmediatly();
    // Nanoseconds to seconds. With 2 s of parsing and 4,000,000 frames the result is 2,000,000
    // frames per second, however long the wall clock ran.
    const double seconds = double(parseNs) / 1e9;
    return {double(bytes) / seconds / 1e6, double(frames) / seconds, delivered};
}

// Decodes one fixed payload again and again, with no framing, no checksum and no signal. The gap
// between this figure and benchParser's is what those steps cost.
double benchDecoder()
{
    const QByteArray payload = tagReport(0x12345678);
    qint64 reports = 0, valid = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < qint64(secondsPerRun * 1000)) {
        // The clock is read once per 100,000 decodes, so that reading it does not weigh on a step
        // this short.
        for (int i = 0; i < 100000; ++i) {
            // A fresh event for each decode, as fields left over from the previous one could hide
            // work or a missing field. Constructing it is part of the measured time.
            QkwoGlobal::TagEvent event;
            valid += QkwoTagReport::decode(payload, event) ? 1 : 0;
        }
        reports += 100000;
    }
    // A mismatch between valid and reports is only printed to standard error; the rate is still
    // returned. Counting the valid ones also gives the result of each decode a use.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (valid != reports)
        std::fprintf(stderr, "decoder rejected a valid report\n");
    return double(reports) / seconds;
}

// A steady clock, unaffected by changes of the system time, and the same for all threads of the
// process. That is what allows a stamp taken on the sender's thread to be subtracted from one
// taken on the receiving thread.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes its argument by value because it sorts. With an even count it returns the upper of the two
// middle values: for 50 runs that is index 25, the 26th smallest.
double median(std::vector<double> values)
{
    // Not a number stands for "not measured" throughout, and json() prints it as null.
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop of this thread until the predicate holds or the
// time is up; true when the predicate held.
template<typename Predicate>
bool spinUntil(Predicate done, int timeoutMs)
{
    // A condition that holds already costs no turn of the event loop, so no pending events are
    // handled in that case.
    if (done())
        return true;
    // Blocking in the event loop between checks, as the application does:
    // a thread that polled would take the core from the others.
    QEventLoop loop;
    // The lambda below refers to these locals. That holds because loop.exec() returns before they
    // are destroyed.
    QElapsedTimer elapsed;
    elapsed.start();
    bool held = false;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        // The condition is tested before the time, so one that comes true on the very tick of the
        // timeout still counts as held. It runs on this thread about every millisecond, so it
        // should be cheap, and anything another thread writes for it has to be atomic.
        held = done();
        if (held || elapsed.elapsed() >= timeoutMs)
            loop.quit();
    });
    check.start();
    loop.exec();
    return held;
}

void spinFor(int ms)
{
    // The condition never holds, so the full time passes, but with the event loop running: timers
    // fire and queued reads are delivered meanwhile, which a plain sleep would prevent.
    spinUntil([] { return false; }, ms);
}

// --- Model ----------------------------------------------------------------------

qint64 fakeNowMs = 1700000000000;

// Builds what the decoder makes of tagReport(n), with the same twelve id bytes, so that the model
// can be measured without frames and parser.
QkwoGlobal::TagReadEvent readEvent(quint32 n)
{
    QkwoGlobal::TagReadEvent event;
    event.tagId = QByteArray::fromHex("e28011700000020f") + QByteArray(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        event.tagId[8 + i] = char(n >> (8 * (3 - i)));
    event.hasRSSI = true;
    event.rssi = QByteArray::fromHex("ffc2");
    event.hasAntenna = true;
    event.antennaId = 1;
    return event;
}

// The caller owns the model: modelReadNs, evaluateMs and rssMbOf delete it, benchStampError holds
// it in a unique_ptr.
TagTableModel *filledModel(int tags)
{
    auto *model = new TagTableModel;
    // The lambda reads the global at each call, so a caller can move the model's time by changing
    // fakeNowMs after the model has been filled. Without that the model's time stands still, and
    // no lap can arise from slow execution.
    model->setClock([] { return fakeNowMs; });
    for (int i = 0; i < tags; ++i)
        model->cyclicInventory(readEvent(quint32(i)), 1, 1);
    return model;
}

// Nanoseconds per observation of an already known tag, random tags.
double modelReadNs(int tags)
{
    // Each tag has been seen once when the timing begins, so the loop measures updates of existing
    // entries, not the insertion of new ones.
    TagTableModel *model = filledModel(tags);
    QRandomGenerator random{7};
    // All events are made ahead of the timing; building their byte arrays would otherwise drown a
    // cost of this size.
    std::vector<QkwoGlobal::TagReadEvent> events;
    const int count = 100000;
    events.reserve(count);
    for (int i = 0; i < count; ++i)
        events.push_back(readEvent(random.bounded(quint32(tags))));
    // Five passes over the same events, each divided by their number, and the median taken, so a
    // single pass disturbed by the machine does not decide the figure.
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        const qint64 start = nowNs();
        for (const QkwoGlobal::TagReadEvent &event : events)
            model->cyclicInventory(event, 1, 1);
        runs.push_back(double(nowNs() - start) / count);
    }
    delete model;
    return median(runs);
}

// The same observation with the tag found by a scan of the list instead of
// the index: the baseline the index is measured against.
double linearReadNs(int tags)
{
    // Plain Tag objects in a vector, with neither model nor signals around them. The baseline
    // therefore carries less than the model does per read, apart from the search itself.
    std::vector<Tag *> list;
    list.reserve(tags);
    for (int i = 0; i < tags; ++i)
        list.push_back(new Tag(readEvent(quint32(i)), fakeNowMs));
    // The same seed as in modelReadNs: with the same number of tags, these events are the first
    // 2,000 of the ones used there.
    QRandomGenerator random{7};
    std::vector<QkwoGlobal::TagReadEvent> events;
    // Far fewer events than for the model, since a scan passes half the list on average. At
    // 100,000 tags that is about 50,000 comparisons an event, or some 100 million for a run of
    // 2,000.
    const int count = 2000;
    for (int i = 0; i < count; ++i)
        events.push_back(readEvent(random.bounded(quint32(tags))));
    std::vector<double> runs;
    qint64 laps = 0;
    for (int run = 0; run < 3; ++run) {
        const qint64 start = nowNs();
        for (const QkwoGlobal::TagReadEvent &event : events) {
            for (Tag *tag : list) {
                if (tag->id() == event.tagId) {
                    // Updates the tag as the model would, then leaves the scan at the match.
                    // Without the break every scan would run through the whole list and the
                    // baseline would look twice as slow.
                    laps += tag->update(event, fakeNowMs) ? 1 : 0;
                    break;
                }
            }
        }
        runs.push_back(double(nowNs() - start) / count);
    }
    qDeleteAll(list);
    // The count only grows from zero, so nothing is ever printed. The test gives the result of the
    // loop a use, without which an optimiser might drop work from it.
    if (laps < 0)
        std::printf("\n");
    return median(runs);
}

// Times the periodic pass over all tags, which touches each of them whether or not a read has
// arrived.
double evaluateMs(int tags)
{
    TagTableModel *model = filledModel(tags);
    std::vector<double> runs;
    for (int run = 0; run < 50; ++run) {
        // Moves the model's clock by a refresh interval before each pass. Over the 50 passes it
        // runs from 100 ms to 5,000 ms past the reads that filled the model. The global stays
        // advanced for whatever runs next.
        fakeNowMs += 100;
        const qint64 start = nowNs();
        model->evaluate(1, 1);
        runs.push_back(double(nowNs() - start) / 1e6);
    }
    delete model;
    return median(runs);
}

// The second reading has to come before the delete. Memory that earlier code freed but the process
// still holds would be reused by the model and missing from the difference, so the figure depends
// on running early.
double rssMbOf(int tags)
{
    const double before = residentMemoryMb();
    TagTableModel *model = filledModel(tags);
    const double after = residentMemoryMb();
    delete model;
    return after - before;
}

// --- End to end -----------------------------------------------------------------

const quint32 latencyTagBase = 1000000;

// A simulated reader on TCP loopback, served from its own thread: it answers
// the identification; once attached, the thread also writes tag reports to
// the same socket, at full speed or at a fixed rate.
class SenderThread : public QThread
{
public:
    // Returns only once the thread has released the semaphore, after the server exists and
    // listens. So port(), flood() and paced() can be used as soon as the object is made.
    SenderThread()
    {
        start();
        ready.acquire();
    }
    // Ends the event loop, then waits for run() to return. Its local server and the sockets below
    // it have to be gone before the members they refer to are destroyed.
    ~SenderThread() override
    {
        quit();
        wait();
    }

    // Stays 0 when the server could not listen. No reader attaches then, and the calling part
    // reports that.
    quint16 port() const { return boundPort; }
    // Counts reports handed to the socket, not those on the wire: flood() adds them by the
    // thousand, paced() one at a time. Atomic, like finished, because the measuring thread polls
    // it while the sender writes it.
    std::atomic<qint64> sent{0};
    std::atomic<bool> finished{false};
    // Not atomic: paced() sizes it on the calling thread before the sender starts on it, and the
    // caller reads it once finished is true.
    std::vector<qint64> sentNs; // per latency report, written before the run only by this thread

    // Writes reports of tags 0..999 for the given time as fast as the socket takes them.
    void flood(int ms)
    {
        // Reset before the work is posted. benchEndToEnd calls paced() after flood(), and a
        // finished left over from the first run would end the second wait at once.
        finished = false;
        sent = 0;
        // The server serves as context object, so the lambda runs on the thread the server lives
        // in. The socket may be used on that thread only, never from the caller's.
        QMetaObject::invokeMethod(server, [this, ms] {
            // The frames are built once, and the same block is written again and again, so the
            // rate is limited by the socket and the receiver rather than by the building of
            // frames.
            QByteArray block;
            for (quint32 i = 0; i < 1000; ++i)
                block += QkwoFrame::build(0x90, 0x02, tagReport(i));
            // Counted from when the sender takes up the work, slightly after the caller's own
            // start. A few reports may thus still be written when the caller's window has closed.
            const qint64 until = nowNs() + qint64(ms) * 1000000;
            // Refilled every millisecond: the buffer holds far more than
            // that, and a zero interval would spin on a full buffer.
            auto *timer = new QTimer(client);
            timer->setInterval(1);
            QObject::connect(timer, &QTimer::timeout, timer, [this, timer, block, until] {
                // Once the time is up nothing more is written, but finished waits until the
                // socket's buffer has emptied. Otherwise the caller would compare its count with
                // reports that had not left yet. A lost client ends the wait as well, or it would
                // go on until the caller's timeout.
                if (!client || nowNs() >= until) {
                    if (!client || client->bytesToWrite() == 0) {
                        timer->deleteLater();
                        finished = true;
                    }
                    return;
                }
                // Tops the buffer up to about 1 MiB, overshooting by at most one block. The limit
                // keeps a receiver slower than the sender from piling up memory on this side; the
                // time is tested too, so a fast one cannot hold the loop past the end.
                while (client->bytesToWrite() < (1 << 20) && nowNs() < until) {
                    client->write(block);
                    sent += 1000;
                }
            });
            timer->start();
        });
    }

    // Writes count reports at rate per second, each a tag of its own.
    void paced(int count, int rate)
    {
        // The order matters: reset the flags and size the stamps here, and only then post the work
        // that writes to them. An entry that stays 0 means the report was never written.
        finished = false;
        sent = 0;
        sentNs.assign(size_t(count), 0);
        QMetaObject::invokeMethod(server, [this, count, rate] {
            // A reader sends each report as it happens: without this, Nagle's
            // algorithm holds a small write back until the last one is
            // acknowledged, and a delayed acknowledgement costs up to 40 ms.
            if (client)
                client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // The schedule is counted from here and not from tick to tick, so late ticks do not
            // lower the rate over the run.
            const qint64 start = nowNs();
            auto *timer = new QTimer(client);
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(1);
            QObject::connect(timer, &QTimer::timeout, timer, [this, timer, count, rate, start] {
                // How many reports should be out by now. The 1 makes the first one due at once: at
                // 1,000 per second and 2.5 ms after the start it gives 2 + 1 = 3. A tick that
                // comes 50 ms late finds the whole backlog due and writes it in one go.
                const qint64 due = qMin<qint64>(count, (nowNs() - start) * rate / 1000000000 + 1);
                for (qint64 seq = sent; client && seq < due; ++seq) {
                    const QByteArray frame = QkwoFrame::build(0x90, 0x02, tagReport(latencyTagBase + quint32(seq)));
                    // Stamped just before the write, as the receiver could otherwise hold the
                    // report before its stamp exists. It is the real time of writing, not the time
                    // the report was due, so a late tick here does not count as latency.
                    sentNs[size_t(seq)] = nowNs();
                    client->write(frame);
                    // Hands the frame to the system now. Left to the event loop, it would wait
                    // until this loop has written all that is due.
                    client->flush();
                    sent = seq + 1;
                }
                // A lost client ends the run too, with sent below count. The stamps of the reports
                // not written stay 0, and the evaluation passes over them.
                if (!client || sent >= count) {
                    timer->deleteLater();
                    finished = true;
                }
            });
            timer->start();
        });
    }

protected:
    // The server is made here and not in the constructor, so that it and its sockets belong to
    // this thread and their signals are handled in this thread's event loop.
    void run() override
    {
        QTcpServer tcp;
        server = &tcp;
        // No port is named, so the system picks a free one, and several benches or other servers
        // can run side by side.
        if (tcp.listen(QHostAddress::LocalHost))
            boundPort = tcp.serverPort();
        QObject::connect(&tcp, &QTcpServer::newConnection, &tcp, [this, &tcp] {
            // One signal may stand for several waiting connections, so all of them are taken.
            while (QTcpSocket *socket = tcp.nextPendingConnection()) {
                auto *clock = new QkwoSimRealClock;
                // Each connection gets a simulator and a clock of its own, both children of the
                // socket, so they go when it does. The simulator answers the reader's commands,
                // while flood() and paced() write their reports into the same socket beside it.
                auto *sim = new QkwoReaderSimulator(clock, socket);
                clock->setParent(socket);
                new QkwoSimDeviceBinding(sim, socket, socket);
                // Deleting the socket also clears the QPointer in client, which is how the timers
                // of flood() and paced() notice that the reader has gone.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // The latest connection is the one that gets the reports.
                client = socket;
            }
        });
        // Released last, when the port, the server pointer and the connection handler are all in
        // place; the constructor is waiting for it.
        ready.release();
        exec();
        // The server is a local of this function, so the pointer would dangle from here on.
        server = nullptr;
    }

private:
    // Written on the sender's thread and read on the caller's.
    std::atomic<quint16> boundPort{0};
    // Context object for the work posted by flood() and paced(). Valid from the end of the
    // constructor until the event loop ends.
    QTcpServer *server = nullptr;
    // Set and used on the sender's thread only.
    QPointer<QTcpSocket> client;
    QSemaphore ready;
};

// The defaults mean "not measured": not a number, or -1 for the losses, since 0 would read as a
// run in which nothing was lost.
struct EndToEnd
{
    bool attached = false;
    double reportsPerSecond = std::nan("");
    qint64 sent = 0;
    qint64 received = 0;
    qint64 lost = -1;
    // False when the reports sent had not all arrived within the time allowed for it; the table
    // then says so beside the loss.
    bool drained = false;
    double p50 = std::nan(""), p99 = std::nan(""), max = std::nan("");
    qint64 latencyLost = -1;
    int latencyCount = 0;
    qint64 exportLines = 0;
};

EndToEnd benchEndToEnd(const QString &exportPath)
{
    EndToEnd result;
    // Declared before the manager and so destroyed after it: the simulated reader is still there
    // while the manager lets go of its side.
    SenderThread sender;
    QkwoReaderManager manager;
    TagTableModel model;
    QFile exportFile(exportPath);
    exportFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The export line as the window writes it, flushed per lap.
    QObject::connect(&model, &TagTableModel::newLapDetected, [&](QByteArray tag, QDateTime detectionTime) {
        QByteArray line = (QkwoGlobal::bytesToString(tag) + QLatin1Char(';')
                           + detectionTime.toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(';')
                           + detectionTime.toString(QStringLiteral("dd.MM.yyyy")))
                              .toUtf8();
        line += "\r\n";
        exportFile.write(line);
        // Flushing each line puts the cost of the write into the figures, as it is in the window.
        exportFile.flush();
        ++result.exportLines;
    });

    qint64 received = 0;
    std::vector<qint64> receivedNs;
    QkwoReaderInterface *reader = nullptr;
    QObject::connect(&manager, &QkwoReaderManager::gotReader, [&](QkwoReaderInterface *r) {
        reader = r;
        // The reader exists only once gotReader is emitted, so its signals are connected in here.
        QObject::connect(r, &QkwoReaderInterface::cyclicInventory, &model,
                         [&model](const QkwoGlobal::TagReadEvent &tag) { model.cyclicInventory(tag, 1, 1); });
        // Connected after the model's slot, and Qt calls slots in the order they were connected.
        // The stamp therefore lies after the model has dealt with the read, including an export
        // line it caused.
        QObject::connect(r, &QkwoReaderInterface::cyclicInventory, &model,
                         [&](const QkwoGlobal::TagReadEvent &tag) {
                             ++received;
                             if (tag.tagId.size() != 12)
                                 return;
                             // The inverse of the loop in tagReport(): the last four id bytes,
                             // high byte first.
                             const uchar *p = reinterpret_cast<const uchar *>(tag.tagId.constData()) + 8;
                             const quint32 n = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
                             // Tags 0 to 999 of the flood fall below the base and are skipped.
                             // Above it, 1000042 goes to index 42. The size check also drops reads
                             // that come while the vector is still empty, before the latency run.
                             if (n >= latencyTagBase && n - latencyTagBase < receivedNs.size())
                                 receivedNs[n - latencyTagBase] = nowNs();
                         });
    });
    manager.addTcpReader(QStringLiteral("127.0.0.1:%1").arg(sender.port()));
    // The wait runs the event loop, without which the manager could neither connect nor identify
    // the reader.
    spinUntil([&] { return reader != nullptr; }, 5000);
    if (!reader)
        return result;
    result.attached = true;

    // Throughput: the count received within the sending window.
    const int floodMs = 10000;
    // Reset right before the flood, so that reads from the attaching do not enter the count.
    received = 0;
    const qint64 start = nowNs();
    sender.flood(floodMs);
    spinUntil([&] { return nowNs() - start >= qint64(floodMs) * 1000000; }, floodMs + 1000);
    // Taken before the backlog is drained: reports that were still queued when the window closed
    // do not raise the throughput. The window's length is measured again on the next line, as the
    // wait may end a little late.
    const qint64 inWindow = received;
    const double windowS = double(nowNs() - start) / 1e9;
    // finished is tested first because sent still grows until then; only afterwards is it the
    // final number to compare with. Up to 15 s are allowed for the backlog.
    result.drained = spinUntil([&] { return sender.finished && received >= sender.sent; }, 15000);
    // Whatever comes still is given a moment, then counted as lost.
    spinFor(200);
    result.reportsPerSecond = double(inWindow) / windowS;
    result.sent = sender.sent;
    result.received = received;
    result.lost = result.sent - result.received;

    // Latency at 1,000 reports/s, for ten seconds: a stall of the machine
    // delays the few reports behind it, and a short run would let a couple
    // of those decide the 99th percentile.
    const int latencyCount = 10000;
    result.latencyCount = latencyCount;
    // Sizing the vector is what switches on the recording in the lambda above. 0 marks a report
    // not received.
    receivedNs.assign(latencyCount, 0);
    sender.paced(latencyCount, 1000);
    // At 1,000 reports per second the count is also the run's length in milliseconds, so this
    // allows 5 s beyond it. A different rate needs a different limit.
    spinUntil([&] { return bool(sender.finished); }, latencyCount + 5000);
    // finished says that the last report was written, not that it has arrived; the rest is given
    // this long.
    spinFor(300);
    std::vector<double> latencies;
    for (int i = 0; i < latencyCount; ++i) {
        // Only pairs with both stamps count. Anything else turns up in latencyLost below and not
        // as an absurd latency. The division gives microseconds.
        if (receivedNs[size_t(i)] && sender.sentNs[size_t(i)])
            latencies.push_back(double(receivedNs[size_t(i)] - sender.sentNs[size_t(i)]) / 1000.0);
    }
    result.latencyLost = latencyCount - qint64(latencies.size());
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        result.p50 = latencies[latencies.size() / 2];
        // With all 10,000 received this is index 9,900, which leaves 99 larger values.
        result.p99 = latencies[std::min(latencies.size() - 1, size_t(double(latencies.size()) * 0.99))];
        result.max = latencies.back();
    }
    // The reader's slots refer to locals of this function, so the manager lets go of the reader
    // while those still exist.
    manager.cleanUp();
    return result;
}

// --- Flood ----------------------------------------------------------------------

struct Flood
{
    double rssGrowthMb = std::nan("");
    double stallMaxMs = std::nan("");
    double reportsPerSecond = std::nan("");
    // Taken from the protocol handler after the run; stays 0 if no handler is found below the
    // reader.
    quint64 readPauses = 0;
    int messages = 0;
    QString failure;
};

// The window in a race against a reader that sends tag reports as fast as
// loopback carries them: what the process keeps in memory meanwhile, and
// how long the window's thread is kept from its other events at most.
Flood benchFlood(const QString &home)
{
    Flood result;
    // Has to come before the window is made, so that it reads and writes its settings in the
    // temporary directory and not in those of the user.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home + QStringLiteral("/settings"));
    SenderThread sender;
    Zirkulo window;
    // Messages are counted here, as no one is there to close a message box; the count appears in
    // the table.
    window.setMessageFunction([&](QMessageBox::Icon, const QString &, const QString &) { ++result.messages; });
    // Gets a bare program name rather than the bench's own arguments, which name parts and options
    // the window does not know.
    window.init({QStringLiteral("zirkulo-bench")});
    window.show();
    ReaderAddress address;
    QString error;
    ReaderAddress::parse(QStringLiteral("tcp:127.0.0.1:%1").arg(sender.port()), address, &error);
    if (window.connectToReader(address) != QkwoReaderManager::OK || !window.reader()) {
        result.failure = QStringLiteral("reader not attached");
        return result;
    }
    // The widgets are found by object name, and findChild() returns null for a name that does not
    // exist. These three names therefore have to follow any change in the window.
    window.findChild<QLineEdit *>(QStringLiteral("exportPathLineEdit"))->setText(home + QStringLiteral("/flood.csv"));
    window.findChild<QAbstractButton *>(QStringLiteral("startPushButton"))->click();
    if (window.currentRunState() != Zirkulo::Running) {
        result.failure = QStringLiteral("the race did not start");
        return result;
    }
    qint64 received = 0;
    QObject::connect(window.reader(), &QkwoReaderInterface::cyclicInventory, &window, [&] { ++received; });
    auto *handler = window.reader()->findChild<QkwoProtocolHandlerKWO *>();
    // Lets the start of the race settle before memory is read for the first time, so that its own
    // allocations are in the baseline and not in the growth.
    spinFor(500);

    const double before = residentMemoryMb();
    double peak = before;
    qint64 stallNs = 0;
    qint64 lastTickNs = nowNs();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = nowNs();
        // A 10 ms timer should tick 10 ms after the last tick, and whatever exceeds that is delay:
        // ticks 85 ms apart mean that the thread was held for 75 ms. The timer has to live on the
        // window's thread to feel this.
        stallNs = qMax(stallNs, now - lastTickNs - 10000000);
        lastTickNs = now;
    });
    QTimer sample;
    sample.setInterval(50);
    // Sampled on the same thread as the window, so a peak within a long stall is seen only if it
    // is still there when the stall ends.
    QObject::connect(&sample, &QTimer::timeout, [&] { peak = qMax(peak, residentMemoryMb()); });
    tick.start();
    sample.start();

    const int floodMs = 15000;
    const qint64 start = nowNs();
    // Reads from before the flood are left out of the rate.
    received = 0;
    sender.flood(floodMs);
    spinUntil([&] { return nowNs() - start >= qint64(floodMs) * 1000000; }, floodMs + 1000);
    result.reportsPerSecond = double(received) / (double(nowNs() - start) / 1e9);
    tick.stop();
    sample.stop();
    // Not negative, as the peak starts at the baseline and only rises.
    result.rssGrowthMb = peak - before;
    result.stallMaxMs = double(qMax<qint64>(0, stallNs)) / 1e6;
    if (handler)
        result.readPauses = handler->readPauseCount();
    // Ends the race before the window is destroyed, after all figures have been taken.
    window.findChild<QAbstractButton *>(QStringLiteral("stopPushButton"))->click();
    return result;
}

// --- Race: arrival stamps, journal, replay, resume ------------------------------

struct StampError
{
    double p99Us = std::nan("");
    double maxUs = std::nan("");
    int received = 0;
    int count = 0;
};

// Reports at 1,000 per second while the window's thread is held, every two
// seconds, by a one-second command and a refresh of a table of 10,000 tags:
// the stamp a report carries against the moment the reader wrote it.
StampError benchStampError()
{
    StampError result;
    SenderThread sender;
    QkwoReaderManager manager;
    // Not connected to the reader. It is there only to make the refresh in the hold below as
    // costly as with a large field.
    std::unique_ptr<TagTableModel> table(filledModel(10000));
    const int count = 5000;
    result.count = count;
    // Sized in advance, unlike in benchEndToEnd, as there is no flood before it. 0 marks a report
    // that did not arrive.
    std::vector<qint64> arrivalUs(size_t(count), 0);
    QkwoReaderInterface *reader = nullptr;
    QObject::connect(&manager, &QkwoReaderManager::gotReader, [&](QkwoReaderInterface *r) {
        reader = r;
        QObject::connect(r, &QkwoReaderInterface::cyclicInventory, [&](const QkwoGlobal::TagReadEvent &tag) {
            if (tag.tagId.size() != 12)
                return;
            const uchar *p = reinterpret_cast<const uchar *>(tag.tagId.constData()) + 8;
            const quint32 n = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
            if (n >= latencyTagBase && n - latencyTagBase < arrivalUs.size())
                arrivalUs[n - latencyTagBase] = tag.arrivalUs;
        });
    });
    manager.addTcpReader(QStringLiteral("127.0.0.1:%1").arg(sender.port()));
    spinUntil([&] { return reader != nullptr; }, 5000);
    if (!reader)
        return result;
    QTimer hold;
    hold.setInterval(2000);
    // Sleeps on the very thread that runs the event loop, so nothing is delivered meanwhile. A
    // stamp made on this thread at delivery would then be off by up to 1,000,000 µs, which is what
    // the figure would reveal.
    QObject::connect(&hold, &QTimer::timeout, [&] {
        QThread::msleep(1000); // a command waiting a second for its answer
        table->evaluate(5, 20);
    });
    hold.start();
    sender.paced(count, 1000);
    spinUntil([&] { return bool(sender.finished); }, count + 5000);
    hold.stop();
    // Reports written during the last hold may still be waiting; they are delivered here, with no
    // further hold in the way.
    spinFor(1500);
    std::vector<double> errors;
    for (int i = 0; i < count; ++i) {
        // The sender's nanoseconds are brought to microseconds first. The difference has a meaning
        // only as long as arrivalUs counts from the same steady clock as nowNs().
        if (arrivalUs[size_t(i)] && sender.sentNs[size_t(i)])
            errors.push_back(double(arrivalUs[size_t(i)] - sender.sentNs[size_t(i)] / 1000));
    }
    result.received = int(errors.size());
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        result.p99Us = errors[std::min(errors.size() - 1, size_t(double(errors.size()) * 0.99))];
        result.maxUs = errors.back();
    }
    manager.cleanUp();
    return result;
}

// Each figure keeps its not-a-number until its step is done, so after a failure the ones measured
// before it still stand.
struct RaceFigures
{
    double journalReadsPerS = std::nan("");
    double replayReadsPerS = std::nan("");
    double resumeMs100k = std::nan("");
    QString failure;
};

// 100,000 reads of a race of 500 riders: three reads a passage, laps of
// about a minute.
std::vector<RaceRead> raceReads()
{
    std::vector<RaceRead> reads;
    reads.reserve(100000);
    const qint64 start = 1700000000000;
    QRandomGenerator random(7);
    // One read every 40 ms. A lap is 500 riders of 3 reads each, that is 1,500 reads or 60 s.
    for (qint64 t = start; reads.size() < 100000; t += 40) {
        RaceRead read;
        // Three reads in a row belong to one rider: reads 0 to 2 to rider 0, 3 to 5 to rider 1,
        // and read 1,500 is rider 0 again.
        const quint32 rider = quint32(reads.size() / 3 % 500);
        read.tagId = QByteArray::fromHex("e2003412") + QByteArray::number(rider).rightJustified(4, '0');
        read.atMs = t;
        read.hasRssi = true;
        read.rssi = 40 + int(random.bounded(30));
        read.antenna = 1;
        read.reader = QStringLiteral("KX1 - 00-00-12-34");
        reads.push_back(read);
    }
    return reads;
}

RaceFigures benchRace(const QString &folder)
{
    RaceFigures result;
    const std::vector<RaceRead> reads = raceReads();
    RaceSettings settings;
    // Both times together stay well below the 60 s lap, while the reads of one passage lie within
    // 80 ms, so each passage can count as one.
    settings.lostMs = 5000;
    settings.ignoreMs = 20000;

    {
        // A scope of its own, so that the journal is closed and gone before the resume at the end
        // reads the same folder.
        RaceJournal journal;
        QElapsedTimer timer;
        timer.start();
        if (!journal.open(folder)) {
            result.failure = QStringLiteral("journal not opened in ") + folder;
            return result;
        }
        // The resume below starts its race on this entry, so it has to be in the file ahead of the
        // reads.
        journal.append(RaceJournalEntry::action(RaceJournalEntry::Start, reads.front().atMs));
        for (const RaceRead &read : reads)
            journal.append(read);
        journal.append(RaceJournalEntry::action(RaceJournalEntry::Stop, reads.back().atMs));
        // Inside the timing, since reads still waiting to be written would make the rate look
        // better than it is.
        journal.close(); // written and synced
        result.journalReadsPerS = double(reads.size()) / (double(timer.nsecsElapsed()) / 1e9);
    }

    // The fastest of five rounds, each with a new race, as a race already filled would not do the
    // same work.
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        Race race;
        race.setSettings(settings);
        QElapsedTimer timer;
        timer.start();
        race.start(reads.front().atMs);
        for (const RaceRead &read : reads)
            race.addRead(read);
        race.stop(reads.back().atMs);
        best = qMax(best, double(reads.size()) / (double(timer.nsecsElapsed()) / 1e9));
    }
    result.replayReadsPerS = best;

    // Timed from before the reader and the race are made, and it needs the journal written by the
    // first step.
    QElapsedTimer timer;
    timer.start();
    // As a resume reads it: entry by entry into the race, none kept.
    RaceJournalReader reader;
    Race race;
    race.setSettings(settings);
    const bool read = reader.read(folder, [&race](const RaceJournalEntry &entry) {
        // Only start and reads are acted on. The stop entry falls to the default, so the race is
        // left running.
        switch (entry.type) {
        case RaceJournalEntry::Start: race.start(entry.atMs); break;
        case RaceJournalEntry::Read: race.addRead(entry.read); break;
        default: break;
        }
    });
    // A journal that cannot be read leaves the resume time unset; the two figures before it are
    // already in the result.
    if (!read) {
        result.failure = reader.errorString();
        return result;
    }
    result.resumeMs100k = double(timer.nsecsElapsed()) / 1e6;
    return result;
}

// --- Replay at scale: a large field's journal through zirkulo-reader replay -------

struct ReplayFigures
{
    double usPerRead1m = std::nan("");
    double rssMb1m = std::nan("");
    double exportUsPerRead1m = std::nan("");
    qint64 journalBytes = 0;
    QString failure;
};

// With three reads a passage, the 1,000,000 reads make about 333,000 passages, or some 33 laps for
// each of the 10,000 riders.
const int largeFieldRiders = 10000;
const int largeFieldReads = 1000000;

// A long race of a large field as the journal holds it: 10,000 riders on the
// start list, 1,000,000 reads, three reads a passage on two antennas of one
// reader, a passage every 20 ms round the field (laps of 200 s, close to two
// hours of racing: the clock passes hour boundaries). Written straight to the
// file: the journal's own writer is measured elsewhere.
bool writeLargeJournal(const QString &folder, QString *why)
{
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("%1 not created").arg(folder);
        return false;
    }
    QFile file(RaceJournal::filePath(folder));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    const qint64 start = 1774738800000; // 2026-03-28 23:00 UTC
    QList<RaceRider> riders;
    riders.reserve(largeFieldRiders);
    const QStringList categories{QStringLiteral("Elite"), QStringLiteral("Open"), QStringLiteral("Masters 40+"),
                                 QStringLiteral("Juniors")};
    auto tagOf = [](int rider) {
        // The rider's number as eight hex digits behind sixteen fixed ones gives a 12-byte id:
        // rider 255 ends in 000000ff. The start list and the reads both take their tags from here,
        // so each read finds its rider.
        return QByteArray::fromHex(QByteArray("e28011700000020a") + QByteArray::number(rider, 16).rightJustified(8, '0'));
    };
    for (int r = 0; r < largeFieldRiders; ++r) {
        RaceRider rider;
        rider.bib = QString::number(r + 1);
        rider.name = QStringLiteral("Rider %1").arg(r + 1);
        rider.category = categories.at(r % categories.size());
        rider.tagIds = {tagOf(r)};
        riders.append(rider);
    }
    RaceSettings settings;
    // A rider comes round every 200 s and the reads of a passage span 8 ms, so these limits
    // neither split a passage nor swallow one.
    settings.lostMs = 5000;
    settings.ignoreMs = 20000;
    QByteArray out = RaceJournalEntry::headerLine(RaceJournal::newRaceId(), QDateTime::fromMSecsSinceEpoch(start, Qt::UTC));
    RaceJournalEntry::action(RaceJournalEntry::Settings, start, RaceJournalActions::settingsData(settings)).appendLine(out);
    RaceJournalEntry::action(RaceJournalEntry::StartList, start,
                             RaceRebuild::startListData(QStringLiteral("riders.csv"), riders))
        .appendLine(out);
    RaceJournalEntry::action(RaceJournalEntry::Start, start).appendLine(out);
    QRandomGenerator random(11);
    RaceRead read;
    read.hasRssi = true;
    read.reader = QStringLiteral("KX1 - 00-00-12-34");
    qint64 lastMs = start;
    for (int i = 0; i < largeFieldReads; ++i) {
        const int passage = i / 3;
        read.tagId = tagOf(passage % largeFieldRiders);
        // The three reads of a passage lie at 0, 4 and 8 ms, and the next passage begins at 20 ms,
        // so the times rise from read to read. Read 30,001 is the second of passage 10,000: rider
        // 0 again, at 10,000 + 200,000 + 4 ms after the start.
        read.atMs = start + 10000 + qint64(passage) * 20 + (i % 3) * 4;
        read.rssi = 40 + int(random.bounded(30));
        // Alternates from read to read, not from passage to passage: antennas 1, 2, 1 for the
        // first passage and 2, 1, 2 for the next.
        read.antenna = 1 + i % 2;
        RaceJournalEntry::fromRead(read).appendLine(out);
        lastMs = read.atMs;
        // Collected into blocks of about 4 MiB, so that neither a million small writes nor the
        // whole journal in memory is needed. A short write counts as a failure.
        if (out.size() > (4 << 20)) {
            if (file.write(out) != out.size()) {
                *why = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
                return false;
            }
            out.clear();
        }
    }
    RaceJournalEntry::action(RaceJournalEntry::Stop, lastMs + 1000).appendLine(out);
    // QFile buffers as well, so a full disk may show only in flush(). The child processes need the
    // complete file.
    if (file.write(out) != out.size() || !file.flush()) {
        *why = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

// The seconds are filled in even when the program failed, so ok has to be tested before they are
// used.
struct ChildRun
{
    bool ok = false;
    double seconds = std::nan("");
    double peakRssMb = std::nan("");
    QString why;
};

// A program run to its end, standard output thrown away: its wall time and,
// from wait4(), the peak resident memory of that process alone (QProcess
// reaps its children itself, and getrusage() of all children would count
// those of other parts too).
ChildRun runMeasured(const QString &program, const QStringList &arguments, const QString &errorFile)
{
    ChildRun result;
    // Owns the strings that argv points into. It is filled completely before the first pointer is
    // taken and stays untouched until the spawn, as a change could move the characters.
    std::vector<QByteArray> bytes;
    bytes.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    // posix_spawn() finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const QByteArray errorPath = QFile::encodeName(errorFile);

    // Carried out in the child before the program starts; the bench's own output is not affected.
    // Standard error goes into a file, emptied for each run, so that its text can be shown after a
    // failure.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const qint64 start = nowNs();
    pid_t pid = 0;
    // Takes a path and does not search PATH. The error is the return value and not errno, which is
    // why strerror() gets it below.
    const int spawned = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.why = QStringLiteral("%1 not started: %2").arg(program, QString::fromLocal8Bit(std::strerror(spawned)));
        return result;
    }
    int status = 0;
    struct rusage usage = {};
    pid_t waited = -1;
    // A signal may interrupt the wait before the child has ended; only then is it repeated.
    do {
        waited = wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    result.seconds = double(nowNs() - start) / 1e9;
    // Death by a signal and an exit code other than 0 both count as failure. The status printed is
    // the raw one: on Linux, an exit code of 2 shows as 512.
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QFile err(errorFile);
        const QString text = err.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(err.readAll()).trimmed() : QString();
        result.why = QStringLiteral("%1 failed (status %2): %3").arg(program).arg(status).arg(text.left(300));
        return result;
    }
    result.ok = true;
    result.peakRssMb = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    return result;
}

// zirkulo-reader replay of a journal of 1,000,000 reads, as an organiser
// runs it: the whole command, start-up and the printed table of 10,000
// riders included. Best of three for the time; the peak is the largest.
ReplayFigures benchReplay(const QString &folder)
{
    ReplayFigures result;
    // Relative to the bench's own program, so both have to come from the same build tree.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/reader/zirkulo-reader");
    if (!QFile::exists(program)) {
        result.failure = QStringLiteral("zirkulo-reader not built beside the bench");
        return result;
    }
    QString why;
    if (!writeLargeJournal(folder, &why)) {
        result.failure = why;
        return result;
    }
    result.journalBytes = QFileInfo(RaceJournal::filePath(folder)).size();
    const QString errorFile = folder + QStringLiteral("/replay.err");
    // Starts as not a number, and the loop tests for that: std::min() would keep it for good,
    // since comparisons with it are false.
    double best = std::nan(""), peak = 0;
    for (int round = 0; round < 3; ++round) {
        const ChildRun run = runMeasured(program, {QStringLiteral("replay"), folder}, errorFile);
        if (!run.ok) {
            result.failure = run.why;
            // One failed round gives up the whole figure rather than taking the best of fewer
            // rounds.
            return result;
        }
        best = std::isnan(best) ? run.seconds : std::min(best, run.seconds);
        peak = std::max(peak, run.peakRssMb);
    }
    // Seconds to microseconds, divided by the reads: 0.8 s for the 1,000,000 reads is 0.8 µs a
    // read.
    result.usPerRead1m = best * 1e6 / largeFieldReads;
    result.rssMb1m = peak;
    // Run once and only for the table's note. A failure here leaves its value as null and does not
    // touch the figures above.
    const ChildRun exported = runMeasured(
        program, {QStringLiteral("replay"), folder, QStringLiteral("--export"), folder + QStringLiteral("/export.csv")},
        errorFile);
    if (exported.ok)
        result.exportUsPerRead1m = exported.seconds * 1e6 / largeFieldReads;
    // Gives the space back before the next parts run. After an early return the folder goes with
    // the temporary directory it lies in.
    QDir(folder).removeRecursively();
    return result;
}

// --- Start-up and attach --------------------------------------------------------

// From main() to the main window shown; the splash time of the application
// is not part of it.
double benchStartup(const QString &home)
{
    // Before the window is made, for the same reason as in benchFlood.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home);
    auto *window = new Zirkulo;
    window->setMessageFunction([](QMessageBox::Icon, const QString &, const QString &) {});
    window->init(QApplication::arguments());
    window->show();
    // Lets the events that showing the window has queued be handled, so the figure ends with the
    // window shown and not merely asked for.
    QCoreApplication::processEvents();
    // Read before the delete, which is not part of starting up.
    const double ms = double(processTimer.nsecsElapsed()) / 1e6;
    delete window;
    return ms;
}

// A simulator on a pty, started as zirkulo-sim --pty, to gotReader.
double benchAttach(QString *why)
{
    const QString sim = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/simulator/zirkulo-sim");
    if (!QFile::exists(sim)) {
        *why = QStringLiteral("zirkulo-sim not built beside the bench");
        return std::nan("");
    }
    QProcess process;
    process.start(sim, {QStringLiteral("--pty")});
    QString pty;
    QElapsedTimer timer;
    timer.start();
    // The simulator announces its terminal on standard output. The loop ends with that line, after
    // the time is up, or when the wait fails, for example because the program has exited.
    while (pty.isEmpty() && timer.elapsed() < 5000 && process.waitForReadyRead(5000)) {
        // Only whole lines are read, as a path that arrived in two pieces would otherwise be cut
        // short.
        while (process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("pty ")))
                pty = line.mid(4);
        }
    }
    double ms = std::nan("");
    if (pty.isEmpty()) {
        *why = QStringLiteral("zirkulo-sim announced no pty");
    } else {
        // In a scope of its own, so that the manager is gone before the simulator at the other end
        // is killed.
        QkwoReaderManager manager;
        bool got = false;
        QObject::connect(&manager, &QkwoReaderManager::gotReader, [&got](QkwoReaderInterface *) { got = true; });
        // Starts when the terminal is known; the time the simulator takes to start is not in the
        // figure.
        const qint64 start = nowNs();
        manager.addSerialReader(pty);
        if (spinUntil([&got] { return got; }, 10000))
            ms = double(nowNs() - start) / 1e6;
        else
            *why = QStringLiteral("no gotReader for ") + pty;
        // Lets go of the reader while the simulator is still alive, and while the flag its slot
        // refers to still exists.
        manager.cleanUp();
    }
    process.kill();
    process.waitForFinished(3000);
    return ms;
}

// JSON has no notation for not-a-number, so it becomes null. Fixed notation keeps large values
// free of exponents. The table uses the same text, so both show the same rounding.
QString json(double value, int decimals)
{
    return std::isnan(value) ? QStringLiteral("null") : QString::number(value, 'f', decimals);
}

} // namespace

int main(int argc, char **argv)
{
    // Ahead of everything else, as the start-up figure counts from here.
    processTimer.start();
    // The window is shown without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while this object is constructed, so the variable above has to
    // be set before it.
    QApplication app(argc, argv);
    QkwoTrace::init(1, QkwoTrace::StdOut);
    // Holds the settings, exports and journals of the parts, and is removed when main() ends.
    QTemporaryDir home;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Figures of the tag path: a table, then one JSON line."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("parts"),
                                 QStringLiteral("Parts to run: startup, memory, parse, model, e2e, attach, flood, stamp, race, "
                                                "replay, web, webhub, mqtt, passage, llrp; none names them all. soak alone runs only the soak; "
                                                "mass (10,000 tags, both front ends, about 3 min) runs only when named."),
                                 QStringLiteral("[parts...]"));
    const QCommandLineOption soakOption(QStringLiteral("soak"),
                                        QStringLiteral("Also race for an hour with 500 tags through the window, "
                                                       "the lap model and the export, on a noisy line."));
    const QCommandLineOption minutesOption(QStringLiteral("soak-minutes"),
                                           QStringLiteral("Length of the soak race (default 60)."),
                                           QStringLiteral("minutes"), QStringLiteral("60"));
    parser.addOption(soakOption);
    parser.addOption(minutesOption);
    // Prints the help or an error and leaves the program itself if the options ask for it or are
    // unknown.
    parser.process(app);

    // Names accepted on the command line. A new part needs its entry here, a condition below and
    // its text in the help above.
    const QStringList parts{QStringLiteral("startup"), QStringLiteral("memory"), QStringLiteral("parse"),
                            QStringLiteral("model"),   QStringLiteral("e2e"),    QStringLiteral("attach"),
                            QStringLiteral("flood"),   QStringLiteral("stamp"),  QStringLiteral("race"),
                            QStringLiteral("replay"),  QStringLiteral("web"),     QStringLiteral("webhub"), QStringLiteral("mqtt"),   QStringLiteral("passage"), QStringLiteral("llrp"), QStringLiteral("soak"),
                            QStringLiteral("mass")};
    const QStringList only = parser.positionalArguments();
    // Checked before anything runs, so that a misspelt name is not noticed only after minutes of
    // measuring.
    for (const QString &part : qAsConst(only)) {
        if (!parts.contains(part)) {
            std::fprintf(stderr, "zirkulo-bench: unknown part \"%s\"; the parts are %s\n", qPrintable(part),
                         qPrintable(parts.join(QStringLiteral(", "))));
            return 2;
        }
    }
    bool minutesOk = false;
    const double soakMinutes = parser.value(minutesOption).toDouble(&minutesOk);
    if (!minutesOk || soakMinutes < 1 || soakMinutes > 24 * 60) {
        std::fprintf(stderr, "zirkulo-bench: --soak-minutes takes a number of minutes from 1 to 1440, not \"%s\"\n",
                     qPrintable(parser.value(minutesOption)));
        return 2;
    }
    // Giving a length is enough to ask for the soak. With an option alone the list of parts stays
    // empty, so all the ordinary parts run before it.
    const bool soakWanted = parser.isSet(soakOption) || parser.isSet(minutesOption) || only.contains(QStringLiteral("soak"));
    // An empty list means every part that is asked for through this lambda. The soak and the mass
    // race are not, so they stay out of a plain run.
    auto wanted = [&only](const char *part) { return only.isEmpty() || only.contains(QLatin1String(part)); };
    const double nan = std::nan("");

    // The first part to run, because its figure counts from the beginning of main().
    const double startup = wanted("startup") ? benchStartup(home.filePath(QStringLiteral("settings"))) : nan;

    // Memory first, before the other runs leave freed heap behind.
    const double rss100k = wanted("memory") ? rssMbOf(100000) : nan;

    ParseResult parse{nan, nan, 0};
    double decode = nan;
    if (wanted("parse")) {
        parse = benchParser();
        decode = benchDecoder();
    }

    double read1k = nan, read10k = nan, read100k = nan, read100kLinear = nan, evaluate10k = nan;
    if (wanted("model")) {
        read1k = modelReadNs(1000);
        read10k = modelReadNs(10000);
        read100k = modelReadNs(100000);
        read100kLinear = linearReadNs(100000);
        evaluate10k = evaluateMs(10000);
    }

    const EndToEnd e2e = wanted("e2e") ? benchEndToEnd(home.filePath(QStringLiteral("laps.csv"))) : EndToEnd();

    QString attachWhy = QStringLiteral("not run");
    // The comma expression clears the "not run" before the call. Afterwards an empty text means
    // success, and the table relies on that to choose its note.
    const double attach = wanted("attach") ? (attachWhy.clear(), benchAttach(&attachWhy)) : nan;

    const Flood flood = wanted("flood") ? benchFlood(home.path()) : Flood();
    const StampError stamp = wanted("stamp") ? benchStampError() : StampError();
    const RaceFigures raceFigures = wanted("race") ? benchRace(home.filePath(QStringLiteral("race"))) : RaceFigures();
    const ReplayFigures replay = wanted("replay") ? benchReplay(home.filePath(QStringLiteral("replay"))) : ReplayFigures();
    const WebUpdates::Result web = wanted("web") ? WebUpdates::run(200, 8.0) : WebUpdates::Result();
    const WebHub::Result webHub = wanted("webhub") ? WebHub::run(10000, 40, 20) : WebHub::Result();
    const MqttPassings::Result mqtt = wanted("mqtt") ? MqttPassings::run(20000, 500, 10.0) : MqttPassings::Result();
    const PassageFit::Result passage = wanted("passage") ? PassageFit::run(1000) : PassageFit::Result();
    const LlrpReports::Result llrp = wanted("llrp") ? LlrpReports::run(200000, 5) : LlrpReports::Result();
    const bool massWanted = only.contains(QStringLiteral("mass"));
    // Progress goes to standard error, so that the JSON object stays the last line of standard
    // output.
    const MassRace::Result mass = massWanted ? MassRace::run(home.path(), [](const QString &line) {
        std::fprintf(stderr, "%s\n", qPrintable(line));
        std::fflush(stderr);
    }) : MassRace::Result();

    SoakRace::Result soak;
    if (soakWanted) {
        // Set here too, as a run of the soak alone has gone through neither the start-up nor the
        // flood part, which set it otherwise.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
        SoakRace race(soakMinutes, home.path(), [](const QString &line) {
            std::fprintf(stderr, "%s\n", qPrintable(line));
            std::fflush(stderr);
        });
        soak = race.run();
    }

    // Reports per second taken as the reach of the two lines, only for the note below: 38,400
    // reports/s would show as x100.0 of the serial line and x0.091 of the Ethernet one.
    const double serialLimit = 384, ethernetLimit = 420000;
    std::printf("\n%-28s %14s  %s\n", "figure", "value", "note");
    auto row = [](const char *name, const QString &value, const QString &note) {
        std::printf("%-28s %14s  %s\n", name, qPrintable(value), qPrintable(note));
    };
    row("parse_reports_per_s", json(parse.framesPerSecond, 0),
        QStringLiteral("parse+check+decode+forward, random chunks, one core; %1 MB/s; %2 delivered")
            .arg(parse.mbPerSecond, 0, 'f', 1)
            .arg(parse.delivered));
    row("decode_reports_per_s", json(decode, 0), QStringLiteral("decoder alone"));
    row("e2e_reports_per_s", json(e2e.reportsPerSecond, 0),
        e2e.attached ? QStringLiteral("TCP loopback -> reader -> model -> export; x%1 of serial 115200, x%2 of 100 Mbit")
                           .arg(e2e.reportsPerSecond / serialLimit, 0, 'f', 1)
                           .arg(e2e.reportsPerSecond / ethernetLimit, 0, 'f', 3)
                     : QStringLiteral("reader not attached"));
    // A negative loss stands for a run without a result and is printed as null rather than as a
    // number.
    row("e2e_lost", e2e.lost < 0 ? QStringLiteral("null") : QString::number(e2e.lost),
        QStringLiteral("sent %1, received %2%3").arg(e2e.sent).arg(e2e.received)
            .arg(e2e.drained ? QString() : QStringLiteral(", backlog not drained within 15 s")));
    row("latency_p50_us", json(e2e.p50, 0), QStringLiteral("write -> model receipt at 1,000 reports/s"));
    row("latency_p99_us", json(e2e.p99, 0), QString());
    row("latency_max_us", json(e2e.max, 0), QStringLiteral("%1 of %2 not received").arg(e2e.latencyLost).arg(e2e.latencyCount));
    row("model_read_ns_1k", json(read1k, 1), QStringLiteral("TagTableModel::cyclicInventory, known tag"));
    row("model_read_ns_10k", json(read10k, 1), QString());
    row("model_read_ns_100k", json(read100k, 1), QString());
    row("model_read_ns_100k_linear", json(read100kLinear, 1), QStringLiteral("linear search baseline"));
    row("evaluate_ms_10k", json(evaluate10k, 3), QStringLiteral("refresh tick, no view attached"));
    row("rss_mb_100k", json(rss100k, 1), QStringLiteral("VmRSS growth for a model of 100k tags"));
    row("startup_ms", json(startup, 1), QStringLiteral("main() -> window shown (offscreen, splash excluded)"));
    row("attach_ms", json(attach, 1), attachWhy.isEmpty() ? QStringLiteral("zirkulo-sim --pty -> gotReader") : attachWhy);
    row("flood_rss_mb", json(flood.rssGrowthMb, 1),
        flood.failure.isEmpty()
            ? QStringLiteral("VmRSS growth, window racing a reader at full loopback speed for 15 s; %1 reports/s taken, "
                             "%2 read pauses, %3 message boxes")
                  .arg(flood.reportsPerSecond, 0, 'f', 0)
                  .arg(flood.readPauses)
                  .arg(flood.messages)
            : flood.failure);
    row("stamp_error_p99_us", json(stamp.p99Us, 0),
        QStringLiteral("arrival stamp - reader's write, 1,000 reports/s, window's thread held 1 s every 2 s; "
                       "%1 of %2 received")
            .arg(stamp.received)
            .arg(stamp.count));
    row("stamp_error_max_us", json(stamp.maxUs, 0), QString());
    row("journal_reads_per_s", json(raceFigures.journalReadsPerS, 0),
        raceFigures.failure.isEmpty() ? QStringLiteral("100k reads appended, written and synced (fdatasync each second)")
                                      : raceFigures.failure);
    row("replay_reads_per_s", json(raceFigures.replayReadsPerS, 0), QStringLiteral("Race rebuilt from 100k reads in memory"));
    row("resume_ms_100k", json(raceFigures.resumeMs100k, 1), QStringLiteral("journal of 100k reads read and the race rebuilt"));
    row("replay_us_per_read_1m", json(replay.usPerRead1m, 3),
        replay.failure.isEmpty()
            ? QStringLiteral("zirkulo-reader replay, journal of 1M reads of 10k riders (%1 MB), whole command; "
                             "goal < 1.0; with --export %2")
                  .arg(double(replay.journalBytes) / 1e6, 0, 'f', 0)
                  .arg(json(replay.exportUsPerRead1m, 3))
            : replay.failure);
    row("replay_rss_mb_1m", json(replay.rssMb1m, 1), QStringLiteral("peak RSS of that replay (wait4); goal < 150"));
    row("flood_ui_stall_ms_max", json(flood.stallMaxMs, 1), QStringLiteral("longest delay of a 10 ms timer of the window's thread"));
    // What can be received is every passing at every client, so 300 passings and 200 clients make
    // 60,000 pairs. The product is formed in 64 bits.
    row("web_update_ms_p99", json(web.p99Ms, 1),
        web.failure.isEmpty()
            ? QStringLiteral("live results: publish of a new passing -> its event read by each push stream, 40 "
                             "passings/s; p50 %1 ms, max %2 ms; %3 of %4 not received")
                  .arg(web.p50Ms, 0, 'f', 1)
                  .arg(web.maxMs, 0, 'f', 1)
                  .arg(web.missing)
                  .arg(qint64(web.passings) * web.clients)
            : web.failure);
    // No clients means that the part did not run or did not get that far.
    row("web_clients", web.clients ? QString::number(web.clients) : QStringLiteral("null"),
        QStringLiteral("pages following the push stream on loopback"));
    row("web_publish_ms_10k", json(webHub.publishMs, 2),
        webHub.failure.isEmpty()
            ? QStringLiteral("LiveResultsHub::publishRace, 10,000 riders, 40 with a new lap, median of 20; the hub "
                             "alone %1 ms, clock only %2 ms; changes event %3 KB; results document %4 MB, put "
                             "together in %5 ms (written anew: %6 ms)")
                  .arg(json(webHub.hubPublishMs, 2), json(webHub.clockOnlyMs, 2), json(webHub.changesKb, 1),
                       json(webHub.resultsMb, 2), json(webHub.documentMs, 1), json(webHub.serialiseMs, 1))
            : webHub.failure);
    row("web_jump_changes_kb_10k", json(webHub.jumpChangesKb, 1),
        webHub.failure.isEmpty()
            ? QStringLiteral("the changes event, median of 20 publishes at 10,000 riders: 40 riders a lap down "
                             "complete it, each passing %1 others")
                  .arg(WebHub::JumpedOver)
            : webHub.failure);
    row("mqtt_passings_per_s", json(mqtt.perSecond, 0),
        mqtt.failure.isEmpty()
            ? QStringLiteral("race -> publisher -> outbox -> broker on loopback -> subscriber -> race, 20,000 passings "
                             "of 1,000 tags; %1 not received")
                  .arg(mqtt.missing)
            : mqtt.failure);
    row("mqtt_latency_p99_ms", json(mqtt.p99Ms, 1),
        QStringLiteral("the same path at 500 passings/s for 10 s, read -> counted on the other side; p50 %1 ms")
            .arg(mqtt.p50Ms, 0, 'f', 1));

    if (massWanted) {
        const MassRace::FrontEnd &r = mass.reader, &w = mass.window;
        const QString failures = (r.failure.isEmpty() ? QString() : QStringLiteral("; laps: ") + r.failure)
            + (w.failure.isEmpty() ? QString() : QStringLiteral("; window: ") + w.failure);
        // The failure texts are put in by the last arg(), so a percent sign with a digit in them
        // is not taken for a further marker. The same holds for the error text in the next row.
        row("mass_false_laps", mass.falseLaps() < 0 ? QStringLiteral("null") : QString::number(mass.falseLaps()),
            QStringLiteral("goal 0; 10,000 tags, 60 s at 167 passings/s then 30 s at 500/s; laps %1 of %2 export lines, "
                           "window %3 of %4%5")
                .arg(r.falseLaps).arg(r.exportLines).arg(w.falseLaps).arg(w.exportLines).arg(failures));
        row("mass_lost_passages", mass.lostPassages() < 0 ? QStringLiteral("null") : QString::number(mass.lostPassages()),
            QStringLiteral("goal 0; no export line within 150 ms: laps %1 of %2 passages judged, window %3 of %4; "
                           "laps exit code %5%6")
                .arg(r.lostPassages).arg(r.judged).arg(w.lostPassages).arg(w.judged).arg(r.exitCode)
                .arg(r.errorText.isEmpty() ? QString() : QStringLiteral(", stderr: ") + r.errorText));
        row("mass_cpu_cores", json(mass.cpuCores(), 3),
            QStringLiteral("goal < 0.25, the larger; CPU / wall: laps %1, window %2 (less the pages' thread, %3)")
                .arg(json(r.cpuCores, 3), json(w.cpuCores, 3), json(w.pagesCpuCores, 3)));
        // Each arg() replaces the lowest markers still left, so the order of these calls has to
        // follow the numbering in the text, first the four of the laps front end, then its counts,
        // then the window's.
        row("mass_web_delay_ms_p99", json(mass.webDelayP99Ms(), 0),
            QStringLiteral("goal < 1000, the larger; first read -> passing on a page, 20 pages: laps p50 %1, p99 %2, "
                           "max %3 (at %4 s), %5 of %6 laps seen; window p50 %7, p99 %8, max %9 (at %10 s), %11 of "
                           "%12 seen")
                .arg(json(r.webDelayP50Ms, 0), json(r.webDelayP99Ms, 0), json(r.webDelayMaxMs, 0),
                     json(r.webWorstAtS, 1))
                .arg(r.webArrivals).arg(r.webExpected)
                .arg(json(w.webDelayP50Ms, 0), json(w.webDelayP99Ms, 0), json(w.webDelayMaxMs, 0),
                     json(w.webWorstAtS, 1))
                .arg(w.webArrivals).arg(w.webExpected));
        row("mass_event_kb_p50", json(mass.eventKbP50(), 1),
            QStringLiteral("goal < 64, the larger; push events once all 10,000 were seen: laps %1 (max %2), window %3 "
                           "(max %4)")
                .arg(r.eventsByName, json(r.eventKbMax, 0), w.eventsByName, json(w.eventKbMax, 0)));
        row("mass_ui_stall_ms_max", json(mass.stallMaxMs(), 1),
            QStringLiteral("goal < 100; longest delay of a 10 ms timer of the window's thread; %1 message boxes")
                .arg(w.messages));
    }

    row("passage_error_ms_p95_first", json(passage.slow.first, 1), QStringLiteral("15 km/h, 3 m of zone either side, 40 reads/s"));
    row("passage_error_ms_p95_strongest", json(passage.slow.strongest, 1), QString());
    row("passage_error_ms_p95_fit", json(passage.slow.fit, 1),
        QStringLiteral("goal < 20; %1 reads a passage, %2 of 1000 left to the strongest read")
            .arg(passage.slow.readsMean, 0, 'f', 1)
            .arg(passage.slow.fallbacks));
    row("passage_error_ms_p95_first_40", json(passage.fast.first, 1), QStringLiteral("40 km/h"));
    row("passage_error_ms_p95_strongest_40", json(passage.fast.strongest, 1), QString());
    row("passage_error_ms_p95_fit_40", json(passage.fast.fit, 1),
        QStringLiteral("goal < 10; %1 reads a passage, %2 of 1000 left to the strongest read")
            .arg(passage.fast.readsMean, 0, 'f', 1)
            .arg(passage.fast.fallbacks));
    row("passage_fit_us", json(passage.fitUs, 2), QStringLiteral("racePassageFit per passage; goal < 50"));
    row("passage_error_ms_p95_exact", json(passage.slow.exact, 1),
        QStringLiteral("15 km/h: the zone's own curve fitted, all known but the crossing and the level"));
    row("passage_error_ms_p95_exact_40", json(passage.fast.exact, 1),
        QStringLiteral("40 km/h: the same; about as close as these reads allow"));
    row("passage_error_ms_p95_fit_uneven", json(passage.slowUneven.fit, 1),
        QStringLiteral("15 km/h, zone 3 m ahead of the line and 5 m past it; first %1, strongest %2")
            .arg(json(passage.slowUneven.first, 1), json(passage.slowUneven.strongest, 1)));
    row("passage_error_ms_p95_fit_uneven_40", json(passage.fastUneven.fit, 1),
        QStringLiteral("40 km/h, the same zone; first %1, strongest %2")
            .arg(json(passage.fastUneven.first, 1), json(passage.fastUneven.strongest, 1)));
    row("llrp_reports_per_s", json(llrp.reportsPerSecond, 0),
        llrp.failure.isEmpty()
            ? QStringLiteral("LLRP peer in the bench -> LlrpReader read events, a tag per report; %1 of %2 lost, "
                             "%3 duplicated; goal > 100,000")
                  .arg(llrp.lost)
                  .arg(llrp.reports)
                  .arg(llrp.duplicated)
            : llrp.failure);
    row("llrp_reconnect_ms", json(llrp.reconnectMs, 0),
        llrp.reconnectFailure.isEmpty()
            ? QStringLiteral("zirkulo-sim killed and restarted on its port -> reads through a new LlrpReader, "
                             "median of %1, max %2; goal < 3000")
                  .arg(llrp.reconnects)
                  .arg(json(llrp.reconnectMaxMs, 0))
            : llrp.reconnectFailure);

    if (soakWanted) {
        row("soak_minutes", json(soak.minutes, 1),
            soak.failure.isEmpty() ? QStringLiteral("500 tags, laps of 30-90 s, noisy line, window + model + export")
                                   : soak.failure);
        row("soak_laps_expected", QString::number(soak.lapsExpected),
            QStringLiteral("of %1 simulated passages; %2 near a limit of the lap rule")
                .arg(soak.passages)
                .arg(soak.borderline));
        row("soak_laps_missing", QString::number(soak.lapsMissing),
            QStringLiteral("%1 lines exported").arg(soak.lapsExported));
        // lapsExact() also asks for at least one expected lap, so a soak that ended before any lap
        // is not reported as exact although nothing is missing.
        row("soak_laps_duplicated", QString::number(soak.lapsDuplicated),
            soak.lapsExact() ? QStringLiteral("every lap exactly once") : QStringLiteral("NOT every lap exactly once"));
        // The soak marks an unmeasured time error with -1, which is turned into not-a-number here
        // so that it prints as null.
        row("soak_lap_time_error_max_ms", json(soak.lapTimeErrorMaxMs < 0 ? nan : soak.lapTimeErrorMaxMs, 0),
            QStringLiteral("line's time against the passage's first read: median %1 ms; %2 over 100 ms "
                           "(first read spoiled, or sent during the late answer at the start)")
                .arg(soak.lapTimeErrorMedianMs, 0, 'f', 0)
                .arg(soak.lapsStampedLate));
        row("soak_faults_spent", QString::number(soak.faultsSpent),
            QStringLiteral("of %1 armed; %2 message boxes").arg(soak.faultsArmed).arg(soak.messages));
        // Growth is the peak after the warm-up less the level at its end. It passes as flat up to
        // 2 MB or 5 % of that level, whichever is more: 2 MB at 30 MB, 3 MB at 60 MB. The trend is
        // shown but does not enter the verdict.
        row("soak_rss_growth_mb", json(soak.rssGrowthMb(), 1),
            QStringLiteral("%1 MB after %2 min warm-up, peak %3, end %4, trend %5 MB/h: %6")
                .arg(soak.rssWarmMb, 0, 'f', 1)
                .arg(soak.warmUpMinutes, 0, 'f', 0)
                .arg(soak.rssPeakMb, 0, 'f', 1)
                .arg(soak.rssEndMb, 0, 'f', 1)
                .arg(soak.rssSlopeMbPerHour, 0, 'f', 2)
                .arg(soak.memoryFlat() ? QStringLiteral("flat") : QStringLiteral("GROWING")));
    }

    // Begins with a comma because it is appended behind the last fixed key. Without a soak it
    // stays empty, and its keys are absent instead of null.
    QString soakJson;
    if (soakWanted) {
        soakJson = QStringLiteral(", \"soak_minutes\": %1, \"soak_laps_expected\": %2, \"soak_laps_missing\": %3, "
                                  "\"soak_laps_duplicated\": %4, \"soak_lap_time_error_max_ms\": %5, "
                                  "\"soak_faults_spent\": %6, \"soak_rss_growth_mb\": %7, \"soak_memory_flat\": %8, "
                                  "\"soak_rss_trend_mb_per_h\": %9")
                       .arg(json(soak.minutes, 1))
                       .arg(soak.lapsExpected)
                       .arg(soak.lapsMissing)
                       .arg(soak.lapsDuplicated)
                       .arg(json(soak.lapTimeErrorMaxMs < 0 ? nan : soak.lapTimeErrorMaxMs, 0))
                       .arg(soak.faultsSpent)
                       .arg(json(soak.rssGrowthMb(), 1))
                       .arg(soak.memoryFlat() ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(json(soak.rssSlopeMbPerHour, 2));
    }
    // Built like the soak's text: a leading comma, and nothing at all unless the mass race ran.
    QString massJson;
    if (massWanted) {
        massJson = QStringLiteral(", \"mass_false_laps\": %1, \"mass_lost_passages\": %2, \"mass_cpu_cores\": %3, "
                                  "\"mass_web_delay_ms_p99\": %4, \"mass_event_kb_p50\": %5, \"mass_ui_stall_ms_max\": %6")
                       .arg(mass.falseLaps() < 0 ? QStringLiteral("null") : QString::number(mass.falseLaps()))
                       .arg(mass.lostPassages() < 0 ? QStringLiteral("null") : QString::number(mass.lostPassages()))
                       .arg(json(mass.cpuCores(), 3), json(mass.webDelayP99Ms(), 0), json(mass.eventKbP50(), 1),
                            json(mass.stallMaxMs(), 1));
    }
    // The values are matched to the keys by position alone, so a new key and its argument go in at
    // the same place of both lists. The fixed keys are printed in every run, with null for parts
    // that did not run. The strings behind qPrintable() are temporaries that live until the end of
    // this statement, long enough for printf().
    std::printf("{\"parse_reports_per_s\": %s, \"e2e_reports_per_s\": %s, \"e2e_lost\": %s, "
                "\"latency_p50_us\": %s, \"latency_p99_us\": %s, \"latency_max_us\": %s, "
                "\"model_read_ns_1k\": %s, \"model_read_ns_10k\": %s, \"model_read_ns_100k\": %s, "
                "\"model_read_ns_100k_linear\": %s, \"evaluate_ms_10k\": %s, \"rss_mb_100k\": %s, "
                "\"startup_ms\": %s, \"attach_ms\": %s, \"flood_rss_mb\": %s, \"flood_ui_stall_ms_max\": %s, "
                "\"stamp_error_p99_us\": %s, \"stamp_error_max_us\": %s, \"journal_reads_per_s\": %s, "
                "\"replay_reads_per_s\": %s, \"resume_ms_100k\": %s, \"web_update_ms_p99\": %s, "
                "\"web_clients\": %s, \"mqtt_passings_per_s\": %s, \"mqtt_latency_p99_ms\": %s, "
                "\"replay_us_per_read_1m\": %s, \"replay_rss_mb_1m\": %s, \"web_publish_ms_10k\": %s, "
                "\"web_jump_changes_kb_10k\": %s, \"passage_error_ms_p95_first\": %s, "
                "\"passage_error_ms_p95_strongest\": %s, \"passage_error_ms_p95_fit\": %s, "
                "\"passage_error_ms_p95_first_40\": %s, \"passage_error_ms_p95_strongest_40\": %s, "
                "\"passage_error_ms_p95_fit_40\": %s, \"passage_fit_us\": %s, "
                "\"passage_error_ms_p95_fit_uneven\": %s, \"passage_error_ms_p95_fit_uneven_40\": %s, "
                "\"passage_error_ms_p95_exact\": %s, \"passage_error_ms_p95_exact_40\": %s, "
                "\"llrp_reports_per_s\": %s, "
                "\"llrp_lost\": %s, \"llrp_reconnect_ms\": %s, \"llrp_reconnect_ms_max\": %s%s%s}\n",
                qPrintable(json(parse.framesPerSecond, 0)), qPrintable(json(e2e.reportsPerSecond, 0)),
                e2e.lost < 0 ? "null" : qPrintable(QString::number(e2e.lost)),
                qPrintable(json(e2e.p50, 0)), qPrintable(json(e2e.p99, 0)), qPrintable(json(e2e.max, 0)),
                qPrintable(json(read1k, 1)), qPrintable(json(read10k, 1)), qPrintable(json(read100k, 1)),
                qPrintable(json(read100kLinear, 1)), qPrintable(json(evaluate10k, 3)), qPrintable(json(rss100k, 1)),
                qPrintable(json(startup, 1)), qPrintable(json(attach, 1)), qPrintable(json(flood.rssGrowthMb, 1)),
                qPrintable(json(flood.stallMaxMs, 1)), qPrintable(json(stamp.p99Us, 0)), qPrintable(json(stamp.maxUs, 0)),
                qPrintable(json(raceFigures.journalReadsPerS, 0)), qPrintable(json(raceFigures.replayReadsPerS, 0)),
                qPrintable(json(raceFigures.resumeMs100k, 1)), qPrintable(json(web.p99Ms, 1)),
                web.clients ? qPrintable(QString::number(web.clients)) : "null", qPrintable(json(mqtt.perSecond, 0)),
                qPrintable(json(mqtt.p99Ms, 1)), qPrintable(json(replay.usPerRead1m, 3)),
                qPrintable(json(replay.rssMb1m, 1)), qPrintable(json(webHub.publishMs, 2)),
                qPrintable(json(webHub.jumpChangesKb, 1)), qPrintable(json(passage.slow.first, 1)),
                qPrintable(json(passage.slow.strongest, 1)), qPrintable(json(passage.slow.fit, 1)),
                qPrintable(json(passage.fast.first, 1)), qPrintable(json(passage.fast.strongest, 1)),
                qPrintable(json(passage.fast.fit, 1)), qPrintable(json(passage.fitUs, 2)),
                qPrintable(json(passage.slowUneven.fit, 1)), qPrintable(json(passage.fastUneven.fit, 1)),
                qPrintable(json(passage.slow.exact, 1)), qPrintable(json(passage.fast.exact, 1)),
                qPrintable(json(llrp.reportsPerSecond, 0)),
                llrp.lost < 0 ? "null" : qPrintable(QString::number(llrp.lost)),
                qPrintable(json(llrp.reconnectMs, 0)), qPrintable(json(llrp.reconnectMaxMs, 0)), qPrintable(soakJson),
                qPrintable(massJson));
    std::fflush(stdout);
    // Also reached when a part has failed: its figures are then null and its note in the table
    // gives the cause. Only wrong arguments lead to the exit code 2 above.
    return 0;
}
