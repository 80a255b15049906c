/*
 * Checks the tags a simulated population creates and the timing it draws for them: ids,
 * repeatability for a seed, the range of start offsets and lap times, and the spacing of reads
 * within a burst. Each test fills a config, builds a population from it and judges only what the
 * population returns.
 */
#include "qkwosimpopulation.h"

#include <QtTest>

class tst_QkwoSimPopulation : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void explicitIds();
    void sameSeedSameRace();
    void drawsStayInRange_data();
    void drawsStayInRange();
    void burstOffsets_data();
    void burstOffsets();
};

void tst_QkwoSimPopulation::defaults()
{
    const QkwoSimPopulation p;
    QCOMPARE(p.tags().size(), 4);
    QCOMPARE(p.tags().at(0).id(), QByteArray::fromHex("e2005a1c0000000000000001"));
    QCOMPARE(p.tags().at(3).id(), QByteArray::fromHex("e2005a1c0000000000000004"));
    QCOMPARE(p.tags().at(3).bank(2).mid(4, 4), QByteArray::fromHex("00000004")); // TID serial
}

void tst_QkwoSimPopulation::explicitIds()
{
    QkwoSimPopulationConfig c;
    // The list of ids wins over the count: nine tags are asked for, two ids are given, and
    // config() must report the corrected 2.
    c.tagCount = 9;
    c.tagIds = {QByteArray::fromHex("3008"), QByteArray::fromHex("e2003412")};
    const QkwoSimPopulation p(c);
    QCOMPARE(p.config().tagCount, 2);
    QCOMPARE(p.tags().size(), 2);
    QCOMPARE(p.tags().at(1).id(), QByteArray::fromHex("e2003412"));
}

void tst_QkwoSimPopulation::sameSeedSameRace()
{
    QkwoSimPopulationConfig c;
    c.seed = 42;
    QkwoSimPopulation a(c);
    QkwoSimPopulation b(c);
    c.seed = 43;
    QkwoSimPopulation other(c);
    QList<qint64> drawsA, drawsB, drawsOther;
    for (int i = 0; i < 20; ++i) {
        // The two kinds of draw alternate in the same order for all three populations. With equal
        // seeds all 40 values must agree; with seed 43 at least one must differ.
        drawsA << a.firstPassageOffsetMs() << a.lapDurationMs();
        drawsB << b.firstPassageOffsetMs() << b.lapDurationMs();
        drawsOther << other.firstPassageOffsetMs() << other.lapDurationMs();
    }
    QCOMPARE(drawsA, drawsB);
    QVERIFY(drawsA != drawsOther);
}

void tst_QkwoSimPopulation::drawsStayInRange_data()
{
    QTest::addColumn<double>("lap");
    QTest::addColumn<double>("spread");
    QTest::addColumn<int>("window");
    QTest::addColumn<qint64>("shortest");
    QTest::addColumn<qint64>("longest");

    // 30 s with a spread of 2 s gives 28000 to 32000 ms, both ends allowed.
    QTest::newRow("defaults") << 30.0 << 2.0 << 300 << qint64(28000) << qint64(32000);
    QTest::newRow("no spread") << 10.0 << 0.0 << 300 << qint64(10000) << qint64(10000);
    // The draw lies between 10 and 190 ms, less than the burst window of 300 ms. The lap is raised
    // to one millisecond more than the window, so every draw gives 301 and a tag's bursts cannot
    // overlap.
    QTest::newRow("never overlapping") << 0.1 << 0.09 << 300 << qint64(301) << qint64(301);
}

void tst_QkwoSimPopulation::drawsStayInRange()
{
    QFETCH(double, lap);
    QFETCH(double, spread);
    QFETCH(int, window);
    QFETCH(qint64, shortest);
    QFETCH(qint64, longest);
    QkwoSimPopulationConfig c;
    c.lapSeconds = lap;
    c.spreadSeconds = spread;
    c.burstWindowMs = window;
    c.firstWindowMs = 250;
    QkwoSimPopulation p(c);
    for (int i = 0; i < 500; ++i) {
        const qint64 first = p.firstPassageOffsetMs();
        // The upper end is excluded: a window of 250 gives offsets from 0 to 249.
        QVERIFY(first >= 0 && first < 250);
        const qint64 d = p.lapDurationMs();
        QVERIFY2(d >= shortest && d <= longest, qPrintable(QString::number(d)));
    }
}

void tst_QkwoSimPopulation::burstOffsets_data()
{
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("window");
    QTest::addColumn<QVector<qint64>>("offsets");
    QTest::newRow("three over 300") << 3 << 300 << QVector<qint64>{0, 150, 300};
    QTest::newRow("one") << 1 << 300 << QVector<qint64>{0};
    // The reads divide the window into equal steps, rounded down: 100 / 3 is 33, 200 / 3 is 66,
    // and the last read falls exactly on the window's end.
    QTest::newRow("four over 100") << 4 << 100 << QVector<qint64>{0, 33, 66, 100};
    QTest::newRow("no window") << 2 << 0 << QVector<qint64>{0, 0};
    // A burst has at least one read, so the list is never empty and no step is computed from a
    // negative count.
    QTest::newRow("zero reads means one") << 0 << 300 << QVector<qint64>{0};
}

void tst_QkwoSimPopulation::burstOffsets()
{
    QFETCH(int, reads);
    QFETCH(int, window);
    QFETCH(QVector<qint64>, offsets);
    QkwoSimPopulationConfig c;
    c.burstReads = reads;
    c.burstWindowMs = window;
    QCOMPARE(QkwoSimPopulation(c).burstOffsetsMs(), offsets);
}

QTEST_GUILESS_MAIN(tst_QkwoSimPopulation)
#include "tst_qkwosimpopulation.moc"
