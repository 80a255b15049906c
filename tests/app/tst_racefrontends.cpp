#include "qkwoglobal.h"
#include "qkworeadermanager.h"
#include "qkwosimgroundtruth.h"
#include "racesound.h"
#include "readeraddress.h"
#include "readerprocess.h"
#include "zirkulo.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Six riders start together on laps of 4 to 5 s, so their passages come in
// bunches a lap apart. With this seed the stop falls in the quiet after the
// fourth bunch, more than a second from its last passage and from the next
// bunch: a passage a little earlier or later in one run cannot be counted by
// one front end and missed by the other. In the bunch before the stop every
// two riders pass at least 190 ms apart, so the ranking does not hang on
// which read arrived first.
const QStringList Population = {"--tags", "6", "--lap-seconds", "4.5", "--spread", "0.5", "--first-window", "200",
                                "--seed", "2"};
constexpr qint64 ShortestLapMs = 4000;
constexpr int RaceMs = 15600;
const QString RaceSeconds = QStringLiteral("15.6");
constexpr int RefreshMs = 250;
// The lap table sees whole seconds at its refresh ticks, so it may take a
// gap for up to a second and a tick shorter than it was; a passage that
// close above lost plus ignore may count at a later read than the race
// counts it, or not at all. Laps of 4 s at the least leave 3.7 s between
// passages of a tag, clear of 2 s plus this.
constexpr qint64 LapRuleMarginMs = 1000 + 2 * RefreshMs;
// What a stop must keep from every passage for both runs to see the same
// ones, with room for a busy machine that starts a run or a passage late.
constexpr qint64 StopClearanceMs = 800;
// A read may reach its front end late on a busy machine; passages of a tag
// lie 3.7 s apart at the least, so this still tells each from the next.
constexpr qint64 ArrivalLeewayMs = 1000;
// The two runs' reads arrive at different moments: results times (cut to
// tenths) may differ by this much.
constexpr int TimeToleranceTenths = 3;

const QString WindowRun = QStringLiteral("window");
const QString CommandLineRun = QStringLiteral("command line");

const QString TagPrefix = QStringLiteral("E2-00-5A-1C-00-00-00-00-00-00-00-0");

// The results' columns.
enum Column { Rank, Bib, Name, Category, CategoryRank, Laps, TotalTime, BestLap, LastLap, Gap, CategoryGap, Flags, Tags };

