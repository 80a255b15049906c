/*
 * Checks how riders' passages become a list of laps, newest first, and how RacePassingsModel shows
 * that list and reports its changes. The static passingsOf turns RaceRiderLaps into RacePassing
 * entries, setPassings puts them in the model, and flagsOf with setFlags adds the remarks, matched
 * by passage id. Two kinds of input are used: fixture() with awkward riders for the derivation,
 * and short id lists for the updates. Much of the weight lies on the signals, since views and
 * selections follow the model through them. Spies are therefore created after the model is filled,
 * so that they count just the step under test.
 */
#include "racepassingsmodel.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QtTest>

namespace {

// A fixed race start in milliseconds keeps the expected times independent of the clock; the
// helpers add their offsets to it.
constexpr qint64 Start = 1700000000000;

RacePassage passage(int id, qint64 secondsAfterStart, RacePassage::Status status = RacePassage::Counted)
{
    RacePassage p;
    p.id = id;
    p.atMs = Start + secondsAfterStart * 1000;
    p.status = status;
    return p;
}

// The bib doubles as the key. fixture() replaces the key for the unknown tag, which has no bib to
// be known by.
RaceRiderLaps rider(const QString &bib, const QString &name, const QVector<RacePassage> &passages)
{
    RaceRiderLaps r;
    r.key = bib;
    r.rider.bib = bib;
    r.rider.name = name;
    r.passages = passages;
    return r;
}

// Riders with rejected, after-finish, out-of-order and equal-time passages.
QVector<RaceRiderLaps> fixture()
{
    // Passage ids are unique across all riders, because flags and the order at equal times go by
    // the id alone. This one is marked suspect but keeps the status Counted, so it still makes a
    // lap.
    RacePassage suspect = passage(4, 64);
    suspect.suspect = true;
    RaceRiderLaps unknown = rider(QString(), QString(), {passage(2, 5), suspect, passage(8, 125)});
    unknown.key = QStringLiteral("E200AA");
    unknown.known = false;
    RacePassage moved = passage(10, 100);
    moved.moved = true;
    return {
        rider(QStringLiteral("7"), QStringLiteral("Ann"),
              {passage(1, 2), passage(3, 62), passage(5, 70, RacePassage::Rejected), passage(7, 125),
               passage(9, 190, RacePassage::AfterFinish)}),
        unknown,
        // A lap moved by hand to a later time stays where it was listed.
        rider(QStringLiteral("3"), QStringLiteral("Bo"), {passage(6, 10), moved, passage(11, 50)}),
        rider(QStringLiteral("4"), QStringLiteral("Cy"), {}),
        rider(QStringLiteral("5"), QStringLiteral("Di"), {passage(12, 30)}),
    };
}

// A passing whose times follow from its id; a variant of the same passage
// (a corrected one) gets another time.
RacePassing passingOf(int id, int variant = 0)
{
    // Id 3 passes 30 s after the start with a lap of 30.0 s; its variant 1 passes at 30.5 s with
    // 30.5 s. Both have passage id 3, so they differ by content and not by identity.
    RacePassing p;
    p.passageId = id;
    p.riderKey = QString::number(id % 3);
    p.bib = p.riderKey;
    p.name = QStringLiteral("Rider ") + p.riderKey;
    p.atMs = Start + id * 10000 + variant * 500;
    p.lap = id;
    p.lapMs = 30000 + variant * 500;
    return p;
}

// Ids newest first; an id of 100 or more is passage id - 100, corrected.
QVector<RacePassing> passingsOf(const QVector<int> &ids)
{
    // The order given is kept and nothing is sorted, so callers must list the ids newest first.
    // 103 becomes passage 3 in its corrected variant.
    QVector<RacePassing> passings;
    for (int id : ids)
        passings.append(id >= 100 ? passingOf(id - 100, 1) : passingOf(id));
    return passings;
}

} // namespace

