#include "qkwosimreadzone.h"
#include "qkwosimframes.h"

#include <algorithm>
#include <cmath>

namespace {

double gaussian(QRandomGenerator &random)
{
    // Box-Muller; 1 - u keeps the logarithm away from zero.
    const double u = 1.0 - random.generateDouble();
    const double v = random.generateDouble();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}

double metresPerMs(double speedKmh)
{
    return speedKmh / 3600.0;
}

} // namespace

double QkwoSimReadZone::spanMs(const QkwoSimReadZoneConfig &zone, double speedKmh)
{
    return (zone.zoneBeforeM + zone.zoneAfterM) / metresPerMs(speedKmh);
}

double QkwoSimReadZone::crossingMs(const QkwoSimReadZoneConfig &zone, double speedKmh)
{
    return zone.zoneBeforeM / metresPerMs(speedKmh);
}

QVector<QkwoSimZoneRead> QkwoSimReadZone::passage(const QkwoSimReadZoneConfig &zone, double speedKmh,
                                                  QRandomGenerator &random)
{
    QVector<QkwoSimZoneRead> reads;
    const double periodMs = 1000.0 / zone.readRateHz;
    const double span = spanMs(zone, speedKmh);
    const double crossing = crossingMs(zone, speedKmh);
    // Where across the lane the rider comes through: it sets how close each
    // of two antennas gets.
    const double across = zone.laneWidthM * (0.15 + 0.7 * random.generateDouble());
    // The reader's asking does not wait for the tag: the first ask falls
    // anywhere in the first period.
    const double phase = periodMs * random.generateDouble();
    int ask = 0;
    for (double at = phase; at <= span; at += periodMs, ++ask) {
        const int antenna = zone.antennas >= 2 ? 1 + ask % 2 : 1;
        if (random.generateDouble() < zone.missRate)
            continue;
        const double along = metresPerMs(speedKmh) * (at - crossing);
        const double side = zone.antennas >= 2 ? (antenna == 1 ? across : zone.laneWidthM - across) : zone.closestM;
        const double distance = std::sqrt(side * side + along * along);
        const double cosine = side / distance;
        double dbm = zone.rssiAt1mDbm - 10.0 * zone.pathLossExponent * std::log10(distance)
                     + 10.0 * zone.beamExponent * std::log10(cosine) + zone.noiseDb * gaussian(random);
        if (random.generateDouble() < zone.reflectionRate)
            dbm += zone.reflectionMinDb * (1.0 + 1.5 * random.generateDouble());
        QkwoSimZoneRead read;
        read.offsetMs = qint64(std::llround(at));
        read.dbm = dbm;
        read.antenna = antenna;
        reads.append(read);
    }
    return reads;
}

QByteArray QkwoSimReadZone::rssiField(double dbm, bool nuv)
{
    if (nuv) {
        const int value = int(std::lround(std::max(-128.0, std::min(-1.0, dbm))));
        return QkwoSimFrames::be16(quint16(qint16(value)));
    }
    // A host shows the stronger channel at 1/32 dB in one byte: magnitudes
    // up to 81 keep their value there.
    const int magnitude = int(std::lround(std::max(1.0, std::min(81.0, dbm + 110.0))));
    QByteArray field;
    field.append(char(magnitude));
    field.append(char(std::max(1, magnitude - 3)));
    return field;
}
