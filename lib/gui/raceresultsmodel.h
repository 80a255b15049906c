#ifndef RACERESULTSMODEL_H
#define RACERESULTSMODEL_H

#include "raceresultrow.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class RaceCourse;

// The live results table of a race, one row per rider.
//
// The rows stand in the order the results give them, the ranking: an
// update removes gone riders, appends new ones, moves riders to their new
// places as one layout change (persistent indexes, and so a view's
// selection, follow each rider) and announces the changed cells, and it
// never resets the model. A large field needs no sorting proxy for its
// ranking; one that sorts with setSortRole(RaceResultsModel::SortRole)
// shows the other orders.
//
// With a course that has split points, one column per split point follows
// the fixed ones, in the order the course first saw them: the rider's latest
// split time there. The fixed columns keep their numbers.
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

    // The overall table of a RaceResults, in its order. Rows are matched by
    // key; a key given twice counts once, the first time.
    void setRows(const QVector<RaceResultRow> &rows);
    void clear();
    // The course whose split times the split columns show (null: none).
    // Not owned; the model reads it at setCourse() and setRows() only, so a
    // course that goes away leaves the last values until the next call.
    void setCourse(const RaceCourse *course);
    // The split points that have a column, in column order from ColumnCount.
    QStringList splitColumns() const { return m_splitPoints; }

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
    // The steps of setRows().
    void removeGone(const QHash<QString, int> &incoming);
    void appendNew(const QVector<RaceResultRow> &rows);
    void reorder(const QVector<RaceResultRow> &rows, const QHash<QString, int> &rowOfKey);
    // Columns in and out as the course's split points changed.
    void syncSplitColumns();
    // The rider's latest split at each split column (-1: none), as the course has them now.
    QVector<qint64> splitsOf(const QString &key) const;
    qint64 splitAt(const QString &key, int splitIndex) const;
    // Takes the rider's splits over; widens [first, last] to the split columns that changed.
    void takeSplits(const QString &key, int *firstChanged, int *lastChanged);

    QVector<RaceResultRow> m_rows;
    QHash<QString, int> m_rowOfKey;
    QPointer<const RaceCourse> m_course;
    QStringList m_splitPoints;
    QHash<QString, QVector<qint64>> m_splits;
};

#endif // RACERESULTSMODEL_H
