#ifndef RACERESULTSPDFWRITER_H
#define RACERESULTSPDFWRITER_H

#include "raceresultsinfo.h"
#include "raceresulttables.h"

#include <QDateTime>
#include <QString>

class QPagedPaintDevice;
class RaceCourse;

// The results as a printable PDF (A4 portrait): a title and the race's start
// date and time (with an info: the organiser's line, the race's and the
// waves' starts, the race's length), the overall table, then each category's table on a page of
// its own. Tables repeat their header on every page they run onto; every
// page ends with the title and "Page n of N". With a course that has split
// points, each table has a column per split point before the flags: the
// rider's latest split time there, as in the CSV.
//
// Laid out with QTextDocument, which needs a QGuiApplication for its fonts,
// a few pages at a time: one document for a whole large field stops placing
// rows after some thousand pages. The columns are those the table's widest
// rows give it, on every page alike.
class RaceResultsPdfWriter
{
public:
    void setTitle(const QString &title) { m_title = title; }
    QString title() const { return m_title; }
    // Shown under the title, in local time; not shown when invalid.
    void setRaceStart(const QDateTime &start) { m_raceStart = start; }
    QDateTime raceStart() const { return m_raceStart; }
    // The lines under the title instead of the race's start alone (the
    // organiser's, the start times, the length), and the title where the
    // info names one.
    void setInfo(const RaceResultsInfo &info)
    {
        m_info = info;
        m_hasInfo = true;
    }
    // Not owned; must outlive the writer's use of it. Null: no split columns.
    void setCourse(const RaceCourse *course) { m_course = course; }
    const RaceCourse *course() const { return m_course; }

    // The document's text as HTML, the page breaks included, for printing
    // a field of a size one document holds.
    QString html(const RaceResultTables &results) const;

    // The whole file or nothing, as the CSV writer does.
    bool write(const RaceResultTables &results, const QString &path);
    // The same pages onto a printer or any paged device (A4 portrait, as
    // the file), page by page like the file, so that a large field prints
    // whole.
    bool print(const RaceResultTables &results, QPagedPaintDevice *printer);
    QString errorString() const { return m_error; }
    // Pages of the file written last.
    int pageCount() const { return m_pageCount; }

private:
    // The info's title where it names one, else title().
    QString shownTitle() const;
    // The title and the lines under it, as HTML.
    QString head() const;
    bool paint(const RaceResultTables &results, QPagedPaintDevice *device, int resolution);

    QString m_title = QStringLiteral("Results");
    QDateTime m_raceStart;
    RaceResultsInfo m_info;
    bool m_hasInfo = false;
    const RaceCourse *m_course = nullptr;
    QString m_error;
    int m_pageCount = 0;
};

#endif // RACERESULTSPDFWRITER_H
