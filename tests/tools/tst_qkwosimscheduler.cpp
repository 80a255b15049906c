/*
 * Runs tasks on a scheduler whose clock moves only by advance(). The scheduler asks the clock to
 * be woken at its earliest due time, and the clock stops there on its way, so a task sees its own
 * time even when the test jumps far ahead. The tests cover order, cancelling, tasks that change
 * the schedule while it runs, and the wake-up request itself.
 */
#include "qkwosimmanualclock.h"
#include "qkwosimscheduler.h"

#include <QtTest>

class tst_QkwoSimScheduler : public QObject
{
    Q_OBJECT

private slots:
    void runsInTimeThenSchedulingOrder();
    void tasksSeeTheirOwnTime();
    void cancel();
    void tasksScheduleAndCancelOthers();
    void cancelAllStopsWaking();
};

void tst_QkwoSimScheduler::runsInTimeThenSchedulingOrder()
{
    QkwoSimManualClock clock;
    QkwoSimScheduler scheduler(&clock);
    QStringList order;
    scheduler.at(20, [&] { order << QStringLiteral("b20"); });
    scheduler.at(10, [&] { order << QStringLiteral("a10"); });
    scheduler.at(20, [&] { order << QStringLiteral("c20"); });
    scheduler.at(0, [&] { order << QStringLiteral("z0"); });
    QCOMPARE(scheduler.pendingCount(), 4);
    // A task due now does not run inside at(): all four are still pending above. It takes an
    // advance, even one of 0, to run it.
    clock.advance(0);
    QCOMPARE(order, QStringList{QStringLiteral("z0")});
    clock.advance(100);
    // b20 and c20 are due together, so the order in which they were scheduled decides.
    QCOMPARE(order, (QStringList{QStringLiteral("z0"), QStringLiteral("a10"), QStringLiteral("b20"),
                                 QStringLiteral("c20")}));
    QCOMPARE(scheduler.pendingCount(), 0);
    QVERIFY(!clock.wakeRequested());
}

void tst_QkwoSimScheduler::tasksSeeTheirOwnTime()
{
    QkwoSimManualClock clock;
    QkwoSimScheduler scheduler(&clock);
    QList<qint64> seen;
    for (int t : {250, 500, 1250})
        scheduler.at(t, [&] { seen << scheduler.now(); });
    clock.advance(1000);
    QCOMPARE(seen, (QList<qint64>{250, 500}));
    QCOMPARE(clock.now(), qint64(1000));
    QCOMPARE(clock.wakeTime(), qint64(1250));
    // The delay counts from the clock's present 1000, so this task runs at 1010, ahead of the
    // older one at 1250.
    scheduler.after(10, [&] { seen << scheduler.now(); });
    clock.advance(1000);
    QCOMPARE(seen, (QList<qint64>{250, 500, 1010, 1250}));
}

void tst_QkwoSimScheduler::cancel()
{
    QkwoSimManualClock clock;
    QkwoSimScheduler scheduler(&clock);
    int runs = 0;
    const quint64 a = scheduler.at(5, [&] { ++runs; });
    const quint64 b = scheduler.at(6, [&] { runs += 10; });
    // Ids are never 0 here, which lets 0 serve as "no task", as victim does in a later test.
    QVERIFY(a != 0 && b != a);
    QVERIFY(scheduler.isPending(a));
    scheduler.cancel(a);
    scheduler.cancel(a);   // twice is harmless
    scheduler.cancel(999); // so is an unknown id
    QVERIFY(!scheduler.isPending(a));
    // Cancelling the earliest task must also move the wake-up, from 5 to 6.
    QCOMPARE(clock.wakeTime(), qint64(6));
    clock.advance(10);
    QCOMPARE(runs, 10);
}

void tst_QkwoSimScheduler::tasksScheduleAndCancelOthers()
{
    QkwoSimManualClock clock;
    QkwoSimScheduler scheduler(&clock);
    QList<qint64> seen;
    quint64 victim = 0;
    int ticks = 0;
    // The function schedules itself again, so it is captured by reference and must outlive the
    // advance below.
    std::function<void()> tick = [&] {
        seen << scheduler.now();
        if (++ticks < 4)
            scheduler.after(100, tick);
        // The first tick, at 100, cancels the task due at 150 before it runs; the later ticks
        // cancel an id that is already gone.
        scheduler.cancel(victim);
    };
    scheduler.at(100, tick);
    victim = scheduler.at(150, [&] { seen << -1; });
    scheduler.at(100, [&] { seen << scheduler.now() + 1; }); // same time, runs after the first
    clock.advance(1000);
    // 101 comes from the second task due at 100. The ticks end at 400, when the count reaches 4,
    // and no -1 appears because the victim never ran.
    QCOMPARE(seen, (QList<qint64>{100, 101, 200, 300, 400}));
}

void tst_QkwoSimScheduler::cancelAllStopsWaking()
{
    QkwoSimManualClock clock;
    QkwoSimScheduler scheduler(&clock);
    bool ran = false;
    scheduler.at(10, [&] { ran = true; });
    scheduler.cancelAll();
    QVERIFY(!clock.wakeRequested());
    clock.advance(100);
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(tst_QkwoSimScheduler)
#include "tst_qkwosimscheduler.moc"
