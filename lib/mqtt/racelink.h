#ifndef RACELINK_H
#define RACELINK_H

#include "mqttsettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class MqttClient;
class PassingOutbox;
class RaceCourse;
class RacePublisher;
class RaceSubscriber;

// A course's link to other machines through an MQTT broker, as every front
// end has it: this machine's passings out (kept until the broker has them),
// other machines' passings in. The broker knows the link by a client id
// derived from the race and the journal, so a resumed race finds its
// session, and what was queued for it, again.
class RaceLink : public QObject
{
    Q_OBJECT

public:
    explicit RaceLink(RaceCourse *course, QObject *parent = nullptr);
    ~RaceLink() override;

    // "all" or "" -> every point; else the names, comma-separated.
    static QStringList pointNames(const QString &fromPoints);
    static QString clientId(const QString &source, const QString &race, bool publish);

    // Non-empty: a signed race (see RaceMessageSignature). Set before
    // subscriber() and start(); the key is never shown nor traced.
    void setRaceKey(const QByteArray &key);
    bool isSigned() const { return !m_key.isEmpty(); }

    // The subscriber for settings.fromPoints (none when empty), made before
    // start() so a rebuild can give it what the journal kept.
    RaceSubscriber *subscriber(const MqttSettings &settings);
    // Connects; publishes when settings.publish: the race's start, then the
    // finish line's passings under the course's finish name. False with a one-line reason
    // when the settings cannot work at all.
    bool start(const MqttSettings &settings, const QByteArray &password, const QString &source,
               QString *why);
    // Sends what the course holds (after a resume): receivers drop copies.
    void publishAll();
    // Waits up to timeoutMs for the broker to have every passing.
    bool drain(int timeoutMs);
    void stop();

    bool isStarted() const { return m_client != nullptr; }
    bool isConnected() const;
    // The broker cannot be used with these settings and is not tried
    // again (see MqttClient::refused()); empty while it may still be.
    QString refusal() const { return m_refusal; }
    int backlog() const;
    // Distinct passings and corrections made (each once, however often sent).
    int made() const;
    // Messages refused as not from the race's machines: passings and
    // corrections, and in a signed race requests to send all again.
    int refusals() const;
    // One line for a status bar.
    QString statusText() const;

signals:
    void connected(bool sessionPresent);
    void disconnected(const QString &why);
    void statusChanged();
    // A new message from another machine was taken: for the journal.
    void received(const QByteArray &message);
    // A request to send all again was refused: once per kind of fault (the
    // subscriber tells of refused passings itself).
    void refused(const QString &why);
    // The broker refused the connection for a reason no retry mends (a
    // login it turns down, a certificate not trusted): the link stopped.
    void brokerRefused(const QString &why);

private:
    RaceCourse *m_course;
    QString m_address;
    QString m_lastError;
    QString m_refusal;
    QByteArray m_key;
    int m_refusedRequests = 0;
    bool m_toldRefusedRequest = false;
    std::unique_ptr<MqttClient> m_client;
    std::unique_ptr<PassingOutbox> m_outbox;
    std::unique_ptr<RacePublisher> m_publisher;
    std::unique_ptr<RaceSubscriber> m_subscriber;
};

#endif // RACELINK_H
