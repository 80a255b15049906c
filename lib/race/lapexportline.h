#ifndef LAPEXPORTLINE_H
#define LAPEXPORTLINE_H

#include <QByteArray>
#include <QDateTime>

// One line of the lap export file, byte for byte alike from the window and
// from zirkulo-reader laps: tag id (upper-case hex pairs joined by "-",
// "<zero>" for an empty id), ";", the time of day as hh:mm:ss.zzz, ";", the
// date as dd.MM.yyyy, then CR LF; UTF-8. Files from both can be merged and
// read by the same tools.
class LapExportLine
{
public:
    static QByteArray format(const QByteArray &tagId, const QDateTime &detectionTime);
};

#endif // LAPEXPORTLINE_H
