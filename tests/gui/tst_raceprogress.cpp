/*
 * Replays made-up reads into a race and checks what its progress says at a chosen moment: the
 * clock, the status line and whether the race is over. Times are offsets in seconds or
 * milliseconds from one fixed gun, and the moment asked about is passed in, so those results don't
 * hang on the real clock. The usual path is settings and riders first, then the start, the reads,
 * an advance to now, and last a progress made from the race and fresh results. The remaining tests
 * drive the bar widget itself with keys, clicks and hand-made progress.
 */
#include "race.h"
#include "racebar.h"
#include "raceprogress.h"
#include "raceresults.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
// A local time of day, so that the leader's finish reads the same everywhere.
const qint64 gun = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0)).toMSecsSinceEpoch();

// Two fixed bytes followed by the rider's number in decimal digits, so rider 1 gets the bytes e2
// 00 31. The riders' tag lists and the reads both come through here, which is what makes them
// match.
QByteArray tagOf(int rider)
{
    return QByteArray::fromHex("e200") + QByteArray::number(rider);
}

// A read of rider (1, 2, 3) this many seconds after the gun.
struct Read
{
    int rider;
    int second;
};
} // namespace
// Lets the reads travel through a QVariant as a test data column. The macro has to stand at global
// scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(QVector<Read>)

class tst_RaceProgress : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void wavesHaveAClockEach();
    void nextStarterCountsDown_data();
    void nextStarterCountsDown();
    void notStarted();
    void barTakesBibsAndTimes();
    void barShowsTheWholeClock();
    void barKeepsTheSelectedTime();
};

// Each row is a whole race in short: its length, its reads, the moment asked about and the three
// answers expected. Riders 1 and 2 appear in the reads; rider 3 is on the start list in texts()
// but is not read in any row.
void tst_RaceProgress::texts_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("value"); // minutes or laps
    QTest::addColumn<QVector<Read>>("reads");
    QTest::addColumn<int>("now");     // seconds after the gun
    QTest::addColumn<bool>("stopped"); // the race was stopped at now
    QTest::addColumn<QString>("clock");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("over");

    const QVector<Read> none;
    QTest::newRow("open race runs its clock")
        << int(RaceSettings::Open) << 0 << QVector<Read>{{1, 1}, {1, 61}} << 75 << false << "1:15" << "" << false;
    QTest::newRow("open race over the hour")
        << int(RaceSettings::Open) << 0 << none << 3725 << false << "1:02:05" << "" << false;
    QTest::newRow("stopped race keeps its clock at the stop")
        << int(RaceSettings::Open) << 0 << QVector<Read>{{1, 1}} << 90 << true << "1:30" << "" << true;
    // 10 minutes are 600 s; 200 s after the gun leaves 400 s, which reads 6:40.
    QTest::newRow("time left counts up to the whole second")
        << int(RaceSettings::Duration) << 10 << none << 200 << false << "3:20" << "Time left 6:40" << false;
    // Time is up at 120 s. The leader's latest read is at 111 s, so at 130 s the finishing passage
    // is still to come.
    QTest::newRow("time is up before the leader passes")
        << int(RaceSettings::Duration) << 2 << QVector<Read>{{1, 1}, {2, 1}, {1, 61}, {1, 111}} << 130 << false
        << "2:10" << "Time is up: the leader's next passage finishes" << false;
    // The leader's passage at 125 s is the first after the 120 s are up and gives 10:02:05. Rider
    // 2, last read at 71 s, is the one still out; the unseen rider 3 is not counted.
    QTest::newRow("leader in, one still out, one never seen")
        << int(RaceSettings::Duration) << 2 << QVector<Read>{{1, 1}, {2, 1}, {1, 61}, {2, 71}, {1, 125}} << 130
        << false << "2:10" << "Leader finished at 10:02:05 \u00b7 1 still on course" << false;
    // Rider 2 comes in at 131 s, so the clock stands at 2:11 although now is 200 s. Rider 3,
    // without a read, does not keep the race open.
    QTest::newRow("all in: the clock stops at the last finish")
        << int(RaceSettings::Duration) << 2
        << QVector<Read>{{1, 1}, {2, 1}, {1, 61}, {2, 71}, {1, 125}, {2, 131}} << 200 << false << "2:11"
        << "Leader finished at 10:02:05 \u00b7 All riders finished" << true;
    // The first passage only opens a lap. The leader's reads at 1 s and 61 s make one lap of
    // three, so two are to go.
    QTest::newRow("laps to go for the leader")
        << int(RaceSettings::Laps) << 3 << QVector<Read>{{1, 1}, {2, 2}, {1, 61}} << 70 << false << "1:10"
        << "2 laps to go" << false;
    QTest::newRow("no lap yet: every lap to go")
        << int(RaceSettings::Laps) << 3 << none << 10 << false << "0:10" << "3 laps to go" << false;
    QTest::newRow("the leader on the last lap")
        << int(RaceSettings::Laps) << 3 << QVector<Read>{{1, 1}, {2, 2}, {1, 61}, {2, 70}, {1, 121}} << 130 << false
        << "2:10" << "Last lap" << false;
    // Three passages make the two laps, the last at 121 s, hence 10:02:01. Rider 2 has one lap and
    // is still on course.
    QTest::newRow("leader finished in a laps race")
        << int(RaceSettings::Laps) << 2 << QVector<Read>{{1, 1}, {2, 2}, {1, 61}, {2, 70}, {1, 121}} << 130 << false
        << "2:10" << "Leader finished at 10:02:01 \u00b7 1 still on course" << false;
}

