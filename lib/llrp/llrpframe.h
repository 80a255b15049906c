#ifndef LLRPFRAME_H
#define LLRPFRAME_H

#include <QByteArray>
#include <QList>
#include <QString>

// An LLRP message on TCP port 5084, the same in both directions. Numbers are
// big-endian; bits are drawn most significant first.
//
//   message
//   offset  size  value
//   0       2     rrr vvv tttttttttt   3 reserved bits, version (1), type
//   2       4     length               of the whole message, header included (>= 10)
//   6       4     message id           an answer carries the id of its request
//   10      ...   fields, then parameters
//
//   TLV parameter                       TV parameter
//   0   2   rrrrrr tttttttttt (type)    0   1   1 ttttttt (type 1..127)
//   2   2   length, header included     1   n   value; n fixed by the type
//   4   ...  fields, then parameters
//
// A TV parameter carries no length: one of a type this side does not know
// ends the reading of its list, since nothing tells where the next starts.
// A TLV parameter of an unknown type (vendors' Custom ones among them) is
// stepped over by its length. The decoders descend only into the parameters
// they know, as deep as those nest, so no nesting makes them recurse further.
namespace LlrpFrame {

enum : int {
    HeaderSize = 10,
    TlvHeaderSize = 4,
    Version = 1,
    // Longer messages are refused: no report this program asks for comes
    // near it, and a length that lies must not make us buffer gigabytes.
    MaxMessageSize = 4 * 1024 * 1024
};

enum MessageType : quint16 {
    GetReaderCapabilities = 1,
    GetReaderConfig = 2,
    SetReaderConfig = 3,
    CloseConnectionResponse = 4,
    GetReaderCapabilitiesResponse = 11,
    GetReaderConfigResponse = 12,
    SetReaderConfigResponse = 13,
    CloseConnection = 14,
    AddRoSpec = 20,
    DeleteRoSpec = 21,
    StartRoSpec = 22,
    StopRoSpec = 23,
    EnableRoSpec = 24,
    DisableRoSpec = 25,
    AddRoSpecResponse = 30,
    DeleteRoSpecResponse = 31,
    StartRoSpecResponse = 32,
    StopRoSpecResponse = 33,
    EnableRoSpecResponse = 34,
    DisableRoSpecResponse = 35,
    RoAccessReport = 61,
    Keepalive = 62,
    ReaderEventNotification = 63,
    KeepaliveAck = 72,
    ErrorMessage = 100,
    CustomMessage = 1023
};

enum ParameterType : quint16 {
    // TV
    AntennaIdParam = 1,
    FirstSeenTimestampUtcParam = 2,
    FirstSeenTimestampUptimeParam = 3,
    LastSeenTimestampUtcParam = 4,
    LastSeenTimestampUptimeParam = 5,
    PeakRssiParam = 6,
    ChannelIndexParam = 7,
    TagSeenCountParam = 8,
    RoSpecIdParam = 9,
    InventoryParameterSpecIdParam = 10,
    C1G2CrcParam = 11,
    C1G2PcParam = 12,
    Epc96Param = 13,
    // TLV
    UtcTimestampParam = 128,
    UptimeParam = 129,
    GeneralDeviceCapabilitiesParam = 137,
    ReceiveSensitivityTableEntryParam = 139,
    PerAntennaAirProtocolParam = 140,
    GpioCapabilitiesParam = 141,
    LlrpCapabilitiesParam = 142,
    RegulatoryCapabilitiesParam = 143,
    UhfBandCapabilitiesParam = 144,
    TransmitPowerLevelTableEntryParam = 145,
    FrequencyInformationParam = 146,
    FixedFrequencyTableParam = 148,
    RoSpecParam = 177,
    RoBoundarySpecParam = 178,
    RoSpecStartTriggerParam = 179,
    RoSpecStopTriggerParam = 182,
    AiSpecParam = 183,
    AiSpecStopTriggerParam = 184,
    InventoryParameterSpecParam = 186,
    KeepaliveSpecParam = 220,
    AntennaConfigurationParam = 222,
    RfTransmitterParam = 224,
    RoReportSpecParam = 237,
    TagReportContentSelectorParam = 238,
    TagReportDataParam = 240,
    EpcDataParam = 241,
    ReaderEventNotificationDataParam = 246,
    ConnectionAttemptEventParam = 256,
    ConnectionCloseEventParam = 257,
    LlrpStatusParam = 287,
    FieldErrorParam = 288,
    ParameterErrorParam = 289,
    C1G2UhfRfModeTableParam = 328,
    C1G2UhfRfModeTableEntryParam = 329,
    CustomParam = 1023
};

struct Header
{
    int version = 0;
    quint16 type = 0;
    quint32 length = 0;
    quint32 messageId = 0;
};

// One parameter as it lies in a message: its type and its bytes after the
// header (a TV parameter's value, a TLV parameter's fields and children).
struct Parameter
{
    quint16 type = 0;
    bool tv = false;
    QByteArray body;
};

// A whole message: header and body.
QByteArray message(quint16 type, quint32 messageId, const QByteArray &body = QByteArray());
// False when there are fewer than HeaderSize bytes.
bool readHeader(const QByteArray &bytes, Header &header);
// The message's bytes after the header; the caller checked the length.
QByteArray bodyOf(const QByteArray &message);
// Checks a whole message: a header of version 1 whose length is the size.
bool checkMessage(const QByteArray &message, Header &header, QString *error);

QByteArray tlv(quint16 type, const QByteArray &body);
QByteArray tv(quint8 type, const QByteArray &value);

// Value bytes of a TV parameter type; -1 for one this side does not know.
int tvValueSize(quint8 type);

// The parameters of one list, in order. False with a reason when a length
// runs outside the list or below a header, or a TV type is unknown; the
// parameters read before it are in list then.
bool readParameters(const QByteArray &bytes, int offset, QList<Parameter> &list, QString *error);

// Big-endian numbers; appending and reading at an offset that the reader
// checked against the size.
void putU8(QByteArray &out, quint8 value);
void putU16(QByteArray &out, quint16 value);
void putU32(QByteArray &out, quint32 value);
void putU64(QByteArray &out, quint64 value);
quint8 u8At(const QByteArray &bytes, int offset);
quint16 u16At(const QByteArray &bytes, int offset);
quint32 u32At(const QByteArray &bytes, int offset);
quint64 u64At(const QByteArray &bytes, int offset);

// Readable name of a message type, "type 123" for one without a name here.
QString messageName(quint16 type);

} // namespace LlrpFrame

#endif // LLRPFRAME_H
