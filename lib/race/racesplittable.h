#ifndef RACESPLITTABLE_H
#define RACESPLITTABLE_H

#include "raceresultrow.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

class RaceCourse;

// Each rider's latest split time at each split point of a course, taken at
// one moment. A value, so it can go where the course cannot: to the threads
// that serve the live results, or into a results file written later.
class RaceSplitTable
{
public:
    RaceSplitTable() = default;
    // The course's split points as they are now (in the order the course
    // first saw them) and the latest split there of each of these riders.
    // No course, or one without split points, gives an empty table.
    RaceSplitTable(const RaceCourse *course, const QVector<RaceResultRow> &rows);

    QStringList points() const { return m_points; }
    bool isEmpty() const { return m_points.isEmpty(); }
    // The rider's latest split at each of points(), -1 where there is none
    // yet (also for a rider the table was not taken for).
    QVector<qint64> latest(const QString &riderKey) const;

    bool operator==(const RaceSplitTable &other) const
    {
        return m_points == other.m_points && m_latest == other.m_latest;
    }
    bool operator!=(const RaceSplitTable &other) const { return !(*this == other); }

private:
    QStringList m_points;
    QHash<QString, QVector<qint64>> m_latest;
};

#endif // RACESPLITTABLE_H
