/*
 * Holds the results table shown by the views and merges each new set of results into it in place.
 * setRows() first brings the split columns in line with the course, then removes, appends and
 * reorders rows until the keys match the incoming ones, and only then compares and announces
 * cells. m_rowOfKey mirrors the order of m_rows and has to be rebuilt by reindex() whenever that
 * order changes. m_splits keeps the split times by rider key, so they need no moving when riders
 * change places. data() answers from these stored values and does not ask the course.
 */
#include "raceresultsmodel.h"

#include "racecourse.h"
#include "raceresults.h"

#include <QColor>
#include <QFont>
#include <QStringList>

#include <limits>

namespace {

// Stands for "no value" in the sort keys: as the largest number it comes after every real one in
// ascending order.
constexpr qint64 Last = std::numeric_limits<qint64>::max();

bool isNumeric(int column)
{
    switch (column) {
    case RaceResultsModel::Rank:
    case RaceResultsModel::Laps:
    case RaceResultsModel::LastLap:
    case RaceResultsModel::BestLap:
    case RaceResultsModel::Total:
    case RaceResultsModel::Gap:
        return true;
    default:
        // The split columns after the fixed ones are times.
        return column >= RaceResultsModel::ColumnCount;
    }
}

qint64 timeKey(qint64 ms)
{
    return ms < 0 ? Last : ms;
}

// One string that orders bibs as the results list riders: numeric bibs by
// their number before all others, then by the bib's text, then by key. The
// number is shifted into the unsigned range so that negative bibs keep
// their order when written with a fixed width.
QString bibKey(const RaceResultRow &row)
{
    // The separator sorts below any printable character, so a bib comes before a longer one that
    // begins with it: "A" before "AB".
    const QChar separator(0x1);
    bool numeric = false;
    // A bib with letters, or with a number too large for 64 bits, fails here and is ordered as
    // text.
    const qlonglong number = row.bib.toLongLong(&numeric);
    QString key;
    if (numeric) {
        // Flipping the top bit maps the signed range onto the unsigned one in order: -1 becomes
        // 9223372036854775807 and 0 becomes 9223372036854775808. Twenty digits hold the largest
        // unsigned value, so comparing the strings compares the numbers.
        const quint64 shifted = quint64(number) ^ (quint64(1) << 63);
        key = QLatin1Char('0') + QStringLiteral("%1").arg(shifted, 20, 10, QLatin1Char('0'));
    } else {
        // The leading 1 places text bibs after the numeric ones, which begin with 0.
        key = QStringLiteral("1");
    }
    return key + row.bib + separator + row.key;
}

// A leader first, then gaps in time, then gaps in laps, then riders
// without a gap because they have no counted passage.
qint64 gapKey(const RaceResultRow &row)
{
    switch (row.gap) {
    case RaceResultRow::GapInTime:
        return row.gapMs;
    case RaceResultRow::GapInLaps:
        // One lap weighs 2^40 ms, about 34 years, so a gap of one lap sorts after any realistic
        // gap in time, and two laps after one.
        return (qint64(row.gapLaps) << 40);
    case RaceResultRow::NoGap:
        break;
    }
    return row.rank > 0 ? std::numeric_limits<qint64>::min() : Last;
}

} // namespace

RaceResultsModel::RaceResultsModel(QObject *parent) : QAbstractTableModel(parent) {}

