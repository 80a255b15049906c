#ifndef QKWOSIMPTYDEVICE_H
#define QKWOSIMPTYDEVICE_H

#include <QByteArray>
#include <QIODevice>

class QSocketNotifier;
class QTimer;

// The master side of a pseudo terminal in raw mode, as a QIODevice that
// emits readyRead. A host opens slavePath() like a serial port. While no host
// has the slave open the device waits quietly and polls for one; the
// disconnected() signal tells when a host closed it.
class QkwoSimPtyDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit QkwoSimPtyDevice(QObject *parent = nullptr);
    ~QkwoSimPtyDevice() override;

    // openpty() and raw mode; false with a reason in *error.
    bool openPty(QString *error = nullptr);
    QString slavePath() const { return m_slavePath; }
    bool isHostConnected() const { return m_hostConnected; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override { return m_writeBuffer.size(); }
    void close() override;

    // Bytes not yet taken by the terminal are kept up to this many; more is
    // dropped, so a host that stopped reading cannot make the simulator grow.
    enum { MaxPendingWrite = 1 << 20 };

signals:
    void connected();
    void disconnected();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void onReadable();
    void onWritable();
    void pollForHost();
    void hangUp();
    void discardStaleOutput();
    void flushWrites();

    int m_master = -1;
    QString m_slavePath;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_pollTimer = nullptr;
    QByteArray m_writeBuffer;
    bool m_hostConnected = false;
};

#endif // QKWOSIMPTYDEVICE_H
