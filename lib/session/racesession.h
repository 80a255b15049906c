#ifndef RACESESSION_H
#define RACESESSION_H

#include "mqttsettings.h"
#include "qkwotagreadevent.h"
#include "qkwotracemodule.h"
#include "raceclockwatch.h"
#include "racejournalentry.h"
#include "racejournalreader.h"
#include "racepointmap.h"
#include "racerider.h"
#include "raceresults.h"
#include "racesettings.h"
#include "readerantennasettings.h"
#include "serveaddress.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <functional>
#include <memory>

class LapExportFile;
class LiveResultsHub;
class LiveResultsServer;
class LiveResultsPublisher;
class QTimer;
class QkwoReaderInterface;
class Race;
class RaceCourse;
class RaceJournal;
class RaceJournalLock;
class RaceLink;
struct RacePassage;
class TagTableModel;

// One race day from Start to Stop, for every front end: the window and
// zirkulo-reader laps ask it for everything and keep only their widgets,
// options and printing. It owns the readers that count and where each
// stands, the lap model and its export file, the race and its course, the
// journal (every entry of it is written here), the clock watch, the live
// results and the link to other machines.
//
// Every edit an operator can make is one function below; each journals
// itself, so a race rebuilt from the journal is the race that was shown.
class RaceSession : public QObject, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    enum RunState { Stopped, Running };
    // Whether a Start needs every reader to count (the command line, whose
    // readers are its arguments) or any one of them (the window, where an
    // operator sees which one is missing).
    enum ReaderPolicy { AnyReader, EveryReader };
    // The live results go out at most this often, however many passings come.
    static constexpr int PublishIntervalMs = 250;
    // Views hear of changes from passings at most this often.
    static constexpr int ViewsIntervalMs = 200;

    // Where the readers stand: the map with the points of the readers with
    // these signatures set on it.
    using PointPlacement = std::function<RacePointMap(const RacePointMap &map, const QStringList &signatures)>;
    // A new race's journal folder, from the export file and the start; empty
    // for a race without a journal.
    using JournalFolderFunction = std::function<QString(const QString &exportFile, const QDateTime &startedAt)>;

    // What Start did: started, or why not (text for a box's head, detail for
    // its detail); failures names readers that did not start while others
    // counted.
    struct StartResult
    {
        bool started = false;
        QString error;
        QString detail;
        QStringList failures;
        // The first reader that refused, the step and the reader's result
        // code, for a front end that words it its own way.
        QkwoReaderInterface *failedReader = nullptr;
        bool failedAtAttenuation = false;
        bool failedAtAntennas = false;
        int failedResult = 0;
        // The run started but its passings are not shared: why.
        QString linkError;
    };

    explicit RaceSession(QObject *parent = nullptr);
    ~RaceSession() override;

    // --- Settings of the next race --------------------------------------
    // The lap rule in whole seconds, as the lap table counts them; the
    // race gets them in milliseconds.
    void setLapRule(int lostSeconds, int ignoreSeconds);
    int lostSeconds() const { return m_lostSeconds; }
    int ignoreSeconds() const { return m_ignoreSeconds; }
    // Length, lap checks and passage time of the next race (its lost and
    // ignore times come from the lap rule).
    void setRaceSettings(const RaceSettings &settings);
    RaceSettings raceSettings() const;
    // Set on every reader before its inventory starts; without one the
    // readers keep theirs.
    void setAttenuation(int attenuation);
    // The antennas and transmit powers of the reader with this signature,
    // sent before its inventory starts (at Start and when it joins a run);
    // its powers take the place of the attenuation for it. During a run a
    // counting reader takes them at once: false with the reader's reason
    // when it refuses them, and the settings before stay.
    bool setAntennaSettings(const QString &signature, const ReaderAntennaSettings &settings,
                            QString *why = nullptr);
    // Back to the attenuation and the antennas the reader has.
    void clearAntennaSettings(const QString &signature) { m_antennaSettings.remove(signature); }
    bool hasAntennaSettings(const QString &signature) const { return m_antennaSettings.contains(signature); }
    ReaderAntennaSettings antennaSettings(const QString &signature) const
    {
        return m_antennaSettings.value(signature);
    }
    void setRefreshInterval(int ms);
    void setExportPath(const QString &path) { m_exportPath = path; }
    QString exportPath() const { return m_exportPath; }
    void setReaderPolicy(ReaderPolicy policy) { m_readerPolicy = policy; }
    // A run left without any counting reader waits for one (true) or ends.
    void setWaitForReader(bool wait) { m_waitForReader = wait; }
    void setPointPlacement(PointPlacement placement) { m_placement = std::move(placement); }
    void setJournalFolderFunction(JournalFolderFunction function) { m_journalFolder = std::move(function); }
    // Tests put a clock of their own on the time of day the run is held against.
    void setWallClock(RaceClockWatch::WallClock clock) { m_wallClock = std::move(clock); }

    // The riders of the next race; false with why when the file is refused
    // (the list loaded before stays).
    bool loadStartList(const QString &path, QString *error);
    QList<RaceRider> startList() const { return m_riders; }
    QString startListFile() const { return m_startListFile; }
    // How the list was read, when that is worth a word: see StartList::encodingNote().
    QString startListNote() const { return m_startListNote; }
    QString startListEncoding() const { return m_startListEncoding; }

    // Passings shared with other machines through a broker, from the next
    // start (or at once during a run). Off with settings.enabled false.
    void setLinkSettings(const MqttSettings &settings, const QByteArray &password = QByteArray());
    MqttSettings linkSettings() const { return m_linkSettings; }
    // Other machines' passings come in: a race may run without a reader.
    bool takesPassings() const;

    // --- Readers -------------------------------------------------------
    // A reader that came; during a run it joins (or carries on a run that
    // waits for one). Its reads count only while it counts.
    void addReader(QkwoReaderInterface *reader);
    // A reader that went; during a run the others count on, or the run
    // waits for one, or ends.
    void removeReader(QkwoReaderInterface *reader);
    QList<QkwoReaderInterface *> attachedReaders() const;
    QList<QkwoReaderInterface *> countingReaders() const;
    bool isCounting(QkwoReaderInterface *reader) const;
    // Tries again a reader that is attached but does not count.
    void joinRun(QkwoReaderInterface *reader);
    // Puts these readers where the placement says, on the running race's
    // course; a change is journalled.
    void placeReaders(const QStringList &signatures);
    QStringList readerSignatures() const;

    // --- The run -------------------------------------------------------
    // A new race: the export file, the readers' inventory, the race, its
    // journal and link. A race loaded with resumeFrom() goes on instead.
    StartResult start();
    // Opens the export file of setExportPath() now, so that a mistake shows
    // before any reader is touched; start() does it otherwise.
    bool openExport(QString *error);
    // Opens the next race's journal in folder now (a new one, or an
    // existing one to append to); start() asks the journal folder function
    // otherwise.
    bool openJournal(const QString &folder, QString *error);
    // Asks the counting readers (those in readers, or all) to stop their
    // inventory; the ones that refused are returned, the run goes on.
    QList<QkwoReaderInterface *> stopReaders(const QList<QkwoReaderInterface *> &readers = {},
                                             QList<int> *results = nullptr);
    // Ends the run whether the readers confirmed or not. journalStop false
    // leaves the journal as a crash would, for a resume.
    void endRun(bool journalStop = true);
    // Brings lap table and race up to now (the refresh timer does it too).
    void refresh();
    RunState runState() const { return m_runState; }
    bool isRunning() const { return m_runState == Running; }
    bool isWaitingForReader() const { return m_waitingForReader; }
    // The time of now on the run's time line.
    qint64 nowMs() const;
    // How far the race has come in event time: no read still on its way
    // from a counting reader is stamped earlier. Reads wait for it in stamp
    // order, the lap table and the race are brought up to it, and so a read
    // that waited behind a busy thread counts at its own stamp, as the
    // journal's replay counts it.
    qint64 watermarkMs() const { return m_markMs; }
    // The longest a reader's read may take from its stamp to its queue:
    // a reader with nothing queued holds the mark back by this much.
    void setInFlightAllowance(int ms) { m_allowanceMs = ms; }
    // Reads that came stamped behind the mark all the same (the allowance
    // was too short); the race refuses them, and its replay does too.
    int lateReads() const { return m_lateReads; }

    // Rebuilds the race journalled in folder, to go on with it at the next
    // start(); false with why. A journal another counter is writing is
    // refused, and held against others from here on. With SkipDamagedLines
    // a journal damaged in the middle is resumed without its damaged lines
    // (each is named through noticed()).
    bool resumeFrom(const QString &folder, QString *error,
                    RaceJournalReader::Option option = RaceJournalReader::Strict);
    // A journal folder whose race was not stopped (and that reads without
    // damaged lines).
    static bool isUnfinished(const QString &folder);
    // What a resume would meet in a journal folder: whether its race was
    // stopped, and its damaged lines, for a resume that skips them.
    struct JournalState
    {
        bool readable = false; // a journal, damaged lines left out
        bool unfinished = false;
        int damagedLines = 0;
        int firstDamagedLine = 0;
    };
    static JournalState journalState(const QString &folder);

    // --- Corrections (journalled, undoable) ------------------------------
    bool addLapNow(const QString &riderKey);
    bool addLapAt(const QString &riderKey, qint64 atMs);
    bool deleteLastLap(const QString &riderKey);
    bool deleteLap(int passageId);
    bool moveLap(int passageId, qint64 atMs);
    // Starts: a wave sent off now, the gun or a wave's start entered as the
    // time it really was (totals run from it).
    bool startWaveNow(const QString &wave);
    bool setGunTime(qint64 atMs);
    bool setWaveStart(const QString &wave, qint64 atMs);
    // The officials' decisions on a rider.
    bool setStatus(const QString &riderKey, RaceRiderLaps::Status status, const QString &reason);
    bool addPenalty(const QString &riderKey, qint64 ms, const QString &reason); // ms < 0: a bonus
    // Passages by hand: a typed bib passes now; a time taken now whose bib
    // comes later (its id, 0 when refused), and that bib given to it.
    bool typedBib(const QString &bib, QString *why = nullptr);
    int addLooseTimeNow();
    bool assignLooseTime(int looseId, const QString &bib, QString *why = nullptr);
    // The latest time still without a bib; 0 when none.
    int lastLooseTime() const;
    // A tag not on the start list given to a rider of it.
    bool assignTag(const QByteArray &tagId, const QString &bib, QString *why = nullptr);
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    QString undoText() const;
    QString redoText() const;

    // --- What the front ends show ----------------------------------------
    Race *race() const { return m_race; }
    RaceCourse *course() const { return m_course; }
    // The race's riders and their results as they stand: worked out once
    // per change of the race, however many views and pages ask in between
    // (with a large field each working-out costs milliseconds). Empty
    // without a race.
    QVector<RaceRiderLaps> riders() const;
    RaceResults results() const;
    // Tags read that are not on the start list (none without a list: then
    // every tag is a rider), in order of their first read, for an operator
    // to give each to its rider (assignTag()). A tag given away is gone
    // from here, and back when that is undone.
    QVector<RaceUnknownTag> unknownTags() const;
    TagTableModel *lapModel() const { return m_lapModel; }
    LapExportFile *exportFile() const { return m_export; }
    RaceJournal *journal() const { return m_journal; }
    RaceLink *link() const { return m_link; }
    // RACE in the link's topics: the settings', the one the journal's race
    // was linked under before, or the journal's id.
    QString linkRaceId() const { return m_linkRaceId; }
    // Why the link settings cannot carry on the race as it was linked
    // before (another race id); empty when they can.
    QString linkSettingsConflict() const;
    QString raceFolder() const { return m_raceFolder; }

    // Results and splits files of the current race.
    // Times during the run when no reader counted at the finish line (a lost
    // reader and none beside it): a lap that spans one is marked suspect in
    // the results. The end is -1 while one lasts.
    QVector<RaceOutage> outages() const;
    // Riders who were due at the line during the last outage that ended (their
    // last passage before it plus their last lap fell inside it).
    int ridersDueDuringLastOutage() const;

    // The race's name and the organiser's line at the head of the results.
    void setResultsTitle(const QString &title) { m_resultsTitle = title; }
    void setResultsOrganiser(const QString &organiser) { m_resultsOrganiser = organiser; }
    bool writeResults(const QString &path, QString *error) const;
    bool writeSplits(const QString &path, QString *error) const;

    // --- Live results ------------------------------------------------------
    bool serveLiveResults(const ServeAddress &address, QString *error);
    void stopLiveResults();
    LiveResultsServer *liveResultsServer() const { return m_liveServer.get(); }
    QString liveResultsUrl() const;

    // --- Link ----------------------------------------------------------------
    // Connects the running race to the broker; false with why. A resumed
    // race's received passings count again first. True when sharing is off.
    bool startLink(QString *error);
    void stopLink();
    // Up to timeoutMs for the broker to have every passing made here.
    bool drainLink(int timeoutMs);

