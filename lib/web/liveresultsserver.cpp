#include "liveresultsserver.h"

#include "liveresultshub.h"
#include "liveresultsjson.h"
#include "raceresultscsvwriter.h"

#include <httplib.h>

#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>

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
#include <sys/eventfd.h>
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

using Clock = std::chrono::steady_clock;

// Threads beyond the client limit: they turn away the clients over it, so a
// full server still answers 503 rather than leaving them waiting.
constexpr int spareThreads = 4;
// A connection that sends nothing is dropped after this, one whose request
// stalls after the next, and one whose whole request (head and body) is not
// in after the last, however steadily its bytes come: a request on its way
// holds no thread that answers, but a thread of answers may wait on the
// part of a body it was not given whole (see requestBytes()) as long as the
// bound lets it.
constexpr int firstByteMs = 2000;
constexpr time_t readWriteSeconds = 5;
constexpr int requestMs = 10000;
// Requests on their way at once: from one address (an IPv6 /64, which one
// machine may fill with addresses of its own), and from all together. A new
// connection over either takes the place of the oldest that counts against
// it: a browser's requests come whole within milliseconds, so the oldest is
// the slowest, and whoever opens connections only ever holds these many.
constexpr size_t arrivingPerPeer = 32;
constexpr size_t arrivingMax = 512;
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
// Set on a pool thread when the request it reads has a method the library
// does not know, which it would refuse as a bad request (see
// BoundedServer::serve()).
thread_local bool t_unknownMethod = false;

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
    case 421:
        return "Misdirected request: the Host header names another server";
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

// HTTP's tokens and names are ASCII, whatever the locale says of other
// bytes.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string text)
{
    for (char &c : text)
        c = asciiLower(c);
    return text;
}

// Where the blank line that ends a request's head ends, or npos; only
// CRLF lines count, as for the library.
size_t headEnd(const std::string &bytes, size_t from)
{
    const size_t at = bytes.find("\r\n\r\n", from);
    return at == std::string::npos ? at : at + 4;
}

// How many bytes the request whose head is the first `head` bytes takes
// whole, so far as that can be told without waiting on the client: the
// head and a body of a Content-Length the server reads. A body of another
// length, chunked or expected to be asked for (Expect) is left to the
// library, within the request's bound.
size_t requestBytes(const std::string &bytes, size_t head)
{
    const std::string lower = asciiLower(bytes.substr(0, head));
    if (lower.find("\r\ntransfer-encoding:") != std::string::npos || lower.find("\r\nexpect:") != std::string::npos)
        return head;
    const char field[] = "\r\ncontent-length:";
    size_t at = lower.find(field);
    if (at == std::string::npos)
        return head;
    at += sizeof(field) - 1;
    while (at < head && (lower[at] == ' ' || lower[at] == '\t'))
        ++at;
    size_t length = 0;
    size_t digits = 0;
    for (; at < head && lower[at] >= '0' && lower[at] <= '9' && digits < 7; ++at, ++digits)
        length = length * 10 + size_t(lower[at] - '0');
    if (digits == 0 || (lower[at] >= '0' && lower[at] <= '9') || length > payloadMaxBytes)
        return head;
    return head + length;
}

// A connection whose request came whole (or as far as the server reads it
// before answering), to be answered by a thread of the pool.
struct Arrival
{
    int sock = -1;
    std::string bytes;
    Clock::time_point deadline; // for the rest of the request, if any
};

// Reads the requests of new connections, all on one thread, until each is
// whole, and only then hands it on: a client that trickles its head holds a
// socket here and nothing else, however many it opens (within the counts
// above). Bytes are read as they come; the limits on the head's size are
// the stream's, below, on the bytes read here.
class RequestGatherer
{
public:
    explicit RequestGatherer(std::function<void(Arrival &&)> whole) : m_whole(std::move(whole))
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~RequestGatherer() { stop(); }
    RequestGatherer(const RequestGatherer &) = delete;
    RequestGatherer &operator=(const RequestGatherer &) = delete;

