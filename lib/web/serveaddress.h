#ifndef SERVEADDRESS_H
#define SERVEADDRESS_H

#include <QHostAddress>
#include <QString>

// Where the live results are served, as "--serve [ADDRESS:]PORT" and the
// settings give it. Without an address only this machine may look: the
// local network is opened on purpose, by naming 0.0.0.0 or an address of
// this machine. Numeric addresses only, so that nothing waits on a name
// lookup; "localhost" is the one name taken.
class ServeAddress
{
public:
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0; // 0: any free port, told once listening

    // False with a one-line reason in *error; the address is then unchanged.
    static bool parse(const QString &text, ServeAddress &serve, QString *error);
    // "ADDRESS:PORT", IPv6 in brackets.
    QString toString() const;
};

#endif // SERVEADDRESS_H
