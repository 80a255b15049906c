/*
 * Checks the command protocol from the bytes sent, through the parser and the dispatch, to the
 * signals and return codes. Each case gets a fresh handler whose device is a pipe to a scripted
 * reader, and the cases on flow control and link loss use a TCP connection instead. Most commands
 * are described by table rows that name a call, its request, the scripted answer and the outcome.
 * A probe subclass records the frames dispatched and can replace the clock. Interrupt cases send a
 * marker frame last, so that its signal tells when what came before has been handled.
 */
#include "qkwoframe.h"
#include "qkwoglobal.h"
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotrace.h"
#include "scriptedreader.h"
#include "tracerecorder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Records what the parser hands to the dispatch and lets a test feed the
// parser directly, bypassing the device.
class ProbeHandler : public QkwoProtocolHandlerKWO
{
public:
    using QkwoProtocolHandlerKWO::QkwoProtocolHandlerKWO;
    using QkwoProtocolHandlerKWO::computeData;

    // The id joins both command bytes, the first one in the upper half: command 01-02 is looked up
    // as 0x0102 and 90-0a as 0x900a.
    int queued(int id) const { return responseQueue.count(id); }
    // Returns a copy made under the lock, because the worker thread may add frames while a test
    // compares them.
    QList<QByteArray> dispatched() const
    {
        QMutexLocker locker(&m_mutex);
        return m_dispatched;
    }
    // From a step above 0 on, the handler's clock moves by that step every
    // time it is read instead of with real time.
    void setClockStep(qint64 ms) { m_clockStep = ms; }

protected:
    // Const in the base class, so the counter it moves has to be mutable. With a step of 1000 the
    // successive reads give 1000, 2000, 3000, and a deadline passes after a fixed number of reads,
    // however fast the machine is.
    qint64 monotonicMs() const override
    {
        if (m_clockStep <= 0)
            return QkwoProtocolHandlerKWO::monotonicMs();
        // The compound assignment on an atomic returns the new value, so two threads reading at
        // once get different times.
        return m_now += m_clockStep;
    }

    // Notes the frame and then lets the base class dispatch it, so answers still wake waiting
    // commands and interrupts are still emitted while a test records.
    void computeMessage(const QByteArray &frame) override
    {
        {
            // The inner block frees the mutex before the base class runs. Dispatching under the
            // lock would hold up dispatched(), and would deadlock if anything it leads to asked
            // for the list.
            QMutexLocker locker(&m_mutex);
            m_dispatched.append(frame);
        }
        QkwoProtocolHandlerKWO::computeMessage(frame);
    }

private:
    mutable QMutex m_mutex;
    QList<QByteArray> m_dispatched;
    std::atomic<qint64> m_clockStep{0};
    mutable std::atomic<qint64> m_now{0};
};

using Handler = QkwoProtocolHandlerKWO;
// A command call with sentinel out-values, rendered as text afterwards.
using Call = std::function<int(Handler &, QString &)>;

// Pads to eight digits: 0x345678 becomes "00345678", so leading zero bytes of an id stay visible
// in a comparison.
QString hex8(quint32 v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0'));
}

const QByteArray tagId = QByteArray::fromHex("3008abcd");
// Four bytes long, the length the tag commands accept. The calls marked pw0, pw3 and pw5 pass
// other lengths and are refused before anything is sent.
const QByteArray password = QByteArray::fromHex("00000000");

// Maps the names used in the data rows to calls, since a row can carry a string more easily than a
// function. Out-values start with a value no answer gives, such as 0xdeadbeef, 99 or "x", so a row
// can prove that a failed command left them alone. Byte arrays are shown in hex, hence the "78"
// that stands for an untouched "x".
const QHash<QString, Call> &calls()
{
    static const QHash<QString, Call> table = {
        {"getReaderID", [](Handler &h, QString &out) { quint32 v = 0xdeadbeef; int r = h.getReaderID(v); out = hex8(v); return r; }},
        {"getReaderType", [](Handler &h, QString &out) { quint32 v = 0xdeadbeef; int r = h.getReaderType(v); out = hex8(v); return r; }},
        {"getHardwareRevision", [](Handler &h, QString &out) { quint32 v = 0xdeadbeef; int r = h.getHardwareRevision(v); out = hex8(v); return r; }},
        {"getSoftwareRevision", [](Handler &h, QString &out) { quint32 v = 0xdeadbeef; int r = h.getSoftwareRevision(v); out = hex8(v); return r; }},
        {"getBootloaderRevision", [](Handler &h, QString &out) { quint32 v = 0xdeadbeef; int r = h.getBootloaderRevision(v); out = hex8(v); return r; }},
        {"getCurrentSystem", [](Handler &h, QString &out) { QString v = "sentinel"; int r = h.getCurrentSystem(v); out = v; return r; }},
        {"getCurrentState", [](Handler &h, QString &out) { int v = -1; int r = h.getCurrentState(v); out = QString::number(v); return r; }},
        {"getStatusRegister", [](Handler &h, QString &out) { qulonglong v = 99; int r = h.getStatusRegister(v); out = QString::number(v); return r; }},
        {"getAntennaCount", [](Handler &h, QString &out) { quint8 v = 99; int r = h.getAntennaCount(v); out = QString::number(v); return r; }},
        {"getAttenuation", [](Handler &h, QString &out) {
             quint16 max = 99, cur = 99;
             int r = h.getAttenuation(max, cur);
             out = QStringLiteral("%1/%2").arg(max).arg(cur);
             return r; }},
        {"getFrequency", [](Handler &h, QString &out) {
             quint8 mode = 99, maxCount = 99;
             // The list starts with the entry 7. A failed command must leave it there, which the
             // rows show as "99/99/7".
             QList<quint32> f{7};
             int r = h.getFrequency(mode, maxCount, f);
             QStringList parts;
             for (quint32 x : f) parts << QString::number(x);
             out = QStringLiteral("%1/%2/%3").arg(mode).arg(maxCount).arg(parts.join(','));
             return r; }},
        {"getSensitivity", [](Handler &h, QString &out) {
             qint16 max = 99, min = 99, cur = 99;
             int r = h.getSensitivity(max, min, cur);
             out = QStringLiteral("%1/%2/%3").arg(max).arg(min).arg(cur);
             return r; }},
        {"getLbtParams", [](Handler &h, QString &out) {
             quint16 l = 99, i = 99, m = 99; qint16 t = 99;
             int r = h.getLbtParams(l, i, m, t);
             out = QStringLiteral("%1/%2/%3/%4").arg(l).arg(i).arg(m).arg(t);
             return r; }},
        {"setAttenuation", [](Handler &h, QString &) { return h.setAttenuation(10); }},
        {"setFrequency", [](Handler &h, QString &) { return h.setFrequency(1, {0xff0d2c50u, 867936u}); }},
        {"setSensitivity", [](Handler &h, QString &out) { qint16 v = 99; int r = h.setSensitivity(-75, v); out = QString::number(v); return r; }},
        {"setLbtParams", [](Handler &h, QString &) { return h.setLbtParams(5, 100, 200, -90); }},
        {"reboot", [](Handler &h, QString &) { return h.reboot(); }},
        {"setHeartBeat(2,0)", [](Handler &h, QString &) { return h.setHeartBeat(2, 0); }},
        {"setHeartBeat(2,1000)", [](Handler &h, QString &) { return h.setHeartBeat(2, 1000); }},
        {"setAntennaPower(on)", [](Handler &h, QString &) { return h.setAntennaPower(true); }},
        {"setAntennaPower(off)", [](Handler &h, QString &) { return h.setAntennaPower(false); }},
        {"restoreSettings", [](Handler &h, QString &) { return h.restoreSettings(); }},
        {"saveSettings", [](Handler &h, QString &) { return h.saveSettings(); }},
        {"setParam", [](Handler &h, QString &) { return h.setParam(0x0102, QByteArray::fromHex("aabb")); }},
        {"getParam", [](Handler &h, QString &out) { QByteArray v = "x"; int r = h.getParam(0x0102, v); out = QString::fromLatin1(v.toHex()); return r; }},
        {"setReaderName", [](Handler &h, QString &) { return h.setReaderName("Lab"); }},
        {"setReaderName(254)", [](Handler &h, QString &) { return h.setReaderName(QString(254, 'n')); }},
        {"setReaderName(255)", [](Handler &h, QString &) { return h.setReaderName(QString(255, 'n')); }},
        {"getReaderName", [](Handler &h, QString &out) { QString v = "sentinel"; int r = h.getReaderName(v); out = v; return r; }},
        {"setReaderLocation", [](Handler &h, QString &) { return h.setReaderLocation("Hall"); }},
        {"setReaderLocation(255)", [](Handler &h, QString &) { return h.setReaderLocation(QString(255, 'l')); }},
        {"getReaderLocation", [](Handler &h, QString &out) { QString v = "sentinel"; int r = h.getReaderLocation(v); out = v; return r; }},
        {"switchCommBaudrate", [](Handler &h, QString &) { return h.switchCommBaudrate(115200); }},
        {"switchCommInterface", [](Handler &h, QString &) { return h.switchCommInterface(2); }},
        {"switchSystem", [](Handler &h, QString &) { return h.switchSystem(); }},
        {"bootloader(response)", [](Handler &h, QString &out) { QByteArray v = "x"; int r = h.sendBootloaderMessage(QByteArray::fromHex("a1b2"), v); out = QString::fromLatin1(v.toHex()); return r; }},
        {"bootloader", [](Handler &h, QString &) { return h.sendBootloaderMessage(QByteArray::fromHex("a1b2")); }},
        {"getGpioCaps", [](Handler &h, QString &out) {
             quint32 m = 9, o = 9, i = 9;
             int r = h.getGpioCaps(m, o, i);
             out = hex8(m) + '/' + hex8(o) + '/' + hex8(i);
             return r; }},
        {"getGpioDirection", [](Handler &h, QString &out) { quint32 v = 0xdeadbeef; int r = h.getGpioDirection(v); out = hex8(v); return r; }},
        {"setGpioDirection", [](Handler &h, QString &) { return h.setGpioDirection(0x0f); }},
        {"getGpioValues", [](Handler &h, QString &out) { quint32 v = 0xdeadbeef; int r = h.getGpioValues(v); out = hex8(v); return r; }},
        {"setGpioValues", [](Handler &h, QString &) { return h.setGpioValues(0x03); }},
        {"clearGpioValues", [](Handler &h, QString &) { return h.clearGpioValues(0x03); }},
        {"setAntennaSequence", [](Handler &h, QString &) { return h.setAntennaSequence({{1, 1000}, {2, 500}}); }},
        {"getAntennaSequence", [](Handler &h, QString &out) {
             // Starts with one entry of 9 and 9. Unlike the frequency list, this one is emptied
             // even when the command fails, so the failing rows expect an empty text.
             Handler::AntennaSequence s{{9, 9}};
             int r = h.getAntennaSequence(s);
             QStringList parts;
             for (const auto &e : s) parts << QStringLiteral("%1:%2").arg(e.first).arg(e.second);
             out = parts.join(',');
             return r; }},
        {"setWorkingAntenna", [](Handler &h, QString &) { return h.setWorkingAntenna(3); }},
        {"getWorkingAntenna", [](Handler &h, QString &out) { quint8 v = 99; int r = h.getWorkingAntenna(v); out = QString::number(v); return r; }},
        {"acknowledgeStatusBit", [](Handler &h, QString &) { return h.acknowledgeStatusBit(5); }},
        {"sendHeartBeat", [](Handler &h, QString &) { return h.sendHeartBeat(); }},
        {"setCyclicInventory(on,0)", [](Handler &h, QString &) { return h.setCyclicInventory(true, 0); }},
        {"setCyclicInventory(on,5000)", [](Handler &h, QString &) { return h.setCyclicInventory(true, 5000); }},
        {"setCyclicInventory(off,5000)", [](Handler &h, QString &) { return h.setCyclicInventory(false, 5000); }},
        {"readFromTag", [](Handler &h, QString &out) { QByteArray v = "x"; int r = h.readFromTag(tagId, 3, 2, password, 2, v); out = QString::fromLatin1(v.toHex()); return r; }},
        {"readFromTag(pw3)", [](Handler &h, QString &out) { QByteArray v = "x"; int r = h.readFromTag(tagId, 3, 2, QByteArray(3, 0), 2, v); out = QString::fromLatin1(v.toHex()); return r; }},
        {"writeToTag", [](Handler &h, QString &) { return h.writeToTag(tagId, 3, 2, password, QByteArray::fromHex("abcd")); }},
        {"writeToTag(pw5)", [](Handler &h, QString &) { return h.writeToTag(tagId, 3, 2, QByteArray(5, 0), QByteArray::fromHex("abcd")); }},
        {"lockTag", [](Handler &h, QString &) { return h.lockTag(tagId, 1, 2, password); }},
        {"lockTag(pw3)", [](Handler &h, QString &) { return h.lockTag(tagId, 1, 2, QByteArray(3, 0)); }},
        {"killTag", [](Handler &h, QString &) { return h.killTag(tagId, 1, 0x1f, password); }},
        {"killTag(pw0)", [](Handler &h, QString &) { return h.killTag(tagId, 1, 0x1f, QByteArray()); }},
        {"customTagCommand", [](Handler &h, QString &out) { QByteArray v = "x"; int r = h.customTagCommand(0x0a, QByteArray::fromHex("0102"), v); out = QString::fromLatin1(v.toHex()); return r; }},
        {"readMultipleFromTag", [](Handler &h, QString &out) {
             // Two reads in one command. The four lists run in parallel: entry 0 asks bank 3 at
             // address 0 for length 2, entry 1 asks bank 1 at address 2 for length 1.
             QList<QByteArray> v{"x"};
             int r = h.readMultipleFromTag(tagId, {3, 1}, {0, 2}, {password, password}, {2, 1}, v);
             QStringList parts;
             for (const QByteArray &b : v) parts << QString::fromLatin1(b.toHex());
             out = parts.join(',');
             return r; }},
        {"readMultipleFromTag(unequal)", [](Handler &h, QString &out) {
             QList<QByteArray> v{"x"};
             int r = h.readMultipleFromTag(tagId, {3, 1}, {0}, {password, password}, {2, 1}, v);
             // Only the size is reported: 1 means the entry put in beforehand is still there and
             // the call was refused without touching the list.
             out = QString::number(v.size());
             return r; }},
        {"readMultipleFromTag(pw)", [](Handler &h, QString &out) {
             QList<QByteArray> v{"x"};
             // The second password has two bytes. One bad entry refuses the whole command,
             // although the first entry is valid.
             int r = h.readMultipleFromTag(tagId, {3, 1}, {0, 2}, {password, QByteArray(2, 0)}, {2, 1}, v);
             out = QString::number(v.size());
             return r; }},
        {"applicationCommand", [](Handler &h, QString &out) { QByteArray v = "x"; int r = h.applicationCommand(QByteArray::fromHex("0102"), v); out = QString::fromLatin1(v.toHex()); return r; }},
        {"activateNotification", [](Handler &h, QString &) { return h.activateNotification(4); }},
        {"deactivateNotification", [](Handler &h, QString &) { return h.deactivateNotification(4); }},
    };
    return table;
}

