#ifndef ZIRKULO_H
#define ZIRKULO_H

#include "qkworeadermanager.h"
#include "raceclockwatch.h"
#include "qkwotracemodule.h"
#include "racerider.h"
#include "racesettings.h"
#include "liveresultsdialog.h"
#include "mqttsettings.h"
#include "racepointmap.h"
#include "timingpointsdialog.h"
#include "antennapowerdialog.h"
#include "readeraddress.h"
#include "serveaddress.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QMenu;
class QToolButton;
class QAction;
class QLabel;
class QModelIndex;
class QPoint;
class QShowEvent;
class QSortFilterProxyModel;
class QDockWidget;
class QTableView;
class QTimer;
class QkwoKwoAboutDialog;
class QkwoReaderInterface;
class Race;
class RaceCourse;
class RaceLink;
class RacePassingsModel;
class RaceResults;
struct RacePassing;
class RaceResultsModel;
class RaceBar;
class RaceSession;
class RaceSound;
class ReaderLostBanner;
class ReaderReconnector;
class RiderLapsDialog;
class ScoreboardWindow;
class TagTableModel;
class TagTableProxy;
class UnknownTagsModel;
class QPushButton;

namespace Ui {
class Zirkulo;
}

// The main window: the lap table, the settings panel, Start and Stop, the
// status bar, the race's menus, views, dialogs and boxes. The race day
// itself is the RaceSession's (lib/session): which readers count, the race,
// its journal, the export file, the live results and the link to other
// machines. The window hands it the attached readers and the operator's
// choices, and shows what it reports; a lost reader's address is tried
// again here (reaching a device is the window's, not the race's).
class Zirkulo : public QMainWindow, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    enum RunState { Stopped, Running };

    // Modal boxes, the file dialog and the desktop's URL handler go through
    // these, so that tests can answer them instead of a person.
    using MessageFunction = std::function<void(QMessageBox::Icon icon, const QString &title, const QString &text)>;
    // The same, with the box's detail text (empty where the box has none).
    using DetailedMessageFunction = std::function<void(QMessageBox::Icon icon, const QString &title,
                                                       const QString &text, const QString &detail)>;
    using SaveFileFunction =
        std::function<QString(const QString &caption, const QString &startPath, const QString &filter)>;
    using OpenUrlFunction = std::function<bool(const QUrl &url)>;
    // Asks for a reader address, proposing one; a null string is Cancel.
    using AddressFunction = std::function<QString(const QString &proposal)>;
    // Asks a question whose answers are the button texts; the result is the
    // index of the answer chosen, -1 when the box went away without one.
    using QuestionFunction = std::function<int(QMessageBox::Icon icon, const QString &title, const QString &text,
                                               const QStringList &answers)>;
    // Picks a new run's race folder from the export file and the start;
    // tests put the journal where they want it, or where it cannot go.
    using JournalFolderFunction = std::function<QString(const QString &exportFile, const QDateTime &startedAt)>;
    // Asks for a file to open; an empty string is Cancel.
    using OpenFileFunction =
        std::function<QString(const QString &caption, const QString &startPath, const QString &filter)>;
    // Asks for one line of text, proposing one; a null string is Cancel.
    using TextFunction = std::function<QString(const QString &title, const QString &label, const QString &proposal)>;
    // Prints the results' document; the default shows a print preview.
    using PrintFunction = std::function<void(const QString &html)>;
    // Asks for the race's length; false is Cancel.
    using RaceLengthFunction = std::function<bool(RaceSettings *settings)>;
    // Asks where the attached readers stand, one row each with the point
    // proposed; false is Cancel.
    using TimingPointsFunction = std::function<bool(QVector<TimingPointsDialog::Row> *rows)>;

    explicit Zirkulo(QWidget *parent = nullptr);
    ~Zirkulo() override;

    // Called once right after construction; the arguments are not
    // interpreted and the result is always true.
    bool init(QStringList arguments);

    RunState currentRunState() const;
    // The race day behind the window.
    RaceSession *raceSession() const { return session; }
    // The first attached reader (after a loss, the first other one online);
    // null when none is attached. Every attached reader counts, not only it.
    QkwoReaderInterface *reader() const { return currentReader; }
    // Every attached reader, in the order they came.
    QList<QkwoReaderInterface *> attachedReaders() const;
    // The readers whose inventory runs for the current run.
    QList<QkwoReaderInterface *> countingReaders() const;
    QkwoReaderManager *manager() const { return readerManager; }

    void setMessageFunction(MessageFunction function);
    void setMessageFunction(DetailedMessageFunction function);
    void setSaveFileFunction(SaveFileFunction function);
    void setOpenUrlFunction(OpenUrlFunction function);
    // The program that opens the manual where no OpenUrlFunction is set
    // (on Linux and the like; "xdg-open" unless told otherwise): it is
    // run with the manual's URL, and any exit code but 0 is a failure.
    void setDesktopOpener(const QString &program);
    void setAddressFunction(AddressFunction function);
    void setQuestionFunction(QuestionFunction function);
    void setJournalFolderFunction(const JournalFolderFunction &function);
    void setOpenFileFunction(OpenFileFunction function) { openFileFunction = std::move(function); }
    void setTextFunction(TextFunction function) { textFunction = std::move(function); }
    void setPrintFunction(PrintFunction function) { printFunction = std::move(function); }
    void setRaceLengthFunction(RaceLengthFunction function) { raceLengthFunction = std::move(function); }
    void setTimingPointsFunction(TimingPointsFunction function) { timingPointsFunction = std::move(function); }
    // Asks for an LLRP reader's antennas and transmit powers, proposing
    // the kept ones; false is Cancel.
    using AntennasFunction = std::function<bool(const AntennaPowerDialog::Reader &reader,
                                                ReaderAntennaSettings *settings)>;
    void setAntennasFunction(AntennasFunction function) { antennasFunction = std::move(function); }
    // Asks whether and where to serve the live results; false is Cancel.
    using LiveResultsFunction = std::function<bool(LiveResultsDialog::Choice *choice)>;
    void setLiveResultsFunction(LiveResultsFunction function) { liveResultsDialogFunction = std::move(function); }
    // Asks for the broker and what to share through it; false is Cancel.
    using MqttFunction = std::function<bool(MqttSettings *settings)>;
    void setMqttFunction(MqttFunction function) { mqttDialogFunction = std::move(function); }
    // The race's link to other machines; null while passings are not shared.
    RaceLink *currentRaceLink() const;
    // Serves the live results at address for this session, whatever the
    // settings say; given before init(), as the command line does.
    void setServeAddress(const ServeAddress &address);
    // Starts (or moves) the live results server; false with a message when
    // the address cannot be taken.
    bool serveLiveResults(const ServeAddress &address);
    void stopLiveResults();
    // Where the live results are served; empty when they are not.
    QString liveResultsUrl() const;
    // The waits between attempts to reach a lost reader's address again.
    void setReconnectDelays(const QVector<int> &delaysMs);
    // The time of day a run's clock is held against, to notice a step of it.
    void setWallClock(RaceClockWatch::WallClock clock);

    // Attaches the reader at address through the manager; a failure is
    // shown as a message naming the address and the manager's result. A
    // reader attached there already counts already, which is said instead.
    // The manager's call for each kind of address.
    QkwoReaderManager::Result addReaderAt(const ReaderAddress &address);
    QkwoReaderInterface *attachedReaderAt(const ReaderAddress &address) const;
    QkwoReaderManager::Result connectToReader(const ReaderAddress &address);
    // The reader named on the command line: proposed by Connect to
    // Reader... until an address is entered there, and attached once the
    // window is shown, so that a failure is reported over the window.
    void connectToReaderWhenShown(const ReaderAddress &address);
    static QString resultText(QkwoReaderManager::Result result);

    // The race of the last run (or the resumed one); null before the first.
    Race *currentRace() const;
    // Its course: the timing points and the split races; null with no race.
    RaceCourse *currentCourse() const;
    // The timing point kept for the reader with this signature; false when
    // none is kept (the reader is then a finish line named after itself).
    static bool storedTimingPoint(const QString &signature, RaceTimingPoint *point);
    // The race folder of the last run; empty before the first.
    QString raceFolder() const;
    // True while a run has lost its reader and waits for one to go on.
    bool isWaitingForReader() const;
    // Loads the riders for the next race; false with a message when the
    // file is refused, and the list loaded before stays.
    bool loadStartList(const QString &path);
    QList<RaceRider> startList() const;
    // The length of the next race (length, durationMs, laps).
    RaceSettings raceLength() const { return nextRaceLength; }
    void setRaceLength(const RaceSettings &length);
    // Resumes the race journalled in folder: its table of results, clock and
    // journal go on; the inventory restarts as soon as a reader is there. A
    // journal with damaged lines is resumed without them only when the
    // operator says so to the question it asks.
    bool resumeRace(const QString &folder);
    // The folder of a race that was not stopped, which start-up offers to
    // resume (damaged lines or not); empty when there is none.
    QString unfinishedRaceFolder() const;
    // Corrections on the rider with key, journalled and shown at once.
    bool addLapNow(const QString &riderKey);
    bool addLapAt(const QString &riderKey, qint64 atMs);
    bool deleteLastLap(const QString &riderKey);
    bool deleteLap(int passageId);
    bool moveLap(int passageId, qint64 atMs);
    bool undoCorrection();
    bool redoCorrection();
    // The rider key selected in the results view; empty when none.
    QString selectedRider() const;
    bool selectRider(const QString &key);
    RaceResultsModel *resultsModel() const { return raceResultsModel; }
    RacePassingsModel *passingsModel() const { return racePassingsModel; }
    QTableView *resultsView() const { return raceResultsView; }
    ScoreboardWindow *scoreboard() const { return scoreboardWindow; }
    // The tags read that are not on the start list, beside the results.
    UnknownTagsModel *unknownTagsModel() const { return unknownTags; }
    QTableView *unknownTagsView() const { return unknownTagsTable; }
    // Gives the tag with this rider key (as the results and the unknown
    // tags name it) to the rider whose bib the operator is asked for.
    bool askAssignTagOf(const QString &key);
    RaceBar *raceBar() const { return bar; }
    // A bib typed in the race bar: it passes now, or takes the time without
    // a bib looseId (0: none); the race's refusal goes to the status bar.
    bool enterBib(const QString &bib, int looseId = 0);
    // A time now whose bib comes later; 0 when the race took none.
    int takeLooseTime();
    ReaderLostBanner *readerLostBanner() const { return banner; }
    ReaderReconnector *reconnector() const { return readerReconnector; }
    RaceSound *sound() const { return raceSound; }
    // Writes the results of the current race to path (CSV, or PDF by name).
    bool exportResults(const QString &path);

    // The window's size on a first run, before any kept geometry: what a
    // laptop's 1366x768 screen holds with its panel and title bar.
    static QSize defaultSize() { return QSize(1180, 680); }
    // Keeps the window's geometry and its panels' sizes and places for the
    // next start (and a resumed race); done at a start and on closing.
    void saveWindowState();

    // The export file proposed on a first run: on the desktop, or in the
    // home folder where there is no desktop folder.
    static QString defaultExportPath();
    // The user manual: doc/ beside the executable in the build tree,
    // ../share/doc/zirkulo/ from an installed one.
    static QString userManualPath();

