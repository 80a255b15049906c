#ifndef VERSION_H
#define VERSION_H

#include <QString>

// The application version as the about box shows it; set once by the entry
// function before the main window exists.
extern QString versionString;

// "major.minor.build" with the build number in two digits, then "a".
QString makeVersionString(int major, int minor, int build);

#endif // VERSION_H
