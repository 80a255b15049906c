/*
 * Runs the zirkulo-reader program as a separate process against a simulated reader and judges it
 * by what a user sees: exit code, output, error lines and the files it leaves. The simulator
 * writes a ground truth of the passages it sent; the tests put that through a lap rule of their
 * own and compare the outcome with exports, results and journals. A typical test starts the
 * simulator, runs the program on its address, stops the simulator and then loads the truth. Exit
 * codes are 0 for success, 1 for something that failed while working and 2 for a wrong command
 * line.
 */
#include "qkwoglobal.h"
#include "qkwosimframes.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimlaprule.h"
#include "raceresults.h"
#include "readerprocess.h"
#include "simserverthread.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// A race folder's journal as written, one JSON object per line.
QVector<QJsonObject> journalLines(const QString &folder)
{
    // A file that cannot be opened gives an empty list. The piece after the last newline is empty
    // and is skipped, while a line that is not JSON stays in as an empty object, so that later
    // lines keep their place in the list.
    QVector<QJsonObject> lines;
    QFile file(folder + QStringLiteral("/journal.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

// Adds up the reads of the passages in a ground truth. Tests that expect one output line for each
// read compare their line count with this sum; no passages give 0.
int totalReads(const QVector<QkwoSimPassage> &passages)
{
    int reads = 0;
    for (const QkwoSimPassage &p : passages)
        reads += p.reads;
    return reads;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and before a test its _data
// partner, which fills the table the test then runs through row by row. A failed QVERIFY or
// QCOMPARE returns from the function at once, which is why clean-up is left to scope guards and
// destructors. Tests share the folder m_dir and one recorded race.
class tst_ZirkuloReader : public QObject
{
    Q_OBJECT

private slots:
    void badArguments_data();
    void badArguments();
    void help_data();
    void help();
    void unreachableDevice_data();
    void unreachableDevice();
    void serialPortNotAllowed();
    void silentReader();
    void readerRefuses_data();
    void readerRefuses();
    void ports();
    void info();
    void infoEscapesControlCharacters();
    void singleInventory_data();
    void singleInventory();
    void inventoryPrintsEveryRead();
    void inventoryStopsOnSignal_data();
    void inventoryStopsOnSignal();
    void lapsMatchTheLapRule_data();
    void lapsMatchTheLapRule();
    void lapsStopOnSignal();
    void lapsInTwoWaves();
    void lapsTakeTypedEntries();
    void lapsByFitMatchTheCrossings_data();
    void lapsByFitMatchTheCrossings();
    void lapsOfTwoReadersAtOneLine();
    void antennaPointTakesItsReads();
    void lapsExportNotWritable();
    void lapsOutputNotWritable_data();
    void lapsOutputNotWritable();
    void lapsFailedStartLeavesNoExport_data();
    void lapsFailedStartLeavesNoExport();
    void lapsExportDeviceFull();
    void lapsExportCatchesUp();
    void raceJournalled();
    void replayGivesTheLapRule_data();
    void replayGivesTheLapRule();
    void replayWithRaceLength();
    void replayExportInLocalTime_data();
    void replayExportInLocalTime();
    void resumeAfterKill();
    void damagedJournalRefused_data();
    void damagedJournalRefused();
    void damagedLinesSkippedOnRequest();
    void secondWriterRefused();
    void badStartListRefused_data();
    void badStartListRefused();
    void unreadableStartListRefused_data();
    void unreadableStartListRefused();
    void readsWithoutTagIdIgnored_data();
    void readsWithoutTagIdIgnored();
    void tagMemoryRoundTrip();
    void passwordMaskedInTraces_data();
    void passwordMaskedInTraces();
    void reservedBankMaskedInTraces();
    void set_data();
    void set();

private:
    // One journalled race against the simulator, shared by the tests that
    // replay it; false when it could not be run.
    bool journalledRace();

    // One temporary folder for all tests, removed with the test object. Since nothing is cleared
    // between tests, every test needs file names of its own; a reused export would be appended to.
    QTemporaryDir m_dir;
    // Set before the race is attempted, so that a failed attempt is not repeated by the next test
    // that asks for it.
    bool m_raceRun = false;
    // What the recorded race printed and how it ended. It holds nothing of use until
    // journalledRace() has been called.
    Run m_race;
    // The race folder with the journal. Tests that replay it must leave it alone;
    // damagedLinesSkippedOnRequest() works on a changed copy for that reason.
    QString m_raceDir;
    // The simulator's record of the same race, from which the expected laps are worked out for
    // whatever lost, ignore and minimum lap a replay uses.
    QString m_raceTruth;
};

void tst_ZirkuloReader::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Text that must not show in the message (a password).
    QTest::addColumn<QString>("secret");

    // Never contacted: every line below must fail before the device is used.
    const QString d = QStringLiteral("tcp:127.0.0.1:9");
    // A complete place in a tag's memory for read-tag and write-tag. What is missing is the count
    // or the data, so a row adds that along with its one mistake.
    const QStringList tag{"--tag", TagA, "--bank", "user", "--address", "0"};

    QTest::newRow("no command") << QStringList() << QString();
    QTest::newRow("unknown command") << QStringList{"inspect", d} << QString();
    QTest::newRow("ports: argument") << QStringList{"ports", "now"} << QString();
    QTest::newRow("ports: unknown option") << QStringList{"ports", "--all"} << QString();

    QTest::newRow("info: no device") << QStringList{"info"} << QString();
    QTest::newRow("info: unknown device kind") << QStringList{"info", "com3"} << QString();
    QTest::newRow("info: tcp without host") << QStringList{"info", "tcp:"} << QString();
    QTest::newRow("info: tcp port 0") << QStringList{"info", "tcp:127.0.0.1:0"} << QString();
    QTest::newRow("info: tcp port too big") << QStringList{"info", "tcp:127.0.0.1:70000"} << QString();
    QTest::newRow("info: tcp port not a number") << QStringList{"info", "tcp:127.0.0.1:http"} << QString();
    QTest::newRow("info: bare IPv6") << QStringList{"info", "tcp:::1:4001"} << QString();
    QTest::newRow("info: serial without path") << QStringList{"info", "serial:"} << QString();
    QTest::newRow("info: extra argument") << QStringList{"info", d, "more"} << QString();
    QTest::newRow("info: unknown option") << QStringList{"info", d, "--verbose"} << QString();
    QTest::newRow("info: bad trace level") << QStringList{"info", d, "--trace", "loud"} << QString();

    QTest::newRow("inventory: single and seconds") << QStringList{"inventory", d, "--single", "--seconds", "2"}
                                                   << QString();
    QTest::newRow("inventory: zero seconds") << QStringList{"inventory", d, "--seconds", "0"} << QString();
    QTest::newRow("inventory: seconds not a number") << QStringList{"inventory", d, "--seconds", "soon"}
                                                     << QString();
    QTest::newRow("inventory: unknown format") << QStringList{"inventory", d, "--format", "xml"} << QString();
    QTest::newRow("inventory: no device") << QStringList{"inventory", "--single"} << QString();

    // A valid laps command. A row that appends an option to it therefore fails because of that
    // option alone and not for something left out. Rows about a missing or wrong basic option
    // spell out their own list instead.
    const QStringList laps{"laps", d, "--lost", "1", "--ignore", "1", "--export", m_dir.filePath("laps.csv")};
    QTest::newRow("laps: no lost") << QStringList{"laps", d, "--ignore", "1", "--export", "x.csv"} << QString();
    QTest::newRow("laps: no ignore") << QStringList{"laps", d, "--lost", "1", "--export", "x.csv"} << QString();
    QTest::newRow("laps: no export") << QStringList{"laps", d, "--lost", "1", "--ignore", "1"} << QString();
    QTest::newRow("laps: lost 0") << QStringList{"laps", d, "--lost", "0", "--ignore", "1", "--export", "x.csv"}
                                  << QString();
    QTest::newRow("laps: ignore not a number")
        << QStringList{"laps", d, "--lost", "1", "--ignore", "1.5", "--export", "x.csv"} << QString();
    QTest::newRow("laps: refresh too fast") << laps + QStringList{"--refresh", "10"} << QString();
    QTest::newRow("laps: negative seconds") << laps + QStringList{"--seconds=-3"} << QString();
    QTest::newRow("laps: attenuation too big") << laps + QStringList{"--attenuation", "70000"} << QString();
    QTest::newRow("laps: journal and resume")
        << laps + QStringList{"--journal", m_dir.filePath("j1"), "--resume", m_dir.filePath("j1")} << QString();
    QTest::newRow("laps: skip-damaged without resume") << laps + QStringList{"--skip-damaged"} << QString();
    // A resumed race takes its limits from the journal, so --lost next to --resume is a
    // contradiction and not a way to change them.
    QTest::newRow("laps: resume with lost")
        << QStringList{"laps", d, "--resume", m_dir.filePath("j1"), "--lost", "1", "--export", "x.csv"} << QString();
    QTest::newRow("laps: passage unknown") << laps + QStringList{"--passage", "last"} << QString();
    QTest::newRow("laps: min-lap negative") << laps + QStringList{"--min-lap=-1"} << QString();
    QTest::newRow("laps: min-lap not a number") << laps + QStringList{"--min-lap", "1e3"} << QString();
    QTest::newRow("laps: antenna point without antenna") << laps + QStringList{"--antenna-point", "Pit:split"}
                                                         << QString();
    QTest::newRow("laps: antenna point too big") << laps + QStringList{"--antenna-point", "256=Pit"} << QString();
    QTest::newRow("laps: antenna point bad name") << laps + QStringList{"--antenna-point", "2=Pit/2"} << QString();
    // The replay rows name folders that do not exist. The exit code of 2 shows that the options
    // are looked at before the folder is, since a missing journal would give 1.
    QTest::newRow("replay: no folder") << QStringList{"replay"} << QString();
    QTest::newRow("replay: two folders") << QStringList{"replay", "a", "b"} << QString();
    QTest::newRow("replay: lost not a number") << QStringList{"replay", "a", "--lost", "soon"} << QString();
    QTest::newRow("replay: passage unknown") << QStringList{"replay", "a", "--passage", "best"} << QString();

    QTest::newRow("read-tag: no tag") << QStringList{"read-tag", d, "--bank", "user", "--address", "0", "--count",
                                                     "1"}
                                      << QString();
    QTest::newRow("read-tag: tag not hex") << QStringList{"read-tag", d, "--tag", "XY-01", "--bank", "user",
                                                          "--address", "0", "--count", "1"}
                                           << QString();
    QTest::newRow("read-tag: bank 4") << QStringList{"read-tag", d, "--tag", TagA, "--bank", "4", "--address", "0",
                                                     "--count", "1"}
                                      << QString();
    QTest::newRow("read-tag: unknown bank name") << QStringList{"read-tag", d, "--tag", TagA, "--bank", "flash",
                                                                "--address", "0", "--count", "1"}
                                                 << QString();
    QTest::newRow("read-tag: address too big") << QStringList{"read-tag", d, "--tag", TagA, "--bank", "user",
                                                              "--address", "65536", "--count", "1"}
                                               << QString();
    QTest::newRow("read-tag: no count") << QStringList{"read-tag", d} + tag << QString();
    QTest::newRow("read-tag: count 0") << QStringList{"read-tag", d} + tag + QStringList{"--count", "0"}
                                       << QString();
    // An access password has eight hex digits, as c0ffee42 has; six are too few. The rejected text
    // is still likely to be most of a real password, so the message must not quote it. Rows that
    // carry a secret name it in the last column.
    QTest::newRow("read-tag: short password")
        << QStringList{"read-tag", d} + tag + QStringList{"--count", "1", "--password", "c0ffee"}
        << QStringLiteral("c0ffee");
    QTest::newRow("read-tag: password not hex")
        << QStringList{"read-tag", d} + tag + QStringList{"--count", "1", "--password", "opensesame"}
        << QStringLiteral("opensesame");

    QTest::newRow("write-tag: no data") << QStringList{"write-tag", d} + tag << QString();
    QTest::newRow("write-tag: half a word") << QStringList{"write-tag", d} + tag + QStringList{"--data", "123456"}
                                            << QString();
    QTest::newRow("write-tag: odd digits") << QStringList{"write-tag", d} + tag + QStringList{"--data", "12345"}
                                           << QString();
    QTest::newRow("write-tag: password twice")
        << QStringList{"write-tag", d} + tag
               + QStringList{"--data", "1234", "--password", "c0ffee42", "--password-file", m_dir.filePath("pw")}
        << QStringLiteral("c0ffee42");
    // A password file that cannot be read counts as a wrong command line with exit code 2, whereas
    // a start list that cannot be read gives 1.
    QTest::newRow("write-tag: password file missing")
        << QStringList{"write-tag", d} + tag + QStringList{"--data", "1234", "--password-file", m_dir.filePath("none")}
        << QString();
    QTest::newRow("write-tag: long password")
        << QStringList{"write-tag", d} + tag + QStringList{"--data", "1234", "--password", "c0ffee4217"}
        << QStringLiteral("c0ffee4217");

    QTest::newRow("set: nothing to set") << QStringList{"set", d} << QString();
    QTest::newRow("set: no value") << QStringList{"set", d, "attenuation"} << QString();
    QTest::newRow("set: unknown property") << QStringList{"set", d, "colour", "red"} << QString();
    QTest::newRow("set: attenuation not a number") << QStringList{"set", d, "attenuation", "max"} << QString();
    QTest::newRow("set: heartbeat word") << QStringList{"set", d, "heartbeat", "fast"} << QString();
    // U+2713 has no place in Latin-1. The name must be refused as it is, not sent with some
    // substitute character.
    QTest::newRow("set: name beyond Latin-1") << QStringList{"set", d, "name", QStringLiteral("Ziel \u2713")}
                                              << QString();
    QTest::newRow("set: antenna power maybe") << QStringList{"set", d, "antenna-power", "maybe"} << QString();
    QTest::newRow("set: extra argument") << QStringList{"set", d, "name", "A", "B"} << QString();
}

void tst_ZirkuloReader::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, secret);
    const Run run = runReader(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    // The message is exactly one line with the program's name in front, and standard output stays
    // empty, so that a script reading the output does not take an error for data.
    QVERIFY2(run.err.startsWith("zirkulo-reader: "), run.err.constData());
    QVERIFY(run.err.endsWith('\n'));
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.out.isEmpty());
    // The error text is lowered before the search, because a message might repeat the password in
    // upper case. The secrets in the table are written in lower case to suit.
    if (!secret.isEmpty())
        QVERIFY2(!run.err.toLower().contains(secret.toLatin1()), run.err.constData());
}

void tst_ZirkuloReader::help_data()
{
    // The usage column is compared with the start of the help text, the mentions with any place in
    // it. An empty list of mentions, as for ports, checks just the usage line.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QStringList>("mentions");

    QTest::newRow("overview") << QStringList{"--help"} << "Usage: zirkulo-reader COMMAND"
                              << QStringList{"ports", "info", "inventory", "laps", "read-tag", "write-tag", "set"};
    QTest::newRow("ports") << QStringList{"ports", "--help"} << "Usage: zirkulo-reader ports" << QStringList{};
    QTest::newRow("info") << QStringList{"info", "--help"} << "Usage: zirkulo-reader info [options] DEVICE"
                          << QStringList{"tcp:HOST[:PORT]", "serial:PATH", "usb", "--trace"};
    QTest::newRow("inventory") << QStringList{"inventory", "-h"} << "Usage: zirkulo-reader inventory"
                               << QStringList{"--single", "--seconds", "--format"};
    QTest::newRow("laps") << QStringList{"laps", "--help"} << "Usage: zirkulo-reader laps"
                          << QStringList{"--lost", "--ignore", "--export", "--seconds", "--refresh", "--skip-damaged",
                                         "--start-list", "Windows-1252"};
    QTest::newRow("replay") << QStringList{"replay", "--help"} << "Usage: zirkulo-reader replay"
                            << QStringList{"--skip-damaged", "--start-list", "--export", "--results"};
    // The start list's columns, which a refused list's message points to.
    QTest::newRow("laps: start list") << QStringList{"laps", "--help"} << "Usage: zirkulo-reader laps"
                                      << QStringList{"--start-list FILE: CSV", "tag", "bib", "name", "category",
                                                     "Tag;Bib;Name;Category"};
    QTest::newRow("replay: start list") << QStringList{"replay", "--help"} << "Usage: zirkulo-reader replay"
                                        << QStringList{"--start-list FILE: CSV", "Tag;Bib;Name;Category"};
    QTest::newRow("read-tag") << QStringList{"read-tag", "--help"} << "Usage: zirkulo-reader read-tag"
                              << QStringList{"--tag", "--bank", "--address", "--count", "--password"};
    QTest::newRow("write-tag") << QStringList{"write-tag", "--help"} << "Usage: zirkulo-reader write-tag"
                               << QStringList{"--tag", "--bank", "--address", "--data", "--password"};
    QTest::newRow("set") << QStringList{"set", "--help"} << "Usage: zirkulo-reader set [options] DEVICE PROPERTY VALUE"
                         << QStringList{"attenuation", "heartbeat", "name", "location"};
}

void tst_ZirkuloReader::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    QFETCH(QStringList, mentions);
    const Run run = runReader(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // Help that was asked for goes to standard output with exit code 0; standard error belongs to
    // mistakes.
    QVERIFY(run.err.isEmpty());
    const QString out = QString::fromUtf8(run.out);
    QVERIFY2(out.startsWith(usage), qPrintable(out));
    for (const QString &word : mentions)
        QVERIFY2(out.contains(word), qPrintable(word));
}

void tst_ZirkuloReader::unreachableDevice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("step");

    // Two ways for a device to be out of reach: a local port nobody listens on, which refuses the
    // connection right away, and a path in the test folder where no file exists. Neither needs
    // hardware or a long wait.
    const QString closed = QStringLiteral("tcp:127.0.0.1:%1").arg(closedPort());
    const QString missing = QStringLiteral("serial:") + m_dir.filePath(QStringLiteral("no-such-port"));
    QTest::newRow("info, closed port") << QStringList{"info", closed} << "could not connect";
    QTest::newRow("inventory, closed port") << QStringList{"inventory", closed, "--single"} << "could not connect";
    QTest::newRow("laps, closed port") << QStringList{"laps", closed, "--lost", "1", "--ignore", "1", "--export",
                                                      m_dir.filePath("unreached.csv")}
                                       << "could not connect";
    QTest::newRow("set, closed port") << QStringList{"set", closed, "name", "x"} << "could not connect";
    QTest::newRow("info, missing serial port") << QStringList{"info", missing}
                                               << "could not open the port: No such file or directory";
    QTest::newRow("read-tag, missing serial port")
        << QStringList{"read-tag", missing, "--tag", TagA, "--bank", "user", "--address", "0", "--count", "1"}
        << "could not open";
}

