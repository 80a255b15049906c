/*
 * Cuts a MAC interrupt of at least 14 bytes into fields at fixed offsets, joining word high byte
 * first and counting the payload back from the end.
 */
#include "nuv_direct_mac_message.h"

NUV_DIRECT_MAC_MESSAGE NUV_DIRECT_MAC_MESSAGE::fromInterrupt(const QByteArray &data)
{
    NUV_DIRECT_MAC_MESSAGE msg;
    msg.payloadLength = quint8(data.at(1));
    msg.word = quint16((quint8(data.at(2)) << 8) | quint8(data.at(3)));
    msg.code = quint8(data.at(4));
    msg.bytes5to8 = data.mid(5, 4);
    msg.bytes10to13 = data.mid(10, 4);
    msg.flag = data.at(9) != 0;
    msg.payload = data.right(msg.payloadLength);
    msg.raw = data;
    return msg;
}
