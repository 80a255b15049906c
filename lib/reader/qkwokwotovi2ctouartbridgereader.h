#ifndef QKWOKWOTOVI2CTOUARTBRIDGEREADER_H
#define QKWOKWOTOVI2CTOUARTBRIDGEREADER_H

#include "qkwokwotovreader.h"

#include <QByteArray>

// The Tov reader variant 18, which bridges a serial link to a remote peer:
// its application interrupts report the link and carry the peer's data, and
// are taken over here instead of being passed on.
class QkwoKwoTovI2CtoUARTbridgeReader : public QkwoKwoTovReader
{
    Q_OBJECT
public:
    explicit QkwoKwoTovI2CtoUARTbridgeReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);

signals:
    void linkEstablished();
    void linkLost();
    void linkQuality(uchar percent);
    void dataReceived(QByteArray msg);

protected:
    bool filterApplicationInterrupt(const QByteArray &data) override;
};

#endif // QKWOKWOTOVI2CTOUARTBRIDGEREADER_H
