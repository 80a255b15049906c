#ifndef RACERESULTSXLSXWRITER_H
#define RACERESULTSXLSXWRITER_H

#include "raceresulttables.h"

#include <QString>
#include <QStringList>

class RaceCourse;

// The results as an Excel workbook: a sheet "Overall" in overall order, then
// a sheet per category in its own order, every sheet with the CSV's columns
// (doc/results.md). Ranks, laps and plain-number bibs are numbers, so that a
// spreadsheet sorts and sums them; times and gaps are text as the CSV writes
// them. The header row stays in view while scrolling.
//
// Cells are written as strings, never as formulas, so a name beginning with
// "=" needs no guard here as it does in the CSV.
class RaceResultsXlsxWriter
{
public:
    // Longest sheet name Excel opens, and longest text of one cell.
    static constexpr int MaxSheetName = 31;
    static constexpr int MaxCellText = 32767;

    // A sheet name Excel takes for `wanted`: none of []:*?/\ or control
    // characters, no apostrophe at either end, at most MaxSheetName
    // characters, and none of `taken` (Excel compares them ignoring case):
    // a number is added then.
    static QString sheetName(const QString &wanted, const QStringList &taken);

    // The whole file or nothing, as the CSV writer does. With a course that
    // has split points, a column per split point follows, as in the CSV, and
    // after them the CSV's status, penalty, net time and wave columns where
    // some rider has their data.
    bool write(const RaceResultTables &results, const QString &path, const RaceCourse *course = nullptr);
    QString errorString() const { return m_error; }

private:
    QString m_error;
};

#endif // RACERESULTSXLSXWRITER_H
