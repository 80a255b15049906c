#include "fakereader.h"
#include "lapexportfile.h"
#include "race.h"
#include "racecourse.h"
#include "racejournal.h"
#include "racejournalentry.h"
#include "racejournalreader.h"
#include "racerebuild.h"
#include "raceresults.h"
#include "racesession.h"
#include "tagtablemodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QByteArray tagAda = QByteArray::fromHex("e2000007");
const QByteArray tagBen = QByteArray::fromHex("e200000c");
const QByteArray tagCleo1 = QByteArray::fromHex("e2000015");
const QByteArray tagCleo2 = QByteArray::fromHex("e2000016");
const QByteArray tagStranger = QByteArray::fromHex("e2000099");

// Cleo wears two tags: the race counts her once where the lap table sees two.
const QByteArray startListCsv = "Tag;Bib;Name;Category\r\n"
                                "E2-00-00-07;7;Ada Roth;Elite\r\n"
                                "E2-00-00-0C;12;Ben Haas;Elite\r\n"
                                "E2-00-00-15;21;Cleo Brandt;Juniors\r\n"
                                "E2-00-00-16;21;Cleo Brandt;Juniors\r\n";

// A tag crossing the line at a reader: three reads 300 ms apart from atMs
// (race time), as the antenna field gives them.
struct Pass
{
    qint64 atMs;
    QByteArray tag;
    FakeReader *reader;
};

struct Read
{
    qint64 atMs;
    QByteArray tag;
    FakeReader *reader;
};

QString statusName(RacePassage::Status status)
{
    switch (status) {
    case RacePassage::Counted:
        return QStringLiteral("counted");
    case RacePassage::Rejected:
        return QStringLiteral("rejected");
    case RacePassage::AfterFinish:
        return QStringLiteral("after finish");
    }
    return QStringLiteral("?");
}

// Everything the results show of a race, one line per rider and per results
// row, times from the start: two races with the same lines gave the same
// results. A difference names its rider in QCOMPARE's message.
// The results as a line per rider: key, rank, laps, total.
QStringList resultLines(const RaceResults &results)
{
    QStringList lines;
    for (const RaceResultRow &row : results.overall())
        lines << QStringLiteral("%1 %2 %3 %4").arg(row.key).arg(row.rank).arg(row.laps).arg(row.totalMs);
    return lines;
}

// What the session gives the front ends is the race as it stands, not as
// it stood at the last time they asked.
QStringList freshResultLines(const Race &race)
{
    return resultLines(RaceResults(race.riders(), race.startMs()));
}

QStringList summary(const Race &race)
{
    QStringList lines;
    const qint64 start = race.startMs();
    const RaceSettings settings = race.settings();
    lines << QStringLiteral("lost %1 ignore %2").arg(settings.lostMs).arg(settings.ignoreMs);
    const QVector<RaceRiderLaps> riders = race.riders();
    for (const RaceRiderLaps &rider : riders) {
        QStringList passages;
        for (const RacePassage &p : rider.passages) {
            passages << QStringLiteral("#%1 +%2 %3 %4%5%6%7")
                            .arg(p.id)
                            .arg(p.atMs - start)
                            .arg(statusName(p.status), QkwoGlobal::bytesToString(p.tagId))
                            .arg(p.source == RacePassage::Added ? QStringLiteral(" added") : QString())
                            .arg(p.suspect ? QStringLiteral(" suspect") : QString())
                            .arg(p.moved ? QStringLiteral(" moved") : QString());
        }
        lines << QStringLiteral("%1: %2 laps%3 [%4]")
                     .arg(rider.key)
                     .arg(race.lapCount(rider.key))
                     .arg(rider.finished ? QStringLiteral(" finished") : QString())
                     .arg(passages.join(QStringLiteral(", ")));
    }
    const RaceResults results(riders, start);
    for (const RaceResultRow &row : results.overall()) {
        lines << QStringLiteral("rank %1 %2: laps %3 total %4 best %5 last %6")
                     .arg(row.rank)
                     .arg(row.key)
                     .arg(row.laps)
                     .arg(row.totalMs)
                     .arg(row.bestLapMs)
                     .arg(row.lastLapMs);
    }
    return lines;
}

QVector<qint64> passageTimes(const Race &race, const QString &key)
{
    QVector<qint64> times;
    for (const RacePassage &p : race.rider(key).passages)
        times << p.atMs - race.startMs();
    return times;
}

// The race times of a rider's passages marked suspect.
QVector<qint64> suspectTimes(const Race &race, const QString &key)
{
    QVector<qint64> times;
    for (const RacePassage &p : race.rider(key).passages) {
        if (p.suspect)
            times << p.atMs - race.startMs();
    }
    return times;
}

// A race rebuilt from its journal, as a resume or a replay sees it.
struct Replay
{
    std::unique_ptr<Race> race = std::make_unique<Race>();
    std::unique_ptr<RaceCourse> course = std::make_unique<RaceCourse>(race.get());
    RaceRebuild rebuild;
    QVector<RaceJournalEntry> entries;
    QString error;

    bool run(const QString &folder)
    {
        RaceJournalReader reader;
        if (!reader.read(folder)) {
            error = reader.errorString();
            return false;
        }
        entries = reader.entries();
        if (!rebuild.rebuild(entries, *course, RaceRebuild::Overrides(), {})) {
            error = rebuild.errorString();
            return false;
        }
        rebuild.finish(*race);
        return true;
    }

    int count(RaceJournalEntry::Type type) const
    {
        return int(std::count_if(entries.cbegin(), entries.cend(),
                                 [type](const RaceJournalEntry &e) { return e.type == type; }));
    }
};

QVector<RaceJournalEntry::Type> typesOf(const QVector<RaceJournalEntry> &entries)
{
    QVector<RaceJournalEntry::Type> types;
    for (const RaceJournalEntry &e : entries)
        types << e.type;
    return types;
}

} // namespace

class tst_RaceSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void raceFromStartToStop();
    void startListTellsHowItWasRead();
    void readerAnnouncedTwiceCountsEachReadOnce();
    void readQueuedWhileTheRaceMovedOn_data();
    void readQueuedWhileTheRaceMovedOn();
    void readsOfTwoReadersCountInStampOrder();
    void readsBehindTheMarkAsInTheirReplay();
    void readerLostAndBack_data();
    void readerLostAndBack();
    void lastReaderLostEndsRunWithoutWaiting();
    void corrections_data();
    void corrections();
    void startRefusals_data();
    void startRefusals();
    void startAgainAfterRefusal();
    void antennaSettingsSentBeforeCounting_data();
    void antennaSettingsSentBeforeCounting();
    void antennaSettingsDuringRun();
    void readerWithoutAttenuationCounts();
    void resumeUnfinishedJournal_data();
    void resumeUnfinishedJournal();
    void resumeRefusedWhileAnotherCounterWrites();
    void resumeSkippingDamagedLines();
    void raceControlSurvivesAResume();
    void passageTimingJournalled_data();
    void passageTimingJournalled();

private:
    std::unique_ptr<RaceSession> newSession();
    FakeReader *newReader(const QString &signature);
    // False (with why on the test's log) when the session would not start
    // or its readers would not stop: the test cannot go on then.
    bool startRace();
    bool stopRace();
    // The clock to raceStart + raceMs, the session refreshed every half
    // second on the way, as its timer would.
    void runTo(qint64 raceMs);
    // The reads of the passes that fall in [fromMs, untilMs), each at its time.
    void play(const QVector<Pass> &passes, qint64 fromMs, qint64 untilMs);
    // Passes as an antenna's field gives them with RSSI: a read every 25 ms
    // from 500 ms before atMs to 500 ms after it, strongest at atMs.
    void playCrossings(const QVector<Pass> &passes, qint64 fromMs, qint64 untilMs);
    QVector<Pass> standardRace(FakeReader *reader) const;
    QByteArray exportLine(const QByteArray &tag, qint64 raceMs) const;
    QByteArray exportContent() const;
    QString journalFolder() const { return dir->filePath(QStringLiteral("race")); }

    std::unique_ptr<QTemporaryDir> dir;
    std::vector<std::unique_ptr<FakeReader>> readers;
    std::unique_ptr<RaceSession> session;
    qint64 now = 0;
    qint64 raceStart = 0;
};

