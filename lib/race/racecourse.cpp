#include "racecourse.h"

#include "race.h"

#include <QSignalBlocker>

#include <algorithm>

RaceCourse::RaceCourse(Race *race, QObject *parent)
    : QObject(parent)
    , m_race(race)
{
}

RaceCourse::~RaceCourse() = default;

namespace {

// Readers and antennas remembered before the list starts afresh: more than a
// course ever has, unless every read names a reader of its own.
constexpr int MaxKnownPoints = 64;

} // namespace

void RaceCourse::setPointMap(const RacePointMap &map)
{
    m_map = map;
    m_known.clear();
    m_lastKnown = -1;
}

RaceTimingPoint RaceCourse::cachedPointOf(const RaceRead &read)
{
    // Reads come in runs from one reader and antenna: the last one first.
    if (m_lastKnown >= 0) {
        const KnownPoint &last = m_known.at(m_lastKnown);
        if (last.antenna == read.antenna && last.reader == read.reader)
            return last.point;
    }
    for (int i = 0; i < m_known.size(); ++i) {
        const KnownPoint &known = m_known.at(i);
        if (known.antenna == read.antenna && known.reader == read.reader) {
            m_lastKnown = i;
            return known.point;
        }
    }
    if (m_known.size() >= MaxKnownPoints)
        m_known.clear();
    m_known.append(KnownPoint{read.reader, read.antenna, pointOf(read)});
    m_lastKnown = m_known.size() - 1;
    return m_known.last().point;
}

bool RaceCourse::addRead(const RaceRead &read)
{
    return addReadAt(cachedPointOf(read), read);
}

bool RaceCourse::addReadAt(const RaceTimingPoint &point, const RaceRead &read)
{
    if (point.role == RaceTimingPoint::Finish)
        return m_race->addRead(read);
    if (!m_race->isRunning())
        return false;
    if (point.role == RaceTimingPoint::Start && !m_startPoints.contains(point.name))
        m_startPoints << point.name;
    Race *split = splitRaceFor(point.name);
    RaceRead at = read;
    // A second reader at the split may trail the first by a few ms.
    at.atMs = split->readTimeFor(read.atMs);
    return split->addRead(at);
}

Race *RaceCourse::splitRaceFor(const QString &point)
{
    auto found = m_splits.constFind(point);
    if (found != m_splits.constEnd())
        return found->get();
    auto split = std::make_shared<Race>();
    // A split has no finish of its own: the race's length is the finish line's.
    RaceSettings settings = m_race->settings();
    settings.length = RaceSettings::Open;
    split->setSettings(settings);
    split->setRiders(m_race->startList());
    split->start(m_race->startMs());
    connect(split.get(), &Race::passageAnnounced, this,
            [this, point](const QString &key, const RacePassage &passage) { emit splitAnnounced(point, key, passage); });
    connect(split.get(), &Race::resultsChanged, this, &RaceCourse::splitsChanged);
    m_splits.insert(point, split);
    m_splitOrder << point;
    return split.get();
}

void RaceCourse::recount(const RaceTimingPoint &point, qint64 startMs, const QVector<RaceRead> &reads)
{
    Race *race = point.role == RaceTimingPoint::Finish ? m_race : splitRaceFor(point.name);
    // The race refuses a read earlier than the one before; ties in a fixed
    // order, so the count does not depend on the order they came in.
    QVector<RaceRead> sorted = reads;
    std::sort(sorted.begin(), sorted.end(), [](const RaceRead &a, const RaceRead &b) {
        if (a.atMs != b.atMs)
            return a.atMs < b.atMs;
        if (a.reader != b.reader)
            return a.reader < b.reader;
        if (a.antenna != b.antenna)
            return a.antenna < b.antenna;
        return a.tagId < b.tagId;
    });
    // A race that was over stays over, its open passages announced.
    const bool running = m_race->isRunning();
    const qint64 stoppedMs = m_race->nowMs();
    {
        // Every passage would be announced again: those who listen hear of
        // the riders that changed instead.
        QSignalBlocker quiet(race);
        race->reset();
        race->start(startMs);
        for (const RaceRead &read : qAsConst(sorted))
            race->addRead(read);
        if (!running)
            race->stop(stoppedMs);
    }
    for (const RaceRiderLaps &rider : race->riders())
        emit race->resultsChanged(rider.key);
}

void RaceCourse::advance(qint64 nowMs)
{
    for (const QString &point : qAsConst(m_splitOrder))
        m_splits.value(point)->advance(nowMs);
}

void RaceCourse::stop(qint64 atMs)
{
    for (const QString &point : qAsConst(m_splitOrder))
        m_splits.value(point)->stop(atMs);
}

Race *RaceCourse::splitRace(const QString &point) const
{
    return m_splits.value(point).get();
}

QVector<RaceSplit> RaceCourse::splits(const QString &riderKey) const
{
    // The finish passages that start laps, in time order.
    QVector<qint64> crossings;
    for (const RacePassage &p : m_race->rider(riderKey).passages) {
        if (p.status == RacePassage::Counted)
            crossings << p.atMs;
    }
    QVector<RaceSplit> out;
    for (const QString &point : m_splitOrder) {
        for (const RacePassage &p : m_splits.value(point)->rider(riderKey).passages) {
            if (p.status != RacePassage::Counted)
                continue;
            RaceSplit split;
            split.point = point;
            split.passageId = p.id;
            split.atMs = p.atMs;
            const auto after = std::upper_bound(crossings.constBegin(), crossings.constEnd(), p.atMs);
            split.lap = int(after - crossings.constBegin());
            split.splitMs = p.atMs - (split.lap > 0 ? *(after - 1) : m_race->startMs());
            out << split;
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const RaceSplit &a, const RaceSplit &b) { return a.atMs < b.atMs; });
    return out;
}

QVector<qint64> RaceCourse::latestSplits(const QString &riderKey) const
{
    QVector<qint64> latest(m_splitOrder.size(), -1);
    for (const RaceSplit &split : splits(riderKey))
        latest[m_splitOrder.indexOf(split.point)] = split.splitMs;
    return latest;
}

QVector<RaceRiderLaps> RaceCourse::riders() const
{
    QVector<RaceRiderLaps> riders = m_race->riders();
    if (m_startPoints.isEmpty())
        return riders;
    for (RaceRiderLaps &rider : riders) {
        if (rider.startMs < 0)
            continue;
        for (const QString &point : m_startPoints) {
            const Race *start = splitRace(point);
            if (!start)
                continue;
            for (const RacePassage &p : start->rider(rider.key).passages) {
                if (p.status != RacePassage::Counted || p.atMs < rider.startMs)
                    continue;
                if (rider.netStartMs < 0 || p.atMs < rider.netStartMs)
                    rider.netStartMs = p.atMs;
                break;
            }
        }
    }
    return riders;
}

quint64 RaceCourse::revision() const
{
    quint64 revision = m_race->revision();
    for (const QString &point : m_startPoints) {
        if (const Race *start = splitRace(point))
            revision += start->revision();
    }
    return revision;
}
