/*
 * Turns the bodies of LLRP messages from a reader into plain structs, and builds those same
 * messages from the structs as a reader would send them. Reading splits a body into its
 * parameters, picks the known types, splits nested ones again and passes over the rest. A false
 * return means the bytes could not be read and leaves the reason in error; a failure the reader
 * itself reports is a successful read, with the code in a Status. Building goes from the inside
 * out: field bytes first, then the parameter around them, then the message. No state is kept
 * between calls.
 */
#include "llrpreadermessages.h"

#include "llrpframe.h"

using namespace LlrpFrame;

namespace LlrpReaderMessages {

namespace {

// Returns false so that a check can set the reason and leave in one statement; error may be null
// when nobody wants the reason.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The body is a 16-bit code, a 16-bit byte count and that many bytes of UTF-8. The bytes 00 64 00
// 03 followed by "bad" give code 100 and the description "bad".
bool readStatus(const Parameter &p, Status &status, QString *error)
{
    if (p.body.size() < 4)
        return fail(error, QStringLiteral("LLRPStatus of %1 bytes is too short").arg(p.body.size()));
    const int count = u16At(p.body, 2);
    // The count comes from the wire, so it is held against the bytes really there before
    // fromUtf8() reads that far. Bytes beyond the count are ignored.
    if (count > p.body.size() - 4)
        return fail(error, QStringLiteral("LLRPStatus says its description is %1 bytes, %2 are there")
                               .arg(count).arg(p.body.size() - 4));
    status.code = u16At(p.body, 0);
    status.description = QString::fromUtf8(p.body.constData() + 4, count);
    return true;
}

// Takes the first LLRPStatus wherever it stands in the list. True says that a status was read, not
// that it is one of success.
bool findStatus(const QList<Parameter> &list, Status &status, QString *error)
{
    for (const Parameter &p : list) {
        if (!p.tv && p.type == LlrpStatusParam)
            return readStatus(p, status, error);
    }
    return fail(error, QStringLiteral("answer without an LLRPStatus"));
}

// Fills tag as it goes, so after a failure it may be half filled; readAccessReport() hands in a
// fresh one for each tag and drops it then. The antenna, RSSI and time are optional and have a
// flag each, while the EPC is required.
bool readTagReport(const QByteArray &body, TagReport &tag, QString *error)
{
    QList<Parameter> list;
    if (!readParameters(body, 0, list, error))
        return false;
    bool hasEpc = false;
    for (const Parameter &p : qAsConst(list)) {
        // A 96-bit EPC comes as a TV parameter, without a length of its own; EPCs of other lengths
        // come in an EPCData TLV with a bit count. If a report held both, the later one would
        // stand.
        if (p.tv) {
            switch (p.type) {
            case Epc96Param:
                tag.epc = p.body;
                hasEpc = true;
                break;
            case AntennaIdParam:
                tag.hasAntenna = true;
                tag.antennaId = u16At(p.body, 0);
                break;
            case PeakRssiParam:
                tag.hasPeakRssi = true;
                // The byte is a signed dBm value: 0xC4 is 196 unsigned and becomes -60.
                tag.peakRssi = qint8(u8At(p.body, 0));
                break;
            case FirstSeenTimestampUtcParam:
                tag.hasFirstSeenUtc = true;
                tag.firstSeenUtcMicroseconds = u64At(p.body, 0);
                break;
            default:
                break;
            }
        } else if (p.type == EpcDataParam) {
            if (p.body.size() < 2)
                return fail(error, QStringLiteral("EPCData of %1 bytes is too short").arg(p.body.size()));
            const int bits = u16At(p.body, 0);
            // The EPC's length is in bits and is rounded up to whole bytes: 128 bits are 16 bytes,
            // 10 bits are 2. The tag keeps the bytes and not the bit count.
            const int bytes = (bits + 7) / 8;
            // mid() would quietly return a shorter EPC if the count ran past the body, and the tag
            // would pass for another one.
            if (bytes > p.body.size() - 2)
                return fail(error, QStringLiteral("EPCData says %1 bits, %2 bytes are there")
                                       .arg(bits).arg(p.body.size() - 2));
            tag.epc = p.body.mid(2, bytes);
            hasEpc = true;
        }
    }
    // A flag rather than a test for an empty EPC: an EPCData of 0 bits is a tag with an empty EPC,
    // not a report without one.
    if (!hasEpc)
        return fail(error, QStringLiteral("TagReportData without an EPC"));
    return true;
}

} // namespace

// A code that is not listed keeps its number, so 150 becomes "status 150" and can still be looked
// up.
QString statusCodeText(quint16 code)
{
    switch (code) {
    case 0: return QStringLiteral("success");
    case 100: return QStringLiteral("the reader found a parameter of the message in error");
    case 101: return QStringLiteral("the reader found a field of the message in error");
    case 102: return QStringLiteral("the message holds a parameter the reader did not expect");
    case 103: return QStringLiteral("the message lacks a parameter the reader needs");
    case 104: return QStringLiteral("the message holds a parameter twice");
    case 105: return QStringLiteral("the message holds more parameters than the reader takes");
    case 106: return QStringLiteral("a field of the message is beyond what the reader takes");
    case 107: return QStringLiteral("the message holds a parameter the reader does not know");
    case 108: return QStringLiteral("the message holds a field the reader does not know");
    case 109: return QStringLiteral("the reader does not support this message");
    case 110: return QStringLiteral("the reader does not speak this protocol version");
    case 111: return QStringLiteral("the reader does not support a parameter of the message");
    case 112: return QStringLiteral("the reader did not expect this message now");
    case 200: return QStringLiteral("a parameter is in error");
    case 201: return QStringLiteral("a field of a parameter is in error");
    case 202: return QStringLiteral("a parameter holds a parameter the reader did not expect");
    case 203: return QStringLiteral("a parameter lacks a parameter the reader needs");
    case 204: return QStringLiteral("a parameter holds another twice");
    case 205: return QStringLiteral("a parameter holds more parameters than the reader takes");
    case 206: return QStringLiteral("a field of a parameter is beyond what the reader takes");
    case 207: return QStringLiteral("a parameter holds one the reader does not know");
    case 208: return QStringLiteral("a parameter holds a field the reader does not know");
    case 209: return QStringLiteral("the reader does not support a parameter");
    case 300: return QStringLiteral("a value is invalid");
    case 301: return QStringLiteral("a value is out of range");
    case 401: return QStringLiteral("the reader has a device error");
    default: return QStringLiteral("status %1").arg(code);
    }
}

// The meaning of the code comes first, then the reader's own words if it sent some: code 101 with
// the description "ROSpecID" gives "the reader found a field of the message in error: ROSpecID".
QString Status::text() const
{
    const QString meaning = statusCodeText(code);
    return description.isEmpty() ? meaning : meaning + QStringLiteral(": ") + description;
}

// Of these, 0 alone means that the client has the connection.
QString connectionStatusText(quint16 status)
{
    switch (status) {
    case 0: return QStringLiteral("connection accepted");
    case 1: return QStringLiteral("the reader is connected to a client it called itself");
    case 2: return QStringLiteral("the reader is connected to another client already");
    case 3: return QStringLiteral("the reader refused the connection");
    case 4: return QStringLiteral("another client tried to connect");
    default: return QStringLiteral("connection status %1").arg(status);
    }
}

// For answers of which nothing but the status matters. True with a code other than 0 is a refusal
// by the reader, so callers have to look at the code as well.
bool readStatusResponse(const QByteArray &body, Status &status, QString *error)
{
    QList<Parameter> list;
    if (!readParameters(body, 0, list, error))
        return false;
    return findStatus(list, status, error);
}

// Events of other kinds are passed over, so true may come with no flag set; look at hasUtc and
// hasConnectionAttempt before using their values. The caller's event is replaced at the end, and
// stays as it was after a failure.
bool readReaderEvent(const QByteArray &body, ReaderEvent &event, QString *error)
{
    QList<Parameter> top;
    if (!readParameters(body, 0, top, error))
        return false;
    ReaderEvent read;
    bool hasData = false;
    for (const Parameter &data : qAsConst(top)) {
        if (data.tv || data.type != ReaderEventNotificationDataParam)
            continue;
        // An empty ReaderEventNotificationData is enough: the notification is then valid and says
        // nothing of interest here.
        hasData = true;
        QList<Parameter> list;
        if (!readParameters(data.body, 0, list, error))
            return false;
        for (const Parameter &p : qAsConst(list)) {
            if (p.tv)
                continue;
            if (p.type == UtcTimestampParam) {
                if (p.body.size() < 8)
                    return fail(error, QStringLiteral("UTCTimestamp of %1 bytes is too short").arg(p.body.size()));
                read.hasUtc = true;
                read.utcMicroseconds = u64At(p.body, 0);
            } else if (p.type == ConnectionAttemptEventParam) {
                if (p.body.size() < 2)
                    return fail(error, QStringLiteral("ConnectionAttemptEvent without its status"));
                read.hasConnectionAttempt = true;
                read.connectionStatus = u16At(p.body, 0);
            } else if (p.type == ConnectionCloseEventParam) {
                // The presence of this parameter is the whole news; its body is not looked at.
                read.connectionClosed = true;
            }
        }
    }
    if (!hasData)
        return fail(error, QStringLiteral("READER_EVENT_NOTIFICATION without ReaderEventNotificationData"));
    event = read;
    return true;
}

// A reader that refuses the request may send the status alone. That still returns true, with the
// other fields at their defaults, so check capabilities.status before relying on them. The
// caller's struct is untouched after a failure.
bool readCapabilities(const QByteArray &body, Capabilities &capabilities, QString *error)
{
    QList<Parameter> top;
    if (!readParameters(body, 0, top, error))
        return false;
    Capabilities read;
    if (!findStatus(top, read.status, error))
        return false;
    for (const Parameter &p : qAsConst(top)) {
        if (p.tv)
            continue;
        if (p.type == GeneralDeviceCapabilitiesParam) {
            // The fixed part is 14 bytes: antenna count (2), flags (2), manufacturer (4), model
            // (4) and the length of the firmware text (2).
            if (p.body.size() < 14)
                return fail(error, QStringLiteral("GeneralDeviceCapabilities of %1 bytes is too short")
                                       .arg(p.body.size()));
            read.antennaCount = u16At(p.body, 0);
            // One bit of the flags tells of the UTC clock; the others do not count. 0xC000 gives
            // true, 0x8000 false.
            read.hasUtcClock = (u16At(p.body, 2) & 0x4000) != 0;
            read.manufacturer = u32At(p.body, 4);
            read.model = u32At(p.body, 8);
            const int count = u16At(p.body, 12);
            // More bytes than the count are normal, since nested parameters follow the firmware
            // text; they are not read.
            if (count > p.body.size() - 14)
                return fail(error, QStringLiteral("firmware version of %1 bytes in %2")
                                       .arg(count).arg(p.body.size() - 14));
            read.firmware = QString::fromUtf8(p.body.constData() + 14, count);
        } else if (p.type == RegulatoryCapabilitiesParam) {
            if (p.body.size() < 4)
                return fail(error, QStringLiteral("RegulatoryCapabilities of %1 bytes is too short")
                                       .arg(p.body.size()));
            QList<Parameter> regulatory;
            // The parameters start after 4 bytes of country code and communications standard,
            // which are stepped over and not stored.
            if (!readParameters(p.body, 4, regulatory, error))
                return false;
            for (const Parameter &band : qAsConst(regulatory)) {
                if (band.tv || band.type != UhfBandCapabilitiesParam)
                    continue;
                QList<Parameter> entries;
                if (!readParameters(band.body, 0, entries, error))
                    return false;
                for (const Parameter &entry : qAsConst(entries)) {
                    if (entry.tv || entry.type != TransmitPowerLevelTableEntryParam)
                        continue;
                    if (entry.body.size() < 4)
                        return fail(error, QStringLiteral("TransmitPowerLevelTableEntry of %1 bytes is too short")
                                               .arg(entry.body.size()));
                    // The power is signed, in hundredths of dBm: 0x0BB8 is 3000, or 30.00 dBm, and
                    // 0xFF9C is -100, or -1.00 dBm. Entries keep the reader's order, and those of
                    // several bands would end up in one table.
                    read.powerTable.append({u16At(entry.body, 0), qint16(u16At(entry.body, 2))});
                }
            }
        }
    }
    capabilities = read;
    return true;
}

// Goes over the body twice: once for the status, then readAntennaPowers() takes the whole body
// from its start, LLRPStatus included. The status is written straight to the caller's, so it may
// be set even when reading the powers fails.
bool readAntennaConfigurationResponse(const QByteArray &body, Status &status,
                                      QList<LlrpClientMessages::AntennaPower> &powers, QString *error)
{
    QList<Parameter> list;
    if (!readParameters(body, 0, list, error) || !findStatus(list, status, error))
        return false;
    return LlrpClientMessages::readAntennaPowers(body, 0, powers, error);
}

// All or nothing: one unreadable TagReportData fails the whole report and leaves tags as it was.
// On success the list is replaced, not added to, and a report without tags gives an empty one.
bool readAccessReport(const QByteArray &body, QList<TagReport> &tags, QString *error)
{
    QList<Parameter> top;
    if (!readParameters(body, 0, top, error))
        return false;
    QList<TagReport> read;
    for (const Parameter &p : qAsConst(top)) {
        if (p.tv || p.type != TagReportDataParam)
            continue;
        TagReport tag;
        if (!readTagReport(p.body, tag, error))
            return false;
        read.append(tag);
    }
    tags = read;
    return true;
}

// The inverse of readStatus(). The length counts UTF-8 bytes, not characters, so it is taken after
// the conversion: "ü" counts as 2.
QByteArray statusParameter(const Status &status)
{
    const QByteArray text = status.description.toUtf8();
    QByteArray body;
    putU16(body, status.code);
    putU16(body, quint16(text.size()));
    body.append(text);
    return tlv(LlrpStatusParam, body);
}

// LLRP pairs an answer with its request by the message ID, so messageId has to be that of the
// request; type is the answer's type, not the request's.
QByteArray statusResponse(quint16 type, quint32 messageId, const Status &status)
{
    return message(type, messageId, statusParameter(status));
}

// The timestamp and the attempt go into the same ReaderEventNotificationData, so that
// readReaderEvent() finds the reader's clock together with the verdict on the connection.
QByteArray connectionEvent(quint32 messageId, quint64 utcMicroseconds, quint16 status)
{
    QByteArray utc;
    putU64(utc, utcMicroseconds);
    QByteArray attempt;
    putU16(attempt, status);
    const QByteArray data = tlv(UtcTimestampParam, utc) + tlv(ConnectionAttemptEventParam, attempt);
    return message(ReaderEventNotification, messageId, tlv(ReaderEventNotificationDataParam, data));
}

// Describes a simple reader: the antennas, clock, names, powers and frequencies come from the
// struct, the rest is fixed. readCapabilities() gets back the status, the general fields and the
// power table, but not the country code, the standard or the frequencies.
QByteArray capabilitiesResponse(quint32 messageId, const Capabilities &capabilities)
{
    const QByteArray firmware = capabilities.firmware.toUtf8();
    QByteArray general;
    putU16(general, capabilities.antennaCount);
    putU16(general, capabilities.hasUtcClock ? 0x4000 : 0);
    putU32(general, capabilities.manufacturer);
    putU32(general, capabilities.model);
    // The length also marks where the nested parameters begin, as they follow the text without a
    // gap.
    putU16(general, quint16(firmware.size()));
    general.append(firmware);
    QByteArray sensitivity;
    putU16(sensitivity, 1); // index
    putU16(sensitivity, 0); // dB above the reader's most sensitive
    general.append(tlv(ReceiveSensitivityTableEntryParam, sensitivity));
    QByteArray gpio;
    putU16(gpio, 0);
    putU16(gpio, 0);
    general.append(tlv(GpioCapabilitiesParam, gpio));
    // Antenna IDs count from 1, and a count of 0 still gets one entry. The counter is an int
    // because a quint16 would wrap at 65535 and never pass that count.
    for (int antenna = 1; antenna <= qMax<int>(1, capabilities.antennaCount); ++antenna) {
        QByteArray protocols;
        putU16(protocols, quint16(antenna));
        putU16(protocols, 1); // one protocol:
        putU8(protocols, 1);  // EPCglobal Class 1 Gen 2
        general.append(tlv(PerAntennaAirProtocolParam, protocols));
    }

    QByteArray llrp;
    putU8(llrp, 0);  // no RF survey, buffer warning, client OpSpecs, state-aware singulation, holding
    putU8(llrp, 1);  // priority levels
    putU16(llrp, 0); // client OpSpec timeout
    putU32(llrp, 1); // ROSpecs
    putU32(llrp, 1); // specs per ROSpec
    putU32(llrp, 1); // InventoryParameterSpecs per AISpec
    putU32(llrp, 0); // AccessSpecs
    putU32(llrp, 0); // OpSpecs per AccessSpec

    QByteArray band;
    for (const auto &entry : capabilities.powerTable) {
        QByteArray e;
        putU16(e, entry.first);
        // The cast keeps the bits of a negative power: -100 goes out as 0xFF9C, and
        // readCapabilities() casts it back.
        putU16(e, quint16(entry.second));
        band.append(tlv(TransmitPowerLevelTableEntryParam, e));
    }
    // A 16-bit count, then 32 bits for each frequency: two frequencies make a body of 10 bytes.
    QByteArray fixed;
    putU16(fixed, quint16(capabilities.fixedFrequenciesKhz.size()));
    for (const quint32 khz : capabilities.fixedFrequenciesKhz)
        putU32(fixed, khz);
    QByteArray frequency;
    // The flag byte stands before the table and says which kind follows; 0 goes with the fixed
    // table, not a hop table.
    putU8(frequency, 0); // no hopping
    frequency.append(tlv(FixedFrequencyTableParam, fixed));
    band.append(tlv(FrequencyInformationParam, frequency));
    QByteArray mode;
    putU32(mode, 0);      // mode identifier
    putU8(mode, 0);       // divide ratio 8, no EPC HAG T&C conformance
    putU8(mode, 0);       // FM0
    putU8(mode, 0);       // PR-ASK
    putU8(mode, 2);       // multi-interrogator spectral mask
    putU32(mode, 40000);  // backscatter data rate, bps
    putU32(mode, 1500);   // PIE ratio, times 1000
    // With the lower and upper bound equal, a step of 0 leaves a single Tari of 25 microseconds.
    putU32(mode, 25000);  // Tari, ns: from
    putU32(mode, 25000);  // to
    putU32(mode, 0);      // in steps of
    band.append(tlv(C1G2UhfRfModeTableParam, tlv(C1G2UhfRfModeTableEntryParam, mode)));

    QByteArray regulatory;
    // These two fields are the 4 bytes that readCapabilities() skips to reach the band.
    putU16(regulatory, capabilities.countryCode);
    putU16(regulatory, capabilities.communicationsStandard);
    regulatory.append(tlv(UhfBandCapabilitiesParam, band));
    const QByteArray body = statusParameter(capabilities.status) + tlv(GeneralDeviceCapabilitiesParam, general)
                            + tlv(LlrpCapabilitiesParam, llrp) + tlv(RegulatoryCapabilitiesParam, regulatory);
    return message(GetReaderCapabilitiesResponse, messageId, body);
}

// The inverse of readAccessReport(). A field whose flag is not set is left out rather than sent as
// 0, so the flags come out the same when the report is read. No tags make a message with an empty
// body.
QByteArray accessReport(quint32 messageId, const QList<TagReport> &tags)
{
    QByteArray body;
    for (const TagReport &tag : tags) {
        QByteArray data;
        // 12 bytes are 96 bits and fit the short form without a length. Another size, 16 bytes for
        // example, goes out as EPCData with its length in bits, here 128.
        if (tag.epc.size() == 12) {
            data.append(tv(Epc96Param, tag.epc));
        } else {
            QByteArray epc;
            putU16(epc, quint16(tag.epc.size() * 8));
            epc.append(tag.epc);
            data.append(tlv(EpcDataParam, epc));
        }
        if (tag.hasAntenna) {
            QByteArray v;
            putU16(v, tag.antennaId);
            data.append(tv(AntennaIdParam, v));
        }
        if (tag.hasPeakRssi)
            data.append(tv(PeakRssiParam, QByteArray(1, char(tag.peakRssi))));
        if (tag.hasFirstSeenUtc) {
            QByteArray v;
            putU64(v, tag.firstSeenUtcMicroseconds);
            data.append(tv(FirstSeenTimestampUtcParam, v));
        }
        body.append(tlv(TagReportDataParam, data));
    }
    return message(RoAccessReport, messageId, body);
}

// The antenna configurations stand beside the status at the top level, not inside a parameter of
// their own, which is where readAntennaConfigurationResponse() looks for them.
QByteArray antennaConfigurationResponse(quint32 messageId, const Status &status,
                                        const QList<LlrpClientMessages::AntennaPower> &powers)
{
    return message(GetReaderConfigResponse, messageId,
                   statusParameter(status) + LlrpClientMessages::antennaConfigurations(powers));
}

// Has no body: that it arrives is all it has to say.
QByteArray keepalive(quint32 messageId)
{
    return message(Keepalive, messageId);
}

// The same body as statusResponse() under the general error type, for a message that gets no
// answer of its own type; readStatusResponse() can read it.
QByteArray errorMessage(quint32 messageId, const Status &status)
{
    return message(ErrorMessage, messageId, statusParameter(status));
}

} // namespace LlrpReaderMessages
