/*
 * Checks how a race becomes a results table: times as text and back, ranks, gaps, lap times,
 * flags, category tables and the CSV and PDF made from them. Most tests write riders as short
 * strings, which riderOf() turns into passages; RaceResults ranks these, and summary() turns its
 * rows into short strings again for comparison. The last two tests work with a start list of fifty
 * riders, and the very last one sends reads through a Race, corrects laps and compares the CSV
 * with a stored file.
 */
#include "race.h"
#include "raceread.h"
#include "raceresults.h"
#include "raceresultscsvwriter.h"
#include "raceresultsfixture.h"
#include "raceresultspdfwriter.h"

#include <QtTest>

namespace {

constexpr qint64 StartMs = 1781337600000; // any wall-clock time will do

// "bib/category/times": times in seconds after the start, separated by
// spaces; a suffix marks the passage: r rejected, a after the finish,
// s suspect. "?" before the bib: not on the start list.
RaceRiderLaps riderOf(const QString &line)
{
    // For example "?E2-01//9 68" splits into "?E2-01", an empty category and "9 68": a rider not
    // on the list, with the key E2-01, no bib and two passages.
    const QStringList parts = line.split(QLatin1Char('/'));
    RaceRiderLaps rider;
    rider.known = !parts.at(0).startsWith(QLatin1Char('?'));
    rider.key = rider.known ? parts.at(0) : parts.at(0).mid(1);
    rider.rider.bib = rider.known ? rider.key : QString();
    rider.rider.name = QStringLiteral("Rider ") + rider.key;
    rider.rider.category = parts.value(1);
    // Ids count from 1 for each rider, in the order written, so two riders share the same ids.
    int id = 1;
    for (QString time : parts.value(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        RacePassage passage;
        passage.id = id++;
        // Marks are taken off from the end one at a time, so they can be combined: "75rs" becomes
        // suspect, then rejected, and leaves 75.
        while (!time.isEmpty() && time.back().isLetter()) {
            const QChar mark = time.back();
            if (mark == QLatin1Char('r'))
                passage.status = RacePassage::Rejected;
            else if (mark == QLatin1Char('a'))
                passage.status = RacePassage::AfterFinish;
            else if (mark == QLatin1Char('s'))
                passage.suspect = true;
            time.chop(1);
        }
        // The cast cuts and does not round. The fractions used in the tables, such as 135.5 and
        // 130.25, are exact as doubles, so no millisecond is lost. New ones should be of that
        // kind.
        passage.atMs = StartMs + qint64(time.toDouble() * 1000);
        // Passages keep the order in which they are written and are not sorted by time; the
        // ranking row with passages out of order depends on this.
        rider.passages.append(passage);
    }
    return rider;
}

QVector<RaceRiderLaps> ridersOf(const QStringList &lines)
{
    QVector<RaceRiderLaps> riders;
    for (const QString &line : lines)
        riders.append(riderOf(line));
    return riders;
}

// "rank key laps gap", the rank "-" when there is none.
QStringList summary(const QVector<RaceResultRow> &rows)
{
    QStringList lines;
    for (const RaceResultRow &row : rows) {
        // "2 1 1 +1 lap" reads as rank 2, bib 1, one lap, one lap behind. trimmed() drops the
        // space that an empty gap would leave at the end.
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(row.rank > 0 ? QString::number(row.rank) : QStringLiteral("-"), row.key)
                     .arg(row.laps)
                     .arg(RaceResults::formatGap(row))
                     .trimmed();
    }
    return lines;
}

} // namespace

// The table tests hold one rule in each row, so a failing row name tells which rule broke; the
// plain tests look at whole results.
class tst_RaceResults : public QObject
{
    Q_OBJECT

private slots:
    void formatTime_data();
    void formatTime();
    void parseTime_data();
    void parseTime();
    void parseTimeRoundTrip_data();
    void parseTimeRoundTrip();
    void formatGap_data();
    void formatGap();
    void ranking_data();
    void ranking();
    void lapTimes_data();
    void lapTimes();
    void flags();
    void categoryTables();
    void tiedLeadersHaveNoGap_data();
    void tiedLeadersHaveNoGap();
    void emptyRace();
    void fiftyRiders();
    void raceDayFromReads();
};

void tst_RaceResults::formatTime_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");

