/*
 * Turns each rider's counted passages into completed laps, then merges the laps of all riders into
 * one list and cuts it to the limit. A lap is the gap between two neighbours in time order, so the
 * sort per rider must come before the laps are numbered.
 */
#include "racepassing.h"

#include <algorithm>

QVector<RacePassing> RacePassing::latest(const QVector<RaceRiderLaps> &riders, int limit)
{
    QVector<RacePassing> passings;
    if (limit <= 0)
        return passings;
    for (const RaceRiderLaps &rider : riders) {
        QVector<RacePassage> counted;
        for (const RacePassage &passage : rider.passages) {
            if (passage.status == RacePassage::Counted)
                counted.append(passage);
        }
        // A moved passage may sit out of time order.
        std::stable_sort(counted.begin(), counted.end(), [](const RacePassage &a, const RacePassage &b) {
            return a.atMs != b.atMs ? a.atMs < b.atMs : a.id < b.id;
        });
        // Counted passages at 1000, 61000 and 125000 give lap 1 of 60000 ms and lap 2 of 64000 ms.
        for (int i = 1; i < counted.size(); ++i) {
            RacePassing passing;
            passing.passageId = counted.at(i).id;
            passing.riderKey = rider.key;
            passing.bib = rider.known ? rider.rider.bib : QString();
            passing.name = rider.rider.name;
            passing.atMs = counted.at(i).atMs;
            passing.lap = i;
            passing.lapMs = counted.at(i).atMs - counted.at(i - 1).atMs;
            passings.append(passing);
        }
    }
    std::sort(passings.begin(), passings.end(), [](const RacePassing &a, const RacePassing &b) {
        return a.atMs != b.atMs ? a.atMs > b.atMs : a.passageId > b.passageId;
    });
    // Cut only after the merge, as the newest laps may all belong to one rider.
    if (passings.size() > limit)
        passings.resize(limit);
    return passings;
}
