/*
 * Checks MqttSettings from outside: broker addresses parsed and formatted, the default port, race
 * ids, the password and race key files, and saving to and loading from QSettings. Tests here
 * mostly come in pairs, where a slot ending in _data fills a table and Qt Test runs its partner
 * once per row. Files are written to one temporary directory that lives as long as the test
 * object, so later tests and rows may find files left by earlier ones. initTestCase() has to come
 * first, since it points HOME and the settings paths into that directory. Many messages are
 * compared word for word, so rewording one in MqttSettings means changing it here too.
 */
#include "mqttsettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Qt Test runs the private slots in the order declared and finds the tables by the _data suffix.
// The file helper sits in the plain private section so that it is not taken for a test.
class tst_MqttSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void addressAccepted_data();
    void addressAccepted();
    void addressRefused_data();
    void addressRefused();
    void addressTextParsesBack_data();
    void addressTextParsesBack();
    void defaultPortFollowsTls_data();
    void defaultPortFollowsTls();

    void raceIdAccepted_data();
    void raceIdAccepted();
    void raceIdRefused_data();
    void raceIdRefused();

    void passwordRead_data();
    void passwordRead();
    void passwordRefused_data();
    void passwordRefused();
    void passwordReadableByOthersWarns_data();
    void passwordReadableByOthersWarns();
    void passwordFileIsAFolder();
    void passwordUnreadable();

    void raceKeyRead_data();
    void raceKeyRead();
    void raceKeyRefused_data();
    void raceKeyRefused();
    void raceKeyReadableByOthersWarns();
    void savedAndLoaded();
    void loadedDefaults();

private:
    // Returns the path, or a null string on failure. It cannot use QVERIFY itself, because that
    // macro returns without a value, so callers have to check the result. Race key files are
    // written with it as well.
    QString writePasswordFile(const QString &name, const QByteArray &content,
                              QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Created with the test object and deleted with all its content when that object goes.
    QTemporaryDir home;
};

void tst_MqttSettings::initTestCase()
{
    // When initTestCase() fails, Qt Test runs none of the tests, so nothing goes on to write
    // outside a valid directory.
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    // Affects QSettings objects made after this call, and each format has a path of its own, hence
    // two calls. Settings opened by an explicit file name, as in savedAndLoaded(), do not depend
    // on it.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
}

QString tst_MqttSettings::writePasswordFile(const QString &name, const QByteArray &content,
                                            QFileDevice::Permissions permissions)
{
    const QString path = home.filePath(name);
    QFile file(path);
    // Truncate matters where a name is used again: a shorter password written over a longer one
    // must not keep the old tail.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    // Flushes the content to the file before the code under test opens it by path.
    file.close();
    // Permissions come last, so a test can ask for a file that its owner may not write or even
    // read. Setting them explicitly also makes the result independent of the umask.
    if (!QFile::setPermissions(path, permissions))
        return QString();
    return path;
}

// Port 0 in the last column stands for an address that gave no port. The literals must have the
// column's type, hence int rather than the narrower type of the setting.
void tst_MqttSettings::addressAccepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("name, default port") << "results.local" << "results.local" << 0;
    QTest::newRow("name and port") << "results.local:1884" << "results.local" << 1884;
    QTest::newRow("single label") << "broker" << "broker" << 0;
    // Strict host name rules have no underscore, but local machine names do use it, so it has to
    // pass.
    QTest::newRow("underscore in a local name") << "timing_pc:1883" << "timing_pc" << 1883;
    QTest::newRow("IPv4 and port") << "192.168.1.20:1883" << "192.168.1.20" << 1883;
    // Brackets belong to the text form and not to the host: "[::1]:8883" is stored as "::1" and
    // 8883.
    QTest::newRow("IPv6 in brackets") << "[::1]:8883" << "::1" << 8883;
    QTest::newRow("IPv6, default port") << "[fd00::20]" << "fd00::20" << 0;
    QTest::newRow("spaces around") << "  broker:1883 " << "broker" << 1883;
    // These two rows are the ends of the valid range; ports 0 and 65536 in addressRefused_data()
    // lie one step outside.
    QTest::newRow("lowest port") << "broker:1" << "broker" << 1;
    QTest::newRow("highest port") << "broker:65535" << "broker" << 65535;
}

void tst_MqttSettings::addressAccepted()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    MqttSettings s;
    s.port = 4242; // a port left from before must not survive an address without one
    QString why;
    // On failure the parser's own reason becomes the test's message.
    QVERIFY2(MqttSettings::parseAddress(text, &s, &why), qPrintable(why));
    QCOMPARE(s.host, host);
    QCOMPARE(int(s.port), port);
}

