/*
 * Entries appended from other threads wait in a queue until the writer thread takes them as one
 * batch, turns them into lines and hands these to the system with no mutex held. Lines the disk
 * refuses stay in the writer's own buffer, ahead of later ones, so the order of the appends is
 * kept. The folder lock, the header and the end of the file are settled before the writer starts,
 * and the descriptor is closed only after it has ended. A sync is a numbered ticket which the
 * writer serves after writing, so callers know their entries were in that pass.
 */
#include "racejournal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// QDir::mkpath with the system's reason when it fails: the folder named on
// the command line may lie where the user may not write.
bool makeFolder(const QString &folder, QString *reason)
{
    // The path is made absolute and cleaned first, then built up one folder at a time from the
    // root, so the reason can name the exact part that failed.
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        struct stat status;
        // stat follows links, so a link to a folder passes as a folder.
        if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                *reason = QStringLiteral("%1 is not a folder").arg(path);
                return false;
            }
            continue;
        }
        // EEXIST means someone else made the folder between the stat and the mkdir, which is as
        // good as having made it here.
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST) {
            *reason = QStringLiteral("cannot create the race folder %1: %2").arg(path, qt_error_string(errno));
            return false;
        }
    }
    return true;
}

// Like write(2) it may take fewer bytes than asked and leaves its reason in errno; writeLines()
// deals with both.
qint64 systemWrite(int fd, const char *data, qint64 size)
{
    return qint64(::write(fd, data, size_t(size)));
}

// fdatasync skips metadata such as the times, but does write the new file size, without which
// appended lines could not be read back.
int systemSync(int fd)
{
    return ::fdatasync(fd);
}

// A new file's name must survive a power loss too, not only its bytes.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is passed over: the journal opens all the same.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Counts newlines, so a last part without one is not a line: "a\nb" gives 1.
int countLines(const char *data, qint64 size)
{
    int lines = 0;
    const char *end = data + size;
    while (data < end) {
        const void *found = std::memchr(data, '\n', size_t(end - data));
        if (!found)
            break;
        ++lines;
        data = static_cast<const char *>(found) + 1;
    }
    return lines;
}

} // namespace

QString RaceJournal::filePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("journal.jsonl"));
}

