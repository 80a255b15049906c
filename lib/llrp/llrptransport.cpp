/*
 * Runs one TCP connection in a worker thread and lets other threads talk over it. The worker's
 * event loop reads the socket and splits the bytes into messages, then answers, signals or stores
 * each one. Callers meet the worker at m_lock and m_changed: they sleep until a connection, a
 * stored message or a loss wakes them. Outgoing messages go the other way, posted to the socket's
 * thread. As m_closed is set but not reset, one object serves one connection, and open() comes
 * before send() and waitFor().
 */
#include "llrptransport.h"

#include "llrpclientmessages.h"
#include "qkwoglobal.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpSocket>

namespace {

// Answers nobody waits for (a late one after a timeout) are not kept for
// ever.
constexpr int MaxInbox = 64;

} // namespace

LlrpTransport::LlrpTransport(const QString &host, quint16 port, QObject *parent)
    : QThread(parent), QkwoTraceModule(QStringLiteral("LlrpTransport"), 6), m_host(host), m_port(port)
{
}

LlrpTransport::~LlrpTransport()
{
    // Destroying a QThread that is still running aborts the program, so the worker is joined
    // first.
    close();
}

bool LlrpTransport::open(int timeoutMs, QString *error)
{
    start();
    QMutexLocker locker(&m_lock);
    QDeadlineTimer deadline(timeoutMs);
    // Stored messages and spurious wakeups wake this wait too, hence the loop; the single deadline
    // keeps them from extending the timeout.
    while (!m_connected && !m_closed.load()) {
        if (!m_changed.wait(&m_lock, deadline)) {
            break;
        }
    }
    if (m_connected && !m_closed.load())
        return true;
    if (error)
        *error = m_closeReason.isEmpty() ? QStringLiteral("no connection within %1 ms").arg(timeoutMs) : m_closeReason;
    // close() waits for the worker, whose lose() takes m_lock; joining it with the lock held would
    // deadlock.
    locker.unlock();
    close();
    return false;
}

void LlrpTransport::run()
{
    // Created inside run(), so the socket belongs to the worker thread. It is also the context of
    // the connections below, because this QThread object itself belongs to the thread that created
    // it and would draw the slots there.
    QTcpSocket socket;
    m_socket = &socket;
    connect(&socket, &QTcpSocket::connected, &socket, [this, &socket] {
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QMutexLocker locker(&m_lock);
        m_connected = true;
        m_changed.wakeAll();
    });
    connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received(); });
    connect(&socket, &QTcpSocket::disconnected, &socket,
            [this] { lose(QStringLiteral("the reader closed the connection")); });
    connect(&socket, &QAbstractSocket::errorOccurred, &socket, [this, &socket](QAbstractSocket::SocketError) {
        // What arrived before the error is still the reader's word.
        received();
        lose(socket.errorString());
    });
    socket.connectToHost(m_host, m_port);
    exec();
    {
        // No sender may post to the socket from here on.
        QMutexLocker locker(&m_lock);
        m_socket = nullptr;
    }
    socket.abort();
    lose(QStringLiteral("the connection was closed"));
}

void LlrpTransport::received()
{
    QTcpSocket *socket = m_socket.load();
    if (!socket)
        return;
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return;
    const QList<QByteArray> messages = m_splitter.feed(chunk);
    for (const QByteArray &message : messages)
        take(message);
    // Checked after the loop, so messages split off ahead of the bad bytes are still delivered.
    if (m_splitter.failed()) {
        warning(QStringLiteral("%1:%2 sent bytes that are no LLRP message: %3")
                    .arg(m_host).arg(m_port).arg(m_splitter.errorString()));
        // Before abort(), which emits disconnected: the first reason recorded is the one kept.
        lose(QStringLiteral("the reader sent bytes that are no LLRP message (%1)").arg(m_splitter.errorString()));
        socket->abort();
    }
}