// Plays one row into a race of three riders and compares the texts. The settings go in before the
// start and the reads after it, in the order of the row.
void tst_RaceProgress::texts()
{
    QFETCH(int, length);
    QFETCH(int, value);
    QFETCH(QVector<Read>, reads);
    QFETCH(int, now);
    QFETCH(bool, stopped);

    Race race;
    RaceSettings settings;
    settings.length = RaceSettings::Length(length);
    // The one value fills both the minutes and the laps, and the length decides which of them
    // counts: a 2 is 120000 ms in a timed race and two laps in a laps race.
    settings.durationMs = qint64(value) * 60000;
    settings.laps = value;
    settings.finish = RaceSettings::LeaderAfterTime;
    QVERIFY(race.setSettings(settings));
    QVERIFY(race.setRiders({RaceRider(QStringLiteral("1"), QStringLiteral("Ann"), QString(), {tagOf(1)}),
                            RaceRider(QStringLiteral("2"), QStringLiteral("Bea"), QString(), {tagOf(2)}),
                            RaceRider(QStringLiteral("3"), QStringLiteral("Cid"), QString(), {tagOf(3)})}));
    QVERIFY(race.start(gun));
    for (const Read &read : reads) {
        RaceRead r;
        r.tagId = tagOf(read.rider);
        r.atMs = gun + read.second * 1000;
        QVERIFY(race.addRead(r));
    }
    const qint64 nowMs = gun + now * 1000;
    // The race is brought up to now before it may be stopped, so that the stop, the results and
    // the progress all speak of the same moment.
    race.advance(nowMs);
    if (stopped)
        race.stop(nowMs);
    const RaceProgress progress = RaceProgress::of(race, RaceResults(race.riders(), race.startMs()), nowMs);
    QTEST(progress.clockText(), "clock");
    QTEST(progress.statusText(), "status");
    QTEST(progress.isOver(), "over");
}

// The starts lie 30, 60 and 90 s after the gun. The rows step past each of them, with the exact
// millisecond of a start counting as gone.
void tst_RaceProgress::nextStarterCountsDown_data()
{
    QTest::addColumn<int>("nowMs"); // after the gun
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("status");
    QTest::newRow("before the first start") << 0 << false << "Next start: 12 Anna Berg in 0:30";
    // 23.5 s are left and are rounded up to 24, so the countdown does not reach 0:00 while the
    // rider still waits: one millisecond before the start it reads 0:01.
    QTest::newRow("part seconds count up") << 6500 << false << "Next start: 12 Anna Berg in 0:24";
    QTest::newRow("a moment before") << 29999 << false << "Next start: 12 Anna Berg in 0:01";
    QTest::newRow("gone at her start: the one after") << 30000 << false << "Next start: 7 Bo in 0:30";
    QTest::newRow("a rider without a name") << 75000 << false << "Next start: 3 in 0:15";
    QTest::newRow("none left") << 90000 << false << "All riders started";
    // At 120 s everyone has started, so a running race would say so here; the stop is what empties
    // the text.
    QTest::newRow("stopped race says nothing") << 120000 << true << "";
}

