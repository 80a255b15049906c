#include "tagtableproxy.h"

#include "tag.h"
#include "tagtablemodel.h"

TagTableProxy::TagTableProxy(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

bool TagTableProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // The ids' text is their bytes in hex, so the bytes sort the same, and
    // a table of thousands of tags is sorted without writing an id out per
    // comparison.
    const auto *tags = qobject_cast<const TagTableModel *>(sourceModel());
    if (tags && left.column() == TagTableModel::TagIdColumn && right.column() == TagTableModel::TagIdColumn) {
        const Tag *a = tags->tagAt(left.row());
        const Tag *b = tags->tagAt(right.row());
        if (a && b)
            return a->id() < b->id();
    }
    const QVariant leftValue = sourceModel()->data(left, Qt::DisplayRole);
    if (leftValue.userType() != QMetaType::QString)
        return false;
    // QString's operator< compares UTF-16 code units: no locale, no case
    // folding, no numbers.
    return leftValue.toString() < sourceModel()->data(right, Qt::DisplayRole).toString();
}