void RaceResultsModel::setRows(const QVector<RaceResultRow> &given)
{
    // Has to come first: splitsOf() sizes its answer by m_splitPoints, so the columns must be
    // settled before any split is read.
    syncSplitColumns();
    QVector<RaceResultRow> rows;
    rows.reserve(given.size());
    QHash<QString, int> incoming;
    incoming.reserve(given.size());
    for (const RaceResultRow &row : given) {
        // Each key may have one row only. A second one would break the match between key and row
        // number that the steps below build on.
        if (incoming.contains(row.key))
            continue;
        incoming.insert(row.key, rows.size());
        rows.append(row);
    }
    // The order of these three matters. Removing leaves only keys that are still wanted, appending
    // adds the missing ones, and reorder() can then rely on both lists holding the same keys.
    // Afterwards row n of m_rows and row n of the new rows are the same rider, which the
    // comparison below needs.
    removeGone(incoming);
    appendNew(rows);
    reorder(rows, incoming);

    // One announcement for every cell that changed: a mass passage changes
    // the ranks of thousands of riders, and a view (or a proxy) handles one
    // change of a range far faster than a change per row.
    int firstRow = -1;
    int lastRow = -1;
    // Starts beyond the last column, so that the first changed cell always lowers it.
    int firstColumn = columnCount();
    int lastColumn = -1;
    for (int row = 0; row < m_rows.size(); ++row) {
        const RaceResultRow &updated = rows.at(row);
        const RaceResultRow &old = m_rows.at(row);
        int firstChanged = -1;
        int lastChanged = -1;
        // Marks colour, slant and explain every cell of the row.
        const bool marksChanged = old.unknown != updated.unknown || old.suspect != updated.suspect;
        if (!marksChanged) {
            for (int column = 0; column < ColumnCount; ++column) {
                if (!cellDiffers(old, updated, column))
                    continue;
                if (firstChanged < 0)
                    firstChanged = column;
                lastChanged = column;
            }
        }
        // Called even when the marks changed and the range is overwritten below, because it also
        // stores the new split times.
        takeSplits(updated.key, &firstChanged, &lastChanged);
        if (marksChanged) {
            firstChanged = 0;
            lastChanged = columnCount() - 1;
        }
        // Fields no column shows are taken over silently, for rowAt().
        m_rows[row] = updated;
        if (firstChanged < 0)
            continue;
        if (firstRow < 0)
            firstRow = row;
        lastRow = row;
        // The announced range is the rectangle around all changes: a change in row 2, column 0 and
        // one in row 7, column 5 announce rows 2 to 7 with columns 0 to 5, unchanged cells
        // included.
        firstColumn = qMin(firstColumn, firstChanged);
        lastColumn = qMax(lastColumn, lastChanged);
    }
    // Sent after the loop, when every row already holds its new values, since views read them back
    // during the signal.
    if (firstRow >= 0)
        emit dataChanged(index(firstRow, firstColumn), index(lastRow, lastColumn));
}

void RaceResultsModel::removeGone(const QHash<QString, int> &incoming)
{
    // In runs from the bottom so that earlier rows keep their numbers
    // while later ones go.
    int last = m_rows.size() - 1;
    // With rows A B C D E and B, C and E gone, the first pass removes row 4 and the next removes
    // rows 1 to 2 in one step.
    while (last >= 0) {
        if (incoming.contains(m_rows.at(last).key)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !incoming.contains(m_rows.at(first - 1).key))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        // The splits go first, while the keys can still be read from m_rows.
        for (int row = first; row <= last; ++row)
            m_splits.remove(m_rows.at(row).key);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
    // appendNew() looks riders up in m_rowOfKey next, so the removed keys must be out of it by
    // then.
    reindex();
}

void RaceResultsModel::appendNew(const QVector<RaceResultRow> &rows)
{
    QVector<RaceResultRow> added;
    for (const RaceResultRow &row : rows) {
        // Relies on setRows() having dropped repeated keys: a new key given twice would be added
        // twice.
        if (!m_rowOfKey.contains(row.key))
            added.append(row);
    }
    if (added.isEmpty())
        return;
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + added.size() - 1);
    // New riders get their splits together with their row, so takeSplits() finds nothing changed
    // for them in the same update.
    for (const RaceResultRow &row : qAsConst(added))
        m_splits.insert(row.key, splitsOf(row.key));
    m_rows += added;
    // Done before endInsertRows(), so that a slot called by it already finds the new riders by
    // key.
    reindex();
    endInsertRows();
}

void RaceResultsModel::reorder(const QVector<RaceResultRow> &rows, const QHash<QString, int> &rowOfKey)
{
    // Here the model holds exactly the incoming keys, maybe in another order.
    bool same = true;
    // Both lists have the same length here, which makes the access by the same row number valid.
    for (int row = 0; row < m_rows.size() && same; ++row)
        same = m_rows.at(row).key == rows.at(row).key;
    if (same)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read only after layoutAboutToBeChanged(), because views and proxies may create persistent
    // indexes in answer to that signal.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // Each index keeps its column and takes its rider's new row: a selected rider in row 3 whose
    // key comes first in the new order ends up selected in row 0.
    for (const QModelIndex &old : from)
        to.append(index(rowOfKey.value(m_rows.at(old.row()).key), old.column()));
    // The old values move with their keys: the cells are compared with the
    // new ones afterwards, in their new places.
    QVector<RaceResultRow> moved(m_rows.size());
    for (const RaceResultRow &row : qAsConst(m_rows))
        moved[rowOfKey.value(row.key)] = row;
    m_rows = moved;
    reindex();
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// The course stays set, and its split columns with it. The reset covers the change of rows and
// columns in one step.
void RaceResultsModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_rowOfKey.clear();
    m_splits.clear();
    m_splitPoints = m_course ? m_course->splitPoints() : QStringList();
    endResetModel();
}

