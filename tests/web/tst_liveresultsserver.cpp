/*
 * Runs a live results server on the loopback address and checks what comes back over its sockets:
 * status, headers, bodies, push events and the times at which it closes connections. Before each
 * test a hub is given a first set of results and a server is built on that hub; the test sets
 * limits if it needs them, calls start(), then talks to the port. Plain requests go through
 * exchange(), push streams through EventStream and trickled requests through SlowClients. Most
 * checks publish to the hub and compare the answer with the hub's snapshot or with fixed values
 * from the fixture.
 */
#include "liveresultsserver.h"

#include "liveresultsfixture.h"
#include "liveresultshub.h"
#include "liveresultspage.h"
#include "raceresultscsvwriter.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace LiveResultsFixture;

namespace {

// The limit for a single socket wait, not for a whole exchange: a peer that keeps sending
// something within each 10 s can hold a reading loop for longer than that.
constexpr int WaitMs = 10000;

// What came back for one request. A default one, with status 0 and nothing else, stands for a
// failed connection or a head that never became complete.
struct Reply
{
    int status = 0; // 0: no answer
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    // The name is lowered to match the keys parseHead() stores, so tests may write it in either
    // case. A missing header gives an empty value, the same as a header sent without one.
    QByteArray header(const char *name) const { return headers.value(QByteArray(name).toLower()); }
    // A body that is not a JSON object gives an empty object, so a later value() check fails on
    // its comparison instead of crashing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Splits a response's head off and parses it; false while incomplete.
bool parseHead(QByteArray *raw, Reply *reply)
{
    // Nothing is taken from the buffer until the blank line is there, so a caller can append more
    // bytes and call again.
    const int end = raw->indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on the end of each line; the trimmed()
    // calls below take it off.
    const QList<QByteArray> lines = raw->left(end).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    // "HTTP/1.1 200 OK" splits into three or more parts and part 1 is the code. value() gives an
    // empty array for a line without it, which toInt() turns into 0, the mark for no answer.
    reply->status = statusLine.value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        // A line without a colon, or with an empty name before it, is skipped. The value starts
        // after the first colon, so one that holds colons itself stays whole. Of a repeated header
        // the last one is kept, as insert() replaces.
        if (colon > 0)
            reply->headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // The 4 is the length of the blank line's "\r\n\r\n". What stays in the buffer is the start of
    // the body, which often arrives in the same read as the head.
    raw->remove(0, end + 4);
    return true;
}

// Takes whole chunks off a chunked body; false when the last one was read.
bool takeChunks(QByteArray *raw, QByteArray *body)
{
    // Each round takes one chunk: a size in hex, a line end, that many bytes and another line end.
    // For "5\r\nhello\r\n" the size line ends at 1, so 1 + 2 + 5 + 2 = 10 bytes must be there
    // before "hello" is moved to the body.
    for (;;) {
        const int lineEnd = raw->indexOf("\r\n");
        // True asks for more input: the size line is not complete yet, and the buffer is left as
        // it is for the next call.
        if (lineEnd < 0)
            return true;
        bool ok = false;
        const int size = raw->left(lineEnd).trimmed().toInt(&ok, 16);
        // A size that is not plain hex ends the reading just as the last chunk does, as there is
        // no telling where the next chunk would start.
        if (!ok)
            return false;
        // A chunk that is partly there stays in the buffer whole, size line included, so the next
        // call parses it again from its start.
        if (raw->size() < lineEnd + 2 + size + 2)
            return true;
        // The closing chunk is "0\r\n\r\n", 5 bytes, which passes the length check above with 1 +
        // 2 + 0 + 2. Anything behind it is dropped.
        if (size == 0) {
            raw->clear();
            return false;
        }
        body->append(raw->mid(lineEnd + 2, size));
        raw->remove(0, lineEnd + 2 + size + 2);
    }
}

// One request on a connection of its own, read until the server closes it;
// from the given address of this machine where one is given.
Reply exchange(quint16 port, const QByteArray &request, const QHostAddress &from = QHostAddress())
{
    Reply reply;
    QTcpSocket socket;
    if (!from.isNull() && !socket.bind(from))
        return reply;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(WaitMs))
        return reply;
    socket.write(request);
    QByteArray raw;
    // The loop ends when the server closes the connection or nothing comes for WaitMs. An answer
    // whose connection stayed open would still be returned, but 10 s late; a push stream with
    // regular keep-alives would not let it end.
    while (socket.waitForReadyRead(WaitMs))
        raw += socket.readAll();
    raw += socket.readAll();
    if (!parseHead(&raw, &reply))
        return reply;
    // The result of takeChunks() is not needed, since the connection is finished with: a body cut
    // short keeps the whole chunks that did arrive.
    if (reply.header("transfer-encoding") == "chunked")
        takeChunks(&raw, &reply.body);
    else
        reply.body = raw;
    return reply;
}

// `count` header lines of `length` bytes of value each.
QByteArray headerLines(int count, int length)
{
    // Each line is the value plus 14 bytes while the number has one digit and 15 with two. So 100
    // lines of 650 make 10 * 664 + 90 * 665 = 66490 bytes, just over 64 KiB, and 3 lines of 7000
    // make 21042.
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(length, 'a') + "\r\n";
    return lines;
}

// Asks with a Host the server accepts, so that a refusal has to come from the target, the method
// or a limit. The target is sent as given, without any normalising or encoding.
Reply get(quint16 port, const QByteArray &target, const QByteArray &method = "GET")
{
    return exchange(port, method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Connections that send a request a byte at a time, as a phone on a bad link
// would, or someone out to hold the server's threads: a thread of their own
// sends the bytes at their pace and notes what the server sends back and
// when it closes each connection.
class SlowClients
{
public:
    // Joins the thread before the members go away; destroying a std::thread that is still joinable
    // would end the process.
    ~SlowClients() { stop(); }

    // `count` connections from `source` (an address of this machine), each
    // sending `request` one byte every `intervalMs`, the first at once.
    bool open(quint16 port, int count, const char *source, const QByteArray &request, int intervalMs)
    {
        // Call open() once per object: the thread member takes a single thread, and m_stop stays
        // set once stop() has run. No lock is needed in here, as the thread starts after the last
        // connection is stored.
        m_request = request;
        m_intervalMs = intervalMs;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0)
                return false;
            // The port is left at 0, so the system picks a free one for each connection while the
            // address stays the one asked for.
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from)) != 0
                || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0) {
                ::close(fd);
                // This socket is not in the list yet, so it is closed right here. Those opened
                // before it are in the list and are closed by stop(), at the latest from the
                // destructor.
                return false;
            }
            Connection c;
            c.fd = fd;
            // The clock starts when the connection is made, not with the first byte sent, so a
            // client that sends nothing can be timed as well.
            c.since.start();
            m_connections.push_back(c);
        }
        m_thread = std::thread([this] { run(); });
        return true;
    }

    int closedCount() const
    {
        // The sending thread writes these fields while the test polls them, so the three readers
        // take the lock that run() holds during a round.
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
                                 [](const Connection &c) { return c.closedAfterMs >= 0; }));
    }
    // From connecting to the server's close; -1 while open.
    qint64 closedAfterMs(int i) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections.at(size_t(i)).closedAfterMs;
    }
    QByteArray received(int i) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections.at(size_t(i)).received;
    }

    void stop()
    {
        // The order matters: once the thread is joined nothing else touches the descriptors, so
        // they can be closed without the lock. Setting each to -1 lets the destructor call this
        // again after an explicit stop() without closing a number the system may have given out
        // anew.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (Connection &c : m_connections) {
            if (c.fd >= 0)
                ::close(c.fd);
            c.fd = -1;
        }
    }

