/*
 * Replays passages in time order and decides for each whether it counts as a lap, keeping per tag
 * the last accepted read and the laps so far. apply works on a sorted copy with both limits in
 * milliseconds; countedPassages runs it and keeps only what counted.
 */
#include "qkwosimlaprule.h"

#include <QHash>

#include <algorithm>

namespace {

struct TagState
{
    qint64 lastAccepted = 0;
    int lapCount = 0;
};

bool closeAbove(qint64 gap, qint64 limit, qint64 margin)
{
    // With a margin of 0 the two conditions exclude each other, so nothing is borderline.
    return gap > limit && gap <= limit + margin;
}

} // namespace

QVector<QkwoSimLapRule::Decision> QkwoSimLapRule::apply(const QVector<QkwoSimPassage> &passages, int lostSeconds,
                                                        int ignoreSeconds, qint64 marginMs)
{
    QVector<QkwoSimPassage> ordered = passages;
    std::stable_sort(ordered.begin(), ordered.end(), [](const QkwoSimPassage &a, const QkwoSimPassage &b) {
        return a.run != b.run ? a.run < b.run : a.firstReadMs < b.firstReadMs;
    });
    const qint64 lost = qint64(lostSeconds) * 1000;
    const qint64 away = lost + qint64(ignoreSeconds) * 1000;

    QVector<Decision> decisions;
    QHash<QByteArray, TagState> tags;
    int run = 0;
    for (const QkwoSimPassage &p : ordered) {
        // Nothing carries over between runs: a tag's first passage in each run counts again, with
        // lapCount 0.
        if (decisions.isEmpty() || p.run != run) {
            tags.clear();
            run = p.run;
        }
        Decision d;
        d.passage = p;
        auto it = tags.find(p.tagId);
        if (it == tags.end()) {
            d.counted = true;
            tags.insert(p.tagId, {p.lastReadMs, 0});
        } else {
            const qint64 gap = p.firstReadMs - it->lastAccepted;
            d.borderline = closeAbove(gap, lost, marginMs) || closeAbove(gap, away, marginMs);
            // With lost 10 and ignore 20 seconds the limits are 10000 and 30000 ms. A gap of 31000
            // counts; one of 25000 counts only if the passage's last read is more than 30000 ms
            // after the last accepted one; one of 8000 just moves lastAccepted forward.
            if (gap > away || (gap > lost && p.lastReadMs - it->lastAccepted > away)) {
                // Away, or lost at first and away before the burst ended.
                d.counted = true;
                ++it->lapCount;
                it->lastAccepted = p.lastReadMs;
            } else if (gap <= lost) {
                it->lastAccepted = p.lastReadMs;
            }
            d.lapCount = it->lapCount;
        }
        decisions.append(d);
    }
    return decisions;
}

QVector<QkwoSimPassage> QkwoSimLapRule::countedPassages(const QVector<QkwoSimPassage> &passages, int lostSeconds,
                                                        int ignoreSeconds)
{
    QVector<QkwoSimPassage> counted;
    for (const Decision &d : apply(passages, lostSeconds, ignoreSeconds)) {
        if (d.counted)
            counted.append(d.passage);
    }
    return counted;
}
