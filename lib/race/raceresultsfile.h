#ifndef RACERESULTSFILE_H
#define RACERESULTSFILE_H

#include <QString>

class Race;

// A race's results file: CSV, or PDF when the name ends in ".pdf" (which
// needs a QGuiApplication).
class RaceResultsFile
{
public:
    static bool isPdf(const QString &path);
    // Whole or not at all; false with a message that names the file.
    static bool write(const Race &race, const QString &path, QString *error);
};

#endif // RACERESULTSFILE_H
