#ifndef RACERESULTTABLES_H
#define RACERESULTTABLES_H

#include "raceresultrow.h"

#include <QString>
#include <QStringList>
#include <QVector>

class RaceResults;

// The tables a results file shows, ranked already: the overall one and one
// per category. The writers take this rather than RaceResults itself, so
// that rows from elsewhere (an import, a test, a race of another engine) go
// out as they are given; RaceResults turns into it where a writer wants one.
struct RaceResultTables
{
    RaceResultTables() = default;
    // Implicit: every writer call that passes RaceResults stays as it was.
    RaceResultTables(const RaceResults &results); // NOLINT(google-explicit-constructor)
    // categories[i]'s rows are categoryTables[i].
    RaceResultTables(const QVector<RaceResultRow> &overall, const QStringList &categories,
                     const QVector<QVector<RaceResultRow>> &categoryTables);

    QVector<RaceResultRow> overall;
    QStringList categories;
    QVector<QVector<RaceResultRow>> categoryTables;

    // Empty for a category that is not there.
    QVector<RaceResultRow> category(const QString &name) const;
};

#endif // RACERESULTTABLES_H