// completeBaseName() drops only the last suffix: "club.final.csv" gives "club.final-races". The
// name is free only at the time of the call, as nothing is created here.
QString RaceJournal::newRaceFolder(const QString &exportFile, const QDateTime &startedAt)
{
    const QFileInfo info(exportFile);
    const QDir races(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-races"));
    const QString name = startedAt.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString folder = races.filePath(name);
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = races.filePath(name + QLatin1Char('-') + QString::number(n));
    return folder;
}

QString RaceJournal::newRaceId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

RaceJournal::RaceJournal(QObject *parent)
    : QObject(parent), m_write(&systemWrite), m_sync(&systemSync)
{
    // sync() returns false on the same flag rather than waiting for a writer that does not exist.
    m_stopping = true; // not open: appends are not taken
}

RaceJournal::~RaceJournal()
{
    close();
}

// An empty function brings the system call back. The writer reads m_write and m_sync without the
// mutex, so they must not change while it runs.
void RaceJournal::setWriteFunction(WriteFunction function)
{
    m_write = function ? std::move(function) : WriteFunction(&systemWrite);
}

void RaceJournal::setSyncFunction(SyncFunction function)
{
    m_sync = function ? std::move(function) : SyncFunction(&systemSync);
}

void RaceJournal::setSyncInterval(int ms)
{
    // 0 or less becomes 1 ms, so the interval is never empty or negative.
    m_syncIntervalMs = qMax(1, ms);
}

void RaceJournal::setRetryInterval(int ms)
{
    m_retryIntervalMs = qMax(1, ms);
}

// Each step relies on the one before: folder, lock, file, header or tail, and only then the writer
// thread. A failure at any step leaves the journal closed, with appends still not taken.
bool RaceJournal::open(const QString &folder, const QString &raceId, RaceJournalLock *lock)
{
    close();
    const QString path = filePath(folder);
    // Gives the folder lock back, so that a failed open() does not keep other writers out. The
    // error is set under the mutex because errorString() may be called from any thread.
    auto failWith = [this, &path](const QString &reason) {
        m_lock.unlock();
        QMutexLocker guard(&m_mutex);
        m_error = path + QStringLiteral(": ") + reason;
        return false;
    };
    QString folderProblem;
    if (!makeFolder(folder, &folderProblem))
        return failWith(folderProblem);
    // Before the file is touched: a second writer must not even cut a torn
    // line the first one is still writing.
    if (lock && lock->isLocked())
        m_lock = std::move(*lock);
    else if (!m_lock.lock(folder))
        return failWith(m_lock.errorString());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return failWith(qt_error_string(errno));
    // Set before the header is written, since writeLines() works on m_fd.
    m_fd = fd;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        m_fd = -1;
        return failWith(QStringLiteral("not a regular file"));
    }

    QString reason;
    // An empty file counts as new, whether just created or left behind by an open() whose header
    // could not be written.
    if (status.st_size == 0) {
        m_raceId = raceId.isEmpty() ? newRaceId() : raceId;
        QByteArray header = RaceJournalEntry::headerLine(m_raceId, QDateTime::currentDateTimeUtc());
        bool ok = true;
        writeLines(header, &ok, &reason);
        if (ok && m_sync(fd) != 0) {
            ok = false;
            reason = qt_error_string(errno);
        }
        // The file is emptied again, so the next open() finds size 0 and writes a fresh header
        // instead of refusing half of one.
        if (!ok) {
            ::ftruncate(fd, 0);
            ::close(fd);
            m_fd = -1;
            return failWith(reason);
        }
        // The file's name is an entry in the folder and the folder's name an entry in its parent,
        // so both are synced.
        syncFolder(folder);
        syncFolder(QFileInfo(folder).absolutePath());
    } else {
        // Here the raceId argument is not used: the id is read from the file's header. The read
        // stops at 64 KiB, so a longer first line has no newline at its end and is refused.
        QFile reader(path);
        QByteArray first;
        if (reader.open(QIODevice::ReadOnly))
            first = reader.readLine(64 * 1024);
        int version = 0;
        bool ok = first.endsWith('\n');
        if (!ok)
            reason = QStringLiteral("line 1: not a race journal: no whole header line");
        else if (!RaceJournalEntry::parseHeader(first.chopped(1), &m_raceId, &version, &reason))
            reason.prepend(QStringLiteral("line 1: "));
        else
            ok = cutTornTail(fd, &reason);
        if (!ok || !reason.isEmpty()) {
            ::close(fd);
            m_fd = -1;
            return failWith(reason);
        }
    }

    m_folder = folder;
    m_path = path;
    {
        // From here append() takes entries. Those that come before the thread runs are not missed,
        // as run() looks at the queue before it first waits.
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
        m_linesHeld = 0;
        m_writerIdle = false;
        m_flushWanted = false;
        m_stopping = false;
        m_failing = false;
        // Equal numbers mean that no sync is outstanding.
        m_syncTicket = m_syncServed = 0;
        m_syncOk = true;
        m_error.clear();
    }
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("race journal"));
    m_thread->start();
    return true;
}

bool RaceJournal::isOpen() const
{
    return m_thread != nullptr;
}

// The order matters: sync() needs a writer that still takes requests, the stop comes after it, and
// the descriptor is closed only once the thread has ended, because the writer uses it without a
// lock.
bool RaceJournal::close()
{
    if (!m_thread)
        return true;
    bool ok = sync();
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeOne();
    }
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // Whatever came in between sync() and the stop.
    if (m_sync(m_fd) != 0)
        ok = false;
    ::close(m_fd);
    m_fd = -1;
    // Released after the file is closed, so the next writer cannot start while this one still has
    // it open.
    m_lock.unlock();
    QMutexLocker lock(&m_mutex);
    // run() leaves the number of lines it could not write in m_linesHeld; together with the queue
    // these are the entries lost here.
    ok = ok && m_queue.isEmpty() && m_linesHeld == 0;
    m_queue.clear();
    m_linesHeld = 0;
    m_failing = false;
    return ok;
}

QString RaceJournal::path() const
{
    // Still names the last opened journal after close(), which does not clear it.
    return m_path;
}

QString RaceJournal::raceId() const
{
    return m_raceId;
}

void RaceJournal::append(const RaceJournalEntry &entry)
{
    QMutexLocker lock(&m_mutex);
    // When the journal is not open the entry is dropped and the caller is not told.
    if (m_stopping)
        return;
    m_queue.append(entry);
    // One wake per batch: the writer takes everything queued when it runs.
    if (m_writerIdle && !m_failing && m_queue.size() == 1)
        m_wake.wakeOne();
}

void RaceJournal::append(const RaceRead &read)
{
    append(RaceJournalEntry::fromRead(read));
}

