/*
 * Renders a tag read as a single line in the format chosen at construction. line() turns the time
 * into text once and hands it to the function for that format; header() supplies the matching CSV
 * column names. Optional items are guarded by the has flags of the event, so a value that was not
 * reported is never printed as if it were real.
 */
#include "tagreadformatter.h"

#include "qkwoglobal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// Local time with milliseconds, ISO 8601 order so that lines sort by time.
const QString TimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

} // namespace

// Case and outer spaces are ignored, so " CSV " selects Csv. On false, format is left untouched.
bool TagReadFormatter::parseFormat(const QString &text, Format &format)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("text"))
        format = Text;
    else if (t == QLatin1String("csv"))
        format = Csv;
    else if (t == QLatin1String("json"))
        format = Json;
    else
        return false;
    return true;
}

// The column order here must stay the same as the field order in csvLine().
QString TagReadFormatter::header() const
{
    return m_format == Csv ? QStringLiteral("time,tag,antenna,rssi,frequency") : QString();
}

QString TagReadFormatter::line(const QkwoGlobal::TagReadEvent &tag, const QDateTime &seen) const
{
    const QString time = seen.toString(TimeFormat);
    switch (m_format) {
    case Csv: return csvLine(tag, time);
    case Json: return jsonLine(tag, time);
    case Text: break;
    }
    return textLine(tag, time);
}

QString TagReadFormatter::textLine(const QkwoGlobal::TagReadEvent &tag, const QString &time) const
{
    QStringList parts{time, QkwoGlobal::bytesToString(tag.tagId)};
    if (tag.hasAntenna)
        parts << QStringLiteral("antenna %1").arg(tag.antennaId);
    if (tag.hasRSSI)
        parts << QStringLiteral("rssi %1").arg(QkwoGlobal::bytesToString(tag.rssi));
    if (tag.hasFrequency)
        parts << QStringLiteral("frequency %1").arg(tag.frequency);
    // Two spaces separate the parts because a part such as "antenna 1" holds a single space
    // itself.
    return parts.join(QStringLiteral("  "));
}

QString TagReadFormatter::csvLine(const QkwoGlobal::TagReadEvent &tag, const QString &time) const
{
    // No field can hold a comma or a quote, so none is quoted.
    return QStringList{time, QkwoGlobal::bytesToString(tag.tagId),
                       tag.hasAntenna ? QString::number(tag.antennaId) : QString(),
                       tag.hasRSSI ? QkwoGlobal::bytesToString(tag.rssi) : QString(),
                       tag.hasFrequency ? QString::number(tag.frequency) : QString()}
        .join(QLatin1Char(','));
}

QString TagReadFormatter::jsonLine(const QkwoGlobal::TagReadEvent &tag, const QString &time) const
{
    // QJsonObject keeps its keys sorted, so the output order is antenna, frequency, rssi, tag,
    // time, whatever the order of insertion.
    QJsonObject object{{QStringLiteral("time"), time}, {QStringLiteral("tag"), QkwoGlobal::bytesToString(tag.tagId)}};
    if (tag.hasAntenna)
        object.insert(QStringLiteral("antenna"), int(tag.antennaId));
    if (tag.hasRSSI)
        object.insert(QStringLiteral("rssi"), QkwoGlobal::bytesToString(tag.rssi));
    if (tag.hasFrequency)
        object.insert(QStringLiteral("frequency"), qint64(tag.frequency));
    // Compact form has no line breaks, which keeps one object on one line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
