/*
 * Builds an Excel workbook from the result tables: a sheet for the overall table and one per
 * category, with the same columns throughout. write() joins a rider's overall and category rows by
 * key, cellsOf() turns the pair into cells in the order of the heads, and Sheet hands them to the
 * library while it gathers the column widths and the first error. The sheets must be filled and
 * finished before the workbook is closed, because only the closed file can be copied to the
 * target. A failure at any step ends in errorString text and a false return.
 */
#include "raceresultsxlsxwriter.h"

#include "qkwoglobal.h"
#include "raceresults.h"
#include "raceresulttexts.h"
#include "racesplittable.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QVector>

#include <xlsxwriter.h>

#include <algorithm>

namespace {

// Also the first name in the list of taken ones, so a category called "overall" gets the sheet
// "overall (2)".
const QString OverallSheet = QStringLiteral("Overall");
// Excel keeps this name for a sheet of its own and refuses a workbook that
// has it.
const QString ReservedSheet = QStringLiteral("History");

// Widths in characters of the default font: room for what the column
// holds, within reason.
constexpr double MinWidth = 5;
// Caps the column's width, not the text in it.
constexpr double MaxWidth = 60;

// At most `units` UTF-16 units, never half a surrogate pair.
QString clipped(const QString &text, int units)
{
    if (text.size() <= units)
        return text;
    int end = units;
    // A high surrogate in last place would lose its other half. With units 3 and "ab" followed by
    // an emoji of two units, the cut falls inside the emoji, so end drops to 2 and "ab" is left.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

// Excel reads "_x0041_" in a cell as the character it encodes; text that
// holds such a sequence itself keeps it by escaping its underscore.
// (Control characters the library escapes in this form itself.)
QString cellText(const QString &text)
{
    static const QRegularExpression encoded(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    QString escaped = text;
    // "_x0041_" becomes "_x005F_x0041_", which Excel reads as an underscore followed by "x0041_",
    // the text as it was typed.
    escaped.replace(encoded, QStringLiteral("_x005F_\\1"));
    // Clipped after the escaping, since each escaped sequence makes the text six units longer.
    return clipped(escaped, RaceResultsXlsxWriter::MaxCellText);
}

// The rider's tags in one cell, separated by spaces. Without tags the text is empty, and so is the
// cell.
QString tagsOf(const RaceResultRow &row)
{
    QStringList tags;
    for (const QByteArray &tag : row.tagIds)
        tags << QkwoGlobal::bytesToString(tag);
    return tags.join(QLatin1Char(' '));
}

// As in the CSV: a gap column is a gap by its name.
QString gapText(const RaceResultRow &row)
{
    QString gap = RaceResults::formatGap(row);
    if (gap.startsWith(QLatin1Char('+')))
        gap.remove(0, 1);
    return gap;
}

// A bib that is a plain number reads back the same as a number; "007" or
// one of more digits than a double holds exactly stays text.
bool isNumericBib(const QString &bib)
{
    // Fifteen digits stay below 2^53, so the number passes through toLongLong() and double
    // unchanged. A lone "0" does not match either and stays text.
    static const QRegularExpression number(QStringLiteral("^[1-9][0-9]{0,14}$"));
    return number.match(bib).hasMatch();
}

// One cell: a number, text, or nothing.
struct Cell
{
    // Empty is a kind of its own so that put() can leave the cell out of the sheet instead of
    // writing an empty string.
    enum Kind { Empty, Number, Text };
    Kind kind = Empty;
    double number = 0;
    QString text;

    static Cell of(const QString &text) { return text.isEmpty() ? Cell() : Cell{Text, 0, text}; }
    // The digits are kept as text too, because put() measures the column's width by them.
    static Cell of(qint64 number) { return Cell{Number, double(number), QString::number(number)}; }
};

// Fills one worksheet: header() first, then row() for each rider, then finish(). The worksheet may
// be null, in which case nothing is written, and the caller has to record that failure itself. The
// worksheet and the format belong to the workbook, so a Sheet must not be used after the workbook
// is closed.
class Sheet
{
public:
    Sheet(lxw_worksheet *sheet, lxw_format *headerFormat)
        : m_sheet(sheet)
        , m_headerFormat(headerFormat)
    {
    }

    void header(const QStringList &heads)
    {
        // put() looks up its column here, so this has to come before any row, and a row must not
        // have more cells than there are heads.
        m_widths.assign(heads.size(), MinWidth);
        for (int c = 0; c < heads.size(); ++c)
            put(0, c, Cell::of(heads.at(c)), m_headerFormat);
    }

    void row(int r, const QVector<Cell> &cells)
    {
        for (int c = 0; c < cells.size(); ++c)
            put(r, c, cells.at(c), nullptr);
        // finish() needs the last row for the filter's range. Without riders it stays 0 and the
        // filter covers the header alone.
        m_rows = std::max(m_rows, r);
    }

    // The header row kept in view and filterable, the columns sized.
    void finish()
    {
        if (!m_sheet)
            return;
        worksheet_freeze_panes(m_sheet, 1, 0);
        const int columns = int(m_widths.size());
        // With 20 riders and 13 columns the range is rows 0 to 20 and columns 0 to 12. The check
        // above keeps columns - 1 from wrapping around in the unsigned column type.
        if (columns > 0)
            keep(worksheet_autofilter(m_sheet, 0, 0, lxw_row_t(m_rows), lxw_col_t(columns - 1)));
        // Set last, as the widths are known only once the cells have been put.
        for (int c = 0; c < columns; ++c)
            keep(worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), m_widths.at(c), nullptr));
    }

    lxw_error error() const { return m_error; }

private:
    void put(int r, int c, const Cell &cell, lxw_format *format)
    {
        if (!m_sheet || cell.kind == Cell::Empty)
            return;
        if (cell.kind == Cell::Number) {
            keep(worksheet_write_number(m_sheet, lxw_row_t(r), lxw_col_t(c), cell.number, format));
        } else {
            const QString text = cellText(cell.text);
            keep(worksheet_write_string(m_sheet, lxw_row_t(r), lxw_col_t(c), text.toUtf8().constData(), format));
        }
        // A little more than the text for the header's filter button.
        const double width = std::min(MaxWidth, cell.text.size() + (r == 0 ? 3.0 : 1.0));
        // The widest cell wins, starting from MinWidth: the head "Bib" asks for 3 + 3 = 6, a name
        // of 20 units raises that to 21, and one of 80 is held at 60.
        m_widths[c] = std::max(m_widths.at(c), width);
    }

    // Keeps the first error, which later calls, successful or not, do not overwrite. Writing goes
    // on after it.
    void keep(lxw_error error)
    {
        if (m_error == LXW_NO_ERROR)
            m_error = error;
    }

    lxw_worksheet *m_sheet;
    lxw_format *m_headerFormat;
    std::vector<double> m_widths;
    int m_rows = 0;
    lxw_error m_error = LXW_NO_ERROR;
};

// One rider's row, in the same order as the heads in write(); a column added, moved or made
// conditional in one place has to be changed in the other. inCategory may be null, which leaves
// the category rank and the category gap empty.
QVector<Cell> cellsOf(const RaceResultRow &overall, const RaceResultRow *inCategory, const RaceSplitTable &splits,
                      const RaceResultTexts::Extras &extras)
{
    // A rank of 0 or less means no place, and shows as an empty cell.
    auto rank = [](int r) { return r > 0 ? Cell::of(qint64(r)) : Cell(); };
    QVector<Cell> cells;
    cells << rank(overall.rank)
          << (isNumericBib(overall.bib) ? Cell::of(overall.bib.toLongLong()) : Cell::of(overall.bib))
          << Cell::of(overall.name) << Cell::of(overall.category)
          << (inCategory ? rank(inCategory->rank) : Cell())
          << (overall.passages > 0 ? Cell::of(qint64(overall.laps)) : Cell())
          << Cell::of(RaceResults::formatTime(overall.totalMs)) << Cell::of(RaceResults::formatTime(overall.bestLapMs))
          << Cell::of(RaceResults::formatTime(overall.lastLapMs)) << Cell::of(gapText(overall))
          << (inCategory ? Cell::of(gapText(*inCategory)) : Cell()) << Cell::of(RaceResultTexts::flags(overall))
          << Cell::of(tagsOf(overall));
    // The columns after these line up only if there are as many values here as points() gave
    // heads.
    for (qint64 split : splits.latest(overall.key))
        cells << Cell::of(RaceResults::formatTime(split));
    // The extras describe the whole overall table, not this row. A rider without a penalty
    // therefore still gets the penalty cells when another has one, and the columns stay in line.
    if (extras.status)
        cells << Cell::of(RaceRiderLaps::statusName(overall.status)) << Cell::of(overall.statusReason);
    if (extras.penalty)
        cells << Cell::of(RaceResultTexts::penaltyTime(overall.penaltyMs))
              << Cell::of(overall.penaltyReasons.join(QStringLiteral("; ")));
    if (extras.net)
        cells << Cell::of(RaceResults::formatTime(overall.netMs));
    if (extras.wave)
        cells << Cell::of(overall.wave);
    return cells;
}

} // namespace

