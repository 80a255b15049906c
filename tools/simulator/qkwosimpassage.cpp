/*
 * Converts a passage record to one semicolon-separated line and back, and compares two records
 * value by value. toLine and fromLine depend on the same field order and on the two format
 * constants, so a change to either side has to be matched in the other.
 */
#include "qkwosimpassage.h"
#include "qkwoglobal.h"

#include <QStringList>

namespace {

const QString TimeFormat = QStringLiteral("hh:mm:ss.zzz");
const QString DateFormat = QStringLiteral("dd.MM.yyyy");

} // namespace

QString QkwoSimPassage::toLine() const
{
    QStringList fields{QkwoGlobal::bytesToString(tagId),
                       time.time().toString(TimeFormat),
                       time.date().toString(DateFormat),
                       QString::number(run),
                       QString::number(firstReadMs),
                       QString::number(lastReadMs),
                       QString::number(reads)};
    // A negative crossing is not written at all: the line then has seven fields, and fromLine
    // turns the absent eighth back into -1.
    if (crossingMs >= 0)
        fields << QString::number(crossingMs);
    return fields.join(QLatin1Char(';'));
}

bool QkwoSimPassage::fromLine(const QString &line, QkwoSimPassage &passage)
{
    const QStringList f = line.trimmed().split(QLatin1Char(';'));
    if (f.size() != 7 && f.size() != 8)
        return false;
    bool idOk = false;
    const QByteArray id = QkwoGlobal::stringToBytes(f.at(0), idOk);
    const QTime time = QTime::fromString(f.at(1), TimeFormat);
    const QDate date = QDate::fromString(f.at(2), DateFormat);
    bool runOk = false, firstOk = false, lastOk = false, readsOk = false;
    // Filled in place of the caller's record, which is assigned only after every check has passed;
    // a refused line leaves passage untouched.
    QkwoSimPassage p;
    p.run = f.at(3).toInt(&runOk);
    p.firstReadMs = f.at(4).toLongLong(&firstOk);
    p.lastReadMs = f.at(5).toLongLong(&lastOk);
    p.reads = f.at(6).toInt(&readsOk);
    bool crossingOk = true;
    p.crossingMs = f.size() == 8 ? f.at(7).toLongLong(&crossingOk) : -1;
    if (!crossingOk || !idOk || !time.isValid() || !date.isValid() || !runOk || !firstOk || !lastOk || !readsOk)
        return false;
    p.tagId = id;
    // Without a time zone argument QDateTime takes the pair as local time.
    p.time = QDateTime(date, time);
    passage = p;
    return true;
}

bool QkwoSimPassage::operator==(const QkwoSimPassage &o) const
{
    return run == o.run && tagId == o.tagId && firstReadMs == o.firstReadMs && lastReadMs == o.lastReadMs
           && reads == o.reads && time == o.time
           && crossingMs == o.crossingMs;
}
