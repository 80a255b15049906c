#include "raceresulttexts.h"

#include "qkwoglobal.h"
#include "raceresults.h"
#include "racesplittable.h"

namespace RaceResultTexts {

QString flags(const RaceResultRow &row)
{
    QStringList flags;
    if (row.unknown)
        flags << QStringLiteral("unknown");
    if (row.suspect)
        flags << QStringLiteral("suspect");
    if (row.finished)
        flags << QStringLiteral("finished");
    return flags.join(QLatin1Char(' '));
}

QStringList cells(const RaceResultRow &row, bool withCategory, const RaceSplitTable &splits)
{
    QStringList texts;
    texts << (row.rank > 0 ? QString::number(row.rank) : QString()) << row.bib;
    QString name = row.name;
    if (row.unknown) {
        QStringList tags;
        for (const QByteArray &tag : row.tagIds)
            tags << QkwoGlobal::bytesToString(tag);
        name = QStringLiteral("Unknown tag %1").arg(tags.isEmpty() ? row.key : tags.join(QLatin1Char(' ')));
    }
    texts << name;
    if (withCategory)
        texts << row.category;
    texts << (row.passages > 0 ? QString::number(row.laps) : QString()) << RaceResults::formatTime(row.totalMs)
          << RaceResults::formatTime(row.bestLapMs) << RaceResults::formatTime(row.lastLapMs)
          << RaceResults::formatGap(row);
    for (qint64 split : splits.latest(row.key))
        texts << RaceResults::formatTime(split); // none yet: empty
    texts << flags(row);
    return texts;
}

} // namespace RaceResultTexts
