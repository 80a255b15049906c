/*
 * Checks the JSON written for live race results: whole results, clock, passings and change
 * documents, and the smaller pieces they are put together from. Fixture riders are turned into
 * result rows or passings, those are written as JSON objects or bytes, and the output is read back
 * and compared key by key. Bytes are looked at directly only where their size or their line ends
 * matter. A test with a _data() twin runs once for each row the twin adds. Each test builds its
 * own input, so none depends on another having run.
 */
#include "liveresultsjson.h"

#include "liveresultsfixture.h"
#include "../race/raceresultsfixture.h"

#include <QJsonDocument>
#include <QSet>
#include <QtTest>

using namespace LiveResultsFixture;

namespace {

// A document that cannot be read, or is not an object, does not stop the test here: it is logged
// with its bytes and comes back as an empty object, so the caller's comparison fails with the
// cause already in the log.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning() << "not a JSON object:" << error.errorString() << json;
    return document.object();
}

// As a set, because the order of keys carries no meaning in JSON. Comparing whole sets fails on an
// extra key as well as on a missing one.
QSet<QString> keysOf(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

// Gives the first row with this bib, or an empty object if there is none. Reading a key from the
// empty object gives an undefined value, for which isNull() is false, so a row that is not there
// cannot pass a check for null.
QJsonObject rowOfBib(const QJsonArray &rows, const QString &bib)
{
    for (const QJsonValue &row : rows) {
        if (row.toObject().value(QStringLiteral("bib")).toString() == bib)
            return row.toObject();
    }
    return QJsonObject();
}

} // namespace

// Qt Test calls the private slots by themselves and pairs each one with its _data() twin by name,
// so both must be renamed together. There is no init() or cleanup(): whatever a test needs it
// makes locally.
class tst_LiveResultsJson : public QObject
{
    Q_OBJECT

private slots:
    void race_data();
    void race();
    void documentedFields();
    void resultRows_data();
    void resultRows();
    void tiedLeadersShowNoGap();
    void rankGoesInFrontOfTheRow_data();
    void rankGoesInFrontOfTheRow();
    void documentFromRowBytesIsTheWrittenOne();
    void missingTimesAreNull();
    void splitTimesFollowTheirPoints();
    void passingsNewestFirstFromTheStart();
    void documentsAreOneLine();
    void documentsCarryTheirVersion();
};

void tst_LiveResultsJson::race_data()
{
    // The state travels as an int, which QTest can store and print without the enum being
    // registered as a metatype; race() casts it back.
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("clockMs");
    QTest::addColumn<QString>("stateName");
    QTest::addColumn<QString>("clockText");

    // The clock holds 5000 ms here, so the empty text and the nulls must come from the state and
    // not from a clock that happens to be zero. "at the start" is the opposite case: a real zero
    // is shown as 0:00.0.
    QTest::newRow("no race") << int(LiveRaceClock::NoRace) << qint64(5000) << "none" << "";
    // 754321 ms is 12 min 34.321 s, so 12:34.3.
    QTest::newRow("running") << int(LiveRaceClock::Running) << qint64(754321) << "running" << "12:34.3";
    QTest::newRow("at the start") << int(LiveRaceClock::Running) << qint64(0) << "running" << "0:00.0";
    // Tenths cut, not rounded, as every race time.
    QTest::newRow("stopped past the hour")
        << int(LiveRaceClock::Stopped) << qint64(3723499) << "stopped" << "1:02:03.4";
}

void tst_LiveResultsJson::race()
{
    QFETCH(int, state);
    QFETCH(qint64, clockMs);
    QFETCH(QString, stateName);
    QFETCH(QString, clockText);

    // running() fills in the start and the clock; only the state is replaced afterwards, so the
    // row without a race still carries times that must not be written.
    LiveRaceClock clock = running(clockMs);
    clock.state = LiveRaceClock::State(state);
    const QJsonObject race = LiveResultsJson::race(clock);

    QCOMPARE(race.value(QStringLiteral("state")).toString(), stateName);
    QCOMPARE(race.value(QStringLiteral("clockText")).toString(), clockText);
    if (clock.state == LiveRaceClock::NoRace) {
        // Nothing of a race that is not there, not even a zero.
        QVERIFY(race.value(QStringLiteral("startMs")).isNull());
        QVERIFY(race.value(QStringLiteral("clockMs")).isNull());
    } else {
        // JSON numbers are read as doubles. Whole milliseconds stay exact in a double up to 2^53,
        // so casting back to qint64 loses nothing.
        QCOMPARE(qint64(race.value(QStringLiteral("startMs")).toDouble()), Start);
        QCOMPARE(qint64(race.value(QStringLiteral("clockMs")).toDouble()), clockMs);
    }
}

