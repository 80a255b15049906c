/*
 * Copies the configuration part of a saved settings object and supplies the initial parameter
 * table. The copy goes field by field, so identity, running state and limits such as
 * maxAttenuation keep their present values; a new configuration field is restored only once it is
 * added here.
 */
#include "qkwosimreadersettings.h"

void QkwoSimReaderSettings::restoreConfigurationFrom(const QkwoSimReaderSettings &saved)
{
    name = saved.name;
    location = saved.location;
    attenuation = saved.attenuation;
    frequencyMode = saved.frequencyMode;
    frequencies = saved.frequencies;
    sensitivity = saved.sensitivity;
    lbtListenTime = saved.lbtListenTime;
    lbtIdleTime = saved.lbtIdleTime;
    lbtMaxAllocTime = saved.lbtMaxAllocTime;
    lbtRssiThreshold = saved.lbtRssiThreshold;
    antennaPower = saved.antennaPower;
    parameters = saved.parameters;
    commBaudrate = saved.commBaudrate;
    commInterface = saved.commInterface;
    gpioDirection = saved.gpioDirection;
    gpioValues = saved.gpioValues;
    antennaSequence = saved.antennaSequence;
    workingAntenna = saved.workingAntenna;
    notifications = saved.notifications;
}

QMap<quint16, QByteArray> QkwoSimReaderSettings::defaultParameters()
{
    // QByteArray(1, '\x00') holds one zero byte, while 0xFFF2 is present with an empty value.
    return {
        {0x0000, QByteArray(1, '\x01')},
        {0x0002, QByteArray(1, '\x01')},
        {0x0005, QByteArray(1, '\x00')},
        {0x0012, QByteArray(1, '\x00')},
        {0xFFF0, QByteArrayLiteral("ZIRKULO-SIM")},
        {0xFFF1, QByteArrayLiteral("simulated reader")},
        {0xFFF2, QByteArray()},
    };
}
