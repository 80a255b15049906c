// The antennas and transmit powers of LLRP readers: asked in a dialog of
// the Reader menu, kept per reader, handed to the race session, which sends
// them when a reader starts counting.
#include "zirkulo.h"
#include "ui_zirkulo.h"

#include "antennapowerdialog.h"
#include "llrpreader.h"
#include "racesession.h"
#include "readerantennasettings.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>

namespace {

// Moves LLRP antenna settings between an INI file, a dialog and the race session, with the
// reader's signature as the key throughout. antennaPowersRequested picks a reader, describes its
// limits to the dialog and ends in applyAntennaSettings, which writes the file after the session
// has accepted the settings. configureAntennaSettings goes the other way and hands the stored
// values to the session before a race is resumed. Text that cannot be parsed counts as no setting
// and leaves a line in the trace.
const QString settingsOrganisation = QStringLiteral("Dorvant");
const QString settingsApplication = QStringLiteral("Zirkulo");
const QString antennasGroup = QStringLiteral("LlrpAntennas");

// QSettings can be neither copied nor moved. Returning the temporary works because C++17 builds it
// directly in the caller's variable; a named local returned from here would not compile.
QSettings antennaSettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, settingsOrganisation, settingsApplication);
}

} // namespace

void Zirkulo::setUpAntennaPowers()
{
    actionLlrpAntennas = ui->menuReader->addAction(QStringLiteral("LLRP Antennas..."), this,
                                                   &Zirkulo::antennaPowersRequested);
    actionLlrpAntennas->setObjectName(QStringLiteral("actionLlrpAntennas"));
    // Disabled from the start. antennaPowersRequested still checks for an empty reader list
    // itself, so a trigger without an LLRP reader ends in a status message.
    actionLlrpAntennas->setEnabled(false);
}

QList<QkwoReaderInterface *> Zirkulo::llrpReaders() const
{
    QList<QkwoReaderInterface *> readers;
    for (QkwoReaderInterface *reader : attachedReaders()) {
        // The cast gives null for other kinds of reader and so filters them out.
        // antennaPowersRequested relies on this when it casts its chosen reader again without a
        // check.
        if (qobject_cast<LlrpReader *>(reader))
            readers << reader;
    }
    return readers;
}

// False has two meanings: nothing is stored, and then why stays untouched, or the stored text did
// not parse, and then why says what is wrong with it. configureAntennaSettings tells the two apart
// by why being empty.
bool Zirkulo::storedAntennaSettings(const QString &signature, ReaderAntennaSettings *settings, QString *why)
{
    QSettings file = antennaSettingsFile();
    file.beginGroup(antennasGroup);
    const QString text = file.value(signature).toString();
    file.endGroup();
    if (text.isEmpty())
        return false;
    QString reason;
    if (!ReaderAntennaSettings::parse(text, settings, &reason)) {
        if (why)
            *why = reason;
        return false;
    }
    return true;
}

void Zirkulo::configureAntennaSettings()
{
    QSettings file = antennaSettingsFile();
    file.beginGroup(antennasGroup);
    const QStringList signatures = file.childKeys();
    file.endGroup();
    for (const QString &signature : signatures) {
        ReaderAntennaSettings settings;
        QString why;
        if (storedAntennaSettings(signature, &settings, &why)) {
            session->setAntennaSettings(signature, settings);
        } else {
            // Settings the session may still hold from an earlier call must go, or a reader whose
            // stored text no longer parses would keep the old ones.
            session->clearAntennaSettings(signature);
            // A value edited by hand into something else is no setting: the
            // reader keeps its own antennas and the attenuation.
            if (!why.isEmpty())
                trace(1, QStringLiteral("LLRP antennas of %1 not taken from the settings: %2").arg(signature, why));
        }
    }
}

void Zirkulo::antennaPowersRequested()
{
    const QList<QkwoReaderInterface *> readers = llrpReaders();
    if (readers.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("No LLRP reader is attached."), 10000);
        return;
    }
    QkwoReaderInterface *chosen = readers.first();
    if (readers.size() > 1) {
        QStringList answers;
        for (QkwoReaderInterface *reader : readers)
            answers << reader->signature();
        answers << QStringLiteral("Cancel");
        const int answer = ask(QMessageBox::Question, QStringLiteral("LLRP Antennas"),
                               QStringLiteral("The antennas of which reader?"), answers);
        // Cancel is appended after the readers, so its index equals readers.size(): with two
        // readers 0 and 1 choose one and 2 cancels. A negative answer is treated as a cancel too.
        if (answer < 0 || answer >= readers.size())
            return;
        chosen = readers.at(answer);
    }
    auto *llrp = qobject_cast<LlrpReader *>(chosen);
    AntennaPowerDialog::Reader reader;
    reader.signature = chosen->signature();
    reader.antennaCount = llrp->capabilities().antennaCount;
    const auto &table = llrp->capabilities().powerTable;
    reader.hasPowerTable = !table.isEmpty();
    // min_element and max_element return the end iterator for an empty table, which must not be
    // dereferenced. Hence the guard; the entries need not be sorted by power.
    if (reader.hasPowerTable) {
        const auto byPower = [](const QPair<quint16, qint16> &a, const QPair<quint16, qint16> &b) {
            return a.second < b.second;
        };
        reader.lowestCentiDbm = std::min_element(table.cbegin(), table.cend(), byPower)->second;
        reader.highestCentiDbm = std::max_element(table.cbegin(), table.cend(), byPower)->second;
    }
    ReaderAntennaSettings settings;
    // The result is ignored on purpose: with nothing stored, the dialog opens with a default
    // ReaderAntennaSettings.
    storedAntennaSettings(reader.signature, &settings);
    if (antennasFunction) {
        // When set, the function stands in for the dialog: it edits the settings in place, and
        // false means cancelled, with nothing applied or stored.
        if (!antennasFunction(reader, &settings))
            return;
    } else {
        AntennaPowerDialog dialog(reader, this);
        dialog.setSettings(settings);
        if (dialog.exec() != QDialog::Accepted)
            return;
        settings = dialog.settings();
    }
    applyAntennaSettings(reader.signature, settings);
}

bool Zirkulo::applyAntennaSettings(const QString &signature, const ReaderAntennaSettings &settings)
{
    // A running race sends them at once; what the reader refuses is not kept.
    QString why;
    if (!session->setAntennaSettings(signature, settings, &why)) {
        const QString text = QStringLiteral("Reader %1 refused its antennas: %2").arg(signature, why);
        trace(1, text);
        statusBar()->showMessage(text, 15000);
        showMessage(QMessageBox::Warning, QStringLiteral("LLRP Antennas"), text);
        return false;
    }
    QSettings file = antennaSettingsFile();
    file.beginGroup(antennasGroup);
    file.setValue(signature, settings.toText());
    file.endGroup();
    // Writes to disk now instead of when the object goes or the event loop gets to it, so the
    // setting is already in the file when the message below reports it.
    file.sync();
    const QString text = QStringLiteral("Reader %1: %2%3.")
                             .arg(signature, settings.description(),
                                  session->isRunning() ? QString() : QStringLiteral(", from the next Start"));
    trace(1, text);
    statusBar()->showMessage(text, 15000);
    return true;
}
