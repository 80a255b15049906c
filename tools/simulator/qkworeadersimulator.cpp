/*
 * Plays an RFID reader on the device side of a framed byte protocol. Incoming bytes pass through
 * the frame parser to a chain of handlers for runtime, tag and configuration commands; answers and
 * interrupts leave through sendFrame, where armed faults can spoil them, and then through the
 * output queue. A cyclic inventory is a set of scheduler tasks: each tag has a next passage, a
 * passage plans its reads, each read sends a report, and the last one records the passage as
 * ground truth. Closing the link or restarting must cancel these tasks, and a mute flag keeps that
 * clean-up from sending anything.
 */
#include "qkworeadersimulator.h"
#include "qkwoframe.h"
#include "qkwoglobal.h"
#include "qkwosimclock.h"
#include "qkwosimconfigcommands.h"
#include "qkwosimframes.h"
#include "qkwosimoutputqueue.h"
#include "qkwosimreadertype.h"
#include "qkwosimreadzone.h"
#include "qkwosimscheduler.h"
#include "qkwosimstatus.h"
#include "qkwosimtagcommands.h"

#include <cmath>
#include <memory>

using namespace QkwoSimFrames;

namespace {

// How long a restarting reader stays silent before it reports its boot.
constexpr int BootTimeMs = 100;
// Heartbeat interval when the host switches the heartbeat on without one.
constexpr int DefaultHeartbeatMs = 1000;

QByteArray statusByte(quint8 code)
{
    return QByteArray(1, char(code));
}

} // namespace

// m_output is built from m_scheduler, so m_scheduler has to stay the earlier of the two members in
// the class. The saved settings start as a copy of the current ones, so a restart has something to
// restore even if setSettings is never called.
QkwoReaderSimulator::QkwoReaderSimulator(QkwoSimClock *clock, QObject *parent)
    : QObject(parent)
    , QkwoTraceModule(QStringLiteral("ReaderSimulator"))
    , m_scheduler(new QkwoSimScheduler(clock, this))
    , m_output(new QkwoSimOutputQueue(m_scheduler, this))
{
    connect(m_output, &QkwoSimOutputQueue::transmit, this, &QkwoReaderSimulator::transmit);
    m_savedSettings = m_settings;
    // m_tagRuns runs parallel to the population's tags: the same index means the same tag
    // throughout.
    m_tagRuns.resize(m_population.tags().size());
}

QkwoReaderSimulator::~QkwoReaderSimulator()
{
    // Nothing may run into a half-destroyed simulator from the clock.
    m_scheduler->cancelAll();
}

// The settings also become the saved configuration, which a restart or command 03 20 brings back,
// and their state is the one to return to when an inventory stops.
void QkwoReaderSimulator::setSettings(const QkwoSimReaderSettings &settings)
{
    m_settings = settings;
    m_savedSettings = settings;
    m_idleState = settings.state;
}

void QkwoReaderSimulator::setPopulation(const QkwoSimPopulationConfig &config)
{
    // Has to come first: it cancels tasks that carry tag indexes and completes open passages while
    // the old tags are still in place.
    stopInventory();
    m_population = QkwoSimPopulation(config);
    // A new vector, not a resized one, so no task id or passage of the old tags is carried over.
    m_tagRuns = QVector<TagRun>(m_population.tags().size());
}

void QkwoReaderSimulator::setTagAccessMode(TagAccessMode mode, int pendingDelayMs)
{
    m_tagAccessMode = mode;
    m_pendingDelayMs = std::max(0, pendingDelayMs);
}

void QkwoReaderSimulator::setSingleInventoryRecordsPerFrame(int records)
{
    m_recordsPerFrame = std::max(1, records);
}

// The next count operations that go through tagAccessResult fail with this status. A new call
// replaces whatever was left of an earlier one, and a count of zero or less switches the injection
// off.
void QkwoReaderSimulator::injectTagError(quint8 status, int count)
{
    m_injectedTagStatus = status;
    m_injectedTagErrors = std::max(0, count);
}

