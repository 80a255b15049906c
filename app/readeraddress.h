#ifndef READERADDRESS_H
#define READERADDRESS_H

#include <QString>

// A reader the window is told to attach, by --reader or "Connect to
// Reader...": "tcp:ADDRESS[:PORT]" (an IPv6 address in brackets) or
// "serial:PATH" or "llrp:ADDRESS[:PORT]" (an LLRP reader), read by the same DeviceAddress parser as zirkulo-reader's
// DEVICE argument. Narrower than what
// zirkulo-reader takes: "usb" is what the window does by itself, and host
// names are refused because the manager connects from the GUI thread,
// where a name lookup could hang the window.
class ReaderAddress
{
public:
    enum Kind { Tcp, Serial, Llrp };

    Kind kind = Tcp;
    // What the manager takes: "ADDRESS:PORT" ("[V6]:PORT") for addTcpReader
    // and addLlrpReader, the path for addSerialReader.
    QString managerText;
    // The text as given; messages name the reader by it.
    QString text;

    // False with a one-line reason in *error; address is then unchanged.
    static bool parse(const QString &text, ReaderAddress &address, QString *error);
};

#endif // READERADDRESS_H
