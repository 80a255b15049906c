#ifndef LLRPCLIENTMESSAGES_H
#define LLRPCLIENTMESSAGES_H

#include <QByteArray>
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

struct ReaderConfig
{
    bool resetToFactoryDefault = true;
    // 0: no keepalives.
    quint32 keepaliveIntervalMs = 0;
    // A report after this many tags (or when the AISpec ends).
    quint16 reportEveryTags = 1;
    quint16 content = LapContent;
};
QByteArray setReaderConfig(quint32 messageId, const ReaderConfig &config);

struct RoSpec
{
    quint32 roSpecId = 1;
    quint8 priority = 0;
    StartTrigger start = StartImmediate;
    // 0: every antenna.
    quint16 antennaId = 0;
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
// The ROSpecID of DELETE, ENABLE, START and STOP_ROSPEC.
bool readRoSpecId(const QByteArray &body, quint32 &roSpecId, QString *error);

} // namespace LlrpClientMessages

#endif // LLRPCLIENTMESSAGES_H
