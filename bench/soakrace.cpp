#include "soakrace.h"

#include "qkwoglobal.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimlaprule.h"
#include "readeraddress.h"
#include "residentmemory.h"
#include "zirkulo.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

const int tagCount = 500;
const int lostSeconds = 5;
const int ignoreSeconds = 20;
const int readsPerPassage = 3;

// Tag reports in a race of this length: every tag passes about once a
// minute. Faults are spread over them.
int expectedReports(double minutes)
{
    return int(minutes * tagCount * readsPerPassage);
}

// One fault in zirkulo-sim's --fault form.
QString fault(const char *kind, int messageId, int skip, const QString &more = QString())
{
    return QStringLiteral("%1,id=%2,skip=%3,count=1%4")
        .arg(QLatin1String(kind))
        .arg(messageId, 4, 16, QLatin1Char('0'))
        .arg(skip)
        .arg(more);
}

// Faults at random places of a stream of frames with one message id, never
// closer than minGap frames: a corrupted report costs one read, and a
// passage has three, so no passage may lose them all.
void armSpread(QStringList &arguments, const char *kind, int messageId, int frames, int minGap, int maxGap,
               QRandomGenerator &random, int &armed, const QString &more = QString())
{
    for (int at = int(random.bounded(minGap, maxGap)); at < frames; at += int(random.bounded(minGap, maxGap))) {
        arguments << QStringLiteral("--fault") << fault(kind, messageId, at, more);
        ++armed;
    }
}

// The simulated reader as a process of its own, as a reader on the network
// is: what it keeps of the race (its ground truth) is not counted in the
// memory of the application measured here.
class SoakReaderProcess
{
public:
    SoakReaderProcess(double minutes, const QString &program, const QString &groundTruthPath)
    {
        QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--trace"),
                              QStringLiteral("1"), QStringLiteral("--ground-truth"), groundTruthPath};
        arguments << QStringLiteral("--tags") << QString::number(tagCount) << QStringLiteral("--lap-seconds")
                  << QStringLiteral("60") << QStringLiteral("--spread") << QStringLiteral("30")
                  << QStringLiteral("--burst") << QString::number(readsPerPassage) << QStringLiteral("--burst-window")
                  << QStringLiteral("300")
                  // A rolling start: the field crosses the line for the first
                  // time within half a minute.
                  << QStringLiteral("--first-window") << QStringLiteral("30000") << QStringLiteral("--seed")
                  << QStringLiteral("2026");

        QRandomGenerator random{4711};
        // During start-up: a garbled answer (resent once) and a late one.
        arguments << QStringLiteral("--fault") << fault("checksum", 0x0281, 0) << QStringLiteral("--fault")
                  << fault("late", 0x5002, 0, QStringLiteral(",delay=400"));
        faultsArmed = 2;
        // During the race, on the tag reports and the heartbeats.
        const int reports = expectedReports(minutes);
        armSpread(arguments, "checksum", 0x9002, reports, 500, 1500, random, faultsArmed);
        armSpread(arguments, "garbage", 0x9002, reports, 300, 1000, random, faultsArmed);
        armSpread(arguments, "split", 0x9002, reports, 500, 1500, random, faultsArmed, QStringLiteral(",gap=1"));
        // One lost heartbeat now and then; the host gives a reader up only
        // after several in a row.
        armSpread(arguments, "drop", 0x9001, int(minutes * 60), 60, 300, random, faultsArmed);

        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
        m_process.start(program, arguments);
    }

    ~SoakReaderProcess() { finish(); }

    // The port it listens on, once it said so; 0 when it did not start.
    quint16 waitForPort()
    {
        QElapsedTimer timer;
        timer.start();
        while (m_port == 0 && timer.elapsed() < 10000 && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(100);
        return m_port;
    }

    // Ends the reader as SIGTERM does, which writes the passages under way
    // to the ground truth first.
    void finish()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        readOutput();
    }

    int faultsArmed = 0;
    int faultsSpent = 0;

