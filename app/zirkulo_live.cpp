// The window's live results: a read-only web server that shows the race to
// browsers on this machine or, when the operator opens it, the local network.
#include "zirkulo.h"
#include "ui_zirkulo.h"

#include "liveresultsdialog.h"
#include "liveresultsserver.h"
#include "racesession.h"

#include <QAction>
#include <QDesktopServices>
#include <QNetworkInterface>
#include <QSettings>
#include <QStatusBar>
#include <QToolButton>

#include <cstdio>

namespace {
// Runs the session's live results server on behalf of the window and shows its address on a status
// bar button. At start-up startLiveResultsAtInit takes the command line's address, or else the
// saved choice if that is enabled; later askLiveResults saves what the operator picks and starts,
// keeps or stops the server to match. Both go through serveLiveResults, which stops the old server
// before it asks for a new one. The session owns the server, so the code here looks it up again
// when it needs it.
const QString raceGroup = QStringLiteral("Race");
const QString liveResultsKey = QStringLiteral("LiveResults");
const QString liveResultsPortKey = QStringLiteral("LiveResultsPort");
const QString liveResultsNetworkKey = QStringLiteral("LiveResultsNetwork");

QSettings liveSettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Dorvant"), QStringLiteral("Zirkulo"));
}

// Turns the dialog's choice into an address to bind: every IPv4 address of the machine when the
// local network is let in, otherwise the loopback address, which other machines cannot reach.
ServeAddress addressOf(const LiveResultsDialog::Choice &choice)
{
    ServeAddress serve;
    serve.address = choice.localNetwork ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(QHostAddress::LocalHost);
    serve.port = quint16(choice.port);
    return serve;
}

LiveResultsDialog::Choice savedChoice()
{
    QSettings settings = liveSettingsFile();
    settings.beginGroup(raceGroup);
    LiveResultsDialog::Choice choice;
    choice.enabled = settings.value(liveResultsKey, false).toBool();
    const int port = settings.value(liveResultsPortKey, choice.port).toInt();
    // A port outside 1024 to 65535 leaves the dialog's default in place. Text that is no number
    // becomes 0 in toInt and is dropped the same way, as would be 80. The range also makes the
    // cast to quint16 in addressOf lossless.
    if (port >= 1024 && port <= 65535)
        choice.port = port;
    choice.localNetwork = settings.value(liveResultsNetworkKey, false).toBool();
    return choice;
}

// What a phone on the network types: for a server on every address, this
// machine's first address on a network; otherwise the server's own.
QString reachableUrl(const LiveResultsServer &server)
{
    const QHostAddress bound = server.serverAddress();
    if (bound != QHostAddress(QHostAddress::AnyIPv4) && bound != QHostAddress(QHostAddress::Any))
        return server.url();
    // Loopback addresses are skipped because on a phone they would mean the phone itself. If no
    // other IPv4 address exists, the server's own URL is the fallback.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return QStringLiteral("http://%1:%2/").arg(address.toString()).arg(server.serverPort());
    }
    return server.url();
}

void saveChoice(const LiveResultsDialog::Choice &choice)
{
    // No sync is needed: the QSettings destructor writes the pending values when this function
    // returns.
    QSettings settings = liveSettingsFile();
    settings.beginGroup(raceGroup);
    settings.setValue(liveResultsKey, choice.enabled);
    settings.setValue(liveResultsPortKey, choice.port);
    settings.setValue(liveResultsNetworkKey, choice.localNetwork);
}
} // namespace