// Makes a name Excel accepts and that is not yet in `taken`. The list is not changed, so the
// caller has to add the result before asking for the next name.
QString RaceResultsXlsxWriter::sheetName(const QString &wanted, const QStringList &taken)
{
    // Characters Excel refuses in a sheet name. Each is replaced by an underscore: "U17/Girls"
    // becomes "U17_Girls".
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    QString name;
    for (const QChar c : wanted) {
        if (forbidden.contains(c))
            name += QLatin1Char('_');
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                 || c.category() == QChar::Separator_Paragraph)
            name += QLatin1Char(' ');
        else
            name += c;
    }
    // Excel refuses an apostrophe at either end of a sheet name. Removing one can bare a space and
    // trimming can bare another apostrophe, so this repeats until nothing changes: "' 'A' '" is "
    // 'A' " after the first pass and "A" after the second.
    auto tidy = [](QString text) {
        for (;;) {
            const QString before = text;
            text = text.trimmed();
            while (text.startsWith(QLatin1Char('\'')))
                text.remove(0, 1);
            while (text.endsWith(QLatin1Char('\'')))
                text.chop(1);
            if (text == before)
                return text;
        }
    };
    name = tidy(name);
    if (name.isEmpty())
        name = QStringLiteral("Category");

    // Compared without regard to case, as Excel takes "Men" and "MEN" for the same sheet name.
    QStringList folded;
    for (const QString &t : taken)
        folded << t.toCaseFolded();
    auto isFree = [&folded](const QString &candidate) {
        return !folded.contains(candidate.toCaseFolded()) && candidate.toCaseFolded() != ReservedSheet.toCaseFolded();
    };
    // Tidied again because the cut may leave a space or an apostrophe at the end.
    const QString whole = tidy(clipped(name, MaxSheetName));
    if (isFree(whole))
        return whole;
    // The suffix's length is taken off before clipping, so that the whole name stays within
    // MaxSheetName even when the number grows a digit: " (9)" takes four units, " (10)" five.
    for (int n = 2;; ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        const QString candidate = tidy(clipped(name, MaxSheetName - suffix.size())) + suffix;
        if (isFree(candidate))
            return candidate;
    }
}