void tst_RaceSession::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    now = QDateTime(QDate(2026, 6, 13), QTime(9, 0)).toMSecsSinceEpoch();
    raceStart = 0;
    session = newSession();
}

void tst_RaceSession::cleanup()
{
    session.reset();
    readers.clear();
    dir.reset();
}

std::unique_ptr<RaceSession> tst_RaceSession::newSession()
{
    auto made = std::make_unique<RaceSession>();
    // One time line for the lap table, the reads' arrival stamps and the
    // time of day: nothing moves unless the test moves it.
    made->lapModel()->setClock([this] { return now; });
    made->lapModel()->setSteadyClock([this] { return now * 1000; });
    made->setWallClock([this] { return now; });
    made->setLapRule(2, 3);
    made->setExportPath(dir->filePath(QStringLiteral("laps.txt")));
    made->setJournalFolderFunction([this](const QString &, const QDateTime &) { return journalFolder(); });
    return made;
}

FakeReader *tst_RaceSession::newReader(const QString &signature)
{
    readers.push_back(std::make_unique<FakeReader>(signature));
    return readers.back().get();
}

bool tst_RaceSession::startRace()
{
    raceStart = now;
    const RaceSession::StartResult result = session->start();
    if (!result.started)
        qWarning("start refused: %s %s", qPrintable(result.error), qPrintable(result.detail));
    return result.started && session->isRunning();
}

bool tst_RaceSession::stopRace()
{
    const bool stopped = session->stopReaders().isEmpty();
    session->endRun();
    return stopped && session->runState() == RaceSession::Stopped;
}

void tst_RaceSession::runTo(qint64 raceMs)
{
    const qint64 target = raceStart + raceMs;
    while (now + 500 <= target) {
        now += 500;
        session->refresh();
    }
    now = qMax(now, target);
}

void tst_RaceSession::play(const QVector<Pass> &passes, qint64 fromMs, qint64 untilMs)
{
    QVector<Read> reads;
    for (const Pass &pass : passes) {
        for (int i = 0; i < 3; ++i) {
            const qint64 at = pass.atMs + 300 * i;
            if (at >= fromMs && at < untilMs)
                reads << Read{at, pass.tag, pass.reader};
        }
    }
    std::stable_sort(reads.begin(), reads.end(), [](const Read &a, const Read &b) { return a.atMs < b.atMs; });
    for (const Read &read : qAsConst(reads)) {
        runTo(read.atMs);
        read.reader->deliver(read.tag, now * 1000);
    }
    runTo(untilMs);
}

void tst_RaceSession::playCrossings(const QVector<Pass> &passes, qint64 fromMs, qint64 untilMs)
{
    struct Sample
    {
        qint64 atMs;
        QByteArray tag;
        FakeReader *reader;
        int rssi;
    };
    QVector<Sample> reads;
    for (const Pass &pass : passes) {
        for (int i = -20; i <= 20; ++i) {
            const qint64 at = pass.atMs + 25 * i;
            const double s = 0.025 * i;
            // A fixed wobble: every run sees the same reads.
            const int rssi = int(std::lround(200.0 - 120.0 * s * s + 3.0 * std::sin(1.7 * i + 0.3 * i * i)));
            if (at >= fromMs && at < untilMs)
                reads << Sample{at, pass.tag, pass.reader, rssi};
        }
    }
    std::stable_sort(reads.begin(), reads.end(), [](const Sample &a, const Sample &b) { return a.atMs < b.atMs; });
    for (const Sample &read : qAsConst(reads)) {
        runTo(read.atMs);
        read.reader->deliver(read.tag, now * 1000, read.rssi);
    }
    runTo(untilMs);
}

// Ada laps in about 20 s, Ben in 23, Cleo (both tags, then only her second)
// in 26, a tag not on the list twice; the race is stopped at 70 s.
QVector<Pass> tst_RaceSession::standardRace(FakeReader *reader) const
{
    return {{2000, tagAda, reader},     {3000, tagBen, reader},     {4000, tagCleo1, reader},
            {4200, tagCleo2, reader},   {5000, tagStranger, reader}, {22000, tagAda, reader},
            {26000, tagBen, reader},    {30000, tagCleo1, reader},  {30200, tagCleo2, reader},
            {40000, tagStranger, reader}, {43000, tagAda, reader},  {49000, tagBen, reader},
            {56000, tagCleo2, reader},  {63000, tagAda, reader}};
}

QByteArray tst_RaceSession::exportLine(const QByteArray &tag, qint64 raceMs) const
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(raceStart + raceMs);
    return QkwoGlobal::bytesToString(tag).toUtf8() + ';' + at.toString(QStringLiteral("hh:mm:ss.zzz")).toUtf8()
           + ';' + at.toString(QStringLiteral("dd.MM.yyyy")).toUtf8() + "\r\n";
}

void tst_RaceSession::startListTellsHowItWasRead()
{
    const auto write = [this](const QString &name, const QByteArray &contents) {
        const QString path = dir->filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(contents);
        return path;
    };
    const QString spreadsheet = write(QStringLiteral("excel.csv"), "Chip;Startnr;Vorname;Nachname\r\n"
                                                                   "E2-00-00-07;7;J\xFCrgen;M\xFCller\r\n");
    QString error;
    QVERIFY2(session->loadStartList(spreadsheet, &error), qPrintable(error));
    QCOMPARE(session->startList().size(), 1);
    QCOMPARE(session->startList().first().name, QString::fromUtf8("J\xC3\xBCrgen M\xC3\xBCller"));
    QCOMPARE(session->startListEncoding(), QStringLiteral("Windows-1252"));
    QVERIFY2(session->startListNote().contains(QStringLiteral("read as Windows-1252")),
             qPrintable(session->startListNote()));

    // A refused list leaves the one in use, and what was said of it.
    const QString broken = write(QStringLiteral("broken.csv"), QByteArray("Tag;Bib\n01;1\0\n", 14));
    QVERIFY(!session->loadStartList(broken, &error));
    QVERIFY2(error.startsWith(QStringLiteral("line 2: column 2 (\"Bib\")")), qPrintable(error));
    QCOMPARE(session->startListFile(), QFileInfo(spreadsheet).absoluteFilePath());
    QCOMPARE(session->startListEncoding(), QStringLiteral("Windows-1252"));

    QVERIFY2(session->loadStartList(write(QStringLiteral("riders.csv"), startListCsv), &error), qPrintable(error));
    QCOMPARE(session->startListEncoding(), QStringLiteral("UTF-8"));
    QCOMPARE(session->startListNote(), QString());
}

