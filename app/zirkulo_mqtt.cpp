// The window's link to other machines through an MQTT broker: its passings
// out, other timing points' passings in, as the command line has it.
#include "zirkulo.h"

#include "mqttdialog.h"
#include "race.h"
#include "racecourse.h"
#include "racejournal.h"
#include "racelink.h"
#include "racerebuild.h"
#include "racesubscriber.h"
#include "tagtablemodel.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSettings>

namespace {

const QString errorTitle = QStringLiteral("Error");

QSettings mqttSettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Dorvant"), QStringLiteral("Zirkulo"));
}

} // namespace

void Zirkulo::setUpMqtt(QMenu *raceMenu)
{
    actionMqtt = raceMenu->addAction(QStringLiteral("Passings over MQTT..."), this, &Zirkulo::askMqtt);
    actionMqtt->setObjectName(QStringLiteral("actionMqtt"));
}

MqttSettings Zirkulo::storedMqttSettings() const
{
    QSettings file = mqttSettingsFile();
    return MqttSettings::load(file);
}

bool Zirkulo::takesPassings() const
{
    const MqttSettings settings = storedMqttSettings();
    return settings.enabled && !settings.fromPoints.trimmed().isEmpty();
}

void Zirkulo::askMqtt()
{
    MqttSettings settings = storedMqttSettings();
    bool accepted = false;
    if (mqttDialogFunction) {
        accepted = mqttDialogFunction(&settings);
    } else {
        MqttDialog dialog(this);
        dialog.setSettings(settings);
        accepted = dialog.exec() == QDialog::Accepted;
        if (accepted)
            settings = dialog.settings();
    }
    if (!accepted)
        return;
    QSettings file = mqttSettingsFile();
    settings.save(file);
    file.sync();
    // A running race takes the new settings at once; passings not yet with
    // the old broker stay in the journal and go out on a resume.
    if (runState == Running) {
        stopRaceLink();
        startRaceLink();
    }
    updateStatus();
}

void Zirkulo::startRaceLink(const QVector<RaceJournalEntry> &kept)
{
    MqttSettings settings = storedMqttSettings();
    if (!settings.enabled || !course)
        return;
    // The journal's own id names this machine's passings and finds its
    // session on the broker again after a resume.
    const QString source = journal ? journal->raceId() : QString();
    if (source.isEmpty()) {
        const QString text = QStringLiteral("Passings are not shared: the race has no journal to keep them.");
        trace(1, text);
        showMessage(QMessageBox::Warning, errorTitle, text);
        return;
    }
    if (settings.raceId.isEmpty())
        settings.raceId = source;
    QByteArray password;
    if (!settings.passwordFile.isEmpty()) {
        QString why;
        if (!settings.readPassword(&password, &why)) {
            const QString text = QStringLiteral("Passings are not shared: %1").arg(why);
            trace(1, text);
            showMessage(QMessageBox::Warning, errorTitle, text);
            return;
        }
        if (!why.isEmpty())
            trace(1, why);
    }
    raceLink = new RaceLink(course, this);
    if (RaceSubscriber *in = raceLink->subscriber(settings)) {
        // What the journal kept counts again before anything new comes.
        for (const RaceJournalEntry &entry : kept) {
            if (entry.type == RaceJournalEntry::Received)
                in->take(RaceRebuild::receivedMessage(entry.data));
        }
        connect(in, &RaceSubscriber::refused, this, [this](const QString &why) {
            trace(1, QStringLiteral("MQTT: %1; left out").arg(why));
        });
    }
    connect(raceLink, &RaceLink::received, this, [this](const QByteArray &message) {
        if (!journal)
            return;
        const qint64 now = qMax(model->stampedNowMs(), journalLastMs);
        journal->append(RaceJournalEntry::action(RaceJournalEntry::Received, now, RaceRebuild::receivedData(message)));
        refreshRaceViews();
    });
    connect(raceLink, &RaceLink::statusChanged, this, &Zirkulo::updateMqttStatus);
    connect(raceLink, &RaceLink::disconnected, this,
            [this](const QString &why) { trace(1, QStringLiteral("MQTT: lost the broker: %1").arg(why)); });
    QString why;
    if (!raceLink->start(settings, password, source, &why)) {
        delete raceLink;
        raceLink = nullptr;
        const QString text = QStringLiteral("Passings are not shared: %1").arg(why);
        trace(1, text);
        showMessage(QMessageBox::Warning, errorTitle, text);
        return;
    }
    // After a resume, everything the race holds goes out again; receivers
    // keep one copy of each.
    if (!kept.isEmpty())
        raceLink->publishAll();
    updateMqttStatus();
}

void Zirkulo::stopRaceLink()
{
    if (!raceLink)
        return;
    raceLink->stop();
    delete raceLink;
    raceLink = nullptr;
    updateMqttStatus();
}

void Zirkulo::updateMqttStatus()
{
    const QString text = raceLink ? raceLink->statusText() : QString();
    if (!mqttLabel) {
        if (text.isEmpty())
            return;
        mqttLabel = addStatusLabel();
        mqttLabel->setObjectName(QStringLiteral("mqttLabel"));
    }
    mqttLabel->setText(text);
    mqttLabel->setVisible(!text.isEmpty());
}
