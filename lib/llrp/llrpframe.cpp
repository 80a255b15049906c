/*
 * Builds and takes apart the bytes of LLRP messages and their parameters. Wider numbers are
 * written and read as a high half and a low half, down to single bytes. Outgoing data is built
 * from the inside: a body comes first, then tlv() or message() puts a header with the finished
 * length before it. Incoming data goes the other way: checkMessage() holds the header against the
 * size, bodyOf() cuts it off, and readParameters() splits one level of the rest, leaving nested
 * parameters in each body for another call. The functions keep no state between calls.
 */
#include "llrpframe.h"

namespace LlrpFrame {

void putU8(QByteArray &out, quint8 value)
{
    out.append(char(value));
}

void putU16(QByteArray &out, quint16 value)
{
    // The high byte goes first: 5084 is 0x13DC and goes out as 0x13, 0xDC.
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

void putU32(QByteArray &out, quint32 value)
{
    putU16(out, quint16(value >> 16));
    putU16(out, quint16(value & 0xFFFF));
}

void putU64(QByteArray &out, quint64 value)
{
    putU32(out, quint32(value >> 32));
    putU32(out, quint32(value & 0xFFFFFFFFu));
}

quint8 u8At(const QByteArray &bytes, int offset)
{
    // at() returns a char, which may be signed: without the cast a byte of 0x80 could come out as
    // -128 and spread its sign into the wider numbers. The offset must lie inside the array.
    return quint8(bytes.at(offset));
}

quint16 u16At(const QByteArray &bytes, int offset)
{
    return quint16((quint16(u8At(bytes, offset)) << 8) | u8At(bytes, offset + 1));
}

quint32 u32At(const QByteArray &bytes, int offset)
{
    return (quint32(u16At(bytes, offset)) << 16) | u16At(bytes, offset + 2);
}

quint64 u64At(const QByteArray &bytes, int offset)
{
    return (quint64(u32At(bytes, offset)) << 32) | u32At(bytes, offset + 4);
}

QByteArray message(quint16 type, quint32 messageId, const QByteArray &body)
{
    QByteArray out;
    out.reserve(HeaderSize + body.size());
    // The version sits just above the ten type bits: version 1 and type 20 give 0x0400 | 0x0014 =
    // 0x0414. The mask keeps a larger type from spilling into the version.
    putU16(out, quint16((Version << 10) | (type & 0x3FF)));
    putU32(out, quint32(HeaderSize + body.size()));
    putU32(out, messageId);
    out.append(body);
    return out;
}

bool readHeader(const QByteArray &bytes, Header &header)
{
    // With too few bytes header stays as the caller passed it.
    if (bytes.size() < HeaderSize)
        return false;
    const quint16 first = u16At(bytes, 0);
    // The reserved bits above the version are masked away, so a message that sets them is still
    // read.
    header.version = (first >> 10) & 0x7;
    header.type = first & 0x3FF;
    header.length = u32At(bytes, 2);
    header.messageId = u32At(bytes, 6);
    return true;
}

QByteArray bodyOf(const QByteArray &message)
{
    return message.mid(HeaderSize);
}

// header may be filled even when this returns false, since version and length are judged only
// after the fields were read. error may be null.
bool checkMessage(const QByteArray &message, Header &header, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!readHeader(message, header))
        return fail(QStringLiteral("message of %1 bytes is shorter than its header").arg(message.size()));
    if (header.version != Version)
        return fail(QStringLiteral("message of protocol version %1, this side speaks version 1").arg(header.version));
    // A message cut short and one with bytes left over are both turned down, so bodyOf() then
    // yields just the bytes the header speaks of.
    if (header.length != quint32(message.size()))
        return fail(QStringLiteral("message says it is %1 bytes long but is %2").arg(header.length).arg(message.size()));
    return true;
}

QByteArray tlv(quint16 type, const QByteArray &body)
{
    QByteArray out;
    out.reserve(TlvHeaderSize + body.size());
    // The mask also leaves the top bit clear, by which readParameters() tells a TLV parameter from
    // a TV one.
    putU16(out, type & 0x3FF);
    // The field has 16 bits and counts the header, so a body may hold up to 65531 bytes. A body of
    // 2 bytes gives 6.
    putU16(out, quint16(TlvHeaderSize + body.size()));
    out.append(body);
    return out;
}

QByteArray tv(quint8 type, const QByteArray &value)
{
    QByteArray out;
    // The top bit marks a TV parameter: type 13 becomes 0x8D. No length is written, so value must
    // have the size tvValueSize() gives for the type, or a reader loses its place in the list.
    putU8(out, quint8(0x80 | (type & 0x7F)));
    out.append(value);
    return out;
}

// readParameters() finds the start of the next parameter by these sizes alone; a wrong one shifts
// everything behind it.
int tvValueSize(quint8 type)
{
    switch (type) {
    case AntennaIdParam: return 2;
    case FirstSeenTimestampUtcParam:
    case FirstSeenTimestampUptimeParam:
    case LastSeenTimestampUtcParam:
    case LastSeenTimestampUptimeParam: return 8;
    case PeakRssiParam: return 1;
    case ChannelIndexParam:
    case TagSeenCountParam: return 2;
    case RoSpecIdParam: return 4;
    case InventoryParameterSpecIdParam:
    case C1G2CrcParam:
    case C1G2PcParam: return 2;
    case Epc96Param: return 12;
    case 14: return 2; // SpecIndex
    case 15: return 2; // ClientRequestOpSpecResult
    case 16: return 4; // AccessSpecID
    case 17: return 2; // OpSpecID
    case 18: return 4; // C1G2SingulationDetails
    case 19:           // C1G2XPCW1
    case 20: return 2; // C1G2XPCW2
    default: return -1;
    }
}

// Appends to list without clearing it. offset lets a caller skip the fixed fields that stand
// before the parameters; an offset at the end gives no parameters and true.
bool readParameters(const QByteArray &bytes, int offset, QList<Parameter> &list, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    int at = offset;
    const int end = bytes.size();
    while (at < end) {
        const quint8 first = u8At(bytes, at);
        Parameter p;
        if (first & 0x80) {
            p.tv = true;
            p.type = first & 0x7F;
            const int size = tvValueSize(quint8(p.type));
            if (size < 0)
                return fail(QStringLiteral("parameter of unknown TV type %1 at byte %2").arg(p.type).arg(at));
            // The type byte is taken off first: a value of 8 bytes just fits when 9 are left.
            if (end - at - 1 < size)
                return fail(QStringLiteral("TV parameter %1 at byte %2 runs past its list").arg(p.type).arg(at));
            p.body = bytes.mid(at + 1, size);
            at += 1 + size;
        } else {
            if (end - at < TlvHeaderSize)
                return fail(QStringLiteral("%1 bytes at byte %2 are too few for a parameter").arg(end - at).arg(at));
            p.type = u16At(bytes, at) & 0x3FF;
            const int length = u16At(bytes, at + 2);
            // A length below 4 would make the body's size negative, and a length of 0 would keep
            // at on the same byte and the loop without an end.
            if (length < TlvHeaderSize)
                return fail(QStringLiteral("parameter %1 at byte %2 says it is %3 bytes long, less than its header")
                                .arg(p.type).arg(at).arg(length));
            if (length > end - at)
                return fail(QStringLiteral("parameter %1 at byte %2 says it is %3 bytes long, %4 are left")
                                .arg(p.type).arg(at).arg(length).arg(end - at));
            p.body = bytes.mid(at + TlvHeaderSize, length - TlvHeaderSize);
            at += length;
        }
        list.append(p);
    }
    return true;
}

QString messageName(quint16 type)
{
    switch (type) {
    case GetReaderCapabilities: return QStringLiteral("GET_READER_CAPABILITIES");
    case GetReaderConfig: return QStringLiteral("GET_READER_CONFIG");
    case SetReaderConfig: return QStringLiteral("SET_READER_CONFIG");
    case CloseConnectionResponse: return QStringLiteral("CLOSE_CONNECTION_RESPONSE");
    case GetReaderCapabilitiesResponse: return QStringLiteral("GET_READER_CAPABILITIES_RESPONSE");
    case GetReaderConfigResponse: return QStringLiteral("GET_READER_CONFIG_RESPONSE");
    case SetReaderConfigResponse: return QStringLiteral("SET_READER_CONFIG_RESPONSE");
    case CloseConnection: return QStringLiteral("CLOSE_CONNECTION");
    case AddRoSpec: return QStringLiteral("ADD_ROSPEC");
    case DeleteRoSpec: return QStringLiteral("DELETE_ROSPEC");
    case StartRoSpec: return QStringLiteral("START_ROSPEC");
    case StopRoSpec: return QStringLiteral("STOP_ROSPEC");
    case EnableRoSpec: return QStringLiteral("ENABLE_ROSPEC");
    case DisableRoSpec: return QStringLiteral("DISABLE_ROSPEC");
    case AddRoSpecResponse: return QStringLiteral("ADD_ROSPEC_RESPONSE");
    case DeleteRoSpecResponse: return QStringLiteral("DELETE_ROSPEC_RESPONSE");
    case StartRoSpecResponse: return QStringLiteral("START_ROSPEC_RESPONSE");
    case StopRoSpecResponse: return QStringLiteral("STOP_ROSPEC_RESPONSE");
    case EnableRoSpecResponse: return QStringLiteral("ENABLE_ROSPEC_RESPONSE");
    case DisableRoSpecResponse: return QStringLiteral("DISABLE_ROSPEC_RESPONSE");
    case RoAccessReport: return QStringLiteral("RO_ACCESS_REPORT");
    case Keepalive: return QStringLiteral("KEEPALIVE");
    case ReaderEventNotification: return QStringLiteral("READER_EVENT_NOTIFICATION");
    case KeepaliveAck: return QStringLiteral("KEEPALIVE_ACK");
    case ErrorMessage: return QStringLiteral("ERROR_MESSAGE");
    case CustomMessage: return QStringLiteral("CUSTOM_MESSAGE");
    default: return QStringLiteral("type %1").arg(type);
    }
}

} // namespace LlrpFrame
