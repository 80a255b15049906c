#include "qkworeaderinterface.h"
#include "qkworeadermanager.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimpassage.h"
#include "race.h"
#include "racejournalreader.h"
#include "racerebuild.h"
#include "racesession.h"
#include "simserverthread.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

// The race session with a real reader object (its worker thread and its
// queue to the owner's thread) and a simulated reader on loopback, under
// load the owner's thread cannot help: held busy while reads arrive.
class tst_RaceSessionLoad : public QObject
{
    Q_OBJECT

private slots:
    void ownerThreadHeldBusy_data();
    void ownerThreadHeldBusy();
};

namespace {

// Every passage of a race by tag, in time order.
QMap<QByteArray, QVector<qint64>> passagesOf(const Race &race)
{
    QMap<QByteArray, QVector<qint64>> byTag;
    for (const RaceRiderLaps &rider : race.riders()) {
        for (const RacePassage &passage : rider.passages)
            byTag[passage.tagId].append(passage.atMs);
    }
    return byTag;
}

// Runs the event loop for a stretch of race time.
void raceFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

void tst_RaceSessionLoad::ownerThreadHeldBusy_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::newRow("not held") << 0;
    QTest::newRow("held 2 s") << 2000;
}

// However long the owner's thread is kept from the reads, each simulated
// passage is counted once, at the time it happened, no lap is counted that
// nobody ran, and the journal replays to the same passages.
void tst_RaceSessionLoad::ownerThreadHeldBusy()
{
    QFETCH(int, holdMs);
    // Laps of 2.5 to 3.5 s, bursts of six reads over 400 ms: lost 1 s plus
    // ignore 1 s keeps one burst one passage, and a burst split by a read
    // counted late would be a lap of a fraction of a second.
    QkwoSimPopulationConfig population;
    population.tagCount = 12;
    population.lapSeconds = 3.0;
    population.spreadSeconds = 0.5;
    population.burstReads = 6;
    population.burstWindowMs = 400;
    population.seed = 7;
    QPointer<QkwoReaderSimulator> simulator;
    SimServerThread server([&](QkwoReaderSimulator &sim) {
        sim.setPopulation(population);
        simulator = &sim;
    });
    QVERIFY(server.isListening());

    QkwoReaderManager manager;
    QCOMPARE(manager.addTcpReader(QStringLiteral("127.0.0.1:%1").arg(server.port())), QkwoReaderManager::OK);
    QkwoReaderInterface *reader = manager.attachedReaderAt(QkwoGlobal::TcpDevice,
                                                           QStringLiteral("127.0.0.1:%1").arg(server.port()));
    QVERIFY(reader);

    QTemporaryDir dir;
    RaceSession session;
    session.setLapRule(1, 1);
    session.setRefreshInterval(100);
    session.setExportPath(dir.filePath(QStringLiteral("laps.csv")));
    session.setJournalFolderFunction([&](const QString &, const QDateTime &) { return dir.filePath(QStringLiteral("race")); });
    session.addReader(reader);
    QVERIFY(session.start().started);
    const qint64 startMs = session.race()->startMs();

    raceFor(4000);
    if (holdMs > 0) {
        // The owner's thread does something else entirely (a slow view, a
        // large page); the reader's worker goes on reading and queues what
        // it reads, and the next thing the owner does is a refresh tick,
        // before it has taken in any of those reads.
        QThread::msleep(holdMs);
        session.refresh();
    }
    raceFor(4000);
    QVERIFY(session.stopReaders().isEmpty());
    // Reads on their way before the stop still count.
    raceFor(300);
    session.endRun();
    const qint64 stopMs = session.race()->nowMs();

    // What the simulator ran, taken in its own thread.
    QVector<QkwoSimPassage> truth;
    QVERIFY(simulator);
    QMetaObject::invokeMethod(
        simulator.data(), [&] { truth = simulator->groundTruth().passages(); }, Qt::BlockingQueuedConnection);
    QVERIFY(truth.size() > population.tagCount * 2);

    const QMap<QByteArray, QVector<qint64>> counted = passagesOf(*session.race());
    QCOMPARE(session.lateReads(), 0);
    QCOMPARE(session.race()->refusedReads(), 0);
    int compared = 0;
    for (const QkwoSimPassage &passage : truth) {
        const qint64 at = passage.time.toMSecsSinceEpoch();
        // A passage that straddles the start or the stop may be cut.
        if (at < startMs + 200 || at > stopMs - 1000)
            continue;
        const QVector<qint64> times = counted.value(passage.tagId);
        const auto near = std::count_if(times.cbegin(), times.cend(),
                                        [at](qint64 t) { return t >= at - 150 && t <= at + 150; });
        QVERIFY2(near == 1, qPrintable(QStringLiteral("%1 at %2: %3 passages near it")
                                           .arg(QString::fromLatin1(passage.tagId.toHex()))
                                           .arg(at - startMs)
                                           .arg(near)));
        ++compared;
    }
    QVERIFY(compared > population.tagCount * 2);
    // Nothing counted that nobody ran: passages of one tag are a lap apart.
    for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
        for (int i = 1; i < it.value().size(); ++i)
            QVERIFY2(it.value().at(i) - it.value().at(i - 1) >= 2000,
                     qPrintable(QStringLiteral("a lap of %1 ms").arg(it.value().at(i) - it.value().at(i - 1))));
    }

    RaceJournalReader journal;
    QVERIFY2(journal.read(dir.filePath(QStringLiteral("race"))), qPrintable(journal.errorString()));
    Race rebuilt;
    RaceRebuild rebuild;
    QVERIFY2(rebuild.rebuild(journal.entries(), rebuilt), qPrintable(rebuild.errorString()));
    rebuild.finish(rebuilt);
    QCOMPARE(rebuilt.refusedReads(), 0);
    QCOMPARE(passagesOf(rebuilt), counted);
}

QTEST_GUILESS_MAIN(tst_RaceSessionLoad)
#include "tst_racesessionload.moc"
