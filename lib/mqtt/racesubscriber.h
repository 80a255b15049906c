#ifndef RACESUBSCRIBER_H
#define RACESUBSCRIBER_H

#include "racepassingmessage.h"
#include "raceread.h"
#include "racestartmessage.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class MqttTransport;
class RaceCourse;

// Runs a course from other machines' passings: the results machine. Each
// message is kept once by its id, however often it comes; a passing counts
// as a read at its point, so the lap rule across a line merges the passings
// of two machines that saw the same passage. Passings come in any order (a
// point that was cut off sends its backlog late): one earlier than what its
// line has counted makes the line count its passings afresh in time order,
// so the results are those of the passings, whatever order they came in.
//
// The race's start comes as a message of its own (RaceStartMessage) from
// the machine that started the race, and every total here runs from it,
// whenever this machine started. Only one machine's start counts: the
// first taken. It may start again before any passing was counted (a
// restart before the race got going); after that, or from another machine,
// a start is refused. Without a start message (a publisher of before) the
// race's own start here, or the earliest passing, stands for it.
//
// Anyone who may publish on the broker can send messages, so what cannot be
// one of the race's machines' is refused and counted: a message too large,
// an id that names another source than the message's (it would pre-empt
// that source's real passing of the same id), a correction of another
// source's passing, a time before a start known here or far from this
// machine's clock, a start as above, and in a signed race anything not
// signed with its key.
class RaceSubscriber : public QObject
{
    Q_OBJECT

public:
    // points: the point names to follow; empty for all. An empty race
    // takes every race's messages (a journal replayed holds one race's).
    RaceSubscriber(RaceCourse *course, const QString &race, const QStringList &points, QObject *parent = nullptr);

    // A passing may come this long before a start known here (another
    // machine's clock may be a little behind). It moves a start taken from
    // this race or its passings back; a start message's stays, and the
    // passing counts at it.
    static constexpr qint64 StartAllowanceMs = 5 * 60 * 1000;
    // How far from this machine's clock a passing from the broker may be.
    // Behind: a long race resent after a restart; ahead: clocks set wrong.
    static constexpr qint64 MaxBehindClockMs = qint64(48) * 3600 * 1000;
    static constexpr qint64 MaxAheadOfClockMs = qint64(4) * 3600 * 1000;

    // Subscribes on every connect (a persistent session keeps it anyway).
    void attach(MqttTransport *transport);
    // Non-empty: a signed race; only messages signed with this key count.
    void setRaceKey(const QByteArray &key) { m_key = key; }
    // A message from the broker: its signature, in a signed race, and its
    // time against this machine's clock are checked, then it is taken.
    bool receive(const QByteArray &payload, QString *why = nullptr);
    // A message this machine took before, from the journal on a resume or
    // a replay: as it was received, without signature, at any later date.
    // False when it is not taken: malformed or refused, another race, a
    // point not followed, or a copy of one taken before.
    bool take(const QByteArray &payload, QString *why = nullptr);

    int passings() const { return m_passings.size(); }
    // A machine that starts the race and sends its passings counts from its
    // own start: this is it, as if its start message had come (not
    // journalled: the journal has the start). Before take() and receive().
    void setOwnStart(const QString &source, qint64 atMs);
    // The start message taken: its source (empty while none came) and time.
    QString startSource() const { return m_startSource; }
    qint64 startMs() const { return m_startMs; }
    int duplicates() const { return m_duplicates; }
    // Messages refused as not the race's machines' (those take() or
    // receive() gave a reason for).
    int refusals() const { return m_refusals; }
    // The clock the passings are judged by, in milliseconds since the
    // epoch: the one this machine stamps its own reads with. The system's
    // by default.
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }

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

    bool accept(const QByteArray &payload, bool fromBroker, QString *why);
    bool acceptStart(const RaceStartMessage &start, const QByteArray &payload, bool fromBroker, QString *why);
    bool clockFits(qint64 atMs, const QString &what, QString *why);
    RaceRead counted(const RaceRead &read) const;
    void recountAll();
    bool refuse(QString *why, const QString &reason);
    bool timeFits(qint64 atMs, bool fromBroker, QString *why);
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
    // The start the race had before any passing came, if it had one, or
    // the start message's.
    bool m_startKnown = false;
    qint64 m_knownStartMs = 0;
    QString m_startSource; // whose start message was taken
    int m_duplicates = 0;
    int m_refusals = 0;
    QSet<QString> m_told; // the faults refused() told of
    QByteArray m_key;
    std::function<qint64()> m_now;
};

#endif // RACESUBSCRIBER_H
