#ifndef RACESUBSCRIBER_H
#define RACESUBSCRIBER_H

#include "racepassingmessage.h"
#include "raceread.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class MqttTransport;
class RaceCourse;

// Runs a course from other machines' passings: the results machine. Each
// message is kept once by its id, however often it comes; a passing counts
// as a read at its point, so the lap rule across a line merges the passings
// of two machines that saw the same passage. Passings come in any order (a
// point that was cut off sends its backlog late): one earlier than what its
// line has counted makes the line count its passings afresh in time order,
// so the results are those of the passings, whatever order they came in.
class RaceSubscriber : public QObject
{
    Q_OBJECT

public:
    // points: the point names to follow; empty for all. An empty race
    // takes every race's messages (a journal replayed holds one race's).
    RaceSubscriber(RaceCourse *course, const QString &race, const QStringList &points, QObject *parent = nullptr);

    // Subscribes on every connect (a persistent session keeps it anyway).
    void attach(MqttTransport *transport);
    // A message as received, or from the journal on a resume. False when
    // it is not taken: malformed, another race, a point not followed, or a
    // copy of one taken before.
    bool take(const QByteArray &payload, QString *why = nullptr);

    int passings() const { return m_passings.size(); }
    int duplicates() const { return m_duplicates; }

signals:
    // A new message was taken: for the journal.
    void received(const QByteArray &payload);
    // A message that could not be read, once per kind of fault.
    void refused(const QString &why);

private:
    struct Passing
    {
        QString line; // "" for the finish
        RaceTimingPoint point;
        RaceRead read;
        bool withdrawn = false;
    };

    void apply(const RacePassingMessage &m);
    bool correct(const RacePassingMessage &m);
    void recount(const QString &line);
    bool follows(const QString &point) const;

    RaceCourse *m_course;
    QString m_race;
    QStringList m_points;
    QHash<QString, Passing> m_passings; // by id
    QSet<QString> m_seen;               // every message id taken
    QVector<RacePassingMessage> m_heldCorrections; // before their passing came
    qint64 m_startMs = 0;
    int m_duplicates = 0;
    QSet<QString> m_refusals; // the faults refused() told of
};

#endif // RACESUBSCRIBER_H