void LlrpTransport::take(const QByteArray &message)
{
    LlrpFrame::Header header;
    LlrpFrame::readHeader(message, header);
    if (isTraced(3))
        trace(3, QStringLiteral("<- %1 id %2 %3")
                     .arg(LlrpFrame::messageName(header.type)).arg(header.messageId)
                     .arg(QkwoGlobal::toHex(message)));
    switch (header.type) {
    case LlrpFrame::Keepalive:
        // Answered here, not in the owner's thread, so that a busy owner
        // does not make the reader give up the link.
        if (QTcpSocket *socket = m_socket.load())
            socket->write(LlrpClientMessages::keepaliveAck(header.messageId));
        emit keepaliveReceived();
        return;
    case LlrpFrame::RoAccessReport:
        // The time is taken here in the worker, so a delay in the owner's queue does not shift it.
        emit accessReport(LlrpFrame::bodyOf(message), QkwoGlobal::steadyClockUs());
        return;
    default:
        break;
    }
    QMutexLocker locker(&m_lock);
    m_inbox.append(message);
    // The oldest goes first: a 65th waiting message pushes out the first.
    while (m_inbox.size() > MaxInbox)
        m_inbox.removeFirst();
    m_changed.wakeAll();
}

void LlrpTransport::lose(const QString &reason)
{
    {
        QMutexLocker locker(&m_lock);
        if (m_closeReason.isEmpty())
            m_closeReason = reason;
        m_closed.store(true);
        m_changed.wakeAll();
    }
    // Several paths may report the same loss, an error followed by a disconnect for instance; the
    // exchange lets one of them emit. A link that was not established emits nothing, as open()
    // returns its reason. The lock is released by now, so a directly connected slot may call back
    // in.
    if (m_connected && !m_lossAnnounced.exchange(true))
        emit linkClosed(reason);
    quit();
}

bool LlrpTransport::send(const QByteArray &message)
{
    QMutexLocker locker(&m_lock);
    // The lock is held until the call is posted, so the worker cannot clear the pointer and
    // destroy the socket in between.
    QTcpSocket *socket = m_socket.load();
    if (m_closed.load() || !socket)
        return false;
    if (isTraced(3)) {
        LlrpFrame::Header header;
        LlrpFrame::readHeader(message, header);
        trace(3, QStringLiteral("-> %1 id %2 %3")
                     .arg(LlrpFrame::messageName(header.type)).arg(header.messageId)
                     .arg(QkwoGlobal::toHex(message)));
    }
    // The socket is the context: a call queued just before it goes is dropped
    // with it.
    QMetaObject::invokeMethod(socket, [socket, message] { socket->write(message); }, Qt::QueuedConnection);
    // True means queued for the worker, not yet written to the network.
    return true;
}

QByteArray LlrpTransport::waitFor(quint16 type, quint32 messageId, bool anyId, int timeoutMs, QString *error)
{
    QMutexLocker locker(&m_lock);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The whole inbox is searched again after each wakeup, since the message that caused it
        // may belong to another waiter. A match is removed, so it reaches one caller.
        for (int i = 0; i < m_inbox.size(); ++i) {
            LlrpFrame::Header header;
            LlrpFrame::readHeader(m_inbox.at(i), header);
            const bool idMatches = anyId || header.messageId == messageId;
            if (idMatches && (header.type == type || (!anyId && header.type == LlrpFrame::ErrorMessage)))
                return m_inbox.takeAt(i);
        }
        // Tested after the search, so an answer that arrived before the loss is still returned.
        if (m_closed.load()) {
            if (error)
                *error = m_closeReason;
            return QByteArray();
        }
        if (!m_changed.wait(&m_lock, deadline)) {
            if (error)
                *error = QStringLiteral("no %1 within %2 ms").arg(LlrpFrame::messageName(type)).arg(timeoutMs);
            return QByteArray();
        }
    }
}

void LlrpTransport::close()
{
    if (isRunning()) {
        quit();
        wait();
    }
    m_closed.store(true);
}
