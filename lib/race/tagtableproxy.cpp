#include "tagtableproxy.h"

TagTableProxy::TagTableProxy(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

bool TagTableProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant leftValue = sourceModel()->data(left, Qt::DisplayRole);
    if (leftValue.userType() != QMetaType::QString)
        return false;
    // QString's operator< compares UTF-16 code units: no locale, no case
    // folding, no numbers.
    return leftValue.toString() < sourceModel()->data(right, Qt::DisplayRole).toString();
}
