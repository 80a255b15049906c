#include "liveresultsserver.h"

#include "liveresultshub.h"
#include "liveresultsjson.h"
#include "raceresultscsvwriter.h"

#include <httplib.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Resources of a static library are registered by hand, outside any namespace.
static void initLiveResultsResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(liveresults);
        return true;
    }();
    Q_UNUSED(registered)
}

namespace {

using httplib::Request;
using httplib::Response;

// Threads beyond the client limit: they turn away the clients over it, so a
// full server still answers 503 rather than leaving them waiting.
constexpr int spareThreads = 4;
// A connection that sends nothing is dropped after this; stop() may wait
// for it as long.
constexpr time_t firstRequestSeconds = 2;
constexpr time_t readWriteSeconds = 5;
// No route takes a body: enough for a form someone may post by mistake.
constexpr size_t payloadMaxBytes = 8192;
// The request line and all headers together. The library limits each line
// but not how many come; a browser's head is a kilobyte or two, and this
// leaves room for the cookies it sends along from other programs on the
// same host.
constexpr size_t headMaxBytes = 32 * 1024;

const char contentSecurityPolicy[] = "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                                     "style-src 'self'; script-src 'self'; frame-ancestors 'none'";

// Set on a pool thread for the connection it serves when that connection is
// one over the limit.
thread_local bool t_overLimit = false;
// Set on a pool thread when the request it reads has a head over the limit.
thread_local bool t_headTooLarge = false;

struct Asset
{
    std::string body;
    std::string contentType;
};

std::string reasonText(int status)
{
    switch (status) {
    case 400:
        return "Bad request";
    case 404:
        return "Not found";
    case 405:
        return "Method not allowed";
    case 413:
        return "Request too large";
    case 414:
        return "Request address too long";
    case 416:
        return "Range not satisfiable";
    case 431:
        return "Request headers too large";
    case 503:
        return "Too many clients; try again shortly";
    default:
        break;
    }
    return status >= 500 ? "Server error" : "Request refused";
}

// A since=ID of digits only: no sign, no spaces, nothing that would wrap.
bool parseSince(const std::string &text, qint64 *id)
{
    if (text.empty() || text.size() > 18)
        return false;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    *id = value;
    return true;
}

QByteArray event(const QByteArray &name, const QByteArray &json)
{
    return QByteArray("event: ") + name + "\ndata: " + json + "\n\n";
}

int waitFor(int sock, short events, int ms)
{
    pollfd p{sock, events, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

int timeoutMs(time_t sec, time_t usec)
{
    return int(sec * 1000 + usec / 1000);
}

// A connection as the library's own stream reads and writes it (timeouts,
// a peer that went away), except that it counts the request's head and
// fails the read that would go past headMaxBytes: the library then answers
// 400, which the error handler turns into 431.
class RequestStream : public httplib::Stream
{
public:
    RequestStream(int sock, int readMs, int writeMs) : m_sock(sock), m_readMs(readMs), m_writeMs(writeMs) {}

    bool is_readable() const override { return waitFor(m_sock, POLLIN, m_readMs) > 0; }

    bool is_writable() const override
    {
        if (waitFor(m_sock, POLLOUT, m_writeMs) <= 0)
            return false;
        // Nothing to read: the peer is there. Otherwise it closed unless
        // there is data.
        if (waitFor(m_sock, POLLIN, 0) == 0)
            return true;
        char byte;
        return ::recv(m_sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_offset == m_size) {
            if (!is_readable())
                return -1;
            ssize_t n;
            do {
                n = ::recv(m_sock, m_buffer, sizeof(m_buffer), 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            m_offset = 0;
            m_size = size_t(n);
        }
        size = std::min(size, m_size - m_offset);
        if (!m_headEnded && !countHead(m_buffer + m_offset, size)) {
            t_headTooLarge = true;
            return -1;
        }
        std::memcpy(ptr, m_buffer + m_offset, size);
        m_offset += size;
        return ssize_t(size);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do {
            n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    int socket() const override { return m_sock; }

private:
    // Follows the bytes handed out up to the blank line that ends the head;
    // false when the head grows past the limit first. The library reads it
    // a byte at a time.
    bool countHead(const char *data, size_t size)
    {
        static const char end[] = "\r\n\r\n";
        for (size_t i = 0; i < size && !m_headEnded; ++i) {
            if (++m_headBytes > headMaxBytes)
                return false;
            if (data[i] == end[m_matched])
                ++m_matched;
            else
                m_matched = data[i] == end[0] ? 1 : 0;
            m_headEnded = m_matched == 4;
        }
        return true;
    }

    void address(bool peer, std::string &ip, int &port) const
    {
        sockaddr_storage addr{};
        socklen_t length = sizeof(addr);
        const int got = peer ? ::getpeername(m_sock, reinterpret_cast<sockaddr *>(&addr), &length)
                             : ::getsockname(m_sock, reinterpret_cast<sockaddr *>(&addr), &length);
        char host[NI_MAXHOST];
        char service[NI_MAXSERV];
        if (got != 0
            || ::getnameinfo(reinterpret_cast<sockaddr *>(&addr), length, host, sizeof(host), service,
                             sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV)
                   != 0)
            return;
        ip = host;
        port = std::atoi(service);
    }

    const int m_sock;
    const int m_readMs;
    const int m_writeMs;
    char m_buffer[4096];
    size_t m_offset = 0;
    size_t m_size = 0;
    size_t m_headBytes = 0;
    int m_matched = 0; // of the blank line's four bytes
    bool m_headEnded = false;
};

// The library's server with the connection read through a RequestStream.
// A connection serves one request, as the library's would with a keep-alive
// count of one.
class BoundedServer : public httplib::Server
{
private:
    bool process_and_close_socket(int sock) override
    {
        t_headTooLarge = false;
        bool served = false;
        if (requestArrives(sock)) {
            RequestStream stream(sock, timeoutMs(read_timeout_sec_, read_timeout_usec_),
                                 timeoutMs(write_timeout_sec_, write_timeout_usec_));
            bool closed = false;
            served = process_request(stream, true, closed, nullptr);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }

    // Waits for the request's first byte as long as the keep-alive timeout
    // allows, and no longer than the server runs.
    bool requestArrives(int sock) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        while (svr_sock_ != INVALID_SOCKET) {
            const int ready = waitFor(sock, POLLIN, 50);
            if (ready != 0)
                return ready > 0;
            if (std::chrono::steady_clock::now() >= until)
                return false;
        }
        return false;
    }
};

} // namespace

class LiveResultsServer::Private
{
public:
    // The threads of one listen(), one per connection being served: started
    // as clients come (a server nobody reads holds none), at most
    // maxClients plus the spare ones, all joined at shutdown. Connections
    // are counted as a thread takes them up, the one over the limit marked
    // for a 503.
    class ConnectionPool : public httplib::TaskQueue
    {
    public:
        ConnectionPool(int maxThreads, Private *d) : m_maxThreads(size_t(maxThreads)), m_d(d) {}

        void enqueue(std::function<void()> fn) override
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_jobs.push_back(std::move(fn));
                // A thread just started counts as idle, so that two
                // connections at once never wait for the same one.
                if (m_jobs.size() > m_idle && m_threads.size() < m_maxThreads) {
                    ++m_idle;
                    m_threads.emplace_back([this] { work(); });
                }
            }
            m_wake.notify_one();
        }

        // Called by the library's listening thread once it stopped taking
        // connections: nothing is enqueued any more.
        void shutdown() override
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_shutdown = true;
            }
            m_wake.notify_all();
            for (std::thread &thread : m_threads)
                thread.join();
        }

    private:
        void work()
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_wake.wait(lock, [this] { return m_shutdown || !m_jobs.empty(); });
                --m_idle;
                if (m_jobs.empty())
                    return;
                std::function<void()> job = std::move(m_jobs.front());
                m_jobs.pop_front();
                lock.unlock();
                serve(job);
                lock.lock();
                ++m_idle;
            }
        }

        void serve(const std::function<void()> &job)
        {
            const bool over = ++m_d->open > m_d->limit.load();
            if (over)
                --m_d->open;
            t_overLimit = over;
            job();
            t_overLimit = false;
            if (!over)
                --m_d->open;
        }

        const size_t m_maxThreads;
        Private *const m_d;
        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::deque<std::function<void()>> m_jobs;
        std::vector<std::thread> m_threads;
        size_t m_idle = 0;
        bool m_shutdown = false;
    };

