/*
 * Edits how passings are shared through an MQTT broker and keeps OK from closing the dialog until
 * the fields hold together. setSettings() keeps a copy of the settings and fills the widgets;
 * settings() lays the widgets' contents over that copy. accept() first asks refusal() for anything
 * wrong in the fields, then tries the password file and the race key file by reading them. A hard
 * fault stays in the way until it is mended, while a mere warning holds up OK once for that file.
 * With sharing switched off none of this is checked.
 */
#include "mqttdialog.h"

#include "racetimingpoint.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace {

const QString AllPoints = QStringLiteral("all");

// "all", or the point names trimmed and once each, in the form the command
// line's --from-points takes too. Empty takes none.
bool normalisePoints(const QString &text, QString *out, QString *why)
{
    // " Pit, Back straight ,Pit" comes out as "Pit, Back straight". On failure *out is left alone,
    // so a caller must choose its own fallback.
    const QString trimmed = text.trimmed();
    // A point may not be called "All" by accident of typing: whatever its
    // case, the word alone means every point.
    if (trimmed.compare(AllPoints, Qt::CaseInsensitive) == 0) {
        *out = AllPoints;
        return true;
    }
    if (trimmed.isEmpty()) {
        out->clear();
        return true;
    }
    QStringList names;
    QSet<QString> seen;
    // Empty parts are kept, so "Pit,,Back" puts an empty name before isValidName().
    for (const QString &part : trimmed.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        // Inside a list the word is refused, not taken as a name: "Pit, ALL" fails, and so does
        // "all," because its comma makes it a list.
        if (name.compare(AllPoints, Qt::CaseInsensitive) == 0) {
            *why = QStringLiteral("\"all\" takes every point: give it alone.");
            return false;
        }
        if (!RaceTimingPoint::isValidName(name, why))
            return false;
        // The set only finds repeats; the list keeps the order typed. The comparison minds case,
        // so "Pit" and "pit" count as two.
        if (!seen.contains(name)) {
            seen.insert(name);
            names << name;
        }
    }
    *out = names.join(QStringLiteral(", "));
    return true;
}

// Puts the edit and its button in one form field. The layout makes both children of the new row,
// so enabling or disabling parent still reaches them through it.
QWidget *withButton(QLineEdit *edit, QPushButton *button, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    layout->addWidget(button);
    return row;
}

} // namespace

