/*
 * Drives one LLRP reader: connects, sets it up, runs a tag inventory and turns its reports into
 * tag read events. Commands go through request(), which sends a message and waits for its answer;
 * reports, keepalives and the end of the link come in by signals of the transport. m_roSpecAdded,
 * m_running and m_closed mirror what the reader was told and decide which message comes next.
 * initDevice() comes first, since checks of antennas and powers lean on the capabilities it reads.
 */
#include "llrpreader.h"

#include "llrpframe.h"
#include "llrptransport.h"

#include <QDateTime>
#include <QEventLoop>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace QkwoGlobal;

namespace {

constexpr int ConnectTimeoutMs = 5000;
// The range in dBm that rssiBytes() spreads over 0 to 100 percent and getRssiChildren() reports.
constexpr int RssiFloor = -120;
constexpr int RssiCeiling = -30;

// Powers are held in hundredths of a dBm: 3150 reads as 31.50 dBm.
QString dbmText(qint16 centiDbm)
{
    return QStringLiteral("%1 dBm").arg(double(centiDbm) / 100.0, 0, 'f', 2);
}

} // namespace

// Prepares the timer, the signals and the identification; connecting is left to initDevice().
LlrpReader::LlrpReader(const QString &host, quint16 port, QObject *parent)
    : QkwoReaderInterface(nullptr, parent),
      m_host(host),
      m_port(port),
      m_transport(new LlrpTransport(host, port, this)),
      m_keepaliveTimer(new QTimer(this))
{
    setModuleName(QStringLiteral("LlrpReader"));
    // Each keepalive starts it anew, so it runs out only when they stay away.
    m_keepaliveTimer->setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent, which would eat into the margin for
    // a late keepalive.
    m_keepaliveTimer->setTimerType(Qt::PreciseTimer);
    connect(m_keepaliveTimer, &QTimer::timeout, this, &LlrpReader::keepaliveMissing);
    connect(m_transport, &LlrpTransport::accessReport, this, &LlrpReader::takeReport);
    connect(m_transport, &LlrpTransport::keepaliveReceived, this, &LlrpReader::keepaliveArrived);
    connect(m_transport, &LlrpTransport::linkClosed, this, &LlrpReader::linkLost);
    // An IPv6 address is bracketed, or its last group would read as the port.
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    m_signature = QStringLiteral("LLRP-%1:%2").arg(shown).arg(port);
    m_readerTypeString = QStringLiteral("LLRP");
    m_currentSystemString = QStringLiteral("LLRP 1.0.1");
    // Our family's identification an LLRP reader does not have: empty, not
    // zeros that would read as a reader of ours.
    m_serialNumber.clear();
    m_hardwareRevisionString.clear();
    m_bootloaderRevisionString.clear();
    m_tagType = TAG_GEN2;
}

LlrpReader::~LlrpReader()
{
    // Returns at once if the connection was closed or lost before.
    closeConnection();
}

// Keeps the reason in m_error, warns with the reader's signature before it, and hands the code
// back so that a caller can fail in one return statement.
int LlrpReader::fail(int result, const QString &reason)
{
    m_error = reason;
    warning(QStringLiteral("%1: %2").arg(m_signature, reason));
    return result;
}

// Sends one message and waits up to m_responseTimeoutMs for the answer with the same id.
// DeviceReleased means the link is gone, NoResponse that no answer came, NOK that the answer was
// unreadable or a refusal. answerBody is written only on OK, which also clears the reason of an
// earlier failure.
int LlrpReader::request(const QByteArray &message, quint16 answerType, QByteArray *answerBody)
{
    LlrpFrame::Header header;
    // The name for the error texts and the id to wait for are read back from the message, so they
    // match what is sent.
    LlrpFrame::readHeader(message, header);
    const QString name = LlrpFrame::messageName(header.type);
    if (m_closed || !m_transport->send(message))
        return fail(DeviceReleased, QStringLiteral("%1: the connection is gone").arg(name));
    QString error;
    const QByteArray answer = m_transport->waitFor(answerType, header.messageId, false, m_responseTimeoutMs, &error);
    if (answer.isEmpty())
        return fail(m_transport->isClosed() ? DeviceReleased : NoResponse, QStringLiteral("%1: %2").arg(name, error));
    LlrpFrame::Header answerHeader;
    if (!LlrpFrame::checkMessage(answer, answerHeader, &error))
        return fail(NOK, QStringLiteral("%1: %2").arg(name, error));
    const QByteArray body = LlrpFrame::bodyOf(answer);
    LlrpReaderMessages::Status status;
    if (!LlrpReaderMessages::readStatusResponse(body, status, &error))
        return fail(NOK, QStringLiteral("%1: unreadable answer: %2").arg(name, error));
    // An error message carries a status too, so it got through the reading above. It fails here
    // whatever that status says, because it is not the answer asked for.
    if (answerHeader.type == LlrpFrame::ErrorMessage)
        return fail(NOK, QStringLiteral("%1: the reader did not take it: %2").arg(name, status.text()));
    if (!status.ok())
        return fail(NOK, QStringLiteral("%1: %2").arg(name, status.text()));
    // The body goes out whole, its status included; the caller's decoder reads on from there.
    if (answerBody)
        *answerBody = body;
    m_error.clear();
    return OK;
}

