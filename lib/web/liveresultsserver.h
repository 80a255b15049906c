#ifndef LIVERESULTSSERVER_H
#define LIVERESULTSSERVER_H

#include <QHostAddress>
#include <QString>

#include <memory>

class LiveResultsHub;

// Serves the live results of a hub, read-only, to browsers on the network:
//
//   GET /                 the scoreboard page (and /scoreboard.js, /scoreboard.css)
//   GET /api/results      the results document
//   GET /api/passings     the latest passings; ?since=ID only those with a higher id
//   GET /results.csv      the results as the CSV export writes them
//   GET /events           a push stream (Server-Sent Events) of the above
//
// HEAD as GET; any other method gets 405, any other path 404, and a request
// whose Host names neither this machine nor one of its addresses 421 (a
// page of another site pointed here by its name). The page and its files
// are compiled in and served from memory: no request ever names a file.
// doc/live-results.md describes the documents, the events and the limits.
//
// The server runs on threads of its own; every call here is for the thread
// that owns it. A connection's request is read whole first, on one thread
// for all of them and within 10 s; only then does the client take a thread
// and a place among the clients. Each client holds its thread while
// connected (a push stream for as long as it is open); threads are started
// as clients come, enough for maxClients() of them, and a client beyond that
// gets 503 at once. A connection serves one request.
class LiveResultsServer
{
public:
    // The hub must outlive the server.
    explicit LiveResultsServer(LiveResultsHub *hub);
    ~LiveResultsServer();
    LiveResultsServer(const LiveResultsServer &) = delete;
    LiveResultsServer &operator=(const LiveResultsServer &) = delete;

    // Port 0 takes any free port (serverPort() tells which). Only the given
    // address is bound: LocalHost keeps the results on this computer, Any
    // shows them to the network. False with errorString() when the address
    // cannot be had or the server already listens.
    bool listen(const QHostAddress &address, quint16 port);
    // Ends the push streams, drops the requests still coming and waits for
    // the server's threads; a client being answered just then may hold it
    // up to a few seconds.
    void stop();
    bool isListening() const;
    QString errorString() const;

    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    // "http://ADDRESS:PORT/", an IPv6 address in brackets; empty when not
    // listening.
    QString url() const;

    // Connections being served now, push streams included.
    int clientCount() const;
    // 256 unless set; takes effect at the next listen().
    void setMaxClients(int clients);
    int maxClients() const;
    // How often an idle push stream gets a comment line, so that proxies and
    // browsers keep it open and a client that went away is noticed; 15 s
    // unless set. Takes effect at the next listen().
    void setKeepAliveInterval(int ms);
    int keepAliveInterval() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // LIVERESULTSSERVER_H
