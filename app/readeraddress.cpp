/*
 * Turns the text of a reader address into the form the reader manager takes. A prefix test comes
 * first, then the shared device parser splits the text, and the parts are checked and joined
 * again. The caller's object is assigned only at the very end.
 */
#include "readeraddress.h"

#include "deviceaddress.h"

#include <QHostAddress>

namespace {

const QString argumentName = QStringLiteral("reader address");

// Returns false in every case, so a caller can report and leave in one statement; error may be
// null.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool ReaderAddress::parse(const QString &text, ReaderAddress &address, QString *error)
{
    // The shared parser's own message would offer "usb" as well.
    if (!text.startsWith(QLatin1String("tcp:")) && !text.startsWith(QLatin1String("serial:")))
        return fail(error, QStringLiteral("%1: expected tcp:HOST[:PORT] or serial:PATH, got \"%2\"")
                               .arg(argumentName, text));

    DeviceAddress device;
    if (!DeviceAddress::parse(text, device, error, argumentName))
        return false;

    ReaderAddress parsed;
    parsed.text = text;
    switch (device.kind) {
    case DeviceAddress::Usb:
        return false; // refused above
    case DeviceAddress::Serial:
        parsed.kind = Serial;
        parsed.managerText = device.path;
        break;
    case DeviceAddress::Tcp: {
        // The manager splits its text at the first colon, so only IPv4
        // survives the trip.
        const QHostAddress host(device.host);
        // QHostAddress does no lookup, so a host name has no known protocol and is refused here
        // along with IPv6.
        if (host.protocol() != QAbstractSocket::IPv4Protocol)
            return fail(error, QStringLiteral("%1: the host must be a numeric IPv4 address such as 192.168.1.20, "
                                              "got \"%2\"")
                                   .arg(argumentName, text));
        parsed.kind = Tcp;
        parsed.managerText = host.toString() + QLatin1Char(':') + QString::number(device.port);
        break;
    }
    }
    address = parsed;
    return true;
}