QByteArray frame(quint8 c1, quint8 c2, const char *payloadHex)
{
    // Takes the payload as hex text, so a row reads like the bytes on the line. Start bytes,
    // length and checksum are added by the helper.
    return answerFrame(c1, c2, payloadHex);
}

} // namespace

class tst_QkwoProtocolHandlerKWO : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Frames of the examples, byte for byte.
    void exampleFrames_data();
    void exampleFrames();

    // Every command: request bytes, answer check, out-values, last return code.
    void commands_data();
    void commands();
    void commandTraces_data();
    void commandTraces();
    void tagPasswordsNeverTraced_data();
    void tagPasswordsNeverTraced();
    void reservedBankNeverTraced_data();
    void reservedBankNeverTraced();
    void refusedPasswordIsNotMasked_data();
    void refusedPasswordIsNotMasked();
    void customTagCommandTraces();
    void getReaderIdRenamesTraceModule();
    void releasedDeviceRefusesCommands();
    void rebootThatCannotSendReportsTwice();
    void oversizedPayloadIsNotSent();

    // Parser and dispatch.
    void anyChunkingYieldsTheSameFrames_data();
    void anyChunkingYieldsTheSameFrames();
    void parserErrors_data();
    void parserErrors();
    void receivedTraceOmitsChecksum();
    void checksumErrorResendsOnce_data();
    void checksumErrorResendsOnce();
    void unknownInterruptCodeIsQueuedAsResponse();

    // Engine.
    void responseWakesWaiterAtOnce();
    void otherIdsDoNotEndTheWait();
    void lateResponseIsDiscardedBySend();
    void responseOfOtherIdSurvivesSend();
    void responsesOfOneIdComeInOrder();
    void baseTimeouts();
    void timeoutGivesNoResponse();

    // Commands that span several frames.
    void singleInventory_data();
    void singleInventory();
    void singleInventoryHasADeadline();
    void pendingResults_data();
    void pendingResults();
    void pendingResultIsKeptForTheNextWait();

    // Interrupts.
    void interrupts_data();
    void interrupts();
    void interruptsAreEmittedInOwnerThread();
    void orderHoldsWhenAReceiverRunsTheEventLoop();
    void queuedInterruptsComeBeforeTheRemoval();

    void reportsBeforeTheLossAreDelivered();
    void commandWaitingWhenTheLinkClosesEndsAtOnce();
    void unaskedOperationResultsAreBounded();
    void heartBeatsPassQueuedReports();
    void drainingLetsOtherEventsIn();
    void floodIsHeldBackByFlowControl();
    void tagReportsAreStampedOnArrival();

private:
    // Returns the trace lines recorded while the action runs. Lines the worker thread writes after
    // the action has returned are not included, so a case that needs those waits inside the
    // action.
    QStringList tracesDuring(const std::function<void()> &action);

    std::unique_ptr<ScriptedReader> reader;
    // A bare pointer with a fixed lifetime: made in init(), released and deleted in cleanup(). A
    // case may release the device itself but must not delete the handler.
    ProbeHandler *handler = nullptr;
};

void tst_QkwoProtocolHandlerKWO::initTestCase()
{
    QkwoTrace::init(12, QkwoTrace::Signal);
}

void tst_QkwoProtocolHandlerKWO::init()
{
    // Runs before every data row, so no queue, return code or script carries over from one row to
    // the next.
    reader.reset(new ScriptedReader);
    // The handler takes over the host end of the pipe. The scripted reader keeps the other end and
    // answers from there.
    handler = new ProbeHandler(reader->takeHostEnd(), QkwoGlobal::PipeDevice);
    // Answers come at once; the limit only matters on a loaded machine.
    handler->setResponseTimeout(5000);
}

// Called after failed cases too. Some cases have already released the device, so releasing it a
// second time has to be harmless.
void tst_QkwoProtocolHandlerKWO::cleanup()
{
    // The probe's own members go before the worker thread would stop.
    handler->releaseDeviceImmediatly();
    delete handler;
    handler = nullptr;
    // The reader goes last, so that the far end of the pipe outlives the handler that talks to it.
    reader.reset();
}

QStringList tst_QkwoProtocolHandlerKWO::tracesDuring(const std::function<void()> &action)
{
    TraceRecorder traces;
    action();
    // Read before the recorder goes out of scope and stops listening.
    return traces.texts();
}

// --- Frames of the examples --------------------------------------------------------

void tst_QkwoProtocolHandlerKWO::exampleFrames_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    // The request reads: start 4b 57 4f, then 01 before the command 01 01, 02 before the length
    // 00, and 04 before the checksum. Combining the nine bytes before it by exclusive or gives the
    // checksum 54. The answer adds 03 before its four payload bytes.
    QTest::newRow("get reader id") << "getReaderID" << QByteArray::fromHex("4b574f0101010200 0454")
                                   << QByteArray::fromHex("4b574f01010102040312345678045b");
    QTest::newRow("cyclic inventory on") << "setCyclicInventory(on,0)"
                                         << QByteArray::fromHex("4b574f0150020201030104 05")
                                         << QByteArray::fromHex("4b574f015002020103000404");
}

void tst_QkwoProtocolHandlerKWO::exampleFrames()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    // Proves the example answer itself first. A wrong checksum there would otherwise show up only
    // as a resend or a timeout.
    QCOMPARE(QkwoFrame::checksum(answer.left(answer.size() - 1)), quint8(answer.back()));

    reader->expect({answer});
    QString out;
    QCOMPARE(calls().value(command)(*handler, out), int(QkwoGlobal::OK));
    // Compares the complete frame, framing and checksum included. The command table builds its
    // expected requests with QkwoFrame::build(), so these literal bytes are what ties that builder
    // to the real format.
    QCOMPARE(reader->frames(), QList<QByteArray>{request});
}

// --- Command table -------------------------------------------------------------------

