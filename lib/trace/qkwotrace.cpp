/*
 * Filters trace lines by level and passes them to standard output, a ring file and two signals,
 * all kept in one hub object. init() sets the sink levels and derives from them the enabled flag
 * and the highest level. Callers may ask isTraced() first, which reads one atomic without locking;
 * trace() then decides again for each sink under the hub mutex. Errors and warnings bypass the
 * levels and go to standard error and their own signals.
 */
#include "qkwotrace.h"
#include "qkworingfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdio>

// Declaration order is construction order: hub object, trace file, line end,
// trace mutex.
struct QkwoTraceHub
{
    QkwoTrace object;
    QkwoRingFile traceFile{QString(), QStringLiteral("trcFile"), QStringLiteral("txt"), 4, 1048576};
    QString lineEnd = QStringLiteral("\r\n");
    QMutex mutex;

    int stdOutLevel = -1;
    int fileLevel = -1;
    int signalLevel = -1;
    int htmlLevel = -1;
    bool traceEnabled = false;

    // Highest level any sink takes while enabled, -1 otherwise; read without
    // the mutex by the hot-path pre-check.
    std::atomic<int> maxLevel{-1};
};

namespace {

// Never destroyed: threads and static destructors may still trace while the
// process winds down.
QkwoTraceHub &hub()
{
    // A function-local static is built on the first call, so a static initialiser elsewhere that
    // traces earlier still finds a complete hub.
    static QkwoTraceHub *h = new QkwoTraceHub;
    return *h;
}

// Creates the hub during static initialisation, before any application object.
const bool hubCreated = (hub(), true);

} // namespace

QkwoTrace *QkwoTrace::instance()
{
    return &hub().object;
}

QkwoRingFile *QkwoTrace::traceFile()
{
    return &hub().traceFile;
}

void QkwoTrace::init(int level, int sinks)
{
    QkwoTraceHub &h = hub();
    QMutexLocker locker(&h.mutex);
    if (sinks & StdOut)
        h.stdOutLevel = level;
    if (sinks & File) {
        h.fileLevel = level;
        if (level >= 0) {
            // Numbering must be set before the file is opened, because opening reads it: here the
            // trace restarts at file 1 and empties it.
            h.traceFile.setContinueNumbering(false);
            h.traceFile.setDeleteOldFiles(false);
            // The hub is built before any application object exists, so the default directory can
            // be chosen no earlier than here. A path set beforehand is kept.
            if (h.traceFile.path().isEmpty())
                h.traceFile.setPath(QCoreApplication::applicationDirPath());
            if (h.traceFile.isOpen())
                h.traceFile.close();
            h.traceFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        }
    }
    if (sinks & Signal)
        h.signalLevel = level;
    if (sinks & HtmlSignal)
        h.htmlLevel = level;
    // Tracing needs a sink above 0, but then sinks at 0 take part too. With standard output at 2
    // and the file at 0, a level 0 line reaches both and a level 1 line reaches standard output
    // alone.
    h.traceEnabled = h.stdOutLevel > 0 || h.fileLevel > 0 || h.signalLevel > 0 || h.htmlLevel > 0;
    h.maxLevel = h.traceEnabled
                     ? std::max(std::max(h.stdOutLevel, h.fileLevel), std::max(h.signalLevel, h.htmlLevel))
                     : -1;
}

bool QkwoTrace::isEnabled()
{
    // Relaxed order is enough, since no other data is read on the strength of this value; trace()
    // checks again under the mutex.
    return hub().maxLevel.load(std::memory_order_relaxed) > 0;
}

bool QkwoTrace::isTraced(int level)
{
    return level >= 0 && level <= hub().maxLevel.load(std::memory_order_relaxed);
}

int QkwoTrace::sinkLevel(Sink sink)
{
    QkwoTraceHub &h = hub();
    QMutexLocker locker(&h.mutex);
    switch (sink) {
    case StdOut: return h.stdOutLevel;
    case File: return h.fileLevel;
    case Signal: return h.signalLevel;
    case HtmlSignal: return h.htmlLevel;
    }
    return -1;
}

void QkwoTrace::trace(int level, const QString &line)
{
    QkwoTraceHub &h = hub();
    QMutexLocker locker(&h.mutex);
    if (!h.traceEnabled || level < 0)
        return;
    // Signals are emitted with the mutex held, and it is not recursive: a directly connected slot
    // must not call back into trace(), error(), warning(), init() or sinkLevel().
    if (level <= h.signalLevel)
        emit h.object.traceSignal(line);
    if (level <= h.htmlLevel)
        emit h.object.traceSignalHTML(toHtml(line));
    if (level <= h.fileLevel)
        h.traceFile.write((line + h.lineEnd).toLatin1());
    if (level <= h.stdOutLevel) {
        const QByteArray bytes = (line + h.lineEnd).toLatin1();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }
}

void QkwoTrace::error(const QString &line)
{
    QkwoTraceHub &h = hub();
    QMutexLocker locker(&h.mutex);
    std::fprintf(stderr, "%s%s", line.toLatin1().constData(), h.lineEnd.toLatin1().constData());
    std::fflush(stderr);
    emit h.object.errorSignal(line);
}

void QkwoTrace::warning(const QString &line)
{
    QkwoTraceHub &h = hub();
    QMutexLocker locker(&h.mutex);
    std::fprintf(stderr, "%s%s", line.toLatin1().constData(), h.lineEnd.toLatin1().constData());
    std::fflush(stderr);
    emit h.object.warningSignal(line);
}

QString QkwoTrace::toHtml(const QString &line)
{
    QString escaped;
    escaped.reserve(line.size() + 16);
    // Escaping character by character in one pass keeps the ampersand of an entity just written
    // from being escaped again.
    for (const QChar c : line) {
        switch (c.unicode()) {
        case '&': escaped += QLatin1String("&amp;"); break;
        case '"': escaped += QLatin1String("&quot;"); break;
        case '<': escaped += QLatin1String("&lt;"); break;
        case '>': escaped += QLatin1String("&gt;"); break;
        default: escaped += c;
        }
    }
    return QLatin1String("<html>") + escaped + QLatin1String("</html>");
}