    // -1 stands for "no time" and gives an empty text, while another negative value, such as
    // -1500, is shown with a minus sign.
    QTest::newRow("none") << qint64(-1) << "";
    QTest::newRow("zero") << qint64(0) << "0:00.0";
    QTest::newRow("tenths are cut") << qint64(999) << "0:00.9";
    // Cutting instead of rounding matters most here: rounded to tenths, 59999 ms would show a full
    // minute that the rider has not yet ridden.
    QTest::newRow("not yet a minute") << qint64(59999) << "0:59.9";
    QTest::newRow("a minute") << qint64(60000) << "1:00.0";
    QTest::newRow("padded seconds") << qint64(61234) << "1:01.2";
    QTest::newRow("not yet an hour") << qint64(3599999) << "59:59.9";
    QTest::newRow("an hour") << qint64(3600000) << "1:00:00.0";
    QTest::newRow("padded minutes") << qint64(3723456) << "1:02:03.4";
    QTest::newRow("ten hours") << qint64(36000000) << "10:00:00.0";
    QTest::newRow("negative") << qint64(-1500) << "-0:01.5";
}

void tst_RaceResults::formatTime()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(RaceResults::formatTime(ms), text);
}

void tst_RaceResults::parseTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms"); // -1: refused

    QTest::newRow("m:ss") << "1:05" << qint64(65000);
    QTest::newRow("m:ss.s") << "1:05.3" << qint64(65300);
    QTest::newRow("hundredths") << "1:05.37" << qint64(65370);
    QTest::newRow("thousandths") << "1:05.375" << qint64(65375);
    QTest::newRow("zero") << "0:00.0" << qint64(0);
    // Minutes may pass 59 only when they are the first field: 75 * 60000 = 4500000. After hours
    // they must be two digits below 60, so 1:60:00 is refused further down.
    QTest::newRow("minutes above an hour") << "75:00" << qint64(4500000);
    QTest::newRow("h:mm:ss") << "1:02:03" << qint64(3723000);
    QTest::newRow("h:mm:ss.s") << "1:02:03.4" << qint64(3723400);
    QTest::newRow("h:mm:ss.sss") << "10:59:59.999" << qint64(39599999);
    QTest::newRow("plain seconds") << "75" << qint64(75000);
    QTest::newRow("plain seconds with tenths") << "75.5" << qint64(75500);
    QTest::newRow("plain seconds over an hour") << "3700.25" << qint64(3700250);
    QTest::newRow("leading zeros") << "007:05" << qint64(425000);
    QTest::newRow("spaces around") << "  1:05.3\t" << qint64(65300);

    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("only spaces") << "   " << qint64(-1);
    // formatTime() can write this text for -1500, but parseTime() refuses it, so the round trip
    // holds only for times from zero up.
    QTest::newRow("negative") << "-0:01.5" << qint64(-1);
    QTest::newRow("negative seconds") << "-5" << qint64(-1);
    QTest::newRow("plus sign") << "+1:05" << qint64(-1);
    QTest::newRow("seconds of 60") << "1:60" << qint64(-1);
    QTest::newRow("minutes of 60 after hours") << "1:60:00" << qint64(-1);
    QTest::newRow("seconds of 60 after hours") << "1:00:60" << qint64(-1);
    QTest::newRow("one digit seconds") << "1:5" << qint64(-1);
    QTest::newRow("three digit seconds") << "1:050" << qint64(-1);
    QTest::newRow("one digit minutes after hours") << "1:2:03" << qint64(-1);
    QTest::newRow("four fields") << "1:00:00:00" << qint64(-1);
    QTest::newRow("four decimals") << "1:05.3751" << qint64(-1);
    QTest::newRow("point without decimals") << "1:05." << qint64(-1);
    QTest::newRow("decimals without seconds") << ".5" << qint64(-1);
    QTest::newRow("decimal comma") << "1:05,3" << qint64(-1);
    QTest::newRow("empty minutes") << ":05" << qint64(-1);
    QTest::newRow("trailing colon") << "1:" << qint64(-1);
    QTest::newRow("space inside") << "1: 05" << qint64(-1);
    QTest::newRow("letters") << "1m05s" << qint64(-1);
    QTest::newRow("unit after it") << "75 s" << qint64(-1);
    // QChar::isDigit() is true for digits of other scripts too, so a parser that relied on it
    // would let this row through.
    QTest::newRow("other script digits") << QString::fromUtf8("\xd9\xa1:\xd9\xa0\xd9\xa5") << qint64(-1);
    // The hours alone fit into 64 bits, but multiplied by 3600000 they do not, so the overflow has
    // to be caught in the arithmetic. In the next row the number itself is already too large.
    QTest::newRow("hours that overflow") << "9999999999999999:00:00" << qint64(-1);
    QTest::newRow("seconds that overflow") << "99999999999999999999" << qint64(-1);
}