    // What one push stream sent last, to send only what changed since.
    struct Stream
    {
        LiveResultsHub::Snapshot sent;
    };

    explicit Private(LiveResultsHub *hub);

    void configure(httplib::Server &server);
    void serve(const Request &req, Response &res);
    void servePassings(const Request &req, Response &res);
    bool push(Stream &stream, httplib::DataSink &sink);

    LiveResultsHub *hub;
    std::map<std::string, Asset> assets;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int listeningSocket = -1; // the last one the library made: the one it bound
    std::atomic<bool> listenEnded{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> open{0};
    std::atomic<int> limit{256};
    int maxClients = 256;
    int keepAliveMs = 15000;
    int streamKeepAliveMs = 15000; // of the running listen()

    QHostAddress address;
    quint16 port = 0;
    QString error;
};

LiveResultsServer::Private::Private(LiveResultsHub *hub) : hub(hub)
{
    initLiveResultsResources();
    const struct
    {
        const char *path;
        const char *resource;
        const char *contentType;
    } files[] = {
        {"/", ":/liveresults/scoreboard.html", "text/html; charset=utf-8"},
        {"/scoreboard.js", ":/liveresults/scoreboard.js", "text/javascript; charset=utf-8"},
        {"/scoreboard.css", ":/liveresults/scoreboard.css", "text/css; charset=utf-8"},
    };
    for (const auto &file : files) {
        QFile resource(QString::fromLatin1(file.resource));
        if (resource.open(QIODevice::ReadOnly))
            assets[file.path] = {resource.readAll().toStdString(), file.contentType};
    }
}

void LiveResultsServer::Private::configure(httplib::Server &svr)
{
    // Only this server on its port: the library's default would let a second
    // one share it.
    svr.set_socket_options([this](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        fcntl(sock, F_SETFD, FD_CLOEXEC);
        listeningSocket = sock;
    });
    svr.set_keep_alive_max_count(1);
    svr.set_keep_alive_timeout(firstRequestSeconds);
    svr.set_read_timeout(readWriteSeconds);
    svr.set_write_timeout(readWriteSeconds);
    svr.set_payload_max_length(payloadMaxBytes);
    svr.set_default_headers({
        {"Content-Security-Policy", contentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
    });

    const int threads = limit.load() + spareThreads;
    svr.new_task_queue = [this, threads] { return new ConnectionPool(threads, this); };

    svr.set_pre_routing_handler([](const Request &req, Response &res) {
        if (t_overLimit) {
            res.status = 503;
            res.set_header("Retry-After", "5");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "GET" || req.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        // A body is read first (within the library's limit, 413 beyond it),
        // so that the handlers below answer 405 to a whole request.
        static const char *const withBody[] = {"POST", "PUT", "PATCH", "DELETE"};
        const bool body = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
        if (body && std::find(std::begin(withBody), std::end(withBody), req.method) != std::end(withBody))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        return httplib::Server::HandlerResponse::Handled;
    });

    svr.Get(".*", [this](const Request &req, Response &res) { serve(req, res); });
    const auto notAllowed = [](const Request &, Response &res) {
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
    };
    svr.Post(".*", notAllowed);
    svr.Put(".*", notAllowed);
    svr.Patch(".*", notAllowed);
    svr.Delete(".*", notAllowed);

    // Errors say what went wrong in general words: never the request, a path
    // or anything of the computer's.
    svr.set_exception_handler([](const Request &, Response &res, std::exception_ptr) {
        res.status = 500;
        res.body.clear();
    });
    svr.set_error_handler([](const Request &, Response &res) {
        if (t_headTooLarge)
            res.status = 431;
        if (res.body.empty())
            res.set_content(reasonText(res.status) + "\n", "text/plain; charset=utf-8");
    });
}

void LiveResultsServer::Private::serve(const Request &req, Response &res)
{
    const std::string &path = req.path;
    const auto asset = assets.find(path);
    if (asset != assets.end()) {
        res.set_content(asset->second.body, asset->second.contentType);
        return;
    }
    if (path == "/api/results") {
        const LiveResultsHub::Snapshot snapshot = hub->snapshot();
        const QByteArray json = snapshot->resultsJson();
        res.set_content(json.constData(), size_t(json.size()), "application/json");
        return;
    }
    if (path == "/api/passings") {
        servePassings(req, res);
        return;
    }
    if (path == "/results.csv") {
        const LiveResultsHub::Snapshot snapshot = hub->snapshot();
        const QByteArray csv = RaceResultsCsvWriter::format(snapshot->results, snapshot->splits);
        res.set_header("Content-Disposition", "attachment; filename=\"results.csv\"");
        res.set_content(csv.constData(), size_t(csv.size()), "text/csv; charset=utf-8");
        return;
    }
    if (path == "/events") {
        auto stream = std::make_shared<Stream>();
        // Exactly this type: the library compresses other text, and a
        // compressed stream would hold events back.
        res.set_chunked_content_provider("text/event-stream", [this, stream](size_t, httplib::DataSink &sink) {
            return push(*stream, sink);
        });
        return;
    }
    res.status = 404;
}

void LiveResultsServer::Private::servePassings(const Request &req, Response &res)
{
    qint64 since = -1;
    if (req.has_param("since")) {
        if (req.get_param_value_count("since") != 1 || !parseSince(req.get_param_value("since"), &since)) {
            res.status = 400;
            return;
        }
    }
    const LiveResultsHub::Snapshot snapshot = hub->snapshot();
    QVector<RacePassing> passings;
    for (const RacePassing &passing : snapshot->passings) {
        if (passing.passageId > since)
            passings.append(passing);
    }
    const QByteArray json = LiveResultsJson::passingsDocument(passings, snapshot->clock.startMs);
    res.set_content(json.constData(), size_t(json.size()), "application/json");
}

bool LiveResultsServer::Private::push(Stream &stream, httplib::DataSink &sink)
{
    if (stopping) {
        sink.done();
        return true;
    }
    QByteArray out;
    LiveResultsHub::Snapshot now;
    if (!stream.sent) {
        now = hub->snapshot();
        out = "retry: 3000\n\n" + event("results", now->resultsJson())
            + event("passings", LiveResultsJson::passingsDocument(now->passings, now->clock.startMs, true));
    } else {
        const LiveResultsHub::Snapshot &sent = stream.sent;
        now = hub->waitForNewer(sent->version, streamKeepAliveMs, &stopping);
        if (stopping) {
            sink.done();
            return true;
        }
        if (now->version == sent->version) {
            out = ": keep-alive\n\n";
        } else {
            const LiveResultsHub::Event ranking = LiveResultsHub::rankingEvent(*sent, *now);
            if (!ranking.name.isEmpty())
                out += event(ranking.name, ranking.data);
            if (now->passingsVersion != sent->passingsVersion) {
                // However many versions this stream skipped, it gets what is
                // new against what it sent last, or the whole list.
                const int added = LiveResultsHub::passingsAdded(sent->passings, now->passings);
                if (added < 0)
                    out += event("passings",
                                 LiveResultsJson::passingsDocument(now->passings, now->clock.startMs, true));
                else if (added > 0)
                    out += event("passings", LiveResultsJson::passingsDocument(now->passings.mid(0, added),
                                                                               now->clock.startMs, false));
            }
        }
    }
    stream.sent = now;
    if (out.isEmpty())
        return true;
    return sink.write(out.constData(), size_t(out.size()));
}

LiveResultsServer::LiveResultsServer(LiveResultsHub *hub) : d(new Private(hub)) {}

LiveResultsServer::~LiveResultsServer()
{
    stop();
}

bool LiveResultsServer::listen(const QHostAddress &address, quint16 port)
{
    if (d->server) {
        d->error = QStringLiteral("The live results server already listens on %1").arg(url());
        return false;
    }
    if (address.isNull()) {
        d->error = QStringLiteral("No address to listen on");
        return false;
    }
    d->error.clear();
    d->limit = d->maxClients;
    d->streamKeepAliveMs = d->keepAliveMs;
    d->stopping = false;
    d->listenEnded = false;
    d->listeningSocket = -1;

    auto server = std::make_unique<BoundedServer>();
    d->configure(*server);
    const std::string host = address.toString().toStdString();
    errno = 0;
    int bound = -1;
    if (port == 0)
        bound = server->bind_to_any_port(host);
    else if (server->bind_to_port(host, port))
        bound = port;
    if (bound <= 0) {
        const int err = errno;
        d->error = QStringLiteral("Cannot listen on %1 port %2: %3")
                       .arg(address.toString())
                       .arg(port)
                       .arg(err ? QString::fromLocal8Bit(std::strerror(err)) : QStringLiteral("address not usable"));
        return false;
    }

    // The library queues five connections that wait for accept(); a crowd
    // of pages reconnecting at once would have the rest try again a second
    // later. Listening again on Linux only sets the queue's length.
    if (d->listeningSocket >= 0)
        ::listen(d->listeningSocket, SOMAXCONN);

    d->address = address;
    d->port = quint16(bound);
    httplib::Server *raw = server.get();
    d->server = std::move(server);
    d->thread = std::thread([this, raw] {
        raw->listen_after_bind();
        d->listenEnded = true;
    });
    // stop() only reaches a server that runs: wait for it to.
    while (!raw->is_running() && !d->listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void LiveResultsServer::stop()
{
    if (!d->server)
        return;
    d->stopping = true;
    d->hub->wakeAll();
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
    d->server.reset();
    d->port = 0;
    d->address = QHostAddress();
}

bool LiveResultsServer::isListening() const
{
    return d->server != nullptr;
}

QString LiveResultsServer::errorString() const
{
    return d->error;
}

QHostAddress LiveResultsServer::serverAddress() const
{
    return d->address;
}

quint16 LiveResultsServer::serverPort() const
{
    return d->port;
}

QString LiveResultsServer::url() const
{
    if (!d->server)
        return QString();
    QString host = d->address.toString();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2/").arg(host).arg(d->port);
}

int LiveResultsServer::clientCount() const
{
    return d->open.load();
}

void LiveResultsServer::setMaxClients(int clients)
{
    d->maxClients = qMax(1, clients);
}

int LiveResultsServer::maxClients() const
{
    return d->maxClients;
}

void LiveResultsServer::setKeepAliveInterval(int ms)
{
    d->keepAliveMs = qMax(1, ms);
}

int LiveResultsServer::keepAliveInterval() const
{
    return d->keepAliveMs;
}
