// The window's race day: the race beside the lap table, its menu, the
// results and passings views, corrections, resuming a race and the
// scoreboard. The reader that goes and comes back is in zirkulo.cpp.
#include "zirkulo.h"
#include "ui_zirkulo.h"

#include "qkworeaderinterface.h"
#include "race.h"
#include "racecourse.h"
#include "racejournal.h"
#include "racelengthdialog.h"
#include "racebar.h"
#include "racepassingsmodel.h"
#include "raceprogress.h"
#include "raceresults.h"
#include "raceresultsfile.h"
#include "raceresultsmodel.h"
#include "raceresultsproxy.h"
#include "raceresultspdfwriter.h"
#include "racesession.h"
#include "racesound.h"
#include "readerlostbanner.h"
#include "readerreconnector.h"
#include "riderlapsdialog.h"
#include "scoreboardwindow.h"
#include "tagtablemodel.h"
#include "unknowntagsmodel.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSettings>
#include <QSignalBlocker>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>

namespace {
// Builds the race day's docks, menus and actions and keeps them in step with the race session,
// which holds the race itself. User actions ask for what they need, call the session and report a
// refusal; results come back through the signals wired in connectSession, most of which matter to
// refreshRaceViews, the one place that refills results, passings, unknown tags, scoreboard and
// race bar. setUpRaceDay has to create the widgets before the menus and settings use them.
// Resuming configures the session, loads the journal, takes over its lap rule and then starts.
const QString errorTitle = QStringLiteral("Error");
const QString raceGroup = QStringLiteral("Race");
const QString settingsOrganisation = QStringLiteral("Dorvant");
const QString settingsApplication = QStringLiteral("Zirkulo");
const QString lastRaceFolderKey = QStringLiteral("LastRaceFolder");
const QString soundKey = QStringLiteral("Sound");
const QString waitForReaderKey = QStringLiteral("WaitForReader");
const QString compactLapTableKey = QStringLiteral("CompactLapTable");
const QString lengthKey = QStringLiteral("Length");
const QString durationMinutesKey = QStringLiteral("DurationMinutes");
const QString lapsKey = QStringLiteral("Laps");
const QString timingPointsGroup = QStringLiteral("TimingPoints");

// The passings feed and the scoreboard show the latest ones only.
constexpr int passingsShown = 100;
constexpr int scoreboardPassings = 5;

// Answers are compared by position, so resumeAnswer and skipDamagedAnswer must keep pointing at
// the going-on button if these lists are reordered.
const QStringList resumeAnswers = {QStringLiteral("Resume Race"), QStringLiteral("Not Now")};
constexpr int resumeAnswer = 0;
const QStringList skipDamagedAnswers = {QStringLiteral("Resume, skipping them"), QStringLiteral("Cancel")};
constexpr int skipDamagedAnswer = 0;

// Callers open an object of their own where they need it. Within one process Qt shares the data of
// objects on the same file, so a value set through one is seen by the next without a sync.
QSettings raceSettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
}



// hh:mm:ss, with the milliseconds where the gun had any.
QString gunTimeText(const QTime &time)
{
    const QString seconds = time.toString(QStringLiteral("HH:mm:ss"));
    // The milliseconds are padded to three digits, or 5 ms would read as half a second: 14:03:27
    // with 5 ms becomes "14:03:27.005". The result can be read back by parseTimeOfDay, which
    // matters because askGunTime proposes it as the text to edit.
    return time.msec() == 0 ? seconds : seconds + QStringLiteral(".%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
}

// "14:03", "14:03:27", "14:03:27.5" (up to milliseconds); invalid otherwise.
QTime parseTimeOfDay(const QString &text)
{
    // The fraction is nested inside the optional seconds, so "14:03.5" does not match. Being
    // static, the pattern is compiled on the first call and reused.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,3}))?)?$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return QTime();
    const QString fraction = match.captured(4);
    // Padding with zeros and keeping three digits turns a decimal fraction into milliseconds: "5"
    // becomes "500" and so 500 ms, "27" becomes "2700" and so 270 ms.
    const int ms = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    // The pattern checks digits, not ranges; QTime does the rest, and "24:00" or "12:75" comes out
    // invalid. Missing seconds are an empty capture, which toInt turns into 0.
    return QTime(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(), ms);
}

// These words are the file format of the length key: loadRaceSettings compares against the same
// ones, and a changed word would make a stored length read as open.
QString lengthName(RaceSettings::Length length)
{
    switch (length) {
    case RaceSettings::Duration:
        return QStringLiteral("duration");
    case RaceSettings::Laps:
        return QStringLiteral("laps");
    case RaceSettings::Open:
        break;
    }
    return QStringLiteral("open");
}
} // namespace