void tst_RaceResults::parseTime()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    bool ok = ms < 0; // the opposite of what it should become
    QCOMPARE(RaceResults::parseTime(text, &ok), ms);
    QCOMPARE(ok, ms >= 0);
    // The ok pointer may be left out; the -1 returned then is the only sign of a refusal.
    QCOMPARE(RaceResults::parseTime(text), ms);
}

void tst_RaceResults::parseTimeRoundTrip_data()
{
    QTest::addColumn<qint64>("ms");

    // Whole tenths only, as formatTime() drops the rest and another value would not come back the
    // same.
    for (const qint64 ms : {qint64(0), qint64(100), qint64(59900), qint64(60000), qint64(61200), qint64(3599900),
                            qint64(3600000), qint64(3723400), qint64(36000000), qint64(359999900)})
        QTest::addRow("%lld ms", ms) << ms;
}

void tst_RaceResults::parseTimeRoundTrip()
{
    QFETCH(qint64, ms);
    const QString text = RaceResults::formatTime(ms);
    bool ok = false;
    QCOMPARE(RaceResults::parseTime(text, &ok), ms);
    QVERIFY(ok);
    // Tenths are what a shown time keeps of a time.
    QCOMPARE(RaceResults::parseTime(RaceResults::formatTime(ms + 99)), ms);
}

void tst_RaceResults::formatGap_data()
{
    // The gap kind travels as an int and is cast back in the test, so the enum needs no meta type
    // of its own for the table.
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("laps");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rank");

    QTest::newRow("none") << int(RaceResultRow::NoGap) << 0 << qint64(0) << "" << 0;
    QTest::newRow("one lap") << int(RaceResultRow::GapInLaps) << 1 << qint64(0) << "+1 lap" << 0;
    QTest::newRow("laps") << int(RaceResultRow::GapInLaps) << 3 << qint64(0) << "+3 laps" << 0;
    QTest::newRow("time") << int(RaceResultRow::GapInTime) << 0 << qint64(12345) << "+0:12.3" << 0;
    QTest::newRow("dead heat") << int(RaceResultRow::GapInTime) << 0 << qint64(0) << "+0:00.0" << 2;
    // The rank overrules the gap: the same 0 ms is shown as +0:00.0 at rank 2 and left empty at
    // rank 1.
    QTest::newRow("no gap for a rider ranked first") << int(RaceResultRow::GapInTime) << 0 << qint64(0) << ""
                                                     << 1;
}

void tst_RaceResults::formatGap()
{
    QFETCH(int, gap);
    QFETCH(int, laps);
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QFETCH(int, rank);

    RaceResultRow row;
    row.rank = rank;
    row.gap = RaceResultRow::Gap(gap);
    row.gapLaps = laps;
    row.gapMs = ms;
    QCOMPARE(RaceResults::formatGap(row), text);
}

