/*
 * Drives a TagTableModel with tag reads at chosen moments and checks the rows, cell texts,
 * colours, states and signals that come out. Time is faked: the model asks a lambda for the wall
 * clock, and that lambda returns the fixture's `now`, so no test waits for laps to pass. readAt()
 * sets the clock and feeds one read, while tickUntil() moves it on in half-second steps and lets
 * the model re-evaluate its tags after each. A test therefore reads as a timeline in seconds after
 * t0. Two tests add a fake steady clock to check how arrival stamps turn into lap times.
 */
#include "qkwotrace.h"
#include "tag.h"
#include "tagtablemodel.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QFont>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Fixed start of the fake clock. Expected times are written as offsets from it, so results do not
// depend on when the test runs.
const QDateTime t0(QDate(2026, 12, 13), QTime(14, 0, 0));

// Fills in the id and its text form and leaves the other fields at their defaults. No arrival
// stamp is set, so the lap time of such a read comes from the model's wall clock.
QkwoGlobal::TagReadEvent read(const QByteArray &id)
{
    QkwoGlobal::TagReadEvent tag;
    tag.tagId = id;
    tag.tagIdString = QkwoGlobal::bytesToString(id);
    return tag;
}
} // namespace

class tst_TagTableModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstReadAddsRowAndAnnouncesIt();
    void continuousReadsStayPresent();
    void readDuringIgnoreTimeIsDropped();
    void backgroundFollowsState_data();
    void backgroundFollowsState();
    void equalIdsShareOneRow();
    void emptyIdIgnored_data();
    void emptyIdIgnored();
    void emptyIdWarnedOncePerModel();
    void currentLapTimeNeverNegative();
    void timeFormat_data();
    void timeFormat();
    void cellFontsAndAlignment();
    void headers_data();
    void headers();
    void evaluateOnEmptyTableAnnouncesNothing();
    void evaluateAnnouncesWholeTable();
    void clearEmptiesTableAndResetsViews();
    void rowsStayInOrderOfFirstSight();
    void lapTimesComeFromArrivalStamps();
    void readWithoutStampTakesTheClock();
    void rowsAtRefreshWaitForTheTick();

private:
    // Advances the fake clock in half-second ticks up to `seconds` after t0.
    void tickUntil(double seconds, int lostTime = 5, int ignoreTime = 20);
    // Jumps straight to `seconds` without evaluating in between; call tickUntil() first when the
    // tag's state has to age before the read. The jump may also go backwards.
    void readAt(double seconds, const QByteArray &id);
    QString text(int row, int column) const;

    std::unique_ptr<TagTableModel> model;
    // Listens to the model's signals and fails the running test when they contradict its contents.
    // Declared after the model so that it is also destroyed before it.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Captured through `this` by the model's clock, so an assignment here takes effect at the
    // model's next look at the time.
    QDateTime now;
    // Seconds after t0 that `now` was last set to by readAt() or tickUntil(); the next tick counts
    // on from here. Tests that assign `now` directly leave it behind.
    double clockSeconds = 0;
};

// Runs before each test function and each data row, so no tags carry over. The clock has to be in
// place before the first read, or that read would be stamped with real time.
void tst_TagTableModel::init()
{
    now = t0;
    clockSeconds = 0;
    model.reset(new TagTableModel);
    model->setClock([this] { return now.toMSecsSinceEpoch(); });
    tester.reset(new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest));
}

void tst_TagTableModel::cleanup()
{
    // The tester watches the model, so it goes first.
    tester.reset();
    model.reset();
}

void tst_TagTableModel::tickUntil(double seconds, int lostTime, int ignoreTime)
{
    // Ticks while a whole half second still fits: from 6, tickUntil(10) evaluates eight times, and
    // with the target already reached not at all. The 1e-9 keeps a rounding error from swallowing
    // the last tick.
    while (clockSeconds + 0.5 <= seconds + 1e-9) {
        clockSeconds += 0.5;
        now = t0.addMSecs(qint64(clockSeconds * 1000));
        model->evaluate(lostTime, ignoreTime);
    }
}

