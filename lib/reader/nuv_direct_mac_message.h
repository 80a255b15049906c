#ifndef NUV_DIRECT_MAC_MESSAGE_H
#define NUV_DIRECT_MAC_MESSAGE_H

#include <QByteArray>
#include <QMetaType>

// A radio MAC message that a Nuv direct-mode reader forwards in an
// application interrupt whose first byte is 1.
struct NUV_DIRECT_MAC_MESSAGE
{
    // Interrupt data shorter than this carry no MAC message.
    enum { MinimumSize = 14 };

    quint8 payloadLength = 0;
    quint16 word = 0;
    quint8 code = 0;
    QByteArray bytes5to8;
    QByteArray bytes10to13;
    bool flag = false;
    QByteArray payload;
    QByteArray raw;

    // data holds at least MinimumSize bytes.
    static NUV_DIRECT_MAC_MESSAGE fromInterrupt(const QByteArray &data);
};

Q_DECLARE_METATYPE(NUV_DIRECT_MAC_MESSAGE)

#endif // NUV_DIRECT_MAC_MESSAGE_H
