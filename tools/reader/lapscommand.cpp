/*
 * Counts laps from the reads of one or more readers, or from passings that come in over MQTT, and
 * writes exports, a journal, live pages and results. The arguments are checked first; prepare()
 * then opens the outputs and may rebuild a race from its journal, and a run with or without
 * devices follows. A read at a finish line feeds two counters: a lap table in whole seconds,
 * behind the export and the printed laps, and a race in milliseconds, behind the journal and the
 * results. A timer moves both on between reads. Once a run has begun, finishRace() closes the race
 * and its files.
 */
#include "lapscommand.h"
#include "argumentvalues.h"
#include "console.h"
#include "runloop.h"

#include "liveresultshub.h"
#include "liveresultsserver.h"
#include "qkworeaderinterface.h"
#include "racejournalactions.h"
#include "readerconnection.h"
#include "racejournalreader.h"
#include "racerebuild.h"
#include "racesplitscsvwriter.h"
#include "racesubscriber.h"
#include "raceresultsfile.h"
#include "startlist.h"
#include "tag.h"
#include "tagtablemodel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

#include <functional>

namespace {

const QString LostOption = QStringLiteral("lost");
const QString IgnoreOption = QStringLiteral("ignore");
const QString ExportOption = QStringLiteral("export");
const QString SecondsOption = QStringLiteral("seconds");
const QString RefreshOption = QStringLiteral("refresh");
const QString AttenuationOption = QStringLiteral("attenuation");
const QString JournalOption = QStringLiteral("journal");
const QString ResumeOption = QStringLiteral("resume");
const QString ResultsOption = QStringLiteral("results");
const QString StartListOption = QStringLiteral("start-list");
const QString MinLapOption = QStringLiteral("min-lap");
const QString RaceMinutesOption = QStringLiteral("race-minutes");
const QString RaceLapsOption = QStringLiteral("race-laps");
const QString PassageOption = QStringLiteral("passage");
const QString ServeOption = QStringLiteral("serve");
const QString PointOption = QStringLiteral("point");
const QString AntennaPointOption = QStringLiteral("antenna-point");
const QString SplitsOption = QStringLiteral("splits");
const QString FromPointsOption = QStringLiteral("from-points");

// The ranges of the application's settings.
constexpr quint64 MaxLapSeconds = 999999999;
constexpr quint64 MinRefreshMs = 100;
constexpr quint64 MaxRefreshMs = 5000;

// Reads one whole number from minimum to maximum, both included, and puts the option and its range
// into the error. With --refresh 50 the user reads that a whole number from 100 to 5000 was
// expected. Callers use value only after true.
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

// The lap model counts whole seconds; a resumed race's milliseconds are
// rounded up so that the model waits at least as long as the race.
int wholeSeconds(qint64 ms)
{
    // Adding 999 before the division rounds up: 2000 ms gives 2999 / 1000 = 2, while 2001 ms gives
    // 3000 / 1000 = 3. The bounds turn 0 ms into 1 second and keep the result within what an int
    // holds.
    return int(qBound<qint64>(1, (ms + 999) / 1000, qint64(MaxLapSeconds)));
}

} // namespace

LapsCommand::LapsCommand() = default;

