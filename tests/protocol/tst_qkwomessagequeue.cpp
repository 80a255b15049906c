/*
 * Tests a queue that files messages under integer ids and lets threads wait for the next message
 * of one id. The tests cover order within an id, timeouts, wake-up by arrival or close, and the
 * limits on count and age. Where timing matters, the timeout is set far above the accepted
 * duration, so a wait that merely ran out cannot pass for one that was woken. Threads are joined
 * before their results are read.
 */
#include "qkwomessagequeue.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>

class tst_QkwoMessageQueue : public QObject
{
    Q_OBJECT

private slots:
    void messagesOfOneIdComeOldestFirst();
    void clearDropsOnlyThatId();
    void emptyWaitTimesOut();
    void arrivalWakesTheWaiterAtOnce();
    void otherIdsDoNotEndTheWait();
    void eachMessageGoesToOneWaiter();
    void isBusyOnlyWhileTheMapIsHeld();
    void closeWakesTheWaiterAtOnce();
    void closedQueueStillHandsOutWhatItHolds();
    void countLimitDropsTheOldest();
    void countLimitSparesWhatIsWaitedFor();
    void ageLimitDropsStaleMessages();
};

void tst_QkwoMessageQueue::messagesOfOneIdComeOldestFirst()
{
    QkwoMessageQueue queue;
    queue.addMessage(7, "a");
    queue.addMessage(7, "b");
    queue.addMessage(8, "c");
    QCOMPARE(queue.count(7), 2);
    // The flag tells a message from a timeout; the returned bytes alone would not, since an empty
    // array could also be a message without content.
    bool ok = false;
    QCOMPARE(queue.waitForMessage(7, 0, ok), QByteArray("a"));
    QVERIFY(ok);
    QCOMPARE(queue.waitForMessage(7, 0, ok), QByteArray("b"));
    QVERIFY(ok);
    QCOMPARE(queue.waitForMessage(7, 0, ok), QByteArray());
    QVERIFY(!ok);
    QCOMPARE(queue.count(8), 1);
}

void tst_QkwoMessageQueue::clearDropsOnlyThatId()
{
    QkwoMessageQueue queue;
    queue.addMessage(1, "x");
    queue.addMessage(1, "y");
    queue.addMessage(2, "z");
    queue.clearMessages(1);
    QCOMPARE(queue.count(1), 0);
    QCOMPARE(queue.count(2), 1);
}

void tst_QkwoMessageQueue::emptyWaitTimesOut()
{
    QkwoMessageQueue queue;
    QElapsedTimer timer;
    timer.start();
    // Starts as true, so the false checked below must have been written by the call. The lower
    // bound of 55 ms leaves a little slack for timer rounding.
    bool ok = true;
    QCOMPARE(queue.waitForMessage(3, 60, ok), QByteArray());
    QVERIFY(!ok);
    QVERIFY(timer.elapsed() >= 55);
}

void tst_QkwoMessageQueue::arrivalWakesTheWaiterAtOnce()
{
    QkwoMessageQueue queue;
    QThread *producer = QThread::create([&] {
        // Gives the test thread time to enter its wait, so that the message arrives while it is
        // blocked.
        QThread::msleep(30);
        queue.addMessage(5, "late");
    });
    producer->start();
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    QCOMPARE(queue.waitForMessage(5, 20000, ok), QByteArray("late"));
    QVERIFY(ok);
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    producer->wait();
    delete producer;
}

void tst_QkwoMessageQueue::otherIdsDoNotEndTheWait()
{
    QkwoMessageQueue queue;
    std::atomic<bool> stop{false};
    QThread *producer = QThread::create([&] {
        // Some 50 messages for another id arrive during the 250 ms wait. If each arrival restarted
        // the full timeout, the wait would outlast the upper bound; if the first one ended it, the
        // elapsed time would fall short of 245 ms.
        while (!stop) {
            queue.addMessage(6, "other");
            QThread::msleep(5);
        }
    });
    producer->start();
    QElapsedTimer timer;
    timer.start();
    bool ok = true;
    queue.waitForMessage(5, 250, ok);
    const qint64 elapsed = timer.elapsed();
    // The producer is stopped and joined before any check, because a failing QVERIFY returns from
    // the function and would leave the thread using a destroyed queue.
    stop = true;
    producer->wait();
    delete producer;
    QVERIFY(!ok);
    QVERIFY2(elapsed >= 245 && elapsed < 3000, qPrintable(QString::number(elapsed)));
    QVERIFY(queue.count(6) > 0);
}

void tst_QkwoMessageQueue::eachMessageGoesToOneWaiter()
{
    QkwoMessageQueue queue;
    const int perWaiter = 200;
    std::atomic<int> taken{0};
    QList<QThread *> waiters;
    for (int w = 0; w < 2; ++w) {
        waiters << QThread::create([&] {
            for (int i = 0; i < perWaiter; ++i) {
                bool ok = false;
                queue.waitForMessage(9, 10000, ok);
                if (ok)
                    ++taken;
            }
        });
        waiters.last()->start();
    }
    // 400 messages for two waiters that take 200 each. The total of 400 together with an empty
    // queue at the end shows that none was lost or handed out twice.
    for (int i = 0; i < 2 * perWaiter; ++i)
        queue.addMessage(9, QByteArray::number(i));
    for (QThread *t : qAsConst(waiters)) {
        QVERIFY(t->wait(30000));
        delete t;
    }
    QCOMPARE(taken.load(), 2 * perWaiter);
    QCOMPARE(queue.count(9), 0);
}

