/*
 * Turns one results row into the texts of a printed line. A caller first runs Extras::of over a
 * table's rows, then passes that same Extras to cells() for every row, so that all lines get the
 * same columns. The smaller functions each make one cell, and give an empty text where the row has
 * nothing to show.
 */
#include "raceresulttexts.h"

#include "qkwoglobal.h"
#include "raceresults.h"
#include "racesplittable.h"

namespace RaceResultTexts {

Extras Extras::of(const QVector<RaceResultRow> &rows)
{
    Extras extras;
    for (const RaceResultRow &row : rows) {
        extras.wave = extras.wave || !row.wave.isEmpty();
        // A net time of 0 counts as present; a negative one means there is none.
        extras.net = extras.net || row.netMs >= 0;
        extras.status = extras.status || row.status != RaceRiderLaps::Racing;
        extras.penalty = extras.penalty || row.penaltyMs != 0;
    }
    return extras;
}

QString rank(const RaceResultRow &row)
{
    if (row.status != RaceRiderLaps::Racing)
        return RaceRiderLaps::statusName(row.status);
    return row.rank > 0 ? QString::number(row.rank) : QString();
}

QString flags(const RaceResultRow &row)
{
    QStringList flags;
    if (row.unknown)
        flags << QStringLiteral("unknown");
    if (row.suspect)
        flags << QStringLiteral("suspect");
    if (row.manual)
        flags << QStringLiteral("manual");
    if (row.corrected)
        flags << QStringLiteral("corrected");
    if (row.finished)
        flags << QStringLiteral("finished");
    return flags.join(QLatin1Char(' '));
}

QString penaltyTime(qint64 ms)
{
    if (ms == 0)
        return QString();
    // By its amount: -1 ms would be formatTime's "none".
    return (ms < 0 ? QStringLiteral("-") : QString()) + RaceResults::formatTime(qAbs(ms));
}

// The sign of a bonus comes with penaltyTime's text, while the plus is added here: 30000 gives
// "+0:30.0 penalty", -10000 gives "-0:10.0 bonus".
QString penalty(qint64 ms)
{
    if (ms > 0)
        return QStringLiteral("+%1 penalty").arg(penaltyTime(ms));
    if (ms < 0)
        return QStringLiteral("%1 bonus").arg(penaltyTime(ms));
    return QString();
}

QString notes(const RaceResultRow &row)
{
    QStringList notes;
    // A reason is shown only beside a status other than Racing, and a status without a reason adds
    // no note, since rank() already shows it.
    if (row.status != RaceRiderLaps::Racing && !row.statusReason.isEmpty())
        notes << QStringLiteral("%1: %2").arg(RaceRiderLaps::statusName(row.status), row.statusReason);
    if (row.penaltyMs != 0) {
        QString text = penalty(row.penaltyMs);
        if (!row.penaltyReasons.isEmpty())
            text += QStringLiteral(" (%1)").arg(row.penaltyReasons.join(QStringLiteral("; ")));
        notes << text;
    }
    return notes.join(QStringLiteral("; "));
}

QStringList cells(const RaceResultRow &row, bool withCategory, const Extras &extras, const RaceSplitTable &splits)
{
    QStringList texts;
    texts << rank(row) << row.bib;
    QString name = row.name;
    if (row.unknown) {
        QStringList tags;
        for (const QByteArray &tag : row.tagIds)
            tags << QkwoGlobal::bytesToString(tag);
        // Without tag ids the row's key names the rider, so the name never ends up blank.
        name = QStringLiteral("Unknown tag %1").arg(tags.isEmpty() ? row.key : tags.join(QLatin1Char(' ')));
    }
    texts << name;
    if (withCategory)
        texts << row.category;
    if (extras.wave)
        texts << row.wave;
    // A rider with no passage gets a blank, one who has passed but completed no lap a 0.
    texts << (row.passages > 0 ? QString::number(row.laps) : QString()) << RaceResults::formatTime(row.totalMs);
    if (extras.net)
        texts << RaceResults::formatTime(row.netMs);
    texts << RaceResults::formatTime(row.bestLapMs) << RaceResults::formatTime(row.lastLapMs)
          << RaceResults::formatGap(row);
    // One cell per split point even where the rider has no split, which keeps the cells after it
    // under their headers.
    for (qint64 split : splits.latest(row.key))
        texts << RaceResults::formatTime(split); // none yet: empty
    texts << flags(row);
    if (extras.notes())
        texts << notes(row);
    return texts;
}

} // namespace RaceResultTexts