QByteArray tst_RaceSession::exportContent() const
{
    QFile file(dir->filePath(QStringLiteral("laps.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void tst_RaceSession::raceFromStartToStop()
{
    const QString startList = dir->filePath(QStringLiteral("riders.csv"));
    {
        QFile file(startList);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(startListCsv);
    }
    QString error;
    QVERIFY2(session->loadStartList(startList, &error), qPrintable(error));
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QSignalSpy laps(session.get(), &RaceSession::lapCounted);

    QVERIFY(startRace());
    QCOMPARE(reader->startTimes.size(), 1);
    play(standardRace(reader), 0, 70000);
    QVERIFY(stopRace());
    QCOMPARE(reader->stopCalls, 1);
    QVERIFY(!session->exportFile()->isOpen());

    const Race &race = *session->race();
    const QString stranger = Race::unknownKey(tagStranger);
    QCOMPARE(race.lapCount(QStringLiteral("7")), 3);
    QCOMPARE(race.lapCount(QStringLiteral("12")), 2);
    QCOMPARE(race.lapCount(QStringLiteral("21")), 2);
    QCOMPARE(race.lapCount(stranger), 1);
    QCOMPARE(passageTimes(race, QStringLiteral("7")), (QVector<qint64>{2000, 22000, 43000, 63000}));
    QCOMPARE(passageTimes(race, QStringLiteral("12")), (QVector<qint64>{3000, 26000, 49000}));
    // Two tags one passage: the first read of either gives its time.
    QCOMPARE(passageTimes(race, QStringLiteral("21")), (QVector<qint64>{4000, 30000, 56000}));
    QCOMPARE(passageTimes(race, stranger), (QVector<qint64>{5000, 40000}));
    QCOMPARE(laps.count(), 8);

    const RaceResults results(race.riders(), race.startMs());
    QStringList order;
    for (const RaceResultRow &row : results.overall())
        order << row.key;
    QCOMPARE(order, (QStringList{QStringLiteral("7"), QStringLiteral("12"), QStringLiteral("21"), stranger}));
    QCOMPARE(results.overall().at(0).totalMs, qint64(63000));

    // The export file has every tag's crossings, each tag on its own.
    QByteArray expected;
    for (const Pass &pass : standardRace(reader))
        expected += exportLine(pass.tag, pass.atMs);
    QCOMPARE(exportContent(), expected);

    Replay replay;
    QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
    QCOMPARE(QDir(session->raceFolder()).absolutePath(), QDir(journalFolder()).absolutePath());
    const QVector<RaceJournalEntry::Type> types = typesOf(replay.entries);
    QCOMPARE(types.mid(0, 4), (QVector<RaceJournalEntry::Type>{RaceJournalEntry::NewRace, RaceJournalEntry::Settings,
                                                               RaceJournalEntry::StartList, RaceJournalEntry::Start}));
    QCOMPARE(types.last(), RaceJournalEntry::Stop);
    QCOMPARE(replay.count(RaceJournalEntry::Read), standardRace(reader).size() * 3);
    QCOMPARE(replay.race->refusedReads(), 0);
    QVERIFY(!replay.race->isRunning());
    QCOMPARE(summary(*replay.race), summary(race));
}

// A reader announced again (the manager found it anew, a front end that
// adds what it is given) is still one reader: each of its reads is taken
// and journalled once.
void tst_RaceSession::readerAnnouncedTwiceCountsEachReadOnce()
{
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    session->addReader(reader);
    QCOMPARE(session->attachedReaders().size(), 1);
    QVERIFY(startRace());
    play({{2000, tagAda, reader}, {30000, tagAda, reader}}, 0, 40000);
    QVERIFY(stopRace());

    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagAda)), 1);
    Replay replay;
    QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
    QCOMPARE(replay.count(RaceJournalEntry::Read), 6);
    QCOMPARE(summary(*replay.race), summary(*session->race()));
}

void tst_RaceSession::readQueuedWhileTheRaceMovedOn_data()
{
    QTest::addColumn<bool>("byCorrection");
    QTest::newRow("a refresh tick came first") << false;
    QTest::newRow("a correction came first") << true;
}

// A read that waited in its reader's queue while the clock went on: the
// race waits for it (the reader says it has reads on their way), and it
// counts at its own stamp, not at the time it reached the session; the
// journal replays it the same.
void tst_RaceSession::readQueuedWhileTheRaceMovedOn()
{
    QFETCH(bool, byCorrection);
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QVERIFY(startRace());
    play({{2000, tagAda, reader}, {3000, tagStranger, reader}}, 0, 4000);
    runTo(29000);
    // From here the read stamped at 29.4 s waits behind a busy thread.
    reader->inFlight = 1;
    now = raceStart + 30000;
    if (byCorrection)
        QVERIFY(session->addLapNow(Race::unknownKey(tagStranger)));
    else
        session->refresh();
    QVERIFY(session->race()->nowMs() <= raceStart + 29400);
    reader->inFlight = 0;
    reader->deliver(tagAda, (raceStart + 29400) * 1000);
    const QString ada = Race::unknownKey(tagAda);
    QCOMPARE(passageTimes(*session->race(), ada), (QVector<qint64>{2000, 29400}));
    QCOMPARE(session->race()->refusedReads(), 0);
    QCOMPARE(session->lateReads(), 0);
    reader->inFlight = -1;
    play({}, 30000, 40000);
    QVERIFY(stopRace());

    // The lap table keeps the read's own time.
    QCOMPARE(exportContent(), exportLine(tagAda, 2000) + exportLine(tagStranger, 3000) + exportLine(tagAda, 29400));
    Replay replay;
    QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
    QCOMPARE(replay.race->refusedReads(), 0);
    QCOMPARE(summary(*replay.race), summary(*session->race()));
}

// Two readers at one line: a read of one waits until the other has come as
// far, so a passage's earliest read is its time whichever reader's read
// reached the session first; the journal holds them in the race's order.
void tst_RaceSession::readsOfTwoReadersCountInStampOrder()
{
    FakeReader *first = newReader(QStringLiteral("FIRST"));
    FakeReader *second = newReader(QStringLiteral("SECOND"));
    session->addReader(first);
    session->addReader(second);
    QVERIFY(startRace());
    runTo(1000);
    // The second reader's reads are queued behind a busy thread while the
    // first one's come through.
    second->inFlight = 3;
    now = raceStart + 2500;
    first->deliver(tagAda, (raceStart + 2200) * 1000);
    first->deliver(tagAda, (raceStart + 2400) * 1000);
    session->refresh();
    const QString ada = Race::unknownKey(tagAda);
    QVERIFY(passageTimes(*session->race(), ada).isEmpty());
    second->inFlight = 0;
    second->deliver(tagAda, (raceStart + 2000) * 1000);
    second->inFlight = -1;
    session->refresh();
    QCOMPARE(passageTimes(*session->race(), ada), QVector<qint64>{2000});
    QVERIFY(stopRace());
    Replay replay;
    QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
    QCOMPARE(replay.race->refusedReads(), 0);
    QCOMPARE(summary(*replay.race), summary(*session->race()));
}

// Reads stamped behind the mark, from a reader that said nothing was on its
// way: one not behind any read the race took still counts at its own stamp;
// one behind a read taken cannot be placed without changing what was
// counted, so the race refuses it. Its replay decides both the same.
void tst_RaceSession::readsBehindTheMarkAsInTheirReplay()
{
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QVERIFY(startRace());
    play({{2000, tagAda, reader}, {6000, tagStranger, reader}}, 0, 10000);
    reader->deliver(tagBen, (raceStart + 7000) * 1000);
    reader->deliver(tagCleo1, (raceStart + 5000) * 1000);
    QCOMPARE(session->lateReads(), 2);
    QCOMPARE(session->race()->refusedReads(), 1);
    QCOMPARE(passageTimes(*session->race(), Race::unknownKey(tagBen)), QVector<qint64>{7000});
    QVERIFY(stopRace());
    Replay replay;
    QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
    QCOMPARE(replay.race->refusedReads(), 1);
    QCOMPARE(summary(*replay.race), summary(*session->race()));
}

void tst_RaceSession::readerLostAndBack_data()
{
    QTest::addColumn<int>("readerCount");
    QTest::addColumn<bool>("wait");
    QTest::newRow("alone, the run waits") << 1 << true;
    QTest::newRow("one of two, waiting on") << 2 << true;
    QTest::newRow("one of two, waiting off") << 2 << false;
}

void tst_RaceSession::readerLostAndBack()
{
    QFETCH(int, readerCount);
    QFETCH(bool, wait);
    session->setWaitForReader(wait);
    FakeReader *first = newReader(QStringLiteral("FIRST"));
    FakeReader *second = readerCount > 1 ? newReader(QStringLiteral("SECOND")) : first;
    session->addReader(first);
    if (second != first)
        session->addReader(second);
    QSignalSpy lost(session.get(), &RaceSession::readerLost);
    QSignalSpy back(session.get(), &RaceSession::readerBack);
    QSignalSpy ended(session.get(), &RaceSession::runEndedByItself);

    QVERIFY(startRace());
    play({{2000, tagAda, first}, {3000, tagBen, second}, {22000, tagAda, first}, {26000, tagBen, second}}, 0, 30000);

    session->removeReader(first);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).toString(), first->signature());
    QCOMPARE(lost.at(0).at(1).toInt(), readerCount - 1);
    QVERIFY(session->isRunning());
    QCOMPARE(session->isWaitingForReader(), readerCount == 1);
    QVERIFY(!session->isCounting(first));

    // Ada's crossing while her reader is gone is not seen; Ben's is, where
    // his reader still counts.
    play({{40000, tagAda, first}, {45000, tagBen, second}}, 30000, 50000);
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagAda)), 1);
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagBen)), readerCount == 1 ? 1 : 2);

    session->addReader(first);
    QCOMPARE(back.count(), 1);
    QCOMPARE(back.at(0).at(0).toString(), first->signature());
    QCOMPARE(back.at(0).at(1).toBool(), false);
    QCOMPARE(back.at(0).at(2).toBool(), true);
    QCOMPARE(first->startTimes.size(), 2);
    QVERIFY(session->isCounting(first));
    QVERIFY(!session->isWaitingForReader());
    // Alone, the reader's loss left the line unread from 30 s to 50 s, when
    // Ada (due at 42 s) and Ben (at 49 s) should have passed; beside
    // another reader at the line, nothing went unread.
    const QVector<RaceOutage> outages = session->outages();
    QCOMPARE(outages.size(), readerCount == 1 ? 1 : 0);
    if (readerCount == 1) {
        QCOMPARE(outages.first().fromMs, raceStart + 30000);
        QCOMPARE(outages.first().toMs, raceStart + 50000);
    }
    QCOMPARE(session->ridersDueDuringLastOutage(), readerCount == 1 ? 2 : 0);

    play({{55000, tagAda, first}, {60000, tagBen, second}}, 50000, 65000);
    QVERIFY(stopRace());
    QCOMPARE(ended.count(), 0);
    // The laps over the outage are marked for the organiser to look at.
    for (const RaceResultRow &row : session->results().overall()) {
        QCOMPARE(row.suspect, readerCount == 1);
        QCOMPARE(row.overOutage, readerCount == 1);
    }

    const Race &race = *session->race();
    QCOMPARE(passageTimes(race, Race::unknownKey(tagAda)), (QVector<qint64>{2000, 22000, 55000}));
    QCOMPARE(passageTimes(race, Race::unknownKey(tagBen)),
             readerCount == 1 ? (QVector<qint64>{3000, 26000, 60000}) : (QVector<qint64>{3000, 26000, 45000, 60000}));

    Replay replay;
    QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
    QCOMPARE(replay.count(RaceJournalEntry::Stop), 1);
    QCOMPARE(typesOf(replay.entries).last(), RaceJournalEntry::Stop);
    QCOMPARE(summary(*replay.race), summary(race));
    // The outage is journalled: the replay marks the same laps.
    QCOMPARE(replay.count(RaceJournalEntry::Outage), readerCount == 1 ? 2 : 0);
    QCOMPARE(replay.race->outages(), outages);
    for (const QByteArray &tag : {tagAda, tagBen})
        QCOMPARE(suspectTimes(*replay.race, Race::unknownKey(tag)), suspectTimes(race, Race::unknownKey(tag)));
    QCOMPARE(suspectTimes(race, Race::unknownKey(tagAda)), readerCount == 1 ? QVector<qint64>{55000} : QVector<qint64>{});
}