void tst_ZirkuloReader::unreachableDevice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, step);
    const Run run = runReader(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    // The expected text is built from the second argument, so each row must have the device there,
    // right after the command. The step then says what was being attempted.
    const QString prefix = QStringLiteral("zirkulo-reader: %1: %2").arg(arguments.at(1), step);
    QVERIFY2(run.err.startsWith(prefix.toUtf8()), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.out.isEmpty());
}

void tst_ZirkuloReader::serialPortNotAllowed()
{
    // A terminal the user may not open, as a reader's port is to a user
    // without the udev rule or the dialout group.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // The pseudo terminal's slave side has a path in the file system and can be opened like a
    // serial port. openpty() writes that path into name, which the rest of the test uses as the
    // port.
    QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
    // Declared right after the terminal is opened, so that both ends are closed on each way out,
    // including QSKIP and a failed check.
    const auto closePty = qScopeGuard([&] {
        ::close(slave);
        ::close(master);
    });
    const QString port = QString::fromLocal8Bit(name);
    // Owner access alone is left on. When the test runs as root the owner is root, so the user the
    // program is switched to below finds the port closed to it.
    QVERIFY(::chmod(name, 0600) == 0);
    QString program = Reader;
    QStringList arguments{"info", QStringLiteral("serial:") + port};
    if (::geteuid() == 0) {
        // Root opens anything: the reader runs as nobody instead.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("running as root without setpriv to run as another user");
        // User and group 65534 own nothing here, and --clear-groups drops the supplementary
        // groups, one of which might otherwise still grant access. The program and its arguments
        // move behind setpriv's own options.
        arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", Reader} + arguments;
        program = setpriv;
    } else {
        // An ordinary user owns the terminal just opened, so removing the others' rights would not
        // be enough. Mode 0 shuts out the owner as well.
        QVERIFY(::chmod(name, 0) == 0);
    }
    // Started directly rather than through runReader(), because the program to run may be setpriv.
    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(Patience));
    QCOMPARE(process.exitCode(), 1);
    const QStringList errors = linesOf(process.readAllStandardError());
    QCOMPARE(errors.size(), 1);
    const QString error = errors.first();
    QVERIFY2(error.startsWith(QStringLiteral("zirkulo-reader: serial:%1: could not open the port: Permission denied")
                                  .arg(port)),
             qPrintable(error));
    // What to do about it: the rule the package installs, or the group.
    QVERIFY2(error.contains(QLatin1String("60-zirkulo-reader.rules")), qPrintable(error));
    // The error is one line in total, so the reason and both remedies have to stand together in
    // it.
    QVERIFY2(error.contains(QLatin1String("dialout")), qPrintable(error));
}

void tst_ZirkuloReader::silentReader()
{
    // Connections complete in the kernel's backlog while nobody accepts or
    // answers: a device that is there but is no reader.
    QTcpServer silent;
    // Port 0 lets the system pick a free one, which serverPort() then tells. The connection
    // succeeds, so the message must be about the missing identification and not about connecting.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const QString device = QStringLiteral("tcp:127.0.0.1:%1").arg(silent.serverPort());
    const Run run = runReader({"info", device});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QStringLiteral("zirkulo-reader: %1: reader did not identify itself\n").arg(device).toUtf8());
    QVERIFY(run.out.isEmpty());
}

void tst_ZirkuloReader::readerRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("step");

    // The simulator in this test is started with a maximum of 19, so 20 is the first value it
    // turns down. The program passes the value on and reports the reader's refusal with exit code
    // 1, unlike a value that is not a number, which is refused with 2.
    QTest::newRow("attenuation above the maximum") << QStringList{"set", "attenuation", "20"}
                                                   << "could not set attenuation";
    // The write is well formed, so it is the reader that has to refuse it: the tag is known and
    // the data is one whole word.
    QTest::newRow("write into the TID") << QStringList{"write-tag", "--tag", TagA, "--bank", "tid", "--address", "0",
                                                       "--data", "0000"}
                                        << "could not write tag " + TagA;
    QTest::newRow("read an unknown tag") << QStringList{"read-tag", "--tag", "30-08-AB-99", "--bank", "epc",
                                                        "--address", "2", "--count", "2"}
                                         << "could not read tag 30-08-AB-99";
}

void tst_ZirkuloReader::readerRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, step);
    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption, "--max-attenuation", "19"}));
    // The port is not known until the simulator has started, so the table leaves the device out.
    // Inserting it at position 1 turns "set attenuation 20" into "set DEVICE attenuation 20".
    arguments.insert(1, sim.device());
    const Run run = runReader(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    const QString prefix = QStringLiteral("zirkulo-reader: %1: %2").arg(sim.device(), step);
    QVERIFY2(run.err.startsWith(prefix.toUtf8()), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.out.isEmpty());
}

void tst_ZirkuloReader::ports()
{
    const Run run = runReader({"ports"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    // What ports the machine has is not ours to know; their lines' form is.
    for (const QString &line : linesOf(run.out)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // Four fields parted by tabs, with a dash where there is nothing to say. A machine without
        // serial ports prints no lines, and the loop then checks nothing.
        QCOMPARE(fields.size(), 4);
        QVERIFY2(fields.at(0).startsWith(QLatin1String("serial:")), qPrintable(line));
        QVERIFY2(QRegularExpression(QStringLiteral("^([0-9a-f]{4}:[0-9a-f]{4}|-)$")).match(fields.at(1)).hasMatch(),
                 qPrintable(line));
        QVERIFY2(fields.at(2) == QLatin1String("reader") || fields.at(2) == QLatin1String("-"), qPrintable(line));
        // Compares two yes-or-no answers, so it fails both ways: a port marked as a reader with
        // other ids, and a port with the reader's ids that is not marked.
        QCOMPARE(fields.at(2) == QLatin1String("reader"), fields.at(1) == QLatin1String("1325:c02a"));
    }
}

void tst_ZirkuloReader::info()
{
    SimulatedReader sim;
    // Values that differ from the simulator's defaults where possible, so that a field that shows
    // up right cannot have come from a default.
    QVERIFY(sim.start({"--reader-id", "00c0ffee", "--name", "Bench 7", "--location", "Hall B", "--antennas", "2",
                       "--type", "tov-kx2", "--max-attenuation", "19"}));
    const Run run = runReader({"info", sim.device()});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    const QHash<QString, QString> f = fieldsOf(run.out);
    QCOMPARE(f.value("Device"), sim.device());
    QCOMPARE(f.value("Serial number"), QStringLiteral("00-c0-ff-ee"));
    QCOMPARE(f.value("Reader id"), QStringLiteral("0x00c0ffee"));
    // The model's wording in front is left open; the type number in brackets is what must be
    // right.
    QVERIFY2(f.value("Reader type").endsWith(QLatin1String("(0x82000000)")), qPrintable(f.value("Reader type")));
    QCOMPARE(f.value("Family"), QStringLiteral("Tov"));
    QVERIFY(f.value("Signature").contains(QLatin1String("00-c0-ff-ee")));
    QCOMPARE(f.value("Name"), QStringLiteral("Bench 7"));
    QCOMPARE(f.value("Location"), QStringLiteral("Hall B"));
    QCOMPARE(f.value("Antennas"), QStringLiteral("2"));
    QCOMPARE(f.value("System"), QStringLiteral("Firmware"));
    QCOMPARE(f.value("Attenuation"), QStringLiteral("0 (max 19)"));
    // These depend on the simulator's defaults. It is enough that they are present and not blank,
    // and the key is printed if one is not.
    for (const char *key : {"Hardware revision", "Software revision", "Bootloader revision", "Family setting"})
        QVERIFY2(!f.value(key).isEmpty(), key);
}

// A reader's name and location reach the terminal as visible escapes, in
// the output and in the trace lines that quote them: no control sequence (a
// title change, a cleared screen) and no forged line.
void tst_ZirkuloReader::infoEscapesControlCharacters()
{
    // The name tries three things at once: an escape sequence that sets the terminal's title, a
    // bell that ends it, and a line break followed by what looks like another line of the output.
    const QString name = QStringLiteral("Gate\x1b]0;owned\x07\r\nSerial number: forged");
    // Tab, delete and two control characters from the range U+0080 to U+009F, one of which starts
    // a terminal sequence by itself. The u with two dots is an ordinary letter beyond ASCII and
    // has to come through unchanged.
    const QString location = QStringLiteral("Hall\tB\x7f\u0085\u009b2J S\u00fcd");
    SimulatedReader sim;
    QVERIFY(sim.start({"--reader-id", "00c0ffee", "--name", name, "--location", location}));
    const Run run = runReader({"info", sim.device(), "--trace", "7"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // Both streams are checked, since the trace on standard error quotes the name too. It is
    // decoded first: in raw UTF-8 the bytes 0x80 to 0x9f also occur inside harmless letters.
    for (const QByteArray &stream : {run.out, run.err}) {
        const QString text = QString::fromUtf8(stream);
        for (const QChar c : text) {
            const ushort u = c.unicode();
            // Allowed are the newline that ends a line and whatever lies outside the two control
            // ranges and delete. U+00FC passes, U+009B does not, and a tab counts as a failure as
            // well.
            QVERIFY2(u == '\n' || (u >= 0x20 && u != 0x7f && (u < 0x80 || u > 0x9f)),
                     qPrintable(QStringLiteral("U+%1 in: %2").arg(u, 4, 16, QLatin1Char('0')).arg(text)));
        }
    }
    // The backslashes are doubled, so these are visible characters: \e for the escape, \a for the
    // bell, \r\n for the line break.
    const QString escapedName = QStringLiteral("Gate\\e]0;owned\\a\\r\\nSerial number: forged");
    const QHash<QString, QString> f = fieldsOf(run.out);
    QCOMPARE(f.value("Name"), escapedName);
    QCOMPARE(f.value("Location"), QStringLiteral("Hall\\tB\\x7f\\u0085\\u009b2J S\u00fcd"));
    QVERIFY2(QString::fromUtf8(run.err).contains(escapedName), run.err.constData());
    // The one line that says "Serial number" is the reader's own.
    QCOMPARE(linesOf(run.out).filter(QRegularExpression(QStringLiteral("^Serial number:"))).size(), 1);
    QCOMPARE(f.value("Serial number"), QStringLiteral("00-c0-ff-ee"));
}

void tst_ZirkuloReader::singleInventory_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("header");
    // An empty header means that the format has none, and the test then treats the first line as a
    // read like the others.
    QTest::newRow("text") << "text" << QString();
    QTest::newRow("csv") << "csv" << "time,tag,antenna,rssi,frequency";
    QTest::newRow("json") << "json" << QString();
}

void tst_ZirkuloReader::singleInventory()
{
    QFETCH(QString, format);
    QFETCH(QString, header);
    SimulatedReader sim;
    // The antenna that reads must be one the reader has, so the count is raised to 2 along with
    // it. Antenna 2 also tells a value that was really passed on from a default of 1 or 0.
    QVERIFY(sim.start({TagIdsOption, "--antenna", "2", "--antennas", "2"}));
    const Run run = runReader({"inventory", sim.device(), "--single", "--format", format});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    QStringList lines = linesOf(run.out);
    if (!header.isEmpty())
        QCOMPARE(lines.takeFirst(), header);

    QStringList tags;
    // qAsConst keeps the loop from detaching the list, which would copy it for no reason.
    for (const QString &line : qAsConst(lines)) {
        if (format == QLatin1String("json")) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            QCOMPARE(object.value("antenna").toInt(), 2);
            QVERIFY(QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs).isValid());
            tags << object.value("tag").toString();
        } else if (format == QLatin1String("csv")) {
            const QStringList fields = line.split(QLatin1Char(','));
            QCOMPARE(fields.size(), 5);
            QCOMPARE(fields.at(2), QStringLiteral("2"));
            tags << fields.at(1);
        } else {
            QVERIFY2(line.contains(QLatin1String("  antenna 2")), qPrintable(line));
            // The text form parts its fields by two blanks: time, tag, antenna. The tag is field
            // 1, and a single blank within the time would do no harm.
            tags << line.section(QStringLiteral("  "), 1, 1);
        }
    }
    // The order in which tags answer is not part of the promise, so they are sorted first.
    // Comparing whole lists then shows that each of the three tags was printed exactly once.
    tags.sort();
    QCOMPARE(tags, QStringList({TagA, TagB, TagC}));
}

void tst_ZirkuloReader::inventoryPrintsEveryRead()
{
    const QString truth = m_dir.filePath(QStringLiteral("inventory-truth.txt"));
    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption, "--lap-seconds", "1", "--spread", "0.2", "--burst-window", "200",
                       "--ground-truth", truth}));
    // In 2.5 s with laps of about 1 s the tags pass more than once, so the run holds several
    // bursts, and its end may well fall into one.
    const Run run = runReader({"inventory", sim.device(), "--seconds", "2.5", "--format", "csv"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    // The simulator is stopped before its ground truth is loaded, so that nothing is still being
    // added to the file. Other tests here keep the same order.
    QVERIFY(sim.stop());

    QStringList lines = linesOf(run.out);
    QCOMPARE(lines.takeFirst(), QStringLiteral("time,tag,antenna,rssi,frequency"));
    const QSet<QString> known{TagA, TagB, TagC};
    // The tag is the second field. The check on its own would miss lost reads; the count at the
    // end covers those.
    for (const QString &line : qAsConst(lines))
        QVERIFY2(known.contains(line.section(QLatin1Char(','), 1, 1)), qPrintable(line));
    // Every read the reader sent before it confirmed the stop is printed.
    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    QVERIFY(!passages.isEmpty());
    QCOMPARE(lines.size(), totalReads(passages));
}

void tst_ZirkuloReader::inventoryStopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void tst_ZirkuloReader::inventoryStopsOnSignal()
{
    QFETCH(int, signalNumber);
    const QString truth = m_dir.filePath(QStringLiteral("signal-truth.txt"));
    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption, "--lap-seconds", "0.5", "--spread", "0.1", "--burst-window", "100",
                       "--ground-truth", truth}));
    QProcess reader;
    // Without --seconds the inventory has no end of its own, so it is the signal that has to
    // finish it.
    reader.start(Reader, {"inventory", sim.device()});
    // Two lines show that the inventory is under way and that the signal does not hit the program
    // while it is still connecting. The lines taken here are kept, and the rest is added later for
    // the count.
    QByteArray out = waitForLines(reader, 2);
    QVERIFY2(out.count('\n') >= 2, reader.readAllStandardError().constData());
    QCOMPARE(::kill(pid_t(reader.processId()), signalNumber), 0);
    QVERIFY(reader.waitForFinished(Patience));
    // NormalExit means that the program caught the signal and left by itself. Without a handler
    // the signal would end the process, which QProcess reports as CrashExit.
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), 0);
    out += reader.readAllStandardOutput();
    QVERIFY(reader.readAllStandardError().isEmpty());
    QVERIFY(out.endsWith('\n'));
    QVERIFY(sim.stop());

    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    // Stopping by signal loses nothing: what the reader had sent before it confirmed the stop is
    // printed, as it is after a timed run.
    QCOMPARE(out.count('\n'), totalReads(passages));
}

