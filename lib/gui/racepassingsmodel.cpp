#include "racepassingsmodel.h"

#include "raceresults.h"

#include <algorithm>

namespace {

bool isNumeric(int column)
{
    return column == RacePassingsModel::Time || column == RacePassingsModel::Lap
        || column == RacePassingsModel::LapTime;
}

} // namespace

RacePassingsModel::RacePassingsModel(QObject *parent) : QAbstractTableModel(parent) {}

QVector<RacePassing> RacePassingsModel::passingsOf(const QVector<RaceRiderLaps> &riders, int limit)
{
    QVector<RacePassing> passings;
    if (limit <= 0)
        return passings;
    for (const RaceRiderLaps &rider : riders) {
        QVector<RacePassage> counted;
        for (const RacePassage &passage : rider.passages) {
            if (passage.status == RacePassage::Counted)
                counted.append(passage);
        }
        // A moved passage may sit out of time order.
        std::stable_sort(counted.begin(), counted.end(), [](const RacePassage &a, const RacePassage &b) {
            return a.atMs != b.atMs ? a.atMs < b.atMs : a.id < b.id;
        });
        for (int i = 1; i < counted.size(); ++i) {
            RacePassing passing;
            passing.passageId = counted.at(i).id;
            passing.riderKey = rider.key;
            passing.bib = rider.known ? rider.rider.bib : QString();
            passing.name = rider.rider.name;
            passing.atMs = counted.at(i).atMs;
            passing.lap = i;
            passing.lapMs = counted.at(i).atMs - counted.at(i - 1).atMs;
            passings.append(passing);
        }
    }
    std::sort(passings.begin(), passings.end(), [](const RacePassing &a, const RacePassing &b) {
        return a.atMs != b.atMs ? a.atMs > b.atMs : a.passageId > b.passageId;
    });
    if (passings.size() > limit)
        passings.resize(limit);
    return passings;
}

void RacePassingsModel::setRaceStart(qint64 ms)
{
    if (ms == m_raceStartMs)
        return;
    m_raceStartMs = ms;
    if (!m_passings.isEmpty())
        emit dataChanged(index(0, Time), index(m_passings.size() - 1, Time));
}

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

RacePassing RacePassingsModel::passingAt(int row) const
{
    return row >= 0 && row < m_passings.size() ? m_passings.at(row) : RacePassing();
}

void RacePassingsModel::clear()
{
    beginResetModel();
    m_passings.clear();
    endResetModel();
}

int RacePassingsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_passings.size();
}

int RacePassingsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RacePassingsModel::data(const QModelIndex &index, int role) const
{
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
        return RaceResults::formatTime(passing.atMs - m_raceStartMs);
    case Bib:
        // A tag not on the start list has no bib; its key is its id.
        return passing.bib.isEmpty() ? passing.riderKey : passing.bib;
    case Name:
        return passing.name;
    case Lap:
        return QString::number(passing.lap);
    case LapTime:
        return RaceResults::formatTime(passing.lapMs);
    }
    return QVariant();
}

QVariant RacePassingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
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
    }
    return QVariant();
}
