#ifndef RACERESULTSFILE_H
#define RACERESULTSFILE_H

#include <QString>

class Race;
class RaceCourse;

// A race's results file, in the format its name's suffix names (upper or
// lower case): ".pdf" a PDF (which needs a QGuiApplication), ".xlsx" an
// Excel workbook, ".html" or ".htm" a web page; any other name a CSV file.
class RaceResultsFile
{
public:
    enum Format { Csv, Pdf, Xlsx, Html };

    static Format formatOf(const QString &path);
    static bool isPdf(const QString &path) { return formatOf(path) == Pdf; }
    // Whole or not at all; false with a message that names the file.
    // With a course, the results have a column per split point. The PDF and
    // the web page have the race's start times and length under the title.
    static bool write(const Race &race, const QString &path, QString *error, const RaceCourse *course = nullptr);
    // The same with the race's name as the title ("Results" when empty) and
    // the organiser's line under it (none when empty), in the PDF and the
    // web page.
    static bool write(const Race &race, const QString &path, QString *error, const RaceCourse *course,
                      const QString &title, const QString &organiser);
};

#endif // RACERESULTSFILE_H
