#ifndef RACEPUBLISHER_H
#define RACEPUBLISHER_H

#include "racepassingmessage.h"
#include "racerider.h"
#include "racetimingpoint.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class PassingOutbox;
class Race;
class RaceCourse;

// Sends a course's passings to other machines: each passage as it is
// announced, at the finish line or a split, and each change the operator
// makes afterwards (a lap added, deleted or moved, and their undo) as a
// correction of the passing it concerns. What it sent is remembered per
// rider, so a change is found by comparing the rider's passages with it.
class RacePublisher : public QObject
{
    Q_OBJECT

public:
    RacePublisher(RaceCourse *course, PassingOutbox *outbox, const QString &race, const QString &source,
                  QObject *parent = nullptr);

    // The race's start, retained on the race's start topic: results
    // machines count every total from it, whenever they came. Sent when the
    // link starts (a new race or a resumed one) and with every answer to a
    // resend; nothing while the race has not started.
    void publishStart();
    // The name the finish line's passings go out under.
    void setFinishName(const QString &name) { m_finishName = name; }
    // Every passage the course holds, as after a restart: receivers drop
    // those they have.
    void publishAll();
    // The start and every passing sent so far again, as it stands now (a
    // receiver asked: it came late or lost some), then whatever was not
    // sent yet. Passings since withdrawn stay away.
    void sendAllAgain();
    // A receiver's request for sendAllAgain(). Anyone on the broker can ask,
    // and each answer is the whole race: whoever asks, it is answered at
    // most once per interval, the first at once, and one answer at the end
    // of the interval stands for every request that came meanwhile.
    void requestResend();
    static constexpr int ResendIntervalMs = 10000;
    void setResendInterval(int ms) { m_resendIntervalMs = ms; }
    // How often the race went out again.
    int resends() const { return m_resends; }
    // Non-empty: a signed race; every message goes out signed with it.
    void setRaceKey(const QByteArray &key) { m_key = key; }
    // Messages handed to the outbox, sent again ones and starts included.
    int published() const { return m_published; }
    // Distinct passings and corrections made so far.
    int distinct() const { return m_distinct; }

private:
    struct Sent
    {
        qint64 atMs = 0;
        bool withdrawn = false;
    };
    struct Line
    {
        RaceTimingPoint point;
        QHash<int, Sent> sent;              // passage id -> as sent
        QHash<QString, QSet<int>> perRider; // rider key -> passage ids sent
        int corrections = 0;
    };

    Line &line(const RaceTimingPoint &point);
    void publishPassing(Line &line, const QString &riderKey, const RacePassage &passage, bool again = false);
    void publishCorrection(Line &line, RacePassingMessage::Kind kind, int passageId, qint64 atMs);
    void compare(Line &line, const QString &riderKey, const RaceRiderLaps &rider);
    void send(const RacePassingMessage &message);
    void resendNow();

    RaceCourse *m_course;
    PassingOutbox *m_outbox;
    QString m_race;
    QString m_source;
    QString m_finishName = QStringLiteral("Finish");
    QHash<QString, Line> m_lines; // "" for the finish
    int m_published = 0;
    int m_distinct = 0;
    QByteArray m_key;
    QElapsedTimer m_lastResend;
    QTimer m_resendLater;
    int m_resendIntervalMs = ResendIntervalMs;
    int m_resends = 0;
};

#endif // RACEPUBLISHER_H
