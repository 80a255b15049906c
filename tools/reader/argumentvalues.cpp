/*
 * Turns command-line text into checked numbers, bytes, switches and race settings, and supplies
 * the option definitions and help texts that go with them. The simple converters trim their input,
 * return false when the text does not fit, and write their result only on success. For the race
 * options, addRaceFormatOptions registers the names, raceFormatValues copies the parsed strings
 * out, and takeRaceFormat checks them and fills a RaceSettings, using toStartTime, waveNamed and
 * takeRaceLength on the way. That last step reports failure by returning false with a message in
 * *error. By then the settings may already be partly changed, so a caller should drop them.
 */
#include "argumentvalues.h"

#include "raceresults.h"

#include <QRegularExpression>

#include <cmath>

namespace ArgumentValues {

// Both bounds are inclusive, and value keeps its old content on failure.
bool toUnsigned(const QString &text, quint64 minimum, quint64 maximum, quint64 &value)
{
    const QString t = text.trimmed();
    bool ok = false;
    quint64 v = 0;
    // The prefix picks the base: "0x1F" is cut to "1F" and gives 31, while "010" is read in base
    // 10 and gives 10, not octal 8. A decimal with a leading sign enters neither branch, so ok
    // stays false and the text is refused.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toULongLong(&ok, 16);
    else if (!t.startsWith(QLatin1Char('+')) && !t.startsWith(QLatin1Char('-')))
        v = t.toULongLong(&ok, 10);
    if (!ok || v < minimum || v > maximum)
        return false;
    value = v;
    return true;
}

// Decimal only: base 10 is fixed, so "0x10" fails here although toUnsigned takes it. Both bounds
// are inclusive.
bool toSigned(const QString &text, qint64 minimum, qint64 maximum, qint64 &value)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < minimum || v > maximum)
        return false;
    value = v;
    return true;
}

bool toSeconds(const QString &text, double &seconds)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0.0 || v > 86400.0)
        return false;
    seconds = v;
    return true;
}

// Works on the digits as text instead of going through a double, so the result is exact to the
// millisecond. Zero is accepted, and maxSeconds itself is the largest value allowed.
bool toMilliseconds(const QString &text, qint64 maxSeconds, qint64 &ms)
{
    // Digits and one point only: no signs, exponents or "nan".
    static const QRegularExpression number(QStringLiteral("^\\d+(\\.\\d{1,3})?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return false;
    const int point = t.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? t : t.left(point);
    bool ok = false;
    const qint64 seconds = whole.toLongLong(&ok);
    // A digit run too long for qint64 clears ok. Checking the limit here also bounds the
    // multiplication by 1000 below, so maxSeconds must itself be small enough to be multiplied
    // that way.
    if (!ok || seconds > maxSeconds)
        return false;
    // Padding on the right gives the digits their place value: "1.5" yields "500" and 1500 ms in
    // total, "1.05" yields "050" and 1050 ms. Without it "1.5" would become 1005 ms.
    const qint64 fraction = point < 0 ? 0 : t.mid(point + 1).leftJustified(3, QLatin1Char('0')).toLongLong();
    // The whole seconds alone cannot show an overrun: with a limit of 10, "10.000" passes and
    // "10.001" is refused.
    if (seconds == maxSeconds && fraction > 0)
        return false;
    ms = seconds * 1000 + fraction;
    return true;
}

// Needs at least one full byte. Separators may stand only between pairs and may be mixed or left
// out, so "E2-00:3412" gives the four bytes E2 00 34 12, while "E2-" and "E20" fail.
bool toBytes(const QString &text, QByteArray &bytes)
{
    static const QRegularExpression pairs(QStringLiteral("^[0-9A-Fa-f]{2}([-:]?[0-9A-Fa-f]{2})*$"));
    const QString t = text.trimmed();
    // The check must come before fromHex, which skips characters that are not hex digits instead
    // of reporting them.
    if (!pairs.match(t).hasMatch())
        return false;
    QString digits = t;
    digits.remove(QLatin1Char('-'));
    digits.remove(QLatin1Char(':'));
    bytes = QByteArray::fromHex(digits.toLatin1());
    return true;
}

// Case does not matter. Any other word, the empty text included, returns false and leaves on as it
// was.
bool toSwitch(const QString &text, bool &on)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("on") || t == QLatin1String("true") || t == QLatin1String("1")
        || t == QLatin1String("yes")) {
        on = true;
        return true;
    }
    if (t == QLatin1String("off") || t == QLatin1String("false") || t == QLatin1String("0")
        || t == QLatin1String("no")) {
        on = false;
        return true;
    }
    return false;
}