class tst_RacePassingsModel : public QObject
{
    Q_OBJECT

private slots:
    void modelTesterAcceptsUpdates();
    void headers();
    void passingsOfCountedLaps();
    void passingsOfLimit_data();
    void passingsOfLimit();
    void displayTexts_data();
    void displayTexts();
    void alignment();
    void flagsNameWhatStandsOut();
    void setPassings_data();
    void setPassings();
    void selectionStaysOnPassingWhenNewArrive();
    void raceStartChangesTimes();
    void clearResets();
};

void tst_RacePassingsModel::modelTesterAcceptsUpdates()
{
    RacePassingsModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // The sorted proxy keeps its own row mapping, which goes wrong if the source announces rows
    // other than those it really changes.
    proxy.sort(RacePassingsModel::Lap);
    // Fatal ends the run at the first broken model rule. Both testers are attached before the
    // first update, so they see each of the changes below.
    QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);

    model.setRaceStart(Start);
    model.setPassings(passingsOf({3, 2, 1}));
    model.setPassings(passingsOf({5, 4, 3, 2, 1}));
    // 7 and 6 come in at the top while 4 to 1 leave at the end, in one call.
    model.setPassings(passingsOf({7, 6, 5}));
    // 7 is gone and 6 is corrected, so the old rows can't be kept by adding and dropping at the
    // ends.
    model.setPassings(passingsOf({106, 5}));
    model.setPassings(passingsOf({106}));
    model.setRaceStart(Start + 1000);
    model.setPassings({});
    model.setPassings(RacePassingsModel::passingsOf(fixture(), 4));
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(proxy.rowCount(), 0);
}

void tst_RacePassingsModel::headers()
{
    RacePassingsModel model;
    QCOMPARE(model.columnCount(), int(RacePassingsModel::ColumnCount));
    QStringList actual;
    for (int column = 0; column < model.columnCount(); ++column)
        actual << model.headerData(column, Qt::Horizontal).toString();
    // The order of this list is the column order that displayTexts relies on as well.
    QCOMPARE(actual, QStringList({"Time", "Bib", "Name", "Lap", "Lap time", "Flags"}));
}

void tst_RacePassingsModel::passingsOfCountedLaps()
{
    // 100 is far above the six laps in the fixture, so the limit cuts nothing here.
    const QVector<RacePassing> passings = RacePassingsModel::passingsOf(fixture(), 100);

    // Newest first; at 125 s both the unknown tag and 7 passed, the higher
    // passage id first. Rejected and after-finish passages, first passages
    // and riders with fewer than two counted passages give none.
    QVector<int> ids;
    QVector<int> laps;
    QVector<qint64> lapMs;
    QStringList keys;
    for (const RacePassing &p : passings) {
        ids << p.passageId;
        laps << p.lap;
        lapMs << p.lapMs;
        keys << p.riderKey;
    }
    // Merged over all riders by time: 8 and 7 at 125 s, 10 at 100 s, 4 at 64 s, 3 at 62 s, 11 at
    // 50 s.
    QCOMPARE(ids, QVector<int>({8, 7, 10, 4, 3, 11}));
    QCOMPARE(keys, QStringList({"E200AA", "7", "3", "E200AA", "7", "3"}));
    // Laps are numbered by time, not by place in the list. Rider 3 has passages at 10, 100 and 50
    // s, so the one at 50 s (id 11) is lap 1 with 40 s, and the moved one at 100 s (id 10) is lap
    // 2 with 50 s.
    QCOMPARE(laps, QVector<int>({2, 2, 2, 1, 1, 1}));
    // 7's second lap runs from its last counted passage, over the rejected one.
    QCOMPARE(lapMs, QVector<qint64>({61000, 63000, 50000, 59000, 60000, 40000}));

    const RacePassing ann = passings.at(1);
    QCOMPARE(ann.bib, QStringLiteral("7"));
    QCOMPARE(ann.name, QStringLiteral("Ann"));
    QCOMPARE(ann.atMs, Start + 125000);
    // The unknown tag comes first and has neither bib nor name; just its key tells whose lap it
    // is.
    QVERIFY(passings.at(0).bib.isEmpty());
    QVERIFY(passings.at(0).name.isEmpty());
}

