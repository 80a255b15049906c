#include "zirkulo.h"
#include "racelink.h"
#include "ui_zirkulo.h"

#include "lapexportfile.h"
#include "qkwoglobal.h"
#include "qkwokwoaboutdialog.h"
#include "qkworeaderinterface.h"
#include "qkworeadermanager.h"
#include "racejournal.h"
#include "racesession.h"
#include "racesettings.h"
#include "racesound.h"
#include "readeraddress.h"
#include "readerlostbanner.h"
#include "readerreconnector.h"
#include "scoreboardwindow.h"
#include "tagtablemodel.h"
#include "tagtableproxy.h"
#include "version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QDockWidget>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QComboBox>
#include <QSettings>
#include <QStyle>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {
const QString settingsGroup = QStringLiteral("Settings");
const QString errorTitle = QStringLiteral("Error");

const QString settingsOrganisation = QStringLiteral("Dorvant");
const QString settingsApplication = QStringLiteral("Zirkulo");
const QString windowGroup = QStringLiteral("Window");
const QString geometryKey = QStringLiteral("Geometry");
const QString stateKey = QStringLiteral("State");
const QString lastReaderAddressKey = QStringLiteral("LastReaderAddress");
const QString manualFileName = QStringLiteral("EN_UM - RFID Zirkulo - User Manual.pdf");

// The answers when the reader does not confirm a stop, in button order.
const QStringList stopFailedAnswers = {QStringLiteral("Retry"), QStringLiteral("Stop Counting")};
constexpr int retryStopAnswer = 0;

// A stored number beyond int shows as the spin box maximum, not as a
// negative number cut to the minimum.
int spinValue(quint32 value)
{
    return int(qMin<quint32>(value, quint32(std::numeric_limits<int>::max())));
}
} // namespace

