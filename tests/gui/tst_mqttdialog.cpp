/*
 * Drives MqttDialog as an operator would: settings go in through setSettings(), line edits and
 * boxes are changed, OK is clicked, and the result, the message label and settings() are checked.
 * initTestCase() first makes a temporary home with a CA file and three password files, and the
 * other tests and their data rows build on those paths. Most tests start from good(), a setting
 * that is accepted, and spoil one thing in it, so that a refusal can have no other cause. Tests
 * that ask whether something is visible show the dialog first.
 */
#include "mqttdialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Written to the password files and later searched for in the dialog's texts and the saved
// settings, so it must not occur in any path, label or other setting used here.
const QByteArray Secret = "Tr4ck-s3cret!";

// Gives null when no line edit has that object name, and most callers use the result unchecked. A
// renamed field therefore crashes the test instead of failing it.
QLineEdit *edit(const MqttDialog &dialog, const char *name)
{
    return dialog.findChild<QLineEdit *>(QLatin1String(name));
}

QCheckBox *box(const MqttDialog &dialog, const char *name)
{
    return dialog.findChild<QCheckBox *>(QLatin1String(name));
}

QLabel *message(const MqttDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("messageLabel"));
}

// click() runs the connected slots before it returns, so callers can check the result and the
// message on the next line without waiting for events.
void clickOk(MqttDialog &dialog)
{
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
}

// Returns false if the file can't be opened, is written short or can't be given its permissions.
// The permissions are set explicitly because those of a new file depend on the umask of whoever
// runs the tests.
bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}

} // namespace

// Lets MqttSettings travel in a QVariant, which addColumn() and QFETCH need. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(MqttSettings)

class tst_MqttDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void pointsTakenInTheCommandLinesForm_data();
    void pointsTakenInTheCommandLinesForm();
    void refused_data();
    void refused();
    void refusalMendedByFixingTheField();
    void fieldsOnlyWhileSharing();
    void offAcceptsWhateverTheFieldsHold();
    void caFileOnlyWithTls();
    void passwordFileThatOthersMayReadToldOnce();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void browseFillsTheField_data();
    void browseFillsTheField();
    void screenshot();

private:
    // A broker setting that accept() takes, with the files it names.
    MqttSettings good() const;

    // Removes the folder and all files in it when the test object is destroyed.
    QTemporaryDir m_home;
    QString m_caFile;
    QString m_passwordFile;
    // Holds the same password as m_passwordFile, but group and others may read it.
    QString m_openPasswordFile;
    QString m_emptyPasswordFile;
};

// QtTest runs this once before the other tests and their data functions, which is why rows may use
// the member paths. If a check fails here, the remaining tests are not run.
void tst_MqttDialog::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The home folder is moved before any dialog exists, so the tests stay away from the user's
    // own settings. browseFillsTheField() also expects the file chooser to start in this folder.
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.filePath(QStringLiteral(".config")));

    m_caFile = m_home.filePath(QStringLiteral("ca.pem"));
    m_passwordFile = m_home.filePath(QStringLiteral("mqtt-password"));
    m_openPasswordFile = m_home.filePath(QStringLiteral("open-password"));
    m_emptyPasswordFile = m_home.filePath(QStringLiteral("empty-password"));
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto everyone = owner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(writeFile(m_caFile, "-----BEGIN CERTIFICATE-----\n", everyone));
    QVERIFY(writeFile(m_passwordFile, Secret + "\n", owner));
    QVERIFY(writeFile(m_openPasswordFile, Secret + "\n", everyone));
    // A lone newline makes a file that isn't zero bytes long but whose first line is empty, which
    // is the case refused() needs.
    QVERIFY(writeFile(m_emptyPasswordFile, "\n", owner));
}

// Leaves port and publish at their defaults. The paths are empty until initTestCase() has run, so
// this can't be used to initialise anything earlier.
MqttSettings tst_MqttDialog::good() const
{
    MqttSettings s;
    s.enabled = true;
    s.host = QStringLiteral("results.local");
    s.raceId = QStringLiteral("club-2024.r3");
    s.fromPoints = QStringLiteral("all");
    s.tls = true;
    s.caFile = m_caFile;
    s.user = QStringLiteral("timer");
    s.passwordFile = m_passwordFile;
    return s;
}