// Holds completed passages only. One still under way is added by its last read, by stopInventory
// or by finishPassages.
bool QkwoReaderSimulator::writeGroundTruth(const QString &path, QString *error) const
{
    return m_groundTruth.save(path, error);
}

// ---- bytes in -------------------------------------------------------------

void QkwoReaderSimulator::receive(const QByteArray &bytes)
{
    // A call may bring part of a frame or several frames, as the parser keeps its state between
    // calls. If an answer triggers a close-link fault, the parser is replaced in mid-loop and the
    // remaining bytes go to the new one.
    for (const char c : bytes) {
        switch (m_parser.feed(quint8(c))) {
        case QkwoFrameParser::FrameComplete:
            handleFrame(m_parser.frame());
            break;
        case QkwoFrameParser::ParserError:
        case QkwoFrameParser::ChecksumError:
            // A reader drops what it cannot read; the host's timeout tells.
            ++m_rejectedFrames;
            if (isTraced(1))
                trace(1, QStringLiteral("Dropped a broken frame in state %1: %2")
                             .arg(QkwoFrameParser::stateName(m_parser.errorState()),
                                  QkwoGlobal::toHex(m_parser.errorBuffer())));
            break;
        case QkwoFrameParser::NeedMore:
            break;
        }
    }
}

void QkwoReaderSimulator::handleFrame(const QByteArray &frame)
{
    const quint8 command1 = quint8(frame.at(4));
    const quint8 command2 = quint8(frame.at(5));
    const QByteArray payload = QkwoFrameParser::payloadOf(frame);
    if (isTraced(5))
        trace(5, QStringLiteral("Command %1%2 payload %3")
                     .arg(command1, 2, 16, QLatin1Char('0'))
                     .arg(command2, 2, 16, QLatin1Char('0'))
                     .arg(QkwoGlobal::toHex(payload)));
    // Emitted before the command is handled, so listeners also hear of commands that get no
    // answer, such as a reboot or the host's heartbeat.
    emit commandReceived(QkwoFrame::messageId(command1, command2), payload);

    if (command1 == InterruptClass) {
        // The host's own heartbeat; nothing else of this class is for a reader.
        if (command2 == HeartBeat)
            ++m_hostHeartbeats;
        return;
    }
    // Both handlers return true once they have dealt with a command, answered or not. Only what
    // neither knows goes on to the configuration commands, including other codes of class 03.
    if (handleRuntimeCommand(command1, command2, payload) || handleTagCommand(command1, command2, payload))
        return;
    QByteArray response;
    if (!QkwoSimConfigCommands::answer(m_settings, command1, command2, payload, response))
        response = statusByte(QkwoSimStatus::UnknownCommand);
    // The answer carries the command bytes of the request, which is how the host matches the two.
    respond(command1, command2, response);
}

bool QkwoReaderSimulator::handleRuntimeCommand(quint8 command1, quint8 command2, const QByteArray &payload)
{
    if (command1 != 0x03)
        return false;
    switch (command2) {
    case 0x01: restart(false); return true; // reboot, no answer
    case 0xFE: restart(true); return true;  // switch system, no answer
    case 0x02: respond(command1, command2, setHeartBeat(payload)); return true;
    case 0x20:
        // Drops the changes the host has not saved; command 03 21 below is the one that saves
        // them.
        m_settings.restoreConfigurationFrom(m_savedSettings);
        respond(command1, command2, statusByte(QkwoSimStatus::Ok));
        return true;
    case 0x21:
        m_savedSettings = m_settings;
        respond(command1, command2, statusByte(QkwoSimStatus::Ok));
        return true;
    default: return false;
    }
}