void tst_RaceProgress::nextStarterCountsDown()
{
    QFETCH(int, nowMs);
    QFETCH(bool, stopped);
    Race race;
    RaceRider anna(QStringLiteral("12"), QStringLiteral("Anna Berg"), QString(), {tagOf(1)});
    anna.startOffsetMs = 30000;
    RaceRider bo(QStringLiteral("7"), QStringLiteral("Bo"), QString(), {tagOf(2)});
    // A start given as a time of day instead of an offset. 10:01 local against the gun at 10:00 is
    // 60 s, which puts Bo between the two riders with offsets.
    bo.startTimeOfDayMs = QTime(10, 1).msecsSinceStartOfDay();
    RaceRider nameless(QStringLiteral("3"), QString(), QString(), {tagOf(3)});
    nameless.startOffsetMs = 90000;
    QVERIFY(race.setRiders({anna, bo, nameless}));
    QVERIFY(race.start(gun));
    race.advance(gun + nowMs);
    if (stopped)
        race.stop(gun + nowMs);
    const RaceProgress progress = RaceProgress::of(race, RaceResults(race.riders(), race.startMs()), gun + nowMs);
    QTEST(progress.nextStart, "status");
    // Nothing else adds to the status in this race, so the same expected text serves for the next
    // start, the status and the bar.
    QTEST(progress.statusText(), "status");

    // The bar shows it as it comes.
    RaceBar bar;
    bar.setProgress(progress);
    QTEST(bar.statusText(), "status");
}

// Wave B sets its own two laps, while A sets none and takes the five of the race. Each wave is
// started by name after the gun, and the texts join both waves in the order of the settings.
void tst_RaceProgress::wavesHaveAClockEach()
{
    Race race;
    RaceSettings settings;
    settings.length = RaceSettings::Laps;
    settings.laps = 5;
    RaceWave a;
    a.name = QStringLiteral("A");
    RaceWave b;
    b.name = QStringLiteral("B");
    b.laps = 2;
    settings.waves = {a, b};
    QVERIFY(race.setSettings(settings));
    RaceRider ann(QStringLiteral("1"), QStringLiteral("Ann"), QString(), {tagOf(1)});
    ann.wave = QStringLiteral("A");
    RaceRider bea(QStringLiteral("2"), QStringLiteral("Bea"), QString(), {tagOf(2)});
    bea.wave = QStringLiteral("B");
    QVERIFY(race.setRiders({ann, bea}));
    QVERIFY(race.start(gun));
    QVERIFY(race.startWave(QStringLiteral("A"), gun + 10000));

    // Wave A started 10 s after the gun, so 70 s after the gun its clock reads 1:00. B has no
    // start yet and shows a dash.
    RaceProgress progress = RaceProgress::of(race, RaceResults(race.riders(), race.startMs()), gun + 70000);
    QCOMPARE(progress.clockText(), QStringLiteral("A 1:00  B -"));
    QCOMPARE(progress.statusText(), QStringLiteral("A: 5 laps to go   B: Not started"));

    // Each wave counts its own length from its own start.
    QVERIFY(race.startWave(QStringLiteral("B"), gun + 80000));
    RaceRead read;
    read.tagId = tagOf(2);
    read.atMs = gun + 81000;
    QVERIFY(race.addRead(read));
    read.atMs = gun + 141000;
    QVERIFY(race.addRead(read));
    // At 150 s wave A has run 140 s and B 70 s. Bea's reads at 81 s and 141 s make one of her
    // wave's two laps, which leaves the last.
    progress = RaceProgress::of(race, RaceResults(race.riders(), race.startMs()), gun + 150000);
    QCOMPARE(progress.clockText(), QStringLiteral("A 2:20  B 1:10"));
    QCOMPARE(progress.statusText(), QStringLiteral("A: 5 laps to go   B: Last lap"));
    QVERIFY(!progress.isOver());
}

void tst_RaceProgress::notStarted()
{
    Race race;
    const RaceProgress progress = RaceProgress::of(race, RaceResults(), gun);
    QVERIFY(progress.groups.isEmpty());
    QCOMPARE(progress.line(), QString());
    // With no groups there is nothing unfinished, yet the race must not pass for over.
    QVERIFY(!progress.isOver());
}

