#include "readerprocess.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <signal.h>

// zirkulo-reader laps against an LLRP reader: zirkulo-sim --protocol llrp
// on loopback, the race journalled and its results written; the laps are
// those the simulator's ground truth gives under the lap rule.
class tst_ZirkuloReaderLlrp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void lapsOfAnLlrpReader();
    void infoShowsAntennasAndPowers();
    void setSaysWhatItDid_data();
    void setSaysWhatItDid();
    void lapsGoOnAfterTheLinkDrops();

private:
    QTemporaryDir m_dir;
};

void tst_ZirkuloReaderLlrp::lapsOfAnLlrpReader()
{
    const QString truth = m_dir.filePath(QStringLiteral("llrp-truth.txt"));
    const QString results = m_dir.filePath(QStringLiteral("llrp-results.csv"));
    const QString journal = m_dir.filePath(QStringLiteral("llrp-race"));
    const QString exportPath = m_dir.filePath(QStringLiteral("llrp-laps.csv"));
    SimulatedReader sim;
    QVERIFY(sim.start({"--protocol", "llrp", TagIdsOption, "--lap-seconds", "4.5", "--spread", "0.2",
                       "--burst-window", "200", "--seed", "7", "--ground-truth", truth}));
    // The simulator names its address as one of our readers on TCP; the
    // same address as an LLRP reader.
    QString device = sim.device();
    QVERIFY(device.startsWith(QLatin1String("tcp:")));
    device.replace(0, 3, QStringLiteral("llrp"));
    const Run run = runReader({"laps", device, "--lost", "1", "--ignore", "1", "--seconds", "10", "--refresh", "250",
                               "--export", exportPath, "--journal", journal, "--results", results});
    QVERIFY(run.finished);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(sim.stop());

    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    bool borderline = false;
    const QHash<QString, int> expected = lapsOf(countedPerTag(passages, 1, 1, 0, &borderline));
    QVERIFY(!borderline);
    // The scenario must hold laps, or equal results would prove nothing.
    QVERIFY(std::any_of(expected.cbegin(), expected.cend(), [](int n) { return n > 0; }));
    QCOMPARE(resultLaps(results), expected);

    // The journal gives the same race again.
    const QString replayed = m_dir.filePath(QStringLiteral("llrp-replay.csv"));
    const Run replay = runReader({"replay", journal, "--results", replayed});
    QVERIFY(replay.finished);
    QVERIFY2(replay.err.isEmpty(), replay.err.constData());
    QCOMPARE(resultLaps(replayed), expected);
}

namespace {

// The simulator's address as an LLRP reader.
QString llrpDevice(const SimulatedReader &sim)
{
    QString device = sim.device();
    return device.replace(0, 3, QStringLiteral("llrp"));
}

} // namespace

void tst_ZirkuloReaderLlrp::infoShowsAntennasAndPowers()
{
    SimulatedReader sim;
    QVERIFY(sim.start({"--protocol", "llrp", "--antennas", "2"}));
    const Run run = runReader({"info", llrpDevice(sim)});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QString out = QString::fromUtf8(run.out);
    // After the factory reset every antenna transmits at the top of the table.
    QVERIFY2(QRegularExpression(QStringLiteral("Antenna 1 power: +30.00 dBm\\n")).match(out).hasMatch(), qPrintable(out));
    QVERIFY2(QRegularExpression(QStringLiteral("Antenna 2 power: +30.00 dBm\\n")).match(out).hasMatch(), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("Antennas in use: all, 1, 2")), qPrintable(out));
    QVERIFY2(QRegularExpression(QStringLiteral("Attenuation: +0 \\(max 20\\)")).match(out).hasMatch(), qPrintable(out));
    QVERIFY2(QRegularExpression(QStringLiteral("Signature: +LLRP-127.0.0.1:%1\\n").arg(sim.device().section(QLatin1Char(':'), -1)))
                 .match(out).hasMatch(), qPrintable(out));
    // What only our own readers have is left out, not shown as zeros.
    for (const char *line : {"Serial number", "Reader id", "Family:", "Hardware revision", "Bootloader revision"})
        QVERIFY2(!out.contains(QLatin1String(line)), qPrintable(out));
    QVERIFY(sim.stop());
}

void tst_ZirkuloReaderLlrp::setSaysWhatItDid_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    QTest::newRow("power of every antenna, between two entries")
        << "power" << "27.6" << 0 << "power every antenna 27.50 dBm (the nearest below 27.60 dBm)";
    QTest::newRow("power of one antenna") << "power" << "2:20" << 0 << "power antenna 2 20.00 dBm";
    QTest::newRow("one antenna") << "antennas" << "2" << 0 << "antennas 2";
    QTest::newRow("every antenna") << "antennas" << "all" << 0 << "antennas all: 1, 2";
    QTest::newRow("attenuation in dB below the highest power") << "attenuation" << "4" << 0 << "attenuation 4";
    QTest::newRow("power of an antenna it lacks")
        << "power" << "3:20" << 1 << "could not set power (antenna 3: the reader has antennas 1 to 2)";
    QTest::newRow("power above its table")
        << "power" << "35" << 1
        << "35.00 dBm is outside the reader's transmit power, 10.00 dBm to 30.00 dBm";
    QTest::newRow("an antenna it lacks") << "antennas" << "1,3" << 1 << "antenna 3: the reader has antennas 1 to 2";
    QTest::newRow("no power") << "power" << "loud" << 2 << "power: expected transmit power in dBm";
    QTest::newRow("power finer than a hundredth") << "power" << "20.001" << 2 << "power: expected";
}