void tst_ZirkuloReader::lapsMatchTheLapRule_data()
{
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("ignore");
    QTest::addColumn<QString>("lapSeconds");
    QTest::addColumn<QString>("runSeconds");
    QTest::addColumn<bool>("someIgnored");

    // Passages keep well clear of both limits: the host sees whole seconds
    // at its refresh ticks, the rule exact milliseconds (checked below).
    QTest::newRow("every passage a lap") << 1 << 1 << "4.5" << "10" << false;
    // One second of lost and three of ignore reach to 4 s, past the next passage at about 3.5 s
    // but short of the one at about 7 s. So every second passage should be ignored, and a run of 9
    // s has room for a counted one after it.
    QTest::newRow("every other passage ignored") << 1 << 3 << "3.5" << "9" << true;
}

void tst_ZirkuloReader::lapsMatchTheLapRule()
{
    QFETCH(int, lost);
    QFETCH(int, ignore);
    QFETCH(QString, lapSeconds);
    QFETCH(QString, runSeconds);
    QFETCH(bool, someIgnored);
    const QString truth = m_dir.filePath(QStringLiteral("laps-truth-%1.txt").arg(QTest::currentDataTag()));
    const QString exportPath = m_dir.filePath(QStringLiteral("laps-%1.csv").arg(QTest::currentDataTag()));
    // An earlier run's line stays where it is: the export is appended to.
    const QByteArray earlier = "30-08-AB-00;23:59:59.999;31.12.2025\r\n";
    {
        // The file is closed again at the end of this block, so the line is on disk before the
        // program opens the export.
        QFile file(exportPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }

    SimulatedReader sim;
    // A fixed seed repeats the same lap times on each run, so the distance to the limits does not
    // change by chance.
    QVERIFY(sim.start({"--tag-ids=3008ab01,3008ab02", "--lap-seconds", lapSeconds, "--spread", "0.2",
                       "--burst-window", "200", "--seed", "7", "--ground-truth", truth}));
    const Run run = runReader({"laps", sim.device(), "--lost", QString::number(lost), "--ignore",
                               QString::number(ignore), "--export", exportPath, "--seconds", runSeconds, "--refresh",
                               "250"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QVERIFY(sim.stop());

    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    // The tolerance is 1500 ms: one second because the host works in whole seconds, one refresh of
    // 250 ms, and another 250 ms on top. A passage so close to a limit that the program and the
    // rule could rightly disagree is marked as borderline.
    const QVector<QkwoSimLapRule::Decision> decisions =
        QkwoSimLapRule::apply(passages, lost, ignore, 1000 + 250 + 250);
    QHash<QByteArray, QVector<QkwoSimPassage>> expected;
    QHash<QByteArray, QVector<qint64>> passageStarts;
    int counted = 0;
    // Two lists for each tag: the starts of all its passages, and the passages that counted. The
    // first is needed later to find where the next passage began, even when that one was ignored.
    // A borderline passage ends the test here, as it would make the comparison a matter of luck.
    for (const QkwoSimLapRule::Decision &d : decisions) {
        QVERIFY2(!d.borderline, qPrintable(d.passage.toLine()));
        passageStarts[d.passage.tagId] << d.passage.time.toMSecsSinceEpoch();
        if (d.counted) {
            expected[d.passage.tagId] << d.passage;
            ++counted;
        }
    }
    // The scenario must show what it is meant to: laps, and ignored passages.
    QVERIFY(counted > expected.size());
    QCOMPARE(counted < decisions.size(), someIgnored);

    QFile file(exportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith(earlier));
    QVERIFY(content.endsWith("\r\n"));
    // Splitting at the newline leaves an empty piece after the last line, which is removed. The
    // carriage return stays on each line, and the pattern below insists on it.
    QList<QByteArray> lines = content.mid(earlier.size()).split('\n');
    lines.removeLast();
    QCOMPARE(lines.size(), counted);
    // Standard output and the export must agree in number: a line is printed for each passage
    // written, first sights included.
    QCOMPARE(linesOf(run.out).size(), counted);

    const QRegularExpression format(
        QStringLiteral("^((?:[0-9A-F]{2}(?:-[0-9A-F]{2})*)|<zero>);(\\d{2}:\\d{2}:\\d{2}\\.\\d{3});"
                       "(\\d{2}\\.\\d{2}\\.\\d{4})\\r$"));
    QHash<QByteArray, int> seen;
    for (const QByteArray &line : qAsConst(lines)) {
        const QRegularExpressionMatch m = format.match(QString::fromUtf8(line));
        QVERIFY2(m.hasMatch(), line.constData());
        bool ok = false;
        const QByteArray tag = QkwoGlobal::stringToBytes(m.captured(1), ok);
        QVERIFY(ok);
        const int index = seen[tag]++;
        QVERIFY2(index < expected.value(tag).size(), line.constData());
        const qint64 detected = QDateTime::fromString(m.captured(3) + QLatin1Char(' ') + m.captured(2),
                                                      QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                                    .toMSecsSinceEpoch();
        // Line i of a tag is its i-th counted passage: detected after that
        // passage began and before the tag's next passage did.
        const qint64 start = expected.value(tag).at(index).time.toMSecsSinceEpoch();
        // The lower bound gives way by 250 ms, as the two processes take their times separately
        // and the program works in ticks of that length.
        QVERIFY2(detected >= start - 250, line.constData());
        const QVector<qint64> &starts = passageStarts.value(tag);
        // upper_bound gives the first start later than this one, which needs the starts in rising
        // order, as the truth lists them. Ignored passages count here as well. After the tag's
        // last passage there is no next one, and the upper limit falls away.
        const auto next = std::upper_bound(starts.begin(), starts.end(), start);
        if (next != starts.end())
            QVERIFY2(detected < *next, line.constData());
    }
    // The loop above shows that no line is one too many. This one shows that none is missing,
    // including tags that have no line at all.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(seen.value(it.key()), it.value().size());
}

void tst_ZirkuloReader::antennaPointTakesItsReads()
{
    // One reader, its second antenna out on the course: every read comes in
    // on antenna 2, a split, so no lap counts and every passage is a split.
    const QString truth = m_dir.filePath(QStringLiteral("antenna-truth.txt"));
    const QString exportPath = m_dir.filePath(QStringLiteral("antenna.csv"));
    const QString results = m_dir.filePath(QStringLiteral("antenna-results.csv"));
    const QString splits = m_dir.filePath(QStringLiteral("antenna-splits.csv"));
    SimulatedReader reader;
    // The simulator puts its reads on antenna 2 of 2, so nothing reaches the finish line's own
    // antenna.
    QVERIFY(reader.start({TagIdsOption, "--lap-seconds", "4.5", "--spread", "0.2", "--burst-window", "200",
                          "--antennas", "2", "--antenna", "2", "--ground-truth", truth}));
    // The point is given as antenna, name and kind, here with a blank in the name. The colon ends
    // the name, so the file must show "Back straight" without ":split".
    const Run run = runReader({"laps", reader.device(), "--lost", "1", "--ignore", "1", "--export", exportPath,
                               "--antenna-point", "2=Back straight:split", "--seconds", "10", "--results", results,
                               "--splits", splits});
    QVERIFY(run.finished);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(reader.stop());
    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    bool borderline = false;
    const QHash<QString, QVector<QkwoSimPassage>> counted = countedPerTag(passages, 1, 1, 0, &borderline);
    QVERIFY(!borderline);
    QFile file(splits);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QHash<QString, int> perTag;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Starts at 1 to leave out the header. The piece after the last newline has a single field and
    // drops out by the check for six.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).trimmed().split(';');
        if (fields.size() == 6) {
            QCOMPARE(fields.at(2), QByteArray("Back straight"));
            ++perTag[QString::fromUtf8(fields.at(0))];
        }
    }
    // Here the passages themselves are counted, with no first one taken off as for laps: a split
    // at the first passage is a split already.
    QHash<QString, int> expected;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        expected.insert(it.key(), it.value().size());
    QCOMPARE(perTag, expected);
    // Nothing at the finish line: no laps, and an empty export.
    QVERIFY(resultLaps(results).isEmpty());
    QFile laps(exportPath);
    // An export without laps may be missing or may be empty; both are fine, a line in it is not.
    QVERIFY(!laps.exists() || laps.size() == 0);
}

void tst_ZirkuloReader::lapsOfTwoReadersAtOneLine()
{
    // Two readers at the same line see the same passages, a few milliseconds
    // apart: the same tags, laps and seed, started one after the other.
    const QString truthA = m_dir.filePath(QStringLiteral("twolines-a.txt"));
    const QString truthB = m_dir.filePath(QStringLiteral("twolines-b.txt"));
    const QString exportPath = m_dir.filePath(QStringLiteral("twolines.csv"));
    const QString results = m_dir.filePath(QStringLiteral("twolines-results.csv"));
    const QString journal = m_dir.filePath(QStringLiteral("twolines-race"));
    // Everything that shapes the passages is shared by both simulators. The reader id and the
    // truth file are set for each one by itself, since two readers with one identity could not be
    // told apart in the journal.
    const QStringList population = {"--tag-ids=3008ab01,3008ab02,3008ab03", "--lap-seconds", "4.5", "--spread",
                                    "0.2", "--burst-window", "200", "--seed", "7"};
    SimulatedReader first;
    SimulatedReader second;
    QVERIFY(first.start(population + QStringList{"--reader-id", "5a1c0001", "--ground-truth", truthA}));
    QVERIFY(second.start(population + QStringList{"--reader-id", "5a1c0002", "--ground-truth", truthB}));
    // Both devices go into one laps command, so their reads meet in a single race.
    const Run run = runReader({"laps", first.device(), second.device(), "--lost", "1", "--ignore", "1", "--export",
                               exportPath, "--seconds", "10", "--refresh", "250", "--journal", journal, "--results",
                               results});
    QVERIFY(run.finished);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(first.stop());
    QVERIFY(second.stop());

    QVector<QkwoSimPassage> passagesA;
    QVector<QkwoSimPassage> passagesB;
    QVERIFY(QkwoSimGroundTruth::load(truthA, passagesA));
    QVERIFY(QkwoSimGroundTruth::load(truthB, passagesB));
    bool borderline = false;
    // lapsOf() takes the first passage off the counted ones, as it starts the first lap rather
    // than ending one.
    const QHash<QString, int> expected = lapsOf(countedPerTag(passagesA, 1, 1, 0, &borderline));
    QVERIFY(!borderline);
    // Both readers saw every passage: the scenario is one of overlapping reads.
    QCOMPARE(lapsOf(countedPerTag(passagesB, 1, 1, 0, &borderline)), expected);
    // Guards against a run in which nobody completes a lap: with zero laps on both sides the
    // comparisons below would agree without showing anything.
    QVERIFY(std::any_of(expected.cbegin(), expected.cend(), [](int n) { return n > 0; }));

    // Each passage counted once: in the results and in the export.
    QCOMPARE(resultLaps(results), expected);
    QFile file(exportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QHash<QString, int> lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            ++lines[QString::fromLatin1(line.left(line.indexOf(';')))];
    }
    // The export also has a line for a tag's first sight, so a rider with 2 laps has 3 lines. If
    // the second reader's reads had counted as passages of their own, there would be about twice
    // as many.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(lines.value(it.key()), it.value() + 1);

    // The journal keeps the reads of both readers, and gives the same race.
    QSet<QString> readers;
    // Just the reads name a reader; lines such as the settings and the start have no such key and
    // are passed over. The set keeps one entry for each signature.
    for (const QJsonObject &line : journalLines(journal)) {
        if (line.contains(QStringLiteral("reader")))
            readers << line.value(QStringLiteral("reader")).toString();
    }
    QCOMPARE(readers.size(), 2);
    const QString replayed = m_dir.filePath(QStringLiteral("twolines-replay.csv"));
    // No limits are given, so they come from the journal. Results equal to the live run's show
    // that the journal holds enough to merge the two readers again.
    const Run replay = runReader({"replay", journal, "--results", replayed});
    QVERIFY(replay.finished);
    QVERIFY2(replay.err.isEmpty(), replay.err.constData());
    QCOMPARE(resultLaps(replayed), expected);
}

void tst_ZirkuloReader::lapsInTwoWaves()
{
    // Wave A goes with the gun, wave B five seconds later: B's riders are
    // read at the line before their start, and those reads count nothing.
    const QString truth = m_dir.filePath(QStringLiteral("waves-truth.txt"));
    const QString startList = m_dir.filePath(QStringLiteral("waves-start.csv"));
    const QString results = m_dir.filePath(QStringLiteral("waves-results.csv"));
    const QString journal = m_dir.filePath(QStringLiteral("waves-race"));
    {
        // The tags are in plain hex here and appear as 30-08-AB-01 in the results. The last column
        // puts two riders into each wave.
        QFile file(startList);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Tag;Bib;Name;Category;Wave\n"
                   "3008ab01;1;Ada;Elite;A\n3008ab02;2;Bea;Elite;A\n"
                   "3008ab03;3;Cy;Hobby;B\n3008ab04;4;Di;Hobby;B\n");
    }
    SimulatedReader sim;
    QVERIFY(sim.start({"--tag-ids=3008ab01,3008ab02,3008ab03,3008ab04", "--lap-seconds", "3.5", "--spread", "0.2",
                       "--burst-window", "200", "--seed", "11", "--ground-truth", truth}));
    // Wave times are offsets from the start of the race, so B starts 5 s after A. With laps of
    // about 3.5 s, riders of B come by at least once too early and still have time for laps within
    // the 13 s.
    const Run run = runReader({"laps", sim.device(), "--lost", "1", "--ignore", "1", "--export",
                               m_dir.filePath(QStringLiteral("waves-export.csv")), "--seconds", "13", "--start-list",
                               startList, "--wave", "A=+0:00", "--wave", "B=+0:05", "--journal", journal,
                               "--results", results});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QVERIFY(sim.stop());

    // The moment the race really started is taken from the journal. The simulator's clock cannot
    // tell it, and the time at which the test launched the program would be too early.
    qint64 startMs = -1;
    for (const QJsonObject &line : journalLines(journal)) {
        if (line.value("t").toString() == QLatin1String("start"))
            startMs = line.value("at").toVariant().toLongLong();
    }
    QVERIFY(startMs > 0);
    const qint64 waveB = startMs + 5000;

    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    bool borderline = false;
    const QHash<QString, QVector<QkwoSimPassage>> counted = countedPerTag(passages, 1, 1, 0, &borderline);
    QVERIFY(!borderline);
    // What each rider should have: every passage for wave A; for wave B the
    // passages still going on at its start or later (a passage under way at
    // the start begins with its first read after it).
    QHash<QString, int> expectedLaps;
    QHash<QString, qint64> expectedTotal;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
        // The wave is told by the end of the tag id, which must fit the start list written above.
        const bool inB = it.key().endsWith(QLatin1String("03")) || it.key().endsWith(QLatin1String("04"));
        const qint64 from = inB ? waveB : startMs;
        int kept = 0;
        qint64 last = -1;
        for (const QkwoSimPassage &p : it.value()) {
            const qint64 first = p.time.toMSecsSinceEpoch();
            // The ground truth gives the time of the first read, and the offsets of first and last
            // read. Their difference is the passage's length, so end is the time of its last read.
            const qint64 end = first + p.lastReadMs - p.firstReadMs;
            // A passage whose last read came before the wave's start is left out. One from 100 ms
            // before the start to 100 ms after it is kept, and its time is then the start itself,
            // as earlier reads count nothing.
            if (end < from)
                continue;
            ++kept;
            last = qMax(first, from);
        }
        // Of the passages kept, the first begins the first lap: with three kept, the rider has two
        // laps. The total runs from the wave's start to the last of them.
        expectedLaps.insert(it.key(), kept - 1);
        expectedTotal.insert(it.key(), last - from);
    }
    // Without a finished lap in wave B the test would not show that its riders count on normally
    // after their start.
    QVERIFY(expectedLaps.value(QStringLiteral("30-08-AB-03")) >= 1);
    QCOMPARE(resultLaps(results), expectedLaps);

    // Totals from each wave's own start; the wave stands in its column.
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QList<QByteArray> header = lines.first().trimmed().split(';');
    // The column is looked up by its title, while tag and total time are taken by position, 12 and
    // 6. A new column put in front of those would need these numbers changed.
    const int waveColumn = header.indexOf("Wave");
    QVERIFY(waveColumn > 0);
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).trimmed().split(';');
        // Leaves out the empty piece after the last newline, which splits into a single field.
        if (fields.size() <= waveColumn)
            continue;
        const QString tag = QString::fromUtf8(fields.at(12));
        QCOMPARE(QString::fromUtf8(fields.at(waveColumn)),
                 tag.endsWith(QLatin1String("03")) || tag.endsWith(QLatin1String("04")) ? QStringLiteral("B")
                                                                                        : QStringLiteral("A"));
        bool ok = false;
        // The total is a written time and is turned back into milliseconds, so that it can be
        // compared with a tolerance rather than as text.
        const qint64 total = RaceResults::parseTime(QString::fromUtf8(fields.at(6)), &ok);
        QVERIFY2(ok, fields.at(6).constData());
        // Reads are stamped as they arrive, a little after the simulator
        // sent them; the results cut to tenths.
        QVERIFY2(qAbs(total - expectedTotal.value(tag)) <= 300,
                 qPrintable(QStringLiteral("%1: %2 against %3").arg(tag).arg(total).arg(expectedTotal.value(tag))));
    }
}

