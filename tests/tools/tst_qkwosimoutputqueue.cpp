/*
 * Drives a byte queue from a clock that moves only when a test advances it, and compares what the
 * queue transmits, and when, with exact lists. Each test builds a fresh Rig, whose queue is timed
 * by a scheduler on that clock, so gaps pass without real waiting.
 */
#include "qkwosimmanualclock.h"
#include "qkwosimoutputqueue.h"
#include "qkwosimscheduler.h"

#include <QtTest>

class tst_QkwoSimOutputQueue : public QObject
{
    Q_OBJECT

private slots:
    void idleQueueWritesAtOnce();
    void bytewiseWithGap();
    void laterWritesWaitTheirTurn();
    void clearDropsWhatWaits();

private:
    struct Rig
    {
        // The declaration order matters: the scheduler takes the clock's address and the queue
        // takes the scheduler's, and destruction runs in reverse.
        QkwoSimManualClock clock;
        QkwoSimScheduler scheduler{&clock};
        QkwoSimOutputQueue queue{&scheduler};
        QList<QByteArray> writes;
        QList<qint64> times;
        Rig()
        {
            QObject::connect(&queue, &QkwoSimOutputQueue::transmit, &queue, [this](const QByteArray &b) {
                writes << b;
                times << clock.now();
            });
        }
    };
};

void tst_QkwoSimOutputQueue::idleQueueWritesAtOnce()
{
    Rig r;
    r.queue.send("abc");
    r.queue.send(QByteArray());
    r.queue.sendBytewise("xy", 0);
    // The empty array sent in between must cause no transmit, and a gap of 0 sends both bytes
    // within the call.
    QCOMPARE(r.writes, (QList<QByteArray>{"abc", "x", "y"}));
    QVERIFY(r.queue.isIdle());
}

void tst_QkwoSimOutputQueue::bytewiseWithGap()
{
    Rig r;
    r.clock.advance(7);
    r.queue.sendBytewise("abcd", 5);
    QCOMPARE(r.writes.size(), 1);
    QVERIFY(!r.queue.isIdle());
    r.clock.advance(100);
    QCOMPARE(r.writes, (QList<QByteArray>{"a", "b", "c", "d"}));
    // The first byte leaves at once, at 7, and the rest follow 5 apart. Although the clock jumps
    // to 107 in one call, each byte keeps its own due time.
    QCOMPARE(r.times, (QList<qint64>{7, 12, 17, 22}));
    QVERIFY(r.queue.isIdle());
}

void tst_QkwoSimOutputQueue::laterWritesWaitTheirTurn()
{
    Rig r;
    r.queue.sendBytewise("ab", 10);
    r.clock.advance(3);
    r.queue.send("frame");
    QCOMPARE(r.writes, QList<QByteArray>{"a"});
    r.clock.advance(100);
    QCOMPARE(r.writes, (QList<QByteArray>{"a", "b", "frame"}));
    // "frame" is queued at 3 but leaves at 10 together with "b": it waits for the last byte, with
    // no further gap after it.
    QCOMPARE(r.times, (QList<qint64>{0, 10, 10}));
}

void tst_QkwoSimOutputQueue::clearDropsWhatWaits()
{
    Rig r;
    r.queue.sendBytewise("abc", 10);
    // "a" is already out, so only "b" and "c" can be dropped. The advance below shows that no
    // wake-up left behind sends them.
    r.queue.clear();
    QVERIFY(r.queue.isIdle());
    r.clock.advance(100);
    QCOMPARE(r.writes, QList<QByteArray>{"a"});
    r.queue.send("next");
    QCOMPARE(r.writes.last(), QByteArray("next"));
}

QTEST_GUILESS_MAIN(tst_QkwoSimOutputQueue)
#include "tst_qkwosimoutputqueue.moc"