// Creates the race widgets, then the menus and actions that refer to them, and finally loads the
// settings into both. Many object names given here are more than labels: Qt uses those of docks to
// save and restore the window layout.
void Zirkulo::setUpRaceDay()
{
    raceResultsModel = new RaceResultsModel(this);
    raceResultsProxy = new RaceResultsProxy(this);
    raceResultsProxy->setSourceModel(raceResultsModel);
    raceResultsView = new QTableView;
    raceResultsView->setObjectName(QStringLiteral("resultsView"));
    raceResultsView->setModel(raceResultsProxy);
    raceResultsView->setSortingEnabled(true);
    // Enabling sorting sorts at once by whatever column the header marks, so the order by rank is
    // set explicitly after it.
    raceResultsView->sortByColumn(RaceResultsModel::Rank, Qt::AscendingOrder);
    raceResultsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    raceResultsView->setSelectionMode(QAbstractItemView::SingleSelection);
    raceResultsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    raceResultsView->verticalHeader()->hide();
    raceResultsView->setAlternatingRowColors(true);
    // The call without a column applies to all columns, so it has to come before the one that
    // stretches Name; the other way round it would undo the stretch.
    raceResultsView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Sizing to contents measures cells, which gets slow in a large field. The precision limits
    // how many rows are looked at.
    raceResultsView->horizontalHeader()->setResizeContentsPrecision(ResizePrecisionRows);
    raceResultsView->horizontalHeader()->setSectionResizeMode(RaceResultsModel::Name, QHeaderView::Stretch);
    raceResultsView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(raceResultsView, &QWidget::customContextMenuRequested, this, &Zirkulo::resultsContextMenu);
    connect(raceResultsView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &) { showRiderLaps(selectedRider()); });

    racePassingsModel = new RacePassingsModel(this);
    passingsView = new QTableView;
    passingsView->setObjectName(QStringLiteral("passingsView"));
    passingsView->setModel(racePassingsModel);
    passingsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    passingsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    passingsView->verticalHeader()->hide();
    passingsView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    passingsView->horizontalHeader()->setStretchLastSection(true);

    // Docks, so that the lap table and its panel keep their places; an
    // operator can float them onto a screen of their own.
    // The race bar right above the results, where the operator looks: not
    // closable, not movable, without a title of its own.
    bar = new RaceBar;
    raceBarDock = new QDockWidget(QStringLiteral("Race"), this);
    raceBarDock->setObjectName(QStringLiteral("raceBarDock"));
    raceBarDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    // An empty widget as the title bar is Qt's way to make a dock show no title; without it the
    // dock would draw its default one.
    raceBarDock->setTitleBarWidget(new QWidget(raceBarDock));
    raceBarDock->setWidget(bar);
    addDockWidget(Qt::BottomDockWidgetArea, raceBarDock);
    connect(bar, &RaceBar::bibEntered, this, [this](const QString &bib, int looseId) { enterBib(bib, looseId); });
    connect(bar, &RaceBar::timeRequested, this, [this] { takeLooseTime(); });

    // The results of one category at a time, ranked in it, or all of them.
    categoryCombo = new QComboBox;
    categoryCombo->setObjectName(QStringLiteral("categoryCombo"));
    // This entry stays at index 0 for good: updateCategories removes and adds entries from index 1
    // on, and shownCategory reads index 0 as no category.
    categoryCombo->addItem(QStringLiteral("All"));
    categoryCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // updateCategories changes the combo in the middle of refreshRaceViews. The flag keeps those
    // changes from starting a second refresh inside the first.
    connect(categoryCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        if (!fillingCategories)
            refreshRaceViews();
    });
    auto *categoryLabel = new QLabel(QStringLiteral("&Category:"));
    categoryLabel->setBuddy(categoryCombo);
    auto *resultsPanel = new QWidget;
    auto *resultsLayout = new QVBoxLayout(resultsPanel);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->setSpacing(2);
    auto *chooserRow = new QHBoxLayout;
    chooserRow->setContentsMargins(4, 0, 4, 0);
    chooserRow->addWidget(categoryLabel);
    chooserRow->addWidget(categoryCombo);
    chooserRow->addStretch(1);
    resultsLayout->addLayout(chooserRow);
    resultsLayout->addWidget(raceResultsView, 1);

    resultsDock = new QDockWidget(QStringLiteral("Results"), this);
    resultsDock->setObjectName(QStringLiteral("resultsDock"));
    resultsDock->setWidget(resultsPanel);
    addDockWidget(Qt::BottomDockWidgetArea, resultsDock);
    // Placed before the tabs are formed further down, so the race bar ends up above the results
    // and not as one tab among them.
    splitDockWidget(raceBarDock, resultsDock, Qt::Vertical);
    passingsDock = new QDockWidget(QStringLiteral("Latest Passings"), this);
    passingsDock->setObjectName(QStringLiteral("passingsDock"));
    passingsDock->setWidget(passingsView);
    addDockWidget(Qt::BottomDockWidgetArea, passingsDock);

    // Tags read that are not on the start list, each to be given to its
    // rider: a list of their own, so that none hides at the foot of a long
    // field's results.
    unknownTags = new UnknownTagsModel(this);
    unknownTagsTable = new QTableView;
    unknownTagsTable->setObjectName(QStringLiteral("unknownTagsView"));
    unknownTagsTable->setModel(unknownTags);
    unknownTagsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    unknownTagsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    unknownTagsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    unknownTagsTable->verticalHeader()->hide();
    unknownTagsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    unknownTagsTable->horizontalHeader()->setStretchLastSection(true);
    unknownTagsTable->setContextMenuPolicy(Qt::CustomContextMenu);
    assignTagButton = new QPushButton(QStringLiteral("&Assign to Bib..."));
    assignTagButton->setObjectName(QStringLiteral("assignTagButton"));
    assignTagButton->setToolTip(QStringLiteral("Gives the tag selected, its passages so far and its reads from now "
                                               "on, to a rider of the start list"));
    // Gives an empty key when nothing is selected; askAssignTagOf returns at once for that, so the
    // button's handler needs no check of its own.
    const auto selectedUnknownKey = [this] {
        const QModelIndexList rows = unknownTagsTable->selectionModel()->selectedRows();
        return rows.isEmpty() ? QString() : unknownTags->tagAt(rows.first().row()).key;
    };
    connect(assignTagButton, &QPushButton::clicked, this,
            [this, selectedUnknownKey] { askAssignTagOf(selectedUnknownKey()); });
    connect(unknownTagsTable, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { askAssignTagOf(unknownTags->tagAt(index.row()).key); });
    // The selection model is created by setModel, so this connection must come after it. Setting
    // another model later would bring a new selection model that is not connected here.
    connect(unknownTagsTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { assignTagButton->setEnabled(unknownTagsTable->selectionModel()->hasSelection()); });
    // A model reset clears the selection without sending selectionChanged. Without this second
    // connection the button would stay enabled with no tag selected.
    connect(unknownTags, &QAbstractItemModel::modelReset, this,
            [this] { assignTagButton->setEnabled(unknownTagsTable->selectionModel()->hasSelection()); });
    connect(unknownTagsTable, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = unknownTagsTable->indexAt(pos);
        if (!index.isValid())
            return;
        unknownTagsTable->selectRow(index.row());
        // The key is copied before the menu opens. The menu runs its own event loop, in which a
        // refresh can replace the rows, and an index read afterwards might point at another tag.
        const QString key = unknownTags->tagAt(index.row()).key;
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("unknownTagContextMenu"));
        menu.addAction(QStringLiteral("Assign to Bib..."), this, [this, key] { askAssignTagOf(key); });
        menu.exec(unknownTagsTable->viewport()->mapToGlobal(pos));
    });
    assignTagButton->setEnabled(false);
    auto *unknownPanel = new QWidget;
    auto *unknownLayout = new QVBoxLayout(unknownPanel);
    unknownLayout->setContentsMargins(0, 0, 0, 0);
    unknownLayout->setSpacing(2);
    auto *unknownButtons = new QHBoxLayout;
    unknownButtons->setContentsMargins(4, 0, 4, 0);
    unknownButtons->addWidget(assignTagButton);
    unknownButtons->addStretch(1);
    unknownLayout->addLayout(unknownButtons);
    unknownLayout->addWidget(unknownTagsTable, 1);
    unknownTagsDock = new QDockWidget(QStringLiteral("Unknown Tags"), this);
    unknownTagsDock->setObjectName(QStringLiteral("unknownTagsDock"));
    unknownTagsDock->setWidget(unknownPanel);
    addDockWidget(Qt::BottomDockWidgetArea, unknownTagsDock);
    // A laptop's screen must hold the window with the banner up: the
    // panels give way down to a row or two before the window grows.
    const int fewRows = raceResultsView->fontMetrics().height() * 2;
    raceResultsView->setMinimumHeight(fewRows);
    passingsView->setMinimumHeight(fewRows);
    unknownTagsTable->setMinimumHeight(fewRows);
    // Tabs rather than side by side: the results need the window's whole
    // width for their nine columns; the passings are one click away, and on
    // the scoreboard beside the standings.
    tabifyDockWidget(resultsDock, passingsDock);
    tabifyDockWidget(passingsDock, unknownTagsDock);
    resultsDock->raise();

    banner = new ReaderLostBanner(ui->centralWidget);
    ui->verticalLayout_2->insertWidget(0, banner);
    banner->hide();

    raceSound = new RaceSound(this);
    connect(banner, &ReaderLostBanner::acknowledged, raceSound, &RaceSound::stopAlarm);
    // Unticked for what the machine can do, not by the user: the setting
    // stays as the user left it for a machine with sound.
    connect(raceSound, &RaceSound::unavailable, this, [this](const QString &reason) {
        // Without the blocker, the action's toggled handler would run and save the sound as
        // switched off.
        const QSignalBlocker blocker(actionSound);
        actionSound->setChecked(false);
        actionSound->setToolTip(QStringLiteral("Sounds off: %1").arg(reason));
    });

    readerReconnector = new ReaderReconnector(this);
    // The reconnector decides when to try and this window how: the function does one attempt and
    // its result goes back to the reconnector.
    readerReconnector->setAttemptFunction([this](const ReaderAddress &address) { return reconnectAttempt(address); });
    connect(readerReconnector, &ReaderReconnector::scheduled, this, [this] {
        banner->setDetail(readerReconnector->statusText());
        banner->setTryNowOffered(true);
        // While other readers count, the status line names them.
        if (readerLabel && session->isWaitingForReader())
            readerLabel->setText(readerReconnector->statusText());
    });
    connect(banner, &ReaderLostBanner::tryNowRequested, readerReconnector, &ReaderReconnector::attemptNow);
    // One lost reader back, the next one's address is tried.
    connect(readerReconnector, &ReaderReconnector::reconnected, this, &Zirkulo::reachNextLostReader);

    // The order matters from here: setUpRaceMenu creates the menu named menuRider, which
    // setUpRiderActions finds by that name, and loadRaceSettings sets check marks on actions made
    // in the menus and switches raceSound, which exists by now.
    setUpRaceMenu();
    setUpRiderActions();
    setUpTimingPoints();
    setUpAntennaPowers();
    loadRaceSettings();
    updateRaceActions();
}

void Zirkulo::setUpRaceMenu()
{
    // Built after the docks, since the View menu takes their toggle actions. The menus are put
    // together first and inserted into the menu bar at the end.
    auto *fileMenu = new QMenu(QStringLiteral("&File"), this);
    fileMenu->setObjectName(QStringLiteral("menuFile"));
    actionQuit = fileMenu->addAction(QStringLiteral("&Quit"), this, &Zirkulo::quitRequested);
    actionQuit->setObjectName(QStringLiteral("actionQuit"));
    actionQuit->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    actionQuit->setMenuRole(QAction::QuitRole);

    auto *raceMenu = new QMenu(QStringLiteral("&Race"), this);
    raceMenu->setObjectName(QStringLiteral("menuRace"));
    actionNewRace = raceMenu->addAction(QStringLiteral("&New Race"), this, &Zirkulo::start);
    actionNewRace->setObjectName(QStringLiteral("actionNewRace"));
    actionNewRace->setShortcuts({QKeySequence(QKeySequence::New), QKeySequence(Qt::Key_F5)});
    actionStopRace = raceMenu->addAction(QStringLiteral("&Stop Race"), this, [this] {
        // Checked again at the trigger, so stop is not called for a race that has ended since the
        // action was last enabled.
        if (session->isRunning())
            stop();
    });
    actionStopRace->setObjectName(QStringLiteral("actionStopRace"));
    actionStopRace->setShortcut(QKeySequence(Qt::Key_F6));
    actionResumeRace = raceMenu->addAction(QStringLiteral("&Resume Race..."), this, &Zirkulo::resumeRaceRequested);
    actionResumeRace->setObjectName(QStringLiteral("actionResumeRace"));
    raceMenu->addSeparator();
    waveMenu = raceMenu->addMenu(QStringLiteral("Start &Wave"));
    waveMenu->setObjectName(QStringLiteral("menuStartWave"));
    // The wave list depends on the race and on which waves have started, so it is rebuilt whenever
    // the menu is about to open instead of being kept up to date.
    connect(waveMenu, &QMenu::aboutToShow, this, &Zirkulo::updateWaveMenu);
    actionSetGunTime = raceMenu->addAction(QStringLiteral("Set &Gun Time..."), this, &Zirkulo::askGunTime);
    actionSetGunTime->setObjectName(QStringLiteral("actionSetGunTime"));
    // Typing bibs: from anywhere in the window, into the race bar's box.
    actionTypeBib = raceMenu->addAction(QStringLiteral("&Type a Bib"), this, [this] { bar->focusBib(); });
    actionTypeBib->setObjectName(QStringLiteral("actionTypeBib"));
    actionTypeBib->setShortcuts({QKeySequence(Qt::Key_F2), QKeySequence(Qt::Key_Slash)});
    actionTakeTime = raceMenu->addAction(QStringLiteral("Take a &Time, Bib Later"), this, [this] { takeLooseTime(); });
    actionTakeTime->setObjectName(QStringLiteral("actionTakeTime"));
    raceMenu->addSeparator();
    actionLoadStartList =
        raceMenu->addAction(QStringLiteral("&Load Start List..."), this, &Zirkulo::loadStartListRequested);
    actionLoadStartList->setObjectName(QStringLiteral("actionLoadStartList"));
    actionRaceLength = raceMenu->addAction(QStringLiteral("Race &Length..."), this, &Zirkulo::raceLengthRequested);
    actionRaceLength->setObjectName(QStringLiteral("actionRaceLength"));
    setUpMqtt(raceMenu);
    raceMenu->addSeparator();
    actionExportResults =
        raceMenu->addAction(QStringLiteral("&Export Results..."), this, &Zirkulo::exportResultsRequested);
    actionExportResults->setObjectName(QStringLiteral("actionExportResults"));
    actionPrintResults =
        raceMenu->addAction(QStringLiteral("&Print Results..."), this, &Zirkulo::printResultsRequested);
    actionPrintResults->setObjectName(QStringLiteral("actionPrintResults"));
    actionPrintResults->setShortcut(QKeySequence::Print);
    raceMenu->addSeparator();
    auto *riderMenu = raceMenu->addMenu(QStringLiteral("R&ider"));
    riderMenu->setObjectName(QStringLiteral("menuRider"));

    auto *editMenu = new QMenu(QStringLiteral("&Edit"), this);
    editMenu->setObjectName(QStringLiteral("menuEdit"));
    actionUndo = editMenu->addAction(QStringLiteral("&Undo"), this, [this] { undoCorrection(); });
    actionUndo->setObjectName(QStringLiteral("actionUndo"));
    actionUndo->setShortcut(QKeySequence::Undo);
    actionRedo = editMenu->addAction(QStringLiteral("&Redo"), this, [this] { redoCorrection(); });
    actionRedo->setObjectName(QStringLiteral("actionRedo"));
    actionRedo->setShortcut(QKeySequence::Redo);

    auto *viewMenu = new QMenu(QStringLiteral("&View"), this);
    viewMenu->setObjectName(QStringLiteral("menuView"));
    actionScoreboard = viewMenu->addAction(QStringLiteral("Scoreboard"), this, &Zirkulo::showScoreboard);
    actionScoreboard->setObjectName(QStringLiteral("actionScoreboard"));
    actionScoreboard->setShortcut(QKeySequence(Qt::Key_F9));
    viewMenu->addSeparator();
    actionCompactLapTable = viewMenu->addAction(QStringLiteral("Compact Lap Table"));
    actionCompactLapTable->setObjectName(QStringLiteral("actionCompactLapTable"));
    actionCompactLapTable->setCheckable(true);
    // Like the two toggles below, this one applies the change and saves all race settings.
    // loadRaceSettings blocks these signals and therefore has to apply the values itself.
    connect(actionCompactLapTable, &QAction::toggled, this, [this](bool compact) {
        applyLapTableFonts(compact);
        saveRaceSettings();
    });
    viewMenu->setToolTipsVisible(true);
    actionSound = viewMenu->addAction(QStringLiteral("Sound for Laps"));
    actionSound->setObjectName(QStringLiteral("actionSound"));
    actionSound->setCheckable(true);
    connect(actionSound, &QAction::toggled, this, [this](bool on) {
        raceSound->setEnabled(on);
        saveRaceSettings();
    });
    actionWaitForReader = viewMenu->addAction(QStringLiteral("Wait for a Lost Reader"));
    actionWaitForReader->setObjectName(QStringLiteral("actionWaitForReader"));
    actionWaitForReader->setCheckable(true);
    actionWaitForReader->setToolTip(
        QStringLiteral("A reader lost during a race: the race waits for it and goes on when it is back. Off: the "
                       "run stops."));
    connect(actionWaitForReader, &QAction::toggled, this, [this](bool wait) {
        // A run that is on takes it at once: the next reader lost waits or ends it.
        session->setWaitForReader(wait);
        saveRaceSettings();
    });

    setUpLiveResults(viewMenu);
    viewMenu->addSeparator();
    viewMenu->addAction(resultsDock->toggleViewAction());
    viewMenu->addAction(passingsDock->toggleViewAction());
    viewMenu->addAction(unknownTagsDock->toggleViewAction());

    QAction *before = ui->menuReader->menuAction();
    // On an empty menu bar value(0) gives a null action, and insertMenu then appends instead of
    // inserting.
    ui->menuBar->insertMenu(ui->menuBar->actions().value(0), fileMenu);
    // Three inserts before the same action come out in the order of the calls: Race, Edit, View,
    // then the Reader menu.
    ui->menuBar->insertMenu(before, raceMenu);
    ui->menuBar->insertMenu(before, editMenu);
    ui->menuBar->insertMenu(before, viewMenu);
}

