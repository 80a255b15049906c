#include "raceresultspdfwriter.h"

#include "raceresulttexts.h"
#include "racesplittable.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace {

constexpr int Resolution = 300;
constexpr int CellPadding = 4;
// Rows laid out in one document: a few pages' worth. One document for a
// whole large field stops placing rows after some thousand pages.
constexpr int ChunkRows = 400;

const QString RightAligned = QStringLiteral(" align=\"right\"");

// A table's columns: the heading and whether the column is right-aligned.
struct Columns
{
    Columns(bool withCategory, const RaceResultTexts::Extras &extras, const RaceSplitTable &splits)
        : withCategory(withCategory)
        , extras(extras)
        , splits(splits)
    {
        heads << QStringLiteral("Rank") << QStringLiteral("Bib") << QStringLiteral("Name");
        right << true << true << false;
        if (withCategory) {
            heads << QStringLiteral("Category");
            right << false;
        }
        if (extras.wave) {
            heads << QStringLiteral("Wave");
            right << false;
        }
        heads << QStringLiteral("Laps") << QStringLiteral("Total");
        right << true << true;
        if (extras.net) {
            heads << QStringLiteral("Net");
            right << true;
        }
        heads << QStringLiteral("Best lap") << QStringLiteral("Last lap") << QStringLiteral("Gap");
        right << true << true << true;
        for (const QString &point : splits.points()) {
            heads << point;
            right << true;
        }
        heads << QStringLiteral("Flags");
        right << false;
        if (extras.notes()) {
            heads << QStringLiteral("Notes");
            right << false;
        }
    }

    QStringList cells(const RaceResultRow &row) const
    {
        return RaceResultTexts::cells(row, withCategory, extras, splits);
    }

    bool withCategory;
    RaceResultTexts::Extras extras;
    const RaceSplitTable &splits;
    QStringList heads;
    QVector<bool> right;
};

// The rows from `from` to `to` (not included) as a table, then `after`.
QString table(const QVector<RaceResultRow> &rows, int from, int to, const Columns &columns,
              const QVector<RaceResultRow> &after = QVector<RaceResultRow>())
{
    QString html = QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"%1\" border=\"0\">"
                                  "<thead><tr bgcolor=\"#d8d8d8\">")
                       .arg(CellPadding);
    for (int c = 0; c < columns.heads.size(); ++c) {
        html += QStringLiteral("<th align=\"%1\">%2</th>")
                    .arg(columns.right.at(c) ? QStringLiteral("right") : QStringLiteral("left"),
                         columns.heads.at(c).toHtmlEscaped());
    }
    html += QStringLiteral("</tr></thead>");
    auto addRow = [&](const RaceResultRow &row) {
        // Unshaded: where a table breaks, the layout stretches the last
        // row's shade down to the foot of the page.
        html += QStringLiteral("<tr>");
        const QStringList cells = columns.cells(row);
        for (int c = 0; c < cells.size(); ++c) {
            html += QStringLiteral("<td%1>%2</td>")
                        .arg(columns.right.at(c) ? RightAligned : QString(), cells.at(c).toHtmlEscaped());
        }
        html += QStringLiteral("</tr>");
    };
    for (int r = from; r < to; ++r)
        addRow(rows.at(r));
    for (const RaceResultRow &row : after)
        addRow(row);
    return html + QStringLiteral("</table>");
}

// One table of the file with what stands above it on its first page.
struct Section
{
    QString heading;
    QVector<RaceResultRow> rows;
    bool withCategory = false;
};

QTextTable *tableOf(const QTextDocument &document)
{
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    }
    return nullptr;
}

// Lays the file out table by table and chunk by chunk, every document
// against the writer so that fonts measure as they print.
//
// A table's columns are as wide as its widest cells make them. So that
// they stand alike on every page, whatever rows a chunk holds, each chunk
// has the table's widest rows laid out after its own, on a part of the
// page that is never painted.
class Pages
{
public:
    // A chunk laid out, how many of its pages are final, and where in the
    // document painting stops (the widest rows begin below it).
    using PagesFunction = std::function<void(QTextDocument &document, int pages, qreal endY)>;

    Pages(QPaintDevice *device, const QFont &font, const QSizeF &pageSize, const RaceResultTexts::Extras &extras,
          const RaceSplitTable &splits)
        : m_device(device)
        , m_font(font)
        , m_pageSize(pageSize)
        , m_extras(extras)
        , m_splits(splits)
    {
    }

    void layOut(const QVector<Section> &sections, const PagesFunction &onPages)
    {
        for (const Section &section : sections)
            layOut(section, onPages);
    }

private:
    std::unique_ptr<QTextDocument> document(const QString &html) const
    {
        auto document = std::make_unique<QTextDocument>();
        document->documentLayout()->setPaintDevice(m_device);
        document->setDefaultFont(m_font);
        document->setDocumentMargin(0);
        // A column head broken inside its word ("Categor|y") reads badly.
        document->setDefaultStyleSheet(QStringLiteral("th { white-space: nowrap; }"));
        // The page first: the text is laid out once, for it.
        document->setPageSize(m_pageSize);
        document->setHtml(html);
        return document;
    }

