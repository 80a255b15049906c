#include "racepassagefit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int MinReads = 5;
constexpr int MaxRounds = 4;
// Reads further off the curve than this many robust standard deviations
// are dropped; below the floor the spread is the readers' own rounding.
constexpr double CutSigmas = 3.5;
constexpr double CutFloorDb = 3.0;
// In the reader's units (about a dB or more in both families).
constexpr double MinRiseAboveEnds = 3.0;

struct Curve
{
    double a = 0, b = 0; // rssi = a t^2 + b t + offset of the group
    QVector<double> offsets;
    bool ok = false;
};

// Least squares with one offset per group: within each group the means are
// taken out, which leaves a 2x2 system for the common a and b.
Curve fitCurve(const QVector<double> &t, const QVector<double> &y, const QVector<int> &group, int groups,
               const QVector<bool> &kept)
{
    Curve c;
    QVector<double> n(groups, 0), st(groups, 0), st2(groups, 0), sy(groups, 0);
    for (int i = 0; i < t.size(); ++i) {
        if (!kept.at(i))
            continue;
        const int g = group.at(i);
        n[g] += 1;
        st[g] += t.at(i);
        st2[g] += t.at(i) * t.at(i);
        sy[g] += y.at(i);
    }
    double suu = 0, suv = 0, svv = 0, suy = 0, svy = 0;
    for (int i = 0; i < t.size(); ++i) {
        if (!kept.at(i))
            continue;
        const int g = group.at(i);
        const double u = t.at(i) * t.at(i) - st2[g] / n[g];
        const double v = t.at(i) - st[g] / n[g];
        const double w = y.at(i) - sy[g] / n[g];
        suu += u * u;
        suv += u * v;
        svv += v * v;
        suy += u * w;
        svy += v * w;
    }
    const double det = suu * svv - suv * suv;
    if (!(std::fabs(det) > 1e-12 * std::max(1.0, suu * svv)))
        return c;
    c.a = (suy * svv - svy * suv) / det;
    c.b = (svy * suu - suy * suv) / det;
    c.offsets.resize(groups);
    for (int g = 0; g < groups; ++g)
        c.offsets[g] = n[g] > 0 ? (sy[g] - c.a * st2[g] - c.b * st[g]) / n[g] : 0;
    c.ok = std::isfinite(c.a) && std::isfinite(c.b);
    return c;
}

} // namespace

RacePassageFitResult racePassageFit(const QVector<RacePassageSample> &samples)
{
    RacePassageFitResult result;
    if (samples.isEmpty())
        return result;
    int strongest = 0;
    qint64 first = samples.first().atMs, last = first;
    for (int i = 0; i < samples.size(); ++i) {
        const RacePassageSample &s = samples.at(i);
        const RacePassageSample &best = samples.at(strongest);
        if (s.rssi > best.rssi || (s.rssi == best.rssi && s.atMs < best.atMs))
            strongest = i;
        first = std::min(first, s.atMs);
        last = std::max(last, s.atMs);
    }
    result.atMs = samples.at(strongest).atMs;
    if (samples.size() < MinReads)
        return result;

    // Seconds about the middle of the span keep the sums well conditioned.
    const double middleMs = 0.5 * double(first + last);
    QVector<double> t(samples.size()), y(samples.size());
    QVector<int> group(samples.size());
    QVector<int> groupIds;
    for (int i = 0; i < samples.size(); ++i) {
        t[i] = (double(samples.at(i).atMs) - middleMs) / 1000.0;
        y[i] = samples.at(i).rssi;
        int g = int(groupIds.indexOf(samples.at(i).group));
        if (g < 0) {
            g = groupIds.size();
            groupIds.append(samples.at(i).group);
        }
        group[i] = g;
    }
    QVector<bool> kept(samples.size(), true);
    int keptCount = samples.size();
    Curve curve = fitCurve(t, y, group, groupIds.size(), kept);
    QVector<double> residuals;
    for (int round = 0; curve.ok && round < MaxRounds; ++round) {
        residuals.clear();
        for (int i = 0; i < t.size(); ++i) {
            if (kept.at(i))
                residuals.append(std::fabs(y.at(i) - (curve.a * t.at(i) * t.at(i) + curve.b * t.at(i)
                                                      + curve.offsets.at(group.at(i)))));
        }
        auto middle = residuals.begin() + residuals.size() / 2;
        std::nth_element(residuals.begin(), middle, residuals.end());
        const double cut = std::max(CutFloorDb, CutSigmas * 1.4826 * *middle);
        QVector<bool> next = kept;
        int nextCount = keptCount;
        for (int i = 0; i < t.size(); ++i) {
            if (kept.at(i)
                && std::fabs(y.at(i) - (curve.a * t.at(i) * t.at(i) + curve.b * t.at(i) + curve.offsets.at(group.at(i))))
                       > cut) {
                next[i] = false;
                --nextCount;
            }
        }
        if (nextCount == keptCount || nextCount < MinReads)
            break;
        const Curve refit = fitCurve(t, y, group, groupIds.size(), next);
        if (!refit.ok)
            break;
        kept = next;
        keptCount = nextCount;
        curve = refit;
    }
    if (!curve.ok || !(curve.a < 0))
        return result;
    const double vertexMs = middleMs + 1000.0 * (-curve.b / (2.0 * curve.a));
    if (!std::isfinite(vertexMs) || vertexMs < double(first) || vertexMs > double(last))
        return result;
    // A tag lying still gives a flat curve whose noise may still bend it
    // down a little: a crossing stands out above both its ends.
    const double vertex = (vertexMs - middleMs) / 1000.0;
    const double fromStart = (double(first) - middleMs) / 1000.0 - vertex;
    const double fromEnd = (double(last) - middleMs) / 1000.0 - vertex;
    if (-curve.a * std::min(fromStart * fromStart, fromEnd * fromEnd) < MinRiseAboveEnds)
        return result;
    result.fitted = true;
    result.atMs = qint64(std::llround(vertexMs));
    result.readsUsed = keptCount;
    return result;
}
