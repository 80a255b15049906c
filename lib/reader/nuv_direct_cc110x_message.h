#ifndef NUV_DIRECT_CC110X_MESSAGE_H
#define NUV_DIRECT_CC110X_MESSAGE_H

#include <QByteArray>
#include <QMetaType>

// A raw radio frame that a Nuv direct-mode reader forwards in an
// application interrupt whose first byte is 0. The radio sends its payload
// whitened; the record holds it de-whitened.
struct NUV_DIRECT_CC110X_MESSAGE
{
    // Interrupt data shorter than this carry no radio frame.
    enum { MinimumSize = 7 };
    // The first byte of the CC1101 data-whitening (PN9) sequence, which the
    // radio peers apply to every payload byte.
    static constexpr quint8 WhiteningConstant = 0xFF;

    quint8 first = 0;
    quint8 second = 0;
    quint16 word = 0;
    quint8 last = 0;
    QByteArray payload;
    QByteArray raw;

    // data holds at least MinimumSize bytes.
    static NUV_DIRECT_CC110X_MESSAGE fromInterrupt(const QByteArray &data);
};

Q_DECLARE_METATYPE(NUV_DIRECT_CC110X_MESSAGE)

#endif // NUV_DIRECT_CC110X_MESSAGE_H