bool QkwoReaderSimulator::handleTagCommand(quint8 command1, quint8 command2, const QByteArray &payload)
{
    TagOperation operation = nullptr;
    bool mayPend = false; // only reads and writes may answer with a pending result
    // The two command bytes are compared as one number: 50 and 03 make 0x5003. Cases that answer
    // for themselves return at once; the others pick an operation that is run after the switch.
    switch (QkwoFrame::messageId(command1, command2)) {
    case 0x5001: singleInventory(); return true;
    case 0x5002: cyclicInventoryCommand(payload); return true;
    case 0x5010: respond(command1, command2, statusByte(QkwoSimStatus::NotSupported)); return true;
    // One status byte and at most 254 echoed bytes make 255 at most.
    case 0x7001:
        // The simulated application echoes what it gets.
        answerTagAccess(command1, command2, statusByte(QkwoSimStatus::Ok) + payload.left(254), true);
        return true;
    case 0x5003: operation = &QkwoSimTagCommands::read; mayPend = true; break;
    case 0x5004: operation = &QkwoSimTagCommands::write; mayPend = true; break;
    case 0x5005: operation = &QkwoSimTagCommands::lock; break;
    case 0x5006: operation = &QkwoSimTagCommands::kill; break;
    case 0x5020: operation = &QkwoSimTagCommands::readMultiple; break;
    default: return false;
    }
    answerTagAccess(command1, command2, tagAccessResult(operation, payload), mayPend);
    return true;
}

// An injected error is returned without running the operation, so tag memory stays as it was. With
// a count of 2, the next two operations fail and the third one runs. Inventories and the echo
// command do not come through here and use up no errors.
QByteArray QkwoReaderSimulator::tagAccessResult(TagOperation operation, const QByteArray &payload)
{
    if (m_injectedTagErrors > 0) {
        --m_injectedTagErrors;
        return statusByte(m_injectedTagStatus);
    }
    return operation(m_population.tags(), payload);
}

// In pending mode the host first gets a status and an operation id, and later an interrupt with
// the same id followed by the real result. The operation itself has already been carried out by
// then; only its report is delayed.
void QkwoReaderSimulator::answerTagAccess(quint8 command1, quint8 command2, const QByteArray &result, bool mayPend)
{
    if (!mayPend || m_tagAccessMode == AnswerImmediately) {
        respond(command1, command2, result);
        return;
    }
    const quint8 operation = m_nextOperationId;
    // Ids run from 1 to 255 and then start at 1 again, so 0 is never given out.
    m_nextOperationId = m_nextOperationId == 255 ? 1 : m_nextOperationId + 1;
    // Behind the operation id the result has one byte less room.
    const QByteArray later = result.left(QkwoFrame::MaxPayload - 1);
    respond(command1, command2, statusByte(QkwoSimStatus::ResultPending) + QByteArray(1, char(operation)));
    // Deferred through the common list, so that a lost link or a restart also drops the result.
    defer(m_pendingDelayMs, [this, operation, later] {
        sendInterrupt(OperationResult, QByteArray(1, char(operation)) + later);
    });
}

// ---- bytes out ------------------------------------------------------------

void QkwoReaderSimulator::respond(quint8 command1, quint8 command2, const QByteArray &payload)
{
    // The last argument tells the fault list that this is a response; interrupts pass false.
    sendFrame(command1, command2, payload, true);
}

void QkwoReaderSimulator::sendInterrupt(quint8 code, const QByteArray &payload)
{
    sendFrame(InterruptClass, code, payload, false);
}

void QkwoReaderSimulator::sendFrame(quint8 command1, quint8 command2, const QByteArray &payload, bool isResponse)
{
    // Checked before the faults, so a frame that is silenced does not use one up.
    if (m_muted)
        return;
    if (payload.size() > QkwoFrame::MaxPayload) {
        // Every answer is built to fit; a frame whose length byte lied would
        // desynchronise the host's parser, so it is not sent at all.
        warning(QStringLiteral("Refusing to send an oversized payload of %1 bytes").arg(payload.size()));
        return;
    }
    const QByteArray frame = QkwoFrame::build(command1, command2, payload);
    QkwoSimFault fault;
    // A fault that matches is handed over in place of normal sending, so sendSpoiled alone decides
    // whether the frame goes out at all.
    if (m_faults.take(QkwoFrame::messageId(command1, command2), isResponse, fault))
        sendSpoiled(fault, frame);
    else
        m_output->send(frame);
}