// The server goes before the hub it reads.
LapsCommand::~LapsCommand()
{
    m_liveServer.reset();
}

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
                            "SIGTERM.\n"
                            "Every DEVICE given counts, on one line: two readers at the line that see the same "
                            "passage count it once.\n"
                            "The race behind the laps (the same lap rule, to the millisecond, with --min-lap and "
                            "--passage) gives the results file. --journal DIR keeps every read and the race's "
                            "settings in DIR/journal.jsonl; --resume DIR rebuilds the race from that journal "
                            "after a crash or a stop and goes on with it, with its own settings; the export "
                            "and the printed laps start afresh then.\n"
                            "--mqtt publishes every passing to a broker for other machines; --from-points takes "
                            "theirs in and runs the race from them, with no DEVICE of its own.");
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
    // The default is given as text and goes through the same range check as a typed value, so an
    // absent option needs no branch of its own.
    parser.addOption(QCommandLineOption(RefreshOption,
                                        QStringLiteral("Lap model refresh interval, %1..%2. Default: 500.")
                                            .arg(MinRefreshMs)
                                            .arg(MaxRefreshMs),
                                        QStringLiteral("ms"), QStringLiteral("500")));
    parser.addOption(QCommandLineOption(JournalOption,
                                        QStringLiteral("Journal the race in this folder (created; must hold no "
                                                       "journal yet)."),
                                        QStringLiteral("dir")));
    parser.addOption(QCommandLineOption(ResumeOption,
                                        QStringLiteral("Go on with the race journalled in this folder; its "
                                                       "settings and start list stay, so --lost, --ignore, "
                                                       "--min-lap, --passage and --start-list are not given."),
                                        QStringLiteral("dir")));
    parser.addOption(QCommandLineOption(ResultsOption,
                                        QStringLiteral("Write the race's results here at the end: CSV, or PDF "
                                                       "when the name ends in .pdf."),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(StartListOption,
                                        QStringLiteral("The riders: CSV with tag, bib, name, category."),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(MinLapOption,
                                        QStringLiteral("Laps shorter than this are rejected in the results "
                                                       "(seconds, fractions allowed; 0, the default, is off)."),
                                        QStringLiteral("S")));
    parser.addOption(QCommandLineOption(RaceMinutesOption,
                                        QStringLiteral("Race length for the results: after M minutes each "
                                                       "rider's next lap is their finish."),
                                        QStringLiteral("M")));
    parser.addOption(QCommandLineOption(RaceLapsOption,
                                        QStringLiteral("Race length for the results: the lap that completes N "
                                                       "laps is a rider's finish."),
                                        QStringLiteral("N")));
    parser.addOption(QCommandLineOption(PassageOption,
                                        QStringLiteral("A passage's time in the results: its first read "
                                                       "(first, the default) or its strongest "
                                                       "(strongest; then known only when the passage ends)."),
                                        QStringLiteral("first|strongest")));
    parser.addOption(QCommandLineOption(ServeOption,
                                        QStringLiteral("Serve the live results to browsers at [ADDRESS:]PORT; "
                                                       "only this machine unless an address is given (0.0.0.0: "
                                                       "the local network)."),
                                        QStringLiteral("[address:]port")));
    parser.addOption(QCommandLineOption(PointOption,
                                        QStringLiteral("The timing point of each DEVICE, once per DEVICE in their "
                                                       "order: NAME (a finish line) or NAME:finish or NAME:split. "
                                                       "Laps count at finish lines; a split records the time since "
                                                       "the rider's last finish passage. Default: every DEVICE a "
                                                       "finish line."),
                                        QStringLiteral("name[:finish|split]")));
    parser.addOption(QCommandLineOption(AntennaPointOption,
                                        QStringLiteral("An antenna with a point of its own, on every DEVICE: "
                                                       "ANTENNA=NAME[:finish|split] (antennas 1 and up; "
                                                       "repeatable). Its reads go there, the others' to the "
                                                       "DEVICE's point."),
                                        QStringLiteral("antenna=name[:role]")));
    parser.addOption(QCommandLineOption(SplitsOption,
                                        QStringLiteral("Write the split times here at the end (CSV)."),
                                        QStringLiteral("file")));
    LapsMqtt::addOptions(parser);
    parser.addOption(QCommandLineOption(AttenuationOption,
                                        QStringLiteral("Set the reader's attenuation before starting."),
                                        QStringLiteral("steps")));
}

// The positionals here are the devices after the first, which device() holds. The order of the
// steps matters: the devices and m_resume come first because the later checks count the ones and
// branch on the other, and the race arguments come last because they are worked out from the lost
// and ignore seconds.
bool LapsCommand::takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                                       QString *error)
{
    for (const QString &text : positionals) {
        DeviceAddress more;
        if (!DeviceAddress::parse(text, more, error))
            return false;
        m_moreDevices << more;
    }
    m_resume = parser.isSet(ResumeOption);
    if (m_resume && parser.isSet(JournalOption)) {
        *error = QStringLiteral("--journal and --resume exclude each other");
        return false;
    }
    if (m_resume) {
        // The resumed race counts as it was begun.
        for (const QString &option : {LostOption, IgnoreOption, MinLapOption, PassageOption, StartListOption,
                                      RaceMinutesOption, RaceLapsOption}) {
            if (parser.isSet(option)) {
                *error = QStringLiteral("--%1 cannot be given with --resume: the race keeps its own").arg(option);
                return false;
            }
        }
    }
    // A resumed race brings its lost and ignore times from the journal, so only the export file is
    // still asked for.
    const QStringList required = m_resume ? QStringList{ExportOption} : QStringList{LostOption, IgnoreOption, ExportOption};
    for (const QString &option : required) {
        if (!parser.isSet(option)) {
            *error = QStringLiteral("--%1 is required").arg(option);
            return false;
        }
    }
    quint64 refresh = 0;
    // The refresh interval is not part of the race's settings, so it is read for a resumed race as
    // well.
    if (!takeUnsigned(parser, RefreshOption, MinRefreshMs, MaxRefreshMs, refresh, error))
        return false;
    m_refreshMs = int(refresh);
    if (!m_resume) {
        quint64 lost = 0, ignore = 0;
        if (!takeUnsigned(parser, LostOption, 1, MaxLapSeconds, lost, error)
            || !takeUnsigned(parser, IgnoreOption, 1, MaxLapSeconds, ignore, error))
            return false;
        // The upper limit of 999999999 is below the largest 32-bit int, 2147483647, so the casts
        // keep the value.
        m_lostSeconds = int(lost);
        m_ignoreSeconds = int(ignore);
    }
    if (parser.isSet(AttenuationOption)) {
        quint64 attenuation = 0;
        if (!takeUnsigned(parser, AttenuationOption, 0, 65535, attenuation, error))
            return false;
        // The flag tells "not given" from a given 0, which is a value the option accepts. The
        // range ends at 65535, the largest quint16.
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
    // takePoints() compares its count with the devices collected above. The MQTT arguments have to
    // be taken before isOn() and subscribes() are asked below.
    if (!takePoints(parser, error) || !m_mqtt.takeArguments(parser, error))
        return false;
    // The rule is for machines that have a device and so publish passings of their own. One
    // without a device may run without a journal; startMqtt() then makes up an id for it.
    if (m_mqtt.isOn() && hasDevice() && !parser.isSet(JournalOption) && !parser.isSet(ResumeOption)) {
        *error = QStringLiteral("--mqtt needs --journal or --resume: the journal keeps the passings until the broker "
                                "has them");
        return false;
    }
    // Reads come from a device or from other machines' passings; with neither there would be
    // nothing to count.
    if (!hasDevice() && !m_mqtt.subscribes()) {
        *error = QStringLiteral("DEVICE is missing");
        return false;
    }
    if (parser.isSet(SplitsOption)) {
        m_splitsPath = parser.value(SplitsOption);
        if (m_splitsPath.isEmpty()) {
            *error = QStringLiteral("--splits: the name is empty");
            return false;
        }
    }
    if (parser.isSet(ServeOption)) {
        ServeAddress serve;
        QString reason;
        if (!ServeAddress::parse(parser.value(ServeOption), serve, &reason)) {
            *error = QStringLiteral("--serve: %1").arg(reason);
            return false;
        }
        // Set only from an address that parsed. An unset m_serve is what switches the live results
        // off in serveLiveResults().
        m_serve = serve;
    }
    return takeRaceArguments(parser, error);
}

bool LapsCommand::worksWithoutDevice(const QCommandLineParser &parser) const
{
    // Judged from the parser alone, so the answer does not depend on m_mqtt having taken its
    // arguments yet.
    return parser.isSet(FromPointsOption);
}

// Fills m_antennaPoints, keyed by antenna number, and m_points, in the order of the devices.
// placeReaders() joins them with the readers once these are open and their signatures can be asked
// for.
bool LapsCommand::takePoints(const QCommandLineParser &parser, QString *error)
{
    for (const QString &text : parser.values(AntennaPointOption)) {
        // The text is cut at its first equals sign: "3=Bridge:split" gives antenna 3 and leaves
        // "Bridge:split" for the point's own parser. A missing sign (-1) and a missing number
        // (position 0) both end up as antenna -1 and are refused.
        const int equals = text.indexOf(QLatin1Char('='));
        bool number = false;
        const int antenna = equals > 0 ? text.left(equals).toInt(&number) : -1;
        if (!number || antenna < 0 || antenna > 255) {
            *error = QStringLiteral("--antenna-point \"%1\": expected ANTENNA=NAME[:finish|split] with an antenna "
                                    "from 0 to 255")
                         .arg(text);
            return false;
        }
        RaceTimingPoint point;
        QString why;
        if (!RaceTimingPoint::parse(text.mid(equals + 1), &point, &why)) {
            *error = QStringLiteral("--antenna-point \"%1\": %2").arg(text, why);
            return false;
        }
        m_antennaPoints.insert(antenna, point);
    }
    if (!m_antennaPoints.isEmpty() && !hasDevice()) {
        *error = QStringLiteral("--antenna-point needs a DEVICE");
        return false;
    }
    const QStringList points = parser.values(PointOption);
    if (points.isEmpty())
        return true;
    // The first device is held apart from the others, so three devices are 1 + 2 and need three
    // --point values. Without a device the count is 0, and a --point is refused. placeReaders()
    // relies on this match when it picks a point by the reader's index.
    const int devices = hasDevice() ? 1 + m_moreDevices.size() : 0;
    if (points.size() != devices) {
        *error = QStringLiteral("--point: give it once per DEVICE (%1 DEVICE, %2 --point)").arg(devices).arg(points.size());
        return false;
    }
    for (const QString &text : points) {
        RaceTimingPoint point;
        QString why;
        if (!RaceTimingPoint::parse(text, &point, &why)) {
            *error = QStringLiteral("--point \"%1\": %2").arg(text, why);
            return false;
        }
        m_points << point;
    }
    return true;
}

bool LapsCommand::takeRaceArguments(const QCommandLineParser &parser, QString *error)
{
    // Further down an empty path means that the option was not given. A name given as empty would
    // quietly switch its file off, so it is refused here.
    for (const QString &option : {JournalOption, ResumeOption, ResultsOption, StartListOption}) {
        if (parser.isSet(option) && parser.value(option).isEmpty()) {
            *error = QStringLiteral("--%1: the name is empty").arg(option);
            return false;
        }
    }
    // One member holds the folder for a new and for a resumed journal; m_resume tells the two
    // apart. With neither option it is empty, and no journal is kept.
    m_journalDir = parser.value(m_resume ? ResumeOption : JournalOption);
    m_resultsPath = parser.value(ResultsOption);
    // The settings and riders of a resumed race are filled from the journal in prepare(), so the
    // options that describe them are not read.
    if (m_resume)
        return true;
    // Widened before the multiplication: 999999999 * 1000 does not fit a 32-bit int.
    m_settings.lostMs = qint64(m_lostSeconds) * 1000;
    m_settings.ignoreMs = qint64(m_ignoreSeconds) * 1000;
    if (parser.isSet(MinLapOption)
        && !ArgumentValues::toMilliseconds(parser.value(MinLapOption), qint64(MaxLapSeconds), m_settings.minLapMs)) {
        *error = QStringLiteral("--min-lap: expected seconds from 0 to %1, got \"%2\"")
                     .arg(MaxLapSeconds)
                     .arg(parser.value(MinLapOption));
        return false;
    }
    // An absent option and one with an empty value both read as empty text, so whether each was
    // given is passed along.
    if (!ArgumentValues::takeRaceLength(parser.value(RaceMinutesOption), parser.isSet(RaceMinutesOption),
                                        parser.value(RaceLapsOption), parser.isSet(RaceLapsOption), m_settings,
                                        error))
        return false;
    if (parser.isSet(PassageOption)) {
        const QString passage = parser.value(PassageOption);
        // "first" matches neither branch and leaves passageTime at the default it already has; any
        // other word is an error.
        if (passage == QLatin1String("strongest")) {
            m_settings.passageTime = RaceSettings::Strongest;
        } else if (passage != QLatin1String("first")) {
            *error = QStringLiteral("--passage: expected first or strongest, got \"%1\"").arg(passage);
            return false;
        }
    }
    if (parser.isSet(StartListOption)) {
        // Checked before anything starts: a race with half its riders is
        // worse than none.
        StartList list;
        m_startListPath = parser.value(StartListOption);
        if (!list.load(m_startListPath)) {
            *error = QStringLiteral("%1: %2").arg(m_startListPath, list.errorString());
            return false;
        }
        m_riders = list.riders();
    }
    return true;
}

// Opens what the run writes to, in an order that leaves little behind on failure: the export file,
// the live results' port, then the journal. It has to come before the run, which takes the
// settings of a resumed race and the open journal from here.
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
    QObject::connect(&m_journal, &RaceJournal::writeFailed, [](const QString &reason, const QString &path) {
        Console::error(QStringLiteral("%1: could not write the journal: %2; counting goes on, the reads are kept "
                                      "until the disk takes them")
                           .arg(path, reason));
    });
    QObject::connect(&m_journal, &RaceJournal::caughtUp, [](const QString &path) {
        Console::error(QStringLiteral("%1: the journal takes entries again; every read so far is in it").arg(path));
    });
    // The port is tried before the journal is touched. If it cannot be had, no new journal has
    // been begun in the folder, and the same command can be given again without openJournal()
    // refusing it.
    const int served = serveLiveResults();
    if (served != ExitOk)
        return served;
    // Resuming is asked about first because m_journalDir is set in both cases, and openJournal()
    // would refuse the very folder that is to be resumed.
    if (m_resume)
        return resumeJournal();
    if (!m_journalDir.isEmpty())
        return openJournal();
    return ExitOk;
}

