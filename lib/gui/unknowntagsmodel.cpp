/*
 * Presents a list of unknown tags as a flat table and refreshes it with as little disturbance to
 * the view as possible. setTags() replaces the list and chooses between a model reset and a change
 * of cells; the other methods only read that list.
 */
#include "unknowntagsmodel.h"

#include <QDateTime>

UnknownTagsModel::UnknownTagsModel(QObject *parent) : QAbstractTableModel(parent)
{
}

void UnknownTagsModel::setTags(const QVector<RaceUnknownTag> &tags)
{
    // Rows count as the same when the keys match in the same order. A, B followed by A, B with new
    // counts only updates cells; B, A or A, B, C resets the model, which loses a view's selection.
    bool sameRows = tags.size() == m_tags.size();
    for (int i = 0; sameRows && i < tags.size(); ++i)
        sameRows = tags.at(i).key == m_tags.at(i).key;
    if (!sameRows) {
        beginResetModel();
        m_tags = tags;
        endResetModel();
        return;
    }
    m_tags = tags;
    // Without rows there is no last index to name, so nothing is emitted.
    if (!m_tags.isEmpty())
        emit dataChanged(index(0, Passages), index(m_tags.size() - 1, LastSeen), {Qt::DisplayRole});
}

RaceUnknownTag UnknownTagsModel::tagAt(int row) const
{
    return row >= 0 && row < m_tags.size() ? m_tags.at(row) : RaceUnknownTag();
}

int UnknownTagsModel::rowOfKey(const QString &key) const
{
    for (int row = 0; row < m_tags.size(); ++row) {
        if (m_tags.at(row).key == key)
            return row;
    }
    // tagAt() answers this value with an empty entry.
    return -1;
}

int UnknownTagsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : m_tags.size();
}

int UnknownTagsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UnknownTagsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_tags.size())
        return QVariant();
    const RaceUnknownTag &tag = m_tags.at(index.row());
    if (role == Qt::TextAlignmentRole)
        return index.column() == Tag ? QVariant() : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case Tag:
        // As the results' bib column names it.
        return tag.key;
    case Passages:
        return tag.passages;
    case LastSeen:
        // A negative time leaves the cell empty; others are shown in local time.
        return tag.lastSeenMs < 0 ? QString()
                                  : QDateTime::fromMSecsSinceEpoch(tag.lastSeenMs).toString(QStringLiteral("HH:mm:ss"));
    default:
        return QVariant();
    }
}

QVariant UnknownTagsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Tag:
        return tr("Tag");
    case Passages:
        return tr("Passages");
    case LastSeen:
        return tr("Last seen");
    default:
        return QVariant();
    }
}