void Zirkulo::setUpTimingPoints()
{
    actionTimingPoints = ui->menuReader->addAction(QStringLiteral("Timing Points..."), this,
                                                   &Zirkulo::timingPointsRequested);
    actionTimingPoints->setObjectName(QStringLiteral("actionTimingPoints"));
    actionTimingPoints->setEnabled(false);
}

// Writes to point on success alone, so a caller can preset it and ignore the result. The signature
// may also be an antenna's key as made by antennaKey; the lookup is the same.
bool Zirkulo::storedTimingPoint(const QString &signature, RaceTimingPoint *point)
{
    if (signature.isEmpty())
        return false;
    QSettings settings = raceSettingsFile();
    settings.beginGroup(timingPointsGroup);
    const QString text = settings.value(signature).toString();
    settings.endGroup();
    // A value edited by hand into something else is no point: the reader
    // stays a finish line, as one never placed.
    RaceTimingPoint stored;
    if (text.isEmpty() || !RaceTimingPoint::parse(text, &stored, nullptr))
        return false;
    *point = stored;
    return true;
}

// Rebuilds the map's entries for the given readers from the settings and leaves those of other
// readers alone. The map is passed by value, so the caller's copy changes when the result is
// assigned to it.
RacePointMap Zirkulo::withStoredPoints(RacePointMap map, const QStringList &signatures)
{
    QSettings settings = raceSettingsFile();
    settings.beginGroup(timingPointsGroup);
    // The keys are fetched once for all readers; the points themselves are then read one by one
    // through storedTimingPoint.
    const QStringList keys = settings.allKeys();
    settings.endGroup();
    for (const QString &signature : signatures) {
        // What is stored now is where the reader stands: antennas taken
        // back to their reader are forgotten.
        map.forget(signature);
        RaceTimingPoint point;
        if (storedTimingPoint(signature, &point))
            map.set(signature, RacePointMap::AllAntennas, point);
        // Dropping the last character of the key for antenna 0 leaves the part that a reader's
        // antenna keys share: for a reader R that is "R antenna ", with the trailing space.
        // Building it from antennaKey keeps the two formats from drifting apart.
        const QString prefix = antennaKey(signature, 0).chopped(1);
        for (const QString &key : keys) {
            bool number = false;
            // What follows the prefix must be a whole number: "R antenna 2" gives antenna 2, while
            // "R antenna x" or a key that ends at the prefix leaves number false and is skipped.
            // The plain signature lacks the prefix and gives -1.
            const int antenna = key.startsWith(prefix) ? key.mid(prefix.size()).toInt(&number) : -1;
            if (number && antenna >= 0 && storedTimingPoint(key, &point))
                map.set(signature, antenna, point);
        }
    }
    return map;
}

QString Zirkulo::antennaKey(const QString &signature, int antenna)
{
    // This text is stored in the settings file. With another format, antenna points saved earlier
    // would no longer be found.
    return signature + QStringLiteral(" antenna %1").arg(antenna);
}

// Collects one row for the reader as a whole and, where it has more than one antenna, a further
// row for each antenna. A reader with four antennas gives five rows, one with a single antenna
// gives one.
void Zirkulo::timingPointsRequested()
{
    QVector<TimingPointsDialog::Row> rows;
    for (QkwoReaderInterface *reader : attachedReaders()) {
        TimingPointsDialog::Row row;
        row.signature = reader->signature();
        row.readerName = reader->readerName();
        row.location = reader->readerLocation();
        if (!storedTimingPoint(row.signature, &row.point))
            row.point.name = TimingPointsDialog::proposedName(row);
        rows << row;
        // Antennas of one reader can stand at different points (one at
        // the line, one at a split out of the way).
        for (int antenna = 1; reader->antennaCount() > 1 && antenna <= reader->antennaCount(); ++antenna) {
            TimingPointsDialog::Row own;
            own.signature = row.signature;
            own.antenna = antenna;
            // The result is ignored: an antenna with nothing stored keeps the point of a fresh
            // row, and applyTimingPoints reads an empty name there as no point of its own.
            storedTimingPoint(antennaKey(row.signature, antenna), &own.point);
            rows << own;
        }
    }
    if (timingPointsFunction) {
        if (!timingPointsFunction(&rows))
            return;
        QString why;
        // Rows from the function are checked before they are used; if they fail, the message says
        // why and nothing is stored.
        if (!TimingPointsDialog::check(rows, &why)) {
            showMessage(QMessageBox::Warning, QStringLiteral("Timing Points"), why);
            return;
        }
    } else {
        TimingPointsDialog dialog(this);
        dialog.setRows(rows);
        if (dialog.exec() != QDialog::Accepted)
            return;
        rows = dialog.rows();
    }
    applyTimingPoints(rows);
}

// Stores the rows first and tells the session afterwards, so that stored points looked up from
// then on are the new ones.
void Zirkulo::applyTimingPoints(const QVector<TimingPointsDialog::Row> &rows)
{
    QSettings settings = raceSettingsFile();
    settings.beginGroup(timingPointsGroup);
    QStringList signatures;
    for (const TimingPointsDialog::Row &row : rows) {
        // A negative antenna stands for the reader as a whole and uses the bare signature as its
        // key; from 0 on, the row belongs to a single antenna.
        const QString key = row.antenna >= 0 ? antennaKey(row.signature, row.antenna) : row.signature;
        // An antenna row without a name removes its key, which leaves the point of the whole
        // reader as the one withStoredPoints finds for it. The reader's own row is written in any
        // case, as name, colon and role.
        if (row.antenna >= 0 && row.point.name.isEmpty())
            settings.remove(key);
        else
            settings.setValue(key, row.point.name + QLatin1Char(':') + RaceTimingPoint::roleName(row.point.role));
        // A signature comes once per row, so a reader with four antennas brings it five times.
        // Collected once, it makes the count in the trace one of readers and has placeReaders
        // handle each reader a single time.
        if (!signatures.contains(row.signature))
            signatures << row.signature;
    }
    settings.endGroup();
    settings.sync();
    trace(1, QStringLiteral("Timing points set for %1 reader(s)").arg(signatures.size()));
    // The running race takes them at once; its reads so far stay where they went.
    session->placeReaders(signatures);
}