Zirkulo::Zirkulo(QWidget *parent)
    : QMainWindow(parent),
      QkwoTraceModule(QStringLiteral("Zirkulo")),
      ui(new Ui::Zirkulo)
{
    // The form's icons live in this static library.
    Q_INIT_RESOURCE(zirkulo);
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/zirkulo.svg")));
    resize(defaultSize());
    ui->menuReader->setTitle(QStringLiteral("&Reader"));
    // How a passage gets its time, beside the lap rule it goes with.
    passageTimeCombo = new QComboBox(ui->groupBox_4);
    passageTimeCombo->setObjectName(QStringLiteral("passageTimeComboBox"));
    passageTimeCombo->addItem(QStringLiteral("First read"), int(RaceSettings::First));
    passageTimeCombo->setItemData(0, QStringLiteral("The passage's first read; its lap is announced at once."),
                                  Qt::ToolTipRole);
    passageTimeCombo->addItem(QStringLiteral("Strongest read"), int(RaceSettings::Strongest));
    passageTimeCombo->setItemData(1, QStringLiteral("The read with the strongest signal; its lap is announced "
                                                    "when the passage ends, about a second later."),
                                  Qt::ToolTipRole);
    passageTimeCombo->addItem(QStringLiteral("Fitted peak"), int(RaceSettings::Fit));
    passageTimeCombo->setItemData(2, QStringLiteral("The peak of a curve fitted to the reads' signal strength "
                                                    "(the strongest read when they show none); announced when "
                                                    "the passage ends."),
                                  Qt::ToolTipRole);
    passageTimeCombo->setToolTip(QStringLiteral("The time a passage at the line gets from its reads"));
    auto *passageLabel = new QLabel(QStringLiteral("Passage Time:"), ui->groupBox_4);
    passageLabel->setObjectName(QStringLiteral("passageTimeLabel"));
    passageLabel->setBuddy(passageTimeCombo);
    ui->gridLayout_6->addWidget(passageLabel, 2, 0);
    ui->gridLayout_6->addWidget(passageTimeCombo, 2, 1);
    QWidget::setTabOrder(ui->ignoreTimeSpinBox, passageTimeCombo);
    // The settings scroll rather than hold the lap table's panel at their
    // full height: on a laptop's screen the results below need the room.
    auto *settingsScroll = new QScrollArea;
    settingsScroll->setObjectName(QStringLiteral("settingsScrollArea"));
    settingsScroll->setFrameShape(QFrame::NoFrame);
    settingsScroll->setWidgetResizable(true);
    settingsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    settingsScroll->setAlignment(Qt::AlignTop);
    // The layout hands back the box's old item, which is ours to delete.
    delete ui->gridLayout->replaceWidget(ui->settingsGroupBox, settingsScroll);
    settingsScroll->setWidget(ui->settingsGroupBox);
    ui->settingsGroupBox->setMaximumHeight(ui->settingsGroupBox->sizeHint().height());
    const int scrollBar = settingsScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    settingsScroll->setMinimumWidth(ui->settingsGroupBox->minimumSizeHint().width() + scrollBar);
    settingsScroll->setMaximumWidth(ui->settingsGroupBox->maximumWidth() + scrollBar);
    settingsScroll->setMinimumHeight(settingsScroll->fontMetrics().height() * 3);
    // The panel's free room goes below the settings, not between them.
    ui->verticalSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    // The logo gives way when the results take the room: it holds no room
    // of its own, and is hidden rather than cut where it does not fit.
    ui->label->setSizePolicy(ui->label->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    ui->centralWidget->installEventFilter(this);

    session = new RaceSession(this);
    // The race day's trace lines are the window's, as they always were.
    session->setModuleName(moduleName());
    session->setJournalFolderFunction(&RaceJournal::newRaceFolder);
    session->setPointPlacement(&Zirkulo::withStoredPoints);
    model = session->lapModel();
    // New tags join the table at the refresh tick with the rest of its
    // changes, rather than one row (and one repaint) per tag.
    model->setRowsAtRefresh(true);
    proxy = new TagTableProxy(this);
    proxy->setSourceModel(model);
    // Sorted at the refresh tick, not at every change of a row: a field of
    // thousands of tags would be sorted anew for each read.
    proxy->setDynamicSortFilter(false);
    ui->tagTableView->setModel(proxy);
    ui->tagTableView->horizontalHeader()->setResizeContentsPrecision(ResizePrecisionRows);
    fitLapTableColumns();
    ui->tagTableView->sortByColumn(0, ui->tagTableView->horizontalHeader()->sortIndicatorOrder());
    connect(model, &TagTableModel::newEntry, this, &Zirkulo::newTagEntry);

    aboutDialog = new QkwoKwoAboutDialog(QCoreApplication::applicationName(), versionString, this);
    connect(ui->actionAbout, &QAction::triggered, aboutDialog, &QDialog::exec);

    connect(ui->startPushButton, &QPushButton::clicked, this, &Zirkulo::start);
    connect(ui->stopPushButton, &QPushButton::clicked, this, &Zirkulo::stop);
    connect(ui->pathToolButton, &QToolButton::clicked, this, &Zirkulo::openExportFile);
    connect(ui->actionQt, &QAction::triggered, qApp, &QApplication::aboutQt);
    connect(ui->actionUserManual, &QAction::triggered, this, &Zirkulo::helpRequested);
    connect(ui->actionConnectToReader, &QAction::triggered, this, &Zirkulo::connectToReaderRequested);

    setUpRaceDay();
    connectSession();
}

Zirkulo::~Zirkulo()
{
    // The session journals the race's end as it goes with the window.
    delete ui;
}

bool Zirkulo::init(QStringList arguments)
{
    Q_UNUSED(arguments)
    if (!statusIcon)
        statusIcon = addStatusLabel();
    if (!readerLabel)
        readerLabel = addStatusLabel();
    ui->settingsGroupBox->setEnabled(true);
    startReaderDiscovery();
    loadSettings();
    restoreWindowGeometry();
    updateStatus();
    startLiveResultsAtInit();
    return true;
}

QLabel *Zirkulo::addStatusLabel()
{
    auto *label = new QLabel(this);
    label->setFrameShape(QFrame::NoFrame);
    ui->statusBar->addWidget(label, 0);
    return label;
}

void Zirkulo::startReaderDiscovery()
{
    emit showSplashMessage(QStringLiteral("Creating Reader Manager"), Qt::AlignRight | Qt::AlignBottom, Qt::darkGray);
    readerManager = new QkwoReaderManager(this);
    connect(readerManager, &QkwoReaderManager::gotReader, this, &Zirkulo::gotReader);
    connect(readerManager, &QkwoReaderManager::lostReader, this, &Zirkulo::lostReader);
    // A reader already plugged in is announced before this returns.
    readerManager->attachUsbReaderAutomatically(true);
    readerManager->checkForNewDevice();
}

void Zirkulo::setWallClock(RaceClockWatch::WallClock clock)
{
    session->setWallClock(std::move(clock));
}

Race *Zirkulo::currentRace() const
{
    return session->race();
}

RaceCourse *Zirkulo::currentCourse() const
{
    return session->course();
}

QString Zirkulo::raceFolder() const
{
    return session->raceFolder();
}

bool Zirkulo::isWaitingForReader() const
{
    return session->isWaitingForReader();
}

QList<RaceRider> Zirkulo::startList() const
{
    return session->startList();
}

void Zirkulo::setMessageFunction(MessageFunction function)
{
    messageFunction = std::move(function);
    detailedMessageFunction = nullptr;
}

void Zirkulo::setMessageFunction(DetailedMessageFunction function)
{
    detailedMessageFunction = std::move(function);
    messageFunction = nullptr;
}

void Zirkulo::setSaveFileFunction(SaveFileFunction function)
{
    saveFileFunction = std::move(function);
}

void Zirkulo::setOpenUrlFunction(OpenUrlFunction function)
{
    openUrlFunction = std::move(function);
}

void Zirkulo::setAddressFunction(AddressFunction function)
{
    addressFunction = std::move(function);
}

void Zirkulo::setQuestionFunction(QuestionFunction function)
{
    questionFunction = std::move(function);
}

void Zirkulo::setJournalFolderFunction(const JournalFolderFunction &function)
{
    session->setJournalFolderFunction(function ? function : JournalFolderFunction(&RaceJournal::newRaceFolder));
}

void Zirkulo::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text, const QString &detail)
{
    if (detailedMessageFunction) {
        detailedMessageFunction(icon, title, text, detail);
        return;
    }
    if (messageFunction) {
        messageFunction(icon, title, text);
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    if (!detail.isEmpty())
        box.setDetailedText(detail);
    box.exec();
}

int Zirkulo::ask(QMessageBox::Icon icon, const QString &title, const QString &text, const QStringList &answers)
{
    if (questionFunction)
        return questionFunction(icon, title, text, answers);
    QMessageBox box(icon, title, text, QMessageBox::NoButton, this);
    QList<QAbstractButton *> buttons;
    for (const QString &answer : answers)
        buttons.append(box.addButton(answer, QMessageBox::AcceptRole));
    // Enter takes the first answer. With no button of a rejecting role the
    // box has no Escape either: one of the answers must be chosen.
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    box.exec();
    return buttons.indexOf(box.clickedButton());
}

QString Zirkulo::defaultExportPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return folder + QStringLiteral("/ZirkuloExport.csv");
}

