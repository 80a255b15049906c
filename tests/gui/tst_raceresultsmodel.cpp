/*
 * Feeds successive sets of ranked results to the table model and checks both what its cells say
 * and which signals it sends. Rows are either written by hand, to set single fields, or computed
 * from lists of passages, so that the ranking is the real one. The model matches the rows of an
 * update by key, and much of the checking is about inserting, removing, moving and changing no
 * more than needed, because proxies, selections and persistent indexes rest on those signals.
 * Split times take another path: the model reads them from a course, while the rows come from the
 * race behind it.
 */
#include "race.h"
#include "racecourse.h"
#include "raceresults.h"
#include "raceresultsmodel.h"
#include "raceresultsproxy.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QFont>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QtTest>

#include <algorithm>

namespace {

// Sets the fields by hand with no ranking done. Rank 0 stands for a rider without a counted
// passage and a total of -1 for no time. With a rank, the passages are one more than the laps,
// since the first passage only opens a lap: two laps need three.
RaceResultRow rowOf(const QString &bib, int rank, int laps, qint64 totalMs = -1)
{
    RaceResultRow row;
    row.key = bib;
    row.bib = bib;
    row.name = QStringLiteral("Rider ") + bib;
    row.category = QStringLiteral("Open");
    row.rank = rank;
    row.laps = laps;
    row.passages = rank > 0 ? laps + 1 : 0;
    row.totalMs = totalMs;
    return row;
}

// A rider of an unknown tag: keyed by the tag's id, no bib, no category.
RaceResultRow unknownRow(const QString &tagHex, int rank, int laps, qint64 totalMs)
{
    // Called with an empty bib, rowOf() still leaves the name prefix and a category behind, so
    // both are cleared below.
    RaceResultRow row = rowOf(QString(), rank, laps, totalMs);
    row.key = tagHex;
    row.name.clear();
    row.category.clear();
    row.unknown = true;
    return row;
}

// Results as the race computes them: riders with their counted passages at
// the given seconds after a start at 0.
QVector<RaceResultRow> resultsOf(const QVector<QPair<QString, QVector<int>>> &riders)
{
    QVector<RaceRiderLaps> laps;
    // Counts on across the riders, so that no two passages in the results share an id.
    int id = 1;
    for (const auto &rider : riders) {
        RaceRiderLaps entry;
        entry.key = rider.first;
        entry.rider.bib = rider.first;
        entry.rider.name = QStringLiteral("Rider ") + rider.first;
        for (int seconds : rider.second) {
            RacePassage passage;
            passage.id = id++;
            passage.atMs = seconds * 1000;
            entry.passages.append(passage);
        }
        laps.append(entry);
    }
    // overall() puts the rows in ranking order, so they may come back in another order than they
    // were given. With the start at 0, a rider's total equals the time of the last passage.
    return RaceResults(laps, 0).overall();
}

// Asks the proxy's first column for the key, which any column would give, and so lists the riders
// in the order a view on the proxy shows them.
QStringList keysInProxyOrder(const QSortFilterProxyModel &proxy)
{
    QStringList keys;
    for (int row = 0; row < proxy.rowCount(); ++row)
        keys << proxy.index(row, 0).data(RaceResultsModel::KeyRole).toString();
    return keys;
}

QStringList keysInModelOrder(const RaceResultsModel &model)
{
    QStringList keys;
    for (int row = 0; row < model.rowCount(); ++row)
        keys << model.keyAt(row);
    return keys;
}

// A race of two riders on a course with a finish line and two splits, the
// hill and the bridge; a passage ends after 2 s without a read.
struct CourseFixture
{
    // Not 0, so a time that was not taken from the start would be off by 1000 s and show in the
    // texts.
    static constexpr qint64 StartMs = 1000000;

    CourseFixture()
        : course(&race)
    {
        RaceSettings settings;
        // The tests that use this fixture advance at least 4 s past their last read before they
        // take the rows, which is longer than a passage stays open under these two settings.
        settings.lostMs = 1000;
        settings.ignoreMs = 1000;
        race.setSettings(settings);
        // Each tag is a single byte with the rider's number as its value; read() builds the same
        // byte from its rider argument.
        race.setRiders({RaceRider{QStringLiteral("1"), QStringLiteral("Ada"), {}, {QByteArray("\x01")}},
                        RaceRider{QStringLiteral("2"), QStringLiteral("Bea"), {}, {QByteArray("\x02")}}});
        race.start(StartMs);
        RacePointMap map;
        // Each reader stands for one point whichever antenna reads. The letters are the names that
        // the tests hand to read().
        map.set(QStringLiteral("F"), RacePointMap::AllAntennas, {QStringLiteral("Finish"), RaceTimingPoint::Finish});
        map.set(QStringLiteral("H"), RacePointMap::AllAntennas, {QStringLiteral("Hill"), RaceTimingPoint::Split});
        map.set(QStringLiteral("B"), RacePointMap::AllAntennas, {QStringLiteral("Bridge"), RaceTimingPoint::Split});
        course.setPointMap(map);
    }