void tst_QkwoProtocolHandlerKWO::commands_data()
{
    QTest::addColumn<QString>("command");
    // True selects the current RF commands of class 03, false the deprecated ones of class 02. It
    // matters only for the four RF setters.
    QTest::addColumn<bool>("currentRf");
    QTest::addColumn<QByteArray>("request"); // empty: nothing may be sent
    QTest::addColumn<QByteArrayList>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("out");
    // The last return code after the call. It stays 0 for commands that do not store a status,
    // even when they are refused.
    QTest::addColumn<int>("lrc");

    const int OK = QkwoGlobal::OK, NOK = QkwoGlobal::NOK;
    // Builds a row from the command bytes and the payload in hex. The expected request goes
    // through the same builder as the handler's frames, so a row describes what a command sends
    // and not how it is framed.
    auto row = [](const char *name, const char *command, bool rf, quint8 c1, quint8 c2, const char *payload,
                  QByteArrayList reply, int result, const QString &out, int lrc) {
        QTest::newRow(name) << command << rf << QkwoFrame::build(c1, c2, QByteArray::fromHex(payload)) << reply
                            << result << out << lrc;
    };
    // For calls that must fail before sending: an empty request makes the test check that no frame
    // reached the reader.
    auto none = [](const char *name, const char *command, int result, const QString &out) {
        QTest::newRow(name) << command << true << QByteArray() << QByteArrayList() << result << out << 0;
    };

    // Class 0x01: plain answers, no last return code.
    row("id", "getReaderID", true, 1, 1, "", {frame(1, 1, "00345678")}, OK, "00345678", 0);
    // An id has exactly four bytes. Five bytes or one are refused, and the single byte 05 is not
    // taken for a status, so the last return code stays 0.
    row("id of 5 bytes", "getReaderID", true, 1, 1, "", {frame(1, 1, "0034567800")}, NOK, "deadbeef", 0);
    row("id of 1 byte", "getReaderID", true, 1, 1, "", {frame(1, 1, "05")}, NOK, "deadbeef", 0);
    row("type", "getReaderType", true, 1, 2, "", {frame(1, 2, "00000501")}, OK, "00000501", 0);
    // The hardware revision accepts extra bytes and uses the first four, so 0001000203 gives
    // 00010002. Three bytes are too few. The bootloader revision is stricter and refuses five
    // bytes.
    row("hardware rev of 5 bytes", "getHardwareRevision", true, 1, 3, "", {frame(1, 3, "0001000203")}, OK, "00010002", 0);
    row("hardware rev of 3 bytes", "getHardwareRevision", true, 1, 3, "", {frame(1, 3, "000100")}, NOK, "deadbeef", 0);
    row("software rev", "getSoftwareRevision", true, 1, 4, "", {frame(1, 4, "00000108")}, OK, "00000108", 0);
    row("bootloader rev", "getBootloaderRevision", true, 1, 5, "", {frame(1, 5, "00000003")}, OK, "00000003", 0);
    row("bootloader rev of 5 bytes", "getBootloaderRevision", true, 1, 5, "", {frame(1, 5, "0000000300")}, NOK, "deadbeef", 0);
    row("system firmware", "getCurrentSystem", true, 1, 6, "", {frame(1, 6, "bb")}, OK, "Firmware", 0);
    row("system bootloader", "getCurrentSystem", true, 1, 6, "", {frame(1, 6, "22")}, OK, "Bootloader", 0);
    // Just 0xbb and 0x22 name a system. Another code fails and leaves the text untouched.
    row("system unknown code", "getCurrentSystem", true, 1, 6, "", {frame(1, 6, "23")}, NOK, "sentinel", 0);
    row("system of 2 bytes", "getCurrentSystem", true, 1, 6, "", {frame(1, 6, "bb00")}, NOK, "sentinel", 0);
    row("state 0x00", "getCurrentState", true, 1, 7, "", {frame(1, 7, "00")}, OK, "0", 0);
    // The state codes do not follow the order of the results: 0x00 gives 0, 0x10 gives 1 and 0x01
    // gives 2. Other values are refused.
    row("state 0x10", "getCurrentState", true, 1, 7, "", {frame(1, 7, "10")}, OK, "1", 0);
    row("state 0x01", "getCurrentState", true, 1, 7, "", {frame(1, 7, "01")}, OK, "2", 0);
    row("state 0x02", "getCurrentState", true, 1, 7, "", {frame(1, 7, "02")}, NOK, "-1", 0);
    // Eight bytes with the highest first: 0x0102 is 258. Seven bytes are refused.
    row("status register", "getStatusRegister", true, 1, 8, "", {frame(1, 8, "0000000000000102")}, OK, "258", 0);
    row("status register of 7 bytes", "getStatusRegister", true, 1, 8, "", {frame(1, 8, "00000000000001")}, NOK, "99", 0);
    row("antenna count", "getAntennaCount", true, 1, 0x10, "", {frame(1, 0x10, "0004")}, OK, "4", 0);
    // The first byte is a status here. It fails the command but is not stored as the last return
    // code.
    row("antenna count refused", "getAntennaCount", true, 1, 0x10, "", {frame(1, 0x10, "0304")}, NOK, "99", 0);

    // RF settings.
    row("attenuation", "getAttenuation", true, 2, 1, "", {frame(2, 1, "00001e000a")}, OK, "30/10", 0);
    // RF answers store their status: 03 fails the command, leaves both values at 99 and is kept as
    // the last return code 3.
    row("attenuation refused", "getAttenuation", true, 2, 1, "", {frame(2, 1, "03001e000a")}, NOK, "99/99", 3);
    // After the status 00 come mode 1, the maximum count 4 and the count 2, then two frequencies
    // of three bytes each: 0d2c50 is 863312 and 0d3e60 is 867936.
    row("frequency", "getFrequency", true, 2, 2, "", {frame(2, 2, "000104020d2c500d3e60")}, OK, "1/4/863312,867936", 0);
    // The count announces two frequencies and one follows. Nothing is handed over in part: mode
    // and maximum keep their 99 as well. The status was 00, so the last return code is 0 although
    // the command fails.
    row("frequency list cut short", "getFrequency", true, 2, 2, "", {frame(2, 2, "000104020d2c50")}, NOK, "99/99/7", 0);
    // Signed 16-bit values: ffb5 is -75, ff9c is -100 and ffba is -70.
    row("sensitivity", "getSensitivity", true, 2, 3, "", {frame(2, 3, "00ffb5ff9cffba")}, OK, "-75/-100/-70", 0);
    row("lbt params", "getLbtParams", true, 2, 4, "", {frame(2, 4, "00000500640 0c8ffa6")}, OK, "5/100/200/-90", 0);
    row("lbt params refused", "getLbtParams", true, 2, 4, "", {frame(2, 4, "0a")}, NOK, "99/99/99/99", 10);
    row("set attenuation current", "setAttenuation", true, 3, 4, "000a", {frame(3, 4, "00")}, OK, "", 0);
    // The same payload as the current command, under another class and code. The four RF setters
    // each have such a pair.
    row("set attenuation deprecated", "setAttenuation", false, 2, 0x81, "000a", {frame(2, 0x81, "00")}, OK, "", 0);
    row("set attenuation refused", "setAttenuation", true, 3, 4, "000a", {frame(3, 4, "03")}, NOK, "", 3);
    // Mode 1 and the count 2 come first, then three bytes per frequency. The call passes
    // 0xff0d2c50, whose top byte does not fit and is dropped, so 0d2c50 is sent.
    row("set frequency current", "setFrequency", true, 3, 5, "01020d2c500d3e60", {frame(3, 5, "00")}, OK, "", 0);
    row("set frequency deprecated", "setFrequency", false, 2, 0x82, "01020d2c500d3e60", {frame(2, 0x82, "00")}, OK, "", 0);
    // The request asks for -75 (ffb5) and the reader answers ffb6, which is -74. The caller gets
    // the value the reader settled on, not the one it asked for.
    row("set sensitivity current", "setSensitivity", true, 3, 6, "ffb5", {frame(3, 6, "00ffb6")}, OK, "-74", 0);
    row("set sensitivity deprecated", "setSensitivity", false, 2, 0x83, "ffb5", {frame(2, 0x83, "00ffb6")}, OK, "-74", 0);
    row("set sensitivity short", "setSensitivity", true, 3, 6, "ffb5", {frame(3, 6, "00ff")}, NOK, "99", 0);
    row("set lbt current", "setLbtParams", true, 3, 7, "0005006400c8ffa6", {frame(3, 7, "00")}, OK, "", 0);
    row("set lbt deprecated", "setLbtParams", false, 2, 0x84, "0005006400c8ffa6", {frame(2, 0x84, "00")}, OK, "", 0);
    row("set lbt refused", "setLbtParams", false, 2, 0x84, "0005006400c8ffa6", {frame(2, 0x84, "07")}, NOK, "", 7);

    // Class 0x03.
    row("reboot", "reboot", true, 3, 1, "", {}, OK, "", 0);
    // An interval of 0 is left out of the payload. 1000 is added as the two bytes 03e8 in the next
    // row.
    row("heartbeat without interval", "setHeartBeat(2,0)", true, 3, 2, "02", {frame(3, 2, "00")}, OK, "", 0);
    row("heartbeat with interval", "setHeartBeat(2,1000)", true, 3, 2, "0203e8", {frame(3, 2, "00")}, OK, "", 0);
    row("antenna power on", "setAntennaPower(on)", true, 3, 3, "01", {frame(3, 3, "00")}, OK, "", 0);
    row("antenna power off", "setAntennaPower(off)", true, 3, 3, "00", {frame(3, 3, "04")}, NOK, "", 4);
    row("restore settings", "restoreSettings", true, 3, 0x20, "", {frame(3, 0x20, "00")}, OK, "", 0);
    row("save settings", "saveSettings", true, 3, 0x21, "", {frame(3, 0x21, "00")}, OK, "", 0);
    // The parameter number 0102 is followed by the length 02 and then the value.
    row("set param", "setParam", true, 3, 0x30, "010202aabb", {frame(3, 0x30, "00")}, OK, "", 0);
    // The value begins after the second byte of the answer. That byte is 05 here while three bytes
    // follow, and all three are returned, so it does not limit the result.
    row("get param", "getParam", true, 3, 0x31, "0102", {frame(3, 0x31, "0005aabbcc")}, OK, "aabbcc", 0);
    // A status alone counts as an empty value and not as a failure: the "x" is replaced by
    // nothing.
    row("get param empty", "getParam", true, 3, 0x31, "0102", {frame(3, 0x31, "00")}, OK, "", 0);
    row("get param refused", "getParam", true, 3, 0x31, "0102", {frame(3, 0x31, "02")}, NOK, "78", 2);
    row("set name", "setReaderName", true, 3, 0x32, "4c6162", {frame(3, 0x32, "00")}, OK, "", 0);
    // 254 characters are the longest name that is sent. One more is refused without a frame, for
    // the location as well.
    row("set name of 254", "setReaderName(254)", true, 3, 0x32, QByteArray(254, 'n').toHex().constData(), {frame(3, 0x32, "00")}, OK, "", 0);
    none("set name of 255", "setReaderName(255)", NOK, "");
    none("set location of 255", "setReaderLocation(255)", NOK, "");
    row("set name answer of 2 bytes", "setReaderName", true, 3, 0x32, "4c6162", {frame(3, 0x32, "0000")}, NOK, "", 0);
    // The name commands report a refusal through the result alone and leave the last return code
    // at 0.
    row("set name refused", "setReaderName", true, 3, 0x32, "4c6162", {frame(3, 0x32, "05")}, NOK, "", 0);
    row("get name", "getReaderName", true, 3, 0x33, "", {frame(3, 0x33, "004c6162")}, OK, "Lab", 0);
    row("get name empty", "getReaderName", true, 3, 0x33, "", {frame(3, 0x33, "00")}, OK, "", 0);
    row("get name refused", "getReaderName", true, 3, 0x33, "", {frame(3, 0x33, "05")}, NOK, "sentinel", 0);
    row("set location", "setReaderLocation", true, 3, 0x34, "48616c6c", {frame(3, 0x34, "00")}, OK, "", 0);
    row("get location", "getReaderLocation", true, 3, 0x35, "", {frame(3, 0x35, "0048616c6c")}, OK, "Hall", 0);
    // 115200 is 0x01c200 and travels in three bytes, highest first.
    row("baud rate", "switchCommBaudrate", true, 3, 0xfc, "01c200", {frame(3, 0xfc, "00")}, OK, "", 0);
    row("baud rate refused", "switchCommBaudrate", true, 3, 0xfc, "01c200", {frame(3, 0xfc, "09")}, NOK, "", 9);
    row("comm interface", "switchCommInterface", true, 3, 0xfd, "02", {frame(3, 0xfd, "00")}, OK, "", 0);
    // No answer is scripted and the result is still OK: the command returns once the frame is
    // handed over. The reboot and the host heartbeat work the same way.
    row("switch system", "switchSystem", true, 3, 0xfe, "", {}, OK, "", 0);
    // A bootloader answer has no status byte. Its first byte, 05, belongs to the data and is
    // returned, while an empty answer fails.
    row("bootloader with answer", "bootloader(response)", true, 3, 0xff, "a1b2", {frame(3, 0xff, "0502")}, OK, "0502", 0);
    row("bootloader empty answer", "bootloader(response)", true, 3, 0xff, "a1b2", {frame(3, 0xff, "")}, NOK, "78", 0);
    row("bootloader send only", "bootloader", true, 3, 0xff, "a1b2", {}, OK, "", 0);

    // GPIO: plain reads, status writes without last return code.
    row("gpio caps", "getGpioCaps", true, 5, 1, "", {frame(5, 1, "0000000f0000000300000c00")}, OK, "0000000f/00000003/00000c00", 0);
    // The three masks need twelve bytes. With eleven, none of them is set, not even the two that
    // are complete.
    row("gpio caps of 11 bytes", "getGpioCaps", true, 5, 1, "", {frame(5, 1, "0000000f0000000300000c")}, NOK, "00000009/00000009/00000009", 0);
    row("gpio direction", "getGpioDirection", true, 5, 2, "", {frame(5, 2, "00000003")}, OK, "00000003", 0);
    row("set gpio direction", "setGpioDirection", true, 5, 3, "0000000f", {frame(5, 3, "00")}, OK, "", 0);
    row("gpio values", "getGpioValues", true, 5, 4, "", {frame(5, 4, "80000001")}, OK, "80000001", 0);
    row("set gpio", "setGpioValues", true, 5, 5, "00000003", {frame(5, 5, "00")}, OK, "", 0);
    // The GPIO setters check the status but do not store it.
    row("set gpio refused", "setGpioValues", true, 5, 5, "00000003", {frame(5, 5, "03")}, NOK, "", 0);
    row("clear gpio", "clearGpioValues", true, 5, 6, "00000003", {frame(5, 6, "00")}, OK, "", 0);

    // Antennas.
    row("set sequence", "setAntennaSequence", true, 6, 1, "02" "01000003e8" "02000001f4", {frame(6, 1, "00")}, OK, "", 0);
    // After the status and the count 2, each entry has one byte for the antenna and four for the
    // time: 000003e8 is 1000 and 000001f4 is 500.
    row("get sequence", "getAntennaSequence", true, 6, 2, "", {frame(6, 2, "0002" "01000003e8" "02000001f4")}, OK, "1:1000,2:500", 0);
    // The second entry ends after its antenna number. The complete first entry is not handed over
    // either.
    row("get sequence cut short", "getAntennaSequence", true, 6, 2, "", {frame(6, 2, "0002" "01000003e8" "02")}, NOK, "", 0);
    row("get sequence refused", "getAntennaSequence", true, 6, 2, "", {frame(6, 2, "0600")}, NOK, "", 6);
    row("set working antenna", "setWorkingAntenna", true, 6, 3, "03", {frame(6, 3, "00")}, OK, "", 0);
    row("get working antenna", "getWorkingAntenna", true, 6, 4, "", {frame(6, 4, "0003")}, OK, "3", 0);
    row("get working antenna short", "getWorkingAntenna", true, 6, 4, "", {frame(6, 4, "00")}, NOK, "99", 0);

    row("acknowledge status bit", "acknowledgeStatusBit", true, 0xf0, 1, "05", {frame(0xf0, 1, "00")}, OK, "", 0);
    row("acknowledge refused", "acknowledgeStatusBit", true, 0xf0, 1, "05", {frame(0xf0, 1, "01")}, NOK, "", 1);
    row("host heartbeat", "sendHeartBeat", true, 0x90, 1, "", {}, OK, "", 0);

    // Inventory and tag access.
    row("cyclic on without time", "setCyclicInventory(on,0)", true, 0x50, 2, "01", {frame(0x50, 2, "00")}, OK, "", 0);
    // 5000 is added as the four bytes 00001388. Without a time the payload is the switch alone,
    // and switching off drops a time that was passed in.
    row("cyclic on with time", "setCyclicInventory(on,5000)", true, 0x50, 2, "0100001388", {frame(0x50, 2, "00")}, OK, "", 0);
    row("cyclic off", "setCyclicInventory(off,5000)", true, 0x50, 2, "00", {frame(0x50, 2, "00")}, OK, "", 0);
    row("cyclic refused", "setCyclicInventory(on,0)", true, 0x50, 2, "01", {frame(0x50, 2, "a0")}, NOK, "", 0xa0);
    // Shared by the read rows: the id's length 04 and the id, bank 03, the address 0002 in two
    // bytes, the password and the length 02 to read.
    const char *readPayload = "043008abcd" "03" "0002" "00000000" "02";
    row("read", "readFromTag", true, 0x50, 3, readPayload, {frame(0x50, 3, "0002abcd")}, OK, "abcd", 0);
    row("read refused", "readFromTag", true, 0x50, 3, readPayload, {frame(0x50, 3, "a2")}, NOK, "78", 0xa2);
    // The answer announces three bytes and holds one. This fails although the status is 00, and
    // the caller's data stays as it was.
    row("read length beyond answer", "readFromTag", true, 0x50, 3, readPayload, {frame(0x50, 3, "0003ab")}, NOK, "78", 0);
    none("read with 3-byte password", "readFromTag(pw3)", NOK, "78");
    // Like the read, but the last length counts the data that follows it.
    row("write", "writeToTag", true, 0x50, 4, "043008abcd" "03" "0002" "00000000" "02abcd", {frame(0x50, 4, "00")}, OK, "", 0);
    none("write with 5-byte password", "writeToTag(pw5)", NOK, "");
    row("lock", "lockTag", true, 0x50, 5, "043008abcd" "01" "02" "00000000", {frame(0x50, 5, "00")}, OK, "", 0);
    none("lock with 3-byte password", "lockTag(pw3)", NOK, "");
    // The payload holds the id, 1f and the password. The second argument of the call, 1, does not
    // go into the frame.
    row("kill", "killTag", true, 0x50, 6, "043008abcd" "1f" "00000000", {frame(0x50, 6, "00")}, OK, "", 0);
    row("kill refused", "killTag", true, 0x50, 6, "043008abcd" "1f" "00000000", {frame(0x50, 6, "a4")}, NOK, "", 0xa4);
    none("kill without password", "killTag(pw0)", NOK, "");
    row("custom", "customTagCommand", true, 0x50, 0x10, "0a0102", {frame(0x50, 0x10, "00aabb")}, OK, "aabb", 0);
    // The tag id is sent once, followed by bank, address, password and length for each item. In
    // the answer each item has its own length: 02 aabb, then 01 cc.
    row("read multiple", "readMultipleFromTag", true, 0x50, 0x20,
        "043008abcd" "03" "0000" "00000000" "02" "01" "0002" "00000000" "01", {frame(0x50, 0x20, "0002aabb01cc")}, OK, "aabb,cc", 0);
    // The second item announces five bytes and has one. The valid first item is not delivered, and
    // the list keeps its old entry.
    row("read multiple item cut short", "readMultipleFromTag", true, 0x50, 0x20,
        "043008abcd" "03" "0000" "00000000" "02" "01" "0002" "00000000" "01", {frame(0x50, 0x20, "0002aabb05cc")}, NOK, "78", 0);
    // Fewer items than asked for are no failure. A status alone gives an empty list.
    row("read multiple nothing", "readMultipleFromTag", true, 0x50, 0x20,
        "043008abcd" "03" "0000" "00000000" "02" "01" "0002" "00000000" "01", {frame(0x50, 0x20, "00")}, OK, "", 0);
    none("read multiple unequal lists", "readMultipleFromTag(unequal)", NOK, "1");
    none("read multiple bad password", "readMultipleFromTag(pw)", NOK, "1");
    row("application", "applicationCommand", true, 0x70, 1, "0102", {frame(0x70, 1, "0099")}, OK, "99", 0);
    row("application refused", "applicationCommand", true, 0x70, 1, "0102", {frame(0x70, 1, "02")}, NOK, "78", 2);
    row("activate notification", "activateNotification", true, 0x10, 1, "04", {frame(0x10, 1, "00")}, OK, "", 0);
    // The notification switches, like the GPIO setters, leave the last return code alone when
    // refused.
    row("activate notification refused", "activateNotification", true, 0x10, 1, "04", {frame(0x10, 1, "03")}, NOK, "", 0);
    row("deactivate notification", "deactivateNotification", true, 0x10, 2, "04", {frame(0x10, 2, "00")}, OK, "", 0);
}