void QkwoReaderSimulator::sendSpoiled(const QkwoSimFault &fault, const QByteArray &frame)
{
    if (isTraced(1))
        trace(1, QStringLiteral("Fault %1 on %2").arg(QkwoSimFault::kindName(fault.kind), QkwoGlobal::toHex(frame)));
    switch (fault.kind) {
    case QkwoSimFault::CorruptChecksum: {
        QByteArray spoiled = frame;
        // Inverting all bits of the last byte gives a value that always differs from the right
        // one, 3C becoming C3 for example.
        spoiled[spoiled.size() - 1] = char(~quint8(spoiled.at(spoiled.size() - 1)));
        m_output->send(spoiled);
        break;
    }
    case QkwoSimFault::Garbage: m_output->send(fault.garbage + frame); break;
    case QkwoSimFault::DropResponse: break;
    // Goes straight to the output queue, not through sendFrame again, so the late frame cannot set
    // off a second fault.
    case QkwoSimFault::LateResponse: defer(fault.delayMs, [this, frame] { m_output->send(frame); }); break;
    case QkwoSimFault::SplitBytes: m_output->sendBytewise(frame, fault.gapMs); break;
    case QkwoSimFault::CloseLink: closeLink(); break;
    // This frame and all later ones are swallowed, while incoming commands are still carried out.
    // The mute lasts until the link closes or the reader restarts.
    case QkwoSimFault::Freeze: m_muted = true; break;
    case QkwoSimFault::Restart: restart(false); break;
    }
}

// Runs a task later and remembers its id so that cancelDeferred can reach it. The id is known only
// after the scheduler returns, but the lambda needs it too, hence the shared cell that is filled
// in afterwards.
void QkwoReaderSimulator::defer(qint64 delayMs, std::function<void()> task)
{
    auto id = std::make_shared<quint64>(0);
    *id = m_scheduler->after(delayMs, [this, id, task] {
        // Taken off the list before the task runs, so a task that ends in cancelDeferred does not
        // try to cancel itself.
        m_deferredTasks.remove(*id);
        task();
    });
    m_deferredTasks.insert(*id);
}

// Covers pending tag results, late responses and the boot report. Heartbeat and inventory tasks
// keep their own ids and are cancelled by their own stop methods.
void QkwoReaderSimulator::cancelDeferred()
{
    for (const quint64 id : qAsConst(m_deferredTasks))
        m_scheduler->cancel(id);
    m_deferredTasks.clear();
}

void QkwoReaderSimulator::changeStatusRegister(quint64 value)
{
    m_settings.statusRegister = value;
    sendInterrupt(StatusRegisterChanged, be64(value));
}

void QkwoReaderSimulator::changeGpioInputs(quint32 values)
{
    // Only pins that are in the mask, enabled as inputs and not switched to output may change.
    // With mask 0F, inputs 0F and direction 03 that leaves 0C; old values 01 and new values 0E
    // then give 0D.
    const quint32 inputs = m_settings.gpioMask & m_settings.gpioInputs & ~m_settings.gpioDirection;
    m_settings.gpioValues = (m_settings.gpioValues & ~inputs) | (values & inputs);
    // Sent on every call, even if no pin has changed.
    sendInterrupt(GpioValuesChanged, be32(m_settings.gpioValues));
}

// ---- link and restarts ----------------------------------------------------

void QkwoReaderSimulator::linkClosed()
{
    // Nothing goes out on a link that is gone, not even the end of the inventory.
    m_output->clear();
    // stopInventory would otherwise send a state interrupt. The signals for completed passages and
    // the inventory state are still emitted, so the ground truth stays complete.
    m_muted = true;
    stopInventory();
    stopHeartBeat();
    cancelDeferred();
    // Also ends a freeze fault: the next connection finds a reader that answers again.
    m_muted = false;
    // Forgets a half-received frame, which would otherwise swallow the first bytes of the next
    // connection.
    m_parser = QkwoFrameParser();
}