void tst_RaceResults::ranking_data()
{
    QTest::addColumn<QStringList>("riders");
    QTest::addColumn<QStringList>("expected");

    // The first passage starts the first lap and counts for none, so "10 71 130" is two laps and
    // "12" is none.
    QTest::newRow("more laps first") << QStringList{"1//10 70", "2//11 71 130", "3//12"}
                                     << QStringList{"1 2 2", "2 1 1 +1 lap", "3 3 0 +2 laps"};
    // The gaps are cut to tenths: 131 - 130.25 = 0.75 s becomes 0:00.7, and 135.5 - 130.25 = 5.25
    // s becomes 0:05.2.
    QTest::newRow("same laps: earlier last passage first")
        << QStringList{"1//10 70 135.5", "2//11 71 130.25", "3//9 69 131"}
        << QStringList{"1 2 2", "2 3 2 +0:00.7", "3 1 2 +0:05.2"};
    QTest::newRow("no passage last, by bib in numeric order")
        << QStringList{"10//", "9//", "A//", "2//50"} << QStringList{"1 2 0", "- 9 0", "- 10 0", "- A 0"};
    // Two riders at rank 1 use up ranks 1 and 2, so the next one is third. Riders who are level
    // are listed by bib, whatever their order in the input.
    QTest::newRow("a dead heat shares the rank, the next rank skips")
        << QStringList{"3//10 70", "2//10 70", "1//10 75", "4//10"}
        << QStringList{"1 2 1", "1 3 1", "3 1 1 +0:05.0", "4 4 0 +1 lap"};
    // Both gaps are measured to the leader, not to the row above, which would give the second of
    // them 0:00.0.
    QTest::newRow("a dead heat behind the leader: both are behind by as much")
        << QStringList{"1//10 60", "3//10 70", "2//10 70"} << QStringList{"1 1 1", "2 2 1 +0:10.0", "2 3 1 +0:10.0"};
    // Of the first rider's passages only 10 and 70 count. With the rejected one or those after the
    // finish he would have more laps, and the other would be laps behind instead of 5 s.
    QTest::newRow("only counted passages count")
        << QStringList{"1//10 20r 70 130a 190a", "2//10 75"} << QStringList{"1 1 1", "2 2 1 +0:05.0"};
    // One counted passage is enough for a rank, even with no lap, while a rider without any stays
    // unranked.
    QTest::newRow("rejected passages only: no passage")
        << QStringList{"1//10r 20r", "2//10"} << QStringList{"1 2 0", "- 1 0"};
    // The last passage is the latest in time, not the last in the list: 130 against 129, so bib 2
    // leads by one second.
    QTest::newRow("passages out of order")
        << QStringList{"1//130 10 70", "2//10 70 129"} << QStringList{"1 2 2", "2 1 2 +0:01.0"};
    // It would push every rider behind it down a place: it waits, unranked,
    // to be given to a rider.
    QTest::newRow("a tag not on the list is not ranked, and comes last")
        << QStringList{"?E2-01//9 68", "1//10 70", "2//"} << QStringList{"1 1 1", "- 2 0", "- E2-01 1"};
}

void tst_RaceResults::ranking()
{
    QFETCH(QStringList, riders);
    QFETCH(QStringList, expected);

    const RaceResults results(ridersOf(riders), StartMs);
    QCOMPARE(summary(results.overall()), expected);
}