// The second column is the complete reason. It quotes the part at fault, which may be the port,
// the host or the whole text.
void tst_MqttSettings::addressRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    QTest::newRow("empty") << "   "
                           << "No broker given: expected HOST[:PORT], e.g. results.local or 192.168.1.20:1883.";
    // A typed 0 is refused although 0 is what the setting holds for "no port given"; otherwise
    // "broker:0" would silently mean the default port.
    QTest::newRow("port 0") << "broker:0" << "\"0\" is not a port: expected a number from 1 to 65535.";
    QTest::newRow("port too big") << "broker:65536" << "\"65536\" is not a port: expected a number from 1 to 65535.";
    QTest::newRow("empty port") << "broker:" << "\"\" is not a port: expected a number from 1 to 65535.";
    // Conversions such as strtoul read "+80" as 80, so accepting whatever converts would let this
    // through.
    QTest::newRow("plus sign") << "broker:+80" << "\"+80\" is not a port: expected a number from 1 to 65535.";
    QTest::newRow("letters in port") << "broker:18x3" << "\"18x3\" is not a port: expected a number from 1 to 65535.";
    QTest::newRow("no host") << ":1883" << "\":1883\" names no host: expected HOST[:PORT].";
    // Without brackets a colon is ambiguous: split at the last one, "::1" would give the host ":"
    // and port 1.
    QTest::newRow("IPv6 without brackets") << "::1"
                                           << "\"::1\": an IPv6 address goes in brackets, e.g. [::1]:1883.";
    QTest::newRow("unclosed bracket") << "[::1:1883" << "\"[::1:1883\" is not [ADDRESS]:PORT.";
    QTest::newRow("junk after bracket") << "[::1]1883" << "\"[::1]1883\" is not [ADDRESS]:PORT.";
    QTest::newRow("name in brackets") << "[broker]:1883" << "\"broker\" is not an IPv6 address.";
    // inet_aton reads "10.1" as 10.0.0.1. Refusing it keeps a mistyped address from reaching some
    // other machine.
    QTest::newRow("shorthand IPv4") << "10.1:1883" << "\"10.1\" is not a host name or address.";
    // Its characters would all be fine in a host name, so a failed IPv4 address must not get a
    // second chance as a name.
    QTest::newRow("IPv4 out of range") << "192.168.1.256" << "\"192.168.1.256\" is not a host name or address.";
    QTest::newRow("space in name") << "my broker" << "\"my broker\" is not a host name or address.";
    QTest::newRow("URL") << "mqtt://broker:1883" << "\"mqtt://broker:1883\" is a URL: give HOST[:PORT] alone.";
    // The port is split off before the host is judged, so the reason quotes "broker/x" without
    // ":1883". The URL row above quotes the whole text instead.
    QTest::newRow("slash") << "broker/x:1883" << "\"broker/x\" is not a host name or address.";
    QTest::newRow("leading hyphen") << "-broker" << "\"-broker\" is not a host name or address.";
    QTest::newRow("empty label") << "broker..local" << "\"broker..local\" is not a host name or address.";
}

void tst_MqttSettings::addressRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, why);
    MqttSettings s;
    // Values that no row contains, so a partial write shows. In "broker:0" the host is good and
    // the port is not, and still neither may be stored.
    s.host = QStringLiteral("before");
    s.port = 1999;
    QString reason;
    QVERIFY(!MqttSettings::parseAddress(text, &s, &reason));
    QCOMPARE(reason, why);
    QVERIFY(!reason.contains(QLatin1Char('\n')));
    // Refusal changes nothing.
    QCOMPARE(s.host, QStringLiteral("before"));
    QCOMPARE(int(s.port), 1999);
}

void tst_MqttSettings::addressTextParsesBack_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");
    QTest::newRow("name, default port") << "results.local" << 0 << "results.local";
    QTest::newRow("name and port") << "results.local" << 1884 << "results.local:1884";
    QTest::newRow("IPv6 and port") << "fd00::20" << 8883 << "[fd00::20]:8883";
    QTest::newRow("IPv6, default port") << "::1" << 0 << "[::1]";
}