void QkwoReaderSimulator::closeLink()
{
    trace(1, QStringLiteral("Closing the link"));
    // The clean-up comes before the signal. If the transport then reports the closed link as well,
    // a second linkClosed finds nothing left to stop.
    linkClosed();
    emit closeLinkRequested();
}

void QkwoReaderSimulator::restart(bool switchSystem)
{
    trace(1, switchSystem ? QStringLiteral("Switching system") : QStringLiteral("Rebooting"));
    ++m_reboots;
    // A restarting reader just goes quiet; what it had started ends unannounced.
    m_output->clear();
    m_muted = true;
    stopInventory();
    stopHeartBeat();
    cancelDeferred();
    m_muted = false;
    // Changes the host has not saved are lost. The system is switched after this, so the restore
    // cannot undo the switch.
    m_settings.restoreConfigurationFrom(m_savedSettings);
    if (switchSystem) {
        m_settings.system = m_settings.system == QkwoSimReaderSettings::Firmware ? QkwoSimReaderSettings::Bootloader
                                                                                  : QkwoSimReaderSettings::Firmware;
    }
    // Has to come after cancelDeferred, which would remove it, and after the mute is lifted. If
    // the link closes before the time is up, the report is dropped.
    defer(BootTimeMs, [this] { sendInterrupt(BootUpFinished, QByteArray(1, '\x01')); });
}

// ---- heartbeat ------------------------------------------------------------

QByteArray QkwoReaderSimulator::setHeartBeat(const QByteArray &payload)
{
    // Either the type alone or the type with a 16-bit interval: 01 03 E8 asks for a beat every
    // 1000 ms. Any other length is refused and leaves a running heartbeat alone.
    if (payload.size() != 1 && payload.size() != 3)
        return statusByte(QkwoSimStatus::InvalidParameter);
    // Type 0, or no interval at all (the host leaves out an interval of 0),
    // switches the heartbeat off.
    const quint8 type = quint8(payload.at(0));
    const int interval = payload.size() == 3 ? readBe16(payload, 1) : 0;
    // Stopping first means a new setting replaces the old beats and does not add a second series.
    stopHeartBeat();
    if (type != 0 && interval > 0) {
        m_heartbeatInterval = interval;
        // The first beat comes one full interval from now, not at once.
        scheduleHeartBeat(m_scheduler->now() + interval);
    }
    if (isTraced(2))
        trace(2, QStringLiteral("Heartbeat type %1 every %2 ms").arg(type).arg(m_heartbeatInterval));
    return statusByte(QkwoSimStatus::Ok);
}

// A task id of 0 stands for no task, here and for the inventory tasks.
void QkwoReaderSimulator::stopHeartBeat()
{
    m_scheduler->cancel(m_heartbeatTask);
    m_heartbeatTask = 0;
    m_heartbeatInterval = 0;
}

// Each beat plans the next one. Started at 5000 with an interval of 1000, beats are due at 6000,
// 7000 and 8000, even if the first runs a little late.
void QkwoReaderSimulator::scheduleHeartBeat(qint64 atMs)
{
    // Scheduled from the previous beat's due time, so beats do not drift.
    m_heartbeatTask = m_scheduler->at(atMs, [this, atMs] {
        sendInterrupt(HeartBeat, QByteArray(1, '\0'));
        scheduleHeartBeat(atMs + m_heartbeatInterval);
    });
}

// ---- inventories ----------------------------------------------------------

