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

QTEST_GUILESS_MAIN(tst_ZirkuloReaderLlrp)
#include "tst_zirkuloreaderllrp.moc"
