#ifndef RACERESULTSPROXY_H
#define RACERESULTSPROXY_H

#include <QSortFilterProxyModel>

// The sorting proxy of a results view. The results come ranked, so the
// ranking (Rank ascending) is the source's own order and the proxy passes
// it through without sorting; only another column, or the ranking the other
// way round, is sorted here, with RaceResultsModel::SortRole.
class RaceResultsProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit RaceResultsProxy(QObject *parent = nullptr);

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The column and order the view asked for, the ranking included (the
    // proxy's own sortColumn() is -1 then).
    int shownColumn() const { return m_column; }
    Qt::SortOrder shownOrder() const { return m_order; }

private:
    int m_column = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};

#endif // RACERESULTSPROXY_H