void QkwoReaderSimulator::cyclicInventoryCommand(const QByteArray &payload)
{
    // Off is a single 0 byte. On is a 1, alone or followed by four bytes of time: 01 00 00 27 10
    // runs for 10000 ms.
    const bool off = payload.size() == 1 && payload.at(0) == 0;
    const bool on = !payload.isEmpty() && payload.at(0) == 1 && (payload.size() == 1 || payload.size() == 5);
    if (!off && !on) {
        respond(0x50, 0x02, statusByte(QkwoSimStatus::InvalidParameter));
        return;
    }
    // The answer goes out before the state change and the first report.
    respond(0x50, 0x02, statusByte(QkwoSimStatus::Ok));
    if (off) {
        stopInventory();
        return;
    }
    // A time value runs the inventory for that many milliseconds.
    const quint32 duration = payload.size() == 5 ? readBe32(payload, 1) : 0;
    // While an inventory is running, a new time replaces the old stop time, counted from now. A
    // start without a time changes nothing, so an earlier stop time stays in force.
    if (!m_inventoryRunning) {
        startInventory(duration);
    } else if (duration > 0) {
        m_scheduler->cancel(m_autoStopTask);
        m_autoStopTask = m_scheduler->after(duration, [this] { stopInventory(); });
    }
}

void QkwoReaderSimulator::startInventory(quint32 durationMs)
{
    m_inventoryRunning = true;
    // The run number is stored in each passage and lets changeLaps tell passages of this run from
    // older ones.
    ++m_run;
    // Remembered before the state becomes 1, so that stopInventory can put it back.
    m_idleState = m_settings.state;
    setReaderState(1);
    if (isTraced(1))
        trace(1, QStringLiteral("Cyclic inventory %1 started").arg(m_run));
    // Every inventory starts the race afresh: first passages early on.
    const qint64 now = m_scheduler->now();
    // Each tag asks for its own offset, so the population decides how the first passages are
    // spread.
    for (int tag = 0; tag < m_tagRuns.size(); ++tag)
        schedulePassage(tag, now + m_population.firstPassageOffsetMs());
    m_lapsChanged = false;
    const double changeSeconds = m_population.config().lapChangeSeconds;
    // A negative time means the lap length never changes; 2.5 seconds become 2500 ms.
    if (changeSeconds >= 0)
        m_lapChangeTask = m_scheduler->at(now + qint64(std::llround(changeSeconds * 1000.0)), [this] { changeLaps(); });
    if (durationMs > 0)
        m_autoStopTask = m_scheduler->after(durationMs, [this] { stopInventory(); });
    emit inventoryStateChanged(true);
}

void QkwoReaderSimulator::stopInventory()
{
    // Lets every caller stop without asking first: a second stop emits no signal and sends no
    // interrupt.
    if (!m_inventoryRunning)
        return;
    m_inventoryRunning = false;
    m_scheduler->cancel(m_autoStopTask);
    m_autoStopTask = 0;
    m_scheduler->cancel(m_lapChangeTask);
    m_lapChangeTask = 0;
    // No task of any tag may survive the stop. A passage cut short is still recorded with the
    // reads it had so far, since those were reported to the host.
    for (int tag = 0; tag < m_tagRuns.size(); ++tag) {
        TagRun &r = m_tagRuns[tag];
        m_scheduler->cancel(r.nextPassage);
        r.nextPassage = 0;
        for (const quint64 read : qAsConst(r.reads))
            m_scheduler->cancel(read);
        r.reads.clear();
        completePassage(tag);
    }
    setReaderState(m_idleState);
    if (isTraced(1))
        trace(1, QStringLiteral("Cyclic inventory %1 stopped").arg(m_run));
    emit inventoryStateChanged(false);
}

// Completes the open passages for the record only. Unlike stopInventory it leaves the reader state
// and the planned next passages alone and sends nothing to the host, so it belongs at the very
// end, after the event loop.
void QkwoReaderSimulator::finishPassages()
{
    for (int tag = 0; tag < m_tagRuns.size(); ++tag) {
        TagRun &r = m_tagRuns[tag];
        for (const quint64 read : qAsConst(r.reads))
            m_scheduler->cancel(read);
        r.reads.clear();
        completePassage(tag);
    }
}

