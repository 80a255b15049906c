#ifndef LIVERESULTSJSON_H
#define LIVERESULTSJSON_H

#include "liveraceclock.h"
#include "racepassing.h"
#include "raceresultrow.h"
#include "racesplittable.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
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
    // id as the race gives it, and "key" is the rider's key, which no other
    // row of the race has. splitsMs: the rider's latest split at each
    // split point of the course (-1: none yet), empty without split points.
    static QJsonObject result(const RaceResultRow &row, const QVector<qint64> &splitsMs = QVector<qint64>());
    static QJsonArray results(const QVector<RaceResultRow> &rows, const RaceSplitTable &splits = RaceSplitTable());
    // The split points' names, in the order of the rows' split times.
    static QJsonArray splitPoints(const RaceSplitTable &splits);
    // One lap at the line; its time counts from the race's start.
    static QJsonObject passing(const RacePassing &passing, qint64 raceStartMs);
    static QJsonArray passings(const QVector<RacePassing> &newestFirst, qint64 raceStartMs);

    // One row as compact bytes, all of it but its rank: a rider passed by
    // others keeps his bytes, since only his place changed. Made once for as
    // long as the row stays the same.
    static QByteArray resultBytes(const RaceResultRow &row, const QVector<qint64> &splitsMs = QVector<qint64>());
    // Those bytes with the rank (0: none, null) put in front: the row as the
    // documents hold it, with no byte of it written anew.
    static QByteArray rankedResult(int rank, const QByteArray &bytes);
    static QByteArray compact(const QJsonObject &object);
    static QByteArray compact(const QJsonArray &array);

    // {"race": {...}, "version": N, "splitPoints": [...], "results": [...]},
    // every part of it written anew.
    static QByteArray resultsDocument(const LiveRaceClock &clock, const QVector<RaceResultRow> &rows, quint64 version,
                                      const RaceSplitTable &splits = RaceSplitTable());
    // The same put together from its parts in bytes (race and points as
    // compact() makes them, each row as resultBytes() does, its rank from
    // `rows`, whose order it has): the rows are copied, never parsed or
    // written anew.
    static QByteArray resultsDocument(const QByteArray &race, quint64 version, const QByteArray &points,
                                      const QVector<RaceResultRow> &rows, const QVector<QByteArray> &bytes);
    // Its size, without putting it together.
    static int resultsDocumentSize(const QByteArray &race, quint64 version, const QByteArray &points,
                                   const QVector<RaceResultRow> &rows, const QVector<QByteArray> &bytes);

    // Where a row goes in a change: right after the row of `after`, or
    // first when `first` is set.
    struct Move
    {
        QString key;
        QString after;
        bool first = false;
    };
    // A row that came to share the rank of the row before it (`shares`),
    // or no longer does.
    struct Tie
    {
        QString key;
        bool shares = false;
    };
    // {"version": N, "base": B, "race": {...}, "splitPoints": [...] (only
    // when `points` is not empty), "rows": [...], "moves": [[key, after or
    // null], ...], "removed": [keys], "ranked": R, "ties": [[key, shares],
    // ...]}: what turns the ranking of version B into that of N. The rows
    // go in as rankedResult() makes them. Ranks come from places: each of
    // the first R rows ranks place + 1 or, where it shares, as the row
    // before it; the others have none.
    static QByteArray changesDocument(quint64 version, quint64 base, const QByteArray &race, const QByteArray &points,
                                      const QVector<QByteArray> &rows, const QVector<Move> &moves,
                                      const QStringList &removed, int ranked, const QVector<Tie> &ties);
    // {"race": {...}, "version": N}: the clock moved, the ranking did not.
    static QByteArray clockDocument(const LiveRaceClock &clock, quint64 version);
    // {"passings": [...]}, newest first; with `reset` the key "reset" tells
    // whether the list replaces the reader's (true) or goes on top of it.
    static QByteArray passingsDocument(const QVector<RacePassing> &newestFirst, qint64 raceStartMs);
    static QByteArray passingsDocument(const QVector<RacePassing> &newestFirst, qint64 raceStartMs, bool reset);
};

#endif // LIVERESULTSJSON_H
