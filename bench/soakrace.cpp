#include "soakrace.h"

#include "qkwoglobal.h"
#include "qkworeadersimulator.h"
#include "qkwosimdevicebinding.h"
#include "qkwosimfault.h"
#include "qkwosimlaprule.h"
#include "qkwosimrealclock.h"
#include "readeraddress.h"
#include "residentmemory.h"
#include "zirkulo.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QMap>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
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

QkwoSimFault fault(QkwoSimFault::Kind kind, int messageId, int skip)
{
    QkwoSimFault f;
    f.kind = kind;
    f.messageId = messageId;
    f.skip = skip;
    f.count = 1;
    return f;
}

// Faults at random places of a stream of frames with one message id, never
// closer than minGap frames: a corrupted report costs one read, and a
// passage has three, so no passage may lose them all.
void armSpread(QkwoReaderSimulator &sim, QkwoSimFault::Kind kind, int messageId, int frames, int minGap,
               int maxGap, QRandomGenerator &random, int &armed)
{
    for (int at = int(random.bounded(minGap, maxGap)); at < frames; at += int(random.bounded(minGap, maxGap))) {
        QkwoSimFault f = fault(kind, messageId, at);
        if (kind == QkwoSimFault::SplitBytes)
            f.gapMs = 1;
        sim.armFault(f);
        ++armed;
    }
}

// The simulated reader, served from its own thread as a reader on the
// network would be. Every connection gets a simulator of the same race;
// their ground truths are collected when the thread ends.
class SoakReaderThread : public QThread
{
public:
    explicit SoakReaderThread(double minutes) : m_minutes(minutes)
    {
        start();
        m_ready.acquire();
    }
    ~SoakReaderThread() override { finish(); }

    quint16 port() const { return m_port; }

    // The reader goes quiet; its ground truth and spent faults are known
    // from here on.
    void finish()
    {
        quit();
        wait();
    }

    QVector<QkwoSimPassage> passages;
    int faultsArmed = 0;
    int faultsLeft = 0;

protected:
    void run() override
    {
        QTcpServer tcp;
        if (tcp.listen(QHostAddress::LocalHost))
            m_port = tcp.serverPort();
        std::vector<QkwoReaderSimulator *> simulators;
        QObject::connect(&tcp, &QTcpServer::newConnection, &tcp, [&] {
            while (QTcpSocket *socket = tcp.nextPendingConnection()) {
                // Children go in the order they were added: the clock must
                // outlive the simulator that schedules on it. Sockets stay
                // until the end, so no ground truth goes with them.
                auto *clock = new QkwoSimRealClock;
                auto *sim = new QkwoReaderSimulator(clock, socket);
                clock->setParent(socket);
                configure(*sim);
                new QkwoSimDeviceBinding(sim, socket, socket);
                simulators.push_back(sim);
            }
        });
        m_ready.release();
        exec();
        for (QkwoReaderSimulator *sim : simulators) {
            sim->finishPassages();
            passages += sim->groundTruth().passages();
            faultsLeft += sim->armedFaults();
        }
    }

private:
    void configure(QkwoReaderSimulator &sim)
    {
        QkwoSimPopulationConfig config;
        config.tagCount = tagCount;
        config.lapSeconds = 60.0;
        config.spreadSeconds = 30.0;
        config.burstReads = readsPerPassage;
        config.burstWindowMs = 300;
        // A rolling start: the field crosses the line for the first time
        // within half a minute.
        config.firstWindowMs = 30000;
        config.seed = 2026;
        sim.setPopulation(config);

        QRandomGenerator random{4711};
        int armed = 0;
        // During start-up: a garbled answer (resent once) and a late one.
        sim.armFault(fault(QkwoSimFault::CorruptChecksum, 0x0281, 0));
        QkwoSimFault late = fault(QkwoSimFault::LateResponse, 0x5002, 0);
        late.delayMs = 400;
        sim.armFault(late);
        armed += 2;
        // During the race, on the tag reports and the heartbeats.
        const int reports = expectedReports(m_minutes);
        armSpread(sim, QkwoSimFault::CorruptChecksum, 0x9002, reports, 500, 1500, random, armed);
        armSpread(sim, QkwoSimFault::Garbage, 0x9002, reports, 300, 1000, random, armed);
        armSpread(sim, QkwoSimFault::SplitBytes, 0x9002, reports, 500, 1500, random, armed);
        // One lost heartbeat now and then; the host gives a reader up only
        // after several in a row.
        const int heartbeats = int(m_minutes * 60);
        armSpread(sim, QkwoSimFault::DropResponse, 0x9001, heartbeats, 60, 300, random, armed);
        faultsArmed += armed;
    }

    double m_minutes;
    std::atomic<quint16> m_port{0};
    QSemaphore m_ready;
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

    SoakReaderThread reader(m_minutes);
    Zirkulo window;
    window.setMessageFunction([&](QMessageBox::Icon, const QString &title, const QString &text) {
        ++result.messages;
        m_progress(QStringLiteral("message: ") + title + QStringLiteral(": ") + text);
    });
    window.init({QStringLiteral("zirkulo-bench")});
    window.show();

    ReaderAddress address;
    QString error;
    ReaderAddress::parse(QStringLiteral("tcp:127.0.0.1:%1").arg(reader.port()), address, &error);
    if (window.connectToReader(address) != QkwoReaderManager::OK || !window.reader()) {
        result.failure = QStringLiteral("the simulated reader was not attached");
        return result;
    }
    result.attached = true;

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

    result.passages = reader.passages.size();
    result.faultsArmed = reader.faultsArmed;
    result.faultsSpent = reader.faultsArmed - reader.faultsLeft;

    // Each tag's lines against its counted passages, in order.
    QMap<QByteArray, QVector<QDateTime>> expected;
    for (const QkwoSimLapRule::Decision &d :
         QkwoSimLapRule::apply(reader.passages, lostSeconds, ignoreSeconds, 1500)) {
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