void tst_RaceSession::lastReaderLostEndsRunWithoutWaiting()
{
    session->setWaitForReader(false);
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QSignalSpy lost(session.get(), &RaceSession::readerLost);
    QSignalSpy ended(session.get(), &RaceSession::runEndedByItself);
    QVERIFY(startRace());
    play({{2000, tagAda, reader}, {22000, tagAda, reader}}, 0, 25000);

    session->removeReader(reader);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(1).toInt(), 0);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(session->runState(), RaceSession::Stopped);
    QVERIFY(!session->isWaitingForReader());
    QVERIFY(!session->exportFile()->isOpen());

    // The reader that comes back after the end starts nothing.
    session->addReader(reader);
    QVERIFY(!session->isRunning());
    QCOMPARE(reader->startTimes.size(), 1);

    Replay replay;
    QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
    QCOMPARE(typesOf(replay.entries).last(), RaceJournalEntry::Stop);
    QVERIFY(!RaceSession::isUnfinished(session->raceFolder()));
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagAda)), 1);
    QCOMPARE(summary(*replay.race), summary(*session->race()));
}

void tst_RaceSession::corrections_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("afterStop");

    const auto rows = [](const char *name, const QStringList &steps) {
        QTest::newRow(qPrintable(QStringLiteral("during the run: ") + QLatin1String(name))) << steps << false;
        QTest::newRow(qPrintable(QStringLiteral("after the run: ") + QLatin1String(name))) << steps << true;
    };
    rows("lap added between two, undone, redone",
         {QStringLiteral("add 7 32000"), QStringLiteral("undo"), QStringLiteral("redo")});
    rows("lap added now", {QStringLiteral("addNow 12"), QStringLiteral("undo")});
    rows("last lap deleted, undone, redone",
         {QStringLiteral("deleteLast 12"), QStringLiteral("undo"), QStringLiteral("redo")});
    rows("a two-tag rider's last lap deleted", {QStringLiteral("deleteLast 21"), QStringLiteral("undo")});
    rows("two corrections undone, one redone",
         {QStringLiteral("add 7 12000"), QStringLiteral("deleteLast 21"), QStringLiteral("undo"),
          QStringLiteral("undo"), QStringLiteral("redo")});
    rows("a new correction ends the redo",
         {QStringLiteral("add 12 14000"), QStringLiteral("undo"), QStringLiteral("deleteLast 7"),
          QStringLiteral("noRedo"), QStringLiteral("undo"), QStringLiteral("noUndo")});
}

// Each step checked against what it must do and against the journal's replay.
void tst_RaceSession::corrections()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, afterStop);
    const QString startList = dir->filePath(QStringLiteral("riders.csv"));
    {
        QFile file(startList);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(startListCsv);
    }
    QString error;
    QVERIFY(session->loadStartList(startList, &error));
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QVERIFY(startRace());
    const QVector<Pass> passes = standardRace(reader);
    const qint64 correctAt = afterStop ? 70000 : 35000;
    QCOMPARE(resultLines(session->results()), freshResultLines(*session->race()));
    play(passes, 0, correctAt);
    QCOMPARE(resultLines(session->results()), freshResultLines(*session->race()));
    if (afterStop) {
        QVERIFY(stopRace());
        now += 5000;
    }

    // Done and undone corrections: the results before and after each.
    QVector<QPair<QStringList, QStringList>> done;
    QVector<QPair<QStringList, QStringList>> undone;
    for (const QString &step : qAsConst(steps)) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString what = words.at(0);
        const QStringList before = summary(*session->race());
        const int journalled = [&] {
            if (session->journal())
                session->journal()->sync();
            Replay counted;
            return counted.run(session->raceFolder()) ? counted.entries.size() : -1;
        }();
        if (what == QLatin1String("add") || what == QLatin1String("addNow")) {
            const QString key = words.at(1);
            const int laps = session->race()->lapCount(key);
            QVERIFY(what == QLatin1String("add") ? session->addLapAt(key, raceStart + words.at(2).toLongLong())
                                                 : session->addLapNow(key));
            QCOMPARE(session->race()->lapCount(key), laps + 1);
            done << qMakePair(before, summary(*session->race()));
            undone.clear();
        } else if (what == QLatin1String("deleteLast")) {
            const QString key = words.at(1);
            const int laps = session->race()->lapCount(key);
            const int passages = session->race()->rider(key).passages.size();
            QVERIFY(session->deleteLastLap(key));
            QCOMPARE(session->race()->lapCount(key), laps - 1);
            QCOMPARE(session->race()->rider(key).passages.size(), passages - 1);
            done << qMakePair(before, summary(*session->race()));
            undone.clear();
        } else if (what == QLatin1String("undo")) {
            QVERIFY(session->canUndo());
            QVERIFY(!session->undoText().isEmpty());
            QVERIFY(session->undo());
            QCOMPARE(summary(*session->race()), done.last().first);
            undone << done.takeLast();
        } else if (what == QLatin1String("redo")) {
            QVERIFY(session->canRedo());
            QVERIFY(session->redo());
            QCOMPARE(summary(*session->race()), undone.last().second);
            done << undone.takeLast();
        } else if (what == QLatin1String("noRedo")) {
            QVERIFY(!session->canRedo());
            QVERIFY(!session->redo());
            QCOMPARE(summary(*session->race()), before);
        } else if (what == QLatin1String("noUndo")) {
            QVERIFY(!session->canUndo());
            QVERIFY(!session->undo());
            QCOMPARE(summary(*session->race()), before);
        } else {
            QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
        }
        QCOMPARE(resultLines(session->results()), freshResultLines(*session->race()));

        if (session->journal())
            QVERIFY(session->journal()->sync());
        Replay replay;
        QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
        const bool refusal = what.startsWith(QLatin1String("no"));
        QCOMPARE(replay.entries.size(), journalled + (refusal ? 0 : 1));
        QCOMPARE(replay.rebuild.refusedCorrections(), 0);
        QVERIFY2(summary(*replay.race) == summary(*session->race()),
                 qPrintable(QStringLiteral("after %1:\nreplayed %2\nlive     %3")
                                .arg(step, summary(*replay.race).join(QStringLiteral("\n         ")),
                                     summary(*session->race()).join(QStringLiteral("\n         ")))));
    }

    if (!afterStop) {
        // The race counts on after the corrections, and its journal with it.
        play(passes, correctAt, 70000);
        QVERIFY(stopRace());
        Replay replay;
        QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
        QCOMPARE(replay.race->refusedReads(), 0);
        QCOMPARE(summary(*replay.race), summary(*session->race()));
    }
}