void Zirkulo::setUpRiderActions()
{
    // Found by object name, so the name here and the one in setUpRaceMenu must stay the same;
    // otherwise the result is null and the first addAction on it crashes.
    auto *riderMenu = findChild<QMenu *>(QStringLiteral("menuRider"));
    // One action serves both places: in the results view, where its key works, and in the Rider
    // menu. Its enabled state, set in updateRaceActions, thus holds for both.
    auto add = [this, riderMenu](const QString &text, const QString &name, const QKeySequence &key,
                                 const std::function<void()> &slot) {
        auto *action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcut(key);
        // Keys act on the rider selected in the results, and only there.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        // With this shortcut context a key works while the widget that holds the action, or a
        // child of it, has the focus. Left out of the view, the keys would not reach the selected
        // rider.
        raceResultsView->addAction(action);
        riderMenu->addAction(action);
        return action;
    };
    actionAddLapNow = add(QStringLiteral("Add Lap Now"), QStringLiteral("actionAddLapNow"),
                          QKeySequence(Qt::Key_Insert), [this] { addLapNow(selectedRider()); });
    actionAddLapAt = add(QStringLiteral("Add Lap At..."), QStringLiteral("actionAddLapAt"),
                         QKeySequence(Qt::SHIFT + Qt::Key_Insert), [this] { askAddLapAt(); });
    actionDeleteLastLap = add(QStringLiteral("Delete Last Lap"), QStringLiteral("actionDeleteLastLap"),
                              QKeySequence(Qt::Key_Delete), [this] { deleteLastLap(selectedRider()); });
    actionRiderLaps = add(QStringLiteral("Laps..."), QStringLiteral("actionRiderLaps"), QKeySequence(Qt::Key_Return),
                          [this] { showRiderLaps(selectedRider()); });
    riderMenu->addSeparator();
    // The officials' decisions, each with its reason for the results.
    actionNotStarted = add(QStringLiteral("Did Not Start (DNS)..."), QStringLiteral("actionNotStarted"),
                           QKeySequence(), [this] { askStatus(RaceRiderLaps::NotStarted); });
    actionNotFinished = add(QStringLiteral("Did Not Finish (DNF)..."), QStringLiteral("actionNotFinished"),
                            QKeySequence(), [this] { askStatus(RaceRiderLaps::NotFinished); });
    actionDisqualified = add(QStringLiteral("Disqualify (DSQ)..."), QStringLiteral("actionDisqualified"),
                             QKeySequence(), [this] { askStatus(RaceRiderLaps::Disqualified); });
    actionBackInRace = add(QStringLiteral("Back in the Race"), QStringLiteral("actionBackInRace"), QKeySequence(),
                           [this] { askStatus(RaceRiderLaps::Racing); });
    actionPenalty = add(QStringLiteral("Time Penalty..."), QStringLiteral("actionPenalty"), QKeySequence(),
                        [this] { askPenalty(); });
    actionAssignTag = add(QStringLiteral("Assign to Bib..."), QStringLiteral("actionAssignTag"), QKeySequence(),
                          [this] { askAssignTag(); });
}

void Zirkulo::loadRaceSettings()
{
    // Loading is no change of mind: only the user's toggles write the file,
    // so that a first run leaves no settings behind before the first Start.
    const QSignalBlocker blockSound(actionSound);
    const QSignalBlocker blockWait(actionWaitForReader);
    const QSignalBlocker blockCompact(actionCompactLapTable);
    QSettings settings = raceSettingsFile();
    settings.beginGroup(raceGroup);
    actionSound->setChecked(settings.value(soundKey, true).toBool());
    // The blocked signals also keep the toggled handlers from running, so their effects are
    // applied by hand: the sound here, the lap table's fonts further down. The waiting for a
    // reader gets to the session in configureSession.
    raceSound->setEnabled(actionSound->isChecked());
    actionWaitForReader->setChecked(settings.value(waitForReaderKey, true).toBool());
    actionCompactLapTable->setChecked(settings.value(compactLapTableKey, false).toBool());
    applyLapTableFonts(actionCompactLapTable->isChecked());
    const QString length = settings.value(lengthKey, QStringLiteral("open")).toString();
    RaceSettings s;
    // A word other than the two named ones falls through to an open race, which covers a missing
    // key, "open" itself and a typing error.
    s.length = length == QLatin1String("duration") ? RaceSettings::Duration
               : length == QLatin1String("laps")   ? RaceSettings::Laps
                                                   : RaceSettings::Open;
    // The file holds minutes, the race milliseconds: 60 becomes 3600000. Widening before the
    // product matters, as a 32-bit int would overflow from 35792 minutes on.
    s.durationMs = qint64(settings.value(durationMinutesKey, 60).toInt()) * 60000;
    s.laps = settings.value(lapsKey, 10).toInt();
    // After the time the leader's next passage finishes the race, as in
    // every timed race the organisers run.
    s.finish = RaceSettings::LeaderAfterTime;
    // A length the file holds wrongly is no length.
    if (!s.isValid())
        s = RaceSettings();
    // Kept for the next race: the length in use by a running one is not touched, and
    // configureSession hands this over later.
    nextRaceLength = s;
    settings.endGroup();
}

void Zirkulo::saveRaceSettings()
{
    QSettings settings = raceSettingsFile();
    settings.beginGroup(raceGroup);
    settings.setValue(soundKey, actionSound->isChecked());
    settings.setValue(waitForReaderKey, actionWaitForReader->isChecked());
    settings.setValue(compactLapTableKey, actionCompactLapTable->isChecked());
    settings.setValue(lengthKey, lengthName(nextRaceLength.length));
    // The duration and the laps are written when they are the length in use. The other number
    // stays in the file, so going back to that kind of length can propose the old value after a
    // restart.
    if (nextRaceLength.length == RaceSettings::Duration)
        settings.setValue(durationMinutesKey, int(nextRaceLength.durationMs / 60000));
    if (nextRaceLength.length == RaceSettings::Laps)
        settings.setValue(lapsKey, nextRaceLength.laps);
    settings.endGroup();
}

void Zirkulo::applyLapTableFonts(bool compact)
{
    if (compact) {
        model->setFonts(TagTableModel::compactIdFont(), TagTableModel::compactTimeFont());
        // Column widths depend on the font, so both branches fit the columns again after setting
        // it.
        fitLapTableColumns();
        return;
    }
    // The desktop's own font at its own size; the ids in its fixed-width
    // face, so that their digits line up.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont system = QApplication::font();
    // A font given in pixels has no point size and reports -1. The fixed-width font then keeps its
    // own size, since setPointSizeF does not accept values of zero or below.
    if (system.pointSizeF() > 0)
        fixed.setPointSizeF(system.pointSizeF());
    model->setFonts(fixed, system);
    fitLapTableColumns();
}

void Zirkulo::setRaceLength(const RaceSettings &length)
{
    // Starts from the current settings and takes over the three length fields alone, so the finish
    // rule chosen in loadRaceSettings survives whatever the caller passed in the others.
    RaceSettings s = nextRaceLength;
    s.length = length.length;
    s.durationMs = length.durationMs;
    s.laps = length.laps;
    // An invalid length changes nothing: the previous one stays in use and in the file.
    if (!s.isValid())
        return;
    nextRaceLength = s;
    saveRaceSettings();
}

void Zirkulo::raceReplaced()
{
    Race *race = session->race();
    // Old rows are dropped before the new course is set, so that rows of the previous race are not
    // shown with the course of the new one. With no race, refreshRaceViews returns at once and the
    // models stay empty.
    raceResultsModel->clear();
    raceResultsModel->setCourse(session->course());
    racePassingsModel->clear();
    if (race)
        racePassingsModel->setRaceStart(race->startMs());
    refreshRaceViews();
}

RaceResults Zirkulo::currentResults() const
{
    return session->results();
}

void Zirkulo::refreshRaceViews()
{
    const Race *race = session->race();
    // Without a race the views keep what they show; emptying them is the job of raceReplaced.
    if (!race)
        return;
    // Riders and results are fetched once and used for all views below, so the tables and the
    // scoreboard show the same state of the race.
    const QVector<RaceRiderLaps> riders = session->riders();
    const RaceResults results = session->results();
    // Must come before shownCategory: if the chosen category is gone, this puts the combo back on
    // All, and the rows below are then taken for all riders instead of a category that no longer
    // exists.
    updateCategories(results.categories());
    const QString category = shownCategory();
    raceResultsModel->setRows(category.isEmpty() ? results.overall() : results.category(category));
    // The flags are worked out for exactly these passings, so the list is kept in a variable and
    // passed to both calls.
    const QVector<RacePassing> passings = RacePassingsModel::passingsOf(riders, passingsShown);
    racePassingsModel->setPassings(passings);
    racePassingsModel->setFlags(RacePassingsModel::flagsOf(riders, passings));
    // A hidden scoreboard is not filled, which saves the work on every refresh. showScoreboard
    // makes up for it by refreshing after it has shown the window.
    if (scoreboardWindow && scoreboardWindow->isVisible()) {
        // The board has its own chooser: the crowd may follow a category
        // while the operator looks at all riders.
        scoreboardWindow->setCategories(results.categories());
        const QString boardCategory = scoreboardWindow->category();
        scoreboardWindow->setResults(boardCategory.isEmpty() ? results.overall() : results.category(boardCategory));
        // Its latest passings are of the riders it ranks.
        scoreboardWindow->setPassings(ScoreboardWindow::passingsOf(riders, boardCategory, scoreboardPassings));
    }
    refreshUnknownTags();
    refreshRiderLaps();
    updateRaceBar();
    updateRaceActions();
}

void Zirkulo::refreshUnknownTags()
{
    // The key is remembered because row numbers can change with the new list. Without a current
    // row the index gives -1, so tagAt must answer that with an empty key.
    const QString selected = unknownTags->tagAt(unknownTagsTable->currentIndex().row()).key;
    unknownTags->setTags(session->unknownTags());
    const int row = unknownTags->rowOfKey(selected);
    // Restores the selection if the update took it away. The rest stays as it is: a selection that
    // survived is not moved, and a tag no longer in the list leaves nothing selected.
    if (!selected.isEmpty() && row >= 0 && !unknownTagsTable->selectionModel()->hasSelection())
        unknownTagsTable->selectRow(row);
    // The tab says how many wait, whichever tab is in front.
    const int count = unknownTags->rowCount();
    unknownTagsDock->setWindowTitle(count > 0 ? QStringLiteral("Unknown Tags (%1)").arg(count)
                                              : QStringLiteral("Unknown Tags"));
}

