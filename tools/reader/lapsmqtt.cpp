/*
 * Takes the broker options from the command line, checks them, and reports on the console how the
 * broker link fares. addOptions() and takeArguments() belong to the parsing stage; the checked
 * values stay in m_settings, m_password and the two flags, from which settings() and password()
 * later supply the session. Once a link exists, watch() prints its connects and losses, and
 * drain() gives it a last chance to send at the end. Problems in the options are returned as a
 * one-line text, whereas warnings and link events go straight to standard error.
 */
#include "lapsmqtt.h"

#include "console.h"
#include "racelink.h"
#include "racepassingmessage.h"

#include <QCommandLineParser>

namespace {

// The names stand without their dashes, as QCommandLineParser wants them; declaring, reading and
// the error texts share them, so a renamed option stays consistent.
const QString MqttOption = QStringLiteral("mqtt");
const QString RaceOption = QStringLiteral("race");
const QString FromPointsOption = QStringLiteral("from-points");
const QString TlsOption = QStringLiteral("mqtt-tls");
const QString CaOption = QStringLiteral("mqtt-ca");
const QString UserOption = QStringLiteral("mqtt-user");
const QString PasswordFileOption = QStringLiteral("mqtt-password-file");
const QString RaceKeyFileOption = QStringLiteral("race-key-file");

} // namespace


