/*
 * Runs the whole window against fake readers or the zirkulo-sim process and checks what the
 * operator sees and what reaches the export file, the journal and the settings. Before a test,
 * init() makes a fresh window whose boxes, questions, clock and sounds are replaced by functions
 * of the test; what the window wanted to show collects in messages and questions. announce() and
 * lose() bring readers and take them away, deliver() hands over reads, and moving now followed by
 * a refresh() of the race session lets race time pass. Tests with the simulator run in real time
 * instead and wait up to patience. The window must be gone before the readers and simulators it
 * uses, which cleanup() and the scope guards see to.
 */
#include "fakereader.h"
#include "fillingdisk.h"
#include "lapexportfile.h"
#include "llrpreader.h"
#include "readerantennasettings.h"
#include "racejournal.h"
#include "racejournalactions.h"
#include "racejournalreader.h"
#include "race.h"
#include "racecourse.h"
#include "racerebuild.h"
#include "racebar.h"
#include "scoreboardwindow.h"
#include "racesession.h"
#include "raceresults.h"
#include "raceresultsmodel.h"
#include "racesound.h"
#include "readerlostbanner.h"
#include "qkwokwoaboutdialog.h"
#include "qkworeadermanager.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimlaprule.h"
#include "readeraddress.h"
#include "readerreconnector.h"
#include "tag.h"
#include "timingpointsdialog.h"
#include "tagtablemodel.h"
#include "unknowntagsmodel.h"
#include "version.h"
#include "zirkulo.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QDoubleSpinBox>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {
// A message box the window wanted to show, recorded instead of shown. Tests check the number of
// these as well as their text, since a box too many would hold up the operator during a race.
struct Message
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Like Message, with the buttons offered. The window is answered with an index into answers, so
// their order is part of what the tests check.
struct Question
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QStringList answers;
};

// The answers the window offers when the reader does not confirm a stop.
const QStringList stopAnswers = {QStringLiteral("Retry"), QStringLiteral("Stop Counting")};

// Where the test clock stands when a test begins. Expected values are worked out from it: export
// lines with 14:03:27.512;13.12.2026 and race folders named 20261213-140327. The milliseconds are
// not zero, so an export that dropped them would be noticed.
const QDateTime lapTime(QDate(2026, 12, 13), QTime(14, 3, 27, 512));
// The rider's tag in many tests. As text its four bytes read E2-00-34-12, which is the form in the
// export file and, for a tag without a start list, in the results.
const QByteArray tagE2 = QByteArray::fromHex("e2003412");

// The build hands the simulator's path over as a macro, so the tests start the program built with
// them and not one found on the search path.
const QString simulatorProgram = QStringLiteral(ZIRKULO_SIM);
// Generous: the simulator and the window share two loaded cores with
// other builds.
constexpr int patience = 60000;

// A loopback port nobody listens on: bound once, then let go.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    // Port 0 above lets the system choose. The number has to be read before close(), because a
    // server that no longer listens reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// zirkulo-sim's tags for a race that must count soon: two tags, a lap every
// two seconds or so, the same every run.
QStringList twoTagsLapping()
{
    return {QStringLiteral("--tags"), QStringLiteral("2"), QStringLiteral("--lap-seconds"), QStringLiteral("2"),
            QStringLiteral("--spread"), QStringLiteral("0.5"), QStringLiteral("--seed"), QStringLiteral("7")};
}
} // namespace

// QtTest runs the private slots in the order declared here and calls init() and cleanup() around
// each data row, so a row starts with a new window and an empty scratch folder. A slot ending in
// _data supplies the rows for the test of the same name.
class tst_Zirkulo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void versionText();
    void form();
    void raceBarShowsTheRace();
    void bibBoxPassesBibsAndTimes();
    void officialsDecideFromTheResults_data();
    void officialsDecideFromTheResults();
    void wavesStartFromTheMenu();
    void gunTimeEntered();
    void quitAsksDuringARace();
    void startAndStopByKey();
    void undoInTheRiderLapsDialog();
    void categoryChooserRanksInTheCategory();
    void unknownTagAssignedToABib();
    void unknownTagsListedBesideTheResults();
    void timeTrialNextStarterInTheRaceBar_data();
    void timeTrialNextStarterInTheRaceBar();
    void scoreboardRanksTheCategoryChosen();
    void passageTimeReachesTheRace_data();
    void passageTimeReachesTheRace();
    void raceControlPictures();
    void selectionStaysOnTheRiderWhenRanksChange();
    void firstStartGivesResultsTheRoom_data();
    void firstStartGivesResultsTheRoom();
    void windowKeepsItsLayout();
    void looksAsItsDesktopEntry();
    void tabOrder();
    void noReaderAtStart();
    void firstRunShowsDefaults();
    void defaultExportPath_data();
    void defaultExportPath();
    void gotReaderMakesItCurrent();
    void secondReaderCountsToo();
    void startSucceeds();
    void startFails_data();
    void startFails();
    void startStartsEveryReader_data();
    void startStartsEveryReader();
    void exportOpenFailureNamesFileAndReason();
    void startAgainAfterFailure_data();
    void startAgainAfterFailure();
    void eachStartEmptiesTable();
    void stopSucceeds();
    void stopFailureRetry();
    void stopFailureStopCounting();
    void readerLostWhileStopIsAsked();
    void stopFailureBoxMustBeAnswered();
    void lostReaderStopsWithoutMessage();
    void lostReaderNotCurrentChangesNothing();
    void lostReaderOthersCountOn_data();
    void lostReaderOthersCountOn();
    void lostReaderBackJoinsTheOthers();
    void eventsWhileStoppedChangeNothing();
    void exportLineBytes();
    void exportLinesFlushedWhileRunning();
    void twoRunsAppend();
    void emptyIdNotExported();
    void exportDeviceFull();
    void exportBacklogWrittenWhenDiskTakesAgain();
    void exportBacklogTriedOnceMoreAtStop();
    void exportBacklogNamedWhenWindowCloses();
    void lapNotWrittenWhileStopped();
    void runJournalsItsReads();
    void readQueuedBehindTickCountsAsJournalled();
    void clockStepIsJournalled();
    void journalStoppedWhenRunEnds_data();
    void journalStoppedWhenRunEnds();
    void secondStartMakesSecondRaceFolder();
    void journalRefusedCountingGoesOn();
    void refreshTicksAdvanceTable();
    void settingsRoundTrip();
    void settingsOutOfRange_data();
    void settingsOutOfRange();
    void openExportFile();
    void exportFileSuffix_data();
    void exportFileSuffix();
    void exportFileDialog_data();
    void exportFileDialog();
    void helpRequested_data();
    void helpRequested();
    void manualOpenerFails_data();
    void manualOpenerFails();
    void aboutAction();
    void screenshot();
    void connectToReaderMenu();
    void connectToReaderCancelled();
    void connectToReaderFails_data();
    void connectToReaderFails();
    void connectToReaderProposesLastAddress();
    void connectToReaderProposesCommandLineAddress();
    void connectToReaderDialog();
    void commandLineReaderConnectsOnceShown_data();
    void commandLineReaderConnectsOnceShown();
    void connectToSimulatorCountsLaps();
    void connectToAttachedReaderSaysItCounts_data();
    void connectToAttachedReaderSaysItCounts();
    void networkReaderLostAndConnectedAgain();
    void lostReaderDuringRaceWaits();
    void stopWhileWaitingForReader();
    void firstRunWritesNoRaceSettings();
    void lapTableFitsLongEpc();
    void networkReaderRetriedDuringRace();
    void tryNowReachesAReaderThatIsBack();
    void networkReaderRetriedWhileOthersCount();
    void llrpReaderBackAfterItsLinkDrops_data();
    void llrpReaderBackAfterItsLinkDrops();
    void liveResultsShowTheRace();
    void liveResultsChoiceKeptAndApplied();
    void liveResultsPortTaken();
    void timingPointsFromTheMenu();
    void llrpAntennasReachTheReader_data();
    void llrpAntennasReachTheReader();
    void llrpAntennasRefusedAreReported_data();
    void llrpAntennasRefusedAreReported();
    void llrpAntennasDialog();
    void llrpAntennasSentAgainWhenTheReaderIsBack();
    void antennaPointsFromTheMenu();
    void finishAndSplitReadersInOneWindow();
    void timingPointsChangedDuringRace();
    void resumedRaceKeepsItsSplits();
    void resumeOffersToSkipDamagedLines_data();
    void resumeOffersToSkipDamagedLines();

private:
    void createWindow();
    // Starts zirkulo-sim on a free loopback port; returns its address text
    // for the window, empty when it did not come up.
    // With pty the simulator sits on a pseudo terminal, and the address is
    // serial:PATH.
    QString startSimulator(QProcess &process, const QStringList &arguments, bool pty = false);
    bool restartSimulatorAt(QProcess &process, const QString &address, const QStringList &arguments);
    // The simulator as an LLRP reader of two antennas, attached to the
    // window; null when it did not come up or attach.
    LlrpReader *attachLlrpSimulator(QProcess &process, QString *address);
    void stopSimulator(QProcess &process);
    void triggerConnectToReader(const QString &answer);
    void announce(FakeReader *reader);
    void lose(FakeReader *reader);
    // The run stops on a lost reader, as it did before a race could wait.
    void plainStopOnLoss();
    // The lap table's steady clock runs with the test's time of day, so
    // that a refresh tick brings the race up to it.
    void followTestClock();
    void clickStart();
    void clickStop();
    void setExportPath(const QString &path);
    QByteArray exportContent() const;
    QString settingsFile() const;
    static QString docFile(const QString &name);
    // The window's own form first: dialogs it owns have their own label_N.
    template<typename T> T *child(const char *name) const
    {
        T *widget = window->centralWidget()->findChild<T *>(QLatin1String(name));
        if (!widget)
            widget = window->findChild<T *>(QLatin1String(name));
        // qFatal ends the whole run, so callers may use the result without a check. Where a widget
        // may rightly be absent, as the status labels may, the tests call findChild() themselves.
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    QString statusText() const;
    // A race with this start list (Tag;Bib;Name;Category;Wave lines after
    // the header), started with the fake reader.
    void startRaceWith(const QStringList &riders, const RaceSettings &length = RaceSettings(),
                       const QByteArray &header = "Tag;Bib;Name;Category;Wave");
    QString exportStatusText() const;
    QImage statusImage() const;
    QString journalStatusText() const;
    // The race folders beside the export file, oldest first.
    QStringList raceFolders() const;
    QImage expectedStatusImage(const QString &name) const;

    // Lives for the whole run and stands in for the user's home. What one test leaves here the
    // next one would find, which is why init() removes the settings file and defaultExportPath()
    // takes its Desktop folder away again.
    QTemporaryDir home;
    // New for each test or data row: the export file, the race folders beside it, start lists and
    // ground truths go here and vanish with it in cleanup().
    std::unique_ptr<QTemporaryDir> scratch;
    std::unique_ptr<Zirkulo> window;
    // The test owns it and the window gets a bare pointer through announce(), so the window has to
    // be deleted first.
    std::unique_ptr<FakeReader> reader;
    QList<Message> messages;
    // A question is added before it is answered, so an answer function can look at
    // questions.size() or questions.last() to tell which one it is dealing with.
    QList<Question> questions;
    // Answers each question; by default Stop Counting, so that no test can
    // loop on Retry.
    std::function<int()> answerQuestion;
    // Where the export file writes when a test puts it on a filling disk.
    FillingDisk disk;
    // The test's time of day. The clock functions read it afresh at each call, so moving it is
    // enough to date the next read; the state of the race follows at the next refresh() or read.
    QDateTime now;
    // init() picks the name, but the window does not know it until setExportPath() is called. A
    // test that leaves that out works with the window's default path.
    QString exportPath;
};

void tst_Zirkulo::initTestCase()
{
    QVERIFY(home.isValid());
    // Nothing here may touch the real home folder or settings.
    qputenv("HOME", home.path().toLocal8Bit());
    // These paths have to be in place before the first window is made, because a window shows its
    // stored settings as soon as it is set up.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
    QCoreApplication::setApplicationName(QStringLiteral("Zirkulo"));
    // The About box shows this text; aboutAction() expects it as Version 1.0.01a.
    versionString = makeVersionString(1, 0, 1);
}

// The order matters. The scratch folder comes first because exportPath lies in it, the settings
// file goes before the window is made so that the window starts from its defaults, and now is set
// back before the window's clock can ask for it.
void tst_Zirkulo::init()
{
    scratch.reset(new QTemporaryDir);
    QFile::remove(settingsFile());
    messages.clear();
    questions.clear();
    answerQuestion = nullptr;
    // A fresh disk has no room: the backlog tests see their first lap refused without setting
    // anything, and lift that by giving room a number of bytes.
    disk = FillingDisk();
    now = lapTime;
    exportPath = scratch->filePath(QStringLiteral("laps.csv"));
    reader.reset(new FakeReader(QStringLiteral("FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0")));
    createWindow();
}

void tst_Zirkulo::cleanup()
{
    // Left to themselves the members would go in reverse order of declaration, the reader before
    // the window that still points to it. Resetting them by hand puts the window first and the
    // folder with its open files last.
    window.reset();
    reader.reset();
    scratch.reset();
}

void tst_Zirkulo::createWindow()
{
    // The new window is constructed before reset() deletes the old one, so two exist for a moment,
    // while init() below runs after the old one is gone. Tests that want the old window away
    // before a new one is constructed call window.reset() first.
    window.reset(new Zirkulo);
    // A real box would run its own event loop and wait for a click that does not come. Tests that
    // also need the detail text replace this function by one with a fourth argument.
    window->setMessageFunction([this](QMessageBox::Icon icon, const QString &title, const QString &text) {
        messages.append({icon, title, text});
    });
    window->setQuestionFunction(
        [this](QMessageBox::Icon icon, const QString &title, const QString &text, const QStringList &answers) {
            questions.append({icon, title, text, answers});
            // The number returned is an index into the answers offered. Without an answer function
            // it is 1, the place of Stop Counting in stopAnswers; a question with other buttons
            // would be given its second one.
            return answerQuestion ? answerQuestion() : int(stopAnswers.indexOf(QStringLiteral("Stop Counting")));
        });
    window->findChild<TagTableModel *>()->setClock([this] { return now.toMSecsSinceEpoch(); });
    // Counted, never played: the tests need no sound server.
    window->sound()->setPlayFunction([](RaceSound::Sound) {});
    // Comes last, after the functions above are in place, so that a box or a sound during set-up
    // already goes to them.
    window->init(QStringList());
}

// The option is looked at when a reader goes, not when the run starts:
// lostReaderBackJoinsTheOthers() calls this in the middle of a run and the next losses follow it.
// Without this call a run that loses its last reader stays Running and waits.
void tst_Zirkulo::plainStopOnLoss()
{
    window->findChild<QAction *>(QStringLiteral("actionWaitForReader"))->setChecked(false);
}

void tst_Zirkulo::followTestClock()
{
    // The steady clock counts microseconds and the test clock milliseconds, hence the factor of
    // 1000. Both clocks then move together: adding 30 s to now also adds 30 s of race time.
    window->findChild<TagTableModel *>()->setSteadyClock([this] { return now.toMSecsSinceEpoch() * 1000; });
}

// The slot is looked up by name when the test runs, so renaming it or changing its argument type
// shows up here as a failed test and not as a compile error. The window has dealt with the reader
// by the time this returns.
void tst_Zirkulo::announce(FakeReader *r)
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "gotReader", Q_ARG(QkwoReaderInterface *, r)));
}

// Tells the window that the reader is gone but leaves the object alive. Tests go on to deliver
// reads from it, to see that they no longer count, or announce it again as a reader that was
// plugged back in.
void tst_Zirkulo::lose(FakeReader *r)
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "lostReader", Q_ARG(QkwoReaderInterface *, r)));
}

// A real click, so the button's state counts: a disabled Start button takes no click and no run
// begins.
void tst_Zirkulo::clickStart()
{
    QTest::mouseClick(child<QPushButton>("startPushButton"), Qt::LeftButton);
}

void tst_Zirkulo::clickStop()
{
    QTest::mouseClick(child<QPushButton>("stopPushButton"), Qt::LeftButton);
}

// Takes the operator's way, the path button and the file dialog, with the dialog's answer given.
// The settings box is disabled without a reader and during a run, so tests call this after
// announce() and before clickStart(). The function stays installed, hence path is captured by
// value.
void tst_Zirkulo::setExportPath(const QString &path)
{
    window->setSaveFileFunction([path](const QString &, const QString &, const QString &) { return path; });
    QTest::mouseClick(child<QToolButton>("pathToolButton"), Qt::LeftButton);
}

// Opens the file anew at each call and so sees what has really been flushed, not what the window
// still holds. A missing file and an empty one both give an empty array; tests that care about the
// difference ask QFile::exists().
QByteArray tst_Zirkulo::exportContent() const
{
    QFile file(exportPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Has to agree with the organisation and application names the window opens its settings with,
// below the folder given to QSettings::setPath() in initTestCase(). If they drift apart, init()
// removes the wrong file and settings leak from one test into the next.
QString tst_Zirkulo::settingsFile() const
{
    return home.filePath(QStringLiteral("settings/Dorvant/Zirkulo.ini"));
}

// Pictures for the documentation go beside the window's screenshot.
QString tst_Zirkulo::docFile(const QString &name)
{
    const QString folder = QFileInfo(QStringLiteral(ZIRKULO_SCREENSHOT_PATH)).path();
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

// Takes the first label with a text. The icon's label has none and is passed over, and the
// reader's line comes before the label of the export: exportDeviceFull() finds the reader's line
// here while the export label has text too.
QString tst_Zirkulo::statusText() const
{
    const QList<QLabel *> labels = window->statusBar()->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!label->text().isEmpty())
            return label->text();
    }
    return QString();
}

// A missing label counts as an empty text, so a test may ask before there has been something to
// report.
QString tst_Zirkulo::exportStatusText() const
{
    const QLabel *label = window->statusBar()->findChild<QLabel *>(QStringLiteral("exportStatusLabel"));
    return label ? label->text() : QString();
}

QString tst_Zirkulo::journalStatusText() const
{
    const QLabel *label = window->statusBar()->findChild<QLabel *>(QStringLiteral("journalStatusLabel"));
    return label ? label->text() : QString();
}

// The folder of races is named after the export file, laps.csv giving laps-races, and lies beside
// it. QDir::Time by itself puts the newest first; Reversed turns that round.
QStringList tst_Zirkulo::raceFolders() const
{
    const QDir races(scratch->filePath(QStringLiteral("laps-races")));
    QStringList folders;
    for (const QFileInfo &info : races.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed))
        folders.append(info.absoluteFilePath());
    return folders;
}

// Text labels give a null pixmap and are passed over, so this is the first label that really shows
// a picture. ReturnByValue picks the overload that hands out a copy and not a pointer.
QImage tst_Zirkulo::statusImage() const
{
    const QList<QLabel *> labels = window->statusBar()->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        if (!pixmap.isNull())
            return pixmap.toImage();
    }
    return QImage();
}

