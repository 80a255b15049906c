// glib names a struct member "signals", which Qt defines as a keyword: the
// test bed header goes first.
#include <umockdev.h>

#include "qkwoglobal.h"
#include "qkwosimlaprule.h"
#include "race.h"
#include "racejournalentry.h"
#include "racejournalreader.h"
#include "racerebuild.h"
#include "raceresults.h"
#include "raceresultsmodel.h"
#include "racesound.h"
#include "readerlostbanner.h"
#include "scoreboardwindow.h"
#include "simfdthread.h"
#include "startlist.h"
#include "zirkulo.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDockWidget>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

#include <unistd.h>

// A race day in the window against simulated readers behind a fake USB port:
// a start list of fifty riders, laps counted against the simulator's ground
// truth, corrections, a reader pulled out and plugged in again, and a program
// killed in the middle of a race and resumed from its journal.
namespace {
// Selects the child mode: the binary runs a race in a window of its own until
// it is killed.
const char childVariable[] = "ZIRKULO_RACEDAY_CHILD";
const char childSettingsVariable[] = "ZIRKULO_RACEDAY_SETTINGS";
const char childFolderVariable[] = "ZIRKULO_RACEDAY_FOLDER";

const char usbDevice[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
const char port[] = "/dev/ttyACM0";
const QString startListFile = QStringLiteral(STARTLIST_FIXTURE);

// Generous: the simulator, the window and other builds share two cores.
constexpr int patience = 60000;

// Laps of about 5 s with reads spread over 0.3 s leave every gap well above
// lost plus ignore (1 + 1 s), for the lap table's whole-second ticks as for
// the race's exact rule; the first passages spread over half a lap, so that
// the field is strung out as a race is.
constexpr int lostSeconds = 1;
constexpr int ignoreSeconds = 1;

QkwoSimPopulationConfig fieldConfig(const QList<QByteArray> &tags)
{
    QkwoSimPopulationConfig config;
    config.tagIds = tags;
    config.lapSeconds = 5.0;
    config.spreadSeconds = 0.3;
    config.burstReads = 3;
    config.burstWindowMs = 300;
    config.firstWindowMs = 2500;
    config.seed = 11;
    return config;
}

SimFdThread::Configure field(const QList<QByteArray> &tags)
{
    return [tags](QkwoReaderSimulator &sim) { sim.setPopulation(fieldConfig(tags)); };
}

// One tag per rider: the first the start list gives them.
QList<QByteArray> fieldTags(const QList<RaceRider> &riders)
{
    QList<QByteArray> tags;
    for (const RaceRider &rider : riders)
        tags.append(rider.tagIds.first());
    return tags;
}

void configureRun(Zirkulo *window, const QString &lapFile)
{
    window->findChild<QSpinBox *>(QStringLiteral("refreshRateSpinBox"))->setValue(100);
    window->findChild<QSpinBox *>(QStringLiteral("lostTimeSpinBox"))->setValue(lostSeconds);
    window->findChild<QSpinBox *>(QStringLiteral("ignoreTimeSpinBox"))->setValue(ignoreSeconds);
    window->findChild<QLineEdit *>(QStringLiteral("exportPathLineEdit"))->setText(lapFile);
}

int lapsShown(const Zirkulo *window, const QString &bib)
{
    const RaceResultsModel *model = window->resultsModel();
    const int row = model->rowOfKey(bib);
    return row < 0 ? -1 : model->index(row, RaceResultsModel::Laps).data().toInt();
}

// The fewest laps any rider of the start list has; -1 for a rider missing.
int fewestLaps(const Zirkulo *window)
{
    int fewest = std::numeric_limits<int>::max();
    for (const RaceRider &rider : window->startList())
        fewest = qMin(fewest, lapsShown(window, rider.bib));
    return window->startList().isEmpty() ? -1 : fewest;
}

// Runs the event loop until done() or the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

template<typename Key>
QString differences(const QMap<Key, int> &expected, const QMap<Key, int> &actual)
{
    QStringList lines;
    QList<Key> keys = expected.keys() + actual.keys();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const Key &key : keys) {
        const int want = expected.value(key, -1);
        const int saw = actual.value(key, -1);
        if (want != saw)
            lines << QStringLiteral("%1: expected %2, saw %3").arg(key).arg(want).arg(saw);
    }
    return lines.join(QStringLiteral("; "));
}

QString describe(const RaceJournalEntry &entry)
{
    return QString::fromLatin1(RaceJournalEntry::typeName(entry.type)) + QLatin1Char(' ')
           + QString::fromUtf8(QJsonDocument(entry.data).toJson(QJsonDocument::Compact));
}

// The picture of a widget for the documentation, in build/doc.
bool saveDocPicture(const QPixmap &picture, const QString &name)
{
    const QString folder = QStringLiteral(ZIRKULO_DOC_DIR);
    return QDir().mkpath(folder) && picture.save(folder + QLatin1Char('/') + name, "PNG");
}

// A process killed with the port open leaves the port's lock file behind.
// The next one to open the port would find it stale; it is cleared here all
// the same, where it names that process. The folders are those the serial
// port looks in for its lock.
void removePortLockOf(qint64 pid)
{
    for (const char *folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp"}) {
        QFile lock(QString::fromLatin1(folder) + QStringLiteral("/LCK..ttyACM0"));
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        const bool ours = lock.readLine().trimmed() == QByteArray::number(pid);
        lock.close();
        if (ours)
            lock.remove();
    }
}

int runRaceInChild();
} // namespace