    // From any thread; the connection is the gatherer's from now on.
    void add(int sock)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_stopping) {
                m_incoming.push_back(sock);
                sock = -1;
            }
        }
        if (sock >= 0) {
            ::close(sock);
            return;
        }
        wake();
    }

    // Closes the connections still on their way and ends the thread.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        if (m_wake >= 0)
            ::close(m_wake);
        m_wake = -1;
    }

private:
    struct Pending
    {
        int sock = -1;
        std::string peer;
        std::string bytes;
        Clock::time_point came;
        Clock::time_point last; // the last byte, or the connection
        size_t head = std::string::npos; // the head's bytes once whole
        size_t whole = 0; // the request's bytes, once the head tells
        bool done = false; // handed on or closed
    };

    void wake()
    {
        const uint64_t one = 1;
        if (m_wake >= 0 && ::write(m_wake, &one, sizeof(one)) < 0) {
            // Already woken: the counter is full.
        }
    }

    // The peer's address as connections are counted by: IPv4, or the first
    // 64 bits of IPv6.
    static std::string peerOf(int sock)
    {
        sockaddr_storage addr{};
        socklen_t length = sizeof(addr);
        if (::getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
            return std::string();
        if (addr.ss_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
            return std::string("4") + std::string(reinterpret_cast<const char *>(&in->sin_addr), 4);
        }
        if (addr.ss_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
            const auto *bytes = reinterpret_cast<const char *>(&in6->sin6_addr);
            if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
                return std::string("4") + std::string(bytes + 12, 4);
            return std::string("6") + std::string(bytes, 8);
        }
        return std::string();
    }

    void run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({m_wake, POLLIN, 0});
            for (const Pending &p : m_pending)
                fds.push_back({p.sock, POLLIN, 0});
            int ready;
            do {
                ready = ::poll(fds.data(), nfds_t(fds.size()), msToNextLimit());
            } while (ready < 0 && errno == EINTR);

            std::vector<int> incoming;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping)
                    break;
                incoming.swap(m_incoming);
            }
            if (fds[0].revents) {
                uint64_t count;
                while (::read(m_wake, &count, sizeof(count)) > 0) {
                }
            }
            const Clock::time_point now = Clock::now();
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents)
                    readFrom(m_pending[i - 1], now);
            }
            for (Pending &p : m_pending) {
                if (!p.done && now >= limitOf(p))
                    close(p);
            }
            drop();
            for (int sock : incoming)
                take(sock, now);
        }
        for (Pending &p : m_pending)
            close(p);
        m_pending.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int sock : m_incoming)
            ::close(sock);
        m_incoming.clear();
    }

    // When the connection is dropped unless more comes.
    static Clock::time_point limitOf(const Pending &p)
    {
        Clock::time_point limit = p.came + std::chrono::milliseconds(requestMs);
        if (p.bytes.empty())
            limit = std::min(limit, p.came + std::chrono::milliseconds(firstByteMs));
        return std::min(limit, p.last + std::chrono::seconds(readWriteSeconds));
    }

    int msToNextLimit() const
    {
        if (m_pending.empty())
            return -1;
        Clock::time_point next = Clock::time_point::max();
        for (const Pending &p : m_pending)
            next = std::min(next, limitOf(p));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
        return int(std::max<decltype(ms)>(0, ms));
    }

    void take(int sock, Clock::time_point now)
    {
        Pending p;
        p.sock = sock;
        p.peer = peerOf(sock);
        p.came = now;
        p.last = now;
        const auto samePeer = [&p](const Pending &other) { return other.peer == p.peer; };
        if (size_t(std::count_if(m_pending.cbegin(), m_pending.cend(), samePeer)) >= arrivingPerPeer) {
            // A burst of connections may have come faster than this thread
            // read them: what is whole by now goes on before any is closed.
            for (Pending &other : m_pending) {
                if (samePeer(other))
                    readAll(other, now);
            }
            drop();
            if (size_t(std::count_if(m_pending.cbegin(), m_pending.cend(), samePeer)) >= arrivingPerPeer)
                close(*std::find_if(m_pending.begin(), m_pending.end(), samePeer));
            drop();
        }
        while (m_pending.size() >= arrivingMax) {
            readAll(m_pending.front(), now);
            close(m_pending.front());
            drop();
        }
        m_pending.push_back(std::move(p));
    }

    // Reads what the connection has, without waiting.
    void readAll(Pending &p, Clock::time_point now)
    {
        while (!p.done && readFrom(p, now)) {
        }
    }

    bool readFrom(Pending &p, Clock::time_point now)
    {
        // No more than tells a head over the limit, then no more than the
        // request takes. True when it read bytes.
        const size_t limit = p.head == std::string::npos ? headMaxBytes + 1 : p.whole;
        char buffer[4096];
        const size_t want = std::min(sizeof(buffer), limit - p.bytes.size());
        const ssize_t n = ::recv(p.sock, buffer, want, MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                close(p);
            return false;
        }
        if (n == 0) {
            // The client sent all it will: a whole head is answered.
            if (p.head == std::string::npos)
                close(p);
            else
                handOn(p);
            return false;
        }
        const size_t before = p.bytes.size();
        p.bytes.append(buffer, size_t(n));
        p.last = now;
        if (p.head == std::string::npos) {
            p.head = headEnd(p.bytes, before < 3 ? 0 : before - 3);
            if (p.head == std::string::npos || p.head > headMaxBytes) {
                // Too large: the stream tells the library so.
                if (p.bytes.size() > headMaxBytes)
                    handOn(p);
                return true;
            }
            p.whole = requestBytes(p.bytes, p.head);
        }
        if (p.bytes.size() >= p.whole)
            handOn(p);
        return true;
    }

    void handOn(Pending &p)
    {
        Arrival arrival;
        arrival.sock = p.sock;
        arrival.bytes = std::move(p.bytes);
        arrival.deadline = p.came + std::chrono::milliseconds(requestMs);
        p.done = true;
        m_whole(std::move(arrival));
    }

    static void close(Pending &p)
    {
        if (p.done)
            return;
        ::close(p.sock);
        p.done = true;
    }

    void drop()
    {
        m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), [](const Pending &p) { return p.done; }),
                        m_pending.end());
    }

    const std::function<void(Arrival &&)> m_whole;
    int m_wake = -1;
    std::mutex m_mutex;
    std::vector<int> m_incoming;
    bool m_stopping = false;
    std::vector<Pending> m_pending; // oldest first; the thread's own
    std::thread m_thread;
};