    // Rider 1 or 2 read by reader F, H or B, seconds after the start; the
    // race and its splits moved on to there.
    void read(int rider, const char *reader, int seconds)
    {
        RaceRead r;
        r.tagId = QByteArray(1, char(rider));
        r.reader = QString::fromLatin1(reader);
        r.atMs = StartMs + seconds * 1000;
        // Time is moved on before the read is added, the race first and then the course, so that
        // passages which ended earlier are closed by then. Reads therefore have to be given in
        // order of time, across both riders.
        race.advance(r.atMs);
        course.advance(r.atMs);
        // The read goes to the course alone. The course knows the race, and reads at the finish
        // line reach the race through it.
        course.addRead(r);
    }
    void advance(int seconds)
    {
        race.advance(StartMs + seconds * 1000);
        course.advance(StartMs + seconds * 1000);
    }
    // Computed afresh from the race at each call. The splits are not in these rows; the model gets
    // them from the course set on it.
    QVector<RaceResultRow> rows() const { return RaceResults(race.riders(), race.startMs()).overall(); }

    // Has to be declared before the course, which is given its address: members are built in this
    // order and destroyed in reverse, so the race outlives the course.
    Race race;
    RaceCourse course;
};

// The texts of the split columns of the rider with key, in column order.
QStringList splitTexts(const RaceResultsModel &model, const QString &key)
{
    QStringList texts;
    const int row = model.rowOfKey(key);
    // Split columns follow the fixed ones, so the first of them has the number ColumnCount.
    // Without a split column the list is empty.
    for (int column = RaceResultsModel::ColumnCount; column < model.columnCount(); ++column)
        texts << model.index(row, column).data().toString();
    return texts;
}

} // namespace

// Needed to carry a whole row as a test data column in displayTexts_data().
Q_DECLARE_METATYPE(RaceResultRow)

class tst_RaceResultsModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void modelTesterAcceptsUpdates();
    void headers();
    void displayTexts_data();
    void displayTexts();
    void marks_data();
    void marks();
    void alignment();
    void rowsFollowTheRanking();
    void appendedKeysAreInserted();
    void proxyPassesTheRankingThrough();
    void goneKeysAreRemoved();
    void onlyChangedCellsAreAnnounced();
    void unchangedUpdateIsSilent();
    void markChangeAnnouncesWholeRow();
    void repeatedKeyCountsOnce();
    void selectionFollowsRiderAcrossRankChange();
    void sortRoleOrders_data();
    void sortRoleOrders();
    void keyRoleInEveryCell();
    void lookups();
    void clearResets();
    void splitColumnsComeWithTheirPoints();
    void splitCellsShowTheLatestSplit();
    void splitChangeAnnouncesItsCell();
    void splitColumnsSortAndAlign();
    void anotherCourseReplacesSplitColumns();
};

// Qt Test runs this once before the other tests. A signal spy stores the arguments of a signal as
// variants, which needs their types to be registered by then.
void tst_RaceResultsModel::initTestCase()
{
    // For spying on layoutChanged.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
}

// Has few comparisons of its own: the two testers watch every signal and abort at the first one
// that does not fit the rows. The updates in turn add laps and a rider, drop riders, swap one for
// another, empty the model, fill it again and clear it.
void tst_RaceResultsModel::modelTesterAcceptsUpdates()
{
    RaceResultsModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setSortRole(RaceResultsModel::SortRole);
    proxy.sort(RaceResultsModel::Rank);
    QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);

    model.setRows(resultsOf({{"1", {0}}, {"2", {}}, {"3", {1}}}));
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {2}}, {"3", {1, 58}}, {"4", {3}}}));
    model.setRows(resultsOf({{"2", {2, 59}}, {"4", {3}}}));
    model.setRows(resultsOf({{"5", {}}, {"2", {2, 59, 120}}}));
    model.setRows({});
    model.setRows(resultsOf({{"1", {0}}, {"2", {}}}));
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(proxy.rowCount(), 0);
}

// Without a course the model has the fixed columns only, and their titles must come in the order
// of the column enum.
void tst_RaceResultsModel::headers()
{
    RaceResultsModel model;
    QCOMPARE(model.columnCount(), int(RaceResultsModel::ColumnCount));
    const QStringList expected{"Rank", "Bib", "Name", "Category", "Laps", "Last lap", "Best lap", "Total", "Gap"};
    QStringList actual;
    for (int column = 0; column < model.columnCount(); ++column)
        actual << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(actual, expected);
}