    // For each column the row with its widest text, each row once.
    QVector<RaceResultRow> widestRows(const Section &section, const Columns &columns) const
    {
        const QFontMetricsF metrics(m_font, m_device);
        QVector<qreal> widest(columns.heads.size(), -1);
        QVector<int> widestRow(columns.heads.size(), -1);
        for (int r = 0; r < section.rows.size(); ++r) {
            const QStringList cells = columns.cells(section.rows.at(r));
            for (int c = 0; c < cells.size(); ++c) {
                const qreal width = metrics.horizontalAdvance(cells.at(c));
                if (width > widest.at(c)) {
                    widest[c] = width;
                    widestRow[c] = r;
                }
            }
        }
        std::sort(widestRow.begin(), widestRow.end());
        widestRow.erase(std::unique(widestRow.begin(), widestRow.end()), widestRow.end());
        QVector<RaceResultRow> rows;
        for (int r : qAsConst(widestRow)) {
            if (r >= 0)
                rows << section.rows.at(r);
        }
        return rows;
    }

    // Where the text of a row's first cell begins; row 0 is the head.
    static qreal rowTextTop(const QTextDocument &document, const QTextTable &table, int row)
    {
        const QTextBlock block = table.cellAt(row, 0).firstCursorPosition().block();
        return document.documentLayout()->blockBoundingRect(block).top();
    }

    int pageOf(qreal y) const { return int(y / m_pageSize.height()); }

    // The first of the rows (after the head) that begins on `page`;
    // rowCount when none does.
    int firstRowOn(const QTextDocument &document, const QTextTable &table, int page, int rowCount) const
    {
        int low = 0, high = rowCount;
        while (low < high) {
            const int mid = (low + high) / 2;
            if (pageOf(rowTextTop(document, table, mid + 1)) >= page)
                high = mid;
            else
                low = mid + 1;
        }
        return low;
    }

    void layOut(const Section &section, const PagesFunction &onPages)
    {
        const Columns columns(section.withCategory, m_extras, m_splits);
        const QVector<RaceResultRow> widest = widestRows(section, columns);
        const int rowCount = section.rows.size();
        int from = 0;
        int chunkRows = ChunkRows;
        bool first = true;
        for (;;) {
            const int to = int(qMin<qint64>(rowCount, qint64(from) + chunkRows));
            const int rows = to - from;
            const auto laidOut =
                document(QStringLiteral("<html><body>%1%2</body></html>")
                             .arg(first ? section.heading : QString(), table(section.rows, from, to, columns, widest)));
            const QTextTable *t = tableOf(*laidOut);
            if (!t) {
                onPages(*laidOut, laidOut->pageCount(), std::numeric_limits<qreal>::max());
                return;
            }
            const int lastPage = rows > 0 ? pageOf(rowTextTop(*laidOut, *t, rows)) : 0;
            if (to == rowCount) {
                // Up to the widest rows, less a line of the cell padding they
                // begin with, so that none of them is drawn.
                qreal endY = std::numeric_limits<qreal>::max();
                if (!widest.isEmpty()) {
                    const qreal padding = laidOut->documentLayout()
                                              ->blockBoundingRect(t->cellAt(0, 0).firstCursorPosition().block())
                                              .left();
                    endY = rowTextTop(*laidOut, *t, rows + 1) - padding - 1;
                }
                onPages(*laidOut, lastPage + 1, endY);
                return;
            }
            // The chunk's last page may have room yet: the next chunk begins
            // with the rows on it and fills it.
            if (lastPage == 0) {
                chunkRows *= 2;
                continue;
            }
            onPages(*laidOut, lastPage, std::numeric_limits<qreal>::max());
            from += firstRowOn(*laidOut, *t, lastPage, rows);
            first = false;
        }
    }

    QPaintDevice *m_device;
    QFont m_font;
    QSizeF m_pageSize;
    RaceResultTexts::Extras m_extras;
    const RaceSplitTable &m_splits;
};

} // namespace

QString RaceResultsPdfWriter::shownTitle() const
{
    return m_hasInfo && !m_info.title.isEmpty() ? m_info.title : m_title;
}