signals:
    void runStateChanged();
    // A lap of the lap table, as its export line has it.
    void lapDetected(const QByteArray &tagId, const QDateTime &detectionTime);
    void lapCounted(const QString &riderKey, int lap, qint64 lapMs);
    void splitAnnounced(const QString &point, const QString &riderKey, const RacePassage &passage);
    // Results, passings or splits changed: views show them again.
    void resultsChanged();
    void undoStateChanged();
    // The race and course go: views let go of them.
    void raceAboutToBeReplaced();
    // A new race or a resumed one is in race() and course().
    void raceReplaced();
    // A refresh tick brought the lap table and the race up to now.
    void refreshed();
    // A counting reader went; others counts how many still count.
    void readerLost(const QString &signature, int others);
    // A resumed race found no reader to count with and waits for one.
    void resumedWaitingForReader();
    // A reader counts again (after a loss, or for a resumed race); allBack
    // when no reader lost during the run is missing any more.
    void readerBack(const QString &signature, bool resumed, bool allBack);
    // A reader did not start counting (text says which and why).
    void readerNotCounting(const QString &text);
    // The run ended by itself (its last reader lost, waiting off).
    void runEndedByItself();
    // The export file refuses laps (they are kept), or takes them again.
    void exportWriteFailed(const QString &reason);
    void exportCaughtUp();
    // At the end of a run, laps the export file never took.
    void lapsNotSaved(int laps, const QString &fileName, const QString &reason);
    // The journal refuses entries (they are kept), or takes them again.
    void journalWriteFailed(const QString &reason, const QString &path);
    void journalCaughtUp(const QString &path);
    // A race goes on without a journal: it could not be opened.
    void journalNotOpened(const QString &reason);
    // At the end of a run, entries the journal never took.
    void journalNotSaved(int entries, const QString &path, const QString &reason);
    // A correction after the run could not be added to its journal.
    void correctionNotJournalled(const QString &reason);
    // Something an operator should read (the trace in the window, a line
    // on the command line's standard error).
    void noticed(const QString &text);
    void linkChanged();
    void linkReceived(const QByteArray &message);
    // The broker refused the link for a reason no retry mends (why: one
    // line); the link stays, stopped, until the settings change.
    void linkRefused(const QString &why);