// Goes both ways: the text must be exactly the expected one, and parsing it into a fresh object
// must give the same host and port. For "fd00::20" and 8883 the text is "[fd00::20]:8883"; without
// brackets the parser would refuse it.
void tst_MqttSettings::addressTextParsesBack()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);
    MqttSettings s;
    s.host = host;
    s.port = quint16(port);
    QCOMPARE(s.addressText(), text);
    MqttSettings back;
    QString why;
    QVERIFY2(MqttSettings::parseAddress(s.addressText(), &back, &why), qPrintable(why));
    QCOMPARE(back.host, host);
    QCOMPARE(int(back.port), port);
}

// 1883 and 8883 are the registered ports for MQTT and MQTT over TLS. They apply while the port is
// 0; a given port such as 1884 stays the same with TLS on or off.
void tst_MqttSettings::defaultPortFollowsTls_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("effective");
    QTest::newRow("plain") << 0 << false << 1883;
    QTest::newRow("TLS") << 0 << true << 8883;
    QTest::newRow("given port, plain") << 1884 << false << 1884;
    QTest::newRow("given port, TLS") << 1884 << true << 1884;
}

void tst_MqttSettings::defaultPortFollowsTls()
{
    QFETCH(int, port);
    QFETCH(bool, tls);
    QFETCH(int, effective);
    MqttSettings s;
    s.port = quint16(port);
    s.tls = tls;
    QCOMPARE(int(s.effectivePort()), effective);
}

void tst_MqttSettings::raceIdAccepted_data()
{
    QTest::addColumn<QString>("raceId");
    QTest::newRow("one character") << "a";
    QTest::newRow("all kinds") << "Crit-2026_06.final";
    // The longest id allowed; raceIdRefused_data() has the one with 65.
    QTest::newRow("64 characters") << QString(64, QLatin1Char('x'));
}

void tst_MqttSettings::raceIdAccepted()
{
    QFETCH(QString, raceId);
    // Shown if the test fails: reading "untouched" there means the id was refused without a
    // reason.
    QString why = QStringLiteral("untouched");
    QVERIFY2(MqttSettings::isValidRaceId(raceId, &why), qPrintable(why));
}

void tst_MqttSettings::raceIdRefused_data()
{
    QTest::addColumn<QString>("raceId");
    QTest::addColumn<QString>("why");
    // Shared end of the reasons below, each of which begins with the offending character in
    // quotes.
    const QString chars = QStringLiteral("may not be in a race id: use letters, digits, '.', '_' and '-'.");
    QTest::newRow("empty") << "" << "No race id given.";
    QTest::newRow("65 characters") << QString(65, QLatin1Char('x'))
                                   << "The race id is 65 characters long: at most 64 are allowed.";
    // In MQTT '/' separates topic levels, while '+' and '#' are wildcards in subscriptions, so
    // these characters have a meaning of their own in a topic.
    QTest::newRow("topic separator") << "crit/2026" << "\"/\" " + chars;
    QTest::newRow("single-level wildcard") << "crit+" << "\"+\" " + chars;
    QTest::newRow("multi-level wildcard") << "#" << "\"#\" " + chars;
    QTest::newRow("space") << "crit 2026" << "\" \" " + chars;
    // Letters means ASCII letters: a test with QChar::isLetter() would accept this one. The reason
    // must quote the whole character, not one of its two UTF-8 bytes.
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("crit\xc3\xa9") << QString::fromUtf8("\"\xc3\xa9\" ") + chars;
    // A string of one NUL character is not empty, so the reason must name the character rather
    // than say that no id was given. It is built from QChar because a C string literal would end
    // at the NUL.
    QTest::newRow("NUL") << QString(QChar(0)) << QString(QLatin1Char('"')) + QChar(0) + QStringLiteral("\" ") + chars;
}

void tst_MqttSettings::raceIdRefused()
{
    QFETCH(QString, raceId);
    QFETCH(QString, why);
    QString reason;
    QVERIFY(!MqttSettings::isValidRaceId(raceId, &reason));
    QCOMPARE(reason, why);
}

// The password is the first line without its line end, LF or CR LF. Everything else stays byte for
// byte, including spaces at either end and UTF-8 sequences.
void tst_MqttSettings::passwordRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("no line end") << QByteArray("s3cret") << QByteArray("s3cret");
    QTest::newRow("line end") << QByteArray("s3cret\n") << QByteArray("s3cret");
    QTest::newRow("CR LF") << QByteArray("s3cret\r\n") << QByteArray("s3cret");
    QTest::newRow("first line only") << QByteArray("s3cret\nsecond line\n") << QByteArray("s3cret");
    QTest::newRow("spaces kept") << QByteArray(" pass word \n") << QByteArray(" pass word ");
    QTest::newRow("UTF-8") << QByteArray("p\xc3\xa4ss\n") << QByteArray("p\xc3\xa4ss");
}

