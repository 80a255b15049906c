/*
 * Writes the split passings of a course as semicolon-separated text. format() gathers the riders
 * of the finish race and of each split point's race, makes one line per split and sorts the lines
 * by time; write() puts that text into a file. The columns depend on how the finish race times its
 * passages.
 */
#include "racesplitscsvwriter.h"

#include "race.h"
#include "racecourse.h"
#include "racejournalactions.h"
#include "racepassingmessage.h"
#include "raceresultscsvwriter.h"

#include <QSaveFile>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace {

QString timingName(const RacePassage &p)
{
    // Asked before the timing, because a passage entered by hand has no read that its timing could
    // describe.
    if (p.source == RacePassage::Added)
        return QStringLiteral("manual");
    return RaceJournalActions::timingName(p.timing);
}

} // namespace

QByteArray RaceSplitsCsvWriter::format(const RaceCourse &course)
{
    // How each split got its time where it is not simply the first read
    // (a strongest read, a fit, a fallback, by hand): a first-read race's
    // file stays as it was.
    const RaceSettings::PassageTime passageTime = course.race()->settings().passageTime;
    const bool timed = passageTime != RaceSettings::First;
    const bool fit = passageTime == RaceSettings::Fit;
    struct Line
    {
        qint64 atMs;
        QString text;
    };
    QVector<Line> lines;
    // Riders read only at a split are in its race, not the finish's.
    QStringList keys;
    // A rider read at several points is in several races; the set lets each key in once, or their
    // splits would be written twice.
    QSet<QString> known;
    for (const RaceRiderLaps &rider : course.race()->riders()) {
        keys << rider.key;
        known.insert(rider.key);
    }
    for (const QString &point : course.splitPoints()) {
        for (const RaceRiderLaps &rider : course.splitRace(point)->riders()) {
            if (!known.contains(rider.key)) {
                keys << rider.key;
                known.insert(rider.key);
            }
        }
    }
    for (const QString &key : qAsConst(keys)) {
        RaceRiderLaps rider = course.race()->rider(key);
        // An empty key means the finish race does not have this rider, so the first split race
        // that does supplies the name.
        if (rider.key.isEmpty()) {
            for (const QString &point : course.splitPoints()) {
                rider = course.splitRace(point)->rider(key);
                if (!rider.key.isEmpty())
                    break;
            }
        }
        for (const RaceSplit &split : course.splits(key)) {
            // The order of these fields follows the header line below. The split goes out in
            // seconds with three decimals: 83456 ms becomes 83.456.
            QStringList fields = {RaceResultsCsvWriter::textField(rider.key),
                                  RaceResultsCsvWriter::textField(rider.rider.name),
                                  RaceResultsCsvWriter::textField(split.point),
                                  QString::number(split.lap),
                                  RacePassingMessage::isoTime(split.atMs),
                                  QString::number(double(split.splitMs) / 1000.0, 'f', 3)};
            if (timed) {
                RacePassage passage;
                // The split itself does not say how it was timed, so its passage is looked up by
                // id. Ids belong to one race, hence the search in this split point's own race.
                for (const RacePassage &p : course.splitRace(split.point)->rider(key).passages) {
                    if (p.id == split.passageId)
                        passage = p;
                }
                fields << timingName(passage);
                // Under a fit every line gets this field, blank where no fit gave the time, so
                // that the lines match the longer header.
                if (fit)
                    fields << (passage.timing == RacePassage::Fitted && passage.source == RacePassage::Detected
                                   ? QString::number(passage.fitReads)
                                   : QString());
            }
            lines.append(Line{split.atMs, fields.join(QLatin1Char(';'))});
        }
    }
    // The lines were made rider by rider. Being stable, the sort leaves splits of the same
    // millisecond in the order of keys, finish race riders first.
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.atMs < b.atMs; });
    QByteArray out = fit     ? "Bib;Name;Point;Lap;Time;Split;Timing;Fit reads\r\n"
                     : timed ? "Bib;Name;Point;Lap;Time;Split;Timing\r\n"
                             : "Bib;Name;Point;Lap;Time;Split\r\n";
    for (const Line &line : qAsConst(lines))
        out += line.text.toUtf8() + "\r\n";
    return out;
}

bool RaceSplitsCsvWriter::write(const RaceCourse &course, const QString &path, QString *error)
{
    QSaveFile file(path);
    // commit() comes last and only after a complete write: until then QSaveFile holds the data in
    // a temporary file, and a file already at the path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(format(course)) < 0 || !file.commit()) {
        *error = QStringLiteral("%1: cannot write the splits: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
