/*
 * Measures how long a passing takes from the publishing of the race to its arrival at each of many
 * live-results push streams. run() opens the streams as plain sockets to a server on loopback,
 * then feeds a simulated race and publishes it after every read, noting each passing's id and
 * start time. Meanwhile one reader thread drains all the sockets and notes when each id first came
 * in. The two records are matched by id only after that thread has been joined, so they need no
 * lock.
 */
#include "webupdates.h"

#include "liveresultshub.h"
#include "liveresultsserver.h"
#include "race.h"
#include "raceread.h"
#include "racerider.h"
#include "racesettings.h"

#include <QHostAddress>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Riders = 40;
// In real time that is 40 passings a second, one per rider. Race time advances 50 ms for each,
// twice as fast as the clock.
constexpr int PassingEveryMs = 25;
// Race time per passing: each rider passes again after Riders of them, 2 s
// of race time, well past lost plus ignore.
constexpr qint64 RaceStepMs = 50;

// A steady clock that both threads read, so publish and arrival times can be subtracted and a
// change of the system time does no harm.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The passings a client read, by id, with the moment the line that brought
// each was complete.
struct StreamClient
{
    // -1 until connected; the clean-up after a failed connection tells by it which sockets to
    // close.
    int fd = -1;
    std::string pending; // a line not ended yet
    // Outlives a single read, because an event's name and its data may arrive separately.
    bool inPassings = false;
    bool started = false;
    std::unordered_map<int, qint64> arrivals;
};

// Takes the passing ids out of a passings event's data line: the only key
// "id" in it (names here are "Rider N").
void takeIds(const std::string &line, qint64 at, StreamClient &client)
{
    static const char key[] = "\"id\":";
    for (size_t pos = line.find(key); pos != std::string::npos; pos = line.find(key, pos + 1)) {
        // atoi stops at the first character that is not a digit: "id":17, gives 17. The - 1 leaves
        // out the key's terminating zero.
        const int id = std::atoi(line.c_str() + pos + sizeof(key) - 1);
        // emplace keeps an existing entry, so a passing repeated in later events keeps its first
        // arrival time.
        client.arrivals.emplace(id, at);
    }
}

// The body arrives chunked; the chunks' size lines and ends are lines of
// their own that are neither event nor data, so lines are all it takes.
void takeBytes(const char *data, size_t size, qint64 at, StreamClient &client)
{
    client.pending.append(data, size);
    size_t start = 0;
    for (size_t end = client.pending.find('\n'); end != std::string::npos;
         start = end + 1, end = client.pending.find('\n', start)) {
        // Only ended lines are parsed. If one read ends in "id":1 and the next begins with 7, the
        // id is 17, with the time of the read that ended the line.
        const std::string line = client.pending.substr(start, end - start);
        if (line.compare(0, 7, "event: ") == 0)
            client.inPassings = line == "event: passings";
        else if (client.inPassings && line.compare(0, 6, "data: ") == 0)
            takeIds(line, at, client);
    }
    client.pending.erase(0, start);
}

int connectStream(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char request[] = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    // The request has to go out in one send; a partial one counts as failure. MSG_NOSIGNAL turns a
    // closed connection into an error instead of a SIGPIPE.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || ::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) != ssize_t(sizeof(request) - 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads every client's socket on one thread until told to stop.
void readStreams(std::vector<StreamClient> &clients, std::atomic<bool> &stop, std::atomic<int> &started)
{
    // fds[i] belongs to clients[i], so neither list may be reordered or resized while this thread
    // runs.
    std::vector<pollfd> fds;
    for (const StreamClient &client : clients)
        fds.push_back({client.fd, POLLIN, 0});
    std::vector<char> buffer(256 * 1024);
    while (!stop) {
        // The 50 ms limit lets the thread notice stop even when no stream has data.
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // Taken before parsing, so the cost of searching the lines is not counted for this
            // read.
            const qint64 at = nowNs();
            if (n <= 0) {
                // End of stream or a real error retires the socket here only. The client keeps its
                // descriptor, which run() closes later.
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    fds[i].fd = -1; // poll skips it from now on
                continue;
            }
            StreamClient &client = clients[i];
            // Counts a client once, at its first bytes; run() holds the race back until all have
            // been counted.
            if (!client.started) {
                client.started = true;
                ++started;
            }
            takeBytes(buffer.data(), size_t(n), at, client);
        }
    }
}

QList<RaceRider> riders()
{
    QList<RaceRider> list;
    for (int i = 0; i < Riders; ++i) {
        RaceRider rider;
        rider.bib = QString::number(i + 1);
        rider.name = QStringLiteral("Rider %1").arg(i + 1);
        rider.category = QStringLiteral("Open");
        // A fixed prefix of four bytes, then the index as four ASCII digits, 0007 for bib 8, so no
        // two riders share a tag.
        rider.tagIds << QByteArray::fromHex("e2004711") + QByteArray::number(i).rightJustified(4, '0');
        list << rider;
    }
    return list;
}

