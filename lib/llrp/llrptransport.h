#ifndef LLRPTRANSPORT_H
#define LLRPTRANSPORT_H

#include "llrpframe.h"
#include "llrpframesplitter.h"
#include "qkwotracemodule.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class QTcpSocket;

// The TCP link to one LLRP reader. As the protocol handler of our own
// readers, the transport is itself the worker thread: the socket lives and
// is read there, so a busy owner thread never holds up the answer to a
// keepalive, which the worker gives by itself. Answers to requests wait in
// an inbox from which any thread takes them with waitFor(); tag reports and
// keepalives are announced with signals, which reach the owner queued.
//
// The loss of the link is announced once with linkClosed(), after every
// message that arrived before it.
class LlrpTransport : public QThread, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    LlrpTransport(const QString &host, quint16 port, QObject *parent = nullptr);
    ~LlrpTransport() override;

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

    // Starts the worker and connects; false with the reason in *error when
    // no connection came about within timeoutMs.
    bool open(int timeoutMs, QString *error);
    // Any thread. False once the link is gone.
    bool send(const QByteArray &message);
    // Any thread: the first message of the given type (with the given id,
    // unless anyId) that arrived or arrives within timeoutMs; an
    // ERROR_MESSAGE with that id stands for the answer. Empty with the
    // reason in *error on timeout or loss of the link.
    QByteArray waitFor(quint16 type, quint32 messageId, bool anyId, int timeoutMs, QString *error);
    // Ends the link and the worker; safe to call twice.
    void close();
    bool isClosed() const { return m_closed.load(); }
    // Each request carries its own id.
    quint32 nextMessageId() { return m_nextId.fetch_add(1); }

signals:
    // Body of an RO_ACCESS_REPORT, and the arrival in steady microseconds.
    void accessReport(const QByteArray &body, qint64 arrivalUs);
    void keepaliveReceived();
    void linkClosed(const QString &reason);

protected:
    void run() override;

private:
    // Worker thread.
    void received();
    void take(const QByteArray &message);
    void lose(const QString &reason);

    QString m_host;
    quint16 m_port;
    // Set by the worker while its socket lives; read by senders in any thread.
    std::atomic<QTcpSocket *> m_socket{nullptr};
    LlrpFrameSplitter m_splitter;

    QMutex m_lock;
    QWaitCondition m_changed;
    QList<QByteArray> m_inbox;
    bool m_started = false;
    bool m_connected = false;
    QString m_closeReason;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_lossAnnounced{false};
    std::atomic<quint32> m_nextId{1};
};

#endif // LLRPTRANSPORT_H