void tst_RaceProgress::barTakesBibsAndTimes()
{
    RaceBar bar;
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy bibs(&bar, &RaceBar::bibEntered);
    QSignalSpy times(&bar, &RaceBar::timeRequested);
    bar.focusBib();
    // Focus arrives from the window system some time after it is asked for, so the test waits for
    // it before typing.
    QTRY_VERIFY_WITH_TIMEOUT(bar.bibEdit()->hasFocus(), 10000);

    QTest::keyClicks(bar.bibEdit(), QStringLiteral("42"));
    QTest::keyClick(bar.bibEdit(), Qt::Key_Return);
    QCOMPARE(bibs.size(), 1);
    QCOMPARE(bibs.first().at(0).toString(), QStringLiteral("42"));
    // The second argument is the id of the selected time, and 0 stands for none.
    QCOMPARE(bibs.first().at(1).toInt(), 0);
    // The owner clears the box once the race took the bib; a refused one stays to be mended.
    QCOMPARE(bar.bib(), QStringLiteral("42"));

    // Space is a time, never part of a bib.
    QTest::keyClick(bar.bibEdit(), Qt::Key_Space);
    QCOMPARE(times.size(), 1);
    QCOMPARE(bar.bib(), QStringLiteral("42"));
    QTest::mouseClick(bar.findChild<QPushButton *>(QStringLiteral("timeButton")), Qt::LeftButton);
    QCOMPARE(times.size(), 2);

    // With a time selected, the bib typed is for that time.
    bar.setLooseTimes({{7, gun + 5000}, {9, gun + 6500}}, gun);
    const auto *list = bar.findChild<QListWidget *>(QStringLiteral("looseTimesList"));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->text(), QStringLiteral("0:06.5"));
    // With nothing selected, Up takes the last time in the list; the next Up goes to the one above
    // it.
    QTest::keyClick(bar.bibEdit(), Qt::Key_Up);
    QCOMPARE(bar.selectedLooseTime(), 9);
    QTest::keyClick(bar.bibEdit(), Qt::Key_Up);
    QCOMPARE(bar.selectedLooseTime(), 7);
    bar.clearBib();
    QTest::keyClicks(bar.bibEdit(), QStringLiteral("5"));
    QTest::keyClick(bar.bibEdit(), Qt::Key_Enter);
    QCOMPARE(bibs.size(), 2);
    QCOMPARE(bibs.last().at(0).toString(), QStringLiteral("5"));
    QCOMPARE(bibs.last().at(1).toInt(), 7);
    // Escape lets go of the time: the next bib passes now.
    QTest::keyClick(bar.bibEdit(), Qt::Key_Escape);
    QCOMPARE(bar.selectedLooseTime(), 0);
    QTest::keyClick(bar.bibEdit(), Qt::Key_Return);
    QCOMPARE(bibs.last().at(1).toInt(), 0);
    // An empty box passes nothing.
    bar.clearBib();
    QTest::keyClick(bar.bibEdit(), Qt::Key_Return);
    // The third signal came from the Return after Escape; the empty box added none.
    QCOMPARE(bibs.size(), 3);
}

void tst_RaceProgress::barShowsTheWholeClock()
{
    RaceBar bar;
    bar.resize(900, bar.sizeHint().height());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    const auto *clock = bar.findChild<QLabel *>(QStringLiteral("raceClockLabel"));
    RaceProgress progress;
    RaceProgress::Group group;
    group.started = true;
    group.clockMs = 9000;
    group.leader = QStringLiteral("Time is up: the leader's next passage finishes");
    progress.groups = {group};
    bar.setProgress(progress);
    QCOMPARE(bar.clockText(), QStringLiteral("0:09"));
    QCOMPARE(bar.statusText(), group.leader);
    // Taken with the short clock 0:09 beside a long status text, which competes for the same room.
    // The clock of 1:00:59 set below has to fit this same width.
    const int width = clock->width();
    group.clockMs = 3600000 + 59000;
    progress.groups = {group};
    bar.setProgress(progress);
    // The hour does not move the clock, and nothing of it is cut.
    QTRY_VERIFY_WITH_TIMEOUT(clock->width() >= clock->fontMetrics().horizontalAdvance(clock->text()), 10000);
    QCOMPARE(clock->width(), width);
}

// Each call hands over the whole list anew, so the selection has to be held by id: time 9 moves
// from the second row to the first and stays selected.
void tst_RaceProgress::barKeepsTheSelectedTime()
{
    RaceBar bar;
    bar.setLooseTimes({{7, gun + 5000}, {9, gun + 6500}}, gun);
    QVERIFY(bar.selectLooseTime(9));
    // Another time taken, an earlier one given its bib: the selection stays on its time.
    bar.setLooseTimes({{9, gun + 6500}, {11, gun + 8000}}, gun);
    QCOMPARE(bar.selectedLooseTime(), 9);
    // The selected one given its bib elsewhere: nothing is selected.
    bar.setLooseTimes({{11, gun + 8000}}, gun);
    QCOMPARE(bar.selectedLooseTime(), 0);
    // An id that is no longer in the list is refused.
    QVERIFY(!bar.selectLooseTime(9));
}

// Makes the application object the widgets need. The moc include after it is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_RaceProgress)
#include "tst_raceprogress.moc"
