/*
 * Plays the reader's end of an LLRP connection. receive() cuts the byte stream into messages and
 * handle() answers them; answers, reports and keepalives leave through send(), where armed faults
 * strike and a frozen or restarting reader falls silent. A client adds one ROSpec and enables it,
 * and the inventory starts then or on a start message. From there scheduler tasks drive
 * everything: startPassage() plans one lap of a tag, readTag() collects reports in m_pending, and
 * completePassage() hands the finished passage to the ground truth.
 */
#include "qkwosimllrpreader.h"

#include "llrpframe.h"
#include "llrpreadermessages.h"
#include "qkwosimclock.h"
#include "qkwosimreadzone.h"
#include "qkwosimscheduler.h"

#include <cmath>

using namespace LlrpFrame;
using LlrpReaderMessages::Status;
using LlrpReaderMessages::TagReport;

namespace {

// LLRPStatus codes the simulated reader gives.
enum : quint16 { FieldError = 101, UnsupportedMessage = 109, UnexpectedMessage = 112, ParameterFieldError = 201 };

// The transmit power table runs in hundredths of a dBm, from 1000 (10 dBm) in steps of 25 to 1000
// + 80 * 25 = 3000 (30 dBm). Table indexes count from 1, so PowerEntries is also the index of full
// power.
constexpr int PowerEntries = 81;
constexpr qint16 LowestPower = 1000;
constexpr qint16 PowerStep = 25;

} // namespace

QkwoSimLlrpReader::QkwoSimLlrpReader(QkwoSimClock *clock, QObject *parent)
    : QObject(parent),
      QkwoTraceModule(QStringLiteral("QkwoSimLlrpReader"), 6),
      m_scheduler(new QkwoSimScheduler(clock, this))
{
    setPopulation(QkwoSimPopulationConfig());
}

// The stop has to come first: scheduled tasks hold tag numbers that index m_tagRuns, and passages
// in progress are completed from the old entries before these are replaced.
void QkwoSimLlrpReader::setPopulation(const QkwoSimPopulationConfig &config)
{
    stopInventory();
    m_population = QkwoSimPopulation(config);
    m_tagRuns = QVector<TagRun>(m_population.tags().size());
}

// Entry 41, for example, is 1000 + 25 * 40 = 2000, or 20 dBm. The client is told this table in the
// capabilities and picks its power by index.
QList<QPair<quint16, qint16>> QkwoSimLlrpReader::powerTable()
{
    QList<QPair<quint16, qint16>> table;
    for (int i = 0; i < PowerEntries; ++i)
        table.append({quint16(i + 1), qint16(LowestPower + PowerStep * i)});
    return table;
}

// An antenna that was never set, or was reset, works at full power.
quint16 QkwoSimLlrpReader::powerIndex(int antenna) const
{
    return m_powerIndex.value(antenna, PowerEntries);
}

// Clearing the power map puts every antenna back to full power. The keepalive is not touched here;
// callers deal with it themselves.
void QkwoSimLlrpReader::resetConfiguration()
{
    stopInventory();
    m_hasRoSpec = false;
    m_enabled = false;
    m_powerIndex.clear();
}

// The clock offset is in milliseconds and is added before the conversion to microseconds: an
// offset of 250 shifts the reported time by 250000.
qint64 QkwoSimLlrpReader::readerUtcUs(qint64 ms) const
{
    return (m_scheduler->clock()->wallTime(ms).toMSecsSinceEpoch() + m_clockOffsetMs) * 1000;
}

// A new connection ends a freeze and drops any half message left from the previous one. The
// connection event goes out as a non-response, so a fault without an id leaves it alone.
void QkwoSimLlrpReader::linkOpened()
{
    m_splitter.reset();
    m_frozen = false;
    m_closeRequested = false;
    send(LlrpReaderMessages::connectionEvent(m_nextId++, quint64(readerUtcUs(m_scheduler->now()))), false);
}

// The ROSpec and the keepalive end with the connection, so the next client has to set them up
// again. Power indexes stay, unlike in resetConfiguration().
void QkwoSimLlrpReader::linkClosed()
{
    stopInventory();
    m_scheduler->cancel(m_keepaliveTask);
    m_keepaliveTask = 0;
    m_keepaliveMs = 0;
    m_hasRoSpec = false;
    m_enabled = false;
    m_splitter.reset();
}

void QkwoSimLlrpReader::receive(const QByteArray &bytes)
{
    for (const QByteArray &message : m_splitter.feed(bytes))
        handle(message);
    // Checked after the loop, so complete messages ahead of the broken bytes are still handled.
    if (m_splitter.failed()) {
        warning(QStringLiteral("the client sent no LLRP: %1").arg(m_splitter.errorString()));
        emit closeLinkRequested();
    }
}

