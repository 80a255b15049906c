/*
 * Plays simulated passages through a read zone and takes the 95th percentile of how far each
 * timing method lands from the true crossing. For each passage, measure turns the zone's reads
 * into race samples and hands the same samples to each method, so the errors compare like with
 * like. The fit's answer also seeds exactCrossing, which searches around it. Fixed seeds make a
 * rerun draw the same random numbers.
 */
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
    // Nearest rank, not interpolated: 10 values give ceil(9.5) - 1 = 9, the largest.
    return values.at(std::min<int>(values.size() - 1, int(std::ceil(0.95 * values.size())) - 1));
}

// The reading a race gets of a simulated read: the reader's raw field as
// the host turns it into its one-byte value.
int raceRssi(double dbm)
{
    const QByteArray field = QkwoSimReadZone::rssiField(dbm, false);
    const int strongest = std::max(quint8(field.at(0)), quint8(field.at(1)));
    // Only the low byte is kept, so a field of 81 gives 253 but 82 gives 256, which wraps to 0.
    return int(strongest * 0.03125 * 100) & 0xFF;
}

// Least squares of the zone's own curve: path loss and beam over the
// distance to the antenna, in the race's units, only the crossing and the
// level free; reads far off it (reflections) dropped, as the fit does.
double exactCrossing(const QkwoSimReadZoneConfig &zone, double speedKmh, QVector<RacePassageSample> samples,
                     double startMs)
{
    // The same 0.03125 * 100 per field step as in raceRssi; the two must change together.
    const double unitsPerDb = 3.125;
    // Distance grows with sqrt(1 + u * u), so the 10 * log10 loss becomes 5 * log10(1 + u * u);
    // dividing by ln 10 lets log1p serve.
    const double k = unitsPerDb * 5.0 * (zone.pathLossExponent + zone.beamExponent) / std::log(10.0);
    // Speed in metres per millisecond: at 36 km/h that is 0.01, so 1 m takes 100 ms.
    const double widthMs = zone.closestM / (speedKmh / 3600.0);
    double level = 0;
    // For a given t0 the best level is simply the mean, which leaves a search over t0 alone. Each
    // call overwrites level; samples must not be empty.
    const auto cost = [&](double t0) {
        double sum = 0;
        for (const RacePassageSample &s : samples) {
            const double u = (double(s.atMs) - t0) / widthMs;
            sum += s.rssi + k * std::log1p(u * u);
        }
        level = sum / samples.size();
        double squares = 0;
        for (const RacePassageSample &s : samples) {
            const double u = (double(s.atMs) - t0) / widthMs;
            const double r = s.rssi + k * std::log1p(u * u) - level;
            squares += r * r;
        }
        return squares;
    };
    double t0 = startMs;
    for (int round = 0; round < 4; ++round) {
        double best = t0, bestCost = cost(t0);
        // The 1 ms grid finds the right valley first, as the narrowing below needs a single
        // minimum between lo and hi.
        for (double d = -60; d <= 60; d += 1) {
            const double c = cost(t0 + d);
            if (c < bestCost) {
                bestCost = c;
                best = t0 + d;
            }
        }
        double lo = best - 1, hi = best + 1;
        for (int i = 0; i < 40; ++i) {
            const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
            if (cost(a) < cost(b))
                hi = b;
            else
                lo = a;
        }
        t0 = 0.5 * (lo + hi);
        // Called for its side effect: level still belongs to the last time tried, and the cut
        // below needs it at t0.
        cost(t0);
        const double cut = 3.5 * zone.noiseDb * unitsPerDb;
        QVector<RacePassageSample> kept;
        for (const RacePassageSample &s : samples) {
            const double u = (double(s.atMs) - t0) / widthMs;
            if (std::fabs(s.rssi + k * std::log1p(u * u) - level) <= cut)
                kept.append(s);
        }
        // Stops when nothing was dropped, or when too few reads would remain to refit; t0 then
        // stands.
        if (kept.size() == samples.size() || kept.size() < 3)
            break;
        samples = kept;
    }
    return t0;
}

// Adds to fitNs and fits without resetting them, so one pair can total several calls.
PassageFit::Errors measure(double speedKmh, double zoneAfterM, int passages, quint32 seed, qint64 *fitNs, int *fits)
{
    QkwoSimReadZoneConfig zone;
    zone.speedKmh = speedKmh;
    zone.zoneAfterM = zoneAfterM;
    QRandomGenerator random(seed);
    QVector<double> first, strongest, fit, exact;
    const bool even = zone.zoneBeforeM == zone.zoneAfterM;
    PassageFit::Errors e;
    qint64 reads = 0;
    QElapsedTimer timer;
    for (int i = 0; i < passages; ++i) {
        // Entering the zone at a whole millisecond, as the simulator does.
        const qint64 enterMs = 1000000 + qint64(i) * 60000;
        const double crossing = double(enterMs) + QkwoSimReadZone::crossingMs(zone, speedKmh);
        const QVector<QkwoSimZoneRead> zoneReads = QkwoSimReadZone::passage(zone, speedKmh, random);
        // A passage without reads enters no error list and does not lower readsMean.
        if (zoneReads.isEmpty())
            continue;
        QVector<RacePassageSample> samples;
        samples.reserve(zoneReads.size());
        for (const QkwoSimZoneRead &r : zoneReads)
            samples.append(RacePassageSample{enterMs + r.offsetMs, double(raceRssi(r.dbm)), r.antenna});
        reads += samples.size();
        first.append(std::fabs(double(samples.first().atMs) - crossing));
        // Of equally strong reads the earliest wins.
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
        if (even)
            exact.append(std::fabs(exactCrossing(zone, speedKmh, samples, double(result.atMs)) - crossing));
    }
    e.first = p95(first);
    e.strongest = p95(strongest);
    e.fit = p95(fit);
    if (even)
        e.exact = p95(exact);
    e.readsMean = first.isEmpty() ? std::nan("") : double(reads) / first.size();
    return e;
}

} // namespace

PassageFit::Result PassageFit::run(int passages)
{
    Result r;
    qint64 ns = 0;
    int fits = 0;
    const double even = QkwoSimReadZoneConfig().zoneBeforeM;
    r.slow = measure(15.0, even, passages, 15, &ns, &fits);
    r.fast = measure(40.0, even, passages, 40, &ns, &fits);
    if (fits > 0)
        r.fitUs = double(ns) / 1000.0 / fits;
    // Counted apart, so that fitUs covers the even zone alone.
    qint64 unevenNs = 0;
    int unevenFits = 0;
    r.slowUneven = measure(15.0, 5.0, passages, 15, &unevenNs, &unevenFits);
    r.fastUneven = measure(40.0, 5.0, passages, 40, &unevenNs, &unevenFits);
    return r;
}
