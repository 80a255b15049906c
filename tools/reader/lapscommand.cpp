#include "lapscommand.h"
#include "argumentvalues.h"
#include "console.h"
#include "runloop.h"

#include "qkworeaderinterface.h"
#include "tag.h"
#include "tagtablemodel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

namespace {

const QString LostOption = QStringLiteral("lost");
const QString IgnoreOption = QStringLiteral("ignore");
const QString ExportOption = QStringLiteral("export");
const QString SecondsOption = QStringLiteral("seconds");
const QString RefreshOption = QStringLiteral("refresh");
const QString AttenuationOption = QStringLiteral("attenuation");

// The ranges of the application's settings.
constexpr quint64 MaxLapSeconds = 999999999;
constexpr quint64 MinRefreshMs = 100;
constexpr quint64 MaxRefreshMs = 5000;

bool takeUnsigned(const QCommandLineParser &parser, const QString &option, quint64 minimum, quint64 maximum,
                  quint64 &value, QString *error)
{
    if (ArgumentValues::toUnsigned(parser.value(option), minimum, maximum, value))
        return true;
    *error = QStringLiteral("--%1: expected a whole number from %2 to %3, got \"%4\"")
                 .arg(option)
                 .arg(minimum)
                 .arg(maximum)
                 .arg(parser.value(option));
    return false;
}

QString lapCount(int laps)
{
    return laps == 1 ? QStringLiteral("1 lap") : QStringLiteral("%1 laps").arg(laps);
}

} // namespace

QString LapsCommand::summary() const
{
    return QStringLiteral("Count laps like the application and append them to an export file.");
}

QString LapsCommand::description() const
{
    return summary()
           + QStringLiteral("\nA tag counts a lap when it is read again after more than lost plus ignore "
                            "seconds out of reach; its first read starts its first lap. Each lap is appended "
                            "to the export file as TAG;hh:mm:ss.zzz;dd.MM.yyyy with CR LF, flushed at once, "
                            "and printed. A lap the file refuses (a full disk, say) is kept and written as soon "
                            "as the file takes it again; counting goes on, and laps still unwritten at the end "
                            "give exit code 1. Runs until --seconds are over or until SIGINT (Ctrl-C) or "
                            "SIGTERM.");
}

void LapsCommand::addCommandOptions(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(LostOption,
                                        QStringLiteral("Seconds without a read after which a tag is lost "
                                                       "(1..%1). Required.")
                                            .arg(MaxLapSeconds),
                                        QStringLiteral("S")));
    parser.addOption(QCommandLineOption(IgnoreOption,
                                        QStringLiteral("Seconds a lost tag's reads are ignored (1..%1). Required.")
                                            .arg(MaxLapSeconds),
                                        QStringLiteral("S")));
    parser.addOption(QCommandLineOption(ExportOption,
                                        QStringLiteral("Export file; laps are appended. Required."),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(SecondsOption, QStringLiteral("Stop after N seconds (fractions allowed)."),
                                        QStringLiteral("N")));
    parser.addOption(QCommandLineOption(RefreshOption,
                                        QStringLiteral("Lap model refresh interval, %1..%2. Default: 500.")
                                            .arg(MinRefreshMs)
                                            .arg(MaxRefreshMs),
                                        QStringLiteral("ms"), QStringLiteral("500")));
    parser.addOption(QCommandLineOption(AttenuationOption,
                                        QStringLiteral("Set the reader's attenuation before starting."),
                                        QStringLiteral("steps")));
}

bool LapsCommand::takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                                       QString *error)
{
    if (!positionals.isEmpty()) {
        *error = QStringLiteral("laps takes DEVICE only, got \"%1\" too").arg(positionals.first());
        return false;
    }
    for (const QString &required : {LostOption, IgnoreOption, ExportOption}) {
        if (!parser.isSet(required)) {
            *error = QStringLiteral("--%1 is required").arg(required);
            return false;
        }
    }
    quint64 lost = 0, ignore = 0, refresh = 0;
    if (!takeUnsigned(parser, LostOption, 1, MaxLapSeconds, lost, error)
        || !takeUnsigned(parser, IgnoreOption, 1, MaxLapSeconds, ignore, error)
        || !takeUnsigned(parser, RefreshOption, MinRefreshMs, MaxRefreshMs, refresh, error))
        return false;
    m_lostSeconds = int(lost);
    m_ignoreSeconds = int(ignore);
    m_refreshMs = int(refresh);
    if (parser.isSet(AttenuationOption)) {
        quint64 attenuation = 0;
        if (!takeUnsigned(parser, AttenuationOption, 0, 65535, attenuation, error))
            return false;
        m_setAttenuation = true;
        m_attenuation = quint16(attenuation);
    }
    if (parser.isSet(SecondsOption) && !ArgumentValues::toSeconds(parser.value(SecondsOption), m_seconds)) {
        *error = QStringLiteral("--seconds: expected a positive number of seconds up to 86400, got \"%1\"")
                     .arg(parser.value(SecondsOption));
        return false;
    }
    if (parser.value(ExportOption).isEmpty()) {
        *error = QStringLiteral("--export: the file name is empty");
        return false;
    }
    m_exportPath = parser.value(ExportOption);
    return true;
}

