#ifndef RACERESULTSFILE_H
#define RACERESULTSFILE_H

#include <QString>

class Race;
class RaceCourse;

// A race's results file: CSV, or PDF when the name ends in ".pdf" (which
// needs a QGuiApplication).
class RaceResultsFile
{
public:
    static bool isPdf(const QString &path);
    // Whole or not at all; false with a message that names the file.
    // With a course, the CSV has a column per split point.
    static bool write(const Race &race, const QString &path, QString *error, const RaceCourse *course = nullptr);
};

#endif // RACERESULTSFILE_H