// Sets the length of the race as a whole, not of a wave. With neither flag set it succeeds and
// leaves the settings alone; the flags, not empty strings, tell whether an option was given.
bool takeRaceLength(const QString &minutes, bool minutesSet, const QString &laps, bool lapsSet,
                    RaceSettings &settings, QString *error)
{
    if (minutesSet && lapsSet) {
        *error = QStringLiteral("--race-minutes and --race-laps exclude each other");
        return false;
    }
    if (minutesSet) {
        bool ok = false;
        const double value = minutes.toDouble(&ok);
        // Written as !(value > 0) so that NaN is refused too; value <= 0 would let it through. The
        // upper limit is 10080 minutes, one week.
        if (!ok || !(value > 0) || value > 7 * 24 * 60) {
            *error = QStringLiteral("--race-minutes: expected a positive number of minutes up to %1, got \"%2\"")
                         .arg(7 * 24 * 60)
                         .arg(minutes);
            return false;
        }
        settings.length = RaceSettings::Duration;
        // Adding 0.5 before the cast rounds to the nearest millisecond instead of cutting off: 1.5
        // minutes gives 90000.
        settings.durationMs = qint64(value * 60000.0 + 0.5);
    }
    if (lapsSet) {
        quint64 value = 0;
        if (!toUnsigned(laps, 1, 100000, value)) {
            *error = QStringLiteral("--race-laps: expected a whole number from 1 to 100000, got \"%1\"").arg(laps);
            return false;
        }
        settings.length = RaceSettings::Laps;
        settings.laps = int(value);
    }
    return true;
}

// At most one output is set, and -1 marks the one that does not apply. Both are reset before
// parsing, so a failed call leaves -1 in each, unlike the other converters, which keep the old
// value.
bool toStartTime(const QString &text, qint64 *timeOfDayMs, qint64 *offsetMs)
{
    const QString t = text.trimmed();
    *timeOfDayMs = -1;
    *offsetMs = -1;
    bool ok = false;
    // The plus sign alone decides that this is an offset from the gun. It is cut off before
    // parsing, and the 24-hour limit below does not apply to it.
    if (t.startsWith(QLatin1Char('+'))) {
        const qint64 ms = RaceResults::parseTime(t.mid(1), &ok);
        if (!ok)
            return false;
        *offsetMs = ms;
        return true;
    }
    // A time of day has its hours: "9:30" would read as minutes otherwise.
    if (t.count(QLatin1Char(':')) != 2)
        return false;
    const qint64 ms = RaceResults::parseTime(t, &ok);
    // A time of day must lie before midnight, so 86400000 ms, that is 24:00:00, is already
    // refused.
    if (!ok || ms >= 24 * 3600 * 1000)
        return false;
    *timeOfDayMs = ms;
    return true;
}

// Finds the wave by exact, case-sensitive name or appends a new one. The pointer refers to an
// element of settings.waves, so use it before anything else is appended, as that may move the
// elements.
static RaceWave *waveNamed(RaceSettings &settings, const QString &name)
{
    for (RaceWave &w : settings.waves) {
        if (w.name == name)
            return &w;
    }
    RaceWave w;
    w.name = name;
    w.startOffsetMs = 0; // named only for its length: it starts with the gun
    settings.waves.append(w);
    return &settings.waves.last();
}