RaceRead readOf(const RaceRider &rider, qint64 atMs)
{
    RaceRead read;
    read.tagId = rider.tagIds.first();
    read.atMs = atMs;
    read.hasRssi = true;
    read.rssi = 60;
    read.antenna = 1;
    read.reader = QStringLiteral("bench");
    return read;
}

// Needs a sorted list with at least one value: for an empty one size() - 1 would wrap around. Of
// 1000 values, 0.99 picks index 990.
double percentile(const std::vector<double> &sorted, double fraction)
{
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * fraction))];
}

} // namespace

WebUpdates::Result WebUpdates::run(int clientCount, double seconds)
{
    Result result;
    result.clients = clientCount;

    LiveResultsHub hub;
    LiveResultsServer server(&hub);
    server.setMaxClients(clientCount + 8);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        result.failure = server.errorString();
        return result;
    }

    // Sized once, as the reader thread holds a reference to the list and its elements.
    std::vector<StreamClient> clients(static_cast<size_t>(clientCount));
    for (StreamClient &client : clients) {
        client.fd = connectStream(server.serverPort());
        if (client.fd < 0) {
            result.failure = QStringLiteral("push stream %1 not connected: %2")
                                 .arg(&client - clients.data())
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
            for (const StreamClient &opened : clients) {
                if (opened.fd >= 0)
                    ::close(opened.fd);
            }
            return result;
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    // The thread works on locals of this function, so no path may return between here and the
    // join.
    std::thread reader(readStreams, std::ref(clients), std::ref(stop), std::ref(started));

    // Every stream has its first events before the race begins.
    const qint64 waitUntil = nowNs() + 10'000'000'000LL;
    while (started < clientCount && nowNs() < waitUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::map<int, qint64> published; // passing id -> start of its publish
    if (started == clientCount) {
        const QList<RaceRider> field = riders();
        RaceSettings settings;
        settings.lostMs = 500;
        settings.ignoreMs = 500;
        Race race;
        race.setSettings(settings);
        race.setRiders(field);
        qint64 raceMs = 1'700'000'000'000LL;
        race.start(raceMs);
        // Holds the id of the latest announced passing. The signal has to come before published is
        // filled, or the id before it would be used.
        int announced = 0;
        QObject::connect(&race, &Race::passageAnnounced,
                         [&announced](const QString &, const RacePassage &passage) { announced = passage.id; });

        // The first round starts every rider's first lap: no passings yet.
        for (const RaceRider &rider : field) {
            // These reads are published but not entered in published, so they are not measured.
            raceMs += RaceStepMs;
            race.addRead(readOf(rider, raceMs));
            hub.publishRace(&race, raceMs);
        }
        const auto step = std::chrono::milliseconds(PassingEveryMs);
        const int passings = int(seconds * 1000 / PassingEveryMs);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < passings; ++i) {
            // Counted on from the previous due time, not from now, so oversleeping does not add up
            // and a late step is followed by a shorter wait.
            next += step;
            std::this_thread::sleep_until(next);
            raceMs += RaceStepMs;
            // Same order as the first round, so a rider's reads stay 40 steps, or 2000 ms of race
            // time, apart.
            race.addRead(readOf(field.at(i % Riders), raceMs));
            // Between addRead() and publishRace(): the latency covers publishing and delivery, not
            // the race's own handling of the read.
            const qint64 at = nowNs();
            hub.publishRace(&race, raceMs);
            published.emplace(announced, at);
        }
        // The last events on their way.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
        result.failure = QStringLiteral("%1 of %2 push streams started").arg(started.load()).arg(clientCount);
    }
    stop = true;
    reader.join();
    server.stop();
    for (const StreamClient &client : clients)
        ::close(client.fd);
    // Checked only now, so that a failed start also joins the thread and closes the sockets.
    if (!result.failure.isEmpty())
        return result;

    std::vector<double> latencies;
    for (const StreamClient &client : clients) {
        for (const auto &passing : published) {
            const auto arrival = client.arrivals.find(passing.first);
            // Counted per stream: one passing that reaches none of 8 clients adds 8, whereas
            // passings counts it once.
            if (arrival == client.arrivals.end())
                ++result.missing;
            else
                latencies.push_back(double(arrival->second - passing.second) / 1e6);
        }
    }
    result.passings = int(published.size());
    if (latencies.empty()) {
        result.failure = QStringLiteral("no passing reached a push stream");
        return result;
    }
    std::sort(latencies.begin(), latencies.end());
    result.p50Ms = percentile(latencies, 0.50);
    result.p99Ms = percentile(latencies, 0.99);
    result.maxMs = latencies.back();
    return result;
}