int LlrpReader::initDevice()
{
    const int result = connectAndSetUp();
    // A reader takes one client at a time: a half set up connection left
    // open until this object goes would turn the next attempt away.
    if (result != OK)
        m_transport->close();
    return result;
}

// The order of steps matters. Earlier settings can be checked only once the capabilities are
// known, and powers are sent after the reset to factory defaults, which would undo them. Online is
// set at the end, so a setup that fails halfway does not show the reader as ready.
int LlrpReader::connectAndSetUp()
{
    QString error;
    if (!m_transport->open(ConnectTimeoutMs, &error))
        return fail(DeviceReleased, QStringLiteral("could not connect to %1:%2: %3").arg(m_host).arg(m_port).arg(error));
    // The reader speaks first: its connection event says whether it takes
    // us, and what its clock reads.
    const QByteArray event = m_transport->waitFor(LlrpFrame::ReaderEventNotification, 0, true,
                                                  ConnectTimeoutMs, &error);
    // Both of our clocks are read right after the wait, so that they and the event's UTC stamp
    // name nearly the same moment. Work done before this would shift the time of every stamped
    // read.
    const qint64 steadyNowUs = steadyClockUs();
    const qint64 ourUtcUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    if (event.isEmpty())
        return fail(NoResponse, QStringLiteral("no connection event from the reader: %1").arg(error));
    LlrpFrame::Header header;
    LlrpReaderMessages::ReaderEvent readerEvent;
    if (!LlrpFrame::checkMessage(event, header, &error)
        || !LlrpReaderMessages::readReaderEvent(LlrpFrame::bodyOf(event), readerEvent, &error))
        return fail(NOK, QStringLiteral("unreadable connection event: %1").arg(error));
    if (!readerEvent.hasConnectionAttempt)
        return fail(NOK, QStringLiteral("the reader's first event is no connection event"));
    if (readerEvent.connectionStatus != 0)
        return fail(NOK, QStringLiteral("the reader refuses the connection: %1")
                             .arg(LlrpReaderMessages::connectionStatusText(readerEvent.connectionStatus)));
    m_steadyAtConnectUs = steadyNowUs;
    if (readerEvent.hasUtc) {
        m_readerUtcAtConnectUs = qint64(readerEvent.utcMicroseconds);
        // Positive when the reader's clock is ahead of ours. Reads are timed without it, from
        // m_readerUtcAtConnectUs and the steady clock.
        m_clockOffsetUs = m_readerUtcAtConnectUs - ourUtcUs;
    } else {
        // A reader without a UTC clock: its stamps are taken as ours.
        m_readerUtcAtConnectUs = ourUtcUs;
        m_clockOffsetUs = 0;
    }

    QByteArray body;
    int result = request(LlrpClientMessages::getReaderCapabilities(m_transport->nextMessageId()),
                         LlrpFrame::GetReaderCapabilitiesResponse, &body);
    if (result != OK)
        return result;
    if (!LlrpReaderMessages::readCapabilities(body, m_capabilities, &error))
        return fail(NOK, QStringLiteral("unreadable capabilities: %1").arg(error));
    // Capped before the cast, which would turn 256 antennas into 0. checkAntenna() goes by the
    // full count in the capabilities.
    m_antennaCount = quint8(qMin<int>(m_capabilities.antennaCount, 255));
    m_softwareRevisionString = m_capabilities.firmware;
    m_readerTypeString = QStringLiteral("LLRP %1/%2").arg(m_capabilities.manufacturer).arg(m_capabilities.model);
    m_readerType = m_capabilities.model;

    // Settings made before the reader was known are held against it now,
    // before anything on it changes.
    for (const quint16 antenna : qAsConst(m_antennaIds)) {
        if (checkAntenna(antenna) != OK)
            return fail(NOK, QStringLiteral("antennas to use: %1").arg(m_error));
    }
    // Each power asked for must lie within the reader's table. The entry found is not kept, since
    // sendPowers() looks it up again.
    for (auto it = m_askedPower.cbegin(); it != m_askedPower.cend(); ++it) {
        QPair<quint16, qint16> entry;
        if (checkAntenna(it.key()) != OK)
            return fail(NOK, QStringLiteral("transmit power: %1").arg(m_error));
        if (!powerEntry(m_capabilities.powerTable, it.value(), entry, &error))
            return fail(NOK, QStringLiteral("transmit power of antenna %1: %2").arg(it.key()).arg(error));
    }

    LlrpClientMessages::ReaderConfig config;
    config.resetToFactoryDefault = true;
    config.keepaliveIntervalMs = m_keepaliveMs;
    result = request(LlrpClientMessages::setReaderConfig(m_transport->nextMessageId(), config),
                     LlrpFrame::SetReaderConfigResponse);
    if (result != OK)
        return result;
    // Whatever ROSpecs another client left would report into our race.
    result = request(LlrpClientMessages::deleteRoSpec(m_transport->nextMessageId(), 0),
                     LlrpFrame::DeleteRoSpecResponse);
    if (result != OK)
        return result;
    // The reader holds no ROSpec now. A flag left from before would make startCyclicInventory()
    // start one that is gone.
    m_roSpecAdded = false;
    m_running = false;
    // Comes before sendPowers(), which takes each antenna's hop table and channel from what is
    // learned here.
    learnPowers();
    if (!m_askedPower.isEmpty()) {
        result = sendPowers(m_askedPower);
        if (result != OK)
            return result;
    }
    m_initialized = true;
    setState(Online);
    superviseKeepalives();
    return OK;
}

