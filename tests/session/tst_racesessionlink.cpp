/*
 * Checks that a race session resumed from its journal goes on under the linked race id, and that
 * linking leaves no password, key or user name in that journal. The resume test writes a journal
 * by hand as a crash would leave it, then lets a session resume and start from it. The other test
 * has a session write the journal itself, reads the file back, and resumes it in a second session.
 * Each run points its link at a local port with no listener, so what is counted comes from the
 * journal and not from a broker.
 */
#include "racesession.h"

#include "race.h"
#include "racejournal.h"
#include "racejournalactions.h"
#include "racejournalentry.h"
#include "racelink.h"
#include "racepassingmessage.h"
#include "racerebuild.h"
#include "racestartmessage.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray tagA = QByteArray::fromHex("3008ab01");
const QByteArray tagB = QByteArray::fromHex("3008ab02");
// Laps written per tag, and so also the passages expected per tag after a resume.
constexpr int PassingsEach = 3;
// The publisher started before the results machine did.
constexpr qint64 PublisherAheadMs = 2500;

// A port nobody listens on: the link is set up and keeps trying, and the
// race runs on what its journal holds.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The server closes when it goes out of scope, so the
    // number is read first; if listening failed it is 0, which initTestCase rejects.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QByteArray passing(const QString &race, const QByteArray &tag, int n, qint64 atMs)
{
    RacePassingMessage m;
    m.source = QStringLiteral("pub-1");
    m.race = race;
    m.point = RaceTimingPoint{QStringLiteral("Finish"), RaceTimingPoint::Finish};
    m.id = RacePassingMessage::passingId(m.source, m.point.name, n);
    m.tagId = tag;
    m.atMs = atMs;
    m.reader = QStringLiteral("5a1c0001");
    return m.toJson();
}

// A results machine's journal as a crash leaves it: the race, how it was
// linked (none in a journal of before), and what came from the publisher:
// its start, then its passings.
void writeJournal(const QString &folder, const QByteArray &header, const QJsonObject &link, const QString &race,
                  qint64 startMs)
{
    // A failed QVERIFY returns from this helper only, not from the test that called it, so the
    // caller has to look at currentTestFailed().
    QVERIFY(QDir().mkpath(folder));
    QFile file(RaceJournal::filePath(folder));
    QVERIFY(file.open(QIODevice::WriteOnly));
    RaceSettings settings;
    settings.lostMs = 1000;
    settings.ignoreMs = 1000;
    QByteArray text = header;
    text += RaceJournalEntry::action(RaceJournalEntry::NewRace, startMs).toLine();
    text += RaceJournalEntry::action(RaceJournalEntry::Settings, startMs, RaceJournalActions::settingsData(settings))
                .toLine();
    text += RaceJournalEntry::action(RaceJournalEntry::Start, startMs).toLine();
    if (!link.isEmpty())
        text += RaceJournalEntry::action(RaceJournalEntry::Link, startMs, link).toLine();
    RaceStartMessage start;
    start.source = QStringLiteral("pub-1");
    start.race = race;
    // The publisher's start lies 2500 ms before the local Start entry, so the two can be told
    // apart when the resumed race's start time is checked.
    start.atMs = startMs - PublisherAheadMs;
    text += RaceJournalEntry::action(RaceJournalEntry::Received, startMs, RaceRebuild::receivedData(start.toJson()))
                .toLine();
    int n = 0;
    for (int lap = 1; lap <= PassingsEach; ++lap) {
        for (const QByteArray &tag : {tagA, tagB}) {
            // Lap 1 puts tagA at start + 10000 and tagB at start + 10500; lap 3 ends with tagB at
            // start + 30500. Entries are thus written in time order.
            const qint64 at = startMs + lap * 10000 + (tag == tagB ? 500 : 0);
            // The number runs on across both tags, 1 to 6, so no two passings get their id from
            // the same number.
            text += RaceJournalEntry::action(RaceJournalEntry::Received, at,
                                             RaceRebuild::receivedData(passing(race, tag, ++n, at)))
                        .toLine();
        }
    }
    QCOMPARE(file.write(text), qint64(text.size()));
}

