#include "passagefit.h"

#include "qkwosimreadzone.h"
#include "racepassagefit.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QVector>

#include <algorithm>

namespace {

double p95(QVector<double> values)
{
    if (values.isEmpty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values.at(std::min<int>(values.size() - 1, int(std::ceil(0.95 * values.size())) - 1));
}

// The reading a race gets of a simulated read: the reader's raw field as
// the host turns it into its one-byte value.
int raceRssi(double dbm)
{
    const QByteArray field = QkwoSimReadZone::rssiField(dbm, false);
    const int strongest = std::max(quint8(field.at(0)), quint8(field.at(1)));
    return int(strongest * 0.03125 * 100) & 0xFF;
}

PassageFit::Errors measure(double speedKmh, int passages, quint32 seed, qint64 *fitNs, int *fits)
{
    QkwoSimReadZoneConfig zone;
    zone.speedKmh = speedKmh;
    QRandomGenerator random(seed);
    QVector<double> first, strongest, fit;
    PassageFit::Errors e;
    qint64 reads = 0;
    QElapsedTimer timer;
    for (int i = 0; i < passages; ++i) {
        // Entering the zone at a whole millisecond, as the simulator does.
        const qint64 enterMs = 1000000 + qint64(i) * 60000;
        const double crossing = double(enterMs) + QkwoSimReadZone::crossingMs(zone, speedKmh);
        const QVector<QkwoSimZoneRead> zoneReads = QkwoSimReadZone::passage(zone, speedKmh, random);
        if (zoneReads.isEmpty())
            continue;
        QVector<RacePassageSample> samples;
        samples.reserve(zoneReads.size());
        for (const QkwoSimZoneRead &r : zoneReads)
            samples.append(RacePassageSample{enterMs + r.offsetMs, double(raceRssi(r.dbm)), r.antenna});
        reads += samples.size();
        first.append(std::fabs(double(samples.first().atMs) - crossing));
        const auto best = std::max_element(samples.cbegin(), samples.cend(),
                                           [](const RacePassageSample &a, const RacePassageSample &b) {
                                               return a.rssi < b.rssi;
                                           });
        strongest.append(std::fabs(double(best->atMs) - crossing));
        timer.start();
        const RacePassageFitResult result = racePassageFit(samples);
        *fitNs += timer.nsecsElapsed();
        ++*fits;
        if (!result.fitted)
            ++e.fallbacks;
        fit.append(std::fabs(double(result.atMs) - crossing));
    }
    e.first = p95(first);
    e.strongest = p95(strongest);
    e.fit = p95(fit);
    e.readsMean = first.isEmpty() ? std::nan("") : double(reads) / first.size();
    return e;
}

} // namespace

PassageFit::Result PassageFit::run(int passages)
{
    Result r;
    qint64 ns = 0;
    int fits = 0;
    r.slow = measure(15.0, passages, 15, &ns, &fits);
    r.fast = measure(40.0, passages, 40, &ns, &fits);
    if (fits > 0)
        r.fitUs = double(ns) / 1000.0 / fits;
    return r;
}
