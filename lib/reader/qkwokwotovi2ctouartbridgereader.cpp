/*
 * Turns application interrupts into link and data signals: the first byte selects the message and
 * the rest is its content.
 */
#include "qkwokwotovi2ctouartbridgereader.h"

namespace {
enum BridgeMessage : quint8 { LinkLost = 0x00, LinkEstablished = 0x01, LinkQuality = 0x02, PeerData = 0x10 };
} // namespace

QkwoKwoTovI2CtoUARTbridgeReader::QkwoKwoTovI2CtoUARTbridgeReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoTovReader(handler, parent)
{
}

bool QkwoKwoTovI2CtoUARTbridgeReader::filterApplicationInterrupt(const QByteArray &data)
{
    if (data.isEmpty())
        return false;
    switch (quint8(data.at(0))) {
    case LinkLost:
        emit linkLost();
        break;
    case LinkEstablished:
        emit linkEstablished();
        break;
    case LinkQuality:
        // A quality message without its value byte is dropped.
        if (data.size() > 1)
            emit linkQuality(uchar(data.at(1)));
        break;
    case PeerData:
        // The bytes 10 41 42 deliver 41 42; a lone 10 delivers an empty array.
        emit dataReceived(data.mid(1));
        break;
    default:
        break;
    }
    return false;
}