// A connection as the library's own stream reads and writes it (timeouts,
// a peer that went away), from the bytes the gatherer read first, except
// that it counts the request's head and fails the read that would go past
// headMaxBytes: the library then answers 400, which the error handler turns
// into 431. Whatever it reads of the connection itself (a body it was not
// given whole) must come by the request's deadline.
class RequestStream : public httplib::Stream
{
public:
    RequestStream(Arrival &&arrival, int readMs, int writeMs, const std::atomic<bool> *stopping)
        : m_sock(arrival.sock), m_readMs(readMs), m_writeMs(writeMs), m_deadline(arrival.deadline),
          m_stopping(stopping), m_buffer(std::move(arrival.bytes))
    {
    }

    bool is_readable() const override
    {
        if (m_offset < m_buffer.size())
            return true;
        const Clock::time_point until = std::min(m_deadline, Clock::now() + std::chrono::milliseconds(m_readMs));
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || m_stopping->load())
                return false;
            const int ready = waitFor(m_sock, POLLIN, int(std::min<decltype(left)>(left, 50)));
            if (ready != 0)
                return ready > 0;
        }
    }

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
        if (m_offset == m_buffer.size()) {
            if (!is_readable())
                return -1;
            m_buffer.resize(4096);
            ssize_t n;
            do {
                n = ::recv(m_sock, &m_buffer[0], m_buffer.size(), 0);
            } while (n < 0 && errno == EINTR);
            m_buffer.resize(n > 0 ? size_t(n) : 0);
            m_offset = 0;
            if (n <= 0)
                return n;
        }
        size = std::min(size, m_buffer.size() - m_offset);
        if (!m_headEnded && !countHead(m_buffer.data() + m_offset, size)) {
            t_headTooLarge = true;
            return -1;
        }
        std::memcpy(ptr, m_buffer.data() + m_offset, size);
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
    const Clock::time_point m_deadline;
    const std::atomic<bool> *const m_stopping;
    std::string m_buffer;
    size_t m_offset = 0;
    size_t m_headBytes = 0;
    int m_matched = 0; // of the blank line's four bytes
    bool m_headEnded = false;
};