void Zirkulo::setUpLiveResults(QMenu *viewMenu)
{
    actionLiveResults = viewMenu->addAction(QStringLiteral("Live Results..."), this, &Zirkulo::askLiveResults);
    actionLiveResults->setObjectName(QStringLiteral("actionLiveResults"));
    // A button rather than a label: the address is there to be opened or
    // passed on, and the status bar's labels are the reader's.
    liveResultsButton = new QToolButton(this);
    liveResultsButton->setObjectName(QStringLiteral("liveResultsButton"));
    liveResultsButton->setAutoRaise(true);
    liveResultsButton->setToolTip(QStringLiteral("Open the live results in the browser"));
    liveResultsButton->hide();
    connect(liveResultsButton, &QToolButton::clicked, this, [this] {
        // The server is looked up at the click, not captured at setup, since serveLiveResults and
        // stopLiveResults can replace or remove it in between.
        const LiveResultsServer *server = session->liveResultsServer();
        if (server && server->isListening()) {
            const QUrl url(reachableUrl(*server));
            if (!(openUrlFunction ? openUrlFunction(url) : QDesktopServices::openUrl(url)))
                trace(1, QStringLiteral("No browser opened %1").arg(url.toString()));
        }
    });
    ui->statusBar->addPermanentWidget(liveResultsButton);
}

void Zirkulo::setServeAddress(const ServeAddress &address)
{
    commandLineServe = address;
}

void Zirkulo::startLiveResultsAtInit()
{
    // The command line is for this session; the settings are the default.
    if (commandLineServe) {
        // An address from the command line serves even if the saved choice is disabled, and it is
        // not written to the settings here.
        serveLiveResults(*commandLineServe);
        return;
    }
    const LiveResultsDialog::Choice choice = savedChoice();
    if (choice.enabled)
        serveLiveResults(addressOf(choice));
}

bool Zirkulo::serveLiveResults(const ServeAddress &address)
{
    // The old server goes first, so that its port is free if the new address uses the same one. If
    // the new one then fails, nothing is served and the button stays hidden.
    stopLiveResults();
    QString why;
    if (!session->serveLiveResults(address, &why)) {
        const QString detail = QStringLiteral("%1: %2").arg(address.toString(), why);
        trace(1, QStringLiteral("Could not serve the live results: %1").arg(detail));
        showMessage(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Could not serve the live results."),
                    detail);
        return false;
    }
    const QString where = QStringLiteral("Live results at %1").arg(reachableUrl(*session->liveResultsServer()));
    trace(1, where);
    // Standard output too: whoever started the program from a terminal or
    // a script learns the address, the port chosen for 0 included.
    std::fprintf(stdout, "%s\n", qPrintable(where));
    // Standard output into a pipe or file is buffered in blocks. Without the flush, a script
    // waiting for the address might not see it until much later.
    std::fflush(stdout);
    liveResultsButton->setText(where);
    liveResultsButton->show();
    return true;
}

void Zirkulo::stopLiveResults()
{
    if (!session->liveResultsServer())
        return;
    session->stopLiveResults();
    liveResultsButton->hide();
}

QString Zirkulo::liveResultsUrl() const
{
    return session->liveResultsUrl();
}

void Zirkulo::askLiveResults()
{
    LiveResultsDialog::Choice choice = savedChoice();
    if (liveResultsDialogFunction) {
        if (!liveResultsDialogFunction(&choice))
            return;
    } else {
        LiveResultsDialog dialog(this);
        dialog.setChoice(choice);
        dialog.setCurrentUrl(liveResultsUrl());
        if (dialog.exec() != QDialog::Accepted)
            return;
        choice = dialog.choice();
    }
    saveChoice(choice);
    // An accepted dialog replaces the command line's address for the rest of the session, whether
    // it enables or disables the server.
    commandLineServe.reset();
    if (!choice.enabled) {
        stopLiveResults();
        return;
    }
    const ServeAddress wanted = addressOf(choice);
    const LiveResultsServer *server = session->liveResultsServer();
    // With address and port unchanged the running server stays as it is. Serving again would stop
    // it first and cut off the browsers connected to it.
    if (server && server->serverAddress() == wanted.address && server->serverPort() == wanted.port)
        return;
    serveLiveResults(wanted);
}