private:
    // State of one connection. sent counts the bytes of m_request already handed over. The
    // descriptor stays open after the server's close has been seen; stop() is what releases it.
    struct Connection
    {
        int fd = -1;
        int sent = 0;
        QElapsedTimer since;
        qint64 closedAfterMs = -1;
        QByteArray received;
    };

    void run()
    {
        // One thread serves all the connections in rounds some 20 ms apart, which also limits how
        // exactly a close is timed.
        auto nextByte = std::chrono::steady_clock::now();
        while (!m_stop) {
            const bool sendNow = std::chrono::steady_clock::now() >= nextByte;
            // The next time is counted from the planned one, not from now, so the rounding to 20
            // ms does not add up: at 150 ms a byte the average pace holds. With an interval of 1
            // ms the plan falls behind at once and one byte goes out per round, about 50 a second.
            if (sendNow)
                nextByte += std::chrono::milliseconds(m_intervalMs);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (Connection &c : m_connections)
                    step(c, sendNow);
            }
            // The sleep is outside the lock's block, so closedCount() and the other readers get
            // their turn between rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void step(Connection &c, bool sendNow)
    {
        // The first close seen is final: later rounds neither read nor send here, and the time
        // noted stays.
        if (c.closedAfterMs >= 0)
            return;
        char buffer[4096];
        // Must not block, as one quiet connection would hold up all the others. At most 4096 bytes
        // are taken per round, and the rest waits for the next.
        const ssize_t got = ::recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got > 0)
            c.received.append(buffer, int(got));
        // A result of 0 is an orderly close, reported only after all the data before it was read,
        // so received is complete by then. EAGAIN and EWOULDBLOCK just mean nothing has come;
        // other errors, such as a reset, count as closed.
        bool closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        // With the request sent in full, or an empty one, the connection is merely watched from
        // here on.
        if (!closed && sendNow && c.sent < m_request.size()) {
            // MSG_NOSIGNAL makes writing to a connection the server has closed fail with an error;
            // without it SIGPIPE would end the whole test program.
            if (::send(c.fd, m_request.constData() + c.sent, 1, MSG_NOSIGNAL) == 1)
                ++c.sent;
            else
                closed = true;
        }
        if (closed)
            c.closedAfterMs = c.since.elapsed();
    }

    QByteArray m_request;
    int m_intervalMs = 1000;
    std::vector<Connection> m_connections;
    mutable std::mutex m_mutex;
    // Atomic because stop() sets it without taking the lock.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A push stream as a browser holds it open.
class EventStream
{
public:
    // One block of the stream. Several data lines in a block would leave just the last one here.
    struct Event
    {
        QByteArray name; // empty for a comment or a retry line
        QByteArray data;
        QByteArray comment;
        QJsonObject json() const { return QJsonDocument::fromJson(data).object(); }
    };

    bool open(quint16 port, const QByteArray &extraHeaders = QByteArray())
    {
        return send(port, extraHeaders) && waitForHead();
    }
    bool send(quint16 port, const QByteArray &extraHeaders = QByteArray())
    {
        connectTo(port);
        return send(extraHeaders);
    }
    // Starts connecting without waiting. It is apart from send() so that a test can have many
    // connections under way before the first request goes out.
    void connectTo(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }
    // The extra headers must each bring their own line end; the closing "\r\n" added after them is
    // what ends the head.
    bool send(const QByteArray &extraHeaders = QByteArray())
    {
        if (!m_socket.waitForConnected(WaitMs))
            return false;
        m_socket.write("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n" + extraHeaders
                       + "\r\n");
        return m_socket.waitForBytesWritten(WaitMs);
    }
    // parseHead() leaves m_raw untouched while the head is incomplete, so the loop simply adds
    // bytes and tries again. It fails when the server closes first or stays quiet for WaitMs.
    bool waitForHead()
    {
        while (!parseHead(&m_raw, &m_reply)) {
            if (!m_socket.waitForReadyRead(WaitMs))
                return false;
            m_raw += m_socket.readAll();
        }
        return true;
    }
    const Reply &reply() const { return m_reply; }

    // The next block, comments and retry lines included.
    bool next(Event *event)
    {
        for (;;) {
            // The head may have come with the first chunks.
            if (m_open)
                m_open = takeChunks(&m_raw, &m_body);
            // Blocks already in m_body are handed out before the socket is waited on, so events
            // that arrived together come one per call and in their order.
            const int end = m_body.indexOf("\n\n");
            if (end >= 0) {
                *event = Event();
                // The offsets 7 and 6 are the lengths of "event: " and "data: ". A retry line
                // matches none of the three and gives an Event with all fields empty.
                for (const QByteArray &line : m_body.left(end).split('\n')) {
                    if (line.startsWith("event: "))
                        event->name = line.mid(7);
                    else if (line.startsWith("data: "))
                        event->data = line.mid(6);
                    else if (line.startsWith(':'))
                        event->comment = line;
                }
                m_body.remove(0, end + 2);
                return true;
            }
            // Reached when no whole block is left. A stream that has sent its last chunk cannot
            // bring another one, so waiting would be pointless; otherwise false means a close or a
            // silence of WaitMs.
            if (!m_open || !m_socket.waitForReadyRead(WaitMs))
                return false;
            m_raw += m_socket.readAll();
        }
    }
    // The next event of that name; other events on the way are dropped.
    bool nextNamed(const QByteArray &name, Event *event)
    {
        // Since skipped events are gone for good, a test that cares about the order or about what
        // lies between two events has to use next().
        while (next(event)) {
            if (event->name == name)
                return true;
        }
        return false;
    }
    bool waitForClose()
    {
        // The state is asked first because waitForDisconnected() returns false on a socket that is
        // already unconnected, which would make an early close look like a failure.
        return m_socket.state() == QAbstractSocket::UnconnectedState || m_socket.waitForDisconnected(WaitMs);
    }
    // abort() drops the connection at once, without waiting for anything still to be written, like
    // a browser that goes away.
    void close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    Reply m_reply;
    QByteArray m_raw;
    QByteArray m_body;
    // Turns false at the last chunk and stays so. Blocks still in m_body can be read after that.
    bool m_open = true;
};

// An address of this machine on a network (not loopback), IPv4; empty where
// it has none.
QByteArray lanAddress()
{
    // The first match in the system's order is taken; on a machine with several networks that is
    // one of several addresses that would do.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString().toUtf8();
    }
    return QByteArray();
}

