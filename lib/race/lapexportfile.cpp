#include "lapexportfile.h"
#include "lapexportline.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

qint64 systemWrite(int fd, const char *data, qint64 size)
{
    return qint64(::write(fd, data, size_t(size)));
}

} // namespace

LapExportFile::LapExportFile(QObject *parent)
    : QObject(parent), m_file(new QFile(this)), m_retryTimer(new QTimer(this)), m_write(&systemWrite)
{
    m_retryTimer->setInterval(DefaultRetryIntervalMs);
    connect(m_retryTimer, &QTimer::timeout, this, &LapExportFile::writePending);
}

LapExportFile::~LapExportFile() = default;

void LapExportFile::setWriteFunction(WriteFunction function)
{
    m_write = function ? std::move(function) : WriteFunction(&systemWrite);
}

void LapExportFile::setRetryInterval(int ms)
{
    m_retryTimer->setInterval(ms);
}

int LapExportFile::retryInterval() const
{
    return m_retryTimer->interval();
}

bool LapExportFile::open(const QString &path)
{
    close();
    m_error.clear();
    m_path = path;
    // Opened here rather than by QFile, whose append mode seeks and warns
    // on a device. O_APPEND: every line lands at the end, whoever else
    // appends. Unbuffered: every line goes to the system at once, so that a
    // lap shown survives a crash, and a refusal is seen at the lap it
    // concerns.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_error = qt_error_string(errno);
        return false;
    }
    if (!m_file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        m_error = m_file->errorString();
        ::close(fd);
        return false;
    }
    m_lineEndPending = endsInTornLine(path);
    writePending();
    return true;
}

void LapExportFile::close()
{
    m_retryTimer->stop();
    m_pending.clear();
    m_lineEndPending = false;
    m_failing = false;
    m_file->close();
}

bool LapExportFile::isOpen() const
{
    return m_file->isOpen();
}

QString LapExportFile::fileName() const
{
    return m_path;
}

bool LapExportFile::append(const QByteArray &tagId, const QDateTime &detectionTime)
{
    if (!m_file->isOpen())
        return false;
    m_pending.enqueue(LapExportLine::format(tagId, detectionTime));
    return writePending();
}

bool LapExportFile::writePending()
{
    if (!m_file->isOpen())
        return m_pending.isEmpty() && !m_lineEndPending;
    while (m_lineEndPending || !m_pending.isEmpty()) {
        if (m_lineEndPending) {
            if (!writeWhole(QByteArrayLiteral("\r\n")))
                break;
            m_lineEndPending = false;
        } else {
            if (!writeWhole(m_pending.head()))
                break;
            m_pending.dequeue();
        }
    }
    // Signals go out last: a receiver may open a modal box, and the laps
    // that come in meanwhile find everything in order.
    if (!m_lineEndPending && m_pending.isEmpty()) {
        m_retryTimer->stop();
        if (m_failing) {
            m_failing = false;
            emit caughtUp();
        }
        return true;
    }
    // Not restarted while it runs: a lap every few hundred milliseconds
    // would otherwise keep the retry from ever coming.
    if (!m_retryTimer->isActive())
        m_retryTimer->start();
    if (!m_failing) {
        m_failing = true;
        emit writeFailed(m_error);
    }
    return false;
}

bool LapExportFile::endsInTornLine(const QString &path) const
{
    // Devices and pipes have no last line to look at.
    if (!QFileInfo(path).isFile())
        return false;
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = reader.size();
    char last = '\n';
    return size > 0 && reader.seek(size - 1) && reader.getChar(&last) && last != '\n';
}

bool LapExportFile::writeWhole(const QByteArray &bytes)
{
    const int fd = m_file->handle();
    struct stat before;
    const bool canCutBack = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = m_write(fd, bytes.constData() + done, bytes.size() - done);
        const int error = errno;
        if (written > 0) {
            done += written;
            continue;
        }
        if (written < 0 && error == EINTR)
            continue;
        m_error = written < 0 ? qt_error_string(error) : QStringLiteral("the file took no more bytes");
        // Where the cut fails, the part stays; it gets its line end before
        // the next line, so that at least that line is whole.
        if (done > 0 && !(canCutBack && ::ftruncate(fd, before.st_size) == 0))
            m_lineEndPending = true;
        return false;
    }
    return true;
}
