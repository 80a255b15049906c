#ifndef RACERESULTSFIXTURE_H
#define RACERESULTSFIXTURE_H

#include "race.h"
#include "racecourse.h"
#include "raceresults.h"
#include "raceresulttables.h"
#include "racerider.h"
#include "startlist.h"

#include <QDateTime>
#include <QVector>

// A 30-minute race of the 50 riders in data/startlist50.csv, as the race
// would hand it to the results: bib 7 rides with two tags, bib 3 has a
// rejected short lap, bib 5 a suspect one, bib 10 a lap added by hand, bib 11
// a lap moved by hand and bib 12 a lap deleted by hand (its passage is gone),
// bibs 20 and 21 tie, bib 30 passed once, bibs 49 and 50 never passed, and
// a tag not on the list rode past the hour.
namespace RaceResultsFixture {

inline qint64 raceStartMs()
{
    return QDateTime({2026, 6, 13}, {10, 0, 0}, Qt::UTC).toMSecsSinceEpoch();
}

// A ranked row as the race would hand it, of a rider with `laps` laps of a
// minute each from 10:00 on; the rest of its data as a test sets it.
inline RaceResultRow row(int rank, const QString &bib, const QString &category = QString(), int laps = 3)
{
    RaceResultRow r;
    r.rank = rank;
    r.key = bib;
    r.bib = bib;
    r.name = QStringLiteral("Rider %1").arg(bib);
    r.category = category;
    r.tagIds = {QByteArray::fromHex(bib.toLatin1().rightJustified(4, '0'))};
    r.passages = laps + 1;
    r.laps = laps;
    r.totalMs = laps * 60000 + rank * 1000;
    r.lastPassageMs = raceStartMs() + r.totalMs;
    r.bestLapMs = 60000;
    r.lastLapMs = 60000;
    r.startMs = raceStartMs();
    if (rank > 1) {
        r.gap = RaceResultRow::GapInTime;
        r.gapMs = (rank - 1) * 1000;
    }
    return r;
}

// The rows as the overall table, and each category's in the same order
// (ranks as given: a test that looks at a category's ranks sets them).
inline RaceResultTables tables(const QVector<RaceResultRow> &rows)
{
    QStringList categories;
    QVector<QVector<RaceResultRow>> categoryTables;
    for (const RaceResultRow &r : rows) {
        if (r.category.isEmpty())
            continue;
        int c = categories.indexOf(r.category);
        if (c < 0) {
            c = categories.size();
            categories << r.category;
            categoryTables.append(QVector<RaceResultRow>());
        }
        categoryTables[c].append(r);
    }
    return RaceResultTables(rows, categories, categoryTables);
}

// A second rider beside `changed`, the one a test gave the data it looks at:
// what the outputs show follows from it, whatever the other has.
inline RaceResultTables withPlainRider(const RaceResultRow &changed)
{
    return tables({changed, row(changed.rank > 0 ? changed.rank + 1 : 2, QStringLiteral("99"), changed.category)});
}

inline QVector<RaceRiderLaps> race(const StartList &list)
{
    const qint64 start = raceStartMs();
    const qint64 end = start + 30 * 60 * 1000;
    QVector<RaceRiderLaps> riders;
    int nextId = 1;
    for (const RaceRider &rider : list.riders()) {
        RaceRiderLaps laps;
        laps.key = rider.bib;
        laps.rider = rider;
        const int bib = rider.bib.toInt();
        if (bib >= 49) {
            laps.rider.tagIds.clear();
            riders.append(laps);
            continue;
        }
        // Faster riders have lower lap times; every lap varies a little.
        const qint64 lapMs = 240000 + (bib % 17) * 9137 + (bib / 17) * 4211;
        qint64 at = start + 15000 + bib * 700;
        const int passages = bib == 30 ? 1 : 9;
        for (int p = 0; p < passages && at < end + lapMs; ++p) {
            RacePassage passage;
            passage.id = nextId++;
            passage.atMs = at;
            passage.tagId = rider.tagIds.at(p % rider.tagIds.size());
            laps.passages.append(passage);
            if (at >= end) {
                laps.finished = true;
                break;
            }
            at += lapMs + ((p * 37 + bib * 13) % 29) * 101;
        }
        if (bib == 21) {
            // Bib 20's times exactly: a dead heat.
            laps.passages = riders.last().passages;
            laps.finished = riders.last().finished;
            for (RacePassage &passage : laps.passages) {
                passage.id = nextId++;
                passage.tagId = rider.tagIds.first();
            }
        }
        if (bib == 3) {
            RacePassage rejected = laps.passages.at(2);
            rejected.id = nextId++;
            rejected.atMs += 4000;
            rejected.status = RacePassage::Rejected;
            laps.passages.insert(3, rejected);
        }
        if (bib == 5)
            laps.passages[4].suspect = true;
        if (bib == 10) {
            laps.passages[2].source = RacePassage::Added;
            laps.passages[2].tagId.clear();
        }
        if (bib == 11) {
            laps.passages[3].atMs -= 2500;
            laps.passages[3].moved = true;
        }
        if (bib == 12)
            laps.passages.removeAt(5);
        QList<QByteArray> read;
        for (const RacePassage &passage : qAsConst(laps.passages)) {
            if (!passage.tagId.isEmpty() && !read.contains(passage.tagId))
                read.append(passage.tagId);
        }
        laps.rider.tagIds = read;
        riders.append(laps);
    }

    RaceRiderLaps unknown;
    unknown.key = QStringLiteral("E2-00-99-01");
    unknown.known = false;
    unknown.rider.tagIds = {QByteArray::fromHex("e2009901")};
    for (int p = 0; p < 3; ++p) {
        RacePassage passage;
        passage.id = nextId++;
        passage.atMs = start + 20 * 60 * 1000 + p * 23 * 60 * 1000 + p * 1234;
        passage.tagId = unknown.rider.tagIds.first();
        unknown.passages.append(passage);
    }
    riders.append(unknown);
    return riders;
}

// A race on a course with one split point, named splitName, read by reader
// "hill"; every other reader is the line. Two tags not on a start list:
// 0a01 passes the split 40 s after the line, 0a02 never does.
struct SplitCourse
{
    explicit SplitCourse(const QString &splitName = QStringLiteral("Hill"))
        : course(&race)
    {
        RaceSettings settings;
        settings.lostMs = 1000;
        settings.ignoreMs = 1000;
        race.setSettings(settings);
        race.start(0);
        RacePointMap map;
        map.set(QStringLiteral("hill"), RacePointMap::AllAntennas, RaceTimingPoint{splitName, RaceTimingPoint::Split});
        course.setPointMap(map);
        const QByteArray a = QByteArray::fromHex("0a01");
        const QByteArray b = QByteArray::fromHex("0a02");
        allTaken = add(a, 1000, QStringLiteral("line")) && add(b, 1500, QStringLiteral("line"))
                   && add(a, 41000, QStringLiteral("hill")) && add(a, 101000, QStringLiteral("line"));
    }

    RaceResults results() const { return RaceResults(race.riders(), race.startMs()); }

    Race race;
    RaceCourse course;
    bool allTaken = false; // every read counted

private:
    bool add(const QByteArray &tag, qint64 atMs, const QString &reader)
    {
        RaceRead r;
        r.tagId = tag;
        r.atMs = atMs;
        r.reader = reader;
        return course.addRead(r);
    }
};

} // namespace RaceResultsFixture

#endif // RACERESULTSFIXTURE_H