void tst_RaceResultsModel::displayTexts_data()
{
    QTest::addColumn<RaceResultRow>("row");
    QTest::addColumn<QStringList>("texts");

    // Times are cut to tenths, not rounded: 81234 ms reads 1:21.2, and 79999 ms reads 1:19.9 and
    // not 1:20.0. A leader has no gap, so the last cell is empty.
    RaceResultRow leader = rowOf(QStringLiteral("7"), 1, 3, 245600);
    leader.lastLapMs = 81234;
    leader.bestLapMs = 79999;
    QTest::newRow("leader under an hour")
        << leader << QStringList{"1", "7", "Rider 7", "Open", "3", "1:21.2", "1:19.9", "4:05.6", ""};

    // 3723450 ms are 1 h, 2 min and 3.45 s. The hour appears once it is reached, and the minutes
    // then take two digits. The gap carries a plus sign and is cut to tenths in the same way.
    RaceResultRow long_ = rowOf(QStringLiteral("12"), 2, 40, 3723450);
    long_.lastLapMs = 3600000;
    long_.bestLapMs = 59990;
    long_.gap = RaceResultRow::GapInTime;
    long_.gapMs = 12345;
    QTest::newRow("over an hour")
        << long_ << QStringList{"2", "12", "Rider 12", "Open", "40", "1:00:00.0", "0:59.9", "1:02:03.4", "+0:12.3"};

    RaceResultRow lapped = rowOf(QStringLiteral("3"), 4, 1, 62000);
    lapped.lastLapMs = 62000;
    lapped.bestLapMs = 62000;
    lapped.gap = RaceResultRow::GapInLaps;
    lapped.gapLaps = 2;
    QTest::newRow("lapped") << lapped << QStringList{"4", "3", "Rider 3", "Open", "1", "1:02.0", "1:02.0", "1:02.0", "+2 laps"};

    // The key takes the place of the missing bib. The rider has one passage and no lap, so there
    // is a total but no lap time, and a gap of one is written in the singular.
    RaceResultRow unknown = unknownRow(QStringLiteral("E2003412B802011526707E5C"), 3, 0, 4000);
    unknown.gap = RaceResultRow::GapInLaps;
    unknown.gapLaps = 1;
    QTest::newRow("unknown tag shows its key")
        << unknown << QStringList{"3", "E2003412B802011526707E5C", "", "", "0", "", "", "0:04.0", "+1 lap"};

    RaceResultRow suspect = rowOf(QStringLiteral("9"), 2, 2, 125000);
    suspect.suspect = true;
    suspect.lastLapMs = 30000;
    suspect.bestLapMs = 30000;
    suspect.gap = RaceResultRow::GapInTime;
    // A gap of zero in time is still a gap and is shown, unlike the leader's, which is none. Being
    // suspect alters no text; marks() checks what it does change.
    suspect.gapMs = 0;
    QTest::newRow("suspect row, tied on time")
        << suspect << QStringList{"2", "9", "Rider 9", "Open", "2", "0:30.0", "0:30.0", "2:05.0", "+0:00.0"};

    // Rank 0 and a total of -1 give empty cells, while the laps are a true count and show 0.
    QTest::newRow("no counted passage")
        << rowOf(QStringLiteral("21"), 0, 0) << QStringList{"", "21", "Rider 21", "Open", "0", "", "", "", ""};
}

void tst_RaceResultsModel::displayTexts()
{
    QFETCH(RaceResultRow, row);
    QFETCH(QStringList, texts);
    RaceResultsModel model;
    model.setRows({row});
    QStringList actual;
    for (int column = 0; column < model.columnCount(); ++column)
        actual << model.index(0, column).data().toString();
    QCOMPARE(actual, texts);
}

// The two marks are independent of each other. When both hold, the tooltip has a line for each,
// the one about the start list first.
void tst_RaceResultsModel::marks_data()
{
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<bool>("suspect");
    QTest::addColumn<QString>("toolTip");

    const QString notListed = QStringLiteral("Not on the start list");
    const QString check = QStringLiteral("A counted lap may be a rider who never left the line: check it");
    QTest::newRow("plain") << false << false << QString();
    QTest::newRow("unknown") << true << false << notListed;
    QTest::newRow("suspect") << false << true << check;
    QTest::newRow("both") << true << true << notListed + QLatin1Char('\n') + check;
}

// The marks belong to the rider and not to one column, so every cell of the row must answer alike
// for tooltip, font and colours.
void tst_RaceResultsModel::marks()
{
    QFETCH(bool, unknown);
    QFETCH(bool, suspect);
    QFETCH(QString, toolTip);
    RaceResultRow row = rowOf(QStringLiteral("5"), 1, 2, 70000);
    row.unknown = unknown;
    row.suspect = suspect;
    RaceResultsModel model;
    model.setRows({row});

    for (int column = 0; column < model.columnCount(); ++column) {
        const QModelIndex index = model.index(0, column);
        QCOMPARE(index.data(Qt::ToolTipRole).toString(), toolTip);
        // For a rider on the start list the font must be an invalid variant, which leaves the view
        // to use its own.
        QCOMPARE(index.data(Qt::FontRole).isValid(), unknown);
        if (unknown)
            QVERIFY(index.data(Qt::FontRole).value<QFont>().italic());
        // A light background always comes with dark text, or a dark
        // palette would put light text on it.
        QCOMPARE(index.data(Qt::BackgroundRole).isValid(), suspect);
        QCOMPARE(index.data(Qt::ForegroundRole).isValid(), suspect);
        if (suspect) {
            const QColor background = index.data(Qt::BackgroundRole).value<QColor>();
            const QColor foreground = index.data(Qt::ForegroundRole).value<QColor>();
            // Lightness runs from 0 to 255. The two bounds keep more than 100 steps between
            // background and text without fixing the exact colours.
            QVERIFY(background.lightness() > 180);
            QVERIFY(background.red() > background.blue()); // amber, not grey
            QVERIFY(foreground.lightness() < 80);
        }
    }
}