MqttDialog::MqttDialog(QWidget *parent)
    : QDialog(parent)
    , m_openFile([](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
        // Gives an empty string when the operator cancels, which browse() takes as no change.
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    })
{
    setWindowTitle(tr("Passings over MQTT"));

    m_enabledBox = new QCheckBox(tr("Share passings through an MQTT broker"), this);
    m_enabledBox->setObjectName(QStringLiteral("enabledBox"));

    m_fields = new QWidget(this);
    m_fields->setObjectName(QStringLiteral("fields"));

    m_addressEdit = new QLineEdit(m_fields);
    m_addressEdit->setObjectName(QStringLiteral("addressEdit"));
    m_addressEdit->setPlaceholderText(tr("HOST[:PORT]"));
    m_addressEdit->setToolTip(tr("A host name or address; port %1 unless given, %2 with TLS. "
                                 "An IPv6 address goes in brackets: [::1]:1883.")
                                  .arg(MqttSettings::DefaultPort)
                                  .arg(MqttSettings::DefaultTlsPort));

    m_raceEdit = new QLineEdit(m_fields);
    m_raceEdit->setObjectName(QStringLiteral("raceEdit"));
    m_raceEdit->setPlaceholderText(tr("the race's own id"));
    m_raceEdit->setToolTip(tr("The same on every machine of this race, and different from any other race on "
                              "the broker: letters, digits, '.', '_' and '-'."));

    m_publishBox = new QCheckBox(tr("Send this machine's passings"), m_fields);
    m_publishBox->setObjectName(QStringLiteral("publishBox"));
    m_publishBox->setToolTip(tr("Off for a machine that only takes in the passings of others."));

    m_fromPointsEdit = new QLineEdit(m_fields);
    m_fromPointsEdit->setObjectName(QStringLiteral("fromPointsEdit"));
    m_fromPointsEdit->setPlaceholderText(tr("none; all, or point names separated by commas"));
    m_fromPointsEdit->setToolTip(tr("Empty: take none. all: the passings of every other machine. "
                                    "Otherwise the timing points to take passings from, e.g. Pit, Back straight."));

    m_tlsBox = new QCheckBox(tr("Use TLS"), m_fields);
    m_tlsBox->setObjectName(QStringLiteral("tlsBox"));

    m_caFileEdit = new QLineEdit(m_fields);
    m_caFileEdit->setObjectName(QStringLiteral("caFileEdit"));
    m_caFileEdit->setPlaceholderText(tr("empty: the system's CAs"));
    m_caFileButton = new QPushButton(tr("Browse..."), m_fields);
    m_caFileButton->setObjectName(QStringLiteral("caFileButton"));

    m_userEdit = new QLineEdit(m_fields);
    m_userEdit->setObjectName(QStringLiteral("userEdit"));
    m_userEdit->setPlaceholderText(tr("none"));

    m_passwordFileEdit = new QLineEdit(m_fields);
    m_passwordFileEdit->setObjectName(QStringLiteral("passwordFileEdit"));
    m_passwordFileEdit->setPlaceholderText(tr("none"));
    m_passwordFileButton = new QPushButton(tr("Browse..."), m_fields);
    m_passwordFileButton->setObjectName(QStringLiteral("passwordFileButton"));

    auto *note = new QLabel(tr("The password is read from this file when connecting; it is never shown or saved."),
                            m_fields);
    note->setObjectName(QStringLiteral("passwordNote"));
    note->setWordWrap(true);

    m_raceKeyFileEdit = new QLineEdit(m_fields);
    m_raceKeyFileEdit->setObjectName(QStringLiteral("raceKeyFileEdit"));
    m_raceKeyFileEdit->setPlaceholderText(tr("none: messages go unsigned"));
    m_raceKeyFileEdit->setToolTip(tr("A file every machine of the race has a copy of: its messages are signed "
                                     "with the key in it, and messages not signed with it are refused."));
    m_raceKeyFileButton = new QPushButton(tr("Browse..."), m_fields);
    m_raceKeyFileButton->setObjectName(QStringLiteral("raceKeyFileButton"));
    auto *keyNote = new QLabel(tr("The race key is read from this file when connecting; it is never shown or saved."),
                               m_fields);
    keyNote->setObjectName(QStringLiteral("raceKeyNote"));
    keyNote->setWordWrap(true);

    // Paths are long; the whole of one should show without scrolling.
    const int pathWidth = fontMetrics().averageCharWidth() * 40;
    m_caFileEdit->setMinimumWidth(pathWidth);
    m_passwordFileEdit->setMinimumWidth(pathWidth);
    m_raceKeyFileEdit->setMinimumWidth(pathWidth);

    auto *form = new QFormLayout(m_fields);
    form->setContentsMargins(0, 0, 0, 0);
    // Some platform styles keep form fields at their size hint; this makes them widen with the
    // dialog everywhere.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(tr("Broker:"), m_addressEdit);
    form->addRow(tr("Race id:"), m_raceEdit);
    form->addRow(QString(), m_publishBox);
    form->addRow(tr("Take passings from other machines:"), m_fromPointsEdit);
    form->addRow(QString(), m_tlsBox);
    form->addRow(tr("CA file:"), withButton(m_caFileEdit, m_caFileButton, m_fields));
    form->addRow(tr("User:"), m_userEdit);
    form->addRow(tr("Password file:"), withButton(m_passwordFileEdit, m_passwordFileButton, m_fields));
    form->addRow(QString(), note);
    form->addRow(tr("Race key file:"), withButton(m_raceKeyFileEdit, m_raceKeyFileButton, m_fields));
    form->addRow(QString(), keyNote);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->hide();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &MqttDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(m_enabledBox, &QCheckBox::toggled, this, &MqttDialog::updateEnabled);
    connect(m_tlsBox, &QCheckBox::toggled, this, &MqttDialog::updateEnabled);
    connect(m_caFileButton, &QPushButton::clicked, this, [this] {
        browse(m_caFileEdit, tr("CA File"), tr("Certificates (*.pem *.crt);;All files (*)"));
    });
    connect(m_passwordFileButton, &QPushButton::clicked, this,
            [this] { browse(m_passwordFileEdit, tr("Password File"), tr("All files (*)")); });
    connect(m_raceKeyFileButton, &QPushButton::clicked, this,
            [this] { browse(m_raceKeyFileEdit, tr("Race Key File"), tr("All files (*)")); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_enabledBox);
    layout->addWidget(m_fields);
    layout->addWidget(m_messageLabel);
    layout->addWidget(buttons);

    // Has to come last: it writes to nearly every widget made above, the message label included,
    // and sets the first enabled states.
    setSettings(MqttSettings());
}

void MqttDialog::setSettings(const MqttSettings &settings)
{
    // Kept whole because settings() starts from it, so a value with no widget here comes back as
    // it was given.
    m_settings = settings;
    // New settings start afresh: a file warned of before is warned of again.
    m_warnedPasswordFile.clear();
    m_warnedRaceKeyFile.clear();
    m_enabledBox->setChecked(settings.enabled);
    m_addressEdit->setText(settings.host.isEmpty() ? QString() : settings.addressText());
    m_raceEdit->setText(settings.raceId);
    m_publishBox->setChecked(settings.publish);
    m_fromPointsEdit->setText(settings.fromPoints);
    m_tlsBox->setChecked(settings.tls);
    m_caFileEdit->setText(settings.caFile);
    m_userEdit->setText(settings.user);
    m_passwordFileEdit->setText(settings.passwordFile);
    m_raceKeyFileEdit->setText(settings.raceKeyFile);
    clearMessage();
    // Needed although the boxes are connected: setChecked() emits toggled only when the state
    // changes.
    updateEnabled();
}

MqttSettings MqttDialog::settings() const
{
    MqttSettings s = m_settings;
    s.enabled = m_enabledBox->isChecked();
    const QString address = m_addressEdit->text().trimmed();
    // The copy may still hold the former host and port, so a blanked field has to clear them
    // explicitly.
    if (address.isEmpty()) {
        s.host.clear();
        s.port = 0;
    } else {
        // A failed parse goes unreported here; accept() shows the reason through refusal(), which
        // parses the same field.
        MqttSettings::parseAddress(address, &s, nullptr);
    }
    s.raceId = m_raceEdit->text().trimmed();
    s.publish = m_publishBox->isChecked();
    QString why;
    // normalisePoints() leaves its output alone on failure, which would keep the former points
    // here; the text as typed goes in instead.
    if (!normalisePoints(m_fromPointsEdit->text(), &s.fromPoints, &why))
        s.fromPoints = m_fromPointsEdit->text().trimmed();
    s.tls = m_tlsBox->isChecked();
    s.caFile = m_caFileEdit->text().trimmed();
    s.user = m_userEdit->text().trimmed();
    s.passwordFile = m_passwordFileEdit->text().trimmed();
    s.raceKeyFile = m_raceKeyFileEdit->text().trimmed();
    return s;
}

// Replaces the file chooser browse() uses. It is called without a test, so it must be callable,
// and an empty string from it means nothing was chosen.
void MqttDialog::setOpenFileFunction(OpenFileFunction function)
{
    m_openFile = std::move(function);
}

void MqttDialog::accept()
{
    // Turning sharing off must never be held up by a field that no longer
    // matters and that the operator cannot even edit now.
    if (!m_enabledBox->isChecked()) {
        clearMessage();
        QDialog::accept();
        return;
    }

    QWidget *field = nullptr;
    const QString why = refusal(&field);
    if (!why.isEmpty()) {
        showMessage(why, true);
        if (field)
            field->setFocus();
        return;
    }

    const QString passwordFile = m_passwordFileEdit->text().trimmed();
    if (!passwordFile.isEmpty()) {
        bool error = false;
        // The text alone does not decide: with error set it is a refusal, without it a warning
        // that may be overridden.
        const QString problem = passwordFileProblem(&error);
        if (error) {
            showMessage(problem, true);
            m_passwordFileEdit->setFocus();
            return;
        }
        // Connecting works all the same, so once told the operator may
        // choose to keep the file as it is.
        if (!problem.isEmpty() && passwordFile != m_warnedPasswordFile) {
            // Warnings go by path. The first OK on a.txt stores it and stops; a second with the
            // same path goes on. Change to b.txt and it can warn again, as can going back to a.txt
            // after that.
            m_warnedPasswordFile = passwordFile;
            showMessage(tr("%1 Press OK again to keep it as it is.").arg(problem), false);
            return;
        }
    }

    const QString raceKeyFile = m_raceKeyFileEdit->text().trimmed();
    if (!raceKeyFile.isEmpty()) {
        bool error = false;
        const QString problem = raceKeyFileProblem(&error);
        if (error) {
            showMessage(problem, true);
            m_raceKeyFileEdit->setFocus();
            return;
        }
        // This warning has its own memory, so with a warning on both files it takes three presses:
        // one for the password file, one for the key file, and one that closes.
        if (!problem.isEmpty() && raceKeyFile != m_warnedRaceKeyFile) {
            m_warnedRaceKeyFile = raceKeyFile;
            showMessage(tr("%1 Press OK again to keep it as it is.").arg(problem), false);
            return;
        }
    }

    clearMessage();
    QDialog::accept();
}

void MqttDialog::updateEnabled()
{
    // Qt keeps a child disabled while its parent is, so the two CA widgets can follow the TLS box
    // alone and still be off whenever sharing is off.
    m_fields->setEnabled(m_enabledBox->isChecked());
    m_caFileEdit->setEnabled(m_tlsBox->isChecked());
    m_caFileButton->setEnabled(m_tlsBox->isChecked());
}

void MqttDialog::browse(QLineEdit *edit, const QString &caption, const QString &filter)
{
    const QString current = edit->text().trimmed();
    QString dir = QDir::homePath();
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        // Only the folder need exist. With /etc/race present, /etc/race/ca.pem is passed whole,
        // file name included, so the chooser can open there with the file selected; otherwise it
        // starts in the home folder.
        if (info.absoluteDir().exists())
            dir = info.absoluteFilePath();
    }
    const QString chosen = m_openFile(this, caption, dir, filter);
    if (!chosen.isEmpty())
        edit->setText(chosen);
}