void tst_MqttSettings::passwordRead()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, password);
    MqttSettings s;
    s.passwordFile = writePasswordFile(QStringLiteral("password"), content);
    QVERIFY(!s.passwordFile.isEmpty());
    QByteArray out;
    // Success must clear an old reason, because text left here after a true result counts as a
    // warning; see passwordReadableByOthersWarns().
    QString why = QStringLiteral("left from before");
    QVERIFY2(s.readPassword(&out, &why), qPrintable(why));
    QCOMPARE(out, password);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void tst_MqttSettings::passwordRefused_data()
{
    QTest::addColumn<QString>("file");
    // Null and empty differ here: QByteArray() leaves the file missing, while QByteArray("")
    // creates one of zero bytes.
    QTest::addColumn<QByteArray>("content"); // written unless null
    QTest::addColumn<QString>("why");        // %1: the file's path
    QTest::newRow("no file given") << QString() << QByteArray() << "No password file given.";
    QTest::newRow("missing") << "missing" << QByteArray() << "The password file %1 does not exist.";
    QTest::newRow("empty") << "empty" << QByteArray("") << "The password file %1 has no password on its first line.";
    // The search does not move on to a later line: "later" must not be taken as the password.
    QTest::newRow("empty first line") << "blank" << QByteArray("\nlater\n")
                                      << "The password file %1 has no password on its first line.";
    QTest::newRow("CR LF only") << "crlf" << QByteArray("\r\n")
                                << "The password file %1 has no password on its first line.";
}

void tst_MqttSettings::passwordRefused()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    MqttSettings s;
    if (!file.isEmpty()) {
        s.passwordFile = home.filePath(file);
        // Makes sure that "missing" really is missing, whatever ran before.
        QFile::remove(s.passwordFile);
        if (!content.isNull())
            QCOMPARE(writePasswordFile(file, content), s.passwordFile);
    }
    QByteArray out("unchanged");
    QString reason;
    QVERIFY(!s.readPassword(&out, &reason));
    // Calling arg() on a text without %1 prints a runtime warning, so the row without a file is
    // compared as it stands.
    QCOMPARE(reason, why.contains(QLatin1String("%1")) ? why.arg(s.passwordFile) : why);
    QCOMPARE(out, QByteArray("unchanged"));
}

void tst_MqttSettings::passwordReadableByOthersWarns_data()
{
    // The flags travel as int, which needs no registration as a table type, and are cast back in
    // the test.
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("warns");
    const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("owner only") << owner << false;
    QTest::newRow("owner read-only") << int(QFileDevice::ReadOwner) << false;
    // One reading bit for group or others is enough to warn: modes 0640, 0604 and 0644 all do.
    QTest::newRow("group may read") << (owner | int(QFileDevice::ReadGroup)) << true;
    QTest::newRow("others may read") << (owner | int(QFileDevice::ReadOther)) << true;
    QTest::newRow("everybody may read") << (owner | int(QFileDevice::ReadGroup | QFileDevice::ReadOther)) << true;
}

void tst_MqttSettings::passwordReadableByOthersWarns()
{
    QFETCH(int, permissions);
    QFETCH(bool, warns);
    MqttSettings s;
    // The row's name serves as the file name, giving each row its own file. With a shared one, the
    // row after "owner read-only" could not open it for writing unless run by root.
    s.passwordFile = writePasswordFile(QString::fromLatin1(QTest::currentDataTag()), "s3cret\n",
                                       QFileDevice::Permissions(permissions));
    QVERIFY(!s.passwordFile.isEmpty());
    QByteArray out;
    QString why;
    // Open permissions bring a warning, not a refusal: the call returns true and delivers the
    // password.
    QVERIFY(s.readPassword(&out, &why));
    QCOMPARE(out, QByteArray("s3cret"));
    if (warns) {
        QCOMPARE(why, QStringLiteral("Other users may read the password file %1: chmod 600 it.").arg(s.passwordFile));
    } else {
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // The warning names the file, never what is in it.
    QVERIFY(!why.contains(QLatin1String("s3cret")));
}

// A folder does exist, so it needs a reason of its own, apart from that of a missing file.
void tst_MqttSettings::passwordFileIsAFolder()
{
    MqttSettings s;
    s.passwordFile = home.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(s.passwordFile));
    QByteArray out;
    QString why;
    QVERIFY(!s.readPassword(&out, &why));
    QCOMPARE(why, QStringLiteral("The password file %1 is a folder.").arg(s.passwordFile));
}