// Columns of numbers and times are set to the right. The bib is not among them, as it may hold
// text.
void tst_RaceResultsModel::alignment()
{
    RaceResultsModel model;
    model.setRows({rowOf(QStringLiteral("5"), 1, 2, 70000)});
    const QList<int> right{RaceResultsModel::Rank,    RaceResultsModel::Laps,  RaceResultsModel::LastLap,
                           RaceResultsModel::BestLap, RaceResultsModel::Total, RaceResultsModel::Gap};
    for (int column = 0; column < model.columnCount(); ++column) {
        const int alignment = model.index(0, column).data(Qt::TextAlignmentRole).toInt();
        QCOMPARE(bool(alignment & Qt::AlignRight), right.contains(column));
        // Only the flag for the right is compared, so a header may differ from its cells in other
        // flags but not in its side.
        QCOMPARE(model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
                 alignment & Qt::AlignRight);
    }
}

// An update that changes the ranking has to move rows within the model, not reset it or remove and
// insert them.
void tst_RaceResultsModel::rowsFollowTheRanking()
{
    RaceResultsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1, 62}}, {"3", {2}}}));
    QCOMPARE(keysInModelOrder(model), QStringList({"1", "2", "3"}));
    // Points at rider 3, in the last row. A persistent index is carried along only if the model
    // updates it while it changes the layout.
    const QPersistentModelIndex third(model.index(2, RaceResultsModel::Name));
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // Rider 3 takes the lead: one move of the layout, one announcement of
    // the cells, and an index on its row goes with it.
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1, 62}}, {"3", {2, 50, 100}}}));
    QCOMPARE(keysInModelOrder(model), QStringList({"3", "1", "2"}));
    QCOMPARE(layout.count(), 1);
    // The rank changes in all three rows, yet one signal covers them together.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(third.row(), 0);
    QCOMPARE(third.data().toString(), QStringLiteral("Rider 3"));
    QCOMPARE(model.index(0, RaceResultsModel::Rank).data().toString(), QStringLiteral("1"));
    QCOMPARE(model.index(1, RaceResultsModel::Rank).data().toString(), QStringLiteral("2"));

    // The same order again moves nothing.
    layout.clear();
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1, 62}}, {"3", {2, 50, 100}}}));
    QCOMPARE(layout.count(), 0);
}

void tst_RaceResultsModel::appendedKeysAreInserted()
{
    RaceResultsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(resultsOf({{"1", {0}}, {"2", {1}}}));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // New riders are inserted at the bottom in one go and then take their
    // places in the ranking.
    model.setRows(resultsOf({{"1", {0}}, {"2", {1}}, {"8", {0, 30}}, {"9", {0, 31}}}));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(inserted.count(), 1);
    // Arguments 1 and 2 of the signal are the first and last new row: 2 and 3, just below the two
    // rows already there.
    QCOMPARE(inserted.at(0).at(1).toInt(), 2);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);
    QCOMPARE(keysInModelOrder(model), QStringList({"8", "9", "1", "2"}));
    QCOMPARE(model.rowOfKey(QStringLiteral("9")), 1);
}

// For the ascending rank the proxy must leave the rows in the order of its source, while the
// header still shows the rank as the sorted column. For all else it must sort like any other
// proxy.
void tst_RaceResultsModel::proxyPassesTheRankingThrough()
{
    RaceResultsModel model;
    RaceResultsProxy proxy;
    proxy.setSourceModel(&model);
    QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTableView view;
    view.setModel(&proxy);
    view.setSortingEnabled(true);
    view.sortByColumn(RaceResultsModel::Rank, Qt::AscendingOrder);
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1, 65}}, {"3", {2}}}));
    // The ranking is the source's order: nothing to sort.
    QCOMPARE(proxy.sortColumn(), -1);
    // The proxy's own sort column is -1 at this point, so the column picked by the user has to be
    // asked for separately.
    QCOMPARE(proxy.shownColumn(), int(RaceResultsModel::Rank));
    QCOMPARE(keysInProxyOrder(proxy), QStringList({"1", "2", "3"}));
    // Rider 2 completes a second lap and leads. The change of order comes from the model's own
    // move of its rows.
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1, 65, 118}}, {"3", {2}}}));
    QCOMPARE(keysInProxyOrder(proxy), QStringList({"2", "1", "3"}));

    // Any other order is sorted, and follows the updates.
    view.sortByColumn(RaceResultsModel::Rank, Qt::DescendingOrder);
    // Descending rank is a true sort and not the pass-through: the ranking 2, 1, 3 comes out
    // reversed.
    QCOMPARE(keysInProxyOrder(proxy), QStringList({"3", "1", "2"}));
    view.sortByColumn(RaceResultsModel::Bib, Qt::AscendingOrder);
    QCOMPARE(proxy.sortColumn(), int(RaceResultsModel::Bib));
    QCOMPARE(keysInProxyOrder(proxy), QStringList({"1", "2", "3"}));
    // Rider 0 is last in the ranking but has the lowest bib, so the new row must be sorted to the
    // top at once.
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1, 65, 118}}, {"3", {2}}, {"0", {3}}}));
    QCOMPARE(keysInProxyOrder(proxy), QStringList({"0", "1", "2", "3"}));
    view.sortByColumn(RaceResultsModel::Rank, Qt::AscendingOrder);
    // Back to ascending rank: the sorting must be let go again, and rider 0 drops to the bottom.
    QCOMPARE(keysInProxyOrder(proxy), QStringList({"2", "1", "3", "0"}));
}

