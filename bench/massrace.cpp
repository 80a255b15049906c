/*
 * Runs the mass race twice, first against zirkulo-reader as a process of its own, then against the
 * Zirkulo window inside this process, and measures how each copes. A simulator process feeds each
 * run, while one extra thread plays the browser pages that follow the live results. The reads end
 * up on two paths, the export file and the push stream, and judge() holds both against the
 * passages the simulator wrote down. The streams must be stopped and the simulator finished before
 * judge() runs, because it reads containers that thread fills and a file the simulator completes
 * on its way out. Tags are matched throughout by Race::unknownKey, and times by wall clock within
 * a tolerance.
 */
#include "massrace.h"

#include "qkwoglobal.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimlaprule.h"
#include "qkwosimpassage.h"
#include "race.h"
#include "readeraddress.h"
#include "serveaddress.h"
#include "zirkulo.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int Tags = 10000;
constexpr int LostSeconds = 1;
constexpr int IgnoreSeconds = 1;
constexpr int Streams = 20;
// Applies to both sides and includes its ends: a passage at 10,000 ms is matched by times from
// 9,850 to 10,150 ms.
constexpr qint64 ToleranceMs = 150;
// The whole field over the line in the first minute (about 167 passings/s);
// then, on laps of 20 s, all of it again every 20 s, about 500/s, for the
// last half minute. One simulator run with --lap-change rather than a second
// run with --lap-seconds 20 --first-window 20000: the race goes on with all
// 10,000 riders on the board, and what the pages are sent depends on that.
constexpr int FieldSeconds = 60;
constexpr int FastLapSeconds = 20;
constexpr int RaceSeconds = 90;
constexpr int FirstLapSeconds = 600; // nobody comes round before the change
// FastLapSeconds less this gives the 18 s that judge() takes as the shortest lap. It has to stay
// far above LostSeconds plus IgnoreSeconds, here 2 s, or real laps would fall to the counting
// rule.
constexpr int SpreadSeconds = 2;
constexpr int BurstReads = 3;
constexpr int BurstWindowMs = 300;
// Passages this close to a run's start or end are not judged: the first
// reads may come before the counter counts, the last ones are cut short by
// the stop.
constexpr qint64 StartMarginMs = 1000;
// With a start at 0 and an end at 90,500 ms, passages from 1,000 to 87,500 ms are judged, both
// ends included.
constexpr qint64 EndMarginMs = 3000;

// The system clock and not a monotonic one, because the values are compared with times other
// processes wrote: the ground truth, the export and the start of the race.
qint64 wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts the calling thread alone, so only the thread to be measured can call it; PushStreams
// passes the figure on through an atomic.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// User and system time of the whole process with all its threads. The pages' thread is in it too,
// which is why runWindow() subtracts that share.
qint64 selfCpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000
        + (qint64(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

// utime + stime of another process; -1 when it cannot be read (gone).
qint64 processCpuNs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The name in parentheses may hold blanks; the fields after it do not.
    const int close = stat.lastIndexOf(')');
    // The search runs from the end because the name may itself contain a closing parenthesis.
    if (close < 0)
        return -1;
    // Skipping the parenthesis and the blank puts field 3 at index 0, so field 14 is at index 11
    // and field 15 at index 12, and at least 13 entries are needed.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // From the state (field 3) on: utime is field 14, stime field 15.
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    // Multiplied before dividing, to keep fractions of a second: at 100 ticks per second, 250
    // ticks give 2,500,000,000 ns.
    return ticks * 1000000000 / sysconf(_SC_CLK_TCK);
}

// Waits in an event loop, so timers, process output and the window's own work go on meanwhile; a
// plain sleep would freeze the window being measured. Callers may pass a remaining time that has
// already run out, which returns at once.
void spinFor(qint64 ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

// Makes one line of a file for use in a failure message. The text is cut first and its line ends
// replaced afterwards, so the result can be somewhat longer than the limit. A file that cannot be
// opened gives an empty string.
QString fileText(const QString &path, int limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromLocal8Bit(file.readAll()).trimmed();
    if (text.size() > limit)
        text = text.left(limit) + QStringLiteral("...");
    return text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
}

// Takes an existing value without interpolating, so the input must be sorted. Of 10 values,
// fraction 0.99 gives 9.9 and thus index 9, and 0.50 gives index 5. The clamp keeps a fraction of
// 1 inside the vector, and NaN stands for no values at all.
double percentile(const std::vector<double> &sorted, double fraction)
{
    if (sorted.empty())
        return std::nan("");
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * fraction))];
}

// --- The simulated reader -------------------------------------------------------

