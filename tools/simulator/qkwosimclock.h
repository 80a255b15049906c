#ifndef QKWOSIMCLOCK_H
#define QKWOSIMCLOCK_H

#include <QDateTime>
#include <QObject>

// Time source and timer driver of the simulated reader. Everything the
// simulator does later than "now" (heartbeats, tag passages, late answers)
// hangs on one wake-up request, so a test can replace real time with a clock
// it advances by hand and never has to sleep.
class QkwoSimClock : public QObject
{
    Q_OBJECT
public:
    explicit QkwoSimClock(const QDateTime &epoch, QObject *parent = nullptr);

    // Milliseconds since the epoch of this clock; never decreases.
    virtual qint64 now() const = 0;
    // Asks for one wake() at or after atMs; a later request replaces an
    // earlier one.
    virtual void requestWake(qint64 atMs) = 0;
    virtual void cancelWake() = 0;

    // Local date-time of a clock reading, as a host would stamp it.
    QDateTime wallTime(qint64 ms) const { return m_epoch.addMSecs(ms); }
    QDateTime epoch() const { return m_epoch; }

signals:
    void wake();

private:
    QDateTime m_epoch;
};

#endif // QKWOSIMCLOCK_H
