#ifndef QKWOWIRE_H
#define QKWOWIRE_H

#include <QByteArray>
#include <QString>
#include <QtEndian>

// Big-endian numbers inside payloads and the number formats of the command
// trace lines. Readers take an offset that the caller has checked.
namespace QkwoWire {

inline void appendU8(QByteArray &bytes, quint8 value)
{
    bytes.append(char(value));
}

inline void appendU16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
}

// The low 24 bits, most significant first.
inline void appendU24(QByteArray &bytes, quint32 value)
{
    bytes.append(char((value >> 16) & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
    bytes.append(char(value & 0xFF));
}

inline void appendU32(QByteArray &bytes, quint32 value)
{
    appendU16(bytes, quint16(value >> 16));
    appendU16(bytes, quint16(value & 0xFFFF));
}

inline quint8 u8(const QByteArray &bytes, int offset)
{
    return quint8(bytes.at(offset));
}

inline quint16 u16(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<quint16>(bytes.constData() + offset);
}

inline quint32 u24(const QByteArray &bytes, int offset)
{
    return quint32(u8(bytes, offset)) << 16 | quint32(u16(bytes, offset + 1));
}

inline quint32 u32(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

inline quint64 u64(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<quint64>(bytes.constData() + offset);
}

// Lower-case hex pairs without separators.
inline QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

inline QString hex8(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

inline QString hex16(quint64 value)
{
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0'));
}

} // namespace QkwoWire

#endif // QKWOWIRE_H
