/*
 * Holds timing points in a hash keyed by reader and antenna, with antenna -1 as the key for a
 * whole reader, and looks them up from the specific to the general. set() folds every negative
 * antenna into that one key, which pointFor() counts on. toData() and fromData() carry the map
 * through the journal, and reading back goes through set() too, so a restored map keeps the same
 * rule.
 */
#include "racepointmap.h"

#include <QJsonArray>

#include <algorithm>

void RacePointMap::set(const QString &reader, int antenna, const RaceTimingPoint &point)
{
    m_points.insert(qMakePair(reader, antenna < 0 ? int(AllAntennas) : antenna), point);
}

QString RacePointMap::finishName() const
{
    const QPair<QString, int> *first = nullptr;
    QString name = QStringLiteral("Finish");
    // A hash has no fixed order, so the smallest key is searched for; otherwise the name could
    // differ between runs. Pairs compare by reader first: ("a", 2) comes before ("b", -1).
    for (auto it = m_points.cbegin(); it != m_points.cend(); ++it) {
        if (it.value().role == RaceTimingPoint::Finish && (!first || it.key() < *first)) {
            first = &it.key();
            name = it.value().name;
        }
    }
    return name;
}

void RacePointMap::forget(const QString &reader)
{
    // erase() already returns the next position, so the loop steps forward only when nothing was
    // removed.
    for (auto it = m_points.begin(); it != m_points.end();) {
        if (it.key().first == reader)
            it = m_points.erase(it);
        else
            ++it;
    }
}

RaceTimingPoint RacePointMap::pointFor(const QString &reader, int antenna) const
{
    // With points for ("R", -1) and ("R", 2), a read on antenna 2 gets the second, while antenna 1
    // or an unreported one gets the first.
    if (antenna >= 0) {
        const auto own = m_points.constFind(qMakePair(reader, antenna));
        if (own != m_points.constEnd())
            return own.value();
    }
    const auto whole = m_points.constFind(qMakePair(reader, int(AllAntennas)));
    if (whole != m_points.constEnd())
        return whole.value();
    RaceTimingPoint point;
    point.name = defaultName(QString(), QString(), reader);
    return point;
}

QString RacePointMap::defaultName(const QString &readerName, const QString &location, const QString &signature)
{
    QString name = readerName.trimmed();
    if (name.isEmpty())
        name = location.trimmed();
    if (name.isEmpty())
        name = signature.trimmed();
    // Names end up in topics and in ids joined by "/", where a separator or wildcard would change
    // the meaning. "Gate 3/A" becomes "Gate 3_A".
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    // Trimmed again because the cut can leave a space at the end.
    name = name.left(RaceTimingPoint::MaxNameLength).trimmed();
    return name.isEmpty() ? QStringLiteral("Finish") : name;
}

QJsonObject RacePointMap::toData() const
{
    // Sorted, so that the same map always journals the same line.
    QList<QPair<QString, int>> keys = m_points.keys();
    std::sort(keys.begin(), keys.end());
    QJsonArray points;
    for (const auto &key : keys) {
        const RaceTimingPoint &point = m_points.value(key);
        points.append(QJsonObject{{QStringLiteral("reader"), key.first},
                                  {QStringLiteral("antenna"), key.second},
                                  {QStringLiteral("name"), point.name},
                                  {QStringLiteral("role"), RaceTimingPoint::roleName(point.role)}});
    }
    return QJsonObject{{QStringLiteral("points"), points}};
}

bool RacePointMap::fromData(const QJsonObject &data, RacePointMap *map, QString *why)
{
    const QJsonValue list = data.value(QStringLiteral("points"));
    if (!list.isArray()) {
        if (why)
            *why = QStringLiteral("the timing points are not a list");
        return false;
    }
    RacePointMap read;
    const QJsonArray points = list.toArray();
    for (int i = 0; i < points.size(); ++i) {
        // An element that is no object turns into an empty one and fails the check on the reader
        // below.
        const QJsonObject entry = points.at(i).toObject();
        const QString reader = entry.value(QStringLiteral("reader")).toString();
        const QJsonValue antenna = entry.value(QStringLiteral("antenna"));
        RaceTimingPoint point;
        point.name = entry.value(QStringLiteral("name")).toString();
        QString reason;
        const bool roleKnown =
            RaceTimingPoint::roleFromName(entry.value(QStringLiteral("role")).toString(), &point.role);
        // The name is checked last, so reason is filled only when the name is at fault; the other
        // failures get the general text. An antenna of 1.5 fails the whole-number test and -2 the
        // range test.
        if (reader.isEmpty() || !antenna.isDouble() || antenna.toDouble() != double(antenna.toInt())
            || antenna.toInt() < AllAntennas || !roleKnown || !RaceTimingPoint::isValidName(point.name, &reason)) {
            if (why)
                *why = QStringLiteral("timing point %1: %2")
                           .arg(i + 1)
                           .arg(reason.isEmpty() ? QStringLiteral("needs a reader, an antenna (-1 for all), a "
                                                                  "name and the role finish or split")
                                                 : reason);
            return false;
        }
        // When a reader and antenna appear twice, the later element wins.
        read.set(reader, antenna.toInt(), point);
    }
    *map = read;
    return true;
}
