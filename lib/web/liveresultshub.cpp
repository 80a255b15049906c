/*
 * Turns the state of a race into immutable, versioned snapshots and passes them between threads.
 * publishRace() gathers clock, results, passings and splits; publish() builds the next snapshot,
 * compares it with the current one and swaps it in if something differs. One mutex serialises
 * publishers, while a second is held briefly for access to the current pointer. Readers take a
 * shared pointer, or wait on the condition variable until the version passes the one they have
 * seen.
 */
#include "liveresultshub.h"

#include "liveresultsjson.h"

#include <algorithm>
#include <chrono>

LiveResultsHub::LiveResultsHub()
{
    // Version 0 shows a race not yet started, so the current pointer is valid from the beginning
    // and publish() can compare with it. Publishing "no race" first therefore changes nothing.
    auto first = std::make_shared<LiveResultsSnapshot>();
    first->raceObject = LiveResultsJson::race(first->clock);
    first->resultsJson = LiveResultsJson::resultsDocument(first->raceObject, first->resultsArray, 0);
    first->clockJson = LiveResultsJson::clockDocument(first->clock, 0);
    m_current = std::move(first);
}

void LiveResultsHub::publishRace(const Race *race, qint64 nowMs, int passingsShown, const RaceCourse *course)
{
    if (!race || !race->isStarted()) {
        publish(LiveRaceClock(), RaceResults(), QVector<RacePassing>());
        return;
    }
    const QVector<RaceRiderLaps> riders = race->riders();
    const RaceResults results(riders, race->startMs());
    publish(clockOf(race, nowMs), results, RacePassing::latest(riders, passingsShown),
            RaceSplitTable(course, results.overall()));
}

LiveRaceClock LiveResultsHub::clockOf(const Race *race, qint64 nowMs)
{
    LiveRaceClock clock;
    if (!race || !race->isStarted())
        return clock;
    clock.state = race->isRunning() ? LiveRaceClock::Running : LiveRaceClock::Stopped;
    clock.startMs = race->startMs();
    // A running clock takes the later of the two times: with a start at 1000, nowMs 5000 and a
    // race time stamp of 5200, it shows 4200. The lower bound of 0 below covers a start that lies
    // ahead.
    const qint64 end = race->isRunning() ? qMax(nowMs, race->nowMs()) : race->nowMs();
    clock.clockMs = qMax<qint64>(0, end - race->startMs());
    return clock;
}

void LiveResultsHub::publish(const LiveRaceClock &clock, const RaceResults &results,
                             const QVector<RacePassing> &newestFirst, const RaceSplitTable &splits)
{
    // Held to the end, so that the snapshot compared with is still the current one at the swap and
    // two publishers cannot hand out the same version.
    std::lock_guard<std::mutex> publishing(m_publishing);
    const Snapshot before = snapshot();

    auto next = std::make_shared<LiveResultsSnapshot>();
    next->clock = clock;
    next->results = results;
    next->splits = splits;
    next->passings = newestFirst;
    next->raceObject = LiveResultsJson::race(clock);
    next->resultsArray = LiveResultsJson::results(results.overall(), splits);

    const bool clockChanged = next->raceObject != before->raceObject;
    // A split point without a time yet changes no row, only the headings.
    const bool resultsChanged =
        next->resultsArray != before->resultsArray || next->splits.points() != before->splits.points();
    const bool passingsChanged = next->passings != before->passings;
    if (!clockChanged && !resultsChanged && !passingsChanged)
        return;

    // If version 7 is followed by a change of the clock alone, version and clockVersion become 8
    // while the other two keep their numbers. Both documents are still rebuilt, as they carry the
    // clock and the version.
    next->version = before->version + 1;
    next->clockVersion = clockChanged ? next->version : before->clockVersion;
    next->resultsVersion = resultsChanged ? next->version : before->resultsVersion;
    next->passingsVersion = passingsChanged ? next->version : before->passingsVersion;
    next->resultsJson = LiveResultsJson::resultsDocument(next->raceObject, next->resultsArray, next->version,
                                                         LiveResultsJson::splitPoints(splits));
    next->clockJson = LiveResultsJson::clockDocument(clock, next->version);

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The local pointer to the previous snapshot keeps it alive past this block, so it is not
        // destroyed while readers wait for the lock.
        m_current = std::move(next);
    }
    m_changed.notify_all();
}

LiveResultsHub::Snapshot LiveResultsHub::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

quint64 LiveResultsHub::version() const
{
    return snapshot()->version;
}

LiveResultsHub::Snapshot LiveResultsHub::waitForNewer(quint64 seen, int timeoutMs,
                                                      const std::atomic<bool> *cancel) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked before waiting, so a version published earlier returns at once. A
    // negative timeout counts as 0.
    m_changed.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                       [&] { return m_current->version > seen || (cancel && cancel->load()); });
    return m_current;
}

void LiveResultsHub::wakeAll() const
{
    // Taking the lock orders this after a waiter's look at its flag, so the
    // wake-up cannot fall between that look and its wait.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_changed.notify_all();
}

int LiveResultsHub::passingsAdded(const QVector<RacePassing> &before, const QVector<RacePassing> &after)
{
    if (before.isEmpty())
        return after.size();
    // Example: before is C B A and after is E D C B. C is found at 2, the two kept entries match C
    // B, and the result is 2.
    const int top = after.indexOf(before.first());
    if (top < 0)
        return -1;
    const int kept = after.size() - top;
    // The size check must come first: it keeps std::equal from reading past the end of before.
    if (kept > before.size() || !std::equal(after.cbegin() + top, after.cend(), before.cbegin()))
        return -1;
    return top;
}