// A process of its own, as a reader on the network is: its work is not
// counted as the counter's.
class SimulatorProcess
{
public:
    SimulatorProcess(const QString &groundTruthPath, int seed)
    {
        // Relative to the bench's own binary, so the current directory does not matter.
        const QString program =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/simulator/zirkulo-sim");
        // Port 0 lets the system choose a free port, which is why waitForPort() has to learn it
        // from the output.
        const QStringList arguments{
            QStringLiteral("--listen"),       QStringLiteral("127.0.0.1:0"),
            QStringLiteral("--ground-truth"), groundTruthPath,
            QStringLiteral("--tags"),         QString::number(Tags),
            QStringLiteral("--lap-seconds"),  QString::number(FirstLapSeconds),
            QStringLiteral("--spread"),       QString::number(SpreadSeconds),
            QStringLiteral("--first-window"), QString::number(FieldSeconds * 1000),
            QStringLiteral("--lap-change"),   QStringLiteral("%1:%2").arg(FieldSeconds).arg(FastLapSeconds),
            QStringLiteral("--burst"),        QString::number(BurstReads),
            QStringLiteral("--burst-window"), QString::number(BurstWindowMs),
            QStringLiteral("--seed"),         QString::number(seed)};
        // Errors go straight to the bench's own stderr, which leaves stdout to the line
        // waitForPort() looks for.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
    }
    // Ends the process on the runners' early returns as well; after an explicit finish() it does
    // nothing.
    ~SimulatorProcess() { finish(); }

    // The port it listens on; 0 when it did not start.
    quint16 waitForPort()
    {
        QElapsedTimer timer;
        timer.start();
        // Waits in steps of 100 ms, so that a simulator that exits at once is noticed long before
        // the 10 s are over. Once the port is known, a further call returns it without waiting.
        while (m_port == 0 && timer.elapsed() < 10000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("listening "))
                    m_port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
            }
        }
        return m_port;
    }

    // As SIGTERM ends it: the passages under way go to the ground truth first.
    void finish()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // Killing is the last resort, since a killed process cannot write out what it still holds;
        // the ground truth may then lack the passages under way.
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// --- Pages following the push stream ----------------------------------------------

struct StreamPassing
{
    // Compared with Race::unknownKey of the tag, the key under which judge() files the ground
    // truth.
    std::string bib;
    qint64 atMs = 0;      // race time, from the start
    qint64 arrivalMs = 0; // wall clock, when it was first read off the stream
};

struct StreamEvent
{
    qint64 arrivalMs = 0;
    qint64 bytes = 0; // the whole event as the stream carries it
    std::string name;
};

// One page's connection: the HTTP answer's head, its chunks, and the events
// in them.
struct StreamClient
{
    // Owned here and closed by stop() alone. When a connection ends, readAll() only takes it out
    // of its own poll list.
    int fd = -1;
    bool headDone = false;
    bool chunked = false;
    bool started = false;
    std::string head;
    qint64 chunkLeft = -1; // bytes of the chunk still to come; -1: its size line next
    int crlfLeft = 0;      // of the CR LF after a chunk's data
    std::string sizeLine;
    std::string pending;   // the event stream from the last line end on
    // A long data line arrives in many reads; without this mark each of them would search it again
    // from its beginning.
    size_t scanned = 0;    // pending holds no line end before this
    std::string eventName;
    qint64 eventBytes = 0;
    // An event without a data line is not recorded when its blank line comes.
    bool eventHasData = false;
    std::unordered_map<int, StreamPassing> passings; // by passing id, first sight
};

// The pages, read on a thread of their own as browsers hold them open
// elsewhere; what they cost is measured on that thread, so that it can be
// told apart from the counter's in this process.
class PushStreams
{
public:
    ~PushStreams() { stop(); }

    // Connects on the calling thread and starts the reading thread only when every connection
    // stands. After a failure the sockets opened so far stay in m_clients until stop() or the
    // destructor closes them. m_clients is not resized once the thread runs, as readAll() relies
    // on its order.
    bool start(quint16 port, int count, QString *why)
    {
        m_clients.resize(size_t(count));
        for (StreamClient &client : m_clients) {
            client.fd = connectStream(port);
            if (client.fd < 0) {
                *why = QStringLiteral("push stream %1 not connected: %2")
                           .arg(&client - m_clients.data())
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
        }
        m_thread = std::thread([this] { readAll(); });
        return true;
    }

    // The thread notices the flag after at most one poll timeout of 50 ms, apart from the work in
    // hand. It is joined before the sockets are closed, so it never polls a descriptor that has
    // been closed or given out again. A second call finds nothing left to do.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (StreamClient &client : m_clients) {
            if (client.fd >= 0)
                ::close(client.fd);
            client.fd = -1;
        }
    }

    // Brought up to date once per poll round, so it can be read while the thread runs and lags by
    // one round at most.
    qint64 cpuNs() const { return m_cpuNs; }
    int started() const { return m_started; }
    // The race's start as the pages have it (race.startMs); 0 before any.
    qint64 raceStartMs() const { return m_startMs; }
    // Read once stop() returned.
    const std::vector<StreamClient> &clients() const { return m_clients; }
    const std::vector<StreamEvent> &events() const { return m_events; }