void tst_RacePassingsModel::passingsOfLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QVector<int>>("ids");

    // The limit applies after merging: these three laps belong to three different riders.
    QTest::newRow("newest three") << 3 << QVector<int>({8, 7, 10});
    QTest::newRow("just all") << 6 << QVector<int>({8, 7, 10, 4, 3, 11});
    QTest::newRow("more than all") << 50 << QVector<int>({8, 7, 10, 4, 3, 11});
    // Two passages share 125 s, so the cut falls inside a tie and the higher id must win.
    QTest::newRow("one") << 1 << QVector<int>({8});
    QTest::newRow("none") << 0 << QVector<int>();
    // A negative limit gives an empty list like zero; it does not mean "no limit".
    QTest::newRow("negative") << -1 << QVector<int>();
}

void tst_RacePassingsModel::passingsOfLimit()
{
    QFETCH(int, limit);
    QFETCH(QVector<int>, ids);
    QVector<int> actual;
    for (const RacePassing &p : RacePassingsModel::passingsOf(fixture(), limit))
        actual << p.passageId;
    QCOMPARE(actual, ids);
}

void tst_RacePassingsModel::displayTexts_data()
{
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("afterStartMs");
    QTest::addColumn<int>("lap");
    QTest::addColumn<qint64>("lapMs");
    QTest::addColumn<QStringList>("texts");

    // Tenths are cut off, not rounded: 61990 ms is 1:01.9, where rounding would give 1:02.0. The
    // flags stay empty because setFlags is not called.
    QTest::newRow("under an hour") << "12" << "12" << qint64(125430) << 2 << qint64(61990)
                                   << QStringList{"2:05.4", "12", "Name", "2", "1:01.9", ""};
    // 3725000 ms is 1 h, 2 min and 5 s. The minutes get a leading zero only when hours stand
    // before them.
    QTest::newRow("over an hour") << "12" << "12" << qint64(3725000) << 40 << qint64(90000)
                                  << QStringList{"1:02:05.0", "12", "Name", "40", "1:30.0", ""};
    QTest::newRow("unknown tag shows its key") << "" << "E200341201" << qint64(59999) << 1 << qint64(59999)
                                               << QStringList{"0:59.9", "E200341201", "Name", "1", "0:59.9", ""};
}

void tst_RacePassingsModel::displayTexts()
{
    QFETCH(QString, bib);
    QFETCH(QString, key);
    QFETCH(qint64, afterStartMs);
    QFETCH(int, lap);
    QFETCH(qint64, lapMs);
    QFETCH(QStringList, texts);

    RacePassing p;
    p.passageId = 1;
    p.riderKey = key;
    p.bib = bib;
    p.name = QStringLiteral("Name");
    p.atMs = Start + afterStartMs;
    p.lap = lap;
    p.lapMs = lapMs;
    RacePassingsModel model;
    // The Time column counts from this start; the lap time comes from lapMs and doesn't depend on
    // it.
    model.setRaceStart(Start);
    model.setPassings({p});
    QStringList actual;
    for (int column = 0; column < model.columnCount(); ++column)
        actual << model.index(0, column).data().toString();
    QCOMPARE(actual, texts);
}

void tst_RacePassingsModel::alignment()
{
    RacePassingsModel model;
    // One row is needed, as an empty model has no valid index to ask for a role.
    model.setPassings(passingsOf({1}));
    const QList<int> right{RacePassingsModel::Time, RacePassingsModel::Lap, RacePassingsModel::LapTime};
    for (int column = 0; column < model.columnCount(); ++column) {
        const int alignment = model.index(0, column).data(Qt::TextAlignmentRole).toInt();
        // Tests the one bit, since the role may combine it with a vertical alignment. A column
        // without the role reads as 0 and counts as not right-aligned.
        QCOMPARE(bool(alignment & Qt::AlignRight), right.contains(column));
    }
}

