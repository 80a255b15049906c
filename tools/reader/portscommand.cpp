/*
 * Prints one line of four tab-separated fields for each serial port that Qt reports. It takes no
 * options and refuses positional arguments, so a run is a single pass over the port list without
 * opening a port. The reader mark comes from ReaderConnection::hasReaderIdentity, the same test
 * that picks the port for a USB address.
 */
#include "portscommand.h"
#include "console.h"
#include "readerconnection.h"
#include "terminaltext.h"

#include <QCommandLineParser>
#include <QSerialPortInfo>

QString PortsCommand::summary() const
{
    return QStringLiteral("List the serial ports: DEVICE, USB vendor:product, \"reader\" for the reader's USB "
                          "identity, description.");
}

void PortsCommand::addOptions(QCommandLineParser &)
{
}

bool PortsCommand::takeArguments(const QCommandLineParser &parser, QString *error)
{
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("ports takes no arguments, got \"%1\"").arg(parser.positionalArguments().first());
        return false;
    }
    return true;
}

// A machine without serial ports prints nothing and still ends with ExitOk.
int PortsCommand::run()
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        // Both numbers must be known, otherwise the column holds "-". Each is padded to four hex
        // digits: 0x1a is printed as 001a.
        const QString identity = port.hasVendorIdentifier() && port.hasProductIdentifier()
                                     ? QStringLiteral("%1:%2")
                                           .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                           .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'))
                                     : QStringLiteral("-");
        // Fixed columns, tab-separated, so scripts can cut them apart. The
        // description is the device's own USB product string.
        const QStringList fields{QStringLiteral("serial:") + TerminalText::escaped(port.systemLocation()), identity,
                                 ReaderConnection::hasReaderIdentity(port) ? QStringLiteral("reader")
                                                                           : QStringLiteral("-"),
                                 TerminalText::escaped(port.description())};
        // A failed write ends the listing at once, and the ports after it are not printed.
        if (!Console::out(fields.join(QLatin1Char('\t'))))
            return ExitFailure;
    }
    return ExitOk;
}