// Starts the timer or, if it runs, begins its time anew. With an interval of 10000 ms and two of
// them allowed to pass, it runs out after 20000 + 5000 = 25000 ms. Without keepalives there is
// nothing to wait for, so no timer is started.
void LlrpReader::superviseKeepalives()
{
    if (m_keepaliveMs == 0 || m_closed)
        return;
    // Two intervals without one, and half of one more for a late arrival.
    m_keepaliveTimer->start(int(m_keepaliveMs * MissedKeepalives + m_keepaliveMs / 2));
}

void LlrpReader::keepaliveArrived()
{
    noteHeartBeat();
    emit heartBeat();
    superviseKeepalives();
}

// A TCP connection can look open long after the other side fell silent, so missing keepalives
// alone count as a lost link. The reason is recorded before deviceWasRemoved() passes the loss on.
void LlrpReader::keepaliveMissing()
{
    if (m_closed || removed())
        return;
    fail(NoResponse, QStringLiteral("no keepalive for %1 ms: the link is lost")
                         .arg(m_keepaliveMs * MissedKeepalives + m_keepaliveMs / 2));
    deviceWasRemoved();
}

void LlrpReader::linkLost(const QString &reason)
{
    // After a close of our own or a loss already reported, the end of the link is no news.
    if (m_closed || removed())
        return;
    fail(DeviceReleased, reason);
    deviceWasRemoved();
}

// Both ways of losing the reader, silence and a closed link, end here. Our own state is settled
// before the base class is told, so that code called from there finds the reader closed.
void LlrpReader::deviceWasRemoved()
{
    if (removed())
        return;
    m_keepaliveTimer->stop();
    m_closed = true;
    m_running = false;
    m_transport->close();
    QkwoReaderInterface::deviceWasRemoved();
}

// Stops the inventory, takes leave of the reader and then closes the transport. The results of the
// two requests are not looked at, because the transport is closed in any case.
void LlrpReader::closeConnection()
{
    if (m_closed)
        return;
    m_keepaliveTimer->stop();
    if (m_running)
        request(LlrpClientMessages::stopRoSpec(m_transport->nextMessageId(), m_roSpecId), LlrpFrame::StopRoSpecResponse);
    m_running = false;
    // The stop request may just have found the link gone; there is nobody to take leave of then.
    if (!m_transport->isClosed())
        request(LlrpClientMessages::closeConnection(m_transport->nextMessageId()), LlrpFrame::CloseConnectionResponse);
    // Set before the transport closes, so that a linkClosed signal from that close is not taken by
    // linkLost() for a lost reader.
    m_closed = true;
    m_transport->close();
}

// Turns one reported tag into a read event. What the report does not carry keeps the event's
// default, with its has flag not set here.
QkwoGlobal::TagReadEvent LlrpReader::tagRead(const LlrpReaderMessages::TagReport &report, qint64 readerUtcUs,
                                            qint64 steadyUs, qint64 arrivalUs)
{
    TagReadEvent read;
    read.tagType = TAG_GEN2;
    read.tagId = report.epc;
    read.tagIdString = bytesToString(report.epc);
    if (report.hasAntenna) {
        read.hasAntenna = true;
        read.antennaId = quint8(qMin<int>(report.antennaId, 255));
    }
    if (report.hasPeakRssi) {
        read.hasRSSI = true;
        read.rssi = rssiBytes(report.peakRssi);
    }
    // The arrival serves as the time when the report has no UTC stamp. An arrivalUs of 0 counts as
    // unknown and sets no limit to the stamp below.
    read.arrivalUs = arrivalUs;
    if (report.hasFirstSeenUtc) {
        // The time passed on the reader's clock since the connection is added to our steady time
        // of the connection, so the two UTC clocks need not agree. If the reader stood at 5000000
        // and the steady clock at 200000, a stamp of 5300000 gives 200000 + 300000 = 500000.
        const qint64 stamped = steadyUs + (qint64(report.firstSeenUtcMicroseconds) - readerUtcUs);
        // A stamp later than the report's arrival is a clock that ran off
        // since the connection; the arrival is nearer the truth then.
        read.arrivalUs = (arrivalUs != 0 && stamped > arrivalUs) ? arrivalUs : stamped;
    }
    return read;
}

