#ifndef RACE_H
#define RACE_H

#include "racepassagefit.h"
#include "raceread.h"
#include "racerider.h"
#include "racesettings.h"
#include "tagidmap.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

// The race engine: turns reads into passages and laps, checks the laps and
// applies the operator's corrections. It never looks at a clock: time moves
// only with the times its inputs carry, so the same inputs in the same order
// (a journal replayed) give the same passages, ids, laps and corrections.
//
// Lap rule. Riders, not tags, are counted: the start list maps tags to a bib
// and every tag of a rider feeds the same state; a tag not on the list is a
// rider of its own, keyed by its id in hex and marked unknown. Let d be the
// time from the rider's last accepted read to a new read:
//   - the rider's first read starts a passage (the start of lap 1, no lap);
//   - d <= lostMs: the rider is present, the read is accepted and belongs to
//     the running passage;
//   - lostMs < d <= lostMs + ignoreMs: the rider is lost, the read is ignored
//     (it neither starts a passage nor counts as seen);
//   - d > lostMs + ignoreMs: the rider is away, the read is accepted and
//     starts a new passage, which completes a lap.
// This is the tick-driven rule of Tag (lib/race/tag.h) without its ticks:
// Tag measures whole seconds at its refresh ticks, so with lost = L s it
// notices "more than L seconds" only once L + 1 whole seconds have gone by at
// a tick, and the same for lost plus ignore; here both limits are exact
// milliseconds, the lower state keeps its boundary, and reads in between ticks
// cannot slip through. The simulator's ground truth applies the same rule.
//
// Passage time. First: the passage's first read; the passage is announced
// with that read. Strongest: its read with the highest RSSI (on a tie the
// earliest; a read without RSSI is weaker than any with one); the passage is
// announced when it ends: the rider is lost (a time later than lostMs after
// its last accepted read) or strongestWindowMs have passed since the peak
// (a read at exactly peak + window is too late to replace it) without a
// stronger read. Reads of the passage after its announcement keep the rider
// present but change its time no more. A window of 0 announces at the first
// read. Fit: the vertex of a robust parabola of RSSI over the passage's reads,
// or the peak of a passing's curve where the reads weigh unevenly on its two
// sides (racePassageFit(), lib/race/racepassagefit.h; each tag, reader and
// antenna with an offset of its own), or its strongest read when they show no peak
// (fewer than five, no maximum, or one inside their span); announced like
// Strongest, except that once the window has passed while the rider is
// still read it waits until the reads do show a peak. The open passage keeps
// at most MaxFitReads reads with RSSI, dropping the weakest, so the peak
// stays. A Fit passage read without a break for longer than ParkedMs is a
// tag lying at the line, not a crossing: it is announced then as Rejected
// with parked set, never counted, and the rider stays present while the tag
// is read. RacePassage::timing tells how each passage got its time.
//
// Lap checks, per rider over its passages in time order (ties by id): the
// first passage is counted and starts lap 1; each later one completes a lap
// timed from the last counted passage. With minLapMs > 0 a lap shorter than
// it is Rejected (kept, not counted; the next lap runs from the last counted
// passage). A passage is suspect when the rider had reads ignored in the lost
// window since its previous passage: maybe it never left (still counted).
// Race end: with Laps the passage completing that many laps is the finish;
// with Duration it is the first counted lap at or after start + durationMs
// (the first passage never finishes). Passages after the finish are
// AfterFinish.
//
// Inputs: settings and riders are set before start(); reads come in time
// order between start() and stop(). A read before start, after stop or
// earlier than the latest time seen is refused and counted (refusedReads()).
// Corrections name the passages riders() shows (announced ones); an owner that
// journals them should call advance() with the correction's time first, so a
// replay sees the same passages announced when it applies them.
class Race : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxFitReads = 256;
    static constexpr qint64 ParkedMs = 10000;

    explicit Race(QObject *parent = nullptr);
    ~Race() override;

    // Before start() only; false (nothing changed) otherwise or when invalid.
    bool setSettings(const RaceSettings &settings);
    RaceSettings settings() const { return m_settings; }
    // Before start() only. Refused (false, nothing changed) when a bib is
    // empty or repeated, or a tag belongs to two riders.
    bool setRiders(const QList<RaceRider> &riders);
    // The riders as setRiders() took them.
    QList<RaceRider> startList() const { return m_startList; }
    // Back to before start(), settings and riders kept: for an owner that
    // counts the same reads again in another order (passings from other
    // machines that came in late). Emits nothing.
    void reset();

    bool start(qint64 atMs);
    // Announces every open passage. A time earlier than the latest seen is
    // taken as the latest. False when not running.
    bool stop(qint64 atMs);
    bool isRunning() const { return m_running; }
    bool isStarted() const { return m_started; }
    qint64 startMs() const { return m_startMs; }
    qint64 nowMs() const { return m_nowMs; }

    // One read; false when refused.
    bool addRead(const RaceRead &read);
    // The time a read would be counted at: its own, or that of the latest
    // read taken when it comes behind it (reads are taken in stamp order;
    // the race session sees to it, so this changes nothing then).
    qint64 readTimeFor(qint64 atMs) const { return m_running ? qMax(atMs, m_lastReadMs) : atMs; }
    // Time passes without reads: announces passages that ended by nowMs.
    void advance(qint64 nowMs);
    int refusedReads() const { return m_refusedReads; }

    // Known riders in start list order, then unknown tags in order of first
    // read. Known riders not read yet are there without passages.
    QVector<RaceRiderLaps> riders() const;
    // Goes up with every change of what riders() gives or of the start:
    // results worked out at one revision hold until the next.
    quint64 revision() const { return m_revision; }
    // An empty entry (empty key) when there is no such rider.
    RaceRiderLaps rider(const QString &key) const;
    // Laps counted so far (the first passage is none).
    int lapCount(const QString &key) const;
    // The key a tag's reads are counted for: its bib, or its hex id.
    static QString unknownKey(const QByteArray &tagId);

    // Starts. The race's gun is its start() unless set afterwards (the gun
    // fired before the operator pressed Start, entered as a time). A wave is
    // sent off with startWave() or has its start in the settings; until its
    // start its riders' reads are not counted (waitingReads()), as reads
    // before the race's start are not. A rider with an own start (a time
    // trial) has their reads counted from it. Setting the gun or a wave's
    // start again changes the time totals run from, not which reads counted.
    qint64 gunMs() const;
    bool setGunTime(qint64 atMs);          // a correction, undone as one
    bool startWave(const QString &wave, qint64 atMs); // false: no such wave, or sent off already
    bool setWaveStart(const QString &wave, qint64 atMs); // a correction of a wave sent off
    qint64 waveStartMs(const QString &wave) const; // -1 while it has not started
    QStringList waves() const;             // the settings' waves, in their order
    // The wave whose start a rider's time runs from; empty: the race's gun.
    QString waveOf(const QString &riderKey) const;
    // The wall-clock time a rider's time runs from; -1 while it has not come.
    qint64 riderStartMs(const QString &riderKey) const;
    // Riders with a start of their own (a time trial): the next one to go
    // after atMs. A rider whose start is atMs has gone; riders starting at
    // the same time go in start list order; a rider marked DNS starts no
    // more. An empty key when none is left, or before start().
    struct Starter
    {
        QString key;
        QString bib;
        QString name;
        qint64 startMs = -1;
    };
    Starter nextStarter(qint64 atMs) const;
    // A rider of the start list has a start of their own.
    bool hasOwnStarts() const;
    int waitingReads() const { return m_waitingReads; }

    // Race officials' decisions, undoable like the corrections below.
    bool setStatus(const QString &riderKey, RaceRiderLaps::Status status, const QString &reason);
    // A time penalty (ms > 0) or bonus (ms < 0) added to the rider's total.
    bool addPenalty(const QString &riderKey, qint64 ms, const QString &reason);

    // Passages by hand. A typed bib is addLap(bib, now). A loose time is a
    // time taken at the line whose bib is given later: it becomes a passage
    // of that rider (with the loose time's id) when assigned.
    int addLooseTime(qint64 atMs);
    bool assignLooseTime(int looseId, const QString &riderKey);
    QVector<RaceLooseTime> looseTimes() const { return m_looseTimes; }
    // A tag not on the start list given to a rider: its passages so far and
    // its reads from now on count for them.
    bool assignTag(const QByteArray &tagId, const QString &riderKey);

    // Times no reader counted at this line (a reader lost and none beside
    // it): a lap that spans one may hold a passage that was never read, so
    // riders() marks it suspect. Kept across reset(): they are facts of the
    // run, not of its reads. beginOutage() while one lasts and endOutage()
    // with none open change nothing (false).
    bool beginOutage(qint64 atMs);
    bool endOutage(qint64 atMs);
    bool inOutage() const { return !m_outages.isEmpty() && m_outages.constLast().toMs < 0; }
    QVector<RaceOutage> outages() const { return m_outages; }

    // Corrections. addLap returns the new passage's id, 0 when there is no
    // such rider. They work before, during and after the race; once it has
    // started, a lap added or moved to before its start is refused.
    int addLap(const QString &riderKey, qint64 atMs);
    bool deleteLap(int passageId);
    bool moveLap(int passageId, qint64 atMs);
    bool undo();
    bool redo();
    bool canUndo() const { return m_undone < m_corrections.size(); }
    bool canRedo() const { return m_undone > 0; }
    // What undo() / redo() would do, for a menu; empty when nothing.
    QString undoText() const;
    QString redoText() const;