// Keeps the order of the rows, so one comparison checks both who is listed and in which place. A
// row without a key shows up as an empty string rather than being left out.
QStringList keysOf(const QJsonArray &rows)
{
    QStringList keys;
    for (const QJsonValue &row : rows)
        keys.append(row.toObject().value(QStringLiteral("key")).toString());
    return keys;
}

// Ids come in the order sent, newest passing first. An entry without an id becomes 0, which
// matches none of the lists the tests expect.
QVector<int> idsOf(const QJsonArray &passings)
{
    QVector<int> ids;
    for (const QJsonValue &p : passings)
        ids.append(p.toObject().value(QStringLiteral("id")).toInt());
    return ids;
}

} // namespace

// Qt Test runs init() and cleanup() around each test and, for tests with a _data slot, around each
// row. So every row has a hub and a server of its own, and no published version carries over to
// the next.
class tst_LiveResultsServer : public QObject
{
    Q_OBJECT

private slots:
    // The server is built but not yet listening when a test begins, which leaves room for
    // setMaxClients() and setKeepAliveInterval() before start().
    void init();
    void cleanup();

    void listensOnAFreePort();
    void busyPortIsAnError();
    void routes_data();
    void routes();
    void postWithABodyIs405();
    void headSendsNoBody();
    void oversizedRequestsAreRefused_data();
    void oversizedRequestsAreRefused();
    void aLongHeadWithinTheLimitIsServed();
    void dataFollowsThePublish();
    void passingsSince_data();
    void passingsSince();
    void eventsStartWithTheWholePicture();
    void eventsFollowPublishes();
    void streamsHoldWhatTheServerGivesOut_data();
    void streamsHoldWhatTheServerGivesOut();
    void eventsAreNeverCompressed();
    void idleStreamGetsKeepAlive();
    void streamsArrivingTogetherAllGetServed();
    void clientsOverTheLimitGet503();
    void slowHeadsLeaveRoomForRequests();
    void slowRequestsAreClosedInTime();
    void hostMustNameThisServer_data();
    void hostMustNameThisServer();
    void unknownMethodsAre405_data();
    void unknownMethodsAre405();
    void stopEndsOpenStreams();

private:
    bool start();

    // Declared before the server so that the server, which works on a plain pointer to the hub, is
    // also destroyed first when members go in reverse order.
    std::unique_ptr<LiveResultsHub> m_hub;
    std::unique_ptr<LiveResultsServer> m_server;
    quint16 m_port = 0;
};

void tst_LiveResultsServer::init()
{
    m_hub = std::make_unique<LiveResultsHub>();
    // This is version 1, with a clock of 130000 ms and the passings 7, 6, 5 and 4. Tests that
    // publish once more expect version 2.
    m_hub->publish(running(130000), results(riders()), passings(riders()));
    m_server = std::make_unique<LiveResultsServer>(m_hub.get());
    m_port = 0;
}

void tst_LiveResultsServer::cleanup()
{
    // The server goes first because it was given the hub's raw pointer and may still be using it
    // for open streams.
    m_server.reset();
    m_hub.reset();
}

bool tst_LiveResultsServer::start()
{
    // Port 0 lets the system choose a free one, so tests do not collide with each other or with
    // other programs. The number is known only after listen() has succeeded.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        qWarning() << m_server->errorString();
        return false;
    }
    m_port = m_server->serverPort();
    return true;
}

void tst_LiveResultsServer::listensOnAFreePort()
{
    QVERIFY(!m_server->isListening());
    QVERIFY(m_server->url().isEmpty());
    QVERIFY(start());
    QVERIFY(m_port != 0);
    QVERIFY(m_server->isListening());
    QCOMPARE(m_server->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(m_server->url(), QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
    QCOMPARE(m_server->clientCount(), 0);
    QCOMPARE(get(m_port, "/").status, 200);

    m_server->stop();
    QVERIFY(!m_server->isListening());
    QVERIFY(m_server->url().isEmpty());
    // Status 0 here means the connection itself failed: nobody listens on the old port any more.
    QCOMPARE(get(m_port, "/").status, 0);
    // And again, as the window does when the operator switches it back on.
    QVERIFY(start());
    QCOMPARE(get(m_port, "/api/results").status, 200);
}

void tst_LiveResultsServer::busyPortIsAnError()
{
    QVERIFY(start());
    LiveResultsServer second(m_hub.get());
    // The failed second server must stay unbound and name the port in its message, since that
    // number is what tells the operator which setting is in conflict.
    QVERIFY(!second.listen(QHostAddress::LocalHost, m_port));
    QVERIFY(!second.isListening());
    QVERIFY2(second.errorString().contains(QString::number(m_port)), qPrintable(second.errorString()));
    // The first one goes on serving.
    QCOMPARE(get(m_port, "/").status, 200);
    // Listening twice on one server is an error too, even on another port; it has to be stopped
    // first.
    QVERIFY(!m_server->listen(QHostAddress::LocalHost, 0));
    QVERIFY(!m_server->errorString().isEmpty());
}

void tst_LiveResultsServer::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    // Just the start is compared, which leaves the server free to add a character set after the
    // type.
    QTest::addColumn<QByteArray>("contentType"); // its start

    QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << 200 << QByteArray("text/html");
    QTest::newRow("script") << QByteArray("GET") << QByteArray("/scoreboard.js") << 200
                            << QByteArray("text/javascript");
    QTest::newRow("style") << QByteArray("GET") << QByteArray("/scoreboard.css") << 200 << QByteArray("text/css");
    QTest::newRow("results") << QByteArray("GET") << QByteArray("/api/results") << 200
                             << QByteArray("application/json");
    QTest::newRow("passings") << QByteArray("GET") << QByteArray("/api/passings") << 200
                              << QByteArray("application/json");
    QTest::newRow("csv") << QByteArray("GET") << QByteArray("/results.csv") << 200 << QByteArray("text/csv");
    QTest::newRow("query ignored") << QByteArray("GET") << QByteArray("/?x=1") << 200 << QByteArray("text/html");

    QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/secret/settings.ini") << 404
                                  << QByteArray("text/plain");
    // The page is reachable as "/" and under no second name; this and the rows below expect 404
    // for paths that lead to a file name in some other way.
    QTest::newRow("page by file name") << QByteArray("GET") << QByteArray("/scoreboard.html") << 404
                                       << QByteArray("text/plain");
    QTest::newRow("up a folder") << QByteArray("GET") << QByteArray("/../../etc/passwd") << 404
                                 << QByteArray("text/plain");
    QTest::newRow("up a folder, encoded") << QByteArray("GET") << QByteArray("/%2e%2e/%2e%2e/etc/passwd") << 404
                                          << QByteArray("text/plain");
    QTest::newRow("up a folder, slash encoded") << QByteArray("GET") << QByteArray("/%2E%2E%2Fscoreboard.js") << 404
                                                << QByteArray("text/plain");
    QTest::newRow("back to a file") << QByteArray("GET") << QByteArray("/api/../scoreboard.js") << 404
                                    << QByteArray("text/plain");
    QTest::newRow("nul byte") << QByteArray("GET") << QByteArray("/scoreboard.js%00.png") << 404
                              << QByteArray("text/plain");

    // A since that is present must be a plain number that fits. These rows cover a word, a sign,
    // an empty value, 21 digits (more than 64 bits hold) and the parameter given twice; leaving it
    // out altogether is allowed.
    QTest::newRow("since a word") << QByteArray("GET") << QByteArray("/api/passings?since=abc") << 400
                                  << QByteArray("text/plain");
    QTest::newRow("since negative") << QByteArray("GET") << QByteArray("/api/passings?since=-1") << 400
                                    << QByteArray("text/plain");
    QTest::newRow("since empty") << QByteArray("GET") << QByteArray("/api/passings?since=") << 400
                                 << QByteArray("text/plain");
    QTest::newRow("since too big") << QByteArray("GET") << QByteArray("/api/passings?since=123456789012345678901")
                                   << 400 << QByteArray("text/plain");
    QTest::newRow("since twice") << QByteArray("GET") << QByteArray("/api/passings?since=1&since=2") << 400
                                 << QByteArray("text/plain");

    // Two targets per method, as the refusal must be the same for the static page and for the
    // data.
    for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
        QTest::addRow("%s page", method) << QByteArray(method) << QByteArray("/") << 405 << QByteArray("text/plain");
        QTest::addRow("%s results", method) << QByteArray(method) << QByteArray("/api/results") << 405
                                            << QByteArray("text/plain");
    }
}