// Gives 0 when no rider holds the tag, so an unknown tag fails the count comparison instead of
// stopping the test.
int passages(const RaceSession &session, const QByteArray &tag)
{
    for (const RaceRiderLaps &rider : session.riders()) {
        if (rider.rider.tagIds.contains(tag))
            return int(rider.passages.size());
    }
    return 0;
}

// The link entries a journal holds, in order.
QVector<QJsonObject> linkEntries(const QString &folder)
{
    QVector<QJsonObject> links;
    QFile file(RaceJournal::filePath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return links;
    // A piece that is not a JSON object, such as the empty one after a final newline, parses to an
    // empty object and is passed over.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("t")).toString() == QLatin1String("link"))
            links << entry.value(QStringLiteral("data")).toObject();
    }
    return links;
}

} // namespace

class tst_RaceSessionLink : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase before the tests, and calls the _data slot for the rows of the
    // test with the same name.
    void initTestCase();
    void resumeGoesOnAsTheLinkedRace_data();
    void resumeGoesOnAsTheLinkedRace();
    void linkJournalledWithoutSecrets();

private:
    MqttSettings resultsMachine(const QString &raceId) const;

    // Shared by all tests and rows, so each needs a folder name of its own.
    QTemporaryDir dir;
    quint16 port = 0;
};

void tst_RaceSessionLink::initTestCase()
{
    QVERIFY(dir.isValid());
    port = closedPort();
    QVERIFY(port != 0);
}

MqttSettings tst_RaceSessionLink::resultsMachine(const QString &raceId) const
{
    MqttSettings settings;
    settings.enabled = true;
    settings.publish = false;
    settings.fromPoints = QStringLiteral("all");
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.raceId = raceId;
    return settings;
}

void tst_RaceSessionLink::resumeGoesOnAsTheLinkedRace_data()
{
    QTest::addColumn<bool>("linkJournalled");
    QTest::addColumn<QString>("raceGiven");
    QTest::addColumn<QString>("raceUsed"); // empty: the link is refused

    // The journal names R7 whenever it holds a link, so only the row giving R8 disagrees with it.
    // With no link entry, the id has to come from the settings.
    QTest::newRow("race id from the journal") << true << QString() << "R7";
    QTest::newRow("the same race id given") << true << "R7" << "R7";
    QTest::newRow("another race id refused") << true << "R8" << QString();
    QTest::newRow("journal of before, race id given") << false << "R7" << "R7";
}

void tst_RaceSessionLink::resumeGoesOnAsTheLinkedRace()
{
    QFETCH(bool, linkJournalled);
    QFETCH(QString, raceGiven);
    QFETCH(QString, raceUsed);

    // The folder is named after the row, with spaces as dashes: "the same race id given" becomes
    // "the-same-race-id-given".
    const QString folder = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '-'));
    // Two minutes back leaves even the last passing, at start + 30500, about 89 s in the past.
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch() - 120000;
    const QByteArray header = linkJournalled
                                  ? RaceJournalEntry::headerLine(QStringLiteral("0f3c-results"), QDateTime::currentDateTimeUtc())
                                  : QByteArray("{\"created\":\"2026-12-13T14:03:27.512Z\",\"format\":\"zirkulo-race-"
                                               "journal\",\"race\":\"0f3c-results\",\"version\":2}\n");
    writeJournal(folder, header, linkJournalled ? resultsMachine(QStringLiteral("R7")).journalData() : QJsonObject(),
                 QStringLiteral("R7"), startMs);
    if (QTest::currentTestFailed())
        return;

    RaceSession session;
    // The settings go in before the resume, so the session has both ids when it is asked about a
    // conflict.
    session.setLinkSettings(resultsMachine(raceGiven));
    QString why;
    QVERIFY2(session.resumeFrom(folder, &why), qPrintable(why));
    const QString conflict = session.linkSettingsConflict();
    const RaceSession::StartResult result = session.start();
    // Holds for the refused row too: a link conflict is reported in linkError, while the race
    // itself still starts.
    QVERIFY2(result.started, qPrintable(result.error));
    if (raceUsed.isEmpty()) {
        // Both ids named, so that the operator sees which to give.
        QVERIFY2(conflict.contains(QLatin1String("\"R7\"")) && conflict.contains(QLatin1String("\"R8\"")),
                 qPrintable(conflict));
        QCOMPARE(result.linkError, conflict);
        QVERIFY(!session.link());
    } else {
        QVERIFY2(conflict.isEmpty(), qPrintable(conflict));
        QVERIFY2(result.linkError.isEmpty(), qPrintable(result.linkError));
        QVERIFY(session.link());
        QCOMPARE(session.linkRaceId(), raceUsed);
        // The journalled passings count as the race's own.
        QCOMPARE(passages(session, tagA), PassingsEach);
        QCOMPARE(passages(session, tagB), PassingsEach);
        // Totals run from the publisher's start, as they did before the crash.
        QCOMPARE(session.race()->startMs(), startMs - PublisherAheadMs);
    }
    session.stopReaders();
    session.endRun();
}

