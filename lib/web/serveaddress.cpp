/*
 * Reads a listening address from text into a host and port, and writes one back as text. parse
 * separates the host from the port, checks the port, then the host, and assigns to the caller's
 * object only after the last check, so the early returns leave it untouched. An absent host ends
 * up as the loopback address.
 */
#include "serveaddress.h"

namespace {

bool fail(QString *error, const QString &reason)
{
    // The reason is optional; the result is false either way, so a check can refuse in a single
    // return statement.
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool ServeAddress::parse(const QString &text, ServeAddress &serve, QString *error)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return fail(error, QStringLiteral("No port given: expected [ADDRESS:]PORT, e.g. 8080 or 0.0.0.0:8080."));

    QString host;
    QString portText = trimmed;
    if (trimmed.startsWith(QLatin1Char('['))) {
        // [IPv6]:PORT; the brackets keep the address's colons apart from the port's.
        const int close = trimmed.indexOf(QLatin1String("]:"));
        // Both characters must be found together, so a closing bracket with no port after it is
        // refused here.
        if (close < 0)
            return fail(error, QStringLiteral("\"%1\" is not [ADDRESS]:PORT.").arg(trimmed));
        // With the bracket closing at index 4, the host is the 3 characters from index 1 and the
        // port starts at index 6.
        host = trimmed.mid(1, close - 1);
        portText = trimmed.mid(close + 2);
    } else if (trimmed.contains(QLatin1Char(':'))) {
        // Splitting at the last colon leaves earlier ones in the host, where the address check
        // judges them.
        const int colon = trimmed.lastIndexOf(QLatin1Char(':'));
        host = trimmed.left(colon);
        portText = trimmed.mid(colon + 1);
    }

    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    // toUInt accepts a leading plus, hence the separate test. The upper bound keeps the later cast
    // to quint16 from wrapping 65536 to 0.
    if (!ok || port > 65535 || portText.startsWith(QLatin1Char('+')))
        return fail(error, QStringLiteral("\"%1\" is not a port: expected a number from 0 to 65535.").arg(portText));

    QHostAddress address(QHostAddress::LocalHost);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        address = QHostAddress(QHostAddress::LocalHost);
    } else if (!host.isEmpty()) {
        // A percent sign introduces an IPv6 scope, which setAddress would take, so it is refused
        // separately.
        if (!address.setAddress(host) || host.contains(QLatin1Char('%')))
            return fail(error, QStringLiteral("\"%1\" is not a numeric address (like 0.0.0.0 or 192.168.1.20).")
                                   .arg(host));
        // QHostAddress takes "1" and "1.2" as shorthand; a typo should not
        // open a port on an address nobody meant.
        if (address.protocol() == QAbstractSocket::IPv4Protocol && host.count(QLatin1Char('.')) != 3)
            return fail(error, QStringLiteral("\"%1\" is not a numeric address (like 0.0.0.0 or 192.168.1.20).")
                                   .arg(host));
    }
    serve.address = address;
    serve.port = quint16(port);
    return true;
}

QString ServeAddress::toString() const
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}