struct FrontEndRun
{
    QString truth;
    QString exportPath;
    QString results;
    QString journalFolder;
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVector<QJsonObject> journalOf(const QString &folder)
{
    QVector<QJsonObject> lines;
    for (const QByteArray &line : contentOf(folder + QStringLiteral("/journal.jsonl")).split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

qint64 atOf(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("at")).toVariant().toLongLong();
}

// When the race's first start and its last stop were journalled.
bool raceSpan(const QVector<QJsonObject> &journal, qint64 *startMs, qint64 *stopMs)
{
    *startMs = *stopMs = -1;
    for (const QJsonObject &entry : journal) {
        const QString type = entry.value(QStringLiteral("t")).toString();
        if (type == QLatin1String("start") && *startMs < 0)
            *startMs = atOf(entry);
        else if (type == QLatin1String("stop"))
            *stopMs = atOf(entry);
    }
    return *startMs >= 0 && *stopMs > *startMs;
}

// What the operator and the race did, without the reads and the
// machine's own clock steps, and without the moments, which differ
// between runs.
QVector<QJsonObject> actionsOf(const QVector<QJsonObject> &journal)
{
    QVector<QJsonObject> actions;
    for (int i = 1; i < journal.size(); ++i) {
        QJsonObject entry = journal.at(i);
        const QString type = entry.value(QStringLiteral("t")).toString();
        if (type == QLatin1String("read") || type == QLatin1String("clock-step"))
            continue;
        entry.remove(QStringLiteral("at"));
        actions << entry;
    }
    return actions;
}

QStringList typesOf(const QVector<QJsonObject> &actions)
{
    QStringList types;
    for (const QJsonObject &action : actions)
        types << action.value(QStringLiteral("t")).toString();
    return types;
}

// Detection times of each tag's export lines, in their order; a line that
// is not one is a key of its own.
QHash<QString, QVector<qint64>> exportedLaps(const QString &path)
{
    QHash<QString, QVector<qint64>> laps;
    const QByteArray content = contentOf(path);
    if (!content.isEmpty() && !content.endsWith("\r\n"))
        laps[QStringLiteral("<no CR LF at the end>")];
    const QRegularExpression format(
        QStringLiteral("^([0-9A-F]{2}(?:-[0-9A-F]{2})*);(\\d\\d:\\d\\d:\\d\\d\\.\\d{3});(\\d\\d\\.\\d\\d\\.\\d{4})$"));
    QStringList lines = QString::fromLatin1(content).split(QStringLiteral("\r\n"));
    lines.removeLast();
    for (const QString &line : qAsConst(lines)) {
        const QRegularExpressionMatch m = format.match(line);
        if (!m.hasMatch()) {
            laps[QStringLiteral("<bad line> ") + line];
            continue;
        }
        laps[m.captured(1)] << QDateTime::fromString(m.captured(3) + QLatin1Char(' ') + m.captured(2),
                                                     QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                                   .toMSecsSinceEpoch();
    }
    return laps;
}

QHash<QString, int> sizesOf(const QHash<QString, QVector<qint64>> &laps)
{
    QHash<QString, int> sizes;
    for (auto it = laps.cbegin(); it != laps.cend(); ++it)
        sizes.insert(it.key(), it.value().size());
    return sizes;
}

QList<QStringList> resultRows(const QString &path)
{
    QList<QStringList> rows;
    const QList<QByteArray> lines = contentOf(path).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (!line.isEmpty())
            rows << QString::fromUtf8(line).split(QLatin1Char(';'));
    }
    return rows;
}

// "m:ss.s" or "h:mm:ss.s" in tenths; -1 for anything else ("1 lap", empty).
int tenthsOf(const QString &text)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(?:(\\d+):)?(\\d+):(\\d\\d)\\.(\\d)$")).match(text);
    if (!m.hasMatch())
        return -1;
    return ((m.captured(1).toInt() * 60 + m.captured(2).toInt()) * 60 + m.captured(3).toInt()) * 10
           + m.captured(4).toInt();
}

QString joined(const QStringList &row)
{
    return row.join(QLatin1Char(';'));
}

} // namespace

// One simulated race, counted once in the window and once by
// zirkulo-reader laps, both on the race session: the same laps, the same
// results and the same journalled actions, and each journal replays to
// what its own front end wrote.
class tst_RaceFrontEnds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lapsAreTheSimulatedPassages_data();
    void lapsAreTheSimulatedPassages();
    void frontEndsCountTheSameRace();
    void frontEndsJournalTheSameActions();
    void journalReplaysToItsFrontEnd_data();
    void journalReplaysToItsFrontEnd();

private:
    void raceInTheWindow();
    void raceOnTheCommandLine();
    FrontEndRun filesFor(const QString &name) const;
    void addFrontEndRows();

    QTemporaryDir m_dir;
    QString m_startList;
    QHash<QString, FrontEndRun> m_runs;
};

void tst_RaceFrontEnds::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Neither front end may touch the real home folder or settings; the
    // command line inherits these.
    qputenv("HOME", m_dir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));

    // Riders in two categories, so that category ranks and gaps are
    // compared too.
    m_startList = m_dir.filePath(QStringLiteral("riders.csv"));
    QFile list(m_startList);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("Tag;Bib;Name;Category\n");
    for (int i = 1; i <= 6; ++i) {
        list.write(QStringLiteral("%1%2;%3;Rider %2;%4\n")
                       .arg(TagPrefix)
                       .arg(i)
                       .arg(10 + i)
                       .arg(i % 2 ? QStringLiteral("Elite") : QStringLiteral("Masters"))
                       .toUtf8());
    }
    list.close();

    raceInTheWindow();
    if (QTest::currentTestFailed())
        return;
    raceOnTheCommandLine();
}

FrontEndRun tst_RaceFrontEnds::filesFor(const QString &name) const
{
    const QString prefix = QString(name).replace(QLatin1Char(' '), QLatin1Char('-'));
    FrontEndRun run;
    run.truth = m_dir.filePath(prefix + QStringLiteral("-truth.txt"));
    run.exportPath = m_dir.filePath(prefix + QStringLiteral("-laps.csv"));
    run.results = m_dir.filePath(prefix + QStringLiteral("-results.csv"));
    return run;
}

