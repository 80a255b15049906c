/*
 * Replays a race journal into a fresh Race and prints the standings that come out. takeArguments
 * turns the command line into paths and a set of overrides, each with a flag that says it was
 * given; run feeds the journal through RaceRebuild into a RaceCourse on that race and hands both
 * to printResults. The start list has to be loaded before the rebuild begins, and the export slot
 * connected before the first read is replayed, since passages are announced while the rebuild
 * runs. Bad arguments end in takeArguments, bad files in run.
 */
#include "replaycommand.h"

#include "argumentvalues.h"
#include "console.h"
#include "raceresultsfile.h"

#include "lapexportline.h"
#include "race.h"
#include "racecourse.h"
#include "racejournalreader.h"
#include "raceresults.h"
#include "racesubscriber.h"
#include "startlist.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QVector>

namespace {

// Names without the leading dashes, as QCommandLineParser takes them; the error messages put the
// dashes in front themselves.
const QString LostOption = QStringLiteral("lost");
const QString IgnoreOption = QStringLiteral("ignore");
const QString MinLapOption = QStringLiteral("min-lap");
const QString TitleOption = QStringLiteral("title");
const QString PassageOption = QStringLiteral("passage");
const QString StartListOption = QStringLiteral("start-list");
const QString ExportOption = QStringLiteral("export");
const QString ResultsOption = QStringLiteral("results");
const QString SkipDamagedOption = QStringLiteral("skip-damaged");

// In milliseconds this bound is 999999999000, far beyond 32 bits, so the times are carried as
// qint64.
constexpr qint64 MaxSeconds = 999999999;

} // namespace

QString ReplayCommand::summary() const
{
    return QStringLiteral("Compute a journalled race anew, with its settings or others, and print the results.");
}

QString ReplayCommand::description() const
{
    return summary()
           + QStringLiteral("\nDIR is the race's folder (or its journal.jsonl) as laps --journal wrote it. Reads "
                            "and corrections are replayed in their order; options given take the place of the "
                            "journal's settings and start list. The results table (rank, bib, name, laps, total, "
                            "best and last lap, gap) goes to standard output. --export writes the lap export "
                            "lines the race detected (first sights and counted laps, TAG;hh:mm:ss.zzz;dd.MM.yyyy "
                            "with CR LF) as a new file. A damaged journal is refused with its file and line; with "
                            "--skip-damaged its damaged lines are left out instead, each named on standard "
                            "error. A torn last line is left out. A journal a counter is still writing replays "
                            "as far as it is written. No reader is needed.\n")
           + ArgumentValues::startListFormat();
}