// Can be called again with the same course to take over its newer split times without new results.
// With null the split columns go away.
void RaceResultsModel::setCourse(const RaceCourse *course)
{
    m_course = course;
    syncSplitColumns();
    for (int row = 0; row < m_rows.size(); ++row) {
        int firstChanged = -1;
        int lastChanged = -1;
        takeSplits(m_rows.at(row).key, &firstChanged, &lastChanged);
        if (firstChanged >= 0)
            emit dataChanged(index(row, firstChanged), index(row, lastChanged));
    }
}

void RaceResultsModel::syncSplitColumns()
{
    const QStringList points = m_course ? m_course->splitPoints() : QStringList();
    if (points == m_splitPoints)
        return;
    // A course only ever adds split points; anything else is another
    // course, whose columns replace the old ones.
    if (points.mid(0, m_splitPoints.size()) != m_splitPoints && !m_splitPoints.isEmpty()) {
        beginRemoveColumns(QModelIndex(), ColumnCount, ColumnCount + m_splitPoints.size() - 1);
        m_splitPoints.clear();
        // Split times are stored by position, so under another course's columns the old ones would
        // belong to the wrong points.
        m_splits.clear();
        endRemoveColumns();
    }
    if (points.size() > m_splitPoints.size()) {
        // ColumnCount is 9, so a third split point is inserted as column 11.
        beginInsertColumns(QModelIndex(), ColumnCount + m_splitPoints.size(), ColumnCount + points.size() - 1);
        m_splitPoints = points;
        endInsertColumns();
    }
}

QVector<qint64> RaceResultsModel::splitsOf(const QString &key) const
{
    const QVector<qint64> course = m_course ? m_course->latestSplits(key) : QVector<qint64>();
    // Points the course gained since the columns were laid out wait for
    // the next sync.
    QVector<qint64> latest(m_splitPoints.size(), -1);
    // Stops at the shorter of the two lists; columns the course gives no value for keep -1.
    for (int i = 0; i < latest.size() && i < course.size(); ++i)
        latest[i] = course.at(i);
    return latest;
}

qint64 RaceResultsModel::splitAt(const QString &key, int splitIndex) const
{
    const auto found = m_splits.constFind(key);
    // The stored list may be missing, or shorter than the columns when a split point was just
    // added. Both read as "no split", so takeSplits() sees a first time there as a change.
    if (found == m_splits.constEnd() || splitIndex < 0 || splitIndex >= found->size())
        return -1;
    return found->at(splitIndex);
}

void RaceResultsModel::takeSplits(const QString &key, int *firstChanged, int *lastChanged)
{
    const QVector<qint64> latest = splitsOf(key);
    for (int i = 0; i < latest.size(); ++i) {
        if (latest.at(i) == splitAt(key, i))
            continue;
        // Split columns lie behind the fixed ones, so a first change found among the fixed columns
        // stays the lower end, and any split change moves the upper end.
        if (*firstChanged < 0)
            *firstChanged = ColumnCount + i;
        *lastChanged = ColumnCount + i;
    }
    m_splits.insert(key, latest);
}

QString RaceResultsModel::keyAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).key : QString();
}

int RaceResultsModel::rowOfKey(const QString &key) const
{
    return m_rowOfKey.value(key, -1);
}

RaceResultRow RaceResultsModel::rowAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : RaceResultRow();
}

int RaceResultsModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : m_rows.size();
}

int RaceResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount + m_splitPoints.size();
}

