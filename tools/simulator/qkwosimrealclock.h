#ifndef QKWOSIMREALCLOCK_H
#define QKWOSIMREALCLOCK_H

#include "qkwosimclock.h"

#include <QElapsedTimer>
#include <QTimer>

// Wall time for the executable: a monotonic stopwatch from construction and
// one precise single-shot timer for the next wake-up.
class QkwoSimRealClock : public QkwoSimClock
{
    Q_OBJECT
public:
    explicit QkwoSimRealClock(QObject *parent = nullptr);

    qint64 now() const override;
    void requestWake(qint64 atMs) override;
    void cancelWake() override;

private:
    QElapsedTimer m_elapsed;
    QTimer m_timer;
};

#endif // QKWOSIMREALCLOCK_H