void tst_LiveResultsServer::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QVERIFY(start());

    const Reply reply = get(m_port, target, method);
    QCOMPARE(reply.status, status);
    QVERIFY2(reply.header("content-type").startsWith(contentType), reply.header("content-type"));
    // On every answer, errors included.
    QCOMPARE(reply.header("content-security-policy"),
             QByteArray("default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; "
                        "script-src 'self'; frame-ancestors 'none'"));
    QCOMPARE(reply.header("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(reply.header("cache-control"), QByteArray("no-store"));
    if (status == 405)
        QCOMPARE(reply.header("allow"), QByteArray("GET, HEAD"));
    if (status >= 400) {
        // An error names nothing of the request or of this computer.
        QVERIFY(!reply.body.isEmpty());
        // The words are pieces of the targets in the rows that fail, so any echo of the address
        // would be caught; the slash catches paths in general.
        for (const char *word : {"secret", "passwd", "etc", "abc", "scoreboard", "/"})
            QVERIFY2(!reply.body.contains(word), reply.body);
    }
}

void tst_LiveResultsServer::postWithABodyIs405()
{
    // A form posted by mistake: read within the limit, then refused.
    QVERIFY(start());
    const Reply reply = exchange(m_port, "POST /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Content-Type: application/x-www-form-urlencoded\r\n"
                                         "Content-Length: 7\r\n\r\nlaps=99");
    QCOMPARE(reply.status, 405);
    QCOMPARE(reply.header("allow"), QByteArray("GET, HEAD"));
}

void tst_LiveResultsServer::headSendsNoBody()
{
    QVERIFY(start());
    // Nothing is published between the two requests, so both describe the same version and the
    // lengths can be compared.
    const Reply full = get(m_port, "/api/results");
    const Reply head = get(m_port, "/api/results", "HEAD");
    QCOMPARE(head.status, 200);
    // exchange() keeps whatever follows the head regardless of Content-Length, so an empty body
    // shows that the server really sent none.
    QVERIFY(head.body.isEmpty());
    QCOMPARE(head.header("content-length").toInt(), full.body.size());
    QCOMPARE(head.header("content-type"), full.header("content-type"));
}

void tst_LiveResultsServer::oversizedRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    // A single line too long, told apart from a head that is too long as a whole: this gives 400,
    // the many lines further down give 431. Lines with values of 7000 bytes are accepted by the
    // next test.
    QTest::newRow("huge header") << "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + QByteArray(10000, 'a')
                                        + "\r\n\r\n"
                                 << 400;
    QTest::newRow("huge address") << "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                  << 414;
    QTest::newRow("huge body") << "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: 20000\r\n\r\n"
                                      + QByteArray(20000, 'a')
                               << 413;
    // Each line within the limit of a line, 64 KiB together.
    QTest::newRow("many header lines") << "GET /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headerLines(100, 650)
                                              + "\r\n"
                                       << 431;
}

void tst_LiveResultsServer::oversizedRequestsAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QVERIFY(start());
    const Reply reply = exchange(m_port, request);
    QCOMPARE(reply.status, status);
    // These refusals are made before a normal route is reached, so it is worth checking that they
    // carry the common headers as well.
    QVERIFY(!reply.header("content-security-policy").isEmpty());
    // The server is none the worse for it.
    QCOMPARE(get(m_port, "/api/results").status, 200);
}

void tst_LiveResultsServer::aLongHeadWithinTheLimitIsServed()
{
    // A browser sends the cookies of other programs on the same host along.
    QVERIFY(start());
    const Reply reply =
        exchange(m_port, "GET /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headerLines(3, 7000) + "\r\n");
    QCOMPARE(reply.status, 200);
    // Compared byte for byte with the hub's own text, so a body cut off or mixed with header bytes
    // would show.
    QCOMPARE(reply.body, m_hub->snapshot()->resultsJson());
}

void tst_LiveResultsServer::dataFollowsThePublish()
{
    QVERIFY(start());
    const QVector<RaceRiderLaps> later = ridersLater();
    const RaceResults laterResults = results(later);
    m_hub->publish(running(135000), laterResults, passings(later));

    const QJsonObject document = get(m_port, "/api/results").json();
    // init() published version 1, so this publish is 2. Its clock of 135000 ms is 2 minutes and 15
    // seconds, written "2:15.0".
    QCOMPARE(document.value(QStringLiteral("version")).toInt(), 2);
    QCOMPARE(document.value(QStringLiteral("race")).toObject().value(QStringLiteral("clockText")).toString(),
             QStringLiteral("2:15.0"));
    const QJsonArray rows = document.value(QStringLiteral("results")).toArray();
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("bib")).toString(), QStringLiteral("3"));
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("laps")).toInt(), 2);
    // The order is the ranking: the rider with key 3 stands second after the new lap. The last key
    // belongs to a tag that is on nobody's entry.
    QCOMPARE(keysOf(rows), (QStringList{QStringLiteral("7"), QStringLiteral("3"), QStringLiteral("4"),
                                        QStringLiteral("E200AA")}));

    const Reply csv = get(m_port, "/results.csv");
    QCOMPARE(csv.body, RaceResultsCsvWriter::format(laterResults));
    QVERIFY(csv.header("content-disposition").startsWith("attachment"));
}

void tst_LiveResultsServer::passingsSince_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QVector<int>>("ids");

    QTest::newRow("all") << QByteArray("/api/passings") << QVector<int>{8, 7, 6, 5, 4};
    QTest::newRow("since zero") << QByteArray("/api/passings?since=0") << QVector<int>{8, 7, 6, 5, 4};
    // since is exclusive: 5 leaves out passing 5 itself, so a page can send the highest id it has
    // and get just what is newer.
    QTest::newRow("since 5") << QByteArray("/api/passings?since=5") << QVector<int>{8, 7, 6};
    QTest::newRow("since 7") << QByteArray("/api/passings?since=7") << QVector<int>{8};
    QTest::newRow("since the newest") << QByteArray("/api/passings?since=8") << QVector<int>{};
    QTest::newRow("since a future one") << QByteArray("/api/passings?since=1000") << QVector<int>{};
}

