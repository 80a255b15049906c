/*
 * Joins two QIODevice ends into a pipe in memory. link() gives both ends one shared state with a
 * byte array for each direction: a write appends to the peer's array, a read cuts from the front
 * of its own. Opening or closing one end queues the matching step at the other, and arriving data
 * is announced by a queued readyRead(). link() has to come before open(), which without a link has
 * no peer to tell.
 */
#include "qkwopipe.h"

#include <QMutex>
#include <QMutexLocker>

// State shared by the two ends. An end's pointer is cleared under the mutex
// before the end is destroyed, so nothing is posted to a dead end.
struct QkwoPipeLink
{
    QMutex mutex;
    QkwoPipe *ends[2] = {nullptr, nullptr};
    QByteArray inbound[2];              // bytes waiting to be read by end i
    bool readyReadPending[2] = {false, false};
};

QkwoPipe::QkwoPipe(const QString &name, QObject *parent) : QIODevice(parent), m_name(name) {}

QkwoPipe::~QkwoPipe()
{
    // Closed while still linked, so that an open end's peer hears of the disconnect.
    close();
    if (m_link) {
        QMutexLocker locker(&m_link->mutex);
        m_link->ends[m_side] = nullptr;
        m_link->inbound[m_side].clear();
    }
}

void QkwoPipe::link(QkwoPipe *a, QkwoPipe *b)
{
    auto shared = QSharedPointer<QkwoPipeLink>::create();
    shared->ends[0] = a;
    shared->ends[1] = b;
    a->m_link = shared;
    a->m_side = 0;
    b->m_link = shared;
    b->m_side = 1;
}

bool QkwoPipe::hasPeer() const
{
    if (!m_link)
        return false;
    QMutexLocker locker(&m_link->mutex);
    return m_link->ends[1 - m_side] != nullptr;
}

bool QkwoPipe::open(OpenMode mode)
{
    if (!QIODevice::open(mode | QIODevice::Unbuffered))
        return false;
    notifyPeer("remoteConnect");
    return true;
}

void QkwoPipe::close()
{
    if (!isOpen())
        return;
    QIODevice::close();
    if (m_link) {
        QMutexLocker locker(&m_link->mutex);
        // Bytes not yet read are dropped, so a reopened end does not start with old data.
        m_link->inbound[m_side].clear();
    }
    notifyPeer("remoteDisconnect");
}

qint64 QkwoPipe::bytesAvailable() const
{
    qint64 own = 0;
    if (m_link) {
        QMutexLocker locker(&m_link->mutex);
        own = m_link->inbound[m_side].size();
    }
    return own + QIODevice::bytesAvailable();
}

qint64 QkwoPipe::readData(char *data, qint64 maxSize)
{
    if (!m_link)
        return -1;
    QMutexLocker locker(&m_link->mutex);
    QByteArray &in = m_link->inbound[m_side];
    const int n = int(qMin(maxSize, qint64(in.size())));
    if (n <= 0)
        return 0;
    memcpy(data, in.constData(), size_t(n));
    in.remove(0, n);
    return n;
}

qint64 QkwoPipe::writeData(const char *data, qint64 maxSize)
{
    if (!m_link)
        return -1;
    QMutexLocker locker(&m_link->mutex);
    const int peerSide = 1 - m_side;
    QkwoPipe *peer = m_link->ends[peerSide];
    if (!peer)
        return -1;
    // The peer may still be closed here: open() queued remoteConnect() earlier, and queued calls
    // to one object run in order, so it opens before it handles this data.
    m_link->inbound[peerSide].append(data, int(maxSize));
    // One notification covers every write until the peer has run it.
    if (!m_link->readyReadPending[peerSide]) {
        m_link->readyReadPending[peerSide] = true;
        QMetaObject::invokeMethod(peer, &QkwoPipe::_q_emitReadyRead, Qt::QueuedConnection);
    }
    return maxSize;
}

void QkwoPipe::notifyPeer(const char *slot)
{
    if (!m_link)
        return;
    QMutexLocker locker(&m_link->mutex);
    // Queued under the mutex, which the peer's destructor needs to clear its pointer. The slot is
    // found by name at run time, so renaming one means changing the strings passed in.
    if (QkwoPipe *peer = m_link->ends[1 - m_side])
        QMetaObject::invokeMethod(peer, slot, Qt::QueuedConnection);
}

void QkwoPipe::remoteConnect()
{
    if (isOpen())
        return;
    // The base class open() is used so that no notice goes back to the end that started this.
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    emit connected();
}

void QkwoPipe::remoteDisconnect()
{
    if (!isOpen())
        return;
    QIODevice::close();
    if (m_link) {
        QMutexLocker locker(&m_link->mutex);
        m_link->inbound[m_side].clear();
    }
    emit disconnected();
}

void QkwoPipe::_q_emitReadyRead()
{
    bool any = false;
    if (m_link) {
        QMutexLocker locker(&m_link->mutex);
        // Cleared under the same lock as the look at the bytes: a write after this queues a new
        // call.
        m_link->readyReadPending[m_side] = false;
        any = !m_link->inbound[m_side].isEmpty();
    }
    // Emitted with the mutex released, since a slot that reads at once locks it again and it is
    // not recursive.
    if (any && isOpen())
        emit readyRead();
}
