/*
 * Checks the command line of the simulator: each test hands a list of words to
 * QkwoSimOptions::parse() and looks at the filled-in options or at the refusal. One test pins the
 * defaults, one sets nearly everything at once, and two tables cover listening addresses and
 * refused lines. A refusal must give a single line of text, compared in full where the table
 * spells it out. Help and version requests count as successful parses that raise a flag.
 */
#include "qkwosimoptions.h"

#include <QtTest>

namespace {

// Builds the list as a program receives it, with the program's name in front. The line is cut at
// blanks and empty pieces are dropped, so an empty line gives the name alone, and a value that
// itself holds a blank cannot be passed this way; such values are appended to the list separately.
QStringList args(const QString &line)
{
    return QStringList{QStringLiteral("zirkulo-sim")} + line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class tst_QkwoSimOptions : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void everything();
    void links_data();
    void links();
    void refusals_data();
    void refusals();
    void help();
};

void tst_QkwoSimOptions::defaults()
{
    QkwoSimOptions o;
    QString error;
    QVERIFY2(QkwoSimOptions::parse(args(QStringLiteral("--pty")), o, &error), qPrintable(error));
    QCOMPARE(int(o.link), int(QkwoSimOptions::PtyLink));
    QCOMPARE(o.settings.readerType, 0xFF000000u);
    QCOMPARE(o.population.tagCount, 4);
    QCOMPARE(o.population.lapSeconds, 30.0);
    // A negative time stands for no lap change at all, since 0 or more would be a moment in the
    // run.
    QVERIFY(o.population.lapChangeSeconds < 0);
    QVERIFY(o.faults.isEmpty());
    QVERIFY(o.stateInterrupts);
    QCOMPARE(int(o.tagAccess), int(QkwoReaderSimulator::AnswerImmediately));
}

void tst_QkwoSimOptions::everything()
{
    QkwoSimOptions o;
    QString error;
    // Revisions, the status register, ids and the tag error's status are read as hex with or
    // without 0x: 8108 gives 0x8108, 102 gives 0x102. Counts and times are decimal, so an
    // attenuation of 27 stays 27. Pairs split at the colon: 90.5:4 is a change after 90.5 s to
    // laps of 4 s, and a3:2 is status 0xA3 given twice. The name and location follow as separate
    // items because of their blanks.
    const QStringList a = args(QStringLiteral(
        "--listen 127.0.0.1:4711 --type nuv-kx2:dunox --reader-id 0x01230a0b --hardware-revision 7 "
        "--software-revision 8108 --bootloader-revision ffffffff --system bootloader --status-register 102 "
        "--antennas 4 --max-attenuation 27 --tag-ids 3008,e2003412 --lap-seconds 12.5 --spread 0.5 "
        "--lap-change 90.5:4 --burst 5 "
        "--burst-window 200 --first-window 3000 --rssi ff9c --antenna 2 --seed 99 --ground-truth /tmp/gt.txt "
        "--tag-access pending --pending-delay 80 --records-per-frame 3 --no-state-interrupts --tag-error a3:2 "
        "--fault checksum,id=0102 --fault late,delay=900 --trace 3"))
        + QStringList{QStringLiteral("--name"), QStringLiteral("Finish line"), QStringLiteral("--location"),
                      QStringLiteral("Gate 2")};
    QVERIFY2(QkwoSimOptions::parse(a, o, &error), qPrintable(error));
    QCOMPARE(int(o.link), int(QkwoSimOptions::TcpLink));
    QCOMPARE(o.listenAddress, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(o.listenPort, quint16(4711));
    QCOMPARE(o.settings.readerType, 0x02000005u);
    QCOMPARE(o.settings.readerId, 0x01230A0Bu);
    QCOMPARE(o.settings.hardwareRevision, 7u);
    QCOMPARE(o.settings.softwareRevision, 0x8108u);
    QCOMPARE(o.settings.bootloaderRevision, 0xFFFFFFFFu);
    QCOMPARE(o.settings.system, quint8(QkwoSimReaderSettings::Bootloader));
    QCOMPARE(o.settings.statusRegister, quint64(0x102));
    QCOMPARE(o.settings.antennaCount, quint8(4));
    QCOMPARE(o.settings.maxAttenuation, quint16(27));
    QCOMPARE(o.settings.name, QStringLiteral("Finish line"));
    QCOMPARE(o.settings.location, QStringLiteral("Gate 2"));
    QCOMPARE(o.population.tagIds, (QList<QByteArray>{QByteArray::fromHex("3008"), QByteArray::fromHex("e2003412")}));
    QCOMPARE(o.population.lapSeconds, 12.5);
    QCOMPARE(o.population.spreadSeconds, 0.5);
    QCOMPARE(o.population.lapChangeSeconds, 90.5);
    QCOMPARE(o.population.changedLapSeconds, 4.0);
    QCOMPARE(o.population.burstReads, 5);
    QCOMPARE(o.population.burstWindowMs, 200);
    QCOMPARE(o.population.firstWindowMs, 3000);
    QCOMPARE(o.population.rssi, QByteArray::fromHex("ff9c"));
    QCOMPARE(o.population.antenna, quint8(2));
    QCOMPARE(o.population.seed, 99u);
    QCOMPARE(o.groundTruthPath, QStringLiteral("/tmp/gt.txt"));
    QCOMPARE(int(o.tagAccess), int(QkwoReaderSimulator::AnswerPending));
    QCOMPARE(o.pendingDelayMs, 80);
    QCOMPARE(o.recordsPerFrame, 3);
    QVERIFY(!o.stateInterrupts);
    QCOMPARE(o.tagErrorStatus, quint8(0xA3));
    QCOMPARE(o.tagErrorCount, 2);
    // A repeated --fault adds to the list in the order given, rather than replacing the one
    // before.
    QCOMPARE(o.faults.size(), 2);
    QCOMPARE(o.faults.at(0).messageId, 0x0102);
    QCOMPARE(int(o.faults.at(1).kind), int(QkwoSimFault::LateResponse));
    QCOMPARE(o.faults.at(1).delayMs, 900);
    QCOMPARE(o.traceLevel, 3);
}

void tst_QkwoSimOptions::links_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("any free port") << "--listen 127.0.0.1:0" << "127.0.0.1" << 0;
    QTest::newRow("ipv6 loopback") << "--listen [::1]:12345" << "::1" << 12345;
}

void tst_QkwoSimOptions::links()
{
    QFETCH(QString, line);
    QFETCH(QString, address);
    QFETCH(int, port);
    QkwoSimOptions o;
    QString error;
    QVERIFY2(QkwoSimOptions::parse(args(line), o, &error), qPrintable(error));
    QCOMPARE(o.listenAddress, QHostAddress(address));
    QCOMPARE(int(o.listenPort), port);
}

void tst_QkwoSimOptions::refusals_data()
{
    // An empty error column means that the wording is left open: the line must still be refused
    // with some one-line message, but the text is not compared.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");

    QTest::newRow("no link") << "" << "--listen: give exactly one of --listen and --pty";
    QTest::newRow("two links") << "--pty --listen 127.0.0.1:0" << "--pty: give exactly one of --listen and --pty";
    QTest::newRow("unknown option") << "--pty --colour red" << "Unknown option 'colour'.";
    QTest::newRow("missing value") << "--pty --tags" << "Missing value after '--tags'.";
    QTest::newRow("positional") << "--pty extra" << "unexpected argument \"extra\"";
    QTest::newRow("host name") << "--listen localhost:1" << "";
    QTest::newRow("no port") << "--listen 127.0.0.1" << "";
    QTest::newRow("port too big") << "--listen 127.0.0.1:65536" << "";
    // A lenient number parser would take +9 as 9 and -0 as 0, both within the range of a port, so
    // the signs themselves have to be refused.
    QTest::newRow("port with a plus sign") << "--listen 127.0.0.1:+9" << "";
    QTest::newRow("port with a minus sign") << "--listen 127.0.0.1:-0" << "";
    QTest::newRow("bad type") << "--pty --type tov-kx9" << "--type: unknown reader model \"tov-kx9\"";
    QTest::newRow("bad id") << "--pty --reader-id 12345678a" << "";
    QTest::newRow("bad system") << "--pty --system windows" << "";
    QTest::newRow("no antennas") << "--pty --antennas 0" << "";
    QTest::newRow("negative tags") << "--pty --tags -1" << "";
    QTest::newRow("tags not a number") << "--pty --tags many" << "";
    QTest::newRow("odd tag id") << "--pty --tag-ids 300" << "";
    QTest::newRow("tag id twice") << "--pty --tag-ids 3008,3008" << "--tag-ids: \"3008\" is given twice";
    QTest::newRow("zero lap") << "--pty --lap-seconds 0" << "";
    QTest::newRow("lap not a number") << "--pty --lap-seconds fast" << "";
    QTest::newRow("spread as long as the lap") << "--pty --lap-seconds 5 --spread 5" << "";
    // Laps of 1 s with a spread of 0.5 s can be as short as 500 ms. A burst window of 500 ms would
    // then reach into the next passage, so equality is refused too.
    QTest::newRow("burst window too long") << "--pty --lap-seconds 1 --spread 0.5 --burst-window 500" << "";
    QTest::newRow("lap change without a lap") << "--pty --lap-change 60"
                                              << "--lap-change: expected AT:LAP in seconds, such as 60:20, got \"60\"";
    QTest::newRow("lap change to no lap") << "--pty --lap-change 60:0" << "";
    QTest::newRow("lap change before the start") << "--pty --lap-change -1:20" << "";
    // The spread of 2 s is fine for the default laps of 30 s; it is the changed lap of 2 s that it
    // must stay below. Both lap times have to be checked.
    QTest::newRow("spread as long as the changed lap") << "--pty --spread 2 --lap-change 60:2"
                                                      << "--spread: must be smaller than the changed lap time";
    // The changed lap lasts 0.3 s, which is 300 ms and exactly the burst window, while the first
    // lap of 30 s would leave plenty of room.
    QTest::newRow("burst window too long for the changed lap")
        << "--pty --spread 0 --lap-change 60:0.3 --burst-window 300"
        << "--burst-window: must be shorter than the shortest lap";
    QTest::newRow("no reads") << "--pty --burst 0" << "";
    QTest::newRow("rssi one byte") << "--pty --rssi 0a" << "";
    QTest::newRow("bad tag access") << "--pty --tag-access later" << "";
    QTest::newRow("bad tag error") << "--pty --tag-error zz" << "";
    QTest::newRow("tag error status too big") << "--pty --tag-error 1a0" << "";
    QTest::newRow("bad fault") << "--pty --fault explode" << "--fault: unknown fault \"explode\"";
    QTest::newRow("trace out of range") << "--pty --trace 10" << "";
    QTest::newRow("records per frame 0") << "--pty --records-per-frame 0" << "";
}

void tst_QkwoSimOptions::refusals()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    QkwoSimOptions o;
    QString got;
    QVERIFY(!QkwoSimOptions::parse(args(line), o, &got));
    QVERIFY(!got.isEmpty());
    QVERIFY(!got.contains(QLatin1Char('\n')));
    if (!error.isEmpty())
        QCOMPARE(got, error);
}

void tst_QkwoSimOptions::help()
{
    QkwoSimOptions o;
    QString error;
    // The value x would be refused for --tags on its own. A request for help has to win over it,
    // so that a user with a wrong line can still read the help.
    QVERIFY(QkwoSimOptions::parse(args(QStringLiteral("--help --tags x")), o, &error));
    QVERIFY(o.helpRequested);
    for (const char *word : {"--listen", "--pty", "--type", "--tags", "--lap-seconds", "--spread", "--lap-change", "--burst",
                             "--seed", "--ground-truth", "--fault", "tov-kx1", "dunox", "checksum", "split"})
        QVERIFY2(o.helpText.contains(QLatin1String(word)), word);
    QVERIFY(QkwoSimOptions::parse(args(QStringLiteral("--version")), o, &error));
    QVERIFY(o.versionRequested);
}

QTEST_GUILESS_MAIN(tst_QkwoSimOptions)
#include "tst_qkwosimoptions.moc"