void tst_LiveResultsServer::passingsSince()
{
    QFETCH(QByteArray, target);
    QFETCH(QVector<int>, ids);
    QVERIFY(start());
    m_hub->publish(running(135000), results(ridersLater()), passings(ridersLater()));

    const Reply reply = get(m_port, target);
    QCOMPARE(reply.status, 200);
    const QJsonArray list = reply.json().value(QStringLiteral("passings")).toArray();
    QCOMPARE(idsOf(list), ids);
    // Holds for each row with a list that is not empty, because the newest passing, 8, comes first
    // whatever since cuts off at the other end.
    if (!list.isEmpty())
        QCOMPARE(list.at(0).toObject().value(QStringLiteral("atText")).toString(), QStringLiteral("2:11.0"));
}

void tst_LiveResultsServer::eventsStartWithTheWholePicture()
{
    QVERIFY(start());
    EventStream stream;
    QVERIFY(stream.open(m_port));
    QCOMPARE(stream.reply().status, 200);
    QCOMPARE(stream.reply().header("content-type"), QByteArray("text/event-stream"));
    QVERIFY(!stream.reply().header("content-security-policy").isEmpty());

    EventStream::Event event;
    QVERIFY(stream.nextNamed("results", &event));
    QCOMPARE(event.json().value(QStringLiteral("version")).toInt(), 1);
    QCOMPARE(event.json().value(QStringLiteral("results")).toArray().size(), 4);
    // next() rather than nextNamed(), to show that the passings follow the results directly with
    // nothing in between.
    QVERIFY(stream.next(&event));
    QCOMPARE(event.name, QByteArray("passings"));
    // reset tells the client to replace its list rather than add to it.
    QCOMPARE(event.json().value(QStringLiteral("reset")).toBool(), true);
    QCOMPARE(idsOf(event.json().value(QStringLiteral("passings")).toArray()), (QVector<int>{7, 6, 5, 4}));
    // Retried, as the count need not be up to date at the very moment the events arrive.
    QTRY_COMPARE(m_server->clientCount(), 1);
}

void tst_LiveResultsServer::eventsFollowPublishes()
{
    QVERIFY(start());
    EventStream stream;
    QVERIFY(stream.open(m_port));
    EventStream::Event event;
    // The opening events must be read before the first publish; otherwise the next() calls below
    // would meet them instead of the changes.
    QVERIFY(stream.nextNamed("passings", &event));

    // A lap: what changed of the ranking, and only the passing that is new.
    m_hub->publish(running(131500), results(ridersLater()), passings(ridersLater()));
    QVERIFY(stream.next(&event));
    QCOMPARE(event.name, QByteArray("changes"));
    const QJsonObject change = event.json();
    QCOMPARE(change.value(QStringLiteral("version")).toInt(), 2);
    // A change is made from one version to the next and fits only a client that holds the base,
    // here the opening document's version 1.
    QCOMPARE(change.value(QStringLiteral("base")).toInt(), 1);
    QCOMPARE(change.value(QStringLiteral("race")).toObject().value(QStringLiteral("clockText")).toString(),
             QStringLiteral("2:11.5"));
    // Bo's lap; Ann, Cy and the tag nobody listed are as they were.
    QCOMPARE(keysOf(change.value(QStringLiteral("rows")).toArray()), QStringList{QStringLiteral("3")});
    QCOMPARE(change.value(QStringLiteral("rows")).toArray().at(0).toObject().value(QStringLiteral("rank")).toInt(), 2);
    // The rider with key 3 is sent as a changed row but keeps the second place, so no moves are
    // listed; nobody left and no rank is shared.
    QCOMPARE(change.value(QStringLiteral("moves")).toArray(), QJsonArray());
    QCOMPARE(change.value(QStringLiteral("removed")).toArray(), QJsonArray());
    QCOMPARE(change.value(QStringLiteral("ranked")).toInt(), 2);
    QCOMPARE(change.value(QStringLiteral("ties")).toArray(), QJsonArray());
    QVERIFY(!change.contains(QStringLiteral("splitPoints")));
    QVERIFY(stream.next(&event));
    QCOMPARE(event.name, QByteArray("passings"));
    QCOMPARE(event.json().value(QStringLiteral("reset")).toBool(), false);
    // Passing 8 alone, with reset false: the client puts it in front of the 7, 6, 5 and 4 it has.
    QCOMPARE(idsOf(event.json().value(QStringLiteral("passings")).toArray()), QVector<int>{8});

    // Only the clock moves: no ranking is sent for it.
    m_hub->publish(running(132000), results(ridersLater()), passings(ridersLater()));
    QVERIFY(stream.next(&event));
    QCOMPARE(event.name, QByteArray("clock"));
    QCOMPARE(event.json().value(QStringLiteral("version")).toInt(), 3);
    QCOMPARE(event.json().value(QStringLiteral("race")).toObject().value(QStringLiteral("clockText")).toString(),
             QStringLiteral("2:12.0"));

    // A correction took a lap away: the passings come whole.
    m_hub->publish(running(132000), results(riders()), passings(riders()));
    // Events about the ranking come before this one and are skipped, as the test is about the
    // passings. A list that lost an entry cannot be described by adding, hence reset and the full
    // set.
    QVERIFY(stream.nextNamed("passings", &event));
    QCOMPARE(event.json().value(QStringLiteral("reset")).toBool(), true);
    QCOMPARE(idsOf(event.json().value(QStringLiteral("passings")).toArray()), (QVector<int>{7, 6, 5, 4}));
}

void tst_LiveResultsServer::streamsHoldWhatTheServerGivesOut_data()
{
    QTest::addColumn<bool>("laps");

    // Riders swap places, each row written anew with its new times.
    QTest::newRow("overtakes") << false;
    // Riders complete laps and jump over others, whose rows stay and whose
    // ranks follow from their places; some come to share a rank.
    QTest::newRow("laps") << true;
}

