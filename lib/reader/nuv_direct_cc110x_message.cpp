#include "nuv_direct_cc110x_message.h"

NUV_DIRECT_CC110X_MESSAGE NUV_DIRECT_CC110X_MESSAGE::fromInterrupt(const QByteArray &data)
{
    const int n = data.size();
    NUV_DIRECT_CC110X_MESSAGE msg;
    msg.first = quint8(data.at(1));
    msg.second = quint8(data.at(2));
    msg.word = quint16((quint8(data.at(n - 3)) << 8) | quint8(data.at(n - 2)));
    msg.last = quint8(data.at(n - 1));
    // The radio frame format shares byte n-3 between the payload and the
    // trailing word.
    msg.payload = data.mid(3, n - 5);
    for (int i = 0; i < msg.payload.size(); ++i)
        msg.payload[i] = char(quint8(msg.payload.at(i)) ^ WhiteningConstant);
    msg.raw = data;
    return msg;
}
