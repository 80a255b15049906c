#ifndef RACEJOURNALLOCK_H
#define RACEJOURNALLOCK_H

#include <QString>

// Keeps a race's journal to one writer at a time: an advisory lock (flock)
// on journal.lock in the race folder, held while this object holds it.
// Two counters appending to one journal would leave a race that never
// happened, and a journal's readers take no lock, so a replay still works
// while the race is counted.
//
// The system drops the lock with the process however the process ends, so
// a crashed writer leaves nothing to clean up. The file itself stays: a
// lock file removed on unlock lets two writers lock two different files of
// the same name. The holder writes its pid and program name into it, for a
// refused writer to say who holds the journal.
class RaceJournalLock
{
public:
    static QString filePath(const QString &folder);

    RaceJournalLock() = default;
    ~RaceJournalLock();
    RaceJournalLock(RaceJournalLock &&other) noexcept;
    RaceJournalLock &operator=(RaceJournalLock &&other) noexcept;
    RaceJournalLock(const RaceJournalLock &) = delete;
    RaceJournalLock &operator=(const RaceJournalLock &) = delete;

    // Takes the lock of the (existing) race folder without waiting. False
    // with errorString() when another writer holds it (heldElsewhere() then,
    // and the message names the holder) or it cannot be taken at all.
    bool lock(const QString &folder);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString folder() const { return m_folder; }

    bool heldElsewhere() const { return m_heldElsewhere; }
    QString errorString() const { return m_error; }

private:
    int m_fd = -1;
    QString m_folder;
    bool m_heldElsewhere = false;
    QString m_error;
};

#endif // RACEJOURNALLOCK_H