void Zirkulo::updateCategories(const QStringList &categories)
{
    QStringList shown;
    for (int i = 1; i < categoryCombo->count(); ++i)
        shown << categoryCombo->itemText(i);
    // Most refreshes bring the same categories. Returning here leaves the combo alone, so a list
    // the operator has open is not pulled away.
    if (shown == categories)
        return;
    // Read before the entries go, because removing the current one moves the combo to another.
    const QString current = shownCategory();
    fillingCategories = true;
    while (categoryCombo->count() > 1)
        categoryCombo->removeItem(1);
    // All sits at index 0, so the category at position i gets index i + 1. The remembered one, if
    // third in the list at position 2, is selected at 3; one not found gives -1 and so 0, which is
    // All.
    categoryCombo->addItems(categories);
    // A category gone from the race (a new race, another start list) shows all.
    categoryCombo->setCurrentIndex(qMax(0, int(categories.indexOf(current)) + 1));
    fillingCategories = false;
}

QString Zirkulo::shownCategory() const
{
    return categoryCombo->currentIndex() > 0 ? categoryCombo->currentText() : QString();
}

// Runs on each refreshed signal as well as at the end of refreshRaceViews, so that the clocks move
// between passings. A race not yet started shows an empty progress and no loose times.
void Zirkulo::updateRaceBar()
{
    const Race *race = session->race();
    if (!race || !race->isStarted()) {
        bar->setProgress(RaceProgress());
        bar->setLooseTimes({}, 0);
        return;
    }
    // While running, the later of the two clocks counts: the race's own time may lag until
    // something passes, and may be ahead of the session's. Once the race has stopped its own time
    // is used, so the clock stands still.
    const qint64 now = race->isRunning() ? qMax(session->nowMs(), race->nowMs()) : race->nowMs();
    const RaceProgress progress = RaceProgress::of(*race, session->results(), now);
    bar->setProgress(progress);
    bar->setLooseTimes(race->looseTimes(), race->startMs());
    if (scoreboardWindow && scoreboardWindow->isVisible()) {
        // The board's clock stops where the race bar's does, at the end.
        if (progress.groups.size() == 1)
            scoreboardWindow->setRaceClock(progress.groups.first().clockMs);
        else
            scoreboardWindow->setRaceClockText(progress.clockText());
        scoreboardWindow->setRaceStatus(progress.statusText());
    }
}

// One entry for two cases: a looseId above 0 gives the bib to a time taken earlier, 0 or below
// records a passing of the bib now.
bool Zirkulo::enterBib(const QString &bib, int looseId)
{
    QString why;
    const bool taken = looseId > 0 ? session->assignLooseTime(looseId, bib, &why) : session->typedBib(bib, &why);
    if (!taken) {
        statusBar()->showMessage(why.isEmpty() ? QStringLiteral("Bib %1 not taken.").arg(bib)
                                               : QStringLiteral("Not taken: %1.").arg(why));
        return false;
    }
    // Cleared after success alone: a refused bib stays in the box, where it can be corrected
    // instead of typed again.
    bar->clearBib();
    const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    statusBar()->showMessage(looseId > 0 ? QStringLiteral("Bib %1 given its time (%2).").arg(bib, when)
                                         : QStringLiteral("Bib %1 passed at %2.").arg(bib, when),
                             10000);
    refreshRaceViews();
    return true;
}

int Zirkulo::takeLooseTime()
{
    // An id of 0 or below means that no time was taken; callers get 0 for it.
    const int id = session->addLooseTimeNow();
    if (id <= 0) {
        statusBar()->showMessage(QStringLiteral("No time taken: no race is running."));
        return 0;
    }
    // Has to come before the selection: it passes the list with the new time to the race bar,
    // where selectLooseTime can then find the id.
    refreshRaceViews();
    // The bib typed next is for this time, the way a time at the line is
    // taken first and its bib read after.
    bar->selectLooseTime(id);
    bar->focusBib();
    return id;
}

void Zirkulo::updateWaveMenu()
{
    // Clearing deletes the entries the menu owns, those of the previous opening, and without it
    // they would pile up. Their handlers hold the wave's name by value and not a reference into
    // the list.
    waveMenu->clear();
    const Race *race = session->race();
    const QStringList waves = race ? race->waves() : QStringList();
    const bool running = session->isRunning();
    for (const QString &wave : waves) {
        // A negative start means the wave has not started. Such a wave shows its bare name, and it
        // can be chosen as long as the race runs; one already started shows when and is disabled.
        const qint64 startMs = race->waveStartMs(wave);
        const QString text = startMs >= 0 ? QStringLiteral("%1 (started %2)")
                                                .arg(wave, QDateTime::fromMSecsSinceEpoch(startMs).toString(
                                                               QStringLiteral("HH:mm:ss")))
                                          : wave;
        QAction *action = waveMenu->addAction(text, this, [this, wave] {
            if (!session->startWaveNow(wave))
                statusBar()->showMessage(QStringLiteral("Wave %1 not started.").arg(wave), 10000);
            refreshRaceViews();
        });
        action->setObjectName(QStringLiteral("actionStartWave_") + wave);
        action->setEnabled(running && startMs < 0);
    }
    // An empty menu would open as nothing at all, so a disabled line says why there is no wave to
    // start.
    if (waves.isEmpty())
        waveMenu->addAction(QStringLiteral("No waves in this race"))->setEnabled(false);
}

void Zirkulo::askGunTime()
{
    const Race *race = session->race();
    if (!race || !race->isStarted())
        return;
    const QDateTime gun = QDateTime::fromMSecsSinceEpoch(race->gunMs());
    const QString text = askText(QStringLiteral("Set Gun Time"),
                                 QStringLiteral("Time of day the gun went (hh:mm:ss or hh:mm:ss.s):"),
                                 gunTimeText(gun.time()));
    // A null text is a cancel. An emptied box is not null: it goes on, fails to parse and gets the
    // warning below.
    if (text.isNull())
        return;
    const QTime time = parseTimeOfDay(text);
    if (!time.isValid()) {
        showMessage(QMessageBox::Warning, errorTitle,
                    QStringLiteral("\"%1\" is no time of day: write it as hh:mm:ss.").arg(text.trimmed()));
        return;
    }
    // On the day of the race's start; a gun after midnight of a race begun
    // the evening before is the next day's.
    QDateTime at(gun.date(), time);
    // With the gun at 23:50, a typed 00:05 first lands on the same date, 23 h 45 min before it.
    // That is more than twelve hours, so a day is added and it becomes 00:05 of the next day. A
    // typed 14:00 for a gun at 14:05 lies 5 minutes back and stays.
    if (at.msecsTo(gun) > 12 * 3600 * 1000)
        at = at.addDays(1);
    if (!session->setGunTime(at.toMSecsSinceEpoch()))
        showMessage(QMessageBox::Warning, errorTitle, QStringLiteral("The race did not take the gun time %1.")
                                                          .arg(text.trimmed()));
    refreshRaceViews();
}

// Putting a rider back in the race needs no reason, so Racing skips the question and passes an
// empty one. For the other statuses a cancelled question changes nothing, while an empty answer is
// accepted.
void Zirkulo::askStatus(RaceRiderLaps::Status status)
{
    const QString key = selectedRider();
    if (key.isEmpty())
        return;
    QString reason;
    if (status != RaceRiderLaps::Racing) {
        reason = askText(RaceRiderLaps::statusName(status),
                         QStringLiteral("Why is %1 %2? (for the results)").arg(key, RaceRiderLaps::statusName(status)),
                         QString());
        if (reason.isNull())
            return;
    }
    if (!session->setStatus(key, status, reason.trimmed()))
        statusBar()->showMessage(QStringLiteral("The race did not take the status of %1.").arg(key), 10000);
    refreshRaceViews();
}

void Zirkulo::askPenalty()
{
    const QString key = selectedRider();
    if (key.isEmpty())
        return;
    const QString time = askText(QStringLiteral("Time Penalty"),
                                 QStringLiteral("Penalty for %1 (m:ss; -m:ss for a bonus):").arg(key),
                                 QStringLiteral("1:00"));
    if (time.isNull())
        return;
    const QString trimmed = time.trimmed();
    // The sign is taken off before parsing and put back at the end: "-1:30" is parsed as "1:30",
    // 90000 ms, and goes to the session as -90000.
    const bool bonus = trimmed.startsWith(QLatin1Char('-'));
    bool ok = false;
    const qint64 ms = RaceResults::parseTime(bonus ? trimmed.mid(1) : trimmed, &ok);
    // Zero is refused along with text that does not parse, since a penalty of nothing would change
    // no result.
    if (!ok || ms == 0) {
        showMessage(QMessageBox::Warning, errorTitle,
                    QStringLiteral("\"%1\" is no penalty: write it as m:ss, or -m:ss for a bonus.").arg(trimmed));
        return;
    }
    const QString reason = askText(QStringLiteral("Time Penalty"),
                                   QStringLiteral("Reason (for the results):"), QString());
    // Cancelling the second question drops the whole penalty, as the session has not been called
    // yet. An empty reason is allowed.
    if (reason.isNull())
        return;
    if (!session->addPenalty(key, bonus ? -ms : ms, reason.trimmed()))
        statusBar()->showMessage(QStringLiteral("The race did not take the penalty of %1.").arg(key), 10000);
    refreshRaceViews();
}

void Zirkulo::askAssignTag()
{
    const QString key = selectedRider();
    // The row is looked up before the key is checked, so rowOfKey and rowAt must cope with an
    // empty key. Known riders are turned away here, as their tag already belongs to a bib.
    const RaceResultRow result = raceResultsModel->rowAt(raceResultsModel->rowOfKey(key));
    if (key.isEmpty() || !result.unknown)
        return;
    askAssignTagOf(key);
}

