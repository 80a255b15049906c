#ifndef LIVERESULTSFIXTURE_H
#define LIVERESULTSFIXTURE_H

#include "liveraceclock.h"
#include "racepassing.h"
#include "raceresults.h"
#include "racerider.h"

#include <QString>
#include <QStringList>
#include <QVector>

// A short race as the live results get it: Ann (bib 7) two laps ahead, a
// tag not on the start list one lap with a suspect passage, Bo (bib 3) one
// lap and later than the tag, Cy (bib 4) not yet seen. Passage ids are in
// the order the line saw them.
namespace LiveResultsFixture {

constexpr qint64 Start = 1781344800000; // 2026-06-13 10:00 UTC

inline RacePassage passage(int id, qint64 msAfterStart, bool suspect = false)
{
    RacePassage p;
    p.id = id;
    p.atMs = Start + msAfterStart;
    p.suspect = suspect;
    return p;
}

inline RaceRiderLaps rider(const QString &bib, const QString &name, const QString &category,
                           const QVector<RacePassage> &passages)
{
    RaceRiderLaps r;
    r.key = bib;
    r.rider.bib = bib;
    r.rider.name = name;
    r.rider.category = category;
    r.passages = passages;
    return r;
}

inline QVector<RaceRiderLaps> riders()
{
    RaceRiderLaps tag = rider(QString(), QString(), QString(), {passage(2, 5000), passage(5, 64100, true)});
    tag.key = QStringLiteral("E200AA");
    tag.known = false;
    return {
        rider(QStringLiteral("7"), QStringLiteral("Ann Adler"), QStringLiteral("Elite"),
              {passage(1, 2000), passage(4, 62000), passage(7, 125000)}),
        tag,
        rider(QStringLiteral("3"), QStringLiteral("Bo Berg"), QStringLiteral("Masters"),
              {passage(3, 10000), passage(6, 70000)}),
        rider(QStringLiteral("4"), QStringLiteral("Cy Cole"), QStringLiteral("Elite"), {}),
    };
}

// The same race a minute on: Bo completed his second lap (passage 8).
inline QVector<RaceRiderLaps> ridersLater()
{
    QVector<RaceRiderLaps> later = riders();
    later[2].passages.append(passage(8, 131000));
    return later;
}

inline RaceResults results(const QVector<RaceRiderLaps> &riders)
{
    return RaceResults(riders, Start);
}

// A field that finished its first lap in the order of `keys` (a letter
// each), each rider's lap as long as its place makes it: a rider that
// keeps its place from one field to the next keeps its row.
inline RaceResults field(const QString &keys)
{
    QVector<RaceRiderLaps> riders;
    for (int place = 0; place < keys.size(); ++place) {
        const QString key = keys.mid(place, 1);
        riders.append(rider(key, QStringLiteral("Rider ") + key, QStringLiteral("Open"),
                            {passage(1 + 2 * place, 1000), passage(2 + 2 * place, 60000 + place * 1000)}));
    }
    return results(riders);
}

// A field as "key:laps:seconds" per rider ("key" alone: not seen yet):
// the rider's first passage at 1 s, the last at `seconds`, the laps in
// between alike (a rider seen once has his one passage at `seconds`). A
// rider's row stays the same for as long as his token and the leader's do,
// wherever others pass him.
inline RaceResults fieldOf(const QString &riders)
{
    QVector<RaceRiderLaps> field;
    int id = 0;
    for (const QString &token : riders.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = token.split(QLatin1Char(':'));
        QVector<RacePassage> passages;
        if (parts.size() == 3) {
            const int laps = parts.at(1).toInt();
            const qint64 lastMs = parts.at(2).toLongLong() * 1000;
            for (int lap = 0; lap <= laps; ++lap)
                passages.append(passage(++id, laps == 0 ? lastMs : 1000 + (lastMs - 1000) * lap / laps));
        }
        field.append(rider(parts.at(0), QStringLiteral("Rider ") + parts.at(0), QStringLiteral("Open"), passages));
    }
    return results(field);
}

inline QVector<RacePassing> passings(const QVector<RaceRiderLaps> &riders)
{
    return RacePassing::latest(riders, 100);
}

inline LiveRaceClock running(qint64 clockMs)
{
    LiveRaceClock clock;
    clock.state = LiveRaceClock::Running;
    clock.startMs = Start;
    clock.clockMs = clockMs;
    return clock;
}

} // namespace LiveResultsFixture

#endif // LIVERESULTSFIXTURE_H