void tst_RaceFrontEnds::raceInTheWindow()
{
    FrontEndRun run = filesFor(WindowRun);
    SimulatedReader sim;
    QVERIFY2(sim.start(Population + QStringList{"--ground-truth", run.truth}), "zirkulo-sim did not come up");
    QStringList messages;
    {
        // Gone before the simulator, so that it sees no lost reader.
        Zirkulo window;
        window.setMessageFunction([&messages](QMessageBox::Icon, const QString &title, const QString &text) {
            messages << title + QStringLiteral(": ") + text;
        });
        // A question is a failure here, answered with the choice that
        // changes least.
        window.setQuestionFunction(
            [&messages](QMessageBox::Icon, const QString &title, const QString &text, const QStringList &answers) {
                messages << title + QStringLiteral(": ") + text;
                return int(answers.size()) - 1;
            });
        window.sound()->setPlayFunction([](RaceSound::Sound) {});
        window.init(QStringList());
        window.show();
        window.findChild<QSpinBox *>(QStringLiteral("refreshRateSpinBox"))->setValue(RefreshMs);
        window.findChild<QSpinBox *>(QStringLiteral("lostTimeSpinBox"))->setValue(1);
        window.findChild<QSpinBox *>(QStringLiteral("ignoreTimeSpinBox"))->setValue(1);
        window.findChild<QLineEdit *>(QStringLiteral("exportPathLineEdit"))->setText(run.exportPath);
        QVERIFY(window.loadStartList(m_startList));

        ReaderAddress address;
        QVERIFY(ReaderAddress::parse(sim.device(), address, nullptr));
        QCOMPARE(window.connectToReader(address), QkwoReaderManager::OK);
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("startPushButton")), Qt::LeftButton);
        QCOMPARE(window.currentRunState(), Zirkulo::Running);
        // The race lasts as long as the command line's.
        QTest::qWait(RaceMs);
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("stopPushButton")), Qt::LeftButton);
        QCOMPARE(window.currentRunState(), Zirkulo::Stopped);
        QVERIFY(window.exportResults(run.results));
        run.journalFolder = window.raceFolder();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    }
    QVERIFY(!run.journalFolder.isEmpty());
    QVERIFY(sim.stop());
    m_runs.insert(WindowRun, run);
}

void tst_RaceFrontEnds::raceOnTheCommandLine()
{
    FrontEndRun run = filesFor(CommandLineRun);
    run.journalFolder = m_dir.filePath(QStringLiteral("command-line-race"));
    SimulatedReader sim;
    QVERIFY2(sim.start(Population + QStringList{"--ground-truth", run.truth}), "zirkulo-sim did not come up");
    const Run laps = runReader({"laps", sim.device(), "--lost", "1", "--ignore", "1", "--refresh",
                                QString::number(RefreshMs), "--export", run.exportPath, "--journal",
                                run.journalFolder, "--start-list", m_startList, "--results", run.results,
                                "--seconds", RaceSeconds});
    QVERIFY(laps.finished);
    QVERIFY2(laps.err.isEmpty(), laps.err.constData());
    QCOMPARE(laps.exitCode, 0);
    QVERIFY(sim.stop());
    m_runs.insert(CommandLineRun, run);
}

void tst_RaceFrontEnds::addFrontEndRows()
{
    QTest::addColumn<QString>("frontEnd");
    QTest::newRow("window") << WindowRun;
    QTest::newRow("command line") << CommandLineRun;
}

void tst_RaceFrontEnds::lapsAreTheSimulatedPassages_data()
{
    addFrontEndRows();
}

