/*
 * Checks, stores and reads back the settings for reaching a broker, and fetches the two secrets
 * from their files when asked. Text from outside passes through small validators in the unnamed
 * namespace; each refusal goes through fail(), which hands back one line of reason. Two stored
 * forms exist: save() and load() keep every field in QSettings, while journalData() and
 * fromJournalData() keep the smaller set a race needs to resume. The secrets never enter the
 * struct: readPassword() and readRaceKey() open the file at each call and give the bytes to the
 * caller.
 */
#include "mqttsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <arpa/inet.h>

namespace {

// Returns false in every case, so a check can refuse and explain in one return statement. A null
// why is allowed and drops the reason.
bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

// Only ASCII 0 to 9 count. QChar::isDigit() would let other scripts' digits through, and toUInt()
// alone would also take a sign or surrounding spaces.
bool isDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A name as the resolver takes it: dot-separated labels of letters, digits,
// inner hyphens and underscores (some local networks name machines so). A
// host name is looked up when connecting, so anything else would only fail
// later and less clearly.
bool isHostName(const QString &host)
{
    // 253 characters for the name and 63 for a label are the limits of DNS.
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        // An empty label comes from a doubled, leading or trailing dot, so "a..b" and "results."
        // are both refused.
        if (label.isEmpty() || label.size() > 63)
            return false;
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')
                            || c == QLatin1Char('_');
            if (!ok)
                return false;
        }
    }
    return true;
}

// Numeric addresses as the resolver will take them, without shorthands
// like "10.1".
bool isIPv4(const QString &host)
{
    in_addr address;
    return inet_pton(AF_INET, host.toLatin1().constData(), &address) == 1;
}

bool isIPv6(const QString &host)
{
    in6_addr address;
    return inet_pton(AF_INET6, host.toLatin1().constData(), &address) == 1;
}

// Writes *port only on success. "0" and "70000" parse but fall outside the range; a number too
// large for uint leaves ok false; empty text never reaches toUInt(), so ok keeps its initial
// false.
bool parsePort(const QString &text, quint16 *port, QString *why)
{
    bool ok = false;
    const uint value = isDigits(text) ? text.toUInt(&ok, 10) : 0;
    if (!ok || value < 1 || value > 65535)
        return fail(why, QStringLiteral("\"%1\" is not a port: expected a number from 1 to 65535.").arg(text));
    *port = quint16(value);
    return true;
}

// Shared by save() and load(): settings written under one group name are not found under another.
const QString Group = QStringLiteral("Mqtt");

} // namespace

// Port 0 is resolved here rather than when parsing, so the default follows tls: the same stored 0
// gives 1883 without TLS and 8883 with it.
quint16 MqttSettings::effectivePort() const
{
    if (port != 0)
        return port;
    return tls ? DefaultTlsPort : DefaultPort;
}

QString MqttSettings::addressText() const
{
    // A colon in the host can only mean an IPv6 address, as parseAddress() takes no other host
    // with one. Without the brackets the port could not be told from the address: host "::1" with
    // port 1883 gives "[::1]:1883".
    QString text = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    if (port != 0)
        text += QStringLiteral(":%1").arg(port);
    return text;
}

bool MqttSettings::parseAddress(const QString &text, MqttSettings *s, QString *why)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return fail(why, QStringLiteral("No broker given: expected HOST[:PORT], e.g. results.local or 192.168.1.20:1883."));

    if (trimmed.contains(QLatin1String("://")))
        return fail(why, QStringLiteral("\"%1\" is a URL: give HOST[:PORT] alone.").arg(trimmed));

    QString host;
    QString portText;
    bool hasPort = false;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const int close = trimmed.indexOf(QLatin1Char(']'));
        const QString rest = close < 0 ? QString() : trimmed.mid(close + 1);
        // After the bracket there may be nothing or a colon, so "[::1]1883" is refused.
        if (close < 0 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))))
            return fail(why, QStringLiteral("\"%1\" is not [ADDRESS]:PORT.").arg(trimmed));
        // For "[::1]:1883" close is 4: the host is the 3 characters from index 1, "::1", and rest
        // is ":1883", whose first character is dropped for the port text.
        host = trimmed.mid(1, close - 1);
        if (!isIPv6(host))
            return fail(why, QStringLiteral("\"%1\" is not an IPv6 address.").arg(host));
        hasPort = !rest.isEmpty();
        portText = rest.mid(1);
    } else {
        const int colons = trimmed.count(QLatin1Char(':'));
        if (colons > 1)
            return fail(why, QStringLiteral("\"%1\": an IPv6 address goes in brackets, e.g. [::1]:1883.").arg(trimmed));
        if (colons == 1) {
            const int colon = trimmed.indexOf(QLatin1Char(':'));
            host = trimmed.left(colon);
            // "host:" gives an empty port text with hasPort set, so parsePort() refuses it instead
            // of the default being used silently.
            portText = trimmed.mid(colon + 1);
            hasPort = true;
        } else {
            host = trimmed;
        }
        // Must come before the loop below: an empty host would leave numeric true and be reported
        // as a bad address.
        if (host.isEmpty())
            return fail(why, QStringLiteral("\"%1\" names no host: expected HOST[:PORT].").arg(trimmed));
        // All digits and dots is meant as an address: "10.1" must not go to
        // the resolver as a name.
        bool numeric = true;
        for (const QChar c : host) {
            if (!(c.isDigit() || c == QLatin1Char('.')))
                numeric = false;
        }
        if (numeric ? !isIPv4(host) : !isHostName(host))
            return fail(why, QStringLiteral("\"%1\" is not a host name or address.").arg(host));
    }

    quint16 port = 0;
    if (hasPort && !parsePort(portText, &port, why))
        return false;
    // The first write to *s, after the last check that can fail: this keeps the caller's settings
    // whole on a refusal.
    s->host = host;
    s->port = port;
    return true;
}