bool Zirkulo::askAssignTagOf(const QString &key)
{
    if (key.isEmpty() || !session->race())
        return false;
    // The tag the race keeps for this key; a key alone is the tag's hex.
    const RaceRiderLaps rider = session->race()->rider(key);
    // The first tag the race holds for the rider wins; if there is none, the key is decoded from
    // hexadecimal, so that "3008" becomes the two bytes 0x30 and 0x08.
    const QByteArray tagId = rider.rider.tagIds.value(0, QByteArray::fromHex(key.toLatin1()));
    const QString bib = askText(QStringLiteral("Assign to Bib"),
                                QStringLiteral("Bib of the rider who wears the tag %1:").arg(key), QString());
    // A blank answer ends here like a cancel, without a message, because there is no bib to give
    // the tag to.
    if (bib.isNull() || bib.trimmed().isEmpty())
        return false;
    QString why;
    if (!session->assignTag(tagId, bib.trimmed(), &why)) {
        statusBar()->showMessage(why.isEmpty() ? QStringLiteral("The tag was not given to %1.").arg(bib.trimmed())
                                               : QStringLiteral("Not given: %1.").arg(why));
        return false;
    }
    statusBar()->showMessage(QStringLiteral("Tag %1 now counts for bib %2.").arg(key, bib.trimmed()), 10000);
    refreshRaceViews();
    // After the refresh the tag's laps are listed under the bib, so the bib is the key to select.
    // Before it, the models would still hold the old rows.
    selectRider(bib.trimmed());
    return true;
}

void Zirkulo::quitRequested()
{
    if (session->isRunning()) {
        const QStringList answers = {QStringLiteral("Quit"), QStringLiteral("Cancel")};
        const int answer = ask(QMessageBox::Question, QStringLiteral("Quit"),
                               QStringLiteral("A race is running. Quitting stops it; its journal keeps it for a "
                                              "resume."),
                               answers);
        // Going on requires the first answer, Quit. Cancel and a closed question leave the window
        // open and the race running.
        if (answer != 0)
            return;
    }
    close();
}

void Zirkulo::updateRaceActions()
{
    // This can be called before setUpRaceMenu has made the actions; one null check stands for them
    // all, because they are created together.
    if (!actionNewRace)
        return;
    const bool stopped = !session->isRunning();
    // Follows the Start button instead of working out the condition again, so menu and button
    // agree on whether a race can start.
    actionNewRace->setEnabled(ui->startPushButton->isEnabled());
    actionResumeRace->setEnabled(stopped);
    actionLoadStartList->setEnabled(true);
    actionRaceLength->setEnabled(stopped);
    const bool haveRace = session->race() && session->race()->isStarted();
    actionExportResults->setEnabled(haveRace);
    actionPrintResults->setEnabled(haveRace);
    // Rider actions need a started race and a selection, but no running race: laps, statuses and
    // penalties can be corrected after the stop as well.
    const bool haveRider = haveRace && !selectedRider().isEmpty();
    for (QAction *action : {actionAddLapNow, actionAddLapAt, actionDeleteLastLap, actionRiderLaps, actionNotStarted,
                            actionNotFinished, actionDisqualified, actionPenalty})
        action->setEnabled(haveRider);
    // Looked up for two actions that depend on the rider's state: going back into the race makes
    // sense for one who is out of it, and giving a tag away for one who is unknown.
    const RaceResultRow row = haveRider ? raceResultsModel->rowAt(raceResultsModel->rowOfKey(selectedRider()))
                                        : RaceResultRow();
    actionBackInRace->setEnabled(haveRider && row.status != RaceRiderLaps::Racing);
    actionAssignTag->setEnabled(haveRider && row.unknown);
    actionStopRace->setEnabled(!stopped);
    actionSetGunTime->setEnabled(haveRace);
    actionTakeTime->setEnabled(!stopped);
    // Stays enabled after the stop, unlike the action that takes a time, because a loose time
    // taken during the race may still be waiting for its bib.
    bar->bibEdit()->setEnabled(haveRace);
    actionUndo->setEnabled(session->canUndo());
    actionRedo->setEnabled(session->canRedo());
    actionUndo->setText(session->canUndo() ? QStringLiteral("Undo ") + session->undoText() : QStringLiteral("Undo"));
    actionRedo->setText(session->canRedo() ? QStringLiteral("Redo ") + session->redoText() : QStringLiteral("Redo"));
}

QString Zirkulo::selectedRider() const
{
    // Covers calls made before the view and its selection model exist.
    if (!raceResultsView || !raceResultsView->selectionModel())
        return QString();
    const QModelIndexList rows = raceResultsView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return QString();
    // The view shows the sorted proxy, so its row numbers are not those of the model. Used
    // directly, row 0 of a list sorted by name would give whoever is first in the model instead of
    // the rider shown on top.
    return raceResultsModel->keyAt(raceResultsProxy->mapToSource(rows.first()).row());
}

bool Zirkulo::selectRider(const QString &key)
{
    const int row = raceResultsModel->rowOfKey(key);
    if (row < 0)
        return false;
    // The reverse way from selectedRider: the key is found in the model and its row translated
    // into the view's order. False means that the race has no row for this key.
    const QModelIndex index = raceResultsProxy->mapFromSource(raceResultsModel->index(row, 0));
    raceResultsView->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Enabled states depend on the selected rider, so they are brought up to date right here, and
    // a caller such as resultsContextMenu can read them straight afterwards.
    updateRaceActions();
    return true;
}

void Zirkulo::resultsContextMenu(const QPoint &pos)
{
    const QModelIndex index = raceResultsView->indexAt(pos);
    if (!index.isValid())
        return;
    // The rider under the pointer is selected before the menu is built, for two reasons: the
    // actions work on the selection, and the optional entries below are added according to the
    // states just updated for this rider.
    selectRider(raceResultsModel->keyAt(raceResultsProxy->mapToSource(index).row()));
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("riderContextMenu"));
    menu.addAction(actionAddLapNow);
    menu.addAction(actionAddLapAt);
    menu.addAction(actionDeleteLastLap);
    menu.addSeparator();
    menu.addAction(actionRiderLaps);
    menu.addSeparator();
    menu.addAction(actionNotStarted);
    menu.addAction(actionNotFinished);
    menu.addAction(actionDisqualified);
    // Left out when disabled, as is the tag entry below; the other entries stay in the menu greyed
    // out.
    if (actionBackInRace->isEnabled())
        menu.addAction(actionBackInRace);
    menu.addAction(actionPenalty);
    if (actionAssignTag->isEnabled()) {
        menu.addSeparator();
        menu.addAction(actionAssignTag);
    }
    menu.exec(raceResultsView->viewport()->mapToGlobal(pos));
}

// Like the corrections below, this passes the call on and returns whether the session took it. No
// view is refreshed here: that follows from the session's resultsChanged signal, which
// connectSession ties to refreshRaceViews.
bool Zirkulo::addLapNow(const QString &riderKey)
{
    return session->addLapNow(riderKey);
}

// The time is absolute, in milliseconds since the epoch like the race's start, and not a race
// time. askAddLapAt does the conversion.
bool Zirkulo::addLapAt(const QString &riderKey, qint64 atMs)
{
    return session->addLapAt(riderKey, atMs);
}

bool Zirkulo::deleteLap(int passageId)
{
    return session->deleteLap(passageId);
}

bool Zirkulo::deleteLastLap(const QString &riderKey)
{
    return session->deleteLastLap(riderKey);
}

bool Zirkulo::moveLap(int passageId, qint64 atMs)
{
    return session->moveLap(passageId, atMs);
}

bool Zirkulo::undoCorrection()
{
    return session->undo();
}

bool Zirkulo::redoCorrection()
{
    return session->redo();
}

// A null string means cancelled and an empty one means empty text, a difference callers depend on.
// A textFunction in place of the dialog has to keep to that.
QString Zirkulo::askText(const QString &title, const QString &label, const QString &proposal)
{
    if (textFunction)
        return textFunction(title, label, proposal);
    return QInputDialog::getText(this, title, label, QLineEdit::Normal, proposal);
}

void Zirkulo::askAddLapAt()
{
    const QString key = selectedRider();
    const Race *race = session->race();
    if (!race || key.isEmpty())
        return;
    // The later of both clocks, as in updateRaceBar, so the proposed time is not before the last
    // passing the race has seen. After a stop the session's clock can run past the race's end.
    const qint64 now = qMax(session->nowMs(), race->nowMs());
    const QString text = askText(QStringLiteral("Add Lap At"),
                                 QStringLiteral("Race time of the lap of %1 (m:ss.s or h:mm:ss.s):").arg(key),
                                 RaceResults::formatTime(now - race->startMs()));
    if (text.isNull())
        return;
    bool ok = false;
    const qint64 raceMs = RaceResults::parseTime(text, &ok);
    if (!ok) {
        showMessage(QMessageBox::Warning, errorTitle,
                    QStringLiteral("\"%1\" is no race time: write it as m:ss.s or h:mm:ss.s.").arg(text.trimmed()));
        return;
    }
    // From race time to absolute time: a lap typed as "1:05.5" is 65500 ms, added to the start of
    // the race.
    addLapAt(key, race->startMs() + raceMs);
}