void MqttDialog::showMessage(const QString &text, bool error)
{
    // Red marks a refusal, brown a warning that a second OK gets past.
    m_messageLabel->setStyleSheet(error ? QStringLiteral("color: #b00000;") : QStringLiteral("color: #8a5300;"));
    m_messageLabel->setText(text);
    m_messageLabel->show();
}

void MqttDialog::clearMessage()
{
    m_messageLabel->clear();
    m_messageLabel->hide();
}

// Returns the first fault found, roughly in the order of the form, and points *field at the widget
// concerned. Callers must pass a real pointer, as *field is written on every path.
QString MqttDialog::refusal(QWidget **field) const
{
    QString why;
    MqttSettings parsed;
    if (!MqttSettings::parseAddress(m_addressEdit->text(), &parsed, &why)) {
        *field = m_addressEdit;
        return tr("Broker: %1").arg(why);
    }
    if (!MqttSettings::isValidRaceId(m_raceEdit->text().trimmed(), &why)) {
        *field = m_raceEdit;
        return tr("Race id: %1").arg(why);
    }
    QString points;
    if (!normalisePoints(m_fromPointsEdit->text(), &points, &why)) {
        *field = m_fromPointsEdit;
        return tr("Take passings from: %1").arg(why);
    }

    const QString caFile = m_caFileEdit->text().trimmed();
    // A path left over from when TLS was on is ignored while it is off.
    if (m_tlsBox->isChecked() && !caFile.isEmpty()) {
        const QFileInfo info(caFile);
        *field = m_caFileEdit;
        // A missing file is neither a folder nor readable, so this test goes first to give the
        // right reason. *field is already set for all three tests and is written again further
        // down when they pass.
        if (!info.exists())
            return tr("CA file: %1 does not exist.").arg(caFile);
        if (info.isDir())
            return tr("CA file: %1 is a folder, not a certificate file.").arg(caFile);
        if (!info.isReadable())
            return tr("CA file: %1 cannot be read.").arg(caFile);
    }

    // The broker takes a user with its password or neither; half of the
    // pair would only fail when connecting, race day at the track.
    const bool hasUser = !m_userEdit->text().trimmed().isEmpty();
    const bool hasPasswordFile = !m_passwordFileEdit->text().trimmed().isEmpty();
    if (hasUser && !hasPasswordFile) {
        *field = m_passwordFileEdit;
        return tr("Password file: a user needs a password file.");
    }
    if (hasPasswordFile && !hasUser) {
        *field = m_userEdit;
        return tr("User: a password file needs a user.");
    }
    *field = nullptr;
    return QString();
}

// Reads the file through MqttSettings itself, so what is reported here is its own verdict. *error
// says the read failed; text without it is a warning.
QString MqttDialog::passwordFileProblem(bool *error) const
{
    MqttSettings s;
    s.passwordFile = m_passwordFileEdit->text().trimmed();
    QByteArray password;
    QString why;
    *error = !s.readPassword(&password, &why);
    // Only the verdict is wanted, so the password is overwritten before the array is let go.
    password.fill('\0');
    return why;
}

// Works as passwordFileProblem() does, for the race key.
QString MqttDialog::raceKeyFileProblem(bool *error) const
{
    MqttSettings s;
    s.raceKeyFile = m_raceKeyFileEdit->text().trimmed();
    QByteArray key;
    QString why;
    *error = !s.readRaceKey(&key, &why);
    key.fill('\0');
    return why;
}
