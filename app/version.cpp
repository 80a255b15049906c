/*
 * Holds the shared version text and formats it: 1, 0, 1 gives 1.0.01a.
 */
#include "version.h"

#include <QLatin1Char>

QString versionString;

QString makeVersionString(int major, int minor, int build)
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(build, 2, 10, QLatin1Char('0'))
        + QLatin1Char('a');
}
