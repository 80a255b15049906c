/*
 * Drives a ReaderReconnector with lambdas in place of a connection and reads the outcome from its
 * signals, its active state and its status text. Tests that make attempts set the delays and the
 * attempt function before start(), which schedules the first attempt before it returns. After that
 * the event loop, run by the QTRY macros and qWait, lets the timer fire. The attempt's result
 * steers the round: false leads to attemptFailed and a further wait, true ends it.
 */
#include "readerreconnector.h"

#include <QSignalSpy>
#include <QtTest>

// Attempts to reach a lost reader again: when they happen, what they say,
// and that they end.
class tst_ReaderReconnector : public QObject
{
    Q_OBJECT

private slots:
    void backsOffThenKeepsTheLastDelay();
    void succeedsAndStops();
    void stopEndsTheAttempts();
    void statusNamesAddressAndNextAttempt();
    void attemptThatEndsTheRoundItself();
    void aRaceWaitsAtMostTwoSecondsPerAttempt();
    void attemptNowDoesNotWaitForTheTimer();

private:
    // Nothing has to listen at this address: the attempts are lambdas, so it is carried along and
    // compared as text.
    static ReaderAddress address()
    {
        ReaderAddress a;
        QString error;
        ReaderAddress::parse(QStringLiteral("tcp:127.0.0.1:4001"), a, &error);
        return a;
    }
};

void tst_ReaderReconnector::backsOffThenKeepsTheLastDelay()
{
    ReaderReconnector reconnector;
    QVector<QDateTime> scheduledAt;
    // The wall clock stands still, so a scheduled time less nowMs is exactly the wait chosen, for
    // example 1000005 less 1000000 for the first.
    qint64 nowMs = 1000000;
    reconnector.setWallClock([&nowMs] { return QDateTime::fromMSecsSinceEpoch(nowMs); });
    reconnector.setDelays({5, 10, 20});
    int attempts = 0;
    reconnector.setAttemptFunction([&](const ReaderAddress &) {
        ++attempts;
        return false;
    });
    // The spies come before start(), which emits the first scheduled before it returns.
    QSignalSpy scheduled(&reconnector, &ReaderReconnector::scheduled);
    QSignalSpy failed(&reconnector, &ReaderReconnector::attemptFailed);
    reconnector.start(address());
    QCOMPARE(scheduled.count(), 1);
    QCOMPARE(scheduled.at(0).at(0).toDateTime(), QDateTime::fromMSecsSinceEpoch(nowMs + 5));
    QTRY_COMPARE(failed.count(), 5);
    // The waits grew 5, 10, 20 and stayed at the last.
    QCOMPARE(scheduled.at(1).at(0).toDateTime(), QDateTime::fromMSecsSinceEpoch(nowMs + 10));
    QCOMPARE(scheduled.at(2).at(0).toDateTime(), QDateTime::fromMSecsSinceEpoch(nowMs + 20));
    // Index 4 belongs to the fifth attempt, beyond the three delays given, and so repeats 20.
    QCOMPARE(scheduled.at(4).at(0).toDateTime(), QDateTime::fromMSecsSinceEpoch(nowMs + 20));
    QVERIFY(reconnector.isActive());
    QVERIFY(attempts >= 5);
}

void tst_ReaderReconnector::succeedsAndStops()
{
    ReaderReconnector reconnector;
    reconnector.setDelays({1});
    int attempts = 0;
    reconnector.setAttemptFunction([&](const ReaderAddress &a) {
        // QCOMPARE returns without a value when it fails; the inner lambda takes that return,
        // since the attempt function has to give a bool.
        [&] { QCOMPARE(a.text, QStringLiteral("tcp:127.0.0.1:4001")); }();
        // Two attempts fail and the third succeeds, so one reconnected goes with three attempts.
        return ++attempts == 3;
    });
    QSignalSpy reconnected(&reconnector, &ReaderReconnector::reconnected);
    reconnector.start(address());
    QTRY_COMPARE(reconnected.count(), 1);
    QCOMPARE(attempts, 3);
    QVERIFY(!reconnector.isActive());
    // Twenty times the delay, long enough for a timer left running to show itself as a fourth
    // attempt.
    QTest::qWait(20);
    QCOMPARE(attempts, 3);
}