// Gives a request whose method the library does not know (it would answer
// 400 to it) one it knows and routes to nobody, so that the pre-routing
// handler answers it 405 as any other method but GET and HEAD; true when it
// did. Only a method that is a token followed by a space: anything else is
// no HTTP request.
bool renameUnknownMethod(std::string &bytes)
{
    static const char tokenChars[] = "!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyz";
    static const char *const known[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                        "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    const size_t space = bytes.find(' ');
    if (space == 0 || space == std::string::npos || space > 64)
        return false;
    for (size_t i = 0; i < space; ++i) {
        if (bytes[i] == '\0' || !std::strchr(tokenChars, asciiLower(bytes[i])))
            return false;
    }
    const std::string method = bytes.substr(0, space);
    if (std::find(std::begin(known), std::end(known), method) != std::end(known))
        return false;
    bytes.replace(0, space, "OPTIONS");
    return true;
}

// The library's server with each connection's request read by a
// RequestGatherer before a thread of the pool answers it from a
// RequestStream. A connection serves one request, as the library's would
// with a keep-alive count of one.
class BoundedServer : public httplib::Server
{
public:
    // Where the library's connections go: to the gatherer of the listen()
    // that runs.
    std::function<void(int)> intake;
    // Ends the reads of requests still coming: the server stops.
    const std::atomic<bool> *stopping = nullptr;

    // On a thread of the pool.
    void serve(Arrival &&arrival)
    {
        const int sock = arrival.sock;
        t_headTooLarge = false;
        t_unknownMethod = renameUnknownMethod(arrival.bytes);
        {
            RequestStream stream(std::move(arrival), timeoutMs(read_timeout_sec_, read_timeout_usec_),
                                 timeoutMs(write_timeout_sec_, write_timeout_usec_), stopping);
            bool closed = false;
            process_request(stream, true, closed, nullptr);
        }
        t_unknownMethod = false;
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }

private:
    // The library calls this from its task queue, which runs it at once on
    // the listening thread (see ConnectionPool::enqueue()).
    bool process_and_close_socket(int sock) override
    {
        if (intake)
            intake(sock);
        else
            ::close(sock);
        return true;
    }
};

// Whether a request's Host names this server: a browser sends the name it
// was given, so a page of another site whose name was made to point here
// (DNS rebinding) is turned away by its name. Names: "localhost" and this
// machine's, with or without a root dot, the machine's as an mDNS ".local"
// too; addresses: any loopback one, the listening one, the one the
// connection came to and any of the machine's interfaces, IPv6 in brackets,
// IPv4 dotted as a browser writes it; either with a port or without.
class HostRule
{
public:
    void reset(const QHostAddress &listening)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listening = withoutScope(listening);
        refresh();
    }

    bool allows(const std::string &value, const std::string &localAddress)
    {
        std::string host;
        bool bracketed = false;
        if (!split(value, &host, &bracketed))
            return false;
        QHostAddress address;
        if (bracketed) {
            const size_t zone = host.find('%');
            if (!address.setAddress(QString::fromStdString(host.substr(0, zone)))
                || address.protocol() != QAbstractSocket::IPv6Protocol)
                return false;
        } else if (host.find_first_not_of("0123456789.") == std::string::npos) {
            if (!dottedQuad(host) || !address.setAddress(QString::fromStdString(host)))
                return false;
        } else {
            std::string name = asciiLower(host);
            if (name.back() == '.')
                name.pop_back();
            std::lock_guard<std::mutex> lock(m_mutex);
            return hasName(name) || (refreshed() && hasName(name));
        }
        address = withoutScope(address);
        if (address.isLoopback() || same(address, withoutScope(QHostAddress(QString::fromStdString(localAddress)))))
            return true;
        std::lock_guard<std::mutex> lock(m_mutex);
        return same(address, m_listening) || hasAddress(address) || (refreshed() && hasAddress(address));
    }

private:
    // HOST or HOST:PORT, HOST an IPv6 address in brackets; the port digits
    // (possibly none, as a URL may have it).
    static bool split(const std::string &value, std::string *host, bool *bracketed)
    {
        const size_t first = value.find_first_not_of(" \t");
        if (first == std::string::npos)
            return false;
        const std::string text = value.substr(first, value.find_last_not_of(" \t") - first + 1);
        std::string port;
        *bracketed = text[0] == '[';
        if (*bracketed) {
            const size_t close = text.find(']');
            if (close == std::string::npos)
                return false;
            *host = text.substr(1, close - 1);
            const std::string rest = text.substr(close + 1);
            if (!rest.empty() && rest[0] != ':')
                return false;
            port = rest.empty() ? rest : rest.substr(1);
        } else {
            const size_t colon = text.find(':');
            *host = text.substr(0, colon);
            if (colon != std::string::npos)
                port = text.substr(colon + 1);
        }
        if (host->empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        if (!port.empty() && std::stoi(port) > 65535)
            return false;
        if (!*bracketed && host->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._")
                               != std::string::npos)
            return false;
        return true;
    }

    // Four numbers of 0 to 255 without leading zeros, as a browser writes
    // an IPv4 address whatever form it was given in.
    static bool dottedQuad(const std::string &text)
    {
        int parts = 0;
        size_t at = 0;
        for (;;) {
            const size_t dot = text.find('.', at);
            const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
            if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') || std::stoi(part) > 255)
                return false;
            ++parts;
            if (dot == std::string::npos)
                break;
            at = dot + 1;
        }
        return parts == 4;
    }

    static QHostAddress withoutScope(QHostAddress address)
    {
        address.setScopeId(QString());
        return address;
    }

    static bool same(const QHostAddress &a, const QHostAddress &b)
    {
        return !a.isNull() && !b.isNull() && a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
    }

    bool hasName(const std::string &name) const
    {
        return std::find(m_names.cbegin(), m_names.cend(), name) != m_names.cend();
    }

    bool hasAddress(const QHostAddress &address) const
    {
        return std::any_of(m_addresses.cbegin(), m_addresses.cend(),
                           [&address](const QHostAddress &a) { return same(a, address); });
    }

    // A Host not found: the machine's names and addresses may have changed
    // (a network joined), looked up again at most once a second.
    bool refreshed()
    {
        if (Clock::now() - m_refreshedAt < std::chrono::seconds(1))
            return false;
        refresh();
        return true;
    }

    void refresh()
    {
        m_refreshedAt = Clock::now();
        m_names = {"localhost"};
        std::string name = asciiLower(QHostInfo::localHostName().toStdString());
        if (!name.empty() && name.back() == '.')
            name.pop_back();
        if (!name.empty()) {
            m_names.push_back(name);
            if (name.find('.') == std::string::npos)
                m_names.push_back(name + ".local");
        }
        m_addresses.clear();
        for (const QHostAddress &address : QNetworkInterface::allAddresses())
            m_addresses.push_back(withoutScope(address));
    }

    std::mutex m_mutex;
    QHostAddress m_listening;
    std::vector<std::string> m_names;
    std::vector<QHostAddress> m_addresses;
    Clock::time_point m_refreshedAt;
};

} // namespace