// Without --serve the hub stays null and this counts as success. Otherwise the hub is made first,
// since the server is given a pointer to it, and the address is printed only once the server
// listens.
int LapsCommand::serveLiveResults()
{
    if (!m_serve)
        return ExitOk;
    m_liveHub = std::make_unique<LiveResultsHub>();
    m_liveServer = std::make_unique<LiveResultsServer>(m_liveHub.get());
    if (!m_liveServer->listen(m_serve->address, m_serve->port))
        return failure(QStringLiteral("--serve: cannot serve the live results at %1: %2")
                           .arg(m_serve->toString(), m_liveServer->errorString()));
    Console::out(QStringLiteral("Live results at %1").arg(m_liveServer->url()));
    return ExitOk;
}

void LapsCommand::publishLiveResults(qint64 nowMs)
{
    // Without a hub this does nothing, so callers need not ask whether results are served.
    if (m_liveHub)
        m_liveHub->publishRace(&m_race, nowMs, LiveResultsHub::DefaultPassingsShown, &m_course);
}

int LapsCommand::openJournal()
{
    // A new race never runs on in an old one's journal by mistake.
    if (QFileInfo::exists(RaceJournal::filePath(m_journalDir)))
        return failure(QStringLiteral("%1: holds a race journal already; --resume goes on with that race")
                           .arg(RaceJournal::filePath(m_journalDir)));
    if (!m_journal.open(m_journalDir))
        return failure(QStringLiteral("cannot open the journal: %1").arg(m_journal.errorString()));
    // The three opening entries share one time. They hold what --resume needs in place of the
    // options it refuses: the settings and, if there is one, the start list. The Start entry is
    // not among them; it follows when the run really begins.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_journal.append(RaceJournalEntry::action(RaceJournalEntry::NewRace, now));
    m_journal.append(RaceJournalEntry::action(RaceJournalEntry::Settings, now, RaceJournalActions::settingsData(m_settings)));
    // The riders go into the journal themselves, next to the path they came from. The path is made
    // absolute so that it does not depend on the folder a later run is started in.
    if (!m_startListPath.isEmpty())
        m_journal.append(RaceJournalEntry::action(
            RaceJournalEntry::StartList, now,
            RaceRebuild::startListData(QFileInfo(m_startListPath).absoluteFilePath(), m_riders)));
    return ExitOk;
}

