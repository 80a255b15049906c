#ifndef RACERESULTSMODEL_H
#define RACERESULTSMODEL_H

#include "raceresultrow.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QVector>

// The live results table of a race, one row per rider.
//
// A row stays at its source row for as long as its rider is in the results:
// an update changes cells in place, appends new riders and removes gone
// ones, and never resets the model. The ranking is in the data, not in the
// row order, so a view shows it through a QSortFilterProxyModel that sorts
// with setSortRole(RaceResultsModel::SortRole); the view's selection and
// scroll position then survive every update, even when riders swap places.
class RaceResultsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Rank, Bib, Name, Category, Laps, LastLap, BestLap, Total, Gap, ColumnCount };
    enum Role {
        // Numbers for the numeric columns (no rank, no time and no gap sort
        // after the rest), a key in bib order for the bib, the text
        // otherwise. Made for plain comparison: leave the proxy's
        // isSortLocaleAware() off.
        SortRole = Qt::UserRole + 1,
        // The rider's key, in every cell.
        KeyRole = Qt::UserRole + 2
    };

    explicit RaceResultsModel(QObject *parent = nullptr);

    // The overall table of a RaceResults. Rows are matched by key; a key
    // given twice counts once, the first time.
    void setRows(const QVector<RaceResultRow> &rows);
    void clear();

    QString keyAt(int row) const;
    // -1 when no row has that key.
    int rowOfKey(const QString &key) const;
    // An empty row for a row out of range.
    RaceResultRow rowAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    static QVariant displayOf(const RaceResultRow &row, int column);
    static QVariant sortKeyOf(const RaceResultRow &row, int column);
    static bool cellDiffers(const RaceResultRow &a, const RaceResultRow &b, int column);
    void reindex();

    QVector<RaceResultRow> m_rows;
    QHash<QString, int> m_rowOfKey;
};

#endif // RACERESULTSMODEL_H