void RaceJournal::flush()
{
    QMutexLocker lock(&m_mutex);
    // The flag stays set if the writer is busy, so its next pass sees it. While the disk is
    // failing it also brings the next try forward instead of waiting for the retry time.
    m_flushWanted = true;
    m_wake.wakeOne();
}

bool RaceJournal::sync()
{
    QMutexLocker lock(&m_mutex);
    if (m_stopping)
        return false;
    // One pass can serve several callers: with tickets 5 and 6 both waiting, a pass that saw 6
    // sets m_syncServed to 6 and both return.
    const quint64 ticket = ++m_syncTicket;
    m_wake.wakeOne();
    while (m_syncServed < ticket)
        m_synced.wait(&m_mutex);
    return m_syncOk;
}

int RaceJournal::pendingEntries() const
{
    QMutexLocker lock(&m_mutex);
    // An entry moves from the queue to m_linesHeld under one lock, so it is counted once at any
    // moment.
    return m_queue.size() + m_linesHeld;
}

bool RaceJournal::isFailing() const
{
    QMutexLocker lock(&m_mutex);
    return m_failing;
}

QString RaceJournal::errorString() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

// The writer thread's loop. Each pass decides under the mutex what is due, lets go of it for the
// disk work and takes it again to publish the result, so append() does not wait for a slow disk.
// The buffer and the sync times are local, as no other thread needs them.
void RaceJournal::run()
{
    QElapsedTimer clock;
    clock.start();
    QByteArray out; // whole lines the disk has not taken yet
    bool dirty = false; // written but not synced
    qint64 dirtySince = 0;
    qint64 retryAt = 0;

    QMutexLocker lock(&m_mutex);
    forever {
        const qint64 now = clock.elapsed();
        const bool haveLines = !m_queue.isEmpty() || !out.isEmpty();
        const bool syncWanted = m_syncTicket != m_syncServed;
        if (m_stopping && (!haveLines || m_failing) && !syncWanted)
            break;
        const bool syncDue = dirty && now - dirtySince >= m_syncIntervalMs;
        // While the disk refuses, new entries wait for the retry rather than
        // hammering it one by one.
        const bool writeNow = haveLines && (!m_failing || now >= retryAt || syncWanted || m_flushWanted);
        if (!writeNow && !syncDue && !syncWanted) {
            // -1 waits without a limit; otherwise the nearer deadline wins. With a retry due in
            // 400 ms and a sync due in 250 ms the wait is 250 ms.
            qint64 timeout = -1;
            if (m_failing)
                timeout = retryAt - now;
            if (dirty) {
                const qint64 untilSync = dirtySince + m_syncIntervalMs - now;
                timeout = timeout < 0 ? untilSync : qMin(timeout, untilSync);
            }
            m_writerIdle = true;
            if (timeout < 0)
                m_wake.wait(&m_mutex);
            else
                m_wake.wait(&m_mutex, ulong(qMax<qint64>(timeout, 1)));
            m_writerIdle = false;
            // All conditions are worked out afresh after a wait, so waking too early does no harm.
            continue;
        }

        const quint64 ticket = m_syncTicket;
        m_flushWanted = false;
        QVector<RaceJournalEntry> batch;
        batch.swap(m_queue);
        m_linesHeld += batch.size();
        lock.unlock();

        // Room for the whole batch at once rather than growing line by line.
        out.reserve(out.size() + batch.size() * 128);
        for (const RaceJournalEntry &entry : qAsConst(batch))
            entry.appendLine(out);
        batch.clear();
        bool ok = true;
        QString error;
        int written = 0;
        if (writeNow && !out.isEmpty()) {
            written = writeLines(out, &ok, &error);
            // The time counts from the first unsynced write, not the last, so a steady stream of
            // reads cannot keep putting the sync off.
            if (written > 0 && !dirty) {
                dirty = true;
                dirtySince = clock.elapsed();
            }
        }
        bool syncOk = true;
        if (dirty && (syncWanted || syncDue)) {
            if (m_sync(m_fd) == 0) {
                dirty = false;
            } else {
                // The data stays marked dirty, but the clock starts again, so the next timed sync
                // comes an interval later rather than at once.
                syncOk = false;
                error = qt_error_string(errno);
                dirtySince = clock.elapsed();
            }
        }

        lock.relock();
        m_linesHeld -= written;
        if (!ok || !syncOk)
            m_error = error;
        if (!ok) {
            retryAt = clock.elapsed() + m_retryIntervalMs;
            // Only the first refusal of a run of them is reported.
            if (!m_failing) {
                m_failing = true;
                reportFailure(error);
            }
        } else if (!syncOk) {
            reportFailure(error);
        } else if (m_failing && out.isEmpty()) {
            // The check for an empty buffer matters: a pass that came only for a due sync has
            // written nothing and refused nothing, yet the lines kept back are still there.
            m_failing = false;
            reportCaughtUp();
        }
        if (syncWanted) {
            m_syncOk = ok && syncOk && out.isEmpty();
            // The ticket was read in the same locked step that took the queue, so whatever was
            // appended before that sync() was in this batch or an earlier one. A request made
            // during the disk work has a higher number and gets the next pass.
            m_syncServed = ticket;
            m_synced.wakeAll();
        }
    }
    // Left for close(), which reports these lines as lost.
    m_linesHeld = countLines(out.constData(), out.size());
}