void tst_ZirkuloReader::lapsTakeTypedEntries()
{
    const QString startList = m_dir.filePath(QStringLiteral("typed-start.csv"));
    const QString results = m_dir.filePath(QStringLiteral("typed-results.csv"));
    {
        // Three riders, though the simulator carries the tags of the first two. Whatever Cy has in
        // the results must have come from the typed entries.
        QFile file(startList);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Tag;Bib;Name\n3008ab01;1;Ada\n3008ab02;2;Bea\n3008ab03;3;Cy\n");
    }
    SimulatedReader sim;
    QVERIFY(sim.start({"--tag-ids=3008ab01,3008ab02", "--lap-seconds", "3", "--spread", "0.2", "--seed", "5"}));
    // Cy's chip is never read: the operator types his bib, and takes a time
    // for a rider whose bib comes later.
    const Run run = runReader({"laps", sim.device(), "--lost", "1", "--ignore", "1", "--export",
                               m_dir.filePath(QStringLiteral("typed-export.csv")), "--seconds", "5", "--start-list",
                               startList, "--results", results},
                              "3\nt\nt 3\n99\nt 1\ndnf 2 fell at the hill\nundo\ndsq 2 no helmet\nnonsense here\n");
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(sim.stop());
    // The answers to typed entries go to standard error, so it is not empty here, and the refused
    // entries do not change the exit code of 0.
    const QString err = QString::fromUtf8(run.err);
    // Each line typed is numbered and answered, refused ones included. A taken time waits until "t
    // 3" gives it to bib 3, so the later "t 1" finds none left. The undo takes back the DNF of the
    // entry before it, and the DSQ can then be set on bib 2 instead.
    for (const char *answer : {"entry 1 \"3\": bib 3 passed at", "entry 2 \"t\": time", "entry 3 \"t 3\": the time given to bib 3",
                               "entry 4 \"99\": bib 99 is not on the start list",
                               "entry 5 \"t 1\": there is no time without a bib", "entry 6 \"dnf 2 fell at the hill\": bib 2: DNF",
                               "entry 7 \"undo\": undo: ", "entry 8 \"dsq 2 no helmet\": bib 2: DSQ",
                               "entry 9 \"nonsense here\": expected a bib"})
        QVERIFY2(err.contains(QLatin1String(answer)), qPrintable(answer + QStringLiteral("\n") + err));

    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QList<QByteArray> header = lines.first().trimmed().split(';');
    const int flags = header.indexOf("Flags");
    const int status = header.indexOf("Status");
    const int reason = header.indexOf("Status reason");
    // indexOf() gives -1 for a missing title. Without this check such an index would be used on
    // the rows below.
    QVERIFY(flags > 0 && status > 0 && reason > 0);
    // Keyed by the bib in column 1, since the order of the rows depends on the ranking and says
    // nothing about who a row belongs to.
    QHash<QByteArray, QList<QByteArray>> byBib;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).trimmed().split(';');
        if (fields.size() > reason)
            byBib.insert(fields.at(1), fields);
    }
    // Two hand-made passages: Cy has a lap, marked manual in the results.
    QCOMPARE(byBib.value("3").at(5), QByteArray("1"));
    QVERIFY(byBib.value("3").at(flags).contains("manual"));
    QCOMPARE(byBib.value("3").at(status), QByteArray());
    // DSQ and not DNF: the undone status must have left no trace, and the words after the bib
    // become the reason.
    QCOMPARE(byBib.value("2").at(status), QByteArray("DSQ"));
    QCOMPARE(byBib.value("2").at(reason), QByteArray("no helmet"));
    QCOMPARE(byBib.value("2").at(0), QByteArray()); // unranked
    // The refused "t 1" must not have touched Ada, whose passages come from her chip alone.
    QVERIFY(!byBib.value("1").at(flags).contains("manual"));
}

void tst_ZirkuloReader::lapsByFitMatchTheCrossings_data()
{
    // Extra simulator options that shape the read zone: the speeds, the number of antennas and how
    // far the zone reaches past the line. The second row makes the zone uneven, so that the middle
    // of the reads would not be the crossing.
    QTest::addColumn<QStringList>("zone");
    QTest::newRow("one antenna, 15 and 25 km/h") << QStringList{"--speed", "15,25"};
    QTest::newRow("two antennas, 40 km/h, long zone after")
        << QStringList{"--speed", "40", "--antennas", "2", "--zone-after", "5"};
}

void tst_ZirkuloReader::lapsByFitMatchTheCrossings()
{
    // Tags cross the simulator's read zone; the race times each passage by
    // the fit of its reads' RSSI, which the replay's export gives to the
    // millisecond, against the exact crossing the ground truth keeps.
    QFETCH(QStringList, zone);
    // The row names hold a slash in "km/h", which would turn a file name into a path through a
    // missing folder. The hash gives a plain number instead.
    const QString name = QString::number(qHash(QString::fromUtf8(QTest::currentDataTag())));
    const QString truth = m_dir.filePath(QStringLiteral("fit-truth-%1.txt").arg(name));
    const QString journal = m_dir.filePath(QStringLiteral("fit-race-%1").arg(name));
    const QString detected = m_dir.filePath(QStringLiteral("fit-detected-%1.csv").arg(name));
    SimulatedReader sim;
    QVERIFY(sim.start(QStringList{"--tag-ids=3008ab01,3008ab02", "--lap-seconds", "4", "--spread", "0.3", "--seed",
                                  "5", "--ground-truth", truth}
                      + zone));
    // The times are not judged by this run's own export but by the replay of its journal below,
    // which works from the recorded reads.
    const Run run = runReader({"laps", sim.device(), "--passage", "fit", "--lost", "1", "--ignore", "1", "--export",
                               m_dir.filePath(QStringLiteral("fit-%1.csv").arg(name)), "--journal", journal,
                               "--seconds", "13"});
    QVERIFY(run.finished);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(sim.stop());
    const Run replay = runReader({"replay", journal, "--export", detected});
    QCOMPARE(replay.exitCode, 0);

    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    // A passage the run cut (the tag still short of the line when the
    // inventory stopped, or already past it when it began) has no peak to
    // fit; the race falls back to its strongest read there.
    struct Crossing
    {
        qint64 atMs;
        bool whole;
    };
    QHash<QString, QVector<Crossing>> crossings; // wall clock
    int whole = 0;
    for (const QkwoSimPassage &p : qAsConst(passages)) {
        // Whole means reads for at least 150 ms on both sides of the crossing and at least ten
        // reads in total. With less than that there may be too little of the rise or fall for a
        // fit, and the passage is not held to the tight limit.
        const bool spans = p.crossingMs - p.firstReadMs >= 150 && p.lastReadMs - p.crossingMs >= 150 && p.reads >= 10;
        // The truth's wall clock time belongs to the first read. With the first read at 1200 ms
        // and the crossing at 1500 ms, the crossing is 300 ms later than that time.
        crossings[QkwoGlobal::bytesToString(p.tagId)]
            << Crossing{p.time.toMSecsSinceEpoch() + (p.crossingMs - p.firstReadMs), spans};
        whole += spans ? 1 : 0;
    }
    // The cut passages are skipped later, so there must be enough whole ones left for the test to
    // mean something.
    QVERIFY(whole >= 4);
    QFile file(detected);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QSet<QString> taken; // tag and crossing: two tags may cross at one moment
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(';');
        if (f.size() < 3)
            continue;
        const qint64 at = QDateTime::fromString(QString::fromUtf8(f.at(2) + ' ' + f.at(1)),
                                                QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                              .toMSecsSinceEpoch();
        const QVector<Crossing> &ofTag = crossings.value(QString::fromUtf8(f.at(0)));
        QVERIFY2(!ofTag.isEmpty(), line.constData());
        // A line carries no number of its passage, so it is matched with the crossing of the same
        // tag that is closest in time. min_element needs a list that is not empty, which the check
        // before this makes sure of.
        const Crossing nearest = *std::min_element(ofTag.cbegin(), ofTag.cend(), [at](const Crossing &a, const Crossing &b) {
            return qAbs(a.atMs - at) < qAbs(b.atMs - at);
        });
        if (!nearest.whole)
            continue;
        // The fit's own spread in this zone is some 20 ms; the rest is the
        // two processes' scheduling. A first read would be hundreds of
        // milliseconds early.
        QVERIFY2(qAbs(nearest.atMs - at) <= 80,
                 qPrintable(QStringLiteral("%1: %2 ms from the crossing").arg(QString::fromUtf8(line)).arg(at - nearest.atMs)));
        const QString key = QString::fromUtf8(f.at(0)) + QLatin1Char(' ') + QString::number(nearest.atMs);
        // No crossing may be used twice. Two lines near the same crossing would mean that one
        // passage was counted as two.
        QVERIFY2(!taken.contains(key), line.constData());
        taken.insert(key);
    }
    // Each line is close to a crossing by now; equal numbers show the other direction, that each
    // whole crossing got its line.
    QCOMPARE(taken.size(), whole);
}

