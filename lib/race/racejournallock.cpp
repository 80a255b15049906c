#include "racejournallock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

// Enough for a pid and a program name; the rest is not ours.
constexpr int MaxHolderBytes = 256;
constexpr int MaxNameCharacters = 64;

// Who the lock file says holds the journal, fit for a message: whatever
// wrote the file, no control characters or endless text reach the user.
QString holderOf(int fd)
{
    char buffer[MaxHolderBytes];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
        return QStringLiteral("another program");
    const QString text = QString::fromUtf8(buffer, int(got));
    const QString line = text.section(QLatin1Char('\n'), 0, 0);
    const QString pidText = line.section(QLatin1Char(' '), 0, 0);
    bool isNumber = false;
    const qint64 pid = pidText.toLongLong(&isNumber);
    if (!isNumber || pid <= 0)
        return QStringLiteral("another program");
    QString name;
    for (const QChar c : line.section(QLatin1Char(' '), 1)) {
        if (name.size() >= MaxNameCharacters)
            break;
        if (c.isPrint())
            name += c;
    }
    name = name.trimmed();
    if (name.isEmpty())
        return QStringLiteral("another program (pid %1)").arg(pid);
    return QStringLiteral("%1 (pid %2)").arg(name).arg(pid);
}

} // namespace

QString RaceJournalLock::filePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("journal.lock"));
}

RaceJournalLock::~RaceJournalLock()
{
    unlock();
}

RaceJournalLock::RaceJournalLock(RaceJournalLock &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_folder(std::move(other.m_folder)),
      m_heldElsewhere(other.m_heldElsewhere),
      m_error(std::move(other.m_error))
{
}

RaceJournalLock &RaceJournalLock::operator=(RaceJournalLock &&other) noexcept
{
    if (this != &other) {
        unlock();
        m_fd = std::exchange(other.m_fd, -1);
        m_folder = std::move(other.m_folder);
        m_heldElsewhere = other.m_heldElsewhere;
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool RaceJournalLock::lock(const QString &folder)
{
    unlock();
    m_heldElsewhere = false;
    m_error.clear();
    // Not through a link someone left in the race folder.
    const int fd = ::open(QFile::encodeName(filePath(folder)).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        m_error = QStringLiteral("cannot lock the journal against a second writer: %1").arg(qt_error_string(errno));
        return false;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        m_error = QStringLiteral("cannot lock the journal against a second writer: %1 is not a regular file")
                      .arg(filePath(folder));
        return false;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        if (code == EWOULDBLOCK) {
            m_heldElsewhere = true;
            m_error = QStringLiteral("the journal is being written by %1; a race's journal takes one counter at a "
                                     "time")
                          .arg(holderOf(fd));
        } else {
            m_error = QStringLiteral("cannot lock the journal against a second writer: %1").arg(qt_error_string(code));
        }
        ::close(fd);
        return false;
    }
    // A crashed holder's line goes; ours says who holds it now.
    QString name = QCoreApplication::applicationName();
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray holder = QByteArray::number(qint64(::getpid())) + ' ' + name.toUtf8() + '\n';
    // Should this fail, the lock holds all the same; a refused writer then
    // names no holder.
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, holder.constData(), size_t(holder.size()), 0) != holder.size())
        ::ftruncate(fd, 0);
    m_fd = fd;
    m_folder = folder;
    return true;
}

void RaceJournalLock::unlock()
{
    if (m_fd < 0)
        return;
    // Closing the only descriptor of the open file lets go of the lock.
    ::close(m_fd);
    m_fd = -1;
    m_folder.clear();
}