void tst_ReaderReconnector::stopEndsTheAttempts()
{
    ReaderReconnector reconnector;
    reconnector.setDelays({1});
    int attempts = 0;
    reconnector.setAttemptFunction([&](const ReaderAddress &) {
        ++attempts;
        return false;
    });
    reconnector.start(address());
    QTRY_VERIFY(attempts >= 1);
    reconnector.stop();
    // Counted after stop(), because more than one attempt may have been made while the line above
    // waited.
    const int made = attempts;
    QTest::qWait(20);
    QCOMPARE(attempts, made);
    QVERIFY(reconnector.statusText().isEmpty());
}

void tst_ReaderReconnector::statusNamesAddressAndNextAttempt()
{
    ReaderReconnector reconnector;
    reconnector.setWallClock([] { return QDateTime(QDate(2026, 12, 15), QTime(14, 2, 29)); });
    // 14:02:29 plus 2000 ms gives the 14:02:31 expected. The event loop does not run here, so the
    // attempt itself is not reached and needs no function.
    reconnector.setDelays({2000});
    reconnector.start(address());
    QCOMPARE(reconnector.statusText(), QStringLiteral("Reconnecting to tcp:127.0.0.1:4001: next attempt at 14:02:31"));
}

void tst_ReaderReconnector::attemptThatEndsTheRoundItself()
{
    // The reader's arrival is handled while it connects, and that stops
    // the round: no failure, no further attempt.
    ReaderReconnector reconnector;
    reconnector.setDelays({1});
    int attempts = 0;
    reconnector.setAttemptFunction([&](const ReaderAddress &) {
        ++attempts;
        // stop() is called from inside the attempt, so the reconnector has to notice on return
        // that its round is over.
        reconnector.stop();
        return true;
    });
    QSignalSpy failed(&reconnector, &ReaderReconnector::attemptFailed);
    reconnector.start(address());
    QTRY_COMPARE(attempts, 1);
    QTest::qWait(20);
    QCOMPARE(attempts, 1);
    QCOMPARE(failed.count(), 0);
}

// A reader back after an outage is used within two seconds: the default
// waits never grow past that, however long the outage.
void tst_ReaderReconnector::aRaceWaitsAtMostTwoSecondsPerAttempt()
{
    ReaderReconnector reconnector;
    const QVector<int> delays = reconnector.delays();
    QVERIFY(!delays.isEmpty());
    for (int delay : delays)
        QVERIFY2(delay >= 500 && delay <= 2000, qPrintable(QString::number(delay)));
}

void tst_ReaderReconnector::attemptNowDoesNotWaitForTheTimer()
{
    ReaderReconnector reconnector;
    // An hour, so the attempts counted here come from attemptNow() and not from the timer.
    reconnector.setDelays({3600000});
    int attempts = 0;
    reconnector.setAttemptFunction([&](const ReaderAddress &) { return ++attempts == 2; });
    QSignalSpy failed(&reconnector, &ReaderReconnector::attemptFailed);
    QSignalSpy reconnected(&reconnector, &ReaderReconnector::reconnected);
    reconnector.start(address());
    // The attempt is made within the call: the plain QCOMPARE after it sees the failure without
    // running the event loop.
    reconnector.attemptNow();
    QCOMPARE(failed.count(), 1);
    QVERIFY(reconnector.isActive());
    reconnector.attemptNow();
    QCOMPARE(reconnected.count(), 1);
    QVERIFY(!reconnector.isActive());
    // Nothing to try once the reader is back.
    reconnector.attemptNow();
    QCOMPARE(attempts, 2);
}

// Timers and signals need no more than a QCoreApplication, so this runs without a display.
QTEST_GUILESS_MAIN(tst_ReaderReconnector)
#include "tst_readerreconnector.moc"