// The images are compared pixel by pixel, so the resource has to be scaled to the same 24 by 24
// and with the same transformation as in the window; a smoother one would change pixels and fail
// the comparison.
QImage tst_Zirkulo::expectedStatusImage(const QString &name) const
{
    return QPixmap(QStringLiteral(":/button/") + name)
        .scaled(24, 24, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .toImage();
}

QString tst_Zirkulo::startSimulator(QProcess &process, const QStringList &arguments, bool pty)
{
    // The simulator's error output goes straight to the test's own, which leaves its standard
    // output to be read for the line with the address.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free one, so several simulators can run side by side; the
    // number picked comes back in the line the simulator prints.
    const QStringList link = pty ? QStringList{QStringLiteral("--pty")}
                                 : QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    process.start(simulatorProgram, link + arguments);
    if (!process.waitForStarted(patience))
        return QString();
    QElapsedTimer timer;
    timer.start();
    // Waits in slices of 100 ms for a whole line, and gives up when patience runs out or the
    // simulator has ended, so that a simulator that fails at once does not cost a minute. Without
    // a line the match below fails and the address is empty.
    while (!process.canReadLine() && timer.elapsed() < patience && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    const QString line = QString::fromLocal8Bit(process.readLine());
    if (pty) {
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^pty (/dev/\\S+)\\n$")).match(line);
        return match.hasMatch() ? QStringLiteral("serial:") + match.captured(1) : QString();
    }
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^listening (127\\.0\\.0\\.1:\\d+)\\n$")).match(line);
    return match.hasMatch() ? QStringLiteral("tcp:") + match.captured(1) : QString();
}

// Where a stopped simulator listened, so that the window's retries of that
// address find the new one.
bool tst_Zirkulo::restartSimulatorAt(QProcess &process, const QString &address, const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString port = address.section(QLatin1Char(':'), -1);
    process.start(simulatorProgram, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:") + port} + arguments);
    // True means that the process runs, not that it listens yet. Callers leave that to the
    // window's repeated attempts, or wait for the line with the address where a single attempt has
    // to succeed.
    return process.waitForStarted(patience);
}

// The address is handed back even when the reader did not attach, and the process is the caller's
// to stop in both cases. Callers put a scope guard after this call and check the pointer after the
// guard, so a failed attach still ends the simulator.
LlrpReader *tst_Zirkulo::attachLlrpSimulator(QProcess &process, QString *address)
{
    *address = startSimulator(process, {QStringLiteral("--protocol"), QStringLiteral("llrp"),
                                        QStringLiteral("--antennas"), QStringLiteral("2")});
    if (address->isEmpty())
        return nullptr;
    address->replace(0, 3, QStringLiteral("llrp"));
    triggerConnectToReader(*address);
    // Null in two cases: the connection failed and there is no reader, or the current reader is of
    // another kind.
    return qobject_cast<LlrpReader *>(window->reader());
}

// Asks the process to end and kills it if it has not done so in time; the second wait collects a
// killed process. A process held by SIGSTOP does not act on the request, so tests that freeze one
// send SIGCONT first. The waits do not run the window's event loop, so the window hears of the
// lost connection some time after this returns.
void tst_Zirkulo::stopSimulator(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(patience))
        process.kill();
    process.waitForFinished(patience);
}

// trigger() goes through the whole attempt before it returns, so window->reader() and messages can
// be looked at right away. An empty answer stands for a cancelled dialog.
void tst_Zirkulo::triggerConnectToReader(const QString &answer)
{
    window->setAddressFunction([answer](const QString &) { return answer; });
    window->findChild<QAction *>(QStringLiteral("actionConnectToReader"))->trigger();
}

void tst_Zirkulo::versionText()
{
    // The third number is padded to two digits, so 1 becomes 01, while 42 below stays as it is.
    QCOMPARE(makeVersionString(1, 0, 1), QStringLiteral("1.0.01a"));
    QCOMPARE(makeVersionString(2, 13, 7), QStringLiteral("2.13.07a"));
    QCOMPARE(makeVersionString(1, 0, 42), QStringLiteral("1.0.42a"));
}

// Pins the names, texts, ranges and places of the form's widgets. The names matter as much as the
// looks, since child() finds the widgets by them in the other tests and would end the run over a
// renamed one.
void tst_Zirkulo::form()
{
    QCOMPARE(window->objectName(), QStringLiteral("Zirkulo"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Zirkulo"));
    QCOMPARE(window->size(), Zirkulo::defaultSize());
    QCOMPARE(window->moduleName().trimmed(), QStringLiteral("Zirkulo"));

    struct Spin { const char *name; int minimum; int maximum; int value; const char *suffix; };
    const Spin spins[] = {{"refreshRateSpinBox", 100, 5000, 500, " ms"},
                          {"attenuationSpinBox", 0, 15, 0, " steps"},
                          {"lostTimeSpinBox", 1, 999999999, 5, " sec"},
                          {"ignoreTimeSpinBox", 1, 999999999, 20, " sec"}};
    for (const Spin &spin : spins) {
        const QSpinBox *box = child<QSpinBox>(spin.name);
        QCOMPARE(box->minimum(), spin.minimum);
        QCOMPARE(box->maximum(), spin.maximum);
        QCOMPARE(box->suffix(), QString::fromLatin1(spin.suffix));
    }

    const QList<QPair<const char *, const char *>> labels = {
        {"label_6", "View Refresh Rate:"}, {"label_5", "Reader Attenuation:"}, {"label_2", "Export Path:"},
        {"label_3", "Lost Time:"}, {"label_4", "Ignore Time:"}};
    for (const auto &label : labels)
        QCOMPARE(child<QLabel>(label.first)->text(), QString::fromLatin1(label.second));

    const QList<QPair<const char *, const char *>> boxes = {
        {"groupBox", "View"}, {"groupBox_2", "Reader"}, {"groupBox_3", "Export"}, {"groupBox_4", "Lap Detection"}};
    for (const auto &box : boxes) {
        QCOMPARE(child<QGroupBox>(box.first)->title(), QString::fromLatin1(box.second));
        QVERIFY(child<QGroupBox>(box.first)->isFlat());
        // The boxes sit directly in settingsGroupBox, so disabling that one box, as the window
        // does during a run, disables their contents with it.
        QCOMPARE(child<QGroupBox>(box.first)->parentWidget(), child<QGroupBox>("settingsGroupBox"));
    }
    QCOMPARE(child<QGroupBox>("settingsGroupBox")->title(), QStringLiteral("Settings"));
    QCOMPARE(child<QGroupBox>("settingsGroupBox")->maximumWidth(), 300);
    QVERIFY(child<QLineEdit>("exportPathLineEdit")->isReadOnly());
    QCOMPARE(child<QToolButton>("pathToolButton")->text(), QStringLiteral("..."));

    for (const char *name : {"startPushButton", "stopPushButton"}) {
        QCOMPARE(child<QPushButton>(name)->maximumWidth(), 75);
        QVERIFY(!child<QPushButton>(name)->icon().isNull());
    }
    QCOMPARE(child<QPushButton>("startPushButton")->text(), QStringLiteral("Start"));
    QCOMPARE(child<QPushButton>("stopPushButton")->text(), QStringLiteral("Stop"));

    const QTableView *view = child<QTableView>("tagTableView");
    QVERIFY(view->isSortingEnabled());
    QVERIFY(view->horizontalHeader()->stretchLastSection());
    QVERIFY(view->verticalHeader()->isHidden());
    QCOMPARE(view->verticalHeader()->defaultSectionSize(), 25);

    const QGridLayout *grid = child<QGridLayout>("gridLayout");
    QCOMPARE(grid->spacing(), 6);
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(grid->indexOf(child<QTableView>("tagTableView")), &row, &column, &rowSpan, &columnSpan);
    // The lap table fills rows 0 to 3 of the left column; the right column has the picture in row
    // 0 and the settings below it. A span of less than four rows would leave the table shorter
    // than the column beside it.
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({0, 0, 4, 1}));
    grid->getItemPosition(grid->indexOf(child<QLabel>("label")), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QList<int>({row, column}), QList<int>({0, 1}));
    QVERIFY(!child<QLabel>("label")->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(child<QLabel>("label")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    // The settings scroll in their place, so that the panel can give way.
    auto *settingsScroll = child<QScrollArea>("settingsScrollArea");
    QCOMPARE(settingsScroll->widget(), child<QGroupBox>("settingsGroupBox"));
    grid->getItemPosition(grid->indexOf(settingsScroll), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QList<int>({row, column}), QList<int>({1, 1}));
    QCOMPARE(child<QVBoxLayout>("verticalLayout_2")->contentsMargins(), QMargins(11, 11, 11, 11));
    QCOMPARE(child<QHBoxLayout>("horizontalLayout_2")->spacing(), 6);

    const QMenu *menu = child<QMenu>("menu");
    QCOMPARE(menu->title(), QStringLiteral("?"));
    const QList<QAction *> actions = menu->actions();
    // The separator counts as an action too: three entries and the line after the first of them.
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions.at(0)->objectName(), QStringLiteral("actionUserManual"));
    QVERIFY(actions.at(1)->isSeparator());
    QCOMPARE(actions.at(2)->objectName(), QStringLiteral("actionQt"));
    QCOMPARE(actions.at(3)->objectName(), QStringLiteral("actionAbout"));
    QCOMPARE(actions.at(0)->text(), QStringLiteral("User Manual"));
    QCOMPARE(actions.at(2)->text(), QStringLiteral("Qt"));
    QCOMPARE(actions.at(3)->text(), QStringLiteral("About"));
    for (int i : {0, 2, 3})
        QVERIFY(!actions.at(i)->icon().isNull());
    QCOMPARE(window->toolBarArea(child<QToolBar>("mainToolBar")), Qt::TopToolBarArea);
    QVERIFY(child<QToolBar>("mainToolBar")->actions().isEmpty());
}

// Loads the start list and the race length before Start, because a race takes both over when it
// begins. The steady clock is switched to the test's for the same reason: race time then starts at
// now. A failed check in here ends this helper and not the test that called it, though the test is
// still marked as failed.
void tst_Zirkulo::startRaceWith(const QStringList &riders, const RaceSettings &length, const QByteArray &header)
{
    const QString path = scratch->filePath(QStringLiteral("startlist.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A line E2-00-00-01;1;Ann;Open; has an empty last field, so Ann belongs to no wave. A caller
    // that names another column in the header, such as Start, uses that last field for it.
    file.write(header + '\n' + riders.join(QLatin1Char('\n')).toUtf8() + '\n');
    file.close();
    QVERIFY(window->loadStartList(path));
    window->setRaceLength(length);
    followTestClock();
    // A test may start several races in one window, as raceControlPictures() does; the reader is
    // then attached already and must not be announced a second time.
    if (!window->attachedReaders().contains(reader.get()))
        announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    QVERIFY(window->currentRace() && window->currentRace()->isStarted());
}

// Follows a race of two laps with Ann and Bea on the course. Ann is read 1, 61 and 121 s after the
// start, Bea at 1, 126 and 156 s, so the leader finishes at 121 s while Bea is still out, and the
// last rider is in at 156 s.
void tst_Zirkulo::raceBarShowsTheRace()
{
    // The dock positions compared further down mean something once the window has been laid out,
    // which takes a window that is really shown.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    RaceSettings length;
    length.length = RaceSettings::Laps;
    length.laps = 2;
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;"), QStringLiteral("E2-00-00-02;2;Bea;Open;"),
                   QStringLiteral("E2-00-00-03;3;Cid;Open;")},
                  length);
    const auto *barDock = child<QDockWidget>("raceBarDock");
    const auto *results = child<QDockWidget>("resultsDock");
    // Above the results, and no way to close it by mistake.
    QTRY_VERIFY_WITH_TIMEOUT(barDock->isVisible(), 10000);
    QCOMPARE(barDock->features(), QDockWidget::NoDockWidgetFeatures);
    QVERIFY(barDock->geometry().bottom() < results->geometry().top());
    QCOMPARE(window->raceBar()->statusText(), QStringLiteral("2 laps to go"));

    now = now.addSecs(1);
    reader->deliver(QByteArray::fromHex("e2000001"));
    reader->deliver(QByteArray::fromHex("e2000002"));
    window->raceSession()->refresh();
    now = now.addSecs(60);
    reader->deliver(QByteArray::fromHex("e2000001"));
    window->raceSession()->refresh();
    // The bar is brought up to date from the event loop, so the first look after a refresh() has
    // to wait; once the status is right, the clock beside it can be compared directly.
    QTRY_COMPARE_WITH_TIMEOUT(window->raceBar()->statusText(), QStringLiteral("Last lap"), 10000);
    QCOMPARE(window->raceBar()->clockText(), QStringLiteral("1:01"));
    // The scoreboard says the same.
    window->findChild<QAction *>(QStringLiteral("actionScoreboard"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window->scoreboard()->raceStatusText(), QStringLiteral("Last lap"), 10000);

    now = now.addSecs(60);
    reader->deliver(QByteArray::fromHex("e2000001"));
    window->raceSession()->refresh();
    // Bea is still out; Cid, never seen at the line, is not on the course.
    const QString finish = QStringLiteral("Leader finished at %1 \u00b7 1 still on course")
                               .arg(now.toString(QStringLiteral("HH:mm:ss")));
    QTRY_COMPARE_WITH_TIMEOUT(window->raceBar()->statusText(), finish, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window->scoreboard()->raceStatusText(), finish, 10000);
    // Bea in too, her two laps done: the clocks stop at her finish and stay there.
    for (const int seconds : {5, 30}) {
        now = now.addSecs(seconds);
        reader->deliver(QByteArray::fromHex("e2000002"));
        window->raceSession()->refresh();
    }
    QTRY_VERIFY_WITH_TIMEOUT(window->raceBar()->statusText().endsWith(QStringLiteral("All riders finished")), 10000);
    const QString stopped = window->raceBar()->clockText();
    // 1 + 60 + 60 + 5 + 30 s after the start, which is 156 s.
    QCOMPARE(stopped, QStringLiteral("2:36"));
    QTRY_COMPARE_WITH_TIMEOUT(window->scoreboard()->raceClockText(), stopped, 10000);
    // Ninety seconds more without a read: a clock that still ran would now show 4:06.
    now = now.addSecs(90);
    window->raceSession()->refresh();
    QCOMPARE(window->raceBar()->clockText(), stopped);
    QCOMPARE(window->scoreboard()->raceClockText(), stopped);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+:\\d\\d$")).match(window->scoreboard()->raceClockText()).hasMatch());
    QVERIFY(window->raceBar()->grab().save(docFile(QStringLiteral("race-bar.png")), "PNG"));
}

// Key presses reach a widget by way of the active window and its focus, so the window has to be
// shown and made active before the keys mean something.
void tst_Zirkulo::bibBoxPassesBibsAndTimes()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;"), QStringLiteral("E2-00-00-02;2;Bea;Open;")});
    QLineEdit *bib = window->raceBar()->bibEdit();
    // F2 from anywhere in the window, and "/" as well.
    window->resultsView()->setFocus();
    QTest::keyClick(window->resultsView(), Qt::Key_F2);
    QTRY_VERIFY_WITH_TIMEOUT(bib->hasFocus(), 10000);
    // The focus is taken away again first; otherwise the box would still have it from F2 and the
    // slash would prove nothing.
    window->resultsView()->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(!bib->hasFocus(), 10000);
    QTest::keyClick(window->resultsView(), Qt::Key_Slash);
    QTRY_VERIFY_WITH_TIMEOUT(bib->hasFocus(), 10000);
    // The slash moves the focus and is used up by that; had it reached the box as well, it would
    // stand in front of the bib typed next.
    QCOMPARE(bib->text(), QString());

    now = now.addSecs(30);
    QTest::keyClicks(bib, QStringLiteral("1"));
    QTest::keyClick(bib, Qt::Key_Return);
    // Return gives bib 1 a passage at the time of the key press, marked as added by hand and not
    // read from a tag. The box is emptied for the next bib, which it is not when the bib is
    // refused.
    QCOMPARE(window->currentRace()->rider(QStringLiteral("1")).passages.size(), 1);
    QCOMPARE(window->currentRace()->rider(QStringLiteral("1")).passages.first().source, RacePassage::Added);
    QCOMPARE(bib->text(), QString());

    // A bib the race does not know stays in the box, and the status bar says why.
    QTest::keyClicks(bib, QStringLiteral("99"));
    QTest::keyClick(bib, Qt::Key_Return);
    QCOMPARE(bib->text(), QStringLiteral("99"));
    QVERIFY2(window->statusBar()->currentMessage().contains(QStringLiteral("99 is not on the start list")),
             qPrintable(window->statusBar()->currentMessage()));
    bib->clear();

    // Space: a time now; the bib typed next is that time's.
    now = now.addSecs(5);
    QTest::keyClick(bib, Qt::Key_Space);
    // A loose time is a passage whose rider is not known yet. The bar selects the one just taken,
    // so that the next bib entered goes to it.
    const QVector<RaceLooseTime> loose = window->currentRace()->looseTimes();
    QCOMPARE(loose.size(), 1);
    QCOMPARE(window->raceBar()->selectedLooseTime(), loose.first().id);
    // Seven seconds go by between taking the time and typing the bib, so the comparison with the
    // loose time's atMs tells the two apart: Bea's passage must carry the time of the space bar,
    // not that of Return.
    now = now.addSecs(7);
    QTest::keyClicks(bib, QStringLiteral("2"));
    QTest::keyClick(bib, Qt::Key_Return);
    QVERIFY(window->currentRace()->looseTimes().isEmpty());
    const RaceRiderLaps bea = window->currentRace()->rider(QStringLiteral("2"));
    QCOMPARE(bea.passages.size(), 1);
    QCOMPARE(bea.passages.first().atMs, loose.first().atMs);
    // 0 stands for no loose time selected. A bib typed now would again be given the present time.
    QCOMPARE(window->raceBar()->selectedLooseTime(), 0);
    // The button takes a time too.
    QTest::mouseClick(window->raceBar()->findChild<QPushButton *>(QStringLiteral("timeButton")), Qt::LeftButton);
    QCOMPARE(window->currentRace()->looseTimes().size(), 1);
}

// The status is kept as an int because a column needs a type known to Qt's meta-type system. A
// penalty is typed as minutes and seconds, 0:30 giving 30000 ms, and with a minus sign it is a
// bonus: -1:00 gives -60000. The penalty action asks twice, for the time and then the reason,
// while the others ask for a reason only.
void tst_Zirkulo::officialsDecideFromTheResults_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<qint64>("penaltyMs");
    QTest::newRow("DNS") << "actionNotStarted" << QStringList{QStringLiteral("no show")}
                         << int(RaceRiderLaps::NotStarted) << "no show" << qint64(0);
    QTest::newRow("DNF") << "actionNotFinished" << QStringList{QStringLiteral("crash")}
                         << int(RaceRiderLaps::NotFinished) << "crash" << qint64(0);
    QTest::newRow("DSQ") << "actionDisqualified" << QStringList{QStringLiteral("outside help")}
                         << int(RaceRiderLaps::Disqualified) << "outside help" << qint64(0);
    QTest::newRow("penalty") << "actionPenalty" << QStringList{QStringLiteral("0:30"), QStringLiteral("cut")}
                             << int(RaceRiderLaps::Racing) << "" << qint64(30000);
    QTest::newRow("bonus") << "actionPenalty" << QStringList{QStringLiteral("-1:00"), QStringLiteral("sprint")}
                           << int(RaceRiderLaps::Racing) << "" << qint64(-60000);
    // An empty reason means that the dialog was cancelled, so no status is set and the rider goes
    // on racing.
    QTest::newRow("DNF cancelled") << "actionNotFinished" << QStringList{QString()} << int(RaceRiderLaps::Racing)
                                   << "" << qint64(0);
}

void tst_Zirkulo::officialsDecideFromTheResults()
{
    QFETCH(QString, action);
    QFETCH(QStringList, answers);
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;"), QStringLiteral("E2-00-00-02;2;Bea;Open;")});
    now = now.addSecs(1);
    reader->deliver(QByteArray::fromHex("e2000002"));
    window->raceSession()->refresh();
    // The actions work on the rider selected in the results, so without this line they would have
    // no one to decide about.
    QVERIFY(window->selectRider(QStringLiteral("2")));
    // Hands out the answers in order. That the list is empty after the trigger shows that the
    // action asked at least as often as there are answers; a further question gets an empty one,
    // as if cancelled.
    window->setTextFunction([&answers](const QString &, const QString &, const QString &) {
        return answers.isEmpty() ? QString() : answers.takeFirst();
    });
    auto *decision = window->findChild<QAction *>(action);
    QVERIFY(decision);
    QVERIFY(decision->isEnabled());
    decision->trigger();
    QVERIFY(answers.isEmpty());
    const RaceRiderLaps bea = window->currentRace()->rider(QStringLiteral("2"));
    QTEST(int(bea.status), "status");
    QTEST(bea.statusReason, "reason");
    QTEST(bea.penaltyMs, "penaltyMs");
    // The rider's row says so at once.
    const RaceResultRow row = window->resultsModel()->rowAt(window->resultsModel()->rowOfKey(QStringLiteral("2")));
    QTEST(int(row.status), "status");
    QTEST(row.penaltyMs, "penaltyMs");
}

// The last field of the start list names each rider's wave. The race itself is started by
// startRaceWith(), the waves not yet; a wave's own start is then taken from the clock when its
// menu entry is used.
void tst_Zirkulo::wavesStartFromTheMenu()
{
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;Elite"), QStringLiteral("E2-00-00-02;2;Bea;Open;Hobby")});
    auto *menu = window->findChild<QMenu *>(QStringLiteral("menuStartWave"));
    QVERIFY(menu);
    const auto waveTexts = [menu] {
        // The entries are put together when the menu is about to open. A test does not open it, so
        // the signal is sent by hand before the texts are read; without that the list would be the
        // one from the last time.
        emit menu->aboutToShow();
        QStringList texts;
        for (const QAction *a : menu->actions())
            texts << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" [off]"));
        return texts;
    };
    QCOMPARE(waveTexts(), QStringList({QStringLiteral("Elite"), QStringLiteral("Hobby")}));
    // A wave that has not started shows a dash in place of its time.
    QCOMPARE(window->raceBar()->clockText(), QStringLiteral("Elite -  Hobby -"));
    now = now.addSecs(10);
    window->findChild<QAction *>(QStringLiteral("actionStartWave_Elite"))->trigger();
    QCOMPARE(window->currentRace()->waveStartMs(QStringLiteral("Elite")), now.toMSecsSinceEpoch());
    QCOMPARE(waveTexts(), QStringList({QStringLiteral("Elite (started %1) [off]").arg(now.toString(QStringLiteral("HH:mm:ss"))),
                                       QStringLiteral("Hobby")}));
    // -1 stands for a wave that has not started. Starting Elite must leave Hobby alone.
    QCOMPARE(window->currentRace()->waveStartMs(QStringLiteral("Hobby")), qint64(-1));
}

// The race starts at 14:03:27.512, and the operator enters 14:02:57 as the real gun time. The
// entry has no date, so the race's day is used, and the riders' clock then reads the difference of
// 30.512 s, shown as 0:30.
void tst_Zirkulo::gunTimeEntered()
{
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;")});
    QString proposed;
    window->setTextFunction([&proposed](const QString &, const QString &, const QString &proposal) {
        proposed = proposal;
        return QStringLiteral("14:02:57");
    });
    window->findChild<QAction *>(QStringLiteral("actionSetGunTime"))->trigger();
    // The dialog proposes the start as it was recorded, with milliseconds, so that leaving the
    // text as it is changes nothing by accident.
    QCOMPARE(proposed, QStringLiteral("14:03:27.512"));
    QCOMPARE(window->currentRace()->gunMs(), QDateTime(lapTime.date(), QTime(14, 2, 57)).toMSecsSinceEpoch());
    // The clock runs from the gun entered.
    window->raceSession()->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window->raceBar()->clockText(), QStringLiteral("0:30"), 10000);
}

void tst_Zirkulo::quitAsksDuringARace()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;")});
    auto *quit = window->findChild<QAction *>(QStringLiteral("actionQuit"));
    QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL + Qt::Key_Q));
    // The answers are Quit and Cancel in this order, so 1 cancels and the 0 further down quits.
    // The order is checked below, since swapping the buttons would turn the meaning of these
    // numbers round.
    answerQuestion = [] { return 1; };
    quit->trigger();
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.first().answers, QStringList({QStringLiteral("Quit"), QStringLiteral("Cancel")}));
    QVERIFY(window->isVisible());
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    answerQuestion = [] { return 0; };
    quit->trigger();
    QVERIFY(!window->isVisible());
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    // Stopped, it goes without a question.
    window->show();
    quit->trigger();
    // Still the two questions from the running race: the third trigger met a stopped window and
    // asked nothing.
    QCOMPARE(questions.size(), 2);
    QVERIFY(!window->isVisible());
}

void tst_Zirkulo::startAndStopByKey()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    announce(reader.get());
    setExportPath(exportPath);
    QCOMPARE(window->findChild<QAction *>(QStringLiteral("actionNewRace"))->shortcuts(),
             QList<QKeySequence>({QKeySequence(QKeySequence::New), QKeySequence(Qt::Key_F5)}));
    auto *stopAction = window->findChild<QAction *>(QStringLiteral("actionStopRace"));
    QVERIFY(!stopAction->isEnabled());
    // The key goes to the results view and not to a button, which shows that the shortcut works
    // from wherever the focus is in the window.
    QTest::keyClick(window->resultsView(), Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(window->currentRunState(), Zirkulo::Running, 10000);
    QVERIFY(stopAction->isEnabled());
    QTest::keyClick(window->resultsView(), Qt::Key_F6);
    QTRY_COMPARE_WITH_TIMEOUT(window->currentRunState(), Zirkulo::Stopped, 10000);
    QVERIFY(!stopAction->isEnabled());
    // The menus have their keys too.
    for (const QAction *menu : window->menuBar()->actions()) {
        // The ampersand marks the letter that opens a menu together with Alt. The menu titled with
        // a question mark has no letter to mark and is left out.
        if (menu->text() != QLatin1String("?"))
            QVERIFY2(menu->text().contains(QLatin1Char('&')), qPrintable(menu->text()));
    }
}

// The dialog and the scoreboard are windows of their own, and a shortcut of the main window does
// not fire while one of them is active. Undo and redo therefore have to be checked in each: the
// lap added by hand goes from one passage to none, comes back, and goes again from the scoreboard.
void tst_Zirkulo::undoInTheRiderLapsDialog()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;")});
    QVERIFY(window->selectRider(QStringLiteral("1")));
    now = now.addSecs(20);
    QVERIFY(window->addLapNow(QStringLiteral("1")));
    window->findChild<QAction *>(QStringLiteral("actionRiderLaps"))->trigger();
    auto *dialog = window->findChild<QDialog *>(QStringLiteral("riderLapsDialog"));
    QVERIFY(dialog && dialog->isVisible());
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keySequence(dialog, QKeySequence::Undo);
    QTRY_COMPARE_WITH_TIMEOUT(window->currentRace()->rider(QStringLiteral("1")).passages.size(), 0, 10000);
    // The redo keys differ from platform to platform, so they are taken from the action itself.
    QTest::keySequence(dialog, window->findChild<QAction *>(QStringLiteral("actionRedo"))->shortcut());
    QTRY_COMPARE_WITH_TIMEOUT(window->currentRace()->rider(QStringLiteral("1")).passages.size(), 1, 10000);
    // And from the scoreboard.
    window->findChild<QAction *>(QStringLiteral("actionScoreboard"))->trigger();
    QWidget *board = window->scoreboard();
    QApplication::setActiveWindow(board);
    QVERIFY(QTest::qWaitForWindowActive(board));
    QTest::keySequence(board, QKeySequence::Undo);
    QTRY_COMPARE_WITH_TIMEOUT(window->currentRace()->rider(QStringLiteral("1")).passages.size(), 0, 10000);
}

// After three rounds Bea has been read three times, Cid twice and Ann once, which makes 2, 1 and 0
// laps. Over the whole field that ranks 2, 3, 1; within Open, Cid leads and Ann is one lap behind
// him rather than two behind Bea.
void tst_Zirkulo::categoryChooserRanksInTheCategory()
{
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;"), QStringLiteral("E2-00-00-02;2;Bea;Masters;"),
                   QStringLiteral("E2-00-00-03;3;Cid;Open;")});
    for (int lap = 0; lap < 3; ++lap) {
        now = now.addSecs(30);
        // Bea leads the field, Cid the Open riders.
        reader->deliver(QByteArray::fromHex("e2000002"));
        if (lap < 2)
            reader->deliver(QByteArray::fromHex("e2000003"));
        if (lap < 1)
            reader->deliver(QByteArray::fromHex("e2000001"));
        window->raceSession()->refresh();
    }
    auto *combo = child<QComboBox>("categoryCombo");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    // The categories follow All in the order in which the start list first names them.
    QCOMPARE(items, QStringList({QStringLiteral("All"), QStringLiteral("Open"), QStringLiteral("Masters")}));
    // The view's own model is what the operator sees, with the category applied;
    // window->resultsModel() still has the whole field, which is why rowAt() and rowOfKey()
    // further down work whatever is chosen.
    const QAbstractItemModel *shown = window->resultsView()->model();
    // Watches the model while rows are added and moved and ends the run at the first signal or
    // index that breaks the rules for Qt models. Such a mistake would otherwise surface later, as
    // a view with stale rows.
    QAbstractItemModelTester tester(window->resultsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto column = [shown](int column) {
        QStringList texts;
        for (int row = 0; row < shown->rowCount(); ++row)
            texts << shown->index(row, column).data().toString();
        return texts;
    };
    QCOMPARE(column(RaceResultsModel::Bib), QStringList({"2", "3", "1"}));
    combo->setCurrentIndex(1);
    // Ranked in the category, against its own leader.
    QCOMPARE(column(RaceResultsModel::Bib), QStringList({"3", "1"}));
    QCOMPARE(column(RaceResultsModel::Rank), QStringList({"1", "2"}));
    QCOMPARE(column(RaceResultsModel::Gap), QStringList({"", "+1 lap"}));
    // It stays chosen as the race goes on.
    now = now.addSecs(30);
    reader->deliver(QByteArray::fromHex("e2000001"));
    window->raceSession()->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window->resultsModel()->rowAt(window->resultsModel()->rowOfKey("1")).laps, 1, 10000);
    QCOMPARE(combo->currentText(), QStringLiteral("Open"));
    // Bea's row is left out here although she is still in the race and was not read this time.
    QCOMPARE(shown->rowCount(), 2);
    combo->setCurrentIndex(0);
    QCOMPARE(column(RaceResultsModel::Bib), QStringList({"2", "3", "1"}));
}

// A tag that is not on the start list is ranked under a key of its own until somebody says whose
// it is. Two reads 30 s apart make two passages, which must all move to the rider the tag is given
// to.
void tst_Zirkulo::unknownTagAssignedToABib()
{
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;"), QStringLiteral("E2-00-00-02;2;Bea;Open;")});
    const QByteArray spare = QByteArray::fromHex("e2000099");
    for (int lap = 0; lap < 2; ++lap) {
        now = now.addSecs(30);
        reader->deliver(spare);
        window->raceSession()->refresh();
    }
    const QString key = Race::unknownKey(spare);
    RaceResultsModel *results = window->resultsModel();
    QTRY_VERIFY_WITH_TIMEOUT(results->rowOfKey(key) >= 0, 10000);
    QVERIFY(results->rowAt(results->rowOfKey(key)).shownUnranked);
    auto *assign = window->findChild<QAction *>(QStringLiteral("actionAssignTag"));
    QVERIFY(window->selectRider(QStringLiteral("1")));
    // The action is for rows of unknown tags: with Ann selected, who has a bib, there is nothing
    // to assign.
    QVERIFY(!assign->isEnabled());
    QVERIFY(window->selectRider(key));
    QVERIFY(assign->isEnabled());

    // A bib the race does not have: the status bar says so, nothing moves.
    QStringList answers = {QStringLiteral("77"), QStringLiteral("2")};
    window->setTextFunction([&answers](const QString &, const QString &, const QString &) { return answers.takeFirst(); });
    assign->trigger();
    QVERIFY2(window->statusBar()->currentMessage().contains(QStringLiteral("77")),
             qPrintable(window->statusBar()->currentMessage()));
    QVERIFY(results->rowOfKey(key) >= 0);
    assign->trigger();
    QVERIFY(answers.isEmpty());
    // The tag's passages are Bea's now, and the tag's row is gone.
    QCOMPARE(window->currentRace()->rider(QStringLiteral("2")).passages.size(), 2);
    // -1 stands for no such row. The passages were moved and not copied, so the tag cannot stay
    // behind as a second rider.
    QCOMPARE(results->rowOfKey(key), -1);
    // The row that was selected is gone, so the selection goes to the rider who took over the
    // passages.
    QCOMPARE(window->selectedRider(), QStringLiteral("2"));
}

// The spare tag is read in both rounds, 30 and 60 s after the start, and the stray one in the
// first round only. The list must therefore give the spare two passages with the later time and
// the stray one passage with the earlier time, 30 s before now.
void tst_Zirkulo::unknownTagsListedBesideTheResults()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;"), QStringLiteral("E2-00-00-02;2;Bea;Open;")});
    const QByteArray spare = QByteArray::fromHex("e2000099");
    const QByteArray stray = QByteArray::fromHex("e2000098");
    for (int lap = 0; lap < 2; ++lap) {
        now = now.addSecs(30);
        reader->deliver(spare);
        reader->deliver(QByteArray::fromHex("e2000001"));
        if (lap == 0)
            reader->deliver(stray);
        window->raceSession()->refresh();
    }
    const QString spareKey = Race::unknownKey(spare);
    const QString strayKey = Race::unknownKey(stray);
    UnknownTagsModel *unknown = window->unknownTagsModel();
    QAbstractItemModelTester tester(unknown, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Puts a row into one text, tag, number of passages and time last seen, so that the content
    // and the order of the list are compared in one step.
    const auto listed = [unknown] {
        QStringList rows;
        for (int row = 0; row < unknown->rowCount(); ++row)
            rows << unknown->index(row, UnknownTagsModel::Tag).data().toString() + QLatin1Char(' ')
                        + unknown->index(row, UnknownTagsModel::Passages).data().toString() + QLatin1Char(' ')
                        + unknown->index(row, UnknownTagsModel::LastSeen).data().toString();
        return rows;
    };
    // In order of their first read, the riders of the start list not among them.
    const QString lastLap = now.toString(QStringLiteral("HH:mm:ss"));
    const QString firstLap = now.addSecs(-30).toString(QStringLiteral("HH:mm:ss"));
    // The brackets around the lists are needed: the preprocessor would otherwise take the commas
    // inside the braces for further arguments of the macro.
    QTRY_COMPARE_WITH_TIMEOUT(listed(), (QStringList{spareKey + QStringLiteral(" 2 ") + lastLap,
                                                     strayKey + QStringLiteral(" 1 ") + firstLap}),
                              10000);
    auto *dock = child<QDockWidget>("unknownTagsDock");
    QCOMPARE(dock->windowTitle(), QStringLiteral("Unknown Tags (2)"));
    // A tab beside the results, one click away.
    QVERIFY(window->tabifiedDockWidgets(child<QDockWidget>("resultsDock")).contains(dock));

    auto *assign = child<QPushButton>("assignTagButton");
    QVERIFY(!assign->isEnabled());
    // The button goes by the selection in this list and not by the one in the results, so it stays
    // disabled until a row here is selected.
    window->unknownTagsView()->selectRow(unknown->rowOfKey(spareKey));
    QVERIFY(assign->isEnabled());
    QStringList asked;
    window->setTextFunction([&asked](const QString &, const QString &label, const QString &) {
        asked << label;
        return QStringLiteral("2");
    });
    QTest::mouseClick(assign, Qt::LeftButton);
    QCOMPARE(asked.size(), 1);
    // The question has to name the tag, since the operator may have several unknown ones before
    // him.
    QVERIFY2(asked.first().contains(spareKey), qPrintable(asked.first()));
    // Its passages are Bea's now, and it is off the list.
    QCOMPARE(window->currentRace()->rider(QStringLiteral("2")).passages.size(), 2);
    QCOMPARE(listed(), QStringList{strayKey + QStringLiteral(" 1 ") + firstLap});
    QCOMPARE(dock->windowTitle(), QStringLiteral("Unknown Tags (1)"));
    QCOMPARE(window->selectedRider(), QStringLiteral("2"));

    // Undone, it is back, with its passages.
    window->findChild<QAction *>(QStringLiteral("actionUndo"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(unknown->rowCount(), 2, 10000);
    QCOMPARE(unknown->tagAt(unknown->rowOfKey(spareKey)).passages, 2);
    QCOMPARE(window->currentRace()->rider(QStringLiteral("2")).passages.size(), 0);
    QCOMPARE(dock->windowTitle(), QStringLiteral("Unknown Tags (2)"));
}

// Anna starts 30 s, Bo 60 s and Cid 0 s after the race. After 7.5 s Anna has 22.5 s to go, shown
// as 0:23, so a part of a second counts as a whole one. At exactly 30 s she has started and Bo is
// next, with 30 s left; at 60 s nobody is left.
void tst_Zirkulo::timeTrialNextStarterInTheRaceBar_data()
{
    QTest::addColumn<int>("afterMs"); // after the race's start
    QTest::addColumn<QString>("status");
    QTest::newRow("at the start") << 0 << "Next start: 12 Anna Berg in 0:30";
    QTest::newRow("counting down") << 7500 << "Next start: 12 Anna Berg in 0:23";
    QTest::newRow("her start: the one after") << 30000 << "Next start: 7 Bo Lind in 0:30";
    QTest::newRow("the last one gone") << 60000 << "All riders started";
}

void tst_Zirkulo::timeTrialNextStarterInTheRaceBar()
{
    QFETCH(int, afterMs);
    // The riders are listed neither by bib nor by start time, so the bar has to find the next
    // starter by the start times and not by the order of the list.
    startRaceWith({QStringLiteral("E2-00-00-01;12;Anna Berg;Open;+0:30"),
                   QStringLiteral("E2-00-00-02;7;Bo Lind;Open;+1:00"),
                   QStringLiteral("E2-00-00-03;3;Cid Ost;Open;+0:00")},
                  RaceSettings(), "Tag;Bib;Name;Category;Start");
    window->findChild<QAction *>(QStringLiteral("actionScoreboard"))->trigger();
    now = now.addMSecs(afterMs);
    window->raceSession()->refresh();
    QFETCH(QString, status);
    QTRY_COMPARE_WITH_TIMEOUT(window->raceBar()->statusText(), status, 10000);
    // The board says the same to the riders waiting at the start.
    QTRY_COMPARE_WITH_TIMEOUT(window->scoreboard()->raceStatusText(), status, 10000);
}

// The same field and reads as in categoryChooserRanksInTheCategory(): Bea with 2 laps, Cid with 1
// and Ann with none. The board has a category of its own, and choosing it there must leave the
// window's results alone.
void tst_Zirkulo::scoreboardRanksTheCategoryChosen()
{
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;"), QStringLiteral("E2-00-00-02;2;Bea;Masters;"),
                   QStringLiteral("E2-00-00-03;3;Cid;Open;")});
    window->findChild<QAction *>(QStringLiteral("actionScoreboard"))->trigger();
    ScoreboardWindow *board = window->scoreboard();
    for (int lap = 0; lap < 3; ++lap) {
        now = now.addSecs(30);
        // Bea leads the field, Cid the Open riders.
        reader->deliver(QByteArray::fromHex("e2000002"));
        if (lap < 2)
            reader->deliver(QByteArray::fromHex("e2000003"));
        if (lap < 1)
            reader->deliver(QByteArray::fromHex("e2000001"));
        window->raceSession()->refresh();
    }
    const auto boardRows = [board] {
        QStringList rows;
        for (int row = 0; row < 3; ++row) {
            // The board's rows are labels numbered from 0. Rows beyond the riders shown may be
            // missing or empty and are left out of the result.
            const auto *rank = board->findChild<QLabel *>(QStringLiteral("resultRank%1").arg(row));
            const auto *bib = board->findChild<QLabel *>(QStringLiteral("resultBib%1").arg(row));
            if (rank && bib && !bib->text().isEmpty())
                rows << rank->text() + QLatin1Char(' ') + bib->text();
        }
        return rows;
    };
    QTRY_COMPARE_WITH_TIMEOUT(boardRows(), (QStringList{"1 2", "2 3", "3 1"}), 10000);
    auto *combo = board->findChild<QComboBox *>(QStringLiteral("scoreboardCategoryCombo"));
    QVERIFY(combo && combo->isVisible());
    QCOMPARE(combo->count(), 3);
    combo->setCurrentIndex(combo->findText(QStringLiteral("Open")));
    // Ranked in the category, on the board only: the window's results stay as they were.
    QCOMPARE(boardRows(), (QStringList{"1 3", "2 1"}));
    QCOMPARE(child<QComboBox>("categoryCombo")->currentIndex(), 0);
    QCOMPARE(window->resultsView()->model()->rowCount(), 3);
    // And it stays chosen as the race goes on.
    now = now.addSecs(30);
    reader->deliver(QByteArray::fromHex("e2000001"));
    reader->deliver(QByteArray::fromHex("e2000002"));
    window->raceSession()->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window->resultsModel()->rowAt(window->resultsModel()->rowOfKey("1")).laps, 1, 10000);
    QCOMPARE(board->category(), QStringLiteral("Open"));
    QCOMPARE(boardRows(), (QStringList{"1 3", "2 1"}));
    // Its latest passings are the category's too: Ann's one lap, then
    // Cid's, though Bea passed in between.
    const auto boardPassings = [board] {
        QStringList bibs;
        for (int row = 0; row < board->passingRowsShown(); ++row) {
            const auto *bib = board->findChild<QLabel *>(QStringLiteral("passingBib%1").arg(row));
            if (bib && !bib->text().isEmpty())
                bibs << bib->text();
        }
        return bibs;
    };
    QVERIFY(board->passingRowsShown() >= 2);
    QCOMPARE(boardPassings(), (QStringList{"1", "3"}));
    QVERIFY(board->setCategory(QString()));
    QCOMPARE(boardRows(), (QStringList{"1 2", "2 3", "3 1"}));
    // Ann and Bea were read at the same moment, Ann first, so Bea is the latest passing. The board
    // may show more rows than these two, hence the cut.
    QCOMPARE(boardPassings().mid(0, 2), (QStringList{"2", "1"}));
}