void ReplayCommand::addOptions(QCommandLineParser &parser)
{
    // This entry only feeds the help text: QCommandLineParser does not check how many positionals
    // arrive, takeArguments does.
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The race's folder."));
    parser.addOption(QCommandLineOption(LostOption, QStringLiteral("Lost time, seconds (fractions allowed)."),
                                        QStringLiteral("S")));
    parser.addOption(QCommandLineOption(IgnoreOption, QStringLiteral("Ignore time, seconds (fractions allowed)."),
                                        QStringLiteral("S")));
    parser.addOption(QCommandLineOption(MinLapOption, QStringLiteral("Minimum lap time, seconds; 0 is off."),
                                        QStringLiteral("S")));
    // These options are read back through raceFormatValues in takeArguments, not by a constant of
    // this file.
    ArgumentValues::addRaceFormatOptions(parser);
    parser.addOption(QCommandLineOption(PassageOption,
                                        QStringLiteral("A passage's time: first or strongest read, or fit (the "
                                                       "peak of a curve fitted to its reads' RSSI)."),
                                        QStringLiteral("first|strongest|fit")));
    parser.addOption(QCommandLineOption(StartListOption, QStringLiteral("The riders, instead of the journal's."),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(ExportOption, QStringLiteral("Write the export lines to this file."),
                                        QStringLiteral("file")));
    // Without a value name the option is a plain switch, so only isSet is asked for it.
    parser.addOption(QCommandLineOption(SkipDamagedOption,
                                        QStringLiteral("Leave out the journal's damaged lines (each named on "
                                                       "standard error) instead of refusing it.")));
    parser.addOption(QCommandLineOption(ResultsOption,
                                        QStringLiteral("Write the results: by the name's suffix a PDF (.pdf), "
                                                       "Excel workbook (.xlsx) or web page (.html, .htm), "
                                                       "else CSV."),
                                        QStringLiteral("file")));
}

// Has three outcomes: an absent option gives true and leaves *set and *ms alone, a good one fills
// both, a bad one gives false with *error. *set is raised only after the conversion, so a raised
// flag goes with a converted time.
bool ReplayCommand::takeTime(const QCommandLineParser &parser, const QString &option, bool *set, qint64 *ms,
                             QString *error)
{
    if (!parser.isSet(option))
        return true;
    // The text is in seconds and the result in milliseconds: "2.5" becomes 2500.
    if (!ArgumentValues::toMilliseconds(parser.value(option), MaxSeconds, *ms)) {
        *error = QStringLiteral("--%1: expected seconds from 0 to %2, got \"%3\"")
                     .arg(option)
                     .arg(MaxSeconds)
                     .arg(parser.value(option));
        return false;
    }
    *set = true;
    return true;
}

// Opens no file, so what fails here is the command line alone. It stops at the first bad value
// with the members before it already filled, so run may follow only a true result.
bool ReplayCommand::takeArguments(const QCommandLineParser &parser, QString *error)
{
    const QStringList positionals = parser.positionalArguments();
    if (positionals.size() != 1 || positionals.first().isEmpty()) {
        *error = positionals.isEmpty() ? QStringLiteral("DIR is missing: give the race's folder")
                                       : QStringLiteral("replay takes DIR only, got \"%1\" too").arg(positionals.at(1));
        return false;
    }
    m_journalPath = positionals.first();
    RaceRebuild::Overrides &o = m_overrides;
    // The chain stops at the first bad time, so its message in *error is not overwritten by a
    // later one.
    if (!takeTime(parser, LostOption, &o.lost, &o.lostMs, error)
        || !takeTime(parser, IgnoreOption, &o.ignore, &o.ignoreMs, error)
        || !takeTime(parser, MinLapOption, &o.minLap, &o.minLapMs, error))
        return false;
    if (parser.isSet(PassageOption)) {
        const QString passage = parser.value(PassageOption);
        // The word is checked before it is mapped, so that the last arm of the mapping below
        // stands for "first" and not for a mistyped word.
        if (passage != QLatin1String("first") && passage != QLatin1String("strongest")
            && passage != QLatin1String("fit")) {
            *error = QStringLiteral("--passage: expected first, strongest or fit, got \"%1\"").arg(passage);
            return false;
        }
        o.passage = true;
        o.passageTime = passage == QLatin1String("strongest") ? RaceSettings::Strongest
                        : passage == QLatin1String("fit")     ? RaceSettings::Fit
                                                              : RaceSettings::First;
    }
    const ArgumentValues::RaceFormatValues format = ArgumentValues::raceFormatValues(parser);
    // A scratch object: a field that was not given holds a default here and looks like a given
    // one. The tests below therefore ask the raw values in format, and copy only what was really
    // on the command line.
    RaceSettings length;
    if (!ArgumentValues::takeRaceFormat(format, length, error))
        return false;
    // What is not given stays the journal's: a replay gives the results the
    // race gave unless told otherwise.
    auto plain = [](const QStringList &values) {
        // True when at least one value has no equals sign: {"60"} and {"A=60", "45"} are plain,
        // {"A=60"} is not. An empty list gives false, so an option left out overrides nothing.
        return std::any_of(values.cbegin(), values.cend(), [](const QString &v) { return !v.contains(QLatin1Char('=')); });
    };
    // Kind, duration and lap count go over together; a new kind beside the journal's old duration
    // or laps would not fit.
    if (plain(format.minutes) || plain(format.laps)) {
        o.length = true;
        o.lengthKind = length.length;
        o.durationMs = length.durationMs;
        o.laps = length.laps;
    }
    // New plain minutes bring their finish rule along even when none was given, as takeRaceFormat
    // left it; a new lap count alone keeps the journal's rule.
    if (format.finishSet || plain(format.minutes)) {
        o.finish = true;
        o.finishRule = length.finish;
    }
    if (format.firstPassageSet) {
        o.firstPassage = true;
        o.firstPassageRule = length.firstPassage;
    }
    // An empty list raises no flag, so the journal's waves stand.
    if (!length.waves.isEmpty()) {
        o.waves = true;
        o.waveList = length.waves;
    }
    m_title = parser.value(TitleOption);
    m_organiser = parser.value(QStringLiteral("organiser"));
    // run takes an empty path for "not asked for", so an option given with an empty name would be
    // dropped without a word; it is refused here instead.
    for (const QString &option : {StartListOption, ExportOption, ResultsOption}) {
        if (parser.isSet(option) && parser.value(option).isEmpty()) {
            *error = QStringLiteral("--%1: the name is empty").arg(option);
            return false;
        }
    }
    m_startListPath = parser.value(StartListOption);
    m_skipDamaged = parser.isSet(SkipDamagedOption);
    m_exportPath = parser.value(ExportOption);
    m_resultsPath = parser.value(ResultsOption);
    return true;
}

int ReplayCommand::run()
{
    // A file that fails is no bad command line: exit code 1.
    if (!m_startListPath.isEmpty()) {
        StartList list;
        if (!list.load(m_startListPath))
            return failure(ArgumentValues::startListProblem(m_startListPath, list.errorString()));
        // A remark only: the list has loaded and the replay goes on.
        if (!list.encodingNote().isEmpty())
            Console::error(QStringLiteral("%1: %2").arg(m_startListPath, list.encodingNote()));
        m_overrides.riders = true;
        m_overrides.riderList = list.riders();
    }
    // Declared before the course that points to it, so it is destroyed after the course.
    Race race;
    // What the counter would have detected: first sights and counted laps,
    // as they were announced. Written as they come, so that a long race's
    // lines are never all in memory; the file takes the place of the old
    // one only once the replay has gone right.
    QSaveFile exportFile(m_exportPath);
    bool exportOpen = false;
    // Turns false at the first failed open or write and stays so; the failure is reported only
    // after the table is printed.
    bool exportWritten = true;
    QByteArray exportLines;
    LapExportLineFormatter exportFormat;
    if (!m_exportPath.isEmpty()) {
        exportOpen = exportFile.open(QIODevice::WriteOnly);
        exportWritten = exportOpen;
    }
    // The buffer is emptied even when nothing could be written, so a full disk does not make it
    // grow for the rest of the replay.
    auto writeExport = [&] {
        // A short write counts as a failure too.
        if (exportWritten && !exportLines.isEmpty())
            exportWritten = exportFile.write(exportLines) == exportLines.size();
        exportLines.clear();
    };
    if (exportOpen) {
        // Without a context object the slot runs directly inside the signal, so exportLines fills
        // while rebuildFrom is at work and the captured locals are still alive.
        QObject::connect(&race, &Race::passageAnnounced, [&](const QString &, const RacePassage &passage) {
            if (passage.status != RacePassage::Counted || passage.source != RacePassage::Detected)
                return;
            exportFormat.append(exportLines, passage.tagId, passage.atMs);
            // 1 << 18 is 262144 bytes: full blocks go out during the replay, the remainder with
            // the last writeExport below.
            if (exportLines.size() >= (1 << 18))
                writeExport();
        });
    }
    // Reads at a split are no laps; other machines' passings count as the
    // live race counted them.
    RaceCourse course(&race);
    RaceSubscriber received(&course, QString(), {});
    RaceRebuild rebuild;
    // The callback passes messages on to received, which works on the same course; received
    // therefore has to live as long as the rebuild does.
    rebuild.begin(course, m_overrides, [&received](const QByteArray &message) { received.take(message); });
    // The journal as a stream: a race's journal can be many times the
    // memory the race itself needs.
    RaceJournalReader journal;
    const bool rebuilt = rebuild.rebuildFrom(
        journal, m_journalPath, m_skipDamaged ? RaceJournalReader::SkipDamagedLines : RaceJournalReader::Strict);
    // Printed before the result is looked at, so that the notes also show when the replay then
    // fails.
    for (const QString &note : journal.notes())
        Console::error(note);
    // Leaving here drops exportFile without a commit, and QSaveFile then keeps an existing file of
    // that name as it was.
    if (!rebuilt)
        return failure(rebuild.errorString());
    // Said, not hidden: a read refused is a passage the replay may lack.
    const QString journalFile = QFileInfo(m_journalPath).isDir()
                                    ? QDir(m_journalPath).filePath(QStringLiteral("journal.jsonl"))
                                    : m_journalPath;
    for (int line : rebuild.refusedReadLines())
        Console::error(QStringLiteral("%1:%2: a read the race refused: earlier than its start or than a read before it")
                           .arg(journalFile)
                           .arg(line));
    // The list of lines can be shorter than the count. With 120 reads refused and 100 lines
    // listed, this reports 20 more.
    if (rebuild.refusedReads() > rebuild.refusedReadLines().size())
        Console::error(QStringLiteral("%1: %2 more reads refused")
                           .arg(journalFile)
                           .arg(rebuild.refusedReads() - rebuild.refusedReadLines().size()));
    // The rebuild is finished first; the stop then takes the race's time as it stands after that.
    rebuild.finish(race);
    course.stop(race.nowMs());
    // Like the refused reads above, these are only reported and leave the exit code alone.
    if (rebuild.refusedCorrections() > 0)
        Console::error(QStringLiteral("%1 corrections name passages this replay does not have; left out")
                           .arg(rebuild.refusedCorrections()));

    // The table comes before the files, so a file that cannot be written does not cost the user
    // the results.
    printResults(race, course);
    int exitCode = ExitOk;
    if (!m_exportPath.isEmpty()) {
        writeExport();
        // After a failed write the commit is not tried and the old file stays. A replay without
        // any export line still commits, and leaves an empty file.
        if (!exportWritten || !exportFile.commit())
            exitCode = failure(QStringLiteral("%1: could not write the export lines: %2")
                                   .arg(m_exportPath, exportFile.errorString()));
    }
    QString error;
    // Tried even when the export failed, so one bad path does not keep the other file from being
    // written.
    if (!m_resultsPath.isEmpty() && !RaceResultsFile::write(race, m_resultsPath, &error, &course, m_title, m_organiser))
        exitCode = failure(error);
    return exitCode;
}

// Works in two passes, since a column's width is known only once all its cells are: first the rows
// as texts, then the padding.
void ReplayCommand::printResults(const Race &race, const RaceCourse &course)
{
    const RaceResults results(course.riders(), race.startMs());
    QVector<QStringList> rows;
    rows << QStringList{QStringLiteral("Rank"), QStringLiteral("Bib"), QStringLiteral("Name"), QStringLiteral("Laps"),
                        QStringLiteral("Total"), QStringLiteral("Best"), QStringLiteral("Last"), QStringLiteral("Gap")};
    for (const RaceResultRow &r : results.overall()) {
        // A rider without a rank shows the status name in the rank column, or a dash where the
        // status has none.
        const bool ranked = r.rank > 0;
        const QString status = RaceRiderLaps::statusName(r.status);
        // The cells follow the order of the headings, and a new column has to be added in both
        // places. A rider with no passage gets a blank lap cell, one who passed without completing
        // a lap gets 0.
        rows << QStringList{ranked ? QString::number(r.rank) : status.isEmpty() ? QStringLiteral("-") : status,
                            r.bib.isEmpty() ? QStringLiteral("-") : r.bib,
                            r.unknown ? QStringLiteral("unknown tag %1").arg(r.key) : r.name,
                            r.passages > 0 ? QString::number(r.laps) : QString(),
                            RaceResults::formatTime(r.totalMs),
                            RaceResults::formatTime(r.bestLapMs),
                            RaceResults::formatTime(r.lastLapMs),
                            RaceResults::formatGap(r)};
    }
    // Sized by the heading row, so no row may have more cells than it.
    QVector<int> widths(rows.first().size(), 0);
    for (const QStringList &row : qAsConst(rows)) {
        // The heading counts as well: "Rank" keeps its column four wide even if no rank is longer
        // than "12".
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], row.at(i).size());
    }
    // One write for the table: a large field has thousands of lines.
    QString table;
    for (const QStringList &row : qAsConst(rows)) {
        QStringList cells;
        for (int i = 0; i < row.size(); ++i)
            cells << row.at(i).leftJustified(widths.at(i));
        // Takes the padding off the line's end. The first cell is never empty, so trimming does
        // not shift the columns to the left.
        table += cells.join(QStringLiteral("  ")).trimmed();
        table += QLatin1Char('\n');
    }
    Console::outText(table);
}
