#ifndef RACERESULTS_H
#define RACERESULTS_H

#include "raceresultrow.h"
#include "racerider.h"

#include <QString>
#include <QStringList>
#include <QVector>

// The results of a race, computed once from what each rider passed.
//
// Only Counted passages count: the first starts lap 1 and is no lap, every
// later one ends a lap (where the start is elsewhere, the first ends lap 1,
// timed from the rider's start). A rider's total (gun) time runs from their
// start (the race's gun, their wave's, their own) to their last counted
// passage, with their penalties and bonuses; net time runs from their own
// crossing of the start where there is one. Riders are ranked by more laps
// first, then by the shorter total time; riders with the same laps and time
// share a rank. Then come, unranked: riders without a counted passage, those
// the officials marked DNF, DSQ and DNS, and last the tags not on the start
// list (so that an organiser can give them to riders), by laps and time. A
// race without a start list ranks every tag.
// Riders that tie, and riders without a passage, are listed by bib (numbers
// in numeric order, before other bibs), then by key.
//
// The overall table holds every rider; there is one table per category in
// the order the categories first appear among the riders. Riders without a
// category (tags not on the start list, for one) are in the overall table
// only. Each table ranks and measures gaps against its own leader.
class RaceResults
{
public:
    RaceResults() = default;
    // raceStartMs: wall-clock milliseconds since the epoch, as passages are.
    RaceResults(const QVector<RaceRiderLaps> &riders, qint64 raceStartMs);

    qint64 raceStartMs() const { return m_raceStartMs; }
    QVector<RaceResultRow> overall() const { return m_overall; }
    QStringList categories() const { return m_categories; }
    // The table of one category; empty for a category no rider is in.
    QVector<RaceResultRow> category(const QString &name) const;

    // Race times as results show them: m:ss.s, h:mm:ss.s from an hour on,
    // tenths cut rather than rounded (as timing does: 59.99 s is not a
    // minute); a minus sign before a negative time. Empty for -1.
    static QString formatTime(qint64 ms);
    // The operator's race time back in milliseconds: "m:ss", "m:ss.s",
    // "h:mm:ss", "h:mm:ss.s" with one to three decimals, or plain seconds
    // ("75", "75.5"); spaces around it are fine. Fields after the first are
    // two digits below 60. -1 with *ok false for anything else, a negative
    // time included.
    static qint64 parseTime(const QString &text, bool *ok = nullptr);
    // "+2 laps", "+1 lap", "+0:12.3"; empty where the row has no gap, and
    // for every rider ranked first (riders tied for the lead included).
    static QString formatGap(const RaceResultRow &row);

private:
    static QVector<RaceResultRow> ranked(QVector<RaceResultRow> rows);

    qint64 m_raceStartMs = 0;
    QVector<RaceResultRow> m_overall;
    QStringList m_categories;
    QVector<QVector<RaceResultRow>> m_categoryTables;
};

#endif // RACERESULTS_H