signals:
    // A passage got its time; `passage` carries its status.
    void passageAnnounced(const QString &riderKey, const RacePassage &passage);
    // A detected passage completed lap `lap` (1 for the first lap).
    void lapCounted(const QString &riderKey, int lap, qint64 lapMs);
    // A rider's passages changed other than by an announcement at its end
    // (corrections, undo, redo, or a passage announced before later ones).
    void resultsChanged(const QString &riderKey);
    void undoStateChanged();

private:
    quint64 m_revision = 0;
    // How far the lap checks got over a rider's passages in time order.
    struct Tally
    {
        bool started = false; // a counted passage started lap 1
        qint64 lastCountedMs = 0;
        int laps = 0;
        bool finished = false;
    };
    struct Entry
    {
        RaceRiderLaps laps;
        Tally tally; // after the last passage
        int group = 0;            // 0: the race's gun; i + 1: wave i
        qint64 ownStartMs = -1;   // an own start, resolved against the gun
        bool assignedAway = false; // a tag not on the list given to a rider
        // The lap rule's state.
        bool seen = false;
        qint64 lastAcceptedMs = 0;
        bool ignoredSincePassage = false;
        // Strongest and Fit: the passage not announced yet.
        bool pending = false;
        RacePassage open;
        bool peakHasRssi = false;
        int peakRssi = 0;
        // Fit: the open passage's reads with RSSI and where they came from.
        struct OpenRead
        {
            qint64 atMs;
            int rssi;
            int source;
        };
        struct ReadSource
        {
            QByteArray tagId;
            QString reader;
            int antenna;
        };
        QVector<OpenRead> openReads;
        QVector<ReadSource> openSources;
        qint64 openFirstMs = 0;
        int openReadCount = 0;  // reads taken into the open passage, dropped ones too
        int fitTriedAt = -1;    // openReadCount when lastFit was worked out
        RacePassageFitResult lastFit;
    };
    // The riders whose times run from one start: the race's, or a wave's.
    struct Group
    {
        RaceWave wave;          // empty name for the race's own group
        qint64 sentMs = -1;     // sent off (or its start corrected) at
        qint64 startMs = -1;    // resolved: sent, given in advance, or the gun
        // The leader's finish: where the field's finish begins (-1: not yet).
        qint64 leaderFinishMs = -1;
        int maxLaps = 0;        // the most laps of any rider so far
    };
    struct Correction
    {
        enum Kind { Add, Delete, Move, Gun, WaveStart, Status, Penalty, Loose, AssignLoose, AssignTag };
        Kind kind = Add;
        int rider = -1;
        RacePassage passage; // as added or deleted; for a move, as before it
        qint64 toMs = 0;     // Move: the new time; Gun, WaveStart: the new start
        qint64 fromMs = 0;   // Gun, WaveStart: the start before
        int group = 0;       // WaveStart
        RaceRiderLaps::Status status = RaceRiderLaps::Racing, statusBefore = RaceRiderLaps::Racing;
        QString reason, reasonBefore;
        qint64 penaltyMs = 0;
        QByteArray tagId;    // AssignTag
        int fromRider = -1;  // AssignTag: the tag's own entry
        QVector<int> moved;  // AssignTag: the passages that went with it (from the rider's start on)
    };

    int riderForTag(const QByteArray &tagId);
    int entryForKey(const QString &key) const;
    void beginPassage(int riderIndex, const RaceRead &read, bool suspect);
    void closeIfDue(int riderIndex, qint64 nowMs);
    void announceOpen(int riderIndex);
    void takeFitRead(Entry &entry, const RaceRead &read);
    const RacePassageFitResult &fitOf(Entry &entry);
    void announce(int riderIndex, const RacePassage &passage);
    void step(const Entry &entry, Tally &tally, RacePassage &passage);
    void reclassify(Entry &entry);
    void reclassifyAll();
    bool fieldWide() const { return m_settings.finish == RaceSettings::LeaderAfterTime; }
    void buildGroups();
    void resolveStarts();
    qint64 startOf(const Entry &entry) const { return entry.ownStartMs >= 0 ? entry.ownStartMs : m_groups.at(entry.group).startMs; }
    int groupOf(const QString &wave) const;
    int lengthLaps(const Group &group) const;
    qint64 lengthMs(const Group &group) const;
    void moveTag(const Correction &c, bool forward);
    RaceRiderLaps shown(const Entry &entry) const;
    void markOutages(RaceRiderLaps &laps) const;
    void insertPassage(Entry &entry, const RacePassage &passage);
    bool removePassage(Entry &entry, int passageId, RacePassage *removed);
    void notePassageRider(int passageId, int riderIndex);
    RacePassage *findPassage(int passageId, int *riderIndex);
    void apply(const Correction &c, bool forward);
    void pushCorrection(const Correction &c);
    QString describe(const Correction &c) const;
    QString raceTime(qint64 atMs) const;

    RaceSettings m_settings;
    QList<RaceRider> m_startList;
    QVector<RaceOutage> m_outages;
    bool m_started = false;
    bool m_running = false;
    qint64 m_startMs = 0;
    qint64 m_gunMs = -1; // -1: the gun is the start
    qint64 m_nowMs = 0;
    // The latest read taken: reads come in stamp order, so one behind it
    // is refused. advance() does not move it, so that a read refused here
    // depends on the reads alone and a replay of them refuses it too.
    qint64 m_lastReadMs = 0;
    int m_refusedReads = 0;
    int m_nextId = 1;
    int m_waitingReads = 0;
    QVector<RaceLooseTime> m_looseTimes;

    QVector<Entry> m_entries;
    QVector<Group> m_groups; // [0] the race's, then the waves
    struct TagSlot
    {
        int rider = -1;
        bool read = false;
    };
    TagIdMap<TagSlot> m_tags;
    QHash<QString, int> m_keys;
    // Every id ever given -> its rider, at id - 1: ids are given one by one
    // from 1, so a vector does what a hash would, without hashing per passage.
    QVector<int> m_passageRider;
    QVector<int> m_pending;         // riders with an unannounced passage, in order of its start

    QVector<Correction> m_corrections;
    int m_undone = 0; // corrections at the end of m_corrections that were undone
};

#endif // RACE_H
