#ifndef QKWOFRAME_H
#define QKWOFRAME_H

#include <QByteArray>

// The reader's frame, the same in both directions:
//
//   offset  size  value
//   0       1     0x4B  start byte 1
//   1       1     0x57  start byte 2
//   2       1     0x4F  start byte 3
//   3       1     0x01  command start byte
//   4       1     cmd1  command class
//   5       1     cmd2  command code within the class
//   6       1     0x02  length start byte
//   7       1     N     payload length, 0..255
//   8       1     0x03  payload start byte      (only when N > 0)
//   9       N     ...   payload                 (only when N > 0)
//   9+N     1     0x04  checksum start byte     (offset 8 when N = 0)
//   last    1     XOR of every byte before it
//
// Multi-byte numbers inside payloads are big-endian.
namespace QkwoFrame {

enum : quint8 {
    StartByte1 = 0x4B,
    StartByte2 = 0x57,
    StartByte3 = 0x4F,
    CommandStartByte = 0x01,
    LengthStartByte = 0x02,
    PayloadStartByte = 0x03,
    ChecksumStartByte = 0x04
};

enum { MaxPayload = 255, MaxFrameSize = 11 + MaxPayload };

// Message id by which responses are matched to commands.
constexpr int messageId(quint8 command1, quint8 command2)
{
    return (int(command1) << 8) | command2;
}

// XOR of all bytes.
quint8 checksum(const char *data, int size);
inline quint8 checksum(const QByteArray &bytes)
{
    return checksum(bytes.constData(), bytes.size());
}

// A whole frame with its checksum. The length byte holds payload.size()
// modulo 256; callers keep payloads within MaxPayload.
QByteArray build(quint8 command1, quint8 command2, const QByteArray &payload = QByteArray());

} // namespace QkwoFrame

#endif // QKWOFRAME_H