class tst_ZirkuloRaceDay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startListRaceCountsEveryLap();
    void correctionsShowAtOnceAndAreJournalled();
    void lostReaderRaceWaitsAndGoesOn();
    void killedRaceResumesWithTheSameResults();

private:
    void plugReader();
    void openWindow();
    void loadStartListFromMenu();
    void startRace();
    // Per tag the passages the ground truths count, each simulator's run
    // on its own, and from them the laps each rider must have; returns what
    // keeps the truths from being compared, empty when nothing does.
    QString expectFromTruth(const QList<QVector<QkwoSimPassage>> &truths);
    // Where the lap export file and the results table differ from the
    // expectation; empty when they agree.
    QString truthDifferences() const;
    QMap<QString, int> lapsByBib() const;
    QStringList correctionsJournalled() const;
    QString selectedRow(const QString &key) const;
    void shootWindow(const QString &name);

    QTemporaryDir home;
    std::unique_ptr<QTemporaryDir> scratch;
    UMockdevTestbed *testbed = nullptr;
    std::unique_ptr<Zirkulo> window;
    QList<RaceRider> riders;
    QHash<QByteArray, QString> bibOfTag;
    QStringList messages;
    QStringList questions;
    QString answer;
    QString lapFile;
    QMap<QString, int> expectedExport;
    QMap<QString, int> expectedLaps;
};

void tst_ZirkuloRaceDay::initTestCase()
{
    QVERIFY(home.isValid());
    // Nothing here may touch the real home folder or settings.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
    // The offscreen platform's 12-point default is larger than a desktop's.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));

    StartList list;
    QVERIFY2(list.load(startListFile), qPrintable(list.errorString()));
    riders = list.riders();
    QCOMPARE(riders.size(), 50);
    for (const RaceRider &rider : qAsConst(riders)) {
        for (const QByteArray &tag : rider.tagIds)
            bibOfTag.insert(tag, rider.bib);
    }
}

void tst_ZirkuloRaceDay::init()
{
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
    QFile::remove(home.filePath(QStringLiteral("settings/Dorvant/Zirkulo.ini")));
    testbed = umockdev_testbed_new();
    lapFile = scratch->filePath(QStringLiteral("laps.csv"));
    messages.clear();
    questions.clear();
    answer.clear();
    expectedExport.clear();
    expectedLaps.clear();
}

void tst_ZirkuloRaceDay::cleanup()
{
    window.reset();
    g_clear_object(&testbed);
    scratch.reset();
}

void tst_ZirkuloRaceDay::plugReader()
{
    GError *error = nullptr;
    QVERIFY2(umockdev_testbed_add_from_file(testbed, READER_FIXTURE, &error), error ? error->message : "");
}

void tst_ZirkuloRaceDay::openWindow()
{
    window.reset(new Zirkulo);
    window->setMessageFunction([this](QMessageBox::Icon, const QString &title, const QString &text) {
        messages << title + QStringLiteral(": ") + text;
    });
    // Answered with the test's answer, or else with the choice that changes least.
    window->setQuestionFunction(
        [this](QMessageBox::Icon, const QString &title, const QString &text, const QStringList &answers) {
            questions << title + QStringLiteral(": ") + text + QStringLiteral(" [") + answers.join(QLatin1Char('|'))
                             + QLatin1Char(']');
            return answers.contains(answer) ? int(answers.indexOf(answer)) : int(answers.size()) - 1;
        });
    // Counted, never played: the tests need no sound server.
    window->sound()->setPlayFunction([](RaceSound::Sound) {});
    window->init(QApplication::arguments());
    // At the size of a first start, as the pictures for the manual show it.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), Zirkulo::defaultSize());
}