// The order of the loops matters. Waves come first so that a later "WAVE=M" finds the declared
// wave with its start time; the other way round, waveNamed would create it starting with the gun
// and the --wave loop would then call it a duplicate.
bool takeRaceFormat(const RaceFormatValues &values, RaceSettings &settings, QString *error)
{
    for (const QString &value : values.waves) {
        // The first "=" splits name from time, so a name cannot contain one. "A" alone leaves the
        // start fields as RaceWave sets them, whereas "A=" passes an empty time to toStartTime and
        // is refused.
        const int eq = value.indexOf(QLatin1Char('='));
        const QString name = (eq < 0 ? value : value.left(eq)).trimmed();
        if (name.isEmpty()) {
            *error = QStringLiteral("--wave: expected NAME or NAME=TIME, got \"%1\"").arg(value);
            return false;
        }
        for (const RaceWave &w : qAsConst(settings.waves)) {
            if (w.name == name) {
                *error = QStringLiteral("--wave: wave \"%1\" is given twice").arg(name);
                return false;
            }
        }
        RaceWave w;
        w.name = name;
        if (eq >= 0 && !toStartTime(value.mid(eq + 1), &w.startTimeOfDayMs, &w.startOffsetMs)) {
            *error = QStringLiteral("--wave %1: expected a time of day hh:mm:ss[.s] or an offset from the gun "
                                    "+m:ss[.s], got \"%2\"")
                         .arg(name, value.mid(eq + 1));
            return false;
        }
        settings.waves.append(w);
    }
    // The race's own length first, then each wave's.
    QString raceMinutes, raceLaps;
    bool minutesSet = false, lapsSet = false;
    for (const QString &value : values.minutes) {
        const int eq = value.indexOf(QLatin1Char('='));
        // A value without "=" is for the whole race. It is only remembered here and checked in
        // takeRaceLength; if several are given, the last one counts.
        if (eq < 0) {
            raceMinutes = value;
            minutesSet = true;
            continue;
        }
        bool ok = false;
        const double minutes = value.mid(eq + 1).toDouble(&ok);
        if (!ok || !(minutes > 0) || minutes > 7 * 24 * 60 || value.left(eq).trimmed().isEmpty()) {
            *error = QStringLiteral("--race-minutes: expected M or WAVE=M with M a positive number of minutes, "
                                    "got \"%1\"")
                         .arg(value);
            return false;
        }
        RaceWave *w = waveNamed(settings, value.left(eq).trimmed());
        w->durationMs = qint64(minutes * 60000.0 + 0.5);
        w->laps = 0;
    }
    for (const QString &value : values.laps) {
        const int eq = value.indexOf(QLatin1Char('='));
        if (eq < 0) {
            raceLaps = value;
            lapsSet = true;
            continue;
        }
        quint64 laps = 0;
        if (!toUnsigned(value.mid(eq + 1), 1, 100000, laps) || value.left(eq).trimmed().isEmpty()) {
            *error = QStringLiteral("--race-laps: expected N or WAVE=N with N from 1 to 100000, got \"%1\"")
                         .arg(value);
            return false;
        }
        RaceWave *w = waveNamed(settings, value.left(eq).trimmed());
        // The minutes loop has already run, so a duration found here means the same wave was given
        // both kinds of length. A wave may still have laps while the race has minutes, as far as
        // this check goes.
        if (w->durationMs > 0) {
            *error = QStringLiteral("--race-minutes and --race-laps both give wave \"%1\" a length").arg(w->name);
            return false;
        }
        w->laps = int(laps);
    }
    if (!takeRaceLength(raceMinutes, minutesSet, raceLaps, lapsSet, settings, error))
        return false;
    // Set even when --finish is absent, so whatever the caller had in this field is overwritten.
    settings.finish = RaceSettings::LeaderAfterTime;
    if (values.finishSet) {
        if (values.finish == QLatin1String("each")) {
            settings.finish = RaceSettings::EachAfterTime;
        } else if (values.finish != QLatin1String("leader")) {
            *error = QStringLiteral("--finish: expected leader or each, got \"%1\"").arg(values.finish);
            return false;
        }
    }
    // Unlike finish, this field is written only for "lap"; "start" or no option keeps what the
    // settings came in with.
    if (values.firstPassageSet) {
        if (values.firstPassage == QLatin1String("lap")) {
            settings.firstPassage = RaceSettings::EndsLap;
        } else if (values.firstPassage != QLatin1String("start")) {
            *error = QStringLiteral("--first-passage: expected start or lap, got \"%1\"").arg(values.firstPassage);
            return false;
        }
    }
    // The checks above look at single options; this one judges the combined result, so it has to
    // come last.
    if (!settings.isValid()) {
        *error = QStringLiteral("the race's waves and lengths do not fit together");
        return false;
    }
    return true;
}

