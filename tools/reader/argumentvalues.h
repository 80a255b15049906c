#ifndef ARGUMENTVALUES_H
#define ARGUMENTVALUES_H

#include <QByteArray>
#include "racesettings.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// Reading the values of command-line options. Each gives false on anything
// but a clean value, so that a typo ends in a usage message instead of a
// command sent with a guess.
namespace ArgumentValues {

// Decimal, or hexadecimal with "0x"; from minimum to maximum.
bool toUnsigned(const QString &text, quint64 minimum, quint64 maximum, quint64 &value);
bool toSigned(const QString &text, qint64 minimum, qint64 maximum, qint64 &value);
// A positive number of seconds, fractions allowed, at most a day.
bool toSeconds(const QString &text, double &seconds);
// Seconds from 0 up to maxSeconds, fractions allowed (a thousandth at the
// finest), as whole milliseconds.
bool toMilliseconds(const QString &text, qint64 maxSeconds, qint64 &ms);
// The race length options: --race-minutes M (fractions allowed, up to a
// week) or --race-laps N (1..100000), not both. Leaves settings alone when
// neither is given; false with the message otherwise when they are bad.
bool takeRaceLength(const QString &minutes, bool minutesSet, const QString &laps, bool lapsSet,
                    RaceSettings &settings, QString *error);
// The race's format on top of its length: --wave NAME[=TIME] (repeatable;
// TIME a time of day hh:mm:ss[.s] or an offset from the gun +m:ss[.s];
// without one the wave is sent off by the operator), --race-minutes and
// --race-laps as WAVE=N for a wave's own length (a wave named only there
// starts with the gun), --finish leader|each and --first-passage start|lap.
// With --race-minutes the leader's finish is the default.
struct RaceFormatValues
{
    QStringList waves, minutes, laps;
    QString finish, firstPassage;
    bool finishSet = false, firstPassageSet = false;
};
bool takeRaceFormat(const RaceFormatValues &values, RaceSettings &settings, QString *error);
// The options above, --title and --organiser, with their help, for laps and replay alike.
void addRaceFormatOptions(QCommandLineParser &parser);
RaceFormatValues raceFormatValues(const QCommandLineParser &parser);
// A start or offset as --wave and the start list's start column take it:
// "hh:mm:ss[.s]" (a time of day) or "+m:ss[.s]" / "+h:mm:ss[.s]" (from the gun).
bool toStartTime(const QString &text, qint64 *timeOfDayMs, qint64 *offsetMs);
// Hex bytes: "0011aabb", "00-11-AA-BB" (the tag id form) or "00:11:aa:bb".
bool toBytes(const QString &text, QByteArray &bytes);
// on/off, true/false, 1/0, yes/no.
bool toSwitch(const QString &text, bool &on);

// What --start-list takes, for the commands' --help.
QString startListFormat();
// A start list that could not be taken, as "PATH: REASON" with the path
// once; trouble with what the file holds sends the reader to the format in
// --help, trouble reading it (which names the path already) does not.
QString startListProblem(const QString &path, const QString &reason);

} // namespace ArgumentValues

#endif // ARGUMENTVALUES_H
