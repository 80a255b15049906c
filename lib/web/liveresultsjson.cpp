/*
 * Converts the clock, ranking, split times and passings of a race into JSON objects and wraps them
 * into compact documents. Small builders make one object per row or passing, array builders
 * collect them in the order given, and the document functions add the outer keys. Many times
 * appear twice, as a number for calculation and as text for display. The functions keep no state,
 * so their output depends on their arguments alone.
 */
#include "liveresultsjson.h"

#include "raceresults.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

// Milliseconds as a JSON number, null where the race library has none (-1).
QJsonValue msOrNull(qint64 ms)
{
    // Any negative value becomes null, so a reader cannot mistake a missing time for a real one.
    return ms < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(ms);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString stateName(LiveRaceClock::State state)
{
    switch (state) {
    case LiveRaceClock::Running:
        return QStringLiteral("running");
    case LiveRaceClock::Stopped:
        return QStringLiteral("stopped");
    case LiveRaceClock::NoRace:
        break;
    }
    // Reached for NoRace and for any value outside the enumeration.
    return QStringLiteral("none");
}

} // namespace

QJsonObject LiveResultsJson::race(const LiveRaceClock &clock)
{
    // Before a start the time fields are meaningless: they become null and the text empty, but the
    // keys stay, so the object has the same shape in each state.
    const bool started = clock.state != LiveRaceClock::NoRace;
    return {
        {QStringLiteral("state"), stateName(clock.state)},
        {QStringLiteral("startMs"), started ? QJsonValue(clock.startMs) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("clockMs"), started ? QJsonValue(clock.clockMs) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("clockText"), started ? RaceResults::formatTime(clock.clockMs) : QString()},
    };
}

QJsonObject LiveResultsJson::result(const RaceResultRow &row, const QVector<qint64> &splitsMs)
{
    QJsonArray splitMsArray;
    QJsonArray splitTexts;
    // Both arrays grow together, so index i names the same split in each. A missing split keeps
    // its place as null in the number array instead of moving later ones forward.
    for (qint64 split : splitsMs) {
        splitMsArray.append(msOrNull(split));
        splitTexts.append(RaceResults::formatTime(split));
    }
    // A rank of 0 or less means the row has none and is written as null.
    return {
        {QStringLiteral("rank"), row.rank > 0 ? QJsonValue(row.rank) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("bib"), row.shownBib()},
        {QStringLiteral("name"), row.name},
        {QStringLiteral("category"), row.category},
        {QStringLiteral("laps"), row.laps},
        {QStringLiteral("lastLapMs"), msOrNull(row.lastLapMs)},
        {QStringLiteral("lastLapText"), RaceResults::formatTime(row.lastLapMs)},
        {QStringLiteral("bestLapMs"), msOrNull(row.bestLapMs)},
        {QStringLiteral("bestLapText"), RaceResults::formatTime(row.bestLapMs)},
        {QStringLiteral("totalMs"), msOrNull(row.totalMs)},
        {QStringLiteral("totalText"), RaceResults::formatTime(row.totalMs)},
        {QStringLiteral("gapText"), RaceResults::formatGap(row)},
        {QStringLiteral("unknown"), row.unknown},
        {QStringLiteral("suspect"), row.suspect},
        {QStringLiteral("finished"), row.finished},
        {QStringLiteral("splitsMs"), splitMsArray},
        {QStringLiteral("splitsText"), splitTexts},
    };
}

QJsonArray LiveResultsJson::results(const QVector<RaceResultRow> &rows, const RaceSplitTable &splits)
{
    QJsonArray array;
    // Splits are looked up by the key of the row, not by its position, so the order of the ranking
    // does not matter to the lookup.
    for (const RaceResultRow &row : rows)
        array.append(result(row, splits.latest(row.key)));
    return array;
}

QJsonArray LiveResultsJson::splitPoints(const RaceSplitTable &splits)
{
    // Headings for the split columns. They travel apart from the rows, so a point can be announced
    // before any rider has a time there.
    return QJsonArray::fromStringList(splits.points());
}

QJsonObject LiveResultsJson::passing(const RacePassing &passing, qint64 raceStartMs)
{
    // The passing holds an absolute time and the output one relative to the start: a passing at
    // 75500 with a start at 10000 gives 65500. The start must therefore belong to the same race as
    // the passings.
    const qint64 atMs = passing.atMs - raceStartMs;
    return {
        {QStringLiteral("id"), passing.passageId},
        {QStringLiteral("atMs"), atMs},
        {QStringLiteral("atText"), RaceResults::formatTime(atMs)},
        {QStringLiteral("bib"), passing.shownBib()},
        {QStringLiteral("name"), passing.name},
        {QStringLiteral("lap"), passing.lap},
        {QStringLiteral("lapMs"), passing.lapMs},
        {QStringLiteral("lapText"), RaceResults::formatTime(passing.lapMs)},
    };
}

QJsonArray LiveResultsJson::passings(const QVector<RacePassing> &newestFirst, qint64 raceStartMs)
{
    QJsonArray array;
    for (const RacePassing &p : newestFirst)
        array.append(passing(p, raceStartMs));
    return array;
}

QByteArray LiveResultsJson::resultsDocument(const LiveRaceClock &clock, const QVector<RaceResultRow> &rows,
                                            quint64 version, const RaceSplitTable &splits)
{
    // Builds the parts and leaves the wrapping to the overload below, which publish() calls
    // directly with parts it has already built for its comparison.
    return resultsDocument(race(clock), results(rows, splits), version, splitPoints(splits));
}

QByteArray LiveResultsJson::resultsDocument(const QJsonObject &race, const QJsonArray &results, quint64 version,
                                            const QJsonArray &points)
{
    // QJsonObject keeps its keys sorted, so the order written here does not decide the order in
    // the output. The version is cast because QJsonValue has no constructor for quint64.
    return compact({
        {QStringLiteral("race"), race},
        {QStringLiteral("version"), qint64(version)},
        {QStringLiteral("splitPoints"), points},
        {QStringLiteral("results"), results},
    });
}

QByteArray LiveResultsJson::clockDocument(const LiveRaceClock &clock, quint64 version)
{
    // Carries the race object without rows or passings, which keeps it small when the time is all
    // that moved on.
    return compact({
        {QStringLiteral("race"), race(clock)},
        {QStringLiteral("version"), qint64(version)},
    });
}

QByteArray LiveResultsJson::passingsDocument(const QVector<RacePassing> &newestFirst, qint64 raceStartMs)
{
    // This form leaves out the reset key altogether, rather than writing it as false.
    return compact({{QStringLiteral("passings"), passings(newestFirst, raceStartMs)}});
}

QByteArray LiveResultsJson::passingsDocument(const QVector<RacePassing> &newestFirst, qint64 raceStartMs, bool reset)
{
    // The flag is passed through as given; nothing here checks it against the list, so the caller
    // must decide whether the passings replace or extend what the reader has.
    return compact({
        {QStringLiteral("passings"), passings(newestFirst, raceStartMs)},
        {QStringLiteral("reset"), reset},
    });
}
