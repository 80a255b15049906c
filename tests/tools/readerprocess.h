#ifndef READERPROCESS_H
#define READERPROCESS_H

// Running zirkulo-reader and zirkulo-sim as processes, and reading what they
// leave: shared by the tests of the command line.

#include "qkwoglobal.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimlaprule.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QVector>

// The executables under test, from the build.
const QString Reader = QStringLiteral(ZIRKULO_READER);
const QString Simulator = QStringLiteral(ZIRKULO_SIM);
// Waits that end early when things go right; long enough for a loaded machine.
constexpr int Patience = 60000;

const QString TagA = QStringLiteral("30-08-AB-01");
const QString TagB = QStringLiteral("30-08-AB-02");
const QString TagC = QStringLiteral("30-08-AB-03");
const QString TagIdsOption = QStringLiteral("--tag-ids=3008ab01,3008ab02,3008ab03");

struct Run
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Run runReader(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(Reader, arguments);
    if (process.waitForStarted(Patience)) {
        process.write(input);
        process.closeWriteChannel();
    }
    Run run;
    run.finished = process.waitForFinished(Patience) && process.exitStatus() == QProcess::NormalExit;
    if (!run.finished) {
        process.kill();
        process.waitForFinished(Patience);
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Waits until the process printed at least `lines` lines to standard output.
inline QByteArray waitForLines(QProcess &process, int lines)
{
    QByteArray out;
    if (!process.waitForStarted(Patience))
        return out;
    QElapsedTimer timer;
    timer.start();
    while (out.count('\n') < lines && timer.elapsed() < Patience && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    return out;
}

// Waits until the process wrote `lines` lines to standard error in all,
// counting those already in `err`; what comes is appended to `err`.
inline void waitForErrorLines(QProcess &process, QByteArray &err, int lines)
{
    QElapsedTimer timer;
    timer.start();
    err += process.readAllStandardError();
    while (err.count('\n') < lines && timer.elapsed() < Patience && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
}

// One simulated reader on a loopback port, for one test.
class SimulatedReader
{
public:
    ~SimulatedReader() { stop(); }

    bool start(const QStringList &options)
    {
        m_process.start(Simulator, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + options);
        const QByteArray line = waitForLines(m_process, 1);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^listening 127\\.0\\.0\\.1:(\\d+)\\n")).match(QString::fromLatin1(line));
        if (!m.hasMatch())
            return false;
        m_device = QStringLiteral("tcp:127.0.0.1:") + m.captured(1);
        return true;
    }

    // Ends the simulator so that its ground truth is complete.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        return m_process.waitForFinished(Patience) && m_process.exitCode() == 0;
    }

    QString device() const { return m_device; }

private:
    QProcess m_process;
    QString m_device;
};

// "Key: value" lines of info.
inline QHash<QString, QString> fieldsOf(const QByteArray &out)
{
    QHash<QString, QString> fields;
    for (const QByteArray &line : out.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            fields.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    return fields;
}

inline QStringList linesOf(const QByteArray &out)
{
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A port on loopback where nothing listens.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Laps per tag of a results CSV file of riders without a start list: the
// tag (its export form) from the Tags column, the laps from Laps.
inline QHash<QString, int> resultLaps(const QString &path)
{
    QHash<QString, int> laps;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return laps;
    QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).trimmed().split(';');
        // Split columns, when there are any, follow the thirteen.
        if (fields.size() >= 13)
            laps.insert(QString::fromUtf8(fields.at(12)), fields.at(5).toInt());
    }
    return laps;
}

// The first sights and counted laps a lap counter makes of a ground truth,
// per tag in export form, as one race whatever the simulator's runs; with
// minLapMs, laps shorter than it are left out as the race's lap check does.
inline QHash<QString, QVector<QkwoSimPassage>> countedPerTag(QVector<QkwoSimPassage> passages, int lost, int ignore,
                                                      qint64 minLapMs, bool *borderline)
{
    for (QkwoSimPassage &p : passages)
        p.run = 1;
    QHash<QString, QVector<QkwoSimPassage>> counted;
    *borderline = false;
    for (const QkwoSimLapRule::Decision &d : QkwoSimLapRule::apply(passages, lost, ignore, 300)) {
        *borderline = *borderline || d.borderline;
        if (!d.counted)
            continue;
        QVector<QkwoSimPassage> &tag = counted[QkwoGlobal::bytesToString(d.passage.tagId)];
        if (!tag.isEmpty() && d.passage.firstReadMs - tag.last().firstReadMs < minLapMs) {
            *borderline = *borderline || d.passage.firstReadMs - tag.last().firstReadMs > minLapMs - 300;
            continue;
        }
        tag << d.passage;
    }
    return counted;
}

inline QHash<QString, int> lapsOf(const QHash<QString, QVector<QkwoSimPassage>> &counted)
{
    QHash<QString, int> laps;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        laps.insert(it.key(), it.value().size() - 1);
    return laps;
}


#endif // READERPROCESS_H
