#ifndef DEVICEADDRESS_H
#define DEVICEADDRESS_H

#include <QString>

// The DEVICE argument of every reader command, the one place that knows its
// forms: "tcp:HOST[:PORT]" (an IPv6 address in brackets), "serial:PATH" and
// "usb" (the first serial port with the reader's USB identity).
class DeviceAddress
{
public:
    enum Kind { Tcp, Serial, Usb };

    Kind kind = Usb;
    QString host;     // Tcp: address or name, without brackets
    quint16 port = 0; // Tcp
    QString path;     // Serial: device path or port name

    // The text the user gave; messages name the device by it.
    QString text;

    // False with a one-line reason in *error.
    static bool parse(const QString &text, DeviceAddress &address, QString *error);

    static QString syntax();
};

#endif // DEVICEADDRESS_H
