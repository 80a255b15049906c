#ifndef QKWOSIMREADZONE_H
#define QKWOSIMREADZONE_H

#include <QRandomGenerator>
#include <QVector>
#include <QtGlobal>

// Where an antenna reads a tag crossing its line: a stretch of the course
// from zoneBeforeM ahead of the line to zoneAfterM past it. While the tag is
// in it the reader asks at readRateHz; some asks go unanswered, the others
// come back with an RSSI from the tag's distance to the antenna (free-space
// path loss and the antenna's beam), Gaussian noise, and now and then a
// reflection that arrives stronger than the direct path. With two antennas
// they stand on either side of the lane and answer in turn.
struct QkwoSimReadZoneConfig
{
    double speedKmh = 0;      // > 0: reads come from the zone, not as a burst
    double zoneBeforeM = 3.0;
    double zoneAfterM = 3.0;
    double readRateHz = 40.0;
    int antennas = 1;         // 1, or 2 on either side of the lane

    double rssiAt1mDbm = -35.0;   // straight ahead at one metre
    double closestM = 1.5;        // one antenna: from the tag's path to it at the line
    double laneWidthM = 4.0;      // two antennas: between them
    double pathLossExponent = 2.0;
    double beamExponent = 4.0;    // gain cos^n of the angle off the beam: about 65 degrees wide
    double noiseDb = 2.0;
    double missRate = 0.15;
    double reflectionRate = 0.03;
    double reflectionMinDb = 4.0; // a reflection adds this much to 2.5 times it
    bool isOn() const { return speedKmh > 0; }
};

struct QkwoSimZoneRead
{
    qint64 offsetMs = 0; // from the tag entering the zone
    double dbm = 0;
    int antenna = 1;     // 1 or 2
};

class QkwoSimReadZone
{
public:
    // How long a tag at this speed is in the zone, and when it crosses the
    // line, in milliseconds from entering it (not rounded).
    static double spanMs(const QkwoSimReadZoneConfig &zone, double speedKmh);
    static double crossingMs(const QkwoSimReadZoneConfig &zone, double speedKmh);
    // One passage's reads in time order; the draws come from random only.
    static QVector<QkwoSimZoneRead> passage(const QkwoSimReadZoneConfig &zone, double speedKmh,
                                            QRandomGenerator &random);
    // The raw RSSI field of a reader family: Nuv a signed dBm pair, the
    // others two channel magnitudes of one dB each above -110 dBm.
    static QByteArray rssiField(double dbm, bool nuv);
};

#endif // QKWOSIMREADZONE_H