private:
    void readOutput()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("listening "))
                m_port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
            else if (line.contains(" - Fault "))
                ++faultsSpent;
        }
    }

    QProcess m_process;
    quint16 m_port = 0;
};

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct ExportLine
{
    QByteArray tagId;
    QDateTime time;
};

// The export file's lines, or the first one that is not a lap line.
QVector<ExportLine> readExport(const QString &path, QString *bad)
{
    QVector<ExportLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray &entry : raw) {
        if (entry.isEmpty())
            continue;
        const QList<QByteArray> fields = entry.trimmed().split(';');
        ExportLine line;
        if (fields.size() == 3) {
            bool ok = false;
            line.tagId = QkwoGlobal::stringToBytes(QString::fromLatin1(fields[0]), ok);
            if (!ok)
                line.tagId.clear();
            line.time = QDateTime::fromString(QString::fromLatin1(fields[2] + ' ' + fields[1]),
                                              QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
        }
        if (line.tagId.isEmpty() || !line.time.isValid() || !entry.endsWith('\r')) {
            if (bad && bad->isEmpty())
                *bad = QString::fromLatin1(entry);
            continue;
        }
        lines.append(line);
    }
    return lines;
}

// Least-squares slope of y over x; 0 for fewer than two distinct x.
double slope(const std::vector<std::pair<double, double>> &points)
{
    if (points.size() < 2)
        return 0;
    double sx = 0, sy = 0;
    for (const auto &p : points) {
        sx += p.first;
        sy += p.second;
    }
    const double n = double(points.size()), mx = sx / n, my = sy / n;
    double sxy = 0, sxx = 0;
    for (const auto &p : points) {
        sxy += (p.first - mx) * (p.second - my);
        sxx += (p.first - mx) * (p.first - mx);
    }
    return sxx > 0 ? sxy / sxx : 0;
}

int countLines(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

} // namespace

SoakRace::SoakRace(double minutes, const QString &workDir, Progress progress)
    : m_minutes(minutes), m_workDir(workDir), m_progress(std::move(progress))
{
}

