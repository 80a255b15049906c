#include "liveresultshub.h"

#include "liveresultsjson.h"

#include <algorithm>
#include <chrono>

namespace {

// What the bytes of a row hold: two rows alike here have the same bytes.
// Fields only the program itself uses (the tags read, the time of day of
// the last passage) change no page. Nor is the rank in them: it follows
// from the row's place, which a change tells by its moves, so that a rider
// passing a hundred others does not send their rows again.
bool sameShown(const RaceResultRow &a, const RaceResultRow &b)
{
    return a.laps == b.laps && a.totalMs == b.totalMs && a.lastLapMs == b.lastLapMs
        && a.bestLapMs == b.bestLapMs && a.gap == b.gap && a.gapLaps == b.gapLaps && a.gapMs == b.gapMs
        && a.unknown == b.unknown && a.suspect == b.suspect && a.finished == b.finished && a.key == b.key
        && a.bib == b.bib && a.name == b.name && a.category == b.category;
}

// The indexes of one longest strictly increasing subsequence of `values`,
// in O(n log n): the rows that keep their order, so that only the others
// need to move.
QVector<int> longestIncreasing(const QVector<int> &values)
{
    QVector<int> tails;               // tails[k]: index ending the best run of length k + 1
    QVector<int> before(values.size(), -1); // the index before each in its run
    for (int i = 0; i < int(values.size()); ++i) {
        const auto at = std::lower_bound(tails.cbegin(), tails.cend(), values.at(i),
                                         [&values](int index, int value) { return values.at(index) < value; });
        const int length = int(at - tails.cbegin());
        if (length > 0)
            before[i] = tails.at(length - 1);
        if (length == tails.size())
            tails.append(i);
        else
            tails[length] = i;
    }
    QVector<int> run(tails.size());
    for (int k = int(tails.size()) - 1, i = tails.isEmpty() ? -1 : tails.last(); k >= 0; --k, i = before.at(i))
        run[k] = i;
    return run;
}

// Ranks as a page makes them from places: each of the first `ranked`
// rows ranks place + 1, or as the row before it where it shares that
// one's rank; the rows after them have none. Whether a row shares holds
// however many riders pass the two, so that a change tells only the rows
// that came to share or ceased to, where a rank or a place for each tie
// would change with every pass above it: in a mass field timed to the
// millisecond, riders on the same lap share a time by the thousand.
int rankedRows(const QVector<RaceResultRow> &rows)
{
    int ranked = int(rows.size());
    while (ranked > 0 && rows.at(ranked - 1).rank <= 0)
        --ranked;
    return ranked;
}

bool sharesRank(const QVector<RaceResultRow> &rows, int place, int ranked)
{
    return place > 0 && place < ranked && rows.at(place).rank > 0 && rows.at(place).rank == rows.at(place - 1).rank;
}

// Whether a page gets the rank of the row at `place` right that way; with
// the race's rules it always does.
bool rankFromPlace(const QVector<RaceResultRow> &rows, int place, int ranked)
{
    if (place >= ranked)
        return rows.at(place).rank <= 0;
    return rows.at(place).rank == place + 1 || sharesRank(rows, place, ranked);
}

// The ranking of `next` against that of `before`: fills in next's row
// bytes, places and whether its keys are unique, and tells what a page
// holding `before` must do to show `next`.
struct RankingChange
{
    QVector<int> rows; // indexes in next of rows written anew: changed, or new
    QVector<LiveResultsJson::Move> moves;
    QStringList removed;
    int ranked = 0;
    QVector<LiveResultsJson::Tie> ties; // rows that came to share a rank, or ceased to
    bool ranks = false;        // a row kept its bytes but not its rank
    bool ranksFromPlaces = true; // false: no page could make the ranks from places and ties
    bool any() const
    {
        return !rows.isEmpty() || !moves.isEmpty() || !removed.isEmpty() || !ties.isEmpty() || ranks;
    }
};

RankingChange compare(const LiveResultsSnapshot &before, LiveResultsSnapshot &next)
{
    RankingChange change;
    const QVector<RaceResultRow> &rows = next.rows;
    const QVector<RaceResultRow> &old = before.rows;
    const int count = int(rows.size());

    // Where each row was: mostly where it is now, so a look at the same
    // place comes before a look-up by key.
    QVector<int> from(count, -1);
    bool samePlaces = count == old.size();
    for (int i = 0; i < count; ++i) {
        if (i < old.size() && rows.at(i).key == old.at(i).key)
            from[i] = i;
        else
            samePlaces = false;
    }
    if (samePlaces) {
        next.places = before.places;
        next.keysUnique = before.keysUnique;
    } else {
        next.places.reserve(count);
        for (int i = 0; i < count; ++i)
            next.places.insert(rows.at(i).key, i);
        next.keysUnique = next.places.size() == count;
        for (int i = 0; i < count; ++i) {
            if (from.at(i) < 0)
                from[i] = before.places.value(rows.at(i).key, -1);
        }
    }

    const bool noSplits = before.splits.isEmpty() && next.splits.isEmpty();
    change.ranked = rankedRows(rows);
    const int oldRanked = rankedRows(old);
    next.rowsJson.resize(count);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const RaceResultRow &row = rows.at(i);
        const int j = from.at(i);
        if (!rankFromPlace(rows, i, change.ranked))
            change.ranksFromPlaces = false;
        // A new row shares no rank until a change says so.
        const bool shares = sharesRank(rows, i, change.ranked);
        if (shares != (j >= 0 && sharesRank(old, j, oldRanked)))
            change.ties.append({row.key, shares});
        if (j >= 0) {
            ++kept;
            if (row.rank != old.at(j).rank)
                change.ranks = true;
            const bool sameSplits = noSplits || next.splits.latest(row.key) == before.splits.latest(row.key);
            if (sameSplits && sameShown(row, old.at(j))) {
                next.rowsJson[i] = before.rowsJson.at(j);
                continue;
            }
        }
        next.rowsJson[i] = LiveResultsJson::resultBytes(row, next.splits.latest(row.key));
        change.rows.append(i);
    }
    if (kept < old.size()) {
        for (const RaceResultRow &row : old) {
            if (!next.places.contains(row.key))
                change.removed.append(row.key);
        }
    }
    if (samePlaces)
        return change;