// Gives two bytes: the strength in percent of the range, then the dBm value itself as a signed
// byte. -75 dBm lies 45 above the floor of a range of 90, so the first byte is 50. Values outside
// the range are held at 0 or 100.
QByteArray LlrpReader::rssiBytes(qint8 dbm)
{
    int percent = 0;
    if (dbm <= RssiFloor)
        percent = 0;
    else if (dbm >= RssiCeiling)
        percent = 100;
    else
        percent = int(double(dbm - RssiFloor) / (RssiCeiling - RssiFloor) * 100);
    QByteArray bytes;
    bytes.append(char(percent));
    bytes.append(char(dbm));
    return bytes;
}

void LlrpReader::takeReport(const QByteArray &body, qint64 arrivalUs)
{
    if (m_closed)
        return;
    QList<LlrpReaderMessages::TagReport> reports;
    QString error;
    // A report that fails to decode is dropped as a whole, along with any tags read before the
    // failure.
    if (!LlrpReaderMessages::readAccessReport(body, reports, &error)) {
        warning(QStringLiteral("%1: unreadable tag report left out: %2").arg(m_signature, error));
        return;
    }
    for (const LlrpReaderMessages::TagReport &report : qAsConst(reports)) {
        const TagReadEvent read = tagRead(report, m_readerUtcAtConnectUs, m_steadyAtConnectUs, arrivalUs);
        // While doSingleInventory() waits, reads go into its list and are not emitted.
        if (m_collecting)
            m_collecting->append(read);
        else
            emitTagRead(read);
    }
}

// Adds and enables the ROSpec on first use and only starts it again later. A call while the
// inventory runs changes nothing and returns OK. m_running is set once the reader has agreed.
int LlrpReader::startCyclicInventory(quint32 time)
{
    if (time != 0)
        return fail(NotAvailable, QStringLiteral("an inventory of limited time is not offered over LLRP"));
    if (m_running)
        return OK;
    int result = OK;
    if (!m_roSpecAdded) {
        LlrpClientMessages::RoSpec roSpec;
        roSpec.roSpecId = m_roSpecId;
        roSpec.start = LlrpClientMessages::StartImmediate;
        // An empty list means that no antennas were chosen; the ROSpec says so with the single
        // antenna 0.
        roSpec.antennaIds = m_antennaIds.isEmpty() ? QList<quint16>{0} : m_antennaIds;
        result = request(LlrpClientMessages::addRoSpec(m_transport->nextMessageId(), roSpec), LlrpFrame::AddRoSpecResponse);
        if (result != OK)
            return mapResult(result);
        m_roSpecAdded = true;
        // With its immediate start trigger, enabling it starts it.
        result = request(LlrpClientMessages::enableRoSpec(m_transport->nextMessageId(), m_roSpecId),
                         LlrpFrame::EnableRoSpecResponse);
    } else {
        // Stopped, it waits inactive until it is started again.
        result = request(LlrpClientMessages::startRoSpec(m_transport->nextMessageId(), m_roSpecId),
                         LlrpFrame::StartRoSpecResponse);
    }
    if (result != OK)
        return mapResult(result);
    m_running = true;
    setAction(ActionInventory);
    return OK;
}

// The ROSpec stays on the reader, so the next start needs only START_ROSPEC.
int LlrpReader::stopCyclicInventory()
{
    if (!m_running)
        return OK;
    const int result = request(LlrpClientMessages::stopRoSpec(m_transport->nextMessageId(), m_roSpecId),
                               LlrpFrame::StopRoSpecResponse);
    // A refused stop leaves m_running set, so the stop can be tried again.
    if (result != OK)
        return mapResult(result);
    m_running = false;
    setAction(ActionIdle);
    return OK;
}