void Zirkulo::showRiderLaps(const QString &key)
{
    if (!session->race() || key.isEmpty())
        return;
    // The dialog is built at the first call and reused, so the connections are made once. The
    // window is its parent and deletes it.
    if (!riderLapsDialog) {
        riderLapsDialog = new RiderLapsDialog(this);
        riderLapsDialog->setObjectName(QStringLiteral("riderLapsDialog"));
        // Checked at the first opening alone: a textFunction set after the dialog exists does not
        // reach its question for a new time.
        if (textFunction) {
            riderLapsDialog->setTimeFunction([this](const QString &proposal) {
                return textFunction(QStringLiteral("Move Lap"), QStringLiteral("New race time:"), proposal);
            });
        }
        connect(riderLapsDialog, &RiderLapsDialog::moveRequested, this,
                [this](int passageId, qint64 atMs) { moveLap(passageId, atMs); });
        connect(riderLapsDialog, &RiderLapsDialog::deleteRequested, this,
                [this](int passageId) { deleteLap(passageId); });
        // A correction made there is undone there too, with the same keys.
        riderLapsDialog->addActions({actionUndo, actionRedo});
    }
    // The key is stored so that refreshRaceViews can fill the dialog again after each correction.
    // Calling this for another rider switches the open dialog over to that rider.
    riderLapsKey = key;
    refreshRiderLaps();
    riderLapsDialog->show();
    riderLapsDialog->raise();
}

void Zirkulo::refreshRiderLaps()
{
    const Race *race = session->race();
    if (!riderLapsDialog || !race || riderLapsKey.isEmpty())
        return;
    // The rider is read from the race anew each time, so laps moved, deleted or undone show up
    // without the dialog keeping track of them.
    riderLapsDialog->setRider(race->rider(riderLapsKey), race->startMs());
}

bool Zirkulo::loadStartList(const QString &path)
{
    QString why;
    // On failure the function ends before the panel's title changes, so the title goes on naming
    // the list loaded earlier.
    if (!session->loadStartList(path, &why)) {
        showMessage(QMessageBox::Warning, errorTitle,
                    QStringLiteral("Could not load the start list %1.").arg(QDir::toNativeSeparators(path)), why);
        return false;
    }
    const int riders = session->startList().size();
    const QString file = session->startListFile();
    // A list read as Windows-1252 says so where it is named: a name that
    // came out wrong is then explained before anyone prints it.
    const QString readAs = session->startListNote().isEmpty()
                               ? QString()
                               : QStringLiteral(", read as %1").arg(session->startListEncoding());
    // In the panel's title rather than the status bar, whose line belongs to
    // the reader; and there for as long as the list is the one in use.
    resultsDock->setWindowTitle(
        QStringLiteral("Results: %1 riders from %2%3").arg(riders).arg(QFileInfo(file).fileName(), readAs));
    if (session->isRunning()) {
        // The file name and the note go into one arg call, which fills both places at once. In
        // separate calls a name containing something like "%3" would be taken for a placeholder.
        const QString text = QStringLiteral("Start list: %1 riders from %2%3.")
                                 .arg(riders)
                                 .arg(QDir::toNativeSeparators(file), readAs);
        showMessage(QMessageBox::Information, QStringLiteral("Start List"),
                    text + QStringLiteral("\nThe race that is running keeps its riders; the list counts from the "
                                          "next New Race on."));
    }
    return true;
}

void Zirkulo::loadStartListRequested()
{
    const QString caption = QStringLiteral("Load Start List");
    // Starts at the list in use, so that loading a corrected version of it takes one click;
    // without one, in the folder of the export file.
    const QString startPath = session->startListFile().isEmpty() ? QFileInfo(filePath).absolutePath()
                                                                 : session->startListFile();
    const QString filter = QStringLiteral("Start list (*.csv *.txt);;All files (*)");
    const QString chosen = openFileFunction ? openFileFunction(caption, startPath, filter)
                                            : QFileDialog::getOpenFileName(this, caption, startPath, filter);
    if (!chosen.isEmpty())
        loadStartList(chosen);
}

void Zirkulo::raceLengthRequested()
{
    // Works on a copy, so a cancelled dialog leaves the length as it was. setRaceLength checks the
    // copy and saves it.
    RaceSettings chosen = nextRaceLength;
    if (raceLengthFunction) {
        if (!raceLengthFunction(&chosen))
            return;
    } else {
        RaceLengthDialog dialog(this);
        dialog.setSettings(nextRaceLength);
        if (dialog.exec() != QDialog::Accepted)
            return;
        chosen = dialog.applyTo(nextRaceLength);
    }
    setRaceLength(chosen);
}

bool Zirkulo::exportResults(const QString &path)
{
    if (!session->race() || !session->race()->isStarted())
        return false;
    QString error;
    // The session writes the file and gives the reason when it cannot. Success goes to the trace
    // without a message box; a failure is shown with the path in the system's notation.
    if (!session->writeResults(path, &error)) {
        showMessage(QMessageBox::Critical, errorTitle, QStringLiteral("Could not export the results."),
                    QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    const QString text = QStringLiteral("Results saved to %1.").arg(QDir::toNativeSeparators(path));
    trace(1, text);
    return true;
}

void Zirkulo::exportResultsRequested()
{
    if (!session->race() || !session->race()->isStarted())
        return;
    const QString caption = QStringLiteral("Export Results");
    const QString folder =
        session->raceFolder().isEmpty() ? QFileInfo(filePath).absolutePath() : session->raceFolder();
    const QString startPath = QDir(folder).filePath(QStringLiteral("results.csv"));
    const QString filter = QStringLiteral(
        "CSV File (*.csv);;PDF File (*.pdf);;Excel Workbook (*.xlsx);;Web Page (*.html *.htm)");
    QString chosen = saveFileFunction ? saveFileFunction(caption, startPath, filter)
                                      : QFileDialog::getSaveFileName(this, caption, startPath, filter);
    if (chosen.isEmpty())
        return;
    // A name without a suffix gets one: "heat1" becomes "heat1.csv", while "heat1.pdf" stays. A
    // dot elsewhere counts too, so "heat.1" has the suffix "1" and is left alone.
    if (QFileInfo(chosen).suffix().isEmpty())
        chosen += QStringLiteral(".csv");
    exportResults(chosen);
}

void Zirkulo::printResultsRequested()
{
    const Race *race = session->race();
    if (!race || !race->isStarted())
        return;
    RaceResultsPdfWriter writer;
    writer.setRaceStart(QDateTime::fromMSecsSinceEpoch(race->startMs()));
    writer.setCourse(currentCourse());
    // When set, the function gets the results as HTML, and neither printer nor preview is created.
    if (printFunction) {
        printFunction(writer.html(currentResults()));
        return;
    }
    // The preview's printer dialog offers printing to a PDF file as well.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    QPrintPreviewDialog preview(&printer, this);
    // Taken once before the preview opens. A running race goes on counting behind it, and the
    // pages printed are to be those that were previewed.
    const RaceResults results = currentResults();
    // Page by page, as the PDF: one document of a large field would stop
    // placing rows after some thousand pages.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this, &writer, results](QPrinter *target) {
        // Called anew whenever the preview needs its pages and again for the actual printing. The
        // writer is captured by reference, which holds because exec below does not return before
        // the preview is closed.
        if (!writer.print(results, target))
            showMessage(QMessageBox::Warning, errorTitle, QStringLiteral("Could not print the results."),
                        writer.errorString());
    });
    preview.exec();
}

QString Zirkulo::unfinishedRaceFolder() const
{
    QSettings settings = raceSettingsFile();
    settings.beginGroup(raceGroup);
    const QString folder = settings.value(lastRaceFolderKey).toString();
    settings.endGroup();
    // The folder of the session's own race is not offered, since that race is already loaded. The
    // journal itself tells whether a race was stopped; the setting merely says where to look.
    if (folder == session->raceFolder() || !RaceSession::journalState(folder).unfinished)
        return QString();
    return folder;
}

// Asks at most one question: for a damaged journal the one about skipping lines takes the place of
// the plain offer, and a no to either leaves the journal as it is for a later Resume Race.
void Zirkulo::offerResumeAtStartUp()
{
    if (session->isRunning())
        return;
    const QString folder = unfinishedRaceFolder();
    if (folder.isEmpty())
        return;
    const QString lead = QStringLiteral("The last race was not stopped: the program ended during it.\n");
    const RaceSession::JournalState state = RaceSession::journalState(folder);
    if (state.damagedLines > 0) {
        // A yes here covers both the resume and the skipping, so resumeRaceFrom is told to skip
        // without asking again.
        if (askToSkipDamaged(lead, state.damagedLines, state.firstDamagedLine))
            resumeRaceFrom(folder, true);
        return;
    }
    const QString text = lead
                         + QStringLiteral("Resume Race goes on with it from its journal in %1, with its results "
                                          "and clock.")
                               .arg(QDir::toNativeSeparators(folder));
    if (ask(QMessageBox::Question, QStringLiteral("Resume Race"), text, resumeAnswers) == resumeAnswer)
        resumeRaceFrom(folder, false);
}

// Used at start-up and from the menu, with a lead sentence for each. True comes from the first
// answer alone, so closing the question counts as a no.
bool Zirkulo::askToSkipDamaged(const QString &lead, int damagedLines, int firstDamagedLine)
{
    const QString lines = damagedLines == 1 ? QStringLiteral("1 damaged line (line %1)").arg(firstDamagedLine)
                                            : QStringLiteral("%1 damaged lines (the first is line %2)")
                                                  .arg(damagedLines)
                                                  .arg(firstDamagedLine);
    const QString text = lead
                         + QStringLiteral("Its journal has %1. The race can be resumed without them; whatever "
                                          "reads or corrections they held are missing from it then.")
                               .arg(lines);
    return ask(QMessageBox::Question, QStringLiteral("Resume Race"), text, skipDamagedAnswers) == skipDamagedAnswer;
}

void Zirkulo::resumeRaceRequested()
{
    // A race that ended without a stop is taken without asking for a file. The file dialog appears
    // when there is none, for instance to go on with a race that was stopped properly.
    QString folder = unfinishedRaceFolder();
    if (folder.isEmpty()) {
        const QString caption = QStringLiteral("Resume Race");
        const QString start = QFileInfo(filePath).absolutePath();
        const QString filter = QStringLiteral("Race journal (journal.jsonl)");
        const QString chosen = openFileFunction ? openFileFunction(caption, start, filter)
                                                : QFileDialog::getOpenFileName(this, caption, start, filter);
        if (chosen.isEmpty())
            return;
        // A folder is accepted as well as the journal file inside it; the session wants the folder
        // in both cases.
        folder = QFileInfo(chosen).isDir() ? chosen : QFileInfo(chosen).absolutePath();
    }
    resumeRace(folder);
}