void tst_ZirkuloReader::lapsStopOnSignal()
{
    const QString exportPath = m_dir.filePath(QStringLiteral("laps-signal.csv"));
    SimulatedReader sim;
    // The first window of 300 ms brings all tags to the line soon after the start, so the wait for
    // three lines is short.
    QVERIFY(sim.start({TagIdsOption, "--lap-seconds", "2", "--spread", "0.2", "--first-window", "300"}));
    QProcess reader;
    reader.start(Reader, {"laps", sim.device(), "--lost", "1", "--ignore", "1", "--export", exportPath});
    // The first sight of each of the three tags.
    QByteArray out = waitForLines(reader, 3);
    QVERIFY2(out.count('\n') >= 3, reader.readAllStandardError().constData());
    reader.terminate();
    QVERIFY(reader.waitForFinished(Patience));
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), 0);
    out += reader.readAllStandardOutput();
    // Being told to stop is a normal end and no error, so nothing is said about it.
    QVERIFY(reader.readAllStandardError().isEmpty());

    QFile file(exportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.endsWith("\r\n"));
    // Every lap printed is in the file, and nothing else is.
    QCOMPARE(content.count("\r\n"), out.count('\n'));
    QCOMPARE(content.count('\n'), content.count("\r\n"));
}

void tst_ZirkuloReader::lapsExportNotWritable()
{
    // Checked before the device is: the port is closed, yet the message is
    // about the file.
    const QString path = m_dir.filePath(QStringLiteral("no-such-dir/laps.csv"));
    // With a folder missing on the way the file cannot be created. Had the device been tried
    // first, the closed port would have given a message about connecting.
    const Run run = runReader({"laps", QStringLiteral("tcp:127.0.0.1:%1").arg(closedPort()), "--lost", "1",
                               "--ignore", "1", "--export", path});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(QStringLiteral("zirkulo-reader: %1: cannot open the export file").arg(path).toUtf8()),
             run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
}

void tst_ZirkuloReader::lapsOutputNotWritable_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("name"); // under the test's folder
    // %1: the test's folder; under "locked/" the system's reason follows.
    QTest::addColumn<QString>("message");
    QTest::newRow("results in a missing folder")
        << "--results" << "no-such-dir/results.csv"
        << "%1/no-such-dir/results.csv: cannot write the results file there: the folder %1/no-such-dir does not exist";
    QTest::newRow("splits in a missing folder")
        << "--splits" << "no-such-dir/splits.csv"
        << "%1/no-such-dir/splits.csv: cannot write the splits file there: the folder %1/no-such-dir does not exist";
    QTest::newRow("results onto a folder") << "--results" << "outputs"
                                           << "%1/outputs: cannot write the results file there: it is a folder";
    QTest::newRow("PDF results in a read-only folder")
        << "--results" << "locked/results.pdf" << "%1/locked/results.pdf: cannot write the results file there: ";
    QTest::newRow("journal in a read-only folder")
        << "--journal" << "locked/race"
        << "cannot open the journal: %1/locked/race/journal.jsonl: cannot create the race folder %1/locked/race: ";
}

void tst_ZirkuloReader::lapsOutputNotWritable()
{
    QFETCH(QString, option);
    QFETCH(QString, name);
    QFETCH(QString, message);
    // The folder exists for two reasons: a row names it as the results file, which must be
    // refused, and the exports of all rows are meant to go into it.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("outputs"))));
    const QString locked = m_dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    // Does nothing unless the row needs the locked folder. The branches below replace it with
    // whatever undoes their way of locking.
    std::function<void()> unlock = [] {};
    if (name.startsWith(QLatin1String("locked/"))) {
        if (::geteuid() != 0) {
            // The owner may still list and enter the folder but not create anything in it. The
            // system's text for EACCES is then the end of the expected message.
            QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
            unlock = [locked] { QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); };
            message += QString::fromLocal8Bit(std::strerror(EACCES));
        } else {
            // Root writes any folder: only a read-only file system refuses it.
            if (::mount("tmpfs", QFile::encodeName(locked).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
                QSKIP("cannot mount a read-only tmpfs");
            // The lazy unmount detaches the folder at once even if something still holds it, so
            // the next row finds it free to be mounted again. The system gives a different reason
            // here, hence EROFS.
            unlock = [locked] { ::umount2(QFile::encodeName(locked).constData(), MNT_DETACH); };
            message += QString::fromLocal8Bit(std::strerror(EROFS));
        }
    }
    // The guard takes a copy of the function, so it has to be made after the branches have set it.
    // Made earlier, it would keep the version that does nothing.
    const auto restore = qScopeGuard(unlock);
    // A number that counts on over the rows gives each one an export path of its own, so the final
    // check cannot be misled by a file from a row before.
    static int runs = 0;
    const QString exportPath = m_dir.filePath(QStringLiteral("outputs/laps-%1.txt").arg(++runs));
    // Checked before the device is: the port is closed, yet the message is
    // about the file.
    const Run run = runReader({"laps", QStringLiteral("tcp:127.0.0.1:%1").arg(closedPort()), "--lost", "1",
                               "--ignore", "1", "--export", exportPath, option, m_dir.filePath(name)});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    // Qt's own note about the runtime folder may come first where a PDF needs the GUI module.
    const QStringList errors = linesOf(run.err).filter(QRegularExpression(QStringLiteral("^zirkulo-reader: ")));
    // The single %1 in arg() fills every %1 in the message, which some rows use twice. Comparing
    // the whole list also shows that there is no second message.
    QCOMPARE(errors, QStringList{QStringLiteral("zirkulo-reader: ") + message.arg(m_dir.path())});
    // Nothing started: no export file left behind.
    QVERIFY(!QFileInfo::exists(exportPath));
}

void tst_ZirkuloReader::lapsFailedStartLeavesNoExport_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no export file before the run
    QTest::addColumn<QString>("device");    // %1: a closed port
    QTest::newRow("new file, reader unreachable") << QByteArray() << "tcp:127.0.0.1:%1";
    // SIM stands for a simulator that the test starts, so the first reader connects and the second
    // does not. One reader out of reach is enough for the start to fail.
    QTest::newRow("new file, second reader unreachable") << QByteArray() << "SIM tcp:127.0.0.1:%1";
    QTest::newRow("earlier laps kept") << QByteArray("30-08-AB-01;10:00:00.000;01.05.2024\r\n")
                                       << "tcp:127.0.0.1:%1";
    // QByteArray("") is empty but not null, so this row has an empty file beforehand, while the
    // first two rows have no file at all. The test tells them apart with isNull().
    QTest::newRow("earlier empty file kept") << QByteArray("") << "tcp:127.0.0.1:%1";
}

void tst_ZirkuloReader::lapsFailedStartLeavesNoExport()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, device);
    static int run = 0;
    const QString exportPath = m_dir.filePath(QStringLiteral("failed-start-%1.txt").arg(++run));
    if (!before.isNull()) {
        QFile file(exportPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    SimulatedReader sim;
    QStringList arguments{"laps"};
    // The closed port is filled in first and the text then cut at the blank, so a row can hold one
    // device or two. A simulator is started just for the rows that name it.
    for (const QString &each : device.arg(closedPort()).split(QLatin1Char(' '))) {
        if (each == QLatin1String("SIM")) {
            QVERIFY(sim.start({TagIdsOption}));
            arguments << sim.device();
        } else {
            arguments << each;
        }
    }
    arguments << QStringList{"--lost", "1", "--ignore", "1", "--export", exportPath};
    const Run result = runReader(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("could not connect"), result.err.constData());
    // Whether the file exists must be the same after the run as before it: a new one is not left
    // behind, and one that was there is not cleaned away, even if empty.
    QCOMPARE(QFileInfo::exists(exportPath), !before.isNull());
    if (!before.isNull()) {
        QFile file(exportPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
}

void tst_ZirkuloReader::lapsExportDeviceFull()
{
    const QString full = QStringLiteral("/dev/full");
    // Writing to /dev/full fails with "No space left on device" each time, while opening it works.
    // That gives a disk that is full from the first lap to the last without filling a real one.
    if (::access(QFile::encodeName(full).constData(), W_OK) != 0)
        QSKIP("/dev/full is not writable here");
    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption, "--lap-seconds", "2", "--spread", "0.2", "--first-window", "300"}));
    const Run run = runReader({"laps", sim.device(), "--lost", "1", "--ignore", "1", "--export", full, "--seconds",
                               "1.5"});
    QVERIFY(run.finished);
    // The run lasts its full time and still ends with 1, as laps are missing from the export when
    // it closes.
    QCOMPARE(run.exitCode, 1);
    // Counting went on: each tag's first sight is printed.
    const QStringList laps = linesOf(run.out);
    QVERIFY2(laps.size() >= 3, run.out.constData());
    // One message when the file began refusing, one at the end for the
    // laps it never took.
    const QStringList errors = linesOf(run.err);
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.first(), QStringLiteral("zirkulo-reader: /dev/full: could not write the export file: No space "
                                            "left on device; counting goes on, the laps are kept until the file "
                                            "takes them"));
    // The number in the last message is that of the laps printed, since the file took none of
    // them.
    QCOMPARE(errors.last(), QStringLiteral("zirkulo-reader: /dev/full: %1 laps could not be written to the export "
                                           "file: No space left on device")
                                .arg(laps.size()));
}

void tst_ZirkuloReader::lapsExportCatchesUp()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    // A file system of its own, small enough to fill in a moment. Mounting it takes rights that an
    // ordinary user lacks, so the test is skipped without them.
    const QString mountPoint = m_dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });

    // A whole page of earlier lines: the next lap needs a page of its own,
    // and the filler takes every page there is.
    const QString exportPath = mountPoint + QStringLiteral("/laps.csv");
    // 4094 characters and the two of the line end make 4096 bytes, one full page. Appending even a
    // short lap therefore has to claim a new page.
    const QByteArray earlier = QByteArray(4094, 'x') + "\r\n";
    {
        QFile file(exportPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), qint64(earlier.size()));
    }
    const QString fillerPath = mountPoint + QStringLiteral("/filler");
    {
        QFile filler(fillerPath);
        // Unbuffered, so that write() itself reports the full file system. With Qt's buffer in
        // between, the blocks would seem to be accepted and the loop would run on.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(512, 'x');
        // Ends with the first write that is short or fails. Small blocks make sure that no gap
        // remains into which a lap could fit.
        while (filler.write(block) == block.size()) {
        }
    }

    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption, "--lap-seconds", "2", "--spread", "0.2", "--first-window", "300"}));
    QProcess reader;
    reader.start(Reader, {"laps", sim.device(), "--lost", "1", "--ignore", "1", "--export", exportPath});
    QVERIFY(reader.waitForStarted(Patience));
    QByteArray err;
    // The first lap meets the full disk and brings the first message. The laps after it must not
    // repeat it, which the exact comparison here and the count of two at the end cover.
    waitForErrorLines(reader, err, 1);
    QCOMPARE(QString::fromUtf8(err),
             QStringLiteral("zirkulo-reader: %1: could not write the export file: No space left on device; counting "
                            "goes on, the laps are kept until the file takes them\n")
                 .arg(exportPath));

    // Frees the space while the program runs. It has to notice this by itself when it tries the
    // kept laps again.
    QVERIFY(QFile::remove(fillerPath));
    waitForErrorLines(reader, err, 2);
    QCOMPARE(linesOf(err).value(1),
             QStringLiteral("zirkulo-reader: %1: the export file takes laps again; every lap so far is written")
                 .arg(exportPath));
    reader.terminate();
    QVERIFY(reader.waitForFinished(Patience));
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), 0);
    err += reader.readAllStandardError();
    // The end adds no further message, as nothing is left unwritten, and the exit code is 0
    // although the file refused laps for a while.
    QCOMPARE(err.count('\n'), 2);

    // Every lap printed is in the file, after the earlier lines, whole.
    const QStringList printed = linesOf(reader.readAllStandardOutput());
    // The output was not read before, so this is all of it, including the laps printed while the
    // disk was full.
    QVERIFY(!printed.isEmpty());
    QFile file(exportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith(earlier));
    QVERIFY(content.endsWith("\r\n"));
    // As many new lines as laps were printed: none was lost while the disk was full, and none was
    // written twice when the kept ones followed. The startsWith() check shows that the earlier
    // page is untouched.
    QCOMPARE(content.mid(earlier.size()).count("\r\n"), printed.size());
    QCOMPARE(content.count('\n'), content.count("\r\n"));
}

