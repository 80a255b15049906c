#ifndef QKWOPROTOCOLHANDLER_H
#define QKWOPROTOCOLHANDLER_H

#include "qkwoglobal.h"
#include "qkwomessagequeue.h"
#include "qkwotracemodule.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QLocalSocket>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class QIODevice;
class QkwoFifo;

// Transport under the reader protocol. The handler is itself the worker
// thread: it takes an open byte device, moves it into that thread, hands
// every received chunk to computeData() there and writes what any thread
// queued with sendData(). The handler object stays in its creator's thread;
// only the device and the send FIFO live in the worker thread.
//
// The loss of a socket or pipe is announced once with deviceClosed(), after
// everything that arrived before it; from then on the handler's signals are
// blocked and a command waiting for its answer returns at once.
//
// The worker reads only while the owner thread keeps up: a subclass that
// queues what it decoded says through mayRead() when it has enough, and
// calls resumeReading() once it has room again. Meanwhile the device's own
// buffer fills, so a TCP peer is slowed by flow control and a serial line
// overflows in the driver, instead of this process growing without bound.
class QkwoProtocolHandler : public QThread, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    // The device must be open; from here on the handler owns it.
    QkwoProtocolHandler(QIODevice *device, QkwoGlobal::DeviceType type, QObject *parent = nullptr);
    ~QkwoProtocolHandler() override;

    QString deviceName() const { return m_deviceName; }
    QkwoGlobal::DeviceType deviceType() const { return m_deviceType; }
    bool isDeviceRemoved() const { return m_deviceRemoved.load(); }

    // Any thread. True only if the send FIFO exists, is open and took all bytes.
    bool sendData(const QByteArray &bytes);

    // Printable name of a device of the given kind.
    static QString deviceNameOf(QIODevice *device, QkwoGlobal::DeviceType type);

signals:
    void deviceClosed();

public slots:
    // Waits while the response queue is busy, then blocks the signals and
    // schedules the deletion. Hides QObject::deleteLater on purpose.
    virtual void deleteLater();
    virtual void deviceWasRemoved();
    // Ends the worker thread (closing and deleting the device) and marks the
    // device removed. Later commands are refused.
    void releaseDeviceImmediatly();

protected slots:
    void readFromDevice();
    void sendToDevice();

private slots:
    void tcpSocketError(QAbstractSocket::SocketError socketError);
    void localSocketError(QLocalSocket::LocalSocketError socketError);

protected:
    // Announces the loss in the thread that called deviceWasRemoved():
    // deviceClosed(), then the signals are blocked.
    virtual void announceLoss();
    // Worker thread: false while what was received cannot be taken yet.
    virtual bool mayRead() { return true; }
    // Any thread: the worker reads again what the device has kept meanwhile.
    void resumeReading();
    // Worker thread: reads and computes what the device holds now, even
    // while mayRead() says no; used when the device goes.
    void readRemaining();
    // Most bytes a device keeps for us while we do not read.
    static const qint64 ReadBufferBytes = 256 * 1024;

    void run() override;
    // Worker thread: a chunk of received bytes, only while initialized.
    virtual void computeData(const QByteArray &data);
    // Worker thread: one complete frame, called by the protocol's parser.
    virtual void computeMessage(const QByteArray &frame);

    // The protocol subclass sets it as the last step of its construction and
    // clears it first when it is destroyed.
    void setInitialized(bool on) { m_initialized.store(on); }
    // Ends the worker loop and waits for the thread; safe to call twice.
    void stopWorkerThread();

    QkwoMessageQueue responseQueue;
    int responseTimeoutMs = 1000;

private:
    QByteArray readByKind();
    void receive(const QByteArray &bytes);
    void writeByKind(const QByteArray &bytes);
    void flushByKind();
    void connectDevice();

    QIODevice *m_device;
    QkwoGlobal::DeviceType m_deviceType;
    QkwoFifo *m_sendFifo = nullptr;
    QMutex m_fifoLock; // guards m_sendFifo against its deletion by the ending worker
    QString m_deviceName;
    std::atomic<bool> m_threadReady{false};
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_deviceRemoved{false};
};

#endif // QKWOPROTOCOLHANDLER_H
