#include "qkwosimllrpreader.h"

#include "llrpframe.h"
#include "llrpreadermessages.h"
#include "qkwosimclock.h"
#include "qkwosimscheduler.h"

using namespace LlrpFrame;
using LlrpReaderMessages::Status;
using LlrpReaderMessages::TagReport;

namespace {

// LLRPStatus codes the simulated reader gives.
enum : quint16 { FieldError = 101, UnsupportedMessage = 109, UnexpectedMessage = 112 };

} // namespace

QkwoSimLlrpReader::QkwoSimLlrpReader(QkwoSimClock *clock, QObject *parent)
    : QObject(parent),
      QkwoTraceModule(QStringLiteral("QkwoSimLlrpReader"), 6),
      m_scheduler(new QkwoSimScheduler(clock, this))
{
    setPopulation(QkwoSimPopulationConfig());
}

void QkwoSimLlrpReader::setPopulation(const QkwoSimPopulationConfig &config)
{
    stopInventory();
    m_population = QkwoSimPopulation(config);
    m_tagRuns = QVector<TagRun>(m_population.tags().size());
}

qint64 QkwoSimLlrpReader::readerUtcUs(qint64 ms) const
{
    return (m_scheduler->clock()->wallTime(ms).toMSecsSinceEpoch() + m_clockOffsetMs) * 1000;
}

void QkwoSimLlrpReader::linkOpened()
{
    m_splitter.reset();
    m_closeRequested = false;
    emit transmit(LlrpReaderMessages::connectionEvent(m_nextId++, quint64(readerUtcUs(m_scheduler->now()))));
}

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
    if (m_splitter.failed()) {
        warning(QStringLiteral("the client sent no LLRP: %1").arg(m_splitter.errorString()));
        emit closeLinkRequested();
    }
}

void QkwoSimLlrpReader::answer(quint16 type, quint32 id, quint16 code, const QString &description)
{
    emit transmit(LlrpReaderMessages::statusResponse(type, id, Status{code, description}));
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
        for (int i = 0; i < 4; ++i)
            caps.powerTable.append({quint16(i + 1), qint16(1000 + 500 * i)});
        emit transmit(LlrpReaderMessages::capabilitiesResponse(header.messageId, caps));
        return;
    }
    case SetReaderConfig: {
        LlrpClientMessages::ReaderConfig config;
        if (!LlrpClientMessages::readSetReaderConfig(body, config, &error))
            return answer(SetReaderConfigResponse, header.messageId, FieldError, error);
        if (config.resetToFactoryDefault) {
            stopInventory();
            m_hasRoSpec = false;
            m_enabled = false;
        }
        m_reportEveryTags = qMax<quint16>(1, config.reportEveryTags);
        m_keepaliveMs = config.keepaliveIntervalMs;
        scheduleKeepalive();
        return answer(SetReaderConfigResponse, header.messageId);
    }
    case DeleteRoSpec:
        stopInventory();
        m_hasRoSpec = false;
        m_enabled = false;
        return answer(DeleteRoSpecResponse, header.messageId);
    case AddRoSpec: {
        LlrpClientMessages::RoSpec roSpec;
        if (!LlrpClientMessages::readAddRoSpec(body, roSpec, &error))
            return answer(AddRoSpecResponse, header.messageId, FieldError, error);
        if (m_hasRoSpec)
            return answer(AddRoSpecResponse, header.messageId, FieldError, QStringLiteral("one ROSpec at a time"));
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
        if (!LlrpClientMessages::readRoSpecId(body, id, &error) || !m_hasRoSpec || id != m_roSpec.roSpecId)
            return answer(response, header.messageId, FieldError, QStringLiteral("no ROSpec %1").arg(id));
        if (header.type == EnableRoSpec) {
            m_enabled = true;
            if (m_roSpec.start == LlrpClientMessages::StartImmediate)
                startInventory();
        } else if (header.type == StartRoSpec) {
            if (!m_enabled || m_running)
                return answer(response, header.messageId, UnexpectedMessage, QStringLiteral("ROSpec is not inactive"));
            startInventory();
        } else {
            stopInventory();
        }
        return answer(response, header.messageId);
    }
    case KeepaliveAck:
        ++m_keepaliveAcks;
        return;
    case CloseConnection:
        stopInventory();
        m_closeRequested = true;
        answer(CloseConnectionResponse, header.messageId);
        emit closeLinkRequested();
        return;
    default:
        emit transmit(LlrpReaderMessages::errorMessage(header.messageId,
                                                       Status{UnsupportedMessage, messageName(header.type)}));
        return;
    }
}

void QkwoSimLlrpReader::scheduleKeepalive()
{
    m_scheduler->cancel(m_keepaliveTask);
    m_keepaliveTask = 0;
    if (m_keepaliveMs == 0)
        return;
    m_keepaliveTask = m_scheduler->after(m_keepaliveMs, [this] {
        m_keepaliveTask = 0;
        if (!m_muted)
            emit transmit(LlrpReaderMessages::keepalive(m_nextId++));
        scheduleKeepalive();
    });
}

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
    for (int tag = 0; tag < m_tagRuns.size(); ++tag) {
        TagRun &r = m_tagRuns[tag];
        m_scheduler->cancel(r.nextPassage);
        r.nextPassage = 0;
        completePassage(tag);
    }
    flushReports();
}

void QkwoSimLlrpReader::finishPassages()
{
    for (int tag = 0; tag < m_tagRuns.size(); ++tag)
        completePassage(tag);
}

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
    const QVector<qint64> offsets = m_population.burstOffsetsMs();
    for (int i = 0; i < offsets.size(); ++i) {
        const bool last = i == offsets.size() - 1;
        r.reads.append(m_scheduler->at(now + offsets.at(i), [this, tag, last] { readTag(tag, last); }));
    }
    r.nextPassage = m_scheduler->at(now + m_population.lapDurationMs(), [this, tag] { startPassage(tag); });
}

void QkwoSimLlrpReader::readTag(int tag, bool last)
{
    TagRun &r = m_tagRuns[tag];
    if (!r.reads.isEmpty())
        r.reads.removeFirst();
    const qint64 now = m_scheduler->now();
    r.passage.reads += 1;
    r.passage.lastReadMs = now;
    TagReport report;
    report.epc = r.passage.tagId;
    const quint8 antenna = m_population.config().antenna;
    report.hasAntenna = true;
    report.antennaId = antenna != 0 ? antenna : 1;
    report.hasPeakRssi = true;
    report.peakRssi = m_peakRssi;
    report.hasFirstSeenUtc = true;
    report.firstSeenUtcMicroseconds = quint64(readerUtcUs(now));
    m_pending.append(report);
    if (m_pending.size() >= m_reportEveryTags)
        flushReports();
    if (last)
        completePassage(tag);
}

void QkwoSimLlrpReader::flushReports()
{
    if (m_pending.isEmpty())
        return;
    emit transmit(LlrpReaderMessages::accessReport(m_nextId++, m_pending));
    m_pending.clear();
}

void QkwoSimLlrpReader::completePassage(int tag)
{
    TagRun &r = m_tagRuns[tag];
    for (const quint64 read : qAsConst(r.reads))
        m_scheduler->cancel(read);
    r.reads.clear();
    if (!r.inPassage)
        return;
    r.inPassage = false;
    if (r.passage.reads == 0)
        return;
    m_groundTruth.append(r.passage);
    emit passageCompleted(r.passage);
}
