/*
 * Turns a race, its ranked results and a moment in time into the words that tell where the race
 * stands. RaceProgress::of() does the work: it sorts the riders into groups by their start and
 * gives each group a clock, a text on its leader and a text on its field. The text methods and
 * isOver() then only read the groups and nextStart filled in there. Nothing is carried over
 * between calls, so a clock that stood still runs again if a later call finds a rider of that
 * group still out.
 */
#include "raceprogress.h"

#include "race.h"

#include <QDateTime>
#include <QStringList>

namespace {

// m:ss or h:mm:ss, whole seconds cut, as the scoreboard's clock.
QString clock(qint64 ms)
{
    const QString sign = ms < 0 ? QStringLiteral("-") : QString();
    const qint64 seconds = (ms < 0 ? -ms : ms) / 1000;
    // Minutes get a leading zero only behind hours: 3,725,000 ms is 3725 s and gives 1:02:05,
    // while 125,000 ms gives 2:05.
    const QString rest = QStringLiteral("%1:%2")
                             .arg(seconds / 60 % 60, seconds >= 3600 ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return sign + (seconds >= 3600 ? QStringLiteral("%1:").arg(seconds / 3600) + rest : rest);
}

// Time left counts up to the next whole second, so that 0:00 is shown
// only once the time is up.
QString timeLeft(qint64 ms)
{
    // 1 ms gives 0:01, 1000 ms still gives 0:01, and 1001 ms gives 0:02.
    return clock((ms + 999) / 1000 * 1000);
}

// lengthOf() fills at most one of the two; with both at zero, of() writes neither time left nor
// laps to go.
struct Length
{
    int laps = 0;
    qint64 durationMs = 0;
};

// A wave's own laps win over its own duration. A wave with neither, or a name no wave has, falls
// back to the race's length.
Length lengthOf(const RaceSettings &settings, const QString &wave)
{
    for (const RaceWave &w : settings.waves) {
        if (w.name != wave)
            continue;
        if (w.laps > 0)
            return {w.laps, 0};
        if (w.durationMs > 0)
            return {0, w.durationMs};
    }
    if (settings.length == RaceSettings::Laps)
        return {settings.laps, 0};
    if (settings.length == RaceSettings::Duration)
        return {0, settings.durationMs};
    return {};
}

// A rider the race counts in the field: on the start list (or every tag
// without one), racing, and seen at the line at least once.
bool onCourse(const RaceResultRow &row)
{
    // Finished riders pass as well; of() tells them apart by row.finished.
    return !row.shownUnranked && row.status == RaceRiderLaps::Racing && row.passages > 0;
}

} // namespace

RaceProgress RaceProgress::of(const Race &race, const RaceResults &results, qint64 nowMs)
{
    RaceProgress progress;
    if (!race.isStarted())
        return progress;
    const QVector<RaceResultRow> rows = results.overall();
    QStringList waves;
    // The race's own start counts as a group only where riders run from it.
    bool gunGroup = race.waves().isEmpty();
    // Riders not yet seen at the line count here, unlike in onCourse(), so the group is there from
    // the gun on.
    for (const RaceResultRow &row : rows) {
        if (!row.shownUnranked && race.waveOf(row.key).isEmpty())
            gunGroup = true;
    }
    if (gunGroup)
        waves << QString();
    waves << race.waves();

    const RaceSettings settings = race.settings();
    for (const QString &wave : qAsConst(waves)) {
        Group group;
        group.wave = wave;
        // A negative start means the group has no start time yet; a start later than nowMs is
        // treated the same way.
        const qint64 startMs = wave.isEmpty() ? race.gunMs() : race.waveStartMs(wave);
        group.started = startMs >= 0 && nowMs >= startMs;
        if (!group.started) {
            progress.groups << group;
            continue;
        }
        const RaceResultRow *leader = nullptr;
        int finished = 0;
        int out = 0;
        qint64 lastFinishMs = startMs;
        for (const RaceResultRow &row : rows) {
            if (!onCourse(row) || race.waveOf(row.key) != wave)
                continue;
            // The results are ranked: the group's first rider leads it.
            if (!leader)
                leader = &row;
            if (row.finished) {
                ++finished;
                lastFinishMs = qMax(lastFinishMs, row.lastPassageMs);
            } else {
                ++out;
            }
        }
        // Without the check on finished, a group in which nobody has been seen yet would count as
        // all in, and its clock would stand at zero.
        const bool allIn = finished > 0 && out == 0;
        // Once all are in, the clock freezes at the last finisher's passage: a start at 10,000 ms
        // and a last passage at 70,000 ms show 1:00 from then on. In a stopped race it cannot run
        // past the race's own time.
        const qint64 endMs = allIn ? lastFinishMs : race.isRunning() ? nowMs : qMin(nowMs, race.nowMs());
        group.clockStopped = allIn || !race.isRunning();
        group.clockMs = qMax<qint64>(0, endMs - startMs);

        const Length length = lengthOf(settings, wave);
        if (leader && leader->finished) {
            group.leader = QStringLiteral("Leader finished at %1")
                               .arg(QDateTime::fromMSecsSinceEpoch(leader->lastPassageMs).toString(QStringLiteral("HH:mm:ss")));
            group.field = allIn ? QStringLiteral("All riders finished")
                                : QStringLiteral("%1 still on course").arg(out);
        } else if (length.durationMs > 0) {
            const qint64 left = length.durationMs - (nowMs - startMs);
            group.leader = left > 0 ? QStringLiteral("Time left %1").arg(timeLeft(left))
                                    : QStringLiteral("Time is up: the leader's next passage finishes");
        } else if (length.laps > 0) {
            // Without a leader the full distance is still to go. Of 10 laps, 7 done leave "3 laps
            // to go" and 9 done leave "Last lap".
            const int toGo = length.laps - (leader ? leader->laps : 0);
            group.leader = toGo <= 1 ? QStringLiteral("Last lap") : QStringLiteral("%1 laps to go").arg(toGo);
        }
        progress.groups << group;
    }

    // This has to follow the loop, because isOver() reads the groups filled there.
    if (race.hasOwnStarts()) {
        const Race::Starter next = race.nextStarter(nowMs);
        if (!next.key.isEmpty()) {
            const QString who = next.name.isEmpty() ? next.bib : next.bib + QLatin1Char(' ') + next.name;
            // Counted down to the next whole second, as the time left: 0:00
            // never shows, the rider has gone then.
            progress.nextStart = QStringLiteral("Next start: %1 in %2").arg(who, timeLeft(next.startMs - nowMs));
        } else if (race.isRunning() && !progress.isOver()) {
            progress.nextStart = QStringLiteral("All riders started");
        }
    }
    return progress;
}

QString RaceProgress::clockText() const
{
    QStringList parts;
    for (const Group &group : groups) {
        const QString time = group.started ? clock(group.clockMs) : QStringLiteral("-");
        // Beside waves the race's own start is named too.
        const QString name = !group.wave.isEmpty() ? group.wave : groups.size() > 1 ? QStringLiteral("Race") : QString();
        parts << (name.isEmpty() ? time : name + QLatin1Char(' ') + time);
    }
    return parts.join(QStringLiteral("  "));
}

QString RaceProgress::statusText() const
{
    QStringList parts;
    if (!nextStart.isEmpty())
        parts << nextStart;
    for (const Group &group : groups) {
        QStringList words;
        if (!group.started)
            words << QStringLiteral("Not started");
        if (!group.leader.isEmpty())
            words << group.leader;
        if (!group.field.isEmpty())
            words << group.field;
        // A group under way without a set length has no words until its leader finishes, and is
        // left out together with its name.
        if (words.isEmpty())
            continue;
        const QString text = words.join(QStringLiteral(" \u00b7 "));
        parts << (group.wave.isEmpty() ? text : group.wave + QStringLiteral(": ") + text);
    }
    return parts.join(QStringLiteral("   "));
}

QString RaceProgress::line() const
{
    const QString status = statusText();
    return status.isEmpty() ? clockText() : clockText() + QStringLiteral("   ") + status;
}

bool RaceProgress::isOver() const
{
    // No groups means that the race has not started; the loop below would pass over the empty list
    // and call it over.
    if (groups.isEmpty())
        return false;
    for (const Group &group : groups) {
        if (!group.clockStopped)
            return false;
    }
    return true;
}
