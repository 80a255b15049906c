#include "zirkulo.h"
#include "racelink.h"
#include "ui_zirkulo.h"

#include "lapexportfile.h"
#include "liveresultshub.h"
#include "liveresultsserver.h"
#include "qkwoglobal.h"
#include "qkwokwoaboutdialog.h"
#include "qkworeaderinterface.h"
#include "qkworeadermanager.h"
#include "racecourse.h"
#include "racejournal.h"
#include "race.h"
#include "racejournalactions.h"
#include "racerebuild.h"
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
#include <QInputDialog>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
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
const QString lastReaderAddressKey = QStringLiteral("LastReaderAddress");
const QString manualFileName = QStringLiteral("EN_UM - RFID Zirkulo - User Manual.pdf");

// The answers when the reader does not confirm a stop, in button order.
const QStringList stopFailedAnswers = {QStringLiteral("Retry"), QStringLiteral("Stop Counting")};
constexpr int retryStopAnswer = 0;

QString lapCount(int laps)
{
    return laps == 1 ? QStringLiteral("1 lap") : QStringLiteral("%1 laps").arg(laps);
}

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

    model = new TagTableModel(this);
    proxy = new TagTableProxy(this);
    proxy->setSourceModel(model);
    ui->tagTableView->setModel(proxy);
    fitLapTableColumns();
    ui->tagTableView->sortByColumn(0, ui->tagTableView->horizontalHeader()->sortIndicatorOrder());
    connect(model, &TagTableModel::newLapDetected, this, &Zirkulo::newLapDetected);
    connect(model, &TagTableModel::newEntry, this, &Zirkulo::newTagEntry);

    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(250);
    connect(refreshTimer, &QTimer::timeout, this, &Zirkulo::evaluate);

    aboutDialog = new QkwoKwoAboutDialog(QCoreApplication::applicationName(), versionString, this);
    connect(ui->actionAbout, &QAction::triggered, aboutDialog, &QDialog::exec);

    connect(ui->startPushButton, &QPushButton::clicked, this, &Zirkulo::start);
    connect(ui->stopPushButton, &QPushButton::clicked, this, &Zirkulo::stop);
    connect(ui->pathToolButton, &QToolButton::clicked, this, &Zirkulo::openExportFile);
    connect(ui->actionQt, &QAction::triggered, qApp, &QApplication::aboutQt);
    connect(ui->actionUserManual, &QAction::triggered, this, &Zirkulo::helpRequested);
    connect(ui->actionConnectToReader, &QAction::triggered, this, &Zirkulo::connectToReaderRequested);

    exportFile = new LapExportFile(this);
    connect(exportFile, &LapExportFile::writeFailed, this, &Zirkulo::exportWriteFailed);
    connect(exportFile, &LapExportFile::caughtUp, this, &Zirkulo::exportCaughtUp);

    setUpRaceDay();
}

