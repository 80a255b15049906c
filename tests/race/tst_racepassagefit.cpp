#include "racepassagefit.h"

#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(RacePassageSample)
Q_DECLARE_METATYPE(QVector<RacePassageSample>)

namespace {

// Reads every stepMs from fromMs to toMs of a peak at peakMs: topDb at the
// peak, falling by curvature dB per second squared, with a deterministic
// wobble of +-noiseDb (no generator: every run sees the same reads).
QVector<RacePassageSample> parabola(qint64 fromMs, qint64 toMs, qint64 stepMs, qint64 peakMs, double curvature,
                                    double noiseDb, int group = 0)
{
    QVector<RacePassageSample> out;
    int i = 0;
    for (qint64 t = fromMs; t <= toMs; t += stepMs, ++i) {
        const double s = double(t - peakMs) / 1000.0;
        const double wobble = noiseDb * std::sin(1.7 * i + 0.3 * i * i);
        out.append(RacePassageSample{t, std::round(200.0 - curvature * s * s + wobble), group});
    }
    return out;
}

// Reads every stepMs from fromMs to toMs of a tag passing an antenna as
// the path loss and the beam give it in dB: topDb at the crossing,
// falling by fall ln(1 + ((t - crossing) / widthMs)^2), with the same kind
// of wobble. `missing` drops the reads whose index it holds (reads not
// answered).
QVector<RacePassageSample> passing(qint64 fromMs, qint64 toMs, qint64 stepMs, qint64 crossingMs, double widthMs,
                                   double noiseDb, const QVector<int> &missing = {})
{
    const double fall = 40.0; // some 30 dB over ln(1 + u^2) at about 3 units a dB
    QVector<RacePassageSample> out;
    int i = 0;
    for (qint64 t = fromMs; t <= toMs; t += stepMs, ++i) {
        if (missing.contains(i))
            continue;
        const double u = double(t - crossingMs) / widthMs;
        const double wobble = noiseDb * std::sin(1.7 * i + 0.3 * i * i);
        out.append(RacePassageSample{t, std::round(200.0 - fall * std::log1p(u * u) + wobble), 0});
    }
    return out;
}

} // namespace

class tst_RacePassageFit : public QObject
{
    Q_OBJECT

private slots:
    void crossing_data();
    void crossing();
};

void tst_RacePassageFit::crossing_data()
{
    QTest::addColumn<QVector<RacePassageSample>>("samples");
    QTest::addColumn<bool>("fitted");
    QTest::addColumn<qint64>("expectedMs");
    QTest::addColumn<qint64>("toleranceMs");

    const qint64 t0 = 1700000000000;
    QTest::newRow("clean parabola") << parabola(t0, t0 + 1400, 25, t0 + 610, 60, 0) << true << t0 + 610 << qint64(5);
    QTest::newRow("noisy") << parabola(t0, t0 + 1400, 25, t0 + 700, 60, 4) << true << t0 + 700 << qint64(30);

    // A reflection far stronger than the peak sits off to the side: the
    // strongest read would be 400 ms out, the fit drops it.
    QVector<RacePassageSample> reflected = parabola(t0, t0 + 1400, 25, t0 + 700, 60, 1);
    reflected[12].rssi += 40;
    QTest::newRow("one reflection") << reflected << true << t0 + 700 << qint64(15);

    // Two antennas hear the tag 12 dB apart: one curve, two offsets.
    QVector<RacePassageSample> twoAntennas = parabola(t0, t0 + 1400, 50, t0 + 650, 60, 1, 1);
    QVector<RacePassageSample> weaker = parabola(t0 + 25, t0 + 1425, 50, t0 + 650, 60, 1, 2);
    for (RacePassageSample &s : weaker)
        s.rssi -= 12;
    twoAntennas += weaker;
    QTest::newRow("two antennas") << twoAntennas << true << t0 + 650 << qint64(15);

    // A passing's own curve in dB. With the zone as long on either side the
    // parabola's misfit cancels; where it reaches further past the line
    // (15 km/h, 1.5 m from the antenna, 3 m ahead and 5 m past) the long
    // tail would pull a parabola's vertex some 30 ms late.
    QTest::newRow("passing, even zone") << passing(t0 - 720, t0 + 720, 25, t0, 360, 1) << true << t0 << qint64(5);
    QTest::newRow("passing, zone reaching far past the line")
        << passing(t0 - 720, t0 + 1200, 25, t0, 360, 1) << true << t0 << qint64(5);
    QTest::newRow("passing, zone reaching far ahead of the line")
        << passing(t0 - 1200, t0 + 720, 25, t0, 360, 1) << true << t0 << qint64(5);
    // 40 km/h and a zone of 3 m and 5 m: some 20 reads, the long side
    // thinned further by reads not answered.
    QTest::newRow("fast passing, uneven zone, reads missed")
        << passing(t0 - 270, t0 + 450, 25, t0, 135, 2, {3, 11, 17, 22, 25}) << true << t0 << qint64(8);
    // Eight reads around the peak, all the fit needs.
    QTest::newRow("fast passing, few reads") << passing(t0 - 100, t0 + 75, 25, t0, 135, 1) << true << t0 << qint64(10);
    // The zone is even but the reads on one side of the peak were mostly not
    // answered.
    QTest::newRow("reads missed on one side")
        << passing(t0 - 720, t0 + 720, 25, t0, 360, 1, {2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 23})
        << true << t0 << qint64(8);

    // Falling back: the strongest read's time, exactly.
    QVector<RacePassageSample> few{{t0, 180, 0}, {t0 + 100, 195, 0}, {t0 + 200, 190, 0}, {t0 + 300, 170, 0}};
    QTest::newRow("too few reads") << few << false << t0 + 100 << qint64(0);
    QVector<RacePassageSample> parked;
    for (int i = 0; i < 200; ++i)
        parked.append(RacePassageSample{t0 + 50 * i, 150.0 + ((i * 7) % 5 == 0 ? 1 : 0) + (i == 3 ? 2 : 0), 0});
    QTest::newRow("parked tag: flat, no peak") << parked << false << t0 + 150 << qint64(0);
    // Only the way in was read: the vertex would lie beyond the last read.
    const QVector<RacePassageSample> cut = parabola(t0, t0 + 500, 25, t0 + 800, 60, 0.5);
    QTest::newRow("cut short before the peak") << cut << false << t0 + 500 << qint64(0);
}

void tst_RacePassageFit::crossing()
{
    QFETCH(QVector<RacePassageSample>, samples);
    QFETCH(bool, fitted);
    QFETCH(qint64, expectedMs);
    QFETCH(qint64, toleranceMs);

    const RacePassageFitResult result = racePassageFit(samples);
    QCOMPARE(result.fitted, fitted);
    QVERIFY2(std::llabs(result.atMs - expectedMs) <= toleranceMs,
             qPrintable(QStringLiteral("%1 ms off").arg(result.atMs - expectedMs)));
    if (fitted) {
        QVERIFY(result.readsUsed >= 5);
        QVERIFY(result.readsUsed <= samples.size());
    } else {
        QCOMPARE(result.readsUsed, 0);
    }
}

QTEST_APPLESS_MAIN(tst_RacePassageFit)
#include "tst_racepassagefit.moc"