void tst_Zirkulo::passageTimeReachesTheRace_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("passageTime");
    QTest::addColumn<int>("timing");
    QTest::addColumn<int>("atMs"); // after the passage's first read
    // The reads below come 100 ms apart and the strongest is the fifth, at 400 ms. They rise and
    // fall evenly around it, so the fitted peak lies there too, while the first read gives 0. The
    // row names are also the words stored in the settings, which the test compares with
    // currentDataTag(), so they cannot be renamed freely.
    QTest::newRow("first") << "First read" << int(RaceSettings::First) << int(RacePassage::FirstRead) << 0;
    QTest::newRow("strongest") << "Strongest read" << int(RaceSettings::Strongest)
                               << int(RacePassage::StrongestRead) << 400;
    QTest::newRow("fit") << "Fitted peak" << int(RaceSettings::Fit) << int(RacePassage::Fitted) << 400;
}

void tst_Zirkulo::passageTimeReachesTheRace()
{
    QFETCH(QString, choice);
    QFETCH(int, passageTime);
    auto *combo = child<QComboBox>("passageTimeComboBox");
    QCOMPARE(combo->currentText(), QStringLiteral("First read"));
    // Beside the lap rule.
    QCOMPARE(combo->parentWidget(), child<QGroupBox>("groupBox_4"));
    combo->setCurrentIndex(combo->findText(choice));
    QVERIFY(combo->currentIndex() >= 0);
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;")});
    QCOMPARE(int(window->currentRace()->settings().passageTime), passageTime);
    // The choice belongs to the race for as long as it runs: changing it halfway would time one
    // rider's laps in two ways.
    QVERIFY(!combo->isEnabled());

    // Nine reads across the antenna's field, the strongest in the middle.
    const QDateTime first = now.addSecs(10);
    // Signal strengths as the reader reports them, one for each read, the same on both sides of
    // the highest.
    const QList<int> rssi = {50, 60, 68, 74, 76, 74, 68, 60, 50};
    for (int i = 0; i < rssi.size(); ++i) {
        now = first.addMSecs(i * 100);
        reader->deliverWithRssi(QByteArray::fromHex("e2000001"), quint8(rssi.at(i)));
        window->raceSession()->refresh();
    }
    // A passage is complete once the tag has been gone for the lost time of 5 s. The strongest
    // read cannot be known before that, so the clock moves on well past it.
    now = first.addSecs(10);
    window->raceSession()->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window->currentRace()->rider(QStringLiteral("1")).passages.size(), 1, 10000);
    const RacePassage passage = window->currentRace()->rider(QStringLiteral("1")).passages.first();
    QTEST(int(passage.timing), "timing");
    QFETCH(int, atMs);
    // Five milliseconds of room: a fitted peak is calculated and need not fall on a read to the
    // millisecond.
    QVERIFY2(qAbs(passage.atMs - (first.toMSecsSinceEpoch() + atMs)) <= 5,
             qPrintable(QString::number(passage.atMs - first.toMSecsSinceEpoch())));

    // Kept for the next start, as the other settings are.
    clickStop();
    const QString stored = QSettings(settingsFile(), QSettings::IniFormat)
                               .value(QStringLiteral("Settings/PassageTime")).toString();
    QCOMPARE(stored, QString::fromLatin1(QTest::currentDataTag()));
    window.reset();
    createWindow();
    QCOMPARE(child<QComboBox>("passageTimeComboBox")->currentText(), choice);
    // The new window shows the stored choice at once, but the session still has its default; the
    // choice is handed over at Start, as the last comparison shows.
    QCOMPARE(int(window->raceSession()->raceSettings().passageTime), int(RaceSettings::First));
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    QCOMPARE(int(window->currentRace()->settings().passageTime), passageTime);
}

// Makes the pictures for the documentation and checks each scene before it is taken, so that a
// picture cannot show something other than its caption. The scenes are a time trial, times without
// bibs, one category and the board at the finish.
void tst_Zirkulo::raceControlPictures()
{
    // The offscreen platform's 12-point default is larger than a desktop's.
    const QFont platformFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    // Runs on early returns as well: a failed check would otherwise leave the font in place for
    // the tests that follow. The new window is made after the font is set, so that its layout is
    // worked out with it.
    auto restoreFont = qScopeGuard([platformFont] { QApplication::setFont(platformFont); });
    window.reset();
    createWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), Zirkulo::defaultSize());
    // Waits until the docks have their final sizes before it grabs the window. A check that fails
    // in here leaves the lambda without a picture, and the test goes on to the next scene.
    const auto picture = [this](const QString &name) {
        QTRY_VERIFY_WITH_TIMEOUT(child<QDockWidget>("resultsDock")->height() > window->height() / 2, 10000);
        // Laid out from the event loop too: the chooser as wide as its text.
        const auto *chooser = child<QComboBox>("categoryCombo");
        QTRY_VERIFY_WITH_TIMEOUT(chooser->width() >= chooser->sizeHint().width(), 10000);
        QVERIFY(window->grab().save(docFile(name), "PNG"));
    };

    // A time trial: the bar says who goes next.
    startRaceWith({QStringLiteral("E2-00-00-01;12;Anna Berg;Elite;+0:30"),
                   QStringLiteral("E2-00-00-02;7;Bo Lind;Elite;+1:00"),
                   QStringLiteral("E2-00-00-03;3;Cid Ost;Masters;+0:00"),
                   QStringLiteral("E2-00-00-04;21;Dora Falk;Masters;+0:15")},
                  RaceSettings(), "Tag;Bib;Name;Category;Start");
    now = now.addSecs(4);
    reader->deliver(QByteArray::fromHex("e2000003"));
    now = now.addSecs(14);
    reader->deliver(QByteArray::fromHex("e2000004"));
    // 4 + 14 + 3.5 s after the start. Anna goes at 30 s, so 8.5 s remain, shown as 0:09.
    now = now.addMSecs(3500);
    window->raceSession()->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window->raceBar()->statusText(), QStringLiteral("Next start: 12 Anna Berg in 0:09"),
                              10000);
    picture(QStringLiteral("race-bar-next-start.png"));
    clickStop();

    // Times taken at the line, their bibs to come.
    RaceSettings laps;
    laps.length = RaceSettings::Laps;
    laps.laps = 2;
    const QStringList field = {QStringLiteral("E2-00-00-01;1;Anna Berg;Elite;"),
                               QStringLiteral("E2-00-00-02;2;Bo Lind;Elite;"),
                               QStringLiteral("E2-00-00-03;3;Cid Ost;Masters;"),
                               QStringLiteral("E2-00-00-04;4;Dora Falk;Masters;"),
                               QStringLiteral("E2-00-00-05;5;Eli Gran;Masters;")};
    startRaceWith(field, laps);
    const auto lapOf = [this](const QList<int> &riders) {
        // The number is put behind seven hexadecimal digits, so 3 gives the tag e2000003. This
        // holds for riders 1 to 9.
        for (const int rider : riders)
            reader->deliver(QByteArray::fromHex("e200000" + QByteArray::number(rider)));
        window->raceSession()->refresh();
    };
    now = now.addSecs(2);
    lapOf({1, 2, 3, 4, 5});
    now = now.addSecs(61);
    lapOf({1, 3});
    now = now.addSecs(4);
    lapOf({2, 4});
    now = now.addSecs(3);
    // An id above 0 means that the time was taken. It is kept because a second loose time follows,
    // and this one is to be given to Eli by name and not by being the latest.
    const int eli = window->takeLooseTime();
    QVERIFY(eli > 0);
    now = now.addMSecs(1700);
    QVERIFY(window->takeLooseTime() > 0);
    QCOMPARE(window->currentRace()->looseTimes().size(), 2);
    QVERIFY(window->raceBar()->selectLooseTime(eli));
    QTest::keyClicks(window->raceBar()->bibEdit(), QStringLiteral("5"));
    picture(QStringLiteral("bib-entry.png"));
    // The 5 was typed for the picture and not entered. It is cleared, and the bib is then given to
    // the chosen time directly.
    window->raceBar()->clearBib();
    QVERIFY(window->enterBib(QStringLiteral("5"), eli));

    // The results of one category.
    auto *category = child<QComboBox>("categoryCombo");
    category->setCurrentIndex(category->findText(QStringLiteral("Masters")));
    // Cid, Dora and Eli are the Masters.
    QCOMPARE(window->resultsView()->model()->rowCount(), 3);
    picture(QStringLiteral("results-category.png"));
    category->setCurrentIndex(0);

    // Everyone in: the board says so.
    window->findChild<QAction *>(QStringLiteral("actionScoreboard"))->trigger();
    ScoreboardWindow *board = window->scoreboard();
    board->setReferenceScreenHeight(720);
    now = now.addSecs(50);
    lapOf({1});
    now = now.addSecs(2);
    lapOf({3});
    now = now.addSecs(2);
    lapOf({2});
    now = now.addSecs(3);
    lapOf({4});
    now = now.addSecs(2);
    // Eli's tag is not read here: his second lap is entered by bib at the present time, and it is
    // the one that makes the board say that everyone is in.
    QVERIFY(window->enterBib(QStringLiteral("5")));
    window->raceSession()->refresh();
    QTRY_VERIFY2_WITH_TIMEOUT(board->raceStatusText().endsWith(QStringLiteral("All riders finished")),
                              qPrintable(board->raceStatusText()), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(board));
    QVERIFY(board->grab().save(docFile(QStringLiteral("scoreboard-finish.png")), "PNG"));
}

// Ann leads by a lap, so Bea is in the second row when she is selected. Two more passages give her
// two laps against Ann's one, and her row becomes the first. A selection tied to the row number
// would now rest on Ann, and the next decision would hit the wrong rider.
void tst_Zirkulo::selectionStaysOnTheRiderWhenRanksChange()
{
    startRaceWith({QStringLiteral("E2-00-00-01;1;Ann;Open;"), QStringLiteral("E2-00-00-02;2;Bea;Open;")});
    now = now.addSecs(30);
    reader->deliver(QByteArray::fromHex("e2000001"));
    reader->deliver(QByteArray::fromHex("e2000002"));
    window->raceSession()->refresh();
    now = now.addSecs(30);
    reader->deliver(QByteArray::fromHex("e2000001"));
    window->raceSession()->refresh();
    RaceResultsModel *results = window->resultsModel();
    QTRY_COMPARE_WITH_TIMEOUT(results->rowAt(results->rowOfKey("1")).rank, 1, 10000);
    QVERIFY(window->selectRider(QStringLiteral("2")));
    const QModelIndex before = window->resultsView()->selectionModel()->selectedRows().value(0);
    QCOMPARE(before.row(), 1);
    // Bea overtakes: the ranking re-sorts, the selection stays on her.
    for (int lap = 0; lap < 2; ++lap) {
        now = now.addSecs(30);
        reader->deliver(QByteArray::fromHex("e2000002"));
        window->raceSession()->refresh();
    }
    QTRY_COMPARE_WITH_TIMEOUT(results->rowAt(results->rowOfKey("2")).rank, 1, 10000);
    QCOMPARE(window->selectedRider(), QStringLiteral("2"));
    QCOMPARE(window->resultsView()->selectionModel()->selectedRows().value(0).row(), 0);
    // The current index is what the arrow keys start from, and it has to move along with the
    // selected row.
    QCOMPARE(window->resultsView()->currentIndex().row(), 0);
}

// A default-made QSize is invalid, which the test takes as leaving the window at its own size.
void tst_Zirkulo::firstStartGivesResultsTheRoom_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("default size") << QSize();
    QTest::newRow("laptop screen") << QSize(1366, 768);
}

void tst_Zirkulo::firstStartGivesResultsTheRoom()
{
    QFETCH(QSize, size);
    if (size.isValid())
        window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const auto *dock = child<QDockWidget>("resultsDock");
    // Laid out from the event loop: the standings take more than half the window.
    QTRY_VERIFY2_WITH_TIMEOUT(dock->height() > window->height() / 2,
                              qPrintable(QStringLiteral("results %1 of %2").arg(dock->height()).arg(window->height())),
                              10000);
    // The Start button stays in sight beside the lap table.
    const auto *startButton = child<QPushButton>("startPushButton");
    QVERIFY(startButton->isVisible());
    // The button's lower edge in the window's coordinates must not reach below the top of the
    // results; otherwise the dock would push it out of the form's visible part.
    QVERIFY(startButton->mapTo(window.get(), QPoint(0, startButton->height())).y() <= dock->y());
}

void tst_Zirkulo::windowKeepsItsLayout()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *dock = child<QDockWidget>("resultsDock");
    QTRY_VERIFY_WITH_TIMEOUT(dock->height() > window->height() / 2, 10000);
    // The operator drags the results smaller and makes the window wider.
    window->resize(1300, 700);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(1300, 700), 10000);
    window->resizeDocks({dock}, {200}, Qt::Vertical);
    // The new height is awaited before it is remembered, because docks take their sizes from the
    // event loop. Measured too early, kept would hold the old height and the comparison in the
    // second window would be about the wrong number.
    QTRY_VERIFY2_WITH_TIMEOUT(dock->height() < window->height() / 2, qPrintable(QString::number(dock->height())), 10000);
    const int kept = dock->height();
    // Closing is what stores the size and the docks. The window made next reads them back when it
    // is set up.
    window->close();

    createWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), QSize(1300, 700));
    dock = child<QDockWidget>("resultsDock");
    QTRY_COMPARE_WITH_TIMEOUT(dock->height(), kept, 10000);
}

void tst_Zirkulo::looksAsItsDesktopEntry()
{
    // The menu shows the entry's name and icon, the task bar the window's:
    // the two must not drift apart.
    QFile entryFile(QStringLiteral(ZIRKULO_DESKTOP_ENTRY));
    QVERIFY2(entryFile.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(entryFile.fileName()));
    QMap<QString, QString> entry;
    const QStringList lines = QString::fromUtf8(entryFile.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Splits at the first equals sign, so a value may have further ones in it. Group headings
        // and empty lines have none and are passed over.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            entry.insert(line.left(equals), line.mid(equals + 1));
    }
    QCOMPARE(window->windowTitle(), entry.value(QStringLiteral("Name")));

    // The entry gives the icon by name, without folder or suffix; the file is looked for beside
    // the entry itself.
    const QString iconFile = QFileInfo(entryFile).dir().filePath(entry.value(QStringLiteral("Icon")) + QStringLiteral(".svg"));
    QFile installedIcon(iconFile);
    QVERIFY2(installedIcon.open(QIODevice::ReadOnly), qPrintable(iconFile));
    QFile windowIcon(QStringLiteral(":/icons/zirkulo.svg"));
    QVERIFY(windowIcon.open(QIODevice::ReadOnly));
    QCOMPARE(windowIcon.readAll(), installedIcon.readAll());

    QVERIFY(!window->windowIcon().isNull());
    const QImage drawn = window->windowIcon().pixmap(48, 48).toImage();
    QVERIFY(!drawn.isNull());
    // An icon whose drawing cannot be rendered may still give a pixmap of the right size with
    // nothing in it, so at least one pixel that is not fully transparent is asked for.
    bool painted = false;
    for (int y = 0; y < drawn.height() && !painted; ++y)
        for (int x = 0; x < drawn.width() && !painted; ++x)
            painted = qAlpha(drawn.pixel(x, y)) != 0;
    QVERIFY2(painted, "the window's icon draws nothing");
}

void tst_Zirkulo::tabOrder()
{
    const QStringList order = {"refreshRateSpinBox", "attenuationSpinBox", "exportPathLineEdit", "pathToolButton",
                               "lostTimeSpinBox", "ignoreTimeSpinBox", "passageTimeComboBox", "startPushButton",
                               "stopPushButton", "tagTableView"};
    // Each listed widget's next focus-chain member among the listed ones is
    // the next in the list.
    for (int i = 0; i + 1 < order.size(); ++i) {
        QWidget *from = window->findChild<QWidget *>(order.at(i));
        QWidget *next = from->nextInFocusChain();
        // The chain also runs through widgets that are not in the list, which are skipped. It is a
        // ring, so the loop comes to an end at some listed widget, even if that is the wrong one.
        while (!order.contains(next->objectName()))
            next = next->nextInFocusChain();
        QCOMPARE(next->objectName(), order.at(i + 1));
    }
}

void tst_Zirkulo::noReaderAtStart()
{
    // The start without a reader: nothing can be started or set, and the window has to say why in
    // its status line.
    QCOMPARE(statusText(), QStringLiteral("No reader connected."));
    QVERIFY(!child<QPushButton>("startPushButton")->isEnabled());
    QVERIFY(!child<QPushButton>("stopPushButton")->isEnabled());
    QVERIFY(!child<QGroupBox>("settingsGroupBox")->isEnabled());
    QCOMPARE(statusImage().size(), QSize(24, 24));
    QCOMPARE(statusImage(), expectedStatusImage(QStringLiteral("circle_red")));
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    // The icon stands left of the text.
    const QList<QLabel *> labels = window->statusBar()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(labels.size(), 2);
    QVERIFY(labels.at(0)->text().isEmpty());
    QCOMPARE(labels.at(0)->frameShape(), QFrame::NoFrame);
    QCOMPARE(labels.at(1)->frameShape(), QFrame::NoFrame);
}

void tst_Zirkulo::firstRunShowsDefaults()
{
    QCOMPARE(child<QSpinBox>("refreshRateSpinBox")->value(), 500);
    QCOMPARE(child<QSpinBox>("attenuationSpinBox")->value(), 0);
    QCOMPARE(child<QSpinBox>("lostTimeSpinBox")->value(), 5);
    QCOMPARE(child<QSpinBox>("ignoreTimeSpinBox")->value(), 20);
    // The path shown comes from the same static function defaultExportPath() tests on its own, so
    // this comparison is about the window using it.
    QCOMPARE(child<QLineEdit>("exportPathLineEdit")->text(), Zirkulo::defaultExportPath());
    // Only the first Start writes the settings.
    QVERIFY(!QFile::exists(settingsFile()));
}

void tst_Zirkulo::defaultExportPath_data()
{
    QTest::addColumn<bool>("desktopExists");
    QTest::addColumn<QString>("folder");
    QTest::newRow("no desktop folder") << false << QString();
    QTest::newRow("desktop folder") << true << QStringLiteral("/Desktop");
}

void tst_Zirkulo::defaultExportPath()
{
    QFETCH(bool, desktopExists);
    QFETCH(QString, folder);
    // rmdir() removes a folder only when it is empty. It is called before and after, because home
    // is shared by the whole run: a Desktop folder left here would change the default path in
    // later tests.
    QDir(home.path()).rmdir(QStringLiteral("Desktop"));
    if (desktopExists)
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Desktop")));
    QCOMPARE(Zirkulo::defaultExportPath(), home.path() + folder + QStringLiteral("/ZirkuloExport.csv"));
    QDir(home.path()).rmdir(QStringLiteral("Desktop"));
}

void tst_Zirkulo::gotReaderMakesItCurrent()
{
    announce(reader.get());
    QCOMPARE(window->reader(), reader.get());
    QCOMPARE(statusText(), QStringLiteral("Reader FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0 attached."));
    QVERIFY(child<QPushButton>("startPushButton")->isEnabled());
    QVERIFY(!child<QPushButton>("stopPushButton")->isEnabled());
    QVERIFY(child<QGroupBox>("settingsGroupBox")->isEnabled());
    QCOMPARE(statusImage(), expectedStatusImage(QStringLiteral("circle_green")));
}

// The first reader is counting when the second one arrives. The late one must be set up in the
// same way, attenuation first, and its reads must end in the same table, file and race.
void tst_Zirkulo::secondReaderCountsToo()
{
    followTestClock();
    FakeReader second(QStringLiteral("SECOND"));
    announce(reader.get());
    child<QSpinBox>("attenuationSpinBox")->setValue(3);
    setExportPath(exportPath);
    clickStart();
    // A reader that comes during the run counts at once, as set up for it.
    announce(&second);
    // The fake keeps a list of the calls it got, so one element with the value 3 says both that
    // the setting was sent and that it was sent once.
    QCOMPARE(second.attenuations, QList<quint16>{3});
    QCOMPARE(second.startTimes, QList<quint32>{0});
    QCOMPARE(window->countingReaders(), (QList<QkwoReaderInterface *>{reader.get(), &second}));
    QCOMPARE(window->reader(), reader.get());
    QCOMPARE(statusText(), QStringLiteral("Readers FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0, SECOND attached."));
    QVERIFY(messages.isEmpty());

    second.deliver(tagE2);
    // Each reader sees a tag of its own. The table would otherwise have one row for both and could
    // not show that the two readers count.
    reader->deliver("\x01");
    auto *table = window->findChild<TagTableModel *>();
    QTRY_COMPARE(table->rowCount(), 2);
    QCOMPARE(exportContent().count('\n'), 2);
    // The passages end, and the race has both, each from the reader that saw it.
    now = now.addSecs(30);
    // Thirty seconds without a read end both passages, and only then does the race list them with
    // the reader that saw them.
    window->raceSession()->refresh();
    QMap<QByteArray, QString> readerOfTag;
    for (const RaceRiderLaps &rider : window->currentRace()->riders()) {
        QCOMPARE(rider.passages.size(), 1);
        readerOfTag.insert(rider.passages.first().tagId, rider.passages.first().reader);
    }
    QCOMPARE(readerOfTag, (QMap<QByteArray, QString>{{tagE2, QStringLiteral("SECOND")},
                                                    {QByteArray("\x01"), reader->signature()}}));
    QCOMPARE(window->resultsModel()->rowCount(), 2);

    clickStop();
    QCOMPARE(reader->stopCalls, 1);
    QCOMPARE(second.stopCalls, 1);
    QVERIFY(window->countingReaders().isEmpty());
    QCOMPARE(statusText(), QStringLiteral("Readers FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0, SECOND attached."));
}

// The spin boxes are set before the click because they are disabled during a run, and their values
// go to three places: the attenuation to the reader, the refresh rate to the timer and the path to
// the file.
void tst_Zirkulo::startSucceeds()
{
    announce(reader.get());
    child<QSpinBox>("attenuationSpinBox")->setValue(7);
    child<QSpinBox>("refreshRateSpinBox")->setValue(750);
    setExportPath(exportPath);
    clickStart();

    QVERIFY(messages.isEmpty());
    QCOMPARE(reader->attenuations, QList<quint16>{7});
    QCOMPARE(reader->startTimes, QList<quint32>{0});
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QVERIFY(!child<QPushButton>("startPushButton")->isEnabled());
    QVERIFY(child<QPushButton>("stopPushButton")->isEnabled());
    QVERIFY(!child<QGroupBox>("settingsGroupBox")->isEnabled());
    // The refresh timer is the race session's.
    const QList<QTimer *> timers = window->raceSession()->findChildren<QTimer *>(QStringLiteral("refreshTimer"));
    QCOMPARE(timers.size(), 1);
    QVERIFY(timers.first()->isActive());
    QCOMPARE(timers.first()->interval(), 750);
    QVERIFY(!timers.first()->isSingleShot());
    QVERIFY(QFile::exists(exportPath));
}

// The two columns with calls tell how far Start got. It opens the file first, then sets the
// attenuation, then starts the inventory: a bad path leaves the reader untouched at 0 and 0, a
// refused attenuation gives 1 and 0, and a failed inventory 1 and 1.
void tst_Zirkulo::startFails_data()
{
    QTest::addColumn<bool>("badPath");
    QTest::addColumn<int>("attenuationResult");
    QTest::addColumn<int>("startResult");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("attenuationCalls");
    QTest::addColumn<int>("startCalls");
    QTest::newRow("export file") << true << 0 << 0 << QStringLiteral("Could not open export file.") << 0 << 0;
    QTest::newRow("attenuation refused") << false << int(QkwoGlobal::NOK) << 0
                                         << QStringLiteral("Could not communicate with the reader.") << 1 << 0;
    QTest::newRow("attenuation unanswered") << false << int(QkwoGlobal::NoResponse) << 0
                                            << QStringLiteral("Could not communicate with the reader.") << 1 << 0;
    QTest::newRow("inventory") << false << 0 << int(QkwoGlobal::DeviceReleased)
                               << QStringLiteral("Could not start RFID inventory.") << 1 << 1;
}

