#include "webhub.h"

#include "liveresultshub.h"
#include "liveresultsjson.h"
#include "race.h"
#include "raceread.h"
#include "raceresults.h"
#include "racerider.h"
#include "racesettings.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace {

// Milliseconds a rider takes round the field: a read every 10 ms, one rider
// after the other, well past lost plus ignore for every rider.
constexpr qint64 ReadEveryMs = 10;

RaceRead readOf(const RaceRider &rider, qint64 atMs)
{
    RaceRead read;
    read.tagId = rider.tagIds.first();
    read.atMs = atMs;
    read.hasRssi = true;
    read.rssi = 60;
    read.antenna = 1;
    read.reader = QStringLiteral("bench");
    return read;
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

WebHub::Result WebHub::run(int riderCount, int changed, int rounds)
{
    Result result;
    result.riders = riderCount;
    result.changed = changed;

    QList<RaceRider> field;
    for (int i = 0; i < riderCount; ++i) {
        RaceRider rider;
        rider.bib = QString::number(i + 1);
        rider.name = QStringLiteral("Rider %1").arg(i + 1);
        rider.category = i % 3 ? QStringLiteral("Open") : QStringLiteral("Masters");
        rider.tagIds << QByteArray::fromHex("e2004711") + QByteArray::number(i).rightJustified(6, '0');
        field << rider;
    }
    RaceSettings settings;
    settings.lostMs = 500;
    settings.ignoreMs = 500;
    Race race;
    if (!race.setSettings(settings) || !race.setRiders(field)) {
        result.failure = QStringLiteral("race not set up");
        return result;
    }
    qint64 at = 1'700'000'000'000LL;
    race.start(at);
    // Two rounds: every rider's first passage, then a lap each.
    int next = 0;
    for (int i = 0; i < 2 * riderCount; ++i) {
        at += ReadEveryMs;
        race.addRead(readOf(field.at(next), at));
        next = (next + 1) % riderCount;
    }
    LiveResultsHub hub;
    hub.publishRace(&race, at);

    std::vector<double> publish, hubPublish, clockOnly;
    // The first round takes the lead onto the next lap and gives every
    // other rider a gap in laps: a change of the whole field, once.
    for (int round = -1; round < rounds; ++round) {
        for (int i = 0; i < changed; ++i) {
            at += ReadEveryMs;
            race.addRead(readOf(field.at(next), at));
            next = (next + 1) % riderCount;
        }
        // Past lost: the passages end and count.
        at += settings.lostMs + 1;
        race.advance(at);
        const LiveResultsHub::Snapshot before = hub.snapshot();
        QElapsedTimer timer;
        timer.start();
        hub.publishRace(&race, at);
        const double publishMs = elapsedMs(timer);
        const LiveResultsHub::Snapshot after = hub.snapshot();
        if (after->resultsVersion != after->version) {
            result.failure = QStringLiteral("a round brought no new laps");
            return result;
        }
        if (round < 0)
            continue;
        publish.push_back(publishMs);
        if (round == 0) {
            result.changesKb = double(after->changesJson.size()) / 1024.0;
            timer.start();
            const QByteArray document = after->resultsJson();
            result.documentMs = elapsedMs(timer);
            result.resultsMb = double(document.size()) / 1e6;
            timer.start();
            const QByteArray written = LiveResultsJson::resultsDocument(after->clock, after->results.overall(),
                                                                        after->version, after->splits);
            result.serialiseMs = elapsedMs(timer);
            if (written.size() != document.size())
                result.failure = QStringLiteral("the document put together differs from the one written");
        }

        // Only the clock moves: every row compared, none written.
        at += 250;
        timer.start();
        hub.publishRace(&race, at);
        clockOnly.push_back(elapsedMs(timer));

        // The hub alone, with the race's part done before: the same field
        // as the publish before last, then as the last.
        const QVector<RaceRiderLaps> riders = race.riders();
        const RaceResults now(riders, race.startMs());
        const QVector<RacePassing> passings = RacePassing::latest(riders, LiveResultsHub::DefaultPassingsShown);
        hub.publish(LiveResultsHub::clockOf(&race, at), before->results, before->passings);
        timer.start();
        hub.publish(LiveResultsHub::clockOf(&race, at + 1), now, passings);
        hubPublish.push_back(elapsedMs(timer));
    }
    result.publishMs = median(publish);
    result.clockOnlyMs = median(clockOnly);
    result.hubPublishMs = median(hubPublish);

    // The riders a lap down are in the order they passed the line. Of them
    // the ones behind the first JumpedOver complete their lap first, and
    // each lands at the end of the lap ahead, before every one he passed.
    std::vector<double> jumpKb;
    for (int round = 0; round < rounds; ++round) {
        const LiveResultsHub::Snapshot before = hub.snapshot();
        const QVector<RaceResultRow> &rows = before->rows;
        int lapDown = 0;
        while (lapDown < rows.size() && rows.at(lapDown).laps > rows.last().laps)
            ++lapDown;
        if (lapDown + JumpedOver + changed > rows.size()) {
            result.failure = QStringLiteral("too few riders a lap down to pass");
            return result;
        }
        for (int i = 0; i < changed; ++i) {
            at += ReadEveryMs;
            race.addRead(readOf(field.at(rows.at(lapDown + JumpedOver + i).key.toInt() - 1), at));
        }
        at += settings.lostMs + 1;
        race.advance(at);
        hub.publishRace(&race, at);
        const LiveResultsHub::Snapshot after = hub.snapshot();
        if (after->resultsVersion != after->version || after->changesJson.isEmpty()
            || after->rows.at(lapDown).key != rows.at(lapDown + JumpedOver).key) {
            result.failure = QStringLiteral("the riders did not pass the others");
            return result;
        }
        jumpKb.push_back(double(after->changesJson.size()) / 1024.0);
    }
    result.jumpChangesKb = median(jumpKb);
    return result;
}
