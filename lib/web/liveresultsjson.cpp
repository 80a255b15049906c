/*
 * Writes the live results as JSON along two routes. One builds Qt JSON objects and prints them
 * whole; the other joins bytes already printed for each row, so that a publish prints only the
 * rows that changed. The rank stays out of those bytes and is put in front when a row goes into a
 * document, since it can change while the rest of the row does not. The size functions add up the
 * joined document's length without making it, so they have to count exactly what the append
 * functions write.
 */
#include "liveresultsjson.h"

#include "raceresults.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <charconv>

namespace {

// Milliseconds as a JSON number, null where the race library has none (-1).
QJsonValue msOrNull(qint64 ms)
{
    return ms < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(ms);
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
    return QStringLiteral("none");
}

QJsonValue rankValue(int rank)
{
    // A rank of 0 or below becomes null. rankSize() and appendRanked() apply the same rule to
    // bytes, so the three have to change together.
    return rank > 0 ? QJsonValue(rank) : QJsonValue(QJsonValue::Null);
}

QJsonObject withoutRank(const RaceResultRow &row, const QVector<qint64> &splitsMs)
{
    // The two split arrays run in parallel: the same index is the same split, once in milliseconds
    // and once as text.
    QJsonArray splitMsArray;
    QJsonArray splitTexts;
    for (qint64 split : splitsMs) {
        splitMsArray.append(msOrNull(split));
        splitTexts.append(RaceResults::formatTime(split));
    }
    return {
        {QStringLiteral("key"), row.key},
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

} // namespace

QJsonObject LiveResultsJson::race(const LiveRaceClock &clock)
{
    // Before the start the clock's numbers mean nothing, so they go out as null rather than as a 0
    // that would read as a real time.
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
    QJsonObject object = withoutRank(row, splitsMs);
    // The same members as rankedResult() gives, though that one puts the rank first, while
    // QJsonObject sorts its keys.
    object.insert(QStringLiteral("rank"), rankValue(row.rank));
    return object;
}

QJsonArray LiveResultsJson::results(const QVector<RaceResultRow> &rows, const RaceSplitTable &splits)
{
    QJsonArray array;
    for (const RaceResultRow &row : rows)
        array.append(result(row, splits.latest(row.key)));
    return array;
}

QJsonArray LiveResultsJson::splitPoints(const RaceSplitTable &splits)
{
    return QJsonArray::fromStringList(splits.points());
}

QJsonObject LiveResultsJson::passing(const RacePassing &passing, qint64 raceStartMs)
{
    // Passings carry wall-clock time; pages get race time. With a start at 1,000,000 and a passing
    // at 1,065,000, atMs is 65,000.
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

QByteArray LiveResultsJson::compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray LiveResultsJson::compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray LiveResultsJson::resultBytes(const RaceResultRow &row, const QVector<qint64> &splitsMs)
{
    return compact(withoutRank(row, splitsMs));
}

QByteArray LiveResultsJson::resultsDocument(const LiveRaceClock &clock, const QVector<RaceResultRow> &rows,
                                            quint64 version, const RaceSplitTable &splits)
{
    // The version is cast because QJsonValue has no constructor for an unsigned 64-bit integer.
    return compact(QJsonObject{
        {QStringLiteral("race"), race(clock)},
        {QStringLiteral("version"), qint64(version)},
        {QStringLiteral("splitPoints"), splitPoints(splits)},
        {QStringLiteral("results"), results(rows, splits)},
    });
}

namespace {

// What goes in front of a row's bytes: `{"rank":12,` or `{"rank":null,`,
// its opening brace in place of theirs. A row has a key at least, so its
// bytes are never an empty object.
constexpr char RankOpen[] = "{\"rank\":";
// sizeof counts the terminating zero too, hence the 1 less: 8 bytes.
constexpr int RankOpenSize = int(sizeof(RankOpen)) - 1;
constexpr int NoRankSize = 4; // null

int rankSize(int rank)
{
    if (rank <= 0)
        return NoRankSize;
    // One digit, plus one for each division by 10 that is still possible: 120, 12, 1 makes 3.
    int digits = 1;
    for (; rank >= 10; rank /= 10)
        ++digits;
    return digits;
}

// The rank's opening and a comma take the place of the bytes' own brace.
int rankedSize(int rank, const QByteArray &bytes)
{
    // For rank 12 and the 11 bytes {"key":"7"} this is 8 + 2 + 1 + 11 - 1 = 21, the length of
    // {"rank":12,"key":"7"}.
    return RankOpenSize + rankSize(rank) + 1 + int(bytes.size()) - 1;
}

void appendRanked(QByteArray *out, int rank, const QByteArray &bytes)
{
    out->append(RankOpen, RankOpenSize);
    if (rank > 0) {
        // Room enough for the 10 digits of the largest 32-bit int, so to_chars cannot run out of
        // space. It writes no terminating zero; the length comes from end.ptr.
        char digits[12];
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), rank);
        out->append(digits, int(end.ptr - digits));
    } else {
        out->append("null", NoRankSize);
    }
    out->append(',');
    // Skips the row's own opening brace, which RankOpen has already written; its closing brace
    // ends the joined object.
    out->append(bytes.constData() + 1, int(bytes.size()) - 1);
}

int arraySize(const QVector<QByteArray> &items)
{
    // Two brackets and a comma between neighbours: items of 5 and 7 bytes make 2 + 1 + 12 = 15.
    // qMax keeps an empty list at 2, where the comma count would otherwise be -1.
    int size = 2 + qMax(0, int(items.size()) - 1);
    for (const QByteArray &item : items)
        size += int(item.size());
    return size;
}

int rankedArraySize(const QVector<RaceResultRow> &rows, const QVector<QByteArray> &bytes)
{
    // The sum of arraySize(), with each row's rank counted in. Rows and bytes are paired by index,
    // so both lists must have the same order and length.
    int size = 2 + qMax(0, int(bytes.size()) - 1);
    for (int i = 0; i < int(bytes.size()); ++i)
        size += rankedSize(rows.at(i).rank, bytes.at(i));
    return size;
}

// Items one after another as those of an array, in one allocation: at
// 10,000 riders the document runs to megabytes.
void appendArray(QByteArray *out, const QVector<QByteArray> &items)
{
    out->reserve(out->size() + arraySize(items));
    out->append('[');
    for (int i = 0; i < int(items.size()); ++i) {
        if (i > 0)
            out->append(',');
        out->append(items.at(i));
    }
    out->append(']');
}

QByteArray resultsHead(const QByteArray &race, quint64 version, const QByteArray &points)
{
    // The race and the points go in as they are, so both must be complete JSON already. The head
    // stops right before the array's opening bracket.
    return "{\"race\":" + race + ",\"version\":" + QByteArray::number(version) + ",\"splitPoints\":" + points
         + ",\"results\":";
}

} // namespace

QByteArray LiveResultsJson::rankedResult(int rank, const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(rankedSize(rank, bytes));
    appendRanked(&out, rank, bytes);
    return out;
}

QByteArray LiveResultsJson::resultsDocument(const QByteArray &race, quint64 version, const QByteArray &points,
                                            const QVector<RaceResultRow> &rows, const QVector<QByteArray> &bytes)
{
    Q_ASSERT(rows.size() == bytes.size());
    QByteArray out = resultsHead(race, version, points);
    // rankedArraySize() covers both brackets; the 1 is the document's closing brace.
    out.reserve(out.size() + rankedArraySize(rows, bytes) + 1);
    out.append('[');
    for (int i = 0; i < int(bytes.size()); ++i) {
        if (i > 0)
            out.append(',');
        appendRanked(&out, rows.at(i).rank, bytes.at(i));
    }
    out.append("]}", 2);
    return out;
}

int LiveResultsJson::resultsDocumentSize(const QByteArray &race, quint64 version, const QByteArray &points,
                                         const QVector<RaceResultRow> &rows, const QVector<QByteArray> &bytes)
{
    // Only the short head is really built. The hub weighs this size against that of a changes
    // document, so any change to the layout in resultsDocument() has to be made here too.
    return int(resultsHead(race, version, points).size()) + rankedArraySize(rows, bytes) + 1;
}

QByteArray LiveResultsJson::changesDocument(quint64 version, quint64 base, const QByteArray &race,
                                            const QByteArray &points, const QVector<QByteArray> &rows,
                                            const QVector<Move> &moves, const QStringList &removed, int ranked,
                                            const QVector<Tie> &ties)
{
    QJsonArray moveArray;
    // A pair of the moved row's key and the key it goes after, null for the top: ["7",null], then
    // ["9","7"]. The order of the moves is kept, since a later one can name a row placed by an
    // earlier one.
    for (const Move &move : moves)
        moveArray.append(QJsonArray{move.key, move.first ? QJsonValue(QJsonValue::Null) : QJsonValue(move.after)});
    QJsonArray tieArray;
    for (const Tie &tie : ties)
        tieArray.append(QJsonArray{tie.key, tie.shares});
    // The base is the version this change builds on; rankingEvent() sends it only to a stream that
    // was last sent that version.
    QByteArray out = "{\"version\":" + QByteArray::number(version) + ",\"base\":" + QByteArray::number(base)
                   + ",\"race\":" + race;
    // Empty bytes mean that the points did not change, and the member is left out. A list that
    // became empty arrives as [] and is still written.
    if (!points.isEmpty())
        out += ",\"splitPoints\":" + points;
    out += ",\"rows\":";
    // These rows come with their ranks already in front, from rankedResult(), so they are joined
    // unchanged.
    appendArray(&out, rows);
    out += ",\"moves\":" + compact(moveArray) + ",\"removed\":" + compact(QJsonArray::fromStringList(removed))
         + ",\"ranked\":" + QByteArray::number(ranked) + ",\"ties\":" + compact(tieArray) + '}';
    return out;
}

QByteArray LiveResultsJson::clockDocument(const LiveRaceClock &clock, quint64 version)
{
    // The same race and version members as in the results document, without the ranking, for when
    // only the clock moved.
    return compact(QJsonObject{
        {QStringLiteral("race"), race(clock)},
        {QStringLiteral("version"), qint64(version)},
    });
}

QByteArray LiveResultsJson::passingsDocument(const QVector<RacePassing> &newestFirst, qint64 raceStartMs)
{
    return compact(QJsonObject{{QStringLiteral("passings"), passings(newestFirst, raceStartMs)}});
}

QByteArray LiveResultsJson::passingsDocument(const QVector<RacePassing> &newestFirst, qint64 raceStartMs, bool reset)
{
    // The reset flag goes out as the caller gives it; nothing here checks it against the list.
    return compact(QJsonObject{
        {QStringLiteral("passings"), passings(newestFirst, raceStartMs)},
        {QStringLiteral("reset"), reset},
    });
}