void QkwoSimLlrpReader::answer(quint16 type, quint32 id, quint16 code, const QString &description)
{
    send(LlrpReaderMessages::statusResponse(type, id, Status{code, description}), true);
}

void QkwoSimLlrpReader::send(const QByteArray &message, bool isResponse)
{
    // Tested before the fault list is asked, so messages that are swallowed here do not use up a
    // fault's skip or count.
    if (m_frozen || m_restarting)
        return;
    Header header;
    readHeader(message, header);
    QkwoSimFault fault;
    if (m_faults.take(header.type, isResponse, fault))
        sendSpoiled(fault, message);
    else
        emit transmit(message);
}

void QkwoSimLlrpReader::sendSpoiled(const QkwoSimFault &fault, const QByteArray &message)
{
    if (isTraced(1))
        trace(1, QStringLiteral("fault %1 on %2").arg(QkwoSimFault::kindName(fault.kind),
                                                      QString::fromLatin1(message.left(10).toHex())));
    switch (fault.kind) {
    case QkwoSimFault::CorruptChecksum: {
        // No checksum in LLRP: the version bits are what a client checks.
        QByteArray spoiled = message;
        // The mask 0xE3 clears the three version bits and keeps the reserved bits and the two high
        // bits of the message type. A version 1 message starting with 0x04 then starts with 0x1C,
        // version 7.
        spoiled[0] = char((quint8(spoiled.at(0)) & 0xE3) | (7 << 2));
        emit transmit(spoiled);
        break;
    }
    case QkwoSimFault::Garbage: emit transmit(fault.garbage + message); break;
    case QkwoSimFault::DropResponse: break;
    case QkwoSimFault::LateResponse:
        m_scheduler->after(fault.delayMs, [this, message] {
            // Looked at when the delay is over, because the reader may have frozen or begun a
            // restart since the message was held back.
            if (!m_frozen && !m_restarting)
                emit transmit(message);
        });
        break;
    case QkwoSimFault::SplitBytes:
        for (int i = 0; i < message.size(); ++i) {
            const QByteArray byte = message.mid(i, 1);
            // Without a gap the bytes go out at once, still one transmit() each. With a gap of 20
            // ms byte 0 is due after 0 ms and byte 3 after 60 ms.
            if (fault.gapMs == 0)
                emit transmit(byte);
            else
                m_scheduler->after(qint64(fault.gapMs) * i, [this, byte] { emit transmit(byte); });
        }
        break;
    case QkwoSimFault::CloseLink: emit closeLinkRequested(); break;
    case QkwoSimFault::Freeze: m_frozen = true; break;
    case QkwoSimFault::Restart: restart(fault.delayMs); break;
    }
}

void QkwoSimLlrpReader::restart(int downMs)
{
    trace(1, QStringLiteral("restarting, back in %1 ms").arg(downMs));
    // What it had set up and started is gone with the restart.
    resetConfiguration();
    m_scheduler->cancel(m_keepaliveTask);
    m_keepaliveTask = 0;
    m_keepaliveMs = 0;
    // Set before the link is dropped, so that nothing more is sent while it goes down. send()
    // stays silent until the task below clears the flag after downMs.
    m_restarting = true;
    emit closeLinkRequested();
    m_scheduler->after(downMs, [this] { m_restarting = false; });
}

