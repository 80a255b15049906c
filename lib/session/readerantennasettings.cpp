/*
 * Converts a reader's antenna choice and transmit powers to one line of text and back, and words
 * them for people. toText() and parse() are a pair: what the first writes, the second accepts,
 * with an empty antenna list written as "all" and an empty power map as nothing after "power=".
 * parse() collects into a local object and hands it over only once the whole text has passed.
 * Powers are held as whole hundredths of dBm and become decimals only in text.
 */
#include "readerantennasettings.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace {

QString dbmText(qint16 centiDbm)
{
    return QString::number(double(centiDbm) / 100.0, 'f', 2);
}

// The largest antenna number a reader can tell (its count is 16 bits).
bool antennaNumber(const QString &text, quint16 *antenna)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok);
    // Zero is refused because antennas count from 1, and the upper bound keeps the cast from
    // wrapping: 65537 would otherwise become antenna 1.
    if (!ok || value == 0 || value > std::numeric_limits<quint16>::max())
        return false;
    *antenna = quint16(value);
    return true;
}

} // namespace

QString ReaderAntennaSettings::toText() const
{
    QStringList used;
    for (const quint16 antenna : antennas)
        used << QString::number(antenna);
    QStringList power;
    // QMap runs in key order, so powers come out by antenna number however they were inserted; the
    // antennas above keep their list order.
    for (auto it = powers.cbegin(); it != powers.cend(); ++it)
        power << QStringLiteral("%1:%2").arg(it.key()).arg(dbmText(it.value()));
    return QStringLiteral("antennas=%1;power=%2")
        .arg(used.isEmpty() ? QStringLiteral("all") : used.join(QLatin1Char(',')), power.join(QLatin1Char(',')));
}

bool ReaderAntennaSettings::parse(const QString &text, ReaderAntennaSettings *settings, QString *why)
{
    // why may be null, settings may not: it is written without a check at the end.
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    ReaderAntennaSettings parsed;
    bool sawAntennas = false;
    bool sawPower = false;
    // Empty parts are kept by split(), so a trailing ';' is refused as a part without '='.
    for (const QString &part : text.split(QLatin1Char(';'))) {
        const QString key = part.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = part.section(QLatin1Char('='), 1).trimmed();
        if (!part.contains(QLatin1Char('=')))
            return refuse(QStringLiteral("\"%1\" is no key=value").arg(part));
        // A second "antennas" fails this test and the one for "power", and so ends in the last
        // branch as repeated.
        if (key == QLatin1String("antennas") && !sawAntennas) {
            sawAntennas = true;
            if (value == QLatin1String("all"))
                continue;
            for (const QString &item : value.split(QLatin1Char(','))) {
                quint16 antenna = 0;
                if (!antennaNumber(item, &antenna))
                    return refuse(QStringLiteral("antenna \"%1\" is no antenna number").arg(item.trimmed()));
                if (!parsed.antennas.contains(antenna))
                    parsed.antennas << antenna;
            }
        } else if (key == QLatin1String("power") && !sawPower) {
            sawPower = true;
            if (value.isEmpty())
                continue;
            for (const QString &item : value.split(QLatin1Char(','))) {
                quint16 antenna = 0;
                if (!item.contains(QLatin1Char(':')) || !antennaNumber(item.section(QLatin1Char(':'), 0, 0), &antenna))
                    return refuse(QStringLiteral("power \"%1\" names no antenna").arg(item.trimmed()));
                bool ok = false;
                const double dbm = item.section(QLatin1Char(':'), 1).trimmed().toDouble(&ok);
                // A transmit power is hundredths of dBm in 16 bits.
                if (!ok || !std::isfinite(dbm) || std::fabs(dbm) > 300.0)
                    return refuse(QStringLiteral("power \"%1\" is no power in dBm").arg(item.trimmed()));
                // Rounded, not cut off, since 0.29 * 100.0 falls just below 29 in binary. The
                // limit of 300 dBm gives at most 30000, which fits qint16. An antenna named twice
                // keeps its last power.
                parsed.powers.insert(antenna, qint16(std::lround(dbm * 100.0)));
            }
        } else {
            return refuse(QStringLiteral("unknown or repeated key \"%1\"").arg(key));
        }
    }
    if (!sawAntennas || !sawPower)
        return refuse(QStringLiteral("antennas= and power= are both needed"));
    *settings = parsed;
    return true;
}

QString ReaderAntennaSettings::description() const
{
    QStringList used;
    for (const quint16 antenna : antennas)
        used << QString::number(antenna);
    QString text = used.isEmpty() ? QStringLiteral("every antenna") : QStringLiteral("antennas %1").arg(used.join(QStringLiteral(", ")));
    if (powers.isEmpty())
        return text + QStringLiteral(", power by the attenuation");
    QStringList power;
    for (auto it = powers.cbegin(); it != powers.cend(); ++it)
        power << QStringLiteral("%1 dBm on %2").arg(dbmText(it.value())).arg(it.key());
    return text + QStringLiteral("; ") + power.join(QStringLiteral(", "));
}