void QkwoReaderSimulator::setReaderState(int state)
{
    // Setting the same state again sends no interrupt.
    if (m_settings.state == state)
        return;
    m_settings.state = state;
    const int code = stateCode(state);
    // The state is changed even if nothing is sent: interrupts can be switched off, and a negative
    // code marks a state that has none to report.
    if (m_stateInterrupts && code >= 0)
        sendInterrupt(StateChanged, QByteArray(1, char(code)));
}

// Overwrites the stored id without cancelling it, so the previous task must have run or been
// cancelled before.
void QkwoReaderSimulator::schedulePassage(int tag, qint64 atMs)
{
    m_tagRuns[tag].nextPassage = m_scheduler->at(atMs, [this, tag] { startPassage(tag); });
}

// Moves the tags to the new lap length at once, instead of letting each finish a lap of the old
// length first.
void QkwoReaderSimulator::changeLaps()
{
    m_lapChangeTask = 0;
    m_lapsChanged = true;
    const qint64 now = m_scheduler->now();
    // At least 1 ms, because the next step divides by it.
    const qint64 lapMs = std::max<qint64>(1, std::llround(m_population.config().changedLapSeconds * 1000.0));
    for (int tag = 0; tag < m_tagRuns.size(); ++tag) {
        TagRun &r = m_tagRuns[tag];
        // A tag not seen yet in this run comes at its first passage still;
        // a killed one has no next passage.
        if (r.nextPassage == 0 || r.passage.run != m_run)
            continue;
        // A whole number of new laps after its last passage: the field
        // keeps the spacing it crossed the line with, and no lap is shorter
        // than the new one.
        const qint64 last = r.passage.firstReadMs;
        // Rounds up to the first new lap that is not yet past. With a last passage at 10000, now
        // at 34000 and laps of 10000, this gives 3, so the tag comes at 40000. The lower limit of
        // 1 matters when the passage began just now.
        const qint64 laps = std::max<qint64>(1, (now - last + lapMs - 1) / lapMs);
        m_scheduler->cancel(r.nextPassage);
        schedulePassage(tag, last + laps * lapMs);
    }
}

// Begins one crossing of a tag: resets its passage record, plans all reads of the crossing and
// then the next passage. The reads come from the read zone model if it is on, else from a plain
// burst.
void QkwoReaderSimulator::startPassage(int tag)
{
    TagRun &r = m_tagRuns[tag];
    // This task has just run, so its id is spent. For a killed tag the 0 stays, which marks it as
    // having no next passage.
    r.nextPassage = 0;
    const QkwoSimTag &simTag = m_population.tags().at(tag);
    if (simTag.isKilled())
        return; // a killed tag never answers again
    const qint64 now = m_scheduler->now();
    r.inPassage = true;
    r.passage = QkwoSimPassage();
    r.passage.run = m_run;
    r.passage.tagId = simTag.id();
    // With the read zone on, this is only the time of entry; readTag puts the time of the first
    // real read in its place.
    r.passage.firstReadMs = now;
    r.passage.lastReadMs = now;
    r.passage.time = m_scheduler->clock()->wallTime(now);
    if (m_population.config().zone.isOn()) {
        const QkwoSimReadZoneConfig &zone = m_population.config().zone;
        const double speed = m_population.speedKmh(tag);
        // Worked out from the tag's speed, not from its reads, so the true crossing time is known
        // even when reads are missed.
        r.passage.crossingMs = now + qint64(std::llround(QkwoSimReadZone::crossingMs(zone, speed)));
        // The reader type decides how a signal strength in dBm is written into the report.
        const bool nuv = QkwoSimReaderType::isNuv(m_settings.readerType);
        const QVector<QkwoSimZoneRead> reads = m_population.zoneReads(tag);
        for (int i = 0; i < reads.size(); ++i) {
            const bool last = i == reads.size() - 1;
            const QByteArray rssi = QkwoSimReadZone::rssiField(reads.at(i).dbm, nuv);
            // One antenna: the one the reader works on, as for a burst.
            const quint8 antenna = zone.antennas >= 2 ? quint8(reads.at(i).antenna) : currentAntenna();
            r.reads.append(m_scheduler->at(now + reads.at(i).offsetMs,
                                           [this, tag, last, rssi, antenna] { readTag(tag, last, rssi, antenna); }));
        }
        if (reads.isEmpty())
            r.inPassage = false; // every ask missed: no passage to tell of
    } else {
        const QVector<qint64> offsets = m_population.burstOffsetsMs();
        for (int i = 0; i < offsets.size(); ++i) {
            const bool last = i == offsets.size() - 1;
            // No signal strength or antenna is passed, so readTag takes the current ones when the
            // read happens, not when it was planned.
            r.reads.append(m_scheduler->at(now + offsets.at(i), [this, tag, last] { readTag(tag, last); }));
        }
    }
    // A lap is counted from the start of one passage to the start of the next, whatever time the
    // reads take.
    schedulePassage(tag, now + (m_lapsChanged ? m_population.changedLapDurationMs() : m_population.lapDurationMs()));
}

