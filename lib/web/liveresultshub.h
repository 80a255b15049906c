#ifndef LIVERESULTSHUB_H
#define LIVERESULTSHUB_H

#include "liveraceclock.h"
#include "racepassing.h"
#include "race.h"
#include "raceresults.h"
#include "racesplittable.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

// What the live results show at one moment. Never changed once published:
// server threads read it without a lock while the next one is made (the
// whole results document, made on first ask, behind a once-flag).
struct LiveResultsSnapshot
{
    quint64 version = 0;         // grows by one with each publish that changed something
    quint64 clockVersion = 0;    // the version at which the race clock last changed
    quint64 resultsVersion = 0;  // ... the ranking
    quint64 passingsVersion = 0; // ... the latest passings

    LiveRaceClock clock;
    RaceResults results;
    RaceSplitTable splits;         // empty where the course has no split point
    QVector<RacePassing> passings; // newest first

    QByteArray clockJson; // LiveResultsJson::clockDocument of this version
    // LiveResultsJson::changesDocument from the version before to this one,
    // where this version changed the ranking; empty otherwise, where keys
    // are not unique (no page could tell the rows apart), and where the
    // ranks do not follow from the places (no page could make them).
    QByteArray changesJson;
    // LiveResultsJson::resultsDocument of this version, put together from
    // the rows' bytes the first time someone asks.
    QByteArray resultsJson() const;
    int resultsSize = 0; // resultsJson().size(), known without making it

    // What the next publish builds on: each row's bytes are written once
    // and shared by the versions after it for as long as the row stays.
    QVector<RaceResultRow> rows;  // results.overall()
    QVector<QByteArray> rowsJson; // LiveResultsJson::resultBytes of each of rows, their ranks left out
    QHash<QString, int> places;   // a rider's key -> index in rows
    bool keysUnique = true;
    QByteArray raceJson;   // LiveResultsJson::race, compact
    QByteArray pointsJson; // LiveResultsJson::splitPoints, compact

private:
    mutable std::once_flag m_resultsMade;
    mutable QByteArray m_resultsJson;
};

// Hands the race's live results from the race's thread to the threads that
// serve them. The publisher swaps in a new immutable snapshot and wakes the
// readers; it never waits for one, however slow its client. A reader that
// falls behind finds only the newest snapshot: the versions in between are
// skipped, nothing queues up.
class LiveResultsHub
{
public:
    using Snapshot = std::shared_ptr<const LiveResultsSnapshot>;

    LiveResultsHub();
    LiveResultsHub(const LiveResultsHub &) = delete;
    LiveResultsHub &operator=(const LiveResultsHub &) = delete;

    // The race as it stands: its clock, its results and its latest passings
    // (newest first, as many as pages should show). The documents are made
    // here, on the caller's thread, the lock held only for the swap: only
    // rows that changed since the last publish are written anew, and the
    // whole results document waits until a client asks for it. A
    // publish that changes nothing (the same clock, ranking and passings)
    // keeps the version and wakes nobody. The split times go with the
    // ranking: a change in them is a change of the results.
    void publish(const LiveRaceClock &clock, const RaceResults &results, const QVector<RacePassing> &newestFirst,
                 const RaceSplitTable &splits = RaceSplitTable());

    // The same for a race as it stands at nowMs (a running race's clock goes
    // on between reads; a stopped one's stays where it stopped). Both front
    // ends publish through this, so that the pages show the same race. With
    // the race's course, the split times at its split points go with it.
    void publishRace(const Race *race, qint64 nowMs, int passingsShown = DefaultPassingsShown,
                     const RaceCourse *course = nullptr);
    // The clock publishRace shows: for a front end that has the race's
    // results and passings at hand already and calls publish() with them.
    static LiveRaceClock clockOf(const Race *race, qint64 nowMs);
    static constexpr int DefaultPassingsShown = 20;
    Snapshot snapshot() const;
    quint64 version() const;

    // Waits until a version newer than `seen` is published, `timeoutMs` pass,
    // or `cancel` is set and wakeAll() is called; returns the snapshot of
    // that moment (the same version as `seen` after a timeout).
    Snapshot waitForNewer(quint64 seen, int timeoutMs, const std::atomic<bool> *cancel = nullptr) const;
    // Wakes every waiter to look at its cancel flag.
    void wakeAll() const;

    // How many passings `after` has on top of `before`, when it is `before`
    // with new ones on top and perhaps its oldest cut off; -1 when the list
    // was rewritten otherwise (a correction moved, deleted or slipped in a
    // lap), so that a reader has to take the whole list anew.
    static int passingsAdded(const QVector<RacePassing> &before, const QVector<RacePassing> &after);

    // What a push stream that sent `sent` last gets of the ranking and the
    // clock of `now`: the change ("changes") when `now` is the very next
    // version and its change is smaller than the whole document; the whole
    // document ("results") when the ranking changed otherwise, since the
    // changes in between are not kept; the clock alone ("clock") when only
    // that moved; nothing (an empty name) when neither did.
    struct Event
    {
        QByteArray name;
        QByteArray data;
    };
    static Event rankingEvent(const LiveResultsSnapshot &sent, const LiveResultsSnapshot &now);

private:
    std::mutex m_publishing; // one publish at a time
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Snapshot m_current;
};

#endif // LIVERESULTSHUB_H
