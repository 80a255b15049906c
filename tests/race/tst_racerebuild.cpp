/*
 * Rebuilds races from a sample journal and checks what comes out. The helpers make the journal as
 * a list of entries, which the tests feed to a RaceRebuild directly or write to a temporary folder
 * and read back through a RaceJournalReader. begin() ties the rebuild to a race and takes the
 * overrides, feed() takes entries in journal order, and end() tells whether the journal made a
 * race. The refusal tests swap or remove entries by their index in the sample, so its first four
 * entries must keep their places.
 */
#include "racerebuild.h"

#include "race.h"
#include "racecourse.h"
#include "racejournal.h"
#include "racejournalactions.h"
#include "racejournalreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The start of the race on the wall clock. The helpers take milliseconds after it, so 12000 in a
// test is 12 s into the race, and times() subtracts it again.
const qint64 t0 = 1797170400000;
const QByteArray tagA = QByteArray::fromHex("e2000001");
const QByteArray tagB = QByteArray::fromHex("e2000002");
const QString line = QStringLiteral("F-1");
const QString hillReader = QStringLiteral("H-1");

RaceJournalEntry readAt(const QByteArray &tag, qint64 ms, const QString &reader = line)
{
    RaceRead r;
    r.tagId = tag;
    r.atMs = t0 + ms;
    r.reader = reader;
    r.antenna = 1;
    return RaceJournalEntry::fromRead(r);
}

RaceJournalEntry action(RaceJournalEntry::Type type, qint64 ms, const QJsonObject &data = QJsonObject())
{
    return RaceJournalEntry::action(type, t0 + ms, data);
}

// Both the start list in the journal and the base for the broken one in refusedJournal_data(),
// which copies the first bib onto the second rider. The tests look the riders up by the bibs 1 and
// 2.
QList<RaceRider> riders()
{
    return {RaceRider{QStringLiteral("1"), QStringLiteral("Ada"), QStringLiteral("Open"), {tagA}},
            RaceRider{QStringLiteral("2"), QStringLiteral("Bea"), QStringLiteral("Open"), {tagB}}};
}

// A race a passage apart once 2 s went by without a read: Ada rides three
// laps at the line and passes the hill once, is given a fourth lap by
// hand (undone and done again); Bea rides a lap, the race is stopped, and
// goes on when Bea comes by again; a passing from another machine comes
// in between.
QVector<RaceJournalEntry> journal()
{
    RaceSettings settings;
    // With lostMs at 1000, Ada's reads at 1000 and 1300 are 300 ms apart and make one passage,
    // which keeps the time 1000. Her next read at the line is at 10000, long after that passage is
    // over.
    settings.lostMs = 1000;
    settings.ignoreMs = 1000;
    RacePointMap points;
    // Only the hill's reader is given a point, for whichever antenna reads there. Reads from F-1
    // have no entry in the map and are expected to count at the line.
    points.set(hillReader, RacePointMap::AllAntennas, RaceTimingPoint{QStringLiteral("Hill"), RaceTimingPoint::Split});
    return {action(RaceJournalEntry::NewRace, 0),
            action(RaceJournalEntry::Settings, 0, RaceJournalActions::settingsData(settings)),
            action(RaceJournalEntry::StartList, 0, RaceRebuild::startListData(QStringLiteral("riders.csv"), riders())),
            action(RaceJournalEntry::Start, 0),
            action(RaceJournalEntry::Points, 0, points.toData()),
            readAt(tagA, 1000),
            readAt(tagA, 1300),
            readAt(tagB, 2000),
            readAt(tagA, 5000, hillReader),
            readAt(tagA, 10000),
            readAt(tagB, 12000),
            action(RaceJournalEntry::Received, 13000, RaceRebuild::receivedData("first message")),
            readAt(tagA, 20000),
            action(RaceJournalEntry::Correction, 25000, RaceRebuild::addLapData(QStringLiteral("1"), t0 + 25000)),
            action(RaceJournalEntry::Undo, 25100),
            action(RaceJournalEntry::Redo, 25200),
            action(RaceJournalEntry::Stop, 30000),
            readAt(tagB, 40000),
            action(RaceJournalEntry::Received, 40500, RaceRebuild::receivedData("second message"))};
}

