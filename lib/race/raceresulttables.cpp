/*
 * Copies the overall table and one table per category out of the race's results, so that a later
 * lookup by name reads these copies alone.
 */
#include "raceresulttables.h"

#include "raceresults.h"

RaceResultTables::RaceResultTables(const RaceResults &results)
    : overall(results.overall())
    , categories(results.categories())
{
    for (const QString &name : qAsConst(categories))
        categoryTables.append(results.category(name));
}

RaceResultTables::RaceResultTables(const QVector<RaceResultRow> &overall, const QStringList &categories,
                                   const QVector<QVector<RaceResultRow>> &categoryTables)
    : overall(overall)
    , categories(categories)
    , categoryTables(categoryTables)
{
}

QVector<RaceResultRow> RaceResultTables::category(const QString &name) const
{
    const int index = categories.indexOf(name);
    // A name listed without a table, where the two lists differ in length, also gives no rows.
    return index < 0 || index >= categoryTables.size() ? QVector<RaceResultRow>() : categoryTables.at(index);
}