// Reads the whole journal, replays it into the course and the race, takes the settings back from
// there and only then opens the journal to append. A journal that cannot be read or replayed is
// thus never opened for writing here.
int LapsCommand::resumeJournal()
{
    RaceJournalReader journal;
    if (!journal.read(m_journalDir))
        return failure(QStringLiteral("cannot resume: %1").arg(journal.errorString()));
    for (const QString &note : journal.notes())
        Console::error(note);
    // An id given on the command line wins; the journal's own id only fills the gap.
    if (m_mqtt.isOn() && m_mqtt.raceId().isEmpty())
        m_mqtt.setRaceId(journal.raceId());
    RaceRebuild rebuild;
    // Other machines' passings the journal kept count again, and a copy
    // the broker still holds is known when it comes.
    RaceSubscriber *in = m_mqtt.subscriber(&m_course);
    std::function<void(const QByteArray &)> received;
    if (in)
        received = [in](const QByteArray &message) { in->take(message); };
    // The replay is handed the course, but it reaches the race too, which is why m_race is asked
    // next whether it has started.
    if (!rebuild.rebuild(journal.entries(), m_course, RaceRebuild::Overrides(), received))
        return failure(QStringLiteral("cannot resume: %1: %2").arg(journal.fileName(), rebuild.errorString()));
    if (!m_race.isStarted())
        return failure(QStringLiteral("cannot resume: %1: the journal holds no race").arg(journal.fileName()));
    // The race's settings become the command's. The lap table counts in whole seconds, so a lost
    // time of 2500 ms becomes 3 seconds there while the race goes on with 2500 ms.
    m_settings = m_race.settings();
    m_lostSeconds = wholeSeconds(m_settings.lostMs);
    m_ignoreSeconds = wholeSeconds(m_settings.ignoreMs);
    // Opened under the id it already had, so the entries to come belong to the same race.
    if (!m_journal.open(m_journalDir, journal.raceId()))
        return failure(QStringLiteral("cannot open the journal: %1").arg(m_journal.errorString()));
    return ExitOk;
}

