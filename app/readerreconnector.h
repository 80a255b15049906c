#ifndef READERRECONNECTOR_H
#define READERRECONNECTOR_H

#include "readeraddress.h"

#include <QDateTime>
#include <QObject>
#include <QVector>

#include <functional>

class QTimer;

// Tries a lost reader's address again until it answers, every one to two
// seconds by default, and at once when the organiser asks.
class ReaderReconnector : public QObject
{
    Q_OBJECT
public:
    // One attempt; true when the reader is attached again.
    using AttemptFunction = std::function<bool(const ReaderAddress &address)>;
    // The time of day the next attempt is announced with.
    using WallClock = std::function<QDateTime()>;

    explicit ReaderReconnector(QObject *parent = nullptr);

    void setAttemptFunction(AttemptFunction function) { attempt = std::move(function); }
    void setWallClock(WallClock clock) { wallClock = std::move(clock); }
    // The waits before each attempt; the last one repeats.
    void setDelays(const QVector<int> &delaysMs);
    QVector<int> delays() const { return delaysMs; }

    // Begins a new round of attempts for address (one going on ends).
    void start(const ReaderAddress &address);
    void stop();
    // The next attempt now rather than at its time (the banner's Try now).
    void attemptNow();
    bool isActive() const { return active; }
    ReaderAddress address() const { return target; }
    int attempts() const { return attemptsMade; }
    QDateTime nextAttemptAt() const { return nextAt; }

    // The line the window shows while it waits for the next attempt.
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
    ReaderAddress target;
    bool active = false;
    int attemptsMade = 0;
    QDateTime nextAt;
};

#endif // READERRECONNECTOR_H