// Publishes as fast as they come, faster than a stream may follow: each
// stream gets a change only where it holds the version the change is from,
// the whole document where it fell behind, and ends up with exactly what
// /api/results gives out, ranks and all.
void tst_LiveResultsServer::streamsHoldWhatTheServerGivesOut()
{
    QFETCH(bool, laps);
    QVERIFY(start());
    constexpr int Streams = 3;
    EventStream streams[Streams];
    LiveResultsPage pages[Streams];
    EventStream::Event event;
    for (int i = 0; i < Streams; ++i) {
        QVERIFY(streams[i].open(m_port));
        // Brings each page to version 1 before the walk starts. From here to the end of the walk
        // nobody reads the streams, so events pile up and the server may have to skip versions.
        QVERIFY(streams[i].nextNamed("results", &event));
        QVERIFY(pages[i].take(event.name, event.json()));
    }

    // A fixed seed makes the walk the same on each run, so a failure can be repeated.
    quint32 seed = 7;
    const auto random = [&seed](int below) {
        // The arithmetic wraps at 32 bits and the upper 16 are used. From 7 the first draw is
        // 52332, and random(3) gives 0, so the clock stands still in the first round. below must
        // be greater than 0.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(below));
    };

    // Overtakes, riders coming and going, the clock moving or not.
    QString order = QStringLiteral("ABCDEFGHIJ");
    const auto overtake = [&] {
        switch (random(5)) {
        case 0:
            // Never below three riders, so the swap further down always has a neighbour to swap
            // with.
            if (order.size() > 3)
                order.remove(random(order.size()), 1);
            break;
        case 1:
            // Newcomers are K to Z and so never clash with the first ten, but may with an earlier
            // newcomer. The end of the order is a valid place too, hence the + 1.
            order.insert(random(order.size() + 1), QChar(QLatin1Char('K' + random(16))));
            break;
        default: {
            // At most size - 2, so at + 1 is still inside the string.
            const int at = random(order.size() - 1);
            const QChar first = order.at(at);
            order[at] = order.at(at + 1);
            order[at + 1] = first;
            break;
        }
        }
        // No letter twice: a rider is there once.
        QString unique;
        // The first of two equal letters stays. Inserting K in front of "ABK" gives "KABK" and
        // then "KAB", a jump to the top; inserted behind the old one it changes nothing.
        for (const QChar c : order) {
            if (!unique.contains(c))
                unique.append(c);
        }
        order = unique;
        return field(order);
    };

    // Laps, riders coming (not seen yet) and going; two laps in the same
    // second on the same count share a rank.
    struct Rider
    {
        QString key;
        int laps = -1; // not seen yet
        int seconds = 0;
    };
    // Hides the fixture's riders() for the rest of this function.
    QVector<Rider> riders;
    // A to J begin with one lap each at seconds 50 to 59, all different, so no rank is shared
    // before the walk begins.
    for (int i = 0; i < 10; ++i)
        riders.append({QString(QLatin1Char('A' + i)), 1, 50 + i});
    int second = 100;
    const auto lap = [&] {
        switch (random(6)) {
        case 0:
            if (riders.size() > 3)
                riders.remove(random(riders.size()));
            break;
        case 1: {
            const QString key(QLatin1Char('K' + random(16)));
            // A letter already in the race is not added again, and that round passes without a
            // lap.
            if (std::none_of(riders.cbegin(), riders.cend(), [&key](const Rider &r) { return r.key == key; }))
                riders.append({key, -1, 0});
            break;
        }
        default: {
            Rider &rider = riders[random(riders.size())];
            // A rider not seen yet goes from -1 to 0: the first passing counts as being seen, not
            // as a lap.
            ++rider.laps;
            rider.seconds = second;
            break;
        }
        }
        // The time stands still in about half the rounds, which is how two riders get the same lap
        // count at the same second and share a rank.
        second += random(2);
        QStringList tokens;
        for (const Rider &rider : qAsConst(riders)) {
            // A rider not seen is the key alone, such as "K"; the others are key, laps and
            // seconds, such as "A:2:100".
            tokens.append(rider.laps < 0 ? rider.key
                                         : QStringLiteral("%1:%2:%3").arg(rider.key).arg(rider.laps).arg(rider.seconds));
        }
        return fieldOf(tokens.join(QLatin1Char(' ')));
    };

    // Every version's whole document, to hold a page against at each
    // version it comes to.
    QHash<quint64, QJsonObject> documents;
    qint64 clockMs = 140000;
    int tied = 0;
    for (int i = 0; i < 60; ++i) {
        // In about a third of the rounds the clock does not move, so versions that differ in the
        // ranking alone are covered too.
        if (random(3) > 0)
            clockMs += 500;
        m_hub->publish(running(clockMs), laps ? lap() : overtake(), {});
        const LiveResultsHub::Snapshot now = m_hub->snapshot();
        documents.insert(now->version, QJsonDocument::fromJson(now->resultsJson()).object());
        const QJsonObject change = QJsonDocument::fromJson(now->changesJson).object();
        // Counted so that the check after the loop can fail if a changed seed or walk no longer
        // produces shared ranks; the test would otherwise pass without covering them.
        if (!change.value(QStringLiteral("ties")).toArray().isEmpty())
            ++tied;
    }
    if (laps)
        QVERIFY2(tied > 0, "no rank shared in the walk");
    const quint64 last = m_hub->version();
    const QJsonObject served = get(m_port, "/api/results").json();
    QCOMPARE(quint64(served.value(QStringLiteral("version")).toInt()), last);

    for (int i = 0; i < Streams; ++i) {
        // Reads until the page has caught up. The number of events is not known beforehand, as a
        // stream that fell behind gets one whole document in place of several changes.
        while (pages[i].version() < last) {
            QVERIFY2(streams[i].next(&event), "the stream ended");
            QVERIFY2(pages[i].take(event.name, event.json()), qPrintable(pages[i].fault()));
            // Version 1 was published in init() and is not in the table. For the others the page
            // must match at each step, so a wrong change is caught where it happens and not hidden
            // by a later whole document.
            if (documents.contains(pages[i].version()))
                QCOMPARE(pages[i].document(), documents.value(pages[i].version()));
        }
        QCOMPARE(pages[i].document(), served);
        QVERIFY(pages[i].changesTaken() + pages[i].documentsTaken() > 1);
    }
}

void tst_LiveResultsServer::eventsAreNeverCompressed()
{
    // The library compresses text for clients that accept it; a compressed
    // stream would hold its events back until a block fills.
    QVERIFY(start());
    EventStream stream;
    QVERIFY(stream.open(m_port, "Accept-Encoding: gzip, deflate, br\r\n"));
    QVERIFY(stream.reply().header("content-encoding").isEmpty());
    EventStream::Event event;
    QVERIFY(stream.nextNamed("results", &event));
    // The same riders as in init() with a later clock, so a clock event is due, a small one that a
    // buffering compressor would keep back.
    m_hub->publish(running(140000), results(riders()), passings(riders()));
    QVERIFY(stream.nextNamed("clock", &event));
}

void tst_LiveResultsServer::idleStreamGetsKeepAlive()
{
    // Set before start(). At 20 ms a keep-alive is due almost at once after the opening events.
    m_server->setKeepAliveInterval(20);
    QVERIFY(start());
    EventStream stream;
    QVERIFY(stream.open(m_port));
    EventStream::Event event;
    QVERIFY(stream.nextNamed("passings", &event));
    QVERIFY(stream.next(&event));
    // A retry line has no name either, so the comment is checked as well to be sure this is the
    // keep-alive.
    QVERIFY(event.name.isEmpty());
    QVERIFY(event.comment.startsWith(':'));
}

void tst_LiveResultsServer::streamsArrivingTogetherAllGetServed()
{
    // Threads start as clients come: a burst must not leave one waiting
    // behind a stream that never ends.
    m_server->setMaxClients(12);
    QVERIFY(start());
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < 12; ++i) {
        streams.push_back(std::make_unique<EventStream>());
        streams.back()->connectTo(m_port);
    }
    // All connections are under way before the first request is sent, which is what makes it a
    // burst.
    for (const auto &stream : streams)
        QVERIFY(stream->send());
    EventStream::Event event;
    for (const auto &stream : streams) {
        QVERIFY(stream->waitForHead());
        QCOMPARE(stream->reply().status, 200);
        QVERIFY(stream->nextNamed("results", &event));
    }
    // No retry is needed: each stream has had its first event, so each has been counted by now.
    QCOMPARE(m_server->clientCount(), 12);
    m_hub->publish(running(140000), results(riders()), passings(riders()));
    for (const auto &stream : streams)
        QVERIFY(stream->nextNamed("clock", &event));
}