void tst_LiveResultsJson::documentedFields()
{
    // doc/live-results.md lists these; pages read them by name.
    const QVector<RaceRiderLaps> field = riders();
    // The fixture's results() needs its namespace here: the local variable of the same name is
    // already in scope inside its own initializer and would hide the function.
    const QJsonObject results =
        parse(LiveResultsJson::resultsDocument(running(1000), LiveResultsFixture::results(field).overall(), 3));
    QCOMPARE(keysOf(results), (QSet<QString>{"race", "version", "splitPoints", "results"}));
    QCOMPARE(keysOf(results.value(QStringLiteral("race")).toObject()),
             (QSet<QString>{"state", "startMs", "clockMs", "clockText"}));
    // Every row must have the full set of keys, also the rider not seen and the unknown tag. What
    // a row lacks is written as null or as an empty text, not left out.
    for (const QJsonValue &row : results.value(QStringLiteral("results")).toArray()) {
        QCOMPARE(keysOf(row.toObject()),
                 (QSet<QString>{"rank", "key", "bib", "name", "category", "laps", "lastLapMs", "lastLapText",
                                "bestLapMs", "bestLapText", "totalMs", "totalText", "gapText", "unknown", "suspect",
                                "finished", "splitsMs", "splitsText"}));
    }
    const QJsonObject passings = parse(LiveResultsJson::passingsDocument(LiveResultsFixture::passings(field), Start));
    // Called without its third argument, passingsDocument() writes no "reset" key;
    // documentsCarryTheirVersion() asks for one.
    QCOMPARE(keysOf(passings), QSet<QString>{"passings"});
    for (const QJsonValue &passing : passings.value(QStringLiteral("passings")).toArray()) {
        QCOMPARE(keysOf(passing.toObject()),
                 (QSet<QString>{"id", "atMs", "atText", "bib", "name", "lap", "lapMs", "lapText"}));
    }
    QCOMPARE(keysOf(parse(LiveResultsJson::clockDocument(running(1000), 3))), (QSet<QString>{"race", "version"}));

    // changesDocument() takes the race, the split points and the rows as JSON already written, so
    // they are made into bytes first.
    const QByteArray race = LiveResultsJson::compact(LiveResultsJson::race(running(1000)));
    LiveResultsJson::Move first;
    first.key = QStringLiteral("3");
    first.first = true;
    LiveResultsJson::Move second;
    second.key = QStringLiteral("7");
    second.after = QStringLiteral("3");
    const QVector<RaceResultRow> rows = LiveResultsFixture::results(field).overall();
    LiveResultsJson::Tie tie;
    tie.key = QStringLiteral("3");
    tie.shares = true;
    // The empty QByteArray stands in the place of the split points and keeps "splitPoints" out of
    // the keys expected below. The numbers 4 and 3 come back as "version" and "base".
    const QJsonObject changes = parse(LiveResultsJson::changesDocument(
        4, 3, race, QByteArray(),
        {LiveResultsJson::rankedResult(rows.at(0).rank, LiveResultsJson::resultBytes(rows.at(0)))}, {first, second},
        {QStringLiteral("E200AA")}, 2, {tie}));
    QCOMPARE(keysOf(changes),
             (QSet<QString>{"version", "base", "race", "rows", "moves", "removed", "ranked", "ties"}));
    QCOMPARE(changes.value(QStringLiteral("version")).toInt(), 4);
    QCOMPARE(changes.value(QStringLiteral("base")).toInt(), 3);
    // A row in a change document has the same keys as one in the whole document, so a page can
    // read both alike.
    QCOMPARE(keysOf(changes.value(QStringLiteral("rows")).toArray().at(0).toObject()),
             keysOf(results.value(QStringLiteral("results")).toArray().at(0).toObject()));
    // A move is a pair of the row's key and the key it goes after. The one marked first has null
    // in the second place, so the list reads 3 at the front, then 7 after 3.
    QCOMPARE(changes.value(QStringLiteral("moves")).toArray(),
             (QJsonArray{QJsonArray{QStringLiteral("3"), QJsonValue(QJsonValue::Null)},
                         QJsonArray{QStringLiteral("7"), QStringLiteral("3")}}));
    QCOMPARE(changes.value(QStringLiteral("removed")).toArray(), QJsonArray{QStringLiteral("E200AA")});
    QCOMPARE(changes.value(QStringLiteral("ranked")).toInt(), 2);
    // A tie is a pair too: the key, and whether it shares its rank.
    QCOMPARE(changes.value(QStringLiteral("ties")).toArray(), (QJsonArray{QJsonArray{QStringLiteral("3"), true}}));
    // New split points come along; the same ones are left out.
    const QJsonObject withPoints =
        parse(LiveResultsJson::changesDocument(5, 4, race, "[\"Hill\"]", {}, {}, {}, 0, {}));
    // The points went in as JSON text, so they must come out as an array and not as one quoted
    // string.
    QCOMPARE(withPoints.value(QStringLiteral("splitPoints")).toArray(), QJsonArray{QStringLiteral("Hill")});
}

