/*
 * Turns one lap into a line of tag id, time of day and date, separated by semicolons and ended
 * with CR LF. The plain route leaves the formatting to QDateTime; the quick one works out local
 * time with integer arithmetic and writes the characters straight into the caller's buffer. The
 * quick route rests on a UTC offset remembered for one hour at a time, and falls back to the plain
 * one where that offset cannot be used.
 */
#include "lapexportline.h"

#include "qkwoglobal.h"

#include <cstring>

namespace {

constexpr qint64 HourMs = 3600 * 1000;
constexpr qint64 DayMs = 24 * HourMs;
// Local times from 1970 to the end of 9999 take the short way: four-digit
// years, and no time before the epoch, where the system's answers differ.
constexpr qint64 LastFastMs = 253402214400000; // 9999-12-31T00:00:00Z

// Needs a value from 0 to 99 and returns the position after the two digits.
char *putTwo(char *p, int value)
{
    *p++ = char('0' + value / 10);
    *p++ = char('0' + value % 10);
    return p;
}

// Days since 1970-01-01 to a date of the proleptic Gregorian calendar
// (H. Hinnant's civil_from_days, for days >= 0).
void civilFromDays(qint64 days, int *year, int *month, int *day)
{
    // Counts from 1 March of year 0, so a leap day ends its year. Day 0 gives era 4, yoe 369, doy
    // 306 and mp 10, hence 1 January 1970.
    const qint64 z = days + 719468;
    const qint64 era = z / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    *day = int(doy - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = int(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

} // namespace

QByteArray LapExportLine::format(const QByteArray &tagId, const QDateTime &detectionTime)
{
    const QString fields = QkwoGlobal::bytesToString(tagId) + QLatin1Char(';')
                           + detectionTime.toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(';')
                           + detectionTime.toString(QStringLiteral("dd.MM.yyyy"));
    return fields.toUtf8() + "\r\n";
}

QByteArray LapExportLineFormatter::format(const QByteArray &tagId, qint64 atMs)
{
    QByteArray out;
    append(out, tagId, atMs);
    return out;
}

bool LapExportLineFormatter::offsetAt(qint64 atMs, qint64 *offsetMs)
{
    // The upper bound leaves a day to spare, so adding an eastern offset cannot reach year 10000.
    if (atMs < 0 || atMs > LastFastMs)
        return false;
    const qint64 hour = atMs / HourMs;
    if (hour != m_hour) {
        m_hour = hour;
        // Equal offsets at both ends let the whole hour share one lookup; a clock change within it
        // makes them differ.
        const int first = QDateTime::fromMSecsSinceEpoch(hour * HourMs).offsetFromUtc();
        const int last = QDateTime::fromMSecsSinceEpoch(hour * HourMs + HourMs - 1).offsetFromUtc();
        m_steady = first == last;
        m_offsetMs = qint64(first) * 1000;
    }
    // West of Greenwich the first hours of 1970 are still 1969 locally, and civilFromDays() takes
    // no negative days.
    if (!m_steady || atMs + m_offsetMs < 0)
        return false;
    *offsetMs = m_offsetMs;
    return true;
}

void LapExportLineFormatter::append(QByteArray &out, const QByteArray &tagId, qint64 atMs)
{
    qint64 offsetMs = 0;
    if (!offsetAt(atMs, &offsetMs)) {
        out += LapExportLine::format(tagId, QDateTime::fromMSecsSinceEpoch(atMs));
        return;
    }
    const qint64 local = atMs + offsetMs;
    const qint64 days = local / DayMs;
    const int inDay = int(local - days * DayMs);
    int year = 0, month = 0, day = 0;
    civilFromDays(days, &year, &month, &day);

    static const char digits[] = "0123456789ABCDEF";
    const int at = out.size();
    // The tag as "XX-XX-..", or "<zero>"; then 30 bytes of time and date.
    out.resize(at + qMax(6, tagId.size() * 3) + 32);
    char *p = out.data() + at;
    if (tagId.isEmpty()) {
        std::memcpy(p, "<zero>", 6);
        p += 6;
    }
    for (int i = 0; i < tagId.size(); ++i) {
        const uchar b = uchar(tagId.at(i));
        if (i > 0)
            *p++ = '-';
        *p++ = digits[b >> 4];
        *p++ = digits[b & 0x0F];
    }
    *p++ = ';';
    p = putTwo(p, inDay / int(HourMs));
    *p++ = ':';
    p = putTwo(p, inDay / 60000 % 60);
    *p++ = ':';
    p = putTwo(p, inDay / 1000 % 60);
    *p++ = '.';
    const int ms = inDay % 1000;
    *p++ = char('0' + ms / 100);
    p = putTwo(p, ms % 100);
    *p++ = ';';
    p = putTwo(p, day);
    *p++ = '.';
    p = putTwo(p, month);
    *p++ = '.';
    p = putTwo(p, year / 100);
    p = putTwo(p, year % 100);
    *p++ = '\r';
    *p++ = '\n';
    // Cuts off the unused reserve: a one-byte tag reserves 38 bytes and fills 28.
    out.resize(int(p - out.constData()));
}