// Runs the cyclic inventory for m_singleInventoryMs and gives back the first read of each tag. It
// blocks its caller, but in an event loop of its own, so that the transport's signals and the
// timers still get through. On failure tags is left as it was.
int LlrpReader::doSingleInventory(QList<QkwoGlobal::TagReadEvent> &tags)
{
    if (m_running)
        return fail(NOK, QStringLiteral("a single inventory while the cyclic one runs"));
    QList<TagReadEvent> collected;
    // Set before the start, since the first tags may be reported before the answer to the start
    // has been dealt with.
    m_collecting = &collected;
    int result = startCyclicInventory(0);
    if (result == OK) {
        QEventLoop loop;
        QTimer::singleShot(m_singleInventoryMs, &loop, &QEventLoop::quit);
        // A lost link ends the wait early. With loop as the receiver, the connection goes away
        // together with it.
        connect(this, &QkwoReaderInterface::lostConnection, &loop, &QEventLoop::quit);
        loop.exec();
        // The loss is asked for first: deviceWasRemoved() has cleared m_running by then, so
        // stopCyclicInventory() would return OK.
        result = removed() ? int(DeviceReleased) : stopCyclicInventory();
    }
    // Reset after the stop, so that reports coming in until its answer still count, and before any
    // return, because it points to a local list.
    m_collecting = nullptr;
    if (result != OK)
        return result;
    // One line per tag, as our readers answer a single inventory.
    QHash<QByteArray, int> seen;
    tags.clear();
    for (const TagReadEvent &read : qAsConst(collected)) {
        // The first read of a tag stays, with its time and antenna; later ones are dropped.
        if (seen.contains(read.tagId))
            continue;
        seen.insert(read.tagId, tags.size());
        tags.append(read);
    }
    return OK;
}

// The interval is in milliseconds, and off is sent as 0. Timer and m_keepaliveMs change only after
// the reader agreed; until then the old interval is watched.
int LlrpReader::setHeartBeat(bool on, quint16 interval)
{
    LlrpClientMessages::ReaderConfig config;
    // A reset would take the antennas' powers back to the factory's values as well.
    config.resetToFactoryDefault = false;
    config.keepaliveIntervalMs = on ? interval : 0;
    const int result = request(LlrpClientMessages::setReaderConfig(m_transport->nextMessageId(), config),
                               LlrpFrame::SetReaderConfigResponse);
    if (result != OK)
        return mapResult(result);
    m_keepaliveMs = config.keepaliveIntervalMs;
    if (m_keepaliveMs == 0)
        m_keepaliveTimer->stop();
    else
        superviseKeepalives();
    return OK;
}

// Sends nothing: the reader's settings are made in connectAndSetUp().
int LlrpReader::initFamilySettings()
{
    return OK;
}

QStringList LlrpReader::readerInfoStrings()
{
    QStringList lines;
    lines << QStringLiteral("LLRP reader: %1:%2").arg(m_host).arg(m_port);
    lines << QStringLiteral("Manufacturer: %1, model %2").arg(m_capabilities.manufacturer).arg(m_capabilities.model);
    lines << QStringLiteral("Firmware: %1").arg(m_capabilities.firmware);
    lines << QStringLiteral("UTC clock: %1").arg(m_capabilities.hasUtcClock ? QStringLiteral("yes") : QStringLiteral("no"));
    // Microseconds become milliseconds with one decimal: 1234567 reads as 1234.6 ms.
    lines << QStringLiteral("Clock offset: %1 ms").arg(double(m_clockOffsetUs) / 1000.0, 0, 'f', 1);
    // A table may hold a hundred entries: its span says what matters.
    const auto &table = m_capabilities.powerTable;
    if (!table.isEmpty()) {
        // The table need not be sorted by power, so both ends are sought over all entries.
        qint16 low = table.first().second;
        qint16 high = low;
        for (const auto &entry : table) {
            low = qMin(low, entry.second);
            high = qMax(high, entry.second);
        }
        lines << QStringLiteral("Transmit power table: %1 entries, %2 to %3")
                     .arg(table.size())
                     .arg(dbmText(low), dbmText(high));
    }
    // Without a choice of antennas the line names them all: a reader with three gives "all, 1, 2,
    // 3".
    QStringList used;
    for (const quint16 antenna : antennasInUse())
        used << QString::number(antenna);
    lines << QStringLiteral("Antennas in use: %1%2")
                 .arg(m_antennaIds.isEmpty() ? QStringLiteral("all, ") : QString(), used.join(QStringLiteral(", ")));
    return lines;
}

// Appends one entry to each list, so that the four stay in step; earlier entries are kept.
int LlrpReader::getRssiChildren(QStringList &names, QList<int> &minimums, QList<int> &maximums, QStringList &units)
{
    names << QStringLiteral("RSSI");
    minimums << RssiFloor;
    maximums << RssiCeiling;
    units << QStringLiteral("dBm");
    return OK;
}

// --- Antennas and transmit power ---------------------------------------------

void LlrpReader::setTransmitPowerSetting(quint16 antenna, qint16 centiDbm)
{
    // One power for each antenna replaces every power asked for one.
    if (antenna == 0)
        m_askedPower.clear();
    // Only remembered here; connectAndSetUp() checks and sends it. A power for one antenna stands
    // beside one for all, and sendPowers() lets it win for that antenna.
    m_askedPower.insert(antenna, centiDbm);
}