void tst_TagTableModel::readAt(double seconds, const QByteArray &id)
{
    clockSeconds = seconds;
    now = t0.addMSecs(qint64(seconds * 1000));
    model->cyclicInventory(read(id), 5, 20);
}

QString tst_TagTableModel::text(int row, int column) const
{
    return model->data(model->index(row, column)).toString();
}

void tst_TagTableModel::firstReadAddsRowAndAnnouncesIt()
{
    QStringList order;
    QByteArray lapTag;
    QDateTime lapTime;
    // Both lambdas append to the same list, which records the order across two signals; separate
    // spies would only give counts.
    connect(model.get(), &TagTableModel::newLapDetected, this, [&](QByteArray tag, QDateTime time) {
        order << QStringLiteral("lap");
        lapTag = tag;
        lapTime = time;
    });
    connect(model.get(), &TagTableModel::newEntry, this, [&] { order << QStringLiteral("entry"); });
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);

    readAt(1.25, QByteArray::fromHex("e2003412"));

    QCOMPARE(order, (QStringList{"lap", "entry"}));
    QCOMPARE(lapTag, QByteArray::fromHex("e2003412"));
    QCOMPARE(lapTime, t0.addMSecs(1250));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(text(0, 0), QStringLiteral("E2-00-34-12"));
    // The first sighting announces a lap but starts the count at 0: it opens the first lap rather
    // than completing one.
    QCOMPARE(text(0, 1), QStringLiteral("0"));
    QCOMPARE(text(0, 2), QStringLiteral("0 s"));
    QCOMPARE(text(0, 3), QStringLiteral("0 s"));
    QCOMPARE(text(0, 4), QStringLiteral("0 s"));
}

void tst_TagTableModel::continuousReadsStayPresent()
{
    QSignalSpy laps(model.get(), &TagTableModel::newLapDetected);
    // One read per second with a tick half a second after it: at each evaluation the silence is
    // 0.5 s, far below the 5 s limit. The last tick falls at 60.5 s, which is the overall time
    // expected below.
    for (int second = 0; second <= 60; ++second) {
        readAt(second, "\x01");
        tickUntil(second + 0.5);
    }
    QCOMPARE(model->tagAt(0)->state(), int(Tag::Present));
    QCOMPARE(text(0, 1), QStringLiteral("0"));
    QCOMPARE(laps.count(), 1);
    QCOMPARE(text(0, 4), QStringLiteral("60.5 s"));
}

void tst_TagTableModel::readDuringIgnoreTimeIsDropped()
{
    QSignalSpy laps(model.get(), &TagTableModel::newLapDetected);
    readAt(0, "\x01");
    tickUntil(6);
    QCOMPARE(model->tagAt(0)->state(), int(Tag::Lost));
    tickUntil(10);
    // The tag has been lost since the silence passed 5 s and is still within the 20 s ignore time,
    // so this read must neither count a lap nor move lastSeen.
    readAt(10, "\x01");
    QCOMPARE(model->tagAt(0)->lastSeen(), t0);
    QCOMPARE(laps.count(), 1);

    // Silence still counts from the read at 0, not from the dropped one at 10. The limit is 5 + 20
    // = 25 s, and the state changes once 26 s are reached; 25.5 s is not yet enough.
    tickUntil(25.5);
    QCOMPARE(model->tagAt(0)->state(), int(Tag::Lost));
    tickUntil(26);
    QCOMPARE(model->tagAt(0)->state(), int(Tag::Away));

    // Away at last, so the tag may score again. The lap runs from the first read at 0 to this one,
    // hence 31 s.
    readAt(31, "\x01");
    QCOMPARE(laps.count(), 2);
    QCOMPARE(laps.last().at(0).toByteArray(), QByteArray("\x01"));
    QCOMPARE(laps.last().at(1).toDateTime(), t0.addSecs(31));
    QCOMPARE(text(0, 1), QStringLiteral("1"));
    QCOMPARE(text(0, 3), QStringLiteral("31 s"));
    QCOMPARE(model->tagAt(0)->state(), int(Tag::Present));
}