void tst_RacePassingsModel::flagsNameWhatStandsOut()
{
    QVector<RaceRiderLaps> riders = fixture();
    // A lap typed by hand that was moved as well.
    RacePassage typed = passage(13, 150);
    typed.source = RacePassage::Added;
    typed.moved = true;
    // Di had just one passage, at 30 s, and so no lap. The added one at 150 s completes her first,
    // which brings id 13 into the passings.
    riders[4].passages.append(typed);
    const QVector<RacePassing> passings = RacePassingsModel::passingsOf(riders, 100);
    const QHash<int, QString> flags = RacePassingsModel::flagsOf(riders, passings);
    QCOMPARE(flags.value(4), QStringLiteral("suspect"));
    QCOMPARE(flags.value(10), QStringLiteral("corrected"));
    QCOMPARE(flags.value(13), QStringLiteral("manual, corrected"));
    // A lap with nothing to remark has no entry at all, rather than an empty text.
    QVERIFY(!flags.contains(3));

    RacePassingsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setPassings(passings);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setFlags(flags);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().column(), int(RacePassingsModel::Flags));
    // value() gives an empty string for an id without an entry, which is what plain rows must
    // show.
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(model.index(row, RacePassingsModel::Flags).data().toString(),
                 flags.value(model.passingAt(row).passageId));
    // The same flags again change nothing.
    model.setFlags(flags);
    QCOMPARE(changed.size(), 1);
    // Left to right: the flags come last.
    QCOMPARE(int(RacePassingsModel::Flags), model.columnCount() - 1);
}

void tst_RacePassingsModel::setPassings_data()
{
    QTest::addColumn<QVector<int>>("before");
    QTest::addColumn<QVector<int>>("after");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("inserted"); // rows 0 .. inserted - 1
    QTest::addColumn<int>("removedFrom"); // rows removedFrom .. end of before; -1: none

    QTest::newRow("first passings") << QVector<int>() << QVector<int>({2, 1}) << false << 2 << -1;
    QTest::newRow("new at the top") << QVector<int>({3, 2, 1}) << QVector<int>({5, 4, 3, 2, 1}) << false << 2 << -1;
    // Row numbers in a signal hold at the moment it is sent. Old rows 1 to 2 are expected, so the
    // removal must come before the insertion; the other way round they would be rows 3 to 4.
    QTest::newRow("new at the top, oldest dropped")
        << QVector<int>({3, 2, 1}) << QVector<int>({5, 4, 3}) << false << 2 << 1;
    QTest::newRow("one new, one dropped") << QVector<int>({3, 2, 1}) << QVector<int>({4, 3, 2}) << false << 1 << 2;
    QTest::newRow("oldest dropped only") << QVector<int>({3, 2, 1}) << QVector<int>({3, 2}) << false << 0 << 2;
    QTest::newRow("unchanged") << QVector<int>({3, 2, 1}) << QVector<int>({3, 2, 1}) << false << 0 << -1;
    // The passage id is the same but the time differs, so rows are matched by their whole content.
    // Matching by id alone would leave the old time on screen.
    QTest::newRow("newest corrected") << QVector<int>({3, 2, 1}) << QVector<int>({103, 2, 1}) << true << 0 << -1;
    QTest::newRow("older one corrected")
        << QVector<int>({3, 2, 1}) << QVector<int>({4, 3, 102, 1}) << true << 0 << -1;
    QTest::newRow("one deleted") << QVector<int>({3, 2, 1}) << QVector<int>({4, 3, 1}) << true << 0 << -1;
    // Dropping is expected at the old end only; a row lost at the top leads to a reset.
    QTest::newRow("newest deleted") << QVector<int>({3, 2, 1}) << QVector<int>({2, 1}) << true << 0 << -1;
    QTest::newRow("older one added") << QVector<int>({3, 1}) << QVector<int>({3, 2, 1}) << true << 0 << -1;
    // With no row in common there is nothing to keep, so a reset replaces two row changes.
    QTest::newRow("all replaced") << QVector<int>({3, 2, 1}) << QVector<int>({9, 8, 7}) << true << 0 << -1;
    // Emptying is a reset too, not a removal of rows 0 to 2, hence the -1.
    QTest::newRow("emptied") << QVector<int>({3, 2, 1}) << QVector<int>() << true << 0 << -1;
}

