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
// The reads' fall below the peak on one side against the other's, as a
// share of both, beyond which they weigh unevenly on a parabola.
constexpr double UnevenShare = 0.25;
// Steps of the passing's fit; it settles in a handful.
constexpr int MaxSteps = 30;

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

// A tag passing an antenna: its RSSI in dB falls off on both sides of the
// closest point as -k ln(1 + ((t - t0) / w)^2), k from the path loss and
// the beam, w the closest distance over the speed, whatever their values.
struct Passing
{
    double t0 = 0, w = 1, k = 0;
    QVector<double> offsets; // of each group
    bool ok = false;

    double at(double t, int group) const
    {
        const double u = (t - t0) / w;
        return offsets.at(group) - k * std::log1p(u * u);
    }
    // How far below the peak the curve lies at t.
    double fallAt(double t) const
    {
        const double u = (t - t0) / w;
        return k * std::log1p(u * u);
    }
};

double squares(const Passing &p, const QVector<double> &t, const QVector<double> &y, const QVector<int> &group,
               const QVector<bool> &kept)
{
    double sum = 0;
    for (int i = 0; i < t.size(); ++i) {
        if (kept.at(i)) {
            const double r = y.at(i) - p.at(t.at(i), group.at(i));
            sum += r * r;
        }
    }
    return sum;
}

// Solves m x = v in place (v becomes x) by elimination with pivoting; false
// when m is singular.
bool solve(QVector<double> &m, QVector<double> &v, int n)
{
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r) {
            if (std::fabs(m.at(r * n + c)) > std::fabs(m.at(pivot * n + c)))
                pivot = r;
        }
        if (!(std::fabs(m.at(pivot * n + c)) > 1e-300))
            return false;
        if (pivot != c) {
            for (int b = 0; b < n; ++b)
                std::swap(m[c * n + b], m[pivot * n + b]);
            std::swap(v[c], v[pivot]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = m.at(r * n + c) / m.at(c * n + c);
            for (int b = c; b < n; ++b)
                m[r * n + b] -= f * m.at(c * n + b);
            v[r] -= f * v.at(c);
        }
    }
    for (int c = n - 1; c >= 0; --c) {
        double sum = v.at(c);
        for (int b = c + 1; b < n; ++b)
            sum -= m.at(c * n + b) * v.at(b);
        v[c] = sum / m.at(c * n + c);
    }
    return true;
}

// Damped Gauss-Newton from p: t0, w, k and the offsets.
Passing fitPassing(const QVector<double> &t, const QVector<double> &y, const QVector<int> &group, int groups,
                   const QVector<bool> &kept, Passing p)
{
    const int n = 3 + groups;
    double cost = squares(p, t, y, group, kept);
    double damping = 1e-3;
    QVector<double> normal(n * n), gradient(n), m, step;
    double row[3];
    for (int iteration = 0; iteration < MaxSteps; ++iteration) {
        std::fill(normal.begin(), normal.end(), 0.0);
        std::fill(gradient.begin(), gradient.end(), 0.0);
        for (int i = 0; i < t.size(); ++i) {
            if (!kept.at(i))
                continue;
            const double u = (t.at(i) - p.t0) / p.w;
            const double fall = std::log1p(u * u);
            const double slope = 2.0 * p.k * u / (p.w * (1.0 + u * u));
            row[0] = slope;     // d/dt0
            row[1] = slope * u; // d/dw
            row[2] = -fall;     // d/dk
            const int g = 3 + group.at(i);
            const double r = y.at(i) - (p.offsets.at(group.at(i)) - p.k * fall);
            for (int a = 0; a < 3; ++a) {
                gradient[a] += row[a] * r;
                for (int b = 0; b < 3; ++b)
                    normal[a * n + b] += row[a] * row[b];
                normal[a * n + g] += row[a];
                normal[g * n + a] += row[a];
            }
            gradient[g] += r;
            normal[g * n + g] += 1.0;
        }
        bool better = false;
        bool settled = false;
        for (int attempt = 0; attempt < 8 && !better; ++attempt) {
            m = normal;
            step = gradient;
            for (int a = 0; a < n; ++a)
                m[a * n + a] *= 1.0 + damping;
            if (!solve(m, step, n))
                return Passing();
            Passing next = p;
            next.t0 += step.at(0);
            next.w += step.at(1);
            next.k += step.at(2);
            for (int g = 0; g < groups; ++g)
                next.offsets[g] += step.at(3 + g);
            if (next.w > 0) {
                const double nextCost = squares(next, t, y, group, kept);
                if (nextCost <= cost) {
                    // A tenth of a millisecond: the time is kept in whole ones.
                    settled = std::fabs(step.at(0)) < 1e-4;
                    p = next;
                    cost = nextCost;
                    damping *= 0.3;
                    better = true;
                    break;
                }
            }
            damping *= 10;
        }
        if (!better || settled)
            break;
    }
    p.ok = std::isfinite(p.t0) && std::isfinite(p.w) && std::isfinite(p.k) && p.k > 0;
    return p;
}

double median(QVector<double> &values)
{
    auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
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

    // A parabola is not the shape of a passing, but where the reads reach
    // as far down and as densely on either side of the peak its misfit
    // cancels and its vertex is sound (and steadier than a curve of more
    // parameters). Where the zone reaches further on one side (an antenna
    // looking up the road) or one side was read less (a body in the way),
    // the heavier side pulls the vertex its way: the passing's own curve,
    // symmetric about the crossing, gives the time of those reads instead.
    Passing passing;
    passing.t0 = vertex;
    passing.w = std::max(0.01, 0.25 * double(last - first) / 1000.0);
    passing.k = -curve.a * passing.w * passing.w;
    passing.offsets = curve.offsets;
    for (double &offset : passing.offsets)
        offset += curve.a * vertex * vertex + curve.b * vertex;
    passing = fitPassing(t, y, group, groupIds.size(), kept, passing);
    for (int round = 0; passing.ok && round < MaxRounds; ++round) {
        residuals.clear();
        for (int i = 0; i < t.size(); ++i) {
            if (kept.at(i))
                residuals.append(std::fabs(y.at(i) - passing.at(t.at(i), group.at(i))));
        }
        const double cut = std::max(CutFloorDb, CutSigmas * 1.4826 * median(residuals));
        QVector<bool> next = kept;
        int nextCount = keptCount;
        for (int i = 0; i < t.size(); ++i) {
            if (kept.at(i) && std::fabs(y.at(i) - passing.at(t.at(i), group.at(i))) > cut) {
                next[i] = false;
                --nextCount;
            }
        }
        if (nextCount == keptCount || nextCount < MinReads)
            break;
        const Passing refit = fitPassing(t, y, group, groupIds.size(), next, passing);
        if (!refit.ok)
            break;
        kept = next;
        keptCount = nextCount;
        passing = refit;
    }
    if (!passing.ok)
        return result;
    // How far below the peak the reads lie, summed on either side of it.
    double before = 0, after = 0;
    for (int i = 0; i < t.size(); ++i) {
        if (kept.at(i))
            (t.at(i) < passing.t0 ? before : after) += passing.fallAt(t.at(i));
    }
    const double crossingMs = middleMs + 1000.0 * passing.t0;
    const bool uneven = std::fabs(before - after) > UnevenShare * (before + after);
    if (uneven && std::isfinite(crossingMs)
        && crossingMs >= double(first) && crossingMs <= double(last)) {
        result.atMs = qint64(std::llround(crossingMs));
        result.readsUsed = keptCount;
    }
    return result;
}