void tst_QkwoProtocolHandlerKWO::commands()
{
    QFETCH(QString, command);
    QFETCH(bool, currentRf);
    QFETCH(QByteArray, request);
    QFETCH(QByteArrayList, reply);
    QFETCH(int, result);
    QFETCH(QString, out);
    QFETCH(int, lrc);
    // A misspelled name in a row would otherwise call an empty function, which throws.
    QVERIFY2(calls().contains(command), qPrintable(command));

    // New handlers use the current commands, so only the deprecated rows have to switch.
    if (!currentRf)
        handler->setUseCurrentRfFunctions(false);
    reader->expect(reply);
    QString actualOut;
    QCOMPARE(calls().value(command)(*handler, actualOut), result);
    QCOMPARE(actualOut, out);
    // Compared for successful rows as well: a status left over in the handler would show here.
    QCOMPARE(int(handler->lastReturnCode()), lrc);

    // Absence cannot be waited for, so the reader gets a short time in which a wrongly sent frame
    // would arrive.
    if (request.isEmpty()) {
        QTest::qWait(20);
        QCOMPARE(reader->frames().size(), 0);
    } else {
        // Commands without an answer return before the reader has seen the frame, so it is awaited
        // before it is compared.
        QVERIFY(reader->waitForFrames(1));
        QCOMPARE(reader->frames().first().toHex(), request.toHex());
        // A successful command must not send a second frame either, such as a needless resend.
        QCOMPARE(reader->frames().size(), 1);
    }
}

void tst_QkwoProtocolHandlerKWO::commandTraces_data()
{
    QTest::addColumn<QByteArrayList>("reply");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QStringList>("expected");

    // The full frame with its checksum: payload 000a is the value 10, and 58 closes it. Error
    // lines quote the frame in this form.
    const QString sent = QStringLiteral("4b574f01030402020300 0a0458").remove(QLatin1Char(' '));
    QTest::newRow("ok") << QByteArrayList{frame(3, 4, "00")} << 5000
                        << QStringList{"Set Attenuation - Trying to set output power to 10", "Set Attenuation - OK"};
    QTest::newRow("refused") << QByteArrayList{frame(3, 4, "03")} << 5000
                             << QStringList{"Set Attenuation - Trying to set output power to 10",
                                            "WARNING: Set Attenuation - NOK - Payl",
                                            "WARNING:  Sent: " + sent + " | Recvd: 03"};
    // With no answer there is nothing to quote, so a single error line holds just the frame sent.
    // A refusal gives a warning and a second line with both sides.
    QTest::newRow("no answer") << QByteArrayList{} << 50
                               << QStringList{"Set Attenuation - Trying to set output power to 10",
                                              "ERROR: Set Attenuation - NOK - Resp | Sent: " + sent};
}

void tst_QkwoProtocolHandlerKWO::commandTraces()
{
    QFETCH(QByteArrayList, reply);
    QFETCH(int, timeoutMs);
    QFETCH(QStringList, expected);

    handler->setResponseTimeout(timeoutMs);
    reader->expect(reply);
    const QStringList lines = tracesDuring([&] { handler->setAttenuation(10); });
    QStringList commandLines;
    for (const QString &line : lines) {
        // Sending, receiving and the byte dump write lines too. They are left out, so that the
        // order of the command's own lines can be compared exactly.
        if (line.contains(QLatin1String("Attenuation")) || line.startsWith(QLatin1String("WARNING:  Sent:")))
            commandLines << line;
    }
    QCOMPARE(commandLines, expected);
}

void tst_QkwoProtocolHandlerKWO::tagPasswordsNeverTraced_data()
{
    QTest::addColumn<QByteArrayList>("reply");
    QTest::addColumn<bool>("write");
    QTest::newRow("read, no answer") << QByteArrayList{} << false;
    // The refusal is needed to reach the warning that quotes the sent frame. The row without an
    // answer reaches the error line instead.
    QTest::newRow("write, refused") << QByteArrayList{frame(0x50, 4, "a4")} << true;
}

void tst_QkwoProtocolHandlerKWO::tagPasswordsNeverTraced()
{
    QFETCH(QByteArrayList, reply);
    QFETCH(bool, write);
    // Four different bytes that do not occur elsewhere in these frames, so a match in the trace
    // can come only from the password.
    const QByteArray secret = QByteArray::fromHex("1a2b3c4d");
    handler->setResponseTimeout(100);
    reader->expect(reply);
    const QStringList lines = tracesDuring([&] {
        QByteArray data;
        if (write)
            handler->writeToTag(tagId, 3, 0, secret, QByteArray::fromHex("beef"));
        else
            handler->readFromTag(tagId, 3, 0, secret, 2, data);
        // The worker's dump of the bytes it wrote comes from its own thread.
        QTest::qWait(100);
    });
    const QString all = lines.join(QLatin1Char('\n'));
    // The frame is traced (sending, the byte dump, and the error or warning
    // line), every time with the password masked.
    QVERIFY2(!all.contains(QLatin1String("1a2b3c4d")), qPrintable(all));
    // The byte dump writes every byte as 0x.. with a space between, so a search for plain hex
    // alone would miss a leak there.
    QVERIFY2(!all.contains(QLatin1String("0x1a 0x2b 0x3c 0x4d")), qPrintable(all));
    QVERIFY2(all.count(QLatin1String("********")) >= 2, qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("0x** 0x** 0x** 0x**")), qPrintable(all));
    // Makes sure the line that quotes the frame was really written. Otherwise the search for the
    // password would pass for want of anything to search.
    QVERIFY(all.contains(write ? QLatin1String("WARNING:  Sent: ") : QLatin1String("NOK - Resp | Sent: ")));
    // The tag id next to it stays readable.
    QVERIFY(all.contains(QLatin1String("3008abcd")));
}

// What the reserved bank holds or gets (a tag's kill and access passwords)
// is never traced: not in the Trying or OK texts, the frames sent or
// received, the byte dumps or the warnings about a refusal.
void tst_QkwoProtocolHandlerKWO::reservedBankNeverTraced_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArrayList>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("out");
    // Bytes of a line that must be there, masked or not.
    QTest::addColumn<QString>("shown");

    const int OK = QkwoGlobal::OK, NOK = QkwoGlobal::NOK;
    // The data written is secret here as well as the password, so the four written bytes must
    // appear as four masks.
    QTest::newRow("write") << "write" << QByteArrayList{frame(0x50, 4, "00")} << OK << ""
                           << "the bytes  4 Bytes: 0x** 0x** 0x** 0x**";
    QTest::newRow("write, refused") << "write" << QByteArrayList{frame(0x50, 4, "a4")} << NOK << ""
                                    << "Recvd: a4";
    QTest::newRow("write, no answer") << "write" << QByteArrayList{} << int(QkwoGlobal::NoResponse) << ""
                                      << "NOK - Resp | Sent: ";
    // The answer is status 00, length 04 and the four secret bytes. The caller still gets them in
    // clear, since the masking concerns the trace alone.
    QTest::newRow("read") << "read" << QByteArrayList{frame(0x50, 3, "00045e6f7a8b")} << OK << "5e6f7a8b"
                          << "Read the data from the tag: ********";
    // The first answer, 01 07, announces operation 7, and the data follows in an interrupt frame.
    // Its payload has the length 07 and stays readable up to the operation number. Masking starts
    // right after that.
    QTest::newRow("read, pending") << "read"
                                   << QByteArrayList{frame(0x50, 3, "0107"), frame(0x90, 8, "0700045e6f7a8b")} << OK
                                   << "5e6f7a8b" << "Received 4b574f01900802070307**";
    // Five bytes are announced and four come, so the read fails. The warning still quotes the
    // answer, with the five bytes after the status as ten stars.
    QTest::newRow("read, answer too short") << "read" << QByteArrayList{frame(0x50, 3, "00055e6f7a8b")} << NOK
                                            << "78" << "Recvd: 00**********";
    // One item comes from the reserved bank and one from bank 3. The second, 1234, stays readable,
    // which shows that masking follows the bank of each item.
    QTest::newRow("read multiple") << "read multiple" << QByteArrayList{frame(0x50, 0x20, "00045e6f7a8b021234")}
                                   << OK << "5e6f7a8b,1234" << "     -> 1234";
}

void tst_QkwoProtocolHandlerKWO::reservedBankNeverTraced()
{
    QFETCH(QString, command);
    QFETCH(QByteArrayList, reply);
    QFETCH(int, result);
    QFETCH(QString, out);
    QFETCH(QString, shown);

    const QByteArray secret = QByteArray::fromHex("5e6f7a8b");
    const QByteArray access = QByteArray::fromHex("1a2b3c4d");
    // The short limit serves the row that is meant to run into it. The others get enough time for
    // a loaded machine.
    handler->setResponseTimeout(result == QkwoGlobal::NoResponse ? 100 : 5000);
    reader->expect(reply);
    int r = -1;
    QString actual;
    const QStringList lines = tracesDuring([&] {
        QByteArray data = "x";
        QList<QByteArray> items;
        if (command == QLatin1String("write")) {
            r = handler->writeToTag(tagId, 0, 2, access, secret);
        } else if (command == QLatin1String("read")) {
            r = handler->readFromTag(tagId, 0, 2, access, 2, data);
            actual = QString::fromLatin1(data.toHex());
        } else {
            // Bank 0 is the reserved one and comes first, bank 3 second. Results keep the order of
            // the request.
            r = handler->readMultipleFromTag(tagId, {0, 3}, {2, 0}, {access, access}, {2, 1}, items);
            QStringList parts;
            for (const QByteArray &item : qAsConst(items))
                parts << QString::fromLatin1(item.toHex());
            actual = parts.join(QLatin1Char(','));
        }
        // The worker's dumps of the bytes it wrote come from its own thread.
        QTest::qWait(100);
    });
    QCOMPARE(r, result);
    QCOMPARE(actual, out);
    const QString all = lines.join(QLatin1Char('\n'));
    // Looks for neighbouring pairs of the secret, so that a partly masked value is found too. A
    // single byte could turn up by chance, in a checksum for example.
    for (const char *form : {"5e6f", "6f7a", "7a8b", "0x5e 0x6f", "0x6f 0x7a", "0x7a 0x8b"})
        QVERIFY2(!all.contains(QLatin1String(form), Qt::CaseInsensitive), qPrintable(form + ('\n' + all)));
    QVERIFY2(all.contains(shown), qPrintable(all));
    // The frames are traced, their other bytes readable.
    QVERIFY2(all.contains(QLatin1String("Sending: 4b574f0150")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("3008abcd")), qPrintable(all));
    // The row without a reply has nothing received to trace.
    if (!reply.isEmpty())
        QVERIFY2(all.contains(QLatin1String("Received 4b574f01")), qPrintable(all));

    // Once the command is over, answers are traced in full again.
    reader->expect({frame(1, 1, "00345678")});
    quint32 id = 0;
    const QStringList after = tracesDuring([&] { QCOMPARE(handler->getReaderID(id), int(QkwoGlobal::OK)); });
    // The trace shows a received frame without its checksum byte, so the same byte is cut off
    // here.
    const QByteArray answer = frame(1, 1, "00345678");
    QVERIFY2(after.contains(QLatin1String("Received ") + answer.left(answer.size() - 1).toHex()),
             qPrintable(after.join(QLatin1Char('\n'))));
}

// A password the command refuses is never sent, so it is not masked either:
// a byte or two of it would hide those bytes in every later line.
void tst_QkwoProtocolHandlerKWO::refusedPasswordIsNotMasked_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("lock, one-byte password") << "lock";
    QTest::newRow("kill, one-byte password") << "kill";
    QTest::newRow("read multiple, second password too short") << "read multiple";
}