void tst_RaceResultsModel::goneKeysAreRemoved()
{
    RaceResultsModel model;
    model.setRows(resultsOf({{"1", {0}}, {"2", {1}}, {"3", {2}}, {"4", {3}}, {"5", {4}}}));
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // Riders 2 and 3 lie next to each other in rows 1 and 2 and go as one run; rider 5 in row 4 is
    // a run of its own.
    model.setRows(resultsOf({{"1", {0}}, {"4", {3}}}));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(keysInModelOrder(model), QStringList({"1", "4"}));
    // Separate runs go separately, the one further down first so that the
    // rows above it keep their numbers.
    QCOMPARE(removed.count(), 2);
    QCOMPARE(removed.at(0).at(1).toInt(), 4);
    QCOMPARE(removed.at(0).at(2).toInt(), 4);
    QCOMPARE(removed.at(1).at(1).toInt(), 1);
    QCOMPARE(removed.at(1).at(2).toInt(), 2);
    // Rider 4 has moved up from row 3 to row 1, so the lookup by key has to follow the removals.
    QCOMPARE(model.rowOfKey(QStringLiteral("4")), 1);
    QCOMPARE(model.rowOfKey(QStringLiteral("2")), -1);
}

void tst_RaceResultsModel::onlyChangedCellsAreAnnounced()
{
    RaceResultRow a = rowOf(QStringLiteral("1"), 1, 2, 100000);
    RaceResultRow b = rowOf(QStringLiteral("2"), 2, 1, 50000);
    RaceResultsModel model;
    // The model keeps its own copy of the rows. The tests change their local ones and hand them in
    // again, and the difference between the two is what gets announced.
    model.setRows({a, b});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    b.name = QStringLiteral("Renamed");
    b.category = QStringLiteral("Masters");
    model.setRows({a, b});
    QCOMPARE(changed.count(), 1);
    QModelIndex topLeft = changed.at(0).at(0).value<QModelIndex>();
    QModelIndex bottomRight = changed.at(0).at(1).value<QModelIndex>();
    QCOMPARE(topLeft, model.index(1, RaceResultsModel::Name));
    QCOMPARE(bottomRight, model.index(1, RaceResultsModel::Category));

    changed.clear();
    a.laps = 3;
    a.totalMs = 160000;
    model.setRows({a, b});
    QCOMPARE(changed.count(), 1);
    topLeft = changed.at(0).at(0).value<QModelIndex>();
    bottomRight = changed.at(0).at(1).value<QModelIndex>();
    // Only the laps and the total changed. A signal can name just one rectangle of cells, so the
    // two lap time columns between them are included.
    QCOMPARE(topLeft, model.index(0, RaceResultsModel::Laps));
    QCOMPARE(bottomRight, model.index(0, RaceResultsModel::Total));
    QCOMPARE(model.index(0, RaceResultsModel::Total).data().toString(), QStringLiteral("2:40.0"));
}

void tst_RaceResultsModel::unchangedUpdateIsSilent()
{
    RaceResultsModel model;
    const QVector<RaceResultRow> rows = resultsOf({{"1", {0, 60}}, {"2", {1}}, {"3", {}}});
    model.setRows(rows);
    // The spies are made after the first fill, so that its insertions are not counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    model.setRows(rows);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);

    // A field no column shows is kept all the same.
    QVector<RaceResultRow> finished = rows;
    finished[0].finished = true;
    model.setRows(finished);
    QCOMPARE(changed.count(), 0);
    QVERIFY(model.rowAt(model.rowOfKey(finished.at(0).key)).finished);
}

// The mark colours every cell, as marks() checks, so repainting only some columns would leave the
// row half marked.
void tst_RaceResultsModel::markChangeAnnouncesWholeRow()
{
    RaceResultRow row = rowOf(QStringLiteral("1"), 1, 2, 100000);
    RaceResultsModel model;
    model.setRows({row});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    row.suspect = true;
    model.setRows({row});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model.index(0, 0));
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), model.index(0, RaceResultsModel::ColumnCount - 1));
}

// When a key comes twice in one update the first row with it wins and the later one is dropped.
// Two rows with one key would leave the lookup by key without a clear answer.
void tst_RaceResultsModel::repeatedKeyCountsOnce()
{
    RaceResultRow first = rowOf(QStringLiteral("1"), 1, 2, 100000);
    RaceResultRow again = first;
    again.name = QStringLiteral("Other");
    RaceResultsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows({first, again});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, RaceResultsModel::Name).data().toString(), QStringLiteral("Rider 1"));
    // The same two rows the other way round: the row already in the model takes on the values of
    // what is now the first.
    model.setRows({again, first});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, RaceResultsModel::Name).data().toString(), QStringLiteral("Other"));
}

