#include "stopsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

// The signals that end a program from outside arrive as one Qt signal on
// the event loop, and the defaults come back when the object goes.
class tst_StopSignals : public QObject
{
    Q_OBJECT

private slots:
    void eachSignalAsksForAStop_data();
    void eachSignalAsksForAStop();
};

void tst_StopSignals::eachSignalAsksForAStop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM (a logout, a service manager)") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT);
    QTest::newRow("SIGHUP (the terminal or session gone)") << int(SIGHUP);
}

void tst_StopSignals::eachSignalAsksForAStop()
{
    QFETCH(int, signalNumber);
    {
        StopSignals stop;
        QSignalSpy requested(&stop, &StopSignals::stopRequested);
        QVERIFY(!stop.received());
        std::raise(signalNumber);
        QTRY_COMPARE(requested.count(), 1);
        QVERIFY(stop.received());
    }
    // Gone again: the default handler is back (checked without raising it).
    struct sigaction current = {};
    QCOMPARE(sigaction(signalNumber, nullptr, &current), 0);
    QVERIFY(current.sa_handler == SIG_DFL);
}

QTEST_GUILESS_MAIN(tst_StopSignals)
#include "tst_stopsignals.moc"
