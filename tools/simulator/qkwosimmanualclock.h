#ifndef QKWOSIMMANUALCLOCK_H
#define QKWOSIMMANUALCLOCK_H

#include "qkwosimclock.h"

// A clock that only moves when told to. advance() delivers every wake-up that
// falls inside the step at its own time, in order, so work scheduled at 250 ms
// sees now() == 250 even when the test jumps from 0 to 1000.
class QkwoSimManualClock : public QkwoSimClock
{
    Q_OBJECT
public:
    explicit QkwoSimManualClock(const QDateTime &epoch = defaultEpoch(), QObject *parent = nullptr);

    qint64 now() const override { return m_now; }
    void requestWake(qint64 atMs) override;
    void cancelWake() override;

    void advance(qint64 ms);
    void advanceTo(qint64 ms);

    bool wakeRequested() const { return m_wakeArmed; }
    qint64 wakeTime() const { return m_wakeAt; }

    // A fixed local date-time, so ground-truth times in tests are stable.
    static QDateTime defaultEpoch();

private:
    qint64 m_now = 0;
    qint64 m_wakeAt = 0;
    bool m_wakeArmed = false;
};

#endif // QKWOSIMMANUALCLOCK_H