void tst_QkwoProtocolHandlerKWO::refusedPasswordIsNotMasked()
{
    QFETCH(QString, command);
    const QByteArray one = QByteArray::fromHex("01");
    QList<QByteArray> items;
    // The id, the bank and the other arguments are fine, so the length of the password is the
    // reason for the refusal.
    if (command == QLatin1String("lock"))
        QCOMPARE(handler->lockTag(tagId, 1, 2, one), int(QkwoGlobal::NOK));
    else if (command == QLatin1String("kill"))
        QCOMPARE(handler->killTag(tagId, 1, 0x1f, one), int(QkwoGlobal::NOK));
    else
        QCOMPARE(handler->readMultipleFromTag(tagId, {3, 3}, {0, 0}, {QByteArray::fromHex("01020304"), one}, {1, 1},
                                              items),
                 int(QkwoGlobal::NOK));
    QCOMPARE(reader->frames().size(), 0);

    // A later frame holds both.
    reader->expect({frame(3, 0x30, "00")});
    const QStringList lines =
        tracesDuring([&] { QCOMPARE(handler->setParam(0x0102, QByteArray::fromHex("01020304")), int(QkwoGlobal::OK)); });
    const QString all = lines.join(QLatin1Char('\n'));
    // One star is enough to fail. If the refused byte 01 had been remembered for masking, it would
    // be hidden in the start of this frame already.
    QVERIFY2(!all.contains(QLatin1Char('*')), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("Sending: 4b574f0103")), qPrintable(all));
    // The value written holds the first password of the refused multiple read as well as the byte
    // 01, so either one being masked would break this text.
    QVERIFY2(all.contains(QLatin1String("01020304")), qPrintable(all));
}

// A custom tag command carries a password built into its data by the reader
// family; its Trying text masks it like the frame does. While a secret answer
// is awaited, the result is masked too.
void tst_QkwoProtocolHandlerKWO::customTagCommandTraces()
{
    const QByteArray access = QByteArray::fromHex("1a2b3c4d");
    // The handler cannot tell which part of the data is a password, so the caller registers it
    // before sending.
    handler->maskInTraces(access);
    reader->expect({frame(0x50, 0x10, "00045e6f7a8b")});
    QByteArray result;
    const QStringList lines = tracesDuring([&] {
        // Answers are masked between this call and endSecretAnswer(). The two have to be paired,
        // or the masking would go on into later commands.
        handler->beginSecretAnswer();
        // The password sits in the middle: five bytes before it and the byte 02 after it stay
        // readable in the trace.
        QCOMPARE(handler->customTagCommand(0x05, QByteArray::fromHex("abcd00000a") + access + "\x02", result),
                 int(QkwoGlobal::OK));
        handler->endSecretAnswer();
    });
    QCOMPARE(result, QByteArray::fromHex("045e6f7a8b"));
    const QString all = lines.join(QLatin1Char('\n'));
    QVERIFY2(!all.contains(QLatin1String("1a2b3c4d")), qPrintable(all));
    QVERIFY2(!all.contains(QLatin1String("5e6f7a8b")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("with data abcd00000a********02")), qPrintable(all));
    // Ten stars for five bytes: the length byte 04 in front of the secret is masked along with it.
    QVERIFY2(all.contains(QLatin1String("Result data: **********")), qPrintable(all));

    // Without a secret answer awaited, the result is shown.
    reader->expect({frame(0x50, 0x10, "00aabb")});
    const QStringList plain = tracesDuring([&] { handler->customTagCommand(0x0a, QByteArray::fromHex("0102"), result); });
    QVERIFY2(plain.contains(QLatin1String("Custom Tag Command 0a - OK : Result data: aabb")),
             qPrintable(plain.join(QLatin1Char('\n'))));
}

void tst_QkwoProtocolHandlerKWO::getReaderIdRenamesTraceModule()
{
    reader->expect({frame(1, 1, "00345678")});
    quint32 id = 0;
    TraceRecorder traces;
    QCOMPARE(handler->getReaderID(id), int(QkwoGlobal::OK));
    QCOMPARE(id, 0x00345678u);
    // The name is padded to 25 characters so that trace columns line up. "ProtclHndl-00345678" has
    // 19, so six spaces follow.
    QCOMPARE(handler->moduleName(), QStringLiteral("ProtclHndl-00345678").leftJustified(25));
    QVERIFY(!traces.containing(QStringLiteral("Get Reader ID - OK : Serial Number = 00345678")).isEmpty());
}

void tst_QkwoProtocolHandlerKWO::releasedDeviceRefusesCommands()
{
    handler->releaseDeviceImmediatly();
    QVERIFY(handler->isDeviceRemoved());
    quint16 max = 1, current = 2;
    QStringList lines = tracesDuring([&] {
        // A missing device has a result of its own, different from a refusal and from a timeout.
        QCOMPARE(handler->getAttenuation(max, current), int(QkwoGlobal::DeviceReleased));
    });
    // A command that could not send leaves the out-values as the caller set them.
    QCOMPARE(max, quint16(1));
    QVERIFY(lines.contains("Get Attenuation - Trying to attenuation"));
    QVERIFY(lines.contains("ERROR: Get Attenuatuin - NOK - Send"));
    QCOMPARE(reader->frames().size(), 0);
}

void tst_QkwoProtocolHandlerKWO::rebootThatCannotSendReportsTwice()
{
    handler->releaseDeviceImmediatly();
    const QStringList lines = tracesDuring([&] { QCOMPARE(handler->reboot(), int(QkwoGlobal::DeviceReleased)); });
    // The same line is expected twice for one call. A change that reports the failed send once
    // will fail here.
    QCOMPARE(lines.count("ERROR: Reboot - NOK - Send"), 2);
}

void tst_QkwoProtocolHandlerKWO::oversizedPayloadIsNotSent()
{
    QStringList lines = tracesDuring([&] {
        // The length field is a single byte, so 256 cannot be expressed. The frame is refused and
        // not cut short.
        QCOMPARE(handler->send(0x70, 0x01, QByteArray(256, 'x')), int(QkwoGlobal::NOK));
        QCOMPARE(handler->applicationCommand(QByteArray(300, 'x')), int(QkwoGlobal::NOK));
    });
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                        [](const QString &l) { return l.startsWith("WARNING: Frame 70-01 not sent"); }));
    QVERIFY(lines.contains("ERROR: App Command - NOK - Send"));
    // 255 bytes still go.
    QCOMPARE(handler->send(0x70, 0x01, QByteArray(255, 'x')), int(QkwoGlobal::OK));
    QVERIFY(reader->waitForFrames(1));
    QCOMPARE(reader->frames().size(), 1);
    // A frame with a payload has 11 bytes around it: three start bytes, four marker bytes, two
    // command bytes, the length and the checksum. 255 + 11 is 266.
    QCOMPARE(reader->frames().first().size(), 266);
}

// --- Parser ------------------------------------------------------------------------------

namespace {
// Gives 25 frames chosen to confuse a parser: empty ones, one with the longest payload, and
// payloads that contain the start byte or a whole frame start. The last 20 have lengths from 0 to
// 133 in steps of 7.
QList<QByteArray> sampleFrames()
{
    QList<QByteArray> frames;
    frames << QkwoFrame::build(0x01, 0x01) << QkwoFrame::build(0x90, 0x02, QByteArray::fromHex("010430 08abcd0212340501"))
           << QkwoFrame::build(0x50, 0x02, QByteArray::fromHex("00"))
           << QkwoFrame::build(0x70, 0x01, QByteArray(255, char(0x4b)))
           << QkwoFrame::build(0x03, 0x31, QByteArray::fromHex("000102034b574f01"));
    for (int i = 0; i < 20; ++i)
        frames << QkwoFrame::build(0x06, quint8(i), QByteArray(i * 7, char(i)));
    return frames;
}

// Dispatched frames end with the marker byte 04, because the parser drops the checksum once it has
// been compared.
QByteArray withoutChecksum(const QByteArray &frame)
{
    return frame.left(frame.size() - 1);
}
} // namespace

void tst_QkwoProtocolHandlerKWO::anyChunkingYieldsTheSameFrames_data()
{
    QTest::addColumn<int>("mode"); // 0 whole stream, 1 one-byte chunks, 2.. random chunks with that seed
    QTest::addColumn<bool>("garbage");
    QTest::newRow("one chunk") << 0 << false;
    QTest::newRow("one-byte chunks") << 1 << false;
    for (int seed = 2; seed < 12; ++seed)
        QTest::addRow("random chunks, seed %d", seed) << seed << false;
    QTest::newRow("one chunk with garbage between frames") << 0 << true;
    QTest::newRow("random chunks with garbage") << 42 << true;
}

void tst_QkwoProtocolHandlerKWO::anyChunkingYieldsTheSameFrames()
{
    QFETCH(int, mode);
    QFETCH(bool, garbage);

    QByteArray stream;
    QList<QByteArray> expected;
    for (const QByteArray &f : sampleFrames()) {
        // These bytes hold no 0x4b. The parser is waiting for a start byte at this point and
        // passes over them without starting a frame.
        if (garbage)
            stream.append(QByteArray::fromHex("00ff57 4f0103"));
        stream.append(f);
        expected << withoutChecksum(f);
    }

    if (mode == 0) {
        // Called in the test thread, with nothing on the pipe, so the frames are dispatched before
        // the call returns and no waiting is needed.
        handler->computeData(stream);
    } else if (mode == 1) {
        // The hardest split: the parser has to keep its state over every single byte boundary.
        for (const char c : qAsConst(stream))
            handler->computeData(QByteArray(1, c));
    } else {
        // The seed comes from the row, so a failing split can be repeated.
        QRandomGenerator random{quint32(mode)};
        for (int offset = 0; offset < stream.size();) {
            // Yields 1 to 299 and never 0, so the loop moves on each time. A chunk can span
            // several short frames or a part of a long one. mid() shortens the last chunk.
            const int n = random.bounded(1, 300);
            handler->computeData(stream.mid(offset, n));
            offset += n;
        }
    }
    QCOMPARE(handler->dispatched(), expected);
}

void tst_QkwoProtocolHandlerKWO::parserErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("errorState");
    QTest::addColumn<int>("frames");

    const QByteArray good = QkwoFrame::build(0x01, 0x02, QByteArray::fromHex("00000501"));
    // The first 0x4b starts a frame and the second one is the error. That second byte is used up
    // by it and does not start a new frame, so the good frame behind it is lost.
    QTest::newRow("second 0x4b") << QByteArray::fromHex("4b") + good << "START_BYTE_2" << 0;
    // After the error the parser finds the next start byte by itself: of two good frames the
    // second comes through.
    QTest::newRow("second 0x4b, next frame kept") << QByteArray::fromHex("4b") + good + good << "START_BYTE_2" << 1;
    // With the length 00 there is no payload and no 03 before it. The parser expects 04 at once.
    QTest::newRow("0x03 after zero length") << QByteArray::fromHex("4b574f010101020003") << "CHECKSUM_START_BYTE" << 0;
    QTest::newRow("bad start byte 3") << QByteArray::fromHex("4b5750") << "START_BYTE_3" << 0;
    QTest::newRow("bad command start") << QByteArray::fromHex("4b574f02") << "COMMAND_START_BYTE" << 0;
    QTest::newRow("bad length start") << QByteArray::fromHex("4b574f01010103") << "LENGTH_START_BYTE" << 0;
    QTest::newRow("bad payload start") << QByteArray::fromHex("4b574f0101010201 04") << "PAYLOAD_START_BYTE" << 0;
    // A single flipped bit makes the checksum wrong. The frame is dropped, and the good frame
    // right behind it is still read.
    QByteArray badChecksum = good;
    badChecksum.back() = char(badChecksum.back() ^ 0x01);
    QTest::newRow("checksum") << badChecksum + good << "CHECKSUM" << 1;
}

void tst_QkwoProtocolHandlerKWO::parserErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, errorState);
    QFETCH(int, frames);

    const QStringList lines = tracesDuring([&] { handler->computeData(bytes); });
    QCOMPARE(handler->dispatched().size(), frames);
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                         [&](const QString &l) {
                             return l.startsWith("ERROR: Got a parser error in state " + errorState + " MSG: (");
                         }),
             qPrintable(lines.join('\n')));
    // The extra line belongs to a wrong checksum alone, not to a wrong byte in front of the
    // checksum, whose state name starts with the same word.
    QCOMPARE(lines.contains("ERROR: CHECKSUM NOK!!"), errorState == "CHECKSUM");
}

void tst_QkwoProtocolHandlerKWO::receivedTraceOmitsChecksum()
{
    const QByteArray f = QkwoFrame::build(0x01, 0x02, QByteArray::fromHex("00000501"));
    const QStringList lines = tracesDuring([&] { handler->computeData(f); });
    QVERIFY(lines.contains("Received " + withoutChecksum(f).toHex()));
    // Nobody waits for this answer, so it stays in the queue under its id.
    QCOMPARE(handler->queued(0x0102), 1);
}

void tst_QkwoProtocolHandlerKWO::checksumErrorResendsOnce_data()
{
    QTest::addColumn<bool>("secondAnswerGood");
    QTest::newRow("resent frame answered") << true;
    QTest::newRow("second checksum error does not resend") << false;
}