private:
    bool startInventoryOn(QkwoReaderInterface *reader, QString *failure, StartResult *result = nullptr);
    // Sends settings to reader; false with the reader's reason and its
    // result code.
    bool sendAntennaSettings(QkwoReaderInterface *reader, const ReaderAntennaSettings &settings, QString *failure,
                             int *code);
    void newRace(qint64 startMs);
    void connectRace();
    void beginJournal(qint64 startMs);
    bool openJournalAs(const QString &folder, const QString &raceId, QString *error,
                       RaceJournalLock *lock = nullptr);
    void endJournal();
    void journal(const RaceJournalEntry &entry);
    void journalPassage(const QString &riderKey, const RacePassage &passage);
    void journalCorrection(RaceJournalEntry::Type type, qint64 atMs, const QJsonObject &data);
    bool applyCorrection(const std::function<bool()> &change, RaceJournalEntry::Type type,
                         const QJsonObject &data = QJsonObject());
    bool continueWithReader();
    void goOnWithResumed(qint64 atMs);
    struct HeldRead
    {
        QkwoGlobal::TagReadEvent tag;
        RaceRead read;
    };

    void takeRead(QkwoReaderInterface *reader, const QkwoGlobal::TagReadEvent &tag);
    // The mark now, never behind the last one.
    qint64 nextMark();
    // Counts the held reads up to the mark, in stamp order.
    void release(qint64 markMs);
    void countRead(const HeldRead &held);
    // Now for the mark: the later of the lap table's time of day (what
    // unstamped reads are timed with) and its stamped time.
    qint64 clockNowMs() const;
    void noteClockStep();
    // Asks for a publish of the live results; they go out at most every
    // PublishIntervalMs.
    void publishLiveResults();
    void publishLiveResultsNow();
    // A change of the results from passings: resultsChanged() at once or
    // at the end of the views' interval.
    void noteResultsChanged();
    void emitResultsChanged();
    qint64 journalNow();
    void setRunning(bool running);

    int m_lostSeconds = 5;
    int m_ignoreSeconds = 20;
    RaceSettings m_settings;
    QString m_resultsTitle;
    QString m_resultsOrganiser;
    int m_attenuation = -1;
    QHash<QString, ReaderAntennaSettings> m_antennaSettings;
    int m_refreshMs = 500;
    QString m_exportPath;
    ReaderPolicy m_readerPolicy = AnyReader;
    bool m_waitForReader = true;
    PointPlacement m_placement;
    JournalFolderFunction m_journalFolder;
    RaceClockWatch::WallClock m_wallClock;
    RaceClockWatch m_clockWatch;
    QList<RaceRider> m_riders;
    QString m_startListFile;
    QString m_startListNote;
    QString m_startListEncoding;
    MqttSettings m_linkSettings;
    QByteArray m_linkPassword;
    QString m_linkRaceId;

    QList<QPointer<QkwoReaderInterface>> m_readers;
    QList<QPointer<QkwoReaderInterface>> m_counting;
    // The stamp of each counting reader's last read (or when it began).
    QHash<QkwoReaderInterface *, qint64> m_lastStampMs;
    std::deque<HeldRead> m_held;
    qint64 m_markMs = 0;
    qint64 m_floorMs = 0;
    int m_allowanceMs = 100;
    int m_lateReads = 0;
    QStringList m_lostDuringRun;
    bool finishCounted() const;
    void noteOutage();

    TagTableModel *m_lapModel;
    LapExportFile *m_export;
    QTimer *m_refresh;
    QTimer *m_publishTimer;
    QTimer *m_viewsTimer;
    QElapsedTimer m_viewsShown;
    Race *m_race = nullptr;
    RaceCourse *m_course = nullptr;
    // riders() and results() as of a revision of the race; a new race
    // object is a new generation, whatever its revision says.
    void updateStandings() const;
    quint64 m_raceGeneration = 0;
    mutable quint64 m_standingsGeneration = 0;
    mutable quint64 m_standingsRevision = 0;
    mutable bool m_standingsValid = false;
    mutable QVector<RaceRiderLaps> m_standingRiders;
    mutable RaceResults m_standingResults;
    RaceJournal *m_journal = nullptr;
    RaceLink *m_link = nullptr;
    QString m_raceFolder;
    qint64 m_journalLastMs = 0;
    RunState m_runState = Stopped;
    bool m_waitingForReader = false;
    // A race rebuilt from its journal that start() goes on with.
    bool m_resumed = false;
    // Where a crashed race's journal ends: nobody counted from there until
    // the resumed race goes on. -1 when it ended with a stop.
    qint64 m_resumedGapFromMs = -1;
    // Its other machines' passings, for the link's subscriber, and whether
    // the link sends everything the race holds once it is up.
    QVector<QByteArray> m_received;
    bool m_publishAllOnLink = false;
    // The passages whose timing the journal holds: a resumed race announces
    // again what it held open, and the journal takes each passage once.
    QSet<int> m_journalledPassages;
    // How the race was linked last, as its journal keeps it: a resume goes
    // on as the same race on the broker.
    bool m_wasLinked = false;
    MqttSettings m_journalledLink;
    // The server reads the hub: declared after it, it goes first.
    std::unique_ptr<LiveResultsHub> m_liveHub;
    std::unique_ptr<LiveResultsServer> m_liveServer;
    // Writes to the hub, so it goes before it too.
    std::unique_ptr<LiveResultsPublisher> m_livePublisher;
};

#endif // RACESESSION_H
