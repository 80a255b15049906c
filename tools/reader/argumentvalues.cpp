#include "argumentvalues.h"

#include <QRegularExpression>

#include <cmath>

namespace ArgumentValues {

bool toUnsigned(const QString &text, quint64 minimum, quint64 maximum, quint64 &value)
{
    const QString t = text.trimmed();
    bool ok = false;
    quint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toULongLong(&ok, 16);
    else if (!t.startsWith(QLatin1Char('+')) && !t.startsWith(QLatin1Char('-')))
        v = t.toULongLong(&ok, 10);
    if (!ok || v < minimum || v > maximum)
        return false;
    value = v;
    return true;
}

bool toSigned(const QString &text, qint64 minimum, qint64 maximum, qint64 &value)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < minimum || v > maximum)
        return false;
    value = v;
    return true;
}

bool toSeconds(const QString &text, double &seconds)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0.0 || v > 86400.0)
        return false;
    seconds = v;
    return true;
}

bool toMilliseconds(const QString &text, qint64 maxSeconds, qint64 &ms)
{
    // Digits and one point only: no signs, exponents or "nan".
    static const QRegularExpression number(QStringLiteral("^\\d+(\\.\\d{1,3})?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return false;
    const int point = t.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? t : t.left(point);
    bool ok = false;
    const qint64 seconds = whole.toLongLong(&ok);
    if (!ok || seconds > maxSeconds)
        return false;
    const qint64 fraction = point < 0 ? 0 : t.mid(point + 1).leftJustified(3, QLatin1Char('0')).toLongLong();
    if (seconds == maxSeconds && fraction > 0)
        return false;
    ms = seconds * 1000 + fraction;
    return true;
}

bool toBytes(const QString &text, QByteArray &bytes)
{
    static const QRegularExpression pairs(QStringLiteral("^[0-9A-Fa-f]{2}([-:]?[0-9A-Fa-f]{2})*$"));
    const QString t = text.trimmed();
    if (!pairs.match(t).hasMatch())
        return false;
    QString digits = t;
    digits.remove(QLatin1Char('-'));
    digits.remove(QLatin1Char(':'));
    bytes = QByteArray::fromHex(digits.toLatin1());
    return true;
}

bool toSwitch(const QString &text, bool &on)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("on") || t == QLatin1String("true") || t == QLatin1String("1")
        || t == QLatin1String("yes")) {
        on = true;
        return true;
    }
    if (t == QLatin1String("off") || t == QLatin1String("false") || t == QLatin1String("0")
        || t == QLatin1String("no")) {
        on = false;
        return true;
    }
    return false;
}

bool takeRaceLength(const QString &minutes, bool minutesSet, const QString &laps, bool lapsSet,
                    RaceSettings &settings, QString *error)
{
    if (minutesSet && lapsSet) {
        *error = QStringLiteral("--race-minutes and --race-laps exclude each other");
        return false;
    }
    if (minutesSet) {
        bool ok = false;
        const double value = minutes.toDouble(&ok);
        if (!ok || !(value > 0) || value > 7 * 24 * 60) {
            *error = QStringLiteral("--race-minutes: expected a positive number of minutes up to %1, got \"%2\"")
                         .arg(7 * 24 * 60)
                         .arg(minutes);
            return false;
        }
        settings.length = RaceSettings::Duration;
        settings.durationMs = qint64(value * 60000.0 + 0.5);
    }
    if (lapsSet) {
        quint64 value = 0;
        if (!toUnsigned(laps, 1, 100000, value)) {
            *error = QStringLiteral("--race-laps: expected a whole number from 1 to 100000, got \"%1\"").arg(laps);
            return false;
        }
        settings.length = RaceSettings::Laps;
        settings.laps = int(value);
    }
    return true;
}

QString startListFormat()
{
    return QStringLiteral("--start-list FILE: CSV as a spreadsheet saves it (UTF-8, or Windows-1252 when the file "
                          "is not UTF-8), fields separated by \";\", \",\" or a tab, a header line naming the "
                          "columns in any order: tag (or \"tag id\", \"epc\", \"chip\", \"transponder\") and bib "
                          "(or \"number\", \"start number\", \"Startnummer\", \"dossard\", \"dorsal\") are "
                          "required, name (or \"rider\"; or first and last name columns) and category (or "
                          "\"class\", \"Kategorie\") optional; doc/results.md lists every header name. A tag is "
                          "hex, \"E2-00-34-12\" or \"E2003412\"; several lines with one bib give a rider several "
                          "tags. Example: \"Tag;Bib;Name;Category\" then \"E2-00-34-12;7;Anna Berg;W40\".");
}

QString startListProblem(const QString &path, const QString &reason)
{
    if (reason.startsWith(path + QStringLiteral(": ")))
        return reason;
    return QStringLiteral("%1: %2 (--help describes the start list)").arg(path, reason);
}

} // namespace ArgumentValues