// Runs the race at the first call and keeps its output, journal, truth and results for the tests
// that follow. Later calls return whether that run finished, at no cost. The tests can thus be run
// singly or in any order, and each must call this before it touches the race's files.
bool tst_ZirkuloReader::journalledRace()
{
    if (m_raceRun)
        return m_race.finished;
    m_raceRun = true;
    m_raceDir = m_dir.filePath(QStringLiteral("race-live"));
    m_raceTruth = m_dir.filePath(QStringLiteral("race-live-truth.txt"));
    SimulatedReader sim;
    if (!sim.start({"--tag-ids=3008ab01,3008ab02", "--lap-seconds", "4.5", "--spread", "0.2", "--burst-window", "200",
                    "--seed", "7", "--ground-truth", m_raceTruth}))
        return false;
    // The refresh of 250 ms and the laps of 4.5 s keep passages clear of the limits of one second
    // each. The results file is written as well, as replays are later measured against it.
    m_race = runReader({"laps", sim.device(), "--lost", "1", "--ignore", "1", "--export",
                        m_dir.filePath(QStringLiteral("race-live.csv")), "--seconds", "10.5", "--refresh", "250",
                        "--journal", m_raceDir, "--results", m_dir.filePath(QStringLiteral("race-live-results.csv"))});
    // The simulator is stopped first, so that its truth file is finished with before a caller
    // loads it.
    return sim.stop() && m_race.finished;
}

void tst_ZirkuloReader::raceJournalled()
{
    QVERIFY(journalledRace());
    QCOMPARE(m_race.exitCode, 0);
    QVERIFY2(m_race.err.isEmpty(), m_race.err.constData());

    const QVector<QJsonObject> lines = journalLines(m_raceDir);
    // Four lines of preamble, at least one read and the stop make six, which the fixed positions
    // below rely on.
    QVERIFY(lines.size() > 5);
    QCOMPARE(lines.at(0).value("format").toString(), QStringLiteral("zirkulo-race-journal"));
    QCOMPARE(lines.at(1).value("t").toString(), QStringLiteral("new-race"));
    QCOMPARE(lines.at(2).value("t").toString(), QStringLiteral("settings"));
    // The limits were given in seconds and are stored in milliseconds, so "1" on the command line
    // is 1000 here.
    QCOMPARE(lines.at(2).value("data").toObject().value("lostMs").toInt(), 1000);
    QCOMPARE(lines.at(2).value("data").toObject().value("ignoreMs").toInt(), 1000);
    QCOMPARE(lines.at(3).value("t").toString(), QStringLiteral("start"));
    QCOMPARE(lines.last().value("t").toString(), QStringLiteral("stop"));

    // Every read the simulator sent is in the journal, in time order, with
    // the reader's signature, after the start and before the stop.
    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(m_raceTruth, passages));
    // A time in milliseconds since 1970 is far beyond the range of toInt(), so it goes through a
    // variant to a 64-bit number.
    const qint64 startMs = lines.at(3).value("at").toVariant().toLongLong();
    qint64 previous = startMs;
    int reads = 0;
    // Between the start at 3 and the stop at the end there may be nothing but reads. Two reads may
    // share a millisecond, so the times must not fall but may stay equal.
    for (int i = 4; i < lines.size() - 1; ++i) {
        const QJsonObject &read = lines.at(i);
        QCOMPARE(read.value("t").toString(), QStringLiteral("read"));
        const qint64 at = read.value("at").toVariant().toLongLong();
        QVERIFY(at >= previous);
        previous = at;
        QVERIFY(read.value("tag").toString().startsWith(QStringLiteral("3008ab0")));
        QVERIFY(read.value("rssi").isDouble());
        QVERIFY(!read.value("reader").toString().isEmpty());
        ++reads;
    }
    // One line for each read the simulator sent: nothing is dropped or merged before it is
    // written, although the lap model uses far fewer.
    QCOMPARE(reads, totalReads(passages));
    QVERIFY(lines.last().value("at").toVariant().toLongLong() >= previous);

    // The race's results, to the millisecond, agree with the lap model's
    // export where passages keep clear of the limits.
    bool borderline = false;
    const QHash<QString, QVector<QkwoSimPassage>> counted = countedPerTag(passages, 1, 1, 0, &borderline);
    QVERIFY(!borderline);
    QCOMPARE(resultLaps(m_dir.filePath(QStringLiteral("race-live-results.csv"))), lapsOf(counted));
    // The passages that counted, first sights included, which is what the live run prints; the
    // results compared above leave the first ones out.
    int exported = 0;
    for (const QVector<QkwoSimPassage> &tag : counted)
        exported += tag.size();
    QCOMPARE(linesOf(m_race.out).size(), exported);
}

void tst_ZirkuloReader::replayGivesTheLapRule_data()
{
    // The options go to the replay, while lost, ignore and the minimum lap in milliseconds go to
    // the test's own rule, so both must say the same. The last column tells whether the laps
    // should equal those of the live race.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("ignore");
    QTest::addColumn<int>("minLapMs");
    QTest::addColumn<bool>("sameAsLive");

    QTest::newRow("journal's settings") << QStringList() << 1 << 1 << 0 << true;
    // Passages 4.5 s apart fall in the ignore window of the one before.
    QTest::newRow("longer ignore") << QStringList{"--ignore", "5"} << 1 << 5 << 0 << false;
    // A passage 4.5 s after the last counted one is too soon for 8 s, the one after about 9 s is
    // not. Riders lose laps but still have some in a run of 10.5 s.
    QTest::newRow("minimum lap") << QStringList{"--min-lap", "8"} << 1 << 1 << 8000 << false;
}

void tst_ZirkuloReader::replayGivesTheLapRule()
{
    QFETCH(QStringList, options);
    QFETCH(int, lost);
    QFETCH(int, ignore);
    QFETCH(int, minLapMs);
    QFETCH(bool, sameAsLive);
    QVERIFY(journalledRace());
    QCOMPARE(m_race.exitCode, 0);
    // The row's name goes into file names with its blanks turned into hyphens, which keeps the
    // rows' files apart.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString results = m_dir.filePath(QStringLiteral("replay-%1.csv").arg(tag));
    const QString exportPath = m_dir.filePath(QStringLiteral("replay-%1-export.csv").arg(tag));
    const Run run = runReader(QStringList{"replay", m_raceDir, "--results", results, "--export", exportPath} + options);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());

    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(m_raceTruth, passages));
    bool borderline = false;
    // The ground truth is the same for all rows; just the rule applied to it changes. A replay
    // must therefore come to different laps from the same recorded reads.
    const QHash<QString, QVector<QkwoSimPassage>> counted = countedPerTag(passages, lost, ignore, minLapMs, &borderline);
    QVERIFY(!borderline);
    const QHash<QString, int> laps = resultLaps(results);
    QCOMPARE(laps, lapsOf(counted));
    QVERIFY(std::any_of(laps.cbegin(), laps.cend(), [](int n) { return n > 0; }));
    const QHash<QString, int> liveLaps = resultLaps(m_dir.filePath(QStringLiteral("race-live-results.csv")));
    // Also fails when the laps are the same but should not be. Otherwise an option that was
    // silently ignored might go unnoticed.
    QCOMPARE(laps == liveLaps, sameAsLive);

    // The table printed: a header, then one line per tag with its laps.
    const QStringList table = linesOf(run.out);
    QCOMPARE(table.size(), 1 + laps.size());
    QVERIFY(table.first().startsWith(QStringLiteral("Rank")));
    for (int i = 1; i < table.size(); ++i) {
        // The line is cut at blanks, so a name such as "unknown tag 30-08-AB-01" fills three
        // cells. That puts the tag into cell 4 and its laps into cell 5.
        const QStringList cells = table.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(cells.size() >= 6, qPrintable(table.at(i)));
        QCOMPARE(cells.at(5).toInt(), laps.value(cells.at(4)));
    }

    QFile file(exportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray lines = file.readAll();
    if (sameAsLive) {
        // The journal's own settings give the live run's export line for line.
        QFile live(m_dir.filePath(QStringLiteral("race-live.csv")));
        QVERIFY(live.open(QIODevice::ReadOnly));
        QCOMPARE(lines, live.readAll());
    }
    // The export holds first sights as well as laps, so the expected number is that of all counted
    // passages.
    int expectedLines = 0;
    for (const QVector<QkwoSimPassage> &t : counted)
        expectedLines += t.size();
    QCOMPARE(lines.count("\r\n"), expectedLines);
}

void tst_ZirkuloReader::replayWithRaceLength()
{
    QVERIFY(journalledRace());
    QCOMPARE(m_race.exitCode, 0);
    const QString results = m_dir.filePath(QStringLiteral("replay-race-laps.csv"));
    const Run run = runReader(QStringList{"replay", m_raceDir, "--results", results, "--race-laps", "1"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // Each rider's first lap is their finish; what they rode after it is not counted.
    const QHash<QString, int> live = resultLaps(m_dir.filePath(QStringLiteral("race-live-results.csv")));
    const QHash<QString, int> laps = resultLaps(results);
    QCOMPARE(laps.size(), live.size());
    // At least one rider must have ridden on after the first lap. With one lap or none each, the
    // limit would change nothing.
    QVERIFY(std::any_of(live.cbegin(), live.cend(), [](int n) { return n > 1; }));
    // A rider with 2 laps live has 1 here, one without a lap keeps 0 and is not given a finish.
    for (auto it = live.cbegin(); it != live.cend(); ++it)
        QCOMPARE(laps.value(it.key()), qMin(1, it.value()));
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("finished"));

    // A race ends by laps or by time. Giving both is a mistake in the command line, hence 2
    // instead of 1.
    const Run both = runReader(QStringList{"replay", m_raceDir, "--race-laps", "2", "--race-minutes", "5"});
    QVERIFY(both.finished);
    QCOMPARE(both.exitCode, 2);
    QVERIFY2(both.err.contains("exclude each other"), both.err.constData());
}

void tst_ZirkuloReader::replayExportInLocalTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArrayList>("lines");
    // 2026-03-29 01:00Z, where Berlin goes from 02:00 to 03:00.
    QTest::newRow("Berlin, into summer time")
        << QByteArray("Europe/Berlin")
        << QByteArrayList{"30-08-AB-01;01:40:00.000;29.03.2026\r\n", "30-08-AB-01;01:59:59.999;29.03.2026\r\n",
                          "30-08-AB-01;03:10:00.000;29.03.2026\r\n", "30-08-AB-01;04:10:00.000;29.03.2026\r\n"};
    // The same four moments as in the first row, in a zone without a change. Here 00:59:59.999 is
    // followed by 01:10, whereas in Berlin the clock jumps from 01:59:59.999 to 03:10 within the
    // same ten minutes.
    QTest::newRow("UTC") << QByteArray("UTC0")
                         << QByteArrayList{"30-08-AB-01;00:40:00.000;29.03.2026\r\n",
                                           "30-08-AB-01;00:59:59.999;29.03.2026\r\n",
                                           "30-08-AB-01;01:10:00.000;29.03.2026\r\n",
                                           "30-08-AB-01;02:10:00.000;29.03.2026\r\n"};
}

void tst_ZirkuloReader::replayExportInLocalTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArrayList, lines);
    // The moment of the change in milliseconds since 1970, 01:00 UTC. The reads are placed
    // relative to it.
    const qint64 change = 1774746000000;
    const QString folder = m_dir.filePath(QStringLiteral("summer-time-%1").arg(QString::number(qHash(zone))));
    QVERIFY(QDir().mkpath(folder));
    {
        QByteArray journal = "{\"created\":\"2026-03-29T00:30:00.000Z\",\"format\":\"zirkulo-race-journal\","
                             "\"race\":\"r1\",\"version\":2}\n";
        // Written by hand, as a live race cannot be run at a chosen date. Settings and start lie
        // 1800000 ms before the change, half an hour, and so ahead of the first read.
        journal += "{\"at\":" + QByteArray::number(change - 1800000)
                   + ",\"data\":{\"ignoreMs\":1000,\"lostMs\":1000},\"t\":\"settings\"}\n";
        journal += "{\"at\":" + QByteArray::number(change - 1800000) + ",\"t\":\"start\"}\n";
        // 20 minutes before the change, the last millisecond before it, then 10 and 70 minutes
        // after. In UTC that is 00:40, 00:59:59.999, 01:10 and 02:10. With minutes between the
        // reads and limits of one second, each is a passage of its own.
        for (qint64 at : {change - 1200000, change - 1, change + 600000, change + 4200000})
            journal += "{\"t\":\"read\",\"at\":" + QByteArray::number(at)
                       + ",\"tag\":\"3008ab01\",\"rssi\":20,\"ant\":0,\"reader\":\"\"}\n";
        QFile file(folder + QStringLiteral("/journal.jsonl"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(journal);
    }
    // A zone that was not set has to be removed again later, not set to an empty text, so the two
    // cases are remembered apart.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const QByteArray oldZone = qgetenv("TZ");
    // The program inherits the environment of this process, so the zone must be set before it
    // starts. The guard below puts the old one back even after a failed check, as later tests
    // compare local times too.
    qputenv("TZ", zone);
    const auto restore = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", oldZone);
        else
            qunsetenv("TZ");
    });
    const QString exportPath = folder + QStringLiteral("/laps.csv");
    const Run run = runReader({"replay", folder, "--export", exportPath});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QFile file(exportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte with the table's lines in a row, so the order, the date and the line
    // ends are covered as well.
    QCOMPARE(file.readAll(), lines.join());
}