bool MqttSettings::isValidRaceId(const QString &raceId, QString *why)
{
    if (raceId.isEmpty())
        return fail(why, QStringLiteral("No race id given."));
    if (raceId.size() > 64)
        return fail(why, QStringLiteral("The race id is %1 characters long: at most 64 are allowed.").arg(raceId.size()));
    // The ranges are spelled out in ASCII because QChar::isLetter() would accept accented letters
    // too. With '/', '+' and '#' outside the set, the id remains a single topic level.
    for (const QChar c : raceId) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                        || c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!ok)
            return fail(why, QStringLiteral("\"%1\" may not be in a race id: use letters, digits, '.', '_' and '-'.")
                                 .arg(c));
    }
    return true;
}

bool MqttSettings::readPassword(QByteArray *out, QString *why) const
{
    if (passwordFile.isEmpty())
        return fail(why, QStringLiteral("No password file given."));
    // The missing file and the folder are told apart before opening, to give a clearer reason than
    // the system's error text.
    QFileInfo info(passwordFile);
    if (!info.exists())
        return fail(why, QStringLiteral("The password file %1 does not exist.").arg(passwordFile));
    if (info.isDir())
        return fail(why, QStringLiteral("The password file %1 is a folder.").arg(passwordFile));
    QFile file(passwordFile);
    if (!file.open(QIODevice::ReadOnly))
        return fail(why, QStringLiteral("Cannot read the password file %1: %2").arg(passwordFile, file.errorString()));

    // A password is short; a huge file is not a password file.
    QByteArray line = file.read(4096);
    const int end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    // Takes care of a file with Windows line ends: "secret\r\n" is first cut at the newline to
    // "secret\r", then loses the '\r'. Spaces are kept, since they may belong to the password.
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return fail(why, QStringLiteral("The password file %1 has no password on its first line.").arg(passwordFile));

    // The password is accepted either way; on success why carries only a warning. It is cleared
    // otherwise, so that old text in the caller's string does not pass for one.
    if (why) {
        if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            *why = QStringLiteral("Other users may read the password file %1: chmod 600 it.").arg(passwordFile);
        else
            why->clear();
    }
    *out = line;
    return true;
}

bool MqttSettings::readRaceKey(QByteArray *out, QString *why) const
{
    if (raceKeyFile.isEmpty())
        return fail(why, QStringLiteral("No race key file given."));
    QFileInfo info(raceKeyFile);
    if (!info.exists())
        return fail(why, QStringLiteral("The race key file %1 does not exist.").arg(raceKeyFile));
    if (info.isDir())
        return fail(why, QStringLiteral("The race key file %1 is a folder.").arg(raceKeyFile));
    QFile file(raceKeyFile);
    if (!file.open(QIODevice::ReadOnly))
        return fail(why, QStringLiteral("Cannot read the race key file %1: %2").arg(raceKeyFile, file.errorString()));
    constexpr int MaxBytes = 4096;
    // One byte more than allowed is asked for, which tells a file of exactly 4096 bytes (accepted)
    // from a larger one (refused) without reading the rest. Cutting the key short would go
    // unnoticed.
    QByteArray key = file.read(MaxBytes + 1);
    if (key.size() > MaxBytes)
        return fail(why, QStringLiteral("The race key file %1 is larger than %2 bytes: it holds no race key.")
                             .arg(raceKeyFile)
                             .arg(MaxBytes));
    // One line end at most goes, "\n" before "\r" because "\r\n" is taken from the back. Newlines
    // further in are part of the key, unlike in readPassword(), which stops at the first.
    if (key.endsWith('\n'))
        key.chop(1);
    if (key.endsWith('\r'))
        key.chop(1);
    // Measured after the line end is gone: 15 characters and a newline make a 16-byte file but are
    // still refused.
    if (key.size() < MinRaceKeyBytes)
        return fail(why, QStringLiteral("The race key in %1 is shorter than %2 bytes: make one with "
                                        "\"head -c 32 /dev/urandom | base64 > %1\" and give every machine a copy.")
                             .arg(raceKeyFile)
                             .arg(MinRaceKeyBytes));
    if (why) {
        if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            *why = QStringLiteral("Other users may read the race key file %1: chmod 600 it.").arg(raceKeyFile);
        else
            why->clear();
    }
    *out = key;
    return true;
}

