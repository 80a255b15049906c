#include "readerprocess.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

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

QTEST_GUILESS_MAIN(tst_ZirkuloReaderLlrp)
#include "tst_zirkuloreaderllrp.moc"