void tst_MqttSettings::passwordUnreadable()
{
    if (geteuid() == 0)
        QSKIP("root reads a file whatever its permissions");
    MqttSettings s;
    QByteArray out;
    QString why;
    // No permission bits at all, mode 0000. The helper can still fill the file because it changes
    // the mode last.
    s.passwordFile = writePasswordFile(QStringLiteral("locked"), "s3cret\n", QFileDevice::Permissions());
    QVERIFY(!s.passwordFile.isEmpty());
    QVERIFY(!s.readPassword(&out, &why));
    // Just the start is pinned; the text after the colon may differ between systems.
    QVERIFY2(why.startsWith(QStringLiteral("Cannot read the password file %1: ").arg(s.passwordFile)), qPrintable(why));
}

void tst_MqttSettings::savedAndLoaded()
{
    const QString path = home.filePath(QStringLiteral("saved.ini"));
    // The switches and the port differ from the values in loadedDefaults(), so a field that is not
    // saved or not loaded cannot pass by chance.
    MqttSettings s;
    s.enabled = true;
    s.publish = false;
    // The comma is deliberate: an INI value with a bare comma is read back as a list, and this
    // must return as one string.
    s.fromPoints = QStringLiteral("Start,Split 2");
    s.host = QStringLiteral("fd00::20");
    s.port = 8884;
    s.tls = true;
    s.caFile = QStringLiteral("/etc/zirkulo/ca.crt");
    s.user = QStringLiteral("finish-line");
    s.passwordFile = writePasswordFile(QStringLiteral("password"), "pa55-not-in-settings\n");
    s.raceId = QStringLiteral("crit-2026");
    s.raceKeyFile = writePasswordFile(QStringLiteral("race.key"), "race-key-not-in-settings\n");
    {
        // The inner scope destroys this object, which writes pending changes to disk before the
        // file is read again below.
        QSettings settings(path, QSettings::IniFormat);
        s.save(settings);
    }

    QSettings settings(path, QSettings::IniFormat);
    const MqttSettings back = MqttSettings::load(settings);
    QCOMPARE(back.enabled, true);
    QCOMPARE(back.publish, false);
    QCOMPARE(back.fromPoints, s.fromPoints);
    QCOMPARE(back.host, s.host);
    QCOMPARE(int(back.port), 8884);
    QCOMPARE(back.tls, true);
    QCOMPARE(back.caFile, s.caFile);
    QCOMPARE(back.user, s.user);
    QCOMPARE(back.passwordFile, s.passwordFile);
    QCOMPARE(back.raceId, s.raceId);
    QCOMPARE(back.raceKeyFile, s.raceKeyFile);

    // Other parts of the program read these keys by name.
    settings.beginGroup(QStringLiteral("Mqtt"));
    // childKeys() promises no order, hence the sort. The whole list is compared, so adding,
    // renaming or dropping a key fails here until the list is updated.
    QStringList keys = settings.childKeys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"CaFile", "Enabled", "FromPoints", "Host", "PasswordFile", "Port", "Publish", "Race",
                                "RaceKeyFile", "Tls", "User"}));
    QCOMPARE(settings.value(QStringLiteral("Race")).toString(), QStringLiteral("crit-2026"));
    settings.endGroup();

    // Only the path is stored, never what the file holds.
    QFile file(path);
    // Reads the raw bytes instead of going through QSettings, so a secret would be found in any
    // group or under any key.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QVERIFY(!saved.contains("pa55-not-in-settings"));
    QVERIFY(!saved.contains("race-key-not-in-settings"));
}

void tst_MqttSettings::raceKeyRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("key");
    const QByteArray text("0123456789abcdef0123456789abcdef");
    QTest::newRow("no line end") << text << text;
    QTest::newRow("line end") << text + '\n' << text;
    QTest::newRow("CR LF") << text + "\r\n" << text;
    // Every line counts: a key is the file, not its first line.
    QTest::newRow("two lines") << QByteArray("first line of it\nsecond\n") << QByteArray("first line of it\nsecond");
    // The bytes are made by a formula so that runs repeat. They start with 10, a line feed, and
    // have 13, a carriage return, at index 7; a reader that trims the front or stops at a line end
    // would fail.
    QByteArray binary;
    for (int i = 0; i < 32; ++i)
        binary += char((i * 37 + 10) % 256);
    // With this formula the last byte is (31 * 37 + 10) % 256 = 133, so the key is all 32 bytes.
    // The other branch keeps the row right if the formula changes to end in a line feed.
    QTest::newRow("random bytes") << binary << (binary.endsWith('\n') ? binary.chopped(1) : binary);
    // 16 bytes is the lower limit and is itself allowed.
    QTest::newRow("exactly the shortest") << QByteArray(16, 'k') << QByteArray(16, 'k');
}

