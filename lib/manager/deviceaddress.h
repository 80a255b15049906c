#ifndef DEVICEADDRESS_H
#define DEVICEADDRESS_H

#include <QString>

// A reader's address as a person types it, the one place that knows its
// forms (zirkulo-reader's DEVICE argument, zirkulo's --reader option, the
// reader manager's TCP addresses): "tcp:HOST[:PORT]" (an IPv6 address in
// brackets), "llrp:HOST[:PORT]" (an LLRP reader, port 5084 unless given),
// "serial:PATH" and "usb" (the first serial port with the reader's USB identity).
class DeviceAddress
{
public:
    enum Kind { Tcp, Serial, Usb, Llrp };

    Kind kind = Usb;
    QString host;     // Tcp, Llrp: address or name, without brackets
    quint16 port = 0; // Tcp, Llrp
    QString path;     // Serial: device path or port name

    // The text the user gave; messages name the device by it.
    QString text;

    // False with a one-line reason in *error that starts with argumentName,
    // the name under which the caller's user typed the text.
    static bool parse(const QString &text, DeviceAddress &address, QString *error,
                      const QString &argumentName = QStringLiteral("DEVICE"));

    static QString syntax();

    // The part after "tcp:": "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT";
    // without a port, defaultPort (our readers' one unless given). False for
    // anything else, an unbracketed IPv6 address among it.
    static bool parseHostPort(const QString &text, QString &host, quint16 &port, quint16 defaultPort = 0);
    // The form parseHostPort reads back: "HOST:PORT", "[V6]:PORT".
    static QString hostPortText(const QString &host, quint16 port);
};

#endif // DEVICEADDRESS_H