void tst_RaceResultsModel::selectionFollowsRiderAcrossRankChange()
{
    RaceResultsModel model;
    // Qt's plain proxy, sorted by the sort role, so this selection has to survive a real sort
    // after each update as well as the model's own moves.
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setSortRole(RaceResultsModel::SortRole);
    QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTableView view;
    view.setModel(&proxy);
    view.setSortingEnabled(true);
    view.sortByColumn(RaceResultsModel::Rank, Qt::AscendingOrder);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);

    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1, 65}}, {"3", {2, 70}}}));
    QCOMPARE(keysInProxyOrder(proxy), QStringList({"1", "2", "3"}));
    view.selectRow(0);
    // The current cell and the selected row are tracked separately by the view, so both are set
    // here and both are checked after the update.
    view.setCurrentIndex(proxy.index(0, RaceResultsModel::Name));
    QCOMPARE(view.selectionModel()->selectedRows().size(), 1);

    // A reset of either model would drop the selection, so neither may send one.
    QSignalSpy sourceReset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy proxyReset(&proxy, &QAbstractItemModel::modelReset);
    // Riders 2 and 3 complete a lap; rider 1 drops to third.
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1, 65, 120}}, {"3", {2, 70, 125}}}));
    QCOMPARE(keysInProxyOrder(proxy), QStringList({"2", "3", "1"}));

    QCOMPARE(sourceReset.count(), 0);
    QCOMPARE(proxyReset.count(), 0);
    const QModelIndexList selected = view.selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data(RaceResultsModel::KeyRole).toString(), QStringLiteral("1"));
    QCOMPARE(selected.first().row(), 2);
    QCOMPARE(view.currentIndex().data(RaceResultsModel::KeyRole).toString(), QStringLiteral("1"));

    // A new rider joins above it and one leaves: still the same rider.
    model.setRows(resultsOf({{"1", {0, 60}}, {"3", {2, 70, 125}}, {"4", {3, 50, 100}}}));
    QCOMPARE(keysInProxyOrder(proxy), QStringList({"4", "3", "1"}));
    QCOMPARE(sourceReset.count(), 0);
    QCOMPARE(proxyReset.count(), 0);
    QCOMPARE(view.selectionModel()->selectedRows().size(), 1);
    QCOMPARE(view.selectionModel()->selectedRows().first().data(RaceResultsModel::KeyRole).toString(),
             QStringLiteral("1"));
}

void tst_RaceResultsModel::sortRoleOrders_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");

    // 10 leads, 9 has as many laps, B1 is a lap down, A and 2 have no
    // counted passage; bibs mix numbers and text.
    // Equal sort values keep the model's order (the proxy sorts stably).
    QTest::newRow("rank") << int(RaceResultsModel::Rank) << QStringList{"10", "9", "B1", "A", "2"};
    // Bibs that are numbers come first and by value, 9 before 10; those with letters follow as
    // text.
    QTest::newRow("bib") << int(RaceResultsModel::Bib) << QStringList{"2", "9", "10", "A", "B1"};
    QTest::newRow("laps") << int(RaceResultsModel::Laps) << QStringList{"A", "2", "B1", "9", "10"};
    // The last passages are at 70, 78 and 80 s. B1 has the lowest total although it is a lap down;
    // riders without a total come last.
    QTest::newRow("total") << int(RaceResultsModel::Total) << QStringList{"B1", "10", "9", "A", "2"};
    // Rider 10 has laps of 45 and 33 s, rider 9 two of 40 s and B1 one of 65 s.
    QTest::newRow("best lap") << int(RaceResultsModel::BestLap) << QStringList{"10", "9", "B1", "A", "2"};
    // The leader, without a gap, comes first, then the gap of 2 s, then the gap of a lap, and last
    // the riders who have no passage.
    QTest::newRow("gap") << int(RaceResultsModel::Gap) << QStringList{"10", "9", "B1", "A", "2"};
    // Names compare as text, character by character, so Rider 10 comes before Rider 2.
    QTest::newRow("name") << int(RaceResultsModel::Name) << QStringList{"10", "2", "9", "A", "B1"};
}

void tst_RaceResultsModel::sortRoleOrders()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    RaceResultsModel model;
    // Rows in the model in the reverse of the ranking, so that the order
    // comes from the sort role alone.
    QVector<RaceResultRow> rows =
        resultsOf({{"A", {}}, {"9", {0, 40, 80}}, {"B1", {5, 70}}, {"2", {}}, {"10", {0, 45, 78}}});
    // setRows() keeps the order it is given, so the model really holds the riders from last to
    // first.
    std::reverse(rows.begin(), rows.end());
    model.setRows(rows);
    QCOMPARE(keysInModelOrder(model), QStringList({"A", "2", "B1", "9", "10"}));
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setSortRole(RaceResultsModel::SortRole);
    proxy.sort(column, Qt::AscendingOrder);
    QCOMPARE(keysInProxyOrder(proxy), ascending);
}

