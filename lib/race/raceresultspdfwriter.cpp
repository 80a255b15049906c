/*
 * Lays the results out as HTML and prints them page by page into a PDF with a footer. html()
 * builds an overall table and one per category, sharing a single set of split times, and write()
 * gives that HTML to a text document measured against the PDF device. The document's page height
 * leaves room for the footer, which is painted separately because its page count is known only
 * after layout. The output goes through a QSaveFile, so the target is replaced only by the final
 * commit.
 */
#include "raceresultspdfwriter.h"

#include "qkwoglobal.h"
#include "racesplittable.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

namespace {

// Dots per inch. The writer, the paint rectangle and the footer height all use it, so they stay in
// the same unit.
constexpr int Resolution = 300;

// The text is escaped here, so callers pass it plain; a name such as A<B would otherwise be read
// as markup. Both arguments are filled in one pass, so a %1 within the text is left alone.
QString cell(const QString &text, bool right = false)
{
    return QStringLiteral("<td%1>%2</td>")
        .arg(right ? QStringLiteral(" align=\"right\"") : QString(), text.toHtmlEscaped());
}

QString flagsOf(const RaceResultRow &row)
{
    QStringList flags;
    if (row.unknown)
        flags << QStringLiteral("unknown");
    if (row.suspect)
        flags << QStringLiteral("suspect");
    if (row.finished)
        flags << QStringLiteral("finished");
    return flags.join(QLatin1Char(' '));
}

// Header cells and row cells must appear in the same order and under the same conditions, or the
// columns shift. Category tables leave out the category column, as their heading names it.
QString table(const QVector<RaceResultRow> &rows, bool withCategory, const RaceSplitTable &splits)
{
    QString html = QStringLiteral(
        "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"4\" border=\"0\">"
        "<thead><tr bgcolor=\"#d8d8d8\"><th align=\"right\">Rank</th><th align=\"right\">Bib</th>"
        "<th align=\"left\">Name</th>");
    if (withCategory)
        html += QStringLiteral("<th align=\"left\">Category</th>");
    html += QStringLiteral("<th align=\"right\">Laps</th><th align=\"right\">Total</th>"
                           "<th align=\"right\">Best lap</th><th align=\"right\">Last lap</th>"
                           "<th align=\"right\">Gap</th>");
    for (const QString &point : splits.points())
        html += QStringLiteral("<th align=\"right\">%1</th>").arg(point.toHtmlEscaped());
    html += QStringLiteral("<th align=\"left\">Flags</th></tr></thead>");
    for (const RaceResultRow &row : rows) {
        // Unshaded: where a table breaks, the layout stretches the last
        // row's shade down to the foot of the page.
        html += QStringLiteral("<tr>");
        html += cell(row.rank > 0 ? QString::number(row.rank) : QString(), true);
        html += cell(row.bib, true);
        QString name = row.name;
        // A tag that is not on the start list is shown by the ids that were read, or by its key
        // when the row has none.
        if (row.unknown) {
            QStringList tags;
            for (const QByteArray &tag : row.tagIds)
                tags << QkwoGlobal::bytesToString(tag);
            name = QStringLiteral("Unknown tag %1").arg(tags.isEmpty() ? row.key : tags.join(QLatin1Char(' ')));
        }
        html += cell(name);
        if (withCategory)
            html += cell(row.category);
        // Empty for a rider without a counted passage; 0 is for one who has started the first lap.
        html += cell(row.passages > 0 ? QString::number(row.laps) : QString(), true);
        html += cell(RaceResults::formatTime(row.totalMs), true);
        html += cell(RaceResults::formatTime(row.bestLapMs), true);
        html += cell(RaceResults::formatTime(row.lastLapMs), true);
        html += cell(RaceResults::formatGap(row), true);
        for (qint64 split : splits.latest(row.key))
            html += cell(RaceResults::formatTime(split), true); // none yet: empty
        html += cell(flagsOf(row));
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

} // namespace

QString RaceResultsPdfWriter::html(const RaceResults &results) const
{
    QString html = QStringLiteral("<html><body><h1>%1</h1>").arg(m_title.toHtmlEscaped());
    if (m_raceStart.isValid()) {
        html += QStringLiteral("<p>Race start: %1</p>")
                    .arg(m_raceStart.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    }
    // Taken once: every rider is in the overall table and again in a category's.
    const RaceSplitTable splits(m_course, results.overall());
    html += QStringLiteral("<h2>Overall</h2>") + table(results.overall(), true, splits);
    for (const QString &category : results.categories()) {
        // The page break before each heading starts every category on a new page, after the
        // overall table.
        html += QStringLiteral("<h2 style=\"page-break-before: always\">%1</h2>").arg(category.toHtmlEscaped());
        html += table(results.category(category), false, splits);
    }
    return html + QStringLiteral("</body></html>");
}

bool RaceResultsPdfWriter::write(const RaceResults &results, const QString &path)
{
    m_error.clear();
    // Reset first and set again only after the commit, so a failed write leaves a count of 0.
    m_pageCount = 0;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }

    int pages = 0;
    {
        // This block ends the lives of the painter, the document and the writer before the commit.
        // The writer has to finish its output while the file is still open.
        QPdfWriter writer(&file);
        writer.setResolution(Resolution);
        writer.setTitle(m_title);
        writer.setCreator(QStringLiteral("Zirkulo"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 15, 15, 12), QPageLayout::Millimeter));
        // The area inside the margins, in dots; the page size and the footer are measured from it.
        const QRect paintRect = writer.pageLayout().paintRectPixels(Resolution);
        // At 300 dots per inch this is 105 dots.
        const qreal footerHeight = Resolution * 0.35; // inches: a line of small text and some air

        QTextDocument document;
        // Laid out against the writer, so that fonts measure as they print.
        document.documentLayout()->setPaintDevice(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(9);
        document.setDefaultFont(font);
        // The page layout already has margins, so the document adds none of its own.
        document.setDocumentMargin(0);
        document.setHtml(html(results));
        const QSizeF pageSize(paintRect.width(), paintRect.height() - footerHeight);
        document.setPageSize(pageSize);
        // Counting the pages needs the font, the HTML and the page size set before it, since each
        // of them changes where the text breaks.
        pages = document.pageCount();

        QPainter painter;
        if (!painter.begin(&writer)) {
            m_error = QStringLiteral("%1: the PDF cannot be started").arg(path);
            // Leaving without a commit discards the temporary file, so an earlier file at the path
            // stays.
            return false;
        }
        QFont footerFont = font;
        footerFont.setPointSizeF(8);
        for (int page = 0; page < pages; ++page) {
            // The writer begins with a page already open, so a new one is asked for only between
            // pages.
            if (page > 0)
                writer.newPage();
            painter.save();
            // The document is one tall strip of pages. With pages 3000 dots high, index 2 is moved
            // up by 6000 and only the part from 6000 to 9000 is drawn.
            painter.translate(0, -page * pageSize.height());
            document.drawContents(&painter, QRectF(QPointF(0, page * pageSize.height()), pageSize));
            // Undoes the shift, so that the footer is placed from the top of the paper's paint
            // area on every page.
            painter.restore();

            painter.setFont(footerFont);
            // The first third of the footer height stays free as a gap, 35 of 105 dots, and the
            // text sits at the bottom of the other 70.
            const QRectF footer(0, pageSize.height() + footerHeight / 3, pageSize.width(), footerHeight * 2 / 3);
            painter.drawText(footer, Qt::AlignLeft | Qt::AlignBottom, m_title);
            painter.drawText(footer, Qt::AlignRight | Qt::AlignBottom,
                             QStringLiteral("Page %1 of %2").arg(page + 1).arg(pages));
        }
        // Painting must end before the commit, as this is what completes the PDF.
        painter.end();
    }

    if (!file.commit()) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    m_pageCount = pages;
    return true;
}