void tst_LiveResultsServer::clientsOverTheLimitGet503()
{
    m_server->setMaxClients(2);
    // Short keep-alives, so that a stream whose client left is noticed soon.
    m_server->setKeepAliveInterval(20);
    QVERIFY(start());
    EventStream first;
    EventStream second;
    EventStream::Event event;
    QVERIFY(first.open(m_port));
    QVERIFY(first.nextNamed("results", &event));
    QVERIFY(second.open(m_port));
    QVERIFY(second.nextNamed("results", &event));
    QCOMPARE(m_server->clientCount(), 2);

    // Plain requests are refused as well while streams hold all the places, not just further
    // streams.
    const Reply refused = get(m_port, "/api/results");
    QCOMPARE(refused.status, 503);
    QVERIFY(!refused.header("retry-after").isEmpty());
    QVERIFY(!refused.header("content-security-policy").isEmpty());
    EventStream third;
    QVERIFY(third.open(m_port));
    QCOMPARE(third.reply().status, 503);
    third.close();
    // The refused request and stream must not have taken a place, not even for a moment that
    // lasts.
    QCOMPARE(m_server->clientCount(), 2);

    // One leaves: there is room again.
    first.close();
    // Retried because the server learns of the lost client only when it next writes to it, which
    // the 20 ms keep-alive brings about.
    QTRY_COMPARE(m_server->clientCount(), 1);
    QCOMPARE(get(m_port, "/api/results").status, 200);
}

