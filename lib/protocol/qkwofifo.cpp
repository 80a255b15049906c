/*
 * Passes bytes from writing threads to a reader through one locked byte array: writes append at
 * the back, reads cut from the front, and each write queues one readyRead() for the object's own
 * thread.
 */
#include "qkwofifo.h"

#include <QMutexLocker>

QkwoFifo::QkwoFifo(QObject *parent) : QIODevice(parent) {}

QkwoFifo::~QkwoFifo() = default;

bool QkwoFifo::open(OpenMode mode)
{
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

qint64 QkwoFifo::bytesAvailable() const
{
    QMutexLocker locker(&m_lock);
    return m_buffer.size();
}

bool QkwoFifo::reset()
{
    QMutexLocker locker(&m_lock);
    m_buffer.clear();
    return true;
}

qint64 QkwoFifo::readData(char *data, qint64 maxSize)
{
    QMutexLocker locker(&m_lock);
    const int n = int(qMin(maxSize, qint64(m_buffer.size())));
    // An empty FIFO reads as 0, not -1: nothing there yet, rather than an error.
    if (n <= 0)
        return 0;
    memcpy(data, m_buffer.constData(), size_t(n));
    m_buffer.remove(0, n);
    return n;
}

qint64 QkwoFifo::writeData(const char *data, qint64 maxSize)
{
    {
        QMutexLocker locker(&m_lock);
        m_buffer.append(data, int(maxSize));
    }
    // readyRead() must come from the FIFO's own thread, whoever wrote.
    QMetaObject::invokeMethod(this, &QkwoFifo::_q_emitSignals, Qt::QueuedConnection);
    return maxSize;
}

void QkwoFifo::_q_emitSignals()
{
    emit readyRead();
}