// Runs a race with one or more readers. Index 0 in m_readers is the reader handed in, and the
// further devices follow in the order given. The readers must be open before they are placed,
// because points are assigned by signature, and placed before their reads are connected, because
// takeRead() looks the point up. The model, the loop and the timer are locals: the connections
// bound to them end when this returns.
int LapsCommand::runWith(QkwoReaderInterface &reader)
{
    m_readers = {&reader};
    m_readerTexts = {device().text};
    const int opened = openMoreReaders();
    if (opened != ExitOk)
        return opened;
    placeReaders();
    TagTableModel model;
    RunLoop loop(&reader);
    // The loop was built with reader 0, so only the further ones are added; otherwise the loss of
    // one of those would go unseen.
    for (int i = 1; i < m_readers.size(); ++i)
        loop.watch(m_readers.at(i));
    QTimer refresh;
    connectLapCounting(reader, model, refresh, loop);
    const int started = start(reader, model, refresh);
    if (started != ExitOk)
        return started;
    return finish(reader, model, loop.exec(m_seconds), refresh);
}

// Gives each reader its timing points and journals the map. With neither kind of point option the
// course keeps the map it has, and no entry is written.
void LapsCommand::placeReaders()
{
    if (m_points.isEmpty() && m_antennaPoints.isEmpty())
        return;
    RacePointMap map = m_course.pointMap();
    for (int i = 0; i < m_readers.size(); ++i) {
        const QString signature = m_readers.at(i)->signature();
        // The device's point is set for all antennas and single antennas are then set apart. With
        // --point Line and --antenna-point 2=Bridge:split, antenna 2 reads for Bridge and the
        // others for Line, on this reader as on the next.
        if (!m_points.isEmpty())
            map.set(signature, RacePointMap::AllAntennas, m_points.at(i));
        for (auto it = m_antennaPoints.cbegin(); it != m_antennaPoints.cend(); ++it)
            map.set(signature, it.key(), it.value());
    }
    // The changes were made to a copy and take effect here in one step. The entry is written
    // before the readers' reads are connected, so it stands ahead of the reads it applies to.
    m_course.setPointMap(map);
    if (m_journal.isOpen())
        m_journal.append(
            RaceJournalEntry::action(RaceJournalEntry::Points, QDateTime::currentMSecsSinceEpoch(), map.toData()));
}

// Runs the race from other machines' passings alone. There is no lap table here: laps and splits
// are printed straight from the race's and the course's signals, and the timer takes its time from
// the system clock.
int LapsCommand::runWithoutDevice()
{
    RunLoop loop(nullptr);
    QTimer refresh;
    refresh.setInterval(m_refreshMs);
    QObject::connect(&refresh, &QTimer::timeout, [this] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        m_race.advance(now);
        m_course.advance(now);
        publishLiveResults(now);
    });
    QObject::connect(&m_race, &Race::lapCounted, [this](const QString &key, int lap, qint64 lapMs) {
        // Milliseconds are shown as seconds with three decimals: 61234 becomes "61.234 s".
        Console::out(QStringLiteral("%1  lap %2  %3 s").arg(key).arg(lap).arg(double(lapMs) / 1000.0, 0, 'f', 3));
    });
    QObject::connect(&m_course, &RaceCourse::splitAnnounced,
                     [](const QString &point, const QString &key, const RacePassage &passage) {
                         Console::out(QStringLiteral("%1  split %2  %3")
                                          .arg(key, point, QDateTime::fromMSecsSinceEpoch(passage.atMs)
                                                               .toString(QStringLiteral("hh:mm:ss.zzz"))));
                     });
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    if (m_resume) {
        // If the clock is behind the journal's last time, the entry takes the race's time instead:
        // with the race at 10000 and the clock at 9400 it is stamped 10000, so the journal does
        // not step back.
        m_journal.append(RaceJournalEntry::action(RaceJournalEntry::Start, qMax(startMs, m_race.nowMs()),
                                                  QJsonObject{{QStringLiteral("resumed"), true}}));
    } else {
        m_race.setSettings(m_settings);
        m_race.setRiders(m_riders);
        m_race.start(startMs);
        if (m_journal.isOpen())
            m_journal.append(RaceJournalEntry::action(RaceJournalEntry::Start, startMs));
    }
    // Connected after the start, so passings that come in find a running race. If it fails, the
    // race is already under way and has to be closed like any other, with its Stop entry.
    const int connected = startMqtt();
    if (connected != ExitOk) {
        finishRace(QDateTime::currentMSecsSinceEpoch(), true);
        return connected;
    }
    refresh.start();
    const RunLoop::Outcome outcome = loop.exec(m_seconds);
    Q_UNUSED(outcome)
    refresh.stop();
    // Nothing comes in any more once the results are written.
    finishMqtt();
    // Handles events still queued when the loop ended, so that what they bring is counted before
    // finishRace() stops the race.
    QCoreApplication::processEvents();
    const bool written = finishRace(QDateTime::currentMSecsSinceEpoch(), true);
    return written ? ExitOk : ExitFailure;
}