Zirkulo::~Zirkulo()
{
    // Whatever the journal holds goes to disk before the window goes; there
    // is no one left to tell when it cannot.
    if (journal) {
        journal->disconnect(this);
        journal->append(RaceJournalEntry::action(RaceJournalEntry::Stop, qMax(model->stampedNowMs(), journalLastMs)));
        journal->close();
    }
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

void Zirkulo::setJournalFolderFunction(JournalFolderFunction function)
{
    journalFolderFunction = std::move(function);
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

QkwoReaderManager::Result Zirkulo::connectToReader(const ReaderAddress &address)
{
    const bool tcp = address.kind == ReaderAddress::Tcp;
    const QkwoReaderManager::Result result = tcp ? readerManager->addTcpReader(address.managerText)
                                                 : readerManager->addSerialReader(address.managerText);
    if (result == QkwoReaderManager::OK) {
        trace(1, QStringLiteral("Connected to ") + address.text);
        rememberAddress(address);
        return result;
    }
    QkwoReaderInterface *attached =
        result == QkwoReaderManager::ReaderAlreadyAttached
            ? readerManager->attachedReaderAt(tcp ? QkwoGlobal::TcpDevice : QkwoGlobal::SerialDevice,
                                              address.managerText)
            : nullptr;
    if (attached) {
        trace(1, QStringLiteral("The reader at %1 is attached already").arg(address.text));
        // Asked for again during a run it does not count in (it did not
        // start), it is tried once more.
        if (runState == Running && readers.contains(attached) && !counting.contains(attached))
            joinRun(attached);
        const QString text =
            runState != Running ? QStringLiteral("The reader at %1 (%2) is attached already: it counts when the "
                                                 "race starts.")
            : counting.contains(attached)
                ? QStringLiteral("The reader at %1 (%2) is attached already and counts.")
                : QStringLiteral("The reader at %1 (%2) is attached already but does not count: it did not start "
                                 "its inventory.");
        showMessage(counting.contains(attached) || runState != Running ? QMessageBox::Information
                                                                       : QMessageBox::Warning,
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
        // As much room for the standings as the lap table's panel leaves.
        resizeDocks({resultsDock}, {height() * 2 / 5}, Qt::Vertical);
        QTimer::singleShot(0, this, &Zirkulo::offerResumeAtStartUp);
    }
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
                                                                 QStringLiteral("Reader (tcp:ADDRESS[:PORT] or "
                                                                                "serial:PATH):"),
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

// The readers of a list that are still there.
static QList<QkwoReaderInterface *> living(const QList<QPointer<QkwoReaderInterface>> &readers)
{
    QList<QkwoReaderInterface *> list;
    for (const QPointer<QkwoReaderInterface> &reader : readers) {
        if (reader)
            list << reader;
    }
    return list;
}

QList<QkwoReaderInterface *> Zirkulo::attachedReaders() const
{
    return living(readers);
}

QList<QkwoReaderInterface *> Zirkulo::countingReaders() const
{
    return living(counting);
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
    if (runState == Running) {
        // A run that waits for its reader can still be ended.
        ui->settingsGroupBox->setEnabled(false);
        ui->startPushButton->setEnabled(false);
        ui->stopPushButton->setEnabled(true);
        if (waitingForReader)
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
    if (!readers.contains(reader))
        readers.append(reader);
    // Every attached reader's reads reach the window; only a run lets them count.
    connect(reader, &QkwoReaderInterface::cyclicInventory, this, &Zirkulo::cyclicInventory, Qt::UniqueConnection);
    if (!currentReader)
        currentReader = reader;
    if (runState == Running) {
        if (waitingForReader)
            continueWithReader();
        else
            joinRun(reader);
    }
    updateStatus();
}

void Zirkulo::lostReader(QkwoReaderInterface *reader)
{
    if (!reader)
        return;
    readers.removeAll(reader);
    readers.removeAll(nullptr);
    disconnect(reader, &QkwoReaderInterface::cyclicInventory, this, &Zirkulo::cyclicInventory);
    const bool wasCounting = counting.removeAll(reader) > 0;
    counting.removeAll(nullptr);
    const auto found = readerAddresses.constFind(reader);
    const std::optional<ReaderAddress> address =
        found != readerAddresses.constEnd() ? std::optional<ReaderAddress>(found.value()) : std::nullopt;
    readerAddresses.remove(reader);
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
    if (runState == Running && wasCounting) {
        const QString signature = reader->signature();
        if (!lostDuringRun.contains(signature))
            lostDuringRun << signature;
        if (!counting.isEmpty()) {
            const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
            const QString text = QStringLiteral("Reader %1 lost at %2; %3 other reader(s) count on.")
                                     .arg(signature, when, QString::number(counting.size()));
            announceReaderLost(text, address);
        } else if (actionWaitForReader->isChecked()) {
            readerLostDuringRun(address);
            // A reader attached but not counting yet may carry the race on.
            continueWithReader();
        } else {
            stop();
        }
    }
    updateStatus();
}

void Zirkulo::rememberAddress(const ReaderAddress &address)
{
    const bool tcp = address.kind == ReaderAddress::Tcp;
    QkwoReaderInterface *attached = readerManager->attachedReaderAt(
        tcp ? QkwoGlobal::TcpDevice : QkwoGlobal::SerialDevice, address.managerText);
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
    reachNextLostReader();
}

void Zirkulo::reachNextLostReader()
{
    if (runState != Running || readerReconnector->isActive() || addressesToReach.isEmpty())
        return;
    readerReconnector->start(addressesToReach.first());
}

void Zirkulo::readerLostDuringRun(const std::optional<ReaderAddress> &address)
{
    waitingForReader = true;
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

bool Zirkulo::startInventoryOn(QkwoReaderInterface *reader, QString *failure)
{
    if (reader->setAttenuation(attenuation) != QkwoGlobal::OK) {
        *failure = QStringLiteral("Could not communicate with the reader.");
        return false;
    }
    if (reader->startCyclicInventory(0) != QkwoGlobal::OK) {
        *failure = QStringLiteral("Could not start RFID inventory.");
        return false;
    }
    return true;
}

bool Zirkulo::continueWithReader()
{
    if (!waitingForReader)
        return false;
    QkwoReaderInterface *first = nullptr;
    QStringList refused;
    for (QkwoReaderInterface *reader : attachedReaders()) {
        if (counting.contains(reader) || reader->state() != QkwoReaderInterface::Online)
            continue;
        QString failure;
        if (!startInventoryOn(reader, &failure)) {
            refused << reader->signature();
            continue;
        }
        counting << reader;
        if (!first)
            first = reader;
    }
    if (!first) {
        if (!refused.isEmpty()) {
            const QString text = QStringLiteral("The reader %1 did not start counting; the race waits for a reader.")
                                     .arg(refused.join(QStringLiteral(", ")));
            trace(1, text);
            banner->setDetail(text);
        }
        return false;
    }
    waitingForReader = false;
    const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (resumingRace) {
        resumingRace = false;
        // Marks where the race went on; a rebuild carries the race through it.
        const qint64 now = qMax(model->stampedNowMs(), journalLastMs);
        journalLastMs = now;
        if (journal)
            journal->append(RaceJournalEntry::action(RaceJournalEntry::Start, now,
                                                     QJsonObject{{QStringLiteral("resumed"), true}}));
        if (banner->isShowing())
            banner->showBack(QStringLiteral("Reader %1 attached at %2: the resumed race goes on.")
                                 .arg(first->signature(), when));
    } else {
        const QString text = QStringLiteral("Reader %1 back at %2: counting goes on.").arg(first->signature(), when);
        trace(1, text);
        banner->showBack(text);
        raceSound->stopAlarm();
    }
    // After a resumed race's new start, so that a rebuild meets them in the order they came.
    placeOnCourse(readerSignatures());
    for (QkwoReaderInterface *reader : countingReaders())
        lostDuringRun.removeAll(reader->signature());
    updateStatus();
    return true;
}

void Zirkulo::joinRun(QkwoReaderInterface *reader)
{
    if (runState != Running || waitingForReader || counting.contains(reader))
        return;
    const QString signature = reader->signature();
    const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    QString failure;
    if (reader->state() != QkwoReaderInterface::Online || !startInventoryOn(reader, &failure)) {
        const QString text = QStringLiteral("Reader %1 did not start counting at %2: %3")
                                 .arg(signature, when,
                                      failure.isEmpty() ? QStringLiteral("it does not answer.") : failure);
        trace(1, text);
        if (banner->isShowing())
            banner->setDetail(text);
        return;
    }
    counting << reader;
    placeOnCourse({signature});
    if (lostDuringRun.removeAll(signature) > 0) {
        const QString text = QStringLiteral("Reader %1 back at %2: counting goes on.").arg(signature, when);
        trace(1, text);
        banner->showBack(text);
        if (lostDuringRun.isEmpty())
            raceSound->stopAlarm();
    } else {
        trace(1, QStringLiteral("Reader %1 joined the race at %2.").arg(signature, when));
    }
}

bool Zirkulo::reconnectAttempt(const ReaderAddress &address)
{
    const bool tcp = address.kind == ReaderAddress::Tcp;
    inReconnectAttempt = true;
    const QkwoReaderManager::Result result = tcp ? readerManager->addTcpReader(address.managerText)
                                                 : readerManager->addSerialReader(address.managerText);
    trace(1, QStringLiteral("Reconnecting to %1: %2").arg(address.text, resultText(result)));
    if (result == QkwoReaderManager::OK)
        rememberAddress(address);
    inReconnectAttempt = false;
    return result == QkwoReaderManager::OK;
}

void Zirkulo::start()
{
    saveSettings();
    // Every run begins with an empty table, even one that fails below.
    if (runState == Stopped)
        model->clear();
    // Taken before the inventory starts: every read of the run comes later.
    const qint64 startMs = model->stampedNowMs();

    // A Start after a failed one finds the file still open.
    exportFile->close();
    // Cleared first: opening may already find the disk full.
    setExportStatus(QString());
    if (!exportFile->open(filePath)) {
        showMessage(QMessageBox::Critical, errorTitle, QStringLiteral("Could not open export file."),
                    QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(filePath), exportFile->errorString()));
        return;
    }
    // Every reader that answers counts; one that does not is named, and the
    // others go on without it.
    counting.clear();
    QStringList failures;
    QString lastFailure;
    for (QkwoReaderInterface *reader : attachedReaders()) {
        if (reader->state() != QkwoReaderInterface::Online) {
            trace(1, QStringLiteral("Reader %1 does not answer: it does not count").arg(reader->signature()));
            continue;
        }
        QString failure;
        if (startInventoryOn(reader, &failure)) {
            counting << reader;
            continue;
        }
        lastFailure = failure;
        failures << QStringLiteral("Reader %1: %2").arg(reader->signature(), failure);
    }
    // With other machines' passings coming in, the race runs without a reader.
    if (counting.isEmpty() && !(failures.isEmpty() && takesPassings())) {
        if (failures.size() > 1)
            showMessage(QMessageBox::Critical, errorTitle, QStringLiteral("No reader started counting."),
                        failures.join(QLatin1Char('\n')));
        else
            showMessage(QMessageBox::Critical, errorTitle,
                        failures.isEmpty() ? QStringLiteral("Could not communicate with the reader.") : lastFailure,
                        failures.value(0));
        return;
    }

    lostDuringRun.clear();
    addressesToReach.clear();
    newRace(startMs);
    beginJournal(startMs);
    startRaceLink();
    refreshTimer->setInterval(int(refreshRate));
    refreshTimer->start();
    ui->startPushButton->setEnabled(false);
    ui->stopPushButton->setEnabled(true);
    ui->settingsGroupBox->setEnabled(false);
    runState = Running;
    updateRaceActions();
    if (!failures.isEmpty()) {
        const QString text = QStringLiteral("%1\nThe race counts with the other reader(s).")
                                 .arg(failures.join(QLatin1Char('\n')));
        trace(1, text);
        showMessage(QMessageBox::Warning, errorTitle, text);
    }
}

void Zirkulo::stop()
{
    // A reader that only sends heartbeats never confirms; the user can
    // still end the run rather than stay locked in it until the program
    // quits. Only those that refused are asked again.
    const bool several = counting.size() > 1;
    QList<QPointer<QkwoReaderInterface>> toStop = counting;
    for (;;) {
        QList<QPointer<QkwoReaderInterface>> refused;
        QStringList names;
        for (const QPointer<QkwoReaderInterface> &reader : qAsConst(toStop)) {
            // One lost meanwhile has nothing left to stop.
            if (!reader || !counting.contains(reader))
                continue;
            if (reader->stopCyclicInventory() != QkwoGlobal::OK) {
                refused << reader;
                names << reader->signature();
            }
        }
        if (refused.isEmpty())
            break;
        const QString text = several ? QStringLiteral("Could not stop RFID inventory on %1.")
                                           .arg(names.join(QStringLiteral(", ")))
                                     : QStringLiteral("Could not stop RFID inventory.");
        const int answer = ask(QMessageBox::Critical, errorTitle, text, stopFailedAnswers);
        // A reader lost while the box was open has ended the run already.
        if (runState == Stopped)
            return;
        if (answer != retryStopAnswer)
            break;
        toStop = refused;
    }
    endRun();
}

void Zirkulo::closeEvent(QCloseEvent *event)
{
    // Laps the disk refused are still kept in memory: one more try, and
    // whatever is left is named before it goes with the program.
    if (runState == Running && exportFile->pendingLaps() > 0)
        endRun();
    // The race ends with the window, and its journal says so.
    if (runState == Running) {
        const qint64 stopMs = qMax(model->stampedNowMs(), journalLastMs);
        if (race)
            race->stop(stopMs);
        if (course)
            course->stop(stopMs);
        endJournal();
    }
    if (scoreboardWindow)
        scoreboardWindow->close();
    // Passings still on their way get a moment; the journal keeps them
    // for a resume either way.
    if (raceLink) {
        if (!raceLink->drain(3000))
            trace(1, QStringLiteral("MQTT: %1 passings not with the broker yet; a resumed race sends them")
                         .arg(raceLink->backlog()));
        stopRaceLink();
    }
    QMainWindow::closeEvent(event);
}

void Zirkulo::endRun()
{
    refreshTimer->stop();
    if (!exportFile->writePending() && exportFile->pendingLaps() > 0) {
        const QString text = QStringLiteral("%1 could not be saved to %2: %3.")
                                 .arg(lapCount(exportFile->pendingLaps()), exportFile->fileName(),
                                      exportFile->errorString());
        trace(1, text);
        setExportStatus(text);
        showMessage(QMessageBox::Critical, errorTitle, text);
    }
    exportFile->close();
    const qint64 stopMs = qMax(model->stampedNowMs(), journalLastMs);
    if (race)
        race->stop(stopMs);
    if (course)
        course->stop(stopMs);
    endJournal();
    waitingForReader = false;
    resumingRace = false;
    counting.clear();
    lostDuringRun.clear();
    addressesToReach.clear();
    readerReconnector->stop();
    ui->startPushButton->setEnabled(true);
    ui->stopPushButton->setEnabled(false);
    ui->settingsGroupBox->setEnabled(true);
    runState = Stopped;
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

void Zirkulo::evaluate()
{
    if (runState != Running)
        return;
    model->evaluate(int(lostTime), int(ignoreTime));
    fitLapTableColumns();
    noteClockStep();
    raceAdvance(model->stampedNowMs());
    refreshRaceViews();
}

void Zirkulo::noteClockStep()
{
    const qint64 now = model->stampedNowMs();
    const qint64 step = clockWatch.check(now);
    if (step == 0 || !journal)
        return;
    trace(1, QStringLiteral("The time of day stepped by %1 ms; lap times keep to the steady clock").arg(step));
    QJsonObject data;
    data.insert(QStringLiteral("stepMs"), double(step));
    data.insert(QStringLiteral("wallMs"), double(clockWatch.lastWallMs()));
    journal->append(RaceJournalEntry::action(RaceJournalEntry::ClockStep, qMax(now, journalLastMs), data));
}

void Zirkulo::cyclicInventory(const QkwoGlobal::TagReadEvent &tag)
{
    if (runState != Running)
        return;
    auto *from = qobject_cast<QkwoReaderInterface *>(sender());
    // A reader that did not start for this run counts nothing of it.
    if (from && !counting.contains(from))
        return;
    const QString signature = from ? from->signature() : currentReader ? currentReader->signature() : QString();
    RaceRead read = RaceJournalActions::read(tag, model->timeOf(tag), signature);
    // The lap table and the export are the finish line's; a split's reads
    // go to the course (and the journal) only.
    const RaceTimingPoint point = course ? course->pointOf(read) : RaceTimingPoint();
    const bool atFinish = point.role == RaceTimingPoint::Finish;
    if (atFinish)
        model->cyclicInventory(tag, int(lostTime), int(ignoreTime));
    // The lap table skips reads without a tag id; so do the race and the journal.
    if (tag.tagId.isEmpty() || (!journal && !race))
        return;
    // A read that waited in the queue while a refresh tick or a correction
    // moved the race on would be refused by the race yet kept by the journal,
    // and a race resumed from the journal would count it: it takes the race's
    // time, so that both count it the same. (A split's race does the same
    // with its own reads.)
    if (race && atFinish)
        read.atMs = race->readTimeFor(read.atMs);
    journalLastMs = qMax(journalLastMs, read.atMs);
    feedRace(read, point);
    if (journal)
        journal->append(read);
}

void Zirkulo::newLapDetected(QByteArray tag, QDateTime detectionTime)
{
    if (runState != Running || !exportFile->isOpen())
        return;
    // A lap the file refuses is kept and reported by the export file's
    // signals; counting goes on either way.
    exportFile->append(tag, detectionTime);
    // A lap's reads go to the journal's writer at once.
    if (journal)
        journal->flush();
}

void Zirkulo::exportWriteFailed(const QString &reason)
{
    const QString where = QStringLiteral("Laps are not being saved to %1: %2.").arg(exportFile->fileName(), reason);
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
    const QString text = QStringLiteral("All laps are saved to %1 again.").arg(exportFile->fileName());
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

void Zirkulo::beginJournal(qint64 startMs)
{
    delete journal;
    journal = nullptr;
    setJournalStatus(QString());
    const QDateTime startedAt = QDateTime::fromMSecsSinceEpoch(startMs);
    const QString folder = journalFolderFunction ? journalFolderFunction(filePath, startedAt)
                                                 : RaceJournal::newRaceFolder(filePath, startedAt);
    auto *opened = new RaceJournal(this);
    connect(opened, &RaceJournal::writeFailed, this, &Zirkulo::journalWriteFailed);
    connect(opened, &RaceJournal::caughtUp, this, &Zirkulo::journalCaughtUp);
    if (!opened->open(folder)) {
        const QString text = QStringLiteral("The race is not being journalled: %1.").arg(opened->errorString());
        delete opened;
        trace(1, text);
        setJournalStatus(text);
        showMessage(QMessageBox::Critical, errorTitle,
                    text + QStringLiteral("\nCounting goes on, and the laps are saved to the export file."));
        return;
    }
    journal = opened;
    journalLastMs = startMs;
    currentRaceFolder = QDir(folder).absolutePath();
    // Start-up offers to resume it while its journal has no stop.
    QSettings raceSettings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
    raceSettings.setValue(QStringLiteral("Race/LastRaceFolder"), currentRaceFolder);
    // The run's clock and the time of day agree from here on, until a step.
    clockWatch = RaceClockWatch(wallClock);
    clockWatch.check(startMs);
    RaceSettings settings;
    settings.lostMs = qint64(lostTime) * 1000;
    settings.ignoreMs = qint64(ignoreTime) * 1000;
    if (race)
        settings = race->settings();
    journal->append(RaceJournalEntry::action(RaceJournalEntry::NewRace, startMs));
    journal->append(
        RaceJournalEntry::action(RaceJournalEntry::Settings, startMs, RaceJournalActions::settingsData(settings)));
    if (!startListRiders.isEmpty()) {
        journal->append(RaceJournalEntry::action(RaceJournalEntry::StartList, startMs,
                                                 RaceRebuild::startListData(startListFile, startListRiders)));
    }
    journal->append(RaceJournalEntry::action(RaceJournalEntry::Start, startMs));
    // Where each reader stands, when any is placed: a rebuild routes the
    // reads that follow by it.
    if (course && !course->pointMap().isEmpty())
        journal->append(RaceJournalEntry::action(RaceJournalEntry::Points, startMs, course->pointMap().toData()));
}

void Zirkulo::endJournal()
{
    if (!journal)
        return;
    journal->append(RaceJournalEntry::action(RaceJournalEntry::Stop, qMax(model->stampedNowMs(), journalLastMs)));
    if (!journal->sync()) {
        const QString text = QStringLiteral("%1 journal entries could not be saved to %2: %3.")
                                 .arg(journal->pendingEntries())
                                 .arg(QDir::toNativeSeparators(journal->path()), journal->errorString());
        trace(1, text);
        setJournalStatus(text);
        showMessage(QMessageBox::Critical, errorTitle, text);
    }
    journal->close();
    delete journal;
    journal = nullptr;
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
    ui->tagTableView->sortByColumn(0, Qt::AscendingOrder);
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
    const bool opened = openUrlFunction ? openUrlFunction(url) : QDesktopServices::openUrl(url);
    if (opened)
        return;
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
    settings.endGroup();

    ui->refreshRateSpinBox->setValue(spinValue(refreshRate));
    ui->attenuationSpinBox->setValue(attenuation);
    ui->exportPathLineEdit->setText(filePath);
    ui->lostTimeSpinBox->setValue(spinValue(lostTime));
    ui->ignoreTimeSpinBox->setValue(spinValue(ignoreTime));
}

void Zirkulo::saveSettings()
{
    refreshRate = quint32(ui->refreshRateSpinBox->value());
    attenuation = quint8(ui->attenuationSpinBox->value());
    filePath = ui->exportPathLineEdit->text();
    lostTime = quint32(ui->lostTimeSpinBox->value());
    ignoreTime = quint32(ui->ignoreTimeSpinBox->value());

    QSettings settings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
    settings.beginGroup(settingsGroup);
    settings.setValue(QStringLiteral("RefreshRate"), refreshRate);
    settings.setValue(QStringLiteral("Attenuation"), int(attenuation));
    settings.setValue(QStringLiteral("FilePath"), filePath);
    settings.setValue(QStringLiteral("LostTime"), lostTime);
    settings.setValue(QStringLiteral("IgnoreTime"), ignoreTime);
    settings.endGroup();
}