QList<qint64> times(const RaceRiderLaps &rider)
{
    // Gives times relative to the start, in the order the race keeps its passages, so a comparison
    // also fails when two of them are swapped.
    QList<qint64> out;
    for (const RacePassage &p : rider.passages)
        out << p.atMs - t0;
    return out;
}

// Returns the folder, which is what the reader takes, or an empty string when the file could not
// be written. QVERIFY cannot be used here, as it leaves with a plain return, so the callers check
// the result instead. The file is closed, and so flushed, when the function returns.
QString writeJournal(const QTemporaryDir &dir, const QVector<RaceJournalEntry> &entries)
{
    QByteArray bytes = RaceJournalEntry::headerLine(QStringLiteral("race-1"), QDateTime::fromMSecsSinceEpoch(t0, Qt::UTC));
    for (const RaceJournalEntry &entry : entries)
        entry.appendLine(bytes);
    QFile file(RaceJournal::filePath(dir.path()));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return dir.path();
}

} // namespace

// Qt Test runs the private slots as tests; one ending in _data fills the table for the slot of the
// same name, which then runs once for each row.
class tst_RaceRebuild : public QObject
{
    Q_OBJECT

private slots:
    void journalRebuildsTheRace_data();
    void journalRebuildsTheRace();
    void overridesTakeThePlaceOfTheJournals();
    void refusedReadsAreNamedByLine();
    void refusedJournal_data();
    void refusedJournal();
    void refusedJournalFileNamesItsLine_data();
    void refusedJournalFileNamesItsLine();
    void journalFileRebuilds_data();
    void journalFileRebuilds();
};

// Both rows expect the same race, which pins the streamed path (begin, feed, end) to the same
// result as rebuild() with the whole list.
void tst_RaceRebuild::journalRebuildsTheRace_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::newRow("entry by entry, as the file is read") << true;
    QTest::newRow("the whole journal at once") << false;
}

void tst_RaceRebuild::journalRebuildsTheRace()
{
    QFETCH(bool, streamed);
    Race race;
    RaceCourse course(&race);
    RaceRebuild rebuild;
    QList<QByteArray> received;
    auto onReceived = [&received](const QByteArray &message) { received << message; };
    if (streamed) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = writeJournal(dir, journal());
        QVERIFY(!folder.isEmpty());
        RaceJournalReader reader;
        rebuild.begin(course, RaceRebuild::Overrides(), onReceived);
        // Refusals are counted and checked afterwards, because a QVERIFY inside the lambda would
        // leave only the lambda and let the reading go on.
        int refused = 0;
        QVERIFY2(reader.read(folder, [&](const RaceJournalEntry &entry) { refused += rebuild.feed(entry) ? 0 : 1; }),
                 qPrintable(reader.errorString()));
        QCOMPARE(refused, 0);
        QVERIFY2(rebuild.end(), qPrintable(rebuild.errorString()));
    } else {
        QVERIFY2(rebuild.rebuild(journal(), course, RaceRebuild::Overrides(), onReceived),
                 qPrintable(rebuild.errorString()));
    }
    // The race went on after its stop: it is still running.
    QVERIFY(race.isRunning());
    // end() leaves the race running if the journal does; finish() is what stops it. The clock then
    // stands at 40500, the time of the last entry, although that is a received message and not a
    // read.
    rebuild.finish(race);
    QVERIFY(!race.isRunning());
    QCOMPARE(race.nowMs(), t0 + 40500);
    QCOMPARE(rebuild.lastMs(), t0 + 40500);
    QCOMPARE(rebuild.refusedCorrections(), 0);
    QCOMPARE(race.settings().lostMs, qint64(1000));
    QCOMPARE(race.startList().size(), 2);

    const RaceRiderLaps ada = race.rider(QStringLiteral("1"));
    // The lap added by hand at 25000 is there because the redo put it back after the undo. Four
    // passages make three laps, as the first passage only begins the first lap.
    QCOMPARE(times(ada), (QList<qint64>{1000, 10000, 20000, 25000}));
    QCOMPARE(ada.passages.last().source, RacePassage::Added);
    QCOMPARE(race.lapCount(QStringLiteral("1")), 3);
    QCOMPARE(times(race.rider(QStringLiteral("2"))), (QList<qint64>{2000, 12000, 40000}));
    // The hill read went to the hill, not the line.
    QCOMPARE(course.splitPoints(), QStringList{QStringLiteral("Hill")});
    QCOMPARE(times(course.splitRace(QStringLiteral("Hill"))->rider(QStringLiteral("1"))), QList<qint64>{5000});
    QCOMPARE(received, (QList<QByteArray>{"first message", "second message"}));
}

