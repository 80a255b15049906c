/*
 * Builds the LLRP messages a client sends to a reader and parses the bodies of several of them
 * back. The builders work from the inside out: fields are collected in a byte array, wrapped by
 * tlv() into a parameter, put into the parameter around it and finally handed to message(). The
 * public read functions take a body without the message header and check lengths before they read
 * fixed fields. They assign their output only once everything has been read, so after a failure
 * the caller's value is unchanged.
 */
#include "llrpclientmessages.h"

#include "llrpframe.h"

using namespace LlrpFrame;

namespace LlrpClientMessages {

namespace {

// Returns false in every case, so a read function can set its reason and leave in one statement;
// with a null error the reason is dropped.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The delete, enable, start and stop messages differ only in type: their body is the four-byte
// ROSpec ID that readRoSpecId() takes back.
QByteArray roSpecIdMessage(quint16 type, quint32 messageId, quint32 roSpecId)
{
    QByteArray body;
    putU32(body, roSpecId);
    return message(type, messageId, body);
}

// The layout is one trigger byte, two bytes for N, then the content selector as a nested
// parameter. readRoReportSpec() depends on these offsets: N at 1, parameters from 3.
QByteArray roReportSpec(quint16 everyTags, quint16 content)
{
    QByteArray selector;
    putU16(selector, content);
    QByteArray body;
    // 2: a report after N tags or at the end of the ROSpec; with a null
    // stop trigger that is every N tags.
    putU8(body, 2);
    putU16(body, everyTags);
    body.append(tlv(TagReportContentSelectorParam, selector));
    return tlv(RoReportSpecParam, body);
}

// The first parameter of the given type in a list, null when there is none.
const Parameter *find(const QList<Parameter> &list, quint16 type)
{
    // Parameters in TV form are passed over. The result points into the list, which has to stay
    // alive and unchanged while it is used.
    for (const Parameter &p : list) {
        if (!p.tv && p.type == type)
            return &p;
    }
    return nullptr;
}

// everyTags is written before the selector has been checked, so both callers pass fields of a
// local struct that they abandon on failure.
bool readRoReportSpec(const QByteArray &body, quint16 &everyTags, quint16 &content, QString *error)
{
    if (body.size() < 3)
        return fail(error, QStringLiteral("ROReportSpec of %1 bytes is too short").arg(body.size()));
    everyTags = u16At(body, 1);
    QList<Parameter> children;
    if (!readParameters(body, 3, children, error))
        return false;
    const Parameter *selector = find(children, TagReportContentSelectorParam);
    if (!selector || selector->body.size() < 2)
        return fail(error, QStringLiteral("ROReportSpec without a TagReportContentSelector"));
    content = u16At(selector->body, 0);
    return true;
}

} // namespace

// Writes one AntennaConfiguration per entry: the antenna ID, then an RFTransmitter of three 16-bit
// values. An empty list gives no bytes, so a SET_READER_CONFIG then carries no antenna settings.
QByteArray antennaConfigurations(const QList<AntennaPower> &powers)
{
    QByteArray out;
    for (const AntennaPower &antenna : powers) {
        QByteArray transmitter;
        putU16(transmitter, antenna.hopTableId);
        putU16(transmitter, antenna.channelIndex);
        putU16(transmitter, antenna.powerIndex);
        QByteArray configuration;
        putU16(configuration, antenna.antennaId);
        configuration.append(tlv(RfTransmitterParam, transmitter));
        out.append(tlv(AntennaConfigurationParam, configuration));
    }
    return out;
}

QByteArray getReaderCapabilities(quint32 messageId, quint8 requestedData)
{
    QByteArray body;
    putU8(body, requestedData);
    return message(GetReaderCapabilities, messageId, body);
}

QByteArray setReaderConfig(quint32 messageId, const ReaderConfig &config)
{
    QByteArray body;
    // The reset flag is the top bit of the first byte; the remaining bits are zero.
    putU8(body, config.resetToFactoryDefault ? 0x80 : 0x00);
    // AntennaConfiguration comes before ROReportSpec: the order is fixed.
    body.append(antennaConfigurations(config.antennaPowers));
    body.append(roReportSpec(config.reportEveryTags, config.content));
    QByteArray keepalive;
    // An interval of 0 turns keepalives off: 10000 is written as trigger 1 and 10000, 0 as trigger
    // 0 and 0. The interval field is present in both cases, since the parameter has a fixed
    // length.
    putU8(keepalive, config.keepaliveIntervalMs > 0 ? 1 : 0);
    putU32(keepalive, config.keepaliveIntervalMs);
    body.append(tlv(KeepaliveSpecParam, keepalive));
    return message(SetReaderConfig, messageId, body);
}

QByteArray getAntennaConfiguration(quint32 messageId, quint16 antennaId)
{
    QByteArray body;
    putU16(body, antennaId);
    putU8(body, 3); // AntennaConfiguration
    putU16(body, 0); // GPI port
    putU16(body, 0); // GPO port
    return message(GetReaderConfig, messageId, body);
}

// The minimum of 7 bytes is what getAntennaConfiguration() writes: 2 for the antenna, 1 for the
// requested data and 2 for each port. The ports are not looked at.
bool readGetAntennaConfiguration(const QByteArray &body, quint16 &antennaId, QString *error)
{
    if (body.size() < 7)
        return fail(error, QStringLiteral("GET_READER_CONFIG of %1 bytes is too short").arg(body.size()));
    if (u8At(body, 2) != 3)
        return fail(error, QStringLiteral("GET_READER_CONFIG asks for data %1, not the antenna configuration")
                               .arg(u8At(body, 2)));
    antennaId = u16At(body, 0);
    return true;
}

// offset skips the fixed fields ahead of the parameters, such as the flag byte of
// SET_READER_CONFIG. Parameters of other types are ignored, so the whole list of a message can be
// passed in.
bool readAntennaPowers(const QByteArray &bytes, int offset, QList<AntennaPower> &powers, QString *error)
{
    QList<Parameter> list;
    if (!readParameters(bytes, offset, list, error))
        return false;
    QList<AntennaPower> read;
    for (const Parameter &p : qAsConst(list)) {
        if (p.tv || p.type != AntennaConfigurationParam)
            continue;
        // The antenna ID takes the first two bytes and the nested parameters start right after it.
        // The RFTransmitter below needs 6 bytes for its three 16-bit values.
        if (p.body.size() < 2)
            return fail(error, QStringLiteral("AntennaConfiguration of %1 bytes is too short").arg(p.body.size()));
        QList<Parameter> children;
        if (!readParameters(p.body, 2, children, error))
            return false;
        const Parameter *transmitter = find(children, RfTransmitterParam);
        // An antenna configured without a transmitter keeps its power.
        if (!transmitter)
            continue;
        if (transmitter->body.size() < 6)
            return fail(error, QStringLiteral("RFTransmitter of %1 bytes is too short").arg(transmitter->body.size()));
        AntennaPower antenna;
        antenna.antennaId = u16At(p.body, 0);
        antenna.hopTableId = u16At(transmitter->body, 0);
        antenna.channelIndex = u16At(transmitter->body, 2);
        antenna.powerIndex = u16At(transmitter->body, 4);
        read.append(antenna);
    }
    // Replaces what the caller had rather than adding to it; a list without antenna configurations
    // leaves powers empty.
    powers = read;
    return true;
}

// Builds the inner triggers first, then the AISpec, then the ROSpec around them. The fields and
// parameters are appended in the order the protocol lays down, so lines that append to ai or ro
// cannot be swapped freely.
QByteArray addRoSpec(quint32 messageId, const RoSpec &roSpec)
{
    QByteArray start;
    putU8(start, roSpec.start);
    QByteArray stop;
    putU8(stop, 0); // null: runs until it is stopped
    putU32(stop, 0);
    const QByteArray boundary = tlv(RoSpecStartTriggerParam, start) + tlv(RoSpecStopTriggerParam, stop);

    QByteArray aiStop;
    // A null trigger here as well, so the antenna inventory has no end of its own and lasts as
    // long as the ROSpec runs.
    putU8(aiStop, 0);
    putU32(aiStop, 0);
    QByteArray inventory;
    putU16(inventory, 1); // InventoryParameterSpecID
    putU8(inventory, 1);  // EPCglobal Class 1 Gen 2
    // No antenna named is every antenna, as 0 is.
    const QList<quint16> antennas = roSpec.antennaIds.isEmpty() ? QList<quint16>{0} : roSpec.antennaIds;
    QByteArray ai;
    // The count goes ahead of the IDs: antennas 1 and 3 become 2, 1, 3 in six bytes, the length
    // that readAddRoSpec() works out as 2 + 2 * 2.
    putU16(ai, quint16(antennas.size()));
    for (const quint16 antenna : antennas)
        putU16(ai, antenna);
    ai.append(tlv(AiSpecStopTriggerParam, aiStop));
    ai.append(tlv(InventoryParameterSpecParam, inventory));

    QByteArray ro;
    putU32(ro, roSpec.roSpecId);
    putU8(ro, roSpec.priority);
    putU8(ro, 0); // Disabled: ENABLE_ROSPEC brings it to life
    ro.append(tlv(RoBoundarySpecParam, boundary));
    ro.append(tlv(AiSpecParam, ai));
    ro.append(roReportSpec(roSpec.reportEveryTags, roSpec.content));
    return message(AddRoSpec, messageId, tlv(RoSpecParam, ro));
}

QByteArray deleteRoSpec(quint32 messageId, quint32 roSpecId)
{
    return roSpecIdMessage(DeleteRoSpec, messageId, roSpecId);
}

QByteArray enableRoSpec(quint32 messageId, quint32 roSpecId)
{
    return roSpecIdMessage(EnableRoSpec, messageId, roSpecId);
}

QByteArray startRoSpec(quint32 messageId, quint32 roSpecId)
{
    return roSpecIdMessage(StartRoSpec, messageId, roSpecId);
}

QByteArray stopRoSpec(quint32 messageId, quint32 roSpecId)
{
    return roSpecIdMessage(StopRoSpec, messageId, roSpecId);
}

QByteArray keepaliveAck(quint32 messageId)
{
    return message(KeepaliveAck, messageId);
}

QByteArray closeConnection(quint32 messageId)
{
    return message(CloseConnection, messageId);
}

bool readSetReaderConfig(const QByteArray &body, ReaderConfig &config, QString *error)
{
    if (body.isEmpty())
        return fail(error, QStringLiteral("SET_READER_CONFIG without its reset flag"));
    ReaderConfig read;
    read.resetToFactoryDefault = (u8At(body, 0) & 0x80) != 0;
    // Set to 0 so that a message without a KeepaliveSpec reads as no keepalives. The report fields
    // have no such reset and keep what ReaderConfig starts with when there is no ROReportSpec.
    read.keepaliveIntervalMs = 0;
    QList<Parameter> list;
    if (!readParameters(body, 1, list, error))
        return false;
    if (const Parameter *keepalive = find(list, KeepaliveSpecParam)) {
        if (keepalive->body.size() < 5)
            return fail(error, QStringLiteral("KeepaliveSpec of %1 bytes is too short").arg(keepalive->body.size()));
        // The interval counts only with trigger 1; with another trigger it is read as 0, which is
        // how ReaderConfig expresses no keepalives.
        read.keepaliveIntervalMs = u8At(keepalive->body, 0) == 1 ? u32At(keepalive->body, 1) : 0;
    }
    if (const Parameter *report = find(list, RoReportSpecParam)) {
        if (!readRoReportSpec(report->body, read.reportEveryTags, read.content, error))
            return false;
    }
    // Goes through the same parameters a second time, now for the antenna configurations, of which
    // there may be several.
    if (!readAntennaPowers(body, 1, read.antennaPowers, error))
        return false;
    config = read;
    return true;
}

bool readAddRoSpec(const QByteArray &body, RoSpec &roSpec, QString *error)
{
    QList<Parameter> top;
    if (!readParameters(body, 0, top, error))
        return false;
    const Parameter *ro = find(top, RoSpecParam);
    // The six bytes are the ID (4), the priority (1) and the state (1). The state is not read, and
    // the nested parameters start behind it.
    if (!ro || ro->body.size() < 6)
        return fail(error, QStringLiteral("ADD_ROSPEC without a ROSpec"));
    RoSpec read;
    read.roSpecId = u32At(ro->body, 0);
    read.priority = u8At(ro->body, 4);
    QList<Parameter> children;
    if (!readParameters(ro->body, 6, children, error))
        return false;
    const Parameter *boundary = find(children, RoBoundarySpecParam);
    if (!boundary)
        return fail(error, QStringLiteral("ROSpec without a ROBoundarySpec"));
    QList<Parameter> triggers;
    if (!readParameters(boundary->body, 0, triggers, error))
        return false;
    const Parameter *start = find(triggers, RoSpecStartTriggerParam);
    if (!start || start->body.isEmpty())
        return fail(error, QStringLiteral("ROBoundarySpec without a ROSpecStartTrigger"));
    // A start trigger other than the immediate one is accepted and read as StartNull.
    read.start = u8At(start->body, 0) == StartImmediate ? StartImmediate : StartNull;
    const Parameter *ai = find(children, AiSpecParam);
    if (!ai || ai->body.size() < 2)
        return fail(error, QStringLiteral("ROSpec without an AISpec"));
    // Held as an int so that the length below cannot overflow: the largest count, 65535, needs
    // 131072 bytes.
    const int antennas = u16At(ai->body, 0);
    // The count is checked against the bytes there are before any is read.
    if (antennas < 1 || ai->body.size() < 2 + 2 * antennas)
        return fail(error, QStringLiteral("AISpec names %1 antennas in %2 bytes").arg(antennas).arg(ai->body.size()));
    // Drops whatever RoSpec starts with, so the list holds just the IDs of the message. A ROSpec
    // built without antennas comes back as a list holding 0, not as an empty one.
    read.antennaIds.clear();
    for (int i = 0; i < antennas; ++i)
        read.antennaIds.append(u16At(ai->body, 2 + 2 * i));
    // The report settings are optional here; without them the fields keep RoSpec's initial values.
    if (const Parameter *report = find(children, RoReportSpecParam)) {
        if (!readRoReportSpec(report->body, read.reportEveryTags, read.content, error))
            return false;
    }
    roSpec = read;
    return true;
}

// Bytes after the first four are ignored.
bool readRoSpecId(const QByteArray &body, quint32 &roSpecId, QString *error)
{
    if (body.size() < 4)
        return fail(error, QStringLiteral("ROSpecID missing"));
    roSpecId = u32At(body, 0);
    return true;
}

} // namespace LlrpClientMessages