bool Zirkulo::resumeRace(const QString &folder)
{
    if (session->isRunning())
        return false;
    // The journal is examined before anything in the session changes, so a no to the question
    // leaves the session untouched.
    const RaceSession::JournalState state = RaceSession::journalState(folder);
    if (state.damagedLines > 0) {
        const QString lead = QStringLiteral("The race journalled in %1 can be resumed.\n")
                                 .arg(QDir::toNativeSeparators(folder));
        if (!askToSkipDamaged(lead, state.damagedLines, state.firstDamagedLine))
            return false;
        return resumeRaceFrom(folder, true);
    }
    return resumeRaceFrom(folder, false);
}

bool Zirkulo::resumeRaceFrom(const QString &folder, bool skipDamaged)
{
    // Checked again although resumeRace has done so: questions run an event loop, and a race may
    // have been started while one was open.
    if (session->isRunning())
        return false;
    // The window's settings go in first and the journal is loaded over them. In the other order
    // the settings of the next race would replace the lap rule of the resumed one.
    configureSession();
    QString why;
    if (!session->resumeFrom(folder, &why,
                             skipDamaged ? RaceJournalReader::SkipDamagedLines : RaceJournalReader::Strict)) {
        showMessage(QMessageBox::Critical, errorTitle, QStringLiteral("Could not resume the race."), why);
        return false;
    }
    // The lap table counts as the race did.
    lostTime = quint32(session->lostSeconds());
    // The values go from the session back into the window, so that the fields show the rule the
    // race is counted by and a later configureSession does not bring back the old one.
    ignoreTime = quint32(session->ignoreSeconds());
    ui->lostTimeSpinBox->setValue(int(lostTime));
    ui->ignoreTimeSpinBox->setValue(int(ignoreTime));
    // The entry is found by the value stored with it, not by its position, so the combo can be
    // reordered freely.
    passageTimeCombo->setCurrentIndex(passageTimeCombo->findData(int(session->raceSettings().passageTime)));
    saveSettings();
    setExportStatus(QString());
    const RaceSession::StartResult result = session->start();
    // The race has been loaded by now but does not run. The session supplies both the message and
    // its detail.
    if (!result.started) {
        showMessage(QMessageBox::Critical, errorTitle, result.error, result.detail);
        return false;
    }
    // A failed link does not stop the race: counting has started, so this is a warning and the
    // function still returns true.
    if (!result.linkError.isEmpty()) {
        const QString text = QStringLiteral("Passings are not shared: %1").arg(result.linkError);
        trace(1, text);
        showMessage(QMessageBox::Warning, errorTitle, text);
    }
    resultsDock->show();
    refreshRaceViews();
    updateStatus();
    return true;
}

// Hands the session what the window and the settings hold for the next run. It must be called
// before the run starts, and on a resume before the journal is loaded.
void Zirkulo::configureSession()
{
    // The fields are unsigned 32-bit and the session takes int. Without the limit a value above
    // 2147483647 would arrive as a negative number.
    session->setLapRule(int(qMin<quint32>(lostTime, 999999999)), int(qMin<quint32>(ignoreTime, 999999999)));
    session->setAttenuation(attenuation);
    configureAntennaSettings();
    session->setRefreshInterval(int(refreshRate));
    session->setExportPath(filePath);
    // The passage time is kept apart from the race length in the window; both are joined in a
    // copy, so nextRaceLength stays as the user set it.
    RaceSettings settings = nextRaceLength;
    settings.passageTime = passageTime;
    session->setRaceSettings(settings);
    session->setWaitForReader(actionWaitForReader->isChecked());
    session->setLinkSettings(storedMqttSettings());
}

// The session, raceSound and the banner must exist before this is called, or the connections that
// use them fail. It is meant to run once, as a second call would connect each signal twice and
// double the messages.
void Zirkulo::connectSession()
{
    connect(session, &RaceSession::runStateChanged, this, [this] {
        // The stopped state is shown first, so that updateStatus then has the last word on the
        // status line.
        if (!session->isRunning())
            showStopped();
        updateStatus();
    });
    connect(session, &RaceSession::refreshed, this, [this] {
        // Sorting comes before fitting the columns, so the widths are worked out for the rows in
        // their final order.
        sortLapTable();
        fitLapTableColumns();
        // The clock moves without passings too.
        updateRaceBar();
    });
    connect(session, &RaceSession::resultsChanged, this, &Zirkulo::refreshRaceViews);
    connect(session, &RaceSession::undoStateChanged, this, &Zirkulo::updateRaceActions);
    // The results model holds a pointer to the course of the race about to go. It is taken away
    // before the replacement, and raceReplaced sets the new one; in between the model must not
    // reach for the old course.
    connect(session, &RaceSession::raceAboutToBeReplaced, this, [this] { raceResultsModel->setCourse(nullptr); });
    connect(session, &RaceSession::raceReplaced, this, &Zirkulo::raceReplaced);
    connect(session, &RaceSession::lapCounted, raceSound, &RaceSound::playLap);
    connect(session, &RaceSession::readerLost, this, [this](const QString &signature, int others) {
        // Three outcomes of a lost reader: others still count and the loss is announced, or none
        // is left and the race waits, or neither, and then nothing is done here because the end of
        // the run arrives through runStateChanged.
        if (others > 0) {
            const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
            announceReaderLost(QStringLiteral("Reader %1 lost at %2; %3 other reader(s) count on.")
                                   .arg(signature, when, QString::number(others)),
                               lostAddress);
        } else if (session->isWaitingForReader()) {
            readerLostDuringRun(lostAddress);
        }
    });
    connect(session, &RaceSession::readerBack, this, &Zirkulo::readerBack);
    connect(session, &RaceSession::readerNotCounting, this, [this](const QString &text) {
        trace(1, text);
        // The text goes to the trace in any case, but does not open the banner: it adds a detail
        // to one already up.
        if (banner->isShowing())
            banner->setDetail(text);
    });
    connect(session, &RaceSession::resumedWaitingForReader, this, [this] {
        banner->showLost(QStringLiteral("The resumed race waits for a reader: counting goes on as soon as one is "
                                        "attached."));
    });
    connect(session, &RaceSession::exportWriteFailed, this, &Zirkulo::exportWriteFailed);
    connect(session, &RaceSession::exportCaughtUp, this, &Zirkulo::exportCaughtUp);
    connect(session, &RaceSession::lapsNotSaved, this, [this](int laps, const QString &file, const QString &reason) {
        // Laps that did not get into the export file are reported three ways: the trace keeps it,
        // the export status goes on showing it, and the message box makes sure it is seen at once.
        const QString text = QStringLiteral("%1 could not be saved to %2: %3.")
                                 .arg(laps == 1 ? QStringLiteral("1 lap") : QStringLiteral("%1 laps").arg(laps),
                                      file, reason);
        trace(1, text);
        setExportStatus(text);
        showMessage(QMessageBox::Critical, errorTitle, text);
    });
    connect(session, &RaceSession::journalWriteFailed, this, &Zirkulo::journalWriteFailed);
    connect(session, &RaceSession::journalCaughtUp, this, &Zirkulo::journalCaughtUp);
    // A race without a journal still counts, but cannot be resumed from one later, which is why
    // this gets a message box and a lasting status as well as the trace.
    connect(session, &RaceSession::journalNotOpened, this, [this](const QString &reason) {
        const QString text = QStringLiteral("The race is not being journalled: %1.").arg(reason);
        trace(1, text);
        setJournalStatus(text);
        showMessage(QMessageBox::Critical, errorTitle,
                    text + QStringLiteral("\nCounting goes on, and the laps are saved to the export file."));
    });
    connect(session, &RaceSession::journalNotSaved, this,
            [this](int entries, const QString &path, const QString &reason) {
                const QString text = QStringLiteral("%1 journal entries could not be saved to %2: %3.")
                                         .arg(entries)
                                         .arg(QDir::toNativeSeparators(path), reason);
                trace(1, text);
                setJournalStatus(text);
                showMessage(QMessageBox::Critical, errorTitle, text);
            });
    // No message box for this one: the correction has been made, and the journal status keeps
    // showing that it is missing from the journal.
    connect(session, &RaceSession::correctionNotJournalled, this, [this](const QString &reason) {
        const QString text = QStringLiteral("The correction is not journalled: %1.").arg(reason);
        trace(1, text);
        setJournalStatus(text);
    });
    connect(session, &RaceSession::noticed, this, [this](const QString &text) { trace(1, text); });
    connect(session, &RaceSession::linkChanged, this, &Zirkulo::updateMqttStatus);
    // The status bar keeps saying it; the trace has when.
    connect(session, &RaceSession::linkRefused, this, [this](const QString &why) {
        trace(1, QStringLiteral("Passings are not shared: %1; not tried again until the MQTT settings change").arg(why));
    });
}

void Zirkulo::showScoreboard()
{
    // Built on first use and kept afterwards, so closing and reopening the board keeps its chosen
    // category and does not connect its signals again.
    if (!scoreboardWindow) {
        scoreboardWindow = new ScoreboardWindow(this);
        scoreboardWindow->setObjectName(QStringLiteral("scoreboardWindow"));
        // The race's window decides when the program ends, not the board.
        scoreboardWindow->setAttribute(Qt::WA_QuitOnClose, false);
        scoreboardWindow->setTitle(QStringLiteral("Live results"));
        // A correction made with the board in front is undone there too.
        scoreboardWindow->addActions({actionUndo, actionRedo});
        connect(scoreboardWindow, &ScoreboardWindow::categoryChanged, this, &Zirkulo::refreshRaceViews);
    }
    scoreboardWindow->show();
    scoreboardWindow->raise();
    // Comes after show because refreshRaceViews skips a board that is not visible; called earlier,
    // it would leave the board empty or out of date until the next passing.
    refreshRaceViews();
}
