#include "readerretry.h"

#include <QSignalSpy>
#include <QtTest>

// The rule both front ends go by when a reader is lost during a run: when
// the next attempt is, and that the round ends once the reader is back.
class tst_ReaderRetry : public QObject
{
    Q_OBJECT

private slots:
    void aRunNeverWaitsMoreThanTwoSeconds();
    void triesTheAddressUntilItAnswers();
};

// Every second without the reader is passages not read: the waits of a
// run stay between one and two seconds, however long the outage.
void tst_ReaderRetry::aRunNeverWaitsMoreThanTwoSeconds()
{
    ReaderRetry retry;
    QCOMPARE(retry.delays(), ReaderRetry::runDelays());
    QVERIFY(!retry.delays().isEmpty());
    for (int delay : retry.delays())
        QVERIFY2(delay >= 1000 && delay <= 2000, qPrintable(QString::number(delay)));
    // A delay list that is empty leaves the rule as it was.
    retry.setDelays({});
    QCOMPARE(retry.delays(), ReaderRetry::runDelays());
}

void tst_ReaderRetry::triesTheAddressUntilItAnswers()
{
    ReaderRetry retry;
    retry.setWallClock([] { return QDateTime(QDate(2027, 1, 3), QTime(5, 10, 0)); });
    retry.setDelays({1, 2});
    QStringList tried;
    retry.setAttemptFunction([&](const QString &address) {
        tried << address;
        return tried.size() == 3;
    });
    QSignalSpy failed(&retry, &ReaderRetry::attemptFailed);
    QSignalSpy reconnected(&retry, &ReaderRetry::reconnected);
    retry.start(QStringLiteral("llrp:192.0.2.7"));
    QCOMPARE(retry.statusText(), QStringLiteral("Reconnecting to llrp:192.0.2.7: next attempt at 05:10:00"));
    QTRY_COMPARE(reconnected.count(), 1);
    const QString address = QStringLiteral("llrp:192.0.2.7");
    QCOMPARE(tried, (QStringList{address, address, address}));
    QCOMPARE(failed.count(), 2);
    QVERIFY(!retry.isActive());
    QVERIFY(retry.statusText().isEmpty());
    // Once back, nothing more is tried.
    retry.attemptNow();
    QCOMPARE(tried.size(), 3);
}

QTEST_GUILESS_MAIN(tst_ReaderRetry)
#include "tst_readerretry.moc"