// Picks the strongest table entry that does not exceed centiDbm, so the antenna gets no more than
// was asked for. In a table of 1000, 1500 and 2000, asking for 1700 gives the entry of 1500, while
// 900 and 2100 are refused. entry is written only on success.
bool LlrpReader::powerEntry(const QList<QPair<quint16, qint16>> &table, qint16 centiDbm,
                            QPair<quint16, qint16> &entry, QString *error)
{
    // On an empty table min_element() returns the end iterator, which must not be read below.
    if (table.isEmpty()) {
        if (error)
            *error = QStringLiteral("the reader offers no transmit power table");
        return false;
    }
    const auto byPower = [](const QPair<quint16, qint16> &a, const QPair<quint16, qint16> &b) {
        return a.second < b.second;
    };
    const QPair<quint16, qint16> lowest = *std::min_element(table.cbegin(), table.cend(), byPower);
    const QPair<quint16, qint16> highest = *std::max_element(table.cbegin(), table.cend(), byPower);
    if (centiDbm < lowest.second || centiDbm > highest.second) {
        if (error)
            *error = QStringLiteral("%1 is outside the reader's transmit power, %2 to %3")
                         .arg(dbmText(centiDbm), dbmText(lowest.second), dbmText(highest.second));
        return false;
    }
    // The range check has shown that the lowest entry is not above centiDbm, so best is valid even
    // if no other entry beats it. Of entries with equal power the first one stays.
    QPair<quint16, qint16> best = lowest;
    for (const auto &candidate : table) {
        if (candidate.second <= centiDbm && candidate.second > best.second)
            best = candidate;
    }
    entry = best;
    return true;
}

// Antenna 0 stands for every antenna and passes even when the reader tells of none. Others must
// lie in 1 to the reader's count; a failure leaves its reason in m_error.
int LlrpReader::checkAntenna(quint16 antenna)
{
    if (antenna == 0 || antenna <= m_capabilities.antennaCount)
        return OK;
    return fail(NOK, m_capabilities.antennaCount == 0
                         ? QStringLiteral("antenna %1: the reader tells of no antennas").arg(antenna)
                         : QStringLiteral("antenna %1: the reader has antennas 1 to %2")
                               .arg(antenna)
                               .arg(m_capabilities.antennaCount));
}

// Empty only when no antennas were chosen and the reader tells of none.
QList<quint16> LlrpReader::antennasInUse() const
{
    if (!m_antennaIds.isEmpty())
        return m_antennaIds;
    QList<quint16> all;
    for (quint16 antenna = 1; antenna <= m_capabilities.antennaCount; ++antenna)
        all << antenna;
    return all;
}

// Fills m_powers by antenna id from the reader's own configuration. If the reader refuses or its
// answer is unreadable, the setup goes on and m_powers keeps what it had; for an antenna missing
// there sendPowers() uses the defaults of AntennaPower.
void LlrpReader::learnPowers()
{
    QByteArray body;
    if (request(LlrpClientMessages::getAntennaConfiguration(m_transport->nextMessageId(), 0),
                LlrpFrame::GetReaderConfigResponse, &body)
        != OK) {
        // Not telling is no failure of the connection.
        m_error.clear();
        return;
    }
    LlrpReaderMessages::Status status;
    QList<LlrpClientMessages::AntennaPower> powers;
    QString error;
    if (!LlrpReaderMessages::readAntennaConfigurationResponse(body, status, powers, &error)) {
        warning(QStringLiteral("%1: unreadable antenna configuration: %2").arg(m_signature, error));
        return;
    }
    m_powers.clear();
    for (const LlrpClientMessages::AntennaPower &power : qAsConst(powers))
        m_powers.insert(power.antennaId, power);
}

// asked maps an antenna to hundredths of a dBm, with 0 for every antenna. The power for all is
// spread out first and the single ones then overwrite it: with three antennas, 2000 for 0 and 1500
// for 2 give 2000, 1500, 2000. The result is the plain one of request(); setTransmitPower() maps
// it for its caller.
int LlrpReader::sendPowers(const QMap<quint16, qint16> &asked)
{
    QMap<quint16, qint16> perAntenna;
    if (asked.contains(0)) {
        for (quint16 antenna = 1; antenna <= m_capabilities.antennaCount; ++antenna)
            perAntenna.insert(antenna, asked.value(0));
    }
    for (auto it = asked.cbegin(); it != asked.cend(); ++it) {
        if (it.key() != 0)
            perAntenna.insert(it.key(), it.value());
    }
    LlrpClientMessages::ReaderConfig config;
    config.resetToFactoryDefault = false;
    // Left at its default of 0 this would ask for no keepalives, and the timer still running would
    // then report the reader as lost.
    config.keepaliveIntervalMs = m_keepaliveMs;
    for (auto it = perAntenna.cbegin(); it != perAntenna.cend(); ++it) {
        QPair<quint16, qint16> entry;
        QString error;
        // Nothing is sent until every power has found its entry, so one that does not fit leaves
        // all antennas as they were.
        if (!powerEntry(m_capabilities.powerTable, it.value(), entry, &error))
            return fail(NOK, QStringLiteral("transmit power of antenna %1: %2").arg(it.key()).arg(error));
        // The frequency stays the reader's where it told it.
        LlrpClientMessages::AntennaPower power = m_powers.value(it.key());
        if (!m_powers.contains(it.key()))
            power = LlrpClientMessages::AntennaPower();
        // Id and power index are set in either case; hop table and channel stay as learned, or 1
        // by default.
        power.antennaId = it.key();
        power.powerIndex = entry.first;
        config.antennaPowers.append(power);
    }
    const int result = request(LlrpClientMessages::setReaderConfig(m_transport->nextMessageId(), config),
                               LlrpFrame::SetReaderConfigResponse);
    if (result != OK)
        return result;
    // Noted only after the reader accepted them, so that getTransmitPowers() shows what is set.
    for (const LlrpClientMessages::AntennaPower &power : qAsConst(config.antennaPowers))
        m_powers.insert(power.antennaId, power);
    return OK;
}