void QkwoSimLlrpReader::handle(const QByteArray &message)
{
    Header header;
    readHeader(message, header);
    const QByteArray body = bodyOf(message);
    if (isTraced(1))
        trace(1, QStringLiteral("received %1 id %2").arg(messageName(header.type)).arg(header.messageId));
    emit messageReceived(header.type);
    QString error;
    switch (header.type) {
    case GetReaderCapabilities: {
        LlrpReaderMessages::Capabilities caps;
        caps.antennaCount = quint16(m_antennaCount);
        caps.hasUtcClock = true;
        caps.manufacturer = 0;
        caps.model = 1;
        caps.firmware = QStringLiteral("zirkulo-sim");
        caps.powerTable = powerTable();
        send(LlrpReaderMessages::capabilitiesResponse(header.messageId, caps), true);
        return;
    }
    case GetReaderConfig: {
        quint16 antenna = 0;
        if (!LlrpClientMessages::readGetAntennaConfiguration(body, antenna, &error))
            return answer(GetReaderConfigResponse, header.messageId, FieldError, error);
        // Antenna 0 passes this check and asks for all antennas; the loop below then skips none.
        if (antenna > m_antennaCount)
            return answer(GetReaderConfigResponse, header.messageId, FieldError,
                          QStringLiteral("no antenna %1").arg(antenna));
        QList<LlrpClientMessages::AntennaPower> powers;
        for (int a = 1; a <= m_antennaCount; ++a) {
            if (antenna != 0 && a != antenna)
                continue;
            LlrpClientMessages::AntennaPower power;
            power.antennaId = quint16(a);
            power.powerIndex = powerIndex(a);
            powers.append(power);
        }
        send(LlrpReaderMessages::antennaConfigurationResponse(header.messageId, Status(), powers), true);
        return;
    }
    case SetReaderConfig: {
        LlrpClientMessages::ReaderConfig config;
        if (!LlrpClientMessages::readSetReaderConfig(body, config, &error))
            return answer(SetReaderConfigResponse, header.messageId, FieldError, error);
        // A configuration the reader cannot take is refused whole.
        for (const LlrpClientMessages::AntennaPower &power : qAsConst(config.antennaPowers)) {
            // Both checks run over the whole list before anything is changed, so a refusal leaves
            // the earlier configuration in force. Antenna 0 is accepted and stands for all.
            if (power.antennaId > m_antennaCount)
                return answer(SetReaderConfigResponse, header.messageId, ParameterFieldError,
                              QStringLiteral("AntennaConfiguration: no antenna %1").arg(power.antennaId));
            if (power.powerIndex < 1 || power.powerIndex > PowerEntries)
                return answer(SetReaderConfigResponse, header.messageId, ParameterFieldError,
                              QStringLiteral("RFTransmitter: no transmit power index %1").arg(power.powerIndex));
        }
        // The reset comes before the new powers are stored, or it would wipe them again.
        if (config.resetToFactoryDefault)
            resetConfiguration();
        for (const LlrpClientMessages::AntennaPower &power : qAsConst(config.antennaPowers)) {
            // Entries apply in list order: an entry for antenna 0 followed by one for antenna 2
            // sets every antenna and then changes only the second.
            if (power.antennaId == 0) {
                for (int a = 1; a <= m_antennaCount; ++a)
                    m_powerIndex.insert(a, power.powerIndex);
            } else {
                m_powerIndex.insert(power.antennaId, power.powerIndex);
            }
        }
        // A batch size of 0 is taken as 1, so each read is reported at once. An AddRoSpec that
        // follows replaces this value with its own.
        m_reportEveryTags = qMax<quint16>(1, config.reportEveryTags);
        m_keepaliveMs = config.keepaliveIntervalMs;
        scheduleKeepalive();
        return answer(SetReaderConfigResponse, header.messageId);
    }
    // The body is not read, since there is at most one ROSpec to delete. The answer is success
    // even when there was none.
    case DeleteRoSpec:
        stopInventory();
        m_hasRoSpec = false;
        m_enabled = false;
        return answer(DeleteRoSpecResponse, header.messageId);
    case AddRoSpec: {
        LlrpClientMessages::RoSpec roSpec;
        if (!LlrpClientMessages::readAddRoSpec(body, roSpec, &error))
            return answer(AddRoSpecResponse, header.messageId, FieldError, error);
        // A client that wants another ROSpec has to delete the present one first.
        if (m_hasRoSpec)
            return answer(AddRoSpecResponse, header.messageId, FieldError, QStringLiteral("one ROSpec at a time"));
        for (const quint16 antenna : qAsConst(roSpec.antennaIds)) {
            if (antenna > m_antennaCount)
                return answer(AddRoSpecResponse, header.messageId, ParameterFieldError,
                              QStringLiteral("AISpec: no antenna %1").arg(antenna));
        }
        // Stored only after all checks have passed. The ROSpec is still disabled here, so no tag
        // is read until EnableRoSpec.
        m_roSpec = roSpec;
        m_reportEveryTags = qMax<quint16>(1, roSpec.reportEveryTags);
        m_hasRoSpec = true;
        return answer(AddRoSpecResponse, header.messageId);
    }
    case EnableRoSpec:
    case StartRoSpec:
    case StopRoSpec: {
        const quint16 response = header.type == EnableRoSpec  ? quint16(EnableRoSpecResponse)
                                 : header.type == StartRoSpec ? quint16(StartRoSpecResponse)
                                                              : quint16(StopRoSpecResponse);
        quint32 id = 0;
        // Enable, start and stop share this test: they must name the ROSpec that was added.
        if (!LlrpClientMessages::readRoSpecId(body, id, &error) || !m_hasRoSpec || id != m_roSpec.roSpecId)
            return answer(response, header.messageId, FieldError, QStringLiteral("no ROSpec %1").arg(id));
        if (header.type == EnableRoSpec) {
            m_enabled = true;
            if (m_roSpec.start == LlrpClientMessages::StartImmediate)
                startInventory();
        } else if (header.type == StartRoSpec) {
            // StartRoSpec needs a ROSpec that is enabled and not yet running. One with an
            // immediate start runs since it was enabled, so starting it again is refused.
            if (!m_enabled || m_running)
                return answer(response, header.messageId, UnexpectedMessage, QStringLiteral("ROSpec is not inactive"));
            startInventory();
        } else {
            // The ROSpec stays enabled, so it can be started again. Reports still waiting are sent
            // by the stop and therefore precede the response.
            stopInventory();
        }
        return answer(response, header.messageId);
    }
    case KeepaliveAck:
        ++m_keepaliveAcks;
        return;
    case CloseConnection:
        // The order matters to the client: last tag reports, then the response, then the end of
        // the link.
        stopInventory();
        m_closeRequested = true;
        answer(CloseConnectionResponse, header.messageId);
        emit closeLinkRequested();
        return;
    default:
        send(LlrpReaderMessages::errorMessage(header.messageId, Status{UnsupportedMessage, messageName(header.type)}),
             true);
        return;
    }
}

