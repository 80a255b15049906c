/*
 * Runs publishing and results processes around a mosquitto broker and checks that passings read on
 * one side become the right laps, splits and totals on the other. Publishers read a simulated
 * reader and print at their end how many passings reached the broker; that number is what the
 * results process's journal must come to hold. The journal is also how a test follows a race while
 * it runs, by polling it. Results are then compared with the simulator's ground truth or, for
 * totals, with the publisher's own results file. Other tests expect a run to be refused, by its
 * exit code, its messages and what it left in the journal.
 */
#include "mosquittobroker.h"
#include "readerprocess.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// Three fixed tags on laps of about 4.5 s. With --lost 1 and --ignore 1 that keeps a tag away well
// beyond the 2 s the two add up to, so successive passages stay apart. Tests append what differs,
// such as the seed, the reader id and the ground truth file.
const QStringList Population = {"--tag-ids=3008ab01,3008ab02,3008ab03", "--lap-seconds", "4.5", "--spread", "0.2",
                                "--burst-window", "200"};

// The passings and corrections a results process journalled as received,
// or with starts, the race's starts it took.
QVector<QJsonObject> receivedMessages(const QString &folder, bool starts = false)
{
    // A journal that cannot be opened gives an empty list, the same as one without messages, so
    // polling may begin before the process has created its folder.
    QVector<QJsonObject> messages;
    QFile file(folder + QStringLiteral("/journal.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    // The file may be read while a process is still appending to it. A half-written last line,
    // like the empty piece after the final newline, does not parse, gives an empty object and is
    // skipped for want of a "received" type.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("t")).toString() != QLatin1String("received"))
            continue;
        // The message is kept in the entry as a string that is itself JSON, hence the second parse
        // below.
        const QString message = entry.value(QStringLiteral("data")).toObject().value(QStringLiteral("message")).toString();
        const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
        // One comparison serves both uses: with starts false it keeps whatever is not of type
        // "start", with starts true only those that are.
        if ((object.value(QStringLiteral("type")).toString() == QLatin1String("start")) == starts)
            messages << object;
    }
    return messages;
}

// Waits (without a fixed sleep) until the folder's journal holds `count`
// received messages; the number it holds.
int waitForReceived(const QString &folder, int count)
{
    // The whole journal is read again on each round, as another process writes it. The number
    // returned can be below `count` when Patience runs out and above it when more has come, so
    // comparing it for equality with the number sent finds lost messages as well as extra ones
    // already there.
    QElapsedTimer timer;
    timer.start();
    int now = 0;
    while ((now = receivedMessages(folder).size()) < count && timer.elapsed() < Patience)
        QTest::qWait(200);
    return now;
}

// "MQTT: N passings with the broker", which a publisher prints at its end.
int publishedBy(const QByteArray &err)
{
    // Without the line the result is -1, not 0, so a publisher that never printed its count
    // differs from one that sent nothing. Callers that add two counts also check each for being
    // above 0, since 40 and -1 would otherwise pass as 39.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("MQTT: (\\d+) passings with the broker")).match(QString::fromUtf8(err));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Tag -> total time, from a results file.
QHash<QString, QString> resultTotals(const QString &path)
{
    QHash<QString, QString> totals;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return totals;
    // Row 0 is the heading, so reading starts at row 1. The total is field 6 and the tag field 12,
    // which needs 13 fields; the empty piece after the last newline has one and drops out.
    const QList<QByteArray> rows = file.readAll().split('\n');
    for (int i = 1; i < rows.size(); ++i) {
        const QList<QByteArray> f = rows.at(i).trimmed().split(';');
        if (f.size() >= 13)
            totals.insert(QString::fromUtf8(f.at(12)), QString::fromUtf8(f.at(6)));
    }
    return totals;
}

// One row of a --splits file: the tag, the lap the program put the split on, and when the split
// was passed.
struct SplitLine
{
    QString tag;
    int lap = 0;
    QDateTime time;
};

QVector<SplitLine> splitLines(const QString &path)
{
    QVector<SplitLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // Skips the heading and takes only rows of exactly six fields, with the tag in field 0, the
    // lap in field 3 and the time in field 4. The time is read with its milliseconds, which the
    // comparison with finish passages needs.
    const QList<QByteArray> rows = file.readAll().split('\n');
    for (int i = 1; i < rows.size(); ++i) {
        const QList<QByteArray> f = rows.at(i).trimmed().split(';');
        if (f.size() != 6)
            continue;
        lines << SplitLine{QString::fromUtf8(f.at(0)), f.at(3).toInt(),
                           QDateTime::fromString(QString::fromUtf8(f.at(4)), Qt::ISODateWithMs)};
    }
    return lines;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first, and calls a
// slot named with _data to fill the rows for the slot of the same name without it. Each test
// starts its own broker where it needs one, so no retained message or session passes from one test
// to the next.
class tst_ZirkuloReaderMqtt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void finishAndSplitThroughBrokerOutage();
    void sameLineOverTwoMachinesCountedOnce();
    void totalsWheneverTheResultsMachineStarted();
    void resultsMachineKilledAndResumed_data();
    void resultsMachineKilledAndResumed();
    void resumeRefusesAnotherRace();
    void passwordNeverShownOverTls();
    void refusedBrokerEndsTheRun_data();
    void refusedBrokerEndsTheRun();
    void badArguments_data();
    void badArguments();

private:
    // One folder for all the tests, deleted with this object. Nothing is cleared between tests, so
    // file names carry a prefix of their own for each test, and for each row where a test writes
    // journals more than once; a new test needs a new prefix.
    QTemporaryDir m_dir;
};

void tst_ZirkuloReaderMqtt::initTestCase()
{
    // A skip here skips every test of the class, so a machine without the broker reports them as
    // skipped, not failed.
    if (!MosquittoBroker::isAvailable())
        QSKIP("the mosquitto broker is not installed (scripts/setup.sh installs it)");
    QVERIFY(m_dir.isValid());
}

// Takes a race with a finish and a split point through 20 s without a broker. The publishers must
// hold back what they read and deliver it later, so the count sent, the ids received, the laps and
// the splits all have to agree at the end.
void tst_ZirkuloReaderMqtt::finishAndSplitThroughBrokerOutage()
{
    MosquittoBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    const QString mqtt = QStringLiteral("127.0.0.1:%1").arg(broker.port());
    const QString resultsJournal = m_dir.filePath(QStringLiteral("outage-results"));
    const QString results = m_dir.filePath(QStringLiteral("outage-results.csv"));
    const QString splits = m_dir.filePath(QStringLiteral("outage-splits.csv"));

    // The results machine: no reader, every point's passings from the broker.
    QProcess resultsMachine;
    // Started before the publishers, so that it is subscribed when the first passing is sent. Its
    // 240 s are only an upper bound; the test ends it with terminate() once everything has
    // arrived.
    resultsMachine.start(Reader, {"laps", "--mqtt", mqtt, "--race", "R1", "--from-points", "all", "--lost", "1",
                                  "--ignore", "1", "--export", m_dir.filePath("outage-results.laps"), "--journal",
                                  resultsJournal, "--results", results, "--splits", splits, "--seconds", "240"});
    QByteArray resultsErr;
    QVERIFY(resultsMachine.waitForStarted(Patience));
    // Publishing must not begin before the subscription stands, so the test waits for two lines on
    // standard error and looks for the subscription among them.
    waitForErrorLines(resultsMachine, resultsErr, 2);
    QVERIFY2(resultsErr.contains("MQTT: subscribed"), resultsErr.constData());

    const QString truthF = m_dir.filePath(QStringLiteral("outage-finish.txt"));
    const QString truthS = m_dir.filePath(QStringLiteral("outage-split.txt"));
    SimulatedReader finish;
    SimulatedReader split;
    QVERIFY(finish.start(Population + QStringList{"--seed", "7", "--reader-id", "5a1c0001", "--ground-truth", truthF}));
    // Another pace at the split, so its passings fall all over the finish's laps.
    QVERIFY(split.start(Population + QStringList{"--seed", "11", "--lap-seconds", "3.7", "--reader-id", "5a1c0002",
                                                 "--ground-truth", truthS}));

    // Starts one publisher for one timing point. The point is given as name and role, such as
    // "Split 1:split", and `name` keeps the export and journal of the two publishers apart. The 45
    // s leave room for passings before the outage, the 20 s of the outage itself and the time to
    // reconnect after it.
    auto publisher = [&](QProcess &process, const QString &device, const QString &point, const QString &name) {
        process.start(Reader, {"laps", device, "--point", point, "--lost", "1", "--ignore", "1", "--export",
                               m_dir.filePath(name + ".laps"), "--journal", m_dir.filePath(name), "--mqtt", mqtt,
                               "--race", "R1", "--seconds", "45"});
    };
    QProcess atFinish;
    QProcess atSplit;
    publisher(atFinish, finish.device(), QStringLiteral("Finish:finish"), QStringLiteral("outage-f"));
    publisher(atSplit, split.device(), QStringLiteral("Split 1:split"), QStringLiteral("outage-s"));

    // Passings flow; then the broker is gone for 20 s while the race goes on.
    QVERIFY(waitForReceived(resultsJournal, 3) >= 3);
    // At least three messages have reached the results journal by now, so the outage falls into a
    // race under way and not into the connecting phase.
    broker.stop();
    QTest::qWait(20000);
    // The programs were given the broker's address once, at their start, so it has to come back on
    // the same port for them to find it.
    QVERIFY2(broker.restart(&why), qPrintable(why));

    // Both publishers started together and run for the same 45 s, so the long wait is needed only
    // for the first; the second should end at about the same time.
    QVERIFY(atFinish.waitForFinished(Patience + 60000));
    QVERIFY(atSplit.waitForFinished(Patience));
    const QByteArray errF = atFinish.readAllStandardError();
    const QByteArray errS = atSplit.readAllStandardError();
    QCOMPARE(atFinish.exitCode(), 0);
    QCOMPARE(atSplit.exitCode(), 0);
    // The simulators are stopped before their ground truth files are loaded further down, so the
    // files are no longer being written then.
    QVERIFY(finish.stop());
    QVERIFY(split.stop());
    // Both saw the broker go and kept their passings.
    QVERIFY2(errF.contains("MQTT: lost the broker"), errF.constData());
    QVERIFY2(errS.contains("MQTT: lost the broker"), errS.constData());
    // A missing count enters this sum as -1; the next check demands that each publisher's count is
    // above 0.
    const int sent = publishedBy(errF) + publishedBy(errS);
    QVERIFY2(publishedBy(errF) > 0 && publishedBy(errS) > 0, (errF + errS).constData());

    // Everything sent arrives, once each.
    QCOMPARE(waitForReceived(resultsJournal, sent), sent);
    resultsMachine.terminate();
    QVERIFY(resultsMachine.waitForFinished(Patience));
    QCOMPARE(resultsMachine.exitCode(), 0);
    // Read again after the process has ended, so a duplicate that came after the count was reached
    // is seen as well. If a message came twice under one id, the set of ids would be smaller than
    // the list.
    const QVector<QJsonObject> received = receivedMessages(resultsJournal);
    QSet<QString> ids;
    for (const QJsonObject &m : received)
        ids.insert(m.value(QStringLiteral("id")).toString());
    QCOMPARE(ids.size(), received.size());

    // Laps: the finish reader's ground truth.
    QVector<QkwoSimPassage> passagesF;
    // The two 1s in the calls below repeat the --lost and --ignore values the programs were given;
    // if one changes, the other has to. A borderline passage is one the rule could decide either
    // way, so the test demands that there is none before it compares.
    QVector<QkwoSimPassage> passagesS;
    QVERIFY(QkwoSimGroundTruth::load(truthF, passagesF));
    QVERIFY(QkwoSimGroundTruth::load(truthS, passagesS));
    bool borderline = false;
    const QHash<QString, QVector<QkwoSimPassage>> countedF = countedPerTag(passagesF, 1, 1, 0, &borderline);
    QVERIFY(!borderline);
    QCOMPARE(resultLaps(results), lapsOf(countedF));
    const QHash<QString, QVector<QkwoSimPassage>> countedS = countedPerTag(passagesS, 1, 1, 0, &borderline);
    QVERIFY(!borderline);

    // Splits: one per split passage, on the lap the rider was on.
    const QVector<SplitLine> lines = splitLines(splits);
    // The lap of a split is the number of counted finish passages at or before it. With finish
    // passages at 10.0, 14.5 and 19.0 s, a split at 16.0 s has gaps of 6000, 1500 and -3000 ms, so
    // it belongs to lap 2.
    QHash<QString, int> splitsPerTag;
    int close = 0;
    for (const SplitLine &line : lines) {
        ++splitsPerTag[line.tag];
        int lap = 0;
        bool nearCrossing = false;
        for (const QkwoSimPassage &p : countedF.value(line.tag)) {
            const qint64 gap = p.time.msecsTo(line.time);
            nearCrossing = nearCrossing || qAbs(gap) < 500;
            if (gap >= 0)
                ++lap;
        }
        // Within 500 ms of a finish passage, a small difference between the program's times and
        // the ground truth could put the split on either side of it. A split at 14.7 s beside a
        // finish at 14.5 s is therefore counted as close and its lap not compared.
        if (nearCrossing) {
            ++close;
            continue;
        }
        QVERIFY2(line.lap == lap, qPrintable(QStringLiteral("%1 at %2: lap %3, expected %4")
                                                 .arg(line.tag, line.time.toString(Qt::ISODateWithMs))
                                                 .arg(line.lap)
                                                 .arg(lap)));
    }
    // Unlike the laps, the number of splits is compared for every tag with no exception for close
    // ones, so a split that is missing or doubled still fails.
    QHash<QString, int> expectedSplits;
    for (auto it = countedS.cbegin(); it != countedS.cend(); ++it)
        expectedSplits.insert(it.key(), it.value().size());
    QCOMPARE(splitsPerTag, expectedSplits);
    // Most splits are clear of a finish passage, so their laps were checked.
    QVERIFY2(close * 2 <= lines.size(), qPrintable(QStringLiteral("%1 of %2 splits near a finish passage").arg(close).arg(lines.size())));
}

// Two machines publish the same finish under the same point name. The results process receives
// both sets of passings, yet its laps must equal those of a single reader.
void tst_ZirkuloReaderMqtt::sameLineOverTwoMachinesCountedOnce()
{
    MosquittoBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    const QString mqtt = QStringLiteral("127.0.0.1:%1").arg(broker.port());
    const QString resultsJournal = m_dir.filePath(QStringLiteral("same-results"));
    const QString results = m_dir.filePath(QStringLiteral("same-results.csv"));
    QProcess resultsMachine;
    resultsMachine.start(Reader, {"laps", "--mqtt", mqtt, "--race", "R2", "--from-points", "all", "--lost", "1",
                                  "--ignore", "1", "--export", m_dir.filePath("same-results.laps"), "--journal",
                                  resultsJournal, "--results", results, "--seconds", "120"});
    QByteArray resultsErr;
    QVERIFY(resultsMachine.waitForStarted(Patience));
    waitForErrorLines(resultsMachine, resultsErr, 2);
    QVERIFY2(resultsErr.contains("MQTT: subscribed"), resultsErr.constData());

    // Two readers at one line see the same passages a few ms apart.
    const QString truthA = m_dir.filePath(QStringLiteral("same-a.txt"));
    const QString truthB = m_dir.filePath(QStringLiteral("same-b.txt"));
    SimulatedReader a;
    SimulatedReader b;
    // The same seed makes both simulators play the same passages, while different reader ids let
    // them stand for two devices.
    QVERIFY(a.start(Population + QStringList{"--seed", "7", "--reader-id", "5a1c0001", "--ground-truth", truthA}));
    QVERIFY(b.start(Population + QStringList{"--seed", "7", "--reader-id", "5a1c0002", "--ground-truth", truthB}));
    QProcess pa;
    QProcess pb;
    // Both publishers get the point "Finish" and the race R2; only the device and the file names
    // differ.
    for (auto [process, device, name] : {std::make_tuple(&pa, a.device(), QStringLiteral("same-a")),
                                         std::make_tuple(&pb, b.device(), QStringLiteral("same-b"))}) {
        process->start(Reader, {"laps", device, "--point", "Finish", "--lost", "1", "--ignore", "1", "--export",
                                m_dir.filePath(name + ".laps"), "--journal", m_dir.filePath(name), "--mqtt", mqtt,
                                "--race", "R2", "--seconds", "12"});
    }
    QVERIFY(pa.waitForFinished(Patience));
    QVERIFY(pb.waitForFinished(Patience));
    const QByteArray errA = pa.readAllStandardError();
    const QByteArray errB = pb.readAllStandardError();
    QCOMPARE(pa.exitCode(), 0);
    QCOMPARE(pb.exitCode(), 0);
    QVERIFY(a.stop());
    QVERIFY(b.stop());
    const int sent = publishedBy(errA) + publishedBy(errB);
    // The journal holds the passings of both machines, so doubles are expected here. They are to
    // be dropped in the counting, not on the way in.
    QCOMPARE(waitForReceived(resultsJournal, sent), sent);
    resultsMachine.terminate();
    QVERIFY(resultsMachine.waitForFinished(Patience));
    QCOMPARE(resultsMachine.exitCode(), 0);

    // One truth file is enough, as the second reader saw the same passages. Counting both
    // machines' passings separately would give more laps than this file does.
    QVector<QkwoSimPassage> passagesA;
    QVERIFY(QkwoSimGroundTruth::load(truthA, passagesA));
    bool borderline = false;
    const QHash<QString, int> expected = lapsOf(countedPerTag(passagesA, 1, 1, 0, &borderline));
    QVERIFY(!borderline);
    // With no laps at all, two empty or all-zero results would agree and prove nothing.
    QVERIFY(std::any_of(expected.cbegin(), expected.cend(), [](int n) { return n > 0; }));
    // Both machines' passings came, and each passage counted once.
    QVERIFY(publishedBy(errA) > 0 && publishedBy(errB) > 0);
    QCOMPARE(resultLaps(results), expected);
}

// Compares total times between a results process that was there before the race began, one that
// joined after at least three passings, and the publisher. Totals depend on the race's start, so a
// late process that took its own start time would show shorter ones.
void tst_ZirkuloReaderMqtt::totalsWheneverTheResultsMachineStarted()
{
    MosquittoBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    const QString mqtt = QStringLiteral("127.0.0.1:%1").arg(broker.port());
    // Starts a results process and returns once it is subscribed. A failed QVERIFY in here leaves
    // only the lambda, so each caller has to ask currentTestFailed() and return by itself.
    auto resultsMachine = [&](QProcess &process, const QString &name) {
        process.start(Reader, {"laps", "--mqtt", mqtt, "--race", "R8", "--from-points", "all", "--lost", "1",
                               "--ignore", "1", "--export", m_dir.filePath(name + ".laps"), "--journal",
                               m_dir.filePath(name), "--results", m_dir.filePath(name + ".csv"), "--seconds", "120"});
        QByteArray err;
        QVERIFY(process.waitForStarted(Patience));
        waitForErrorLines(process, err, 2);
        QVERIFY2(err.contains("MQTT: subscribed"), err.constData());
    };

    // One results machine waits for the race, before the publisher starts.
    QProcess early;
    resultsMachine(early, QStringLiteral("early-results"));
    if (QTest::currentTestFailed())
        return;
    SimulatedReader reader;
    QVERIFY(reader.start(Population + QStringList{"--seed", "9"}));
    QProcess publisher;
    publisher.start(Reader, {"laps", reader.device(), "--lost", "1", "--ignore", "1", "--export",
                             m_dir.filePath("started-pub.laps"), "--journal", m_dir.filePath("started-pub"),
                             "--results", m_dir.filePath("started-pub.csv"), "--mqtt", mqtt, "--race", "R8",
                             "--seconds", "15"});
    // The other comes seconds into the race, and gets it from the broker.
    QVERIFY(waitForReceived(m_dir.filePath("early-results"), 3) >= 3);
    // Joins while the publisher is still running; what was sent before it subscribed must still
    // reach it.
    QProcess late;
    resultsMachine(late, QStringLiteral("late-results"));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(publisher.waitForFinished(Patience));
    const QByteArray errP = publisher.readAllStandardError();
    QCOMPARE(publisher.exitCode(), 0);
    QVERIFY(reader.stop());
    const int sent = publishedBy(errP);
    QVERIFY2(sent > 0, errP.constData());
    // The same number is expected of both, so the late process must also hold the passings from
    // before it joined.
    for (QProcess *process : {&early, &late}) {
        const QString name = process == &early ? QStringLiteral("early-results") : QStringLiteral("late-results");
        QCOMPARE(waitForReceived(m_dir.filePath(name), sent), sent);
        process->terminate();
        QVERIFY(process->waitForFinished(Patience));
        QCOMPARE(process->exitCode(), 0);
    }

    // Both count every total from the publisher's start, to the millisecond.
    const QHash<QString, QString> totals = resultTotals(m_dir.filePath("started-pub.csv"));
    QVERIFY(!totals.isEmpty());
    // Empty totals would equal each other in all three files, so each tag must have one.
    QVERIFY(std::all_of(totals.cbegin(), totals.cend(), [](const QString &t) { return !t.isEmpty(); }));
    QCOMPARE(resultTotals(m_dir.filePath("early-results.csv")), totals);
    QCOMPARE(resultTotals(m_dir.filePath("late-results.csv")), totals);
    // Each journalled the start once, the publisher's, for a resume.
    for (const QString &name : {QStringLiteral("early-results"), QStringLiteral("late-results")}) {
        // Asks for the start messages alone, which the passing counts above leave out. Exactly one
        // is expected, even for the process that joined late.
        const QVector<QJsonObject> starts = receivedMessages(m_dir.filePath(name), true);
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.first().value(QStringLiteral("race")).toString(), QStringLiteral("R8"));
    }
}

// The two rows differ in whether --race is passed again with --resume; without it the resumed run
// has only the journal to learn the race from.
void tst_ZirkuloReaderMqtt::resultsMachineKilledAndResumed_data()
{
    QTest::addColumn<bool>("raceOnResume");
    QTest::newRow("race given again") << true;
    // The journal knows the race it was linked to.
    QTest::newRow("race from the journal") << false;
}

// Kills a results process in the middle of a race and resumes it from its journal. The journal of
// both runs together must hold each published passing once, and the laps must match the ground
// truth of the whole race.
void tst_ZirkuloReaderMqtt::resultsMachineKilledAndResumed()
{
    QFETCH(bool, raceOnResume);
    MosquittoBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    const QString mqtt = QStringLiteral("127.0.0.1:%1").arg(broker.port());
    // A name for each row, as both rows write into the same folder and the second must not meet
    // the first one's journal.
    const QString name = raceOnResume ? QStringLiteral("killed") : QStringLiteral("killed-norace");
    const QString resultsJournal = m_dir.filePath(name + "-results");
    const QString results = m_dir.filePath(name + "-results.csv");
    // The options both runs share. --lost, --ignore and --journal are given to the first run only;
    // the resumed one gets just --resume, while the expected laps below still use a lost and an
    // ignore time of 1 s.
    const QStringList subscribe{"laps", "--mqtt", mqtt, "--from-points", "all", "--export",
                                m_dir.filePath(name + "-results.laps"), "--results", results, "--seconds", "120"};
    const QStringList race{"--race", "R3"};
    QProcess first;
    first.start(Reader, subscribe + race + QStringList{"--lost", "1", "--ignore", "1", "--journal", resultsJournal});
    QByteArray err;
    QVERIFY(first.waitForStarted(Patience));
    waitForErrorLines(first, err, 2);
    QVERIFY2(err.contains("MQTT: subscribed"), err.constData());

    const QString truth = m_dir.filePath(name + "-truth.txt");
    SimulatedReader reader;
    QVERIFY(reader.start(Population + QStringList{"--seed", "5", "--ground-truth", truth}));
    QProcess publisher;
    publisher.start(Reader, {"laps", reader.device(), "--lost", "1", "--ignore", "1", "--export",
                             m_dir.filePath(name + "-pub.laps"), "--journal", m_dir.filePath(name + "-pub"), "--mqtt",
                             mqtt, "--race", "R3", "--seconds", "25"});

    // A crash of the results machine mid-race: what it took and what the
    // broker still held for it must not be lost, nor what came meanwhile.
    QVERIFY(waitForReceived(resultsJournal, 3) >= 3);
    // kill() gives the process no chance to close its files or take leave of the broker, unlike
    // the terminate() used for an orderly end.
    first.kill();
    QVERIFY(first.waitForFinished(Patience));
    // The publisher goes on during these 3 s, so there are passings nobody on the results side is
    // there to take.
    QTest::qWait(3000);
    QProcess second;
    second.start(Reader, subscribe + (raceOnResume ? race : QStringList()) + QStringList{"--resume", resultsJournal});
    QVERIFY(publisher.waitForFinished(Patience));
    const QByteArray errP = publisher.readAllStandardError();
    QCOMPARE(publisher.exitCode(), 0);
    QVERIFY(reader.stop());
    const int sent = publishedBy(errP);
    QVERIFY2(sent > 0, errP.constData());
    // The first and the second run write to the same journal, so this counts what both took: fewer
    // means a passing was lost around the kill, more means one was journalled twice.
    QCOMPARE(waitForReceived(resultsJournal, sent), sent);
    second.terminate();
    QVERIFY(second.waitForFinished(Patience));
    QCOMPARE(second.exitCode(), 0);

    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(truth, passages));
    bool borderline = false;
    const QHash<QString, int> expected = lapsOf(countedPerTag(passages, 1, 1, 0, &borderline));
    QVERIFY(!borderline);
    QCOMPARE(resultLaps(results), expected);
}