void tst_QkwoProtocolHandlerKWO::checksumErrorResendsOnce()
{
    QFETCH(bool, secondAnswerGood);
    QByteArray bad = frame(1, 2, "00000501");
    // Inverting every bit makes sure that the byte differs from the right one.
    bad.back() = char(bad.back() ^ 0xff);
    // Scripts the answer to the first request. The next line scripts the answer to the frame that
    // is sent again.
    reader->expect({bad});
    reader->expect({secondAnswerGood ? frame(1, 2, "00000501") : bad});

    // In the second row the command has to time out, so the limit is short there.
    handler->setResponseTimeout(secondAnswerGood ? 5000 : 300);
    quint32 type = 0;
    QStringList lines;
    int r = -1;
    lines = tracesDuring([&] { r = handler->getReaderType(type); });
    // A second wrong checksum is not reported as such: the caller sees the same result as for a
    // silent reader.
    QCOMPARE(r, secondAnswerGood ? int(QkwoGlobal::OK) : int(QkwoGlobal::NoResponse));
    QTest::qWait(50); // a third frame would come now
    const QList<QByteArray> frames = reader->frames();
    QCOMPARE(frames.size(), 2);
    // The resent frame is identical to the first.
    QCOMPARE(frames.at(1), frames.at(0));
    QCOMPARE(lines.count("WARNING: Trying to resend the last message of type 01-02  " + frames.at(0).toHex()), 1);
}

void tst_QkwoProtocolHandlerKWO::unknownInterruptCodeIsQueuedAsResponse()
{
    QSignalSpy spy(handler, &QkwoProtocolHandlerKWO::applicationInterrupt);
    // Class 90 holds the interrupts, but code 0a is not one of them. Such a frame is treated like
    // the answer to a command.
    handler->computeData(frame(0x90, 0x0a, "0102"));
    handler->computeData(frame(0x90, 0x07, "0102")); // a real interrupt, for contrast
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(handler->queued(0x900a), 1);
    QCOMPARE(handler->queued(0x9007), 0);
    QByteArray response;
    // A wait of 0 ms succeeds, because an answer already in the queue is taken before any time is
    // spent.
    QCOMPARE(handler->waitForResponse(0x90, 0x0a, 0, "x", response), int(QkwoGlobal::OK));
    QCOMPARE(response, QByteArray::fromHex("0102"));
}

// --- Engine --------------------------------------------------------------------------------

void tst_QkwoProtocolHandlerKWO::responseWakesWaiterAtOnce()
{
    handler->setResponseTimeout(20000);
    reader->expect({frame(1, 2, "00000501")});
    QElapsedTimer timer;
    timer.start();
    quint32 type = 0;
    QCOMPARE(handler->getReaderType(type), int(QkwoGlobal::OK));
    // The wait may last 20 seconds. Finishing in under 5 shows that the answer itself ends it and
    // not the timeout.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void tst_QkwoProtocolHandlerKWO::otherIdsDoNotEndTheWait()
{
    const int limit = 300;
    handler->setResponseTimeout(limit);
    QByteArrayList others;
    // 40 answers with two other ids. Each may wake the waiting command, which then has to go on
    // waiting for the rest of its time.
    for (int i = 0; i < 20; ++i)
        others << frame(1, 3, "00000001") << frame(0x90, 0x0a, "00");
    reader->expect(others);
    QElapsedTimer timer;
    timer.start();
    quint32 type = 0;
    QCOMPARE(handler->getReaderType(type), int(QkwoGlobal::NoResponse));
    const qint64 elapsed = timer.elapsed();
    // The lower bound leaves 5 ms for rounding of the clocks. The upper one would be broken if
    // each foreign answer started the wait afresh often enough.
    QVERIFY2(elapsed >= limit - 5 && elapsed < limit + 3000, qPrintable(QString::number(elapsed)));
    // The foreign answers are kept and not thrown away by the wait that skipped them.
    QVERIFY(handler->queued(0x0103) > 0);
}

void tst_QkwoProtocolHandlerKWO::lateResponseIsDiscardedBySend()
{
    handler->setResponseTimeout(50);
    quint32 type = 0x11;
    QCOMPARE(handler->getReaderType(type), int(QkwoGlobal::NoResponse));
    // The answer to the first attempt arrives late and waits in the queue.
    reader->inject(frame(1, 2, "00000501"));
    QTRY_COMPARE(handler->queued(0x0102), 1);

    handler->setResponseTimeout(5000);
    reader->expect({frame(1, 2, "00000777")});
    // Sending first removes queued answers with the same id. Without that the late 0x501 would be
    // taken for the answer to this request, and each later call would be one answer behind.
    QCOMPARE(handler->getReaderType(type), int(QkwoGlobal::OK));
    QCOMPARE(type, 0x777u);
}

void tst_QkwoProtocolHandlerKWO::responseOfOtherIdSurvivesSend()
{
    reader->inject(frame(1, 2, "00000501"));
    QTRY_COMPARE(handler->queued(0x0102), 1);
    reader->expect({frame(1, 1, "00000001")});
    quint32 id = 0;
    QCOMPARE(handler->getReaderID(id), int(QkwoGlobal::OK));
    // The removal before a send is limited to the id being sent.
    QCOMPARE(handler->queued(0x0102), 1);
}

void tst_QkwoProtocolHandlerKWO::responsesOfOneIdComeInOrder()
{
    // Both frames arrive in one piece and must be queued one after the other under the same id.
    reader->inject(frame(0x50, 1, "01") + frame(0x50, 1, "02"));
    QTRY_COMPARE(handler->queued(0x5001), 2);
    QByteArray first, second;
    QCOMPARE(handler->waitForResponse(0x50, 1, 1000, "x", first), int(QkwoGlobal::OK));
    QCOMPARE(handler->waitForResponse(0x50, 1, 1000, "x", second), int(QkwoGlobal::OK));
    QCOMPARE(first, QByteArray::fromHex("01"));
    QCOMPARE(second, QByteArray::fromHex("02"));
}

void tst_QkwoProtocolHandlerKWO::baseTimeouts()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto *socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(socket->waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));

    QkwoProtocolHandlerKWO tcp(socket, QkwoGlobal::TcpDevice);
    // The response limit depends on the device type: 2000 ms for TCP and 1000 ms for a pipe. The
    // limit for pending results is 10000 ms for both.
    QCOMPARE(tcp.responseTimeout(), 2000);
    QCOMPARE(tcp.pendingResultTimeout(), 10000);
    tcp.setResponseTimeout(5000);
    QCOMPARE(tcp.responseTimeout(), 5000);

    // Declared before the handler that uses its pipe, so it is destroyed after it.
    ScriptedReader other;
    QkwoProtocolHandlerKWO pipe(other.takeHostEnd(), QkwoGlobal::PipeDevice);
    QCOMPARE(pipe.responseTimeout(), 1000);
    QCOMPARE(pipe.pendingResultTimeout(), 10000);
    QVERIFY(pipe.useCurrentRfFunctions());
    QCOMPARE(int(pipe.lastReturnCode()), 0);
}

void tst_QkwoProtocolHandlerKWO::timeoutGivesNoResponse()
{
    handler->setResponseTimeout(50);
    QString system = "sentinel";
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(handler->getCurrentSystem(system), int(QkwoGlobal::NoResponse));
    // Five milliseconds are allowed for rounding, so that a wait of 50 ms is not failed by the
    // clock.
    QVERIFY(timer.elapsed() >= 45);
    QCOMPARE(system, QStringLiteral("sentinel"));
}

// --- Commands over several frames ------------------------------------------------------

void tst_QkwoProtocolHandlerKWO::singleInventory_data()
{
    QTest::addColumn<QByteArrayList>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<int>("lrc");

    // A record starts with its length: 0b is 11 bytes. In them, 01 04 brings the four-byte id, 02
    // the two bytes 1234 as signal strength, and 05 the antenna 1.
    const QByteArray r1 = QByteArray("0b01043008abcd0212340501");
    const QByteArray r2 = QByteArray("0401020102");
    const QByteArray r3 = QByteArray("0401020103");
    // The payload starts with the status, the total number of tags and the number in this frame.
    // "000302" means 3 tags altogether, 2 of them here.
    auto f = [](const QByteArray &hexPayload) {
        return QkwoFrame::build(0x50, 0x01, QByteArray::fromHex(hexPayload));
    };
    QTest::newRow("two frames") << QByteArrayList{f("000302" + r1 + r2), f("000301" + r3)} << int(QkwoGlobal::OK)
                                << QStringList{"3008abcd", "0102", "0103"} << 0;
    // The tags received before the timeout are kept in the list, so the caller has to look at the
    // result and not only at whether the list is empty.
    QTest::newRow("second frame missing") << QByteArrayList{f("000302" + r1 + r2)} << int(QkwoGlobal::NoResponse)
                                          << QStringList{"3008abcd", "0102"} << 0;
    QTest::newRow("no tags") << QByteArrayList{f("000000")} << int(QkwoGlobal::OK) << QStringList{} << 0;
    // A status other than 0 empties the list and is stored. A status of 0 without the two counts
    // fails as well, but stores 0.
    QTest::newRow("refused") << QByteArrayList{f("05")} << int(QkwoGlobal::NOK) << QStringList{} << 5;
    QTest::newRow("status only") << QByteArrayList{f("00")} << int(QkwoGlobal::NOK) << QStringList{} << 0;
    // The record has three bytes and its id announces four, of which one is there.
    QTest::newRow("invalid record") << QByteArrayList{f("000101" "03010430")} << int(QkwoGlobal::NOK)
                                    << QStringList{} << 0;
    // The second record claims nine bytes and none follow. The first tag, read before that, stays
    // in the list.
    QTest::newRow("record beyond the answer") << QByteArrayList{f("000202" + r1 + "09")} << int(QkwoGlobal::NOK)
                                              << QStringList{"3008abcd"} << 0;
    // The count of tags received goes past 255 on the way to a total of 255.
    QByteArrayList pairs{f("00ff02" + r1 + r2)};
    QStringList pairTags{"3008abcd", "0102"};
    // The first frame and these 127 bring two tags each: 254 after the last but one, then 256. A
    // counter of eight bits would fall back to 0 there and wait for more frames.
    for (int i = 1; i < 128; ++i) {
        pairs << f("00ff02" + r3 + r3);
        pairTags << "0103" << "0103";
    }
    QTest::newRow("255 tags in frames of two") << pairs << int(QkwoGlobal::OK) << pairTags << 0;
    // A frame that brings no tags while some are still due would let the command wait without
    // progress, so it is an error.
    QTest::newRow("frame without tags before the total") << QByteArrayList{f("000302" + r1 + r2), f("000300")}
                                                         << int(QkwoGlobal::NOK) << QStringList{"3008abcd", "0102"}
                                                         << 0;
}

void tst_QkwoProtocolHandlerKWO::singleInventory()
{
    QFETCH(QByteArrayList, reply);
    QFETCH(int, result);
    QFETCH(QStringList, tags);
    QFETCH(int, lrc);

    handler->setResponseTimeout(result == QkwoGlobal::NoResponse ? 200 : 5000);
    reader->expect(reply);
    // Starts with one blank entry. It must be gone afterwards, also when the reader refuses.
    QList<QkwoGlobal::TagEvent> events{QkwoGlobal::TagEvent()};
    QCOMPARE(handler->doSingleInventory(events), result);
    QStringList ids;
    for (const QkwoGlobal::TagEvent &e : qAsConst(events))
        ids << QString::fromLatin1(e.tagId.toHex());
    QCOMPARE(ids, tags);
    QCOMPARE(int(handler->lastReturnCode()), lrc);
    // One request covers all the frames of an inventory. The later frames are awaited without
    // asking again.
    QCOMPARE(reader->frames(), QList<QByteArray>{QkwoFrame::build(0x50, 0x01)});
    if (!events.isEmpty() && result == QkwoGlobal::OK) {
        QVERIFY(events.first().hasRSSI);
        QCOMPARE(events.first().antennaId, quint8(1));
    }
}

// A reader that keeps sending tags but never reaches its total cannot hold
// the caller longer than a few response timeouts altogether.
void tst_QkwoProtocolHandlerKWO::singleInventoryHasADeadline()
{
    QByteArrayList frames;
    // Each frame announces 255 tags and brings one, so 40 frames stay far from the total.
    for (int i = 0; i < 40; ++i)
        frames << QkwoFrame::build(0x50, 0x01, QByteArray::fromHex("00ff01" "0401020103"));
    handler->setResponseTimeout(1000);
    // Every look at the clock finds a response timeout gone.
    handler->setClockStep(1000);
    reader->expect(frames);
    QList<QkwoGlobal::TagEvent> events;
    const QStringList lines = tracesDuring([&] { QCOMPARE(handler->doSingleInventory(events), int(QkwoGlobal::NoResponse)); });
    // Some tags have to arrive, or the case would only show a plain timeout. Fewer than 10 means
    // the overall limit cut the series short while answers were still there to be taken.
    QVERIFY2(!events.isEmpty() && events.size() < 10, qPrintable(QString::number(events.size())));
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &l) {
        return l.startsWith(QLatin1String("ERROR: Single Inventory - NOK - Resp"));
    }));
}

