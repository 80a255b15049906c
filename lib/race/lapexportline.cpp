/*
 * Builds the line as one QString and encodes it once; both time fields come from one QDateTime, in
 * its own time zone.
 */
#include "lapexportline.h"

#include "qkwoglobal.h"

QByteArray LapExportLine::format(const QByteArray &tagId, const QDateTime &detectionTime)
{
    const QString fields = QkwoGlobal::bytesToString(tagId) + QLatin1Char(';')
                           + detectionTime.toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(';')
                           + detectionTime.toString(QStringLiteral("dd.MM.yyyy"));
    return fields.toUtf8() + "\r\n";
}
