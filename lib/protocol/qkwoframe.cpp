/*
 * Builds the wire bytes of a frame and the XOR byte that closes it.
 */
#include "qkwoframe.h"

namespace QkwoFrame {

quint8 checksum(const char *data, int size)
{
    quint8 x = 0;
    for (int i = 0; i < size; ++i)
        x ^= quint8(data[i]);
    return x;
}

QByteArray build(quint8 command1, quint8 command2, const QByteArray &payload)
{
    QByteArray frame;
    // Exact for a frame with payload; without one the payload start byte falls away and the frame
    // is 10 bytes.
    frame.reserve(11 + payload.size());
    frame.append(char(StartByte1));
    frame.append(char(StartByte2));
    frame.append(char(StartByte3));
    frame.append(char(CommandStartByte));
    frame.append(char(command1));
    frame.append(char(command2));
    frame.append(char(LengthStartByte));
    frame.append(char(payload.size() & 0xFF));
    if (!payload.isEmpty()) {
        frame.append(char(PayloadStartByte));
        frame.append(payload);
    }
    frame.append(char(ChecksumStartByte));
    // Must be the last append: the XOR covers all that is in the frame so far.
    frame.append(char(checksum(frame)));
    return frame;
}

} // namespace QkwoFrame