void tst_RaceResults::lapTimes_data()
{
    QTest::addColumn<QString>("rider");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("best");
    QTest::addColumn<qint64>("last");

    QTest::newRow("no passage") << "1//" << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("first passage is no lap") << "1//12.5" << qint64(12500) << qint64(-1) << qint64(-1);
    // The laps are 60.5, 54.5 and 65 s, so the best is 54500 and the last 65000. The total runs
    // from the start of the race and so includes the 10 s before the first passage.
    QTest::newRow("laps") << "1//10 70.5 125 190" << qint64(190000) << qint64(54500) << qint64(65000);
    // Without the rejected passage at 30 the lap runs from 10 to 70. Counted, it would split into
    // 20 and 40 s and give a false best lap.
    QTest::newRow("a rejected passage splits no lap") << "1//10 30r 70" << qint64(70000) << qint64(60000)
                                                      << qint64(60000);
    QTest::newRow("passage before the start") << "1//-2" << qint64(-2000) << qint64(-1) << qint64(-1);
}

void tst_RaceResults::lapTimes()
{
    QFETCH(QString, rider);
    QFETCH(qint64, total);
    QFETCH(qint64, best);
    QFETCH(qint64, last);

    const RaceResults results(ridersOf({rider}), StartMs);
    QCOMPARE(results.overall().size(), 1);
    const RaceResultRow row = results.overall().first();
    QCOMPARE(row.totalMs, total);
    QCOMPARE(row.bestLapMs, best);
    QCOMPARE(row.lastLapMs, last);
    QCOMPARE(row.name, QStringLiteral("Rider 1"));
}

void tst_RaceResults::flags()
{
    QVector<RaceRiderLaps> riders = ridersOf({"1//10 70s", "2//10 70 75rs", "?E2//10", "4//10 70"});
    // The short notation has no mark for a finished rider, so the flag is set on the fourth rider
    // by hand.
    riders[3].finished = true;
    const RaceResults results(riders, StartMs);

    // Looked up by key, since the rows come in the order of the ranking and not in that of the
    // input.
    QHash<QString, RaceResultRow> rows;
    for (const RaceResultRow &row : results.overall())
        rows.insert(row.key, row);
    QVERIFY(rows.value("1").suspect);
    QVERIFY(!rows.value("2").suspect); // only on a passage that did not count
    QVERIFY(rows.value("E2").unknown);
    QCOMPARE(rows.value("E2").bib, QString());
    QVERIFY(!rows.value("1").unknown);
    QVERIFY(rows.value("4").finished);
    QVERIFY(!rows.value("1").finished);
}

void tst_RaceResults::categoryTables()
{
    const RaceResults results(ridersOf({"1/Men/10 70 130", "2/Women/10 71 131", "3/Men/10 72", "4/Women/10 68 129",
                                        "?E2//10 60 120 180", "5/Kids/"}),
                              StartMs);
    // The categories follow the order in which riders name them first, neither the alphabet nor
    // the ranking, where a rider of Women leads. The tag without a category adds none.
    QCOMPARE(results.categories(), (QStringList{"Men", "Women", "Kids"}));
    // E2 has the most laps, three, yet takes no rank and no place from anyone; it stands below
    // even the rider without a passage.
    QCOMPARE(summary(results.overall()),
             (QStringList{"1 4 2", "2 1 2 +0:01.0", "3 2 2 +0:02.0", "4 3 1 +1 lap", "- 5 0", "- E2 3"}));
    // Ranks and gaps are worked out again within the category: bib 1 is second overall, a second
    // behind, but leads Men without a gap.
    QCOMPARE(summary(results.category("Men")), (QStringList{"1 1 2", "2 3 1 +1 lap"}));
    QCOMPARE(summary(results.category("Women")), (QStringList{"1 4 2", "2 2 2 +0:02.0"}));
    QCOMPARE(summary(results.category("Kids")), QStringList{"- 5 0"});
    QVERIFY(results.category("Nobody").isEmpty());
    // The unlisted tag has an empty category, and asking for the empty name must not bring it up
    // as a table.
    QVERIFY(results.category(QString()).isEmpty());
}

