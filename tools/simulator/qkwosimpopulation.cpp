/*
 * Creates the simulated tags and draws the timing of their movement. The constructor brings the
 * configuration into range once, and the later methods rely on that. Random draws all advance one
 * shared generator, so the order of calls is part of the result: one extra draw shifts every later
 * one.
 */
#include "qkwosimpopulation.h"
#include "qkwosimframes.h"

#include <algorithm>
#include <cmath>

QkwoSimPopulation::QkwoSimPopulation(const QkwoSimPopulationConfig &config)
    : m_config(config)
    , m_random(config.seed)
{
    m_config.burstReads = std::max(1, m_config.burstReads);
    m_config.burstWindowMs = std::max(0, m_config.burstWindowMs);
    // At least 1, since bounded() needs a positive limit; with 1 every offset is 0.
    m_config.firstWindowMs = std::max(1, m_config.firstWindowMs);
    m_config.spreadSeconds = std::max(0.0, m_config.spreadSeconds);
    if (!m_config.tagIds.isEmpty())
        m_config.tagCount = m_config.tagIds.size();
    m_config.tagCount = std::max(0, m_config.tagCount);
    for (int i = 0; i < m_config.tagCount; ++i) {
        const QByteArray id = m_config.tagIds.isEmpty() ? defaultTagId(i) : m_config.tagIds.at(i);
        m_tags.append(QkwoSimTag(id, quint32(i + 1)));
    }
}

QByteArray QkwoSimPopulation::defaultTagId(int index)
{
    return QByteArray::fromHex("e2005a1c") + QkwoSimFrames::be32(0) + QkwoSimFrames::be32(quint32(index + 1));
}

qint64 QkwoSimPopulation::firstPassageOffsetMs()
{
    return qint64(m_random.bounded(m_config.firstWindowMs));
}

qint64 QkwoSimPopulation::lapDurationMs()
{
    return drawLapMs(m_config.lapSeconds);
}

qint64 QkwoSimPopulation::changedLapDurationMs()
{
    return drawLapMs(m_config.changedLapSeconds);
}

qint64 QkwoSimPopulation::drawLapMs(double lapSeconds)
{
    // generateDouble() lies in [0, 1), so the factor lies in [-1, 1). With a spread of 2 s a draw
    // of 0.75 adds 1 s, and a 30 s lap becomes 31000 ms.
    const double spread = m_config.spreadSeconds * (2.0 * m_random.generateDouble() - 1.0);
    const qint64 lap = qint64(std::llround((lapSeconds + spread) * 1000.0));
    qint64 shortest = m_config.burstWindowMs + 1;
    if (m_config.zone.isOn()) {
        // Out of the zone before the next lap brings the tag back into it.
        double slowest = m_config.zone.speedKmh;
        // The slowest tag stays in the zone longest, so its span sets the lower limit for every
        // tag.
        for (const double speed : m_config.tagSpeedsKmh)
            slowest = std::min(slowest, speed);
        shortest = qint64(std::ceil(QkwoSimReadZone::spanMs(m_config.zone, slowest))) + 1;
    }
    return std::max<qint64>(lap, shortest);
}

double QkwoSimPopulation::speedKmh(int tag) const
{
    return tag >= 0 && tag < m_config.tagSpeedsKmh.size() ? m_config.tagSpeedsKmh.at(tag) : m_config.zone.speedKmh;
}

QVector<QkwoSimZoneRead> QkwoSimPopulation::zoneReads(int tag)
{
    return QkwoSimReadZone::passage(m_config.zone, speedKmh(tag), m_random);
}

QVector<qint64> QkwoSimPopulation::burstOffsetsMs() const
{
    QVector<qint64> offsets;
    const int n = m_config.burstReads;
    // Three reads over 300 ms fall at 0, 150 and 300. A single read is handled apart because n - 1
    // would divide by zero.
    for (int i = 0; i < n; ++i)
        offsets.append(n == 1 ? 0 : qint64(m_config.burstWindowMs) * i / (n - 1));
    return offsets;
}