void tst_ZirkuloReaderLlrp::setSaysWhatItDid()
{
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    SimulatedReader sim;
    QVERIFY(sim.start({"--protocol", "llrp", "--antennas", "2"}));
    const Run run = runReader({"set", llrpDevice(sim), property, value});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    const QString text = QString::fromUtf8(exitCode == 0 ? run.out : run.err);
    QVERIFY2(text.contains(said), qPrintable(text));
    QVERIFY(sim.stop());
}

// zirkulo-sim on a port of its own; the process, so that a test can kill it.
static quint16 startLlrpSimulator(QProcess &process, const QStringList &options, quint16 port = 0)
{
    process.start(Simulator, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                                         QStringLiteral("--protocol"), QStringLiteral("llrp")}
                                 + options);
    const QByteArray line = waitForLines(process, 1);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^listening 127\\.0\\.0\\.1:(\\d+)\\n")).match(QString::fromLatin1(line));
    return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
}

// The ground truths of simulators that followed each other on one port, as
// one race on the time of day (each simulator's clock starts with it).
// Passages from the stop on are not the race's, and those just before it
// may still have been on their way then: their tags go into *unsure.
static QVector<QkwoSimPassage> onTimeOfDay(const QStringList &files, const QDateTime &stoppedAt,
                                           QSet<QString> *unsure)
{
    const qint64 cutMs = stoppedAt.toMSecsSinceEpoch() - 300;
    QVector<QkwoSimPassage> all;
    for (const QString &file : files) {
        QVector<QkwoSimPassage> passages;
        if (!QkwoSimGroundTruth::load(file, passages))
            return {};
        for (QkwoSimPassage p : qAsConst(passages)) {
            const qint64 length = p.lastReadMs - p.firstReadMs;
            p.firstReadMs = p.time.toMSecsSinceEpoch();
            p.lastReadMs = p.firstReadMs + length;
            if (p.firstReadMs < cutMs)
                all << p;
            else
                unsure->insert(QkwoGlobal::bytesToString(p.tagId));
        }
    }
    std::sort(all.begin(), all.end(),
              [](const QkwoSimPassage &a, const QkwoSimPassage &b) { return a.firstReadMs < b.firstReadMs; });
    return all;
}