void tst_RaceResults::tiedLeadersHaveNoGap_data()
{
    QTest::addColumn<QStringList>("riders");
    QTest::addColumn<QStringList>("leaders");         // the keys ranked first overall
    QTest::addColumn<QString>("category");            // a category table to look at as well
    QTest::addColumn<QStringList>("categoryLeaders"); // the keys ranked first there

    QTest::newRow("two tied for the lead") << QStringList{"1/A/10 70", "2/A/10 70", "3/A/10 75"}
                                           << QStringList{"1", "2"} << "A" << QStringList{"1", "2"};
    QTest::newRow("three tied, one behind them") << QStringList{"4/A/10 72", "3/A/10 70", "1/A/10 70", "2/A/10 70"}
                                                 << QStringList{"1", "2", "3"} << "A" << QStringList{"1", "2", "3"};
    QTest::newRow("tied on the first passage, no lap yet") << QStringList{"1/A/10", "2/A/10", "3/A/12"}
                                                           << QStringList{"1", "2"} << "A" << QStringList{"1", "2"};
    QTest::newRow("tied for a category's lead behind the overall leader")
        << QStringList{"1/A/10 60", "2/B/10 70", "3/B/10 70", "4/B/10 80"} << QStringList{"1"} << "B"
        << QStringList{"2", "3"};
}

// Riders who share rank 1 lead together: no gap in the table, nor in the
// files that show it.
void tst_RaceResults::tiedLeadersHaveNoGap()
{
    QFETCH(QStringList, riders);
    QFETCH(QStringList, leaders);
    QFETCH(QString, category);
    QFETCH(QStringList, categoryLeaders);

    const RaceResults results(ridersOf(riders), StartMs);
    const auto rankedFirst = [](const QVector<RaceResultRow> &rows) {
        QStringList first;
        for (const RaceResultRow &row : rows) {
            if (row.rank == 1)
                first << row.key;
        }
        // Sorted as text, so the leaders in the table must be given in that order too; the keys
        // used are single digits.
        std::sort(first.begin(), first.end());
        return first;
    };
    QCOMPARE(rankedFirst(results.overall()), leaders);
    QCOMPARE(rankedFirst(results.category(category)), categoryLeaders);
    for (const QVector<RaceResultRow> &table : {results.overall(), results.category(category)}) {
        for (const RaceResultRow &row : table) {
            // This works both ways only because each rider in the table has a passage. One without
            // would have neither a gap nor rank 1 and would break the comparison.
            QCOMPARE(row.gap == RaceResultRow::NoGap, row.rank == 1);
            QCOMPARE(RaceResults::formatGap(row).isEmpty(), row.rank == 1);
        }
    }

    // CSV: the columns Gap and Category gap.
    const QStringList lines = QString::fromUtf8(RaceResultsCsvWriter::format(results)).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), riders.size() + 2); // header, riders, the empty text after the last line end
    for (int i = 1; i <= riders.size(); ++i) {
        // A plain split is enough, as the names and categories made by riderOf() here hold no
        // semicolon. Field 1 is the key, 3 the category, and 9 and 10 are the two gaps.
        const QStringList fields = lines.at(i).split(QLatin1Char(';'));
        const QString key = fields.at(1);
        QVERIFY2(fields.at(9).isEmpty() == leaders.contains(key), qPrintable(lines.at(i)));
        if (fields.at(3) == category)
            QVERIFY2(fields.at(10).isEmpty() == categoryLeaders.contains(key), qPrintable(lines.at(i)));
    }

    // PDF: what its pages are made of.
    const QString html = RaceResultsPdfWriter().html(results);
    // The smallest real gap in the table is 2 s, so this text could only come from a leader who
    // was wrongly given a gap.
    QVERIFY2(!html.contains(QStringLiteral("+0:00.0")), qPrintable(html));
}

void tst_RaceResults::emptyRace()
{
    const RaceResults results(QVector<RaceRiderLaps>(), StartMs);
    QVERIFY(results.overall().isEmpty());
    QVERIFY(results.categories().isEmpty());
    QCOMPARE(results.raceStartMs(), StartMs);
}