void tst_Zirkulo::startFails()
{
    QFETCH(bool, badPath);
    QFETCH(int, attenuationResult);
    QFETCH(int, startResult);
    QFETCH(QString, text);
    QFETCH(int, attenuationCalls);
    QFETCH(int, startCalls);

    announce(reader.get());
    reader->attenuationResult = attenuationResult;
    reader->startResult = startResult;
    setExportPath(badPath ? scratch->filePath(QStringLiteral("missing/laps.csv")) : exportPath);
    // A table left from an earlier run is emptied even by a failing Start.
    QkwoGlobal::TagReadEvent earlier;
    earlier.tagId = "\x01";
    // Puts a tag into the table without a run, by way of the slot that takes a reader's events,
    // with 5 and 20 as its lost and ignore times.
    window->findChild<TagTableModel *>()->cyclicInventory(earlier, 5, 20);
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 1);
    clickStart();

    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Critical);
    QCOMPARE(messages.first().title, QStringLiteral("Error"));
    QCOMPARE(messages.first().text, text);
    QCOMPARE(reader->attenuations.size(), attenuationCalls);
    QCOMPARE(reader->startTimes.size(), startCalls);
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY(child<QPushButton>("startPushButton")->isEnabled());
    QVERIFY(!child<QPushButton>("stopPushButton")->isEnabled());
    QCOMPARE(window->findChild<TagTableModel *>()->rowCount(), 0);
    // A reader can still send after a Start that failed. Nothing of that may count, or the table
    // would fill while the window says it is stopped.
    reader->deliver(tagE2);
    QVERIFY(!window->findChild<TagTableModel *>()->tagOf(tagE2));
    QCOMPARE(window->findChild<TagTableModel *>()->rowCount(), 0);
}

// Start goes to both readers, and one that counts is enough for a race. An empty message means
// that no box is expected; a partial start names the reader that is missing, and a start without a
// reader is an error.
void tst_Zirkulo::startStartsEveryReader_data()
{
    QTest::addColumn<int>("firstAttenuation");
    QTest::addColumn<int>("secondStart");
    QTest::addColumn<bool>("secondWasAnswering");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("counting");
    QTest::addColumn<QString>("message");
    const QString first = QStringLiteral("FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0");
    const QString second = QStringLiteral("SECOND");
    const int ok = QkwoGlobal::OK;
    QTest::newRow("both") << ok << ok << true << true << QStringList{first, second} << QString();
    QTest::newRow("the first refuses")
        << int(QkwoGlobal::NoResponse) << ok << true << true << QStringList{second}
        << QStringLiteral("Reader %1: Could not communicate with the reader.\nThe race counts with the other "
                          "reader(s).")
               .arg(first);
    QTest::newRow("the second does not start")
        << ok << int(QkwoGlobal::NOK) << true << true << QStringList{first}
        << QStringLiteral("Reader SECOND: Could not start RFID inventory.\nThe race counts with the other reader(s).");
    // It did not answer its last command but answers now: asked again, it counts.
    QTest::newRow("the second missed a reply before") << ok << ok << false << true << QStringList{first, second}
                                                      << QString();
    QTest::newRow("neither") << int(QkwoGlobal::NoResponse) << int(QkwoGlobal::NOK) << true << false
                             << QStringList() << QStringLiteral("No reader started counting.");
}

void tst_Zirkulo::startStartsEveryReader()
{
    QFETCH(int, firstAttenuation);
    QFETCH(int, secondStart);
    QFETCH(bool, secondWasAnswering);
    QFETCH(bool, running);
    QFETCH(QStringList, counting);
    QFETCH(QString, message);
    QStringList details;
    QList<QMessageBox::Icon> icons;
    window->setMessageFunction(
        [&](QMessageBox::Icon icon, const QString &, const QString &text, const QString &detail) {
            // The title is left out here; the detail is kept in a list of its own, since Message
            // has no field for it.
            messages.append({icon, QString(), text});
            icons << icon;
            details << detail;
        });
    FakeReader second(QStringLiteral("SECOND"));
    announce(reader.get());
    announce(&second);
    reader->attenuationResult = firstAttenuation;
    second.startResult = secondStart;
    // Puts the reader into the state of one that missed a reply earlier. Start must ask it all the
    // same, which the single attenuation call checked below proves.
    if (!secondWasAnswering)
        second.setNotResponding();
    setExportPath(exportPath);
    clickStart();

    QCOMPARE(window->currentRunState(), running ? Zirkulo::Running : Zirkulo::Stopped);
    QStringList started;
    for (QkwoReaderInterface *r : window->countingReaders())
        started << r->signature();
    QCOMPARE(started, counting);
    QCOMPARE(second.attenuations.size(), 1);
    QCOMPARE(messages.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(messages.first().text, message);
        QCOMPARE(icons.first(), running ? QMessageBox::Warning : QMessageBox::Critical);
    }
    if (!running) {
        // Each reader named with what it refused.
        QCOMPARE(details.first(),
                 QStringLiteral("Reader FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0: Could not communicate with the "
                                "reader.\nReader SECOND: Could not start RFID inventory."));
        return;
    }
    // Only the readers that started count.
    reader->deliver(tagE2);
    second.deliver("\x01");
    // Both readers send a different tag, so there is one row for each reader that counts.
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), counting.size());
    clickStop();
    // A reader that did not start must not be told to stop: with a reader that does not answer,
    // that would end in a question to the operator.
    QCOMPARE(reader->stopCalls, counting.contains(reader->signature()) ? 1 : 0);
    QCOMPARE(second.stopCalls, counting.contains(second.signature()) ? 1 : 0);
}

void tst_Zirkulo::exportOpenFailureNamesFileAndReason()
{
    QStringList details;
    window->setMessageFunction(
        [&](QMessageBox::Icon, const QString &, const QString &text, const QString &detail) {
            messages.append({QMessageBox::Critical, QString(), text});
            details << detail;
        });
    announce(reader.get());
    const QString missing = scratch->filePath(QStringLiteral("missing/laps.csv"));
    setExportPath(missing);
    clickStart();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().text, QStringLiteral("Could not open export file."));
    // The detail gives the file and, after a colon, the system's reason, so the operator can tell
    // a missing folder from one he may not write to. The text of the box stays the same for all of
    // these.
    QCOMPARE(details.first(), missing + QStringLiteral(": No such file or directory"));
}

void tst_Zirkulo::startAgainAfterFailure_data()
{
    QTest::addColumn<bool>("attenuationUnanswered");
    QTest::addColumn<QString>("message");
    QTest::newRow("attenuation unanswered once") << true << QStringLiteral("Could not communicate with the reader.");
    QTest::newRow("inventory start unanswered once") << false << QStringLiteral("Could not start RFID inventory.");
}

// One lost reply leaves the reader "not responding"; it answers again, and
// the next Start counts with it.
void tst_Zirkulo::startAgainAfterFailure()
{
    QFETCH(bool, attenuationUnanswered);
    QFETCH(QString, message);
    announce(reader.get());
    setExportPath(exportPath);
    (attenuationUnanswered ? reader->attenuationResult : reader->startResult) = QkwoGlobal::NoResponse;
    clickStart();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().text, message);
    QCOMPARE(reader->state(), int(QkwoReaderInterface::NotResponding));
    reader->attenuationResult = QkwoGlobal::OK;
    reader->startResult = QkwoGlobal::OK;
    clickStart();
    // Still the one message from the first Start: the second went through without a box, although
    // the reader was marked as not responding when it was asked.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    reader->deliver(tagE2);
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"));
}

void tst_Zirkulo::eachStartEmptiesTable()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    reader->deliver("\x01");
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 2);
    clickStop();
    // Stop leaves the rows in place, so the laps can be read after the run; the table is emptied
    // when the next one begins.
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 2);
    clickStart();
    QCOMPARE(window->findChild<TagTableModel *>()->rowCount(), 0);
}

void tst_Zirkulo::stopSucceeds()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    clickStop();
    QCOMPARE(reader->stopCalls, 1);
    QVERIFY(messages.isEmpty());
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY(child<QPushButton>("startPushButton")->isEnabled());
    QVERIFY(!child<QPushButton>("stopPushButton")->isEnabled());
    QVERIFY(child<QGroupBox>("settingsGroupBox")->isEnabled());
    QVERIFY(!window->raceSession()->findChild<QTimer *>(QStringLiteral("refreshTimer"))->isActive());
    // The window has one QFile among its children, the export file. It must be closed after a
    // stop, so that others can move or open it.
    QVERIFY(!window->findChild<QFile *>()->isOpen());
}

// Stop is sent three times: by the click, after the first Retry and after the second. The fake
// fails the first two and is set to answer while the second question is open, so there are two
// questions but three calls.
void tst_Zirkulo::stopFailureRetry()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->stopResult = QkwoGlobal::NoResponse;
    // While the question is open the run goes on: reads still count and
    // laps are still written.
    QList<bool> runningWhileAsked;
    answerQuestion = [&] {
        runningWhileAsked << (window->currentRunState() == Zirkulo::Running
                              && child<QPushButton>("stopPushButton")->isEnabled()
                              && window->findChild<QFile *>()->isOpen());
        // Delivers the tag 01 during the first question and 02 during the second, which gives the
        // two rows and the two export lines checked at the end.
        reader->deliver(QByteArray(1, char(questions.size())));
        // The reader answers the second Retry.
        if (questions.size() == 2)
            reader->stopResult = QkwoGlobal::OK;
        return int(stopAnswers.indexOf(QStringLiteral("Retry")));
    };
    clickStop();

    QCOMPARE(questions.size(), 2);
    for (const Question &question : qAsConst(questions)) {
        QCOMPARE(question.icon, QMessageBox::Critical);
        QCOMPARE(question.title, QStringLiteral("Error"));
        QCOMPARE(question.text, QStringLiteral("Could not stop RFID inventory."));
        QCOMPARE(question.answers, stopAnswers);
    }
    QCOMPARE(runningWhileAsked, QList<bool>({true, true}));
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 2);
    QCOMPARE(exportContent().count('\n'), 2);
    QVERIFY(messages.isEmpty());
    QCOMPARE(reader->stopCalls, 3);
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY(!window->findChild<QFile *>()->isOpen());
}

// Here the reader stays switched on, since its stop was not confirmed, but the window ends the run
// by itself: the file is closed, the timer stands and later reads are dropped.
void tst_Zirkulo::stopFailureStopCounting()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    reader->stopResult = QkwoGlobal::NoResponse;
    answerQuestion = [] { return int(stopAnswers.indexOf(QStringLiteral("Stop Counting"))); };
    clickStop();

    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.first().text, QStringLiteral("Could not stop RFID inventory."));
    QCOMPARE(reader->stopCalls, 1);
    QVERIFY(messages.isEmpty());
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY(child<QPushButton>("startPushButton")->isEnabled());
    QVERIFY(!child<QPushButton>("stopPushButton")->isEnabled());
    QVERIFY(child<QGroupBox>("settingsGroupBox")->isEnabled());
    QVERIFY(!window->raceSession()->findChild<QTimer *>(QStringLiteral("refreshTimer"))->isActive());
    QVERIFY(!window->findChild<QFile *>()->isOpen());
    QCOMPARE(statusText(), QStringLiteral("Reader FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0 attached."));
    // The file holds what was counted; the reader's further reads count no more.
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"));
    reader->deliver("\x01");
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 1);

    // The next Start switches the inventory on again.
    clickStart();
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QCOMPARE(reader->startTimes.size(), 2);
}

void tst_Zirkulo::readerLostWhileStopIsAsked()
{
    // With the option left on, losing the reader would make the race wait for another one and not
    // end it.
    plainStopOnLoss();
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->stopResult = QkwoGlobal::NoResponse;
    answerQuestion = [&] {
        // The loss comes while the question is still open, inside the click on Stop. The window
        // has to look at its state again after the answer and not go on with the reader it had
        // before.
        lose(reader.get());
        return int(stopAnswers.indexOf(QStringLiteral("Retry")));
    };
    clickStop();
    // The lost reader ended the run; Retry has no reader to ask.
    QCOMPARE(questions.size(), 1);
    QCOMPARE(reader->stopCalls, 1);
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QCOMPARE(window->reader(), nullptr);
    QVERIFY(!window->findChild<QFile *>()->isOpen());
    QVERIFY(messages.isEmpty());
}

// The box itself, as a person sees it: no question function answers here.
void tst_Zirkulo::stopFailureBoxMustBeAnswered()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->stopResult = QkwoGlobal::NoResponse;
    // With no function set the window falls back on its own message box.
    window->setQuestionFunction(nullptr);

    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QStringList buttons;
        QString defaultButton;
        bool openAfterEscape;
    };
    QList<Box> boxes;
    // Cancels the polling below when the test ends, whatever happened.
    QObject context;
    // Declared first and assigned afterwards, because the lambda names the variable itself to be
    // called again later.
    std::function<void()> answer;
    answer = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The box opens from within clickStop(), at a moment the test does not know, so this looks
        // again every 10 ms until a visible box is the active modal widget.
        if (!box || !box->isVisible()) {
            QTimer::singleShot(10, &context, answer);
            return;
        }
        Box seen{box->icon(), box->windowTitle(), box->text(), {}, {}, false};
        for (QAbstractButton *button : box->buttons())
            seen.buttons << button->text();
        // Button order follows the platform's style, so the texts are sorted before they are
        // compared.
        seen.buttons.sort();
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // Escape would dismiss an ordinary box without a decision. Here it must leave the box
        // open, since neither Retry nor Stop Counting can be assumed.
        QTest::keyClick(box, Qt::Key_Escape);
        seen.openAfterEscape = box->isVisible();
        boxes << seen;
        // Retry first, which fails again; then Stop Counting.
        const QString choice = boxes.size() == 1 ? QStringLiteral("Retry") : QStringLiteral("Stop Counting");
        // The look-out for the second box has to be set up from here: clickStop() returns after
        // both boxes have been answered and not between them.
        if (boxes.size() == 1)
            QTimer::singleShot(10, &context, answer);
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == choice)
                button->click();
        }
    };
    QTimer::singleShot(0, &context, answer);
    // Does not return until both boxes have been dealt with; the timer above runs in the event
    // loop of the box.
    clickStop();

    QCOMPARE(boxes.size(), 2);
    for (const Box &box : qAsConst(boxes)) {
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, QStringLiteral("Could not stop RFID inventory."));
        QCOMPARE(box.buttons, QStringList({QStringLiteral("Retry"), QStringLiteral("Stop Counting")}));
        QCOMPARE(box.defaultButton, QStringLiteral("Retry"));
        QVERIFY(box.openAfterEscape);
    }
    QCOMPARE(reader->stopCalls, 2);
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY(!window->findChild<QFile *>()->isOpen());
}

void tst_Zirkulo::lostReaderStopsWithoutMessage()
{
    plainStopOnLoss();
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    lose(reader.get());
    QVERIFY(messages.isEmpty());
    // A reader that is gone cannot be asked to stop. Trying would fail and bring up the question
    // about a stop that was not confirmed.
    QCOMPARE(reader->stopCalls, 0);
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QCOMPARE(window->reader(), nullptr);
    QCOMPARE(statusText(), QStringLiteral("No reader connected."));
    QCOMPARE(statusImage(), expectedStatusImage(QStringLiteral("circle_red")));
    QVERIFY(!child<QPushButton>("startPushButton")->isEnabled());
    QVERIFY(!child<QPushButton>("stopPushButton")->isEnabled());
    QVERIFY(!window->findChild<QFile *>()->isOpen());
    // Its observations no longer reach the window.
    reader->deliver(tagE2);
    QVERIFY(!window->findChild<TagTableModel *>()->tagOf(tagE2));
    QCOMPARE(window->findChild<TagTableModel *>()->rowCount(), 0);
}

void tst_Zirkulo::lostReaderNotCurrentChangesNothing()
{
    FakeReader other(QStringLiteral("OTHER"));
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    // This reader was not announced, so the window has no part in it. Its loss must leave the run,
    // the current reader and the buttons as they are.
    lose(&other);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QCOMPARE(window->reader(), reader.get());
    QVERIFY(child<QPushButton>("stopPushButton")->isEnabled());
}

// countsOn says whether the other reader still counts after the loss, and otherIsCurrent whether
// it takes the lost one's place as the window's reader. The two differ for a reader that is
// attached but did not start: it becomes the current one, and the race still waits.
void tst_Zirkulo::lostReaderOthersCountOn_data()
{
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("countsOn");
    QTest::addColumn<bool>("otherIsCurrent");
    QTest::newRow("online") << QStringLiteral("online") << false << false << true;
    QTest::newRow("online, during a run") << QStringLiteral("online") << true << true << true;
    // Attached, but not counting: the race is left without a reader.
    QTest::newRow("not answering, during a run") << QStringLiteral("not answering") << true << false << true;
    QTest::newRow("lost before, during a run") << QStringLiteral("lost before") << true << false << false;
    QTest::newRow("deleted, during a run") << QStringLiteral("deleted") << true << false << false;
}

void tst_Zirkulo::lostReaderOthersCountOn()
{
    QFETCH(QString, other);
    QFETCH(bool, running);
    QFETCH(bool, countsOn);
    QFETCH(bool, otherIsCurrent);
    // A plain pointer, because one row deletes the reader halfway through the test. The guard
    // deletes it in the other rows, and deleting a null pointer does nothing.
    auto *second = new FakeReader(QStringLiteral("OTHER"));
    const auto dispose = qScopeGuard([&] { delete second; });
    if (other == QLatin1String("not answering")) {
        // And still does not: the run starts without it.
        second->setNotResponding();
        // Not only marked as silent but silent when asked again, so that Start really leaves it
        // out.
        second->attenuationResult = QkwoGlobal::NoResponse;
    }
    announce(reader.get());
    announce(second);
    QCOMPARE(window->reader(), reader.get());
    if (other == QLatin1String("lost before"))
        lose(second);
    if (other == QLatin1String("deleted")) {
        // Deleted without a word to the window, which has to drop the pointer by itself. A pointer
        // kept would be used when the race looks for a reader to go on with.
        delete second;
        second = nullptr;
    }
    setExportPath(exportPath);
    if (running)
        clickStart();
    // The start without this reader brings the box about a partial start. It is cleared away, so
    // that the check after the loss speaks of the loss alone.
    if (other == QLatin1String("not answering")) {
        QCOMPARE(messages.size(), 1);
        messages.clear();
    }
    reader->deliver(tagE2);

    lose(reader.get());
    QVERIFY(messages.isEmpty());
    QCOMPARE(window->reader(), otherIsCurrent ? second : nullptr);
    // Three outcomes: with nobody left and no run there is no reader, during a run the race waits,
    // and a reader that can go on is named.
    QCOMPARE(statusText(), !otherIsCurrent           ? (running ? QStringLiteral("No reader: the race waits for one.")
                                                                : QStringLiteral("No reader connected."))
                           : running && !countsOn ? QStringLiteral("No reader: the race waits for one.")
                                                  : QStringLiteral("Reader OTHER attached."));
    if (!running) {
        QVERIFY(!window->readerLostBanner()->isShowing());
        QVERIFY(child<QPushButton>("startPushButton")->isEnabled());
        clickStart();
        QCOMPARE(second->startTimes.size(), 1);
        second->deliver(tagE2);
        reader->deliver("\x01");
        QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 1);
        return;
    }
    // The race goes on either way; with another reader counting it does
    // not wait, and says how many count on.
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QCOMPARE(window->isWaitingForReader(), !countsOn);
    QCOMPARE(window->readerLostBanner()->state(), ReaderLostBanner::Lost);
    QCOMPARE(window->sound()->alarmsPlayed(), 1);
    const QRegularExpression lostText(
        countsOn ? QStringLiteral("^Reader FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0 lost at \\d\\d:\\d\\d:\\d\\d; 1 other "
                                  "reader\\(s\\) count on\\.$")
                 : QStringLiteral("^Reader lost at \\d\\d:\\d\\d:\\d\\d\\. The race goes on and waits for a reader"));
    QVERIFY2(lostText.match(window->readerLostBanner()->text()).hasMatch(),
             qPrintable(window->readerLostBanner()->text()));
    if (!countsOn)
        return;
    // The lost reader's reads no longer count; the other's do.
    reader->deliver("\x01");
    // The read of 01 from the lost reader is dropped and the other one's 0a0b counts, so with
    // tagE2 from before the table has two rows.
    second->deliver(QByteArray::fromHex("0a0b"));
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 2);
    QCOMPARE(window->countingReaders(), QList<QkwoReaderInterface *>{second});

    // The last one lost too: now the race waits for a reader.
    lose(second);
    QVERIFY(window->isWaitingForReader());
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    // The alarm sounds once for the first loss and once for the second, the one that leaves the
    // race without a reader.
    QCOMPARE(window->sound()->alarmsPlayed(), 2);
    QVERIFY(messages.isEmpty());
}

void tst_Zirkulo::lostReaderBackJoinsTheOthers()
{
    QList<RaceSound::Sound> played;
    // Replaces the silent function from createWindow() by one that keeps the order of the sounds,
    // since alarmsPlayed() alone would not show that the alarm was stopped.
    window->sound()->setPlayFunction([&](RaceSound::Sound sound) { played << sound; });
    FakeReader second(QStringLiteral("OTHER"));
    announce(reader.get());
    announce(&second);
    setExportPath(exportPath);
    clickStart();
    lose(reader.get());
    QCOMPARE(window->readerLostBanner()->state(), ReaderLostBanner::Lost);
    QCOMPARE(played, QList<RaceSound::Sound>{RaceSound::Alarm});

    // Plugged in again, it joins the reader that went on counting.
    announce(reader.get());
    QCOMPARE(reader->startTimes.size(), 2);
    // The reader that came back stands behind the one that went on counting: it lost its place
    // when it was lost.
    QCOMPARE(window->countingReaders(), (QList<QkwoReaderInterface *>{&second, reader.get()}));
    QCOMPARE(window->readerLostBanner()->state(), ReaderLostBanner::Back);
    QVERIFY2(window->readerLostBanner()->text().startsWith(
                 QStringLiteral("Reader FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0 back at ")),
             qPrintable(window->readerLostBanner()->text()));
    QCOMPARE(played, (QList<RaceSound::Sound>{RaceSound::Alarm, RaceSound::StopAlarm}));
    QVERIFY(!window->isWaitingForReader());
    reader->deliver(tagE2);
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 1);
    // One folder for the whole race: coming back continues the journal and does not start a new
    // one.
    QCOMPARE(raceFolders().size(), 1);

    // Lost with the wait for a reader off, while another counts: the run
    // still goes on; only the last one lost ends it.
    plainStopOnLoss();
    lose(&second);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    lose(reader.get());
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY(messages.isEmpty());
}

void tst_Zirkulo::eventsWhileStoppedChangeNothing()
{
    announce(reader.get());
    // A reader may report tags before Start, for example one left switched on. Neither the read
    // nor a refresh may put it into the table.
    reader->deliver(tagE2);
    window->raceSession()->refresh();
    QVERIFY(!window->findChild<TagTableModel *>()->tagOf(tagE2));
    QCOMPARE(window->findChild<TagTableModel *>()->rowCount(), 0);
}

// A line is tag, time and date with semicolons and ends in carriage return and line feed. The
// second read has small numbers throughout, 2 January at 3:04:05.006, so a field without its
// leading zeros would be noticed.
void tst_Zirkulo::exportLineBytes()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    now = QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5, 6));
    reader->deliver(QByteArray::fromHex("0a0b"));
    clickStop();
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"
                                         "0A-0B;03:04:05.006;02.01.2027\r\n"));
}

void tst_Zirkulo::exportLinesFlushedWhileRunning()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    // Read by another handle while the run goes on.
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"));
}

void tst_Zirkulo::twoRunsAppend()
{
    QFile existing(exportPath);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("kept;00:00:00.000;01.01.2026\r\n");
    existing.close();

    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    // Read again at the same instant, the tag is still in its first passage, so the first run
    // writes one line and not two. The line of the second run is a minute later and comes from a
    // fresh table.
    reader->deliver(tagE2);
    clickStop();
    now = now.addSecs(60);
    clickStart();
    reader->deliver(tagE2);
    clickStop();
    QCOMPARE(exportContent(), QByteArray("kept;00:00:00.000;01.01.2026\r\n"
                                         "E2-00-34-12;14:03:27.512;13.12.2026\r\n"
                                         "E2-00-34-12;14:04:27.512;13.12.2026\r\n"));
}

void tst_Zirkulo::emptyIdNotExported()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    // An empty id stands for a read without a tag. Sent twice, it must give no row and no line,
    // and must not get in the way of the real tag after it.
    reader->deliver(QByteArray());
    reader->deliver(QByteArray());
    QCOMPARE(window->findChild<TagTableModel *>()->rowCount(), 0);
    QCOMPARE(exportContent(), QByteArray());
    reader->deliver(tagE2);
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"));
}

void tst_Zirkulo::exportDeviceFull()
{
    // A Linux device that opens like a file and refuses each write for want of space, so Start
    // succeeds and the first lap fails.
    const QString full = QStringLiteral("/dev/full");
    if (::access(QFile::encodeName(full).constData(), W_OK) != 0)
        QSKIP("/dev/full is not writable here");
    announce(reader.get());
    setExportPath(full);
    // The race folder would go beside the device; this test is about the
    // export file only.
    const QString races = scratch->filePath(QStringLiteral("races"));
    window->setJournalFolderFunction(
        [races](const QString &, const QDateTime &startedAt) { return RaceJournal::newRaceFolder(races, startedAt); });
    clickStart();
    QVERIFY(messages.isEmpty());
    // Opening the device went well, so there is nothing to report until a lap has to be written.
    QCOMPARE(exportStatusText(), QString());

    reader->deliver(tagE2);
    // Said at once, with the reason and the place.
    const QString notSaved = QStringLiteral("Laps are not being saved to /dev/full: No space left on device.");
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Critical);
    QCOMPARE(messages.first().title, QStringLiteral("Error"));
    QCOMPARE(messages.first().text, notSaved
                                        + QStringLiteral("\nCounting goes on; the laps are kept and saved as soon "
                                                         "as the file takes them again."));
    QCOMPARE(exportStatusText(), notSaved);
    QCOMPARE(statusText(), QStringLiteral("Reader FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0 attached."));

    // One box, not one per lap; counting goes on.
    reader->deliver(QByteArray::fromHex("0a0b"));
    reader->deliver("\x01");
    QCOMPARE(messages.size(), 1);
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 3);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);

    clickStop();
    const QString lost = QStringLiteral("3 laps could not be saved to /dev/full: No space left on device.");
    // One box when saving first failed and one at the stop, which now gives the number of laps
    // lost: the three tags delivered above.
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.last().icon, QMessageBox::Critical);
    QCOMPARE(messages.last().text, lost);
    QCOMPARE(exportStatusText(), lost);
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY(!window->findChild<QFile *>()->isOpen());

    // A new run on a file that takes the laps starts with a clean status.
    setExportPath(exportPath);
    clickStart();
    QCOMPARE(exportStatusText(), QString());
    reader->deliver(tagE2);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"));
}

void tst_Zirkulo::exportBacklogWrittenWhenDiskTakesAgain()
{
    // The file itself is real, but its writes go through a function that refuses them while the
    // disk has no room. Space can so be given back in the middle of a run, which a device that is
    // always full does not allow.
    window->findChild<LapExportFile *>()->setWriteFunction(disk.function());
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    now = now.addSecs(1);
    reader->deliver(QByteArray::fromHex("0a0b"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(exportContent(), QByteArray());
    QCOMPARE(exportStatusText(),
             QStringLiteral("Laps are not being saved to %1: No space left on device.").arg(exportPath));

    // The disk has room again: the next lap brings the kept ones along, in order.
    disk.room = 1000;
    now = now.addSecs(1);
    reader->deliver("\x01");
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"
                                         "0A-0B;14:03:28.512;13.12.2026\r\n"
                                         "01;14:03:29.512;13.12.2026\r\n"));
    // The status says that the laps are safe on the file again, but without a box: the count of
    // messages stays at the one from the failure.
    QCOMPARE(exportStatusText(), QStringLiteral("All laps are saved to %1 again.").arg(exportPath));
    QCOMPARE(messages.size(), 1);
    clickStop();
    QCOMPARE(messages.size(), 1);
}

void tst_Zirkulo::exportBacklogTriedOnceMoreAtStop()
{
    window->findChild<LapExportFile *>()->setWriteFunction(disk.function());
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    QCOMPARE(messages.size(), 1);
    // Room comes back, but neither a lap nor the retry timer comes first.
    disk.room = 1000;
    clickStop();
    // No second box: the lap went into the file during the stop, so none is missing.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"));
    QCOMPARE(exportStatusText(), QStringLiteral("All laps are saved to %1 again.").arg(exportPath));
}

void tst_Zirkulo::exportBacklogNamedWhenWindowCloses()
{
    window->findChild<LapExportFile *>()->setWriteFunction(disk.function());
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    QCOMPARE(messages.size(), 1);
    // Closing ends the run and is the last moment at which the lost lap can be reported. The lap
    // is still refused, so a second box names how many there are, in the singular for one.
    window->close();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.last().text,
             QStringLiteral("1 lap could not be saved to %1: No space left on device.").arg(exportPath));
}

