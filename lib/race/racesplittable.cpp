/*
 * Copies the latest splits of the given riders out of a course once, so that later lookups by
 * rider key need only the table's own data.
 */
#include "racesplittable.h"

#include "racecourse.h"

RaceSplitTable::RaceSplitTable(const RaceCourse *course, const QVector<RaceResultRow> &rows)
{
    if (!course)
        return;
    m_points = course->splitPoints();
    // Most races have no split point; they pay nothing here.
    if (m_points.isEmpty())
        return;
    m_latest.reserve(rows.size());
    for (const RaceResultRow &row : rows)
        m_latest.insert(row.key, course->latestSplits(row.key));
}

QVector<qint64> RaceSplitTable::latest(const QString &riderKey) const
{
    // The fallback has one -1 per point, so callers can index it like a stored entry.
    const auto found = m_latest.constFind(riderKey);
    return found != m_latest.constEnd() ? *found : QVector<qint64>(m_points.size(), -1);
}