int LapsCommand::startMqtt()
{
    if (!m_mqtt.isOn())
        return ExitOk;
    // The journal's own id names this machine's passings; without a
    // journal (a results machine may run without one) a fresh id does.
    const QString source = m_journal.isOpen() ? m_journal.raceId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A race id given by the user, or taken from a resumed journal, stays. Otherwise this
    // machine's own id names the race as well.
    if (m_mqtt.raceId().isEmpty())
        m_mqtt.setRaceId(source);
    // Messages from other machines are journalled as they came, which lets resumeJournal() hand
    // them to the subscriber again. The connection is made before MQTT starts, so the first
    // message is not missed.
    if (RaceSubscriber *in = m_mqtt.subscriber(&m_course)) {
        QObject::connect(in, &RaceSubscriber::received, [this](const QByteArray &message) {
            if (m_journal.isOpen())
                m_journal.append(RaceJournalEntry::action(RaceJournalEntry::Received, QDateTime::currentMSecsSinceEpoch(),
                                                          RaceRebuild::receivedData(message)));
        });
    }
    // Only a machine with a device of its own has passings to publish; one without just takes them
    // in.
    const bool publish = hasDevice();
    QString error;
    if (!m_mqtt.start(&m_course, source, publish, &error))
        return failure(error);
    // Nothing here tells which passings the broker already had when the earlier run ended, so a
    // resumed race offers them all.
    if (m_resume)
        m_mqtt.publishAll();
    return ExitOk;
}

// Returns whether everything to be sent was sent. With MQTT off that is true, so a run without a
// broker does not fail for it.
bool LapsCommand::finishMqtt()
{
    if (!m_mqtt.isOn())
        return true;
    // Waiting comes before the stop, which would otherwise cut off passings still on their way.
    // The wait is limited, so a broker that does not answer cannot hold up the end of the run for
    // good.
    const bool drained = m_mqtt.drain(30000);
    if (hasDevice() && drained)
        Console::error(QStringLiteral("MQTT: %1 passings with the broker").arg(m_mqtt.published()));
    m_mqtt.stop();
    return drained;
}

int LapsCommand::openMoreReaders()
{
    for (const DeviceAddress &address : qAsConst(m_moreDevices)) {
        // A connection of its own for each: the manager keeps one reader per
        // device, and the readers live as long as their connections.
        m_moreConnections.push_back(std::make_unique<ReaderConnection>());
        QString step;
        QkwoReaderInterface *more = m_moreConnections.back()->open(address, &step);
        if (!more)
            return failure(address.text + QStringLiteral(": ") + step);
        // One reader reached through two DEVICE arguments would be connected, started and stopped
        // twice and would report each read twice.
        if (m_readers.contains(more))
            return failure(QStringLiteral("%1: the same reader as another DEVICE").arg(address.text));
        // Both lists grow together, so an index means the same reader in m_readers and in
        // m_readerTexts; readerFailureAt() depends on that.
        m_readers << more;
        m_readerTexts << address.text;
    }
    return ExitOk;
}

// The inherited readerFailure() takes no device and serves for the first one. For the others the
// message starts with the text the user typed, so it is clear which reader refused.
int LapsCommand::readerFailureAt(int index, const QString &step, int result) const
{
    if (index == 0)
        return readerFailure(step, result);
    return failure(QStringLiteral("%1: %2: %3").arg(m_readerTexts.at(index), step, resultText(result)));
}

// Wires the paths of a run: reads to takeRead(), announced passages to the journal and the live
// pages, new laps to the export, and the timer to everything that depends on time passing. Nothing
// moves yet; start() sets the readers and the timer going.
void LapsCommand::connectLapCounting(QkwoReaderInterface &reader, TagTableModel &model, QTimer &refresh,
                                     RunLoop &loop)
{
    Q_UNUSED(reader)
    // Every reader's reads go to the one lap model and race: two readers at
    // the line see the same passage, and the lap rule counts it once.
    for (QkwoReaderInterface *from : qAsConst(m_readers)) {
        // Captured by value, because the lambda lives on after this pass of the loop and each
        // reader needs its own signature.
        const QString signature = from->signature();
        QObject::connect(from, &QkwoReaderInterface::cyclicInventory, &model,
                         [this, &model, signature](const QkwoGlobal::TagReadEvent &tag) {
                             takeRead(model, tag, signature);
                         });
    }
    // The journal's writer gets each passage's reads on their way at once.
    QObject::connect(&m_race, &Race::passageAnnounced, &m_journal, [this] {
        if (m_journal.isOpen())
            m_journal.flush();
        // A passing is on the pages at once, not at the next refresh.
        publishLiveResults(m_race.nowMs());
    });
    QObject::connect(&model, &TagTableModel::newLapDetected, &loop,
                     [this, &model](const QByteArray &tagId, const QDateTime &detectionTime) {
                         recordLap(model, tagId, detectionTime);
                     });
    refresh.setInterval(m_refreshMs);
    QObject::connect(&refresh, &QTimer::timeout, &model, [this, &model] {
        // A tag is lost because reads stay away, so no read can announce it; the timer has to. The
        // race and the course are moved on with the model's clock, the one start() and finish()
        // use too, so that their times can be compared.
        model.evaluate(m_lostSeconds, m_ignoreSeconds);
        const qint64 now = model.stampedNowMs();
        m_race.advance(now);
        m_course.advance(now);
        noteClockStep(now);
        publishLiveResults(now);
    });
}

