#ifndef TAGREADFORMATTER_H
#define TAGREADFORMATTER_H

#include "qkwotagreadevent.h"

#include <QDateTime>
#include <QString>

// One tag read as one line of inventory output: readable text, CSV with a
// header line, or JSON Lines (one object per line). Items the reader did not
// report are left out (text, JSON) or left empty (CSV).
class TagReadFormatter
{
public:
    enum Format { Text, Csv, Json };

    static bool parseFormat(const QString &text, Format &format);
    static QString formatNames() { return QStringLiteral("text, csv or json"); }

    explicit TagReadFormatter(Format format) : m_format(format) {}

    // The line before the first read; empty when the format has none.
    QString header() const;
    QString line(const QkwoGlobal::TagReadEvent &tag, const QDateTime &seen) const;

private:
    QString textLine(const QkwoGlobal::TagReadEvent &tag, const QString &time) const;
    QString csvLine(const QkwoGlobal::TagReadEvent &tag, const QString &time) const;
    QString jsonLine(const QkwoGlobal::TagReadEvent &tag, const QString &time) const;

    Format m_format;
};

#endif // TAGREADFORMATTER_H