// Turns each antenna's table index back into a power. An antenna whose index is not in the table
// is left out, so the list can be empty even with OK.
int LlrpReader::getTransmitPowers(QList<QPair<quint16, qint16>> &powers)
{
    // A reader that did not tell its antennas' power: nothing to show.
    if (m_powers.isEmpty())
        return NotAvailable;
    QList<QPair<quint16, qint16>> out;
    for (auto it = m_powers.cbegin(); it != m_powers.cend(); ++it) {
        for (const auto &entry : qAsConst(m_capabilities.powerTable)) {
            if (entry.first == it.value().powerIndex) {
                out.append({it.key(), entry.second});
                break;
            }
        }
    }
    powers = out;
    return OK;
}

// actual gets the power of the table entry chosen, which may lie below centiDbm, and is written
// only on success. Antenna 0 sets every antenna.
int LlrpReader::setTransmitPower(quint16 antenna, qint16 centiDbm, qint16 &actual)
{
    if (!m_initialized || m_closed)
        return fail(DeviceReleased, QStringLiteral("transmit power: the reader is not connected"));
    if (checkAntenna(antenna) != OK)
        return NOK;
    QPair<quint16, qint16> entry;
    QString error;
    if (!powerEntry(m_capabilities.powerTable, centiDbm, entry, &error))
        return fail(NOK, QStringLiteral("transmit power of antenna %1: %2").arg(antenna).arg(error));
    // Changed as a copy, so that a power the reader refuses is not asked for again at the next
    // connection. As in setTransmitPowerSetting(), a power for all drops the single ones.
    QMap<quint16, qint16> asked = m_askedPower;
    if (antenna == 0)
        asked.clear();
    asked.insert(antenna, centiDbm);
    // Only the new power is sent; the other antennas keep theirs.
    const int result = sendPowers({{antenna, centiDbm}});
    if (result != OK)
        return mapResult(result);
    // Kept, so that a reconnection sets it again.
    m_askedPower = asked;
    actual = entry.second;
    return OK;
}

// Counts in whole dB. A table from 1000 to 3150 spans 2150, and the division rounds that down to
// 21, so that the highest power less max dB still lies within the table.
int LlrpReader::getMaxAttenuation(quint16 &max)
{
    const auto &table = m_capabilities.powerTable;
    if (table.isEmpty())
        return NotAvailable;
    qint16 low = table.first().second;
    qint16 high = low;
    for (const auto &entry : table) {
        low = qMin(low, entry.second);
        high = qMax(high, entry.second);
    }
    // A step is one dB below the reader's highest power.
    max = quint16((high - low) / 100);
    return OK;
}

// The strongest antenna speaks for all when their powers differ. With 3000 as the table's highest
// power and antennas at 2000 and 2500, the attenuation is 5.
int LlrpReader::getCurrentAttenuation(quint16 &current)
{
    QList<QPair<quint16, qint16>> powers;
    quint16 max = 0;
    if (getTransmitPowers(powers) != OK || powers.isEmpty() || getMaxAttenuation(max) != OK)
        return NotAvailable;
    qint16 high = m_capabilities.powerTable.first().second;
    for (const auto &entry : qAsConst(m_capabilities.powerTable))
        high = qMax(high, entry.second);
    qint16 strongest = powers.first().second;
    for (const auto &power : qAsConst(powers))
        strongest = qMax(strongest, power.second);
    // Table steps need not be whole dB, so the nearest one is taken: 3000 - 2525 = 475 gives 5.
    current = quint16(std::lround(double(high - strongest) / 100.0));
    return OK;
}

// Sets one power for every antenna, replacing those set for single ones. With a highest power of
// 3000 a value of 6 asks for 2400, and powerEntry() takes the nearest entry at or below that.
int LlrpReader::setAttenuation(quint16 value)
{
    quint16 max = 0;
    const int result = getMaxAttenuation(max);
    // None asks for no change, which a reader without a table can do too.
    if (result != OK)
        return value == 0 ? int(OK)
                          : fail(result, QStringLiteral("attenuation: the reader offers no transmit power table"));
    if (value > max)
        return fail(NOK, QStringLiteral("attenuation %1: the reader's transmit power spans %2 dB").arg(value).arg(max));
    qint16 high = m_capabilities.powerTable.first().second;
    for (const auto &entry : qAsConst(m_capabilities.powerTable))
        high = qMax(high, entry.second);
    qint16 actual = 0;
    return setTransmitPower(0, qint16(high - 100 * value), actual);
}