private:
    // Returns a connected socket with the request already sent, or -1 with nothing left open.
    static int connectStream(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        static const char request[] = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
        // The length leaves out the terminating zero of the literal. MSG_NOSIGNAL turns a
        // connection closed by the other side into an error return; otherwise SIGPIPE would end
        // the bench.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
            || ::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) != ssize_t(sizeof(request) - 1)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Serves all connections from one thread with one buffer. Each entry in fds belongs to the
    // client at the same index, so an ended connection is blanked out and not erased.
    void readAll()
    {
        std::vector<pollfd> fds;
        for (const StreamClient &client : m_clients)
            fds.push_back({client.fd, POLLIN, 0});
        std::vector<char> buffer(1 << 20);
        while (!m_stop) {
            // The timeout bounds how long stop() waits when no data comes.
            const int ready = ::poll(fds.data(), fds.size(), 50);
            for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // The sockets are blocking ones; without MSG_DONTWAIT, a readiness report with no
                // data behind it would hold up every page.
                const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                // Taken once per read and before any parsing, so all events in this piece share
                // one arrival time and the parsing does not count as delay.
                const qint64 at = wallMs();
                if (n <= 0) {
                    // Zero is the server's orderly end. EAGAIN and EINTR mean only that there is
                    // nothing now, so the connection stays in the list.
                    if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        fds[i].fd = -1; // poll skips it from now on
                    continue;
                }
                StreamClient &client = m_clients[i];
                // The first bytes make a page count as started; judge() expects the laps once for
                // each such page.
                if (!client.started) {
                    client.started = true;
                    ++m_started;
                }
                take(client, buffer.data(), size_t(n), at);
            }
            m_cpuNs = threadCpuNs();
        }
        m_cpuNs = threadCpuNs();
    }

    // The head may come in several reads and is collected up to its blank line. What follows it in
    // the same read is already body and must be passed on, or the first event would lose its
    // beginning.
    void take(StreamClient &c, const char *data, size_t size, qint64 at)
    {
        if (!c.headDone) {
            c.head.append(data, size);
            const size_t end = c.head.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            // Header names are case-insensitive, so the search runs on a lower-case copy. The cast
            // matters because tolower() is undefined for negative char values.
            std::string head = c.head.substr(0, end);
            std::transform(head.begin(), head.end(), head.begin(), [](char ch) { return char(std::tolower(uchar(ch))); });
            c.chunked = head.find("transfer-encoding: chunked") != std::string::npos;
            c.headDone = true;
            // Copied out before the head is cleared, as body() works on these bytes.
            const std::string rest = c.head.substr(end + 4);
            c.head.clear();
            body(c, rest.data(), rest.size(), at);
            return;
        }
        body(c, data, size, at);
    }

    // Takes off the chunk framing. A read may end anywhere, so the position is kept in the client:
    // within a size line, within the data or between the CR and LF after it. A size line of "1a"
    // is hexadecimal and makes the next 26 bytes data, after which two bytes are skipped.
    void body(StreamClient &c, const char *p, size_t n, qint64 at)
    {
        if (!c.chunked) {
            takeEvents(c, p, n, at);
            return;
        }
        while (n > 0) {
            if (c.crlfLeft > 0) {
                --c.crlfLeft;
                ++p;
                --n;
                continue;
            }
            if (c.chunkLeft < 0) {
                // A size line cut off by the end of a read is kept in sizeLine and completed by
                // the next one.
                const char *end = static_cast<const char *>(std::memchr(p, '\n', n));
                if (!end) {
                    c.sizeLine.append(p, n);
                    return;
                }
                c.sizeLine.append(p, size_t(end - p));
                n -= size_t(end - p) + 1;
                p = end + 1;
                // The conversion stops at the first character that is no hex digit, so the CR and
                // any chunk extension do no harm.
                c.chunkLeft = std::strtoll(c.sizeLine.c_str(), nullptr, 16);
                c.sizeLine.clear();
                if (c.chunkLeft == 0)
                    return; // the last chunk: the stream has ended
                continue;
            }
            // Chunk ends need not fall on line ends; takeEvents() joins the pieces again.
            const size_t piece = std::min(n, size_t(c.chunkLeft));
            takeEvents(c, p, piece, at);
            p += piece;
            n -= piece;
            c.chunkLeft -= qint64(piece);
            if (c.chunkLeft == 0) {
                c.chunkLeft = -1;
                c.crlfLeft = 2;
            }
        }
    }

    // Cuts the stream into lines and keeps an unfinished last line in pending for the next call.
    // Lines may end in LF or CR LF.
    void takeEvents(StreamClient &c, const char *p, size_t n, qint64 at)
    {
        c.pending.append(p, n);
        size_t start = 0;
        for (;;) {
            const size_t end = c.pending.find('\n', std::max(start, c.scanned));
            if (end == std::string::npos)
                break;
            size_t length = end - start;
            const char *line = c.pending.data() + start;
            if (length > 0 && line[length - 1] == '\r')
                --length;
            // Two lengths go along: "data: {}" with CR LF is 8 characters to parse but 10 bytes on
            // the wire. The pointer leads into pending, which is why nothing is erased until the
            // loop is done.
            takeLine(c, line, length, qint64(end - start + 1), at);
            start = end + 1;
        }
        c.pending.erase(0, start);
        // What is left holds no line end, so the next search can start behind it.
        c.scanned = c.pending.size();
    }

    // Gathers an event line by line; the blank line completes it and resets the state for the
    // next. The name steers how the data is read, so the event line has to come before the data
    // line.
    void takeLine(StreamClient &c, const char *line, size_t length, qint64 raw, qint64 at)
    {
        if (length == 0) {
            // The blank line's own bytes belong to the event as well. "message" is the name the
            // event stream format gives an event that states none.
            if (c.eventHasData)
                m_events.push_back({at, c.eventBytes + raw, c.eventName.empty() ? std::string("message") : c.eventName});
            c.eventName.clear();
            c.eventBytes = 0;
            c.eventHasData = false;
            return;
        }
        c.eventBytes += raw;
        // The line is not zero-terminated, so the length is checked before the comparison.
        auto field = [&](const char *name) {
            const size_t size = std::strlen(name);
            return length >= size && std::memcmp(line, name, size) == 0;
        };
        // The format allows one blank after the colon, which is not part of the value; further
        // blanks are.
        auto value = [&](size_t skip, size_t *size) {
            const char *v = line + skip;
            *size = length - skip;
            if (*size > 0 && *v == ' ') {
                ++v;
                --*size;
            }
            return v;
        };
        size_t size = 0;
        if (field("event:")) {
            const char *v = value(6, &size);
            c.eventName.assign(v, size);
        } else if (field("data:")) {
            c.eventHasData = true;
            const char *v = value(5, &size);
            // Each data line is parsed by itself, so a document has to stand on a single line.
            if (c.eventName == "passings")
                takePassings(c, v, size, at);
            else
                takeStart(v, size);
        }
    }

    void takePassings(StreamClient &c, const char *data, size_t size, qint64 at)
    {
        // fromRawData() does not copy; this works because the document is parsed before
        // takeEvents() changes pending.
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(data, int(size)));
        const QJsonArray list = document.object().value(QLatin1String("passings")).toArray();
        for (const QJsonValue &item : list) {
            const QJsonObject passing = item.toObject();
            const int id = passing.value(QLatin1String("id")).toInt();
            // A passing can be sent more than once, and a later copy would make the delay look
            // longer than it was.
            if (c.passings.count(id))
                continue;
            StreamPassing seen;
            seen.bib = passing.value(QLatin1String("bib")).toString().toStdString();
            seen.atMs = qint64(passing.value(QLatin1String("atMs")).toDouble());
            seen.arrivalMs = at;
            c.passings.emplace(id, seen);
        }
    }

    // The race object comes first in the documents that carry it.
    void takeStart(const char *data, size_t size)
    {
        static const char key[] = "\"startMs\":";
        // Looking at the first 512 bytes spares parsing the whole document for one number. The
        // copy also supplies the terminating zero that strtoll() needs.
        const std::string head(data, std::min<size_t>(size, 512));
        const size_t at = head.find(key);
        if (at == std::string::npos)
            return;
        const char *number = head.c_str() + at + sizeof(key) - 1;
        if (*number < '0' || *number > '9')
            return; // null: no race yet
        m_startMs = std::strtoll(number, nullptr, 10);
    }

    // Filled by start(), then used by the reading thread alone until stop() has joined it. The
    // same holds for m_events, which collects the events of all pages, so neither needs a lock.
    // The atomics below are the values read while the thread runs.
    std::vector<StreamClient> m_clients;
    std::vector<StreamEvent> m_events;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_started{0};
    std::atomic<qint64> m_cpuNs{0};
    std::atomic<qint64> m_startMs{0};
};