QString RaceResultsPdfWriter::head() const
{
    QString html = QStringLiteral("<h1>%1</h1>").arg(shownTitle().toHtmlEscaped());
    if (m_hasInfo) {
        for (const QString &line : m_info.lines())
            html += QStringLiteral("<p>%1</p>").arg(line.toHtmlEscaped());
    } else if (m_raceStart.isValid()) {
        html += QStringLiteral("<p>Race start: %1</p>")
                    .arg(m_raceStart.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    }
    return html;
}

QString RaceResultsPdfWriter::html(const RaceResultTables &results) const
{
    QString html = QStringLiteral("<html><body>") + head();
    // Taken once: every rider is in the overall table and again in a category's.
    const QVector<RaceResultRow> &overall = results.overall;
    const RaceSplitTable splits(m_course, overall);
    // From the overall table, so that every table has the same columns.
    const RaceResultTexts::Extras extras = RaceResultTexts::Extras::of(overall);
    html += QStringLiteral("<h2>Overall</h2>") + table(overall, 0, overall.size(), Columns(true, extras, splits));
    const Columns categoryColumns(false, extras, splits);
    for (int c = 0; c < results.categories.size(); ++c) {
        html += QStringLiteral("<h2 style=\"page-break-before: always\">%1</h2>")
                    .arg(results.categories.at(c).toHtmlEscaped());
        const QVector<RaceResultRow> rows = results.categoryTables.value(c);
        html += table(rows, 0, rows.size(), categoryColumns);
    }
    return html + QStringLiteral("</body></html>");
}

bool RaceResultsPdfWriter::write(const RaceResultTables &results, const QString &path)
{
    m_error.clear();
    m_pageCount = 0;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setResolution(Resolution);
        writer.setTitle(shownTitle());
        writer.setCreator(QStringLiteral("Zirkulo"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 15, 15, 12), QPageLayout::Millimeter));
        if (!paint(results, &writer, Resolution)) {
            m_error = QStringLiteral("%1: %2").arg(path, m_error);
            return false;
        }
    }
    if (!file.commit()) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        m_pageCount = 0;
        return false;
    }
    return true;
}

bool RaceResultsPdfWriter::print(const RaceResultTables &results, QPagedPaintDevice *printer)
{
    m_error.clear();
    m_pageCount = 0;
    printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 12),
                                       QPageLayout::Millimeter));
    return paint(results, printer, printer->logicalDpiY());
}

bool RaceResultsPdfWriter::paint(const RaceResultTables &results, QPagedPaintDevice *device, int resolution)
{
    // The document html() gives, table by table: each starts a page.
    QVector<Section> sections;
    Section overall;
    overall.heading = head() + QStringLiteral("<h2>Overall</h2>");
    overall.rows = results.overall;
    overall.withCategory = true;
    sections << overall;
    for (int c = 0; c < results.categories.size(); ++c) {
        Section section;
        section.heading = QStringLiteral("<h2>%1</h2>").arg(results.categories.at(c).toHtmlEscaped());
        section.rows = results.categoryTables.value(c);
        sections << section;
    }
    // Taken once: every rider is in the overall table and again in a category's.
    const RaceSplitTable splits(m_course, overall.rows);
    const RaceResultTexts::Extras extras = RaceResultTexts::Extras::of(overall.rows);

    const QRect paintRect = device->pageLayout().paintRectPixels(resolution);
    const qreal footerHeight = resolution * 0.35; // inches: a line of small text and some air
    const QSizeF pageSize(paintRect.width(), paintRect.height() - footerHeight);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(9);
    Pages pages(device, font, pageSize, extras, splits);
    // Each page ends with "of N": the pages are counted first, by the
    // same layout that then paints them.
    int total = 0;
    pages.layOut(sections, [&total](QTextDocument &, int count, qreal) { total += count; });

    QPainter painter;
    if (!painter.begin(device)) {
        m_error = QStringLiteral("the pages cannot be started");
        return false;
    }
    QFont footerFont = font;
    footerFont.setPointSizeF(8);
    int painted = 0;
    pages.layOut(sections, [&](QTextDocument &document, int count, qreal endY) {
        for (int page = 0; page < count; ++page) {
            if (painted > 0)
                device->newPage();
            const qreal top = page * pageSize.height();
            const qreal height = qMin(pageSize.height(), endY - top);
            painter.save();
            painter.translate(0, -top);
            if (height > 0)
                document.drawContents(&painter, QRectF(0, top, pageSize.width(), height));
            painter.restore();

            painter.setFont(footerFont);
            const QRectF footer(0, pageSize.height() + footerHeight / 3, pageSize.width(), footerHeight * 2 / 3);
            painter.drawText(footer, Qt::AlignLeft | Qt::AlignBottom, shownTitle());
            painter.drawText(footer, Qt::AlignRight | Qt::AlignBottom,
                             QStringLiteral("Page %1 of %2").arg(painted + 1).arg(total));
            ++painted;
        }
    });
    painter.end();
    if (painted != total) {
        m_error = QStringLiteral("%1 pages laid out, %2 painted").arg(total).arg(painted);
        return false;
    }
    m_pageCount = painted;
    return true;
}