// Keeps each antenna once, in the order of its first appearance: 3, 1, 3 becomes 3, 1. A 0
// anywhere, or an empty sequence, means all antennas and is stored as an empty list.
int LlrpReader::setAntennaSequence(const QkwoReaderInterface::AntennaSequence &sequence)
{
    // The reader shares its time among the antennas itself: a dwell time
    // has nothing to go to.
    QList<quint16> ids;
    for (const auto &step : sequence) {
        if (step.first == 0) {
            ids.clear();
            break;
        }
        if (checkAntenna(step.first) != OK)
            return NOK;
        if (!ids.contains(step.first))
            ids << step.first;
    }
    // replaceRoSpec() may restart the inventory, which reads m_antennaIds, so the new ids must be
    // in place before it. They are put back if the reader does not take them.
    const QList<quint16> before = m_antennaIds;
    m_antennaIds = ids;
    const int result = replaceRoSpec();
    if (result != OK)
        m_antennaIds = before;
    return result;
}

int LlrpReader::getAntennaSequence(QkwoReaderInterface::AntennaSequence &sequence)
{
    QkwoReaderInterface::AntennaSequence out;
    // The dwell time is given as 0, since setAntennaSequence() keeps none.
    for (const quint16 antenna : antennasInUse())
        out.append({quint8(qMin<int>(antenna, 255)), 0u});
    sequence = out;
    return OK;
}

// Antenna 0 selects all of them, as in a sequence.
int LlrpReader::setWorkingAntenna(quint8 antenna)
{
    return setAntennaSequence({{antenna, 0u}});
}

int LlrpReader::getWorkingAntenna(quint8 &antenna)
{
    // More than one antenna is no working antenna; asking is no failure.
    if (m_antennaIds.size() != 1)
        return NotAvailable;
    antenna = quint8(qMin<int>(m_antennaIds.first(), 255));
    return OK;
}

// Brings a new choice of antennas to the reader by deleting its ROSpec. startCyclicInventory()
// adds one with the new antennas, at once if the inventory ran, otherwise at the next start. With
// no ROSpec on the reader there is nothing to replace.
int LlrpReader::replaceRoSpec()
{
    if (!m_roSpecAdded || m_closed)
        return OK;
    const bool wasRunning = m_running;
    int result = request(LlrpClientMessages::deleteRoSpec(m_transport->nextMessageId(), m_roSpecId),
                         LlrpFrame::DeleteRoSpecResponse);
    if (result != OK)
        return mapResult(result);
    // Both flags must be false before the restart: m_running would make startCyclicInventory()
    // return at once, and m_roSpecAdded would make it start the deleted ROSpec.
    m_roSpecAdded = false;
    m_running = false;
    if (!wasRunning)
        return OK;
    result = startCyclicInventory(0);
    // The old inventory is gone and no new one runs, so the action shown must not stay at
    // inventory.
    if (result != OK)
        setAction(ActionIdle);
    return result;
}

QString LlrpReader::notificationName(uchar id)
{
    return QStringLiteral("Notification %1").arg(id);
}

// What the reader interface offers beyond this is our own readers' and has
// no counterpart in what this client asks of an LLRP reader.
int LlrpReader::setReaderName(const QString &) { return NotAvailable; }
int LlrpReader::setReaderLocation(const QString &) { return NotAvailable; }
// Output arguments are left unwritten here and in the functions below, so a caller has to look at
// the result before using them.
int LlrpReader::getMaxSensitivity(qint16 &) { return NotAvailable; }
int LlrpReader::getMinSensitivity(qint16 &) { return NotAvailable; }
int LlrpReader::getCurrentSensitivity(qint16 &) { return NotAvailable; }
int LlrpReader::getFrequency(quint8 &, quint8 &, QList<quint32> &) { return NotAvailable; }
int LlrpReader::reboot() { return NotAvailable; }
int LlrpReader::setAntennaPower(bool) { return NotAvailable; }
int LlrpReader::setSensitivity(qint16, qint16 &) { return NotAvailable; }
int LlrpReader::switchSystem() { return NotAvailable; }
int LlrpReader::setFrequency(quint8, const QList<quint32> &) { return NotAvailable; }
int LlrpReader::getParam(quint16, QByteArray &) { return NotAvailable; }
int LlrpReader::setParam(quint16, const QByteArray &) { return NotAvailable; }
int LlrpReader::unsupportedOperation(int) { return NotAvailable; }
int LlrpReader::applicationDataInfo(const QByteArray &, QkwoReaderInterface::DataInfo &) { return NotAvailable; }