QString Zirkulo::userManualPath()
{
    const QDir executableDir(QCoreApplication::applicationDirPath());
    const QString buildTreePath = executableDir.filePath(QStringLiteral("doc/") + manualFileName);
    const QString installedPath =
        QDir::cleanPath(executableDir.filePath(QStringLiteral("../share/doc/zirkulo/") + manualFileName));
    // Where neither exists the build tree's path is named, so that the
    // message tells a developer where the build puts it.
    if (!QFile::exists(buildTreePath) && QFile::exists(installedPath))
        return installedPath;
    return buildTreePath;
}

QString Zirkulo::resultText(QkwoReaderManager::Result result)
{
    switch (result) {
    case QkwoReaderManager::OK:
        return QStringLiteral("the reader is attached.");
    case QkwoReaderManager::DeviceNotOpened:
        return QStringLiteral("the device could not be opened.");
    case QkwoReaderManager::ReaderNotCreated:
        return QStringLiteral("no reader answered on the device.");
    case QkwoReaderManager::ReaderAlreadyAttached:
        return QStringLiteral("this reader is already attached.");
    }
    return QStringLiteral("unknown result %1.").arg(int(result));
}

QkwoReaderManager::Result Zirkulo::addReaderAt(const ReaderAddress &address)
{
    switch (address.kind) {
    case ReaderAddress::Tcp:
        return readerManager->addTcpReader(address.managerText);
    case ReaderAddress::Llrp:
        return readerManager->addLlrpReader(address.managerText);
    case ReaderAddress::Serial:
        break;
    }
    return readerManager->addSerialReader(address.managerText);
}

QkwoReaderInterface *Zirkulo::attachedReaderAt(const ReaderAddress &address) const
{
    switch (address.kind) {
    case ReaderAddress::Tcp:
        return readerManager->attachedReaderAt(QkwoGlobal::TcpDevice, address.managerText);
    case ReaderAddress::Llrp:
        return readerManager->attachedLlrpReaderAt(address.managerText);
    case ReaderAddress::Serial:
        break;
    }
    return readerManager->attachedReaderAt(QkwoGlobal::SerialDevice, address.managerText);
}