void tst_MqttDialog::settingsRoundTrip_data()
{
    QTest::addColumn<MqttSettings>("settings");

    QTest::newRow("off, as new") << MqttSettings();

    QTest::newRow("everything") << good();

    MqttSettings s;
    s.enabled = true;
    s.host = QStringLiteral("192.168.1.20");
    s.port = 1884;
    s.raceId = QStringLiteral("R1");
    QTest::newRow("sends only, no login") << s;

    // s still holds the race id "R1" and the empty login of the row before; only what is assigned
    // here differs. Each row stores a copy, so changing s afterwards leaves earlier rows as they
    // were.
    s.host = QStringLiteral("fd00::20");
    s.port = 8884;
    s.publish = false;
    s.fromPoints = QStringLiteral("Finish, Back straight");
    // TLS is on while caFile stays empty, so this row also shows that an empty CA file is accepted
    // and comes back empty.
    s.tls = true;
    QTest::newRow("takes two points over IPv6, system CAs") << s;

    // Set aside, not thrown away: what was set comes back when sharing is
    // turned on again.
    s = good();
    s.enabled = false;
    QTest::newRow("off, keeping the broker") << s;
}

void tst_MqttDialog::settingsRoundTrip()
{
    QFETCH(MqttSettings, settings);
    MqttDialog dialog;
    dialog.setSettings(settings);
    // OK must be accepted before the values are read, so a row has to pass the dialog's checks as
    // well as survive the round trip.
    clickOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const MqttSettings back = dialog.settings();
    // Fields are compared one by one, so that a failure names the one that was lost. A field added
    // to MqttSettings needs its own line here, or its loss goes unnoticed.
    QCOMPARE(back.enabled, settings.enabled);
    QCOMPARE(back.publish, settings.publish);
    QCOMPARE(back.fromPoints, settings.fromPoints);
    QCOMPARE(back.host, settings.host);
    QCOMPARE(back.port, settings.port);
    QCOMPARE(back.tls, settings.tls);
    QCOMPARE(back.caFile, settings.caFile);
    QCOMPARE(back.user, settings.user);
    QCOMPARE(back.passwordFile, settings.passwordFile);
    QCOMPARE(back.raceId, settings.raceId);
}

// The text is brought to one form when it is accepted: names are trimmed and joined with a comma
// and one space, repeats are dropped with the first kept, and "all" becomes lower case. So " Pit
// ,Back straight  " comes back as "Pit, Back straight".
void tst_MqttDialog::pointsTakenInTheCommandLinesForm_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // Spaces alone count as no points and are accepted, unlike an empty name between commas, which
    // refused() covers.
    QTest::newRow("none") << "   " << "";
    QTest::newRow("all") << " all " << "all";
    QTest::newRow("All") << "All" << "all";
    QTest::newRow("spaces around names") << " Pit ,Back straight  " << "Pit, Back straight";
    QTest::newRow("a name twice") << "Pit, Finish, Pit" << "Pit, Finish";
}

void tst_MqttDialog::pointsTakenInTheCommandLinesForm()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    MqttDialog dialog;
    dialog.setSettings(good());
    edit(dialog, "fromPointsEdit")->setText(typed);
    clickOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.settings().fromPoints, kept);
}