void tst_LiveResultsJson::resultRows_data()
{
    QTest::addColumn<QString>("bib");
    QTest::addColumn<int>("position"); // in the document
    QTest::addColumn<int>("rank");     // 0: null
    QTest::addColumn<int>("laps");
    QTest::addColumn<QString>("lastLapText");
    QTest::addColumn<QString>("bestLapText");
    QTest::addColumn<QString>("totalText");
    QTest::addColumn<QString>("gapText");
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<bool>("suspect");

    // The total counts from the start of the race, not from the first passage: laps of 60 s and 63
    // s make 123 s, and the 2 s before the first passage bring it to 2:05.0.
    QTest::newRow("leader") << "7" << 0 << 1 << 2 << "1:03.0" << "1:00.0" << "2:05.0" << "" << false << false;
    // Behind by laps, the gap is given in laps: 2 - 1 = 1. A gap in time would mislead, as this
    // rider's total of 1:10.0 is less than the leader's 2:05.0 for two laps.
    QTest::newRow("a lap down") << "3" << 1 << 2 << 1 << "1:00.0" << "1:00.0" << "1:10.0" << "+1 lap" << false
                                << false;
    QTest::newRow("not seen") << "4" << 2 << 0 << 0 << "" << "" << "" << "" << false << false;
    // A tag not on the start list shows its id where the bib goes, last and
    // unranked: it is nobody's yet.
    QTest::newRow("unknown tag") << "E200AA" << 3 << 0 << 1 << "0:59.1" << "0:59.1" << "1:04.1" << "" << true
                                 << true;
}

void tst_LiveResultsJson::resultRows()
{
    QFETCH(QString, bib);
    QFETCH(int, position);
    QFETCH(int, rank);
    QFETCH(int, laps);
    QFETCH(QString, lastLapText);
    QFETCH(QString, bestLapText);
    QFETCH(QString, totalText);
    QFETCH(QString, gapText);
    QFETCH(bool, unknown);
    QFETCH(bool, suspect);

    const QJsonArray rows = LiveResultsJson::results(results(riders()).overall());
    // QCOMPARE leaves the test function when it fails, so at(position) below is reached only with
    // all four rows there.
    QCOMPARE(rows.size(), 4);
    const QJsonObject row = rows.at(position).toObject();
    QCOMPARE(row.value(QStringLiteral("bib")).toString(), bib);
    // toInt() gives 0 for null and for a missing key as well, so "no rank" has to be asked with
    // isNull().
    if (rank > 0)
        QCOMPARE(row.value(QStringLiteral("rank")).toInt(), rank);
    else
        QVERIFY(row.value(QStringLiteral("rank")).isNull());
    QCOMPARE(row.value(QStringLiteral("laps")).toInt(), laps);
    QCOMPARE(row.value(QStringLiteral("lastLapText")).toString(), lastLapText);
    QCOMPARE(row.value(QStringLiteral("bestLapText")).toString(), bestLapText);
    QCOMPARE(row.value(QStringLiteral("totalText")).toString(), totalText);
    QCOMPARE(row.value(QStringLiteral("gapText")).toString(), gapText);
    QCOMPARE(row.value(QStringLiteral("unknown")).toBool(), unknown);
    QCOMPARE(row.value(QStringLiteral("suspect")).toBool(), suspect);
}