SoakRace::Result SoakRace::run()
{
    Result result;
    const QString exportPath = m_workDir + QStringLiteral("/soak-laps.csv");
    QFile::remove(exportPath);

    const QString simulator =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/simulator/zirkulo-sim");
    const QString groundTruthPath = m_workDir + QStringLiteral("/soak-ground-truth.txt");
    QFile::remove(groundTruthPath);
    SoakReaderProcess reader(m_minutes, simulator, groundTruthPath);
    const quint16 port = reader.waitForPort();
    if (port == 0) {
        result.failure = QStringLiteral("%1 did not start listening").arg(simulator);
        return result;
    }
    Zirkulo window;
    window.setMessageFunction([&](QMessageBox::Icon, const QString &title, const QString &text) {
        ++result.messages;
        m_progress(QStringLiteral("message: ") + title + QStringLiteral(": ") + text);
    });
    // A stop the reader does not confirm asks Retry or Stop Counting; an
    // unattended race must not wait for an answer, so it ends the run.
    window.setQuestionFunction(
        [&](QMessageBox::Icon, const QString &title, const QString &text, const QStringList &answers) {
            ++result.messages;
            m_progress(QStringLiteral("question: ") + title + QStringLiteral(": ") + text);
            return int(answers.indexOf(QStringLiteral("Stop Counting")));
        });
    window.init({QStringLiteral("zirkulo-bench")});
    window.show();

    ReaderAddress address;
    QString error;
    ReaderAddress::parse(QStringLiteral("tcp:127.0.0.1:%1").arg(port), address, &error);
    if (window.connectToReader(address) != QkwoReaderManager::OK || !window.reader()) {
        result.failure = QStringLiteral("the simulated reader was not attached");
        return result;
    }

    window.findChild<QSpinBox *>(QStringLiteral("lostTimeSpinBox"))->setValue(lostSeconds);
    window.findChild<QSpinBox *>(QStringLiteral("ignoreTimeSpinBox"))->setValue(ignoreSeconds);
    window.findChild<QLineEdit *>(QStringLiteral("exportPathLineEdit"))->setText(exportPath);
    window.findChild<QAbstractButton *>(QStringLiteral("startPushButton"))->click();
    if (window.currentRunState() != Zirkulo::Running) {
        result.failure = QStringLiteral("the race did not start");
        return result;
    }

    // Every tag has been seen after its first passage and its first lap;
    // what memory does after that is what a long race adds.
    result.warmUpMinutes = qMin(m_minutes / 2, qMax(3.0, m_minutes / 6));
    const qint64 raceMs = qint64(m_minutes * 60000);
    const qint64 warmUpMs = qint64(result.warmUpMinutes * 60000);
    std::vector<std::pair<double, double>> samples; // minutes, MB after the warm-up
    QElapsedTimer race;
    race.start();
    qint64 nextReport = 60000;
    while (race.elapsed() < raceMs && window.currentRunState() == Zirkulo::Running) {
        spinFor(int(qMin<qint64>(5000, raceMs - race.elapsed())));
        const double rss = residentMemoryMb();
        if (race.elapsed() <= warmUpMs) {
            result.rssWarmMb = rss;
        } else {
            result.rssPeakMb = qMax(result.rssPeakMb, rss);
            samples.emplace_back(double(race.elapsed()) / 60000.0, rss);
        }
        result.rssEndMb = rss;
        if (race.elapsed() >= nextReport) {
            nextReport += 60000;
            m_progress(QStringLiteral("soak: %1 of %2 min, %3 laps exported, %4 MB resident")
                           .arg(race.elapsed() / 60000)
                           .arg(m_minutes)
                           .arg(countLines(exportPath))
                           .arg(rss, 0, 'f', 1));
        }
    }
    result.minutes = double(race.elapsed()) / 60000.0;
    result.rssSlopeMbPerHour = 60.0 * slope(samples);
    if (window.currentRunState() != Zirkulo::Running)
        result.failure = QStringLiteral("the race stopped by itself after %1 min").arg(result.minutes, 0, 'f', 1);
    window.findChild<QAbstractButton *>(QStringLiteral("stopPushButton"))->click();
    spinFor(500);
    reader.finish();

    result.faultsArmed = reader.faultsArmed;
    result.faultsSpent = reader.faultsSpent;
    QVector<QkwoSimPassage> passages;
    if (!QkwoSimGroundTruth::load(groundTruthPath, passages, &error)) {
        result.failure = QStringLiteral("the ground truth could not be read: ") + error;
        return result;
    }
    result.passages = passages.size();

    // Each tag's lines against its counted passages, in order.
    QMap<QByteArray, QVector<QDateTime>> expected;
    for (const QkwoSimLapRule::Decision &d :
         QkwoSimLapRule::apply(passages, lostSeconds, ignoreSeconds, 1500)) {
        result.borderline += d.borderline ? 1 : 0;
        if (d.counted) {
            expected[d.passage.tagId].append(d.passage.time);
            ++result.lapsExpected;
        }
    }
    QString bad;
    QMap<QByteArray, QVector<QDateTime>> exported;
    for (const ExportLine &line : readExport(exportPath, &bad)) {
        exported[line.tagId].append(line.time);
        ++result.lapsExported;
    }
    if (!bad.isEmpty())
        result.failure = QStringLiteral("an export line is not a lap line: ") + bad;
    std::vector<double> errors;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVector<QDateTime> got = exported.value(it.key());
        result.lapsMissing += qMax(0, it.value().size() - got.size());
        for (int i = 0; i < qMin(got.size(), it.value().size()); ++i)
            errors.push_back(std::fabs(double(it.value().at(i).msecsTo(got.at(i)))));
    }
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        result.lapTimeErrorMedianMs = errors[errors.size() / 2];
        result.lapTimeErrorMaxMs = errors.back();
        result.lapsStampedLate = int(errors.end() - std::upper_bound(errors.begin(), errors.end(), 100.0));
    }
    for (auto it = exported.cbegin(); it != exported.cend(); ++it)
        result.lapsDuplicated += qMax(0, it.value().size() - expected.value(it.key()).size());
    return result;
}