void tst_ZirkuloRaceDay::loadStartListFromMenu()
{
    QStringList captions;
    window->setOpenFileFunction([&captions](const QString &caption, const QString &, const QString &filter) {
        captions << caption + QStringLiteral(" (") + filter + QLatin1Char(')');
        return startListFile;
    });
    auto *raceMenu = window->findChild<QMenu *>(QStringLiteral("menuRace"));
    QVERIFY(raceMenu);
    auto *load = window->findChild<QAction *>(QStringLiteral("actionLoadStartList"));
    QVERIFY(raceMenu->actions().contains(load));
    load->trigger();
    QCOMPARE(captions, QStringList{QStringLiteral("Load Start List (Start list (*.csv *.txt);;All files (*))")});
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    QCOMPARE(window->startList().size(), 50);
}

void tst_ZirkuloRaceDay::startRace()
{
    configureRun(window.get(), lapFile);
    auto *newRace = window->findChild<QAction *>(QStringLiteral("actionNewRace"));
    QTRY_VERIFY2_WITH_TIMEOUT(newRace->isEnabled(), "New Race is off: no reader attached", patience);
    newRace->trigger();
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QVERIFY(window->currentRace() && window->currentRace()->isRunning());
}

QString tst_ZirkuloRaceDay::expectFromTruth(const QList<QVector<QkwoSimPassage>> &truths)
{
    expectedExport.clear();
    expectedLaps.clear();
    QMap<QString, int> passagesOfBib;
    for (const QVector<QkwoSimPassage> &truth : truths) {
        const auto decisions = QkwoSimLapRule::apply(truth, lostSeconds, ignoreSeconds, 1500);
        for (const QkwoSimLapRule::Decision &d : decisions) {
            if (d.borderline)
                return QStringLiteral("the simulated race has a passage too close to the lap rule's limits");
            if (!d.counted)
                continue;
            ++expectedExport[QkwoGlobal::bytesToString(d.passage.tagId)];
            ++passagesOfBib[bibOfTag.value(d.passage.tagId)];
        }
    }
    if (expectedExport.isEmpty())
        return QStringLiteral("the simulated race has no passage");
    // A rider's first passage starts the first lap; every later one ends one.
    for (const RaceRider &rider : qAsConst(riders))
        expectedLaps.insert(rider.bib, qMax(0, passagesOfBib.value(rider.bib) - 1));
    return QString();
}

