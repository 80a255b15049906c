#ifndef RACEJOURNAL_H
#define RACEJOURNAL_H

#include "racejournalentry.h"
#include "racejournallock.h"
#include "raceread.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <functional>

class QThread;

// Writes a race's passing journal: one file, journal.jsonl, in a folder of
// the race's own (doc/journal.md has the format).
//
// append() never waits for the disk: entries go to a writer thread of the
// journal's own, which hands every batch to the system as soon as it has it
// and fsyncs at least once per sync interval while it writes, and on sync()
// and close(). A line reaches the file whole or not at all. When the disk
// refuses (full, gone), the entries stay in memory in order, writeFailed()
// tells the owner at once, and the writer tries again every retry interval
// until the disk takes them; caughtUp() says so.
//
// append(), flush(), sync(), pendingEntries(), isFailing() and errorString()
// may be called from any thread; open(), close() and the setters from the
// thread the journal lives in, whose event loop carries its signals.
class RaceJournal : public QObject
{
    Q_OBJECT
public:
    // Writes like write(2) and fsync(2): tests put a disk here that fills up.
    using WriteFunction = std::function<qint64(int fd, const char *data, qint64 size)>;
    using SyncFunction = std::function<int(int fd)>;

    static constexpr int DefaultSyncIntervalMs = 1000;
    static constexpr int DefaultRetryIntervalMs = 1000;

    // The journal's file in a race folder.
    static QString filePath(const QString &folder);
    // A new race's folder beside the export file:
    // <export dir>/<export base name>-races/<yyyyMMdd-hhmmss>, with "-2",
    // "-3"... when a race started in the same second. Not created.
    static QString newRaceFolder(const QString &exportFile, const QDateTime &startedAt);
    // An id unique to one race, for the journal's header.
    static QString newRaceId();

    explicit RaceJournal(QObject *parent = nullptr);
    // Closes; entries the disk never took are lost then.
    ~RaceJournal() override;

    // Before open().
    void setWriteFunction(WriteFunction function);
    void setSyncFunction(SyncFunction function);
    void setSyncInterval(int ms);
    void setRetryInterval(int ms);

    // Opens the race folder's journal, creating the folder and the file.
    // A new file gets its header (with raceId, or a new id when empty) and
    // is synced before open() returns. An existing one is appended to, to
    // resume a race: its header must be a journal's that this version
    // reads, and a torn last line (the process died in the middle of it) is
    // cut off first. The journal is locked against a second writer (in this
    // or another process) until close(); lock, when it holds the folder's
    // lock already (a resume takes it before it reads), is taken over.
    // False when the journal cannot be opened or another writer holds it;
    // errorString() names the file and why (and who holds it).
    bool open(const QString &folder, const QString &raceId = QString(), RaceJournalLock *lock = nullptr);
    bool isOpen() const;
    // Everything appended is synced; false when the disk kept refusing, and
    // the entries it did not take are dropped.
    bool close();

    QString path() const;
    QString raceId() const;

    void append(const RaceJournalEntry &entry);
    void append(const RaceRead &read);
    // Asks the writer to hand everything appended to the system now (after
    // a passage, say); does not wait.
    void flush();
    // Waits until everything appended before is in the file and fsynced.
    // False when the disk refused part of it (which stays queued) or the
    // journal is not open.
    bool sync();

    // Entries appended and not yet in the file.
    int pendingEntries() const;
    // The disk refused, and not everything has been written since.
    bool isFailing() const;
    QString errorString() const;

signals:
    // The disk refused entries after taking everything before; not repeated
    // while it goes on refusing. Emitted in the journal's thread.
    void writeFailed(const QString &reason, const QString &path);
    // Everything kept back since writeFailed() is in the file now.
    void caughtUp(const QString &path);

private:
    void run();
    // Writes the lines in out, whole ones only; what is left stays in out.
    // Returns the number of lines written.
    int writeLines(QByteArray &out, bool *ok, QString *error);
    bool cutTornTail(int fd, QString *error);
    void reportFailure(const QString &reason);
    void reportCaughtUp();

    QString m_folder;
    QString m_path;
    QString m_raceId;
    int m_fd = -1;
    RaceJournalLock m_lock;
    QThread *m_thread = nullptr;
    WriteFunction m_write;
    SyncFunction m_sync;
    int m_syncIntervalMs = DefaultSyncIntervalMs;
    int m_retryIntervalMs = DefaultRetryIntervalMs;

    // Everything below is shared with the writer thread, under m_mutex.
    mutable QMutex m_mutex;
    QWaitCondition m_wake; // the writer waits here
    QWaitCondition m_synced; // sync() waits here
    QVector<RaceJournalEntry> m_queue;
    int m_linesHeld = 0; // taken by the writer, not yet in the file
    bool m_writerIdle = false;
    bool m_flushWanted = false;
    bool m_stopping = false;
    bool m_failing = false;
    quint64 m_syncTicket = 0;
    quint64 m_syncServed = 0;
    bool m_syncOk = true;
    QString m_error;
};

#endif // RACEJOURNAL_H
