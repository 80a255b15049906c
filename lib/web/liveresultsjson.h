#ifndef LIVERESULTSJSON_H
#define LIVERESULTSJSON_H

#include "liveraceclock.h"
#include "racepassing.h"
#include "raceresultrow.h"
#include "racesplittable.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

// The live results as JSON for pages and other programs on the network
// (doc/live-results.md describes every field). Every time comes twice: in
// milliseconds for programs and as the race library writes it for people,
// so that no page formats a time or a gap by a rule of its own. A value that
// does not exist yet (no lap, no rank) is null, its text empty.
//
// Documents are compact: a text holding a line end is escaped inside its
// string, so a document is always one line, as a push event's data line
// must be.
class LiveResultsJson
{
public:
    // {"state": "none"|"running"|"stopped", "startMs", "clockMs", "clockText"}
    static QJsonObject race(const LiveRaceClock &clock);
    // One row of the ranking; the bib of a tag not on the start list is its
    // id as the race gives it. splitsMs: the rider's latest split at each
    // split point of the course (-1: none yet), empty without split points.
    static QJsonObject result(const RaceResultRow &row, const QVector<qint64> &splitsMs = QVector<qint64>());
    static QJsonArray results(const QVector<RaceResultRow> &rows, const RaceSplitTable &splits = RaceSplitTable());
    // The split points' names, in the order of the rows' split times.
    static QJsonArray splitPoints(const RaceSplitTable &splits);
    // One lap at the line; its time counts from the race's start.
    static QJsonObject passing(const RacePassing &passing, qint64 raceStartMs);
    static QJsonArray passings(const QVector<RacePassing> &newestFirst, qint64 raceStartMs);

    // {"race": {...}, "version": N, "splitPoints": [...], "results": [...]}
    static QByteArray resultsDocument(const LiveRaceClock &clock, const QVector<RaceResultRow> &rows, quint64 version,
                                      const RaceSplitTable &splits = RaceSplitTable());
    static QByteArray resultsDocument(const QJsonObject &race, const QJsonArray &results, quint64 version,
                                      const QJsonArray &points = QJsonArray());
    // {"race": {...}, "version": N}: the clock moved, the ranking did not.
    static QByteArray clockDocument(const LiveRaceClock &clock, quint64 version);
    // {"passings": [...]}, newest first; with `reset` the key "reset" tells
    // whether the list replaces the reader's (true) or goes on top of it.
    static QByteArray passingsDocument(const QVector<RacePassing> &newestFirst, qint64 raceStartMs);
    static QByteArray passingsDocument(const QVector<RacePassing> &newestFirst, qint64 raceStartMs, bool reset);
};

#endif // LIVERESULTSJSON_H
