#ifndef LAPSMQTT_H
#define LAPSMQTT_H

#include "mqttsettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QCommandLineParser;
class RaceLink;

// The laps command's options for the race's link to other machines
// through an MQTT broker (RaceLink), and what it says on the console.
class LapsMqtt
{
public:
    static void addOptions(QCommandLineParser &parser);
    // False with a one-line message for options that do not fit.
    bool takeArguments(const QCommandLineParser &parser, QString *error);

    bool isOn() const { return m_on; }
    bool subscribes() const { return m_subscribe; }
    // For the race session's link: the options given, sending this
    // machine's passings or not.
    MqttSettings settings(bool publish) const;
    QByteArray password() const { return m_password; }
    // Says on standard error what the link does (connected, lost the broker).
    void watch(RaceLink *link, const QString &raceId);
    // At the end: waits up to timeoutMs for the broker to have every
    // passing. False, with a message, when some are still only here.
    bool drain(RaceLink *link, int timeoutMs);

private:
    bool m_on = false;
    bool m_subscribe = false;
    MqttSettings m_settings;
    QByteArray m_password;
};

#endif // LAPSMQTT_H