signals:
    void showSplashMessage(QString message, int alignment, QColor color);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void gotReader(QkwoReaderInterface *reader);
    void lostReader(QkwoReaderInterface *reader);
    void start();
    void stop();
    void newTagEntry();
    void openExportFile();
    void exportWriteFailed(const QString &reason);
    void exportCaughtUp();
    void journalWriteFailed(const QString &reason, const QString &path);
    void journalCaughtUp(const QString &path);
    void helpRequested();
    void connectToReaderRequested();
    void timingPointsRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool resumeRaceFrom(const QString &folder, bool skipDamaged);
    // Asks whether to resume a journal without its damaged lines; lead
    // opens the question.
    bool askToSkipDamaged(const QString &lead, int damagedLines, int firstDamagedLine);
    // Race day (zirkulo_race.cpp).
    void setUpRaceDay();
    void setUpLiveResults(QMenu *viewMenu);
    void setUpMqtt(QMenu *raceMenu);
    void askMqtt();
    // The settings as stored; the race id defaults to the journal's.
    MqttSettings storedMqttSettings() const;
    // Takes other machines' passings: a race may run without a reader.
    bool takesPassings() const;
    void updateMqttStatus();
    void startLiveResultsAtInit();
    void askLiveResults();
    void setUpRaceMenu();
    void setUpRiderActions();
    // What the session reports, shown.
    void connectSession();
    // The operator's settings, handed to the session before a run.
    void configureSession();
    void raceReplaced();
    void refreshRaceViews();
    // The race bar and the scoreboard's clock and line, as the race stands now.
    void updateRaceBar();
    void updateRaceActions();
    void updateWaveMenu();
    // The chooser's categories as the results have them now.
    void updateCategories(const QStringList &categories);
    // The category the results show; empty: all riders.
    QString shownCategory() const;
    void askGunTime();
    void askStatus(RaceRiderLaps::Status status);
    void askPenalty();
    void askAssignTag();
    void refreshUnknownTags();
    void quitRequested();
    void resultsContextMenu(const QPoint &pos);
    void showRiderLaps(const QString &key);
    void refreshRiderLaps();
    void askAddLapAt();
    void loadStartListRequested();
    void raceLengthRequested();
    void exportResultsRequested();
    void printResultsRequested();
    void resumeRaceRequested();
    void offerResumeAtStartUp();
    void showScoreboard();
    void applyLapTableFonts(bool compact);
    void loadRaceSettings();
    void saveRaceSettings();
    RaceResults currentResults() const;
    QString askText(const QString &title, const QString &label, const QString &proposal);

    // A reader that goes and comes back.
    void readerLostDuringRun(const std::optional<ReaderAddress> &address);
    void announceReaderLost(const QString &text, const std::optional<ReaderAddress> &address);
    void readerBack(const QString &signature, bool resumed, bool allBack);
    void rememberAddress(const ReaderAddress &address);
    bool reconnectAttempt(const ReaderAddress &address);
    // The reconnector tries each lost reader's address in turn.
    void reachAgain(const ReaderAddress &address);
    void addressReached(const ReaderAddress &address);
    void reachNextLostReader();

    // Timing points (zirkulo_race.cpp).
    void setUpTimingPoints();
    // map with the kept points of these readers set on it.
    static RacePointMap withStoredPoints(RacePointMap map, const QStringList &signatures);
    // The settings key of an antenna's own point.
    static QString antennaKey(const QString &signature, int antenna);

    // LLRP antennas and transmit powers (zirkulo_antennas.cpp).
    void setUpAntennaPowers();
    QList<QkwoReaderInterface *> llrpReaders() const;
    // The settings kept for the reader with this signature; false when
    // none are kept, with why when what is kept is no setting.
    static bool storedAntennaSettings(const QString &signature, ReaderAntennaSettings *settings,
                                      QString *why = nullptr);
    // Every reader's kept settings, handed to the session.
    void configureAntennaSettings();
    void antennaPowersRequested();
    // Kept and handed to the session; false, with the reader's reason
    // shown, when a counting reader refuses them.
    bool applyAntennaSettings(const QString &signature, const ReaderAntennaSettings &settings);
    void applyTimingPoints(const QVector<TimingPointsDialog::Row> &rows);
    QStringList readerSignatures() const;

    void connectPendingReader();
    // The window as kept by saveWindowState(): its geometry before it is
    // shown, its panels once it is; false when no panels are kept.
    void restoreWindowGeometry();
    bool restoreWindowState();
    void loadSettings();
    void saveSettings();
    void updateStatus();
    // "Reader A attached." or "Readers A, B attached."; empty with none.
    QString attachedText() const;
    void startReaderDiscovery();
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text,
                     const QString &detail = QString());
    int ask(QMessageBox::Icon icon, const QString &title, const QString &text, const QStringList &answers);
    // Ends a run, whether the reader confirmed the stop or not.
    void endRun();
    // The window after a run, however it ended.
    void showStopped();
    // The export line of the status bar; the label is made at its first text.
    void setExportStatus(const QString &text);
    // The journal's line, the same way.
    void setJournalStatus(const QString &text);
    void fitLapTableColumns();
    void sortLapTable();
    QLabel *addStatusLabel();
    static QString iconPath(const QString &name);

    Ui::Zirkulo *ui;
    QkwoKwoAboutDialog *aboutDialog;
    quint32 refreshRate = 500;
    quint8 attenuation = 0;
    QString filePath;
    quint32 lostTime = 5;
    quint32 ignoreTime = 20;
    RaceSettings::PassageTime passageTime = RaceSettings::First;
    QComboBox *passageTimeCombo = nullptr;
    // A table's columns fit the text of this many rows, not of every row of
    // a large field.
    static constexpr int ResizePrecisionRows = 200;
    RaceSession *session;
    bool lapTableSortDue = false;
    // The session's lap table.
    TagTableModel *model;
    TagTableProxy *proxy;
    QkwoReaderManager *readerManager = nullptr;
    QkwoReaderInterface *currentReader = nullptr;
    // The address of the reader being taken from the session.
    std::optional<ReaderAddress> lostAddress;
    // The lost readers' addresses the reconnector is to try, the one it
    // tries first.
    QVector<ReaderAddress> addressesToReach;
    bool inReconnectAttempt = false;
    QString readerProposal;
    std::optional<ReaderAddress> pendingReader;
    QLabel *statusIcon = nullptr;
    QString readerText;
    QLabel *readerLabel = nullptr;
    QLabel *exportLabel = nullptr;
    QLabel *journalLabel = nullptr;

    MessageFunction messageFunction;
    DetailedMessageFunction detailedMessageFunction;
    SaveFileFunction saveFileFunction;
    // The box that says the manual could not be shown, and where it is.
    void manualNotOpened(const QString &path);
    OpenUrlFunction openUrlFunction;
    QString desktopOpener = QStringLiteral("xdg-open");
    AddressFunction addressFunction;
    QuestionFunction questionFunction;
    OpenFileFunction openFileFunction;
    TextFunction textFunction;
    PrintFunction printFunction;
    RaceLengthFunction raceLengthFunction;
    TimingPointsFunction timingPointsFunction;
    AntennasFunction antennasFunction;

    // Race day.
    RaceSettings nextRaceLength;
    bool resumeOffered = false;
    QDockWidget *resultsDock = nullptr;
    QDockWidget *passingsDock = nullptr;
    QDockWidget *raceBarDock = nullptr;
    RaceBar *bar = nullptr;
    QMenu *waveMenu = nullptr;
    QComboBox *categoryCombo = nullptr;
    bool fillingCategories = false;
    RaceResultsModel *raceResultsModel = nullptr;
    QSortFilterProxyModel *raceResultsProxy = nullptr;
    QTableView *raceResultsView = nullptr;
    RacePassingsModel *racePassingsModel = nullptr;
    QTableView *passingsView = nullptr;
    ScoreboardWindow *scoreboardWindow = nullptr;
    QDockWidget *unknownTagsDock = nullptr;
    UnknownTagsModel *unknownTags = nullptr;
    QTableView *unknownTagsTable = nullptr;
    QPushButton *assignTagButton = nullptr;
    RaceSound *raceSound = nullptr;
    ReaderLostBanner *banner = nullptr;
    ReaderReconnector *readerReconnector = nullptr;
    RiderLapsDialog *riderLapsDialog = nullptr;
    QString riderLapsKey;
    // The address each reader was connected at, to reach it again when lost.
    QHash<QkwoReaderInterface *, ReaderAddress> readerAddresses;
    QAction *actionNewRace = nullptr;
    QAction *actionResumeRace = nullptr;
    QAction *actionLoadStartList = nullptr;
    QAction *actionRaceLength = nullptr;
    QAction *actionExportResults = nullptr;
    QAction *actionPrintResults = nullptr;
    QAction *actionUndo = nullptr;
    QAction *actionRedo = nullptr;
    QAction *actionScoreboard = nullptr;
    QAction *actionMqtt = nullptr;
    MqttFunction mqttDialogFunction;
    QLabel *mqttLabel = nullptr;
    QAction *actionLiveResults = nullptr;
    QToolButton *liveResultsButton = nullptr;
    LiveResultsFunction liveResultsDialogFunction;
    std::optional<ServeAddress> commandLineServe;
    QAction *actionSound = nullptr;
    QAction *actionWaitForReader = nullptr;
    QAction *actionCompactLapTable = nullptr;
    QAction *actionAddLapNow = nullptr;
    QAction *actionAddLapAt = nullptr;
    QAction *actionDeleteLastLap = nullptr;
    QAction *actionRiderLaps = nullptr;
    QAction *actionTimingPoints = nullptr;
    QAction *actionLlrpAntennas = nullptr;
    QAction *actionStopRace = nullptr;
    QAction *actionSetGunTime = nullptr;
    QAction *actionTypeBib = nullptr;
    QAction *actionTakeTime = nullptr;
    QAction *actionNotStarted = nullptr;
    QAction *actionNotFinished = nullptr;
    QAction *actionDisqualified = nullptr;
    QAction *actionBackInRace = nullptr;
    QAction *actionPenalty = nullptr;
    QAction *actionAssignTag = nullptr;
    QAction *actionQuit = nullptr;
};

#endif // ZIRKULO_H