// Reports one read to the host and counts it in the passage. An empty rssi or antenna 0 stands for
// the value in force now.
void QkwoReaderSimulator::readTag(int tag, bool last, const QByteArray &rssi, quint8 antenna)
{
    TagRun &r = m_tagRuns[tag];
    // Reads run in the order they were planned, so the first id in the list is the one running
    // now.
    if (!r.reads.isEmpty())
        r.reads.removeFirst();
    const QkwoSimTag &simTag = m_population.tags().at(tag);
    // A tag can be killed in the middle of a passage. It sends no more reports, and the passage
    // ends with the reads it had before.
    if (!simTag.isKilled()) {
        const qint64 now = m_scheduler->now();
        // A crossing of the zone is read first some way into it.
        if (r.passage.reads == 0 && m_population.config().zone.isOn()) {
            r.passage.firstReadMs = now;
            r.passage.time = m_scheduler->clock()->wallTime(now);
        }
        r.passage.reads += 1;
        r.passage.lastReadMs = now;
        sendInterrupt(CyclicInventory, tagReport(r.passage.tagId, rssi.isEmpty() ? currentRssi() : rssi,
                                                 antenna != 0 ? antenna : currentAntenna()));
    }
    if (last || simTag.isKilled())
        completePassage(tag);
}

// Can be called again without harm: inPassage is cleared the first time, so one passage is never
// recorded twice. A passage without a single read is dropped, as the host never heard of it.
void QkwoReaderSimulator::completePassage(int tag)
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
    // Added to the log before the signal, so a listener that looks at the log finds the passage
    // there.
    m_groundTruth.append(r.passage);
    emit passageCompleted(r.passage);
}

QByteArray QkwoReaderSimulator::currentRssi() const
{
    const QByteArray configured = m_population.config().rssi;
    // A configured value wins; without one the default follows the reader type, since the field's
    // form depends on it.
    return configured.isEmpty() ? QkwoSimReaderType::defaultRssi(m_settings.readerType) : configured;
}

quint8 QkwoReaderSimulator::currentAntenna() const
{
    const quint8 configured = m_population.config().antenna;
    // 0 means that no antenna is configured. The reader's working antenna is then used as it is
    // set at the time of the read.
    return configured != 0 ? configured : m_settings.workingAntenna;
}

// Leaves the cyclic inventory and the ground truth untouched: these reports belong to no passage.
void QkwoReaderSimulator::singleInventory()
{
    // A snapshot of the whole live population, as if every tag stood in
    // the field, in answers of a few records each.
    QList<QByteArray> reports;
    for (const QkwoSimTag &tag : m_population.tags()) {
        if (!tag.isKilled())
            reports.append(tagReport(tag.id(), currentRssi(), currentAntenna()));
    }
    // Each part is a response of its own under the same command, so each one goes through the
    // fault check separately.
    for (const QByteArray &payload : singleInventoryPayloads(reports, m_recordsPerFrame))
        respond(0x50, 0x01, payload);
}
