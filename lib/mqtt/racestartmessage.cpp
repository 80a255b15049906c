/*
 * Turns a race's start into compact JSON and back, and builds the topic it travels on. Reading
 * checks size first, then type, and only a payload that calls itself a start has its version and
 * fields checked. The caller's message is written only after every check has passed.
 */
#include "racestartmessage.h"

#include "racepassingmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

const QString TypeStart = QStringLiteral("start");

RaceStartMessage::Parse malformed(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return RaceStartMessage::Malformed;
}

} // namespace

// Checks nothing: an empty source or race, or an atMs of 0, is written out but comes back from
// fromJson() as Malformed.
QByteArray RaceStartMessage::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("v"), 1);
    o.insert(QStringLiteral("type"), TypeStart);
    o.insert(QStringLiteral("src"), source);
    o.insert(QStringLiteral("race"), race);
    o.insert(QStringLiteral("atMs"), double(atMs));
    if (!wave.isEmpty())
        o.insert(QStringLiteral("wave"), wave);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

RaceStartMessage::Parse RaceStartMessage::fromJson(const QByteArray &json, RaceStartMessage *message, QString *why)
{
    if (json.size() > RacePassingMessage::MaxBytes)
        return malformed(why, QStringLiteral("larger than %1 bytes").arg(RacePassingMessage::MaxBytes));
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    const QJsonObject o = doc.object();
    // Broken JSON ends here too, as its object is empty and has no type; why stays untouched.
    if (!doc.isObject() || o.value(QStringLiteral("type")).toString() != TypeStart)
        return NotAStart;
    if (o.value(QStringLiteral("v")).toInt() != 1)
        return malformed(why, QStringLiteral("a start not of version 1"));
    RaceStartMessage m;
    m.source = o.value(QStringLiteral("src")).toString();
    m.race = o.value(QStringLiteral("race")).toString();
    if (m.source.isEmpty() || m.race.isEmpty())
        return malformed(why, QStringLiteral("a start without its source or race"));
    // Whole milliseconds after 1970 and within what a double holds exactly.
    const QJsonValue at = o.value(QStringLiteral("atMs"));
    // A missing or non-numeric time becomes -1; 1500.5 is a number but fails the floor test.
    const double ms = at.toDouble(-1);
    if (!at.isDouble() || ms <= 0 || ms > 9007199254740992.0 || std::floor(ms) != ms)
        return malformed(why, QStringLiteral("a start without its time in milliseconds"));
    m.atMs = qint64(ms);
    const QJsonValue wave = o.value(QStringLiteral("wave"));
    // Leaving wave out means the race's own start; an empty one is refused, and toJson() never
    // writes it.
    if (!wave.isUndefined() && (!wave.isString() || wave.toString().isEmpty()))
        return malformed(why, QStringLiteral("a start whose wave is no name"));
    m.wave = wave.toString();
    *message = m;
    return Start;
}

// A "/" in race would add a topic level.
QByteArray RaceStartMessage::topic(const QString &race)
{
    return QStringLiteral("zirkulo/%1/start").arg(race).toUtf8();
}