void tst_RaceResults::fiftyRiders()
{
    StartList list;
    QVERIFY2(list.load(QFINDTESTDATA("data/startlist50.csv")), qPrintable(list.errorString()));
    QCOMPARE(list.riders().size(), 50);
    const RaceResults results(RaceResultsFixture::race(list), RaceResultsFixture::raceStartMs());
    const QVector<RaceResultRow> overall = results.overall();
    // Fifty riders of the start list and one tag that is not on it.
    QCOMPARE(overall.size(), 51);

    QHash<QString, RaceResultRow> rows;
    for (const RaceResultRow &row : overall) {
        // A second row with the same key would replace the first in the hash unnoticed, so it is
        // checked before it goes in.
        QVERIFY2(!rows.contains(row.key), qPrintable(row.key));
        rows.insert(row.key, row);
    }
    // The rider with two tags is one row, with both tags read.
    QCOMPARE(rows.value("7").tagIds.size(), 2);
    QCOMPARE(rows.value("20").rank, rows.value("21").rank);
    // The last two of the 51 rows are unranked, which is why the loop below stops at the first
    // rank of 0.
    QCOMPARE(overall.at(49).rank, 0);
    QCOMPARE(overall.at(50).rank, 0);
    QCOMPARE(rows.value("30").laps, 0);
    QVERIFY(rows.value("5").suspect);
    QVERIFY(rows.value("E2-00-99-01").unknown);
    // Going down the table, laps may stay or fall and ranks may stay or rise; equal ranks must be
    // allowed because of the tie between bibs 20 and 21.
    for (int i = 1; i < overall.size() && overall.at(i).rank > 0; ++i) {
        QVERIFY(overall.at(i).laps <= overall.at(i - 1).laps);
        QVERIFY(overall.at(i).rank >= overall.at(i - 1).rank);
    }
    int inCategories = 0;
    for (const QString &category : results.categories())
        inCategories += results.category(category).size();
    // One fewer than overall: each listed rider is in one category table, and the unlisted tag is
    // in none.
    QCOMPARE(inCategories, 50);
}

