#ifndef READERRETRY_H
#define READERRETRY_H

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class QTimer;

// When a lost reader is tried again during a run: every one to two seconds
// by default, until it answers or the round is stopped, and at once when
// the organiser asks. The window and zirkulo-reader laps both go by it, so
// a reader comes back as soon in either. It knows the reader only by the
// text of its address; the attempt itself is the front end's.
class ReaderRetry : public QObject
{
    Q_OBJECT
public:
    // One attempt at the address; true when the reader is attached again.
    using AttemptFunction = std::function<bool(const QString &address)>;
    // The time of day the next attempt is announced with.
    using WallClock = std::function<QDateTime()>;

    explicit ReaderRetry(QObject *parent = nullptr);

    // The waits a run allows between attempts, in milliseconds.
    static QVector<int> runDelays();

    void setAttemptFunction(AttemptFunction function) { attempt = std::move(function); }
    void setWallClock(WallClock clock) { wallClock = std::move(clock); }
    // The waits before each attempt; the last one repeats.
    void setDelays(const QVector<int> &delaysMs);
    QVector<int> delays() const { return delaysMs; }

    // Begins a new round of attempts for address (one going on ends).
    void start(const QString &address);
    void stop();
    // The next attempt now rather than at its time.
    void attemptNow();
    bool isActive() const { return active; }
    QString address() const { return target; }
    int attempts() const { return attemptsMade; }
    QDateTime nextAttemptAt() const { return nextAt; }

    // What a front end shows while it waits for the next attempt.
    QString statusText() const;

signals:
    void scheduled(const QDateTime &nextAttemptAt);
    void attemptFailed(int attempts);
    void reconnected();

private:
    void scheduleNext();
    void tryNow();

    QTimer *timer;
    AttemptFunction attempt;
    WallClock wallClock;
    QVector<int> delaysMs;
    QString target;
    bool active = false;
    int attemptsMade = 0;
    QDateTime nextAt;
};

#endif // READERRETRY_H