void tst_ZirkuloReader::resumeAfterKill()
{
    const QString truth = m_dir.filePath(QStringLiteral("resume-truth.txt"));
    const QString race = m_dir.filePath(QStringLiteral("resume-race"));
    const QString results = m_dir.filePath(QStringLiteral("resume-results.csv"));
    SimulatedReader sim;
    // This simulator runs on through the kill and the second run, so one truth file covers both
    // parts of the race.
    QVERIFY(sim.start({TagIdsOption, "--lap-seconds", "3", "--spread", "0.2", "--burst-window", "200", "--seed", "3",
                       "--ground-truth", truth}));
    {
        QProcess first;
        first.start(Reader, {"laps", sim.device(), "--lost", "1", "--ignore", "1", "--export",
                             m_dir.filePath(QStringLiteral("resume-1.csv")), "--refresh", "250", "--journal", race});
        // Three first sights and three laps, then a kill between passages:
        // the last passage's reads are in, the next one has not begun.
        const QByteArray out = waitForLines(first, 6);
        QVERIFY2(out.count('\n') >= 6, first.readAllStandardError().constData());
        // A passage lasts up to 200 ms, so after 300 ms the last one is over, while the next is
        // still more than two seconds away with laps of 3 s.
        QTest::qWait(300);
        // kill() sends a signal that cannot be caught, so the program has no chance to tidy up.
        // What the journal holds now is what was already written.
        first.kill();
        QVERIFY(first.waitForFinished(Patience));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    }
    const QVector<QJsonObject> killed = journalLines(race);
    QVERIFY(!killed.isEmpty());
    // A missing stop line is the mark of a race that broke off, which is the state the resume has
    // to cope with.
    QVERIFY(killed.last().value("t").toString() != QLatin1String("stop"));
    // Away long enough that a passage after the gap is a lap without doubt.
    QTest::qWait(2500);
    // No --lost and --ignore: they are taken from the journal. The second run has an export of its
    // own, while the results are for the whole race.
    const Run resumed = runReader({"laps", sim.device(), "--resume", race, "--export",
                                   m_dir.filePath(QStringLiteral("resume-2.csv")), "--seconds", "7", "--refresh", "250",
                                   "--results", results});
    QVERIFY(resumed.finished);
    QCOMPARE(resumed.exitCode, 0);
    QVERIFY2(resumed.err.isEmpty(), resumed.err.constData());
    QVERIFY(sim.stop());

    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    bool borderline = false;
    const QHash<QString, QVector<QkwoSimPassage>> counted = countedPerTag(passages, 1, 1, 0, &borderline);
    QVERIFY(!borderline);
    const QHash<QString, int> expected = lapsOf(counted);
    // One entry for each of the three tags, so that the comparison of the laps leaves nobody out.
    QCOMPARE(expected.size(), 3);
    QCOMPARE(resultLaps(results), expected);

    // The whole journal replayed gives the same; its detected passages are
    // the counted ones, each once, at its time.
    const QString exportPath = m_dir.filePath(QStringLiteral("resume-replay.csv"));
    const Run replay = runReader({"replay", race, "--export", exportPath, "--results",
                                  m_dir.filePath(QStringLiteral("resume-replay-results.csv"))});
    QCOMPARE(replay.exitCode, 0);
    QCOMPARE(resultLaps(m_dir.filePath(QStringLiteral("resume-replay-results.csv"))), expected);
    QFile file(exportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QHash<QString, int> seen;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.trimmed().split(';');
        QCOMPARE(fields.size(), 3);
        const QString tag = QString::fromUtf8(fields.at(0));
        // As in the lap rule test, a tag's line number i belongs to its counted passage i. That
        // shows at once if the replay counts a passage from before the kill again.
        const int index = seen[tag]++;
        QVERIFY2(index < counted.value(tag).size(), line.constData());
        const qint64 at = QDateTime::fromString(QString::fromUtf8(fields.at(2) + ' ' + fields.at(1)),
                                                QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                              .toMSecsSinceEpoch();
        // The replay works from the reads' own times, not from ticks, so a line must lie within
        // 250 ms of the passage's first read.
        QVERIFY2(qAbs(at - counted.value(tag).at(index).time.toMSecsSinceEpoch()) < 250, line.constData());
    }
    // Checks that none of the counted passages is missing from the replay, on either side of the
    // gap.
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        QCOMPARE(seen.value(it.key()), it.value().size());
}

void tst_ZirkuloReader::damagedJournalRefused_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<bool>("resume");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QByteArray header = "{\"created\":\"2026-01-01T10:00:00.000Z\",\"format\":\"zirkulo-race-journal\","
                              "\"race\":\"r1\",\"version\":1}\n";
    const QByteArray race = "{\"at\":1767261600000,\"t\":\"new-race\"}\n"
                            "{\"at\":1767261600000,\"data\":{\"ignoreMs\":1000,\"lostMs\":1000},\"t\":\"settings\"}\n"
                            "{\"at\":1767261600000,\"t\":\"start\"}\n"
                            "{\"t\":\"read\",\"at\":1767261601000,\"tag\":\"3008ab01\",\"rssi\":20,\"ant\":0,"
                            "\"reader\":\"\"}\n";
    const QByteArray damaged = header + "{\"at\":1767261600000,\"t\":\"new-race\"}\nnot json at all\n" + race;
    QTest::newRow("replay: damaged line") << damaged << false << 1 << "journal.jsonl:3:";
    QTest::newRow("resume: damaged line") << damaged << true << 1 << "journal.jsonl:3:";
    QTest::newRow("replay: no journal") << QByteArray() << false << 1 << "journal.jsonl";
    // replace() changes the array it is called on, so it works on a copy and the header stays as
    // it is for the rows below.
    QTest::newRow("replay: newer version") << QByteArray(header).replace("\"version\":1", "\"version\":9") + race
                                           << false << 1 << "journal.jsonl:1:";
    // A last line without its end is what a kill in the middle of a write leaves behind. It is no
    // damage to be refused: the race is replayed without it and the exit code is 0.
    QTest::newRow("replay: torn last line") << header + race + "{\"t\":\"read\",\"at\":17672" << false << 0 << "";
    // Qt's parser takes this line; what it says would not survive being
    // written again.
    const QByteArray badRead = header + "{\"at\":1767261600000,\"t\":\"new-race\"}\n"
                               "{\"t\":\"read\",\"at\":1767261601000,\"tag\":\"3008ab01\",\"rssi\":20,\"ant\":0,"
                               "\"reader\":\"\\q\x01\"}\n" + race;
    QTest::newRow("replay: bad escape and control byte") << badRead << false << 1 << "journal.jsonl:3: damaged line";
    QTest::newRow("resume: bad escape and control byte") << badRead << true << 1 << "journal.jsonl:3: damaged line";
    // Refusals of the journal's own content name their line too.
    const QByteArray badSettings = QByteArray(header + race).replace("\"lostMs\":1000", "\"lostMs\":\"soon\"");
    QTest::newRow("replay: bad settings") << badSettings << false << 1
                                          << "journal.jsonl:3: the race's settings cannot be used";
    QTest::newRow("resume: bad settings") << badSettings << true << 1
                                          << "journal.jsonl:3: the race's settings cannot be used";
    const QByteArray badList = header + "{\"at\":1767261600000,\"data\":{\"riders\":\"all\"},\"t\":\"start-list\"}\n"
                               + race;
    QTest::newRow("replay: bad start list") << badList << false << 1
                                            << "journal.jsonl:2: the race's start list cannot be used";
    QTest::newRow("resume: bad start list") << badList << true << 1
                                            << "journal.jsonl:2: the race's start list cannot be used";
    // Said alike by both.
    QTest::newRow("replay: only a header") << header << false << 1 << "journal.jsonl: the journal holds no race";
    QTest::newRow("resume: only a header") << header << true << 1 << "journal.jsonl: the journal holds no race";
}

void tst_ZirkuloReader::damagedJournalRefused()
{
    QFETCH(QByteArray, journal);
    QFETCH(bool, resume);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString folder =
        m_dir.filePath(QStringLiteral("damaged-%1").arg(QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())))));
    QVERIFY(QDir().mkpath(folder));
    // An empty array stands for no journal: the folder then exists without the file in it.
    if (!journal.isEmpty()) {
        QFile file(folder + QStringLiteral("/journal.jsonl"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(journal);
    }
    const QString exportPath = folder + QStringLiteral("/laps.csv");
    // Refused before any device is used: nothing listens on this port.
    const Run run = resume ? runReader({"laps", QStringLiteral("tcp:127.0.0.1:%1").arg(closedPort()), "--resume",
                                        folder, "--export", exportPath})
                           : runReader({"replay", folder});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        // One rider, seen once: no lap; the torn line is only noted.
        QVERIFY(QString::fromUtf8(run.out).contains(QStringLiteral("unknown tag 30-08-AB-01")));
        return;
    }
    // The message must start with the path of this row's journal. The rows give the file's name,
    // the line number and in some cases the reason.
    QVERIFY2(QString::fromUtf8(run.err).contains(folder + QStringLiteral("/") + message), run.err.constData());
    QCOMPARE(QString::fromUtf8(run.err).count(QLatin1Char('\n')), 1);
    if (resume) {
        // The journal stays as it was.
        QFile file(folder + QStringLiteral("/journal.jsonl"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A resume opens the journal to add to it. After a refusal it must not have written
        // anything, not even a trimmed or repaired line.
        QCOMPARE(file.readAll(), journal);
    }
}

void tst_ZirkuloReader::damagedLinesSkippedOnRequest()
{
    QVERIFY(journalledRace());
    const QString folder = m_dir.filePath(QStringLiteral("skip-damaged"));
    QVERIFY(QDir().mkpath(folder));
    QByteArray damaged;
    {
        QFile original(m_raceDir + QStringLiteral("/journal.jsonl"));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = original.readAll().split('\n');
        QVERIFY(lines.size() > 8);
        lines.insert(4, "{\"t\":\"read\",\"at\":1,\"tag\":\"3008ab01\",\"reader\":\"\\q\x01\"}");
        lines.insert(7, "not json at all");
        // The original's last newline has become an empty piece at the end of the list, so joining
        // brings it back and the file does not end in a torn line.
        damaged = lines.join('\n');
        QFile file(folder + QStringLiteral("/journal.jsonl"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(damaged), qint64(damaged.size()));
    }
    const QString file = folder + QStringLiteral("/journal.jsonl");

    const Run refused = runReader({"replay", folder});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains((file + QStringLiteral(":5: damaged line: ")).toUtf8()), refused.err.constData());

    // Skipped, each named by its line; the rest is the race as it was.
    const Run whole = runReader({"replay", m_raceDir});
    QCOMPARE(whole.exitCode, 0);
    const Run replayed = runReader({"replay", folder, "--skip-damaged"});
    QVERIFY(replayed.finished);
    QCOMPARE(replayed.exitCode, 0);
    // One note for each line left out and nothing more. The exit code stays 0, as skipping was
    // asked for.
    const QList<QByteArray> notes = replayed.err.trimmed().split('\n');
    QCOMPARE(notes.size(), 2);
    QVERIFY2(notes.at(0).contains((file + QStringLiteral(":5: damaged line skipped: ")).toUtf8()),
             replayed.err.constData());
    QVERIFY2(notes.at(1).contains((file + QStringLiteral(":8: damaged line skipped: ")).toUtf8()),
             replayed.err.constData());
    // The table must equal that of the undamaged journal, so the two lines are left out alone and
    // do not take their neighbours with them.
    QCOMPARE(replayed.out, whole.out);

    // A resume goes on with it the same way; the journal's lines stay.
    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption, "--lap-seconds", "3", "--seed", "5"}));
    // A plain resume is refused like the replay, even though a reader is there and could be used.
    const Run strict = runReader({"laps", sim.device(), "--resume", folder, "--export",
                                  m_dir.filePath(QStringLiteral("skip-damaged-0.csv")), "--seconds", "1"});
    QCOMPARE(strict.exitCode, 1);
    QVERIFY2(strict.err.contains((file + QStringLiteral(":5: damaged line: ")).toUtf8()), strict.err.constData());
    const Run resumed = runReader({"laps", sim.device(), "--resume", folder, "--skip-damaged", "--export",
                                   m_dir.filePath(QStringLiteral("skip-damaged.csv")), "--seconds", "1"});
    QVERIFY(resumed.finished);
    QCOMPARE(resumed.exitCode, 0);
    QVERIFY2(resumed.err.contains((file + QStringLiteral(":5: damaged line skipped: ")).toUtf8()),
             resumed.err.constData());
    QVERIFY2(resumed.err.contains((file + QStringLiteral(":8: damaged line skipped: ")).toUtf8()),
             resumed.err.constData());
    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    // The resumed race adds its own lines at the end. The damaged ones are passed over when
    // reading but not removed from the file.
    QVERIFY(after.readAll().startsWith(damaged));
}

void tst_ZirkuloReader::secondWriterRefused()
{
    const QString race = m_dir.filePath(QStringLiteral("two-writers"));
    const QString file = race + QStringLiteral("/journal.jsonl");
    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption, "--lap-seconds", "2", "--spread", "0.2", "--seed", "4"}));
    QProcess first;
    // The first program has no time limit, so a failed check on the way would leave it running.
    // The guard ends it, and does nothing if it has already gone.
    const auto stopFirst = qScopeGuard([&first] {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished(Patience);
        }
    });
    first.start(Reader, {"laps", sim.device(), "--lost", "1", "--ignore", "1", "--export",
                         m_dir.filePath(QStringLiteral("two-writers-1.csv")), "--refresh", "250", "--journal", race});
    // Counting: a first sight is out, and with it its read in the journal.
    const QByteArray out = waitForLines(first, 1);
    QVERIFY2(out.count('\n') >= 1, first.readAllStandardError().constData());

    // Names the program and the process id of the one that holds the journal, so the user can find
    // it.
    const QString holder = QStringLiteral("%1: the journal is being written by zirkulo-reader (pid %2)")
                               .arg(file)
                               .arg(first.processId());
    // Refused before any device is used: nothing listens on this port.
    const Run second = runReader({"laps", QStringLiteral("tcp:127.0.0.1:%1").arg(closedPort()), "--resume", race,
                                  "--export", m_dir.filePath(QStringLiteral("two-writers-2.csv"))});
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.err.contains(holder.toUtf8()), second.err.constData());
    QCOMPARE(second.err.count('\n'), 1);

    // Reading needs no lock: the race so far replays.
    const Run replay = runReader({"replay", race});
    QCOMPARE(replay.exitCode, 0);
    QVERIFY2(replay.out.startsWith("Rank"), replay.out.constData());

    // A writer killed takes its lock with it: the race resumes.
    first.kill();
    // Waits until the process is really gone. The system gives its lock back at that point, and a
    // resume tried before it could still be refused.
    QVERIFY(first.waitForFinished(Patience));
    const Run resumed = runReader({"laps", sim.device(), "--resume", race, "--export",
                                   m_dir.filePath(QStringLiteral("two-writers-3.csv")), "--seconds", "1"});
    QVERIFY(resumed.finished);
    QCOMPARE(resumed.exitCode, 0);
    QVERIFY2(!resumed.err.contains("being written"), resumed.err.constData());
}

void tst_ZirkuloReader::badStartListRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    const QByteArray header = "Tag;Bib;Name\n";
    QTest::newRow("laps: tag not hex") << "laps" << header + "3008ab01;1;Anna\nXY-01;2;Bert\n" << 3 << "hex";
    QTest::newRow("replay: tag not hex") << "replay" << header + "3008ab01;1;Anna\nXY-01;2;Bert\n" << 3 << "hex";
    // The blank line counts too: header 1, Anna 2, blank 3, Bert 4. The two tags differ in the
    // case of their letters but are the same bytes, so this is a repeat.
    QTest::newRow("laps: tag twice") << "laps" << header + "3008ab01;1;Anna\n\n3008AB01;2;Bert\n" << 4 << "";
    QTest::newRow("laps: fields missing") << "laps" << header + "3008ab01;1\n" << 2 << "";
    // The NUL is added as an array of one byte, since a text literal would end there and the rest
    // of the name would be lost. The message shows it by its number, not as the character itself.
    QTest::newRow("laps: NUL in a name") << "laps" << header + "3008ab01;1;An" + QByteArray(1, '\0') + "na\n" << 2
                                         << "column 3 (\"Name\"): the control character U+0000";
    QTest::newRow("replay: escape in a name") << "replay" << header + "3008ab01;1;Anna\n3008ab02;2;\x1B[2J\n" << 3
                                              << "column 3 (\"Name\"): the control character U+001B";
}

