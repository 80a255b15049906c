#ifndef QKWOSIMREADERSETTINGS_H
#define QKWOSIMREADERSETTINGS_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// One step of an antenna sequence: which antenna, and for how long.
struct QkwoSimAntennaStep
{
    quint8 antenna = 1;
    quint32 dwellMs = 0;

    bool operator==(const QkwoSimAntennaStep &o) const { return antenna == o.antenna && dwellMs == o.dwellMs; }
};

// Identity and configuration of the simulated reader: what the host reads at
// identification and what it sets afterwards. Plain data; the defaults are
// those of an idle simulator reader running its firmware.
struct QkwoSimReaderSettings
{
    enum SystemCode : quint8 { Firmware = 0xBB, Bootloader = 0x22 };

    // Identity.
    quint32 readerId = 0x5A1C0001;
    quint32 readerType = 0xFF000000; // the simulator type
    quint32 hardwareRevision = 0x00000003;
    quint32 softwareRevision = 0x00000220;
    quint32 bootloaderRevision = 0x00000105;
    quint8 system = Firmware;
    int state = 0; // 0 idle, 1 scanning, 2 the reader's third state
    quint64 statusRegister = 0;
    quint8 antennaCount = 1;
    QString name = QStringLiteral("Zirkulo Simulator");
    QString location = QStringLiteral("Test bench");

    // RF.
    quint16 maxAttenuation = 19;
    quint16 attenuation = 0;
    quint8 frequencyMode = 0;
    quint8 maxFrequencies = 16;
    QList<quint32> frequencies = {865700, 866300, 866900, 867500};
    qint16 maxSensitivity = -40;
    qint16 minSensitivity = -86;
    qint16 sensitivity = -68;
    quint16 lbtListenTime = 1;
    quint16 lbtIdleTime = 0;
    quint16 lbtMaxAllocTime = 4000;
    qint16 lbtRssiThreshold = -90;

    // Control.
    bool antennaPower = false;
    QMap<quint16, QByteArray> parameters = defaultParameters();
    quint32 commBaudrate = 115200;
    quint8 commInterface = 0;

    // GPIO, one bit per line; direction bit 1 makes a line an output.
    quint32 gpioMask = 0x0000000F;
    quint32 gpioOutputs = 0x00000003;
    quint32 gpioInputs = 0x0000000C;
    quint32 gpioDirection = 0x00000003;
    quint32 gpioValues = 0;

    // Antennas, numbered from 1.
    QList<QkwoSimAntennaStep> antennaSequence = {{1, 1000}};
    quint8 workingAntenna = 1;

    QSet<quint8> notifications;

    // What Save Settings keeps and Restore Settings brings back: the
    // configuration, not the identity or the running state.
    void restoreConfigurationFrom(const QkwoSimReaderSettings &saved);

    // Parameters a host reads at identification: 0 tag mode, 2 RSSI on,
    // 5 frequency reporting, 0x12, and the three text parameters 0xFFF0..2.
    static QMap<quint16, QByteArray> defaultParameters();
};

#endif // QKWOSIMREADERSETTINGS_H