void tst_MqttSettings::raceKeyRead()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, key);
    MqttSettings s;
    s.raceKeyFile = writePasswordFile(QStringLiteral("race.key"), content);
    QVERIFY(!s.raceKeyFile.isEmpty());
    QByteArray out;
    QString why = QStringLiteral("left from before");
    QVERIFY2(s.readRaceKey(&out, &why), qPrintable(why));
    QCOMPARE(out, key);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void tst_MqttSettings::raceKeyRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // written unless null
    // Compared as a beginning, so the reason may go on after it, for instance with advice.
    QTest::addColumn<QString>("start");      // of the reason; %1: the file's path
    QTest::newRow("no file given") << QString() << QByteArray() << "No race key file given.";
    QTest::newRow("missing") << "missing.key" << QByteArray() << "The race key file %1 does not exist.";
    QTest::newRow("empty") << "empty.key" << QByteArray("") << "The race key in %1 is shorter than 16 bytes";
    // The file has 16 bytes but the key has 15, since the length is taken after the line end is
    // removed.
    QTest::newRow("too short") << "short.key" << QByteArray("fifteen bytes..\n")
                               << "The race key in %1 is shorter than 16 bytes";
    QTest::newRow("too large") << "large.key" << QByteArray(5000, 'k')
                               << "The race key file %1 is larger than 4096 bytes";
}

void tst_MqttSettings::raceKeyRefused()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, start);
    MqttSettings s;
    if (!file.isEmpty()) {
        s.raceKeyFile = home.filePath(file);
        QFile::remove(s.raceKeyFile);
        if (!content.isNull())
            QCOMPARE(writePasswordFile(file, content), s.raceKeyFile);
    }
    QByteArray out("unchanged");
    QString reason;
    QVERIFY(!s.readRaceKey(&out, &reason));
    const QString expected = start.contains(QLatin1String("%1")) ? start.arg(s.raceKeyFile) : start;
    QVERIFY2(reason.startsWith(expected), qPrintable(reason));
    // A refused key must not leave part of itself in the caller's buffer.
    QCOMPARE(out, QByteArray("unchanged"));
    // The reason must not repeat the key. Empty content is left out because every string contains
    // the empty one; trimming lets the search match a key quoted without its line end.
    if (!content.isEmpty())
        QVERIFY(!reason.contains(QString::fromLatin1(content.trimmed())));
}

// Same rule as for the password file: the key is delivered, and the warning names the file and the
// remedy.
void tst_MqttSettings::raceKeyReadableByOthersWarns()
{
    MqttSettings s;
    s.raceKeyFile = writePasswordFile(QStringLiteral("shared.key"), "0123456789abcdef0123\n",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QByteArray out;
    QString why;
    QVERIFY(s.readRaceKey(&out, &why));
    QCOMPARE(out, QByteArray("0123456789abcdef0123"));
    QCOMPARE(why, QStringLiteral("Other users may read the race key file %1: chmod 600 it.").arg(s.raceKeyFile));
}

void tst_MqttSettings::loadedDefaults()
{
    // No test writes this file, and QSettings treats a missing one as having no keys, so load()
    // has to fall back to its defaults throughout.
    QSettings settings(home.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
    const MqttSettings s = MqttSettings::load(settings);
    QCOMPARE(s.enabled, false);
    // The one switch that starts on, so load() must pass true as the fallback; a missing key
    // converted to bool would give false.
    QCOMPARE(s.publish, true);
    QVERIFY(s.fromPoints.isEmpty());
    QVERIFY(s.host.isEmpty());
    QCOMPARE(int(s.port), 0);
    QCOMPARE(s.tls, false);
    // Port 0 without TLS comes out as 1883.
    QCOMPARE(int(s.effectivePort()), 1883);
}

// Runs the tests without creating an application object, as nothing here needs an event loop. The
// moc output is included after it because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_APPLESS_MAIN(tst_MqttSettings)
#include "tst_mqttsettings.moc"
