/*
 * Computes a race's results and hands them to the PDF or the CSV writer, chosen by the path's
 * ending in either case of letters.
 */
#include "raceresultsfile.h"

#include "race.h"
#include "raceresults.h"
#include "raceresultscsvwriter.h"
#include "raceresultspdfwriter.h"

#include <QDateTime>

bool RaceResultsFile::isPdf(const QString &path)
{
    return path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

bool RaceResultsFile::write(const Race &race, const QString &path, QString *error, const RaceCourse *course)
{
    const RaceResults results(race.riders(), race.startMs());
    QString reason;
    if (isPdf(path)) {
        RaceResultsPdfWriter writer;
        writer.setRaceStart(QDateTime::fromMSecsSinceEpoch(race.startMs()));
        writer.setCourse(course);
        if (writer.write(results, path))
            return true;
        reason = writer.errorString();
    } else {
        RaceResultsCsvWriter writer;
        if (writer.write(results, path, course))
            return true;
        reason = writer.errorString();
    }
    *error = QStringLiteral("could not write the results: %1").arg(reason);
    return false;
}
