#ifndef QKWOSIMPOPULATION_H
#define QKWOSIMPOPULATION_H

#include "qkwosimreadzone.h"
#include "qkwosimtag.h"

#include <QList>
#include <QRandomGenerator>
#include <QVector>

// How the simulated tags move: each passes the antenna once per lap, and a
// passage is a burst of reads spread evenly over a short window.
struct QkwoSimPopulationConfig
{
    int tagCount = 4;
    QList<QByteArray> tagIds; // explicit ids (even byte counts); replace tagCount when given
    double lapSeconds = 30.0;
    double spreadSeconds = 2.0; // each lap lasts lapSeconds plus or minus up to this
    int burstReads = 3;
    int burstWindowMs = 300;
    int firstWindowMs = 1000; // first passages fall this early in an inventory
    // From this far into an inventory laps last changedLapSeconds (plus or
    // minus spreadSeconds); negative: never. A field that crossed the line
    // spread out comes round at the pace of the new lap at once.
    double lapChangeSeconds = -1.0;
    double changedLapSeconds = 0.0;
    QByteArray rssi;          // two raw bytes; empty: the reader family's default
    quint8 antenna = 0;       // 0: the reader's working antenna
    quint32 seed = 1;
    // On (a speed given): each passage is a crossing of the read zone instead
    // of a burst; burstReads, burstWindowMs and rssi are not used then.
    QkwoSimReadZoneConfig zone;
    QVector<double> tagSpeedsKmh; // one per tag; empty: every tag at zone.speedKmh
};

// The tags with their memory and the random draws of their movement. The
// draws come from one generator seeded from the configuration, so the same
// options and the same host traffic replay the same race.
class QkwoSimPopulation
{
public:
    explicit QkwoSimPopulation(const QkwoSimPopulationConfig &config = QkwoSimPopulationConfig());

    const QkwoSimPopulationConfig &config() const { return m_config; }
    QVector<QkwoSimTag> &tags() { return m_tags; }
    const QVector<QkwoSimTag> &tags() const { return m_tags; }

    // Offset of a tag's first passage from the start of an inventory,
    // in [0, firstWindowMs).
    qint64 firstPassageOffsetMs();
    // Time from one passage's first read to the next one's: lap plus or minus
    // spread, never so short that passages would overlap.
    qint64 lapDurationMs();
    // The same once the laps have changed.
    qint64 changedLapDurationMs();
    // Offsets of the reads of one passage from its first read.
    QVector<qint64> burstOffsetsMs() const;
    // Zone on: a tag's speed, and the reads of its next crossing.
    double speedKmh(int tag) const;
    QVector<QkwoSimZoneRead> zoneReads(int tag);

    // E2 00 5A 1C followed by index + 1 in 8 bytes.
    static QByteArray defaultTagId(int index);

private:
    qint64 drawLapMs(double lapSeconds);

    QkwoSimPopulationConfig m_config;
    QVector<QkwoSimTag> m_tags;
    QRandomGenerator m_random;
};

#endif // QKWOSIMPOPULATION_H