// Cancelling first keeps a single keepalive chain when the client configures the reader again. An
// interval of 0 leaves it off.
void QkwoSimLlrpReader::scheduleKeepalive()
{
    m_scheduler->cancel(m_keepaliveTask);
    m_keepaliveTask = 0;
    if (m_keepaliveMs == 0)
        return;
    m_keepaliveTask = m_scheduler->after(m_keepaliveMs, [this] {
        m_keepaliveTask = 0;
        // Muting only withholds the message; the chain goes on below, so keepalives return at the
        // next interval once the mute ends.
        if (!m_muted)
            send(LlrpReaderMessages::keepalive(m_nextId++), false);
        scheduleKeepalive();
    });
}

// Each start gets a new run number, which is stored in its passages. Every tag asks for its own
// offset to its first passage.
void QkwoSimLlrpReader::startInventory()
{
    if (m_running)
        return;
    m_running = true;
    ++m_run;
    const qint64 now = m_scheduler->now();
    for (int tag = 0; tag < m_tagRuns.size(); ++tag) {
        const int index = tag;
        m_tagRuns[tag].nextPassage = m_scheduler->at(now + m_population.firstPassageOffsetMs(),
                                                     [this, index] { startPassage(index); });
    }
}

void QkwoSimLlrpReader::stopInventory()
{
    if (!m_running)
        return;
    m_running = false;
    // Passages cut short here are still completed with the reads they had, so the ground truth
    // agrees with what was reported. The flush comes last and sends a batch that never filled up.
    for (int tag = 0; tag < m_tagRuns.size(); ++tag) {
        TagRun &r = m_tagRuns[tag];
        m_scheduler->cancel(r.nextPassage);
        r.nextPassage = 0;
        completePassage(tag);
    }
    flushReports();
}

// Upcoming passages stay scheduled, so a running inventory goes on with the next lap.
void QkwoSimLlrpReader::finishPassages()
{
    for (int tag = 0; tag < m_tagRuns.size(); ++tag)
        completePassage(tag);
}

// Plans all reads of one passage ahead, either from the read zone model or as a plain burst at a
// fixed signal strength. The last read carries a flag that makes readTag() complete the passage.
void QkwoSimLlrpReader::startPassage(int tag)
{
    TagRun &r = m_tagRuns[tag];
    r.nextPassage = 0;
    const qint64 now = m_scheduler->now();
    r.inPassage = true;
    r.passage = QkwoSimPassage();
    r.passage.run = m_run;
    r.passage.tagId = m_population.tags().at(tag).id();
    r.passage.firstReadMs = now;
    r.passage.lastReadMs = now;
    r.passage.time = m_scheduler->clock()->wallTime(now);
    if (m_population.config().zone.isOn()) {
        const QkwoSimReadZoneConfig &zone = m_population.config().zone;
        // The crossing time is kept apart from the read times, as the tag passes that point at its
        // own speed whether or not it is read there.
        r.passage.crossingMs = now + qint64(std::llround(QkwoSimReadZone::crossingMs(zone, m_population.speedKmh(tag))));
        const QVector<QkwoSimZoneRead> reads = m_population.zoneReads(tag);
        for (int i = 0; i < reads.size(); ++i) {
            const bool last = i == reads.size() - 1;
            const double dbm = reads.at(i).dbm;
            const int antenna = zone.antennas >= 2 ? reads.at(i).antenna : 1;
            r.reads.append(m_scheduler->at(now + reads.at(i).offsetMs,
                                           [this, tag, last, dbm, antenna] { readTag(tag, last, dbm, antenna); }));
        }
        if (reads.isEmpty())
            r.inPassage = false; // every ask missed: no passage to tell of
    } else {
        const QVector<qint64> offsets = m_population.burstOffsetsMs();
        const double dbm = m_peakRssi;
        for (int i = 0; i < offsets.size(); ++i) {
            const bool last = i == offsets.size() - 1;
            r.reads.append(m_scheduler->at(now + offsets.at(i), [this, tag, last, dbm] { readTag(tag, last, dbm, 1); }));
        }
    }
    // The lap is measured from the start of this passage, not from its last read. It is planned
    // even when the crossing gave no reads, so a missed tag comes round again.
    r.nextPassage = m_scheduler->at(now + m_population.lapDurationMs(), [this, tag] { startPassage(tag); });
}

