#ifndef RACERESULTTEXTS_H
#define RACERESULTTEXTS_H

#include "raceresultrow.h"

#include <QString>
#include <QStringList>
#include <QVector>

class RaceSplitTable;

// The texts of a results row as the outputs show it. The printed tables (PDF
// and web page) take cells(): rank (or the rider's status, "DNF"), bib, name
// (an unknown tag named by its ids), the category when the table has that
// column, the wave, laps, total, the net time, best and last lap, gap, a time
// per split point of `splits`, the flags, then the notes. One place, so the
// outputs stay alike.
namespace RaceResultTexts {

// What a race's rows hold beyond laps and times. Each gives the outputs a
// column of its own only where some row has it: results without them read
// as they always did, and no reader meets an empty column it never asked for.
struct Extras
{
    bool wave = false;    // some rider has a wave
    bool net = false;     // some rider has a net time
    bool status = false;  // some rider is DNS, DNF or DSQ
    bool penalty = false; // some rider has a penalty or a bonus

    static Extras of(const QVector<RaceResultRow> &rows);
    // Status reasons and penalties have their column in the printed tables.
    bool notes() const { return status || penalty; }
};

QStringList cells(const RaceResultRow &row, bool withCategory, const Extras &extras, const RaceSplitTable &splits);
// The rank, or the status of a rider who is not racing; empty when unranked.
QString rank(const RaceResultRow &row);
// "unknown", "suspect", "manual", "corrected", "finished", those that hold,
// separated by a blank (also class names on the web page).
QString flags(const RaceResultRow &row);
// A penalty's time, "0:30.0", a bonus's with a minus, "-0:10.0"; empty for
// none.
QString penaltyTime(qint64 ms);
// "+0:30.0 penalty", "-0:10.0 bonus"; empty for none.
QString penalty(qint64 ms);
// "DSQ: dangerous riding; +0:30.0 penalty (cut the course)": the status with
// its reason and the penalty with its reasons, those there are.
QString notes(const RaceResultRow &row);

} // namespace RaceResultTexts

#endif // RACERESULTTEXTS_H
