#ifndef READERRECONNECTOR_H
#define READERRECONNECTOR_H

#include "readeraddress.h"

#include <QDateTime>
#include <QObject>
#include <QVector>

#include <functional>

class ReaderRetry;

// The window's round of attempts at a lost reader's address. When an
// attempt is due is the session floor's rule (ReaderRetry), which
// zirkulo-reader laps keeps too; this holds the address as the window
// parsed it.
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
    void setWallClock(WallClock clock);
    // The waits before each attempt; the last one repeats.
    void setDelays(const QVector<int> &delaysMs);
    QVector<int> delays() const;

    // Begins a new round of attempts for address (one going on ends).
    void start(const ReaderAddress &address);
    void stop();
    // The next attempt now rather than at its time (the banner's Try now).
    void attemptNow();
    bool isActive() const;
    ReaderAddress address() const { return target; }
    int attempts() const;
    QDateTime nextAttemptAt() const;

    // The line the window shows while it waits for the next attempt.
    QString statusText() const;

signals:
    void scheduled(const QDateTime &nextAttemptAt);
    void attemptFailed(int attempts);
    void reconnected();

private:
    ReaderRetry *retry;
    AttemptFunction attempt;
    ReaderAddress target;
};

#endif // READERRECONNECTOR_H
