/*
 * Feeds the watch pairs of race time and time of day and compares the steps it reports, one per
 * check. What counts is the offset between the two clocks: the first check sets it, and a later
 * one reports a change only when it is large enough.
 */
#include "raceclockwatch.h"

#include <QtTest>

class tst_RaceClockWatch : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
};

void tst_RaceClockWatch::steps_data()
{
    // Pairs of (race time, time of day) per check, and the steps expected.
    QTest::addColumn<QList<qint64>>("raceMs");
    QTest::addColumn<QList<qint64>>("wallMs");
    QTest::addColumn<QList<qint64>>("steps");
    QTest::newRow("clocks agree") << QList<qint64>{0, 500, 1000} << QList<qint64>{100, 600, 1100}
                                  << QList<qint64>{0, 0, 0};
    QTest::newRow("forward an hour") << QList<qint64>{0, 500, 1000} << QList<qint64>{0, 500, 3601000}
                                     << QList<qint64>{0, 0, 3600000};
    QTest::newRow("back two seconds") << QList<qint64>{0, 500, 1000, 1500} << QList<qint64>{0, 500, -1000, -500}
                                      << QList<qint64>{0, 0, -2000, 0};
    // The offset moves by 1499 - 500 = 999 ms here, just too little to report.
    QTest::newRow("under the threshold") << QList<qint64>{0, 500} << QList<qint64>{0, 1499}
                                         << QList<qint64>{0, 0};
    // A slow drift is noted once it adds up to the threshold.
    QTest::newRow("drift adds up") << QList<qint64>{0, 1000, 2000, 3000} << QList<qint64>{0, 1400, 2800, 4200}
                                   << QList<qint64>{0, 0, 0, 1200};
}

void tst_RaceClockWatch::steps()
{
    QFETCH(QList<qint64>, raceMs);
    QFETCH(QList<qint64>, wallMs);
    QFETCH(QList<qint64>, steps);
    int at = 0;
    // The lambda holds the loop index by reference, so each check reads the wall time paired with
    // its race time.
    RaceClockWatch watch([&] { return wallMs.at(at); });
    QList<qint64> seen;
    for (; at < raceMs.size(); ++at)
        seen << watch.check(raceMs.at(at));
    QCOMPARE(seen, steps);
}

QTEST_GUILESS_MAIN(tst_RaceClockWatch)
#include "tst_raceclockwatch.moc"