void tst_Zirkulo::clockStepIsJournalled()
{
    qint64 stepMs = 0;
    // The wall clock here is the real one plus a step the test can change. The steady clock is
    // left alone, and a step is found by comparing the two.
    window->setWallClock([&] { return QDateTime::currentMSecsSinceEpoch() + stepMs; });
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    window->raceSession()->refresh();
    // A time server sets the clock an hour ahead in the middle of the race.
    stepMs = 3600000;
    // The first refresh after the change finds the step and the second sees nothing new. Two calls
    // make sure that it goes into the journal once and not at each tick.
    window->raceSession()->refresh();
    window->raceSession()->refresh();
    reader->deliver(tagE2);
    clickStop();

    RaceJournalReader journal;
    QVERIFY2(journal.read(raceFolders().value(0)), qPrintable(journal.errorString()));
    QVector<RaceJournalEntry> steps;
    for (const RaceJournalEntry &entry : journal.entries()) {
        if (entry.type == RaceJournalEntry::ClockStep)
            steps.append(entry);
    }
    QCOMPARE(steps.size(), 1);
    // Give or take the milliseconds between the two clocks' readings.
    const qint64 noted = qint64(steps.first().data.value(QStringLiteral("stepMs")).toDouble());
    QVERIFY2(qAbs(noted - 3600000) < 100, qPrintable(QString::number(noted)));
    // The reads keep to the race's own clock: a second apart at most, not an hour.
    const QVector<RaceJournalEntry> &entries = journal.entries();
    QVector<qint64> readTimes;
    for (const RaceJournalEntry &entry : entries) {
        if (entry.type == RaceJournalEntry::Read)
            readTimes.append(entry.read.atMs);
    }
    QCOMPARE(readTimes.size(), 2);
    QVERIFY(readTimes.at(1) - readTimes.at(0) < 1000);
}

// A run with every kind of read in it: a first sight, a repeat within the passage, one without a
// tag, a second tag and a later lap. With 7 s lost time and 9 s ignore time a tag is away after 16
// s; tagE2 is gone for about 30 s, from 1.25 to 31.29 s.
void tst_Zirkulo::runJournalsItsReads()
{
    announce(reader.get());
    setExportPath(exportPath);
    child<QSpinBox>("lostTimeSpinBox")->setValue(7);
    child<QSpinBox>("ignoreTimeSpinBox")->setValue(9);
    clickStart();
    reader->deliver(tagE2);
    now = now.addMSecs(1250);
    reader->deliver(tagE2); // the same passage: no lap
    now = now.addMSecs(40);
    reader->deliver(QByteArray()); // no tag: neither table nor journal
    reader->deliver(QByteArray::fromHex("0a0b"));
    // Long enough gone for the next read to complete a lap.
    now = now.addSecs(9);
    window->raceSession()->refresh();
    now = now.addSecs(20);
    window->raceSession()->refresh();
    now = now.addSecs(1);
    reader->deliver(tagE2);
    clickStop();

    // The export file is as it was without a journal.
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"
                                         "0A-0B;14:03:28.802;13.12.2026\r\n"
                                         "E2-00-34-12;14:03:58.802;13.12.2026\r\n"));

    const QStringList folders = raceFolders();
    QCOMPARE(folders.size(), 1);
    QCOMPARE(QFileInfo(folders.first()).fileName(), lapTime.toString(QStringLiteral("yyyyMMdd-hhmmss")));
    RaceJournalReader journal;
    QVERIFY2(journal.read(folders.first()), qPrintable(journal.errorString()));
    const QVector<RaceJournalEntry> entries = journal.entries();
    QVector<RaceJournalEntry::Type> types;
    for (const RaceJournalEntry &entry : entries)
        types.append(entry.type);
    // Eight entries: three that open the race, the four reads with a tag, and the stop. The read
    // without a tag has left no entry.
    QCOMPARE(types, (QVector<RaceJournalEntry::Type>{RaceJournalEntry::NewRace, RaceJournalEntry::Settings,
                                                      RaceJournalEntry::Start, RaceJournalEntry::Read,
                                                      RaceJournalEntry::Read, RaceJournalEntry::Read,
                                                      RaceJournalEntry::Read, RaceJournalEntry::Stop}));

    RaceSettings settings;
    QVERIFY(RaceJournalActions::settingsFromData(entries.at(1).data, &settings));
    // The spin boxes count seconds and the journal milliseconds.
    QCOMPARE(settings.lostMs, qint64(7000));
    QCOMPARE(settings.ignoreMs, qint64(9000));
    QCOMPARE(entries.at(2).atMs, lapTime.toMSecsSinceEpoch());

    const QList<QByteArray> tags = {tagE2, tagE2, QByteArray::fromHex("0a0b"), tagE2};
    // Milliseconds after the start: 1250 + 40 gives 1290, and 9 + 20 + 1 s more give 31290. The
    // times in the export file are these same offsets added to 14:03:27.512, so the last is
    // 14:03:58.802.
    const QList<qint64> offsets = {0, 1250, 1290, 31290};
    for (int i = 0; i < tags.size(); ++i) {
        // The reads begin at entry 3, behind the new race, its settings and its start.
        const RaceRead &read = entries.at(3 + i).read;
        QCOMPARE(read.tagId, tags.at(i));
        QCOMPARE(read.atMs, lapTime.toMSecsSinceEpoch() + offsets.at(i));
        QCOMPARE(read.reader, reader->signature());
        // deliver() hands over neither signal strength nor antenna; the journal has to say so and
        // not make up a value, and -1 stands for no antenna.
        QVERIFY(!read.hasRssi);
        QCOMPARE(read.antenna, -1);
    }
    // Where a lap was counted, the journal's time is the export's.
    const QList<QByteArray> lines = exportContent().split('\n');
    // Reads 0, 2 and 3 began a passage. Read 1 was the repeat, which the journal has and the
    // export file has not.
    for (const int lap : {0, 2, 3}) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(entries.at(3 + lap).read.atMs);
        QVERIFY(lines.contains(QkwoGlobal::bytesToString(tags.at(lap)).toLatin1() + ';'
                               + at.toString(QStringLiteral("hh:mm:ss.zzz;dd.MM.yyyy")).toLatin1() + '\r'));
    }
    // Entry 6 is the last of the reads; the stop must not be dated before it.
    QVERIFY(entries.last().atMs >= entries.at(6).read.atMs);
    QVERIFY(messages.isEmpty());
    QCOMPARE(journalStatusText(), QString());
}

// Reads are stamped on arrival and handed over later: one that arrived
// before a refresh tick and reached the window after it (it waited in the
// reader's queue) counts at its own stamp, and the journal holds it as the
// race counted it, so that a race rebuilt from the journal (a resumed one)
// has the same passages.
void tst_Zirkulo::readQueuedBehindTickCountsAsJournalled()
{
    // Microseconds, moved by hand and apart from now, since this test is about the order of stamps
    // to a tenth of a second.
    qint64 steadyUs = 1000000;
    window->findChild<TagTableModel *>()->setSteadyClock([&steadyUs] { return steadyUs; });
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    Race *race = window->currentRace();
    QVERIFY(race);
    const qint64 startMs = race->startMs();
    reader->deliver(tagE2, steadyUs + 1000000);
    // Tells the session that a read is still on its way while the tick runs. Without this the race
    // could move on to 2 s, and the read stamped 1.9 s would come too late for it.
    reader->inFlight = 1;
    steadyUs += 2000000;
    window->raceSession()->refresh();
    const QByteArray late = QByteArray::fromHex("0a0b");
    reader->inFlight = 0;
    // The clock stands at 3000000 and the stamp is 2900000. The race began at 1000000, so the read
    // belongs 1900 ms after the start, which is what the passage must say.
    reader->deliver(late, steadyUs - 100000);
    QCOMPARE(race->refusedReads(), 0);
    const QVector<RacePassage> passages = race->rider(Race::unknownKey(late)).passages;
    QCOMPARE(passages.size(), 1);
    QCOMPARE(passages.first().atMs, startMs + 1900);
    clickStop();

    RaceJournalReader journal;
    QVERIFY2(journal.read(window->raceFolder()), qPrintable(journal.errorString()));
    Race rebuilt;
    RaceRebuild rebuild;
    QVERIFY2(rebuild.rebuild(journal.entries(), rebuilt), qPrintable(rebuild.errorString()));
    QCOMPARE(rebuilt.refusedReads(), 0);
    for (const QByteArray &tag : {tagE2, late}) {
        const QVector<RacePassage> live = race->rider(Race::unknownKey(tag)).passages;
        const QVector<RacePassage> replayed = rebuilt.rider(Race::unknownKey(tag)).passages;
        QCOMPARE(replayed.size(), live.size());
        for (int i = 0; i < live.size(); ++i) {
            // The ids are compared as well as the times: equal times under other ids would mean
            // that the rebuilt race had counted the passages in another order.
            QCOMPARE(replayed.at(i).id, live.at(i).id);
            QCOMPARE(replayed.at(i).atMs, live.at(i).atMs);
        }
    }
}

void tst_Zirkulo::journalStoppedWhenRunEnds_data()
{
    QTest::addColumn<QString>("end");
    // A run that ends by losing its reader journals the outage first.
    QTest::addColumn<bool>("outage");
    QTest::newRow("Stop") << QStringLiteral("stop") << false;
    QTest::newRow("reader lost") << QStringLiteral("lost") << true;
    QTest::newRow("window closed") << QStringLiteral("close") << false;
}

void tst_Zirkulo::journalStoppedWhenRunEnds()
{
    plainStopOnLoss();
    QFETCH(QString, end);
    QFETCH(bool, outage);
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    if (end == QLatin1String("stop"))
        clickStop();
    else if (end == QLatin1String("lost"))
        lose(reader.get());
    else
        window->close();

    const QStringList folders = raceFolders();
    QCOMPARE(folders.size(), 1);
    RaceJournalReader journal;
    QVERIFY2(journal.read(folders.first()), qPrintable(journal.errorString()));
    // New race, settings, start, one read and the stop make five; a lost reader adds the outage
    // before the stop and makes six.
    QCOMPARE(journal.entries().size(), outage ? 6 : 5);
    QCOMPARE(journal.entries().at(3).type, RaceJournalEntry::Read);
    if (outage)
        QCOMPARE(journal.entries().at(4).type, RaceJournalEntry::Outage);
    QCOMPARE(journal.entries().last().type, RaceJournalEntry::Stop);
    QVERIFY(messages.isEmpty());
}

void tst_Zirkulo::secondStartMakesSecondRaceFolder()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    clickStop();
    // In the same second: the folders are told apart all the same.
    clickStart();
    reader->deliver(QByteArray::fromHex("0a0b"));
    clickStop();

    const QString first = scratch->filePath(QStringLiteral("laps-races/")
                                            + lapTime.toString(QStringLiteral("yyyyMMdd-hhmmss")));
    // The second folder gets the suffix -2. Each journal must have the tag of its own run, which
    // shows that the second run did not write into the first one's file.
    const QList<QPair<QString, QByteArray>> races = {{first, tagE2}, {first + QStringLiteral("-2"),
                                                                       QByteArray::fromHex("0a0b")}};
    QString firstId;
    for (const auto &race : races) {
        RaceJournalReader journal;
        QVERIFY2(journal.read(race.first), qPrintable(journal.errorString()));
        const QVector<RaceJournalEntry> entries = journal.entries();
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries.at(0).type, RaceJournalEntry::NewRace);
        QCOMPARE(entries.at(2).type, RaceJournalEntry::Start);
        QCOMPARE(entries.at(3).read.tagId, race.second);
        QCOMPARE(entries.at(4).type, RaceJournalEntry::Stop);
        // firstId is empty in the first round, so that round asks for an id that is not empty and
        // the second for one that differs from the first.
        QVERIFY(journal.raceId() != firstId);
        firstId = journal.raceId();
    }
    QCOMPARE(raceFolders().size(), 2);
}

void tst_Zirkulo::journalRefusedCountingGoesOn()
{
    // A folder inside the export file itself cannot be made, whoever runs
    // the test.
    window->setJournalFolderFunction([](const QString &exportFile, const QDateTime &) {
        return exportFile + QStringLiteral("/race");
    });
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Critical);
    QVERIFY2(messages.first().text.startsWith(QStringLiteral("The race is not being journalled: ")),
             qPrintable(messages.first().text));
    QVERIFY2(messages.first().text.contains(exportPath), qPrintable(messages.first().text));
    QVERIFY(messages.first().text.endsWith(
        QStringLiteral("\nCounting goes on, and the laps are saved to the export file.")));
    // The status line has the first part of the box's text. What goes on nevertheless is said in
    // the box and not repeated in the bar.
    QCOMPARE(journalStatusText() + QStringLiteral("\nCounting goes on, and the laps are saved to the export file."),
             messages.first().text);
    QCOMPARE(exportStatusText(), QString());

    reader->deliver(tagE2);
    reader->deliver(QByteArray::fromHex("0a0b"));
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 2);
    clickStop();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"
                                         "0A-0B;14:03:27.512;13.12.2026\r\n"));

    // The next run tries again, with a clean status.
    window->setJournalFolderFunction(nullptr);
    clickStart();
    QCOMPARE(journalStatusText(), QString());
    QCOMPARE(messages.size(), 1);
    clickStop();
    // One folder for two runs: the first could not make one and must not have left a piece of it
    // behind.
    QCOMPARE(raceFolders().size(), 1);
}

void tst_Zirkulo::lapNotWrittenWhileStopped()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    clickStop();
    // Sends the signal the table gives for a new lap, with no run going on. The second Start then
    // shows that the lap was not kept in secret and written later either.
    QVERIFY(QMetaObject::invokeMethod(window->findChild<TagTableModel *>(), "newLapDetected",
                                      Q_ARG(QByteArray, tagE2), Q_ARG(QDateTime, lapTime)));
    QCOMPARE(exportContent(), QByteArray());
    clickStart();
    QCOMPARE(exportContent(), QByteArray());
}

// With lost and ignore time at 1 s: read at 0 s, the tag is Lost at 2 s and Away at 3 s, and the
// read at 3.5 s completes a lap. The second export line is 3.5 s after the first, 14:03:31.012.
void tst_Zirkulo::refreshTicksAdvanceTable()
{
    announce(reader.get());
    setExportPath(exportPath);
    child<QSpinBox>("lostTimeSpinBox")->setValue(1);
    child<QSpinBox>("ignoreTimeSpinBox")->setValue(1);
    clickStart();
    reader->deliver(tagE2);
    const TagTableModel *model = window->findChild<TagTableModel *>();
    now = now.addSecs(2);
    // The state changes with the tick and not by itself; without this call the tag would still
    // count as seen when its next read comes.
    window->raceSession()->refresh();
    QCOMPARE(model->tagAt(0)->state(), int(Tag::Lost));
    now = now.addSecs(1);
    window->raceSession()->refresh();
    QCOMPARE(model->tagAt(0)->state(), int(Tag::Away));
    now = now.addMSecs(500);
    reader->deliver(tagE2);
    QCOMPARE(model->tagAt(0)->lapCount(), 1);
    QCOMPARE(exportContent(), QByteArray("E2-00-34-12;14:03:27.512;13.12.2026\r\n"
                                         "E2-00-34-12;14:03:31.012;13.12.2026\r\n"));
}

// The values differ from the defaults and from each other, so one that is not stored, or is stored
// under another's key, shows up. They are written by Start; the stop after it only ends the run.
void tst_Zirkulo::settingsRoundTrip()
{
    announce(reader.get());
    child<QSpinBox>("refreshRateSpinBox")->setValue(1200);
    child<QSpinBox>("attenuationSpinBox")->setValue(9);
    child<QSpinBox>("lostTimeSpinBox")->setValue(7);
    child<QSpinBox>("ignoreTimeSpinBox")->setValue(33);
    setExportPath(exportPath);
    clickStart();
    clickStop();

    QSettings stored(settingsFile(), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("Settings/RefreshRate")).toString(), QStringLiteral("1200"));
    QCOMPARE(stored.value(QStringLiteral("Settings/Attenuation")).toString(), QStringLiteral("9"));
    QCOMPARE(stored.value(QStringLiteral("Settings/FilePath")).toString(), exportPath);
    QCOMPARE(stored.value(QStringLiteral("Settings/LostTime")).toString(), QStringLiteral("7"));
    QCOMPARE(stored.value(QStringLiteral("Settings/IgnoreTime")).toString(), QStringLiteral("33"));

    // The old window is deleted before the new one is made, as at a restart of the program, so
    // nothing can be passed on except through the file.
    window.reset();
    createWindow();
    QCOMPARE(child<QSpinBox>("refreshRateSpinBox")->value(), 1200);
    QCOMPARE(child<QSpinBox>("attenuationSpinBox")->value(), 9);
    QCOMPARE(child<QLineEdit>("exportPathLineEdit")->text(), exportPath);
    QCOMPARE(child<QSpinBox>("lostTimeSpinBox")->value(), 7);
    QCOMPARE(child<QSpinBox>("ignoreTimeSpinBox")->value(), 33);
}

// The settings file can be edited by hand, so a stored value need not fit its box. A text that is
// no number reads as 0 and ends at the lower limit. The two attenuation rows fit a value cut to
// eight bits before it is limited: 256 leaves 0, and 300 leaves 44, which the box holds at 15.
void tst_Zirkulo::settingsOutOfRange_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("spinBox");
    QTest::addColumn<int>("shown");
    QTest::newRow("attenuation 300") << "Attenuation" << "300" << "attenuationSpinBox" << 15;
    QTest::newRow("attenuation 256 wraps") << "Attenuation" << "256" << "attenuationSpinBox" << 0;
    QTest::newRow("lost time 0") << "LostTime" << "0" << "lostTimeSpinBox" << 1;
    QTest::newRow("refresh rate text") << "RefreshRate" << "fast" << "refreshRateSpinBox" << 100;
    QTest::newRow("refresh rate too high") << "RefreshRate" << "99999" << "refreshRateSpinBox" << 5000;
    QTest::newRow("ignore time negative") << "IgnoreTime" << "-3" << "ignoreTimeSpinBox" << 1;
    QTest::newRow("ignore time beyond int") << "IgnoreTime" << "4294967295" << "ignoreTimeSpinBox" << 999999999;
}

void tst_Zirkulo::settingsOutOfRange()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, spinBox);
    QFETCH(int, shown);
    {
        // The block ends the life of the QSettings object, which writes the values out before the
        // window reads the file.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Settings/") + key, stored);
        settings.setValue(QStringLiteral("Settings/FilePath"), exportPath);
    }
    window.reset();
    createWindow();
    QCOMPARE(window->findChild<QSpinBox *>(spinBox)->value(), shown);

    // The next Start stores what the spin box shows.
    announce(reader.get());
    clickStart();
    // Shown and stored values must agree after a Start; otherwise the odd value would come back at
    // each launch.
    QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("Settings/") + key).toInt(), shown);
}

void tst_Zirkulo::openExportFile()
{
    announce(reader.get());
    QString caption;
    QString startPath;
    QString filter;
    // Captured by reference, so emptying it below turns the next click into a cancelled dialog.
    QString answer = QStringLiteral("/data/race.csv");
    window->setSaveFileFunction([&](const QString &c, const QString &s, const QString &f) {
        caption = c;
        startPath = s;
        filter = f;
        return answer;
    });
    const QString before = child<QLineEdit>("exportPathLineEdit")->text();
    QTest::mouseClick(child<QToolButton>("pathToolButton"), Qt::LeftButton);
    QCOMPARE(caption, QStringLiteral("Export File"));
    QCOMPARE(startPath, before);
    QCOMPARE(filter, QStringLiteral("CSV File (*.csv)"));
    QCOMPARE(child<QLineEdit>("exportPathLineEdit")->text(), answer);

    answer.clear();
    QTest::mouseClick(child<QToolButton>("pathToolButton"), Qt::LeftButton);
    // The dialog starts from the path chosen before. The cancelled answer then leaves that path in
    // the box and does not clear it.
    QCOMPARE(startPath, QStringLiteral("/data/race.csv"));
    QCOMPARE(child<QLineEdit>("exportPathLineEdit")->text(), QStringLiteral("/data/race.csv"));
}

// A name without a suffix gets .csv, and one with a bare dot at its end too, without a second dot.
// A dot in a folder's name does not count as a suffix. An empty answer is a cancelled dialog and
// keeps the path that was there.
void tst_Zirkulo::exportFileSuffix_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("path");
    QTest::newRow("no suffix") << "/data/race" << "/data/race.csv";
    QTest::newRow("trailing dot") << "/data/race." << "/data/race.csv";
    QTest::newRow("dotted folder") << "/data/2026.12/race" << "/data/2026.12/race.csv";
    QTest::newRow("csv") << "/data/race.csv" << "/data/race.csv";
    QTest::newRow("other suffix") << "/data/race.txt" << "/data/race.txt";
    QTest::newRow("cancelled") << "" << "/data/before.csv";
    // A file that is there is taken as chosen, a device for one.
    QTest::newRow("existing without suffix") << "/dev/null" << "/dev/null";
}

void tst_Zirkulo::exportFileSuffix()
{
    QFETCH(QString, answer);
    QFETCH(QString, path);
    announce(reader.get());
    // The path before the click, which the cancelled row must find unchanged. It is written into
    // the box directly, since setExportPath() would go through the suffix rule under test.
    child<QLineEdit>("exportPathLineEdit")->setText(QStringLiteral("/data/before.csv"));
    setExportPath(answer);
    QCOMPARE(child<QLineEdit>("exportPathLineEdit")->text(), path);
}

void tst_Zirkulo::exportFileDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    // Laps are appended to it, so choosing it asks nothing.
    QTest::newRow("existing file") << "laps.csv" << "laps.csv";
    QTest::newRow("name without suffix") << "newlaps" << "newlaps.csv";
}

// The real dialog, as the offscreen platform draws it without a desktop's
// own file dialog.
void tst_Zirkulo::exportFileDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    const QFont platformFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    {
        QFile existing(exportPath);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("E2-00-34-12;14:03:27.512;13.12.2026\r\n");
    }
    announce(reader.get());
    child<QLineEdit>("exportPathLineEdit")->setText(exportPath);
    // An empty function makes the window open its own file dialog.
    window->setSaveFileFunction({});

    bool dialogSeen = false;
    bool listed = false;
    // Starts as true so that a dialog that did not appear fails the test; it turns false when the
    // dialog says that it does not ask about overwriting.
    bool confirms = true;
    QStringList otherBoxes;
    // The click below stays inside the dialog's event loop until the dialog closes, so whatever is
    // to happen in the dialog has to be queued beforehand.
    QTimer::singleShot(0, window.get(), [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            // Whatever came instead must not hold the test.
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        dialogSeen = true;
        confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        // Any box the dialog opened over itself is noted and closed.
        auto *watch = new QTimer(dialog);
        connect(watch, &QTimer::timeout, dialog, [&otherBoxes, dialog] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal != dialog) {
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    otherBoxes << box->text();
                modal->close();
            }
        });
        watch->start(20);
        if (typed == QLatin1String("laps.csv")) {
            // Once the folder is listed, for the picture.
            auto *list = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
            // The file system model fills from a thread of its own, so the list is empty at first.
            // The wait runs inside the dialog's event loop, which lets the entries arrive.
            listed = QTest::qWaitFor(
                [list] { return list && list->model()->rowCount(list->rootIndex()) > 0; }, patience);
            dialog->grab().save(docFile(QStringLiteral("export-file-dialog.png")), "PNG");
        }
        // The name field of Qt's own dialog, typed into and confirmed with Return as a person
        // would.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        name->setText(typed);
        QTest::keyClick(name, Qt::Key_Return);
        // Still open when a question holds it; the watch closes that and
        // the dialog is let go here.
        if (dialog->isVisible())
            QTimer::singleShot(500, dialog, &QDialog::reject);
    });
    QTest::mouseClick(child<QToolButton>("pathToolButton"), Qt::LeftButton);
    QVERIFY(dialogSeen);
    QCOMPARE(listed, typed == QLatin1String("laps.csv"));
    QVERIFY(!confirms);
    QCOMPARE(otherBoxes, QStringList());
    QCOMPARE(child<QLineEdit>("exportPathLineEdit")->text(), scratch->filePath(chosen));
}

// opens is what the desktop reports, present whether the manual's file is there. Only when opening
// fails does the second matter: the box then says either where the file is or where it belongs.
void tst_Zirkulo::helpRequested_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("where");
    QTest::newRow("opened") << true << true << QString();
    QTest::newRow("no PDF reader") << false << true << QStringLiteral("The manual is the file\n");
    QTest::newRow("no PDF reader, no manual") << false << false
                                              << QStringLiteral("The manual is missing; it belongs at\n");
}