void tst_QkwoProtocolHandlerKWO::pendingResults_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArrayList>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("lrc");

    // Status 01 means the result comes later, and 07 names the operation. The interrupt frame
    // 90-08 then begins with that number, followed by what a direct answer would hold: status,
    // length and data.
    QTest::newRow("read pending") << "readFromTag"
                                  << QByteArrayList{frame(0x50, 3, "0107"), frame(0x90, 8, "070002abcd")}
                                  << int(QkwoGlobal::OK) << "abcd" << 0;
    // Without the result the data stays untouched, and the status 01 is not left behind as the
    // last return code.
    QTest::newRow("read pending never comes") << "readFromTag" << QByteArrayList{frame(0x50, 3, "0107")}
                                              << int(QkwoGlobal::NoResponse) << "78" << 0;
    // The status in the later frame decides: a3 fails the command and is stored.
    QTest::newRow("read pending refused") << "readFromTag"
                                          << QByteArrayList{frame(0x50, 3, "0107"), frame(0x90, 8, "07a3")}
                                          << int(QkwoGlobal::NOK) << "78" << 0xa3;
    // A pending answer has exactly two bytes. With a third it counts as a refusal, and its status
    // 01 is stored.
    QTest::newRow("read pending answer of 3 bytes") << "readFromTag" << QByteArrayList{frame(0x50, 3, "010700")}
                                                    << int(QkwoGlobal::NOK) << "78" << 1;
    QTest::newRow("write pending") << "writeToTag"
                                   << QByteArrayList{frame(0x50, 4, "0109"), frame(0x90, 8, "0900")}
                                   << int(QkwoGlobal::OK) << "" << 0;
    // An application result has no length byte: everything after the status is the data.
    QTest::newRow("application pending") << "applicationCommand"
                                          << QByteArrayList{frame(0x70, 1, "0107"), frame(0x90, 8, "07001122")}
                                          << int(QkwoGlobal::OK) << "1122" << 0;
    QTest::newRow("application pending never comes") << "applicationCommand"
                                                      << QByteArrayList{frame(0x70, 1, "0107")}
                                                      << int(QkwoGlobal::NoResponse) << "78" << 0;
    // A result needs at least the operation number and a status. One byte alone is dropped, so the
    // command goes on waiting until its time is up.
    QTest::newRow("operation result too short is dropped") << "applicationCommand"
                                                            << QByteArrayList{frame(0x70, 1, "0107"), frame(0x90, 8, "07")}
                                                            << int(QkwoGlobal::NoResponse) << "78" << 0;
}

void tst_QkwoProtocolHandlerKWO::pendingResults()
{
    QFETCH(QString, command);
    QFETCH(QByteArrayList, reply);
    QFETCH(int, result);
    QFETCH(QString, out);
    QFETCH(int, lrc);

    // This limit covers only the wait for the second frame. The first answer has its own limit,
    // set in init().
    handler->setPendingResultTimeout(result == QkwoGlobal::NoResponse ? 100 : 5000);
    reader->expect(reply);
    QString actual;
    QStringList lines;
    int r = -1;
    lines = tracesDuring([&] { r = calls().value(command)(*handler, actual); });
    QCOMPARE(r, result);
    QCOMPARE(actual, out);
    QCOMPARE(int(handler->lastReturnCode()), lrc);
    // Expected in every row: the line is written when the first answer comes, before it is known
    // how the operation ends.
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                        [](const QString &l) { return l.endsWith(QLatin1String(" - OK - Result Pending")); }));
    // The application command reports the missing result as a warning without the frame, the tag
    // read as an error that quotes it.
    if (command == "applicationCommand" && result == QkwoGlobal::NoResponse)
        QVERIFY(lines.contains("WARNING: App Command - NOK - Pending Resp"));
    if (command == "readFromTag" && result == QkwoGlobal::NoResponse)
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &l) {
            return l.startsWith(QLatin1String("ERROR: Read From Tag - NOK - Pending Resp | Sent: "));
        }));
}

void tst_QkwoProtocolHandlerKWO::pendingResultIsKeptForTheNextWait()
{
    handler->setPendingResultTimeout(100);
    reader->expect({frame(0x50, 3, "0107")});
    QByteArray data = "x";
    // The operation is announced as pending and its result stays away, so this attempt gives up
    // after 100 ms.
    QCOMPARE(handler->readFromTag(tagId, 3, 2, password, 2, data), int(QkwoGlobal::NoResponse));
    // The result of the first attempt comes after it gave up ...
    reader->inject(frame(0x90, 8, "070002beef"));
    // Gives the late result time to be read and stored before the next command starts.
    QTest::qWait(50);
    // ... and is what the next wait for operation 7 takes.
    reader->expect({frame(0x50, 3, "0107")});
    handler->setPendingResultTimeout(5000);
    // A send removes old answers with its own id, but not stored operation results. Numbers are
    // matched alone, so the second attempt takes the result of the first.
    QCOMPARE(handler->readFromTag(tagId, 3, 2, password, 2, data), int(QkwoGlobal::OK));
    QCOMPARE(data, QByteArray::fromHex("beef"));
}

// --- Interrupts -------------------------------------------------------------------------------

namespace {
// Connects to every interrupt signal and writes down what came, in order.
class InterruptRecorder : public QObject
{
public:
    // Uses itself as the context of the connections, so the slots run in the thread the recorder
    // was made in. The helper is copied into each slot, because it is local to the constructor and
    // the slots outlive it.
    explicit InterruptRecorder(QkwoProtocolHandlerKWO *h)
    {
        auto note = [this](const QString &s) {
            events << s;
            threads << QThread::currentThread();
        };
        connect(h, &QkwoProtocolHandlerKWO::heartBeat, this, [=] { note("heartBeat()"); });
        connect(h, &QkwoProtocolHandlerKWO::cyclicInventory, this, [=](const QkwoGlobal::TagEvent &e) {
            note(QStringLiteral("cyclicInventory(%1)").arg(e.toString()));
            lastTag = e;
        });
        connect(h, &QkwoProtocolHandlerKWO::stateChanged, this, [=](int s) { note(QStringLiteral("stateChanged(%1)").arg(s)); });
        connect(h, &QkwoProtocolHandlerKWO::statusRegisterChanged, this,
                [=](qulonglong v) { note(QStringLiteral("statusRegisterChanged(%1)").arg(v)); });
        connect(h, &QkwoProtocolHandlerKWO::bootUpFinished, this,
                [=](bool b) { note(QStringLiteral("bootUpFinished(%1)").arg(b)); });
        connect(h, &QkwoProtocolHandlerKWO::notification, this, [=](uchar id, const QByteArray &d) {
            note(QStringLiteral("notification(%1,%2)").arg(id).arg(QString::fromLatin1(d.toHex())));
        });
        connect(h, &QkwoProtocolHandlerKWO::applicationInterrupt, this, [=](const QByteArray &d) {
            note(QStringLiteral("applicationInterrupt(%1)").arg(QString::fromLatin1(d.toHex())));
        });
        connect(h, &QkwoProtocolHandlerKWO::gpioValuesChanged, this,
                [=](ulong v) { note(QStringLiteral("gpioValuesChanged(%1)").arg(v)); });
    }
    QStringList events;
    // One entry per event, in the same order, telling where the slot ran.
    QList<QThread *> threads;
    QkwoGlobal::TagEvent lastTag;
};

// Any value but 0 counts as finished, so 07 gives the text below. The cases put this frame behind
// their own bytes. When its signal arrives, whatever should have been emitted before has been, and
// the absence of a signal can be checked without a guessed delay.
const QByteArray marker = QkwoFrame::build(0x90, 0x05, QByteArray::fromHex("07"));
const QString markerEvent = QStringLiteral("bootUpFinished(1)");
} // namespace

void tst_QkwoProtocolHandlerKWO::interrupts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // empty: nothing

    // The expected text is made with the same toString() as the recorded one, so the row compares
    // the fields and not the wording.
    QkwoGlobal::TagEvent tag;
    tag.tagId = QByteArray::fromHex("3008abcd");
    tag.hasRSSI = true;
    tag.rssi = QByteArray::fromHex("1234");
    tag.hasAntenna = true;
    tag.antennaId = 1;
    const QString tagEvent = QStringLiteral("cyclicInventory(%1)").arg(tag.toString());

    // A report holds one tag and has no length in front, unlike the records of a single inventory.
    // Inside, 01 04 brings the id, 02 the signal strength and 05 the antenna.
    QTest::newRow("tag report frame") << QByteArray::fromHex("4b574f019002020b03010430 08abcd0212340501 04b5") << tagEvent;
    // A report may lack the id: antenna 2 alone is still announced.
    QTest::newRow("tag report without id") << frame(0x90, 2, "0502")
                                           << QStringLiteral("cyclicInventory(%1)").arg([] {
                                                  QkwoGlobal::TagEvent e;
                                                  e.hasAntenna = true;
                                                  e.antennaId = 2;
                                                  return e.toString();
                                              }());
    // Four bytes of id are announced and two follow. The whole report is dropped, without a signal
    // for the part that could be read.
    QTest::newRow("tag report with half an id") << frame(0x90, 2, "01043008") << QString();
    QTest::newRow("heartbeat") << frame(0x90, 1, "00") << "heartBeat()";
    // A heartbeat is the single byte 00. Another value or another length is ignored.
    QTest::newRow("heartbeat 01") << frame(0x90, 1, "01") << QString();
    QTest::newRow("heartbeat of 2 bytes") << frame(0x90, 1, "0000") << QString();
    QTest::newRow("state 0x10") << frame(0x90, 3, "10") << "stateChanged(1)";
    QTest::newRow("state 0x01") << frame(0x90, 3, "01") << "stateChanged(2)";
    QTest::newRow("state 0x00") << frame(0x90, 3, "00") << "stateChanged(0)";
    // Unknown state codes are ignored, as in the command that asks for the state.
    QTest::newRow("state 0x05") << frame(0x90, 3, "05") << QString();
    QTest::newRow("status register") << frame(0x90, 4, "0000000000000102") << "statusRegisterChanged(258)";
    // The top bit gives 2 to the power of 63, which shows that the value is handled as unsigned.
    QTest::newRow("status register top byte") << frame(0x90, 4, "8000000000000000")
                                              << "statusRegisterChanged(9223372036854775808)";
    QTest::newRow("status register of 7 bytes") << frame(0x90, 4, "00000000000001") << QString();
    QTest::newRow("boot up finished") << frame(0x90, 5, "01") << "bootUpFinished(1)";
    QTest::newRow("boot up not finished") << frame(0x90, 5, "00") << "bootUpFinished(0)";
    QTest::newRow("notification") << frame(0x90, 6, "04aabb") << "notification(4,aabb)";
    QTest::newRow("notification without data") << frame(0x90, 6, "04") << "notification(4,)";
    // A notification needs its number, so an empty one is dropped. An application interrupt has no
    // fixed fields and is passed on even when empty.
    QTest::newRow("empty notification") << frame(0x90, 6, "") << QString();
    QTest::newRow("application") << frame(0x90, 7, "0102") << "applicationInterrupt(0102)";
    QTest::newRow("empty application") << frame(0x90, 7, "") << "applicationInterrupt()";
    // 0x80000001 is 2147483649, again without a sign.
    QTest::newRow("gpio") << frame(0x90, 9, "80000001") << "gpioValuesChanged(2147483649)";
    QTest::newRow("gpio of 3 bytes") << frame(0x90, 9, "800000") << QString();
}

void tst_QkwoProtocolHandlerKWO::interrupts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    InterruptRecorder recorder(handler);
    reader->inject(bytes + marker);
    QTRY_VERIFY(recorder.events.contains(markerEvent));
    QStringList want;
    if (!expected.isEmpty())
        want << expected;
    want << markerEvent;
    // The whole list is compared, so a surplus signal fails the row just as a missing one does.
    QCOMPARE(recorder.events, want);
}

void tst_QkwoProtocolHandlerKWO::interruptsAreEmittedInOwnerThread()
{
    InterruptRecorder recorder(handler);
    QByteArray burst;
    for (int i = 0; i < 50; ++i)
        burst += frame(0x90, 2, "010101") + frame(0x90, 1, "00");
    reader->inject(burst + marker);
    QTRY_VERIFY(recorder.events.contains(markerEvent));
    // 50 reports, 50 heartbeats and the marker.
    QCOMPARE(recorder.events.size(), 101);
    // The frames are decoded in the worker thread. Receivers may rely on being called in the
    // thread that owns the handler and need no locks of their own.
    for (QThread *t : qAsConst(recorder.threads))
        QCOMPARE(t, QThread::currentThread());
    QCOMPARE(recorder.lastTag.tagId, QByteArray::fromHex("01"));
}

void tst_QkwoProtocolHandlerKWO::orderHoldsWhenAReceiverRunsTheEventLoop()
{
    InterruptRecorder recorder(handler);
    // Like a receiver that blocks in a command and meanwhile runs the events.
    connect(handler, &QkwoProtocolHandlerKWO::stateChanged, this, [] { QTest::qWait(5); });
    QByteArray burst;
    QStringList expected;
    for (int i = 0; i < 30; ++i) {
        // The number is sent as one byte and recorded in hex: round 17 sends 11 and is expected as
        // "applicationInterrupt(11)".
        burst += frame(0x90, 3, "10") + frame(0x90, 7, QByteArray::number(i, 16).rightJustified(2, '0').constData());
        expected << "stateChanged(1)" << QStringLiteral("applicationInterrupt(%1)").arg(i, 2, 16, QLatin1Char('0'));
    }
    reader->inject(burst + marker);
    expected << markerEvent;
    QTRY_VERIFY(recorder.events.contains(markerEvent));
    // While the receiver waits, the event loop runs again inside the delivery. A nested delivery
    // must not overtake the signals still to come from the outer one.
    QCOMPARE(recorder.events, expected);
}

void tst_QkwoProtocolHandlerKWO::queuedInterruptsComeBeforeTheRemoval()
{
    InterruptRecorder recorder(handler);
    QStringList atClose;
    // Copies what had been announced at the moment the closing is reported, which is how the order
    // of the two is checked.
    connect(handler, &QkwoProtocolHandler::deviceClosed, this, [&] { atClose = recorder.events; });
    // Decoded, but not yet delivered when the device goes: it came first,
    // so it is announced first.
    handler->computeData(frame(0x90, 7, "01"));
    // Called in the owner's thread. It delivers the queued interrupt and then announces the
    // closing, both before it returns, since the comparison below runs no event loop in between.
    handler->deviceWasRemoved();
    handler->deviceWasRemoved();
    QCOMPARE(atClose, QStringList{"applicationInterrupt(01)"});
    // Bytes that come after the removal must not be announced any more.
    reader->inject(frame(0x90, 1, "00") + marker);
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QCOMPARE(recorder.events, QStringList{"applicationInterrupt(01)"});
}

