#ifndef LLRPCLIENTMESSAGES_H
#define LLRPCLIENTMESSAGES_H

#include <QByteArray>
#include <QList>
#include <QString>

// The messages this program sends to an LLRP reader, as whole messages
// (layout in llrpframe.h), and their reading back for the simulated reader
// and the tests. Pure functions; nothing here knows a socket.
namespace LlrpClientMessages {

// What the reports of the inventory should carry per tag.
enum ContentBit : quint16 {
    EnableRoSpecId = 0x8000,
    EnableSpecIndex = 0x4000,
    EnableInventoryParameterSpecId = 0x2000,
    EnableAntennaId = 0x1000,
    EnableChannelIndex = 0x0800,
    EnablePeakRssi = 0x0400,
    EnableFirstSeenTimestamp = 0x0200,
    EnableLastSeenTimestamp = 0x0100,
    EnableTagSeenCount = 0x0080,
    EnableAccessSpecId = 0x0040
};

// Antenna, peak RSSI and the first time the tag was seen: what a lap needs.
constexpr quint16 LapContent = EnableAntennaId | EnablePeakRssi | EnableFirstSeenTimestamp;

enum StartTrigger : quint8 { StartNull = 0, StartImmediate = 1 };

// requestedData 0: everything the reader can tell.
QByteArray getReaderCapabilities(quint32 messageId, quint8 requestedData = 0);

// The transmit power of one antenna: an index into the power table of the
// reader's capabilities. The reader's RFTransmitter carries the frequency
// too; a reader of one fixed channel or one hop table takes 1 for both.
struct AntennaPower
{
    quint16 antennaId = 0;
    quint16 powerIndex = 0;
    quint16 hopTableId = 1;
    quint16 channelIndex = 1;
    bool operator==(const AntennaPower &other) const
    {
        return antennaId == other.antennaId && powerIndex == other.powerIndex && hopTableId == other.hopTableId
               && channelIndex == other.channelIndex;
    }
};

struct ReaderConfig
{
    bool resetToFactoryDefault = true;
    // One AntennaConfiguration each; an antenna not named keeps its power.
    QList<AntennaPower> antennaPowers;
    // 0: no keepalives.
    quint32 keepaliveIntervalMs = 0;
    // A report after this many tags (or when the AISpec ends).
    quint16 reportEveryTags = 1;
    quint16 content = LapContent;
};
QByteArray setReaderConfig(quint32 messageId, const ReaderConfig &config);
// The AntennaConfiguration parameters, each with its RFTransmitter.
QByteArray antennaConfigurations(const QList<AntennaPower> &powers);
// The transmit power of every antenna (antennaId 0) or of one.
QByteArray getAntennaConfiguration(quint32 messageId, quint16 antennaId = 0);

struct RoSpec
{
    quint32 roSpecId = 1;
    quint8 priority = 0;
    StartTrigger start = StartImmediate;
    // The antennas the AISpec inventories; {0}: every antenna.
    QList<quint16> antennaIds{0};
    quint16 reportEveryTags = 1;
    quint16 content = LapContent;
};
QByteArray addRoSpec(quint32 messageId, const RoSpec &roSpec);

// roSpecId 0: all of them.
QByteArray deleteRoSpec(quint32 messageId, quint32 roSpecId = 0);
QByteArray enableRoSpec(quint32 messageId, quint32 roSpecId);
QByteArray startRoSpec(quint32 messageId, quint32 roSpecId);
QByteArray stopRoSpec(quint32 messageId, quint32 roSpecId);
QByteArray keepaliveAck(quint32 messageId);
QByteArray closeConnection(quint32 messageId);

// The reading back: the body of the message (after its header). False with
// a reason for a body that does not hold what the message must.
bool readSetReaderConfig(const QByteArray &body, ReaderConfig &config, QString *error);
bool readAddRoSpec(const QByteArray &body, RoSpec &roSpec, QString *error);
// The antenna of a GET_READER_CONFIG; false for one that asks for
// anything but the antenna configuration.
bool readGetAntennaConfiguration(const QByteArray &body, quint16 &antennaId, QString *error);
// The RFTransmitter of each AntennaConfiguration in a parameter list, as
// both SET_READER_CONFIG and GET_READER_CONFIG_RESPONSE carry them.
bool readAntennaPowers(const QByteArray &bytes, int offset, QList<AntennaPower> &powers, QString *error);
// The ROSpecID of DELETE, ENABLE, START and STOP_ROSPEC.
bool readRoSpecId(const QByteArray &body, quint32 &roSpecId, QString *error);

} // namespace LlrpClientMessages

#endif // LLRPCLIENTMESSAGES_H
