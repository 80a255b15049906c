// The window's link to other machines through an MQTT broker: its passings
// out, other timing points' passings in, as the command line has it.
#include "zirkulo.h"

#include "mqttdialog.h"
#include "racelink.h"
#include "racesession.h"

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
    session->setLinkSettings(settings);
    // A running race takes the new settings at once; passings not yet with
    // the old broker stay in the journal and go out on a resume.
    if (session->isRunning()) {
        session->stopLink();
        QString why;
        if (!session->startLink(&why)) {
            const QString text = QStringLiteral("Passings are not shared: %1").arg(why);
            trace(1, text);
            showMessage(QMessageBox::Warning, errorTitle, text);
        }
    }
    updateStatus();
}

void Zirkulo::updateMqttStatus()
{
    const QString text = session->link() ? session->link()->statusText() : QString();
    if (!mqttLabel) {
        if (text.isEmpty())
            return;
        mqttLabel = addStatusLabel();
        mqttLabel->setObjectName(QStringLiteral("mqttLabel"));
    }
    mqttLabel->setText(text);
    mqttLabel->setVisible(!text.isEmpty());
}

RaceLink *Zirkulo::currentRaceLink() const
{
    return session->link();
}