void tst_RaceSession::startRefusals_data()
{
    QTest::addColumn<int>("policy");
    // Readers in the order they came; one named BAD... refuses its
    // inventory, one named DEAF... its attenuation.
    QTest::addColumn<QStringList>("signatures");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("failed");
    QTest::addColumn<bool>("atAttenuation");
    QTest::addColumn<QStringList>("counting");
    QTest::addColumn<QString>("error");

    const QString noInventory = QStringLiteral("Could not start RFID inventory.");
    const QStringList badGood{QStringLiteral("BAD"), QStringLiteral("GOOD")};
    const QStringList goodBad{QStringLiteral("GOOD"), QStringLiteral("BAD")};
    QTest::newRow("any reader: the refused one first") << int(RaceSession::AnyReader) << badGood << true
                                                        << QStringLiteral("BAD") << false
                                                        << QStringList{QStringLiteral("GOOD")} << QString();
    QTest::newRow("any reader: the refused one last") << int(RaceSession::AnyReader) << goodBad << true
                                                       << QStringLiteral("BAD") << false
                                                       << QStringList{QStringLiteral("GOOD")} << QString();
    QTest::newRow("any reader: attenuation refused")
        << int(RaceSession::AnyReader) << QStringList{QStringLiteral("DEAF"), QStringLiteral("GOOD")} << true
        << QStringLiteral("DEAF") << true << QStringList{QStringLiteral("GOOD")} << QString();
    QTest::newRow("every reader: the refused one first") << int(RaceSession::EveryReader) << badGood << false
                                                          << QStringLiteral("BAD") << false << QStringList()
                                                          << noInventory;
    QTest::newRow("every reader: the refused one last") << int(RaceSession::EveryReader) << goodBad << false
                                                         << QStringLiteral("BAD") << false << QStringList()
                                                         << noInventory;
    QTest::newRow("a lone reader refuses") << int(RaceSession::AnyReader) << QStringList{QStringLiteral("BAD")}
                                           << false << QStringLiteral("BAD") << false << QStringList()
                                           << noInventory;
    QTest::newRow("every reader refuses")
        << int(RaceSession::AnyReader) << QStringList{QStringLiteral("BAD"), QStringLiteral("BAD2")} << false
        << QStringLiteral("BAD") << false << QStringList() << QStringLiteral("No reader started counting.");
}

// The attenuation is a setting of our own readers: one that has none to
// set (an LLRP reader) is no refusal, it counts with its own power.
void tst_RaceSession::readerWithoutAttenuationCounts()
{
    session->setAttenuation(7);
    FakeReader *reader = newReader(QStringLiteral("NO-ATTENUATION"));
    reader->attenuationResult = QkwoGlobal::NotAvailable;
    session->addReader(reader);
    raceStart = now;
    const RaceSession::StartResult result = session->start();
    QVERIFY2(result.started, qPrintable(result.error + QLatin1Char(' ') + result.detail));
    QVERIFY(result.failures.isEmpty());
    QCOMPARE(session->countingReaders(), QList<QkwoReaderInterface *>{reader});
    QCOMPARE(reader->attenuations, QList<quint16>{7});
    QCOMPARE(reader->startTimes.size(), 1);
    reader->deliver(QByteArrayLiteral("TAG"), now * 1000);
    QCOMPARE(session->lapModel()->rowCount(), 1);
}

void tst_RaceSession::startRefusals()
{
    QFETCH(int, policy);
    QFETCH(QStringList, signatures);
    QFETCH(bool, started);
    QFETCH(QString, failed);
    QFETCH(bool, atAttenuation);
    QFETCH(QStringList, counting);
    QFETCH(QString, error);

    session->setReaderPolicy(RaceSession::ReaderPolicy(policy));
    session->setAttenuation(7);
    for (const QString &signature : qAsConst(signatures)) {
        FakeReader *reader = newReader(signature);
        if (signature.startsWith(QLatin1String("BAD")))
            reader->startResult = QkwoGlobal::NoResponse;
        if (signature.startsWith(QLatin1String("DEAF")))
            reader->attenuationResult = QkwoGlobal::NoResponse;
        session->addReader(reader);
    }
    raceStart = now;
    const RaceSession::StartResult result = session->start();
    QCOMPARE(result.started, started);
    QCOMPARE(session->isRunning(), started);
    QVERIFY(result.failedReader);
    QCOMPARE(result.failedReader->signature(), failed);
    QCOMPARE(result.failedAtAttenuation, atAttenuation);
    QCOMPARE(result.failedResult, int(QkwoGlobal::NoResponse));
    QVERIFY2(result.failures.filter(QStringLiteral("Reader %1:").arg(failed)).size() == 1,
             qPrintable(result.failures.join(QLatin1Char('|'))));
    QCOMPARE(result.error, error);
    if (!started)
        QVERIFY(result.detail.contains(failed));
    QStringList countingNow;
    for (QkwoReaderInterface *reader : session->countingReaders())
        countingNow << reader->signature();
    QCOMPARE(countingNow, counting);
    // Where the run did not begin, no reader is left with its inventory on.
    for (const auto &reader : readers) {
        const bool inventoryOn = !reader->startTimes.isEmpty() && reader->startResult == QkwoGlobal::OK;
        QCOMPARE(reader->stopCalls, inventoryOn && !started ? 1 : 0);
        if (!reader->startTimes.isEmpty())
            QCOMPARE(reader->attenuations, QList<quint16>{7});
    }

    // Only a reader that counts has its reads counted.
    for (const auto &reader : readers)
        reader->deliver(reader->signature().toLatin1(), now * 1000);
    QCOMPARE(session->lapModel()->rowCount(), counting.size());
    if (!started) {
        QVERIFY(!QDir(journalFolder()).exists());
        return;
    }
    QCOMPARE(session->race()->riders().size(), counting.size());
    QCOMPARE(session->race()->riders().first().key, Race::unknownKey(counting.first().toLatin1()));
}

void tst_RaceSession::startAgainAfterRefusal()
{
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    reader->startResult = QkwoGlobal::NoResponse;
    session->addReader(reader);
    const RaceSession::StartResult refused = session->start();
    QVERIFY(!refused.started);
    QCOMPARE(refused.error, QStringLiteral("Could not start RFID inventory."));
    reader->deliver(tagAda, now * 1000);
    QCOMPARE(session->lapModel()->rowCount(), 0);

    now += 8000;
    reader->startResult = QkwoGlobal::OK;
    QVERIFY(startRace());
    QCOMPARE(reader->startTimes.size(), 2);
    play({{2000, tagAda, reader}, {3000, tagBen, reader}, {24000, tagAda, reader}, {30000, tagBen, reader}}, 0,
         35000);
    QVERIFY(stopRace());

    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagAda)), 1);
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagBen)), 1);
    QCOMPARE(exportContent(), exportLine(tagAda, 2000) + exportLine(tagBen, 3000) + exportLine(tagAda, 24000)
                                  + exportLine(tagBen, 30000));
    Replay replay;
    QVERIFY2(replay.run(session->raceFolder()), qPrintable(replay.error));
    QCOMPARE(replay.count(RaceJournalEntry::NewRace), 1);
    QCOMPARE(replay.count(RaceJournalEntry::Start), 1);
    QCOMPARE(replay.race->startMs(), raceStart);
    QCOMPARE(summary(*replay.race), summary(*session->race()));
}