QString tst_ZirkuloRaceDay::truthDifferences() const
{
    QFile file(lapFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no lap export file");
    const QByteArray content = file.readAll();
    if (!content.endsWith("\r\n"))
        return QStringLiteral("the lap export file does not end in CR LF");
    const QRegularExpression format(
        QStringLiteral("^([0-9A-F]{2}(-[0-9A-F]{2})*);\\d\\d:\\d\\d:\\d\\d\\.\\d{3};\\d\\d\\.\\d\\d\\.\\d{4}$"));
    QMap<QString, int> exported;
    QStringList lines = QString::fromUtf8(content).split(QStringLiteral("\r\n"));
    lines.removeLast();
    for (const QString &line : qAsConst(lines)) {
        const QRegularExpressionMatch match = format.match(line);
        if (!match.hasMatch())
            return QStringLiteral("export line \"%1\"").arg(line);
        ++exported[match.captured(1)];
    }
    QStringList problems;
    const QString exportProblems = differences(expectedExport, exported);
    if (!exportProblems.isEmpty())
        problems << QStringLiteral("export lines per tag: ") + exportProblems;
    const QString lapProblems = differences(expectedLaps, lapsByBib());
    if (!lapProblems.isEmpty())
        problems << QStringLiteral("laps in the results per bib: ") + lapProblems;
    return problems.join(QLatin1Char('\n'));
}

QMap<QString, int> tst_ZirkuloRaceDay::lapsByBib() const
{
    QMap<QString, int> laps;
    for (const RaceRider &rider : qAsConst(riders))
        laps.insert(rider.bib, lapsShown(window.get(), rider.bib));
    return laps;
}

QStringList tst_ZirkuloRaceDay::correctionsJournalled() const
{
    RaceJournalReader reader;
    if (!reader.read(window->raceFolder()))
        return {reader.errorString()};
    QStringList corrections;
    for (const RaceJournalEntry &entry : reader.entries()) {
        if (entry.type == RaceJournalEntry::Correction || entry.type == RaceJournalEntry::Undo
            || entry.type == RaceJournalEntry::Redo)
            corrections << describe(entry);
    }
    return corrections;
}

// The bib and name in the row the results view shows for the rider.
QString tst_ZirkuloRaceDay::selectedRow(const QString &key) const
{
    const QModelIndexList rows = window->resultsView()->selectionModel()->selectedRows();
    if (rows.size() != 1 || rows.first().data(RaceResultsModel::KeyRole).toString() != key)
        return QString();
    const QAbstractItemModel *shown = window->resultsView()->model();
    return shown->index(rows.first().row(), RaceResultsModel::Bib).data().toString() + QLatin1Char(' ')
           + shown->index(rows.first().row(), RaceResultsModel::Name).data().toString();
}

void tst_ZirkuloRaceDay::shootWindow(const QString &name)
{
    const QPixmap picture = window->grab();
    QCOMPARE(picture.size(), Zirkulo::defaultSize());
    QVERIFY(saveDocPicture(picture, name));
}

// From the start list to the laps: the list loaded from the Race menu, a New Race, every rider in the results by bib and name, and the
// laps of every rider as the simulator's passages make them.
void tst_ZirkuloRaceDay::startListRaceCountsEveryLap()
{
    plugReader();
    std::unique_ptr<SimFdThread> reader(
        new SimFdThread(umockdev_testbed_get_dev_fd(testbed, port), field(fieldTags(riders))));
    openWindow();
    QTRY_VERIFY2_WITH_TIMEOUT(window->reader(), "no reader attached at start", patience);
    loadStartListFromMenu();
    startRace();

    // Every rider is in the results from the start, before any read.
    auto *dock = window->findChild<QDockWidget *>(QStringLiteral("resultsDock"));
    QVERIFY(dock && dock->isVisible());
    const QAbstractItemModel *shown = window->resultsView()->model();
    QCOMPARE(shown->rowCount(), 50);
    QStringList listed;
    for (const RaceRider &rider : qAsConst(riders))
        listed << rider.bib + QLatin1Char(' ') + rider.name;
    QStringList inView;
    for (int row = 0; row < shown->rowCount(); ++row)
        inView << shown->index(row, RaceResultsModel::Bib).data().toString() + QLatin1Char(' ')
                      + shown->index(row, RaceResultsModel::Name).data().toString();
    listed.sort();
    inView.sort();
    QCOMPARE(inView, listed);

    QTRY_VERIFY_WITH_TIMEOUT(fewestLaps(window.get()) >= 2, patience);
    // Ranked: the leader has the most laps.
    QCOMPARE(shown->index(0, RaceResultsModel::Rank).data().toString(), QStringLiteral("1"));
    int most = 0;
    for (const int laps : lapsByBib())
        most = qMax(most, laps);
    QCOMPARE(shown->index(0, RaceResultsModel::Laps).data().toInt(), most);
    shootWindow(QStringLiteral("results-view.png"));

    // The scoreboard shows the same race.
    window->findChild<QAction *>(QStringLiteral("actionScoreboard"))->trigger();
    ScoreboardWindow *board = window->scoreboard();
    QVERIFY(board && board->isVisible());
    board->setReferenceScreenHeight(800);
    board->resize(1280, 800);
    QVERIFY(QTest::qWaitForWindowExposed(board));
    // One refresh tick after the resize, so that every row that fits is filled.
    const auto leaderBib = [board] {
        const QLabel *label = board->findChild<QLabel *>(QStringLiteral("resultBib0"));
        return label ? label->text() : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!leaderBib().isEmpty(), patience);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+:\\d\\d$")).match(board->raceClockText()).hasMatch(),
             qPrintable(board->raceClockText()));
    QCOMPARE(leaderBib(), shown->index(0, RaceResultsModel::Bib).data().toString());
    QVERIFY(saveDocPicture(board->grab(), QStringLiteral("scoreboard-race.png")));

    // The reads stop at the source; what was sent arrives, and then every lap
    // of the ground truth is in the lap file and in the results.
    reader->silence();
    const QString unusable = expectFromTruth({reader->groundTruth()});
    QVERIFY2(unusable.isEmpty(), qPrintable(unusable));
    QTRY_VERIFY2_WITH_TIMEOUT(truthDifferences().isEmpty(), qPrintable(truthDifferences()), patience);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    QVERIFY2(questions.isEmpty(), qPrintable(questions.join(QLatin1Char('\n'))));
}