int LapsCommand::prepare()
{
    // One line when the file starts refusing laps and one when it takes
    // them again, however many laps come in between.
    QObject::connect(&m_export, &LapExportFile::writeFailed, [this](const QString &reason) {
        Console::error(QStringLiteral("%1: could not write the export file: %2; counting goes on, the laps are "
                                      "kept until the file takes them")
                           .arg(m_exportPath, reason));
    });
    QObject::connect(&m_export, &LapExportFile::caughtUp, [this] {
        Console::error(QStringLiteral("%1: the export file takes laps again; every lap so far is written")
                           .arg(m_exportPath));
    });
    // Append, never truncate: the file may hold earlier runs.
    if (!m_export.open(m_exportPath))
        return failure(QStringLiteral("%1: cannot open the export file: %2").arg(m_exportPath, m_export.errorString()));
    return ExitOk;
}

int LapsCommand::runWith(QkwoReaderInterface &reader)
{
    TagTableModel model;
    RunLoop loop(&reader);
    QTimer refresh;
    connectLapCounting(reader, model, refresh, loop);
    const int started = start(reader, refresh);
    if (started != ExitOk)
        return started;
    return finish(reader, loop.exec(m_seconds), refresh);
}

void LapsCommand::connectLapCounting(QkwoReaderInterface &reader, TagTableModel &model, QTimer &refresh,
                                     RunLoop &loop)
{
    QObject::connect(&reader, &QkwoReaderInterface::cyclicInventory, &model,
                     [this, &model](const QkwoGlobal::TagReadEvent &tag) {
                         model.cyclicInventory(tag, m_lostSeconds, m_ignoreSeconds);
                     });
    QObject::connect(&model, &TagTableModel::newLapDetected, &loop,
                     [this, &model](const QByteArray &tagId, const QDateTime &detectionTime) {
                         recordLap(model, tagId, detectionTime);
                     });
    refresh.setInterval(m_refreshMs);
    QObject::connect(&refresh, &QTimer::timeout, &model,
                     [this, &model] { model.evaluate(m_lostSeconds, m_ignoreSeconds); });
}

int LapsCommand::start(QkwoReaderInterface &reader, QTimer &refresh)
{
    if (m_setAttenuation) {
        const int result = reader.setAttenuation(m_attenuation);
        if (result != QkwoGlobal::OK)
            return readerFailure(QStringLiteral("could not set the attenuation to %1").arg(m_attenuation), result);
    }
    const int started = reader.startCyclicInventory(0);
    if (started != QkwoGlobal::OK)
        return readerFailure(QStringLiteral("could not start the inventory"), started);
    refresh.start();
    return ExitOk;
}

int LapsCommand::finish(QkwoReaderInterface &reader, RunLoop::Outcome outcome, QTimer &refresh)
{
    if (outcome == RunLoop::ReaderLost) {
        writeRemainingLaps();
        return deviceFailure(QStringLiteral("lost the connection to the reader; the laps so far are in %1")
                                 .arg(m_exportPath));
    }
    const int stopped = reader.stopCyclicInventory();
    // Reads that came in before the reader confirmed the stop still count.
    QCoreApplication::processEvents();
    refresh.stop();
    const bool allWritten = writeRemainingLaps();
    m_export.close();
    if (stopped != QkwoGlobal::OK)
        return readerFailure(QStringLiteral("could not stop the inventory"), stopped);
    return allWritten ? ExitOk : ExitFailure;
}

bool LapsCommand::writeRemainingLaps()
{
    if (m_export.writePending() || m_export.pendingLaps() == 0)
        return true;
    failure(QStringLiteral("%1: %2 could not be written to the export file: %3")
                .arg(m_exportPath, lapCount(m_export.pendingLaps()), m_export.errorString()));
    return false;
}

void LapsCommand::recordLap(const TagTableModel &model, const QByteArray &tagId, const QDateTime &detectionTime)
{
    // Printed even when the file refuses it for now: the lap was run, and
    // the file gets it as soon as it takes lines again.
    m_export.append(tagId, detectionTime);
    Console::out(lapText(model, tagId, detectionTime));
}

QString LapsCommand::lapText(const TagTableModel &model, const QByteArray &tagId, const QDateTime &detectionTime)
{
    const QString id = QkwoGlobal::bytesToString(tagId);
    const QString time = detectionTime.toString(QStringLiteral("hh:mm:ss.zzz"));
    for (int row = 0; row < model.rowCount(); ++row) {
        const Tag *tag = model.tagAt(row);
        if (!tag || tag->id() != tagId)
            continue;
        if (tag->lapCount() == 0)
            return QStringLiteral("%1  start  %2").arg(id, time);
        return QStringLiteral("%1  lap %2  %3  %4 s")
            .arg(id)
            .arg(tag->lapCount())
            .arg(time)
            .arg(tag->lastLapTime(), 0, 'f', 3);
    }
    return QStringLiteral("%1  lap  %2").arg(id, time);
}