void tst_Zirkulo::helpRequested()
{
    QFETCH(bool, opens);
    QFETCH(bool, present);
    QFETCH(QString, where);
    const QString manual = Zirkulo::userManualPath();
    // The test's own folder has no manual unless one is put there.
    QVERIFY(!QFile::exists(manual));
    // The manual's place is beside the test program and not in the scratch folder, so it must be
    // cleaned by hand. rmdir() leaves the folder alone if there is something else in it.
    const auto removeManual = qScopeGuard([&] {
        QFile::remove(manual);
        QDir().rmdir(QFileInfo(manual).path());
    });
    if (present) {
        QVERIFY(QDir().mkpath(QFileInfo(manual).path()));
        QFile file(manual);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QUrl asked;
    window->setOpenUrlFunction([&](const QUrl &url) {
        asked = url;
        return opens;
    });
    window->findChild<QAction *>(QStringLiteral("actionUserManual"))->trigger();
    QVERIFY(asked.isLocalFile());
    // The path has spaces in it. The URL is turned back into a local path, so that its encoding
    // does not matter to the comparison.
    QCOMPARE(asked.toLocalFile(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/doc/EN_UM - RFID Zirkulo - User Manual.pdf"));
    // When the manual opens, the window has nothing to say; the rest of the test is about the box.
    if (opens) {
        QVERIFY(messages.isEmpty());
        return;
    }
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Warning);
    QCOMPARE(messages.first().title, QStringLiteral("User Manual"));
    QCOMPARE(messages.first().text,
             QStringLiteral("Could not open User Manual. Please ensure that a PDF reader is installed!\n\n") + where
                 + manual);
}

void tst_Zirkulo::manualOpenerFails_data()
{
    // The desktop opener's exit code: 3 is what xdg-open gives when no
    // program handles the file's type.
    QTest::addColumn<QString>("script"); // null: no such program
    QTest::addColumn<bool>("fails");
    QTest::newRow("a PDF viewer opens it") << "exit 0" << false;
    QTest::newRow("no PDF viewer") << "exit 3" << true;
    QTest::newRow("the viewer fails") << "exit 4" << true;
    QTest::newRow("no opener at all") << QString() << true;
}

void tst_Zirkulo::manualOpenerFails()
{
    // A null script leaves the opener's file out altogether, so that starting it fails; with a
    // script, the window's verdict hangs on the exit code.
    QFETCH(QString, script);
    QFETCH(bool, fails);
    const QString opener = scratch->filePath(QStringLiteral("opener"));
    const QString asked = scratch->filePath(QStringLiteral("asked"));
    if (!script.isNull()) {
        QFile file(opener);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n%2\n").arg(asked, script).toUtf8());
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }
    // Puts the window back on its own way of opening, which runs the program named in the next
    // line.
    window->setOpenUrlFunction({});
    window->setDesktopOpener(opener);
    window->findChild<QAction *>(QStringLiteral("actionUserManual"))->trigger();
    // The opener has run when it is gone again.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<QProcess *>().isEmpty(), 30000);
    if (!script.isNull()) {
        QFile file(asked);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The opener is given a URL and not a path; spaces may be encoded in it, so it is decoded
        // before the comparison.
        QCOMPARE(QUrl(QString::fromUtf8(file.readAll())).toLocalFile(), Zirkulo::userManualPath());
    }
    if (!fails) {
        QVERIFY(messages.isEmpty());
        return;
    }
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Warning);
    QCOMPARE(messages.first().title, QStringLiteral("User Manual"));
    QVERIFY2(messages.first().text.startsWith(
                 QStringLiteral("Could not open User Manual. Please ensure that a PDF reader is installed!\n\n")),
             qPrintable(messages.first().text));
}

void tst_Zirkulo::aboutAction()
{
    QkwoKwoAboutDialog *about = window->findChild<QkwoKwoAboutDialog *>();
    QVERIFY(about);
    QCOMPARE(about->findChild<QLabel *>(QStringLiteral("versionLabel"))->text(), QStringLiteral("Version 1.0.01a"));
    QCOMPARE(about->findChild<QLabel *>(QStringLiteral("applicationNameLabel"))->text(), QStringLiteral("Zirkulo"));
    bool shown = false;
    // The dialog is modal and trigger() does not return before it closes, so its closing is queued
    // first and runs in the dialog's own event loop.
    QTimer::singleShot(0, about, [&] {
        shown = about->isVisible();
        about->accept();
    });
    window->findChild<QAction *>(QStringLiteral("actionAbout"))->trigger();
    QVERIFY(shown);
}

// Renders the window with a few laps for the documentation.
void tst_Zirkulo::screenshot()
{
    // The offscreen platform's 12-point default is larger than a desktop's.
    const QFont platformFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    window.reset();
    createWindow();
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    const QList<QByteArray> field = {QByteArray::fromHex("e28011700000020a1b2c3d01"),
                                     QByteArray::fromHex("e28011700000020a1b2c3d02"),
                                     QByteArray::fromHex("e28011700000020a1b2c3d03"),
                                     QByteArray::fromHex("e28011700000020a1b2c3d04")};
    // Four riders, a lap of about 40 s each, staggered starts.
    for (int second = 0; second <= 228; ++second) {
        now = lapTime.addSecs(second);
        for (int rider = 0; rider < field.size(); ++rider) {
            // Rider r has a lap of 38 + 2r seconds and an offset of 7r + 3r² seconds, and is read
            // during the first three seconds of each lap. The first rider comes by at 0, 38, 76
            // and so on up to 228, when the loop ends; the others have laps of 40, 42 and 44 s and
            // drift apart from him.
            const int position = (second + rider * 7 + rider * rider * 3) % (38 + rider * 2);
            if (position < 3)
                reader->deliver(field.at(rider));
        }
        // Refreshed every second, as the session's timer would do, so that the tags go through
        // their states between the passages and the laps count.
        window->raceSession()->refresh();
    }
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // As a first start lays it out, the results taking most of the window.
    QTRY_VERIFY_WITH_TIMEOUT(child<QDockWidget>("resultsDock")->height() > window->height() / 2, 10000);
    const QPixmap picture = window->grab();
    QCOMPARE(picture.size(), window->size());
    const QString target = QStringLiteral(ZIRKULO_SCREENSHOT_PATH);
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(picture.save(target, "PNG"));
    QApplication::setFont(platformFont);
}

void tst_Zirkulo::connectToReaderMenu()
{
    const QMenu *menu = child<QMenu>("menuReader");
    QCOMPARE(menu->title(), QStringLiteral("&Reader"));
    const QList<QAction *> actions = menu->actions();
    // The number matters as well as the names: an entry added to the menu has to be added here.
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions.first()->objectName(), QStringLiteral("actionConnectToReader"));
    QCOMPARE(actions.first()->text(), QStringLiteral("Connect to Reader..."));
    QCOMPARE(actions.at(1)->objectName(), QStringLiteral("actionTimingPoints"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Timing Points..."));
    QCOMPARE(actions.at(2)->objectName(), QStringLiteral("actionLlrpAntennas"));
    QCOMPARE(actions.at(2)->text(), QStringLiteral("LLRP Antennas..."));
    // Only for an LLRP reader: our own readers have the attenuation.
    QVERIFY(!actions.at(2)->isEnabled());
    announce(reader.get());
    QVERIFY(actions.at(1)->isEnabled());
    QVERIFY(!actions.at(2)->isEnabled());
    // Just before the "?" menu, which stays last.
    const QList<QAction *> bar = window->menuBar()->actions();
    QVERIFY(bar.size() >= 2);
    QCOMPARE(bar.at(bar.size() - 2)->menu(), menu);
    QCOMPARE(bar.last()->menu(), child<QMenu>("menu"));
}

void tst_Zirkulo::connectToReaderCancelled()
{
    triggerConnectToReader(QString());
    QVERIFY(messages.isEmpty());
    QVERIFY(!window->reader());
    QSettings settings(settingsFile(), QSettings::IniFormat);
    // A cancelled dialog must not overwrite the address stored from an earlier connection, so
    // here, where there was none, the key has to be absent.
    QVERIFY(!settings.contains(QStringLiteral("Settings/LastReaderAddress")));
}

void tst_Zirkulo::connectToReaderFails_data()
{
    const QString closed = QStringLiteral("tcp:127.0.0.1:%1").arg(closedPort());
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");
    // The first two rows name a well-formed address that cannot be opened, the last two a text
    // that is refused before a connection is tried. The box tells them apart, since one is put
    // right at the reader and the other in the dialog.
    QTest::newRow("nothing listening")
        << closed << QStringLiteral("Could not connect to %1: the device could not be opened.").arg(closed);
    QTest::newRow("no such serial port") << "serial:/nonexistent/ttyZK9"
                                         << "Could not connect to serial:/nonexistent/ttyZK9: the device could not "
                                            "be opened.";
    QTest::newRow("unknown scheme") << "udp:127.0.0.1:4001"
                                    << "reader address: expected tcp:HOST[:PORT], llrp:HOST[:PORT] or serial:PATH, got "
                                       "\"udp:127.0.0.1:4001\"";
    QTest::newRow("host name") << "tcp:localhost:4001"
                               << "reader address: the host must be a numeric address such as 192.168.1.20 or "
                                  "[::1] (the window does not look names up), got \"tcp:localhost:4001\"";
}

void tst_Zirkulo::connectToReaderFails()
{
    QFETCH(QString, answer);
    QFETCH(QString, text);
    triggerConnectToReader(answer);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Warning);
    QCOMPARE(messages.first().title, QStringLiteral("Error"));
    QCOMPARE(messages.first().text, text);
    QVERIFY(!window->reader());
    // Kept for correcting it next time.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    // Stored even though the attempt failed, and the refused text as it was typed: a mistyped
    // digit can then be mended without entering the address anew.
    QCOMPARE(settings.value(QStringLiteral("Settings/LastReaderAddress")).toString(), answer);
}

void tst_Zirkulo::connectToReaderProposesLastAddress()
{
    QStringList proposals;
    window->setAddressFunction([&](const QString &proposal) {
        proposals.append(proposal);
        return QStringLiteral("serial:/nonexistent/ttyZK7");
    });
    QAction *action = window->findChild<QAction *>(QStringLiteral("actionConnectToReader"));
    action->trigger();
    action->trigger();
    // With nothing stored the dialog proposes the bare scheme tcp:. After the first attempt, which
    // failed, it proposes the address entered then.
    QCOMPARE(proposals, QStringList({QStringLiteral("tcp:"), QStringLiteral("serial:/nonexistent/ttyZK7")}));

    // A new window, as after a restart, proposes it too.
    createWindow();
    proposals.clear();
    window->setAddressFunction([&](const QString &proposal) {
        proposals.append(proposal);
        return QString();
    });
    window->findChild<QAction *>(QStringLiteral("actionConnectToReader"))->trigger();
    QCOMPARE(proposals, QStringList{QStringLiteral("serial:/nonexistent/ttyZK7")});
}

void tst_Zirkulo::connectToReaderProposesCommandLineAddress()
{
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // An older address from the settings, which must give way to the one from the command
        // line.
        settings.setValue(QStringLiteral("Settings/LastReaderAddress"), QStringLiteral("serial:/dev/ttyOLD"));
    }
    createWindow();
    ReaderAddress commandLine;
    QVERIFY(ReaderAddress::parse(QStringLiteral("tcp:127.0.0.1:4001"), commandLine, nullptr));
    // The window is not shown here, so nothing is connected to.
    window->connectToReaderWhenShown(commandLine);

    QStringList proposals;
    // Cancelled, then an address, then cancelled. The first cancel leaves the proposal as it was;
    // the address entered second is what the third dialog proposes.
    QStringList answers = {QString(), QStringLiteral("serial:/nonexistent/ttyZK7"), QString()};
    window->setAddressFunction([&](const QString &proposal) {
        proposals.append(proposal);
        return answers.takeFirst();
    });
    QAction *action = window->findChild<QAction *>(QStringLiteral("actionConnectToReader"));
    action->trigger();
    action->trigger();
    action->trigger();
    // Proposed until an address is entered; a cancelled dialog entered none.
    QCOMPARE(proposals, QStringList({QStringLiteral("tcp:127.0.0.1:4001"), QStringLiteral("tcp:127.0.0.1:4001"),
                                     QStringLiteral("serial:/nonexistent/ttyZK7")}));
}

void tst_Zirkulo::connectToReaderDialog()
{
    const QFont platformFont = QApplication::font();
    // The font is set before the window is made and given back by the guard, also when a check
    // fails.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    createWindow();
    ReaderAddress commandLine;
    QVERIFY(ReaderAddress::parse(QStringLiteral("tcp:192.168.1.20:4001"), commandLine, nullptr));
    // The window is not shown in this test, so the address is proposed in the dialog but not
    // connected to.
    window->connectToReaderWhenShown(commandLine);
    window->setAddressFunction({});

    QString proposed;
    // Queued before the trigger, because the dialog keeps the trigger from returning. If something
    // else is open instead, it is closed, so that the test fails at the comparison and does not
    // hang.
    QTimer::singleShot(0, window.get(), [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        proposed = dialog->textValue();
        dialog->grab().save(docFile(QStringLiteral("connect-to-reader-dialog.png")), "PNG");
        dialog->reject();
    });
    window->findChild<QAction *>(QStringLiteral("actionConnectToReader"))->trigger();
    QCOMPARE(proposed, QStringLiteral("tcp:192.168.1.20:4001"));
    QVERIFY(messages.isEmpty());
    QVERIFY(!window->reader());
}

void tst_Zirkulo::commandLineReaderConnectsOnceShown_data()
{
    QTest::addColumn<bool>("shownBefore");
    QTest::newRow("named before the window is shown") << false;
    QTest::newRow("named once it is shown") << true;
}

void tst_Zirkulo::commandLineReaderConnectsOnceShown()
{
    QFETCH(bool, shownBefore);
    const QString closed = QStringLiteral("tcp:127.0.0.1:%1").arg(closedPort());
    ReaderAddress address;
    QVERIFY(ReaderAddress::parse(closed, address, nullptr));
    // Notes for each message whether the window was on screen at that moment, which cannot be
    // found out afterwards.
    QList<bool> visibleAtMessage;
    window->setMessageFunction([&](QMessageBox::Icon icon, const QString &title, const QString &text) {
        visibleAtMessage << window->isVisible();
        messages.append({icon, title, text});
    });
    if (shownBefore) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    window->connectToReaderWhenShown(address);
    // Never from within the call: the box would come before the window.
    QVERIFY(messages.isEmpty());
    // With the window still hidden, even a turn of the event loop must not start the attempt: it
    // waits for the window and not merely for the loop.
    if (!shownBefore) {
        QCoreApplication::processEvents();
        QVERIFY(messages.isEmpty());
        window->show();
    }
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, patience);
    QCOMPARE(visibleAtMessage, QList<bool>{true});
    QCOMPARE(messages.first().text,
             QStringLiteral("Could not connect to %1: the device could not be opened.").arg(closed));
    // Once only, however often the window is shown.
    window->hide();
    window->show();
    QCoreApplication::processEvents();
    QCOMPARE(messages.size(), 1);
}

void tst_Zirkulo::connectToSimulatorCountsLaps()
{
    QProcess simulator;
    const QString address = startSimulator(
        simulator, {QStringLiteral("--tags"), QStringLiteral("2"), QStringLiteral("--lap-seconds"),
                    QStringLiteral("3"), QStringLiteral("--spread"), QStringLiteral("1"), QStringLiteral("--seed"),
                    QStringLiteral("7")});
    // The window goes first, so that it sees no lost reader on the way out.
    const auto stop = qScopeGuard([&] {
        window.reset();
        stopSimulator(simulator);
    });
    QVERIFY2(!address.isEmpty(), "zirkulo-sim did not say where it listens");

    // Laps come in real time here.
    window->findChild<TagTableModel *>()->setClock([] { return QDateTime::currentMSecsSinceEpoch(); });
    triggerConnectToReader(address);
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QVERIFY(window->reader());
    QSettings settings(settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Settings/LastReaderAddress")).toString(), address);

    // The simulator serves one host at a time: the reader attached there is
    // not connected to a second time, and it stays the current one; the
    // window says it counts already.
    QkwoReaderInterface *attached = window->reader();
    ReaderAddress again;
    QVERIFY(ReaderAddress::parse(address, again, nullptr));
    // Asked directly, the manager's answer can be told from a failure: the reader is there
    // already. The window makes a notice of it and not a warning.
    QCOMPARE(window->connectToReader(again), QkwoReaderManager::ReaderAlreadyAttached);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Information);
    messages.clear();
    QCOMPARE(window->reader(), attached);

    setExportPath(exportPath);
    clickStart();
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    // A line in the file's general form: two or more bytes in hexadecimal with dashes, the time
    // with milliseconds and the date. The tags are made up by the simulator, so the test does not
    // name them.
    const QRegularExpression lapLine(QStringLiteral("^[0-9A-F]{2}(-[0-9A-F]{2})+;\\d\\d:\\d\\d:\\d\\d\\.\\d{3};"
                                                    "\\d\\d\\.\\d\\d\\.\\d{4}\\r\\n"));
    // The simulator was set to laps of about 3 s. The first sight of a tag already gives a line,
    // so this waits for one complete line and not for a full lap.
    QTRY_VERIFY_WITH_TIMEOUT(lapLine.match(QString::fromLatin1(exportContent())).hasMatch(), patience);
    clickStop();
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
}

// The same steps over the network and over a pseudo terminal, since a serial reader is told apart
// by its path and a network reader by its host and port.
void tst_Zirkulo::connectToAttachedReaderSaysItCounts_data()
{
    QTest::addColumn<bool>("pty");
    QTest::newRow("network reader") << false;
    QTest::newRow("serial reader") << true;
}

void tst_Zirkulo::connectToAttachedReaderSaysItCounts()
{
    QFETCH(bool, pty);
    QProcess first;
    QProcess second;
    const QString firstAddress = startSimulator(first, {QStringLiteral("--tags"), QStringLiteral("1")}, pty);
    const QString secondAddress = startSimulator(second, {QStringLiteral("--tags"), QStringLiteral("1")}, pty);
    const auto stop = qScopeGuard([&] {
        window.reset();
        stopSimulator(first);
        stopSimulator(second);
    });
    QVERIFY2(!firstAddress.isEmpty() && !secondAddress.isEmpty(), "zirkulo-sim did not say where it is");
    triggerConnectToReader(firstAddress);
    QkwoReaderInterface *firstReader = window->reader();
    QVERIFY(firstReader);
    // A further reader is attached; the first stays the one the window names first.
    triggerConnectToReader(secondAddress);
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    // The manager's list and the window's must agree: a reader known to one and not to the other
    // would be attached but not count.
    QCOMPARE(window->manager()->attachedReaders().size(), 2);
    QCOMPARE(window->reader(), firstReader);
    const QList<QkwoReaderInterface *> both = window->attachedReaders();
    QCOMPARE(both.size(), 2);
    QkwoReaderInterface *secondReader = both.at(1);
    QVERIFY(secondReader->signature() != firstReader->signature());
    QCOMPARE(statusText(),
             QStringLiteral("Readers %1, %2 attached.").arg(firstReader->signature(), secondReader->signature()));

    // Connecting to it again attaches nothing more: it counts already.
    triggerConnectToReader(secondAddress);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Information);
    // The wording depends on the run: stopped, the reader will count when the race starts; during
    // a run, as further down, it counts now. Neither case is an error, hence the information icon.
    QCOMPARE(messages.first().text, QStringLiteral("The reader at %1 (%2) is attached already: it counts when the "
                                                   "race starts.")
                                        .arg(secondAddress, secondReader->signature()));
    QCOMPARE(window->manager()->attachedReaders().size(), 2);
    QCOMPARE(window->reader(), firstReader);
    messages.clear();

    // A run counts with both; asked for again, the reader is said to count.
    setExportPath(exportPath);
    clickStart();
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    // Asking for an attached reader again must not start, stop or list it a second time.
    QCOMPARE(window->countingReaders(), both);
    triggerConnectToReader(firstAddress);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().text,
             QStringLiteral("The reader at %1 (%2) is attached already and counts.")
                 .arg(firstAddress, firstReader->signature()));
    QCOMPARE(window->countingReaders(), both);
    messages.clear();
    clickStop();
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY(messages.isEmpty());
}

void tst_Zirkulo::networkReaderLostAndConnectedAgain()
{
    QProcess first;
    QProcess second;
    const QString firstAddress = startSimulator(first, {QStringLiteral("--tags"), QStringLiteral("1")});
    const QString secondAddress = startSimulator(second, {QStringLiteral("--tags"), QStringLiteral("1")});
    const auto stop = qScopeGuard([&] {
        window.reset();
        // A process held by SIGSTOP would not act on the request to end. The state is looked at
        // first, because the id of a process that has ended must not be signalled.
        if (second.state() == QProcess::Running)
            ::kill(pid_t(second.processId()), SIGCONT);
        stopSimulator(first);
        stopSimulator(second);
    });
    QVERIFY2(!firstAddress.isEmpty() && !secondAddress.isEmpty(), "zirkulo-sim did not say where it listens");
    triggerConnectToReader(firstAddress);
    triggerConnectToReader(secondAddress);
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QkwoReaderInterface *firstReader = window->reader();
    QVERIFY(firstReader);

    // The current reader goes away: the other attached one takes over.
    stopSimulator(first);
    QTRY_VERIFY_WITH_TIMEOUT(window->reader() && window->reader() != firstReader, patience);
    const QString secondStatus = QStringLiteral("Reader %1 attached.").arg(window->reader()->signature());
    QCOMPARE(statusText(), secondStatus);
    QVERIFY(messages.isEmpty());

    // That one stops answering as a hung reader or a broken network would:
    // its heartbeat is missed and it is lost, and its connection is closed.
    QVERIFY(::kill(pid_t(second.processId()), SIGSTOP) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window->reader(), patience);
    QCOMPARE(statusText(), QStringLiteral("No reader connected."));
    QVERIFY(::kill(pid_t(second.processId()), SIGCONT) == 0);

    // From the menu again, without a restart. The resumed simulator may take
    // a moment to see the old connection gone and take a new one.
    ReaderAddress again;
    QVERIFY(ReaderAddress::parse(secondAddress, again, nullptr));
    QkwoReaderManager::Result result = QkwoReaderManager::ReaderNotCreated;
    QElapsedTimer timer;
    timer.start();
    // An attempt that comes too early leaves a box, which is cleared before the next one, so that
    // the check after the loop sees the messages of the last attempt alone. The pause of 200 ms
    // lets the window work off the closed connection.
    do {
        messages.clear();
        triggerConnectToReader(secondAddress);
        result = window->reader() ? QkwoReaderManager::OK : QkwoReaderManager::ReaderNotCreated;
        if (result != QkwoReaderManager::OK)
            QTest::qWait(200);
    } while (result != QkwoReaderManager::OK && timer.elapsed() < patience);
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QVERIFY(window->reader());
    QCOMPARE(statusText(), secondStatus);
}



void tst_Zirkulo::lostReaderDuringRaceWaits()
{
    // Waiting for a reader is what the window does unless told otherwise; tests that want a run to
    // end with its reader call plainStopOnLoss().
    QVERIFY(window->findChild<QAction *>(QStringLiteral("actionWaitForReader"))->isChecked());
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    lose(reader.get());

    // The race goes on without a reader: no box, no stop, a banner and an alarm.
    QVERIFY(messages.isEmpty());
    QVERIFY(questions.isEmpty());
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QVERIFY(window->isWaitingForReader());
    QVERIFY(window->readerLostBanner()->isShowing());
    QCOMPARE(window->readerLostBanner()->state(), ReaderLostBanner::Lost);
    QCOMPARE(window->sound()->alarmsPlayed(), 1);
    QVERIFY(child<QPushButton>("stopPushButton")->isEnabled());
    QVERIFY(window->findChild<QFile *>()->isOpen());

    // The reader plugged in again: counting goes on in the same table, file and journal.
    FakeReader again(QStringLiteral("FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0"));
    again.setOnline();
    announce(&again);
    // It is started by the window without a click, since the race is still running.
    QCOMPARE(again.startTimes.size(), 1);
    QVERIFY(!window->isWaitingForReader());
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QCOMPARE(window->readerLostBanner()->state(), ReaderLostBanner::Back);
    // The tag goes away while the reader is back and passes again: a lap.
    now = now.addSecs(30);
    window->raceSession()->refresh();
    now = now.addSecs(30);
    window->raceSession()->refresh();
    again.deliver(tagE2);
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 1);
    // Read at 0 s by the first object and at 60 s by the second, the tag has been away long enough
    // for a lap. The table goes by the tag and not by the reader object, so the two reads make one
    // row with one lap and two lines in the file.
    QCOMPARE(window->findChild<TagTableModel *>()->tagAt(0)->lapCount(), 1);
    QCOMPARE(exportContent().count('\n'), 2);
    QCOMPARE(raceFolders().size(), 1);

    // The banner stays until it is acknowledged.
    QTest::mouseClick(window->readerLostBanner()->findChild<QAbstractButton *>(QStringLiteral("acknowledgeButton")),
                      Qt::LeftButton);
    QVERIFY(!window->readerLostBanner()->isShowing());
    clickStop();
    QCOMPARE(again.stopCalls, 1);
}

void tst_Zirkulo::stopWhileWaitingForReader()
{
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    lose(reader.get());
    QVERIFY(window->isWaitingForReader());
    clickStop();
    QVERIFY(messages.isEmpty());
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    // Stop also ends the wait. Otherwise a reader plugged in later would take up a race that has
    // been closed.
    QVERIFY(!window->isWaitingForReader());
    QVERIFY(!window->findChild<QFile *>()->isOpen());
    QCOMPARE(statusText(), QStringLiteral("No reader connected."));

    // A reader attached after the stop starts nothing by itself.
    FakeReader again(QStringLiteral("AGAIN"));
    // Attached to a stopped window, it must not be started: an inventory switched on here would
    // have no race to count for.
    again.setOnline();
    announce(&again);
    QCOMPARE(again.startTimes.size(), 0);
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
}

void tst_Zirkulo::firstRunWritesNoRaceSettings()
{
    // Toggling an option is the user's choice and is kept; opening the window is not.
    QVERIFY(!QFile::exists(settingsFile()));
    // The option is stored the moment it is changed, without waiting for a Start, so a second
    // window finds it.
    window->findChild<QAction *>(QStringLiteral("actionSound"))->setChecked(false);
    QVERIFY(QFile::exists(settingsFile()));
    createWindow();
    QVERIFY(!window->findChild<QAction *>(QStringLiteral("actionSound"))->isChecked());
}

void tst_Zirkulo::lapTableFitsLongEpc()
{
    // A 96-bit EPC, the longest id a race usually sees, in a laptop-sized window.
    window->resize(1280, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(QByteArray::fromHex("e28011700000020a1b2c3d4e"));
    window->raceSession()->refresh();

    const auto *table = child<QTableView>("tagTableView");
    const QAbstractItemModel *tags = table->model();
    const QHeaderView *header = table->horizontalHeader();
    // The last column as it is shown; logicalIndex() gives the right one even if the columns have
    // been moved.
    const int last = header->logicalIndex(header->count() - 1);
    // The header lays its sections out from the event loop.
    QCoreApplication::processEvents();
    // Every column, times included, within the view without scrolling.
    QVERIFY2(header->sectionViewportPosition(last) + header->sectionSize(last) <= table->viewport()->width(),
             qPrintable(QStringLiteral("columns end at %1, view is %2 wide")
                            .arg(header->sectionViewportPosition(last) + header->sectionSize(last))
                            .arg(table->viewport()->width())));
    // And the id is shown whole, in the font the table draws it with.
    const QModelIndex id = tags->index(0, 0);
    const QString text = id.data().toString();
    // Twelve bytes with a dash between each two.
    QCOMPARE(text.count(QLatin1Char('-')), 11);
    const QFont font = id.data(Qt::FontRole).value<QFont>();
    QVERIFY(header->sectionSize(0) >= QFontMetrics(font).horizontalAdvance(text));
    QVERIFY(font.pointSizeF() >= QApplication::font().pointSizeF());
    // The times too, with room for a long race's hours in seconds.
    const QString longTime = QStringLiteral("86399.999 s");
    for (int column = 1; column < header->count(); ++column) {
        // The font comes from the model and not from the view, so the width is measured in the
        // font the cells are drawn with.
        const QFont timeFont = tags->index(0, column).data(Qt::FontRole).value<QFont>();
        QVERIFY2(header->sectionSize(column) > QFontMetrics(timeFont).horizontalAdvance(longTime),
                 qPrintable(QStringLiteral("column %1 is %2 wide").arg(column).arg(header->sectionSize(column))));
    }
}

void tst_Zirkulo::networkReaderRetriedDuringRace()
{
    const QStringList population = twoTagsLapping();
    QProcess first;
    QProcess second;
    const QString address = startSimulator(first, population);
    const auto stop = qScopeGuard([&] {
        window.reset();
        stopSimulator(first);
        stopSimulator(second);
    });
    QVERIFY2(!address.isEmpty(), "zirkulo-sim did not say where it listens");
    window->findChild<TagTableModel *>()->setClock([] { return QDateTime::currentMSecsSinceEpoch(); });
    // Short waits, so that several attempts fall into the half second further down while the
    // reader is still off.
    window->setReconnectDelays({100, 200, 400});
    triggerConnectToReader(address);
    QVERIFY(window->reader());
    setExportPath(exportPath);
    clickStart();
    // Waits for a first lap before the reader is switched off, so that the loss really falls into
    // a race that has counted.
    QTRY_VERIFY_WITH_TIMEOUT(!exportContent().isEmpty(), patience);

    // The reader is switched off: the race waits and the address is tried again.
    stopSimulator(first);
    QTRY_VERIFY_WITH_TIMEOUT(window->isWaitingForReader(), patience);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QVERIFY(window->reconnector()->isActive());
    // The address has dots in it, which a pattern would take for any character, so it is escaped.
    // The time of the next attempt is not known and is matched by its form.
    const QRegularExpression reconnecting(QStringLiteral("^Reconnecting to %1: next attempt at \\d\\d:\\d\\d:\\d\\d$")
                                              .arg(QRegularExpression::escape(address)));
    QVERIFY2(reconnecting.match(statusText()).hasMatch(), qPrintable(statusText()));
    QVERIFY2(reconnecting.match(window->readerLostBanner()->detail()).hasMatch(),
             qPrintable(window->readerLostBanner()->detail()));
    // Time for attempts after 100, 300 and so on milliseconds, none of which can succeed. They
    // must leave the race waiting and bring up no box, which is checked at the end.
    QTest::qWait(500);
    QVERIFY(window->isWaitingForReader());

    // Switched on again at the same address: counting goes on by itself.
    QVERIFY(restartSimulatorAt(second, address, population));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isWaitingForReader(), patience);
    QVERIFY(!window->reconnector()->isActive());
    QCOMPARE(window->readerLostBanner()->state(), ReaderLostBanner::Back);
    // Counted after the reader is back, so that the line awaited next must come from the restarted
    // simulator.
    const int linesBefore = exportContent().count('\n');
    QTRY_VERIFY_WITH_TIMEOUT(exportContent().count('\n') > linesBefore, patience);
    QCOMPARE(raceFolders().size(), 1);
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    clickStop();
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
}

// The organiser need not wait for the next attempt: the banner's Try now
// reaches a reader that is back at once.
void tst_Zirkulo::tryNowReachesAReaderThatIsBack()
{
    const QStringList population = twoTagsLapping();
    QProcess first;
    QProcess second;
    const QString address = startSimulator(first, population);
    const auto stop = qScopeGuard([&] {
        window.reset();
        stopSimulator(first);
        stopSimulator(second);
    });
    QVERIFY2(!address.isEmpty(), "zirkulo-sim did not say where it listens");
    window->findChild<TagTableModel *>()->setClock([] { return QDateTime::currentMSecsSinceEpoch(); });
    // An hour, so that the reader cannot be reached by the timer within the test: the one attempt
    // counted below is the button's.
    window->setReconnectDelays({3600000});
    triggerConnectToReader(address);
    setExportPath(exportPath);
    clickStart();
    QTRY_VERIFY_WITH_TIMEOUT(!exportContent().isEmpty(), patience);
    auto *tryNow = window->readerLostBanner()->findChild<QPushButton *>(QStringLiteral("tryNowButton"));
    QVERIFY(tryNow);
    // With the reader attached there is nothing to try, so the button is not offered; it comes
    // with the loss and goes when the reader is back.
    QVERIFY(!window->readerLostBanner()->isTryNowOffered());

    stopSimulator(first);
    QTRY_VERIFY_WITH_TIMEOUT(window->isWaitingForReader(), patience);
    QVERIFY(window->reconnector()->isActive());
    QVERIFY(window->readerLostBanner()->isTryNowOffered());
    QVERIFY(restartSimulatorAt(second, address, population));
    // It says where it listens once it does.
    QTRY_VERIFY_WITH_TIMEOUT(second.canReadLine(), patience);
    // Still 0 although the simulator listens again: the next attempt is an hour off. The click
    // then makes it 1.
    QCOMPARE(window->reconnector()->attempts(), 0);
    tryNow->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isWaitingForReader(), patience);
    QCOMPARE(window->reconnector()->attempts(), 1);
    QVERIFY(!window->reconnector()->isActive());
    QVERIFY(!window->readerLostBanner()->isTryNowOffered());
    clickStop();
}

