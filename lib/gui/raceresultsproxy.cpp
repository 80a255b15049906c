#include "raceresultsproxy.h"

#include "raceresultsmodel.h"

RaceResultsProxy::RaceResultsProxy(QObject *parent) : QSortFilterProxyModel(parent)
{
    setSortRole(RaceResultsModel::SortRole);
    setDynamicSortFilter(true);
}

void RaceResultsProxy::sort(int column, Qt::SortOrder order)
{
    m_column = column;
    m_order = order;
    // Sorting 10,000 ranked rows by their rank at every update costs the
    // window's thread what showing them in the source's order does not.
    if (column == RaceResultsModel::Rank && order == Qt::AscendingOrder)
        column = -1;
    QSortFilterProxyModel::sort(column, order);
}