    // Rows on a longest run of old places in the new order stay where they
    // are; each of the others, new ones included, goes after the row now
    // before it, in the new order, which leaves the page in the new order
    // with the fewest moves.
    QVector<int> keptAt;  // indexes in next of rows that were there before
    QVector<int> oldAt;   // ... and their places then
    for (int i = 0; i < count; ++i) {
        if (from.at(i) >= 0) {
            keptAt.append(i);
            oldAt.append(from.at(i));
        }
    }
    QVector<bool> stays(count, false);
    for (int k : longestIncreasing(oldAt))
        stays[keptAt.at(k)] = true;
    for (int i = 0; i < count; ++i) {
        if (stays.at(i))
            continue;
        LiveResultsJson::Move move;
        move.key = rows.at(i).key;
        move.first = i == 0;
        if (i > 0)
            move.after = rows.at(i - 1).key;
        change.moves.append(move);
    }
    return change;
}

int documentSize(const LiveResultsSnapshot &snapshot)
{
    return LiveResultsJson::resultsDocumentSize(snapshot.raceJson, snapshot.version, snapshot.pointsJson,
                                                snapshot.rows, snapshot.rowsJson);
}

} // namespace

QByteArray LiveResultsSnapshot::resultsJson() const
{
    std::call_once(m_resultsMade, [this] {
        m_resultsJson = LiveResultsJson::resultsDocument(raceJson, version, pointsJson, rows, rowsJson);
    });
    return m_resultsJson;
}

LiveResultsHub::LiveResultsHub()
{
    auto first = std::make_shared<LiveResultsSnapshot>();
    first->raceJson = LiveResultsJson::compact(LiveResultsJson::race(first->clock));
    first->pointsJson = LiveResultsJson::compact(LiveResultsJson::splitPoints(first->splits));
    first->clockJson = LiveResultsJson::clockDocument(first->clock, 0);
    first->resultsSize = documentSize(*first);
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
    std::lock_guard<std::mutex> publishing(m_publishing);
    const Snapshot before = snapshot();

    auto next = std::make_shared<LiveResultsSnapshot>();
    next->clock = clock;
    next->results = results;
    next->splits = splits;
    next->passings = newestFirst;
    next->rows = results.overall();
    next->raceJson = LiveResultsJson::compact(LiveResultsJson::race(clock));
    // A split point without a time yet changes no row, only the headings.
    const bool pointsChanged = splits.points() != before->splits.points();
    next->pointsJson =
        pointsChanged ? LiveResultsJson::compact(LiveResultsJson::splitPoints(splits)) : before->pointsJson;
    const RankingChange change = compare(*before, *next);

    const bool clockChanged = next->raceJson != before->raceJson;
    const bool resultsChanged = change.any() || pointsChanged;
    const bool passingsChanged = next->passings != before->passings;
    if (!clockChanged && !resultsChanged && !passingsChanged)
        return;

    next->version = before->version + 1;
    next->clockVersion = clockChanged ? next->version : before->clockVersion;
    next->resultsVersion = resultsChanged ? next->version : before->resultsVersion;
    next->passingsVersion = passingsChanged ? next->version : before->passingsVersion;
    next->clockJson = LiveResultsJson::clockDocument(clock, next->version);
    next->resultsSize = documentSize(*next);
    if (resultsChanged && next->keysUnique && before->keysUnique && change.ranksFromPlaces) {
        QVector<QByteArray> rows;
        rows.reserve(change.rows.size());
        for (int i : change.rows)
            rows.append(LiveResultsJson::rankedResult(next->rows.at(i).rank, next->rowsJson.at(i)));
        next->changesJson =
            LiveResultsJson::changesDocument(next->version, before->version, next->raceJson,
                                             pointsChanged ? next->pointsJson : QByteArray(), rows, change.moves,
                                             change.removed, change.ranked, change.ties);
    }

    {
        std::lock_guard<std::mutex> lock(m_mutex);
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

LiveResultsHub::Event LiveResultsHub::rankingEvent(const LiveResultsSnapshot &sent, const LiveResultsSnapshot &now)
{
    if (now.resultsVersion != sent.resultsVersion) {
        // The change of `now` is against the version just before it, and
        // only a stream that was sent that one can apply it.
        const bool next = now.version == sent.version + 1;
        if (next && !now.changesJson.isEmpty() && now.changesJson.size() < now.resultsSize)
            return {QByteArrayLiteral("changes"), now.changesJson};
        return {QByteArrayLiteral("results"), now.resultsJson()};
    }
    if (now.clockVersion != sent.clockVersion)
        return {QByteArrayLiteral("clock"), now.clockJson};
    return {};
}
