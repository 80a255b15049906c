#ifndef UNKNOWNTAGSMODEL_H
#define UNKNOWNTAGSMODEL_H

#include "racerider.h"

#include <QAbstractTableModel>
#include <QVector>

// The tags read that are not on the start list, one row each, for the
// operator to give each to its rider: the tag as the results name it, its
// passages and when it was last read.
class UnknownTagsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Tag, Passages, LastSeen, ColumnCount };

    explicit UnknownTagsModel(QObject *parent = nullptr);

    // Rows stay where they are when only their counts change, so that a
    // selection survives the refresh ticks.
    void setTags(const QVector<RaceUnknownTag> &tags);
    QVector<RaceUnknownTag> tags() const { return m_tags; }
    // An empty entry for a row that is not there.
    RaceUnknownTag tagAt(int row) const;
    int rowOfKey(const QString &key) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<RaceUnknownTag> m_tags;
};

#endif // UNKNOWNTAGSMODEL_H