// Two riders level at the front lead together: the page shows neither as
// "+0:00.0" behind the other.
void tst_LiveResultsJson::tiedLeadersShowNoGap()
{
    const QJsonArray rows = LiveResultsJson::results(fieldOf(QStringLiteral("a:2:125 b:2:125 c:2:130 d")).overall());
    QCOMPARE(rows.size(), 4);
    // Each row is put into one string, so a failure shows rank, bib and gap together. A null rank
    // reads as 0, and trimmed() takes off the space left by an empty gap.
    QStringList shown;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        shown << QStringLiteral("%1 %2 %3")
                     .arg(row.value(QStringLiteral("rank")).toInt())
                     .arg(row.value(QStringLiteral("bib")).toString(), row.value(QStringLiteral("gapText")).toString())
                     .trimmed();
    }
    // Two riders share rank 1, so the next one has rank 3 and not 2. Its gap is 130 - 125 = 5 s,
    // shown as +0:05.0.
    QCOMPARE(shown, (QStringList{"1 a", "1 b", "3 c +0:05.0", "0 d"}));
}

void tst_LiveResultsJson::rankGoesInFrontOfTheRow_data()
{
    QTest::addColumn<int>("rank"); // 0: none

    QTest::newRow("none") << 0;
    // The ranks differ in their number of digits, which changes the length of the finished row; no
    // rank is written as null.
    QTest::newRow("first") << 1;
    QTest::newRow("two digits") << 10;
    QTest::newRow("a mass field's last") << 10000;
}

// The rank is no part of a row's bytes, so that a row passed by others
// keeps them; put in front again it makes the row a whole document holds.
void tst_LiveResultsJson::rankGoesInFrontOfTheRow()
{
    QFETCH(int, rank);
    const RaceResultsFixture::SplitCourse course;
    QVERIFY(course.allTaken);
    const RaceResults results = course.results();
    const RaceSplitTable splits(&course.course, results.overall());
    // A copy, so that any rank can be set on it while everything else in the row stays as the
    // course gave it.
    RaceResultRow row = results.overall().at(0);
    row.rank = rank;

    const QByteArray bytes = LiveResultsJson::resultBytes(row, splits.latest(row.key));
    QVERIFY(!parse(bytes).contains(QStringLiteral("rank")));
    const QByteArray ranked = LiveResultsJson::rankedResult(rank, bytes);
    const QJsonObject written = LiveResultsJson::result(row, splits.latest(row.key));
    QCOMPARE(parse(ranked), written);
    // Parsing ignores the order of keys and any spaces, so the equal size is what shows that
    // nothing was added between the parts.
    QCOMPARE(ranked.size(), LiveResultsJson::compact(written).size());
    if (rank > 0)
        QCOMPARE(parse(ranked).value(QStringLiteral("rank")).toInt(), rank);
    else
        QVERIFY(parse(ranked).value(QStringLiteral("rank")).isNull());
}

// The document as the live results put it together, from each row's bytes
// and its rank, holds what one written anew holds, byte for byte but for
// the order of the keys; its size is known before it is made.
void tst_LiveResultsJson::documentFromRowBytesIsTheWrittenOne()
{
    QVector<RaceRiderLaps> field = riders();
    // Ann and Bo share a rank; Cy has none.
    field[2].passages = {passage(3, 2000), passage(6, 62000), passage(8, 125000)};
    const QVector<RaceResultRow> rows = LiveResultsFixture::results(field).overall();
    // The new passages make laps of 62000 - 2000 = 60000 and 125000 - 62000 = 63000 ms, with the
    // last at 125000. That is level with bib 7 in both laps and total time.
    QCOMPARE(rows.at(0).rank, rows.at(1).rank);
    QCOMPARE(rows.last().rank, 0);

    // One entry for each row, in the same order: resultsDocument() is given rows and bytes side by
    // side and takes the rank from the one and the rest from the other.
    QVector<QByteArray> bytes;
    for (const RaceResultRow &row : rows)
        bytes.append(LiveResultsJson::resultBytes(row));
    const QByteArray race = LiveResultsJson::compact(LiveResultsJson::race(running(130000)));
    const QByteArray points = LiveResultsJson::compact(LiveResultsJson::splitPoints(RaceSplitTable()));
    const QByteArray made = LiveResultsJson::resultsDocument(race, 9, points, rows, bytes);
    const QByteArray written = LiveResultsJson::resultsDocument(running(130000), rows, 9);
    QCOMPARE(parse(made), parse(written));
    QCOMPARE(made.size(), written.size());
    // The size is worked out from the same arguments as the document, so a change to how the
    // document is put together must be made in both.
    QCOMPARE(LiveResultsJson::resultsDocumentSize(race, 9, points, rows, bytes), int(made.size()));
    const QJsonArray results = parse(made).value(QStringLiteral("results")).toArray();
    QCOMPARE(results.at(0).toObject().value(QStringLiteral("rank")).toInt(), 1);
    QCOMPARE(results.at(1).toObject().value(QStringLiteral("rank")).toInt(), 1);
    QVERIFY(results.at(3).toObject().value(QStringLiteral("rank")).isNull());
}

