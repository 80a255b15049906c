/*
 * Turns tag events into the race's reads, and settings and passages into the JSON objects of
 * journal entries. Settings also go the other way, and the two directions must keep the same keys
 * and words: what the writer leaves out is what the reader takes as its default. A missing key is
 * accepted when reading, while an unknown word or a bad number refuses the whole object.
 */
#include "racejournalactions.h"

#include <QJsonArray>

#include <algorithm>

#include <QJsonValue>

namespace {

// Serves two kinds of object: in the settings it holds the rule for a passage's time, in a
// passage's data the passage's id.
const QString PassageKey = QStringLiteral("passage");
const QString LengthKey = QStringLiteral("length");

} // namespace

// A missing key is fine and leaves the value as it was, so callers set their default first. A key
// that is there must hold a whole number from 0 up: 1500 is taken, while -1, 1.5, "1500" and null
// are refused.
bool RaceJournalActions::takeTime(const QJsonObject &data, const QString &key, qint64 *value)
{
    const QJsonValue v = data.value(key);
    if (v.isUndefined())
        return true;
    if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() != double(qint64(v.toDouble())))
        return false;
    *value = qint64(v.toDouble());
    return true;
}

// The time comes from the caller, not from the event.
RaceRead RaceJournalActions::read(const QkwoGlobal::TagReadEvent &tag, qint64 atMs, const QString &reader)
{
    RaceRead read;
    read.tagId = tag.tagId;
    read.atMs = atMs;
    read.hasRssi = tag.hasRSSI && !tag.rssi.isEmpty();
    // The byte is read as unsigned: 0xC8 gives 200, not -56. An event flagged as having a strength
    // but with no bytes counts as having none.
    read.rssi = read.hasRssi ? int(quint8(tag.rssi.at(0))) : 0;
    read.antenna = tag.hasAntenna ? int(tag.antennaId) : -1;
    read.reader = reader;
    return read;
}

// The counterpart of settingsFromData(); a new setting needs its key in both. Times are stored as
// doubles, which hold whole milliseconds exactly up to 2^53.
QJsonObject RaceJournalActions::settingsData(const RaceSettings &s)
{
    QJsonObject data{{QStringLiteral("lostMs"), double(s.lostMs)},
                     {QStringLiteral("ignoreMs"), double(s.ignoreMs)},
                     {QStringLiteral("minLapMs"), double(s.minLapMs)},
                     {PassageKey, s.passageTime == RaceSettings::Strongest ? QStringLiteral("strongest")
                                  : s.passageTime == RaceSettings::Fit         ? QStringLiteral("fit")
                                                                               : QStringLiteral("first")},
                     {QStringLiteral("strongestWindowMs"), double(s.strongestWindowMs)}};
    // Only the limit that belongs to the chosen length is written, so a duration set beside a lap
    // race is not kept.
    switch (s.length) {
    case RaceSettings::Open:
        data.insert(LengthKey, QStringLiteral("open"));
        break;
    case RaceSettings::Duration:
        data.insert(LengthKey, QStringLiteral("duration"));
        data.insert(QStringLiteral("durationMs"), double(s.durationMs));
        break;
    case RaceSettings::Laps:
        data.insert(LengthKey, QStringLiteral("laps"));
        data.insert(QStringLiteral("laps"), s.laps);
        break;
    }
    // Only where they differ from what journals before them meant.
    const bool timed = s.length == RaceSettings::Duration
                       || std::any_of(s.waves.cbegin(), s.waves.cend(), [](const RaceWave &w) { return w.durationMs > 0; });
    // With no time limit in the race or in any wave the key stays out, and the settings read back
    // as EachAfterTime.
    if (s.finish == RaceSettings::LeaderAfterTime && timed)
        data.insert(QStringLiteral("finish"), QStringLiteral("leader"));
    if (s.firstPassage == RaceSettings::EndsLap)
        data.insert(QStringLiteral("firstPassage"), QStringLiteral("lap"));
    if (!s.waves.isEmpty()) {
        QJsonArray waves;
        for (const RaceWave &w : s.waves) {
            QJsonObject o{{QStringLiteral("name"), w.name}};
            // 0 is a real start, at the race's own start or at midnight, so only negative values
            // are left out. For laps and duration below, 0 is left out too.
            if (w.startOffsetMs >= 0)
                o.insert(QStringLiteral("startOffsetMs"), double(w.startOffsetMs));
            if (w.startTimeOfDayMs >= 0)
                o.insert(QStringLiteral("startTimeOfDayMs"), double(w.startTimeOfDayMs));
            if (w.laps > 0)
                o.insert(QStringLiteral("laps"), w.laps);
            if (w.durationMs > 0)
                o.insert(QStringLiteral("durationMs"), double(w.durationMs));
            waves.append(o);
        }
        data.insert(QStringLiteral("waves"), waves);
    }
    return data;
}

