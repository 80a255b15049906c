/*
 * Presents a newest-first list of passings as a table and tells attached views the smallest change
 * that leads from the old list to the new one. setPassings() compares the two lists and either
 * slides the rows or resets. Flags are kept apart from the passings, in a hash by passage id, so
 * they stay with their passage however far its row moves. Race start and flags can change on their
 * own, and then only their column is announced as changed.
 */
#include "racepassingsmodel.h"

#include "raceresults.h"

#include <QStringList>

#include <algorithm>

namespace {

bool isNumeric(int column)
{
    return column == RacePassingsModel::Time || column == RacePassingsModel::Lap
        || column == RacePassingsModel::LapTime;
}

} // namespace

RacePassingsModel::RacePassingsModel(QObject *parent) : QAbstractTableModel(parent) {}

void RacePassingsModel::setRaceStart(qint64 ms)
{
    if (ms == m_raceStartMs)
        return;
    m_raceStartMs = ms;
    // An empty model has no last row to name: the index for row -1 would be invalid.
    if (!m_passings.isEmpty())
        emit dataChanged(index(0, Time), index(m_passings.size() - 1, Time));
}

// Works out how many rows are new at the top and how many fell off the bottom, and announces just
// those. Old 5 4 3 and new 7 6 5 4 give top 2 and kept 2: the row of 3 is removed, then two rows
// are inserted above. An unchanged list announces nothing.
void RacePassingsModel::setPassings(const QVector<RacePassing> &newestFirst)
{
    // The new list is the old one below some new passings, perhaps with its
    // oldest cut off: find where the old top went.
    int added = -1;
    if (m_passings.isEmpty()) {
        added = newestFirst.size();
    } else {
        const int top = newestFirst.indexOf(m_passings.first());
        if (top >= 0) {
            const int kept = newestFirst.size() - top;
            // Everything from the old top down must match the old rows one for one. The size check
            // comes first because std::equal takes its length from the new list and would read
            // past the end of a shorter old one; a list that grew at the bottom therefore resets.
            if (kept <= m_passings.size()
                && std::equal(newestFirst.cbegin() + top, newestFirst.cend(), m_passings.cbegin()))
                added = top;
        }
    }
    if (added < 0) {
        beginResetModel();
        m_passings = newestFirst;
        endResetModel();
        return;
    }

    // Removal comes before insertion, so the rows left are exactly the tail of the new list.
    // Assigning the whole list between beginInsertRows() and endInsertRows() then only adds the
    // rows announced.
    const int kept = newestFirst.size() - added;
    if (kept < m_passings.size()) {
        beginRemoveRows(QModelIndex(), kept, m_passings.size() - 1);
        m_passings.resize(kept);
        endRemoveRows();
    }
    if (added > 0) {
        beginInsertRows(QModelIndex(), 0, added - 1);
        m_passings = newestFirst;
        endInsertRows();
    }
}

void RacePassingsModel::setFlags(const QHash<int, QString> &byPassageId)
{
    if (byPassageId == m_flags)
        return;
    m_flags = byPassageId;
    if (!m_passings.isEmpty())
        emit dataChanged(index(0, Flags), index(m_passings.size() - 1, Flags));
}

QString RacePassingsModel::flagsOf(const RacePassage &passage)
{
    QStringList flags;
    if (passage.source == RacePassage::Added)
        flags << tr("manual");
    if (passage.moved)
        flags << tr("corrected");
    if (passage.suspect)
        flags << tr("suspect");
    return flags.join(QStringLiteral(", "));
}

// Indexes the riders by key first, so each passing searches the passages of its own rider only. A
// passing whose rider is not in the list gets no entry, nor does a passage without flags; data()
// shows both as empty text.
QHash<int, QString> RacePassingsModel::flagsOf(const QVector<RaceRiderLaps> &riders,
                                               const QVector<RacePassing> &passings)
{
    QHash<QString, int> riderOfKey;
    for (int i = 0; i < riders.size(); ++i)
        riderOfKey.insert(riders.at(i).key, i);
    QHash<int, QString> flags;
    for (const RacePassing &passing : passings) {
        const int rider = riderOfKey.value(passing.riderKey, -1);
        if (rider < 0)
            continue;
        for (const RacePassage &passage : riders.at(rider).passages) {
            if (passage.id != passing.passageId)
                continue;
            const QString text = flagsOf(passage);
            if (!text.isEmpty())
                flags.insert(passage.id, text);
            break;
        }
    }
    return flags;
}

RacePassing RacePassingsModel::passingAt(int row) const
{
    return row >= 0 && row < m_passings.size() ? m_passings.at(row) : RacePassing();
}

// Passings and flags go together; the race start stays as it was set.
void RacePassingsModel::clear()
{
    beginResetModel();
    m_passings.clear();
    m_flags.clear();
    endResetModel();
}

int RacePassingsModel::rowCount(const QModelIndex &parent) const
{
    // Table rows have no children, so a valid parent counts none.
    return parent.isValid() ? 0 : m_passings.size();
}

int RacePassingsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RacePassingsModel::data(const QModelIndex &index, int role) const
{
    // Turns away indexes that are invalid, out of range or from another model before at() is
    // reached, which requires a row that exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const RacePassing &passing = m_passings.at(index.row());
    if (role == Qt::TextAlignmentRole)
        return isNumeric(index.column()) ? int(Qt::AlignRight | Qt::AlignVCenter)
                                         : int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case Time:
        // Computed on each request from the wall-clock time, which is why setRaceStart() has to
        // announce this column but leaves the passings alone.
        return RaceResults::formatTime(passing.atMs - m_raceStartMs);
    case Bib:
        return passing.shownBib();
    case Name:
        return passing.name;
    case Lap:
        return QString::number(passing.lap);
    case LapTime:
        return RaceResults::formatTime(passing.lapMs);
    case Flags:
        return m_flags.value(passing.passageId);
    }
    return QVariant();
}

QVariant RacePassingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and sections out of range fall back to Qt's default, which numbers them from 1.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Uses the same rule as the cells, so a heading lines up with the values below it.
    if (role == Qt::TextAlignmentRole)
        return isNumeric(section) ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Time:
        return tr("Time");
    case Bib:
        return tr("Bib");
    case Name:
        return tr("Name");
    case Lap:
        return tr("Lap");
    case LapTime:
        return tr("Lap time");
    case Flags:
        return tr("Flags");
    }
    return QVariant();
}