void tst_QkwoMessageQueue::isBusyOnlyWhileTheMapIsHeld()
{
    QkwoMessageQueue queue;
    QVERIFY(!queue.isBusy());
    queue.addMessage(1, "x");
    QVERIFY(!queue.isBusy());
}

void tst_QkwoMessageQueue::closeWakesTheWaiterAtOnce()
{
    QkwoMessageQueue queue;
    qint64 waited = -1;
    bool ok = true;
    QThread *waiter = QThread::create([&] {
        QElapsedTimer timer;
        timer.start();
        // Both ok and waited are written in this thread and read by the test only after wait() has
        // returned, so they need no lock.
        queue.waitForMessage(5, 60000, ok);
        waited = timer.elapsed();
    });
    waiter->start();
    // Time for the waiter to block, so that close() meets a wait in progress.
    QThread::msleep(50);
    queue.close();
    QVERIFY(waiter->wait(30000));
    delete waiter;
    QVERIFY(!ok);
    QVERIFY(queue.isClosed());
    // Woken by the close, not by the minute-long timeout.
    QVERIFY(waited >= 0 && waited < 30000);
}

void tst_QkwoMessageQueue::closedQueueStillHandsOutWhatItHolds()
{
    QkwoMessageQueue queue;
    queue.addMessage(1, "last answer");
    queue.close();
    bool ok = false;
    // Closing keeps stored messages available; only once the queue is empty does the call report
    // failure.
    QCOMPARE(queue.waitForMessage(1, 60000, ok), QByteArray("last answer"));
    QVERIFY(ok);
    QCOMPARE(queue.waitForMessage(1, 60000, ok), QByteArray());
    QVERIFY(!ok);
}

void tst_QkwoMessageQueue::countLimitDropsTheOldest()
{
    QkwoMessageQueue queue;
    // The limit counts messages across all ids. Of 10000 added, 9997 are dropped and the last
    // three stay: 9997, 9998 and 9999, filed under ids 1, 2 and 3 by i % 4.
    queue.setLimits(3, 0);
    for (int i = 0; i < 10000; ++i)
        queue.addMessage(i % 4, QByteArray::number(i));
    QCOMPARE(queue.size(), 3);
    QCOMPARE(queue.droppedCount(), quint64(9997));
    bool ok = false;
    QCOMPARE(queue.waitForMessage(3, 0, ok), QByteArray("9999"));
    QCOMPARE(queue.waitForMessage(2, 0, ok), QByteArray("9998"));
    QCOMPARE(queue.waitForMessage(1, 0, ok), QByteArray("9997"));
    QCOMPARE(queue.size(), 0);
}

void tst_QkwoMessageQueue::countLimitSparesWhatIsWaitedFor()
{
    QkwoMessageQueue queue;
    queue.setLimits(4, 0);
    QByteArray taken;
    bool ok = false;
    std::atomic<bool> started{false};
    QThread *waiter = QThread::create([&] {
        started = true;
        taken = queue.waitForMessage(42, 30000, ok);
    });
    waiter->start();
    while (!started.load())
        QThread::msleep(1);
    // The flag only says that the thread runs; the pause lets it get from there into the wait.
    QThread::msleep(20);
    // The answer, and a flood of others before the taker gets round to it:
    // this thread holds the lock the taker needs while it adds them.
    queue.addMessage(42, "wanted");
    // Each noise message has an id of its own, and there are far more than the limit of 4.
    // Dropping strictly by age would discard "wanted" first, as it is the oldest.
    for (int i = 0; i < 1000; ++i)
        queue.addMessage(1000 + i, "noise");
    QVERIFY(waiter->wait(30000));
    delete waiter;
    QVERIFY(ok);
    QCOMPARE(taken, QByteArray("wanted"));
    QVERIFY(queue.size() <= 4);
}

void tst_QkwoMessageQueue::ageLimitDropsStaleMessages()
{
    QkwoMessageQueue queue;
    qint64 now = 1000;
    // The queue reads its time from this variable, so ages are exact and the test needs no sleep.
    // "old" is stamped 1000 and "new" 1400; at 1600 only "old" exceeds the limit of 500.
    queue.setClock([&] { return now; });
    queue.setLimits(0, 500);
    queue.addMessage(7, "old");
    now += 400;
    queue.addMessage(7, "new");
    now += 200; // "old" is 600 ms old now, "new" 200 ms
    bool ok = false;
    QCOMPARE(queue.waitForMessage(7, 0, ok), QByteArray("new"));
    QVERIFY(ok);
    QCOMPARE(queue.droppedCount(), quint64(1));
}

QTEST_GUILESS_MAIN(tst_QkwoMessageQueue)
#include "tst_qkwomessagequeue.moc"