// --- Judging a run ------------------------------------------------------------------

using Times = QHash<QString, std::vector<qint64>>; // by the key the pages show, sorted

// The time within the tolerance of t, or -1.
qint64 nearest(const Times &times, const QString &key, qint64 t)
{
    const auto it = times.constFind(key);
    if (it == times.constEnd())
        return -1;
    const std::vector<qint64> &list = it.value();
    // Needs the list sorted. It starts at the first time not below t - 150 ms, and the loop ends
    // past t + 150 ms.
    auto at = std::lower_bound(list.begin(), list.end(), t - ToleranceMs);
    qint64 best = -1;
    for (; at != list.end() && *at <= t + ToleranceMs; ++at) {
        // For t = 10,000 with 9,900 and 10,060 in the list, 9,900 is taken first and then
        // replaced, being 100 ms off against 60. At equal distance the earlier one stays. A match
        // is not used up: several times may find the same one.
        if (best < 0 || std::llabs(*at - t) < std::llabs(best - t))
            best = *at;
    }
    return best;
}

// nearest() searches by halving and would miss matches in an unsorted list.
void sortAll(Times &times)
{
    for (auto it = times.begin(); it != times.end(); ++it)
        std::sort(it.value().begin(), it.value().end());
}

// The export's lines by tag; *count of them, *bad the first that is no lap line.
Times readExport(const QString &path, int *count, QString *bad)
{
    Times lines;
    QFile file(path);
    // An unreadable export gives no lines and leaves *bad empty, so the passages then show up as
    // lost.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &entry : file.readAll().split('\n')) {
        const QByteArray text = entry.trimmed();
        if (text.isEmpty())
            continue;
        const QList<QByteArray> fields = text.split(';');
        // The fields are tag, time and date, in that order; the date is put in front of the time
        // for parsing, and the result is taken as local time.
        bool ok = fields.size() == 3;
        QByteArray tagId;
        QDateTime time;
        if (ok) {
            tagId = QkwoGlobal::stringToBytes(QString::fromLatin1(fields[0]), ok);
            time = QDateTime::fromString(QString::fromLatin1(fields[2] + ' ' + fields[1]),
                                         QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
        }
        if (!ok || tagId.isEmpty() || !time.isValid()) {
            if (bad->isEmpty())
                *bad = QString::fromLatin1(text);
            continue;
        }
        // The same key as in the ground truth and on the pages, so the three can be compared
        // directly.
        lines[Race::unknownKey(tagId)].push_back(time.toMSecsSinceEpoch());
        ++*count;
    }
    sortAll(lines);
    return lines;
}

