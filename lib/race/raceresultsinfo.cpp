/*
 * Collects what is shown under the title of the results and turns it into lines of text.
 * fromRace() takes the start times and lengths out of a race, and lines() works from those values
 * alone, without the race. Starts stay in milliseconds until lines() shows them in local time,
 * while lengths become text already in fromRace().
 */
#include "raceresultsinfo.h"

#include "race.h"
#include "raceresults.h"

#include <QDateTime>

namespace {

// 2700000 ms gives "45 min", 7200000 ms "2 h" and 5400000 ms "1 h 30 min". 90500 ms is no whole
// number of minutes and gives "1:30.5".
QString durationText(qint64 ms)
{
    // Race lengths are set in minutes; anything else is shown to the tenth.
    if (ms % 60000 != 0)
        return RaceResults::formatTime(ms);
    const qint64 minutes = ms / 60000;
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString localTime(qint64 ms, const QString &format)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(format);
}

} // namespace

QString RaceResultsInfo::lengthTextOf(RaceSettings::Length length, int laps, qint64 durationMs,
                                      RaceSettings::Finish finish)
{
    // laps counts only for Laps, durationMs and finish only for Duration, so callers may pass 0
    // for the one not used. An Open race gets an empty text, for which lines() writes no length.
    switch (length) {
    case RaceSettings::Open:
        break;
    case RaceSettings::Laps:
        return laps == 1 ? QStringLiteral("1 lap") : QStringLiteral("%1 laps").arg(laps);
    case RaceSettings::Duration:
        return durationText(durationMs)
               + (finish == RaceSettings::LeaderAfterTime ? QStringLiteral(", then the leader's next lap")
                                                          : QStringLiteral(", each rider's next lap"));
    }
    return QString();
}

RaceResultsInfo RaceResultsInfo::fromRace(const Race &race, const QString &title, const QString &organiser)
{
    RaceResultsInfo info;
    info.title = title;
    info.organiser = organiser;
    // -1 stands for a race not started; lines() then leaves out the start.
    info.gunMs = race.isStarted() ? race.gunMs() : -1;
    const RaceSettings settings = race.settings();
    info.lengthText = lengthTextOf(settings.length, settings.laps, settings.durationMs, settings.finish);
    for (const QString &name : race.waves()) {
        WaveStart wave;
        wave.name = name;
        wave.startMs = race.waveStartMs(name);
        // Finds the wave's settings by name. Laps win where a duration is set as well; with
        // neither, the text stays empty and lines() adds no brackets.
        for (const RaceWave &w : settings.waves) {
            if (w.name != name)
                continue;
            // A wave's own length is counted by the race's finish rule.
            if (w.laps > 0)
                wave.lengthText = lengthTextOf(RaceSettings::Laps, w.laps, 0, settings.finish);
            else if (w.durationMs > 0)
                wave.lengthText = lengthTextOf(RaceSettings::Duration, 0, w.durationMs, settings.finish);
        }
        info.waves.append(wave);
    }
    return info;
}

QStringList RaceResultsInfo::lines() const
{
    QStringList lines;
    if (!organiser.isEmpty())
        lines << organiser;
    if (gunMs >= 0)
        lines << QStringLiteral("Race start: %1").arg(localTime(gunMs, QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    QStringList waveTexts;
    for (const WaveStart &wave : waves) {
        // Gives for example "Juniors 10:15:00 (5 laps)", or "Juniors not started" while the start
        // is negative.
        QString text = wave.name + QLatin1Char(' ')
                       + (wave.startMs >= 0 ? localTime(wave.startMs, QStringLiteral("hh:mm:ss"))
                                            : QStringLiteral("not started"));
        if (!wave.lengthText.isEmpty())
            text += QStringLiteral(" (%1)").arg(wave.lengthText);
        waveTexts << text;
    }
    if (!waveTexts.isEmpty())
        lines << QStringLiteral("Waves: %1").arg(waveTexts.join(QStringLiteral(", ")));
    if (!lengthText.isEmpty())
        lines << QStringLiteral("Length: %1").arg(lengthText);
    return lines;
}