QkwoReaderManager::Result Zirkulo::connectToReader(const ReaderAddress &address)
{
    const QkwoReaderManager::Result result = addReaderAt(address);
    if (result == QkwoReaderManager::OK) {
        trace(1, QStringLiteral("Connected to ") + address.text);
        rememberAddress(address);
        return result;
    }
    QkwoReaderInterface *attached =
        result == QkwoReaderManager::ReaderAlreadyAttached ? attachedReaderAt(address) : nullptr;
    if (attached) {
        trace(1, QStringLiteral("The reader at %1 is attached already").arg(address.text));
        // Asked for again during a run it does not count in (it did not
        // start), it is tried once more.
        const bool running = session->isRunning();
        if (running && session->attachedReaders().contains(attached) && !session->isCounting(attached))
            session->joinRun(attached);
        const bool counts = session->isCounting(attached);
        const QString text =
            !running ? QStringLiteral("The reader at %1 (%2) is attached already: it counts when the "
                                      "race starts.")
            : counts
                ? QStringLiteral("The reader at %1 (%2) is attached already and counts.")
                : QStringLiteral("The reader at %1 (%2) is attached already but does not count: it did not start "
                                 "its inventory.");
        showMessage(counts || !running ? QMessageBox::Information : QMessageBox::Warning,
                    QStringLiteral("Connect to Reader"), text.arg(address.text, attached->signature()));
        return result;
    }
    trace(1, QStringLiteral("Could not connect to ") + address.text);
    showMessage(QMessageBox::Warning, errorTitle,
                QStringLiteral("Could not connect to %1: %2").arg(address.text, resultText(result)));
    return result;
}

void Zirkulo::connectToReaderWhenShown(const ReaderAddress &address)
{
    readerProposal = address.text;
    pendingReader = address;
    if (isVisible())
        connectPendingReader();
}

void Zirkulo::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (pendingReader)
        connectPendingReader();
    // Once, from the event loop, over the window that has been drawn.
    if (!resumeOffered) {
        resumeOffered = true;
        // A first start gives the standings most of the window; later the
        // operator's own split is kept.
        // The panels' sizes are restored once the window has its size, which
        // they are kept in proportion to.
        if (!restoreWindowState())
            resizeDocks({resultsDock}, {height() * 3 / 5}, Qt::Vertical);
        QTimer::singleShot(0, this, &Zirkulo::offerResumeAtStartUp);
    }
}

bool Zirkulo::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->centralWidget && event->type() == QEvent::Resize) {
        const int logo = ui->label->sizeHint().height() + ui->gridLayout->verticalSpacing();
        ui->label->setVisible(ui->centralWidget->height() >= ui->centralWidget->minimumSizeHint().height() + logo);
    }
    return QMainWindow::eventFilter(watched, event);
}

void Zirkulo::saveWindowState()
{
    // A window never shown has no layout of the operator's to keep, only
    // one that was never laid out.
    if (!resumeOffered)
        return;
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
    settings.beginGroup(windowGroup);
    settings.setValue(geometryKey, saveGeometry());
    settings.setValue(stateKey, saveState());
    settings.endGroup();
}

void Zirkulo::restoreWindowGeometry()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
    const QByteArray geometry = settings.value(windowGroup + QStringLiteral("/") + geometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

bool Zirkulo::restoreWindowState()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
    const QByteArray state = settings.value(windowGroup + QStringLiteral("/") + stateKey).toByteArray();
    return !state.isEmpty() && restoreState(state);
}

void Zirkulo::connectPendingReader()
{
    const ReaderAddress address = *pendingReader;
    pendingReader.reset();
    // From the event loop: a message box opened here would come up before
    // the window has been drawn.
    QTimer::singleShot(0, this, [this, address] { connectToReader(address); });
}

void Zirkulo::connectToReaderRequested()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
    settings.beginGroup(settingsGroup);
    const QString proposal = !readerProposal.isEmpty()
                                 ? readerProposal
                                 : settings.value(lastReaderAddressKey, QStringLiteral("tcp:")).toString();
    const QString text = addressFunction ? addressFunction(proposal)
                                         : QInputDialog::getText(this, QStringLiteral("Connect to Reader"),
                                                                 QStringLiteral("Reader (tcp:ADDRESS[:PORT], "
                                                                                "llrp:ADDRESS[:PORT] or serial:PATH):"),
                                                                 QLineEdit::Normal, proposal);
    if (text.isNull())
        return;
    // Kept even when it fails, so that a typo is corrected rather than
    // typed again.
    settings.setValue(lastReaderAddressKey, text.trimmed());
    readerProposal.clear();

    ReaderAddress address;
    QString error;
    if (!ReaderAddress::parse(text.trimmed(), address, &error)) {
        showMessage(QMessageBox::Warning, errorTitle, error);
        return;
    }
    connectToReader(address);
}

QString Zirkulo::iconPath(const QString &name)
{
    const QString path = QStringLiteral(":/button/") + name;
    return QFile::exists(path) ? path : QStringLiteral(":/button/burn_disk");
}

Zirkulo::RunState Zirkulo::currentRunState() const
{
    return session->isRunning() ? Running : Stopped;
}

QList<QkwoReaderInterface *> Zirkulo::attachedReaders() const
{
    return session->attachedReaders();
}