// Makes three comparisons: export lines against the ground truth give false laps, passages the
// rule counts against the export give lost ones, and the pages' passings against the ground truth
// give delays and arrivals. startMs and endMs are wall clock times. If the ground truth cannot be
// loaded, only the failure is set.
void judge(MassRace::FrontEnd &f, const QString &groundTruthPath, const QString &exportPath, qint64 startMs,
           qint64 endMs, const PushStreams &streams)
{
    QVector<QkwoSimPassage> passages;
    QString error;
    if (!QkwoSimGroundTruth::load(groundTruthPath, passages, &error)) {
        f.failure = QStringLiteral("the ground truth could not be read: ") + error;
        return;
    }
    f.passages = passages.size();
    Times truth;
    for (const QkwoSimPassage &p : qAsConst(passages))
        truth[Race::unknownKey(p.tagId)].push_back(p.time.toMSecsSinceEpoch());
    sortAll(truth);

    QString bad;
    const Times exported = readExport(exportPath, &f.exportLines, &bad);
    if (!bad.isEmpty())
        f.failure = QStringLiteral("an export line is not a lap line: ") + bad;
    // Set to zero only now that there is something to judge by; the result's totals take a
    // negative count as not judged.
    f.falseLaps = 0;
    for (auto it = exported.cbegin(); it != exported.cend(); ++it) {
        for (const qint64 t : it.value())
            f.falseLaps += nearest(truth, it.key(), t) < 0 ? 1 : 0;
    }

    // Every passage of this field counts: laps are 18 s and more, far past
    // lost plus ignore; the rule is asked all the same.
    f.lostPassages = 0;
    qint64 judgedLaps = 0;
    // Holds exact ground truth times. nearest() on the ground truth returns such a time too, so a
    // page's passing can be looked up here without another tolerance.
    QSet<QPair<QString, qint64>> judgedLapTimes;
    for (const QkwoSimLapRule::Decision &d : QkwoSimLapRule::apply(passages, LostSeconds, IgnoreSeconds, 1000)) {
        const qint64 t = d.passage.time.toMSecsSinceEpoch();
        if (!d.counted || d.borderline || t < startMs + StartMarginMs || t > endMs - EndMarginMs)
            continue;
        ++f.judged;
        const QString key = Race::unknownKey(d.passage.tagId);
        // Counted passages with a lapCount of zero are looked for in the export but not expected
        // on the pages.
        if (d.lapCount > 0) {
            ++judgedLaps;
            judgedLapTimes.insert(qMakePair(key, t));
        }
        f.lostPassages += nearest(exported, key, t) < 0 ? 1 : 0;
    }

    std::vector<double> delays;
    for (const StreamClient &client : streams.clients()) {
        for (const auto &entry : client.passings) {
            const StreamPassing &passing = entry.second;
            const QString key = QString::fromStdString(passing.bib);
            // The pages get race time, so the start is added. With atMs 12,000, a passage at
            // 12,020 and an arrival at 12,350 after the start, the delay is 330 ms.
            const qint64 t = nearest(truth, key, startMs + passing.atMs);
            if (t < 0) {
                ++f.webUnmatched;
                continue;
            }
            delays.push_back(double(passing.arrivalMs - t));
            // A comparison with NaN is false, so the second test is what lets the first delay in.
            if (delays.back() > f.webDelayMaxMs || std::isnan(f.webDelayMaxMs)) {
                f.webDelayMaxMs = delays.back();
                f.webWorstAtS = double(t - startMs) / 1000.0;
            }
            // Delays are taken from every matched passing, arrivals only from judged laps, so that
            // they compare with webExpected.
            f.webArrivals += judgedLapTimes.contains(qMakePair(key, t)) ? 1 : 0;
        }
    }
    f.streamsStarted = streams.started();
    // Every started page should show every judged lap: 500 laps on 20 pages make 10,000.
    f.webExpected = judgedLaps * f.streamsStarted;
    std::sort(delays.begin(), delays.end());
    f.webDelayP50Ms = percentile(delays, 0.50);
    f.webDelayP99Ms = percentile(delays, 0.99);

    // Once the whole field has been over the line, the board holds all of it.
    std::vector<double> sizes;
    // An ordered map, so the names come out in the same order each time.
    std::map<std::string, std::vector<double>> byName;
    for (const StreamEvent &event : streams.events()) {
        if (event.arrivalMs < startMs + FieldSeconds * 1000 + 1000)
            continue;
        sizes.push_back(double(event.bytes) / 1024.0);
        byName[event.name].push_back(double(event.bytes) / 1024.0);
    }
    std::sort(sizes.begin(), sizes.end());
    f.events = int(sizes.size());
    f.eventKbP50 = percentile(sizes, 0.50);
    f.eventKbMax = sizes.empty() ? std::nan("") : sizes.back();
    QStringList names;
    for (auto &entry : byName) {
        std::sort(entry.second.begin(), entry.second.end());
        names << QStringLiteral("%1 %2 kB x%3")
                     .arg(QString::fromStdString(entry.first))
                     .arg(percentile(entry.second, 0.5), 0, 'f', 1)
                     .arg(entry.second.size());
    }
    f.eventsByName = names.join(QStringLiteral(", "));
}