void tst_ZirkuloReader::badStartListRefused()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, list);
    QFETCH(int, line);
    QFETCH(QString, reason);
    const QString name = QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())));
    const QString listPath = m_dir.filePath(QStringLiteral("riders-%1.csv").arg(name));
    {
        QFile file(listPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(list);
    }
    // Both paths are new for each row, as the test ends by checking that neither exists.
    const QString journal = m_dir.filePath(QStringLiteral("riders-race-%1").arg(name));
    const QString exportPath = m_dir.filePath(QStringLiteral("riders-laps-%1.csv").arg(name));
    // Whichever command it is, something else is wrong as well: the port is closed, or the race
    // folder is missing. A message about the start list shows that the list is read first.
    const QStringList arguments =
        command == QLatin1String("laps")
            ? QStringList{"laps", QStringLiteral("tcp:127.0.0.1:%1").arg(closedPort()), "--lost", "1", "--ignore", "1",
                          "--export", exportPath, "--journal", journal, "--start-list", listPath}
            : QStringList{"replay", m_dir.filePath(QStringLiteral("no-such-race")), "--start-list", listPath};
    const Run run = runReader(arguments);
    QVERIFY(run.finished);
    // A file that failed, not the command line.
    QCOMPARE(run.exitCode, 1);
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(err.startsWith(QStringLiteral("zirkulo-reader: %1: line %2: ").arg(listPath).arg(line)),
             run.err.constData());
    QCOMPARE(err.count(listPath), 1);
    // An empty reason is found in any text, so for those rows the line number and the endings are
    // what counts.
    QVERIFY2(err.contains(reason), run.err.constData());
    // Sent to a help text that describes the file.
    QVERIFY2(err.endsWith(QStringLiteral(" (--help describes the start list)\n")), run.err.constData());
    // Nothing started: no export file, no journal.
    QVERIFY(!QFileInfo::exists(exportPath));
    QVERIFY(!QFileInfo::exists(journal));
}

void tst_ZirkuloReader::unreadableStartListRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // The system's own words must follow the path directly. For a folder they are left open, since
    // opening and reading can fail differently.
    QTest::newRow("laps: missing") << "laps" << "no-riders.csv" << "No such file or directory";
    QTest::newRow("replay: missing") << "replay" << "no-riders.csv" << "No such file or directory";
    QTest::newRow("laps: a folder") << "laps" << "." << "";
}

void tst_ZirkuloReader::unreadableStartListRefused()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QString listPath = m_dir.filePath(name);
    const QString exportPath = m_dir.filePath(QStringLiteral("unread-riders-laps.csv"));
    const QStringList arguments =
        command == QLatin1String("laps")
            ? QStringList{"laps", QStringLiteral("tcp:127.0.0.1:%1").arg(closedPort()), "--lost", "1", "--ignore", "1",
                          "--export", exportPath, "--start-list", listPath}
            : QStringList{"replay", m_dir.filePath(QStringLiteral("no-such-race")), "--start-list", listPath};
    const Run run = runReader(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    const QString err = QString::fromUtf8(run.err);
    // The path once, then the system's reason; the device is never tried.
    QVERIFY2(err.startsWith(QStringLiteral("zirkulo-reader: %1: %2").arg(listPath, reason)), run.err.constData());
    QCOMPARE(err.count(listPath), 1);
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    // The help's description of the columns is of no use for a file that cannot be read at all, so
    // no such hint may be added.
    QVERIFY2(!err.contains(QLatin1String("see --help")), run.err.constData());
    QVERIFY(!QFileInfo::exists(exportPath));
}

void tst_ZirkuloReader::readsWithoutTagIdIgnored_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("lines");
    // One tag passes once with three reads: three reads printed, one lap.
    QTest::newRow("inventory") << "inventory" << 3;
    QTest::newRow("laps") << "laps" << 1;
}

void tst_ZirkuloReader::readsWithoutTagIdIgnored()
{
    QFETCH(QString, command);
    QFETCH(int, lines);
    // Uses the simulator inside this process instead of the separate program, because the test has
    // to send messages of its own making, which the command line does not offer.
    SimServerThread server([](QkwoReaderSimulator &sim) {
        QkwoSimPopulationConfig population;
        population.tagIds = {QByteArray::fromHex("3008ab01")};
        // A lap of 60 s without spread in a run of 1.5 s gives exactly one passage, which starts
        // within the first 300 ms and has three reads.
        population.lapSeconds = 60;
        population.spreadSeconds = 0;
        population.burstReads = 3;
        population.firstWindowMs = 300;
        sim.setPopulation(population);
        // The messages go out once the inventory runs; the signal comes for its end as well, which
        // is left out. With the simulator as context, the connection and the timers end together
        // with it.
        QObject::connect(&sim, &QkwoReaderSimulator::inventoryStateChanged, &sim, [&sim](bool running) {
            if (!running)
                return;
            // No id field, no bytes at all, an id field cut short: none
            // names a tag, and they come again and again.
            for (int delayMs : {100, 300, 500}) {
                // Three rounds of three messages, nine in all, before, during and after the time
                // in which the good reads come.
                QTimer::singleShot(delayMs, &sim, [&sim] {
                    for (const char *hex : {"0502", "", "0108e200"})
                        sim.sendInterrupt(QkwoSimFrames::CyclicInventory, QByteArray::fromHex(hex));
                });
            }
        });
    });
    QVERIFY(server.isListening());
    const QString exportPath = m_dir.filePath(QStringLiteral("no-id-%1.csv").arg(command));
    // Trace level 1 is what lets the warning appear on standard error, where it is counted.
    QStringList arguments{command, QStringLiteral("tcp:127.0.0.1:%1").arg(server.port()), "--seconds", "1.5",
                          "--trace", "1"};
    if (command == QLatin1String("laps"))
        arguments << "--lost" << "1" << "--ignore" << "1" << "--export" << exportPath;
    const Run run = runReader(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);

    const QStringList out = linesOf(run.out);
    QCOMPARE(out.size(), lines);
    for (const QString &line : out)
        QVERIFY2(line.contains(TagA) && !line.contains(QStringLiteral("<zero>")), qPrintable(line));
    // Said once in the trace, not once per read.
    QCOMPARE(run.err.count("WARNING: Tag reads without a tag id"), 1);
    // The inventory has no export file, so this part is for laps alone. A single line, and it
    // belongs to the real tag.
    if (command == QLatin1String("laps")) {
        QFile file(exportPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE(content.count("\r\n"), 1);
        QVERIFY2(content.startsWith(TagA.toUtf8() + ';'), content.constData());
    }
}

void tst_ZirkuloReader::tagMemoryRoundTrip()
{
    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption}));
    const QString password = QStringLiteral("5ec2e7aa");
    // Address 3 counts in words of two bytes. The password is passed along to see whether it turns
    // up in the output below.
    const QStringList place{"--tag", TagB, "--bank", "user", "--address", "3", "--password", password};

    // Six bytes make three words, written with hyphens here, so the separators in the data are
    // accepted.
    const Run write = runReader(QStringList{"write-tag", sim.device(), "--data", "cafe-f00d-0042"} + place);
    QVERIFY(write.finished);
    QCOMPARE(write.exitCode, 0);
    QVERIFY2(write.out.startsWith("wrote 3 words to tag " + TagB.toUtf8()), write.out.constData());

    // The tag id in plain hex works as well as in the printed form.
    const Run read = runReader({"read-tag", sim.device(), "--tag", "3008ab02", "--bank", "3", "--address", "2",
                                "--count", "5"});
    QVERIFY(read.finished);
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(read.out, QByteArray("00-00-CA-FE-F0-0D-00-42-00-00\n"));

    // Another tag's memory is untouched.
    const Run other = runReader({"read-tag", sim.device(), "--tag", TagA, "--bank", "user", "--address", "3",
                                 "--count", "3"});
    QCOMPARE(other.exitCode, 0);
    // The memory of the other tag at the very same address still holds zeros, so the tag id really
    // chose where the data went.
    QCOMPARE(other.out, QByteArray("00-00-00-00-00-00\n"));

    for (const Run *run : {&write, &read}) {
        QVERIFY(run->err.isEmpty());
        QVERIFY(!run->out.toLower().contains(password.toLatin1()));
    }
}

void tst_ZirkuloReader::passwordMaskedInTraces_data()
{
    QTest::addColumn<QStringList>("password");
    QTest::addColumn<QByteArray>("input");

    const QString file = m_dir.filePath(QStringLiteral("password.txt"));
    // The file has to exist before the row that names it is run. It ends in a newline, as an
    // editor would leave it, and that must not become part of the password.
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("C0FFEE42\n");
    out.close();
    QTest::newRow("on the command line") << QStringList{"--password", "C0FFEE42"} << QByteArray();
    QTest::newRow("from a file") << QStringList{"--password-file", file} << QByteArray();
    // A dash stands for standard input. The password comes with hyphens and in lower case here,
    // and is the same four bytes as in the other rows.
    QTest::newRow("from standard input") << QStringList{"--password-file", "-"} << QByteArray("c0-ff-ee-42\n");
}

void tst_ZirkuloReader::passwordMaskedInTraces()
{
    QFETCH(QStringList, password);
    QFETCH(QByteArray, input);
    // The first write answer is dropped: the library reports the failed
    // exchange with the frame it sent, password inside, and tries again.
    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption, "--fault", "drop,id=5004"}));
    // The high trace level prints the frames that are sent and received, which is where the
    // password could show up.
    const Run run = runReader(QStringList{"write-tag", sim.device(), "--tag", TagA, "--bank", "user", "--address", "0",
                                          "--data", "0102", "--trace", "20"}
                                  + password,
                              input);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // Makes sure that the failed exchange was really reported and frames were really printed.
    // Without such lines the search below would pass on a trace that says nothing.
    QVERIFY2(run.err.contains("NOK - Resp | Sent: "), run.err.constData());
    QVERIFY(run.err.contains("Sending: "));
    QVERIFY(run.err.contains("********"));
    // Both streams are lowered and searched for the password in each of the usual ways to write
    // bytes: plain, with hyphens, with blanks and with colons.
    const QByteArray all = (run.out + run.err).toLower();
    for (const char *form : {"c0ffee42", "c0-ff-ee-42", "c0 ff ee 42", "c0:ff:ee:42"})
        QVERIFY2(!all.contains(form), form);
}

// A new access password goes to the reserved bank; neither writing it nor
// reading it back shows it in a trace line.
void tst_ZirkuloReader::reservedBankMaskedInTraces()
{
    SimulatedReader sim;
    QVERIFY(sim.start({TagIdsOption}));
    const QStringList tag{"--tag", TagA, "--bank", "reserved", "--trace", "20"};
    // Two words at address 2 are bytes 4 to 7 of the bank. The read below takes four words from
    // address 0, so the new password is the second half of what it prints.
    const Run write = runReader(QStringList{"write-tag", sim.device(), "--address", "2", "--data", "5e6f7a8b"} + tag);
    QVERIFY(write.finished);
    QCOMPARE(write.exitCode, 0);
    const Run read = runReader(QStringList{"read-tag", sim.device(), "--address", "0", "--count", "4"} + tag);
    QVERIFY(read.finished);
    QCOMPARE(read.exitCode, 0);
    // What was asked for is the output.
    QCOMPARE(read.out, QByteArray("00-00-00-00-5E-6F-7A-8B\n"));
    for (const Run &run : {write, read}) {
        // The trace must contain traffic in both directions, as the write shows the data in what
        // is sent and the read shows it in what is received.
        QVERIFY(run.err.contains("Sending: "));
        QVERIFY(run.err.contains("Received "));
        const QByteArray err = run.err.toLower();
        // Pairs of neighbouring bytes are looked for rather than all four, so that a password
        // masked in part, or broken over a line, is found too.
        for (const char *form : {"5e6f", "6f7a", "7a8b", "5e-6f", "0x5e 0x6f", "0x7a 0x8b"})
            QVERIFY2(!err.contains(form), qPrintable(form + ('\n' + run.err)));
    }
}

void tst_ZirkuloReader::set_data()
{
    // The confirmation is what set prints, and the last two columns say under which title info
    // must show the value and in what form.
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("infoKey");
    QTest::addColumn<QString>("infoValue");

    QTest::newRow("attenuation") << "attenuation" << "7" << "attenuation 7" << "Attenuation" << "7 (max 19)";
    QTest::newRow("name") << "name" << "Finish line" << "name Finish line" << "Name" << "Finish line";
    QTest::newRow("location") << "location" << "Gate 3" << "location Gate 3" << "Location" << "Gate 3";
    // The read-back and info show control characters as escapes.
    QTest::newRow("name with controls") << "name" << "A\x1b[2J\rB" << "name A\\e[2J\\rB" << "Name"
                                        << "A\\e[2J\\rB";
    // The value starts with a minus sign and comes back with its unit, both in the confirmation
    // and in info.
    QTest::newRow("sensitivity") << "sensitivity" << "-50" << "sensitivity -50 dBm" << "Sensitivity" << "-50 dBm";
}

void tst_ZirkuloReader::set()
{
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(QString, confirmation);
    QFETCH(QString, infoKey);
    QFETCH(QString, infoValue);
    SimulatedReader sim;
    // With this maximum the attenuation row can expect "7 (max 19)" from info.
    QVERIFY(sim.start({"--max-attenuation", "19"}));
    // "--" lets a value begin with a minus sign.
    const Run run = runReader({"set", sim.device(), property, "--", value});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    // Compared as a whole: a single line with the value as it was read back, and nothing besides.
    QCOMPARE(run.out, (confirmation + QLatin1Char('\n')).toUtf8());

    // A later connection finds the reader changed.
    const Run info = runReader({"info", sim.device()});
    QCOMPARE(info.exitCode, 0);
    QCOMPARE(fieldsOf(info.out).value(infoKey), infoValue);
}

// Provides a main() with a QCoreApplication, so no display is needed. The class is declared in
// this source file, so the meta-object code made from it has to be included after the class, at
// the end.
QTEST_GUILESS_MAIN(tst_ZirkuloReader)
#include "tst_zirkuloreader.moc"