// The corrections of a race day, made while the reads go on: each is in the
// results before anything else can happen, and in the journal, so that a
// race rebuilt from it has the same laps.
void tst_ZirkuloRaceDay::correctionsShowAtOnceAndAreJournalled()
{
    plugReader();
    std::unique_ptr<SimFdThread> reader(
        new SimFdThread(umockdev_testbed_get_dev_fd(testbed, port), field(fieldTags(riders))));
    openWindow();
    loadStartListFromMenu();
    startRace();
    QTRY_VERIFY_WITH_TIMEOUT(fewestLaps(window.get()) >= 1, patience);

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTableView *view = window->resultsView();
    view->setFocus();
    QVERIFY(view->hasFocus());
    Race *race = window->currentRace();
    QStringList expectedJournal;

    // A missed lap, typed as a race time: Shift+Insert on the selected rider.
    const QString missed = QStringLiteral("3");
    QVERIFY(window->selectRider(missed));
    QCOMPARE(selectedRow(missed), QStringLiteral("3 Vera Igel"));
    const qint64 firstPassage = race->rider(missed).passages.first().atMs;
    const QString typed = RaceResults::formatTime(firstPassage + 2000 - race->startMs());
    const qint64 missedAt = race->startMs() + RaceResults::parseTime(typed);
    QStringList asked;
    window->setTextFunction([&](const QString &title, const QString &, const QString &) {
        asked << title;
        return typed;
    });
    int before = lapsShown(window.get(), missed);
    QTest::keyClick(view, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(asked, QStringList{QStringLiteral("Add Lap At")});
    QCOMPARE(lapsShown(window.get(), missed), before + 1);
    expectedJournal << describe(RaceJournalEntry::action(RaceJournalEntry::Correction, 0,
                                                         RaceRebuild::addLapData(missed, missedAt)));

    // Another one, now: Insert.
    const QString now = QStringLiteral("12");
    QVERIFY(window->selectRider(now));
    before = lapsShown(window.get(), now);
    const qint64 notBefore = race->nowMs();
    QTest::keyClick(view, Qt::Key_Insert);
    QCOMPARE(lapsShown(window.get(), now), before + 1);
    const RacePassage added = race->rider(now).passages.last();
    QCOMPARE(added.source, RacePassage::Added);
    QVERIFY2(added.atMs >= notBefore, qPrintable(QStringLiteral("%1 before %2").arg(added.atMs).arg(notBefore)));
    expectedJournal << describe(RaceJournalEntry::action(RaceJournalEntry::Correction, 0,
                                                         RaceRebuild::addLapData(now, added.atMs)));

    // A wrong lap: Delete takes the rider's last one.
    const QString wrong = QStringLiteral("25");
    QVERIFY(window->selectRider(wrong));
    before = lapsShown(window.get(), wrong);
    const int wrongPassage = race->rider(wrong).passages.last().id;
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(lapsShown(window.get(), wrong), before - 1);
    const QVector<RacePassage> left = race->rider(wrong).passages;
    QVERIFY(std::none_of(left.cbegin(), left.cend(),
                         [wrongPassage](const RacePassage &passage) { return passage.id == wrongPassage; }));
    expectedJournal << describe(RaceJournalEntry::action(RaceJournalEntry::Correction, 0,
                                                         RaceRebuild::deleteLapData(wrongPassage)));

    // The same from the rider's context menu over the results.
    const QString clicked = QStringLiteral("40");
    const QAbstractItemModel *shown = view->model();
    int row = 0;
    while (row < shown->rowCount() && shown->index(row, 0).data(RaceResultsModel::KeyRole).toString() != clicked)
        ++row;
    QVERIFY(row < shown->rowCount());
    view->scrollTo(shown->index(row, RaceResultsModel::Name));
    const QPoint at = view->visualRect(shown->index(row, RaceResultsModel::Name)).center();
    int clickedPassage = 0;
    QString menuName;
    QStringList menuItems;
    int lapsBefore = -1;
    int lapsAfter = -1;
    QPixmap picture;
    QTimer::singleShot(100, window.get(), [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
            return;
        }
        menuName = menu->objectName();
        for (QAction *action : menu->actions())
            menuItems << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // The window with the menu over it, where it opened.
        picture = window->grab();
        QPainter painter(&picture);
        painter.drawPixmap(window->mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))), menu->grab());
        painter.end();
        QAction *remove = window->findChild<QAction *>(QStringLiteral("actionDeleteLastLap"));
        // Read just before the click: the menu's event loop goes on counting.
        lapsBefore = lapsShown(window.get(), clicked);
        clickedPassage = race->rider(clicked).passages.last().id;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(remove).center());
        lapsAfter = lapsShown(window.get(), clicked);
        if (menu->isVisible())
            menu->close();
    });
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &rightClick);
    QCOMPARE(menuName, QStringLiteral("riderContextMenu"));
    QCOMPARE(menuItems, QStringList({QStringLiteral("Add Lap Now"), QStringLiteral("Add Lap At..."),
                                     QStringLiteral("Delete Last Lap"), QStringLiteral("-"),
                                     QStringLiteral("Laps..."), QStringLiteral("-"),
                                     QStringLiteral("Did Not Start (DNS)..."), QStringLiteral("Did Not Finish (DNF)..."),
                                     QStringLiteral("Disqualify (DSQ)..."), QStringLiteral("Time Penalty...")}));
    QCOMPARE(picture.size(), Zirkulo::defaultSize());
    QVERIFY(saveDocPicture(picture, QStringLiteral("corrections-menu.png")));
    QCOMPARE(window->selectedRider(), clicked);
    QCOMPARE(lapsAfter, lapsBefore - 1);
    expectedJournal << describe(RaceJournalEntry::action(RaceJournalEntry::Correction, 0,
                                                         RaceRebuild::deleteLapData(clickedPassage)));

    // That one was right after all: Edit > Undo names it and brings it back.
    auto *editMenu = window->findChild<QMenu *>(QStringLiteral("menuEdit"));
    auto *undo = window->findChild<QAction *>(QStringLiteral("actionUndo"));
    QVERIFY(editMenu->actions().contains(undo));
    QVERIFY(undo->isEnabled());
    QVERIFY2(undo->text().startsWith(QStringLiteral("Undo Delete lap of 40 at ")), qPrintable(undo->text()));
    before = lapsShown(window.get(), clicked);
    undo->trigger();
    QCOMPARE(lapsShown(window.get(), clicked), before + 1);
    const QVector<RacePassage> restored = race->rider(clicked).passages;
    QVERIFY(std::any_of(restored.cbegin(), restored.cend(),
                        [clickedPassage](const RacePassage &passage) { return passage.id == clickedPassage; }));
    QVERIFY(window->findChild<QAction *>(QStringLiteral("actionRedo"))->isEnabled());
    expectedJournal << describe(RaceJournalEntry::action(RaceJournalEntry::Undo, 0));

    QTRY_COMPARE_WITH_TIMEOUT(correctionsJournalled(), expectedJournal, patience);

    // Replayed from the journal, reads and corrections give the same laps,
    // once the reads have stopped and all of them are in.
    reader->silence();
    const auto replayDifferences = [this] {
        RaceJournalReader journal;
        if (!journal.read(window->raceFolder()))
            return journal.errorString();
        Race rebuilt;
        RaceRebuild rebuild;
        if (!rebuild.rebuild(journal.entries(), rebuilt))
            return rebuild.errorString();
        if (rebuild.refusedCorrections() > 0)
            return QStringLiteral("%1 corrections refused").arg(rebuild.refusedCorrections());
        QMap<QString, int> replayed;
        for (const RaceRider &rider : qAsConst(riders))
            replayed.insert(rider.bib, rebuilt.lapCount(rider.bib));
        return differences(replayed, lapsByBib());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(replayDifferences().isEmpty(), qPrintable(replayDifferences()), patience);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
}

