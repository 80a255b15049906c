#ifndef LAPSMQTT_H
#define LAPSMQTT_H

#include "mqttsettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QCommandLineParser;
class RaceCourse;
class RaceLink;
class RaceSubscriber;

// The laps command's options for the race's link to other machines
// through an MQTT broker (RaceLink), and what it says on the console.
class LapsMqtt
{
public:
    LapsMqtt();
    ~LapsMqtt();

    static void addOptions(QCommandLineParser &parser);
    // False with a one-line message for options that do not fit.
    bool takeArguments(const QCommandLineParser &parser, QString *error);

    bool isOn() const { return m_on; }
    bool subscribes() const { return m_subscribe; }
    // RACE in the topics; empty: the journal's id, set by the caller.
    QString raceId() const { return m_settings.raceId; }
    void setRaceId(const QString &raceId) { m_settings.raceId = raceId; }

    // Publishing needs the journal's own id (the passings' source); the
    // subscriber takes what the journal kept again before start().
    RaceSubscriber *subscriber(RaceCourse *course);
    // Connects; false with a message when the settings cannot work.
    bool start(RaceCourse *course, const QString &source, bool publish, QString *error);
    // Distinct passings made; after a drain() that succeeded, all with the broker.
    int published() const;
    // Sends what the course holds (after a resume): receivers drop copies.
    void publishAll();
    // At the end: waits up to timeoutMs for the broker to have every
    // passing. False, with a message, when some are still only here.
    bool drain(int timeoutMs);
    void stop();

private:
    RaceLink *link(RaceCourse *course);

    bool m_on = false;
    bool m_subscribe = false;
    bool m_refusalsShown = false;
    MqttSettings m_settings;
    QByteArray m_password;
    std::unique_ptr<RaceLink> m_link;
};

#endif // LAPSMQTT_H