// The reader switched off mid-run and on again: laps tries it again by
// itself, says so once each way, and counts on into the same export and
// journal; the passages before the drop and after the return all count.
void tst_ZirkuloReaderLlrp::lapsGoOnAfterTheLinkDrops()
{
    const QString firstTruth = m_dir.filePath(QStringLiteral("drop-truth-1.txt"));
    const QString secondTruth = m_dir.filePath(QStringLiteral("drop-truth-2.txt"));
    const QString results = m_dir.filePath(QStringLiteral("drop-results.csv"));
    const QString journal = m_dir.filePath(QStringLiteral("drop-race"));
    const QString exportPath = m_dir.filePath(QStringLiteral("drop-laps.csv"));
    // One read per passage: the ground truth has each as soon as it is sent.
    const QStringList population = {TagIdsOption, QStringLiteral("--lap-seconds"), QStringLiteral("3"),
                                    QStringLiteral("--spread"), QStringLiteral("0.3"), QStringLiteral("--burst"),
                                    QStringLiteral("1"), QStringLiteral("--seed"), QStringLiteral("11")};
    QProcess first;
    QProcess second;
    QProcess reader;
    const auto cleanUp = qScopeGuard([&] {
        for (QProcess *process : {&reader, &first, &second}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(Patience);
            }
        }
    });
    const quint16 port = startLlrpSimulator(first, population + QStringList{QStringLiteral("--ground-truth"), firstTruth});
    QVERIFY(port != 0);
    const QString device = QStringLiteral("llrp:127.0.0.1:%1").arg(port);
    reader.start(Reader, {QStringLiteral("laps"), device, QStringLiteral("--lost"), QStringLiteral("1"),
                          QStringLiteral("--ignore"), QStringLiteral("1"), QStringLiteral("--refresh"),
                          QStringLiteral("250"), QStringLiteral("--keepalive"), QStringLiteral("200"),
                          QStringLiteral("--export"), exportPath, QStringLiteral("--journal"), journal,
                          QStringLiteral("--results"), results});
    QByteArray out = waitForLines(reader, 6);
    QVERIFY2(out.count('\n') >= 6, out.constData());

    ::kill(pid_t(first.processId()), SIGKILL);
    QElapsedTimer sinceKill;
    sinceKill.start();
    constexpr qint64 offMs = 2600;
    QVERIFY(first.state() == QProcess::NotRunning || first.waitForFinished(Patience));
    QByteArray err;
    waitForErrorLines(reader, err, 1);
    const QString lostLine = QStringLiteral("zirkulo-reader: %1: lost the reader: ").arg(device);
    QVERIFY2(err.startsWith(lostLine.toUtf8()), err.constData());
    QVERIFY2(err.contains("trying it again every 1 to 2 s, the run goes on\n"), err.constData());

    // The reader stays off for longer than a tag takes to count as away
    // (lost plus ignore, and the lap rule's margin): whatever comes after
    // is a new passage, none a borderline case.
    QTest::qWait(int(offMs - sinceKill.elapsed()));
    QCOMPARE(startLlrpSimulator(second, population + QStringList{QStringLiteral("--ground-truth"), secondTruth}, port),
             port);
    waitForErrorLines(reader, err, 2);
    QVERIFY2(err.endsWith(QStringLiteral("zirkulo-reader: %1: the reader is back; counting goes on\n")
                              .arg(device).toUtf8()),
             err.constData());
    const int before = out.count('\n');
    QElapsedTimer waited;
    waited.start();
    while (out.count('\n') < before + 6 && waited.elapsed() < Patience && reader.state() == QProcess::Running) {
        reader.waitForReadyRead(100);
        out += reader.readAllStandardOutput();
    }
    QVERIFY2(out.count('\n') >= before + 6, out.constData());

    // Ctrl-C still ends the run in order.
    const QDateTime stoppedAt = QDateTime::currentDateTime();
    ::kill(pid_t(reader.processId()), SIGINT);
    QVERIFY(reader.waitForFinished(Patience));
    err += reader.readAllStandardError();
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), 0);
    // Once per loss, once back: the failed attempts in between say nothing.
    QVERIFY2(err.count('\n') == 2, err.constData());
    second.terminate();
    QVERIFY(second.waitForFinished(Patience));

    bool borderline = false;
    QSet<QString> unsure;
    const QHash<QString, QVector<QkwoSimPassage>> counted =
        countedPerTag(onTimeOfDay({firstTruth, secondTruth}, stoppedAt, &unsure), 1, 1, 0, &borderline);
    const QHash<QString, int> expected = lapsOf(counted);
    QVERIFY(!borderline);
    QVERIFY(std::any_of(expected.cbegin(), expected.cend(), [](int n) { return n > 2; }));
    const QHash<QString, int> laps = resultLaps(results);
    QCOMPARE(laps.keys().size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const int got = laps.value(it.key(), -1);
        QVERIFY2(got == it.value() || (unsure.contains(it.key()) && got == it.value() + 1),
                 qPrintable(QStringLiteral("%1: %2 laps, %3 expected").arg(it.key()).arg(got).arg(it.value())));
    }
    // Each line of the export is a passage the lap rule counts (a first
    // sight or a lap), on either side of the gap.
    QVector<QkwoSimPassage> beforeDrop;
    QVERIFY(QkwoSimGroundTruth::load(firstTruth, beforeDrop));
    QVERIFY(!beforeDrop.isEmpty());
    const QDateTime dropped = beforeDrop.last().time;
    QFile exported(exportPath);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    int early = 0;
    int late = 0;
    for (const QString &line : linesOf(exported.readAll())) {
        const QStringList fields = line.trimmed().split(QLatin1Char(';'));
        QCOMPARE(fields.size(), 3);
        const QDateTime at = QDateTime::fromString(fields.at(2) + QLatin1Char(' ') + fields.at(1),
                                                   QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
        const QVector<QkwoSimPassage> passages = counted.value(fields.at(0));
        const bool known = std::any_of(passages.cbegin(), passages.cend(), [&](const QkwoSimPassage &p) {
            return qAbs(p.time.msecsTo(at)) <= 100;
        });
        QVERIFY2(known || (unsure.contains(fields.at(0)) && at.msecsTo(stoppedAt) < 300), qPrintable(line));
        (at <= dropped ? early : late) += 1;
    }
    QVERIFY(early > 0);
    QVERIFY(late > 0);

    // The journal gives the same race again, the gap and all.
    const QString replayed = m_dir.filePath(QStringLiteral("drop-replay.csv"));
    const Run replay = runReader({"replay", journal, "--results", replayed});
    QVERIFY(replay.finished);
    QVERIFY2(replay.err.isEmpty(), replay.err.constData());
    QCOMPARE(resultLaps(replayed), laps);
}

QTEST_GUILESS_MAIN(tst_ZirkuloReaderLlrp)
#include "tst_zirkuloreaderllrp.moc"
