#ifndef RACERESULTSCSVWRITER_H
#define RACERESULTSCSVWRITER_H

#include "raceresulttables.h"
#include "racesplittable.h"

#include <QByteArray>
#include <QString>

class RaceCourse;

// The results as a CSV file for spreadsheets and other programs: one table in
// overall order with the category's rank and gap beside the overall ones
// (doc/results.md describes the columns). UTF-8 with a byte order mark, so
// that spreadsheets do not guess another encoding; fields separated by ";",
// lines ended by CR LF, as the lap export file is.
//
// With a course that has split points, one more column per split point
// follows, named after it: the rider's latest split time there. After them,
// each only where some rider has its data (so that a reader of the columns
// before finds them where they always were): "Status" and "Status reason"
// (DNS, DNF, DSQ), "Penalty" (a bonus negative) and "Penalty reasons",
// "Net time", "Wave".
class RaceResultsCsvWriter
{
public:
    static QByteArray format(const RaceResultTables &results, const RaceCourse *course = nullptr);
    // The same with the split times taken before (the live results' file).
    static QByteArray format(const RaceResultTables &results, const RaceSplitTable &splits);
    // Text from outside (bibs, names) as one field: quoted where needed,
    // and never read as a formula by a spreadsheet.
    static QString textField(const QString &text);

    // The whole file or nothing: written beside the target and renamed over
    // it, so that a full disk or a crash leaves the earlier file as it was.
    bool write(const RaceResultTables &results, const QString &path, const RaceCourse *course = nullptr);
    QString errorString() const { return m_error; }

private:
    QString m_error;
};

#endif // RACERESULTSCSVWRITER_H
