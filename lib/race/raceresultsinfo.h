#ifndef RACERESULTSINFO_H
#define RACERESULTSINFO_H

#include "racesettings.h"

#include <QString>
#include <QStringList>
#include <QVector>

class Race;

// What stands above the printed results (PDF and web page): the race's
// name, the organiser's line, the date and the start times, and how long
// the race was. A value taken from the race when the file is written.
struct RaceResultsInfo
{
    struct WaveStart
    {
        QString name;
        qint64 startMs = -1; // wall-clock; -1: not sent off
        QString lengthText;  // the wave's own length; empty: the race's
    };

    QString title;     // empty: the writer's own title
    QString organiser; // a free line of the organiser's; empty: none
    qint64 gunMs = -1; // the race's gun, wall-clock; -1: not started
    QVector<WaveStart> waves;
    QString lengthText; // empty for a race without a set length

    // The race's gun, waves and length; title and organiser as given.
    static RaceResultsInfo fromRace(const Race &race, const QString &title, const QString &organiser);
    // "12 laps", "1 lap", "20 min, then the leader's next lap", "1 h 30 min,
    // each rider's next lap"; empty for an open race.
    static QString lengthTextOf(RaceSettings::Length length, int laps, qint64 durationMs,
                                RaceSettings::Finish finish);

    // The lines under the title, times in local time: the organiser's, "Race
    // start: dd.MM.yyyy hh:mm:ss", "Waves: A 10:05:00, B 10:10:00 (5 laps)"
    // and "Length: 12 laps", those there are.
    QStringList lines() const;
};

#endif // RACERESULTSINFO_H