// An antenna fixed in the population wins. Otherwise the zone's antenna number picks from the
// ROSpec's list: with antennas 2 and 4, zone antenna 1 reports 2 and zone antenna 2 reports 4. An
// empty list, or one holding 0, means all antennas and the number is used directly; both ways it
// is capped to what exists.
quint16 QkwoSimLlrpReader::reportedAntenna(int zoneAntenna) const
{
    const quint8 named = m_population.config().antenna;
    if (named != 0)
        return named;
    const QList<quint16> &ids = m_roSpec.antennaIds;
    if (ids.isEmpty() || ids.contains(0))
        return quint16(qMin(zoneAntenna, m_antennaCount));
    return ids.at(qMin(zoneAntenna, int(ids.size())) - 1);
}

qint8 QkwoSimLlrpReader::peakRssiAt(double dbm, quint16 antenna) const
{
    // Less power, weaker answers: a tag's backscatter follows the reader's
    // own signal dB for dB.
    const double below = double(PowerEntries - powerIndex(antenna)) * PowerStep / 100.0;
    // Index 41 is 40 steps below full power, 40 * 25 / 100 = 10 dB, so a read of -50 dBm is
    // reported as -60. The bounds keep the result within a qint8.
    return qint8(qBound(-128L, std::lround(dbm - below), 127L));
}

void QkwoSimLlrpReader::readTag(int tag, bool last, double dbm, int zoneAntenna)
{
    TagRun &r = m_tagRuns[tag];
    // The read that is running leaves the list, so completePassage() cancels only those still to
    // come. Taking the first relies on reads firing in the order they were planned.
    if (!r.reads.isEmpty())
        r.reads.removeFirst();
    const qint64 now = m_scheduler->now();
    // A crossing of the zone is read first some way into it.
    if (r.passage.reads == 0 && m_population.config().zone.isOn()) {
        r.passage.firstReadMs = now;
        r.passage.time = m_scheduler->clock()->wallTime(now);
    }
    r.passage.reads += 1;
    r.passage.lastReadMs = now;
    TagReport report;
    report.epc = r.passage.tagId;
    report.hasAntenna = true;
    report.antennaId = reportedAntenna(zoneAntenna);
    report.hasPeakRssi = true;
    report.peakRssi = peakRssiAt(dbm, report.antennaId);
    report.hasFirstSeenUtc = true;
    report.firstSeenUtcMicroseconds = quint64(readerUtcUs(now));
    m_pending.append(report);
    // With a batch size of 3 two reads wait and the third sends all of them. The batch is shared
    // by all tags and may span passages.
    if (m_pending.size() >= m_reportEveryTags)
        flushReports();
    if (last)
        completePassage(tag);
}

void QkwoSimLlrpReader::flushReports()
{
    if (m_pending.isEmpty())
        return;
    send(LlrpReaderMessages::accessReport(m_nextId++, m_pending), false);
    m_pending.clear();
}

// Reached from the last read, from a stop and from finishPassages(). Clearing inPassage makes a
// second call harmless, so a passage is recorded once.
void QkwoSimLlrpReader::completePassage(int tag)
{
    TagRun &r = m_tagRuns[tag];
    for (const quint64 read : qAsConst(r.reads))
        m_scheduler->cancel(read);
    r.reads.clear();
    if (!r.inPassage)
        return;
    r.inPassage = false;
    // A passage that ended before its first read sent nothing, so it is left out of the ground
    // truth.
    if (r.passage.reads == 0)
        return;
    m_groundTruth.append(r.passage);
    emit passageCompleted(r.passage);
}
