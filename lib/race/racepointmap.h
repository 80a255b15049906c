#ifndef RACEPOINTMAP_H
#define RACEPOINTMAP_H

#include "racetimingpoint.h"

#include <QHash>
#include <QJsonObject>
#include <QPair>
#include <QString>

// Which timing point a read belongs to, by the reader that made it and the
// antenna it came in on. An antenna of its own wins over its reader's
// point; a reader nobody placed is a finish line named after itself, which
// is what a single reader at the line has always been.
class RacePointMap
{
public:
    static constexpr int AllAntennas = -1;

    void set(const QString &reader, int antenna, const RaceTimingPoint &point);
    RaceTimingPoint pointFor(const QString &reader, int antenna) const;
    // Forgets every point of the reader, its antennas' too.
    void forget(const QString &reader);
    bool isEmpty() const { return m_points.isEmpty(); }
    // The name the finish line goes by elsewhere: the finish point of the
    // first placed reader (by signature, then antenna), else "Finish".
    QString finishName() const;

    // The name a point gets until the operator gives one: the reader's own
    // name, else its location, else its signature; made fit for a name.
    static QString defaultName(const QString &readerName, const QString &location, const QString &signature);

    // For the race's journal: {"points": [{"reader", "antenna", "name", "role"}, ...]}.
    QJsonObject toData() const;
    // False with a one-line reason, the map then unchanged.
    static bool fromData(const QJsonObject &data, RacePointMap *map, QString *why);

    bool operator==(const RacePointMap &other) const { return m_points == other.m_points; }

private:
    QHash<QPair<QString, int>, RaceTimingPoint> m_points;
};

#endif // RACEPOINTMAP_H
