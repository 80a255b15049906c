#ifndef RACESPLITSCSVWRITER_H
#define RACESPLITSCSVWRITER_H

#include <QByteArray>
#include <QString>

class RaceCourse;

// A course's split passings as CSV, one line per split in time order:
//   Bib;Name;Point;Lap;Time;Split
// Time is the passing's time of day in ISO 8601 with milliseconds and the
// offset; Split the seconds (to the millisecond) since the rider's last
// counted finish passage, or since the start on lap 0. A race timed by a fit
// of the reads' RSSI adds Timing (first, strongest, fit, strongest-fallback,
// manual) and Fit reads (the reads the fit kept; empty unless fit).
class RaceSplitsCsvWriter
{
public:
    static QByteArray format(const RaceCourse &course);
    // Whole or not at all; false with a message that names the file.
    static bool write(const RaceCourse &course, const QString &path, QString *error);
};

#endif // RACESPLITSCSVWRITER_H
