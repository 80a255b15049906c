#include "raceresultsfile.h"

#include "race.h"
#include "raceresults.h"
#include "raceresultscsvwriter.h"
#include "raceresultshtmlwriter.h"
#include "raceresultspdfwriter.h"
#include "raceresultsxlsxwriter.h"

#include <QDateTime>

RaceResultsFile::Format RaceResultsFile::formatOf(const QString &path)
{
    auto endsWith = [&path](const char *suffix) { return path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive); };
    if (endsWith(".pdf"))
        return Pdf;
    if (endsWith(".xlsx"))
        return Xlsx;
    if (endsWith(".html") || endsWith(".htm"))
        return Html;
    return Csv;
}

bool RaceResultsFile::write(const Race &race, const QString &path, QString *error, const RaceCourse *course)
{
    const RaceResults results(race.riders(), race.startMs());
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(race.startMs());
    QString reason;
    switch (formatOf(path)) {
    case Pdf: {
        RaceResultsPdfWriter writer;
        writer.setRaceStart(start);
        writer.setCourse(course);
        if (writer.write(results, path))
            return true;
        reason = writer.errorString();
        break;
    }
    case Xlsx: {
        RaceResultsXlsxWriter writer;
        if (writer.write(results, path, course))
            return true;
        reason = writer.errorString();
        break;
    }
    case Html: {
        RaceResultsHtmlWriter writer;
        writer.setRaceStart(start);
        writer.setCourse(course);
        if (writer.write(results, path))
            return true;
        reason = writer.errorString();
        break;
    }
    case Csv: {
        RaceResultsCsvWriter writer;
        if (writer.write(results, path, course))
            return true;
        reason = writer.errorString();
        break;
    }
    }
    *error = QStringLiteral("could not write the results: %1").arg(reason);
    return false;
}
