/*
 * Offers the master end of a pseudo terminal as a QIODevice, while a host opens the slave end by
 * its path. Without a host, a timer polls for one and written bytes are dropped; with one, socket
 * notifiers drive reading and buffered writing. pollForHost() enters the connected state and
 * hangUp() leaves it and restarts the timer, so hosts can come and go on the same path.
 */
#include "qkwosimptydevice.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int HostPollMs = 100;

} // namespace

QkwoSimPtyDevice::QkwoSimPtyDevice(QObject *parent)
    : QIODevice(parent)
{
}

QkwoSimPtyDevice::~QkwoSimPtyDevice()
{
    close();
}

bool QkwoSimPtyDevice::openPty(QString *error)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        if (error)
            *error = QStringLiteral("openpty failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    termios attributes;
    if (::tcgetattr(slave, &attributes) == 0) {
        ::cfmakeraw(&attributes);
        ::cfsetispeed(&attributes, B115200);
        ::cfsetospeed(&attributes, B115200);
        ::tcsetattr(slave, TCSANOW, &attributes);
    }
    // The slave is the host's; keeping it open here would hide its hang-ups.
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slavePath = QString::fromLocal8Bit(name);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &QkwoSimPtyDevice::onReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &QkwoSimPtyDevice::onWritable);
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(HostPollMs);
    connect(m_pollTimer, &QTimer::timeout, this, &QkwoSimPtyDevice::pollForHost);

    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    // No host yet: wait for one without spinning on the hang-up condition.
    m_readNotifier->setEnabled(false);
    m_pollTimer->start();
    return true;
}

qint64 QkwoSimPtyDevice::bytesAvailable() const
{
    // Unread bytes stay in the kernel because the device is opened unbuffered, so they are counted
    // there and added to the base class's figure.
    int pending = 0;
    if (m_master >= 0 && m_hostConnected)
        ::ioctl(m_master, FIONREAD, &pending);
    return QIODevice::bytesAvailable() + pending;
}

void QkwoSimPtyDevice::close()
{
    // Makes a second call harmless, such as the destructor's after an explicit close. Below, the
    // notifiers go before the descriptor they watch is closed.
    if (m_master < 0)
        return;
    QIODevice::close();
    delete m_readNotifier;
    delete m_writeNotifier;
    delete m_pollTimer;
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    m_pollTimer = nullptr;
    ::close(m_master);
    m_master = -1;
    m_writeBuffer.clear();
    m_hostConnected = false;
}

qint64 QkwoSimPtyDevice::readData(char *data, qint64 maxSize)
{
    if (m_master < 0 || !m_hostConnected)
        return 0;
    const ssize_t n = ::read(m_master, data, size_t(maxSize));
    if (n > 0)
        return n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    // EIO: the last holder of the slave closed it.
    QTimer::singleShot(0, this, &QkwoSimPtyDevice::hangUp);
    return 0;
}

qint64 QkwoSimPtyDevice::writeData(const char *data, qint64 size)
{
    if (m_master < 0)
        return -1;
    if (!m_hostConnected)
        return size; // nobody listens: a line without a peer loses what is sent
    // When the host reads too slowly, bytes beyond MaxPendingWrite are dropped, yet the full size
    // is reported as written, as on a line without flow control.
    const qint64 room = MaxPendingWrite - m_writeBuffer.size();
    m_writeBuffer.append(data, int(std::min(size, std::max<qint64>(room, 0))));
    flushWrites();
    return size;
}

void QkwoSimPtyDevice::flushWrites()
{
    while (!m_writeBuffer.isEmpty()) {
        const ssize_t n = ::write(m_master, m_writeBuffer.constData(), size_t(m_writeBuffer.size()));
        if (n > 0) {
            m_writeBuffer.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Usually the terminal is full; the rest stays buffered until the write notifier fires.
        break;
    }
    // Enabled only while bytes wait, since a writable descriptor would otherwise wake the event
    // loop again and again.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_writeBuffer.isEmpty());
}

void QkwoSimPtyDevice::onReadable()
{
    if (!m_hostConnected)
        return;
    pollfd p{m_master, POLLIN, 0};
    // A hang-up with input still pending is not acted on yet, so the host's last bytes can be read
    // first.
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
        hangUp();
        return;
    }
    emit readyRead();
}

void QkwoSimPtyDevice::onWritable()
{
    flushWrites();
}

void QkwoSimPtyDevice::pollForHost()
{
    pollfd p{m_master, POLLIN, 0};
    // The master reports a hang-up for as long as nobody holds the slave open, so its absence
    // means a host has arrived.
    if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP))
        return;
    // Has to happen before connected() is emitted, or the flush could also remove what a receiver
    // sends in reply to that signal.
    discardStaleOutput();
    m_hostConnected = true;
    m_pollTimer->stop();
    m_readNotifier->setEnabled(true);
    emit connected();
    if (p.revents & POLLIN)
        emit readyRead();
}

void QkwoSimPtyDevice::discardStaleOutput()
{
    // Bytes sent to the previous host may still wait in the terminal's input
    // queue; only a flush from the slave side reaches them. The new host's own
    // bytes travel the other way and are not touched.
    const int slave = ::open(m_slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return;
    ::tcflush(slave, TCIFLUSH);
    ::close(slave);
}

void QkwoSimPtyDevice::hangUp()
{
    // Both onReadable() and the deferred call from readData() can report the same hang-up; this
    // lets only the first emit disconnected().
    if (!m_hostConnected || m_master < 0)
        return;
    m_hostConnected = false;
    m_writeBuffer.clear();
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_pollTimer->start();
    emit disconnected();
}
