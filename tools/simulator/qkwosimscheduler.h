#ifndef QKWOSIMSCHEDULER_H
#define QKWOSIMSCHEDULER_H

#include <QHash>
#include <QObject>

#include <functional>
#include <map>
#include <utility>

class QkwoSimClock;

// Time-ordered work of the simulated reader on top of a QkwoSimClock. Tasks
// due at the same time run in the order they were scheduled; a task may
// schedule or cancel others while it runs.
class QkwoSimScheduler : public QObject
{
    Q_OBJECT
public:
    using Task = std::function<void()>;

    explicit QkwoSimScheduler(QkwoSimClock *clock, QObject *parent = nullptr);

    QkwoSimClock *clock() const { return m_clock; }
    qint64 now() const;

    // Returns an id for cancel(); ids are never 0 and never reused.
    quint64 at(qint64 whenMs, Task task);
    quint64 after(qint64 delayMs, Task task);
    void cancel(quint64 id);
    void cancelAll();

    int pendingCount() const { return int(m_tasks.size()); }
    bool isPending(quint64 id) const { return m_times.contains(id); }

public slots:
    // Runs every task due by now(); connected to the clock's wake().
    void runDue();

private:
    void rearm();

    using Key = std::pair<qint64, quint64>;
    QkwoSimClock *m_clock;
    std::map<Key, Task> m_tasks;
    QHash<quint64, qint64> m_times;
    quint64 m_nextId = 1;
    bool m_running = false;
};

#endif // QKWOSIMSCHEDULER_H
