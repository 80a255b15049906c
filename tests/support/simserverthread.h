#ifndef SIMSERVERTHREAD_H
#define SIMSERVERTHREAD_H

#include "qkworeadersimulator.h"
#include "qkwosimdevicebinding.h"
#include "qkwosimrealclock.h"

#include <QHostAddress>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <functional>

// Simulated readers on a TCP port, served from a thread of their own: the
// code under test blocks the test's thread while it waits for answers. Every
// connection gets its own simulator with the same identity, so a second
// connection reaches "the same reader" again.
class SimServerThread : public QThread
{
public:
    using Configure = std::function<void(QkwoReaderSimulator &)>;

    explicit SimServerThread(Configure configure = {}, quint16 port = 0,
                             const QHostAddress &host = QHostAddress(QHostAddress::LocalHost))
        : configure(std::move(configure)), requestedPort(port), listenHost(host)
    {
        start();
        ready.acquire();
    }

    ~SimServerThread() override
    {
        quit();
        wait();
    }

    quint16 port() const { return boundPort; }
    bool isListening() const { return boundPort != 0; }
    int connections() const { return accepted; }

    // Closes every open connection from the reader's side, as a reader that
    // was switched off would.
    void dropConnections()
    {
        QMetaObject::invokeMethod(server, [this] {
            const QList<QTcpSocket *> sockets = server->findChildren<QTcpSocket *>();
            for (QTcpSocket *socket : sockets)
                socket->abort();
        }, Qt::BlockingQueuedConnection);
    }

protected:
    void run() override
    {
        QTcpServer tcp;
        server = &tcp;
        if (tcp.listen(listenHost, requestedPort))
            boundPort = tcp.serverPort();
        QObject::connect(&tcp, &QTcpServer::newConnection, &tcp, [this, &tcp] {
            while (QTcpSocket *socket = tcp.nextPendingConnection()) {
                ++accepted;
                // Children go in the order they were added: the clock must
                // outlive the simulator that schedules on it.
                auto *clock = new QkwoSimRealClock;
                auto *sim = new QkwoReaderSimulator(clock, socket);
                clock->setParent(socket);
                if (configure)
                    configure(*sim);
                new QkwoSimDeviceBinding(sim, socket, socket);
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        ready.release();
        exec();
        server = nullptr;
    }

private:
    Configure configure;
    quint16 requestedPort;
    QHostAddress listenHost;
    std::atomic<quint16> boundPort{0};
    std::atomic<int> accepted{0};
    QTcpServer *server = nullptr;
    QSemaphore ready;
};

#endif // SIMSERVERTHREAD_H