QVariant RaceResultsModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid and out-of-range indexes and those of other models, so the row access
    // below stays within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const RaceResultRow &row = m_rows.at(index.row());
    // Zero or more for a split column, counting from the first one; negative for a fixed column.
    const int split = index.column() - ColumnCount;
    switch (role) {
    case Qt::DisplayRole:
        return split >= 0 ? QVariant(RaceResults::formatTime(splitAt(row.key, split)))
                          : displayOf(row, index.column());
    case SortRole:
        return split >= 0 ? QVariant(timeKey(splitAt(row.key, split))) : sortKeyOf(row, index.column());
    case KeyRole:
        return row.key;
    case Qt::TextAlignmentRole:
        return isNumeric(index.column()) ? int(Qt::AlignRight | Qt::AlignVCenter)
                                         : int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole: {
        QStringList reasons;
        if (row.unknown)
            reasons << tr("Not on the start list");
        // An outage replaces the general hint for suspect laps, so at most one of the two is
        // shown.
        if (row.overOutage)
            reasons << tr("A lap spans a time nobody counted at the line: a passage may be missing");
        if (row.suspect && !row.overOutage)
            reasons << tr("A counted lap may be a rider who never left the line: check it");
        return reasons.isEmpty() ? QVariant() : QVariant(reasons.join(QLatin1Char('\n')));
    }
    case Qt::BackgroundRole:
        return row.suspect ? QVariant(QColor(255, 224, 140)) : QVariant();
    case Qt::ForegroundRole:
        // Dark text on the light mark, whatever the palette's text colour.
        return row.suspect ? QVariant(QColor(Qt::black)) : QVariant();
    case Qt::FontRole:
        if (row.unknown) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant RaceResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers come from the base class, which numbers them from 1.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::TextAlignmentRole)
        return isNumeric(section) ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    if (section >= ColumnCount)
        return m_splitPoints.at(section - ColumnCount);
    switch (section) {
    case Rank:
        return tr("Rank");
    case Bib:
        return tr("Bib");
    case Name:
        return tr("Name");
    case Category:
        return tr("Category");
    case Laps:
        return tr("Laps");
    case LastLap:
        return tr("Last lap");
    case BestLap:
        return tr("Best lap");
    case Total:
        return tr("Total");
    case Gap:
        return tr("Gap");
    }
    return QVariant();
}

QVariant RaceResultsModel::displayOf(const RaceResultRow &row, int column)
{
    switch (column) {
    case Rank:
        return row.rank > 0 ? QString::number(row.rank) : QString();
    case Bib:
        return row.shownBib();
    case Name:
        return row.name;
    case Category:
        return row.category;
    case Laps:
        return QString::number(row.laps);
    case LastLap:
        return RaceResults::formatTime(row.lastLapMs);
    case BestLap:
        return RaceResults::formatTime(row.bestLapMs);
    case Total:
        return RaceResults::formatTime(row.totalMs);
    case Gap:
        return RaceResults::formatGap(row);
    }
    return QVariant();
}

// Every numeric key is a qint64, so the proxy compares values of one type within a column. Name
// and category fall through to their displayed text.
QVariant RaceResultsModel::sortKeyOf(const RaceResultRow &row, int column)
{
    switch (column) {
    case Rank:
        return row.rank > 0 ? qint64(row.rank) : Last;
    case Bib:
        return bibKey(row);
    case Laps:
        return qint64(row.laps);
    case LastLap:
        return timeKey(row.lastLapMs);
    case BestLap:
        return timeKey(row.bestLapMs);
    case Total:
        return timeKey(row.totalMs);
    case Gap:
        return gapKey(row);
    }
    return displayOf(row, column);
}

// Covers the fixed columns only; takeSplits() compares the split times. A fixed column without a
// case here counts as unchanged, so its updates would not be announced.
bool RaceResultsModel::cellDiffers(const RaceResultRow &a, const RaceResultRow &b, int column)
{
    switch (column) {
    case Rank:
        return a.rank != b.rank;
    case Bib:
        return a.bib != b.bib;
    case Name:
        return a.name != b.name;
    case Category:
        return a.category != b.category;
    case Laps:
        return a.laps != b.laps;
    case LastLap:
        return a.lastLapMs != b.lastLapMs;
    case BestLap:
        return a.bestLapMs != b.bestLapMs;
    case Total:
        return a.totalMs != b.totalMs;
    case Gap:
        // The rank decides whether a rider without a gap leads or has no
        // counted passage, which sorts the gap first or last.
        return a.gap != b.gap || a.gapLaps != b.gapLaps || a.gapMs != b.gapMs || (a.rank > 0) != (b.rank > 0);
    }
    return false;
}

// Must follow every change to the rows or their order, or rowOfKey() and appendNew() work with old
// row numbers.
void RaceResultsModel::reindex()
{
    m_rowOfKey.clear();
    m_rowOfKey.reserve(m_rows.size());
    for (int row = 0; row < m_rows.size(); ++row)
        m_rowOfKey.insert(m_rows.at(row).key, row);
}
