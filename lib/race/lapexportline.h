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

// Many lines in a row, each the bytes LapExportLine::format() gives for
// QDateTime::fromMSecsSinceEpoch(atMs), the local time. Asking the system
// for a local time looks at the time zone's file every time, which was
// most of what a replay spent in the system; the offset from UTC changes
// only at the zone's transitions, so it is asked for at the two ends of
// each hour (UTC) that lines fall in. Equal, there is no change in that
// hour and its lines take the offset; not equal, a change (summer time)
// lies within it and its lines are converted one by one.
class LapExportLineFormatter
{
public:
    void append(QByteArray &out, const QByteArray &tagId, qint64 atMs);
    QByteArray format(const QByteArray &tagId, qint64 atMs);

private:
    bool offsetAt(qint64 atMs, qint64 *offsetMs);

    qint64 m_hour = -1; // the hour (ms since the epoch / 3,600,000) asked for last
    bool m_steady = false; // the offset does not change within it
    qint64 m_offsetMs = 0;
};

#endif // LAPEXPORTLINE_H
