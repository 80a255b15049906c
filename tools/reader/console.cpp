/*
 * Writes UTF-8 text straight to file descriptors, without a buffer that would need flushing.
 * Results go to standard output and report failure to the caller; messages go to errorFd, which
 * can be redirected, and their write result is dropped.
 */
#include "console.h"

#include <cerrno>
#include <unistd.h>

namespace {

int errorFd = STDERR_FILENO;

const QString ProgramPrefix = QStringLiteral("zirkulo-reader: ");

} // namespace

bool Console::writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        // A signal arrived before a byte was written, so the same data is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // write() may take part of the data; the loop goes on with the rest.
        data += written;
        left -= written;
    }
    return true;
}

bool Console::out(const QString &line)
{
    return writeAll(STDOUT_FILENO, (line + QLatin1Char('\n')).toUtf8());
}

bool Console::outText(const QString &text)
{
    return writeAll(STDOUT_FILENO, text.toUtf8());
}

void Console::error(const QString &message)
{
    // One message, one line, whatever the message brought along.
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    errorLine(ProgramPrefix + line);
}

void Console::errorLine(const QString &line)
{
    writeAll(errorFd, (line + QLatin1Char('\n')).toUtf8());
}

void Console::setErrorDescriptor(int fd)
{
    errorFd = fd;
}

int Console::errorDescriptor()
{
    return errorFd;
}