// A read the race cannot take (put behind a later one in the file) is not
// lost without a word: the rebuild counts it and keeps its line.
void tst_RaceRebuild::refusedReadsAreNamedByLine()
{
    Race race;
    RaceRebuild rebuild;
    // Here begin() gets a bare race without a course, and the journal holds neither settings nor a
    // start list, so both tags are read without a rider.
    rebuild.begin(race);
    const QVector<RaceJournalEntry> entries{action(RaceJournalEntry::NewRace, 0), action(RaceJournalEntry::Start, 0),
                                            readAt(tagA, 1000),  readAt(tagA, 5000),
                                            readAt(tagB, 4000), // behind the one before
                                            readAt(tagB, 6000),  readAt(tagA, 2000)};
    for (int i = 0; i < entries.size(); ++i)
        QVERIFY(rebuild.feed(entries.at(i), i + 2));
    QVERIFY2(rebuild.end(), qPrintable(rebuild.errorString()));
    QCOMPARE(rebuild.refusedReads(), 2);
    QCOMPARE(rebuild.refusedReadLines(), (QVector<int>{6, 8}));
    QCOMPARE(race.refusedReads(), 2);
}

void tst_RaceRebuild::overridesTakeThePlaceOfTheJournals()
{
    // Bea under another bib, and an ignore window that swallows each
    // rider's second passage.
    RaceRebuild::Overrides overrides;
    overrides.riders = true;
    overrides.riderList = {RaceRider{QStringLiteral("7"), QStringLiteral("Bea"), QString(), {tagB}}};
    overrides.ignore = true;
    // Replaces only the ignore time; lostMs stays the journal's 1000. Bea's 12000 is expected to
    // be swallowed although it is 10000 ms after her passage at 2000, so the window cannot simply
    // run 9000 ms from the time of the passage, which would end at 11000.
    overrides.ignoreMs = 9000;
    Race race;
    RaceCourse course(&race);
    RaceRebuild rebuild;
    rebuild.begin(course, overrides, {});
    for (const RaceJournalEntry &entry : journal())
        QVERIFY(rebuild.feed(entry));
    QVERIFY2(rebuild.end(), qPrintable(rebuild.errorString()));
    QCOMPARE(race.settings().ignoreMs, qint64(9000));
    QCOMPARE(race.settings().lostMs, qint64(1000));
    QCOMPARE(times(race.rider(QStringLiteral("7"))), (QList<qint64>{2000, 40000}));
    // Asking for a bib that is not in the race gives a rider with an empty key, so this shows that
    // the journal's own start list was not used beside the override.
    QVERIFY(race.rider(QStringLiteral("2")).key.isEmpty());
    // Ada is no rider of this start list: a tag of its own.
    QCOMPARE(times(race.rider(Race::unknownKey(tagA))), (QList<qint64>{1000, 20000}));
    // The lap added by hand names a rider this replay does not have; its
    // undo and redo have nothing to undo or redo then.
    QCOMPARE(rebuild.refusedCorrections(), 3);
}

