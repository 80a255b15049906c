/*
 * Turns a reader address text into a kind and the string the manager connects with. A prefix check
 * comes first, then the shared parser, then a numeric-host check for the network kinds; the
 * caller's address is written only once all have passed.
 */
#include "readeraddress.h"

#include "deviceaddress.h"

#include <QHostAddress>

namespace {

const QString argumentName = QStringLiteral("reader address");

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
    if (!text.startsWith(QLatin1String("tcp:")) && !text.startsWith(QLatin1String("serial:"))
        && !text.startsWith(QLatin1String("llrp:")))
        return fail(error, QStringLiteral("%1: expected tcp:HOST[:PORT], llrp:HOST[:PORT] or serial:PATH, got \"%2\"")
                               .arg(argumentName, text));

    DeviceAddress device;
    if (!DeviceAddress::parse(text, device, error, argumentName))
        return false;

    ReaderAddress parsed;
    // Kept with its prefix and spelling: the window matches addresses by this text, so two
    // spellings of one host count as different.
    parsed.text = text;
    switch (device.kind) {
    case DeviceAddress::Usb:
        return false; // refused above
    case DeviceAddress::Serial:
        parsed.kind = Serial;
        parsed.managerText = device.path;
        break;
    case DeviceAddress::Tcp:
    case DeviceAddress::Llrp: {
        const QHostAddress host(device.host);
        if (host.isNull())
            return fail(error, QStringLiteral("%1: the host must be a numeric address such as 192.168.1.20 "
                                              "or [::1] (the window does not look names up), got \"%2\"")
                                   .arg(argumentName, text));
        parsed.kind = device.kind == DeviceAddress::Llrp ? Llrp : Tcp;
        // Rebuilt from the parsed host, so "tcp:[0:0:0:0:0:0:0:1]:4001" gives "[::1]:4001".
        parsed.managerText = DeviceAddress::hostPortText(host.toString(), device.port);
        break;
    }
    }
    address = parsed;
    return true;
}