// Used by open() for the header, before the thread exists, and by run() after that, so no two
// calls overlap.
int RaceJournal::writeLines(QByteArray &out, bool *ok, QString *error)
{
    struct stat before;
    const bool canCutBack = ::fstat(m_fd, &before) == 0 && S_ISREG(before.st_mode);
    qint64 done = 0;
    *ok = true;
    while (done < out.size()) {
        const qint64 written = m_write(m_fd, out.constData() + done, out.size() - done);
        // Kept at once, before another call can change errno.
        const int code = errno;
        if (written > 0) {
            done += written;
            continue;
        }
        // A signal broke the call off before any byte was taken, so it is simply tried again. A
        // result of 0 counts as a refusal, or the loop might never end.
        if (written < 0 && code == EINTR)
            continue;
        *ok = false;
        *error = written < 0 ? qt_error_string(code) : QStringLiteral("the file took no more bytes");
        break;
    }
    if (*ok) {
        const int lines = countLines(out.constData(), out.size());
        out.clear();
        return lines;
    }
    // Only whole lines stay in the file: part of one is cut back and
    // written again with the rest. Where the cut fails, the rest of that
    // line follows its part later, which makes it whole too.
    qint64 whole = done;
    while (whole > 0 && out.at(int(whole - 1)) != '\n')
        --whole;
    // For "ab\ncd\n" with 4 bytes taken, done is 4 and whole is 3. If the cut works, "cd\n" stays
    // in the buffer; if not, only "d\n" does. Either way one line is counted now and the other
    // when its newline is written.
    qint64 keep = whole;
    if (done > whole && !(canCutBack && ::ftruncate(m_fd, before.st_size + whole) == 0))
        keep = done;
    const int lines = countLines(out.constData(), whole);
    out.remove(0, int(keep));
    return lines;
}

// Looks for the last newline from the end backwards in blocks of 4096 bytes, so a long journal is
// not read whole. A file of 10000 bytes is read from 5904, then from 1808, then from 0, stopping
// at the first block with a newline.
bool RaceJournal::cutTornTail(int fd, QString *error)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    qint64 end = status.st_size;
    char block[4096];
    while (end > 0) {
        const qint64 start = qMax<qint64>(0, end - qint64(sizeof block));
        const ssize_t got = ::pread(fd, block, size_t(end - start), start);
        if (got != ssize_t(end - start)) {
            *error = got < 0 ? qt_error_string(errno) : QStringLiteral("cannot read the file's end");
            return false;
        }
        for (qint64 i = end - start; i > 0; --i) {
            if (block[i - 1] == '\n') {
                // The offset just after the newline: with the last one at byte 79 of a 100-byte
                // file this is 80, and the 20 bytes after it are cut.
                const qint64 lineEnd = start + i;
                if (lineEnd == status.st_size)
                    return true;
                // The process died in the middle of this line: it was never
                // in the journal.
                if (::ftruncate(fd, lineEnd) != 0) {
                    *error = qt_error_string(errno);
                    return false;
                }
                return true;
            }
        }
        end = start;
    }
    *error = QStringLiteral("not a race journal: no whole header line");
    return false;
}

// Called by the writer with the mutex held. The signal is queued to the journal's thread, so a
// slot may call append() or errorString() without a deadlock.
void RaceJournal::reportFailure(const QString &reason)
{
    const QString path = m_path;
    QMetaObject::invokeMethod(
        this, [this, reason, path] { emit writeFailed(reason, path); }, Qt::QueuedConnection);
}

void RaceJournal::reportCaughtUp()
{
    // Queued the same way, so it arrives after the writeFailed() it answers.
    const QString path = m_path;
    QMetaObject::invokeMethod(
        this, [this, path] { emit caughtUp(path); }, Qt::QueuedConnection);
}