// Code that holds an index on any cell can ask it for the rider, whichever column it is in. The
// second row has no bib, which shows that the key does not come from the bib.
void tst_RaceResultsModel::keyRoleInEveryCell()
{
    RaceResultsModel model;
    model.setRows({rowOf(QStringLiteral("4"), 1, 1, 1000),
                   unknownRow(QStringLiteral("E200AB"), 2, 0, 2000)});
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < model.columnCount(); ++column)
            QCOMPARE(model.index(row, column).data(RaceResultsModel::KeyRole).toString(), model.keyAt(row));
    }
    QCOMPARE(model.keyAt(1), QStringLiteral("E200AB"));
}

void tst_RaceResultsModel::lookups()
{
    RaceResultsModel model;
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1}}}));
    QCOMPARE(model.rowOfKey(QStringLiteral("2")), 1);
    QCOMPARE(model.rowOfKey(QStringLiteral("nobody")), -1);
    QCOMPARE(model.keyAt(0), QStringLiteral("1"));
    // Row 2 is one past the end. Rows out of range, above or below, give an empty key, and rowAt()
    // likewise gives a row with an empty key.
    QVERIFY(model.keyAt(2).isEmpty());
    QVERIFY(model.keyAt(-1).isEmpty());
    QCOMPARE(model.rowAt(0).laps, 1);
    QCOMPARE(model.rowAt(0).lastLapMs, 60000);
    QVERIFY(model.rowAt(5).key.isEmpty());
    // A role the model does not know gives an invalid variant.
    QVERIFY(!model.index(0, 0).data(Qt::UserRole + 50).isValid());
}

// Unlike an update through setRows(), clearing is one reset. The lookup by key has to be emptied
// with it, or it would go on naming rows that are gone.
void tst_RaceResultsModel::clearResets()
{
    RaceResultsModel model;
    model.setRows(resultsOf({{"1", {0, 60}}, {"2", {1}}}));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.clear();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.rowOfKey(QStringLiteral("1")), -1);
    model.setRows(resultsOf({{"2", {1}}}));
    QCOMPARE(model.rowOfKey(QStringLiteral("2")), 0);
}

void tst_RaceResultsModel::splitColumnsComeWithTheirPoints()
{
    CourseFixture fixture;
    RaceResultsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::columnsInserted);
    // The course is set while it has no splits. Its columns are picked up later, as setRows() is
    // called after each new read.
    model.setCourse(&fixture.course);
    fixture.read(1, "F", 0);
    fixture.read(2, "F", 1);
    fixture.advance(5);
    model.setRows(fixture.rows());
    // No split read yet: the fixed columns only.
    QCOMPARE(model.columnCount(), int(RaceResultsModel::ColumnCount));
    QVERIFY(inserted.isEmpty());

    fixture.read(1, "H", 20);
    fixture.advance(25);
    model.setRows(fixture.rows());
    QCOMPARE(model.columnCount(), int(RaceResultsModel::ColumnCount) + 1);
    QCOMPARE(inserted.size(), 1);
    // The first and last inserted column are the same, one new column directly after the fixed
    // ones.
    QCOMPARE(inserted.first().at(1).toInt(), int(RaceResultsModel::ColumnCount));
    QCOMPARE(inserted.first().at(2).toInt(), int(RaceResultsModel::ColumnCount));
    QCOMPARE(model.splitColumns(), QStringList{QStringLiteral("Hill")});

    // Columns come in the order the points were first read.
    fixture.read(2, "B", 30);
    fixture.advance(35);
    model.setRows(fixture.rows());
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(inserted.last().at(1).toInt(), int(RaceResultsModel::ColumnCount) + 1);
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    // The fixed columns keep their places.
    QCOMPARE(headers, (QStringList{"Rank", "Bib", "Name", "Category", "Laps", "Last lap", "Best lap", "Total", "Gap",
                                   "Hill", "Bridge"}));
    QCOMPARE(model.index(model.rowOfKey(QStringLiteral("1")), RaceResultsModel::Name).data().toString(),
             QStringLiteral("Ada"));
}

// Rider 1 leaves the line at 0 s and is at the hill at 21 s, hence 0:21.0. Rider 2 has a cell in
// the same column, but an empty one.
void tst_RaceResultsModel::splitCellsShowTheLatestSplit()
{
    CourseFixture fixture;
    RaceResultsModel model;
    model.setCourse(&fixture.course);
    fixture.read(1, "F", 0);
    fixture.read(2, "F", 2);
    fixture.read(1, "H", 21);
    fixture.advance(30);
    model.setRows(fixture.rows());
    // Timed from the rider's last passage at the line, like a lap time;
    // empty for a rider not seen there.
    QCOMPARE(splitTexts(model, QStringLiteral("1")), QStringList{QStringLiteral("0:21.0")});
    QCOMPARE(splitTexts(model, QStringLiteral("2")), QStringList{QString()});

    // A lap later the split shows the new lap's time.
    fixture.read(1, "F", 60);
    fixture.read(2, "H", 65);
    fixture.read(1, "H", 142);
    fixture.advance(150);
    model.setRows(fixture.rows());
    QCOMPARE(splitTexts(model, QStringLiteral("1")), QStringList{QStringLiteral("1:22.0")});
    QCOMPARE(splitTexts(model, QStringLiteral("2")), QStringList{QStringLiteral("1:03.0")});
}