void tst_RaceSession::antennaSettingsSentBeforeCounting_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("antennaResult");
    QTest::addColumn<int>("powerResult");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("error");
    // Powers of its own take the place of the attenuation.
    QTest::newRow("antennas and powers") << "antennas=1,3;power=1:27.50,3:20.00" << int(QkwoGlobal::OK)
                                         << int(QkwoGlobal::OK)
                                         << QStringList{"antennas 1,3", "power 1 2750", "power 3 2000"} << QString();
    QTest::newRow("antennas, power by attenuation")
        << "antennas=2;power=" << int(QkwoGlobal::OK) << int(QkwoGlobal::OK)
        << QStringList{"attenuation 7", "antennas 2"} << QString();
    // Every antenna again, after a choice of some.
    QTest::newRow("every antenna") << "antennas=all;power=" << int(QkwoGlobal::OK) << int(QkwoGlobal::OK)
                                   << QStringList{"attenuation 7", "antennas 0"} << QString();
    QTest::newRow("antennas refused") << "antennas=5;power=1:20.00" << int(QkwoGlobal::NOK) << int(QkwoGlobal::OK)
                                      << QStringList{"antennas 5"} << "Antennas not taken: the reason.";
    QTest::newRow("power refused") << "antennas=all;power=1:31.00,2:20.00" << int(QkwoGlobal::OK)
                                   << int(QkwoGlobal::NOK) << QStringList{"antennas 0", "power 1 3100"}
                                   << "Transmit power not taken: the reason.";
}

// At Start, and when a reader lost during the run is back, the session
// sends a reader its antennas and powers before its inventory starts; a
// refusal is the reader's reason, and the reader does not count.
void tst_RaceSession::antennaSettingsSentBeforeCounting()
{
    QFETCH(QString, settings);
    QFETCH(int, antennaResult);
    QFETCH(int, powerResult);
    QFETCH(QStringList, calls);
    QFETCH(QString, error);
    ReaderAntennaSettings parsed;
    QVERIFY(ReaderAntennaSettings::parse(settings, &parsed, nullptr));
    session->setAttenuation(7);
    QVERIFY(session->setAntennaSettings(QStringLiteral("LLRP-A"), parsed));
    FakeReader *reader = newReader(QStringLiteral("LLRP-A"));
    reader->antennaResult = antennaResult;
    reader->powerResult = powerResult;
    reader->failure = QStringLiteral("the reason");
    FakeReader *other = newReader(QStringLiteral("OTHER"));
    session->addReader(reader);
    session->addReader(other);
    raceStart = now;
    const RaceSession::StartResult result = session->start();
    QCOMPARE(reader->radioCalls, calls);
    // Another reader's are not its own.
    QCOMPARE(other->radioCalls, QStringList{"attenuation 7"});
    QVERIFY(result.started);
    if (!error.isEmpty()) {
        QCOMPARE(result.failedReader, reader);
        QVERIFY(result.failedAtAntennas);
        QCOMPARE(result.failures, QStringList{QStringLiteral("Reader LLRP-A: ") + error});
        QVERIFY(reader->startTimes.isEmpty());
        return;
    }
    QVERIFY(result.failures.isEmpty());
    QVERIFY(session->isCounting(reader));

    // Lost and back as a new reader object of that signature: sent again.
    session->removeReader(reader);
    FakeReader *back = newReader(QStringLiteral("LLRP-A"));
    session->addReader(back);
    QVERIFY(session->isCounting(back));
    QCOMPARE(back->radioCalls, calls);
    QVERIFY(stopRace());
}

// During a run a counting reader takes new settings at once; refused, they
// are not kept and what it took of them is undone.
void tst_RaceSession::antennaSettingsDuringRun()
{
    ReaderAntennaSettings before;
    QVERIFY(ReaderAntennaSettings::parse(QStringLiteral("antennas=1;power=1:20.00"), &before, nullptr));
    QVERIFY(session->setAntennaSettings(QStringLiteral("LLRP-A"), before));
    FakeReader *reader = newReader(QStringLiteral("LLRP-A"));
    session->addReader(reader);
    QVERIFY(startRace());
    reader->radioCalls.clear();

    ReaderAntennaSettings next;
    QVERIFY(ReaderAntennaSettings::parse(QStringLiteral("antennas=1,2;power=1:25.00,2:25.00"), &next, nullptr));
    QString why;
    QVERIFY(session->setAntennaSettings(QStringLiteral("LLRP-A"), next, &why));
    QCOMPARE(reader->radioCalls, (QStringList{"antennas 1,2", "power 1 2500", "power 2 2500"}));
    QCOMPARE(session->antennaSettings(QStringLiteral("LLRP-A")), next);

    reader->radioCalls.clear();
    reader->powerResult = QkwoGlobal::NOK;
    reader->failure = QStringLiteral("31.00 dBm is outside");
    ReaderAntennaSettings refused;
    QVERIFY(ReaderAntennaSettings::parse(QStringLiteral("antennas=2;power=2:31.00"), &refused, nullptr));
    QVERIFY(!session->setAntennaSettings(QStringLiteral("LLRP-A"), refused, &why));
    QCOMPARE(why, QStringLiteral("Transmit power not taken: 31.00 dBm is outside."));
    QCOMPARE(session->antennaSettings(QStringLiteral("LLRP-A")), next);
    // The antennas went to 2 before the power was refused: back to 1 and 2.
    QCOMPARE(reader->radioCalls.mid(0, 3), (QStringList{"antennas 2", "power 2 3100", "antennas 1,2"}));
    QVERIFY(session->isCounting(reader));
    QVERIFY(stopRace());
}

void tst_RaceSession::resumeUnfinishedJournal_data()
{
    QTest::addColumn<bool>("readerAtStart");
    QTest::newRow("reader there at start") << true;
    QTest::newRow("reader comes after start") << false;
}

void tst_RaceSession::resumeUnfinishedJournal()
{
    QFETCH(bool, readerAtStart);
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QVERIFY(startRace());
    play({{2000, tagAda, reader}, {3000, tagBen, reader}, {22000, tagAda, reader}, {26000, tagBen, reader},
          {43000, tagAda, reader}},
         0, 45000);
    QVERIFY(session->addLapAt(Race::unknownKey(tagBen), raceStart + 40000));
    // The program dies: its journal has no stop.
    session->endRun(false);
    const QString folder = session->raceFolder();
    const QStringList crashed = summary(*session->race());
    session.reset();
    QVERIFY(RaceSession::isUnfinished(folder));

    now += 20000;
    session = newSession();
    session->setLapRule(9, 9);
    QSignalSpy replaced(session.get(), &RaceSession::raceReplaced);
    QString error;
    QVERIFY2(session->resumeFrom(folder, &error), qPrintable(error));
    QCOMPARE(replaced.count(), 1);
    QVERIFY(!session->isRunning());
    QCOMPARE(summary(*session->race()), crashed);
    // The journal's lap rule, not the one set before the resume.
    QCOMPARE(session->lostSeconds(), 2);
    QCOMPARE(session->ignoreSeconds(), 3);
    QVERIFY(session->canUndo());

    QSignalSpy waiting(session.get(), &RaceSession::resumedWaitingForReader);
    QSignalSpy back(session.get(), &RaceSession::readerBack);
    if (readerAtStart)
        session->addReader(reader);
    const RaceSession::StartResult result = session->start();
    QVERIFY2(result.started, qPrintable(result.error));
    QCOMPARE(waiting.count(), readerAtStart ? 0 : 1);
    QCOMPARE(session->isWaitingForReader(), !readerAtStart);
    if (!readerAtStart) {
        session->addReader(reader);
        QCOMPARE(back.count(), 1);
        QCOMPARE(back.at(0).at(0).toString(), reader->signature());
        QCOMPARE(back.at(0).at(1).toBool(), true);
        QVERIFY(!session->isWaitingForReader());
    }
    QVERIFY(session->isCounting(reader));
    QCOMPARE(session->race()->startMs(), raceStart);

    play({{70000, tagAda, reader}, {72000, tagBen, reader}, {95000, tagAda, reader}}, 65000, 100000);
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagAda)), 4);
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagBen)), 3);
    QCOMPARE(passageTimes(*session->race(), Race::unknownKey(tagAda)),
             (QVector<qint64>{2000, 22000, 43000, 70000, 95000}));
    // The lap added before the crash is undone after the resume.
    QVERIFY(session->undo());
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagBen)), 2);
    QVERIFY(stopRace());
    QVERIFY(!RaceSession::isUnfinished(folder));
    // The export file goes on where the crashed run left it; the new lap
    // table sees each tag anew.
    QCOMPARE(exportContent(), exportLine(tagAda, 2000) + exportLine(tagBen, 3000) + exportLine(tagAda, 22000)
                                  + exportLine(tagBen, 26000) + exportLine(tagAda, 43000) + exportLine(tagAda, 70000)
                                  + exportLine(tagBen, 72000) + exportLine(tagAda, 95000));

    Replay replay;
    QVERIFY2(replay.run(folder), qPrintable(replay.error));
    QCOMPARE(replay.count(RaceJournalEntry::NewRace), 1);
    QVector<RaceJournalEntry> starts;
    for (const RaceJournalEntry &entry : qAsConst(replay.entries)) {
        if (entry.type == RaceJournalEntry::Start)
            starts << entry;
    }
    QCOMPARE(starts.size(), 2);
    QVERIFY(!starts.at(0).data.value(QStringLiteral("resumed")).toBool());
    QCOMPARE(starts.at(1).data.value(QStringLiteral("resumed")).toBool(), true);
    QVERIFY(starts.at(1).atMs >= raceStart + 45000);
    QCOMPARE(replay.race->refusedReads(), 0);
    QCOMPARE(summary(*replay.race), summary(*session->race()));

    // Nobody counted while the program was down: from the journal's end to
    // the resumed start. The laps over that time are suspect, in the
    // session and in the journal's replay alike; the one after is not.
    const QVector<RaceOutage> outages = session->outages();
    QCOMPARE(outages.size(), 1);
    QVERIFY(outages.first().fromMs >= raceStart + 43000 && outages.first().fromMs <= raceStart + 45000);
    QCOMPARE(outages.first().toMs, starts.at(1).atMs);
    QCOMPARE(replay.race->outages(), outages);
    QCOMPARE(suspectTimes(*session->race(), Race::unknownKey(tagAda)), QVector<qint64>{70000});
    QCOMPARE(suspectTimes(*session->race(), Race::unknownKey(tagBen)), QVector<qint64>{72000});
    QCOMPARE(suspectTimes(*replay.race, Race::unknownKey(tagAda)), QVector<qint64>{70000});
    QCOMPARE(suspectTimes(*replay.race, Race::unknownKey(tagBen)), QVector<qint64>{72000});
}