void tst_MqttDialog::refused_data()
{
    // Line edits by name and what to type in them, over good().
    QTest::addColumn<QVariantMap>("typed");
    // What the message must start with, and below it a part of the sentence that has to follow
    // somewhere. Faults found in the password file itself start with "The password file ", while a
    // missing entry starts with the label "Password file: ".
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no broker") << QVariantMap{{"addressEdit", ""}} << "Broker: "
                               << "No broker given";
    QTest::newRow("URL for broker") << QVariantMap{{"addressEdit", "mqtt://results.local"}} << "Broker: "
                                    << "is a URL";
    // One above the highest port, 65535, so a check that is off by one shows up.
    QTest::newRow("port out of range") << QVariantMap{{"addressEdit", "results.local:65536"}} << "Broker: "
                                       << "is not a port";
    // Without brackets the end is ambiguous: 1883 could be the port or the last group of the
    // address, since it is also valid hexadecimal.
    QTest::newRow("bare IPv6") << QVariantMap{{"addressEdit", "fd00::20:1883"}} << "Broker: " << "in brackets";
    QTest::newRow("short IPv4") << QVariantMap{{"addressEdit", "10.1"}} << "Broker: "
                                << "is not a host name or address";
    QTest::newRow("no race id") << QVariantMap{{"raceEdit", " "}} << "Race id: " << "No race id given";
    QTest::newRow("race id with a topic separator")
        << QVariantMap{{"raceEdit", "club/r3"}} << "Race id: " << "\"/\" may not be in a race id";
    QTest::newRow("race id with a space") << QVariantMap{{"raceEdit", "club r3"}} << "Race id: "
                                          << "may not be in a race id";
    QTest::newRow("point with a wildcard") << QVariantMap{{"fromPointsEdit", "Pit, Back+straight"}}
                                           << "Take passings from: " << "\"Back+straight\"";
    QTest::newRow("empty point between commas") << QVariantMap{{"fromPointsEdit", "Pit,,Finish"}}
                                                << "Take passings from: " << "needs a name";
    QTest::newRow("trailing comma") << QVariantMap{{"fromPointsEdit", "Pit,"}} << "Take passings from: "
                                    << "needs a name";
    QTest::newRow("point with a role") << QVariantMap{{"fromPointsEdit", "Pit:split"}} << "Take passings from: "
                                       << "\"Pit:split\"";
    QTest::newRow("all among names") << QVariantMap{{"fromPointsEdit", "Pit, all"}} << "Take passings from: "
                                     << "give it alone";
    // User and password file go together. This row clears the file while good() still names a
    // user; the next one blanks the user and keeps the file.
    QTest::newRow("user without password file") << QVariantMap{{"passwordFileEdit", ""}} << "Password file: "
                                                << "a user needs a password file";
    QTest::newRow("password file without user") << QVariantMap{{"userEdit", "  "}} << "User: "
                                                << "a password file needs a user";
    QTest::newRow("missing CA file") << QVariantMap{{"caFileEdit", m_home.filePath("nowhere.pem")}} << "CA file: "
                                     << "nowhere.pem does not exist";
    QTest::newRow("CA file is a folder") << QVariantMap{{"caFileEdit", m_home.path()}} << "CA file: "
                                         << "is a folder";
    QTest::newRow("missing password file")
        << QVariantMap{{"passwordFileEdit", m_home.filePath("nowhere")}} << "The password file "
        << "nowhere does not exist";
    // The file exists and can be read, so only looking at its content can lead to this refusal.
    QTest::newRow("empty password file") << QVariantMap{{"passwordFileEdit", m_emptyPasswordFile}}
                                         << "The password file " << "has no password on its first line";
    QTest::newRow("password file is a folder") << QVariantMap{{"passwordFileEdit", m_home.path()}}
                                               << "The password file " << "is a folder";
}

void tst_MqttDialog::refused()
{
    QFETCH(QVariantMap, typed);
    QFETCH(QString, field);
    QFETCH(QString, reason);

    MqttDialog dialog;
    dialog.setSettings(good());
    // isVisible() is true for the message label only while the dialog around it is shown, so the
    // checks below would fail on a dialog that was never opened.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
        QLineEdit *line = dialog.findChild<QLineEdit *>(it.key());
        // The names come from the data rows, so a misspelt one is reported here by name before it
        // is used.
        QVERIFY2(line, qPrintable(it.key()));
        line->setText(it.value().toString());
    }
    // Pressed twice: a refusal is no warning that OK again overrides.
    for (int press = 0; press < 2; ++press) {
        clickOk(dialog);
        // Rejected is 0, which is also the result of a dialog nobody has answered. Only together
        // with the dialog still being open does it show that OK did nothing but complain.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(message(dialog)->isVisible());
        QVERIFY2(message(dialog)->text().startsWith(field), qPrintable(message(dialog)->text()));
        QVERIFY2(message(dialog)->text().contains(reason), qPrintable(message(dialog)->text()));
    }
}