bool RaceResultsXlsxWriter::write(const RaceResultTables &results, const QString &path, const RaceCourse *course)
{
    m_error.clear();
    // Opened first: a folder that cannot take the file is told at once.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // The library writes the workbook to a name of its own choosing; it is
    // made in a scratch folder and copied into the save file, so that the
    // target is replaced whole or not at all.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        m_error = QStringLiteral("%1: no temporary folder for the workbook: %2").arg(path, scratch.errorString());
        file.cancelWriting();
        return false;
    }
    const QString workbookPath = scratch.filePath(QStringLiteral("results.xlsx"));
    // A named variable because options.tmpdir points into its bytes; those of a temporary would be
    // gone before the library reads them.
    QByteArray scratchDir = QFile::encodeName(scratch.path());
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = scratchDir.data();
    lxw_workbook *workbook = workbook_new_opt(QFile::encodeName(workbookPath).constData(), &options);
    if (!workbook) {
        m_error = QStringLiteral("%1: the workbook could not be started").arg(path);
        file.cancelWriting();
        return false;
    }

    // Belongs to the workbook, which frees it on closing; the sheets share it.
    lxw_format *header = workbook_add_format(workbook);
    format_set_bold(header);
    format_set_bottom(header, LXW_BORDER_THIN);

    QStringList heads = {QStringLiteral("Rank"),     QStringLiteral("Bib"),          QStringLiteral("Name"),
                         QStringLiteral("Category"), QStringLiteral("Category rank"), QStringLiteral("Laps"),
                         QStringLiteral("Total time"), QStringLiteral("Best lap"),   QStringLiteral("Last lap"),
                         QStringLiteral("Gap"),      QStringLiteral("Category gap"), QStringLiteral("Flags"),
                         QStringLiteral("Tags")};
    // Taken once: every rider is in the overall sheet and again in a category's.
    const QVector<RaceResultRow> &overall = results.overall;
    const RaceSplitTable splits(course, overall);
    heads += splits.points();
    const RaceResultTexts::Extras extras = RaceResultTexts::Extras::of(overall);
    if (extras.status)
        heads << QStringLiteral("Status") << QStringLiteral("Status reason");
    if (extras.penalty)
        heads << QStringLiteral("Penalty") << QStringLiteral("Penalty reasons");
    if (extras.net)
        heads << QStringLiteral("Net time");
    if (extras.wave)
        heads << QStringLiteral("Wave");

    // By rider key, so that either row can be found from whichever table a sheet lists. Should a
    // key occur twice, the later row wins.
    QHash<QString, RaceResultRow> overallRows;
    QHash<QString, RaceResultRow> categoryRows;
    const QStringList &categories = results.categories;
    QVector<QVector<RaceResultRow>> categoryTables;
    for (const RaceResultRow &row : overall)
        overallRows.insert(row.key, row);
    for (int c = 0; c < categories.size(); ++c) {
        // A category without a table gives an empty one here, and its sheet holds just the header.
        categoryTables << results.categoryTables.value(c);
        for (const RaceResultRow &row : categoryTables.last())
            categoryRows.insert(row.key, row);
    }

    // The first failure over the sheets. It does not stop the work: the remaining sheets are still
    // added and the workbook is closed before it is reported.
    lxw_error error = LXW_NO_ERROR;
    auto addSheet = [&](const QString &name, const QVector<RaceResultRow> &rows) {
        lxw_worksheet *worksheet = workbook_add_worksheet(workbook, name.toUtf8().constData());
        if (!worksheet && error == LXW_NO_ERROR)
            error = LXW_ERROR_SHEETNAME_ALREADY_USED; // the only refusal a sanitized name meets
        Sheet sheet(worksheet, header);
        sheet.header(heads);
        // Row 0 is the header.
        int r = 1;
        for (const RaceResultRow &row : rows) {
            const auto overallRow = overallRows.constFind(row.key);
            const auto categoryRow = categoryRows.constFind(row.key);
            // A rider 12th overall and 3rd in the category shows both ranks on both sheets. One
            // missing from the overall table is shown from the sheet's own row. The pointer into
            // categoryRows holds because the hash is no longer changed.
            sheet.row(r++, cellsOf(overallRow != overallRows.constEnd() ? *overallRow : row,
                                   categoryRow != categoryRows.constEnd() ? &*categoryRow : nullptr, splits,
                                   extras));
        }
        sheet.finish();
        if (error == LXW_NO_ERROR)
            error = sheet.error();
    };

    QStringList names = {OverallSheet};
    addSheet(OverallSheet, overall);
    for (int c = 0; c < categories.size(); ++c) {
        const QString name = sheetName(categories.at(c), names);
        // Added before the next turn, so that of two categories called "U17" the second becomes
        // "U17 (2)".
        names << name;
        addSheet(name, categoryTables.at(c));
    }

    // Closing writes the file and frees the workbook, whatever went before.
    const lxw_error closed = workbook_close(workbook);
    if (error == LXW_NO_ERROR)
        error = closed;
    if (error != LXW_NO_ERROR) {
        m_error = QStringLiteral("%1: the workbook could not be made: %2")
                      .arg(path, QString::fromUtf8(lxw_strerror(error)));
        file.cancelWriting();
        return false;
    }

    QFile made(workbookPath);
    if (!made.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("%1: the workbook made could not be read: %2").arg(path, made.errorString());
        file.cancelWriting();
        return false;
    }
    const QByteArray bytes = made.readAll();
    // readAll() has no error result of its own, so a failed read would otherwise pass for a short
    // workbook.
    if (made.error() != QFileDevice::NoError) {
        m_error = QStringLiteral("%1: the workbook made could not be read: %2").arg(path, made.errorString());
        file.cancelWriting();
        return false;
    }
    // commit() is what puts the file in place at `path`; a short write skips it.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
