#ifndef QKWOFIFO_H
#define QKWOFIFO_H

#include <QByteArray>
#include <QIODevice>
#include <QRecursiveMutex>

// The send FIFO between the threads that queue frames and the worker thread
// that writes them to the device. Any thread may write; readyRead() is always
// emitted in the FIFO's own thread, so the device writes stay there.
class QkwoFifo : public QIODevice
{
    Q_OBJECT
public:
    explicit QkwoFifo(QObject *parent = nullptr);
    ~QkwoFifo() override;

    // Always unbuffered: QIODevice's own buffer would not be guarded by our lock.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool reset() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private slots:
    void _q_emitSignals();

private:
    mutable QRecursiveMutex m_lock;
    QByteArray m_buffer;
};

#endif // QKWOFIFO_H