// --- The front ends -----------------------------------------------------------------

MassRace::FrontEnd runReader(const QString &dir, const MassRace::Progress &progress)
{
    // The counter runs as its own process and ends by itself through --seconds, so its CPU time
    // comes from /proc and its exit code can be checked.
    MassRace::FrontEnd f;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/reader/zirkulo-reader");
    if (!QFile::exists(program)) {
        f.failure = QStringLiteral("zirkulo-reader not built beside the bench");
        return f;
    }
    const QString groundTruthPath = dir + QStringLiteral("/reader-ground-truth.txt");
    const QString exportPath = dir + QStringLiteral("/reader-laps.csv");
    const QString errorPath = dir + QStringLiteral("/reader-stderr.txt");
    // A fixed seed, so that repeated runs ask the simulator for the same race.
    SimulatorProcess simulator(groundTruthPath, 2026);
    const quint16 readerPort = simulator.waitForPort();
    if (readerPort == 0) {
        f.failure = QStringLiteral("zirkulo-sim did not start listening");
        return f;
    }
    // Half a second past the load, so that the CPU is measured while it runs.
    const QString seconds = QString::number(RaceSeconds + 0.5, 'f', 1);
    QProcess counter;
    // Kept in a file so that a failure message can quote it after the process is gone.
    counter.setStandardErrorFile(errorPath);
    counter.start(program, {QStringLiteral("laps"), QStringLiteral("tcp:127.0.0.1:%1").arg(readerPort),
                            QStringLiteral("--lost"), QString::number(LostSeconds), QStringLiteral("--ignore"),
                            QString::number(IgnoreSeconds), QStringLiteral("--export"), exportPath,
                            QStringLiteral("--journal"), dir + QStringLiteral("/reader-journal"),
                            QStringLiteral("--serve"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--seconds"),
                            seconds});
    QString url;
    QElapsedTimer waited;
    waited.start();
    while (url.isEmpty() && waited.elapsed() < 10000 && counter.state() != QProcess::NotRunning) {
        counter.waitForReadyRead(100);
        while (url.isEmpty() && counter.canReadLine()) {
            const QString line = QString::fromLocal8Bit(counter.readLine()).trimmed();
            // The text before the address is 16 characters long.
            if (line.startsWith(QLatin1String("Live results at ")))
                url = line.mid(16);
        }
    }
    if (url.isEmpty()) {
        counter.kill();
        counter.waitForFinished(3000);
        f.failure = QStringLiteral("zirkulo-reader laps announced no live results: ") + fileText(errorPath, 300);
        return f;
    }
    const qint64 pid = counter.processId();
    // Read only after the address was announced, so the program's start-up is not counted.
    const qint64 cpuBefore = processCpuNs(pid);
    const qint64 startedMs = wallMs();
    QElapsedTimer wall;
    wall.start();
    // The laps it prints are not wanted; they must not pile up.
    QObject::connect(&counter, &QProcess::readyReadStandardOutput, &counter,
                     [&counter] { counter.readAllStandardOutput(); });
    // Takes what was buffered while waiting for the address; the signal reports only output that
    // is new.
    counter.readAllStandardOutput();

    PushStreams streams;
    QString why;
    // The run goes on even so, since the export can still be judged; the failure is kept and
    // reported at the end.
    if (!streams.start(quint16(QUrl(url).port()), Streams, &why))
        f.failure = why;
    progress(QStringLiteral("mass: zirkulo-reader laps at %1, %2 pages, %3 s").arg(url).arg(Streams).arg(RaceSeconds));
    // Slices of at most 500 ms let an early exit of the counter be noticed soon.
    while (wall.elapsed() < RaceSeconds * 1000 && counter.state() != QProcess::NotRunning)
        spinFor(std::min<qint64>(500, RaceSeconds * 1000 - wall.elapsed()));
    // Must be read while the process still runs, as its /proc entry goes with it; the extra half
    // second of --seconds leaves time for that.
    const qint64 cpuAfter = processCpuNs(pid);
    f.seconds = double(wall.nsecsElapsed()) / 1e9;
    if (cpuBefore >= 0 && cpuAfter >= 0 && counter.state() != QProcess::NotRunning)
        f.cpuCores = double(cpuAfter - cpuBefore) / 1e9 / f.seconds;
    f.pagesCpuCores = double(streams.cpuNs()) / 1e9 / f.seconds;

    QElapsedTimer ending;
    ending.start();
    while (counter.state() != QProcess::NotRunning && ending.elapsed() < 30000)
        spinFor(100);
    if (counter.state() != QProcess::NotRunning) {
        counter.kill();
        counter.waitForFinished(3000);
        f.failure = QStringLiteral("zirkulo-reader laps did not end within 30 s of --seconds");
    } else {
        // A crash has no exit code of its own and is reported as -1.
        f.exitCode = counter.exitStatus() == QProcess::NormalExit ? counter.exitCode() : -1;
    }
    spinFor(500); // the last events on their way
    streams.stop();
    simulator.finish();
    f.errorText = fileText(errorPath, 600);
    if (f.failure.isEmpty() && f.exitCode != 0)
        f.failure = QStringLiteral("zirkulo-reader laps exited with %1").arg(f.exitCode);

    // The start the pages were told is preferred, because atMs counts from it; the time noted here
    // stands in when no page received one.
    const qint64 raceStartMs = streams.raceStartMs() > 0 ? streams.raceStartMs() : startedMs;
    const QString failure = f.failure;
    judge(f, groundTruthPath, exportPath, raceStartMs, raceStartMs + qint64((RaceSeconds + 0.5) * 1000), streams);
    // judge() may overwrite the failure, so an earlier one is put in front and both are reported.
    if (!failure.isEmpty() && f.failure != failure)
        f.failure = failure + QStringLiteral("; ") + f.failure;
    return f;
}

// The window lives in this process and thread, so its CPU time is what the process used less what
// the pages' thread used. Waiting is done with spinFor(), which keeps the window's event loop
// going.
MassRace::FrontEnd runWindow(const QString &dir, const MassRace::Progress &progress)
{
    MassRace::FrontEnd f;
    // Has to come before the window exists: its user settings in ini format then live in the work
    // directory, apart from the user's own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir + QStringLiteral("/settings"));
    const QString groundTruthPath = dir + QStringLiteral("/window-ground-truth.txt");
    const QString exportPath = dir + QStringLiteral("/window-laps.csv");
    SimulatorProcess simulator(groundTruthPath, 2027);
    const quint16 readerPort = simulator.waitForPort();
    if (readerPort == 0) {
        f.failure = QStringLiteral("zirkulo-sim did not start listening");
        return f;
    }
    Zirkulo window;
    // Messages are counted and passed on as progress, as a dialog waiting for a click would hold
    // up the run.
    window.setMessageFunction([&](QMessageBox::Icon, const QString &title, const QString &text) {
        ++f.messages;
        progress(QStringLiteral("mass: message: ") + title + QStringLiteral(": ") + text);
    });
    // Nobody is there to answer; the answer that changes least.
    window.setQuestionFunction(
        [&](QMessageBox::Icon, const QString &title, const QString &text, const QStringList &answers) {
            ++f.messages;
            progress(QStringLiteral("mass: question: ") + title + QStringLiteral(": ") + text);
            return int(answers.size() - 1);
        });
    window.init({QStringLiteral("zirkulo-bench")});
    window.show();
    ServeAddress serve;
    if (!window.serveLiveResults(serve)) {
        f.failure = QStringLiteral("the window did not serve the live results");
        return f;
    }
    const QString url = window.liveResultsUrl();
    ReaderAddress address;
    QString error;
    ReaderAddress::parse(QStringLiteral("tcp:127.0.0.1:%1").arg(readerPort), address, &error);
    if (window.connectToReader(address) != QkwoReaderManager::OK || !window.reader()) {
        f.failure = QStringLiteral("the simulated reader was not attached");
        return f;
    }
    // These object names must exist in the window; findChild() returns null for an unknown one.
    window.findChild<QSpinBox *>(QStringLiteral("lostTimeSpinBox"))->setValue(LostSeconds);
    window.findChild<QSpinBox *>(QStringLiteral("ignoreTimeSpinBox"))->setValue(IgnoreSeconds);
    window.findChild<QLineEdit *>(QStringLiteral("exportPathLineEdit"))->setText(exportPath);

    // Declared after the window and the simulator, so on an early return it is destroyed first and
    // its thread has ended before they go.
    PushStreams streams;
    if (!streams.start(quint16(QUrl(url).port()), Streams, &error)) {
        f.failure = error;
        return f;
    }
    spinFor(300); // the pages have their first documents

    qint64 stallNs = 0;
    qint64 lastTick = 0;
    QTimer tick;
    // A coarse timer may fire several percent off, which would blur the stall figure.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        // The stall is the longest gap between two ticks beyond the 10 ms due: 35 ms between ticks
        // count as 25 ms. The first tick has no predecessor and only sets lastTick.
        if (lastTick > 0)
            stallNs = qMax(stallNs, now - lastTick - 10000000);
        lastTick = now;
    });

    const qint64 cpuBefore = selfCpuNs();
    // The pages have already used CPU time for their first documents, so only the difference from
    // here on counts.
    const qint64 pagesBefore = streams.cpuNs();
    const qint64 startedMs = wallMs();
    QElapsedTimer wall;
    wall.start();
    window.findChild<QAbstractButton *>(QStringLiteral("startPushButton"))->click();
    if (window.currentRunState() != Zirkulo::Running) {
        f.failure = QStringLiteral("the race did not start");
        return f;
    }
    tick.start();
    progress(QStringLiteral("mass: window at %1, %2 pages, %3 s").arg(url).arg(Streams).arg(RaceSeconds));
    spinFor(RaceSeconds * 1000 - wall.elapsed());
    // Both CPU figures are read before the stop button is clicked, so the work of ending the race
    // stays out.
    const qint64 cpuAfter = selfCpuNs();
    const qint64 pagesAfter = streams.cpuNs();
    f.seconds = double(wall.nsecsElapsed()) / 1e9;
    tick.stop();
    // With 50 s used by the process, 5 s of them by the pages, over 90 s, this gives 0.5 cores.
    f.cpuCores = double((cpuAfter - cpuBefore) - (pagesAfter - pagesBefore)) / 1e9 / f.seconds;
    f.pagesCpuCores = double(pagesAfter - pagesBefore) / 1e9 / f.seconds;
    f.stallMaxMs = double(qMax<qint64>(0, stallNs)) / 1e6;
    // Asked before the click below, after which a race that had stopped early could not be told
    // apart.
    if (window.currentRunState() != Zirkulo::Running)
        f.failure = QStringLiteral("the race stopped by itself");
    window.findChild<QAbstractButton *>(QStringLiteral("stopPushButton"))->click();
    const qint64 stoppedMs = wallMs();
    spinFor(1000); // the last laps written, the last events on their way
    streams.stop();
    simulator.finish();

    const qint64 raceStartMs = streams.raceStartMs() > 0 ? streams.raceStartMs() : startedMs;
    const QString failure = f.failure;
    judge(f, groundTruthPath, exportPath, raceStartMs, stoppedMs, streams);
    if (!failure.isEmpty() && f.failure != failure)
        f.failure = failure + QStringLiteral("; ") + f.failure;
    return f;
}

