#ifndef RESULTSFILE_H
#define RESULTSFILE_H

#include <QString>

class Race;

// --results FILE of laps and replay: the race's results as CSV, or as PDF
// when the name ends in ".pdf" (which needs the QGuiApplication that main()
// creates for that case).
class ResultsFile
{
public:
    static bool isPdf(const QString &path);
    // Whole or not at all; false with a message that names the file.
    static bool write(const Race &race, const QString &path, QString *error);
};

#endif // RESULTSFILE_H
