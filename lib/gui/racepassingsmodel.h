#ifndef RACEPASSINGSMODEL_H
#define RACEPASSINGSMODEL_H

#include "racepassing.h"
#include "racerider.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QVector>

// The latest laps at the line, newest first: what an announcer reads aloud.
//
// While the race only adds laps the rows slide down: new passings are
// inserted at the top and the oldest drop off the bottom, so a view keeps
// its selection and does not flicker. When a correction rewrites the
// history the model resets.
class RacePassingsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Read left to right as an announcer calls a passing: when, who, which
    // lap in what time, and what stands out in it.
    enum Column { Time, Bib, Name, Lap, LapTime, Flags, ColumnCount };

    explicit RacePassingsModel(QObject *parent = nullptr);

    // The rule is the race's: RacePassing::latest.
    static QVector<RacePassing> passingsOf(const QVector<RaceRiderLaps> &riders, int limit)
    {
        return RacePassing::latest(riders, limit);
    }

    // Wall-clock time of the start, from which the Time column counts.
    void setRaceStart(qint64 ms);
    qint64 raceStart() const { return m_raceStartMs; }

    void setPassings(const QVector<RacePassing> &newestFirst);
    // What the Flags column says of each passage, by its id: see flagsOf().
    void setFlags(const QHash<int, QString> &byPassageId);
    // "manual", "corrected", "suspect", joined by commas; empty for a
    // passage read at the line and never touched.
    static QString flagsOf(const RacePassage &passage);
    // Flags of the passages these passings ended, from the riders' passages.
    static QHash<int, QString> flagsOf(const QVector<RaceRiderLaps> &riders, const QVector<RacePassing> &passings);
    QVector<RacePassing> passings() const { return m_passings; }
    // An empty passing for a row out of range.
    RacePassing passingAt(int row) const;
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<RacePassing> m_passings;
    QHash<int, QString> m_flags;
    qint64 m_raceStartMs = 0;
};

#endif // RACEPASSINGSMODEL_H