// A journal belongs to the race it was started with. Resuming it with another race must fail with
// exit code 1, name both races and leave no trace of the second one in the journal.
void tst_ZirkuloReaderMqtt::resumeRefusesAnotherRace()
{
    // Nobody listens there: the race is linked all the same, and journalled so.
    QTcpServer closed;
    // Port 0 lets the system choose a free port; closing the server again leaves an address where
    // connections are refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString mqtt = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    const QString journal = m_dir.filePath(QStringLiteral("other-race"));
    const QStringList laps{"laps", "--mqtt", mqtt, "--from-points", "all", "--export",
                           m_dir.filePath("other-race.laps"), "--seconds", "1"};
    // The run ends after its one second with exit code 0, although it never reached a broker.
    const Run first = runReader(laps + QStringList{"--race", "R5", "--lost", "1", "--ignore", "1", "--journal", journal});
    QVERIFY(first.finished);
    QCOMPARE(first.exitCode, 0);
    QFile file(journal + QStringLiteral("/journal.jsonl"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Only the length of this first reading is used: the check at the end skips that many bytes
    // and searches what was added since.
    const QByteArray before = file.readAll();

    const Run refused = runReader(laps + QStringList{"--race", "R6", "--resume", journal});
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("\"R5\"") && refused.err.contains("\"R6\""), refused.err.constData());
    QVERIFY2(!refused.err.contains("MQTT: connected") && !refused.err.contains("subscribed"), refused.err.constData());
    // Nothing of the other race reached the journal.
    file.seek(0);
    QVERIFY(!file.readAll().mid(before.size()).contains("R6"));
}

// Runs a results process, a publisher and a publisher with a wrong password over TLS, then
// searches all they printed and journalled for the password.
void tst_ZirkuloReaderMqtt::passwordNeverShownOverTls()
{
    const QByteArray password = "k9-Qx7-secret-wordZ";
    MosquittoBroker broker;
    QString why;
    broker.addUser(QStringLiteral("timer"), QString::fromLatin1(password));
    QVERIFY2(broker.enableTls(&why), qPrintable(why));
    QVERIFY2(broker.start(&why), qPrintable(why));
    const QString passwordFile = m_dir.filePath(QStringLiteral("broker-password"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(password + "\n");
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString wrongFile = m_dir.filePath(QStringLiteral("wrong-password"));
    QFile wrong(wrongFile);
    QVERIFY(wrong.open(QIODevice::WriteOnly));
    // The wrong password contains the right one in full, so the single search at the end finds
    // either of them.
    wrong.write("not-the-" + password + "\n");
    wrong.close();
    QVERIFY(wrong.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // Shared by the three runs. --trace makes them print traces as well, which widens what the
    // search at the end covers.
    const QStringList secure{"--mqtt", QStringLiteral("127.0.0.1:%1").arg(broker.tlsPort()), "--mqtt-tls", "--mqtt-ca",
                             broker.caFile(), "--mqtt-user", "timer", "--race", "R4", "--trace", "20"};
    const QString resultsJournal = m_dir.filePath(QStringLiteral("tls-results"));
    QProcess resultsMachine;
    resultsMachine.start(Reader, QStringList{"laps", "--from-points", "all", "--lost", "1", "--ignore", "1", "--export",
                                             m_dir.filePath("tls-results.laps"), "--journal", resultsJournal,
                                             "--seconds", "60", "--mqtt-password-file", passwordFile}
                                     + secure);
    QByteArray resultsErr;
    QVERIFY(resultsMachine.waitForStarted(Patience));
    waitForErrorLines(resultsMachine, resultsErr, 2);
    QVERIFY2(resultsErr.contains("MQTT: subscribed"), resultsErr.constData());

    SimulatedReader reader;
    QVERIFY(reader.start(Population + QStringList{"--seed", "3"}));
    const Run run = runReader(QStringList{"laps", reader.device(), "--lost", "1", "--ignore", "1", "--export",
                                          m_dir.filePath("tls-pub.laps"), "--journal", m_dir.filePath("tls-pub"),
                                          "--seconds", "6", "--mqtt-password-file", passwordFile}
                              + secure);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const int sent = publishedBy(run.err);
    QVERIFY2(sent > 0, run.err.constData());
    QCOMPARE(waitForReceived(resultsJournal, sent), sent);

    // A wrong password is refused by name, and shown no more than the right one.
    const Run refused = runReader(QStringList{"laps", reader.device(), "--lost", "1", "--ignore", "1", "--export",
                                              m_dir.filePath("tls-wrong.laps"), "--journal",
                                              m_dir.filePath("tls-wrong"), "--seconds", "3", "--mqtt-password-file",
                                              wrongFile}
                                  + secure);
    // The refusal is told by the broker's reason; the exit code of such a run is checked in
    // refusedBrokerEndsTheRun().
    QVERIFY(refused.finished);
    QVERIFY2(refused.err.contains("not authorised"), refused.err.constData());
    resultsMachine.terminate();
    QVERIFY(resultsMachine.waitForFinished(Patience));
    QVERIFY(reader.stop());
    // Collects what the process printed after the lines already read, and its standard output, so
    // that nothing it wrote escapes the search.
    resultsErr += resultsMachine.readAllStandardError() + resultsMachine.readAllStandardOutput();

    // Nowhere: not in what the programs print (traces included), nor in their journals.
    QByteArray everything = run.out + run.err + refused.out + refused.err + resultsErr;
    // The journal of the refused run is read too, and has to exist: failing to open any of the
    // three fails the test.
    for (const QString &journal : {resultsJournal, m_dir.filePath("tls-pub"), m_dir.filePath("tls-wrong")}) {
        QFile written(journal + QStringLiteral("/journal.jsonl"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        everything += written.readAll();
    }
    QVERIFY(!everything.contains(password));
}

// Each row names the cause, the kind of process and the words its message must contain.
// "certificate verify failed" is OpenSSL's wording.
void tst_ZirkuloReaderMqtt::refusedBrokerEndsTheRun_data()
{
    QTest::addColumn<bool>("wrongPassword"); // else: a certificate authority that did not sign the broker's
    QTest::addColumn<bool>("device");        // else: the results machine
    QTest::addColumn<QString>("why");
    QTest::newRow("wrong password, publisher") << true << true << "the broker refused the connection: not authorised";
    QTest::newRow("wrong password, results machine") << true << false << "the broker refused the connection: not authorised";
    QTest::newRow("unknown authority, publisher") << false << true << "certificate verify failed";
}

// A refusal for a password or a certificate is final, unlike the lost broker in
// finishAndSplitThroughBrokerOutage(): the run must end by itself with exit code 1 and not keep
// trying.
void tst_ZirkuloReaderMqtt::refusedBrokerEndsTheRun()
{
    QFETCH(bool, wrongPassword);
    QFETCH(bool, device);
    QFETCH(QString, why);
    MosquittoBroker broker;
    QString problem;
    broker.addUser(QStringLiteral("timer"), QStringLiteral("the-right-one-7Q"));
    QVERIFY2(broker.enableTls(&problem), qPrintable(problem));
    QVERIFY2(broker.start(&problem), qPrintable(problem));
    const QString passwordFile = m_dir.filePath(QStringLiteral("refused-password"));
    // The rows share this file; opening it for writing empties it first, so each row has only its
    // own password in it.
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wrongPassword ? "the-wrong-one-7Q\n" : "the-right-one-7Q\n");
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // Makes a file name of the row's name: "wrong password, publisher" becomes
    // "refused-wrong-password-publisher".
    const QString name = QStringLiteral("refused-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), '-').remove(',');
    const QString journal = m_dir.filePath(name);
    QStringList arguments{"laps", "--lost", "1", "--ignore", "1", "--export", m_dir.filePath(name + ".laps"),
                          "--journal", journal, "--race", "R9", "--mqtt-user", "timer", "--mqtt-password-file",
                          passwordFile, "--seconds", "300"};
    // Each row has one thing wrong. The wrong password goes over the plain port, where no
    // certificate plays a part; the unknown authority comes with the right password, so only the
    // certificate check can fail.
    arguments += wrongPassword ? QStringList{"--mqtt", QStringLiteral("127.0.0.1:%1").arg(broker.port())}
                               : QStringList{"--mqtt", QStringLiteral("127.0.0.1:%1").arg(broker.tlsPort()),
                                             "--mqtt-tls", "--mqtt-ca", broker.otherCaFile()};
    SimulatedReader reader;
    if (device) {
        QVERIFY(reader.start(Population + QStringList{"--seed", "11"}));
        // Position 1 puts the device right behind the command "laps", ahead of the options.
        arguments.insert(1, reader.device());
    } else {
        arguments += QStringList{"--from-points", "all"};
    }
    // Long before its --seconds: no retry would get in.
    const Run run = runReader(arguments);
    if (device)
        QVERIFY(reader.stop());
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(why.toUtf8()), run.err.constData());
    QVERIFY2(run.err.contains("trying again would not mend that"), run.err.constData());
    // This text would promise a later delivery, which cannot happen once the run has given up.
    QVERIFY2(!run.err.contains("sent when it is back"), run.err.constData());
    QVERIFY(!run.err.contains("the-wrong-one-7Q") && !run.err.contains("the-right-one-7Q"));
    // The race is kept, as a crash would leave it, for --resume.
    QVERIFY2(run.err.contains(journal.toUtf8()), run.err.constData());
    QFile written(journal + QStringLiteral("/journal.jsonl"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray entries = written.readAll();
    // A start entry without a stop entry is a race still open, which an orderly end would have
    // closed.
    QVERIFY(entries.contains("\"t\":\"start\""));
    QVERIFY(!entries.contains("\"t\":\"stop\""));
}

// Each row is a command line that cannot be run as it stands, most of them built by adding to
// `laps`. That base already names one device, so the row that adds `d` again has two devices for a
// single --point.
void tst_ZirkuloReaderMqtt::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString d = QStringLiteral("tcp:127.0.0.1:9");
    const QStringList laps{"laps", d, "--lost", "1", "--ignore", "1", "--export", m_dir.filePath("bad.laps")};
    QTest::newRow("mqtt without journal") << laps + QStringList{"--mqtt", "127.0.0.1:1884"};
    QTest::newRow("mqtt port too big") << laps + QStringList{"--mqtt", "127.0.0.1:70000", "--journal", m_dir.filePath("b1")};
    QTest::newRow("race without mqtt") << laps + QStringList{"--race", "R"};
    QTest::newRow("race id with a slash")
        << laps + QStringList{"--mqtt", "127.0.0.1", "--race", "a/b", "--journal", m_dir.filePath("b2")};
    QTest::newRow("from-points without mqtt")
        << QStringList{"laps", "--from-points", "all", "--lost", "1", "--ignore", "1", "--export", "x.laps"};
    QTest::newRow("no device, no from-points") << QStringList{"laps", "--mqtt", "127.0.0.1", "--lost", "1", "--ignore",
                                                             "1", "--export", "x.laps"};
    QTest::newRow("points fewer than devices") << laps + QStringList{d, "--point", "Finish"};
    QTest::newRow("point name with a plus") << laps + QStringList{"--point", "A+B"};
    QTest::newRow("point role unknown") << laps + QStringList{"--point", "A:lap"};
    QTest::newRow("password file missing")
        << laps + QStringList{"--mqtt", "127.0.0.1", "--journal", m_dir.filePath("b3"), "--mqtt-user", "u",
                              "--mqtt-password-file", m_dir.filePath("no-such-file")};
}

// Arguments that make no sense give exit code 2, while a race or broker that is refused gives 1.
// Nothing may appear on standard output, where a caller would take it for results.
void tst_ZirkuloReaderMqtt::badArguments()
{
    QFETCH(QStringList, arguments);
    const Run run = runReader(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(!run.err.isEmpty(), "a message says what is wrong");
    // "b1" is the journal of the row with the port too big. It must not exist, as the arguments
    // have to be refused before anything is created.
    QVERIFY(!QFileInfo::exists(m_dir.filePath("b1")));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_ZirkuloReaderMqtt)
#include "tst_zirkuloreadermqtt.moc"