void tst_RaceSession::resumeRefusedWhileAnotherCounterWrites()
{
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QVERIFY(startRace());
    play({{2000, tagAda, reader}, {22000, tagAda, reader}}, 0, 25000);
    const QString folder = session->raceFolder();
    QVERIFY(session->journal());
    QVERIFY(session->journal()->sync());
    const QByteArray before = [&folder] {
        QFile file(RaceJournal::filePath(folder));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    // A second counter on the journal the first one is still writing.
    std::unique_ptr<RaceSession> second = newSession();
    QSignalSpy replaced(second.get(), &RaceSession::raceReplaced);
    QString error;
    QVERIFY(!second->resumeFrom(folder, &error));
    QCOMPARE(error, QStringLiteral("%1: the journal is being written by %2 (pid %3); a race's journal takes one "
                                   "counter at a time")
                        .arg(RaceJournal::filePath(folder), QCoreApplication::applicationName())
                        .arg(QCoreApplication::applicationPid()));
    QCOMPARE(replaced.count(), 0);
    QVERIFY(!second->race());
    QVERIFY(!second->journal());
    // The first one goes on counting into its journal.
    play({{43000, tagAda, reader}}, 25000, 45000);
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagAda)), 2);
    QVERIFY(session->journal()->sync());
    QFile file(RaceJournal::filePath(folder));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith(before));

    // Once it is gone (as in a crash), the race can be resumed.
    session->endRun(false);
    QVERIFY2(second->resumeFrom(folder, &error), qPrintable(error));
    QCOMPARE(second->race()->lapCount(Race::unknownKey(tagAda)), 2);
    QVERIFY(second->journal());
    // And now the resumed one holds it.
    QVERIFY(!newSession()->resumeFrom(folder, &error));
    QVERIFY2(error.contains(QStringLiteral("is being written by")), qPrintable(error));
}

void tst_RaceSession::resumeSkippingDamagedLines()
{
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QVERIFY(startRace());
    play({{2000, tagAda, reader}, {3000, tagBen, reader}, {22000, tagAda, reader}, {26000, tagBen, reader},
          {43000, tagAda, reader}},
         0, 45000);
    session->endRun(false);
    const QString folder = session->raceFolder();
    const QStringList crashed = summary(*session->race());
    session.reset();
    QVERIFY(RaceSession::journalState(folder).unfinished);
    QCOMPARE(RaceSession::journalState(folder).damagedLines, 0);

    // Two lines damaged in the middle, between the race's own.
    const QString path = RaceJournal::filePath(folder);
    QByteArray damaged;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY(lines.size() > 10);
        lines.insert(7, "{\"t\":\"read\",\"at\":1,\"tag\":\"e2\",\"reader\":\"\\q\"}");
        lines.insert(9, "garbage");
        damaged = lines.join('\n');
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(damaged), qint64(damaged.size()));
    }
    const RaceSession::JournalState state = RaceSession::journalState(folder);
    QVERIFY(state.readable);
    QVERIFY(state.unfinished);
    QCOMPARE(state.damagedLines, 2);
    QCOMPARE(state.firstDamagedLine, 8);
    QVERIFY(!RaceSession::isUnfinished(folder));

    session = newSession();
    QString error;
    QVERIFY(!session->resumeFrom(folder, &error));
    QVERIFY2(error.startsWith(path + QStringLiteral(":8: damaged line: ")), qPrintable(error));
    QVERIFY(!session->race());

    QSignalSpy noticed(session.get(), &RaceSession::noticed);
    QVERIFY2(session->resumeFrom(folder, &error, RaceJournalReader::SkipDamagedLines), qPrintable(error));
    QCOMPARE(summary(*session->race()), crashed);
    QCOMPARE(noticed.count(), 2);
    QVERIFY2(noticed.at(0).at(0).toString().startsWith(path + QStringLiteral(":8: damaged line skipped: ")),
             qPrintable(noticed.at(0).at(0).toString()));
    QVERIFY2(noticed.at(1).at(0).toString().startsWith(path + QStringLiteral(":10: damaged line skipped: ")),
             qPrintable(noticed.at(1).at(0).toString()));
    // The journal is left as it was; the race goes on after its last line.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), damaged);
}

void tst_RaceSession::passageTimingJournalled_data()
{
    QTest::addColumn<int>("passageTime");
    QTest::addColumn<QString>("timing");
    QTest::newRow("strongest") << int(RaceSettings::Strongest) << QStringLiteral("strongest");
    QTest::newRow("fit") << int(RaceSettings::Fit) << QStringLiteral("fit");
}

