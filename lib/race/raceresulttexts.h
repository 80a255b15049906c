#ifndef RACERESULTTEXTS_H
#define RACERESULTTEXTS_H

#include "raceresultrow.h"

#include <QString>
#include <QStringList>

class RaceSplitTable;

// The texts of a results row as the printed tables (PDF and web page) show
// it: rank, bib, name (an unknown tag named by its ids), the category when
// the table has that column, laps, total, best and last lap, gap, a time per
// split point of `splits`, then the flags. One place, so the two stay alike.
namespace RaceResultTexts {

QStringList cells(const RaceResultRow &row, bool withCategory, const RaceSplitTable &splits);
// "unknown", "suspect", "finished", those that hold, separated by a blank.
QString flags(const RaceResultRow &row);

} // namespace RaceResultTexts

#endif // RACERESULTTEXTS_H
