#ifndef LLRPREADERMESSAGES_H
#define LLRPREADERMESSAGES_H

#include "llrpclientmessages.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// What an LLRP reader sends (layout in llrpframe.h): read from a message's
// body into plain records, and written for the simulated reader and the
// tests. Pure functions. A read fails with a reason rather than guess at a
// message that does not hold together; parameters it does not know it steps
// over.
namespace LlrpReaderMessages {

struct Status
{
    quint16 code = 0;
    QString description;
    bool ok() const { return code == 0; }
    // The code's meaning in words, then the reader's own description.
    QString text() const;
};

// Meaning of an LLRPStatus code, "status N" for one without a name here.
QString statusCodeText(quint16 code);

struct ReaderEvent
{
    bool hasUtc = false;
    quint64 utcMicroseconds = 0;
    bool hasConnectionAttempt = false;
    // 0: the connection is accepted; otherwise why the reader refuses it.
    quint16 connectionStatus = 0;
    bool connectionClosed = false;
};

struct Capabilities
{
    Status status;
    quint16 antennaCount = 0;
    bool hasUtcClock = false;
    quint32 manufacturer = 0;
    quint32 model = 0;
    QString firmware;
    // Transmit power table: index and hundredths of dBm.
    QList<QPair<quint16, qint16>> powerTable;
    // Written only, for the simulated reader: a client may insist on them.
    quint16 countryCode = 0;
    quint16 communicationsStandard = 0;
    QList<quint32> fixedFrequenciesKhz{866300};
};

struct TagReport
{
    QByteArray epc;
    bool hasAntenna = false;
    quint16 antennaId = 0;
    bool hasPeakRssi = false;
    qint8 peakRssi = 0;
    bool hasFirstSeenUtc = false;
    quint64 firstSeenUtcMicroseconds = 0;
};

// Text of a ConnectionAttemptEvent's status.
QString connectionStatusText(quint16 status);

bool readStatusResponse(const QByteArray &body, Status &status, QString *error);
bool readReaderEvent(const QByteArray &body, ReaderEvent &event, QString *error);
bool readCapabilities(const QByteArray &body, Capabilities &capabilities, QString *error);
// The tags of an RO_ACCESS_REPORT. A TagReportData without an EPC makes the
// read fail: it would be a tag read of no tag.
bool readAccessReport(const QByteArray &body, QList<TagReport> &tags, QString *error);

// A GET_READER_CONFIG_RESPONSE: its status and the antennas' powers.
bool readAntennaConfigurationResponse(const QByteArray &body, Status &status,
                                      QList<LlrpClientMessages::AntennaPower> &powers, QString *error);

// Whole messages, as a reader writes them.
QByteArray statusParameter(const Status &status);
QByteArray statusResponse(quint16 type, quint32 messageId, const Status &status);
QByteArray connectionEvent(quint32 messageId, quint64 utcMicroseconds, quint16 status = 0);
// Whole: besides what readCapabilities reads, every child a strict client
// requires (receive sensitivity, GPIO, the air protocol of each antenna,
// LLRP capabilities, the frequency and the RF mode of the band), each with
// a plain value of its own.
QByteArray capabilitiesResponse(quint32 messageId, const Capabilities &capabilities);
// With an EPC of 12 bytes in the short TV form, any other in EPCData.
QByteArray accessReport(quint32 messageId, const QList<TagReport> &tags);
QByteArray antennaConfigurationResponse(quint32 messageId, const Status &status,
                                        const QList<LlrpClientMessages::AntennaPower> &powers);
QByteArray keepalive(quint32 messageId);
QByteArray errorMessage(quint32 messageId, const Status &status);

} // namespace LlrpReaderMessages

#endif // LLRPREADERMESSAGES_H