// The option names must match the strings in raceFormatValues, which looks them up by name. Call
// this before the command line is parsed.
void addRaceFormatOptions(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("race-minutes"),
                                        QStringLiteral("Race length: after M minutes the finish is open (see "
                                                       "--finish). WAVE=M gives a wave its own length; repeatable."),
                                        QStringLiteral("M|WAVE=M")));
    parser.addOption(QCommandLineOption(QStringLiteral("race-laps"),
                                        QStringLiteral("Race length: the lap that completes N laps is a rider's "
                                                       "finish. WAVE=N gives a wave its own; repeatable."),
                                        QStringLiteral("N|WAVE=N")));
    parser.addOption(QCommandLineOption(QStringLiteral("finish"),
                                        QStringLiteral("With --race-minutes: leader (the default: the leader's "
                                                       "next passage after the time finishes the leader, then "
                                                       "every rider's next one) or each (each rider's next "
                                                       "passage after the time)."),
                                        QStringLiteral("leader|each")));
    parser.addOption(QCommandLineOption(QStringLiteral("wave"),
                                        QStringLiteral("A wave (riders of the start list's wave column, or of the "
                                                       "category of that name) and its start: a time of day "
                                                       "hh:mm:ss[.s] or +m:ss[.s] after the gun; without one it "
                                                       "waits for \"wave NAME\" on standard input. Repeatable."),
                                        QStringLiteral("NAME[=TIME]")));
    parser.addOption(QCommandLineOption(QStringLiteral("first-passage"),
                                        QStringLiteral("A rider's first passage at the line: start (the default: "
                                                       "lap 1 begins there) or lap (the start is elsewhere: it "
                                                       "ends lap 1, timed from the rider's start)."),
                                        QStringLiteral("start|lap")));
    // This option and the next are registered here, but raceFormatValues does not collect them.
    parser.addOption(QCommandLineOption(QStringLiteral("title"),
                                        QStringLiteral("The race's name at the head of the PDF and web page results."),
                                        QStringLiteral("TEXT")));
    parser.addOption(QCommandLineOption(QStringLiteral("organiser"),
                                        QStringLiteral("The organiser's line under the title of the PDF and web "
                                                       "page results."),
                                        QStringLiteral("TEXT")));
}

// Needs a parser that has the options registered and has already parsed. Options that may repeat
// are taken as lists, empty when absent; for the other two, value() gives the last one, and the
// Set flag separates an absent option from an empty value.
RaceFormatValues raceFormatValues(const QCommandLineParser &parser)
{
    RaceFormatValues v;
    v.waves = parser.values(QStringLiteral("wave"));
    v.minutes = parser.values(QStringLiteral("race-minutes"));
    v.laps = parser.values(QStringLiteral("race-laps"));
    v.finish = parser.value(QStringLiteral("finish"));
    v.finishSet = parser.isSet(QStringLiteral("finish"));
    v.firstPassage = parser.value(QStringLiteral("first-passage"));
    v.firstPassageSet = parser.isSet(QStringLiteral("first-passage"));
    return v;
}

// One paragraph without line breaks, so wrapping is left to whoever prints it.
QString startListFormat()
{
    return QStringLiteral("--start-list FILE: CSV as a spreadsheet saves it (UTF-8, or Windows-1252 when the file "
                          "is not UTF-8), fields separated by \";\", \",\" or a tab, a header line naming the "
                          "columns in any order: tag (or \"tag id\", \"epc\", \"chip\", \"transponder\") and bib "
                          "(or \"number\", \"start number\", \"Startnummer\", \"dossard\", \"dorsal\") are "
                          "required, name (or \"rider\"; or first and last name columns) and category (or "
                          "\"class\", \"Kategorie\") optional; doc/results.md lists every header name. A tag is "
                          "hex, \"E2-00-34-12\" or \"E2003412\"; several lines with one bib give a rider several "
                          "tags. Example: \"Tag;Bib;Name;Category\" then \"E2-00-34-12;7;Anna Berg;W40\".");
}

// Makes sure the message names the file once. For "a.csv", the reason "a.csv: cannot open" is
// returned unchanged, while "no bib column" becomes "a.csv: no bib column (--help describes the
// start list)".
QString startListProblem(const QString &path, const QString &reason)
{
    if (reason.startsWith(path + QStringLiteral(": ")))
        return reason;
    // The two-argument form of arg fills both places in one pass, so a "%2" inside the path is not
    // taken for a placeholder.
    return QStringLiteral("%1: %2 (--help describes the start list)").arg(path, reason);
}

} // namespace ArgumentValues
