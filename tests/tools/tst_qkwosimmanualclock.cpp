/*
 * Moves a clock by hand and records when its wake signal comes. A wake that falls inside a step is
 * delivered with now() at the requested time, before the clock goes on to the end of the step. One
 * request gives one wake, so a handler that wants another has to ask again.
 */
#include "qkwosimmanualclock.h"

#include <QtTest>

class tst_QkwoSimManualClock : public QObject
{
    Q_OBJECT

private slots:
    void wakesAtTheRequestedTime();
    void wakeRequestedDuringWakeInsideTheStep();
    void neverGoesBack();
    void cancelAndWallTime();
};

void tst_QkwoSimManualClock::wakesAtTheRequestedTime()
{
    QkwoSimManualClock clock;
    QList<qint64> wakes;
    connect(&clock, &QkwoSimClock::wake, this, [&] { wakes << clock.now(); });
    clock.requestWake(300);
    clock.advance(299);
    QVERIFY(wakes.isEmpty());
    clock.advance(500);
    QCOMPARE(wakes, QList<qint64>{300});
    // 299 + 500 = 799: the step is completed after the wake at 300.
    QCOMPARE(clock.now(), qint64(799));
    QVERIFY(!clock.wakeRequested());
    clock.requestWake(100); // in the past: delivered at the next step, at the current time
    clock.advance(0);
    QCOMPARE(wakes, (QList<qint64>{300, 799}));
}

void tst_QkwoSimManualClock::wakeRequestedDuringWakeInsideTheStep()
{
    QkwoSimManualClock clock;
    QList<qint64> wakes;
    connect(&clock, &QkwoSimClock::wake, this, [&] {
        wakes << clock.now();
        clock.requestWake(clock.now() + 400);
    });
    clock.requestWake(100);
    clock.advance(1000);
    QCOMPARE(wakes, (QList<qint64>{100, 500, 900}));
    // The handler's requests at 500 and 900 still fall within the step to 1000; the one for 1300
    // stays pending.
    QCOMPARE(clock.wakeTime(), qint64(1300));
}

void tst_QkwoSimManualClock::neverGoesBack()
{
    QkwoSimManualClock clock;
    clock.advanceTo(50);
    clock.advanceTo(20);
    clock.advance(-5);
    QCOMPARE(clock.now(), qint64(50));
}

void tst_QkwoSimManualClock::cancelAndWallTime()
{
    const QDateTime epoch(QDate(2027, 3, 4), QTime(5, 6, 7, 8));
    QkwoSimManualClock clock(epoch);
    int wakes = 0;
    connect(&clock, &QkwoSimClock::wake, this, [&] { ++wakes; });
    clock.requestWake(10);
    clock.cancelWake();
    clock.advance(100);
    QCOMPARE(wakes, 0);
    // wallTime() converts the time it is given, not the current 100 ms: 7.008 s plus 1.5 s is
    // 8.508 s.
    QCOMPARE(clock.wallTime(1500), QDateTime(QDate(2027, 3, 4), QTime(5, 6, 8, 508)));
}

QTEST_GUILESS_MAIN(tst_QkwoSimManualClock)
#include "tst_qkwosimmanualclock.moc"