// Pulled out in the middle of the race: the race runs on and waits with a red
// banner; plugged in again, it counts on, and no passage of either reader's
// time is missing from the lap file or the results.
void tst_ZirkuloRaceDay::lostReaderRaceWaitsAndGoesOn()
{
    plugReader();
    const int fd = umockdev_testbed_get_dev_fd(testbed, port);
    const QList<QByteArray> tags = fieldTags(riders);
    std::unique_ptr<SimFdThread> first(new SimFdThread(fd, field(tags)));
    openWindow();
    loadStartListFromMenu();
    QVERIFY(window->findChild<QAction *>(QStringLiteral("actionWaitForReader"))->isChecked());
    startRace();
    QTRY_VERIFY_WITH_TIMEOUT(fewestLaps(window.get()) >= 1, patience);

    // Pulled out: the port goes quiet, and the missing heartbeats give the
    // reader up.
    umockdev_testbed_uevent(testbed, usbDevice, "remove");
    first->silence();
    QList<QVector<QkwoSimPassage>> truths{first->groundTruth()};
    first.reset();
    QTRY_VERIFY_WITH_TIMEOUT(window->isWaitingForReader(), patience);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QVERIFY(!window->reader());
    ReaderLostBanner *banner = window->readerLostBanner();
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->state(), ReaderLostBanner::Lost);
    QVERIFY2(banner->text().startsWith(QStringLiteral("Reader lost at ")), qPrintable(banner->text()));
    QCOMPARE(window->sound()->alarmsPlayed(), 1);
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("stopPushButton"))->isEnabled());
    // Nothing read before the loss is missing.
    QString unusable = expectFromTruth(truths);
    QVERIFY2(unusable.isEmpty(), qPrintable(unusable));
    QVERIFY2(truthDifferences().isEmpty(), qPrintable(truthDifferences()));
    shootWindow(QStringLiteral("reader-lost.png"));

    // Plugged in again: a reader on the same port, announced by its event.
    std::unique_ptr<SimFdThread> again(new SimFdThread(fd, field(tags)));
    umockdev_testbed_uevent(testbed, usbDevice, "add");
    QTRY_VERIFY_WITH_TIMEOUT(!window->isWaitingForReader(), patience);
    QVERIFY(window->reader());
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QCOMPARE(banner->state(), ReaderLostBanner::Back);
    const QMap<QString, int> atReturn = lapsByBib();
    const auto everyRiderCountedAgain = [&] {
        const QMap<QString, int> laps = lapsByBib();
        for (auto it = atReturn.cbegin(); it != atReturn.cend(); ++it) {
            if (laps.value(it.key()) <= it.value())
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(everyRiderCountedAgain(), patience);

    again->silence();
    truths << again->groundTruth();
    unusable = expectFromTruth(truths);
    QVERIFY2(unusable.isEmpty(), qPrintable(unusable));
    QTRY_VERIFY2_WITH_TIMEOUT(truthDifferences().isEmpty(), qPrintable(truthDifferences()), patience);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    QVERIFY2(questions.isEmpty(), qPrintable(questions.join(QLatin1Char('\n'))));
    // One race throughout, in one journal.
    QCOMPARE(QDir(scratch->filePath(QStringLiteral("laps-races"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
             1);
}

// A program killed in the middle of a race (this binary in its child mode,
// on the same home and settings) is offered again at the next start, and the
// resumed race's results are byte for byte those it exported before it died.
void tst_ZirkuloRaceDay::killedRaceResumesWithTheSameResults()
{
    plugReader();
    std::unique_ptr<SimFdThread> reader(
        new SimFdThread(umockdev_testbed_get_dev_fd(testbed, port), field(fieldTags(riders))));

    QProcess child;
    // The child reaches the fake port through this process's test bed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(childSettingsVariable), home.filePath(QStringLiteral("settings")));
    environment.insert(QString::fromLatin1(childFolderVariable), scratch->path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto killChild = qScopeGuard([&child] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(patience);
        }
    });
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY2(child.waitForStarted(patience), qPrintable(child.errorString()));
    const qint64 childPid = child.processId();
    const auto nextLine = [&child] {
        QElapsedTimer timer;
        timer.start();
        while (!child.canReadLine() && child.state() == QProcess::Running && timer.elapsed() < patience)
            child.waitForReadyRead(100);
        return QString::fromUtf8(child.readLine()).trimmed();
    };

    // The child counts, corrects and says when every rider has laps; the
    // reader then goes quiet, and once the child has given it up, and with
    // it everything it sent, the child exports its results.
    QString line = nextLine();
    QCOMPARE(line, QStringLiteral("counting"));
    reader->silence();
    child.write("export\n");
    QVERIFY(child.waitForBytesWritten(patience));
    line = nextLine();
    QVERIFY2(line.startsWith(QStringLiteral("exported ")), qPrintable(line));
    const QString folder = line.mid(int(qstrlen("exported ")));
    child.kill();
    QVERIFY(child.waitForFinished(patience));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    removePortLockOf(childPid);

    QFile before(scratch->filePath(QStringLiteral("results-before.csv")));
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray exported = before.readAll();
    // A heading and the fifty riders.
    QCOMPARE(exported.count('\n'), 51);
    QVERIFY(exported.contains(";Vera Igel;Juniors;"));

    // Unplugged meanwhile: the new window starts without a reader.
    umockdev_testbed_remove_device(testbed, usbDevice);
    answer = QStringLiteral("Resume Race");
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(questions.size(), 1, patience);
    QVERIFY2(questions.first().startsWith(QStringLiteral("Resume Race: The last race was not stopped")),
             qPrintable(questions.first()));
    QVERIFY2(questions.first().endsWith(QStringLiteral("[Resume Race|Not Now]")), qPrintable(questions.first()));
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QCOMPARE(window->raceFolder(), folder);
    QVERIFY(window->isWaitingForReader());
    QVERIFY(!window->reader());
    QVERIFY2(window->readerLostBanner()->text().startsWith(QStringLiteral("The resumed race waits for a reader")),
             qPrintable(window->readerLostBanner()->text()));
    // The laps and the child's corrections are back: it had two laps of
    // every rider when it was told to export.
    const QMap<QString, int> laps = lapsByBib();
    QVERIFY2(*std::min_element(laps.cbegin(), laps.cend()) >= 2, qPrintable(differences({}, laps)));
    Race *race = window->currentRace();
    const QVector<RacePassage> first = race->rider(QStringLiteral("1")).passages;
    QVERIFY(std::any_of(first.cbegin(), first.cend(), [race](const RacePassage &passage) {
        return passage.source == RacePassage::Added && passage.atMs == race->startMs() + 2500;
    }));

    const QString againPath = scratch->filePath(QStringLiteral("results-resumed.csv"));
    QVERIFY2(window->exportResults(againPath), qPrintable(messages.join(QLatin1Char('\n'))));
    QFile again(againPath);
    QVERIFY(again.open(QIODevice::ReadOnly));
    const QByteArray resumed = again.readAll();
    if (resumed != exported) {
        const QList<QByteArray> a = exported.split('\n');
        const QList<QByteArray> b = resumed.split('\n');
        for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
            if (a.value(i) != b.value(i))
                qWarning("line %d: before \"%s\", resumed \"%s\"", i + 1, a.value(i).constData(),
                         b.value(i).constData());
        }
    }
    QVERIFY2(resumed == exported, "the resumed race's results differ from those exported before the kill");
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
}

namespace {
// The child: a window that attaches the fake reader of the parent's test bed,
// loads the start list, runs a race with two corrections and, told that the
// reader has gone quiet, exports its results once it has given the reader up;
// then it waits to be killed. Lines on stdout tell the parent how far it got;
// "failed: ..." ends it.
int runRaceInChild()
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable(childSettingsVariable));
    const QDir folder(qEnvironmentVariable(childFolderVariable));
    const auto say = [](const QString &line) {
        std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
        std::fflush(stdout);
    };
    const auto fail = [&say](const QString &why) {
        say(QStringLiteral("failed: ") + why);
        return 2;
    };

    QStringList messages;
    Zirkulo window;
    window.setMessageFunction([&messages](QMessageBox::Icon, const QString &title, const QString &text) {
        messages << title + QStringLiteral(": ") + text;
    });
    window.setQuestionFunction(
        [&messages](QMessageBox::Icon, const QString &title, const QString &text, const QStringList &answers) {
            messages << title + QStringLiteral(": ") + text;
            return int(answers.size()) - 1;
        });
    window.sound()->setPlayFunction([](RaceSound::Sound) {});
    window.init(QApplication::arguments());
    window.show();
    if (!window.reader())
        return fail(QStringLiteral("no reader attached"));
    if (!window.loadStartList(startListFile))
        return fail(messages.join(QLatin1Char('\n')));
    configureRun(&window, folder.filePath(QStringLiteral("laps.csv")));
    window.findChild<QPushButton *>(QStringLiteral("startPushButton"))->click();
    if (window.currentRunState() != Zirkulo::Running)
        return fail(QStringLiteral("the race did not start: ") + messages.join(QLatin1Char('\n')));

    if (!waitUntil([&window] { return fewestLaps(&window) >= 1; }, patience))
        return fail(QStringLiteral("not every rider has a lap"));
    Race *race = window.currentRace();
    if (!window.addLapAt(QStringLiteral("1"), race->startMs() + 2500) || !window.deleteLastLap(QStringLiteral("2")))
        return fail(QStringLiteral("a correction was refused"));
    if (!waitUntil([&window] { return fewestLaps(&window) >= 2; }, patience))
        return fail(QStringLiteral("not every rider has two laps"));
    say(QStringLiteral("counting"));

    QByteArray input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&input, &notifier] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            notifier.setEnabled(false);
        else
            input.append(buffer, int(n));
    });
    if (!waitUntil([&input] { return input.contains("export\n"); }, patience))
        return fail(QStringLiteral("never told to export"));
    if (!waitUntil([&window] { return window.isWaitingForReader(); }, patience))
        return fail(QStringLiteral("the quiet reader was not given up"));
    if (!window.exportResults(folder.filePath(QStringLiteral("results-before.csv"))))
        return fail(messages.join(QLatin1Char('\n')));
    if (!messages.isEmpty())
        return fail(messages.join(QLatin1Char('\n')));
    say(QStringLiteral("exported ") + window.raceFolder());
    // The journal stays as it is: no stop, as after a crash.
    return QApplication::exec();
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (qEnvironmentVariableIsSet(childVariable))
        return runRaceInChild();
    tst_ZirkuloRaceDay test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zirkuloraceday.moc"
