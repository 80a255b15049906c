/*
 * Runs a lap-counting race from the command line: it turns the options into settings for a
 * RaceSession, connects readers or a feed of passings to it, and writes the export, journal,
 * results and splits. Parsing fills the members first; prepare() then opens export and journal, so
 * that a mistake shows before a reader is touched. runWith() or runWithoutDevice() starts the
 * session, waits in a RunLoop and goes through one of the finishing paths. m_readers,
 * m_readerTexts, m_devices and, when given, m_points share one index, the DEVICE's place on the
 * command line; reconnect() puts a new reader in the old place.
 */
#include "lapscommand.h"

#include <unistd.h>
#include "argumentvalues.h"
#include "console.h"
#include "runloop.h"

#include "lapexportfile.h"
#include "llrpreader.h"
#include "qkworeaderinterface.h"
#include "racejournal.h"
#include "racelink.h"
#include "racepassing.h"
#include "readerconnection.h"
#include "readerretry.h"
#include "tag.h"
#include "tagtablemodel.h"
#include "writablepath.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPair>

#include <algorithm>

namespace {

const QString LostOption = QStringLiteral("lost");
const QString IgnoreOption = QStringLiteral("ignore");
const QString ExportOption = QStringLiteral("export");
const QString SecondsOption = QStringLiteral("seconds");
const QString RefreshOption = QStringLiteral("refresh");
const QString AttenuationOption = QStringLiteral("attenuation");
const QString JournalOption = QStringLiteral("journal");
const QString ResumeOption = QStringLiteral("resume");
const QString SkipDamagedOption = QStringLiteral("skip-damaged");
const QString ResultsOption = QStringLiteral("results");
const QString StartListOption = QStringLiteral("start-list");
const QString MinLapOption = QStringLiteral("min-lap");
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

// Puts the option's own name and the text as typed into the message, so callers can return false
// without adding anything. An option that was not given yields its default here, or an empty text
// if it has none, so callers ask isSet() first where that matters.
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

LapsCommand::LapsCommand() = default;

LapsCommand::~LapsCommand()
{
    // A run that never began leaves no empty file the user did not have
    // before; one that began keeps it, laps or none.
    if (m_exportCreated && !m_raceStarted) {
        // Closed before its size is asked, so that nothing still buffered is missed.
        // m_exportCreated is set before the file is opened, so a failed open comes here too; a
        // file that does not exist has size 0 and remove() then has nothing to do. The size check
        // keeps a file that holds anything.
        m_session.exportFile()->close();
        if (QFileInfo(m_exportPath).size() == 0)
            QFile::remove(m_exportPath);
    }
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
                            "passage count it once. A reader whose connection is lost ends the run, except an "
                            "llrp: reader: that one is tried again every 1 to 2 seconds while the others count "
                            "on or the race waits for it (a line on standard error when it is lost and one when "
                            "it is back), set up afresh and counted on into the same export and journal.\n"
                            "The race behind the laps (the same lap rule, to the millisecond, with --min-lap and "
                            "--passage) gives the results file. --journal DIR keeps every read and the race's "
                            "settings in DIR/journal.jsonl; --resume DIR rebuilds the race from that journal "
                            "after a crash or a stop and goes on with it, with its own settings; the export "
                            "and the printed laps start afresh then. A journal is written by one counter at a "
                            "time: another one writing it is refused, naming the program and its pid. A journal "
                            "damaged in the middle is refused with its file and line; with --skip-damaged its "
                            "damaged lines are left out instead, each named on standard error, and whatever "
                            "they held is missing from the race.\n"
                            "--mqtt publishes every passing to a broker for other machines; --from-points takes "
                            "theirs in and runs the race from them, with no DEVICE of its own.\n")
           + ArgumentValues::startListFormat();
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
    parser.addOption(QCommandLineOption(JournalOption,
                                        QStringLiteral("Journal the race in this folder (created; must hold no "
                                                       "journal yet)."),
                                        QStringLiteral("dir")));
    parser.addOption(QCommandLineOption(ResumeOption,
                                        QStringLiteral("Go on with the race journalled in this folder; its "
                                                       "settings and start list stay, so --lost, --ignore, "
                                                       "--min-lap, --passage and --start-list are not given."),
                                        QStringLiteral("dir")));
    parser.addOption(QCommandLineOption(SkipDamagedOption,
                                        QStringLiteral("With --resume: leave out the journal's damaged lines "
                                                       "(each named on standard error) instead of refusing it.")));
    parser.addOption(QCommandLineOption(ResultsOption,
                                        QStringLiteral("Write the race's results here at the end: by the "
                                                       "name's suffix a PDF (.pdf), Excel workbook (.xlsx) or "
                                                       "web page (.html, .htm), else CSV."),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(StartListOption,
                                        QStringLiteral("The riders: CSV as a spreadsheet saves it (UTF-8 or Windows-1252; "
                                                       "separated by ';', ',' or tabs) with columns tag and bib, "
                                                       "optionally name (or first and last name) and category; "
                                                       "headers in English, German, French, Spanish or Italian."),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(MinLapOption,
                                        QStringLiteral("Laps shorter than this are rejected in the results "
                                                       "(seconds, fractions allowed; 0, the default, is off)."),
                                        QStringLiteral("S")));
    ArgumentValues::addRaceFormatOptions(parser);
    parser.addOption(QCommandLineOption(PassageOption,
                                        QStringLiteral("A passage's time in the results: its first read "
                                                       "(first, the default), its strongest (strongest) or the "
                                                       "peak of a curve fitted to its reads' RSSI (fit; the "
                                                       "strongest read when they show no peak); strongest and "
                                                       "fit are known only when the passage ends."),
                                        QStringLiteral("first|strongest|fit")));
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

bool LapsCommand::takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                                       QString *error)
{
    // The first DEVICE was taken by the base class; these are the second and later ones, kept in
    // their order because --point is matched by position. They are only parsed here and opened in
    // openMoreReaders().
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
    if (parser.isSet(SkipDamagedOption) && !m_resume) {
        *error = QStringLiteral("--skip-damaged is for --resume: it leaves out the damaged lines of the journal "
                                "resumed");
        return false;
    }
    m_skipDamaged = parser.isSet(SkipDamagedOption);
    // These options are refused instead of being ignored, so that a changed value is not believed
    // to have taken effect. --title, --organiser and --refresh are not in the list and can be
    // given anew with a resumed race.
    if (m_resume) {
        // The resumed race counts as it was begun.
        for (const QString &option :
             {LostOption, IgnoreOption, MinLapOption, PassageOption, StartListOption, QStringLiteral("race-minutes"),
              QStringLiteral("race-laps"), QStringLiteral("wave"), QStringLiteral("finish"),
              QStringLiteral("first-passage")}) {
            if (parser.isSet(option)) {
                *error = QStringLiteral("--%1 cannot be given with --resume: the race keeps its own").arg(option);
                return false;
            }
        }
    }
    // The lap rule comes from the journal on a resume, but the export file does not: its path has
    // to be given again.
    const QStringList required = m_resume ? QStringList{ExportOption} : QStringList{LostOption, IgnoreOption, ExportOption};
    for (const QString &option : required) {
        if (!parser.isSet(option)) {
            *error = QStringLiteral("--%1 is required").arg(option);
            return false;
        }
    }
    quint64 refresh = 0;
    if (!takeUnsigned(parser, RefreshOption, MinRefreshMs, MaxRefreshMs, refresh, error))
        return false;
    m_session.setRefreshInterval(int(refresh));
    if (!m_resume) {
        quint64 lost = 0, ignore = 0;
        if (!takeUnsigned(parser, LostOption, 1, MaxLapSeconds, lost, error)
            || !takeUnsigned(parser, IgnoreOption, 1, MaxLapSeconds, ignore, error))
            return false;
        // The casts lose nothing: the limit of 999999999 lies below the 2147483647 an int holds. A
        // resumed race skips this, as its rule comes with the journal.
        m_session.setLapRule(int(lost), int(ignore));
    }
    // A flag of its own marks that the option was given, because 0 is a valid attenuation and
    // could not stand for "leave it as it is". The limit of 65535 is the largest quint16.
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
    // An option can be set and still be empty, as with --export=, which passes the check for
    // required options above.
    if (parser.value(ExportOption).isEmpty()) {
        *error = QStringLiteral("--export: the file name is empty");
        return false;
    }
    m_exportPath = parser.value(ExportOption);
    if (!takePoints(parser, error) || !m_mqtt.takeArguments(parser, error))
        return false;
    if (m_mqtt.isOn() && hasDevice() && !parser.isSet(JournalOption) && !parser.isSet(ResumeOption)) {
        *error = QStringLiteral("--mqtt needs --journal or --resume: the journal keeps the passings until the broker "
                                "has them");
        return false;
    }
    // A missing DEVICE passes the base class as soon as --from-points is set. Here it is checked
    // against what m_mqtt made of the options: a run without readers needs a subscription, or it
    // would have no source of passings.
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
    // m_serve stays unset without the option, and serveLiveResults() takes that as nothing to
    // serve. The address is only parsed here; opening it is left to prepare(), where a failure is
    // no longer a usage error.
    if (parser.isSet(ServeOption)) {
        ServeAddress serve;
        QString reason;
        if (!ServeAddress::parse(parser.value(ServeOption), serve, &reason)) {
            *error = QStringLiteral("--serve: %1").arg(reason);
            return false;
        }
        m_serve = serve;
    }
    return takeRaceArguments(parser, error);
}

// Asked by the base class before takeCommandArguments(), when m_mqtt has not read its options yet,
// so the answer has to come from the parser alone.
bool LapsCommand::worksWithoutDevice(const QCommandLineParser &parser) const
{
    return parser.isSet(FromPointsOption);
}

// Reads the antennas' points first, then the DEVICEs' points. m_moreDevices must be complete by
// now, since the number of --point values is compared with the number of DEVICEs.
bool LapsCommand::takePoints(const QCommandLineParser &parser, QString *error)
{
    for (const QString &text : parser.values(AntennaPointOption)) {
        // Split at the first '=': "2=Bridge:split" gives antenna 2 and the text "Bridge:split".
        // With no '=' or nothing before it, number stays false and the value is refused.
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
    // The first DEVICE is not in m_moreDevices, hence the 1: two DEVICEs need two --point values.
    // Without a reader the count is 0, so a --point is refused.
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
    // These four may be left out, but an empty name is an error: further on an empty path means
    // that the option was not given, and the file would be missing without a word.
    for (const QString &option : {JournalOption, ResumeOption, ResultsOption, StartListOption}) {
        if (parser.isSet(option) && parser.value(option).isEmpty()) {
            *error = QStringLiteral("--%1: the name is empty").arg(option);
            return false;
        }
    }
    // One member holds the folder for both options, which exclude each other; m_resume tells
    // prepare() whether to open a new journal there or to continue the old one.
    m_journalDir = parser.value(m_resume ? ResumeOption : JournalOption);
    m_resultsPath = parser.value(ResultsOption);
    m_session.setResultsTitle(parser.value(QStringLiteral("title")));
    m_session.setResultsOrganiser(parser.value(QStringLiteral("organiser")));
    // The rest describes the race itself, which a resumed journal brings along. Title and
    // organiser are set above, since they are taken for a resumed race as well.
    if (m_resume)
        return true;
    RaceSettings settings;
    if (parser.isSet(MinLapOption)
        && !ArgumentValues::toMilliseconds(parser.value(MinLapOption), qint64(MaxLapSeconds), settings.minLapMs)) {
        *error = QStringLiteral("--min-lap: expected seconds from 0 to %1, got \"%2\"")
                     .arg(MaxLapSeconds)
                     .arg(parser.value(MinLapOption));
        return false;
    }
    if (!ArgumentValues::takeRaceFormat(ArgumentValues::raceFormatValues(parser), settings, error))
        return false;
    if (parser.isSet(PassageOption)) {
        // "first" is accepted without an assignment, because it leaves passageTime at what
        // RaceSettings starts with; a word that is none of the three is refused.
        const QString passage = parser.value(PassageOption);
        if (passage == QLatin1String("strongest")) {
            settings.passageTime = RaceSettings::Strongest;
        } else if (passage == QLatin1String("fit")) {
            settings.passageTime = RaceSettings::Fit;
        } else if (passage != QLatin1String("first")) {
            *error = QStringLiteral("--passage: expected first, strongest or fit, got \"%1\"").arg(passage);
            return false;
        }
    }
    m_session.setRaceSettings(settings);
    m_startListPath = parser.value(StartListOption);
    return true;
}

// Ties the session's signals to messages and to two members that later steps read:
// m_journalProblem for the text in resumeJournal() and m_journalWritten for the result of
// finishRace(). It must run before the export and the journal are opened, or a signal sent while
// opening them would be lost.
void LapsCommand::connectSession()
{
    // One line when a file starts refusing and one when it takes entries
    // again, however many come in between.
    QObject::connect(&m_session, &RaceSession::exportWriteFailed, [this](const QString &reason) {
        Console::error(QStringLiteral("%1: could not write the export file: %2; counting goes on, the laps are "
                                      "kept until the file takes them")
                           .arg(m_exportPath, reason));
    });
    QObject::connect(&m_session, &RaceSession::exportCaughtUp, [this] {
        Console::error(QStringLiteral("%1: the export file takes laps again; every lap so far is written")
                           .arg(m_exportPath));
    });
    QObject::connect(&m_session, &RaceSession::journalWriteFailed, [](const QString &reason, const QString &path) {
        Console::error(QStringLiteral("%1: could not write the journal: %2; counting goes on, the reads are kept "
                                      "until the disk takes them")
                           .arg(path, reason));
    });
    QObject::connect(&m_session, &RaceSession::journalCaughtUp, [](const QString &path) {
        Console::error(QStringLiteral("%1: the journal takes entries again; every read so far is in it").arg(path));
    });
    QObject::connect(&m_session, &RaceSession::journalNotOpened,
                     [this](const QString &reason) { m_journalProblem = reason; });
    QObject::connect(&m_session, &RaceSession::journalNotSaved,
                     [this](int entries, const QString &, const QString &reason) {
                         failure(QStringLiteral("%1 entries could not be written to the journal: %2")
                                     .arg(entries)
                                     .arg(reason));
                         m_journalWritten = false;
                     });
    QObject::connect(&m_session, &RaceSession::noticed, [](const QString &text) { Console::error(text); });
    QObject::connect(&m_session, &RaceSession::lapDetected,
                     [this](const QByteArray &tagId, const QDateTime &detectionTime) {
                         // Printed even when the file refuses it for now: the lap was
                         // run, and the file gets it as soon as it takes lines again.
                         Console::out(lapText(tagId, detectionTime));
                     });
}

int LapsCommand::checkOutputs() const
{
    // Written only at the end: a refusal then would lose the results of a
    // race that has no journal to give them again.
    const QList<QPair<QString, QString>> outputs = {{m_resultsPath, QStringLiteral("results")},
                                                    {m_splitsPath, QStringLiteral("splits")}};
    for (const auto &output : outputs) {
        QString why;
        if (!output.first.isEmpty() && !WritablePath::check(output.first, &why))
            return failure(QStringLiteral("%1: cannot write the %2 file there: %3").arg(output.first, output.second, why));
    }
    return ExitOk;
}

// The order matters. The signals are connected first, the start list and the output paths are
// checked before the export is opened, and the journal comes last, after reader policy, point
// placement and link settings have been given to the session.
int LapsCommand::prepare()
{
    connectSession();
    // Checked before anything starts: a race with half its riders is worse
    // than none. A file that fails is no bad command line: exit code 1.
    QString listProblem;
    if (!m_startListPath.isEmpty() && !m_session.loadStartList(m_startListPath, &listProblem))
        return failure(ArgumentValues::startListProblem(m_startListPath, listProblem));
    if (!m_startListPath.isEmpty() && !m_session.startListNote().isEmpty())
        Console::error(QStringLiteral("%1: %2").arg(m_startListPath, m_session.startListNote()));
    const int writable = checkOutputs();
    if (writable != ExitOk)
        return writable;
    m_session.setExportPath(m_exportPath);
    // Append, never truncate: the file may hold earlier runs.
    QString why;
    // Asked before openExport(), which can create the file; afterwards the answer would no longer
    // tell anything. The destructor uses it to tell an empty file of this run from one the user
    // had.
    m_exportCreated = !QFileInfo::exists(m_exportPath);
    if (!m_session.openExport(&why))
        return failure(QStringLiteral("%1: cannot open the export file: %2").arg(m_exportPath, why));
    if (m_setAttenuation)
        m_session.setAttenuation(m_attenuation);
    m_session.setReaderPolicy(RaceSession::EveryReader);
    // A run whose only reader is lost ends, unless that reader is tried
    // again: then the race waits for it.
    const bool anyRetried = hasDevice()
                            && (device().kind == DeviceAddress::Llrp
                                || std::any_of(m_moreDevices.cbegin(), m_moreDevices.cend(),
                                               [](const DeviceAddress &a) { return a.kind == DeviceAddress::Llrp; }));
    m_session.setWaitForReader(anyRetried);
    if (!m_points.isEmpty() || !m_antennaPoints.isEmpty()) {
        // A function is handed over and not a finished map, because m_readers is still empty here:
        // runWith() fills it, and reconnect() changes it during the run. Without a point option no
        // placement is set.
        m_session.setPointPlacement(
            [this](const RacePointMap &map, const QStringList &signatures) { return placed(map, signatures); });
    }
    // Publishing needs the journal (the options say so); a machine that only
    // takes passings publishes nothing.
    m_session.setLinkSettings(m_mqtt.settings(hasDevice()), m_mqtt.password());
    // Done before the journal is opened, so an address that cannot be served ends the command
    // before a journal is begun in the folder; openJournal() would refuse that folder on the next
    // attempt.
    const int served = serveLiveResults();
    if (served != ExitOk)
        return served;
    if (m_resume)
        return resumeJournal();
    if (!m_journalDir.isEmpty())
        return openJournal();
    return ExitOk;
}

int LapsCommand::serveLiveResults()
{
    if (!m_serve)
        return ExitOk;
    QString why;
    if (!m_session.serveLiveResults(*m_serve, &why))
        return failure(
            QStringLiteral("--serve: cannot serve the live results at %1: %2").arg(m_serve->toString(), why));
    Console::out(QStringLiteral("Live results at %1").arg(m_session.liveResultsUrl()));
    return ExitOk;
}

int LapsCommand::openJournal()
{
    // A new race never runs on in an old one's journal by mistake.
    if (QFileInfo::exists(RaceJournal::filePath(m_journalDir)))
        return failure(QStringLiteral("%1: holds a race journal already; --resume goes on with that race")
                           .arg(RaceJournal::filePath(m_journalDir)));
    QString why;
    if (!m_session.openJournal(m_journalDir, &why))
        return failure(QStringLiteral("cannot open the journal: %1").arg(why));
    return ExitOk;
}

int LapsCommand::resumeJournal()
{
    QString why;
    if (!m_session.resumeFrom(m_journalDir, &why,
                              m_skipDamaged ? RaceJournalReader::SkipDamagedLines : RaceJournalReader::Strict))
        return failure(QStringLiteral("cannot resume: %1").arg(why));
    // The race can be rebuilt while its journal cannot be opened for writing on. resumeFrom() then
    // succeeds without a journal, and the reason is the one the journalNotOpened signal left in
    // m_journalProblem.
    if (!m_session.journal())
        return failure(QStringLiteral("cannot open the journal: %1").arg(m_journalProblem));
    // Before any reader counts: the race's passings are under one id.
    const QString conflict = m_session.linkSettingsConflict();
    if (!conflict.isEmpty())
        return failure(QStringLiteral("--race: %1").arg(conflict));
    return ExitOk;
}

// Works on its own copy of the map and returns it. A reader whose signature is in the list first
// gets its DEVICE's point for the whole reader, then the points of single antennas. With --point
// Finish and --antenna-point 2=Bridge:split, antenna 2 is set to Bridge and AllAntennas to Finish.
RacePointMap LapsCommand::placed(RacePointMap map, const QStringList &signatures) const
{
    for (int i = 0; i < m_readers.size(); ++i) {
        const QString signature = m_readers.at(i)->signature();
        if (!signatures.contains(signature))
            continue;
        if (!m_points.isEmpty())
            map.set(signature, RacePointMap::AllAntennas, m_points.at(i));
        for (auto it = m_antennaPoints.cbegin(); it != m_antennaPoints.cend(); ++it)
            map.set(signature, it.key(), it.value());
    }
    return map;
}

int LapsCommand::runWith(QkwoReaderInterface &reader)
{
    // The base class opened the first reader, so it takes index 0; openMoreReaders() appends the
    // others to these three lists in step.
    m_readers = {&reader};
    m_readerTexts = {device().text};
    m_devices = {device()};
    const int opened = openMoreReaders();
    if (opened != ExitOk)
        return opened;
    // A reader that is retried must not end the run when it is lost, so the loop gets no reader to
    // watch and watchForLoss() takes care of it. Otherwise the first reader is watched through the
    // constructor, which is why the for loop below leaves it out.
    RunLoop loop(isRetried(0) ? nullptr : &reader);
    // Connected before start(), so a refusal that comes while the link is being set up is not
    // missed.
    endOnBrokerRefusal(loop);
    for (int i = 0; i < m_readers.size(); ++i) {
        QkwoReaderInterface *each = m_readers.at(i);
        m_session.addReader(each);
        if (isRetried(i))
            watchForLoss(each, i);
        else if (each != &reader)
            loop.watch(each);
    }
    const int started = start();
    if (started != ExitOk)
        return started;
    return finish(loop.exec(m_seconds));
}

// Runs the race from passings that come in over the link. There is no reader here, so laps and
// splits are printed from the session's lapCounted and splitAnnounced signals, with the lap time
// turned from milliseconds to seconds: 61234 is shown as 61.234.
int LapsCommand::runWithoutDevice()
{
    RunLoop loop(nullptr);
    QObject::connect(&m_session, &RaceSession::lapCounted, [](const QString &key, int lap, qint64 lapMs) {
        Console::out(QStringLiteral("%1  lap %2  %3 s").arg(key).arg(lap).arg(double(lapMs) / 1000.0, 0, 'f', 3));
    });
    QObject::connect(&m_session, &RaceSession::splitAnnounced,
                     [](const QString &point, const QString &key, const RacePassage &passage) {
                         Console::out(QStringLiteral("%1  split %2  %3")
                                          .arg(key, point, QDateTime::fromMSecsSinceEpoch(passage.atMs)
                                                               .toString(QStringLiteral("hh:mm:ss.zzz"))));
                     });
    endOnBrokerRefusal(loop);
    const int started = start();
    if (started != ExitOk)
        return started;
    loop.exec(m_seconds);
    if (!m_brokerRefusal.isEmpty())
        return finishRefused();
    // Nothing comes in any more once the results are written.
    finishMqtt();
    // Handles the events still waiting after the link is stopped, so that what they bring is part
    // of the results.
    QCoreApplication::processEvents();
    return finishRace(true) ? ExitOk : ExitFailure;
}

// Starts the session and turns its answer into a message and an exit code. Until it has succeeded
// m_raceStarted is false, so readerLost() stays quiet and the destructor may still remove an empty
// export file.
int LapsCommand::start()
{
    const RaceSession::StartResult result = m_session.start();
    if (!result.started) {
        // A start that fails for a reason outside the readers has no reader from the list to name:
        // indexOf() gives -1 and the session's own text is used, the more detailed one if there is
        // one.
        const int index = m_readers.indexOf(result.failedReader);
        if (index < 0)
            return failure(result.detail.isEmpty() ? result.error : result.detail);
        if (result.failedAtAttenuation)
            return readerFailureAt(index, QStringLiteral("could not set the attenuation to %1").arg(m_attenuation),
                                   result.failedResult);
        return readerFailureAt(index, QStringLiteral("could not start the inventory"), result.failedResult);
    }
    // The session has started already when this is seen, so the readers are stopped and the race
    // is ended with a stop before the error goes out.
    if (!result.linkError.isEmpty()) {
        m_session.stopReaders();
        finishRace(true);
        return failure(QStringLiteral("--mqtt: %1").arg(result.linkError));
    }
    m_mqtt.watch(m_session.link(), m_session.linkRaceId());
    m_raceStarted = true;
    m_entries = std::make_unique<LapsEntries>(&m_session, STDIN_FILENO);
    return ExitOk;
}

// Waits for the broker to take what is still outstanding, then stops the link; the other way round
// the rest would have no connection to leave by. True without MQTT, so a run that does not use it
// can still end with ExitOk.
bool LapsCommand::finishMqtt()
{
    if (!m_mqtt.isOn())
        return true;
    const bool drained = m_mqtt.drain(m_session.link(), 30000);
    if (hasDevice() && drained && m_session.link())
        Console::error(QStringLiteral("MQTT: %1 passings with the broker").arg(m_session.link()->made()));
    m_session.stopLink();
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
        // Two DEVICE texts can lead to one reader, such as a port given by its path and again as
        // usb. indexOf() and the points need each reader to have one index.
        if (m_readers.contains(more))
            return failure(QStringLiteral("%1: the same reader as another DEVICE").arg(address.text));
        m_readers << more;
        m_readerTexts << address.text;
        m_devices << address;
    }
    return ExitOk;
}

// index must be a valid one of m_readerTexts. Index 0 goes to the base class, which knows that
// device; the others are put together here in the same form: device, step, result.
int LapsCommand::readerFailureAt(int index, const QString &step, int result) const
{
    if (index == 0)
        return readerFailure(step, result);
    return failure(QStringLiteral("%1: %2: %3").arg(m_readerTexts.at(index), step, resultText(result)));
}

void LapsCommand::endOnBrokerRefusal(RunLoop &loop)
{
    // The loop is the connection's context, so the lambda, which holds it by reference, cannot be
    // called after the loop is gone.
    QObject::connect(&m_session, &RaceSession::linkRefused, &loop, [this, &loop](const QString &why) {
        // Stored before abort(), since the finishing code looks at this text and not at the
        // outcome to see that the broker refused.
        m_brokerRefusal = why;
        const QString where = m_session.linkSettings().addressText();
        const QString kept = m_session.raceFolder().isEmpty()
                                 ? QString()
                                 : QStringLiteral("; the journal in %1 keeps the race, and --resume goes on with "
                                                  "it once the settings are right")
                                       .arg(m_session.raceFolder());
        Console::error(QStringLiteral("MQTT: %1 (%2); trying again would not mend that, so the run ends%3")
                           .arg(why, where, kept));
        loop.abort();
    });
}

// Ends a run the broker turned down, as a failure whatever was still written. The readers are
// stopped and waiting events handled before the remaining laps are written, and the backlog is
// read before stopLink() ends the link. There is no drain, as a broker that refuses would take
// nothing.
int LapsCommand::finishRefused()
{
    stopRetries();
    m_session.stopReaders();
    QCoreApplication::processEvents();
    writeRemainingLaps();
    // As a crash leaves it: the race goes on with --resume.
    finishRace(false);
    if (RaceLink *link = m_session.link()) {
        if (link->backlog() > 0)
            Console::error(QStringLiteral("MQTT: %1 passings are not with the broker; the journal keeps them and "
                                          "--resume sends them")
                               .arg(link->backlog()));
    }
    m_session.stopLink();
    return ExitFailure;
}

// Chooses how the run ends. Retries stop first, because the events handled further down could
// otherwise bring a reader back into a run that is closing. A refusal by the broker is looked at
// before the outcome, as it was abort() that ended the loop then.
int LapsCommand::finish(RunLoop::Outcome outcome)
{
    stopRetries();
    if (!m_brokerRefusal.isEmpty())
        return finishRefused();
    if (outcome == RunLoop::ReaderLost) {
        writeRemainingLaps();
        // Not a stop the operator chose: the journal ends as a crash would
        // leave it, ready for --resume.
        finishRace(false);
        finishMqtt();
        return deviceFailure(QStringLiteral("lost the connection to the reader; the laps so far are in %1")
                                 .arg(m_exportPath));
    }
    // Every reader is asked, whatever the first answers; the first refusal is reported.
    QList<int> results;
    const QList<QkwoReaderInterface *> refused = m_session.stopReaders({}, &results);
    // Reads that came in before the reader confirmed the stop still count.
    QCoreApplication::processEvents();
    // The three steps are kept apart instead of being joined by &&, so that a failure in one does
    // not skip the next: laps that cannot be exported do not cost the results file.
    const bool allWritten = writeRemainingLaps();
    const bool raceWritten = finishRace(true);
    const bool passingsSent = finishMqtt();
    if (!refused.isEmpty())
        return readerFailureAt(int(m_readers.indexOf(refused.first())), QStringLiteral("could not stop the inventory"),
                               results.first());
    return allWritten && raceWritten && passingsSent ? ExitOk : ExitFailure;
}

bool LapsCommand::isRetried(int index) const
{
    return index >= 0 && index < m_devices.size() && m_devices.at(index).kind == DeviceAddress::Llrp;
}

// The lambda keeps reader and index together: after a reconnect the slot holds another reader, and
// readerLost() can tell a late signal from the old one. The session is the context, so the
// connection ends with it.
void LapsCommand::watchForLoss(QkwoReaderInterface *reader, int index)
{
    QObject::connect(reader, &QkwoReaderInterface::lostConnection, &m_session,
                     [this, reader, index] { readerLost(reader, index); });
}

// Takes a lost reader out of the session and starts trying to reach it again. Its place in the
// lists stays, so its name and points fit the reader that comes back. A signal from a reader no
// longer at its index is dropped.
void LapsCommand::readerLost(QkwoReaderInterface *reader, int index)
{
    // Before the start, the start itself says the reader does not answer.
    if (!m_raceStarted || m_readers.value(index) != reader)
        return;
    const auto *llrp = qobject_cast<const LlrpReader *>(reader);
    const QString why = llrp && !llrp->errorString().isEmpty() ? llrp->errorString()
                                                               : QStringLiteral("the link dropped");
    // The reads that came before the loss are the session's already; it
    // marks the time without a reader, and laps across it are suspect.
    m_session.removeReader(reader);
    if (!m_session.isRunning())
        return;
    // Sized when a reader is lost, one slot per reader, so the index of the reader is also the
    // index of its retry. Slots of readers that were not lost stay null.
    if (m_retries.size() < size_t(m_readers.size()))
        m_retries.resize(size_t(m_readers.size()));
    std::unique_ptr<ReaderRetry> &retry = m_retries[size_t(index)];
    if (!retry) {
        retry = std::make_unique<ReaderRetry>();
        retry->setAttemptFunction([this, index](const QString &) { return reconnect(index); });
    }
    Console::error(QStringLiteral("%1: lost the reader: %2; trying it again every 1 to 2 s, the run goes on")
                       .arg(m_readerTexts.at(index), why));
    retry->start(m_readerTexts.at(index));
}

// One attempt to bring the reader at index back; true once it counts again. Until then the
// connection is a local, so each return of false closes it and the slot in m_readers is as it was
// before.
bool LapsCommand::reconnect(int index)
{
    if (!m_session.isRunning())
        return false;
    auto connection = std::make_unique<ReaderConnection>();
    connection->setLlrpKeepaliveIntervalMs(llrpKeepaliveIntervalMs());
    QString step;
    QkwoReaderInterface *reader = connection->open(m_devices.at(index), &step);
    if (!reader)
        return false;
    // The new reader stands where the lost one stood (the placement goes
    // by m_readers), and its setup is all done again: a reader that was
    // switched off knows nothing of the run.
    QkwoReaderInterface *lost = m_readers.at(index);
    m_readers[index] = reader;
    m_session.addReader(reader);
    // Being added does not mean that the reader took its setup and counts. If it does not, it is
    // removed from the session before the old pointer goes back in its slot, and the connection
    // closes when it goes out of scope.
    if (!m_session.isCounting(reader)) {
        m_session.removeReader(reader);
        m_readers[index] = lost;
        return false;
    }
    if (m_retryConnections.size() < size_t(m_readers.size()))
        m_retryConnections.resize(size_t(m_readers.size()));
    // Moving the connection in keeps the reader alive beyond this call. After a second loss the
    // assignment destroys the connection made after the first one, so m_readers must already point
    // to the new reader.
    m_retryConnections[size_t(index)] = std::move(connection);
    // The new reader is another object than the lost one, so its signal needs a connection of its
    // own; without it a second loss would go unnoticed.
    watchForLoss(reader, index);
    Console::error(QStringLiteral("%1: the reader is back; counting goes on").arg(m_readerTexts.at(index)));
    return true;
}

void LapsCommand::stopRetries()
{
    for (const std::unique_ptr<ReaderRetry> &retry : m_retries) {
        if (retry)
            retry->stop();
    }
}

// Closes the race and then writes the files asked for. journalStop false is for a run that ends as
// after a crash, so that --resume can go on with it. Results and splits are tried independently,
// so one failing does not keep the other from being written.
bool LapsCommand::finishRace(bool journalStop)
{
    m_session.endRun(journalStop);
    bool ok = m_journalWritten;
    if (!m_resultsPath.isEmpty()) {
        QString error;
        if (!m_session.writeResults(m_resultsPath, &error)) {
            failure(error);
            ok = false;
        }
    }
    if (!m_splitsPath.isEmpty()) {
        QString error;
        if (!m_session.writeSplits(m_splitsPath, &error)) {
            failure(error);
            ok = false;
        }
    }
    return ok;
}

bool LapsCommand::writeRemainingLaps()
{
    LapExportFile *file = m_session.exportFile();
    // writePending() makes one more try at the laps the file refused earlier. True means that
    // nothing is left over; otherwise the number still missing is printed, "1 lap" or "3 laps".
    if (file->writePending() || file->pendingLaps() == 0)
        return true;
    failure(QStringLiteral("%1: %2 could not be written to the export file: %3")
                .arg(m_exportPath, lapCount(file->pendingLaps()), file->errorString()));
    return false;
}

QString LapsCommand::lapText(const QByteArray &tagId, const QDateTime &detectionTime) const
{
    const QString id = QkwoGlobal::bytesToString(tagId);
    const QString time = detectionTime.toString(QStringLiteral("hh:mm:ss.zzz"));
    if (const Tag *tag = m_session.lapModel()->tagOf(tagId)) {
        // A tag's first read completes no lap, so a count of 0 is printed as its start. With three
        // laps counted and 61.234 s for the last one, the line has "lap 3", the time of day and
        // "61.234 s" after the tag.
        if (tag->lapCount() == 0)
            return QStringLiteral("%1  start  %2").arg(id, time);
        return QStringLiteral("%1  lap %2  %3  %4 s")
            .arg(id)
            .arg(tag->lapCount())
            .arg(time)
            .arg(tag->lastLapTime(), 0, 'f', 3);
    }
    // The model has no such tag, so the lap goes out without its number and lap time.
    return QStringLiteral("%1  lap  %2").arg(id, time);
}