void tst_RaceFrontEnds::lapsAreTheSimulatedPassages()
{
    QFETCH(QString, frontEnd);
    const FrontEndRun run = m_runs.value(frontEnd);
    QVector<QkwoSimPassage> passages;
    QVERIFY(QkwoSimGroundTruth::load(run.truth, passages));
    qint64 startMs = 0;
    qint64 stopMs = 0;
    QVERIFY(raceSpan(journalOf(run.journalFolder), &startMs, &stopMs));

    // The stop fell in the quiet between two bunches: every tag's last
    // passage came well before it, and its next one (a lap later at the
    // soonest) well after.
    QHash<QString, qint64> lastPassage;
    for (const QkwoSimPassage &p : qAsConst(passages)) {
        const qint64 at = p.time.toMSecsSinceEpoch();
        QVERIFY2(at < stopMs - StopClearanceMs, qPrintable(QStringLiteral("%1 came %2 ms before the stop")
                                                               .arg(p.toLine())
                                                               .arg(stopMs - at)));
        qint64 &last = lastPassage[QkwoGlobal::bytesToString(p.tagId)];
        last = qMax(last, at);
    }
    QCOMPARE(lastPassage.size(), 6);
    for (auto it = lastPassage.cbegin(); it != lastPassage.cend(); ++it) {
        QVERIFY2(it.value() + ShortestLapMs > stopMs + StopClearanceMs,
                 qPrintable(QStringLiteral("%1 may pass again %2 ms after the stop")
                                .arg(it.key())
                                .arg(it.value() + ShortestLapMs - stopMs)));
    }

    QHash<QString, QVector<QkwoSimPassage>> counted;
    for (const QkwoSimLapRule::Decision &d : QkwoSimLapRule::apply(passages, 1, 1, LapRuleMarginMs)) {
        QVERIFY2(!d.borderline, qPrintable(d.passage.toLine()));
        if (d.counted)
            counted[QkwoGlobal::bytesToString(d.passage.tagId)] << d.passage;
    }
    // Line i of a tag is its i-th counted passage.
    const QHash<QString, QVector<qint64>> exported = exportedLaps(run.exportPath);
    QHash<QString, int> expectedLines;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        expectedLines.insert(it.key(), it.value().size());
    QCOMPARE(sizesOf(exported), expectedLines);
    for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
        for (int i = 0; i < it.value().size(); ++i) {
            const qint64 passed = it.value().at(i).time.toMSecsSinceEpoch();
            const qint64 detected = exported.value(it.key()).at(i);
            QVERIFY2(detected > passed - 250 && detected < passed + ArrivalLeewayMs,
                     qPrintable(QStringLiteral("%1 lap line %2: detected %3 ms after its passage")
                                    .arg(it.key())
                                    .arg(i)
                                    .arg(detected - passed)));
        }
    }
    QCOMPARE(resultLaps(run.results), lapsOf(counted));
}

void tst_RaceFrontEnds::frontEndsCountTheSameRace()
{
    const FrontEndRun window = m_runs.value(WindowRun);
    const FrontEndRun commandLine = m_runs.value(CommandLineRun);

    // The same seed played the same race twice, each passage at the same
    // moment of its race give or take the machine's delays: whatever the
    // front ends make of it must agree.
    QVector<QkwoSimPassage> windowPassages;
    QVector<QkwoSimPassage> commandLinePassages;
    QVERIFY(QkwoSimGroundTruth::load(window.truth, windowPassages));
    QVERIFY(QkwoSimGroundTruth::load(commandLine.truth, commandLinePassages));
    qint64 windowStart = 0;
    qint64 commandLineStart = 0;
    qint64 stopMs = 0;
    QVERIFY(raceSpan(journalOf(window.journalFolder), &windowStart, &stopMs));
    QVERIFY(raceSpan(journalOf(commandLine.journalFolder), &commandLineStart, &stopMs));
    QHash<QString, QVector<qint64>> windowRace;
    QHash<QString, QVector<qint64>> commandLineRace;
    for (const QkwoSimPassage &p : qAsConst(windowPassages))
        windowRace[QkwoGlobal::bytesToString(p.tagId)] << p.time.toMSecsSinceEpoch() - windowStart;
    for (const QkwoSimPassage &p : qAsConst(commandLinePassages))
        commandLineRace[QkwoGlobal::bytesToString(p.tagId)] << p.time.toMSecsSinceEpoch() - commandLineStart;
    QCOMPARE(sizesOf(windowRace), sizesOf(commandLineRace));
    for (auto it = windowRace.cbegin(); it != windowRace.cend(); ++it) {
        for (int i = 0; i < it.value().size(); ++i) {
            const qint64 apart = it.value().at(i) - commandLineRace.value(it.key()).at(i);
            QVERIFY2(qAbs(apart) < TimeToleranceTenths * 100,
                     qPrintable(QStringLiteral("%1 passage %2: %3 ms apart").arg(it.key()).arg(i).arg(apart)));
        }
    }

    // The laps of every tag.
    QCOMPARE(sizesOf(exportedLaps(window.exportPath)), sizesOf(exportedLaps(commandLine.exportPath)));

    // The riders in the same order with the same laps; their times as near
    // as their reads came.
    const QList<QStringList> windowRows = resultRows(window.results);
    const QList<QStringList> commandLineRows = resultRows(commandLine.results);
    QCOMPARE(windowRows.size(), 6);
    QCOMPARE(commandLineRows.size(), windowRows.size());
    for (int i = 0; i < windowRows.size(); ++i) {
        const QStringList &w = windowRows.at(i);
        const QStringList &c = commandLineRows.at(i);
        const QByteArray both = (QStringLiteral("window: ") + joined(w) + QStringLiteral("\ncommand line: ")
                                 + joined(c))
                                    .toUtf8();
        QVERIFY2(w.size() == Tags + 1 && c.size() == w.size(), both.constData());
        // A rider from the start list, with laps: the ranking is one of riders.
        QVERIFY2(!w.at(Bib).isEmpty() && w.at(Laps).toInt() > 0, both.constData());
        for (int column : {Rank, Bib, Name, Category, CategoryRank, Laps, Flags, Tags})
            QVERIFY2(w.at(column) == c.at(column), both.constData());
        for (int column : {TotalTime, BestLap, LastLap, Gap, CategoryGap}) {
            const int wt = tenthsOf(w.at(column));
            const int ct = tenthsOf(c.at(column));
            if (wt < 0 || ct < 0)
                QVERIFY2(w.at(column) == c.at(column), both.constData());
            else
                QVERIFY2(qAbs(wt - ct) <= TimeToleranceTenths, both.constData());
        }
    }
}