// The entry that feed() refuses and the line that the error names can differ. Content that cannot
// be read is refused at its own entry, while content that reads well but that the race rejects is
// refused only at the start, entry 3, with the error still naming the line it came from.
void tst_RaceRebuild::refusedJournal_data()
{
    QTest::addColumn<QVector<RaceJournalEntry>>("entries");
    QTest::addColumn<bool>("lapsOverride"); // a race over 0 laps, which no race takes
    QTest::addColumn<int>("refusedAt");     // the entry feed() refuses; -1: only end() does
    QTest::addColumn<QString>("error");
    // The journal's line the refusal names (the header is line 1, entry i
    // is line i + 2); 0: no line, the journal as a whole.
    QTest::addColumn<int>("errorLine");

    const QVector<RaceJournalEntry> race = journal();
    QVector<RaceJournalEntry> entries = race;
    entries[1] = action(RaceJournalEntry::Settings, 0, {{QStringLiteral("lostMs"), QStringLiteral("soon")}});
    QTest::newRow("settings of the wrong kind") << entries << false << 1 << "the race's settings cannot be used" << 3;
    entries = race;
    entries[2] = action(RaceJournalEntry::StartList, 0, {{QStringLiteral("riders"), QStringLiteral("all")}});
    QTest::newRow("start list no list") << entries << false << 2 << "the race's start list cannot be used" << 4;
    entries = race;
    QList<RaceRider> twice = riders();
    twice[1].bib = twice[0].bib;
    entries[2] = action(RaceJournalEntry::StartList, 0, RaceRebuild::startListData(QStringLiteral("riders.csv"), twice));
    QTest::newRow("start list with a bib twice") << entries << false << 3 << "the race's start list is refused" << 4;
    QTest::newRow("settings no race takes") << race << true << 3 << "the race's settings are refused" << 3;
    entries = race;
    // Without the start, feed() finds nothing wrong with any entry, and only end() can tell that
    // no race began. No single line is to blame, so the error line is 0.
    entries.remove(3);
    QTest::newRow("no start") << entries << false << -1 << "the journal holds no start of a race" << 0;
}

void tst_RaceRebuild::refusedJournal()
{
    QFETCH(QVector<RaceJournalEntry>, entries);
    QFETCH(bool, lapsOverride);
    QFETCH(int, refusedAt);
    QFETCH(QString, error);
    RaceRebuild::Overrides overrides;
    if (lapsOverride) {
        overrides.length = true;
        overrides.lengthKind = RaceSettings::Laps;
        overrides.laps = 0;
    }
    Race race;
    RaceCourse course(&race);
    RaceRebuild rebuild;
    QList<QByteArray> received;
    rebuild.begin(course, overrides, [&received](const QByteArray &message) { received << message; });
    for (int i = 0; i < entries.size(); ++i) {
        // Refused once, nothing after is taken.
        const bool expected = refusedAt < 0 || i < refusedAt;
        QCOMPARE(rebuild.feed(entries.at(i)), expected);
    }
    QVERIFY(!rebuild.end());
    QCOMPARE(rebuild.errorString(), error);
    QVERIFY(!race.isStarted());
    // The refused entries all come before the first received message, entry 11, so nothing may
    // reach the callback. In the row without a start, feed() takes the whole journal, so this is
    // not asked there.
    if (refusedAt >= 0)
        QVERIFY(received.isEmpty());

    // The same object rebuilds the next race afresh.
    Race next;
    RaceCourse nextCourse(&next);
    // Emptied so that the count of 2 below covers only the messages of the second rebuild.
    received.clear();
    QVERIFY2(rebuild.rebuild(journal(), nextCourse, RaceRebuild::Overrides(),
                             [&received](const QByteArray &message) { received << message; }),
             qPrintable(rebuild.errorString()));
    QVERIFY(rebuild.errorString().isEmpty());
    QCOMPARE(next.lapCount(QStringLiteral("1")), 3);
    QCOMPARE(received.size(), 2);
}

void tst_RaceRebuild::refusedJournalFileNamesItsLine_data()
{
    // The same broken journals, now read from a file. This test uses the errorLine column, where
    // refusedJournal() uses refusedAt.
    refusedJournal_data();
}

