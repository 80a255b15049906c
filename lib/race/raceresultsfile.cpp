/*
 * Picks an output format from the path's suffix, computes the results and has the matching writer
 * save them. Each case returns as soon as its writer succeeds, so the code after the switch runs
 * only with the failed writer's message in reason.
 */
#include "raceresultsfile.h"

#include "race.h"
#include "racecourse.h"
#include "raceresults.h"
#include "raceresultsinfo.h"
#include "raceresultscsvwriter.h"
#include "raceresultshtmlwriter.h"
#include "raceresultspdfwriter.h"
#include "raceresultsxlsxwriter.h"


// The dot is part of the comparison: "final.PDF" is a Pdf, but "finalpdf" and a name without a
// suffix end up as Csv.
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
    return write(race, path, error, course, QString(), QString());
}

// error must point to a string: it is set on failure without a null test and left alone on
// success.
bool RaceResultsFile::write(const Race &race, const QString &path, QString *error, const RaceCourse *course,
                            const QString &title, const QString &organiser)
{
    // With a course its riders are used instead of the race's own, but the start comes from the
    // race either way.
    const RaceResults results(course ? course->riders() : race.riders(), race.startMs());
    const RaceResultsInfo info = RaceResultsInfo::fromRace(race, title, organiser);
    QString reason;
    switch (formatOf(path)) {
    case Pdf: {
        RaceResultsPdfWriter writer;
        writer.setInfo(info);
        writer.setCourse(course);
        if (writer.write(results, path))
            return true;
        reason = writer.errorString();
        break;
    }
    case Xlsx: {
        // The workbook and the CSV writer are not given the info, so the title and the organiser
        // have no effect on them.
        RaceResultsXlsxWriter writer;
        if (writer.write(results, path, course))
            return true;
        reason = writer.errorString();
        break;
    }
    case Html: {
        RaceResultsHtmlWriter writer;
        writer.setInfo(info);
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