// A course with a split point: its name heads the document, and each row
// has a time there, or null and an empty text for a rider not seen there.
void tst_LiveResultsJson::splitTimesFollowTheirPoints()
{
    const RaceResultsFixture::SplitCourse course(QStringLiteral("Hill \"2\""));
    QVERIFY(course.allTaken);
    const RaceResults results = course.results();
    const RaceSplitTable splits(&course.course, results.overall());
    const QJsonObject document = parse(LiveResultsJson::resultsDocument(running(120000), results.overall(), 5, splits));
    // The quotes in the name must be escaped in the document and come back unchanged.
    QCOMPARE(document.value(QStringLiteral("splitPoints")).toArray(), QJsonArray{QStringLiteral("Hill \"2\"")});

    const QJsonArray rows = document.value(QStringLiteral("results")).toArray();
    QCOMPARE(rows.size(), 2);
    // 0a01 was on the hill 40 s after its first passage; 0a02 never.
    const QJsonObject seen = rows.at(0).toObject();
    QCOMPARE(seen.value(QStringLiteral("splitsMs")).toArray(), QJsonArray{40000});
    QCOMPARE(seen.value(QStringLiteral("splitsText")).toArray(), QJsonArray{QStringLiteral("0:40.0")});
    const QJsonObject notSeen = rows.at(1).toObject();
    // The rider not seen keeps an entry for the point, so that each place in the splits still
    // belongs to the same place in "splitPoints".
    QCOMPARE(notSeen.value(QStringLiteral("splitsMs")).toArray(), QJsonArray{QJsonValue(QJsonValue::Null)});
    QCOMPARE(notSeen.value(QStringLiteral("splitsText")).toArray(), QJsonArray{QString()});

    // Without a course the arrays are there and empty.
    const QJsonObject plain = parse(LiveResultsJson::resultsDocument(running(120000), results.overall(), 5));
    QCOMPARE(plain.value(QStringLiteral("splitPoints")).toArray(), QJsonArray());
    // Compared as a value and not through toArray(), which would make an empty array of a missing
    // key too.
    QCOMPARE(plain.value(QStringLiteral("results")).toArray().at(0).toObject().value(QStringLiteral("splitsMs")),
             QJsonValue(QJsonArray()));
}

void tst_LiveResultsJson::missingTimesAreNull()
{
    const QJsonArray rows = LiveResultsJson::results(results(riders()).overall());
    const QJsonObject ann = rowOfBib(rows, QStringLiteral("7"));
    QCOMPARE(ann.value(QStringLiteral("name")).toString(), QStringLiteral("Ann Adler"));
    QCOMPARE(ann.value(QStringLiteral("category")).toString(), QStringLiteral("Elite"));
    QCOMPARE(ann.value(QStringLiteral("lastLapMs")).toDouble(), 63000.0);
    QCOMPARE(ann.value(QStringLiteral("bestLapMs")).toDouble(), 60000.0);
    QCOMPARE(ann.value(QStringLiteral("totalMs")).toDouble(), 125000.0);

    // The race library's -1 for "none" must not reach a page as a time.
    const QJsonObject cy = rowOfBib(rows, QStringLiteral("4"));
    // isNull() is true for a written null only, not for a missing key, so this also shows that the
    // keys are there. The key is the message, to tell which of the three failed.
    for (const char *key : {"lastLapMs", "bestLapMs", "totalMs"})
        QVERIFY2(cy.value(QLatin1String(key)).isNull(), key);
}