void tst_RaceSession::passageTimingJournalled()
{
    QFETCH(int, passageTime);
    QFETCH(QString, timing);
    RaceSettings settings;
    settings.passageTime = RaceSettings::PassageTime(passageTime);
    session->setRaceSettings(settings);
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QVERIFY(startRace());
    const QVector<Pass> before{{2000, tagAda, reader}, {3000, tagBen, reader}, {22000, tagAda, reader},
                               {26000, tagBen, reader}, {43000, tagAda, reader}, {49000, tagBen, reader}};
    // The program dies in the middle of Ben's third passage, after Ada's
    // third was announced with no read since: the resumed race announces the
    // one it held open, and meets the other already in the journal.
    playCrossings(before, 0, 49100);
    session->endRun(false);
    const QString folder = session->raceFolder();
    session.reset();

    now += 20000;
    session = newSession();
    QString error;
    QVERIFY2(session->resumeFrom(folder, &error), qPrintable(error));
    session->addReader(reader);
    const RaceSession::StartResult result = session->start();
    QVERIFY2(result.started, qPrintable(result.error));
    playCrossings({{75000, tagAda, reader}, {78000, tagBen, reader}}, 74000, 82000);
    QVERIFY(stopRace());
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagAda)), 3);
    QCOMPARE(session->race()->lapCount(Race::unknownKey(tagBen)), 3);

    // One entry per counted passage, as the race timed it.
    Replay replay;
    QVERIFY2(replay.run(folder), qPrintable(replay.error));
    QHash<int, QJsonObject> journalled;
    for (const RaceJournalEntry &entry : qAsConst(replay.entries)) {
        if (entry.type != RaceJournalEntry::Passage)
            continue;
        const int id = entry.data.value(QStringLiteral("passage")).toInt();
        QVERIFY2(!journalled.contains(id), qPrintable(QStringLiteral("passage %1 journalled twice").arg(id)));
        journalled.insert(id, entry.data);
    }
    int counted = 0;
    for (const RaceRiderLaps &rider : session->race()->riders()) {
        for (const RacePassage &p : rider.passages) {
            if (p.status != RacePassage::Counted)
                continue;
            ++counted;
            QVERIFY2(journalled.contains(p.id), qPrintable(QStringLiteral("passage %1 not journalled").arg(p.id)));
            const QJsonObject data = journalled.value(p.id);
            QCOMPARE(data.value(QStringLiteral("rider")).toString(), rider.key);
            QCOMPARE(data.value(QStringLiteral("tag")).toString(), QString::fromLatin1(p.tagId.toHex()));
            QCOMPARE(qint64(data.value(QStringLiteral("atMs")).toDouble()), p.atMs);
            // Ben's passage cut by the crash shows only the way in: a fit
            // finds no peak there.
            const bool cut = p.tagId == tagBen && p.atMs - raceStart > 48000 && p.atMs - raceStart < 50000;
            QCOMPARE(data.value(QStringLiteral("timing")).toString(),
                     cut && timing == QLatin1String("fit") ? QStringLiteral("strongest-fallback") : timing);
            if (timing == QLatin1String("fit") && !cut) {
                QCOMPARE(data.value(QStringLiteral("reads")).toInt(), p.fitReads);
                QVERIFY(p.fitReads >= 5);
                // The fit finds the peak the strongest read only comes near.
                QVERIFY2(qAbs((p.atMs - raceStart) % 1000) <= 10 || qAbs((p.atMs - raceStart) % 1000) >= 990,
                         qPrintable(QString::number(p.atMs - raceStart)));
            } else {
                QCOMPARE(data.value(QStringLiteral("reads")).toInt(), 1);
            }
        }
    }
    QCOMPARE(counted, 8);
    QCOMPARE(journalled.size(), counted);
    QCOMPARE(summary(*replay.race), summary(*session->race()));

    // The same journal as an older version wrote it, without these entries,
    // replays to the same race.
    QFile file(RaceJournal::filePath(folder));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    QVERIFY(lines.first().contains("\"version\":4"));
    lines.first().replace("\"version\":4", "\"version\":3");
    QByteArray old;
    int dropped = 0;
    for (const QByteArray &line : qAsConst(lines)) {
        if (line.contains("\"t\":\"passage\"")) {
            ++dropped;
            continue;
        }
        if (!line.isEmpty())
            old += line + '\n';
    }
    QCOMPARE(dropped, counted);
    const QString oldFolder = dir->filePath(QStringLiteral("old-race"));
    QVERIFY(QDir().mkpath(oldFolder));
    QFile oldFile(RaceJournal::filePath(oldFolder));
    QVERIFY(oldFile.open(QIODevice::WriteOnly));
    QCOMPARE(oldFile.write(old), qint64(old.size()));
    oldFile.close();
    Replay oldReplay;
    QVERIFY2(oldReplay.run(oldFolder), qPrintable(oldReplay.error));
    QCOMPARE(oldReplay.count(RaceJournalEntry::Passage), 0);
    QCOMPARE(summary(*oldReplay.race), summary(*session->race()));
}

QTEST_GUILESS_MAIN(tst_RaceSession)

#include "tst_racesession.moc"

// What the officials and the operator did in a race with two waves comes
// back whole after a crash: the wave's start, the typed bib, the time given
// a bib, the statuses, the penalty and the tag given to a rider.
void tst_RaceSession::raceControlSurvivesAResume()
{
    const QString list = dir->filePath(QStringLiteral("waves.csv"));
    {
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Tag;Bib;Name;Wave\r\ne2000007;1;Ada;A\r\ne200000c;2;Ben;B\r\n"
                   "e2000015;3;Cleo;B\r\ne2000016;4;Dora;A\r\n");
    }
    QString error;
    QVERIFY2(session->loadStartList(list, &error), qPrintable(error));
    RaceSettings settings = session->raceSettings();
    RaceWave a;
    a.name = QStringLiteral("A");
    a.startOffsetMs = 0;
    settings.waves = {a};
    session->setRaceSettings(settings);
    FakeReader *reader = newReader(QStringLiteral("FINISH"));
    session->addReader(reader);
    QVERIFY(startRace());
    // Ben is read in the pen before wave B goes: that counts nothing.
    play({{2000, tagAda, reader}, {3000, tagBen, reader}, {5000, tagStranger, reader}}, 0, 8000);
    QVERIFY(session->startWaveNow(QStringLiteral("B")));
    QVERIFY(!session->startWaveNow(QStringLiteral("B")));
    play({{12000, tagBen, reader}, {22000, tagAda, reader}, {28000, tagStranger, reader}, {33000, tagBen, reader}},
         8000, 36000);
    QVERIFY(!session->typedBib(QStringLiteral("99"), &error));
    QCOMPARE(error, QStringLiteral("bib 99 is not on the start list"));
    QVERIFY(session->typedBib(QStringLiteral("3"))); // Cleo's chip was not read
    runTo(37000);
    const int loose = session->addLooseTimeNow();
    QVERIFY(loose > 0);
    QCOMPARE(session->lastLooseTime(), loose);
    runTo(40000);
    QVERIFY(session->assignLooseTime(loose, QStringLiteral("3")));
    QCOMPARE(session->lastLooseTime(), 0);
    // The stranger waits among the unknown tags until given to Dora.
    const QVector<RaceUnknownTag> unknown = session->unknownTags();
    QCOMPARE(unknown.size(), 1);
    QCOMPARE(unknown.first().tagId, tagStranger);
    QCOMPARE(unknown.first().passages, 2);
    // Its last read, the third of its passage at 28 s.
    QCOMPARE(unknown.first().lastSeenMs, raceStart + 28600);
    QVERIFY(session->assignTag(tagStranger, QStringLiteral("4")));
    QVERIFY(session->unknownTags().isEmpty());
    QVERIFY(session->setStatus(QStringLiteral("2"), RaceRiderLaps::Disqualified, QStringLiteral("no helmet")));
    QVERIFY(session->addPenalty(QStringLiteral("1"), 30000, QStringLiteral("cut the course")));
    QCOMPARE(session->race()->waveStartMs(QStringLiteral("B")), raceStart + 8000);
    QCOMPARE(session->race()->lapCount(QStringLiteral("2")), 1); // from 12 s, not from the pen
    QCOMPARE(session->race()->lapCount(QStringLiteral("4")), 1); // the stranger's two passages
    QCOMPARE(session->race()->lapCount(QStringLiteral("3")), 1);

    auto rows = [](const RaceResults &results) {
        QStringList out;
        for (const RaceResultRow &r : results.overall())
            out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                       .arg(r.rank)
                       .arg(r.key)
                       .arg(r.laps)
                       .arg(r.totalMs)
                       .arg(RaceRiderLaps::statusName(r.status))
                       .arg(r.penaltyMs)
                       .arg(r.manual);
        return out;
    };
    const QStringList before = rows(session->results());
    // Dora by the stranger's tag; Cleo from wave B's start by hand; Ada with
    // her penalty; Ben, disqualified, after them.
    QCOMPARE(before, (QStringList{QStringLiteral("1 4 1 28000  0 0"), QStringLiteral("2 3 1 29000  0 1"),
                                  QStringLiteral("3 1 1 52000  30000 0"), QStringLiteral("0 2 1 25000 DSQ 0 0")}));
    session->endRun(false);
    const QString folder = session->raceFolder();
    session.reset();

    session = newSession();
    QVERIFY2(session->resumeFrom(folder, &error), qPrintable(error));
    QCOMPARE(rows(session->results()), before);
    QCOMPARE(session->race()->waveStartMs(QStringLiteral("B")), raceStart + 8000);
    // The last thing done is the first undone.
    QCOMPARE(session->race()->undoText(), QStringLiteral("Penalty of 30 s for 1"));
}