// Takes one read to its timing point. At a finish line it goes to the lap table and to the race;
// at a split it goes to the course alone and leaves the lap count as it is. What the course
// accepted is then journalled.
void LapsCommand::takeRead(TagTableModel &model, const QkwoGlobal::TagReadEvent &tag, const QString &readerSignature)
{
    // The time comes from the model, so the lap table and the race judge the same read by the same
    // clock.
    RaceRead read = RaceJournalActions::read(tag, model.timeOf(tag), readerSignature);
    const RaceTimingPoint point = m_course.pointOf(read);
    const bool atFinish = point.role == RaceTimingPoint::Finish;
    // The lap table and the export are the finish line's.
    if (atFinish)
        model.cyclicInventory(tag, m_lostSeconds, m_ignoreSeconds);
    // The lap model skips reads without a tag id; so does the race.
    if (tag.tagId.isEmpty())
        return;
    // The race may adjust the time of a finish read. It is written back before the course and the
    // journal get the read, so the journal holds the time that counted and not the raw one.
    if (atFinish)
        read.atMs = m_race.readTimeFor(read.atMs);
    m_course.addReadAt(point, read);
    if (m_journal.isOpen())
        m_journal.append(read);
}

void LapsCommand::noteClockStep(qint64 raceNowMs)
{
    // Checked even without a journal, so the watch goes on following the clock. A result of 0
    // means no step; otherwise the step is journalled with the race's time and the wall clock's
    // side by side.
    const qint64 step = m_clockWatch.check(raceNowMs);
    if (step == 0 || !m_journal.isOpen())
        return;
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53. Milliseconds since
    // 1970 have 13 digits at present and stay far below that.
    QJsonObject data;
    data.insert(QStringLiteral("stepMs"), double(step));
    data.insert(QStringLiteral("wallMs"), double(m_clockWatch.lastWallMs()));
    m_journal.append(RaceJournalEntry::action(RaceJournalEntry::ClockStep, raceNowMs, data));
}

// Gets the run going in a fixed order: attenuation, the race, the readers, MQTT and the timer
// last. A step that fails after the race has begun undoes what was started before it and closes
// the race, so the caller only has to pass the exit code on.
int LapsCommand::start(QkwoReaderInterface &reader, TagTableModel &model, QTimer &refresh)
{
    Q_UNUSED(reader)
    if (m_setAttenuation) {
        // Done before any reader starts its inventory, so a refusal here leaves none that has to
        // be stopped.
        for (int i = 0; i < m_readers.size(); ++i) {
            const int result = m_readers.at(i)->setAttenuation(m_attenuation);
            if (result != QkwoGlobal::OK)
                return readerFailureAt(i, QStringLiteral("could not set the attenuation to %1").arg(m_attenuation),
                                       result);
        }
    }
    // Taken before the inventory starts: every read arrives later.
    const qint64 startMs = model.stampedNowMs();
    if (m_resume) {
        // Only a notice; the run goes on. With the race at 10000 and the clock at 9400 it reports
        // 600 ms.
        if (startMs < m_race.nowMs())
            Console::error(QStringLiteral("the clock is %1 ms behind the journal's last entry; reads until then "
                                          "count at the journal's last time in the results")
                               .arg(m_race.nowMs() - startMs));
        // Marks where the race went on; a replay carries the race through it.
        m_journal.append(RaceJournalEntry::action(RaceJournalEntry::Start, startMs,
                                                  QJsonObject{{QStringLiteral("resumed"), true}}));
    } else {
        m_race.setSettings(m_settings);
        m_race.setRiders(m_riders);
        m_race.start(startMs);
        if (m_journal.isOpen())
            m_journal.append(RaceJournalEntry::action(RaceJournalEntry::Start, startMs));
    }
    for (int i = 0; i < m_readers.size(); ++i) {
        const int started = m_readers.at(i)->startCyclicInventory(0);
        if (started == QkwoGlobal::OK)
            continue;
        // Those already counting stop again: the run does not begin.
        for (int j = 0; j < i; ++j)
            m_readers.at(j)->stopCyclicInventory();
        // The race began above, so it ends in the regular way: a Stop entry, a closed journal and
        // the results file if one was asked for.
        finishRace(model.stampedNowMs(), true);
        return readerFailureAt(i, QStringLiteral("could not start the inventory"), started);
    }
    const int connected = startMqtt();
    if (connected != ExitOk) {
        // At this point every reader is counting, so all of them are stopped before the race is
        // closed.
        for (QkwoReaderInterface *reader : qAsConst(m_readers))
            reader->stopCyclicInventory();
        finishRace(model.stampedNowMs(), true);
        return connected;
    }
    // Last, so that none of the early returns above leaves the timer running.
    refresh.start();
    return ExitOk;
}