// The worse of the two front ends, or NaN if either has no figure. std::max alone would return one
// or the other depending on the order of its arguments.
double larger(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? std::nan("") : std::max(a, b);
}

} // namespace

// A sum with one side not judged would look better than it is, so the total is then -1.
int MassRace::Result::falseLaps() const
{
    return reader.falseLaps < 0 || window.falseLaps < 0 ? -1 : reader.falseLaps + window.falseLaps;
}

int MassRace::Result::lostPassages() const
{
    return reader.lostPassages < 0 || window.lostPassages < 0 ? -1 : reader.lostPassages + window.lostPassages;
}

double MassRace::Result::cpuCores() const
{
    return larger(reader.cpuCores, window.cpuCores);
}

double MassRace::Result::webDelayP99Ms() const
{
    return larger(reader.webDelayP99Ms, window.webDelayP99Ms);
}

double MassRace::Result::eventKbP50() const
{
    return larger(reader.eventKbP50, window.eventKbP50);
}

// Runs the front ends one after the other, so neither takes CPU time from the other. The directory
// is emptied first, since an export, journal or settings left by an earlier run could mix with the
// new ones.
MassRace::Result MassRace::run(const QString &workDir, const Progress &progress)
{
    Result result;
    const QString dir = workDir + QStringLiteral("/mass");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    // The window alone, for a developer who works on it and wants its
    // figures in half the time.
    if (!qEnvironmentVariableIsSet("ZIRKULO_BENCH_MASS_WINDOW_ONLY"))
        result.reader = runReader(dir, progress);
    result.window = runWindow(dir, progress);
    return result;
}