void tst_LiveResultsServer::slowHeadsLeaveRoomForRequests()
{
    // One phone on the venue's network opens more connections than the
    // server has places and sends each a byte of a head every second and a
    // half: the live results must go on for everyone else, and for the
    // phone's own next page.
    QVERIFY(start());
    SlowClients phone;
    QVERIFY(phone.open(m_port, 300, "127.0.0.2",
                       "GET /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + QByteArray(40000, 'a'), 1500));
    // Long enough for the server to have taken every one of them up.
    QTest::qWait(1000);

    const Reply probe = get(m_port, "/api/results");
    QCOMPARE(probe.status, 200);
    QCOMPARE(probe.body, m_hub->snapshot()->resultsJson());
    EventStream page;
    QVERIFY(page.open(m_port));
    QCOMPARE(page.reply().status, 200);
    EventStream::Event event;
    QVERIFY(page.nextNamed("results", &event));
    // Sent from the same address as the slow ones: the connections given up must be slow ones, not
    // the new request.
    const Reply fromThePhone = exchange(m_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                        QHostAddress(QStringLiteral("127.0.0.2")));
    QCOMPARE(fromThePhone.status, 200);
    // Requests on their way are no clients, and one address holds few of them.
    QTRY_COMPARE(m_server->clientCount(), 1);
    // Leaves room for at most 32 connections held by one address, so 268 or more of the 300 must
    // have been closed.
    QTRY_VERIFY2(phone.closedCount() >= 300 - 32, qPrintable(QString::number(phone.closedCount())));
    QCOMPARE(get(m_port, "/api/passings").status, 200);
}

void tst_LiveResultsServer::slowRequestsAreClosedInTime()
{
    QVERIFY(start());
    // 46 bytes, so the last one leaves after 45 * 150 = 6750 ms: longer than the 5 s a stall may
    // last, but within the 10 s for a whole head. It shows that the stall is measured from the
    // last byte.
    const QByteArray request = "GET /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The whole request in some 7 s, a byte every 150 ms: answered.
    SlowClients patient;
    QVERIFY(patient.open(m_port, 1, "127.0.0.1", request, 150));
    // A head that would never end, a byte every 500 ms: closed 10 s after
    // it came, without an answer.
    SlowClients endless;
    // Each gap of 500 ms is well under the stall limit, so nothing but the limit on the whole head
    // can end this one.
    QVERIFY(endless.open(m_port, 1, "127.0.0.1", "GET / HTTP/1.1\r\nX-Slow: " + QByteArray(1000, 'a'), 500));
    // Nothing at all: dropped after 2 s.
    SlowClients silent;
    QVERIFY(silent.open(m_port, 1, "127.0.0.1", QByteArray(), 1000));
    // A request line, then nothing: dropped after a stall of 5 s.
    SlowClients stalled;
    // One byte goes out per round of about 20 ms, so the 16 bytes are sent in roughly a third of a
    // second and the silence begins then.
    QVERIFY(stalled.open(m_port, 1, "127.0.0.1", "GET / HTTP/1.1\r\n", 1));

    // All four run side by side and are awaited in the order they should close. Each timeout
    // counts from the end of the wait before it, while closedAfterMs() counts from the connection,
    // so the bounds below do not depend on the waiting.
    QTRY_VERIFY_WITH_TIMEOUT(silent.closedAfterMs(0) >= 0, 4000);
    QVERIFY2(silent.closedAfterMs(0) >= 1500, qPrintable(QString::number(silent.closedAfterMs(0))));
    QTRY_VERIFY_WITH_TIMEOUT(stalled.closedAfterMs(0) >= 0, 8000);
    QVERIFY2(stalled.closedAfterMs(0) >= 4500, qPrintable(QString::number(stalled.closedAfterMs(0))));
    QTRY_VERIFY_WITH_TIMEOUT(patient.closedAfterMs(0) >= 0, 10000);
    QVERIFY2(patient.received(0).startsWith("HTTP/1.1 200 "), patient.received(0).left(100).constData());
    // Compared on the raw bytes, as SlowClients does not parse answers; the document is the last
    // thing before the close.
    QVERIFY(patient.received(0).endsWith(m_hub->snapshot()->resultsJson()));
    QTRY_VERIFY_WITH_TIMEOUT(endless.closedAfterMs(0) >= 0, 15000);
    QVERIFY2(endless.closedAfterMs(0) >= 9500, qPrintable(QString::number(endless.closedAfterMs(0))));
    // The upper bound shows that bytes still trickling in do not extend the limit.
    QVERIFY2(endless.closedAfterMs(0) <= 12500, qPrintable(QString::number(endless.closedAfterMs(0))));
    QVERIFY(endless.received(0).isEmpty());
    QVERIFY(silent.received(0).isEmpty());
    QVERIFY(stalled.received(0).isEmpty());
}

void tst_LiveResultsServer::hostMustNameThisServer_data()
{
    // {port} is the server's port; {name} this machine's name; {lan} an
    // address of this machine on a network, where it has one.
    QTest::addColumn<QByteArray>("hostLines"); // the Host lines of the request, each with its line end
    QTest::addColumn<int>("status");

    // Data slots run before init(), when there is no server and no port, so the rows carry
    // placeholders that the test fills in.
    const auto row = [](const char *name, const QByteArray &host, int status) {
        QTest::newRow(name) << QByteArray("Host: " + host + "\r\n") << status;
    };
    row("loopback", "127.0.0.1", 200);
    row("loopback with port", "127.0.0.1:{port}", 200);
    // The port in Host is checked for its form, not for being the server's, so an address
    // forwarded from another port still works.
    row("loopback, other port", "127.0.0.1:8080", 200);
    row("loopback, empty port", "127.0.0.1:", 200);
    row("loopback net", "127.0.0.2", 200);
    row("localhost", "localhost", 200);
    row("localhost with port", "localhost:{port}", 200);
    row("localhost in capitals", "LocalHost:{port}", 200);
    row("localhost, root dot", "localhost.", 200);
    row("machine name", "{name}", 200);
    row("machine name with port", "{name}:{port}", 200);
    row("IPv6 loopback", "[::1]", 200);
    row("IPv6 loopback with port", "[::1]:{port}", 200);
    row("IPv6 loopback, long form", "[0:0:0:0:0:0:0:1]:{port}", 200);
    // Without an address {lan} would be replaced by nothing, and the row would quietly test an
    // empty Host instead.
    if (!lanAddress().isEmpty()) {
        row("network address", "{lan}", 200);
        row("network address with port", "{lan}:{port}", 200);
    }
    QTest::newRow("no Host, HTTP/1.1") << QByteArray() << 200;
    // The library keeps no header without a value: as none.
    row("empty", "", 200);

    row("another name", "evil.example", 421);
    row("another name with port", "evil.example:{port}", 421);
    // The accepted names are compared whole: neither an accepted name as the ending, as here, nor
    // one at the start, as in the next rows, is enough.
    row("a name under localhost", "evil.localhost:{port}", 421);
    row("localhost under another name", "localhost.evil.example", 421);
    row("loopback under another name", "127.0.0.1.evil.example", 421);
    row("machine name under another name", "{name}.evil.example", 421);
    row("another address", "192.0.2.1:{port}", 421);
    row("another IPv6 address", "[2001:db8::1]:{port}", 421);
    // Without brackets the colons of the address cannot be told from the one before a port.
    row("IPv6 unbracketed", "::1", 421);
    row("IPv6 unclosed", "[::1:{port}", 421);
    row("short IPv4", "127.1", 421);
    row("IPv4 as a number", "2130706433", 421);
    row("hex IPv4", "0x7f.0.0.1", 421);
    row("port not a number", "127.0.0.1:http", 421);
    // One above 65535, the highest port there is.
    row("port too big", "127.0.0.1:65536", 421);
    row("port twice", "127.0.0.1:{port}:{port}", 421);
    row("user part", "evil@127.0.0.1", 421);
    // The first line alone would be accepted, so this shows that a second one is looked at too.
    QTest::newRow("two Hosts, one foreign") << QByteArray("Host: 127.0.0.1\r\nHost: evil.example\r\n") << 421;
}

void tst_LiveResultsServer::hostMustNameThisServer()
{
    QFETCH(QByteArray, hostLines);
    QFETCH(int, status);
    QVERIFY(start());
    hostLines.replace("{port}", QByteArray::number(m_port));
    hostLines.replace("{name}", QHostInfo::localHostName().toUtf8());
    hostLines.replace("{lan}", lanAddress());

    for (const QByteArray &target : {QByteArray("/"), QByteArray("/api/results"), QByteArray("/events")}) {
        // Put together by hand because get() would add a Host line of its own.
        const QByteArray request = "GET " + target + " HTTP/1.1\r\n" + hostLines + "\r\n";
        // An accepted stream does not end, so exchange() would go on reading it. A refused one is
        // an ordinary short answer and takes the path below.
        if (target == "/events" && status == 200) {
            EventStream stream;
            QVERIFY(stream.open(m_port, hostLines));
            QCOMPARE(stream.reply().status, 200);
            continue;
        }
        const Reply reply = exchange(m_port, request);
        QCOMPARE(reply.status, status);
        if (status == 200)
            continue;
        QVERIFY2(reply.header("content-type").startsWith("text/plain"), reply.header("content-type"));
        QVERIFY(!reply.header("content-security-policy").isEmpty());
        QVERIFY(!reply.body.isEmpty());
        // Pieces of the Host values in the refused rows; the answer must not repeat what the
        // client sent.
        for (const char *word : {"evil", "example", "127", "localhost", "192"})
            QVERIFY2(!reply.body.contains(word), reply.body);
    }
    // HTTP/1.0 has no Host.
    QCOMPARE(exchange(m_port, "GET /api/results HTTP/1.0\r\n\r\n").status, 200);
}

void tst_LiveResultsServer::unknownMethodsAre405_data()
{
    QTest::addColumn<QByteArray>("request");

    // Method names are case-sensitive, so "get" is not GET. The list mixes registered methods, an
    // invented one and one with a hyphen.
    for (const char *method : {"PROPFIND", "FOO", "MKCOL", "SEARCH", "LINK", "get", "M-SEARCH"}) {
        for (const char *target : {"/", "/api/results", "/events"}) {
            QTest::addRow("%s %s", method, target)
                << QByteArray(method) + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        }
    }
    QTest::newRow("PROPFIND with a body")
        << QByteArray("PROPFIND / HTTP/1.1\r\nHost: 127.0.0.1\r\nDepth: 1\r\nContent-Type: application/xml\r\n"
                      "Content-Length: 63\r\n\r\n"
                      "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><allprop/></propfind>");
    QTest::newRow("unknown method, HTTP/1.0") << QByteArray("FOO /api/results HTTP/1.0\r\n\r\n");
}

void tst_LiveResultsServer::unknownMethodsAre405()
{
    QFETCH(QByteArray, request);
    QVERIFY(start());
    const Reply reply = exchange(m_port, request);
    QCOMPARE(reply.status, 405);
    QCOMPARE(reply.header("allow"), QByteArray("GET, HEAD"));
    QVERIFY2(reply.header("content-type").startsWith("text/plain"), reply.header("content-type"));
    QVERIFY(!reply.header("content-security-policy").isEmpty());
    // The full text is compared, so the answer is the same whichever method was sent and does not
    // name it.
    QCOMPARE(reply.body, QByteArray("Method not allowed\n"));
    QCOMPARE(get(m_port, "/api/results").status, 200);
}

void tst_LiveResultsServer::stopEndsOpenStreams()
{
    QVERIFY(start());
    EventStream stream;
    QVERIFY(stream.open(m_port));
    EventStream::Event event;
    QVERIFY(stream.nextNamed("passings", &event));
    // Makes sure the stream is counted before the stop, so that the 0 at the end is a real change.
    QTRY_COMPARE(m_server->clientCount(), 1);
    m_server->stop();
    QVERIFY(stream.waitForClose());
    // No retry: when stop() has returned and the stream is closed, the count must already be back
    // to 0.
    QCOMPARE(m_server->clientCount(), 0);
}

// Needs an event loop but no display, so the tests also run on a machine without one. The moc file
// is included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_LiveResultsServer)
#include "tst_liveresultsserver.moc"