// A race day through the engine, from reads to the results file: the 50
// riders of the start list, bib 7 on two tags read in the same passages,
// bib 3 back at the line 40 s after a passage (a lap under the minimum),
// bib 5 read at the antenna 8 s after its passage (a suspect next lap),
// three corrections (a lap added for bib 10, bib 11's lap moved, bib 12's
// last lap deleted) and the deletion undone.
void tst_RaceResults::raceDayFromReads()
{
    StartList list;
    QVERIFY2(list.load(QFINDTESTDATA("data/startlist50.csv")), qPrintable(list.errorString()));
    RaceSettings settings;
    // The three reads of a passage span 400 ms, well inside the 5 s, and so stay together. Bib 3's
    // return after 40 s is past the 20 s ignore time but under the 60 s minimum lap, while bib 5's
    // read after 8 s falls inside the ignore time.
    settings.lostMs = 5000;
    settings.ignoreMs = 20000;
    settings.minLapMs = 60000;
    settings.length = RaceSettings::Duration;
    settings.durationMs = 20 * 60 * 1000;
    Race race;
    QVERIFY(race.setSettings(settings));
    QVERIFY(race.setRiders(list.riders()));
    const qint64 start = RaceResultsFixture::raceStartMs();
    QVERIFY(race.start(start));

    // Every read of the day, sorted by time before they reach the race.
    QVector<RaceRead> reads;
    // Adds reads 200 ms apart, three unless told otherwise. They go to the end of the list
    // whatever their time, so the list is sorted before use.
    auto passage = [&](const QByteArray &tag, qint64 at, int reads3 = 3) {
        for (int i = 0; i < reads3; ++i) {
            RaceRead read;
            read.tagId = tag;
            read.atMs = at + i * 200;
            read.hasRssi = true;
            read.rssi = 50 + i;
            read.antenna = 1;
            reads.append(read);
        }
    };
    for (const RaceRider &rider : list.riders()) {
        const int bib = rider.bib.toInt();
        if (bib >= 49)
            continue; // never started
        // Lap times come from the bib by plain arithmetic, so each run gives the same file. Bib 18
        // has 18 % 17 = 1 and 18 / 17 = 1, so its lap is 240000 + 9137 + 4211 = 253348 ms.
        const qint64 lapMs = 240000 + (bib % 17) * 9137 + (bib / 17) * 4211;
        // Each step adds a small shift that depends on the passage number: 0 after the first, 8 *
        // 101 = 808 ms after the second. Reads go on to minute 26, past the race's 20 minutes, so
        // there are passages after the time is up.
        for (qint64 at = start + 15000 + bib * 700, p = 0; at < start + 26 * 60 * 1000; at += lapMs + (p * 37 % 29) * 101, ++p) {
            for (const QByteArray &tag : rider.tagIds)
                passage(tag, at);
            if (bib == 3 && p == 2)
                passage(rider.tagIds.first(), at + 40000);
            if (bib == 5 && p == 3)
                passage(rider.tagIds.first(), at + 8000, 1);
        }
    }
    // A stable sort keeps reads of equal time in the order they were added. Bib 7's two tags have
    // the same times, and with a plain sort their order could differ between libraries.
    std::stable_sort(reads.begin(), reads.end(),
                     [](const RaceRead &a, const RaceRead &b) { return a.atMs < b.atMs; });
    const qint64 end = start + 27 * 60 * 1000;
    for (const RaceRead &read : qAsConst(reads))
        QVERIFY(race.addRead(read));
    // Brings the race's clock from the last read to minute 27 before the corrections are made.
    race.advance(end);

    // Asks the race anew at each call, so that each correction takes its ids and times from the
    // state the one before has left.
    auto passagesOf = [&](const QString &bib) { return race.rider(bib).passages; };
    // Index 2 is the third passage, 332178 ms after the second for bib 10. Going back 120000 puts
    // the new lap 212178 ms after the second, so both parts are longer than the minimum lap.
    QVERIFY(race.addLap(QStringLiteral("10"), passagesOf("10").at(2).atMs - 120000) > 0);
    QVERIFY(race.moveLap(passagesOf("11").at(1).id, passagesOf("11").at(1).atMs + 1500));
    QVERIFY(race.deleteLap(passagesOf("12").last().id));
    // Takes back only the latest correction, the deletion for bib 12; the added and the moved lap
    // stay and show in the file.
    QVERIFY(race.undo());
    QVERIFY(race.stop(end));

    const RaceResults results(race.riders(), start);
    const QByteArray csv = RaceResultsCsvWriter::format(results);
    QFile expectedFile(QFINDTESTDATA("data/raceday50.csv"));
    QVERIFY(expectedFile.open(QIODevice::ReadOnly));
    const QByteArray expected = expectedFile.readAll();
    // Kept before the comparison, which leaves the test when it fails. The file in the temporary
    // folder can then be compared with the expected one line by line.
    if (csv != expected) {
        QFile kept(QDir::temp().filePath(QStringLiteral("raceday50.actual.csv")));
        if (kept.open(QIODevice::WriteOnly))
            kept.write(csv);
    }
    QCOMPARE(csv, expected);

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("results.pdf"));
    QVERIFY(RaceResultsPdfWriter().write(results, pdf));
    QFile pdfFile(pdf);
    QVERIFY(pdfFile.open(QIODevice::ReadOnly));
    // Only the signature at the start of a PDF is checked here, not the pages;
    // tiedLeadersHaveNoGap() looks at the text they are made from.
    QVERIFY(pdfFile.readAll().startsWith("%PDF-"));
}

// Unlike QTEST_GUILESS_MAIN, this creates a GUI application object when the test is built with Qt
// Gui or Widgets.
QTEST_MAIN(tst_RaceResults)
#include "tst_raceresults.moc"
