/*
 * Keeps tasks in a map ordered by time and then id, with a second table from id to time so that
 * cancel can rebuild the map key. Outside a run, each change asks the clock for the earliest
 * entry; during one, that waits until the loop ends.
 */
#include "qkwosimscheduler.h"
#include "qkwosimclock.h"

QkwoSimScheduler::QkwoSimScheduler(QkwoSimClock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    connect(m_clock, &QkwoSimClock::wake, this, &QkwoSimScheduler::runDue);
}

qint64 QkwoSimScheduler::now() const
{
    return m_clock->now();
}

quint64 QkwoSimScheduler::at(qint64 whenMs, Task task)
{
    const quint64 id = m_nextId++;
    m_tasks.emplace(Key(whenMs, id), std::move(task));
    m_times.insert(id, whenMs);
    if (!m_running)
        rearm();
    return id;
}

quint64 QkwoSimScheduler::after(qint64 delayMs, Task task)
{
    return at(now() + delayMs, std::move(task));
}

void QkwoSimScheduler::cancel(quint64 id)
{
    const auto it = m_times.find(id);
    if (it == m_times.end())
        return;
    m_tasks.erase(Key(it.value(), id));
    m_times.erase(it);
    if (!m_running)
        rearm();
}

void QkwoSimScheduler::cancelAll()
{
    m_tasks.clear();
    m_times.clear();
    if (!m_running)
        m_clock->cancelWake();
}

void QkwoSimScheduler::runDue()
{
    if (m_running)
        return;
    m_running = true;
    // The clock is read again each round, so tasks that fall due meanwhile run too.
    while (!m_tasks.empty() && m_tasks.begin()->first.first <= now()) {
        const auto first = m_tasks.begin();
        const Task task = std::move(first->second);
        // Both entries go before the call, so a task that cancels its own id changes nothing.
        m_times.remove(first->first.second);
        m_tasks.erase(first);
        task();
    }
    m_running = false;
    rearm();
}

void QkwoSimScheduler::rearm()
{
    if (m_tasks.empty())
        m_clock->cancelWake();
    else
        m_clock->requestWake(m_tasks.begin()->first.first);
}
