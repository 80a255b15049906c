/*
 * Builds complete trace lines, a fixed head plus the text, and hands them to the process-wide
 * trace hub. A module adds its level offset to the levels callers pass, while warnings, errors and
 * fatal messages go out at level 0 without it. The level is checked before a head is built, so
 * that dropped lines cost little. The free functions at the end do the same from a bare name,
 * without an offset.
 */
#include "qkwotracemodule.h"
#include "qkwotrace.h"

#include <QTime>

#include <unistd.h>

namespace {
const int moduleNameWidth = 25;
}

QkwoTraceModule::QkwoTraceModule(const QString &moduleName, int levelOffset, int scopeLevel)
    : m_moduleName(paddedName(moduleName)), m_levelOffset(levelOffset), m_scopeLevel(scopeLevel)
{
}

QkwoTraceModule::~QkwoTraceModule() = default;

QString QkwoTraceModule::paddedName(const QString &name)
{
    // The last argument turns truncation off: a name longer than the width stays whole and pushes
    // the rest of the head to the right.
    return name.leftJustified(moduleNameWidth, QLatin1Char(' '), false);
}

quint64 QkwoTraceModule::currentThreadId()
{
    return quint64(::gettid());
}

// Formatted by hand: QTime::toString goes through the locale machinery,
// which is slow on the hot path and not safe to set up from several threads
// at once.
static void appendTimeOfDay(QString &out)
{
    // Worked example: 3723045 ms gives the parts 1, 2 and 3 and the remainder 45, written as
    // 01:02:03.045.
    const int ms = QTime::currentTime().msecsSinceStartOfDay();
    const int parts[] = {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60};
    // Twelve characters plus the terminating zero.
    char buffer[13];
    for (int i = 0; i < 3; ++i) {
        buffer[i * 3] = char('0' + parts[i] / 10);
        buffer[i * 3 + 1] = char('0' + parts[i] % 10);
        buffer[i * 3 + 2] = i < 2 ? ':' : '.';
    }
    const int milli = ms % 1000;
    buffer[9] = char('0' + milli / 100);
    buffer[10] = char('0' + milli / 10 % 10);
    buffer[11] = char('0' + milli % 10);
    buffer[12] = 0;
    out += QLatin1String(buffer, 12);
}

QString QkwoTraceModule::lineHead(const QString &paddedModuleName)
{
    QString head;
    head.reserve(paddedModuleName.size() + 40);
    head += QLatin1Char('[');
    appendTimeOfDay(head);
    head += QLatin1String("] ");
    head += paddedModuleName;
    head += QLatin1String("|0x");
    // Padding fills up to four hex digits, so 0x1a shows as 001a; longer ids are not cut.
    head += QString::number(currentThreadId(), 16).rightJustified(4, QLatin1Char('0'));
    head += QLatin1String("| - ");
    return head;
}

void QkwoTraceModule::setModuleName(const QString &name)
{
    m_moduleName = paddedName(name);
}

bool QkwoTraceModule::isTraced(int level) const
{
    // Level 2 in a module with offset 3 is checked as 5. A sum below 0 is not traced.
    return QkwoTrace::isTraced(level + m_levelOffset);
}

void QkwoTraceModule::warning(const QString &text)
{
    if (!QkwoTrace::isEnabled())
        return;
    QkwoTrace::trace(0, lineHead(m_moduleName) + QLatin1String("WARNING: ") + text);
}

void QkwoTraceModule::error(const QString &text)
{
    if (!QkwoTrace::isEnabled())
        return;
    const QString line = lineHead(m_moduleName) + QLatin1String("ERROR: ") + text;
    // The same line goes to the trace sinks and to standard error, with one time stamp because the
    // head is built once.
    QkwoTrace::trace(0, line);
    QkwoTrace::error(line);
}

void QkwoTraceModule::fatal(const QString &text)
{
    if (!QkwoTrace::isEnabled())
        return;
    const QString line = lineHead(m_moduleName) + QLatin1String("FATAL: ") + text;
    QkwoTrace::trace(0, line);
    QkwoTrace::error(line);
    // This comes last because qFatal() ends the process. Passing the line as an argument keeps
    // percent signs in it from being read as format directives.
    qFatal("%s\n", line.toLatin1().constData());
}

void QkwoTraceModule::trace(int level, const QString &text)
{
    // Lines no sink takes are dropped before the head is built.
    if (!isTraced(level))
        return;
    QkwoTrace::trace(level + m_levelOffset, lineHead(m_moduleName) + text);
}

void QkwoTraceModule::traceData(int level, const QString &message, const QByteArray &data,
                                const QString &byteFormat)
{
    if (!isTraced(level))
        return;
    QString bytes;
    bytes.reserve(data.size() * byteFormat.size());
    // The cast to uchar keeps bytes from 0x80 up from turning negative. With the format "%1 ", the
    // bytes 0a and ff become "0a ff ".
    for (const char c : data)
        bytes += byteFormat.arg(uchar(c), 2, 16, QLatin1Char('0'));
    // The level is passed on without the offset, because trace() adds it; adding it here would
    // count it twice.
    trace(level, message + QLatin1Char(' ') + QString::number(data.size()) + QLatin1String(" Bytes: ")
                     + bytes);
}

namespace Qkwo {

void trace(const QString &moduleName, int level, const QString &text)
{
    if (!QkwoTrace::isTraced(level))
        return;
    QkwoTrace::trace(level, QkwoTraceModule::lineHead(QkwoTraceModule::paddedName(moduleName)) + text);
}

void warning(const QString &moduleName, const QString &text)
{
    if (!QkwoTrace::isEnabled())
        return;
    QkwoTrace::trace(0, QkwoTraceModule::lineHead(QkwoTraceModule::paddedName(moduleName))
                            + QLatin1String("WARNING: ") + text);
}

} // namespace Qkwo