// Everything is read into a local copy, and the caller's settings are replaced only at the end, so
// they are untouched when this returns false.
bool RaceJournalActions::settingsFromData(const QJsonObject &data, RaceSettings *settings)
{
    RaceSettings s;
    if (!takeTime(data, QStringLiteral("lostMs"), &s.lostMs) || !takeTime(data, QStringLiteral("ignoreMs"), &s.ignoreMs)
        || !takeTime(data, QStringLiteral("minLapMs"), &s.minLapMs)
        || !takeTime(data, QStringLiteral("strongestWindowMs"), &s.strongestWindowMs)
        || !takeTime(data, QStringLiteral("durationMs"), &s.durationMs))
        return false;
    // The default stands in for a missing key and also for a value that is not a string: 5 reads
    // as "first", while the unknown word "last" is refused.
    const QString passage = data.value(PassageKey).toString(QStringLiteral("first"));
    if (passage == QLatin1String("first"))
        s.passageTime = RaceSettings::First;
    else if (passage == QLatin1String("strongest"))
        s.passageTime = RaceSettings::Strongest;
    else if (passage == QLatin1String("fit"))
        s.passageTime = RaceSettings::Fit;
    else
        return false;
    const QString length = data.value(LengthKey).toString(QStringLiteral("open"));
    if (length == QLatin1String("open")) {
        s.length = RaceSettings::Open;
    } else if (length == QLatin1String("duration")) {
        s.length = RaceSettings::Duration;
    } else if (length == QLatin1String("laps")) {
        s.length = RaceSettings::Laps;
        // Read as 64 bits because takeTime() needs that; the limit then makes the step down to int
        // exact. With no laps key this is 0, and isValid() has the last word.
        qint64 laps = 0;
        if (!takeTime(data, QStringLiteral("laps"), &laps) || laps > 1000000)
            return false;
        s.laps = int(laps);
    } else {
        return false;
    }
    // The writer leaves out "each" here and "start" below, so these defaults must stay as they are
    // or saved races would be counted by another rule.
    const QString finish = data.value(QStringLiteral("finish")).toString(QStringLiteral("each"));
    if (finish == QLatin1String("each"))
        s.finish = RaceSettings::EachAfterTime;
    else if (finish == QLatin1String("leader"))
        s.finish = RaceSettings::LeaderAfterTime;
    else
        return false;
    const QString first = data.value(QStringLiteral("firstPassage")).toString(QStringLiteral("start"));
    if (first == QLatin1String("start"))
        s.firstPassage = RaceSettings::StartsLap;
    else if (first == QLatin1String("lap"))
        s.firstPassage = RaceSettings::EndsLap;
    else
        return false;
    // No key means no waves, but a null or any other value that is not an array is refused.
    const QJsonValue waves = data.value(QStringLiteral("waves"));
    if (!waves.isUndefined() && !waves.isArray())
        return false;
    for (const QJsonValue &value : waves.toArray()) {
        // An element that is not an object becomes an empty one, giving a wave with no name and
        // default values.
        const QJsonObject o = value.toObject();
        RaceWave w;
        w.name = o.value(QStringLiteral("name")).toString();
        qint64 laps = 0;
        // A time of day must lie before midnight: 86399999 is the last one taken. One bad wave
        // refuses all the settings.
        if (!takeTime(o, QStringLiteral("startOffsetMs"), &w.startOffsetMs)
            || !takeTime(o, QStringLiteral("startTimeOfDayMs"), &w.startTimeOfDayMs)
            || !takeTime(o, QStringLiteral("durationMs"), &w.durationMs) || !takeTime(o, QStringLiteral("laps"), &laps)
            || laps > 1000000 || w.startTimeOfDayMs >= 24 * 3600 * 1000)
            return false;
        w.laps = int(laps);
        s.waves.append(w);
    }
    // Each value may be fine alone and still not fit the others, so the whole is checked once
    // more.
    if (!s.isValid())
        return false;
    *settings = s;
    return true;
}

// These words go into the journal through passageData(), so changing one changes what is stored.
// There is no default case, which lets the compiler warn when a new timing has no name here.
QString RaceJournalActions::timingName(RacePassage::Timing timing)
{
    switch (timing) {
    case RacePassage::FirstRead: return QStringLiteral("first");
    case RacePassage::StrongestRead: return QStringLiteral("strongest");
    case RacePassage::Fitted: return QStringLiteral("fit");
    case RacePassage::StrongestFallback: return QStringLiteral("strongest-fallback");
    }
    // Reached only by a value outside the enum.
    return QString();
}

QJsonObject RaceJournalActions::passageData(const QString &riderKey, const RacePassage &passage)
{
    // The tag is written as lowercase hex, two digits a byte: E2 00 becomes "e200". The number of
    // reads is the fit's own for a fitted time and 1 otherwise, as such a time rests on a single
    // read.
    return QJsonObject{{PassageKey, passage.id},
                       {QStringLiteral("rider"), riderKey},
                       {QStringLiteral("tag"), QString::fromLatin1(passage.tagId.toHex())},
                       {QStringLiteral("atMs"), double(passage.atMs)},
                       {QStringLiteral("timing"), timingName(passage.timing)},
                       {QStringLiteral("reads"), passage.timing == RacePassage::Fitted ? passage.fitReads : 1}};
}