void tst_TagTableModel::backgroundFollowsState_data()
{
    QTest::addColumn<int>("lostTime");
    QTest::addColumn<int>("ignoreTime");
    QTest::addColumn<double>("silence");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("just read") << 5 << 20 << 0.0 << QColor(Qt::darkCyan);
    QTest::newRow("5/20 lost") << 5 << 20 << 6.0 << QColor(Qt::gray);
    QTest::newRow("5/20 away") << 5 << 20 << 26.0 << QColor(Qt::white);
    // With a limit of 1 s, 1.5 s of silence still counts as present and 2 s as lost; away follows
    // at 3 s, beyond 1 + 1. The limits behave as whole seconds that must be exceeded.
    QTest::newRow("1/1 still present") << 1 << 1 << 1.5 << QColor(Qt::darkCyan);
    QTest::newRow("1/1 lost after 2 s") << 1 << 1 << 2.0 << QColor(Qt::gray);
    QTest::newRow("1/1 away after 3 s") << 1 << 1 << 3.0 << QColor(Qt::white);
}

void tst_TagTableModel::backgroundFollowsState()
{
    QFETCH(int, lostTime);
    QFETCH(int, ignoreTime);
    QFETCH(double, silence);
    QFETCH(QColor, colour);
    readAt(0, "\x01");
    // For a silence of 0 this does not tick at all, so the first row checks the colour set by the
    // read alone.
    tickUntil(silence, lostTime, ignoreTime);
    for (int column = 0; column < 5; ++column)
        QCOMPARE(model->data(model->index(0, column), Qt::BackgroundRole).value<QColor>(), colour);
}

void tst_TagTableModel::equalIdsShareOneRow()
{
    QSignalSpy entries(model.get(), &TagTableModel::newEntry);
    // The two events carry the same id but differ in antenna and RSSI fields, which must not split
    // the tag into two rows.
    QkwoGlobal::TagReadEvent first = read("\x0A\x0B");
    first.hasAntenna = true;
    first.antennaId = 1;
    QkwoGlobal::TagReadEvent second = read("\x0A\x0B");
    second.hasRSSI = true;
    second.rssi = "\x40";
    model->cyclicInventory(first, 5, 20);
    model->cyclicInventory(second, 5, 20);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(entries.count(), 1);
    // A prefix of the earlier id is a different tag and gets its own row.
    readAt(1, "\x0A");
    QCOMPARE(model->rowCount(), 2);
}

void tst_TagTableModel::emptyIdIgnored_data()
{
    QTest::addColumn<QByteArray>("id");
    // Empty but not null, unlike the row below; a check with isNull() alone would let this one
    // through.
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("null") << QByteArray();
}

void tst_TagTableModel::emptyIdIgnored()
{
    QFETCH(QByteArray, id);
    QSignalSpy laps(model.get(), &TagTableModel::newLapDetected);
    QSignalSpy entries(model.get(), &TagTableModel::newEntry);
    readAt(0, id);
    readAt(1, id);
    // Long enough for a real tag to go away, so a wrongly stored empty id would show up as a
    // second lap at 40 s.
    tickUntil(40);
    readAt(40, id);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(laps.count(), 0);
    QCOMPARE(entries.count(), 0);

    // Between reads of a tag they change nothing.
    readAt(41, "\x01");
    readAt(42, id);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(text(0, 0), QStringLiteral("01"));
    QCOMPARE(laps.count(), 1);
}

