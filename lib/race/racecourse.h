#ifndef RACECOURSE_H
#define RACECOURSE_H

#include "racepointmap.h"
#include "raceread.h"
#include "racerider.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class Race;

// The timing points of a course around one race. Reads at a finish point go
// to the race itself, however many readers and antennas make them: the lap
// rule runs across all of them, so a passage two readers see counts once.
// Each split point has a race of its own with the race's settings and riders,
// whose passages are the split passings; so two readers at one split count a
// passage once too. A start point is counted as a split is; its passings give
// the riders' net start. A split's time runs from the rider's last counted finish
// passage before it.
//
// The split races are made at their first read, started at the race's start,
// so a race rebuilt from the same reads in the same order has the same split
// passages and ids.
class RaceCourse : public QObject
{
    Q_OBJECT

public:
    // The race stays the caller's; it has its settings and riders before the
    // first split read comes.
    explicit RaceCourse(Race *race, QObject *parent = nullptr);
    ~RaceCourse() override;

    Race *race() const { return m_race; }

    void setPointMap(const RacePointMap &map);
    const RacePointMap &pointMap() const { return m_map; }
    RaceTimingPoint pointOf(const RaceRead &read) const { return m_map.pointFor(read.reader, read.antenna); }

    // A read at the point its reader and antenna belong to; false when refused.
    bool addRead(const RaceRead &read);
    // A read at a point named by its source (another machine's passing).
    bool addReadAt(const RaceTimingPoint &point, const RaceRead &read);
    // Counts a point's reads afresh, from startMs, in time order whatever
    // order they are given in: for reads that came in late. The point's
    // corrections go with it; a race that was over stays over.
    void recount(const RaceTimingPoint &point, qint64 startMs, const QVector<RaceRead> &reads);
    void advance(qint64 nowMs);
    void stop(qint64 atMs);

    // The race's riders with their net start: their first counted passage
    // at a start point at or after their own start (-1 where none).
    QVector<RaceRiderLaps> riders() const;
    // Goes up with every change of what riders() gives.
    quint64 revision() const;
    bool isStartPoint(const QString &point) const { return m_startPoints.contains(point); }

    // Split points (start points among them) in the order of their first read.
    QStringList splitPoints() const { return m_splitOrder; }
    Race *splitRace(const QString &point) const;
    // The rider's split passings (counted ones) in time order.
    QVector<RaceSplit> splits(const QString &riderKey) const;
    // The latest split at each of splitPoints() (-1: none yet).
    QVector<qint64> latestSplits(const QString &riderKey) const;

signals:
    // A split passing got its time.
    void splitAnnounced(const QString &point, const QString &riderKey, const RacePassage &passage);
    // A rider's splits changed other than by an announcement.
    void splitsChanged(const QString &riderKey);

private:
    Race *splitRaceFor(const QString &point);
    RaceTimingPoint cachedPointOf(const RaceRead &read);

    Race *m_race;
    RacePointMap m_map;
    // The point of each reader and antenna seen since the map was set: a
    // race has a handful of them and every read asks, and the map's answer
    // for a reader nobody placed is a name made afresh each time.
    struct KnownPoint
    {
        QString reader;
        int antenna = -1;
        RaceTimingPoint point;
    };
    QVector<KnownPoint> m_known;
    int m_lastKnown = -1;
    QHash<QString, std::shared_ptr<Race>> m_splits;
    QStringList m_splitOrder;
    QStringList m_startPoints;
};

#endif // RACECOURSE_H