// Ends the run for the outcome the loop reports. The order keeps late reads: the readers stop,
// queued reads are handled, and only then are the laps, the race and MQTT closed.
int LapsCommand::finish(QkwoReaderInterface &reader, TagTableModel &model, RunLoop::Outcome outcome,
                        QTimer &refresh)
{
    if (outcome == RunLoop::ReaderLost) {
        writeRemainingLaps();
        // Not a stop the operator chose: the journal ends as a crash would
        // leave it, ready for --resume.
        finishRace(model.stampedNowMs(), false);
        finishMqtt();
        return deviceFailure(QStringLiteral("lost the connection to the reader; the laps so far are in %1")
                                 .arg(m_exportPath));
    }
    Q_UNUSED(reader)
    // Every reader is asked, whatever the first answers; the first refusal is reported.
    int stopped = QkwoGlobal::OK;
    // Remembers whose refusal is kept in stopped, so the message names the right device even if
    // others refuse after it.
    int refusedBy = 0;
    for (int i = 0; i < m_readers.size(); ++i) {
        const int result = m_readers.at(i)->stopCyclicInventory();
        if (result != QkwoGlobal::OK && stopped == QkwoGlobal::OK) {
            stopped = result;
            refusedBy = i;
        }
    }
    // Reads that came in before the reader confirmed the stop still count.
    QCoreApplication::processEvents();
    // Stopped before the race is closed, so no later tick can move on a race that has ended.
    refresh.stop();
    // The three results are kept first and joined only in the return. Put into one && expression,
    // the calls would stop at the first failure, and a full disk for the export would also cost
    // the journal's end and the results.
    const bool allWritten = writeRemainingLaps();
    m_export.close();
    const bool raceWritten = finishRace(model.stampedNowMs(), true);
    const bool passingsSent = finishMqtt();
    // A reader's refusal decides the exit code, but only now, when all files have been written.
    if (stopped != QkwoGlobal::OK)
        return readerFailureAt(refusedBy, QStringLiteral("could not stop the inventory"), stopped);
    return allWritten && raceWritten && passingsSent ? ExitOk : ExitFailure;
}

// Closes the race and everything that rests on it. The race and the course stop first, so the live
// pages, the results and the splits all show the final state. With journalStop false the Stop
// entry is left out, while the journal is still synced and closed.
bool LapsCommand::finishRace(qint64 atMs, bool journalStop)
{
    // Gathers failures without returning early: if the journal cannot be written, the results and
    // the splits are still tried.
    bool ok = true;
    m_race.stop(atMs);
    m_course.stop(atMs);
    publishLiveResults(atMs);
    if (m_journal.isOpen()) {
        // The race's time may be ahead of the clock, for instance after resuming with the clock
        // set back; the later of the two is taken so that Stop does not come before entries
        // already made.
        if (journalStop)
            m_journal.append(RaceJournalEntry::action(RaceJournalEntry::Stop, qMax(atMs, m_race.nowMs())));
        // Entries the disk refused earlier are still waiting in memory. This is the last attempt
        // before the journal is closed, and the message says how many are left.
        if (!m_journal.sync()) {
            failure(QStringLiteral("%1 entries could not be written to the journal: %2")
                        .arg(m_journal.pendingEntries())
                        .arg(m_journal.errorString()));
            ok = false;
        }
        m_journal.close();
    }
    if (!m_resultsPath.isEmpty()) {
        QString error;
        if (!RaceResultsFile::write(m_race, m_resultsPath, &error, &m_course)) {
            // Called for its message; the exit code it returns is dropped, and ok carries the
            // failure to the caller.
            failure(error);
            ok = false;
        }
    }
    if (!m_splitsPath.isEmpty()) {
        QString error;
        if (!RaceSplitsCsvWriter::write(m_course, m_splitsPath, &error)) {
            failure(error);
            ok = false;
        }
    }
    return ok;
}

// Makes the last attempt at laps the file refused earlier. It also succeeds when nothing is
// waiting, whatever the attempt itself reports, so a file without open laps does not fail the run.
bool LapsCommand::writeRemainingLaps()
{
    if (m_export.writePending() || m_export.pendingLaps() == 0)
        return true;
    failure(QStringLiteral("%1: %2 could not be written to the export file: %3")
                .arg(m_exportPath, lapCount(m_export.pendingLaps()), m_export.errorString()));
    return false;
}

// The result of the append is not looked at: a refusal is reported by the handler connected in
// prepare().
void LapsCommand::recordLap(const TagTableModel &model, const QByteArray &tagId, const QDateTime &detectionTime)
{
    // Printed even when the file refuses it for now: the lap was run, and
    // the file gets it as soon as it takes lines again.
    m_export.append(tagId, detectionTime);
    Console::out(lapText(model, tagId, detectionTime));
}

// Builds the printed line for a lap. The signal brings only the tag and the time, so the lap's
// number and length are looked up in the model's rows.
QString LapsCommand::lapText(const TagTableModel &model, const QByteArray &tagId, const QDateTime &detectionTime)
{
    const QString id = QkwoGlobal::bytesToString(tagId);
    const QString time = detectionTime.toString(QStringLiteral("hh:mm:ss.zzz"));
    for (int row = 0; row < model.rowCount(); ++row) {
        const Tag *tag = model.tagAt(row);
        if (!tag || tag->id() != tagId)
            continue;
        // A tag's first read starts its first lap and completes none, so with a count of 0 there
        // is no lap time to show. From the first finished lap on the line has the number and the
        // seconds, as in "lap 3" and "61.234 s".
        if (tag->lapCount() == 0)
            return QStringLiteral("%1  start  %2").arg(id, time);
        return QStringLiteral("%1  lap %2  %3  %4 s")
            .arg(id)
            .arg(tag->lapCount())
            .arg(time)
            .arg(tag->lastLapTime(), 0, 'f', 3);
    }
    // Reached when the model has no row for the tag; the lap is still printed, without its number
    // and length.
    return QStringLiteral("%1  lap  %2").arg(id, time);
}