// --- Flow between the threads, and the loss of the link ------------------------------------

namespace {

// Builds a report with an id of four bytes, highest first. The number 99 becomes the id 00000063.
QByteArray tagReport(quint32 id)
{
    QByteArray payload = QByteArray::fromHex("0104");
    payload.append(char(id >> 24)).append(char(id >> 16)).append(char(id >> 8)).append(char(id));
    return QkwoFrame::build(0x90, 0x02, payload);
}

// A reader at the far end of a TCP connection, written to with plain
// blocking system calls from any thread, so that the test's own thread can
// stay away from its event loop while the reader sends.
struct TcpLink
{
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QTcpSocket *host = nullptr;
    // A second descriptor for the peer's socket, -1 until open() has made it. It is closed here,
    // while the original stays with the socket object.
    int peerFd = -1;

    // Connects both ends and prepares the descriptor. It returns false instead of checking by
    // itself, because the test macros would leave only this function and not the test.
    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        host = new QTcpSocket;
        host->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!host->waitForConnected(5000) || !server.waitForNewConnection(5000))
            return false;
        peer = server.nextPendingConnection();
        // Writing through a descriptor avoids the socket object, which must not be used from
        // another thread than its own.
        peerFd = ::dup(int(peer->socketDescriptor()));
        const int flags = ::fcntl(peerFd, F_GETFL);
        // Clears the non-blocking flag, so that a send waits while the link is full. The flag is
        // shared by both descriptors of the socket, so it changes for the peer object as well.
        return peerFd >= 0 && ::fcntl(peerFd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    bool write(const QByteArray &bytes) const
    {
        // send() may take only a part of the bytes, so the loop goes on with the rest until
        // everything is handed over.
        for (qint64 done = 0; done < bytes.size();) {
            // Not write(): a peer that hung up must fail the call, not
            // kill the test with SIGPIPE.
            const ssize_t n = ::send(peerFd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    // The reader goes away: the host sees the end of the stream.
    void hangUp()
    {
        ::shutdown(peerFd, SHUT_RDWR);
    }
    ~TcpLink()
    {
        if (peerFd >= 0)
            ::close(peerFd);
    }
};

} // namespace

void tst_QkwoProtocolHandlerKWO::reportsBeforeTheLossAreDelivered()
{
    TcpLink link;
    QVERIFY(link.open());
    // Made after the link and therefore destroyed before it.
    std::unique_ptr<QkwoProtocolHandlerKWO> tcp(new QkwoProtocolHandlerKWO(link.host, QkwoGlobal::TcpDevice));
    QSet<QByteArray> tags;
    int reads = 0;
    // -1 means not closed yet, which also tells a closing without any reads apart from no closing.
    int readsAtClose = -1;
    QSet<QByteArray> tagsAtClose;
    connect(tcp.get(), &QkwoProtocolHandlerKWO::cyclicInventory, this, [&](const QkwoGlobal::TagEvent &e) {
        ++reads;
        tags.insert(e.tagId);
    });
    connect(tcp.get(), &QkwoProtocolHandler::deviceClosed, this, [&] {
        readsAtClose = reads;
        tagsAtClose = tags;
    });
    // 1000 reads of five tags, one of a sixth, and the link goes.
    QByteArray burst;
    // The ids 0 to 4 come 200 times each, then 99 once: 1001 reads of six tags.
    for (int i = 0; i < 1000; ++i)
        burst += tagReport(quint32(i % 5));
    burst += tagReport(99);
    QVERIFY(link.write(burst));
    link.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(readsAtClose >= 0, 10000);
    // Repeated reads of one tag count as well: none may be merged or dropped because the link is
    // already gone.
    QCOMPARE(readsAtClose, 1001);
    QCOMPARE(tagsAtClose.size(), 6);
    QVERIFY(tagsAtClose.contains(QByteArray::fromHex("00000063")));
}

void tst_QkwoProtocolHandlerKWO::commandWaitingWhenTheLinkClosesEndsAtOnce()
{
    TcpLink link;
    QVERIFY(link.open());
    std::unique_ptr<QkwoProtocolHandlerKWO> tcp(new QkwoProtocolHandlerKWO(link.host, QkwoGlobal::TcpDevice));
    tcp->setResponseTimeout(60000);
    // The command below blocks this thread, so the hang-up has to come from another one. The delay
    // lets the command start waiting first.
    std::thread reader([&] {
        QThread::msleep(200);
        link.hangUp();
    });
    QElapsedTimer waited;
    waited.start();
    quint32 id = 0;
    const int result = tcp->getReaderID(id);
    // Taken before the join, so that it measures the command alone.
    const qint64 elapsed = waited.elapsed();
    reader.join();
    // The loss of the link is told apart from a reader that stays silent, which would give
    // NoResponse.
    QCOMPARE(result, int(QkwoGlobal::DeviceReleased));
    // Woken by the loss, not by the minute-long timeout.
    QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));
}

void tst_QkwoProtocolHandlerKWO::unaskedOperationResultsAreBounded()
{
    QByteArray burst;
    // 5000 results that no command asked for. Their numbers repeat after 256, and each holds a
    // status and two bytes of data.
    for (int i = 0; i < 5000; ++i)
        burst += frame(0x90, 8, QByteArray::number(i % 256, 16).rightJustified(2, '0').append("00aabb").constData());
    InterruptRecorder recorder(handler);
    reader->inject(burst + marker);
    QTRY_VERIFY(recorder.events.contains(markerEvent));
    QVERIFY(handler->pendingResultsQueued() <= QkwoProtocolHandlerKWO::PendingResultLimit);
    // The store is limited, not emptied: some results must remain for a command that asks for them
    // later.
    QVERIFY(handler->pendingResultsQueued() > 0);
}

void tst_QkwoProtocolHandlerKWO::heartBeatsPassQueuedReports()
{
    InterruptRecorder recorder(handler);
    // Enough for a long queue, while the heartbeat is sent behind all of them.
    const int reports = 5000;
    QByteArray burst;
    for (int i = 0; i < reports; ++i)
        burst += tagReport(quint32(i));
    reader->inject(burst + frame(0x90, 1, "00") + marker);
    // Everything is decoded before this thread looks at its events.
    for (int i = 0; i < 1000 && handler->forwardedQueueSize() < reports + 1; ++i)
        QThread::msleep(5);
    // The reports and the marker are counted and the heartbeat is not, so it does not wait in this
    // queue. The loop above sleeps without running the event loop, so nothing has been delivered
    // yet.
    QCOMPARE(handler->forwardedQueueSize(), reports + 1);
    QTRY_VERIFY(recorder.events.contains(markerEvent));
    QCOMPARE(recorder.events.size(), reports + 2);
    // Sent after 5000 reports and announced before the first of them. Whoever watches the
    // heartbeat would otherwise take a busy reader for a dead one.
    QCOMPARE(recorder.events.first(), QStringLiteral("heartBeat()"));
}

void tst_QkwoProtocolHandlerKWO::drainingLetsOtherEventsIn()
{
    const int reports = 10000;
    int delivered = 0;
    connect(handler, &QkwoProtocolHandlerKWO::cyclicInventory, this, [&] {
        // A receiver with some work per read, as the lap model has.
        QElapsedTimer busy;
        busy.start();
        // Spins for 5 microseconds. With 10000 reports that is at least 50 ms of work, too much to
        // be done in one go without holding up the event loop.
        while (busy.nsecsElapsed() < 5000) {
        }
        ++delivered;
    });
    QByteArray burst;
    for (int i = 0; i < reports; ++i)
        burst += tagReport(quint32(i));
    reader->inject(burst);
    for (int i = 0; i < 2000 && handler->forwardedQueueSize() < reports; ++i)
        QThread::msleep(5);
    QCOMPARE(handler->forwardedQueueSize(), reports);
    // Stays -1 if the timer does not get its turn.
    int deliveredWhenTimerRan = -1;
    QTimer::singleShot(0, this, [&] { deliveredWhenTimerRan = delivered; });
    QTRY_COMPARE(delivered, reports);
    QVERIFY(deliveredWhenTimerRan >= 0);
    // The timer ran before the last report was delivered, so the delivery is cut into parts and
    // returns to the event loop between them.
    QVERIFY2(deliveredWhenTimerRan < reports, qPrintable(QString::number(deliveredWhenTimerRan)));
}

void tst_QkwoProtocolHandlerKWO::floodIsHeldBackByFlowControl()
{
    TcpLink link;
    QVERIFY(link.open());
    std::unique_ptr<QkwoProtocolHandlerKWO> tcp(new QkwoProtocolHandlerKWO(link.host, QkwoGlobal::TcpDevice));
    int received = 0;
    quint32 next = 0;
    bool inOrder = true;
    connect(tcp.get(), &QkwoProtocolHandlerKWO::cyclicInventory, this, [&](const QkwoGlobal::TagEvent &e) {
        // Puts the id together again from its four bytes. The conversion to an unsigned byte comes
        // first, because a char above 7f could be negative and would spoil the upper bits.
        const quint32 id = quint32(quint8(e.tagId.at(0))) << 24 | quint32(quint8(e.tagId.at(1))) << 16
                           | quint32(quint8(e.tagId.at(2))) << 8 | quint8(e.tagId.at(3));
        // Once false it stays false, so a single lost, doubled or swapped report is remembered
        // until the end.
        inOrder = inOrder && id == next;
        next = id + 1;
        ++received;
    });
    // Far more than the queue between the threads, the socket's buffer and
    // the system's buffers hold together, sent while this thread does not
    // take any of it.
    const int reports = 1000000;
    // Set by the sending thread after its last write and read here to see whether that thread is
    // still held back.
    std::atomic<bool> sent{false};
    std::thread reader([&] {
        QByteArray block;
        for (int i = 0; i < reports; ++i) {
            block += tagReport(quint32(i));
            // A report has 17 bytes, so a block goes out after 3530 of them, with 60010 bytes. The
            // million reports make 17 million bytes.
            if (block.size() > 60000) {
                if (!link.write(block))
                    return;
                block.clear();
            }
        }
        // Sends what is left over from the last incomplete block.
        link.write(block);
        sent = true;
    });
    // However a failing check below leaves, the reader thread ends.
    auto joinReader = qScopeGuard([&] {
        // Destroying a thread that is still joinable would end the program, so each way out of the
        // case has to join it. After the normal join below there is nothing left to do here.
        if (reader.joinable()) {
            // The thread may be blocked in a send. Shutting the connection down makes that call
            // fail, and the join can return.
            if (!sent.load())
                link.hangUp();
            reader.join();
        }
    });
    // On a loaded machine the worker may take a while to fill the queue.
    int mostQueued = 0;
    QElapsedTimer waited;
    waited.start();
    // Sleeps without running the event loop, so nothing is taken from the queue until the worker
    // has stopped reading at least once.
    while (tcp->readPauseCount() == 0 && waited.elapsed() < 60000) {
        QThread::msleep(10);
        mostQueued = qMax(mostQueued, tcp->forwardedQueueSize());
    }
    QVERIFY(tcp->readPauseCount() > 0);
    // Watches for another 200 ms: the queue must not grow further once reading has been paused.
    for (int i = 0; i < 20; ++i) {
        QThread::msleep(10);
        mostQueued = qMax(mostQueued, tcp->forwardedQueueSize());
    }
    QVERIFY(!sent.load()); // the reader is held back by the full link
    // The limit holds although this thread takes nothing. What does not fit stays in the
    // connection, where it holds back the sender.
    QVERIFY2(mostQueued <= QkwoProtocolHandlerKWO::ForwardHardLimit, qPrintable(QString::number(mostQueued)));
    // Running the event loop again empties the queue and has to start the reading again, or the
    // count would stop short of the million.
    QTRY_COMPARE_WITH_TIMEOUT(received, reports, 300000);
    reader.join();
    QVERIFY(sent.load());
    QVERIFY(inOrder);
    // Holding back the sender must be enough. Dropping reports is not an accepted way to stay
    // within the limit.
    QCOMPARE(tcp->droppedInterruptCount(), quint64(0));
}

void tst_QkwoProtocolHandlerKWO::tagReportsAreStampedOnArrival()
{
    InterruptRecorder recorder(handler);
    const qint64 before = QkwoGlobal::steadyClockUs();
    reader->inject(tagReport(7) + marker);
    // This thread is busy, as in a long command: the report waits, its stamp
    // does not.
    for (int i = 0; i < 1000 && handler->forwardedQueueSize() < 2; ++i)
        QThread::msleep(1);
    // The loop above ends when the report and the marker are both in the queue, so the stamp must
    // have been set by now.
    const qint64 decoded = QkwoGlobal::steadyClockUs();
    QThread::msleep(300);
    QTRY_VERIFY(recorder.events.contains(markerEvent));
    QVERIFY(recorder.lastTag.arrivalUs >= before);
    // A stamp set on delivery would be at least 300 ms later than this, because of the sleep
    // before the event loop runs.
    QVERIFY(recorder.lastTag.arrivalUs <= decoded);
}

QTEST_MAIN(tst_QkwoProtocolHandlerKWO)
#include "tst_qkwoprotocolhandlerkwo.moc"
