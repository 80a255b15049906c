#ifndef RACEREBUILD_H
#define RACEREBUILD_H

#include "racejournalentry.h"
#include "racejournalreader.h"
#include "racerider.h"
#include "racesettings.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>

class Race;
class RaceCourse;

// A race and its journal, both ways: the data the front ends journal with
// its actions (start list, corrections; RaceJournalActions has the settings), and a race rebuilt from a
// journal's entries in their order, so that it has the same passages, ids,
// laps and corrections as the race that wrote them.
//
// A stop followed by more entries was a pause (the race was resumed after
// it): the race goes on through it. Settings and start list count as they
// stand at the start; what the caller overrides takes their place.
class RaceRebuild
{
public:
    // The riders themselves, so a replay does not need the file any more.
    static QJsonObject startListData(const QString &file, const QList<RaceRider> &riders);
    static bool ridersFromData(const QJsonObject &data, QList<RaceRider> *riders);
    // A correction's data, as rebuild() replays it.
    static QJsonObject addLapData(const QString &riderKey, qint64 atMs);
    static QJsonObject deleteLapData(int passageId);
    static QJsonObject moveLapData(int passageId, qint64 atMs);
    static QJsonObject gunData(qint64 atMs);
    static QJsonObject waveStartData(const QString &wave, qint64 atMs); // sent off
    static QJsonObject waveTimeData(const QString &wave, qint64 atMs);  // its start corrected
    static QJsonObject statusData(const QString &riderKey, RaceRiderLaps::Status status, const QString &reason);
    static QJsonObject penaltyData(const QString &riderKey, qint64 ms, const QString &reason);
    static QJsonObject looseTimeData(qint64 atMs);
    static QJsonObject assignTimeData(int looseId, const QString &riderKey);
    static QJsonObject assignTagData(const QByteArray &tagId, const QString &riderKey);
    // An outage entry: no reader counts at the finish line from its time on,
    // or they count again.
    enum OutageState { OutageBegan, OutageEnded };
    static QJsonObject outageData(OutageState state);
    static OutageState outageFromData(const QJsonObject &data);

    // Parts of the settings and the riders to take instead of the journal's.
    struct Overrides
    {
        bool lost = false;
        qint64 lostMs = 0;
        bool ignore = false;
        qint64 ignoreMs = 0;
        bool minLap = false;
        qint64 minLapMs = 0;
        bool passage = false;
        RaceSettings::PassageTime passageTime = RaceSettings::First;
        bool length = false;
        RaceSettings::Length lengthKind = RaceSettings::Open;
        qint64 durationMs = 0;
        int laps = 0;
        bool riders = false;
        QList<RaceRider> riderList;
        bool finish = false;
        RaceSettings::Finish finishRule = RaceSettings::EachAfterTime;
        bool firstPassage = false;
        RaceSettings::FirstPassage firstPassageRule = RaceSettings::StartsLap;
        bool waves = false;
        QVector<RaceWave> waveList;
    };

    // Feeds the entries to a race that has not started. The race is left
    // running unless the journal ended with a stop; finish() stops it then.
    // False with errorString() when the journal's settings or riders are
    // refused, or it has entries of a race but no start.
    bool rebuild(const QVector<RaceJournalEntry> &entries, Race &race, const Overrides &overrides);
    bool rebuild(const QVector<RaceJournalEntry> &entries, Race &race);
    // The same with timing points: reads go to the point the journal's
    // points entries give them, and messages from other machines to
    // onReceived (the race's subscriber takes them again).
    bool rebuild(const QVector<RaceJournalEntry> &entries, RaceCourse &course, const Overrides &overrides,
                 const std::function<void(const QByteArray &message)> &onReceived);
    // The same fed entry by entry, for a journal read as a stream: begin(),
    // feed() with each entry in the journal's order (and the line it came
    // from, for errorLine()), end() after the last. Once the journal is
    // refused feed() is false and takes nothing more; end() is false then
    // too, or when entries came but no start. The race (or the course) must
    // outlive the feeding.
    void begin(Race &race, const Overrides &overrides);
    void begin(Race &race);
    void begin(RaceCourse &course, const Overrides &overrides,
               const std::function<void(const QByteArray &message)> &onReceived);
    bool feed(const RaceJournalEntry &entry, int line = 0);
    bool end();
    // After begin(): reads the journal at path (its file or race folder)
    // with reader as a stream into the race, and ends it; onEntry sees each
    // entry too. What resume and replay both do, so that both refuse alike:
    // a damaged journal, or one whose settings or start list the race
    // refuses, or one with nothing in it but its header. With
    // SkipDamagedLines damaged lines are left out (reader.notes() names
    // them). False with errorString() naming the file, and the line where
    // there is one ("journal.jsonl:12: ...").
    bool rebuildFrom(RaceJournalReader &reader, const QString &path,
                     RaceJournalReader::Option option = RaceJournalReader::Strict,
                     const RaceJournalReader::EntryFunction &onEntry = {});

    // A received entry's data, and the message back from it.
    static QJsonObject receivedData(const QByteArray &message);
    static QByteArray receivedMessage(const QJsonObject &data);
    // Stops the race where the journal ended: at its stop, or its last entry.
    void finish(Race &race) const;

    // Why the journal was refused; after rebuildFrom() with its file and
    // line in front.
    QString errorString() const { return m_error; }
    // The journal's line the refusal is about (as feed() was told); 0 when
    // it is about no one line.
    int errorLine() const { return m_errorLine; }
    // The time of the last entry.
    qint64 lastMs() const { return m_lastMs; }
    // The journal ends with a stop (not a crash, nor a counter still at it).
    bool endsStopped() const { return m_stopped; }
    // Corrections that named no passage or rider of this race (replayed with
    // other settings, passages can differ).
    int refusedCorrections() const { return m_refusedCorrections; }
    // Reads the race did not take (before its start, or behind a read
    // already taken: a journal whose lines were put out of order), and the
    // journal lines of the first RefusedReadLinesKept of them (0 where
    // feed() was told no line).
    static constexpr int RefusedReadLinesKept = 20;
    int refusedReads() const { return m_refusedReads; }
    QVector<int> refusedReadLines() const { return m_refusedReadLines; }

private:
    bool startRace(Race &race, qint64 atMs, int line, const Overrides &overrides);
    bool correct(Race &race, const RaceJournalEntry &entry);
    bool refuse(const QString &reason, int line = 0);
    bool feedAll(const QVector<RaceJournalEntry> &entries);

    // What begin() was given.
    Race *m_race = nullptr;
    RaceCourse *m_course = nullptr;
    Overrides m_overrides;
    std::function<void(const QByteArray &)> m_onReceived;
    bool m_fed = false;
    bool m_refused = false;

    RaceSettings m_settings;
    QList<RaceRider> m_riders;
    // Where the settings and the start list the race starts with came from.
    int m_settingsLine = 0;
    int m_ridersLine = 0;
    bool m_stopped = false;
    qint64 m_stopMs = 0;
    qint64 m_lastMs = 0;
    int m_refusedCorrections = 0;
    int m_refusedReads = 0;
    QVector<int> m_refusedReadLines;
    QString m_error;
    int m_errorLine = 0;
};

#endif // RACEREBUILD_H