QJsonObject MqttSettings::journalData() const
{
    QJsonObject data;
    data.insert(QStringLiteral("race"), raceId);
    data.insert(QStringLiteral("publish"), publish);
    data.insert(QStringLiteral("from"), fromPoints);
    // Written by addressText() so that parseAddress() can read it back. A default port is left out
    // and returns as 0, to be worked out again from tls.
    data.insert(QStringLiteral("broker"), addressText());
    data.insert(QStringLiteral("tls"), tls);
    if (!raceKeyFile.isEmpty())
        // A resume may run from another folder.
        data.insert(QStringLiteral("raceKeyFile"), QFileInfo(raceKeyFile).absoluteFilePath());
    return data;
}

MqttSettings MqttSettings::fromJournalData(const QJsonObject &data)
{
    MqttSettings settings;
    // The journal has no entry for this; settings read from one are taken as enabled.
    settings.enabled = true;
    const QString race = data.value(QLatin1String("race")).toString();
    // A journal edited by hand must not put a wildcard into a topic.
    QString why;
    // A refused id leaves raceId empty, and the reason in why goes no further.
    if (isValidRaceId(race, &why))
        settings.raceId = race;
    // An entry that is missing or not a boolean counts as true, the same default as the struct's.
    settings.publish = data.value(QLatin1String("publish")).toBool(true);
    settings.fromPoints = data.value(QLatin1String("from")).toString();
    settings.tls = data.value(QLatin1String("tls")).toBool(false);
    // The result is not looked at: when the address is missing or malformed, host stays empty and
    // port 0, which is how a caller can tell.
    parseAddress(data.value(QLatin1String("broker")).toString(), &settings, &why);
    settings.raceKeyFile = data.value(QLatin1String("raceKeyFile")).toString();
    return settings;
}

// The keys must match those in load() letter for letter. The group is closed again at the end
// because the QSettings object belongs to the caller, whose later keys would otherwise land inside
// it.
void MqttSettings::save(QSettings &settings) const
{
    settings.beginGroup(Group);
    settings.setValue(QStringLiteral("Enabled"), enabled);
    settings.setValue(QStringLiteral("Publish"), publish);
    settings.setValue(QStringLiteral("FromPoints"), fromPoints);
    settings.setValue(QStringLiteral("Host"), host);
    settings.setValue(QStringLiteral("Port"), int(port));
    settings.setValue(QStringLiteral("Tls"), tls);
    settings.setValue(QStringLiteral("CaFile"), caFile);
    settings.setValue(QStringLiteral("User"), user);
    settings.setValue(QStringLiteral("PasswordFile"), passwordFile);
    settings.setValue(QStringLiteral("Race"), raceId);
    settings.setValue(QStringLiteral("RaceKeyFile"), raceKeyFile);
    settings.endGroup();
}

MqttSettings MqttSettings::load(QSettings &settings)
{
    MqttSettings s;
    settings.beginGroup(Group);
    s.enabled = settings.value(QStringLiteral("Enabled"), s.enabled).toBool();
    s.publish = settings.value(QStringLiteral("Publish"), s.publish).toBool();
    s.fromPoints = settings.value(QStringLiteral("FromPoints")).toString();
    s.host = settings.value(QStringLiteral("Host")).toString();
    bool ok = false;
    const int port = settings.value(QStringLiteral("Port"), 0).toInt(&ok);
    // Checked as an int before narrowing: a stored 70000 would wrap to 4464 in a quint16. Anything
    // unusable becomes 0, the default port.
    s.port = ok && port > 0 && port <= 65535 ? quint16(port) : 0;
    s.tls = settings.value(QStringLiteral("Tls"), s.tls).toBool();
    s.caFile = settings.value(QStringLiteral("CaFile")).toString();
    s.user = settings.value(QStringLiteral("User")).toString();
    s.passwordFile = settings.value(QStringLiteral("PasswordFile")).toString();
    s.raceId = settings.value(QStringLiteral("Race")).toString();
    s.raceKeyFile = settings.value(QStringLiteral("RaceKeyFile")).toString();
    settings.endGroup();
    return s;
}
