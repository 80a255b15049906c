#ifndef RACEPASSAGEFIT_H
#define RACEPASSAGEFIT_H

#include <QVector>
#include <QtGlobal>

// One read of a passage as the fit sees it. Reads of one source (a tag on
// one antenna of one reader) share a group: each source hears the tag at its
// own level, so the fit gives every group its own offset and one common
// curve.
struct RacePassageSample
{
    qint64 atMs = 0;
    double rssi = 0;
    int group = 0;
};

struct RacePassageFitResult
{
    bool fitted = false; // false: the strongest read's time (earliest on a tie)
    qint64 atMs = 0;
    int readsUsed = 0;   // the reads the final fit kept; 0 when it fell back
};

// The moment a tag was closest to the antenna: a least-squares parabola of
// RSSI over time, refitted without the reads that lie far off it (a
// reflection, a read through a body), and its vertex. Where the reads weigh
// unevenly on the two sides of the peak (the zone reaches further on one
// side, or one side was read less) the vertex would lean to the heavier
// side; the time is then the peak of the curve of a passing, RSSI falling
// as k ln(1 + ((t - t0) / w)^2) on both sides of t0, with k and w fitted
// as well (path loss and beam, closest distance over speed), robust alike.
// Falls back to the
// strongest read with fewer than five reads, when the curve has no peak
// (it opens upwards, or rises less than 3 of the reader's units above the
// ends of the reads' span: a tag lying still) or when its vertex lies
// outside that span (only one side of the peak was read). Samples in any
// order.
RacePassageFitResult racePassageFit(const QVector<RacePassageSample> &samples);

#endif // RACEPASSAGEFIT_H
