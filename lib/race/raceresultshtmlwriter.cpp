/*
 * Builds a whole HTML page as one string from the result tables and saves it to a path. html()
 * writes the head and the lines under the title, then calls table() for the overall rows and again
 * for each category, sharing one set of split times and extras among these calls. table() takes
 * its headings from columnsOf() and its texts from RaceResultTexts::cells(), and pairs the two by
 * position. Title, info and course have to be set before html() or write() runs.
 */
#include "raceresultshtmlwriter.h"

#include "raceresulttexts.h"
#include "racesplittable.h"

#include <QSaveFile>
#include <QStringList>
#include <QVector>

namespace {

// The live results page's colours and letters (lib/web/resources/
// scoreboard.css) for a page that is read rather than watched: columns
// as wide as their text, names that may wrap, and letters that grow less
// with the screen. On paper black on white, which printers and toner like.
const char Style[] = R"css(
:root {
  --bg: #000;
  --row: #121212;
  --row-alt: #1d1d1d;
  --text: #fff;
  --dim: #b8b8b8;
  --signal: #ffd60a;
  --suspect-bg: #ffe08c;
  --suspect-text: #000;
  color-scheme: dark;
  font-size: clamp(14px, calc(0.5vw + 0.9vh), 24px);
}
* { box-sizing: border-box; }
html, body {
  margin: 0;
  background: var(--bg);
  color: var(--text);
  font-family: "DejaVu Sans", "Helvetica Neue", Arial, sans-serif;
  line-height: 1.25;
}
.bar {
  display: flex;
  flex-wrap: wrap;
  align-items: baseline;
  justify-content: space-between;
  gap: 0.5rem;
  padding: 0.4rem 0.75rem;
  border-bottom: 0.15rem solid var(--signal);
}
h1 {
  margin: 0;
  font-size: 2rem;
  color: var(--signal);
}
.start { margin: 0; color: var(--dim); }
nav { padding: 0.4rem 0.75rem 0; }
nav a { color: var(--signal); margin-right: 1rem; }
section { padding: 0.5rem; }
h2 {
  margin: 0.5rem 0 0.3rem;
  font-size: 0.9rem;
  text-transform: uppercase;
  letter-spacing: 0.08em;
  color: var(--dim);
}
.empty { color: var(--dim); margin: 0.5rem 0; }
table { width: 100%; border-collapse: collapse; }
th, td { padding: 0.25rem 0.4rem; vertical-align: top; }
th {
  font-size: 0.75rem;
  color: var(--dim);
  font-weight: normal;
  text-align: left;
  border-bottom: 0.1rem solid #444;
}
tbody tr:nth-child(odd) { background: var(--row); }
tbody tr:nth-child(even) { background: var(--row-alt); }
.rank, .laps, .total, .best, .last, .gap, .split {
  text-align: right;
  font-variant-numeric: tabular-nums;
  white-space: nowrap;
}
td.bib { font-weight: bold; color: var(--signal); white-space: nowrap; }
tbody tr:first-child td { font-weight: bold; }
tr.unknown .name, tr.unknown .bib { font-style: italic; }
tr.suspect td { background: var(--suspect-bg); color: var(--suspect-text); }
@page { size: A4; margin: 15mm 15mm 12mm; }
@media print {
  /* Else the page's margins print dark. */
  :root { font-size: 9pt; color-scheme: light; }
  html, body { background: #fff; color: #000; }
  .bar { border-bottom-color: #000; padding: 0 0 0.3rem; }
  h1 { color: #000; }
  .start, h2, th { color: #000; }
  nav { display: none; }
  section { padding: 0; }
  section.category { break-before: page; page-break-before: always; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  th { border-bottom-color: #000; }
  tbody tr:nth-child(odd) { background: #fff; }
  tbody tr:nth-child(even) { background: #eee; }
  td.bib { color: #000; }
  tr.suspect td { background: #ddd; color: #000; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)css";

// A table's columns, as the PDF has them: the class that styles each and
// its heading.
struct Column
{
    // Goes into the class attribute unescaped, so it has to be a fixed text from this code. It may
    // name several classes, as "total net" does.
    QString cls;
    // Escaped when written, because the name of a split point can stand here.
    QString head;
};

// The order must match what RaceResultTexts::cells() gives for the same arguments, since table()
// takes the class of cell c from column c. With category, wave and net time but no split points or
// notes, "gap" is column 10 and "flags" column 11; a column added only here would shift the
// classes of all cells after it.
QVector<Column> columnsOf(bool withCategory, const RaceResultTexts::Extras &extras, const RaceSplitTable &splits)
{
    QVector<Column> columns = {{QStringLiteral("rank"), QStringLiteral("#")},
                               {QStringLiteral("bib"), QStringLiteral("Bib")},
                               {QStringLiteral("name"), QStringLiteral("Name")}};
    // Left out of a category's own table, where the heading already names the category.
    if (withCategory)
        columns.append({QStringLiteral("category"), QStringLiteral("Category")});
    if (extras.wave)
        columns.append({QStringLiteral("wave"), QStringLiteral("Wave")});
    columns += {{QStringLiteral("laps"), QStringLiteral("Laps")}, {QStringLiteral("total"), QStringLiteral("Total")}};
    // Set like the total it stands beside.
    if (extras.net)
        columns.append({QStringLiteral("total net"), QStringLiteral("Net")});
    columns += {{QStringLiteral("best"), QStringLiteral("Best lap")},
                {QStringLiteral("last"), QStringLiteral("Last lap")},
                {QStringLiteral("gap"), QStringLiteral("Gap")}};
    for (const QString &point : splits.points())
        columns.append({QStringLiteral("split"), point});
    columns.append({QStringLiteral("flags"), QStringLiteral("Flags")});
    if (extras.notes())
        columns.append({QStringLiteral("notes"), QStringLiteral("Notes")});
    return columns;
}

QString table(const QVector<RaceResultRow> &rows, bool withCategory, const RaceResultTexts::Extras &extras,
              const RaceSplitTable &splits)
{
    // A paragraph replaces the table, so no header row stands above nothing.
    if (rows.isEmpty())
        return QStringLiteral("<p class=\"empty\">No results.</p>\n");
    const QVector<Column> columns = columnsOf(withCategory, extras, splits);
    QString html = QStringLiteral("<table>\n<thead><tr>");
    for (const Column &column : columns) {
        // Both texts go in with one arg() call, which fills the places in a single pass: a split
        // point named "%1" is shown as it is, not filled in again.
        html += QStringLiteral("<th class=\"%1\" scope=\"col\">%2</th>")
                    .arg(column.cls, RaceResultsHtmlWriter::escaped(column.head));
    }
    html += QStringLiteral("</tr></thead>\n<tbody>\n");
    for (const RaceResultRow &row : rows) {
        // The flags, and a rider's status ("dnf"), for a style sheet of the
        // club's own to pick them out.
        QString classes = RaceResultTexts::flags(row);
        // A rider still Racing adds no class, so a row without flags gets a plain row tag. Flags
        // of "suspect" with the status DNF give "suspect dnf", two classes that a style can pick
        // separately.
        if (row.status != RaceRiderLaps::Racing) {
            classes += (classes.isEmpty() ? QString() : QStringLiteral(" "))
                       + RaceRiderLaps::statusName(row.status).toLower();
        }
        html += classes.isEmpty() ? QStringLiteral("<tr>") : QStringLiteral("<tr class=\"%1\">").arg(classes);
        const QStringList cells = RaceResultTexts::cells(row, withCategory, extras, splits);
        for (int c = 0; c < cells.size(); ++c) {
            // One arg() call again, as a name may hold a percent sign and a digit. at() needs a
            // valid index, so there may never be more cells than columns.
            html += QStringLiteral("<td class=\"%1\">%2</td>")
                        .arg(columns.at(c).cls, RaceResultsHtmlWriter::escaped(cells.at(c)));
        }
        html += QStringLiteral("</tr>\n");
    }
    return html + QStringLiteral("</tbody>\n</table>\n");
}

} // namespace

// Reads the input once and writes to a second string, so the ampersands it adds are not escaped
// again. A text must pass through here only once, else a reader would see the entities themselves.
QString RaceResultsHtmlWriter::escaped(const QString &text)
{
    QString out;
    // Leaves an eighth more room than the text needs, 90 characters for a text of 80, so that a
    // few replacements cause no reallocation. A text with more of them still grows as needed.
    out.reserve(text.size() + text.size() / 8);
    // Goes by UTF-16 units. The five characters replaced are ASCII and can't be half of a
    // surrogate pair, so everything else passes through whole.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString RaceResultsHtmlWriter::html(const RaceResultTables &results) const
{
    // An info with an empty title leaves the one from setTitle(), or "Results", in place. The
    // title is escaped here once because the page uses it twice, in the head and as the heading.
    const QString title = escaped(m_hasInfo && !m_info.title.isEmpty() ? m_info.title : m_title);
    // The policy has two openings, both used by the page itself: inline style for the style
    // element and data: for the empty icon. Title and style are filled in by one arg() call, so a
    // title holding "%2" does not pull in the style.
    QString html = QStringLiteral(
                       "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       // Nothing to run and nothing to load, whatever the page holds.
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                       "style-src 'unsafe-inline'; img-src data:\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<meta name=\"generator\" content=\"Zirkulo\">\n"
                       "<title>%1</title>\n"
                       // Else a browser asks the server for an icon.
                       "<link rel=\"icon\" href=\"data:,\">\n"
                       "<style>%2</style>\n</head>\n<body>\n<header class=\"bar\">\n<h1>%1</h1>\n")
                       .arg(title, QString::fromUtf8(Style));
    // Once an info is set, the start from setRaceStart() is not shown, even if the info has no
    // lines.
    if (m_hasInfo) {
        for (const QString &line : m_info.lines())
            html += QStringLiteral("<p class=\"start\">%1</p>\n").arg(escaped(line));
    } else if (m_raceStart.isValid()) {
        html += QStringLiteral("<p class=\"start\">Race start: %1</p>\n")
                    .arg(escaped(m_raceStart.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
    }
    html += QStringLiteral("</header>\n");
    const QStringList &categories = results.categories;
    // Anchors by number: a category's name is no safe id.
    if (!categories.isEmpty()) {
        // Written only where there are categories; a lone overall table has nothing to jump to.
        html += QStringLiteral("<nav><a href=\"#overall\">Overall</a>");
        // The number is filled in before the name, so that nothing in the name is taken for a
        // place to fill. The first category, at index 0, links to #category-1.
        for (int c = 0; c < categories.size(); ++c)
            html += QStringLiteral("<a href=\"#category-%1\">%2</a>").arg(c + 1).arg(escaped(categories.at(c)));
        html += QStringLiteral("</nav>\n");
    }
    // Taken once: every rider is in the overall table and again in a category's.
    const QVector<RaceResultRow> &overall = results.overall;
    const RaceSplitTable splits(m_course, overall);
    // From the overall table, so that every table has the same columns.
    const RaceResultTexts::Extras extras = RaceResultTexts::Extras::of(overall);
    html += QStringLiteral("<main>\n<section class=\"overall\" id=\"overall\">\n<h2>Overall</h2>\n")
            + table(overall, true, extras, splits) + QStringLiteral("</section>\n");
    for (int c = 0; c < categories.size(); ++c) {
        // The id counts from 1 as the links above do; the two have to change together.
        html += QStringLiteral("<section class=\"category\" id=\"category-%1\">\n<h2>%2</h2>\n")
                    .arg(c + 1)
                    .arg(escaped(categories.at(c)));
        // Names and tables belong together by index. value() gives an empty table where there is
        // none at that index, which table() shows as "No results."
        html += table(results.categoryTables.value(c), false, extras, splits) + QStringLiteral("</section>\n");
    }
    return html + QStringLiteral("</main>\n</body>\n</html>\n");
}

bool RaceResultsHtmlWriter::write(const RaceResultTables &results, const QString &path)
{
    m_error.clear();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Encoded as UTF-8 to agree with the charset named in the page's head. The count checked below
    // is therefore in bytes, not characters.
    const QByteArray bytes = html(results).toUtf8();
    // A short write skips commit(), so the target is not replaced. The message is read before
    // cancelWriting(), so that it tells of the step that failed.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
