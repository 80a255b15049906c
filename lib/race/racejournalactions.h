#ifndef RACEJOURNALACTIONS_H
#define RACEJOURNALACTIONS_H

#include "qkwotagreadevent.h"
#include "raceread.h"
#include "racerider.h"
#include "racesettings.h"

#include <QJsonObject>
#include <QString>

// What every front end puts in a journal the same way: a reader's read as
// the race keeps it, and the settings as a Settings action's data, so that
// a journal written by one front end replays in any other.
class RaceJournalActions
{
public:
    // The race keeps one number for a read's strength: the first byte of
    // the family's reading, which both families give as a share of their
    // range. atMs is the read's time on the race's anchored time line.
    static RaceRead read(const QkwoGlobal::TagReadEvent &tag, qint64 atMs, const QString &reader);

    // The settings as an action's data; the keys are those of RaceSettings,
    // with "passage" ("first", "strongest", "fit") and "length" ("open",
    // "duration", "laps") as names.
    static QJsonObject settingsData(const RaceSettings &settings);
    // Keys missing keep their defaults; false for values of the wrong kind.
    static bool settingsFromData(const QJsonObject &data, RaceSettings *settings);
    // How a counted passage at the line was timed, as a Passage entry's
    // data: "passage" (its id), "rider", "tag" (hex), "atMs", "timing"
    // (timingName()) and "reads" (the reads the time came from: those the
    // fit kept, or the one strongest read).
    static QJsonObject passageData(const QString &riderKey, const RacePassage &passage);
    // "first", "strongest", "fit", "strongest-fallback".
    static QString timingName(RacePassage::Timing timing);
    // A whole, non-negative number of milliseconds under key: true with
    // value unchanged when the key is missing, false when it is no such number.
    static bool takeTime(const QJsonObject &data, const QString &key, qint64 *value);
};

#endif // RACEJOURNALACTIONS_H