void tst_Zirkulo::networkReaderRetriedWhileOthersCount()
{
    const QStringList population = twoTagsLapping();
    QProcess staying;
    QProcess going;
    QProcess back;
    // The two simulators run the same tags with the same seed, and differ by their ids. The ids
    // give them different signatures, which the window needs to tell who was lost.
    const QString stayingAddress = startSimulator(staying, population + QStringList{QStringLiteral("--reader-id"),
                                                                                     QStringLiteral("5a1c0011")});
    const QString goingAddress = startSimulator(going, population + QStringList{QStringLiteral("--reader-id"),
                                                                                 QStringLiteral("5a1c0022")});
    const auto stop = qScopeGuard([&] {
        window.reset();
        stopSimulator(staying);
        stopSimulator(going);
        stopSimulator(back);
    });
    QVERIFY2(!stayingAddress.isEmpty() && !goingAddress.isEmpty(), "zirkulo-sim did not say where it listens");
    window->findChild<TagTableModel *>()->setClock([] { return QDateTime::currentMSecsSinceEpoch(); });
    window->setReconnectDelays({100, 200, 400});
    triggerConnectToReader(stayingAddress);
    triggerConnectToReader(goingAddress);
    QCOMPARE(window->attachedReaders().size(), 2);
    // Remembered before the reader goes, because the text of the banner names a reader that is no
    // longer attached.
    const QString goingSignature = window->attachedReaders().at(1)->signature();
    setExportPath(exportPath);
    clickStart();
    QCOMPARE(window->countingReaders().size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!exportContent().isEmpty(), patience);

    // One reader is switched off: the race goes on with the other, and the
    // lost one's address is tried again.
    stopSimulator(going);
    QTRY_COMPARE_WITH_TIMEOUT(window->countingReaders().size(), 1, patience);
    QVERIFY(!window->isWaitingForReader());
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QVERIFY(window->reconnector()->isActive());
    // The attempts go to the lost reader's address and not to the one used last or the one that
    // still counts.
    QCOMPARE(window->reconnector()->address().text, goingAddress);
    const QRegularExpression lost(QStringLiteral("^Reader %1 lost at \\d\\d:\\d\\d:\\d\\d; 1 other reader\\(s\\) "
                                                 "count on\\.$")
                                      .arg(QRegularExpression::escape(goingSignature)));
    QVERIFY2(lost.match(window->readerLostBanner()->text()).hasMatch(), qPrintable(window->readerLostBanner()->text()));
    // The status line names the reader that counts on.
    QCOMPARE(statusText(), QStringLiteral("Reader %1 attached.").arg(window->countingReaders().first()->signature()));
    const int linesBefore = exportContent().count('\n');
    QTRY_VERIFY_WITH_TIMEOUT(exportContent().count('\n') > linesBefore, patience);

    // Switched on again at the same address: it joins the race by itself.
    QVERIFY(restartSimulatorAt(back, goingAddress,
                               population + QStringList{QStringLiteral("--reader-id"), QStringLiteral("5a1c0022")}));
    QTRY_COMPARE_WITH_TIMEOUT(window->countingReaders().size(), 2, patience);
    QVERIFY(!window->reconnector()->isActive());
    QCOMPARE(window->readerLostBanner()->state(), ReaderLostBanner::Back);
    QCOMPARE(raceFolders().size(), 1);
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    clickStop();
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
}

// Laps per tag that the lap rule gives the simulated passages of all these
// ground truths, as one race on the time of day: a reader restarted is a
// new simulator with a clock of its own.
// Passages from the stop on are not the race's, and those just before it
// may still have been on their way then: a tag with one of those may have
// a lap more than expected (it is in *unsure).
static QHash<QByteArray, int> truthLaps(const QStringList &files, int lost, int ignore, const QDateTime &stoppedAt,
                                        bool *borderline, QSet<QByteArray> *unsure)
{
    // The last 300 ms before the stop are left out of the expected laps, since a read sent then
    // may or may not have reached the window in time.
    const qint64 cutMs = stoppedAt.toMSecsSinceEpoch() - 300;
    QVector<QkwoSimPassage> passages;
    for (const QString &file : files) {
        QVector<QkwoSimPassage> more;
        // An unreadable file gives no laps at all; the caller checks that the result is not empty.
        if (!QkwoSimGroundTruth::load(file, more))
            return {};
        for (QkwoSimPassage p : qAsConst(more)) {
            // Moves a passage from its simulator's own clock to the time of day and keeps its
            // length: one from 5000 to 5200 ms, seen at T, becomes T to T + 200. With run set to 1
            // throughout, the lap rule takes the passages of both simulators as one race.
            const qint64 length = p.lastReadMs - p.firstReadMs;
            p.run = 1;
            p.firstReadMs = p.time.toMSecsSinceEpoch();
            p.lastReadMs = p.firstReadMs + length;
            if (p.firstReadMs < cutMs)
                passages << p;
            else
                unsure->insert(p.tagId);
        }
    }
    // The passages come file by file; the lap rule needs them in the order of time.
    std::sort(passages.begin(), passages.end(),
              [](const QkwoSimPassage &a, const QkwoSimPassage &b) { return a.firstReadMs < b.firstReadMs; });
    QHash<QByteArray, int> laps;
    *borderline = false;
    // The rule is given a margin of 300 ms and marks decisions that fall within it as borderline.
    // One such passage is enough to make the whole expectation uncertain, so the flag is gathered
    // over all of them.
    for (const QkwoSimLapRule::Decision &d : QkwoSimLapRule::apply(passages, lost, ignore, 300)) {
        *borderline = *borderline || d.borderline;
        if (d.counted)
            laps[d.passage.tagId] += 1;
    }
    // The first sight of a tag starts its first lap.
    for (auto it = laps.begin(); it != laps.end(); ++it)
        it.value() -= 1;
    return laps;
}

// Both rows take the reader away in the middle of a race and let it come back, but by different
// signs: a killed process closes its connection, a frozen one keeps it open. The trace at the end
// then has to show one setup by a new process or two by the same one.
void tst_Zirkulo::llrpReaderBackAfterItsLinkDrops_data()
{
    QTest::addColumn<bool>("frozen");
    // Switched off (or its cable pulled) and on again: the reader that
    // comes back knows nothing of the race.
    QTest::newRow("killed and started again") << false;
    // Hanging with its socket open: only the missing keepalives tell.
    QTest::newRow("frozen and thawed") << true;
}

// An LLRP reader whose link drops mid-race is lost, tried again by itself
// and counts again with its whole setup done anew; the reads before the
// drop all count.
void tst_Zirkulo::llrpReaderBackAfterItsLinkDrops()
{
    QFETCH(bool, frozen);
    const QString firstTruth = scratch->filePath(QStringLiteral("truth-1.txt"));
    const QString secondTruth = scratch->filePath(QStringLiteral("truth-2.txt"));
    // One read per passage: the ground truth has each as soon as it is sent.
    const QStringList population = {QStringLiteral("--protocol"), QStringLiteral("llrp"), QStringLiteral("--tags"),
                                    QStringLiteral("3"), QStringLiteral("--lap-seconds"), QStringLiteral("3"),
                                    QStringLiteral("--spread"), QStringLiteral("0.3"), QStringLiteral("--burst"),
                                    QStringLiteral("1"), QStringLiteral("--seed"), QStringLiteral("7"),
                                    QStringLiteral("--trace"), QStringLiteral("7")};
    QProcess first;
    QProcess second;
    const QString tcpAddress =
        startSimulator(first, population + QStringList{QStringLiteral("--ground-truth"), firstTruth});
    const auto stop = qScopeGuard([&] {
        // A frozen process is woken before it is asked to end, for it would not act on the request
        // otherwise.
        if (first.state() == QProcess::Running)
            ::kill(pid_t(first.processId()), SIGCONT);
        window.reset();
        stopSimulator(first);
        stopSimulator(second);
    });
    QVERIFY2(!tcpAddress.isEmpty(), "zirkulo-sim did not say where it listens");
    // The first four characters, tcp: with its colon, are cut off and llrp: is put in their place;
    // tcpAddress is kept for the restart at the same port.
    const QString address = QStringLiteral("llrp:") + tcpAddress.mid(4);
    window->findChild<TagTableModel *>()->setClock([] { return QDateTime::currentMSecsSinceEpoch(); });
    // Lost after half a second of silence rather than two and a half.
    window->manager()->setLlrpKeepaliveIntervalMs(200);
    child<QSpinBox>("lostTimeSpinBox")->setValue(1);
    child<QSpinBox>("ignoreTimeSpinBox")->setValue(1);
    triggerConnectToReader(address);
    QVERIFY(window->reader());
    setExportPath(exportPath);
    QSignalSpy lost(window->raceSession(), &RaceSession::readerLost);
    QSignalSpy back(window->raceSession(), &RaceSession::readerBack);
    clickStart();
    // Four lines with three tags mean that at least one tag has come round a second time, so laps
    // and not just first sights lie before the drop.
    QTRY_VERIFY_WITH_TIMEOUT(exportContent().count('\n') >= 4, patience);

    ::kill(pid_t(first.processId()), frozen ? SIGSTOP : SIGKILL);
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    QTRY_VERIFY_WITH_TIMEOUT(window->isWaitingForReader(), patience);
    QCOMPARE(lost.count(), 1);
    QVERIFY(window->readerLostBanner()->isShowing());
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QVERIFY(window->reconnector()->isActive());
    QCOMPARE(window->reconnector()->address().text, address);

    // The process that serves after the gap, so that the trace is read from the right one at the
    // end.
    QProcess &backAgain = frozen ? first : second;
    if (frozen) {
        ::kill(pid_t(first.processId()), SIGCONT);
    } else {
        QVERIFY(first.state() == QProcess::NotRunning || first.waitForFinished(patience));
        // Off for longer than a tag takes to count as away (lost plus
        // ignore, and the lap rule's margin): no passage after it is a
        // borderline case.
        QTest::qWait(int(2600 - sinceDrop.elapsed()));
        QVERIFY(restartSimulatorAt(second, tcpAddress,
                                   population + QStringList{QStringLiteral("--ground-truth"), secondTruth}));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window->isWaitingForReader(), patience);
    QCOMPARE(back.count(), 1);
    QVERIFY(!window->reconnector()->isActive());
    QCOMPARE(window->readerLostBanner()->state(), ReaderLostBanner::Back);
    // Counting goes on: laps come that only a reader set up again reports.
    const int linesBefore = exportContent().count('\n');
    // Four lines more, again beyond the number of tags, so at least one tag was read twice since
    // the reader came back.
    QTRY_VERIFY_WITH_TIMEOUT(exportContent().count('\n') >= linesBefore + 4, patience);
    const QDateTime stoppedAt = QDateTime::currentDateTime();
    clickStop();
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    const QVector<RaceOutage> outages = window->raceSession()->outages();
    QCOMPARE(outages.size(), 1);
    // The outage must have an end after its beginning: with the end still open, the results would
    // treat the rest of the race as unwatched.
    QVERIFY(outages.first().toMs > outages.first().fromMs);

    // The reader that came back was asked for everything again: by the
    // same process (frozen) a second time, or by the new one once.
    stopSimulator(backAgain);
    const QString trace = QString::fromLocal8Bit(backAgain.readAllStandardOutput());
    const int setups = frozen ? 2 : 1;
    for (const char *message : {"GET_READER_CAPABILITIES", "SET_READER_CONFIG", "DELETE_ROSPEC", "ADD_ROSPEC",
                                "ENABLE_ROSPEC"}) {
        // The count is a lower limit, since further messages of a kind may be sent while the race
        // runs. What matters is that none of the setup's steps was left out after the drop.
        const int count = trace.count(QRegularExpression(QStringLiteral("received %1 id").arg(QLatin1String(message))));
        QVERIFY2(count >= setups, qPrintable(QStringLiteral("%1: %2 times").arg(QLatin1String(message)).arg(count)));
    }
    if (frozen)
        return; // what the frozen reader did while nobody listened is in its truth, not in the race

    // Before the drop and after the restart, every passage the reader sent
    // counts as the lap rule says; those in the gap are missing from both.
    bool borderline = false;
    QSet<QByteArray> unsure;
    const QHash<QByteArray, int> expected =
        truthLaps({firstTruth, secondTruth}, 1, 1, stoppedAt, &borderline, &unsure);
    QVERIFY(!borderline);
    QVERIFY(!expected.isEmpty());
    // The race's laps, to the millisecond (the lap table counts whole
    // seconds), as its results file has them.
    const QString results = scratch->filePath(QStringLiteral("results.csv"));
    QString error;
    QVERIFY2(window->raceSession()->writeResults(results, &error), qPrintable(error));
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QHash<QString, int> laps;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Starts at 1 to pass over the heading. Field 5 has the laps and field 12 the tag; the empty
    // piece behind the last line feed has too few fields and is skipped.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).trimmed().split(';');
        if (fields.size() >= 13)
            laps.insert(QString::fromUtf8(fields.at(12)), fields.at(5).toInt());
    }
    QCOMPARE(laps.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QString tag = QkwoGlobal::bytesToString(it.key());
        QVERIFY2(laps.contains(tag), qPrintable(tag));
        const int got = laps.value(tag);
        // Exact, but for a tag that passed around the moment of the stop: that passage may have
        // been counted, so one lap more is accepted for it and none less.
        QVERIFY2(got == it.value() || (unsure.contains(it.key()) && got == it.value() + 1),
                 qPrintable(QStringLiteral("%1: %2 laps, %3 expected").arg(tag).arg(got).arg(it.value())));
    }
}

// The body of a GET, read without blocking the window's event loop, which
// keeps counting meanwhile.
static QByteArray fetch(const QString &url, int *status = nullptr)
{
    // The manager lives until the end of the function, long enough for the one request it serves.
    // The spy's wait runs the event loop, in which the window's own server answers; a blocking
    // call would wait for an answer that could not be given.
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // On a timeout the body is empty and *status is not written, so it keeps the value the caller
    // gave it.
    if (!finished.wait(patience))
        return QByteArray();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// A port nobody listens on just now.
static quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void tst_Zirkulo::liveResultsShowTheRace()
{
    QVERIFY(window->liveResultsUrl().isEmpty());
    // Left as it is made, it serves this computer alone, as the address checked below shows, and
    // on a port that the URL tells.
    ServeAddress serve;
    QVERIFY(window->serveLiveResults(serve));
    const QString url = window->liveResultsUrl();
    QVERIFY(url.startsWith(QStringLiteral("http://127.0.0.1:")));
    auto *button = window->findChild<QToolButton *>(QStringLiteral("liveResultsButton"));
    QCOMPARE(button->text(), QStringLiteral("Live results at ") + url);
    QVERIFY(!button->isHidden());

    announce(reader.get());
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    // The passage ends when the tag has been gone for the lost time.
    now = now.addSecs(30);
    // The clock of the race and the passage both need this tick; the read alone leaves the passage
    // open.
    window->raceSession()->refresh();
    // The pages get the race a moment later: updates are a few a second.
    int status = 0;
    QJsonObject results;
    // Fetches anew at each call and leaves the answer in results, so after the wait below results
    // holds the very answer whose state was running.
    const auto raceState = [&] {
        results = QJsonDocument::fromJson(fetch(url + QStringLiteral("api/results"), &status)).object();
        return results.value(QStringLiteral("race")).toObject().value(QStringLiteral("state")).toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(raceState(), QStringLiteral("running"), 10000);
    QCOMPARE(status, 200);
    const QJsonArray rows = results.value(QStringLiteral("results")).toArray();
    QCOMPARE(rows.size(), 1);
    // There is no start list here, so the tag's text stands where a rider's bib would be.
    QCOMPARE(rows.first().toObject().value(QStringLiteral("bib")).toString(), QStringLiteral("E2-00-34-12"));
    // Nothing of the operator's on the page: not the export file's folder.
    const QByteArray page = fetch(url, &status);
    QCOMPARE(status, 200);
    // The scratch folder stands for what the operator would not want on a public page: the place
    // of his files.
    QVERIFY(!page.contains(scratch->path().toUtf8()));

    clickStop();
    // Fetched once and without waiting: the stop must reach the pages right away, not with one of
    // the later updates.
    const QJsonObject stopped = QJsonDocument::fromJson(fetch(url + QStringLiteral("api/results"))).object();
    QCOMPARE(stopped.value(QStringLiteral("race")).toObject().value(QStringLiteral("state")).toString(),
             QStringLiteral("stopped"));
    window->stopLiveResults();
    QVERIFY(window->liveResultsUrl().isEmpty());
    QVERIFY(button->isHidden());
}

void tst_Zirkulo::liveResultsChoiceKeptAndApplied()
{
    const quint16 port = freePort();
    // Stands in for the dialog. If the choice proposed is not the expected default it reports a
    // cancel, no address is served and the comparison after the trigger fails.
    window->setLiveResultsFunction([port](LiveResultsDialog::Choice *choice) {
        // Off by default, and never open to the network unasked.
        if (choice->enabled || choice->localNetwork)
            return false;
        choice->enabled = true;
        choice->port = port;
        return true;
    });
    window->findChild<QAction *>(QStringLiteral("actionLiveResults"))->trigger();
    QCOMPARE(window->liveResultsUrl(), QStringLiteral("http://127.0.0.1:%1/").arg(port));

    // The next start of the program serves at once.
    createWindow();
    QCOMPARE(window->liveResultsUrl(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
    QSettings settings(settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Race/LiveResults")).toBool(), true);
    QCOMPARE(settings.value(QStringLiteral("Race/LiveResultsPort")).toInt(), int(port));

    // Switched off: the port is free again.
    window->setLiveResultsFunction([](LiveResultsDialog::Choice *choice) {
        choice->enabled = false;
        return true;
    });
    window->findChild<QAction *>(QStringLiteral("actionLiveResults"))->trigger();
    QVERIFY(window->liveResultsUrl().isEmpty());
    QTcpServer again;
    // Listening on the port succeeds only if the window has really let go of it.
    QVERIFY(again.listen(QHostAddress::LocalHost, port));
}

void tst_Zirkulo::liveResultsPortTaken()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    ServeAddress serve;
    // The port is held by the server above, so the window cannot listen there. It must report that
    // with the address, serve nothing and leave the button hidden.
    serve.port = squatter.serverPort();
    QStringList details;
    window->setMessageFunction(
        [&](QMessageBox::Icon icon, const QString &title, const QString &text, const QString &detail) {
            messages.append({icon, title, text});
            details << detail;
        });
    QVERIFY(!window->serveLiveResults(serve));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().text, QStringLiteral("Could not serve the live results."));
    QVERIFY2(details.first().startsWith(serve.toString() + QStringLiteral(": ")), qPrintable(details.first()));
    QVERIFY(window->liveResultsUrl().isEmpty());
    QVERIFY(window->findChild<QToolButton *>(QStringLiteral("liveResultsButton"))->isHidden());
}

void tst_Zirkulo::antennaPointsFromTheMenu()
{
    using Row = TimingPointsDialog::Row;
    // Set before the reader is announced, so that the window finds two antennas when it builds the
    // rows of the dialog.
    reader->setAntennaCount(2);
    announce(reader.get());
    QVector<Row> proposed;
    window->setTimingPointsFunction([&](QVector<Row> *rows) {
        // The rows are copied as they were proposed and changed afterwards. Row 0 is the reader,
        // rows 1 and 2 are its antennas 1 and 2.
        proposed = *rows;
        // The second antenna watches the pit lane; the first stays with its reader.
        (*rows)[0].point.name = QStringLiteral("Finish");
        (*rows)[2].point = RaceTimingPoint{QStringLiteral("Pit"), RaceTimingPoint::Split};
        return true;
    });
    window->findChild<QAction *>(QStringLiteral("actionTimingPoints"))->trigger();
    // The reader's row, then one per antenna, unnamed: they follow the reader.
    QCOMPARE(proposed.size(), 3);
    QCOMPARE(proposed.at(1).antenna, 1);
    QCOMPARE(proposed.at(2).antenna, 2);
    // An empty name means that the antenna has no point of its own and counts where its reader
    // stands.
    QCOMPARE(proposed.at(1).point.name, QString());
    QVERIFY2(messages.isEmpty(), qPrintable(messages.isEmpty() ? QString() : messages.first().text));

    setExportPath(exportPath);
    clickStart();
    RaceCourse *course = window->currentCourse();
    QVERIFY(course);
    // A read made up to ask the course where it would be counted; it is not delivered. With
    // antenna 2 the answer is the antenna's own point, with antenna 1 the reader's.
    RaceRead read;
    read.reader = reader->signature();
    read.antenna = 2;
    QCOMPARE(course->pointOf(read).name, QStringLiteral("Pit"));
    QCOMPARE(course->pointOf(read).role, RaceTimingPoint::Split);
    read.antenna = 1;
    QCOMPARE(course->pointOf(read).name, QStringLiteral("Finish"));

    // Taken back to its reader, the antenna's point is forgotten, in the
    // running race too.
    window->setTimingPointsFunction([](QVector<Row> *rows) {
        (*rows)[2].point.name.clear();
        return true;
    });
    window->findChild<QAction *>(QStringLiteral("actionTimingPoints"))->trigger();
    read.antenna = 2;
    QCOMPARE(course->pointOf(read).name, QStringLiteral("Finish"));
    clickStop();
}

namespace {

// "1:27.50,2:20.00": an LLRP reader's transmit powers as it reports them.
QString powersText(LlrpReader *reader)
{
    QList<QPair<quint16, qint16>> powers;
    // A reader that does not answer gives the word none, which matches no expected text and shows
    // in the message of the failed comparison.
    if (reader->getTransmitPowers(powers) != QkwoGlobal::OK)
        return QStringLiteral("none");
    QStringList parts;
    for (const auto &power : powers)
        parts << QStringLiteral("%1:%2").arg(power.first).arg(QString::number(power.second / 100.0, 'f', 2));
    return parts.join(QLatin1Char(','));
}

QString antennasText(LlrpReader *reader)
{
    QkwoReaderInterface::AntennaSequence sequence;
    if (reader->getAntennaSequence(sequence) != QkwoGlobal::OK)
        return QStringLiteral("none");
    QStringList parts;
    // The steps are pairs, and the first part of each is the antenna's number; the order is the
    // order in which the reader uses them.
    for (const auto &step : sequence)
        parts << QString::number(step.first);
    return parts.join(QLatin1Char(','));
}

ReaderAntennaSettings antennaSettings(const QString &text)
{
    ReaderAntennaSettings settings;
    QString why;
    // A text that does not parse is a mistake in the test itself, so the run ends with the reason,
    // before the window is blamed for it.
    if (!ReaderAntennaSettings::parse(text, &settings, &why))
        qFatal("test settings %s: %s", qPrintable(text), qPrintable(why));
    return settings;
}

} // namespace

// A power between two entries of the table goes down to the lower one: 27.60 becomes 27.50 and
// 12.10 becomes 12.00. With no power given the attenuation counts down from the highest in whole
// dBm: 5 steps from 30 leave 25.
void tst_Zirkulo::llrpAntennasReachTheReader_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("attenuation");
    QTest::addColumn<QString>("antennas");
    QTest::addColumn<QString>("powers");
    // The simulator's table: 10 to 30 dBm in quarter steps.
    QTest::newRow("one antenna, a power each") << "antennas=2;power=1:30.00,2:20.00" << 0 << "2"
                                               << "1:30.00,2:20.00";
    QTest::newRow("every antenna, a power between entries") << "antennas=all;power=1:27.60,2:12.10" << 0 << "1,2"
                                                            << "1:27.50,2:12.00";
    // Without powers of its own the reader's power is the attenuation's.
    QTest::newRow("antennas only, power by attenuation") << "antennas=1;power=" << 5 << "1" << "1:25.00,2:25.00";
}

// What the dialog gives goes to the reader at Start, through the session,
// and comes back for that reader in the next window.
void tst_Zirkulo::llrpAntennasReachTheReader()
{
    QFETCH(QString, chosen);
    QFETCH(int, attenuation);
    QFETCH(QString, antennas);
    QFETCH(QString, powers);
    QProcess simulator;
    QString address;
    LlrpReader *llrp = attachLlrpSimulator(simulator, &address);
    const auto stop = qScopeGuard([&] {
        window.reset();
        stopSimulator(simulator);
    });
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QVERIFY2(llrp, "the LLRP simulator did not attach");
    auto *action = window->findChild<QAction *>(QStringLiteral("actionLlrpAntennas"));
    QVERIFY(action);
    QVERIFY(action->isEnabled());

    // What the dialog would be shown is kept apart from what it gives back, so the test checks
    // both directions of the exchange.
    AntennaPowerDialog::Reader asked;
    ReaderAntennaSettings proposed;
    window->setAntennasFunction([&](const AntennaPowerDialog::Reader &reader, ReaderAntennaSettings *settings) {
        asked = reader;
        proposed = *settings;
        *settings = antennaSettings(chosen);
        return true;
    });
    action->trigger();
    QCOMPARE(asked.signature, llrp->signature());
    QCOMPARE(asked.antennaCount, 2);
    QVERIFY(asked.hasPowerTable);
    QCOMPARE(int(asked.lowestCentiDbm), 1000);
    QCOMPARE(int(asked.highestCentiDbm), 3000);
    // Nothing is stored for this reader yet, and so nothing may be proposed as if it were.
    QVERIFY(proposed.isEmpty());
    // Not sent before the race: the session sends them when it starts.
    QCOMPARE(antennasText(llrp), QStringLiteral("1,2"));

    child<QSpinBox>("attenuationSpinBox")->setValue(attenuation);
    setExportPath(exportPath);
    clickStart();
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    // Asked from the reader itself and not from the window, so the comparison covers the way
    // through the session and the protocol.
    QCOMPARE(antennasText(llrp), antennas);
    QCOMPARE(powersText(llrp), powers);
    clickStop();
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);

    // A new window proposes them for that reader again.
    window.reset();
    createWindow();
    triggerConnectToReader(address);
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    bool askedAgain = false;
    window->setAntennasFunction([&](const AntennaPowerDialog::Reader &, ReaderAntennaSettings *settings) {
        askedAgain = true;
        proposed = *settings;
        // False is a cancelled dialog: the proposal is looked at and left as it is.
        return false;
    });
    window->findChild<QAction *>(QStringLiteral("actionLlrpAntennas"))->trigger();
    QVERIFY(askedAgain);
    // Compared as text in the form the settings themselves produce, so that another way of writing
    // the same choice does not matter.
    QCOMPARE(proposed.toText(), antennaSettings(chosen).toText());
}

// Two kinds of refusal, an antenna the reader lacks and a power outside its table. The power of
// the third antenna is refused as well, although no such antenna is chosen.
void tst_Zirkulo::llrpAntennasRefusedAreReported_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("reason");
    QTest::newRow("an antenna it lacks") << "antennas=1,5;power=" << "antenna 5: the reader has antennas 1 to 2";
    QTest::newRow("a power above its table") << "antennas=all;power=1:31.00,2:30.00"
                                             << "31.00 dBm is outside the reader's transmit power";
    QTest::newRow("a power below its table") << "antennas=all;power=2:9.75"
                                             << "9.75 dBm is outside the reader's transmit power";
    QTest::newRow("a power for an antenna it lacks") << "antennas=all;power=3:20.00"
                                                     << "antenna 3: the reader has antennas 1 to 2";
}