void tst_LiveResultsJson::passingsNewestFirstFromTheStart()
{
    const QVector<RacePassing> latest = passings(riders());
    const QJsonArray array =
        parse(LiveResultsJson::passingsDocument(latest, Start)).value(QStringLiteral("passings")).toArray();
    QVector<int> ids;
    for (const QJsonValue &value : array)
        ids.append(value.toObject().value(QStringLiteral("id")).toInt());
    // Ids 7, 6, 5, 4 put the newest at index 0 and id 5, the unknown tag, at index 2.
    QCOMPARE(ids, (QVector<int>{7, 6, 5, 4}));

    const QJsonObject newest = array.at(0).toObject();
    // Counted from the Start given to passingsDocument(), so it equals this rider's total. The lap
    // of 63000 ms began at the passage before, at 62000.
    QCOMPARE(newest.value(QStringLiteral("atMs")).toDouble(), 125000.0);
    QCOMPARE(newest.value(QStringLiteral("atText")).toString(), QStringLiteral("2:05.0"));
    QCOMPARE(newest.value(QStringLiteral("bib")).toString(), QStringLiteral("7"));
    QCOMPARE(newest.value(QStringLiteral("name")).toString(), QStringLiteral("Ann Adler"));
    QCOMPARE(newest.value(QStringLiteral("lap")).toInt(), 2);
    QCOMPARE(newest.value(QStringLiteral("lapMs")).toDouble(), 63000.0);
    QCOMPARE(newest.value(QStringLiteral("lapText")).toString(), QStringLiteral("1:03.0"));

    const QJsonObject tag = array.at(2).toObject();
    QCOMPARE(tag.value(QStringLiteral("bib")).toString(), QStringLiteral("E200AA"));
    QCOMPARE(tag.value(QStringLiteral("lapText")).toString(), QStringLiteral("0:59.1"));
}

void tst_LiveResultsJson::documentsAreOneLine()
{
    // Start lists come from anyone: a line end in a name must stay inside
    // its string, or it would end a push event's data line.
    QVector<RaceRiderLaps> field = riders();
    const QString name = QStringLiteral("Line\nBreak \"Quoted\" </script>\r\u2028");
    field[0].rider.name = name;
    const QByteArray results = LiveResultsJson::resultsDocument(running(1000), LiveResultsFixture::results(field).overall(), 1);
    const QByteArray latest = LiveResultsJson::passingsDocument(passings(field), Start, false);
    // The same name goes in as the key of the move, the removed row and the tie, so each of these
    // strings has to be escaped and not only the name in a row.
    LiveResultsJson::Move move;
    move.key = name;
    move.after = name;
    // The first row is the leader, bib 7, whose name was replaced above, so the row's bytes carry
    // the line ends as well.
    const QByteArray row = LiveResultsJson::resultBytes(LiveResultsFixture::results(field).overall().at(0));
    const QByteArray changes = LiveResultsJson::changesDocument(
        2, 1, LiveResultsJson::compact(LiveResultsJson::race(running(1000))), QByteArray(),
        {LiveResultsJson::rankedResult(1, row)}, {move}, {name}, 1, {LiveResultsJson::Tie{name, false}});
    for (const QByteArray &document : {results, latest, changes}) {
        QVERIFY(!document.contains('\n'));
        // An event stream takes a carriage return alone as a line end too, so it is looked for
        // separately.
        QVERIFY(!document.contains('\r'));
    }
    const QJsonArray rows = parse(results).value(QStringLiteral("results")).toArray();
    // Reading the name back whole shows that the line ends were escaped and not dropped.
    QCOMPARE(rowOfBib(rows, QStringLiteral("7")).value(QStringLiteral("name")).toString(), name);
}

void tst_LiveResultsJson::documentsCarryTheirVersion()
{
    const QJsonObject results =
        parse(LiveResultsJson::resultsDocument(running(61000), LiveResultsFixture::results(riders()).overall(), 42));
    QCOMPARE(results.value(QStringLiteral("version")).toInt(), 42);
    QCOMPARE(results.value(QStringLiteral("race")).toObject().value(QStringLiteral("clockText")).toString(),
             QStringLiteral("1:01.0"));
    QCOMPARE(results.value(QStringLiteral("results")).toArray().size(), 4);

    // The clock document has a version of its own argument, like the results, and the same "race"
    // object: 62000 ms is 1:02.0.
    const QJsonObject clock = parse(LiveResultsJson::clockDocument(running(62000), 43));
    QCOMPARE(clock.value(QStringLiteral("version")).toInt(), 43);
    QCOMPARE(clock.value(QStringLiteral("race")).toObject().value(QStringLiteral("clockText")).toString(),
             QStringLiteral("1:02.0"));

    // "reset" is written even when there are no passings to send with it.
    const QJsonObject reset = parse(LiveResultsJson::passingsDocument({}, Start, true));
    QCOMPARE(reset.value(QStringLiteral("reset")).toBool(), true);
    QVERIFY(reset.value(QStringLiteral("passings")).toArray().isEmpty());
}

// Runs on a QCoreApplication, so no display is needed. The class with Q_OBJECT is defined in this
// source file, so its moc output is included below, where the class is already known.
QTEST_GUILESS_MAIN(tst_LiveResultsJson)
#include "tst_liveresultsjson.moc"
