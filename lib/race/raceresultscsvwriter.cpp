/*
 * Turns result tables into semicolon-separated text, one line per row of the overall table, and
 * saves it to a path. write() calls the format() that takes a course, which builds the split table
 * and hands on to the format() that does the work. Text from outside goes through textField(),
 * which leaves plain quoting to field(). The header and the rows test the same extras in the same
 * order, so an optional column has to be added in both places.
 */
#include "raceresultscsvwriter.h"

#include "qkwoglobal.h"
#include "raceresults.h"
#include "raceresulttexts.h"

#include <QHash>
#include <QSaveFile>
#include <QStringList>

namespace {

// Quotes only a field that holds the separator, a quote or a line break: a;"b" becomes "a;""b""",
// while plain text stays as it is.
QString field(const QString &text)
{
    if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\r'))
        || text.contains(QLatin1Char('\n'))) {
        QString quoted = text;
        // Inner quotes are doubled before the outer ones are added, else the outer ones would be
        // doubled too.
        quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
        return QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    return text;
}

} // namespace

// Names and bibs come from whoever wrote the start list. A spreadsheet would
// run a field starting like a formula, so such text is kept as text with a
// leading apostrophe, the usual guard.
QString RaceResultsCsvWriter::textField(const QString &text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // at(0) needs a character, hence the test for empty first. A guarded field is quoted whatever
    // else it holds, so a leading tab or carriage return stays inside it: =1+1 becomes "'=1+1".
    if (!text.isEmpty() && formulaStarts.contains(text.at(0))) {
        QString guarded = QLatin1Char('\'') + text;
        guarded.replace(QLatin1Char('"'), QLatin1String("\"\""));
        return QLatin1Char('"') + guarded + QLatin1Char('"');
    }
    return field(text);
}

namespace {

// A gap column is a gap by its name: no "+" that a spreadsheet would read as
// the start of a formula.
QString gapField(const RaceResultRow &row)
{
    // "+0:12.3" is written as 0:12.3 and "+1 lap" as 1 lap; an empty gap stays empty.
    QString gap = RaceResults::formatGap(row);
    if (gap.startsWith(QLatin1Char('+')))
        gap.remove(0, 1);
    return gap;
}

QString rankField(int rank)
{
    return rank > 0 ? QString::number(rank) : QString();
}

} // namespace

QByteArray RaceResultsCsvWriter::format(const RaceResultTables &results, const RaceCourse *course)
{
    return format(results, RaceSplitTable(course, results.overall));
}

QByteArray RaceResultsCsvWriter::format(const RaceResultTables &results, const RaceSplitTable &splits)
{
    // Category rows by rider key, so that each overall row finds its category rank and gap without
    // a search through the tables.
    QHash<QString, RaceResultRow> inCategory;
    for (const QVector<RaceResultRow> &table : results.categoryTables) {
        for (const RaceResultRow &row : table)
            inCategory.insert(row.key, row);
    }
    // Decided once from all overall rows, since the header and every line need the same number of
    // fields.
    const RaceResultTexts::Extras extras = RaceResultTexts::Extras::of(results.overall);

    QStringList lines;
    QString header = QStringLiteral("Rank;Bib;Name;Category;Category rank;Laps;Total time;Best lap;Last lap;Gap;"
                                    "Category gap;Flags;Tags");
    for (const QString &point : splits.points())
        header += QLatin1Char(';') + textField(point);
    if (extras.status)
        header += QStringLiteral(";Status;Status reason");
    if (extras.penalty)
        header += QStringLiteral(";Penalty;Penalty reasons");
    if (extras.net)
        header += QStringLiteral(";Net time");
    if (extras.wave)
        header += QStringLiteral(";Wave");
    lines << header;
    for (const RaceResultRow &row : results.overall) {
        // A rider without a category is in no category table. The iterator is then the end and
        // must not be dereferenced, so both category fields test categorised first.
        const auto categoryRow = inCategory.constFind(row.key);
        const bool categorised = categoryRow != inCategory.constEnd();
        QStringList tags;
        for (const QByteArray &tag : row.tagIds)
            tags << QkwoGlobal::bytesToString(tag);
        // These thirteen fields follow the order of the fixed header. Laps stay empty, not 0, for
        // a rider without a passage.
        QStringList fields = {rankField(row.rank),
                                    textField(row.bib),
                                    textField(row.name),
                                    textField(row.category),
                                    categorised ? rankField(categoryRow->rank) : QString(),
                                    row.passages > 0 ? QString::number(row.laps) : QString(),
                                    RaceResults::formatTime(row.totalMs),
                                    RaceResults::formatTime(row.bestLapMs),
                                    RaceResults::formatTime(row.lastLapMs),
                                    gapField(row),
                                    categorised ? gapField(*categoryRow) : QString(),
                                    RaceResultTexts::flags(row),
                                    tags.join(QLatin1Char(' '))};
        for (qint64 split : splits.latest(row.key))
            fields << RaceResults::formatTime(split); // none yet: empty
        if (extras.status)
            fields << RaceRiderLaps::statusName(row.status) << textField(row.statusReason);
        // Signed only for a bonus: the column says it is a penalty.
        if (extras.penalty)
            fields << RaceResultTexts::penaltyTime(row.penaltyMs)
                   << textField(row.penaltyReasons.join(QStringLiteral("; ")));
        if (extras.net)
            fields << RaceResults::formatTime(row.netMs);
        if (extras.wave)
            fields << textField(row.wave);
        lines << fields.join(QLatin1Char(';'));
    }
    // join() puts line ends only between the lines, so the last line gets its own here.
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

bool RaceResultsCsvWriter::write(const RaceResultTables &results, const QString &path, const RaceCourse *course)
{
    m_error.clear();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = format(results, course);
    // The byte count is tested before commit(), because commit() is what replaces the target.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