// Settings the reader refuses (kept for another reader at that address, or
// given during a race) are reported with the reader's reason: at Start the
// race does not start, during a race it goes on as it was.
void tst_Zirkulo::llrpAntennasRefusedAreReported()
{
    QFETCH(QString, refused);
    QFETCH(QString, reason);
    QProcess simulator;
    QString address;
    LlrpReader *llrp = attachLlrpSimulator(simulator, &address);
    const auto stop = qScopeGuard([&] {
        window.reset();
        stopSimulator(simulator);
    });
    QVERIFY2(llrp, "the LLRP simulator did not attach");
    // The settings are kept under the reader's signature, so writing the key directly puts a
    // choice there that did not come from this reader's dialog.
    const QString key = QStringLiteral("LlrpAntennas/") + llrp->signature();
    {
        // Closed again at the end of the block, so the values are in the file before Start reads
        // them.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(key, refused);
    }

    setExportPath(exportPath);
    clickStart();
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Critical);
    QVERIFY2(messages.first().text.contains(reason), qPrintable(messages.first().text));
    messages.clear();

    // During a race: refused at once, and neither kept nor sent later.
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // A choice the reader accepts, which the race then runs with. It is also what must be left
        // in the reader, the session and the settings after the refusal below.
        settings.setValue(key, QStringLiteral("antennas=1;power=1:20.00,2:20.00"));
    }
    clickStart();
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    window->setAntennasFunction([&](const AntennaPowerDialog::Reader &, ReaderAntennaSettings *settings) {
        *settings = antennaSettings(refused);
        return true;
    });
    window->findChild<QAction *>(QStringLiteral("actionLlrpAntennas"))->trigger();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().icon, QMessageBox::Warning);
    QVERIFY2(messages.first().text.contains(reason), qPrintable(messages.first().text));
    QVERIFY2(window->statusBar()->currentMessage().contains(reason),
             qPrintable(window->statusBar()->currentMessage()));
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    // What it took before it refused is undone.
    QCOMPARE(antennasText(llrp), QStringLiteral("1"));
    QCOMPARE(powersText(llrp), QStringLiteral("1:20.00,2:20.00"));
    QSettings settings(settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(key).toString(), QStringLiteral("antennas=1;power=1:20.00,2:20.00"));
    // Three places have to agree after the refusal: the reader, the stored settings and the
    // session, which would send its own copy if the reader were lost and came back.
    QCOMPARE(window->raceSession()->antennaSettings(llrp->signature()).toText(),
             QStringLiteral("antennas=1;power=1:20.00,2:20.00"));
    clickStop();
}

// The dialog of the Reader menu: the reader's antennas and its power span,
// the kept settings proposed, and the choice taken; a picture for the README.
void tst_Zirkulo::llrpAntennasDialog()
{
    const QFont platformFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    createWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QProcess simulator;
    QString address;
    LlrpReader *llrp = attachLlrpSimulator(simulator, &address);
    const auto stop = qScopeGuard([&] {
        window.reset();
        stopSimulator(simulator);
    });
    QVERIFY2(llrp, "the LLRP simulator did not attach");
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // Antenna 1 alone, with a power for both, so that the dialog has something of its own to
        // propose for each of the widgets looked at below.
        settings.setValue(QStringLiteral("LlrpAntennas/") + llrp->signature(),
                          QStringLiteral("antennas=1;power=1:27.50,2:22.00"));
    }
    // Without a function the window opens the real dialog.
    window->setAntennasFunction({});

    QString intro;
    double lowest = 0;
    double highest = 0;
    // True to begin with, so that a dialog that did not come up fails the check and does not pass
    // it by accident.
    bool secondTicked = true;
    double firstPower = 0;
    QTimer::singleShot(0, window.get(), [&] {
        auto *dialog = qobject_cast<AntennaPowerDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        intro = dialog->findChild<QLabel *>(QStringLiteral("antennaIntro"))->text();
        auto *power = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("power1"));
        lowest = power->minimum();
        highest = power->maximum();
        firstPower = power->value();
        secondTicked = dialog->findChild<QCheckBox *>(QStringLiteral("antenna2"))->isChecked();
        // Where the desktop puts it: in the middle of the window.
        dialog->adjustSize();
        // A grab of the window does not contain the dialog above it, so the two pictures are taken
        // separately and the dialog is drawn into the middle of the other.
        QPixmap picture = window->grab();
        const QPixmap shown = dialog->grab();
        QPainter painter(&picture);
        painter.drawPixmap((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2, shown);
        painter.end();
        picture.save(docFile(QStringLiteral("llrp-antennas.png")), "PNG");
        // The choice: antenna 2 as well, at 15 dBm.
        dialog->findChild<QCheckBox *>(QStringLiteral("antenna2"))->setChecked(true);
        // Made after the box is ticked, as a person would do it. Together with the 27.50 left
        // untouched this gives the text expected in the settings.
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("power2"))->setValue(15.0);
        dialog->accept();
    });
    window->findChild<QAction *>(QStringLiteral("actionLlrpAntennas"))->trigger();
    QVERIFY2(intro.contains(QStringLiteral("2 antenna(s), transmit power 10.00 to 30.00 dBm")), qPrintable(intro));
    QCOMPARE(lowest, 10.0);
    QCOMPARE(highest, 30.0);
    QCOMPARE(firstPower, 27.5);
    QVERIFY(!secondTicked);
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QSettings settings(settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("LlrpAntennas/") + llrp->signature()).toString(),
             QStringLiteral("antennas=1,2;power=1:27.50,2:15.00"));
    // No race is running, so the choice is stored but not sent yet, and the status bar has to say
    // from when it applies.
    QVERIFY2(window->statusBar()->currentMessage().contains(QStringLiteral("from the next Start")),
             qPrintable(window->statusBar()->currentMessage()));
}

// A reader lost during a race and reached again knows nothing of its
// antennas (it was switched off): the session sends them again before it
// counts on.
void tst_Zirkulo::llrpAntennasSentAgainWhenTheReaderIsBack()
{
    const QStringList arguments = {QStringLiteral("--protocol"), QStringLiteral("llrp"), QStringLiteral("--antennas"),
                                   QStringLiteral("2")};
    QProcess first;
    QProcess second;
    const QString tcpAddress = startSimulator(first, arguments);
    const auto stop = qScopeGuard([&] {
        window.reset();
        stopSimulator(first);
        stopSimulator(second);
    });
    QVERIFY2(!tcpAddress.isEmpty(), "zirkulo-sim did not say where it listens");
    const QString address = QStringLiteral("llrp:") + tcpAddress.mid(4);
    window->manager()->setLlrpKeepaliveIntervalMs(200);
    triggerConnectToReader(address);
    QVERIFY(qobject_cast<LlrpReader *>(window->reader()));
    window->setAntennasFunction([](const AntennaPowerDialog::Reader &, ReaderAntennaSettings *settings) {
        *settings = antennaSettings(QStringLiteral("antennas=2;power=1:15.00,2:12.50"));
        return true;
    });
    window->findChild<QAction *>(QStringLiteral("actionLlrpAntennas"))->trigger();
    setExportPath(exportPath);
    clickStart();
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QCOMPARE(window->currentRunState(), Zirkulo::Running);

    ::kill(pid_t(first.processId()), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(window->isWaitingForReader(), patience);
    QVERIFY(first.state() == QProcess::NotRunning || first.waitForFinished(patience));
    QVERIFY(restartSimulatorAt(second, tcpAddress, arguments));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isWaitingForReader(), patience);
    // The reader is looked up anew: the pointer from before the loss belongs to the reader that is
    // gone.
    auto *back = qobject_cast<LlrpReader *>(window->reader());
    QVERIFY(back);
    QCOMPARE(antennasText(back), QStringLiteral("2"));
    QCOMPARE(powersText(back), QStringLiteral("1:15.00,2:12.50"));
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    clickStop();
}

void tst_Zirkulo::timingPointsFromTheMenu()
{
    using Row = TimingPointsDialog::Row;
    auto *action = window->findChild<QAction *>(QStringLiteral("actionTimingPoints"));
    QVERIFY(action);
    QVERIFY(!action->isEnabled());
    reader->setNameAndLocation(QStringLiteral("Line"), QStringLiteral("Tent"));
    FakeReader second(QStringLiteral("SECOND"));
    announce(reader.get());
    announce(&second);
    QVERIFY(action->isEnabled());

    QVector<Row> proposed;
    bool take = false;
    std::function<void(QVector<Row> *)> edit;
    window->setTimingPointsFunction([&](QVector<Row> *rows) {
        proposed = *rows;
        if (edit)
            edit(rows);
        return take;
    });
    // One row per attached reader, its point proposed from what it says of itself.
    action->trigger();
    QCOMPARE(proposed.size(), 2);
    QCOMPARE(proposed.at(0).signature, reader->signature());
    QCOMPARE(proposed.at(0).readerName, QStringLiteral("Line"));
    QCOMPARE(proposed.at(0).location, QStringLiteral("Tent"));
    // A reader that has a name of its own is proposed under that name, one without under its
    // signature, and both as finish lines.
    QCOMPARE(proposed.at(0).point.name, QStringLiteral("Line"));
    QCOMPARE(proposed.at(0).point.role, RaceTimingPoint::Finish);
    QCOMPARE(proposed.at(1).signature, QStringLiteral("SECOND"));
    QCOMPARE(proposed.at(1).readerName, QString());
    QCOMPARE(proposed.at(1).point.name, QStringLiteral("SECOND"));
    RaceTimingPoint point;
    // Cancel keeps nothing.
    QVERIFY(!Zirkulo::storedTimingPoint(QStringLiteral("SECOND"), &point));

    // A name no point can have is refused, naming the row; nothing is kept.
    take = true;
    edit = [](QVector<Row> *rows) {
        (*rows)[1].point.name = QStringLiteral("Hill/top");
        (*rows)[1].point.role = RaceTimingPoint::Split;
    };
    action->trigger();
    QCOMPARE(messages.size(), 1);
    // Rows are counted from 1 as in the dialog, so index 1 is row 2. A slash is not allowed in a
    // point's name.
    QVERIFY2(messages.first().text.startsWith(QStringLiteral("Row 2 (SECOND): ")), qPrintable(messages.first().text));
    QVERIFY(!Zirkulo::storedTimingPoint(QStringLiteral("SECOND"), &point));
    messages.clear();

    // Taken: kept per reader, and proposed again the next time.
    edit = [](QVector<Row> *rows) {
        (*rows)[1].point.name = QStringLiteral("Split 1");
        (*rows)[1].point.role = RaceTimingPoint::Split;
    };
    action->trigger();
    QVERIFY(messages.isEmpty());
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("TimingPoints"));
    // Stored as the name and the role with a colon between them, under the reader's signature. The
    // first reader was not edited, but its proposal was accepted along with the rest and is stored
    // too.
    QCOMPARE(settings.value(QStringLiteral("SECOND")).toString(), QStringLiteral("Split 1:split"));
    QCOMPARE(settings.value(reader->signature()).toString(), QStringLiteral("Line:finish"));
    settings.endGroup();
    edit = nullptr;
    take = false;
    action->trigger();
    QCOMPARE(proposed.at(1).point.name, QStringLiteral("Split 1"));
    QCOMPARE(proposed.at(1).point.role, RaceTimingPoint::Split);
    QCOMPARE(proposed.at(0).point.name, QStringLiteral("Line"));
    // Stopped, the points wait for the next race: there is none to put them on.
    QVERIFY(!window->currentCourse());
}

namespace {
// Sets the points of the readers through the window's dialog seam: each
// signature given gets its point, the others keep what is proposed.
void setPoints(Zirkulo *window, const QHash<QString, QString> &points)
{
    window->setTimingPointsFunction([points](QVector<TimingPointsDialog::Row> *rows) {
        for (TimingPointsDialog::Row &row : *rows) {
            // A text may have the role after a colon, as in Split 1:split; without one, as in
            // Finish, the point is a finish line. The rows of readers that are not named keep what
            // the window proposed.
            if (points.contains(row.signature))
                RaceTimingPoint::parse(points.value(row.signature), &row.point, nullptr);
        }
        return true;
    });
    window->findChild<QAction *>(QStringLiteral("actionTimingPoints"))->trigger();
}

QVector<RaceJournalEntry> journalOf(const QString &folder)
{
    RaceJournalReader journal;
    // A journal that cannot be read gives no entries, which the callers notice by their checks on
    // what the journal has.
    if (!journal.read(folder))
        return {};
    return journal.entries();
}
} // namespace

// The rider crosses the line at 0 s, is seen at the split at 40 s and completes the lap at 100 s.
// The split shows 40.0 s and adds no lap; a tag that was seen at the split alone appears in
// neither the lap table nor the results.
void tst_Zirkulo::finishAndSplitReadersInOneWindow()
{
    const QFont platformFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    window.reset();
    createWindow();
    followTestClock();
    // Two readers of the same kind, told apart by their ids.
    FakeReader split(QStringLiteral("FAKE KX1 - 00-00-56-78 @ /dev/ttyACM1"));
    announce(reader.get());
    announce(&split);
    setPoints(window.get(), {{reader->signature(), QStringLiteral("Finish")},
                             {split.signature(), QStringLiteral("Split 1:split")}});
    QVERIFY(messages.isEmpty());
    setExportPath(exportPath);
    clickStart();
    QCOMPARE(window->countingReaders().size(), 2);
    RaceCourse *course = window->currentCourse();
    QVERIFY(course);
    RaceRead fromSplit;
    fromSplit.reader = split.signature();
    QCOMPARE(course->pointOf(fromSplit).name, QStringLiteral("Split 1"));
    QCOMPARE(course->pointOf(fromSplit).role, RaceTimingPoint::Split);

    const QByteArray onlyAtSplit = QByteArray::fromHex("0a0b");
    auto *table = window->findChild<TagTableModel *>();
    // Moves the clock and lets the race follow in one step. The reads in between set now from
    // lapTime and not from where the last tick left it, so their times can be read off directly.
    auto tick = [&](int seconds) {
        now = now.addSecs(seconds);
        window->raceSession()->refresh();
    };
    // The finish line starts the rider's first lap ...
    reader->deliver(tagE2);
    tick(30);
    // No split has been passed yet, so the results have their fixed columns and no more. The
    // further column must appear by itself during the race.
    QCOMPARE(window->resultsModel()->columnCount(), int(RaceResultsModel::ColumnCount));
    // ... the split sees the rider 40 s after the line, and a tag no finish saw ...
    now = lapTime.addSecs(40);
    split.deliver(tagE2);
    split.deliver(onlyAtSplit);
    // Two tags were read at the split, one of them new, and the table still has its one row.
    QTRY_COMPARE(table->rowCount(), 1);
    tick(30);
    // ... and the line completes the lap.
    now = lapTime.addSecs(100);
    reader->deliver(tagE2);
    tick(30);

    // Laps from the finish reader only: in the lap table, the export and the race.
    QTRY_COMPARE(table->rowCount(), 1);
    QCOMPARE(table->tagAt(0)->id(), tagE2);
    QCOMPARE(table->tagAt(0)->lapCount(), 1);
    QCOMPARE(exportContent().count('\n'), 2);
    const QVector<RaceRiderLaps> riders = window->currentRace()->riders();
    QCOMPARE(riders.size(), 1);
    // The lines at 0 and 100 s. The read at 40 s is no passage of the lap count and would
    // otherwise make a third one.
    QCOMPARE(riders.first().passages.size(), 2);
    for (const RacePassage &passage : riders.first().passages)
        QCOMPARE(passage.reader, reader->signature());

    // The split's column, after the fixed ones, with the time since the line.
    RaceResultsModel *results = window->resultsModel();
    QCOMPARE(results->columnCount(), int(RaceResultsModel::ColumnCount) + 1);
    QCOMPARE(results->splitColumns(), QStringList{QStringLiteral("Split 1")});
    QCOMPARE(results->headerData(RaceResultsModel::ColumnCount, Qt::Horizontal).toString(), QStringLiteral("Split 1"));
    QCOMPARE(results->rowCount(), 1);
    QCOMPARE(results->index(0, RaceResultsModel::ColumnCount).data().toString(), QStringLiteral("0:40.0"));
    QCOMPARE(results->index(0, RaceResultsModel::Laps).data().toString(), QStringLiteral("1"));
    // Printed results have the split's column too.
    QString printed;
    window->setPrintFunction([&printed](const QString &html) { printed = html; });
    window->findChild<QAction *>(QStringLiteral("actionPrintResults"))->trigger();
    QVERIFY(printed.contains(QStringLiteral("<th align=\"right\">Split 1</th>")));
    QVERIFY(printed.contains(QStringLiteral("<td align=\"right\">0:40.0</td>")));
    // So have the live results, the page's data and its file.
    QVERIFY(window->serveLiveResults(ServeAddress()));
    const QJsonObject live =
        QJsonDocument::fromJson(fetch(window->liveResultsUrl() + QStringLiteral("api/results"))).object();
    QCOMPARE(live.value(QStringLiteral("splitPoints")).toArray(), QJsonArray{QStringLiteral("Split 1")});
    QCOMPARE(live.value(QStringLiteral("results")).toArray().first().toObject().value(QStringLiteral("splitsText")),
             QJsonValue(QJsonArray{QStringLiteral("0:40.0")}));
    // The split's name stands at the end of the heading, directly before the line end, so the
    // columns that were there before keep their places for whoever reads the file.
    QVERIFY(fetch(window->liveResultsUrl() + QStringLiteral("results.csv")).contains(";Split 1\r\n"));
    window->stopLiveResults();

    // The picture at the size a first start has.
    window->resize(Zirkulo::defaultSize());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QPixmap picture = window->grab();
    QVERIFY(picture.save(docFile(QStringLiteral("results-splits.png")), "PNG"));
    clickStop();

    // The journal has where the readers stood, right after the start, and a
    // race rebuilt from it has the same split.
    const QVector<RaceJournalEntry> entries = journalOf(window->raceFolder());
    // The first start entry; its place is looked for and not assumed, since other entries stand
    // before it.
    int start = -1;
    for (int i = 0; i < entries.size() && start < 0; ++i) {
        if (entries.at(i).type == RaceJournalEntry::Start)
            start = i;
    }
    QVERIFY(start >= 0 && start + 1 < entries.size());
    QCOMPARE(entries.at(start + 1).type, RaceJournalEntry::Points);
    QCOMPARE(entries.at(start + 1).data, course->pointMap().toData());
    Race rebuilt;
    RaceCourse rebuiltCourse(&rebuilt);
    RaceRebuild rebuild;
    QVERIFY2(rebuild.rebuild(entries, rebuiltCourse, RaceRebuild::Overrides(), {}), qPrintable(rebuild.errorString()));
    // The key comes from the live race, so finding the same rider in the rebuilt one is part of
    // the check.
    const QString key = riders.first().key;
    // 40000 ms after the line, the same 40 s the results showed.
    QCOMPARE(rebuiltCourse.latestSplits(key), QVector<qint64>{40000});
    QCOMPARE(rebuilt.rider(key).passages.size(), 2);
}

// The second reader turns from a finish into a split during the race, and the third joins late at
// a point kept from before. Reads made before such a change must keep the meaning they had when
// they were made.
void tst_Zirkulo::timingPointsChangedDuringRace()
{
    followTestClock();
    FakeReader second(QStringLiteral("SECOND"));
    FakeReader third(QStringLiteral("THIRD"));
    announce(reader.get());
    announce(&second);
    announce(&third);
    // A point kept for the third reader, which then goes before the race.
    setPoints(window.get(), {{third.signature(), QStringLiteral("Split 2:split")}});
    // Gone before Start, so the race begins with two readers and does not know where the third one
    // stands until it comes back.
    lose(&third);
    setExportPath(exportPath);
    clickStart();
    RaceCourse *course = window->currentCourse();
    RaceRead fromSecond;
    fromSecond.reader = second.signature();
    RaceRead fromThird;
    fromThird.reader = third.signature();
    // Where the dialog proposed it: a finish line named after itself.
    QCOMPARE(course->pointOf(fromSecond).role, RaceTimingPoint::Finish);
    QCOMPARE(course->pointOf(fromSecond).name, QStringLiteral("SECOND"));
    second.deliver(tagE2);
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 1);

    // Made a split during the race: its next reads are the split's.
    now = now.addSecs(1);
    setPoints(window.get(), {{second.signature(), QStringLiteral("Split 1:split")}});
    QCOMPARE(course->pointOf(fromSecond).name, QStringLiteral("Split 1"));
    QCOMPARE(course->pointOf(fromSecond).role, RaceTimingPoint::Split);
    second.deliver(QByteArray::fromHex("0a0b"));
    // The tag 0a0b was read at what is now a split, so the table keeps its one row from the time
    // the reader was a finish line.
    QTRY_COMPARE(window->findChild<TagTableModel *>()->rowCount(), 1);

    // The third comes back during the race and stands where it was put.
    now = now.addSecs(1);
    announce(&third);
    QCOMPARE(window->countingReaders().size(), 3);
    QCOMPARE(course->pointOf(fromThird).name, QStringLiteral("Split 2"));
    // The first reader's point is not changed by the others'.
    RaceRead fromFirst;
    fromFirst.reader = reader->signature();
    QCOMPARE(course->pointOf(fromFirst).role, RaceTimingPoint::Finish);
    clickStop();
    QVERIFY(messages.isEmpty());

    // Each change journalled where it happened, with the whole map.
    const QVector<RaceJournalEntry> entries = journalOf(window->raceFolder());
    QVector<RaceJournalEntry> points;
    // How many reads came before each change. This is what places a change in the race: 0, 1 and 2
    // mean before the first read, between the two, and after both.
    QVector<int> readsBefore;
    int reads = 0;
    for (const RaceJournalEntry &entry : entries) {
        if (entry.type == RaceJournalEntry::Read)
            ++reads;
        if (entry.type == RaceJournalEntry::Points) {
            points << entry;
            readsBefore << reads;
        }
    }
    // At the start (the readers attached then), at the change, and when the
    // third came.
    QCOMPARE(points.size(), 3);
    // A change journalled a read too early or too late would rebuild into a race with another
    // number of riders.
    QCOMPARE(readsBefore, (QVector<int>{0, 1, 2}));
    RacePointMap atStart;
    QVERIFY(RacePointMap::fromData(points.at(0).data, &atStart, nullptr));
    QCOMPARE(atStart.pointFor(second.signature(), -1).role, RaceTimingPoint::Finish);
    RacePointMap changed;
    QVERIFY(RacePointMap::fromData(points.at(1).data, &changed, nullptr));
    QCOMPARE(changed.pointFor(second.signature(), -1).name, QStringLiteral("Split 1"));
    // Not there yet: a finish line named after itself, as a reader no one placed.
    QCOMPARE(changed.pointFor(third.signature(), -1).role, RaceTimingPoint::Finish);
    QCOMPARE(points.at(2).data, course->pointMap().toData());
    QVERIFY(points.at(0).atMs <= points.at(1).atMs && points.at(1).atMs <= points.at(2).atMs);

    // Rebuilt, the race counts the second reader's first read at the line
    // and its later one at the split, as it ran.
    Race rebuilt;
    RaceCourse rebuiltCourse(&rebuilt);
    RaceRebuild rebuild;
    QVERIFY2(rebuild.rebuild(entries, rebuiltCourse, RaceRebuild::Overrides(), {}), qPrintable(rebuild.errorString()));
    // One rider, from the read at the line; 0a0b was at the split and makes none. The third reader
    // brought no reads, so its Split 2 is not among the points that have been passed.
    QCOMPARE(rebuilt.riders().size(), 1);
    QCOMPARE(rebuiltCourse.splitPoints(), QStringList{QStringLiteral("Split 1")});
}

// The rider crosses the line at 0 s and the split at 45 s. The race is then resumed in a new
// window from its folder alone, while the stored point of the split reader says something else.
void tst_Zirkulo::resumedRaceKeepsItsSplits()
{
    followTestClock();
    FakeReader split(QStringLiteral("SPLIT"));
    announce(reader.get());
    announce(&split);
    setPoints(window.get(), {{split.signature(), QStringLiteral("Hill:split")}});
    setExportPath(exportPath);
    clickStart();
    reader->deliver(tagE2);
    now = now.addSecs(30);
    window->raceSession()->refresh();
    now = lapTime.addSecs(45);
    split.deliver(tagE2);
    now = now.addSecs(30);
    window->raceSession()->refresh();
    clickStop();
    const QString folder = window->raceFolder();

    // A window that never saw the race, and points changed since: the
    // journal's points route its reads.
    lose(&split);
    lose(reader.get());
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // Now stored as a finish line. If the resumed race went by this and not by its journal,
        // the read at 45 s would count at the line and the split would be empty.
        settings.setValue(QStringLiteral("TimingPoints/SPLIT"), QStringLiteral("SPLIT:finish"));
    }
    createWindow();
    followTestClock();
    QVERIFY(window->resumeRace(folder));
    QVERIFY(window->currentCourse());
    QCOMPARE(window->currentCourse()->splitPoints(), QStringList{QStringLiteral("Hill")});
    QCOMPARE(window->currentRace()->riders().size(), 1);
    const QString key = window->currentRace()->riders().first().key;
    QCOMPARE(window->currentCourse()->latestSplits(key), QVector<qint64>{45000});
    RaceResultsModel *results = window->resultsModel();
    QCOMPARE(results->splitColumns(), QStringList{QStringLiteral("Hill")});
    QCOMPARE(results->index(results->rowOfKey(key), RaceResultsModel::ColumnCount).data().toString(),
             QStringLiteral("0:45.0"));
    QVERIFY(messages.isEmpty());
}

// Each answer is tried on both ways to a resumed race, since the question comes from the window by
// itself at start-up and from resumeRace() when the operator asks for it.
void tst_Zirkulo::resumeOffersToSkipDamagedLines_data()
{
    QTest::addColumn<bool>("atStartUp"); // or from the menu's Resume Race
    QTest::addColumn<bool>("skip");
    QTest::newRow("at start-up, skipping them") << true << true;
    QTest::newRow("at start-up, cancelled") << true << false;
    QTest::newRow("from the menu, skipping them") << false << true;
    QTest::newRow("from the menu, cancelled") << false << false;
}

void tst_Zirkulo::resumeOffersToSkipDamagedLines()
{
    QFETCH(bool, atStartUp);
    QFETCH(bool, skip);
    // A race the program died in, and two lines of its journal damaged since.
    const QString folder = scratch->filePath(QStringLiteral("laps-races/20261213-140327"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray at = QByteArray::number(lapTime.toMSecsSinceEpoch());
    const QByteArray journal =
        "{\"created\":\"2026-12-13T14:03:27.512Z\",\"format\":\"zirkulo-race-journal\",\"race\":\"r1\",\"version\":2}\n"
        "{\"at\":" + at + ",\"t\":\"new-race\"}\n"
        "{\"t\":\"read\",\"at\":" + at + ",\"tag\":\"e2\",\"reader\":\"\\q\x01\"}\n"
        "{\"at\":" + at + ",\"data\":{\"ignoreMs\":20000,\"lostMs\":5000},\"t\":\"settings\"}\n"
        "{\"at\":" + at + ",\"t\":\"start\"}\n"
        "not json\n"
        "{\"t\":\"read\",\"at\":" + at + ",\"tag\":\"e2003412\",\"rssi\":-50,\"ant\":1,\"reader\":\"\"}\n";
    {
        QFile file(folder + QStringLiteral("/journal.jsonl"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(journal), qint64(journal.size()));
    }
    const QString resumeAnswer = skip ? QStringLiteral("Resume, skipping them") : QStringLiteral("Cancel");
    // Looks the wanted button up among those offered, so the test does not depend on their order.
    // The question has been added to the list before this is called.
    answerQuestion = [this, resumeAnswer] { return int(questions.last().answers.indexOf(resumeAnswer)); };
    if (atStartUp) {
        {
            QSettings settings(settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Race/LastRaceFolder"), folder);
        }
        createWindow();
        // The folder is known as unfinished before the window is shown; the question about it
        // waits for the window.
        QCOMPARE(window->unfinishedRaceFolder(), folder);
        // Offered once the window is up, as at every start.
        window->show();
        QTRY_COMPARE_WITH_TIMEOUT(questions.size(), 1, patience);
    } else {
        // Here the question is asked within the call, and the result says whether the race was
        // resumed.
        QCOMPARE(window->resumeRace(folder), skip);
    }
    QCOMPARE(questions.size(), 1);
    const Question &question = questions.first();
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE(question.answers, (QStringList{QStringLiteral("Resume, skipping them"), QStringLiteral("Cancel")}));
    QVERIFY2(question.text.contains(QStringLiteral("2 damaged lines (the first is line 3)")), qPrintable(question.text));
    if (atStartUp)
        QVERIFY2(question.text.startsWith(QStringLiteral("The last race was not stopped")), qPrintable(question.text));
    if (!skip) {
        QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
        // Cancelling leaves no half-read race behind, and is no error either, so there is no box.
        QVERIFY(!window->currentRace());
        QVERIFY(messages.isEmpty());
        return;
    }
    QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.first().text));
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    // The resumed race goes on in its own folder. A new one would split the race over two
    // journals.
    QCOMPARE(window->raceFolder(), folder);
    QCOMPARE(window->currentRace()->riders().size(), 1);
    QCOMPARE(window->currentRace()->riders().first().key, Race::unknownKey(tagE2));
}

// The window and its dialogs are widgets and need a QApplication, which this macro makes before
// the tests run.
QTEST_MAIN(tst_Zirkulo)
#include "tst_zirkulo.moc"