void tst_TagTableModel::emptyIdWarnedOncePerModel()
{
    QkwoTrace::init(1, QkwoTrace::Signal);
    // QCOMPARE returns from the function when it fails; the guard resets the trace on that path
    // too, so the setting does not leak into later tests.
    const auto traceOff = qScopeGuard([] { QkwoTrace::init(-1, QkwoTrace::Signal); });
    QSignalSpy lines(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    // Counts matching lines rather than all of them, since other trace output may arrive on the
    // same signal. contains() adds 1 or 0.
    const auto warnings = [&lines] {
        int count = 0;
        for (const QList<QVariant> &line : qAsConst(lines))
            count += line.first().toString().contains(QStringLiteral("WARNING: Tag reads without a tag id"));
        return count;
    };
    for (int i = 0; i < 5; ++i)
        readAt(i, QByteArray());
    QCOMPARE(warnings(), 1);
    // Clearing the table does not re-arm the warning: the count stays at 1 after another empty
    // read.
    model->clear();
    readAt(6, QByteArray());
    QCOMPARE(warnings(), 1);

    // A second model warns for itself, which shows that the memory of having warned belongs to the
    // object and not to the class.
    TagTableModel other;
    other.cyclicInventory(read(QByteArray()), 5, 20);
    QCOMPARE(warnings(), 2);
}

void tst_TagTableModel::currentLapTimeNeverNegative()
{
    readAt(0, "\x01");
    tickUntil(40);
    QCOMPARE(text(0, 2), QStringLiteral("40 s"));
    // After 40 s of silence the tag is away, so this read completes a lap of 40.5 s. The current
    // lap must show 0 straight away, before any tick, and 0.5 s after the tick at 41.
    readAt(40.5, "\x01");
    QCOMPARE(text(0, 2), QStringLiteral("0 s"));
    QCOMPARE(text(0, 3), QStringLiteral("40.5 s"));
    tickUntil(41);
    QCOMPARE(text(0, 2), QStringLiteral("0.5 s"));
}

void tst_TagTableModel::timeFormat_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0 s");
    QTest::newRow("twelve and a half") << qint64(12500) << QStringLiteral("12.5 s");
    QTest::newRow("milliseconds") << qint64(1234) << QStringLiteral("1.234 s");
    // The texts have six significant digits: 123456.789 s rounds to 123457, and 1250000 s, with
    // seven digits before the point, switches to exponent form.
    QTest::newRow("six digits") << qint64(123456789) << QStringLiteral("123457 s");
    QTest::newRow("exponent") << qint64(1250000000) << QStringLiteral("1.25e+06 s");
}

void tst_TagTableModel::timeFormat()
{
    QFETCH(qint64, msecs);
    QFETCH(QString, shown);
    readAt(0, "\x01");
    now = t0.addMSecs(msecs);
    // Limits far above the largest case of 1250000 s keep the tag present, so both times go on
    // running from the read at 0. Their sum still fits a 32-bit int.
    model->evaluate(999999999, 999999999);
    QCOMPARE(text(0, 4), shown);
    QCOMPARE(text(0, 2), shown);
}

void tst_TagTableModel::cellFontsAndAlignment()
{
    readAt(0, "\x01");
    const QFont idFont = model->data(model->index(0, 0), Qt::FontRole).value<QFont>();
    // family() returns the requested name, so this holds on machines without that font.
    QCOMPARE(idFont.family(), QStringLiteral("Courier New"));
    QCOMPARE(idFont.pointSize(), 9);
    QCOMPARE(idFont.styleHint(), QFont::Monospace);
    for (int column = 1; column < 5; ++column) {
        const QFont font = model->data(model->index(0, column), Qt::FontRole).value<QFont>();
        QCOMPARE(font.family(), QStringLiteral("Courier New"));
        QCOMPARE(font.pointSize(), 8);
    }
    for (int column = 0; column < 5; ++column)
        QCOMPARE(model->data(model->index(0, column), Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignHCenter | Qt::AlignVCenter));
    // Roles the model does not serve, and an invalid index, must give an invalid QVariant, which
    // views take as "use the default".
    QVERIFY(!model->data(model->index(0, 0), Qt::ToolTipRole).isValid());
    QVERIFY(!model->data(QModelIndex()).isValid());
    QCOMPARE(model->columnCount(), 5);
}

void tst_TagTableModel::headers_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("shown");
    QTest::newRow("0") << 0 << int(Qt::Horizontal) << QStringLiteral("Tag ID");
    QTest::newRow("1") << 1 << int(Qt::Horizontal) << QStringLiteral("Lap Count");
    QTest::newRow("2") << 2 << int(Qt::Horizontal) << QStringLiteral("Current Lap Time");
    QTest::newRow("3") << 3 << int(Qt::Horizontal) << QStringLiteral("Last Lap Time");
    QTest::newRow("4") << 4 << int(Qt::Horizontal) << QStringLiteral("Overall Time");
    // One past the last column, and any vertical header, yields the literal text NULL rather than
    // an empty value.
    QTest::newRow("5") << 5 << int(Qt::Horizontal) << QStringLiteral("NULL");
    QTest::newRow("vertical") << 0 << int(Qt::Vertical) << QStringLiteral("NULL");
}

