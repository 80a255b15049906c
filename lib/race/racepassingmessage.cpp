/*
 * Turns a race's passings and corrections into compact JSON and back, and builds the ids and topic
 * names they travel under. toJson() and fromJson() mirror each other: a common head of fields,
 * then those of a passing or of a correction, so a field changed in one must change in the other.
 * Incoming bytes go through size, JSON, version, type, common fields and type-specific fields in
 * that order, and the first check that fails gives the reason. Once a passing is parsed, read()
 * turns it into the RaceRead to be counted.
 */
#include "racepassingmessage.h"

#include "qkwoglobal.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

namespace {

const QString TypePassing = QStringLiteral("passing");
const QString TypeCorrection = QStringLiteral("correction");

QString kindName(RacePassingMessage::Kind kind)
{
    switch (kind) {
    case RacePassingMessage::Withdraw:
        return QStringLiteral("withdraw");
    case RacePassingMessage::Move:
        return QStringLiteral("move");
    case RacePassingMessage::Restore:
        return QStringLiteral("restore");
    }
    return QString();
}

// Searches by way of kindName(), so each spelling stands in one place; a new kind must also join
// this list or it can be sent but not read back. Without a match *kind keeps its value.
bool kindFromName(const QString &name, RacePassingMessage::Kind *kind)
{
    for (auto k : {RacePassingMessage::Withdraw, RacePassingMessage::Move, RacePassingMessage::Restore}) {
        if (kindName(k) == name) {
            *kind = k;
            return true;
        }
    }
    return false;
}

// Returns false so that a check can refuse and give its reason in one statement; why may be null.
bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

// Empty text is refused just like a missing field, and *out is then left as it was.
bool takeText(const QJsonObject &o, const char *key, QString *out, QString *why)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty())
        return fail(why, QStringLiteral("\"%1\" is missing or not text").arg(QLatin1String(key)));
    *out = v.toString();
    return true;
}

} // namespace

QString RacePassingMessage::passingId(const QString &source, const QString &point, int passageId)
{
    return QStringLiteral("%1/%2/%3").arg(source, point).arg(passageId);
}

QString RacePassingMessage::correctionId(const QString &source, const QString &point, int sequence)
{
    // The "c" keeps the two numberings apart: correction 3 is "SRC/Finish/c3", passage 3 is
    // "SRC/Finish/3".
    return QStringLiteral("%1/%2/c%3").arg(source, point).arg(sequence);
}

QString RacePassingMessage::isoTime(qint64 ms)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    // The offset in force at that instant, not today's, so a summer time keeps its summer offset
    // when written in winter.
    const int offset = local.offsetFromUtc();
    // Written out even at UTC: a reader sees the offset is meant.
    const QString base = local.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The sign is written separately, so the division works on the absolute value: -12600 s gives
    // 210 minutes, written "-03:30".
    const int minutes = qAbs(offset) / 60;
    return base
           + QStringLiteral("%1%2:%3")
                 .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

bool RacePassingMessage::parseTime(const QString &text, qint64 *ms)
{
    // Qt would take a text without an offset as local time, which differs between machines, so the
    // pattern demands one. It checks the shape only: a month 13 passes here and is refused by
    // isValid().
    static const QRegularExpression withOffset(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,3})?(Z|[+-]\\d\\d:\\d\\d)$"));
    if (!withOffset.match(text).hasMatch())
        return false;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    *ms = time.toMSecsSinceEpoch();
    return true;
}

QByteArray RacePassingMessage::passingsTopic(const QString &race, const QString &point)
{
    return QStringLiteral("zirkulo/%1/%2/passings").arg(race, point).toUtf8();
}

QByteArray RacePassingMessage::allPassingsTopic(const QString &race)
{
    // The "+" matches exactly one topic level, so one subscription covers every point of the race;
    // the resend topic has a level fewer and does not match.
    return QStringLiteral("zirkulo/%1/+/passings").arg(race).toUtf8();
}

QByteArray RacePassingMessage::resendTopic(const QString &race)
{
    return QStringLiteral("zirkulo/%1/resend").arg(race).toUtf8();
}