void tst_RaceFrontEnds::frontEndsJournalTheSameActions()
{
    const QVector<QJsonObject> window = journalOf(m_runs.value(WindowRun).journalFolder);
    const QVector<QJsonObject> commandLine = journalOf(m_runs.value(CommandLineRun).journalFolder);
    QVERIFY(!window.isEmpty());
    QVERIFY(!commandLine.isEmpty());
    for (const QString &key : {QStringLiteral("format"), QStringLiteral("version")})
        QCOMPARE(window.first().value(key), commandLine.first().value(key));

    const QVector<QJsonObject> windowActions = actionsOf(window);
    const QVector<QJsonObject> commandLineActions = actionsOf(commandLine);
    QCOMPARE(typesOf(windowActions), typesOf(commandLineActions));
    // The riders are journalled, and the race ends stopped.
    QVERIFY(typesOf(windowActions).contains(QStringLiteral("start-list")));
    QCOMPARE(typesOf(windowActions).last(), QStringLiteral("stop"));
    // Each with the same settings and riders, which a replay goes by.
    for (int i = 0; i < windowActions.size(); ++i) {
        QVERIFY2(windowActions.at(i) == commandLineActions.at(i),
                 qPrintable(QStringLiteral("window: %1\ncommand line: %2")
                                .arg(QString::fromUtf8(QJsonDocument(windowActions.at(i)).toJson(QJsonDocument::Compact)),
                                     QString::fromUtf8(QJsonDocument(commandLineActions.at(i))
                                                           .toJson(QJsonDocument::Compact)))));
    }
}

void tst_RaceFrontEnds::journalReplaysToItsFrontEnd_data()
{
    addFrontEndRows();
}

void tst_RaceFrontEnds::journalReplaysToItsFrontEnd()
{
    QFETCH(QString, frontEnd);
    const FrontEndRun run = m_runs.value(frontEnd);
    const QString prefix = QString(frontEnd).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString results = m_dir.filePath(prefix + QStringLiteral("-replay-results.csv"));
    const QString exportPath = m_dir.filePath(prefix + QStringLiteral("-replay-laps.csv"));
    const Run replay = runReader({"replay", run.journalFolder, "--results", results, "--export", exportPath});
    QVERIFY(replay.finished);
    QVERIFY2(replay.err.isEmpty(), replay.err.constData());
    QCOMPARE(replay.exitCode, 0);
    // The journal is the race that was counted: results and lap lines to
    // the byte.
    const QByteArray counted = contentOf(run.results);
    QVERIFY(!counted.isEmpty());
    QCOMPARE(contentOf(results), counted);
    const QByteArray laps = contentOf(run.exportPath);
    QVERIFY(!laps.isEmpty());
    QCOMPARE(contentOf(exportPath), laps);
}

QTEST_MAIN(tst_RaceFrontEnds)
#include "tst_racefrontends.moc"
