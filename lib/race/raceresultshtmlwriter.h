#ifndef RACERESULTSHTMLWRITER_H
#define RACERESULTSHTMLWRITER_H

#include "raceresultsinfo.h"
#include "raceresulttables.h"

#include <QDateTime>
#include <QString>

class RaceCourse;

// The results as one HTML page to put on a club's website, send by mail or
// open from a stick: the title and the race's start (with an info: the
// organiser's line, the race's and the waves' starts, the race's length),
// the overall table, then a table per category, in the look of the live
// results page. The page
// stands alone: its style is inline, and it has no script and loads nothing,
// which its content security policy holds it to in a browser as well.
// Printed, it is black on white, tables repeat their header on every page
// and each category starts a page.
//
// Columns as in the PDF; every text from outside (names, bibs, categories,
// split points, the title, the organiser's line, reasons) is escaped.
class RaceResultsHtmlWriter
{
public:
    void setTitle(const QString &title) { m_title = title; }
    QString title() const { return m_title; }
    // Shown under the title, in local time; not shown when invalid.
    void setRaceStart(const QDateTime &start) { m_raceStart = start; }
    QDateTime raceStart() const { return m_raceStart; }
    // The lines under the title instead of the race's start alone, and the
    // title where the info names one.
    void setInfo(const RaceResultsInfo &info)
    {
        m_info = info;
        m_hasInfo = true;
    }
    // Not owned; must outlive the writer's use of it. Null: no split columns.
    void setCourse(const RaceCourse *course) { m_course = course; }
    const RaceCourse *course() const { return m_course; }

    QString html(const RaceResultTables &results) const;
    // Text as HTML text or a quoted attribute value: none of & < > " ' is
    // left to be read as markup.
    static QString escaped(const QString &text);

    // The whole file or nothing, as the CSV writer does. UTF-8.
    bool write(const RaceResultTables &results, const QString &path);
    QString errorString() const { return m_error; }

private:
    QString m_title = QStringLiteral("Results");
    QDateTime m_raceStart;
    RaceResultsInfo m_info;
    bool m_hasInfo = false;
    const RaceCourse *m_course = nullptr;
    QString m_error;
};

#endif // RACERESULTSHTMLWRITER_H