void tst_TagTableModel::headers()
{
    QFETCH(int, section);
    QFETCH(int, orientation);
    QFETCH(QString, shown);
    QCOMPARE(model->headerData(section, Qt::Orientation(orientation)).toString(), shown);
    QVERIFY(!model->headerData(section, Qt::Orientation(orientation), Qt::FontRole).isValid());
}

void tst_TagTableModel::evaluateOnEmptyTableAnnouncesNothing()
{
    // With no rows there is no valid bottom-right index, so a dataChanged here would carry a
    // broken range.
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    model->evaluate(5, 20);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model->rowCount(), 0);
}

void tst_TagTableModel::evaluateAnnouncesWholeTable()
{
    readAt(0, "\x01");
    readAt(0, "\x02");
    readAt(0, "\x03");
    // Created after the reads so that only the tick's signal is counted. One signal must span all
    // three rows and five columns, not one per row.
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    tickUntil(0.5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), model->index(0, 0));
    QCOMPARE(changed.first().at(1).toModelIndex(), model->index(2, 4));
    // In Qt an empty role list means that any role may have changed; times and background colour
    // both depend on the tick.
    QVERIFY(changed.first().at(2).value<QVector<int>>().isEmpty());
}

void tst_TagTableModel::clearEmptiesTableAndResetsViews()
{
    readAt(0, "\x01");
    readAt(0, "\x02");
    // The model has its own pair of reset signals beside the two from QAbstractItemModel. One
    // clear() must send each of the four exactly once.
    QSignalSpy ownAbout(model.get(), &TagTableModel::aboutToReset);
    QSignalSpy ownReset(model.get(), &TagTableModel::reset);
    QSignalSpy modelAbout(model.get(), &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy modelReset(model.get(), &QAbstractItemModel::modelReset);
    model->clear();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(ownAbout.count(), 1);
    QCOMPARE(ownReset.count(), 1);
    QCOMPARE(modelAbout.count(), 1);
    QCOMPARE(modelReset.count(), 1);

    // A tag seen before the clear is new again.
    QSignalSpy entries(model.get(), &TagTableModel::newEntry);
    readAt(1, "\x02");
    QCOMPARE(entries.count(), 1);
    QCOMPARE(text(0, 0), QStringLiteral("02"));
}

void tst_TagTableModel::rowsStayInOrderOfFirstSight()
{
    // Deliberately not sorted, so ordering by id would fail; the later reads show that a repeat
    // does not move a row either.
    const QList<QByteArray> ids = {"\x30", "\x10", "\x20"};
    for (const QByteArray &id : ids)
        readAt(0, id);
    readAt(1, "\x10");
    readAt(2, "\x30");
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(text(0, 0), QStringLiteral("30"));
    QCOMPARE(text(1, 0), QStringLiteral("10"));
    QCOMPARE(text(2, 0), QStringLiteral("20"));
}

void tst_TagTableModel::lapTimesComeFromArrivalStamps()
{
    // Microseconds from an arbitrary origin: only differences to the value at clear() matter,
    // never the number itself.
    qint64 steadyUs = 7000000000;
    model->setSteadyClock([&] { return steadyUs; });
    model->clear(); // a new race anchors both clocks here
    const qint64 startMs = now.toMSecsSinceEpoch();
    QList<qint64> lapTimes;
    connect(model.get(), &TagTableModel::newLapDetected, this,
            [&](QByteArray, QDateTime time) { lapTimes << time.toMSecsSinceEpoch(); });

    // Read 1.2345 s into the race, but taken in only 3 s later, after a
    // command held the window's thread: the lap is when the tag was read.
    QkwoGlobal::TagReadEvent read;
    read.tagId = QByteArray::fromHex("e2003412");
    // 1234567 us after the anchor; the lap time drops the fraction of a millisecond and becomes
    // start + 1234 ms.
    read.arrivalUs = steadyUs + 1234567;
    // Both clocks must advance by the same 4234 ms, as they would in real life. Taking the wall
    // clock instead of the stamp would give a lap 3 s too late.
    now = now.addMSecs(4234);
    steadyUs += 4234000;
    model->cyclicInventory(read, 5, 20);
    QCOMPARE(lapTimes, QList<qint64>{startMs + 1234});

    // The next passage, 40 s of silence later, stamped half a second before
    // it was taken in.
    now = now.addSecs(40);
    steadyUs += 40000000;
    // The silence now exceeds 5 + 20 s. Evaluating twice makes sure the tag has gone from present
    // through lost to away, so that the next read counts as a lap.
    model->evaluate(5, 20);
    model->evaluate(5, 20);
    read.arrivalUs = steadyUs - 500000;
    model->cyclicInventory(read, 5, 20);
    QCOMPARE(lapTimes.size(), 2);
    // 43734 ms after the start. Less the first read at 1234 ms, that leaves a last lap of 42.5 s.
    QCOMPARE(lapTimes.last(), startMs + 4234 + 40000 - 500);
    QCOMPARE(model->tagAt(0)->lastLapTime(), (4234 + 40000 - 500 - 1234) / 1000.0);
}

void tst_TagTableModel::readWithoutStampTakesTheClock()
{
    // A steady clock is installed but the read carries no stamp, so the lap must take the wall
    // clock, 777 ms after the clear.
    model->setSteadyClock([] { return qint64(123); });
    model->clear();
    QkwoGlobal::TagReadEvent read;
    read.tagId = QByteArray::fromHex("01");
    now = now.addMSecs(777);
    QSignalSpy laps(model.get(), &TagTableModel::newLapDetected);
    model->cyclicInventory(read, 5, 20);
    QCOMPARE(laps.size(), 1);
    QCOMPARE(laps.first().at(1).toDateTime(), now);
}

void tst_TagTableModel::rowsAtRefreshWaitForTheTick()
{
    model->setRowsAtRefresh(true);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy laps(model.get(), &TagTableModel::newLapDetected);

    readAt(1.0, QByteArray::fromHex("e2000001"));
    readAt(1.1, QByteArray::fromHex("e2000002"));
    // A repeat of a tag still waiting for its row: no second lap and, after the tick, no second
    // row.
    readAt(1.2, QByteArray::fromHex("e2000001"));
    // Counted from their first read, found by id, but not rows yet.
    QCOMPARE(laps.count(), 2);
    QVERIFY(model->tagOf(QByteArray::fromHex("e2000002")));
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(inserted.count(), 0);

    // One insertion for both at the tick, in the order they were first read.
    tickUntil(2.0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(text(0, 0), QStringLiteral("E2-00-00-01"));
    QCOMPARE(text(1, 0), QStringLiteral("E2-00-00-02"));

    // Without a tick the rows come a moment later all the same.
    readAt(1.7, QByteArray::fromHex("e2000005"));
    QCOMPARE(model->rowCount(), 2);
    // Keeps the event loop running until the row appears; a plain QCOMPARE would never give the
    // model's delayed insertion a chance to run.
    QTRY_COMPARE(model->rowCount(), 3);
    QCOMPARE(text(2, 0), QStringLiteral("E2-00-00-05"));

    // Turned off, a tag waiting for its row gets it at once.
    readAt(2.0, QByteArray::fromHex("e2000003"));
    QCOMPARE(model->rowCount(), 3);
    // No events are processed since the read, so the fourth row can only come from this call.
    model->setRowsAtRefresh(false);
    QCOMPARE(model->rowCount(), 4);
    readAt(2.1, QByteArray::fromHex("e2000004"));
    QCOMPARE(model->rowCount(), 5);
}

// The model hands out QFont values, which need a GUI application object, so the guiless variant
// will not do here.
QTEST_MAIN(tst_TagTableModel)
#include "tst_tagtablemodel.moc"
