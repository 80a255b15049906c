#ifndef MQTTSETTINGS_H
#define MQTTSETTINGS_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QSettings;

// Where the passings go and who we are there. The password itself is never
// kept here nor in the settings: only the path of a file that holds it, so
// that it stays out of the settings file, traces and screenshots.
struct MqttSettings
{
    static constexpr quint16 DefaultPort = 1883;
    static constexpr quint16 DefaultTlsPort = 8883;

    bool enabled = false;
    // Send this machine's passings; off for a machine that only listens.
    bool publish = true;
    // Whose passings to take in: "" none, "all", or point names, comma-separated.
    QString fromPoints;

    QString host;
    quint16 port = 0; // 0: the default, DefaultPort or DefaultTlsPort with tls
    bool tls = false;
    QString caFile; // empty with tls: the system's certificate authorities
    QString user;
    QString passwordFile;
    QString raceId; // one topic level: it keeps the races on one broker apart
    // A signed race's key, shared by its machines: like the password, only
    // the file's path is kept. Empty: the race's messages go unsigned.
    QString raceKeyFile;

    quint16 effectivePort() const;
    // "HOST[:PORT]" as parseAddress takes it, IPv6 in brackets; no port when
    // the default is used.
    QString addressText() const;

    // HOST[:PORT], an IPv6 address in brackets. Sets host and port (0 when
    // none is given); on refusal *s is unchanged and *why says why in one line.
    static bool parseAddress(const QString &text, MqttSettings *s, QString *why);
    // [A-Za-z0-9._-]{1,64}: no topic separator or wildcard can slip into a topic.
    static bool isValidRaceId(const QString &raceId, QString *why);

    // The first line of passwordFile without its line end. False with a
    // reason when the file is missing, unreadable or empty. True with a
    // warning in *why (empty otherwise) when group or others may read it.
    bool readPassword(QByteArray *out, QString *why) const;

    // A key guessed from a captured message would let anyone sign.
    static constexpr int MinRaceKeyBytes = 16;
    // The race key: the whole of raceKeyFile (text or not), a line end at
    // its end left out, so that every machine given a copy of the file has
    // the same key. False with a reason when the file is missing,
    // unreadable, larger than a key would be or shorter than
    // MinRaceKeyBytes; true with a warning in *why (empty otherwise) when
    // group or others may read it. The reason never shows the key.
    bool readRaceKey(QByteArray *out, QString *why) const;

    // What a race's journal keeps of these settings, for a resume to go on
    // as the same race: the race id, what is sent and taken, the broker's
    // address and the race key file's path. Never the user, the password
    // or its file, never the key.
    QJsonObject journalData() const;
    // The settings a journal kept, as far as it kept them (enabled).
    static MqttSettings fromJournalData(const QJsonObject &data);

    void save(QSettings &settings) const;
    static MqttSettings load(QSettings &settings);
};

#endif // MQTTSETTINGS_H