// Static, so the options can be declared before there is a LapsMqtt to fill. An option with a
// value name takes a value; --mqtt-tls has none and is a plain switch.
void LapsMqtt::addOptions(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(MqttOption,
                                        QStringLiteral("Publish each passing and correction to the MQTT broker at "
                                                       "HOST[:PORT] (1883, or 8883 with --mqtt-tls), on "
                                                       "zirkulo/RACE/POINT/passings; needs --journal or --resume, "
                                                       "which keeps the passings until the broker has them."),
                                        QStringLiteral("host[:port]")));
    parser.addOption(QCommandLineOption(RaceOption,
                                        QStringLiteral("The race's id on the broker (letters, digits, . _ -); every "
                                                       "machine of a race gives the same. Default: the journal's."),
                                        QStringLiteral("id")));
    parser.addOption(QCommandLineOption(FromPointsOption,
                                        QStringLiteral("Count other machines' passings from the broker: all, or "
                                                       "point names separated by commas. No DEVICE is needed then."),
                                        QStringLiteral("all|names")));
    parser.addOption(QCommandLineOption(TlsOption, QStringLiteral("Speak TLS to the broker (peer verified).")));
    parser.addOption(QCommandLineOption(CaOption, QStringLiteral("Certificate authority file for --mqtt-tls."),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(UserOption, QStringLiteral("User name at the broker."),
                                        QStringLiteral("name")));
    parser.addOption(QCommandLineOption(PasswordFileOption,
                                        QStringLiteral("The broker password: the first line of this file (never "
                                                       "given on the command line, never shown)."),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(RaceKeyFileOption,
                                        QStringLiteral("Sign every message with the race key in this file and take "
                                                       "only messages signed with it; every machine of the race "
                                                       "gives a copy of the same file (at least 16 bytes, never "
                                                       "shown)."),
                                        QStringLiteral("file")));
}

// Works from the address to the options that depend on it and stops at the first misfit, so *error
// holds one reason. On false, m_settings may be partly filled and must not be used.
bool LapsMqtt::takeArguments(const QCommandLineParser &parser, QString *error)
{
    m_on = parser.isSet(MqttOption);
    if (!m_on) {
        // Without a broker these options would have no effect, so they are refused rather than
        // ignored: "--race cup" alone gives "--race needs --mqtt". With several given, the first
        // in this list is named.
        for (const QString &option : {RaceOption, FromPointsOption, TlsOption, CaOption, UserOption, PasswordFileOption,
                                     RaceKeyFileOption}) {
            if (parser.isSet(option)) {
                *error = QStringLiteral("--%1 needs --mqtt").arg(option);
                return false;
            }
        }
        return true;
    }
    QString why;
    if (!MqttSettings::parseAddress(parser.value(MqttOption), &m_settings, &why)) {
        *error = QStringLiteral("--mqtt: %1").arg(why);
        return false;
    }
    // A missing --race leaves raceId as it was, which is no error: the help text promises the
    // journal's id as the default.
    if (parser.isSet(RaceOption)) {
        if (!MqttSettings::isValidRaceId(parser.value(RaceOption), &why)) {
            *error = QStringLiteral("--race: %1").arg(why);
            return false;
        }
        m_settings.raceId = parser.value(RaceOption);
    }
    m_settings.tls = parser.isSet(TlsOption);
    m_settings.caFile = parser.value(CaOption);
    m_settings.user = parser.value(UserOption);
    m_settings.passwordFile = parser.value(PasswordFileOption);
    // The password is read during argument checking, so an unreadable file ends the command before
    // the race starts. It is kept in m_password, apart from the settings.
    if (!m_settings.passwordFile.isEmpty()) {
        if (m_settings.user.isEmpty()) {
            *error = QStringLiteral("--mqtt-password-file needs --mqtt-user");
            return false;
        }
        if (!m_settings.readPassword(&m_password, &why)) {
            *error = QStringLiteral("--mqtt-password-file: %1").arg(why);
            return false;
        }
        // After a successful read, a text in why is a warning: it is printed and the run goes on.
        // The race key below is handled the same way.
        if (!why.isEmpty())
            Console::error(QStringLiteral("--mqtt-password-file: %1").arg(why));
    }
    m_settings.raceKeyFile = parser.value(RaceKeyFileOption);
    // Tested with isSet() and not by the value, so an empty file name goes to readRaceKey()
    // instead of counting as a run without a key.
    if (parser.isSet(RaceKeyFileOption)) {
        // Read now for the sake of a clear message; the link reads it again
        // when it starts, and only it keeps the key.
        QByteArray key;
        if (!m_settings.readRaceKey(&key, &why)) {
            *error = QStringLiteral("--race-key-file: %1").arg(why);
            return false;
        }
        // This copy served the check alone, so its bytes are overwritten before the array is
        // released.
        key.fill('\0');
        if (!why.isEmpty())
            Console::error(QStringLiteral("--race-key-file: %1").arg(why));
    }
    // Kept as a flag of its own because subscribes(), settings() and watch() all depend on it.
    m_subscribe = parser.isSet(FromPointsOption);
    if (m_subscribe) {
        const QString from = parser.value(FromPointsOption).trimmed();
        m_settings.fromPoints = from;
        if (from.isEmpty()) {
            *error = QStringLiteral("--from-points: give all or point names");
            return false;
        }
        // "all" stands for every point and is not checked as a name. Otherwise each part is
        // checked, and split() keeps empty parts, so "start,,finish" has an empty name checked
        // between the two.
        if (from != QLatin1String("all")) {
            for (const QString &name : from.split(QLatin1Char(','))) {
                if (!RaceTimingPoint::isValidName(name.trimmed(), &why)) {
                    *error = QStringLiteral("--from-points: \"%1\": %2").arg(name.trimmed(), why);
                    return false;
                }
            }
        }
    }
    return true;
}

// Fills in a copy, so m_settings stays as parsed and the method can be called again with another
// value for publish. The password is not part of the result; the caller gets it from password().
MqttSettings LapsMqtt::settings(bool publish) const
{
    MqttSettings settings = m_settings;
    settings.enabled = m_on;
    settings.publish = publish;
    // Without --from-points the link must get an empty list, whatever the member holds.
    if (!m_subscribe)
        settings.fromPoints.clear();
    return settings;
}

// Call it once per link, since each call adds another pair of connections and the messages would
// be printed twice. A null link, as in a run without a broker, is accepted and does nothing.
void LapsMqtt::watch(RaceLink *link, const QString &raceId)
{
    if (!link)
        return;
    const QString where = m_settings.addressText();
    // The link is the context object, so the connection ends with it. The lambda also uses this
    // object for m_subscribe and m_settings, so LapsMqtt must still exist whenever the link
    // reports a connect, including each reconnect.
    QObject::connect(link, &RaceLink::connected, link, [this, link, where, raceId](bool sessionPresent) {
        Console::error(QStringLiteral("MQTT: connected to %1%2%3")
                           .arg(where, sessionPresent ? QStringLiteral(" (session kept)") : QString(),
                                link->isSigned() ? QStringLiteral(", messages signed with the race key")
                                                 : QString()));
        // For "all" the topic pattern built from raceId is shown; chosen points are shown as they
        // were typed.
        if (m_subscribe)
            Console::error(QStringLiteral("MQTT: subscribed to %1")
                               .arg(m_settings.fromPoints == QLatin1String("all")
                                        ? QString::fromUtf8(RacePassingMessage::allPassingsTopic(raceId))
                                        : m_settings.fromPoints));
    });
    // Captures just the address text, by value, and so does not depend on this object.
    QObject::connect(link, &RaceLink::disconnected, link, [where](const QString &why) {
        Console::error(QStringLiteral("MQTT: lost the broker at %1: %2; passings are kept and sent when it is back")
                           .arg(where, why));
    });
}

// No link and an empty backlog both count as done and print nothing, so the caller need not check
// for either.
bool LapsMqtt::drain(RaceLink *link, int timeoutMs)
{
    if (!link || link->backlog() == 0)
        return true;
    Console::error(QStringLiteral("MQTT: sending the %1 passings still waiting").arg(link->backlog()));
    if (link->drain(timeoutMs))
        return true;
    // The backlog is asked for again after the wait: if 12 were waiting and 9 got through, this
    // line says 3.
    Console::error(QStringLiteral("MQTT: %1 passings are not with the broker yet; the journal keeps them and "
                                  "--resume sends them")
                       .arg(link->backlog()));
    return false;
}