void tst_MqttDialog::refusalMendedByFixingTheField()
{
    MqttDialog dialog;
    dialog.setSettings(good());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The "#" is what gets this refused; the spelling with a hyphen below is accepted.
    edit(dialog, "raceEdit")->setText(QStringLiteral("race #3"));
    clickOk(dialog);
    QVERIFY(dialog.isVisible());
    QVERIFY(message(dialog)->isVisible());

    edit(dialog, "raceEdit")->setText(QStringLiteral("race-3"));
    clickOk(dialog);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.settings().raceId, QStringLiteral("race-3"));
    // The message must be gone after the correction, or it would still be there the next time the
    // dialog is shown.
    QVERIFY(message(dialog)->text().isEmpty());
}

// Works on a dialog that is neither shown nor given settings, so it also pins the defaults.
// isEnabled() doesn't depend on visibility. The CA file field is left out because it hangs on the
// TLS box as well; caFileOnlyWithTls() covers it.
void tst_MqttDialog::fieldsOnlyWhileSharing()
{
    MqttDialog dialog;
    QCheckBox *enabled = box(dialog, "enabledBox");
    // Nothing leaves the machine unless the operator turns it on.
    QVERIFY(!enabled->isChecked());
    QVERIFY(!dialog.settings().enabled);

    const QList<QWidget *> fields{edit(dialog, "addressEdit"),
                                  edit(dialog, "raceEdit"),
                                  box(dialog, "publishBox"),
                                  edit(dialog, "fromPointsEdit"),
                                  box(dialog, "tlsBox"),
                                  edit(dialog, "userEdit"),
                                  edit(dialog, "passwordFileEdit"),
                                  dialog.findChild<QPushButton *>(QStringLiteral("passwordFileButton"))};
    for (QWidget *field : fields) {
        // Checked for null in this first pass, so the two loops further down can use the pointers
        // directly.
        QVERIFY(field);
        QVERIFY2(!field->isEnabled(), qPrintable(field->objectName()));
    }
    enabled->setChecked(true);
    for (QWidget *field : fields)
        QVERIFY2(field->isEnabled(), qPrintable(field->objectName()));
    // Turning sharing off again has to disable the fields too, not just leave them as they were at
    // the start.
    enabled->setChecked(false);
    for (QWidget *field : fields)
        QVERIFY2(!field->isEnabled(), qPrintable(field->objectName()));
}

void tst_MqttDialog::offAcceptsWhateverTheFieldsHold()
{
    MqttDialog dialog;
    MqttSettings s = good();
    dialog.setSettings(s);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    edit(dialog, "addressEdit")->setText(QStringLiteral("mqtt://results.local"));
    edit(dialog, "passwordFileEdit")->setText(m_home.filePath(QStringLiteral("nowhere")));
    // The first OK is refused on purpose. It proves that the fields really hold something
    // unacceptable, so the acceptance below can only come from turning sharing off.
    clickOk(dialog);
    QVERIFY(dialog.isVisible());

    box(dialog, "enabledBox")->setChecked(false);
    clickOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const MqttSettings back = dialog.settings();
    QVERIFY(!back.enabled);
    // The address that does not parse leaves the broker as it was.
    QCOMPARE(back.host, s.host);
    QCOMPARE(back.port, s.port);
    QVERIFY(message(dialog)->text().isEmpty());
}