QByteArray RacePassingMessage::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("v"), 1);
    o.insert(QStringLiteral("type"), type == Passing ? TypePassing : TypeCorrection);
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("src"), source);
    o.insert(QStringLiteral("race"), race);
    o.insert(QStringLiteral("point"), point.name);
    o.insert(QStringLiteral("role"), RaceTimingPoint::roleName(point.role));
    if (type == Passing) {
        o.insert(QStringLiteral("tag"), QkwoGlobal::bytesToString(tagId));
        o.insert(QStringLiteral("time"), isoTime(atMs));
        // Null rather than 0 when there is no RSSI, since 0 could be a reading; fromJson() tells
        // them apart by isDouble().
        o.insert(QStringLiteral("rssi"), hasRssi ? QJsonValue(rssi) : QJsonValue());
        o.insert(QStringLiteral("antenna"), antenna >= 0 ? QJsonValue(antenna) : QJsonValue());
        o.insert(QStringLiteral("reader"), reader);
        o.insert(QStringLiteral("added"), added);
    } else {
        o.insert(QStringLiteral("kind"), kindName(kind));
        o.insert(QStringLiteral("passing"), passing);
        if (kind == Move)
            o.insert(QStringLiteral("time"), isoTime(atMs));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool RacePassingMessage::fromJson(const QByteArray &json, RacePassingMessage *message, QString *why)
{
    if (json.size() > MaxBytes)
        return fail(why, QStringLiteral("larger than %1 bytes").arg(MaxBytes));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Broken JSON leaves a null document, so this one test refuses it along with a top-level
    // array.
    if (!doc.isObject())
        return fail(why, QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();
    // toInt() gives 0 for a missing or non-numeric value, so "v":"1" as text is refused too.
    if (o.value(QStringLiteral("v")).toInt() != 1)
        return fail(why, QStringLiteral("not a message of version 1"));
    // Filled in locally and copied out at the end, so a refused message leaves the caller's
    // untouched.
    RacePassingMessage m;
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == TypePassing)
        m.type = Passing;
    else if (type == TypeCorrection)
        m.type = Correction;
    else
        return fail(why, QStringLiteral("unknown type \"%1\"").arg(type));
    QString role;
    if (!takeText(o, "id", &m.id, why) || !takeText(o, "src", &m.source, why) || !takeText(o, "race", &m.race, why)
        || !takeText(o, "point", &m.point.name, why) || !takeText(o, "role", &role, why))
        return false;
    QString reason;
    if (!RaceTimingPoint::isValidName(m.point.name, &reason))
        return fail(why, QStringLiteral("point: %1").arg(reason));
    if (!RaceTimingPoint::roleFromName(role, &m.point.role))
        return fail(why, QStringLiteral("unknown role \"%1\"").arg(role));
    if (m.type == Passing) {
        QString tag, time;
        if (!takeText(o, "tag", &tag, why) || !takeText(o, "time", &time, why))
            return false;
        bool hex = false;
        m.tagId = QkwoGlobal::stringToBytes(tag, hex);
        if (!hex || m.tagId.isEmpty())
            return fail(why, QStringLiteral("the tag is not hexadecimal"));
        if (!parseTime(time, &m.atMs))
            return fail(why, QStringLiteral("the time is not ISO 8601 with an offset"));
        const QJsonValue rssi = o.value(QStringLiteral("rssi"));
        m.hasRssi = rssi.isDouble();
        m.rssi = rssi.toInt();
        const QJsonValue antenna = o.value(QStringLiteral("antenna"));
        // From here on nothing refuses the message: a missing antenna becomes -1, a missing reader
        // empty, a missing added false.
        m.antenna = antenna.isDouble() ? antenna.toInt() : -1;
        m.reader = o.value(QStringLiteral("reader")).toString();
        m.added = o.value(QStringLiteral("added")).toBool();
    } else {
        if (!kindFromName(o.value(QStringLiteral("kind")).toString(), &m.kind))
            return fail(why, QStringLiteral("unknown correction"));
        if (!takeText(o, "passing", &m.passing, why))
            return false;
        // Only a move needs a time; for the other kinds one that is present is ignored and atMs
        // stays 0.
        if (m.kind == Move && !parseTime(o.value(QStringLiteral("time")).toString(), &m.atMs))
            return fail(why, QStringLiteral("the time is not ISO 8601 with an offset"));
    }
    *message = m;
    return true;
}

// Meant for a passing: a parsed correction has no tag, and its atMs is at most a move's new time.
RaceRead RacePassingMessage::read() const
{
    RaceRead r;
    r.tagId = tagId;
    r.atMs = atMs;
    r.hasRssi = hasRssi;
    r.rssi = rssi;
    r.antenna = antenna;
    r.reader = reader;
    return r;
}