void tst_RaceResultsModel::splitChangeAnnouncesItsCell()
{
    CourseFixture fixture;
    RaceResultsModel model;
    model.setCourse(&fixture.course);
    fixture.read(1, "F", 0);
    fixture.read(2, "F", 1);
    // Brings in the hill column before the spy is made, so that only a cell can change afterwards.
    fixture.read(1, "H", 20);
    fixture.advance(25);
    model.setRows(fixture.rows());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Rider 2 at the hill: its split cell changes, and nothing else.
    fixture.read(2, "H", 40);
    fixture.advance(45);
    model.setRows(fixture.rows());
    QCOMPARE(changed.size(), 1);
    const QModelIndex from = changed.first().at(0).value<QModelIndex>();
    const QModelIndex to = changed.first().at(1).value<QModelIndex>();
    QCOMPARE(from.row(), model.rowOfKey(QStringLiteral("2")));
    QCOMPARE(from.column(), int(RaceResultsModel::ColumnCount));
    QCOMPARE(to.column(), int(RaceResultsModel::ColumnCount));
    // Nothing new: nothing announced.
    model.setRows(fixture.rows());
    QCOMPARE(changed.size(), 1);
}

// Split cells must sort by time and not by their text, and behave like the fixed time columns in
// alignment and key.
void tst_RaceResultsModel::splitColumnsSortAndAlign()
{
    CourseFixture fixture;
    RaceResultsModel model;
    model.setCourse(&fixture.course);
    fixture.read(1, "F", 0);
    fixture.read(2, "F", 1);
    fixture.read(2, "H", 30);
    fixture.advance(35);
    model.setRows(fixture.rows());
    // In the ranking rider 1 is ahead, by a passage at 0 s against 1 s, so the opposite order
    // below can only come from the split column.
    QCOMPARE(keysInModelOrder(model), (QStringList{"1", "2"}));
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setSortRole(RaceResultsModel::SortRole);
    // A rider without a split sorts after those with one, as with lap times.
    proxy.sort(RaceResultsModel::ColumnCount, Qt::AscendingOrder);
    QCOMPARE(keysInProxyOrder(proxy), (QStringList{"2", "1"}));
    // Rider 1's next lap has the shorter split (10 s against 29 s).
    fixture.read(1, "F", 60);
    fixture.read(1, "H", 70);
    fixture.advance(75);
    model.setRows(fixture.rows());
    // There is no new call to sort: the proxy sorts again by itself when the model announces the
    // changed cells.
    QCOMPARE(keysInProxyOrder(proxy), (QStringList{"1", "2"}));
    QCOMPARE(model.index(0, RaceResultsModel::ColumnCount).data(Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(model.headerData(RaceResultsModel::ColumnCount, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignRight | Qt::AlignVCenter));
    // The key role must answer in the split columns too, which lie beyond the fixed ones.
    QCOMPARE(model.index(0, RaceResultsModel::ColumnCount).data(RaceResultsModel::KeyRole).toString(),
             model.keyAt(0));
}

void tst_RaceResultsModel::anotherCourseReplacesSplitColumns()
{
    CourseFixture first;
    CourseFixture second;
    // Declared after the two fixtures and so destroyed before them: the courses are still there
    // for as long as the model may use them.
    RaceResultsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setCourse(&first.course);
    first.read(1, "F", 0);
    first.read(1, "H", 10);
    first.read(1, "B", 20);
    first.advance(30);
    model.setRows(first.rows());
    QCOMPARE(model.splitColumns(), (QStringList{"Hill", "Bridge"}));

    // The next race's course: its own points, from none.
    second.read(1, "F", 0);
    second.read(1, "B", 10);
    second.advance(20);
    QSignalSpy removed(&model, &QAbstractItemModel::columnsRemoved);
    // The columns are exchanged right here, before any new rows are set. Hill and Bridge go in a
    // single removal, and the new course's Bridge is there at once.
    model.setCourse(&second.course);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(model.splitColumns(), QStringList{QStringLiteral("Bridge")});
    model.setRows(second.rows());
    // Taken from the second race: line at 0 s, bridge at 10 s. The first race had rider 1 there at
    // 20 s, so an old value would show.
    QCOMPARE(splitTexts(model, QStringLiteral("1")), QStringList{QStringLiteral("0:10.0")});

    // No course, no split columns; the rows stay.
    model.setCourse(nullptr);
    QCOMPARE(model.columnCount(), int(RaceResultsModel::ColumnCount));
    // Both riders on the start list have a row, also rider 2, who was not read in this race.
    QCOMPARE(model.rowCount(), 2);
    model.clear();
    QCOMPARE(model.columnCount(), int(RaceResultsModel::ColumnCount));
}

QTEST_MAIN(tst_RaceResultsModel)
#include "tst_raceresultsmodel.moc"