class LiveResultsServer::Private
{
public:
    // The threads of one listen(), one per connection being served: started
    // as requests come whole from its gatherer (a server nobody reads holds
    // none), at most maxClients plus the spare ones, all joined at
    // shutdown. Connections are counted as a thread takes them up, the one
    // over the limit marked for a 503.
    class ConnectionPool : public httplib::TaskQueue
    {
    public:
        ConnectionPool(int maxThreads, Private *d, BoundedServer *server)
            : m_maxThreads(size_t(maxThreads)), m_d(d), m_server(server),
              m_gatherer([this](Arrival &&arrival) { submit(std::move(arrival)); })
        {
            m_server->intake = [this](int sock) { m_gatherer.add(sock); };
        }

        // The library's job for a connection it accepted: it hands the
        // connection to the gatherer, which waits on nobody; so it runs at
        // once, on the listening thread.
        void enqueue(std::function<void()> fn) override { fn(); }

        // Called by the library's listening thread once it stopped taking
        // connections: nothing is enqueued any more.
        void shutdown() override
        {
            m_server->intake = nullptr;
            m_gatherer.stop();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_shutdown = true;
            }
            m_wake.notify_all();
            for (std::thread &thread : m_threads)
                thread.join();
        }

    private:
        // From the gatherer's thread.
        void submit(Arrival &&arrival)
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_jobs.push_back(std::move(arrival));
                // A thread just started counts as idle, so that two
                // requests at once never wait for the same one.
                if (m_jobs.size() > m_idle && m_threads.size() < m_maxThreads) {
                    ++m_idle;
                    m_threads.emplace_back([this] { work(); });
                }
            }
            m_wake.notify_one();
        }

        void work()
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_wake.wait(lock, [this] { return m_shutdown || !m_jobs.empty(); });
                --m_idle;
                if (m_jobs.empty())
                    return;
                Arrival job = std::move(m_jobs.front());
                m_jobs.pop_front();
                lock.unlock();
                serve(std::move(job));
                lock.lock();
                ++m_idle;
            }
        }

        void serve(Arrival &&job)
        {
            const bool over = ++m_d->open > m_d->limit.load();
            if (over)
                --m_d->open;
            t_overLimit = over;
            m_server->serve(std::move(job));
            t_overLimit = false;
            if (!over)
                --m_d->open;
        }

        const size_t m_maxThreads;
        Private *const m_d;
        BoundedServer *const m_server;
        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::deque<Arrival> m_jobs;
        std::vector<std::thread> m_threads;
        size_t m_idle = 0;
        bool m_shutdown = false;
        // Last: it hands requests to the above until stopped.
        RequestGatherer m_gatherer;
    };

    // What one push stream sent last, to send only what changed since.
    struct Stream
    {
        LiveResultsHub::Snapshot sent;
    };

    explicit Private(LiveResultsHub *hub);

    void configure(BoundedServer &server);
    void serve(const Request &req, Response &res);
    void servePassings(const Request &req, Response &res);
    bool push(Stream &stream, httplib::DataSink &sink);

    LiveResultsHub *hub;
    std::map<std::string, Asset> assets;
    HostRule hosts;

    std::unique_ptr<BoundedServer> server;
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

void LiveResultsServer::Private::configure(BoundedServer &svr)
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
    svr.stopping = &stopping;
    svr.new_task_queue = [this, threads, &svr] { return new ConnectionPool(threads, this, &svr); };

    svr.set_pre_routing_handler([this](const Request &req, Response &res) {
        if (t_overLimit) {
            res.status = 503;
            res.set_header("Retry-After", "5");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Every Host a request has must name this server; one without
        // (HTTP/1.0) is none of a browser's.
        for (size_t i = 0, n = req.get_header_value_count("Host"); i < n; ++i) {
            if (!hosts.allows(req.get_header_value("Host", i), req.local_addr)) {
                res.status = 421;
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (t_unknownMethod) {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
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

    d->hosts.reset(address);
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
    BoundedServer *raw = server.get();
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