void tst_RaceSessionLink::linkJournalledWithoutSecrets()
{
    const QByteArray password = "pw-never-in-the-journal";
    const QByteArray key = "a race key of more than sixteen bytes";
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    const QString keyFile = dir.filePath(QStringLiteral("race.key"));
    for (const auto &[path, content] : {std::make_pair(passwordFile, password), std::make_pair(keyFile, key)}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QString folder = dir.filePath(QStringLiteral("secrets"));
    MqttSettings settings = resultsMachine(QStringLiteral("R9"));
    settings.user = QStringLiteral("timer");
    settings.passwordFile = passwordFile;
    settings.raceKeyFile = keyFile;
    {
        // The inner scope destroys this session before the journal is read back and resumed below.
        RaceSession session;
        session.setLinkSettings(settings, password);
        QString why;
        QVERIFY2(session.openJournal(folder, &why), qPrintable(why));
        const RaceSession::StartResult result = session.start();
        QVERIFY2(result.started && result.linkError.isEmpty(), qPrintable(result.error + result.linkError));
        QVERIFY(session.link()->isSigned());
        // A link started again with the same settings is journalled once.
        session.stopLink();
        QVERIFY2(session.startLink(&why), qPrintable(why));
        session.endRun(false);
    }
    const QVector<QJsonObject> links = linkEntries(folder);
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.first().value(QStringLiteral("race")).toString(), QStringLiteral("R9"));
    QCOMPARE(links.first().value(QStringLiteral("from")).toString(), QStringLiteral("all"));
    // The default of true makes a missing "publish" fail as well, since false is expected.
    QCOMPARE(links.first().value(QStringLiteral("publish")).toBool(true), false);
    QCOMPARE(links.first().value(QStringLiteral("broker")).toString(), QStringLiteral("127.0.0.1:%1").arg(port));
    QFile journal(RaceJournal::filePath(folder));
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QByteArray written = journal.readAll();
    QVERIFY(!written.contains(password));
    QVERIFY(!written.contains(key));
    // The whole file is searched, so no other text in this journal may contain "timer" either.
    QVERIFY(!written.contains("timer"));

    // Resumed without the key file: the race is signed as before.
    RaceSession resumed;
    // No race id is given here, so R9 has to come from the journalled link.
    resumed.setLinkSettings(resultsMachine(QString()));
    QString why;
    QVERIFY2(resumed.resumeFrom(folder, &why), qPrintable(why));
    const RaceSession::StartResult result = resumed.start();
    QVERIFY2(result.started && result.linkError.isEmpty(), qPrintable(result.error + result.linkError));
    QCOMPARE(resumed.linkRaceId(), QStringLiteral("R9"));
    QVERIFY(resumed.link()->isSigned());
    resumed.endRun();
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_RaceSessionLink)
#include "tst_racesessionlink.moc"