void tst_MqttDialog::caFileOnlyWithTls()
{
    MqttDialog dialog;
    MqttSettings s = good();
    // This file doesn't exist and would be refused with TLS on, as refused() shows, so OK can get
    // through only if the CA file isn't looked at.
    s.caFile = m_home.filePath(QStringLiteral("nowhere.pem"));
    dialog.setSettings(s);
    QVERIFY(edit(dialog, "caFileEdit")->isEnabled());

    box(dialog, "tlsBox")->setChecked(false);
    QVERIFY(!edit(dialog, "caFileEdit")->isEnabled());
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("caFileButton"))->isEnabled());
    // Without TLS the CA file is not used, so it cannot hold the dialog up.
    clickOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.settings().tls);
    // The path is kept though it is not in use, so turning TLS on again brings it back.
    QCOMPARE(dialog.settings().caFile, s.caFile);
}

// A password file that others can read gets a warning which a second OK overrides, unlike the
// refusals in refused(). The dialog has to remember which file it warned about; the steps below
// change the file, accept it, open the dialog again and end with a file that needs no warning.
void tst_MqttDialog::passwordFileThatOthersMayReadToldOnce()
{
    MqttDialog dialog;
    MqttSettings s = good();
    s.passwordFile = m_openPasswordFile;
    dialog.setSettings(s);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    clickOk(dialog);
    QVERIFY(dialog.isVisible());
    QVERIFY(message(dialog)->isVisible());
    QVERIFY2(message(dialog)->text().contains(QStringLiteral("Other users may read the password file")),
             qPrintable(message(dialog)->text()));

    // Another file, as open, is told of again.
    const QString other = m_home.filePath(QStringLiteral("other-open-password"));
    // Holds the same password as the first file, so only the path tells the two apart. Had the
    // dialog noted merely that it warned once, the next OK would go through.
    QVERIFY(writeFile(other, Secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    edit(dialog, "passwordFileEdit")->setText(other);
    clickOk(dialog);
    QVERIFY(dialog.isVisible());
    QVERIFY(message(dialog)->text().contains(other));

    // Nothing changed since the last warning, so this OK counts as consent.
    clickOk(dialog);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.settings().passwordFile, other);

    // Opened again with the same file, the dialog tells of it again.
    s.passwordFile = other;
    // This path has just been accepted, in this very dialog object. Handing over settings again
    // has to forget that consent.
    dialog.setSettings(s);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    clickOk(dialog);
    QVERIFY(dialog.isVisible());
    QVERIFY(message(dialog)->text().contains(other));

    // A file only its owner reads goes through at once.
    dialog.setSettings(good());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    clickOk(dialog);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void tst_MqttDialog::passwordNeverShown_data()
{
    QTest::addColumn<QString>("passwordFile");
    // How often OK is clicked before the texts are searched. With the open file, one click leaves
    // the warning on screen and a second accepts the file; with the other file, one click is
    // enough.
    QTest::addColumn<int>("presses");
    QTest::newRow("owner only") << m_passwordFile << 1;
    QTest::newRow("others may read, told") << m_openPasswordFile << 1;
    QTest::newRow("others may read, kept") << m_openPasswordFile << 2;
}

// Gathers the texts of the dialog after OK has made it look at the password file, then searches
// them for the password. Afterwards it does the same with the settings file that save() writes.
void tst_MqttDialog::passwordNeverShown()
{
    QFETCH(QString, passwordFile);
    QFETCH(int, presses);
    MqttDialog dialog;
    MqttSettings s = good();
    s.passwordFile = passwordFile;
    dialog.setSettings(s);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (int press = 0; press < presses; ++press)
        clickOk(dialog);

    const QString secret = QString::fromLatin1(Secret);
    QStringList texts{dialog.windowTitle()};
    // For a line edit in a password echo mode, text() and displayText() differ, so both are taken.
    for (const QLineEdit *line : dialog.findChildren<QLineEdit *>())
        texts << line->text() << line->placeholderText() << line->displayText();
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    // QAbstractButton takes in check boxes as well as push buttons.
    for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        texts << button->text();
    for (const QWidget *widget : dialog.findChildren<QWidget *>())
        texts << widget->toolTip();
    // The search did reach the fields: the file's path is there.
    QVERIFY(texts.contains(passwordFile));
    for (const QString &text : qAsConst(texts))
        QVERIFY2(!text.contains(secret), qPrintable(text));

    // Nor is it in what would be saved.
    QSettings saved(m_home.filePath(QStringLiteral("saved.ini")), QSettings::IniFormat);
    dialog.settings().save(saved);
    // QSettings writes lazily, so without sync() the file read below could be missing or empty.
    saved.sync();
    QFile file(saved.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // Finding the path shows that save() did write the login part; the search for the password
    // would otherwise pass on an empty file too.
    QVERIFY(content.contains(passwordFile.toUtf8()));
    QVERIFY(!content.contains(Secret));
}

void tst_MqttDialog::browseFillsTheField_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("caption");
    QTest::newRow("CA file") << "caFileButton" << "caFileEdit" << "CA File";
    QTest::newRow("password file") << "passwordFileButton" << "passwordFileEdit" << "Password File";
}

// Clicks a browse button twice, first choosing a file and then cancelling. setOpenFileFunction()
// takes the place of the real file chooser, which would wait for a user.
void tst_MqttDialog::browseFillsTheField()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, caption);

    MqttDialog dialog;
    MqttSettings s = good();
    // Both files are emptied so that the chooser has no current file to start from. TLS stays on
    // from good(), without which the CA file button would be disabled and its click do nothing.
    s.caFile.clear();
    s.passwordFile.clear();
    dialog.setSettings(s);
    QLineEdit *line = dialog.findChild<QLineEdit *>(field);
    QPushButton *browse = dialog.findChild<QPushButton *>(button);
    QVERIFY(line);
    QVERIFY(browse);

    QStringList asked;
    QString answer = m_home.filePath(QStringLiteral("chosen"));
    // The lambda captures by reference, so changing answer between clicks changes what the chooser
    // returns, and asked and answer must outlive the last click.
    dialog.setOpenFileFunction([&](QWidget *parent, const QString &title, const QString &dir, const QString &) {
        // A wrong parent adds an extra entry to the list, which makes the comparison after the
        // click fail and shows why.
        if (parent != &dialog)
            asked << QStringLiteral("not over the dialog");
        asked << title << dir;
        return answer;
    });

    browse->click();
    // Nothing chosen yet: it starts at home.
    QCOMPARE(asked, (QStringList{caption, m_home.path()}));
    // No file "chosen" was ever written: browsing only fills the field, and whether the file
    // exists is a matter for OK.
    QCOMPARE(line->text(), answer);

    // Cancelled: the field keeps its file, which was where it started.
    asked.clear();
    // An empty string is what Qt's own file dialog returns when it is cancelled.
    answer.clear();
    browse->click();
    QCOMPARE(asked, (QStringList{caption, m_home.filePath(QStringLiteral("chosen"))}));
    QCOMPARE(line->text(), m_home.filePath(QStringLiteral("chosen")));
}

void tst_MqttDialog::screenshot()
{
    const QFont platformFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    // Puts the font back on every way out, including the early return of a failed QVERIFY.
    // Otherwise later tests would run with the changed font.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });

    MqttDialog dialog;
    MqttSettings s;
    s.enabled = true;
    s.host = QStringLiteral("results.local");
    s.raceId = QStringLiteral("club-2024.r3");
    s.fromPoints = QStringLiteral("Pit, Back straight");
    s.tls = true;
    s.user = QStringLiteral("finish-line");
    // The path is only displayed. OK isn't clicked in this test, so the file needn't exist.
    s.passwordFile = QStringLiteral("/home/timer/.config/mqtt-password");
    dialog.setSettings(s);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPixmap picture = dialog.grab();
    QVERIFY(!picture.isNull());
    // The macro comes from the build and must expand to a string literal, as QStringLiteral takes
    // nothing else.
    const QString target = QStringLiteral(ZIRKULO_MQTT_SCREENSHOT_PATH);
    // mkpath() also succeeds when the folder is already there, so the test can be run again.
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(picture.save(target, "PNG"));
}

QTEST_MAIN(tst_MqttDialog)
#include "tst_mqttdialog.moc"