QList<QkwoReaderInterface *> Zirkulo::countingReaders() const
{
    return session->countingReaders();
}

QString Zirkulo::attachedText() const
{
    const QStringList signatures = readerSignatures();
    if (signatures.isEmpty())
        return QString();
    if (signatures.size() == 1)
        return QStringLiteral("Reader %1 attached.").arg(signatures.first());
    return QStringLiteral("Readers %1 attached.").arg(signatures.join(QStringLiteral(", ")));
}

QStringList Zirkulo::readerSignatures() const
{
    QStringList signatures;
    for (QkwoReaderInterface *reader : attachedReaders())
        signatures << reader->signature();
    return signatures;
}

void Zirkulo::updateStatus()
{
    const bool haveReader = !attachedReaders().isEmpty();
    readerText = haveReader ? attachedText() : QStringLiteral("No reader connected.");
    if (session->isRunning()) {
        // A run that waits for its reader can still be ended.
        ui->settingsGroupBox->setEnabled(false);
        ui->startPushButton->setEnabled(false);
        ui->stopPushButton->setEnabled(true);
        if (session->isWaitingForReader())
            readerText = readerReconnector && readerReconnector->isActive()
                             ? readerReconnector->statusText()
                             : QStringLiteral("No reader: the race waits for one.");
    } else {
        // Other machines' passings make a race without a reader of its own.
        const bool canStart = haveReader || takesPassings();
        ui->settingsGroupBox->setEnabled(canStart);
        ui->startPushButton->setEnabled(canStart);
        ui->stopPushButton->setEnabled(false);
    }
    if (actionTimingPoints)
        actionTimingPoints->setEnabled(haveReader);
    if (actionLlrpAntennas)
        actionLlrpAntennas->setEnabled(!llrpReaders().isEmpty());

    const QPixmap icon(iconPath(haveReader ? QStringLiteral("circle_green") : QStringLiteral("circle_red")));
    if (statusIcon)
        statusIcon->setPixmap(icon.scaled(24, 24, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    if (readerLabel)
        readerLabel->setText(readerText);
    updateRaceActions();
}

void Zirkulo::gotReader(QkwoReaderInterface *reader)
{
    if (!reader)
        return;
    if (!currentReader)
        currentReader = reader;
    session->addReader(reader);
    updateStatus();
}

void Zirkulo::lostReader(QkwoReaderInterface *reader)
{
    if (!reader)
        return;
    lostAddress = readerAddresses.contains(reader) ? std::optional<ReaderAddress>(readerAddresses.take(reader))
                                                   : std::nullopt;
    // The session says whether the run counts on, waits or ends (readerLost).
    session->removeReader(reader);
    lostAddress.reset();
    if (reader == currentReader) {
        // Another reader that is still attached and answering is the one the
        // status names, so that it need not be connected again (a network
        // reader would refuse a second connection while it holds the first).
        const QList<QkwoReaderInterface *> others = attachedReaders();
        const auto online = std::find_if(others.cbegin(), others.cend(), [](QkwoReaderInterface *other) {
            return other->state() == QkwoReaderInterface::Online;
        });
        currentReader = online != others.cend() ? *online : others.value(0);
    }
    updateStatus();
}

void Zirkulo::rememberAddress(const ReaderAddress &address)
{
    QkwoReaderInterface *attached = attachedReaderAt(address);
    if (attached)
        readerAddresses.insert(attached, address);
    addressReached(address);
}

void Zirkulo::setReconnectDelays(const QVector<int> &delaysMs)
{
    readerReconnector->setDelays(delaysMs);
}

void Zirkulo::reachAgain(const ReaderAddress &address)
{
    const bool known = std::any_of(addressesToReach.cbegin(), addressesToReach.cend(),
                                   [&](const ReaderAddress &a) { return a.text == address.text; });
    if (!known)
        addressesToReach.append(address);
    reachNextLostReader();
}

void Zirkulo::addressReached(const ReaderAddress &address)
{
    addressesToReach.erase(std::remove_if(addressesToReach.begin(), addressesToReach.end(),
                                          [&](const ReaderAddress &a) { return a.text == address.text; }),
                           addressesToReach.end());
    // The reconnector's own attempt ends its round itself, and then goes on
    // with the next address (reconnected).
    if (inReconnectAttempt || !readerReconnector->isActive() || readerReconnector->address().text != address.text)
        return;
    readerReconnector->stop();
    banner->setTryNowOffered(false);
    reachNextLostReader();
}

void Zirkulo::reachNextLostReader()
{
    if (!session->isRunning() || readerReconnector->isActive() || addressesToReach.isEmpty())
        return;
    readerReconnector->start(addressesToReach.first());
}

void Zirkulo::readerLostDuringRun(const std::optional<ReaderAddress> &address)
{
    const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    const QString text =
        QStringLiteral("Reader lost at %1. The race goes on and waits for a reader: its laps, clock and journal "
                       "are kept.")
            .arg(when);
    announceReaderLost(text, address);
}

// Said, shown, sounded; a reader at an address is tried again.
void Zirkulo::announceReaderLost(const QString &text, const std::optional<ReaderAddress> &address)
{
    trace(1, text);
    banner->showLost(text);
    raceSound->playAlarm();
    if (address) {
        reachAgain(*address);
        banner->setDetail(readerReconnector->statusText());
    } else {
        banner->setDetail(QStringLiteral("Plug the reader in again, or use Reader > Connect to Reader..."));
    }
}

void Zirkulo::readerBack(const QString &signature, bool resumed, bool allBack)
{
    const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (resumed) {
        if (banner->isShowing())
            banner->showBack(
                QStringLiteral("Reader %1 attached at %2: the resumed race goes on.").arg(signature, when));
        return;
    }
    QString text = QStringLiteral("Reader %1 back at %2: counting goes on.").arg(signature, when);
    // Nobody read the line meanwhile: who was due then may have passed unseen.
    const int due = allBack ? session->ridersDueDuringLastOutage() : 0;
    if (due > 0)
        text += due == 1 ? QStringLiteral(" 1 rider may have missed a passage (marked suspect).")
                         : QStringLiteral(" %1 riders may have missed a passage (marked suspect).").arg(due);
    trace(1, text);
    banner->showBack(text);
    if (allBack)
        raceSound->stopAlarm();
}

bool Zirkulo::reconnectAttempt(const ReaderAddress &address)
{
    inReconnectAttempt = true;
    const QkwoReaderManager::Result result = addReaderAt(address);
    trace(1, QStringLiteral("Reconnecting to %1: %2").arg(address.text, resultText(result)));
    if (result == QkwoReaderManager::OK)
        rememberAddress(address);
    inReconnectAttempt = false;
    return result == QkwoReaderManager::OK;
}

void Zirkulo::start()
{
    saveSettings();
    configureSession();
    // Cleared first: opening may already find the disk full.
    setExportStatus(QString());
    setJournalStatus(QString());
    const RaceSession::StartResult result = session->start();
    if (!result.started) {
        showMessage(QMessageBox::Critical, errorTitle, result.error, result.detail);
        updateStatus();
        return;
    }
    addressesToReach.clear();
    // A race killed with the program resumes in the window as it was.
    saveWindowState();
    // Start-up offers to resume it while its journal has no stop.
    if (!session->raceFolder().isEmpty()) {
        QSettings raceSettings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
        raceSettings.setValue(QStringLiteral("Race/LastRaceFolder"), session->raceFolder());
    }
    if (!result.linkError.isEmpty()) {
        const QString text = QStringLiteral("Passings are not shared: %1").arg(result.linkError);
        trace(1, text);
        showMessage(QMessageBox::Warning, errorTitle, text);
    }
    if (!result.failures.isEmpty()) {
        const QString text = QStringLiteral("%1\nThe race counts with the other reader(s).")
                                 .arg(result.failures.join(QLatin1Char('\n')));
        trace(1, text);
        showMessage(QMessageBox::Warning, errorTitle, text);
    }
}

void Zirkulo::stop()
{
    // A reader that only sends heartbeats never confirms; the user can
    // still end the run rather than stay locked in it until the program
    // quits. Only those that refused are asked again.
    const bool several = session->countingReaders().size() > 1;
    QList<QkwoReaderInterface *> toStop = session->countingReaders();
    while (!toStop.isEmpty()) {
        const QList<QkwoReaderInterface *> refused = session->stopReaders(toStop);
        if (refused.isEmpty())
            break;
        QStringList names;
        for (QkwoReaderInterface *reader : refused)
            names << reader->signature();
        const QString text = several ? QStringLiteral("Could not stop RFID inventory on %1.")
                                           .arg(names.join(QStringLiteral(", ")))
                                     : QStringLiteral("Could not stop RFID inventory.");
        // Readers lost while the box is open are gone from the session.
        const QList<QPointer<QkwoReaderInterface>> kept(refused.cbegin(), refused.cend());
        const int answer = ask(QMessageBox::Critical, errorTitle, text, stopFailedAnswers);
        // A reader lost while the box was open has ended the run already.
        if (!session->isRunning())
            return;
        if (answer != retryStopAnswer)
            break;
        toStop.clear();
        for (const QPointer<QkwoReaderInterface> &reader : kept) {
            if (reader)
                toStop << reader;
        }
    }
    endRun();
}

void Zirkulo::closeEvent(QCloseEvent *event)
{
    // Laps the disk refused get one more try, and whatever is left is named
    // before it goes with the program; the race ends with the window, and
    // its journal says so.
    saveWindowState();
    if (session->isRunning())
        endRun();
    if (scoreboardWindow)
        scoreboardWindow->close();
    // Passings still on their way get a moment; the journal keeps them
    // for a resume either way.
    if (RaceLink *link = session->link()) {
        if (!session->drainLink(3000))
            trace(1, QStringLiteral("MQTT: %1 passings not with the broker yet; a resumed race sends them")
                         .arg(link->backlog()));
        session->stopLink();
    }
    QMainWindow::closeEvent(event);
}

void Zirkulo::endRun()
{
    session->endRun();
    showStopped();
}

void Zirkulo::showStopped()
{
    addressesToReach.clear();
    readerReconnector->stop();
    banner->setTryNowOffered(false);
    updateStatus();
    refreshRaceViews();
}

void Zirkulo::fitLapTableColumns()
{
    // The id keeps its whole width and the times share what is left, so that
    // a long EPC does not push them out of the window; a squeezed header
    // still shows its whole text as a tooltip. Setting the modes again lays
    // the sections out anew from the event loop, once per refresh.
    QHeaderView *header = ui->tagTableView->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(TagTableModel::TagIdColumn, QHeaderView::ResizeToContents);
}

void Zirkulo::exportWriteFailed(const QString &reason)
{
    const QString where =
        QStringLiteral("Laps are not being saved to %1: %2.").arg(session->exportFile()->fileName(), reason);
    trace(1, where);
    setExportStatus(where);
    // Once per failure, not per lap: later laps join the backlog quietly.
    showMessage(QMessageBox::Critical, errorTitle,
                where
                    + QStringLiteral("\nCounting goes on; the laps are kept and saved as soon as the file takes "
                                     "them again."));
}

void Zirkulo::exportCaughtUp()
{
    const QString text = QStringLiteral("All laps are saved to %1 again.").arg(session->exportFile()->fileName());
    trace(1, text);
    setExportStatus(text);
}

void Zirkulo::setExportStatus(const QString &text)
{
    if (!exportLabel) {
        if (text.isEmpty())
            return;
        exportLabel = addStatusLabel();
        exportLabel->setObjectName(QStringLiteral("exportStatusLabel"));
    }
    exportLabel->setText(text);
}

void Zirkulo::journalWriteFailed(const QString &reason, const QString &path)
{
    const QString text =
        QStringLiteral("The race is not being journalled to %1: %2.").arg(QDir::toNativeSeparators(path), reason);
    trace(1, text);
    setJournalStatus(text);
    showMessage(QMessageBox::Critical, errorTitle,
                text + QStringLiteral("\nCounting goes on; the reads are kept and journalled as soon as the disk "
                                      "takes them again."));
}

void Zirkulo::journalCaughtUp(const QString &path)
{
    const QString text = QStringLiteral("The race is journalled to %1 again.").arg(QDir::toNativeSeparators(path));
    trace(1, text);
    setJournalStatus(text);
}

void Zirkulo::setJournalStatus(const QString &text)
{
    if (!journalLabel) {
        if (text.isEmpty())
            return;
        journalLabel = addStatusLabel();
        journalLabel->setObjectName(QStringLiteral("journalStatusLabel"));
    }
    journalLabel->setText(text);
}

void Zirkulo::newTagEntry()
{
    // New tags take their places at the next refresh tick; until then they
    // stand at the bottom.
    lapTableSortDue = true;
}

void Zirkulo::sortLapTable()
{
    // A new tag puts the table back in the order of the ids, as it always
    // did; otherwise a table sorted by a time or a count follows the times.
    if (lapTableSortDue) {
        lapTableSortDue = false;
        ui->tagTableView->sortByColumn(TagTableModel::TagIdColumn, Qt::AscendingOrder);
        return;
    }
    const QHeaderView *header = ui->tagTableView->horizontalHeader();
    if (header->sortIndicatorSection() != TagTableModel::TagIdColumn)
        proxy->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
}

void Zirkulo::openExportFile()
{
    const QString caption = QStringLiteral("Export File");
    const QString startPath = ui->exportPathLineEdit->text();
    const QString filter = tr("CSV File (*.csv)");
    // Laps are appended to a file that exists, so there is no replacing
    // to confirm.
    QString chosen = saveFileFunction ? saveFileFunction(caption, startPath, filter)
                                      : QFileDialog::getSaveFileName(this, caption, startPath, filter, nullptr,
                                                                     QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty())
        return;
    // A name typed without a suffix gets ours; a file that is there already
    // (a device, say) is taken as chosen.
    if (QFileInfo(chosen).suffix().isEmpty() && !QFileInfo::exists(chosen))
        chosen += chosen.endsWith(QLatin1Char('.')) ? QStringLiteral("csv") : QStringLiteral(".csv");
    ui->exportPathLineEdit->setText(chosen);
}

void Zirkulo::helpRequested()
{
    const QString path = userManualPath();
    const QUrl url = QUrl::fromLocalFile(path);
    if (openUrlFunction) {
        if (!openUrlFunction(url))
            manualNotOpened(path);
        return;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // QDesktopServices counts the desktop opener's start as success, also
    // when it then finds no PDF viewer: its exit code tells.
    const QString opener = QStandardPaths::findExecutable(desktopOpener);
    if (!opener.isEmpty() || QFileInfo(desktopOpener).isAbsolute()) {
        auto *process = new QProcess(this);
        connect(process, &QProcess::errorOccurred, this, [this, process, path](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            process->deleteLater();
            manualNotOpened(path);
        });
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                [this, process, path](int exitCode, QProcess::ExitStatus status) {
                    process->deleteLater();
                    if (status != QProcess::NormalExit || exitCode != 0)
                        manualNotOpened(path);
                });
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(opener.isEmpty() ? desktopOpener : opener, {url.toString()});
        return;
    }
#endif
    if (!QDesktopServices::openUrl(url))
        manualNotOpened(path);
}

void Zirkulo::setDesktopOpener(const QString &program)
{
    desktopOpener = program;
}

void Zirkulo::manualNotOpened(const QString &path)
{
    const QString where = QFile::exists(path) ? QStringLiteral("The manual is the file\n%1")
                                              : QStringLiteral("The manual is missing; it belongs at\n%1");
    showMessage(QMessageBox::Warning, QStringLiteral("User Manual"),
                QStringLiteral("Could not open User Manual. Please ensure that a PDF reader is installed!\n\n")
                    + where.arg(QDir::toNativeSeparators(path)));
}

void Zirkulo::loadSettings()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
    settings.beginGroup(settingsGroup);
    refreshRate = settings.value(QStringLiteral("RefreshRate"), 500u).toUInt();
    attenuation = quint8(settings.value(QStringLiteral("Attenuation"), 0u).toUInt() & 0xFF);
    filePath = settings.value(QStringLiteral("FilePath"), defaultExportPath()).toString();
    lostTime = settings.value(QStringLiteral("LostTime"), 5u).toUInt();
    ignoreTime = settings.value(QStringLiteral("IgnoreTime"), 20u).toUInt();
    // A word the file holds wrongly is the first read, as on a first run.
    const QString passage = settings.value(QStringLiteral("PassageTime"), QStringLiteral("first")).toString();
    passageTime = passage == QLatin1String("strongest") ? RaceSettings::Strongest
                  : passage == QLatin1String("fit")     ? RaceSettings::Fit
                                                        : RaceSettings::First;
    settings.endGroup();

    ui->refreshRateSpinBox->setValue(spinValue(refreshRate));
    ui->attenuationSpinBox->setValue(attenuation);
    ui->exportPathLineEdit->setText(filePath);
    ui->lostTimeSpinBox->setValue(spinValue(lostTime));
    ui->ignoreTimeSpinBox->setValue(spinValue(ignoreTime));
    passageTimeCombo->setCurrentIndex(passageTimeCombo->findData(int(passageTime)));
}

void Zirkulo::saveSettings()
{
    refreshRate = quint32(ui->refreshRateSpinBox->value());
    attenuation = quint8(ui->attenuationSpinBox->value());
    filePath = ui->exportPathLineEdit->text();
    lostTime = quint32(ui->lostTimeSpinBox->value());
    ignoreTime = quint32(ui->ignoreTimeSpinBox->value());
    passageTime = RaceSettings::PassageTime(passageTimeCombo->currentData().toInt());

    QSettings settings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
    settings.beginGroup(settingsGroup);
    settings.setValue(QStringLiteral("RefreshRate"), refreshRate);
    settings.setValue(QStringLiteral("Attenuation"), int(attenuation));
    settings.setValue(QStringLiteral("FilePath"), filePath);
    settings.setValue(QStringLiteral("LostTime"), lostTime);
    settings.setValue(QStringLiteral("IgnoreTime"), ignoreTime);
    settings.setValue(QStringLiteral("PassageTime"), passageTime == RaceSettings::Strongest ? QStringLiteral("strongest")
                                                     : passageTime == RaceSettings::Fit     ? QStringLiteral("fit")
                                                                                            : QStringLiteral("first"));
    settings.endGroup();
}