void tst_RacePassingsModel::setPassings()
{
    QFETCH(QVector<int>, before);
    QFETCH(QVector<int>, after);
    QFETCH(bool, reset);
    QFETCH(int, inserted);
    QFETCH(int, removedFrom);

    RacePassingsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setPassings(passingsOf(before));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    model.setPassings(passingsOf(after));
    // Whichever way the change is announced, the model must end up with exactly the new list.
    QCOMPARE(model.passings(), passingsOf(after));
    QCOMPARE(resets.count(), reset ? 1 : 0);
    // No case reports a change in place: a corrected passing goes through a reset.
    QCOMPARE(changes.count(), 0);
    if (reset) {
        QCOMPARE(insertions.count(), 0);
        QCOMPARE(removals.count(), 0);
        // In reset rows the inserted and removedFrom columns are just fillers, so they are not
        // compared.
        return;
    }
    QCOMPARE(insertions.count(), inserted > 0 ? 1 : 0);
    if (inserted > 0) {
        // Argument 0 of the signal is the parent; 1 and 2 are the first and last row, both
        // included.
        QCOMPARE(insertions.at(0).at(1).toInt(), 0);
        QCOMPARE(insertions.at(0).at(2).toInt(), inserted - 1);
    }
    QCOMPARE(removals.count(), removedFrom >= 0 ? 1 : 0);
    if (removedFrom >= 0) {
        QCOMPARE(removals.at(0).at(1).toInt(), removedFrom);
        QCOMPARE(removals.at(0).at(2).toInt(), before.size() - 1);
    }
}

void tst_RacePassingsModel::selectionStaysOnPassingWhenNewArrive()
{
    RacePassingsModel model;
    QItemSelectionModel selection(&model);
    model.setPassings(passingsOf({3, 2, 1}));
    // Row 1 holds passage 2.
    selection.select(model.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // Passage 1 drops off the end and two rows come in above, so the selected row moves from 1 to
    // 3. A reset here would clear the selection.
    model.setPassings(passingsOf({5, 4, 3, 2}));
    const QModelIndexList rows = selection.selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), 3);
    QCOMPARE(model.passingAt(rows.first().row()).passageId, 2);
}

void tst_RacePassingsModel::raceStartChangesTimes()
{
    RacePassingsModel model;
    // Filled before the start is set, so that there are rows whose shown time has to change.
    model.setPassings(passingsOf({3, 2, 1}));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.setRaceStart(Start);
    QCOMPARE(model.raceStart(), Start);
    QCOMPARE(changes.count(), 1);
    // One signal spans rows 0 to 2 and the Time column alone, as no other column depends on the
    // race start.
    QCOMPARE(changes.at(0).at(0).value<QModelIndex>(), model.index(0, RacePassingsModel::Time));
    QCOMPARE(changes.at(0).at(1).value<QModelIndex>(), model.index(2, RacePassingsModel::Time));
    QCOMPARE(model.index(0, RacePassingsModel::Time).data().toString(), QStringLiteral("0:30.0"));

    // Setting the same start again must stay silent.
    model.setRaceStart(Start);
    QCOMPARE(changes.count(), 1);
}

void tst_RacePassingsModel::clearResets()
{
    RacePassingsModel model;
    model.setPassings(passingsOf({3, 2, 1}));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.clear();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    // Asking for a row that doesn't exist gives an empty passing, so a caller can tell by the
    // empty key.
    QVERIFY(model.passingAt(0).riderKey.isEmpty());

    // After a clear the next list comes in as insertions again.
    QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
    model.setPassings(passingsOf({2, 1}));
    QCOMPARE(insertions.count(), 1);
    QCOMPARE(resets.count(), 1);
}

QTEST_MAIN(tst_RacePassingsModel)
#include "tst_racepassingsmodel.moc"
