/*
 * Turns a typed device address into its kind and parts, and writes host and port back as text.
 * parse() picks the form by its prefix and hands network addresses to parseHostPort(), which
 * separates the host from an optional port and has parsePort() check the digits. Each failing form
 * goes through fail(), so the caller gets one line naming the argument and quoting the expected
 * form.
 */
#include "deviceaddress.h"

#include "llrpreader.h"
#include "qkworeadermanager.h"

namespace {

// Compared with case and with the colon, so "TCP:host" and "tcp" match none of them.
const QString TcpPrefix = QStringLiteral("tcp:");
const QString LlrpPrefix = QStringLiteral("llrp:");
const QString SerialPrefix = QStringLiteral("serial:");
const QString UsbWord = QStringLiteral("usb");

// Returns false in every case, so that a caller can report and leave in one statement; error may
// be null.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool parsePort(const QString &text, quint16 &port)
{
    // Digits only: toUInt() alone would take a sign and blanks around them.
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // "70000" converts but exceeds the range, a number too large for uint clears ok, and 0 is
    // refused. The port is written only on success.
    if (!ok || value == 0 || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

} // namespace

bool DeviceAddress::parseHostPort(const QString &text, QString &host, quint16 &port, quint16 defaultPort)
{
    // Set first, so it stands when the text names no port. Both outputs may have been changed even
    // when the result is false.
    port = defaultPort != 0 ? defaultPort : QkwoReaderManager::DefaultTcpPort;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        // For "[::1]:5084" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and the rest is ":5084".
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portText = rest.mid(1);
        }
    } else {
        const int colon = text.indexOf(QLatin1Char(':'));
        // More than one colon is an IPv6 address that was not bracketed:
        // where it ends and a port begins would be a guess.
        if (colon >= 0 && text.indexOf(QLatin1Char(':'), colon + 1) >= 0)
            return false;
        host = colon < 0 ? text : text.left(colon);
        if (colon >= 0)
            portText = text.mid(colon + 1);
    }
    if (host.isEmpty())
        return false;
    // Null means there was no colon, and the default port stays. "host:" leaves an empty but not
    // null text, which parsePort() refuses.
    return portText.isNull() || parsePort(portText, port);
}

QString DeviceAddress::hostPortText(const QString &host, quint16 port)
{
    // An IPv6 address is bracketed, or its last group would read as the port.
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    // "::1" with port 80 gives "[::1]:80". The host is expected without brackets, as
    // parseHostPort() delivers it.
    return shown + QLatin1Char(':') + QString::number(port);
}

QString DeviceAddress::syntax()
{
    return QStringLiteral("tcp:HOST[:PORT], llrp:HOST[:PORT], serial:PATH or usb");
}

bool DeviceAddress::parse(const QString &text, DeviceAddress &address, QString *error, const QString &argumentName)
{
    // Filled in a local copy, so a failed parse leaves the caller's address as it was.
    DeviceAddress parsed;
    parsed.text = text;
    if (text == UsbWord) {
        parsed.kind = Usb;
    } else if (text.startsWith(TcpPrefix)) {
        parsed.kind = Tcp;
        if (!parseHostPort(text.mid(TcpPrefix.size()), parsed.host, parsed.port))
            return fail(error, QStringLiteral("%1: expected tcp:HOST[:PORT] with a port from 1 to 65535 "
                                              "(IPv6 addresses in brackets), got \"%2\"")
                                   .arg(argumentName, text));
    } else if (text.startsWith(LlrpPrefix)) {
        parsed.kind = Llrp;
        // Passes its own default port; the tcp form leaves it at 0 and so gets the reader
        // manager's.
        if (!parseHostPort(text.mid(LlrpPrefix.size()), parsed.host, parsed.port, LlrpReader::DefaultPort))
            return fail(error, QStringLiteral("%1: expected llrp:HOST[:PORT] with a port from 1 to 65535 "
                                              "(IPv6 addresses in brackets), got \"%2\"")
                                   .arg(argumentName, text));
    } else if (text.startsWith(SerialPrefix)) {
        parsed.kind = Serial;
        parsed.path = text.mid(SerialPrefix.size());
        if (parsed.path.isEmpty())
            return fail(error, QStringLiteral("%1: serial: needs the path of the port, e.g. serial:/dev/ttyACM0")
                                   .arg(argumentName));
    } else {
        // All three texts go into one arg() call, so a "%1" typed by the user is shown as it is
        // and not replaced.
        return fail(error, QStringLiteral("%1: expected %2, got \"%3\"").arg(argumentName, syntax(), text));
    }
    address = parsed;
    return true;
}