void tst_RaceRebuild::refusedJournalFileNamesItsLine()
{
    QFETCH(QVector<RaceJournalEntry>, entries);
    QFETCH(bool, lapsOverride);
    QFETCH(QString, error);
    QFETCH(int, errorLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = writeJournal(dir, entries);
    QVERIFY(!folder.isEmpty());
    RaceRebuild::Overrides overrides;
    if (lapsOverride) {
        overrides.length = true;
        overrides.lengthKind = RaceSettings::Laps;
        overrides.laps = 0;
    }
    Race race;
    RaceCourse course(&race);
    RaceRebuild rebuild;
    rebuild.begin(course, overrides, {});
    RaceJournalReader reader;
    QVERIFY(!rebuild.rebuildFrom(reader, folder));
    const QString file = RaceJournal::filePath(folder);
    // A refusal tied to a line reads like a compiler message, path:3: text, and one about the
    // whole journal leaves the number out: path: text.
    const QString expected = errorLine > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(errorLine).arg(error)
                                           : QStringLiteral("%1: %2").arg(file, error);
    QCOMPARE(rebuild.errorString(), expected);
    QCOMPARE(rebuild.errorLine(), errorLine);
    QVERIFY(!race.isStarted());
}

void tst_RaceRebuild::journalFileRebuilds_data()
{
    QTest::addColumn<QByteArray>("damage");  // put in after the journal's line 3
    QTest::addColumn<bool>("skipDamaged");
    QTest::addColumn<bool>("headerOnly");
    QTest::addColumn<QString>("error");      // empty: rebuilt
    QTest::addColumn<int>("skipped");

    QTest::newRow("whole journal") << QByteArray() << false << false << QString() << 0;
    QTest::newRow("damaged line refused") << QByteArray("{\"t\":\"read\",\"at\":1,\"tag\":\"e2\\x\"}\n") << false
                                          << false << QStringLiteral(":4: damaged line: not JSON (bad escape \\x") << 0;
    QTest::newRow("damaged lines skipped") << QByteArray("not json\n{\"t\":\"teleport\",\"at\":1}\n") << true
                                           << false << QString() << 2;
    QTest::newRow("only a header") << QByteArray() << false << true << QStringLiteral(": the journal holds no race")
                                   << 0;
    QTest::newRow("only a header and a damaged line, skipped")
        << QByteArray("not json\n") << true << true << QStringLiteral(": the journal holds no race") << 1;
}

void tst_RaceRebuild::journalFileRebuilds()
{
    QFETCH(QByteArray, damage);
    QFETCH(bool, skipDamaged);
    QFETCH(bool, headerOnly);
    QFETCH(QString, error);
    QFETCH(int, skipped);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = writeJournal(dir, headerOnly ? QVector<RaceJournalEntry>() : journal());
    QVERIFY(!folder.isEmpty());
    if (!damage.isEmpty()) {
        QFile file(RaceJournal::filePath(folder));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        // The last of them is the empty one after the last line end.
        lines.insert(qMin(3, lines.size() - 1), damage.chopped(1));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join('\n'));
    }
    Race race;
    RaceCourse course(&race);
    RaceRebuild rebuild;
    int entries = 0;
    rebuild.begin(course, RaceRebuild::Overrides(), {});
    RaceJournalReader reader;
    const bool ok = rebuild.rebuildFrom(
        reader, folder, skipDamaged ? RaceJournalReader::SkipDamagedLines : RaceJournalReader::Strict,
        [&entries](const RaceJournalEntry &) { ++entries; });
    if (!error.isEmpty()) {
        QVERIFY(!ok);
        // Only the beginning is compared, as the message for bad JSON goes on after the part given
        // in the table.
        QVERIFY2(rebuild.errorString().startsWith(RaceJournal::filePath(folder) + error), qPrintable(rebuild.errorString()));
        return;
    }
    QVERIFY2(ok, qPrintable(rebuild.errorString()));
    QCOMPARE(reader.skippedLines(), skipped);
    QCOMPARE(reader.notes().size(), skipped);
    // In the one row that skips lines and still rebuilds, the two damaged lines are 4 and 5, so
    // the first one skipped is 4.
    if (skipped > 0)
        QCOMPARE(reader.firstSkippedLine(), 4);
    // Every entry of the race, whatever was left out between them.
    QCOMPARE(entries, journal().size());
    QCOMPARE(race.lapCount(QStringLiteral("1")), 3);
    QCOMPARE(times(race.rider(QStringLiteral("2"))), (QList<qint64>{2000, 12000, 40000}));
}

QTEST_GUILESS_MAIN(tst_RaceRebuild)
#include "tst_racerebuild.moc"
