// Identification and configuration commands, and the helpers every command
// shares: the standard pattern is Trying trace, send and wait, check of the
// answer, decode, OK trace.
#include "qkwoprotocolhandlerkwo.h"
#include "qkwosleeper.h"
#include "qkwowire.h"

using namespace QkwoWire;

namespace {
// This separator makes up the refusal text: exchange() joins a command's prefix to it, giving for
// instance "Get Frequency - NOK - Payl". Code that refuses an answer after its own extra check
// builds the same text by hand.
const QLatin1String nokPayl(" - NOK - Payl");
// Limit checked by setText() on the text before it is converted to Latin-1, where each character
// takes one byte.
const int maxTextLength = 254;
} // namespace

// --- Shared helpers ------------------------------------------------------------

bool QkwoProtocolHandlerKWO::fits(const QByteArray &response, const Reply &reply)
{
    // With exact set, any other length fails; otherwise size is a minimum and extra bytes at the
    // end are accepted. For size 4, a 6-byte answer fails the exact check but passes the minimum
    // one.
    if (reply.exact ? response.size() != reply.size : response.size() < reply.size)
        return false;
    // Only commands whose answer starts with a status byte ask for this check, and 0 is the one
    // value that counts as success. The empty test comes first because at(0) must not be called on
    // an empty array.
    return !reply.status || (!response.isEmpty() && response.at(0) == 0);
}

// Logs the request next to its answer. The request is taken from lastSentFrame() at the time of
// the call, so call this before sending anything else, or the warning pairs the answer with the
// wrong frame.
void QkwoProtocolHandlerKWO::warnSentReceived(const QByteArray &response)
{
    warning(QStringLiteral(" Sent: ") + traceHex(lastSentFrame()) + QStringLiteral(" | Recvd: ")
            + answerTraceHex(response));
}

// Variant for commands that receive a second, later answer. Both answers are printed after the
// same sent frame, in the order of the arguments.
void QkwoProtocolHandlerKWO::warnSentReceived(const QByteArray &response, const QByteArray &pendingResult)
{
    warning(QStringLiteral(" Sent: ") + traceHex(lastSentFrame()) + QStringLiteral(" | Recvd: ")
            + answerTraceHex(response) + QStringLiteral(" | Recvd: ") + answerTraceHex(pendingResult));
}

// Common exit for an answer that arrived but can't be used. It writes two warnings, first the
// reason and then the bytes, and returns NOK so that callers can return its result directly.
int QkwoProtocolHandlerKWO::refuse(const QString &nokText, const QByteArray &response, bool storeStatus)
{
    warning(nokText);
    warnSentReceived(response);
    // Only commands that ask for it touch m_lastReturnCode; for the others it keeps the value of
    // an earlier command. An empty answer has no status byte and stores 0. The cast to quint8
    // keeps a byte such as 0x85 at 133 where char is signed, instead of -123.
    if (storeStatus)
        m_lastReturnCode = response.isEmpty() ? 0 : quint8(response.at(0));
    return QkwoGlobal::NOK;
}

// Sends one command, waits for its answer and checks it against reply. The caller decodes response
// only after OK, because the length check done here is what makes its fixed offsets valid. The
// success trace is also left to the caller, which knows the decoded values.
int QkwoProtocolHandlerKWO::exchange(quint8 command1, quint8 command2, const QByteArray &payload,
                                     const QString &trying, const QString &shortName, const QString &prefix,
                                     const Reply &reply, QByteArray &response, int timeoutMs)
{
    // Callers that have already written their own trace, such as setParam() and setText(), pass an
    // empty text to avoid a second line.
    if (!trying.isEmpty())
        trace(1, trying);
    // A negative timeout selects the default responseTimeoutMs; sendBootloaderMessage() passes a
    // longer one.
    const int r = sendAndWaitForResponse(command1, command2, payload,
                                         timeoutMs < 0 ? responseTimeoutMs : timeoutMs, shortName, response);
    // A failed send or wait is passed on with its own code and without a warning from here. The
    // NOK result below is for answers that did arrive but don't fit.
    if (r != QkwoGlobal::OK)
        return r;
    if (!fits(response, reply))
        return refuse(prefix + nokPayl, response, reply.storeStatus);
    return QkwoGlobal::OK;
}

// For commands that don't wait for an answer. OK therefore means only that the frame was sent, not
// that the reader carried it out.
int QkwoProtocolHandlerKWO::sendOnly(quint8 command1, quint8 command2, const QByteArray &payload, int traceLevel,
                                     const QString &trying, const QString &shortName, bool errorTwice,
                                     bool sleepAfter)
{
    trace(traceLevel, trying);
    const int r = sendWithoutResponse(command1, command2, payload, shortName);
    if (r != QkwoGlobal::OK) {
        // errorTwice adds an error line here when sending fails; without it the failure is visible
        // to the caller only through the return code.
        if (errorTwice)
            error(shortName + QLatin1String(" - NOK - Send"));
        return r;
    }
    // The pause follows a successful send only, so a failed one returns at once. It blocks the
    // calling thread.
    if (sleepAfter)
        QkwoSleeper::sleep(50);
    return QkwoGlobal::OK;
}

// Reads answers that consist of a bare 32-bit value with no status byte in front, which is why
// decoding starts at offset 0 and no byte is tested for 0. atLeast turns the exact length of 4
// into a minimum, and any bytes after the fourth are ignored.
int QkwoProtocolHandlerKWO::getU32(quint8 command1, quint8 command2, const QString &trying,
                                   const QString &shortName, const QString &prefix, bool atLeast, quint32 &value)
{
    QByteArray response;
    const int r =
        exchange(command1, command2, QByteArray(), trying, shortName, prefix, {4, !atLeast, false, false}, response);
    // value is written only on success, so a failed read leaves the caller's variable as it was.
    if (r == QkwoGlobal::OK)
        value = u32(response, 0);
    return r;
}

// --- Class 0x01: identification --------------------------------------------------

int QkwoProtocolHandlerKWO::getReaderID(quint32 &id)
{
    // Read into a local first, so that id and the module name change only after a valid answer.
    // The other getters built on getU32() follow the same pattern.
    quint32 value = 0;
    const int r = getU32(0x01, 0x01, QStringLiteral("Get Reader ID - Trying to get Reader ID"),
                         QStringLiteral("Get Reader ID"), QStringLiteral("Get Reader ID"), false, value);
    if (r != QkwoGlobal::OK)
        return r;
    // The same value goes to the caller and into the module name, so calling this again after a
    // change of reader also renames the handler.
    id = value;
    // From here on this handler's lines name the reader.
    setModuleName(QStringLiteral("ProtclHndl-") + hex8(value));
    trace(1, QStringLiteral("Get Reader ID - OK : Serial Number = ") + hex8(value));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getReaderType(quint32 &type)
{
    quint32 value = 0;
    // Differs from getReaderID() only in the second command byte, and leaves the module name
    // alone.
    const int r = getU32(0x01, 0x02, QStringLiteral("Get Reader Type - Trying to get Reader Type"),
                         QStringLiteral("Get Reader Type"), QStringLiteral("Get Reader Type"), false, value);
    if (r != QkwoGlobal::OK)
        return r;
    type = value;
    trace(1, QStringLiteral("Get Reader Type - OK : Reader Type = ") + hex8(value));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getHardwareRevision(quint32 &revision)
{
    quint32 value = 0;
    // The true argument accepts answers longer than 4 bytes; only the first four form the
    // revision.
    const int r = getU32(0x01, 0x03, QStringLiteral("Get Hardware Rev - Trying to get hardware ID"),
                         QStringLiteral("Get Hardware Revision"), QStringLiteral("Get Hardware Rev"), true, value);
    if (r != QkwoGlobal::OK)
        return r;
    revision = value;
    trace(1, QStringLiteral("Get Hardware Rev - OK : Hardware Revision = ") + hex8(value));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getSoftwareRevision(quint32 &revision)
{
    quint32 value = 0;
    // As with the hardware revision, a longer answer is accepted and its tail ignored.
    const int r = getU32(0x01, 0x04, QStringLiteral("Get Software Rev - Trying to get software ID"),
                         QStringLiteral("Get Software Revision"), QStringLiteral("Get Software Rev"), true, value);
    if (r != QkwoGlobal::OK)
        return r;
    revision = value;
    trace(1, QStringLiteral("Get Software Rev - OK : Software Revision = ") + hex8(value));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getBootloaderRevision(quint32 &revision)
{
    quint32 value = 0;
    // Unlike the hardware and software revisions, this answer must be exactly 4 bytes long.
    const int r =
        getU32(0x01, 0x05, QStringLiteral("Get Bootloader Rev - Trying to get bootloader ID"),
               QStringLiteral("Get Bootloader Revision"), QStringLiteral("Get Bootloader Rev"), false, value);
    if (r != QkwoGlobal::OK)
        return r;
    revision = value;
    trace(1, QStringLiteral("Get Bootloader Rev - OK : Bootloader Revision = ") + hex8(value));
    return QkwoGlobal::OK;
}

// A wrong size traces the NOK text at level 1 instead of as a warning.
int QkwoProtocolHandlerKWO::getStateCode(quint8 command2, const QString &trying, const QString &shortName,
                                         const QString &prefix, quint8 &code)
{
    trace(1, trying);
    QByteArray response;
    // Calls sendAndWaitForResponse() directly instead of exchange(), because exchange() reports a
    // wrong size through refuse(), which writes its text as a warning.
    const int r = sendAndWaitForResponse(0x01, command2, QByteArray(), responseTimeoutMs, shortName, response);
    if (r != QkwoGlobal::OK)
        return r;
    // The single byte is the code itself, not a status. It must not be tested for 0:
    // getCurrentState() treats 0x00 as a valid state.
    if (response.size() != 1) {
        trace(1, prefix + nokPayl);
        warnSentReceived(response);
        return QkwoGlobal::NOK;
    }
    code = u8(response, 0);
    return QkwoGlobal::OK;
}

// Turns the one-byte code into a name. system is assigned only once the code is recognised, so an
// error leaves the caller's text unchanged.
int QkwoProtocolHandlerKWO::getCurrentSystem(QString &system)
{
    const QString prefix = QStringLiteral("Get Current System");
    quint8 code = 0;
    const int r =
        getStateCode(0x06, QStringLiteral("Get Current System - Trying to get current System"), prefix, prefix, code);
    if (r != QkwoGlobal::OK)
        return r;
    QString text;
    switch (code) {
    case 0xBB: text = QStringLiteral("Firmware"); break;
    case 0x22: text = QStringLiteral("Bootloader"); break;
    // getStateCode() hands back only the code, so the one-byte answer is rebuilt here for the
    // warning. The code is not a status, hence false: m_lastReturnCode stays as it is.
    default: return refuse(prefix + nokPayl, QByteArray(1, char(code)), false);
    }
    system = text;
    trace(1, QStringLiteral("Get Current System - OK : System ") + text);
    return QkwoGlobal::OK;
}

// Maps the reader's code to a small number for the caller. The two are not the same: 0x10 becomes
// 1 and 0x01 becomes 2, so never compare state with the byte on the wire.
int QkwoProtocolHandlerKWO::getCurrentState(int &state)
{
    const QString prefix = QStringLiteral("Get Current State");
    quint8 code = 0;
    const int r =
        getStateCode(0x07, QStringLiteral("Get Current State - Trying to get current State"), prefix, prefix, code);
    if (r != QkwoGlobal::OK)
        return r;
    int value;
    switch (code) {
    case 0x00: value = 0; break;
    case 0x10: value = 1; break;
    case 0x01: value = 2; break;
    // A code outside the table is an error rather than a default state, and state keeps its old
    // value.
    default: return refuse(prefix + nokPayl, QByteArray(1, char(code)), false);
    }
    state = value;
    trace(1, QStringLiteral("Get Current State - OK : State ") + QString::number(value));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getStatusRegister(qulonglong &statusRegister)
{
    const QString name = QStringLiteral("Get Status Register");
    QByteArray response;
    // The answer is the bare 8-byte register without a status byte, so the value starts at offset
    // 0.
    const int r = exchange(0x01, 0x08, QByteArray(), QStringLiteral("Get Status Register - Trying to get current State"),
                           name, name, {8, true, false, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    statusRegister = u64(response, 0);
    trace(1, QStringLiteral("Get Status Register - OK : Status Register = ") + hex16(statusRegister));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getAntennaCount(quint8 &count)
{
    const QString name = QStringLiteral("Get Antenna Count");
    QByteArray response;
    // Two bytes are expected: a status that must be 0, then the count at offset 1. A refusal does
    // not update m_lastReturnCode.
    const int r = exchange(0x01, 0x10, QByteArray(), QStringLiteral("Get Antenna Count - Trying to get Antenna Count"),
                           name, name, {2, true, true, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    count = u8(response, 1);
    trace(1, QStringLiteral("Get Antenna Count - OK : Count = ") + QString::number(count));
    return QkwoGlobal::OK;
}

// --- RF settings -----------------------------------------------------------------

int QkwoProtocolHandlerKWO::getAttenuation(quint16 &maxAttenuation, quint16 &currentAttenuation)
{
    QByteArray response;
    // Five bytes: the status, then two 16-bit values at offsets 1 and 3. With the last flag set, a
    // refused answer leaves its first byte in m_lastReturnCode, even if only its length was wrong.
    const int r = exchange(0x02, 0x01, QByteArray(), QStringLiteral("Get Attenuation - Trying to attenuation"),
                           QStringLiteral("Get Attenuatuin"), QStringLiteral("Get Attenuation"),
                           {5, true, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    maxAttenuation = u16(response, 1);
    currentAttenuation = u16(response, 3);
    trace(1, QStringLiteral("Get Attenuation - OK : Maximum Attenuation ") + QString::number(maxAttenuation)
                 + QStringLiteral(" Current Attenuation ") + QString::number(currentAttenuation));
    return QkwoGlobal::OK;
}

// Reads a list of variable length. After the status come the mode, the maximum count and the
// actual count, then three bytes for each frequency starting at offset 4.
int QkwoProtocolHandlerKWO::getFrequency(quint8 &mode, quint8 &maxFrequencyCount, QList<quint32> &frequencies)
{
    const QString name = QStringLiteral("Get Frequency");
    QByteArray response;
    const int r = exchange(0x02, 0x02, QByteArray(), QStringLiteral("Get Frequency - Trying to frequency"), name,
                           name, {5, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    const int count = u8(response, 3);
    // The count comes from the reader, so the length has to be checked again before the loop reads
    // that many entries. With a count of 2 the answer needs 4 + 3 * 2 = 10 bytes; 9 are refused,
    // and more than 10 are accepted with the rest ignored.
    if (response.size() < 4 + 3 * count)
        return refuse(name + nokPayl, response, true);
    // The outputs are first touched here, after both checks, so a refused answer leaves the
    // caller's mode, maximum and list intact.
    mode = u8(response, 1);
    maxFrequencyCount = u8(response, 2);
    frequencies.clear();
    // Entry i starts at 4 + 3 * i, so the second frequency is read from offset 7. A count of 0
    // leaves the list empty and is still a success.
    for (int i = 0; i < count; ++i)
        frequencies.append(u24(response, 4 + 3 * i));
    trace(1, QStringLiteral("Get Frequency - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getSensitivity(qint16 &maxSensitivity, qint16 &minSensitivity,
                                           qint16 &currentSensitivity)
{
    const QString name = QStringLiteral("Get Sensitivity");
    QByteArray response;
    const int r = exchange(0x02, 0x03, QByteArray(), QStringLiteral("Get Sensitivity - Trying to get Sensitivity"),
                           name, name, {7, true, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    // These values are signed, but u16() is used to read them, so the cast restores the sign:
    // 0xFFB5 becomes -75. Without it a negative sensitivity would be reported as a large positive
    // number.
    maxSensitivity = qint16(u16(response, 1));
    minSensitivity = qint16(u16(response, 3));
    currentSensitivity = qint16(u16(response, 5));
    trace(1, QStringLiteral("Get Sensitivity - OK : Maximum Sensitivity ") + QString::number(maxSensitivity)
                 + QStringLiteral(" Minimum Sensitivity ") + QString::number(minSensitivity)
                 + QStringLiteral(" Current Sensitivity ") + QString::number(currentSensitivity));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getLbtParams(quint16 &listenTime, quint16 &idleTime, quint16 &maxAllocTime,
                                         qint16 &rssiThreshold)
{
    const QString name = QStringLiteral("Get LBT-Params");
    QByteArray response;
    // Nine bytes: the status and four 16-bit values at offsets 1, 3, 5 and 7.
    const int r = exchange(0x02, 0x04, QByteArray(), QStringLiteral("Get LBT-Params - Trying to get LBT Params"),
                           name, name, {9, true, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    listenTime = u16(response, 1);
    idleTime = u16(response, 3);
    maxAllocTime = u16(response, 5);
    // Only the threshold is signed; the three times before it stay unsigned.
    rssiThreshold = qint16(u16(response, 7));
    trace(1, QStringLiteral("Get LBT-Params - OK : Listen Time ") + QString::number(listenTime)
                 + QStringLiteral(" Idle Time ") + QString::number(idleTime)
                 + QStringLiteral(" Maximum Allocation Time ") + QString::number(maxAllocTime)
                 + QStringLiteral(" RSSI Threshold ") + QString::number(rssiThreshold));
    return QkwoGlobal::OK;
}

namespace {
// The RF setters moved from class 0x02 to class 0x03 with newer firmware.
struct RfCommand
{
    // Class byte, passed on as the first command byte.
    quint8 command1;
    quint8 command2;
};
// Chooses between the two command sets. For setAttenuation() this gives 0x03, 0x04 with the
// current functions and 0x02, 0x81 with the deprecated ones. The payload is the same either way,
// and the RF getters above don't go through this choice: they stay in class 0x02.
RfCommand rfSetter(bool current, quint8 currentCode, quint8 deprecatedCode)
{
    return current ? RfCommand{0x03, currentCode} : RfCommand{0x02, deprecatedCode};
}
} // namespace

int QkwoProtocolHandlerKWO::setAttenuation(quint16 value)
{
    // m_useCurrentRfFunctions must match the connected reader before any RF setter is called,
    // since nothing here tries the other command pair after a failure.
    const RfCommand c = rfSetter(m_useCurrentRfFunctions, 0x04, 0x81);
    QByteArray payload;
    appendU16(payload, value);
    QByteArray response;
    const QString name = QStringLiteral("Set Attenuation");
    // The answer needs at least a status byte of 0; anything after it is ignored. Most setters
    // below use this same check.
    const int r = exchange(c.command1, c.command2, payload,
                           QStringLiteral("Set Attenuation - Trying to set output power to ") + QString::number(value),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set Attenuation - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::setFrequency(quint8 mode, const QList<quint32> &frequencies)
{
    const RfCommand c = rfSetter(m_useCurrentRfFunctions, 0x05, 0x82);
    QByteArray payload;
    appendU8(payload, mode);
    // The count comes before the entries and takes one byte, so the list may hold at most 255
    // frequencies. Two frequencies give a payload of 1 + 1 + 2 * 3 = 8 bytes.
    appendU8(payload, quint8(frequencies.size()));
    // Each frequency takes three bytes, as in getFrequency(), so values must be below 0x1000000.
    for (const quint32 frequency : frequencies)
        appendU24(payload, frequency);
    QByteArray response;
    const QString name = QStringLiteral("Set Frequency");
    const int r = exchange(c.command1, c.command2, payload, QStringLiteral("Set Frequency - Trying to set frequency"),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set Frequency - OK"));
    return QkwoGlobal::OK;
}

// The reader answers with the sensitivity it actually set. Callers should use actualSensitivity
// from then on, because it need not equal the target.
int QkwoProtocolHandlerKWO::setSensitivity(qint16 targetSensitivity, qint16 &actualSensitivity)
{
    const RfCommand c = rfSetter(m_useCurrentRfFunctions, 0x06, 0x83);
    QByteArray payload;
    // The cast to quint16 keeps the bit pattern of a negative value, so -75 is sent as 0xFFB5.
    // Reading the answer reverses it.
    appendU16(payload, quint16(targetSensitivity));
    QByteArray response;
    const QString name = QStringLiteral("Set Sensitivity");
    // A minimum of 3 bytes covers the status and the 16-bit value read at offset 1; a bare status
    // is refused.
    const int r = exchange(c.command1, c.command2, payload,
                           QStringLiteral("Set Sensitivity - Trying to set sensitvity to ")
                               + QString::number(targetSensitivity),
                           name, name, {3, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    actualSensitivity = qint16(u16(response, 1));
    trace(1, QStringLiteral("Set Sensitivity - OK : Set to ") + QString::number(actualSensitivity));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::setLbtParams(quint16 listenTime, quint16 idleTime, quint16 maxAllocTime,
                                         qint16 rssiThreshold)
{
    const RfCommand c = rfSetter(m_useCurrentRfFunctions, 0x07, 0x84);
    QByteArray payload;
    // The order on the wire is fixed and matches the one getLbtParams() decodes: listen, idle and
    // allocation time, then the threshold. Swapping two of these lines would still send a valid
    // 8-byte payload, but with the wrong meaning.
    appendU16(payload, listenTime);
    appendU16(payload, idleTime);
    appendU16(payload, maxAllocTime);
    appendU16(payload, quint16(rssiThreshold));
    QByteArray response;
    const QString name = QStringLiteral("Set LBT-Params");
    const int r = exchange(c.command1, c.command2, payload,
                           QStringLiteral("Set LBT-Params - Trying to set lbt params: Listen Time ")
                               + QString::number(listenTime) + QStringLiteral(" Idle Time ")
                               + QString::number(idleTime) + QStringLiteral(" Maximum Allocation Time ")
                               + QString::number(maxAllocTime) + QStringLiteral(" RSSI Threshold ")
                               + QString::number(rssiThreshold),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set LBT-Params - OK"));
    return QkwoGlobal::OK;
}

// --- Class 0x03: reader control and configuration ----------------------------------

int QkwoProtocolHandlerKWO::reboot()
{
    // No answer is awaited, so OK says only that the request went out. A failed send is logged as
    // an error here, and a successful one is followed by the short pause.
    return sendOnly(0x03, 0x01, QByteArray(), 1, QStringLiteral("Reboot - Trying to reboot"),
                    QStringLiteral("Reboot"), true, true);
}

int QkwoProtocolHandlerKWO::setHeartBeat(quint8 type, quint16 interval)
{
    QByteArray payload;
    appendU8(payload, type);
    // An interval of 0 is left out instead of being sent as zero, so the payload is one byte for
    // the type alone or three bytes with an interval.
    if (interval != 0)
        appendU16(payload, interval);
    QByteArray response;
    const int r = exchange(0x03, 0x02, payload,
                           QStringLiteral("Set Heartbeat - Trying to set heartbeat to type #") + QString::number(type),
                           QStringLiteral("Set Heartbeat"), QStringLiteral("Set Heartbeat"), {1, false, true, true},
                           response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set Heartbeat - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::setAntennaPower(bool on)
{
    QByteArray response;
    // The count-and-character constructor is needed for OFF: it yields one zero byte, while an
    // array built from the text "\x00" would be empty.
    const int r = exchange(0x03, 0x03, QByteArray(1, on ? '\x01' : '\x00'),
                           QStringLiteral("Set Antenna - Trying to set antenna power ")
                               + (on ? QStringLiteral("ON") : QStringLiteral("OFF")),
                           QStringLiteral("Set Antenna Power"), QStringLiteral("Set Antenna"),
                           {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set Antenna - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::restoreSettings()
{
    const QString name = QStringLiteral("Restore Settings");
    QByteArray response;
    // Success means that the reader accepted the command; no setting is read back here.
    const int r = exchange(0x03, 0x20, QByteArray(), QStringLiteral("Restore Settings - Trying to restore settings"),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Restore Settings - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::saveSettings()
{
    const QString name = QStringLiteral("Save Settings");
    QByteArray response;
    // Like restoreSettings(), this has no payload and relies on the status byte alone.
    const int r = exchange(0x03, 0x21, QByteArray(), QStringLiteral("Save Settings - Trying save settings permanent"),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Save Settings - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::setParam(quint16 address, const QByteArray &value)
{
    // Traced here rather than by exchange(), because the value is binary and has to be printed
    // byte by byte.
    traceData(1, QStringLiteral("Set Param - Trying to set param at address ") + QString::number(address)
                     + QStringLiteral(" to "),
              value, QStringLiteral("0x%1 "));
    QByteArray payload;
    appendU16(payload, address);
    // The value is preceded by its length in one byte, so it may be at most 255 bytes long. A
    // 3-byte value gives a payload of 2 + 1 + 3 = 6 bytes.
    appendU8(payload, quint8(value.size()));
    payload.append(value);
    const QString name = QStringLiteral("Set Param");
    QByteArray response;
    const int r = exchange(0x03, 0x30, payload, QString(), name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set Param - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getParam(quint16 address, QByteArray &value)
{
    QByteArray payload;
    appendU16(payload, address);
    const QString name = QStringLiteral("Get Param");
    QByteArray response;
    // Only the status is required, so an answer without a value still passes this check.
    const int r = exchange(0x03, 0x31, payload,
                           QStringLiteral("Get Param - Trying to get param of address ") + QString::number(address),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    value.clear();
    // mid() returns an empty array when it starts at or past the end, so an answer of one or two
    // bytes gives an empty value and still OK.
    value = response.mid(2); // the byte after the status is not part of the value
    trace(1, QStringLiteral("Get Param - OK : ") + hex(value));
    return QkwoGlobal::OK;
}

// Shared by the name and location setters, which differ in command byte and texts.
int QkwoProtocolHandlerKWO::setText(quint8 command2, const QString &text, const QString &trying,
                                    const QString &shortName, const QString &prefix, const QString &tooLarge)
{
    // Traced before the length check so that the log shows the attempt even when the text is
    // refused; this is also why exchange() gets an empty trying text below.
    trace(1, trying);
    // Too long a text is refused before anything is sent, and is not shortened. 254 characters
    // pass, 255 don't.
    if (text.size() > maxTextLength) {
        error(tooLarge);
        return QkwoGlobal::NOK;
    }
    QByteArray response;
    // The text is sent as Latin-1 without a length byte or terminator, so characters outside that
    // set are not preserved. The answer must be exactly one status byte, and a refusal does not
    // update m_lastReturnCode.
    const int r = exchange(0x03, command2, text.toLatin1(), QString(), shortName, prefix, {1, true, true, false},
                           response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, prefix + QStringLiteral(" - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getText(quint8 command2, const QString &trying, const QString &shortName,
                                    const QString &prefix, const QString &okText, QString &text)
{
    QByteArray response;
    // The text has no length field: everything after the status belongs to it. A lone status byte
    // is therefore valid and gives an empty text.
    const int r = exchange(0x03, command2, QByteArray(), trying, shortName, prefix, {1, false, true, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    // Latin-1 matches the encoding used by setText(), so a text made of such characters comes back
    // unchanged.
    text = QString::fromLatin1(response.mid(1));
    trace(1, okText + text);
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::setReaderName(const QString &name)
{
    // The short name handed to the send functions says Device, while the prefix used in the result
    // lines says Reader. When searching a log, look for both.
    return setText(0x32, name, QStringLiteral("Set Reader Name - Trying to set Reader Name to ") + name,
                   QStringLiteral("Set Device Name"), QStringLiteral("Set Reader Name"),
                   QStringLiteral("Set Reader Name - Given name is too large"));
}

int QkwoProtocolHandlerKWO::getReaderName(QString &name)
{
    return getText(0x33, QStringLiteral("Get Reader Name - Trying to get Reader Name"),
                   QStringLiteral("Get Reader Name"), QStringLiteral("Get Reader Name"),
                   QStringLiteral("Get Reader Name - OK : Reader Name = "), name);
}

int QkwoProtocolHandlerKWO::setReaderLocation(const QString &location)
{
    // Works like setReaderName() with command 0x34, including the length limit.
    return setText(0x34, location,
                   QStringLiteral("Set Reader Location - Trying to set Reader Locationt to ") + location,
                   QStringLiteral("Set Device Location"), QStringLiteral("Set Reader Location"),
                   QStringLiteral("Set Reader Location - Given location is too large"));
}

int QkwoProtocolHandlerKWO::getReaderLocation(QString &location)
{
    return getText(0x35, QStringLiteral("Get Reader Location - Trying to get Reader Name"),
                   QStringLiteral("Get Device Location"), QStringLiteral("Get Reader Location"),
                   QStringLiteral("Get Reader Location - OK : Reader Location = "), location);
}

int QkwoProtocolHandlerKWO::switchCommBaudrate(quint32 baudrate)
{
    QByteArray payload;
    // The rate is sent in three bytes, enough for 115200 (0x01C200) but limited to values below
    // 0x1000000.
    appendU24(payload, baudrate);
    const QString name = QStringLiteral("Switch Comm Baudrate");
    QByteArray response;
    // OK means that the reader accepted the new rate. The local side of the connection is not
    // changed in this method.
    const int r = exchange(0x03, 0xFC, payload, QStringLiteral("Switch Comm Baudrate - Trying to switch comm baudrate"),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Switch Comm Baudrate - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::switchCommInterface(quint8 commInterface)
{
    const QString name = QStringLiteral("Switch Comm Interface");
    QByteArray response;
    // The interface number is sent as given, with no range check; the reader's status decides
    // whether it is accepted.
    const int r = exchange(0x03, 0xFD, QByteArray(1, char(commInterface)),
                           QStringLiteral("Switch Comm Interface - Trying to switch comm interface"), name, name,
                           {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Switch Comm Interface - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::switchSystem()
{
    // Sent like reboot(), without waiting for an answer. To learn which system is running
    // afterwards, ask with getCurrentSystem().
    return sendOnly(0x03, 0xFE, QByteArray(), 1, QStringLiteral("Switch System - Trying to switch system"),
                    QStringLiteral("Switch System"), true, true);
}

// Passes data through and returns the whole answer, first byte included. That byte is not treated
// as a status, so the caller has to interpret it.
int QkwoProtocolHandlerKWO::sendBootloaderMessage(const QByteArray &data, QByteArray &response)
{
    const QString name = QStringLiteral("Bootloader");
    QByteArray answer;
    // Any answer of at least one byte is accepted. The wait is five times the default, so this
    // call can block much longer than the other commands.
    const int r = exchange(0x03, 0xFF, data, QStringLiteral("Bootloader - Trying to get bootloader Message"), name,
                           name, {1, false, false, false}, answer, 5 * responseTimeoutMs);
    if (r != QkwoGlobal::OK)
        return r;
    // Copied only after success, so a failed exchange leaves the caller's response as it was.
    response = answer;
    trace(1, QStringLiteral("Bootloader - OK : Received bootloader message: ") + hex(answer));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::sendBootloaderMessage(const QByteArray &data)
{
    // Same command as the overload above, but it returns after sending and a short pause. A send
    // failure adds no error line here, so the return code is the only sign of it from this method.
    return sendOnly(0x03, 0xFF, data, 1, QStringLiteral("Bootloader - Trying to get bootloader Message"),
                    QStringLiteral("Bootloader"), false, true);
}

// --- Class 0x05: GPIO ----------------------------------------------------------------

int QkwoProtocolHandlerKWO::getGpioCaps(quint32 &mask, quint32 &output, quint32 &input)
{
    const QString name = QStringLiteral("Get GPIO Caps");
    QByteArray response;
    // Three 32-bit values without a status byte, 12 bytes in all, at offsets 0, 4 and 8.
    const int r = exchange(0x05, 0x01, QByteArray(), QStringLiteral("Get GPIO Caps - Trying to get GPIO Caps"), name,
                           name, {12, true, false, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    mask = u32(response, 0);
    output = u32(response, 4);
    input = u32(response, 8);
    trace(1, QStringLiteral("Get GPIO Caps - OK : Mask   = ") + hex8(mask) + QStringLiteral(" Output = ")
                 + hex8(output) + QStringLiteral(" Input  = ") + hex8(input));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getGpioDirection(quint32 &direction)
{
    const QString name = QStringLiteral("Get GPIO Direction");
    quint32 value = 0;
    // The answer is the bare 4-byte value, without a status in front, unlike the answer to
    // setGpioDirection().
    const int r = getU32(0x05, 0x02, QStringLiteral("Get GPIO Direction - Trying to get GPIO Direction"), name, name,
                         false, value);
    if (r != QkwoGlobal::OK)
        return r;
    direction = value;
    trace(1, QStringLiteral("Get GPIO Direction - OK : Direction = ") + hex8(value));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::setGpioDirection(quint32 direction)
{
    QByteArray payload;
    appendU32(payload, direction);
    const QString name = QStringLiteral("Set GPIO Direction");
    QByteArray response;
    // The status must be 0, but it is not stored on refusal. After a NOK from the GPIO setters,
    // m_lastReturnCode still belongs to an earlier command.
    const int r = exchange(0x05, 0x03, payload,
                           QStringLiteral("Set GPIO Direction - Trying to set GPIO Direction: Direction = ")
                               + hex8(direction),
                           name, name, {1, false, true, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set GPIO Direction - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getGpioValues(quint32 &values)
{
    const QString name = QStringLiteral("Get GPIO");
    quint32 value = 0;
    // Exactly four bytes without a status; values is left unchanged on failure.
    const int r =
        getU32(0x05, 0x04, QStringLiteral("Get GPIO - Trying to get GPIO Value"), name, name, false, value);
    if (r != QkwoGlobal::OK)
        return r;
    values = value;
    trace(1, QStringLiteral("Get GPIO Value - OK : Mask = ") + hex8(value));
    return QkwoGlobal::OK;
}

// Setting and clearing are separate commands, 0x05 here and 0x06 in clearGpioValues(), and each
// carries its own 32-bit mask.
int QkwoProtocolHandlerKWO::setGpioValues(quint32 mask)
{
    QByteArray payload;
    appendU32(payload, mask);
    const QString name = QStringLiteral("Set GPIO");
    QByteArray response;
    const int r = exchange(0x05, 0x05, payload, QStringLiteral("Set GPIO - Trying to set GPIO: Mask = ") + hex8(mask),
                           name, name, {1, false, true, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set GPIO - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::clearGpioValues(quint32 mask)
{
    QByteArray payload;
    appendU32(payload, mask);
    const QString name = QStringLiteral("Clear GPIO");
    QByteArray response;
    // Same payload form and answer check as setGpioValues(); only the command byte tells the
    // reader to clear.
    const int r = exchange(0x05, 0x06, payload,
                           QStringLiteral("Clear GPIO - Trying to clear GPIO: Mask = ") + hex8(mask), name, name,
                           {1, false, true, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Clear GPIO - OK "));
    return QkwoGlobal::OK;
}

// --- Class 0x06: antennas ------------------------------------------------------------

int QkwoProtocolHandlerKWO::setAntennaSequence(const AntennaSequence &sequence)
{
    trace(1, QStringLiteral("Set Antenna Sequence - Trying to set antenna sequence"));
    // One line per step, written before sending so that a refused sequence can still be read in
    // the log. The trace is complete at this point, hence the empty trying text for exchange().
    for (int i = 0; i < sequence.size(); ++i)
        trace(1, QStringLiteral("[%1] Antenna #%2 for %3ms").arg(i).arg(sequence.at(i).first).arg(sequence.at(i).second));
    QByteArray payload;
    // One count byte, then five bytes per step: the antenna in one and the time in four. Two steps
    // give 1 + 2 * 5 = 11 bytes. The count limits a sequence to 255 steps.
    appendU8(payload, quint8(sequence.size()));
    for (const auto &entry : sequence) {
        appendU8(payload, entry.first);
        appendU32(payload, entry.second);
    }
    const QString name = QStringLiteral("Set Antenna Sequence");
    QByteArray response;
    const int r = exchange(0x06, 0x01, payload, QString(), name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set Antenna Sequence - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getAntennaSequence(AntennaSequence &sequence)
{
    // Cleared before the command is sent, so the caller gets an empty list after any failure. Most
    // getters here leave their outputs alone in that case.
    sequence.clear();
    const QString name = QStringLiteral("Get Antenna Sequence");
    QByteArray response;
    const int r = exchange(0x06, 0x02, QByteArray(), QStringLiteral("Get Antenna Sequence - Trying to get antenna sequence"),
                           name, name, {2, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    const int count = u8(response, 1);
    // The first check guaranteed only the status and the count. Three steps need 2 + 5 * 3 = 17
    // bytes, and a shorter answer is refused before the loop could read past its end. A count of 0
    // passes with just two bytes and gives an empty sequence.
    if (response.size() < 2 + 5 * count)
        return refuse(name + nokPayl, response, true);
    trace(1, QStringLiteral("Get Antenna Sequence - OK:"));
    for (int i = 0; i < count; ++i) {
        // Step i starts after the two header bytes, so the second step has its antenna at offset 7
        // and its time at offset 8.
        const int offset = 2 + 5 * i;
        const quint8 antenna = u8(response, offset);
        const quint32 time = u32(response, offset + 1);
        sequence.append(qMakePair(antenna, time));
        trace(1, QStringLiteral(" [%1] Antenna #%2 for %3ms").arg(i).arg(antenna).arg(time));
    }
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::setWorkingAntenna(quint8 antenna)
{
    const QString name = QStringLiteral("Set Working Antenna");
    QByteArray response;
    // The antenna number travels as a single byte and is not checked against getAntennaCount()
    // here.
    const int r = exchange(0x06, 0x03, QByteArray(1, char(antenna)),
                           QStringLiteral("Set Working Antenna - Trying to set antenna single to #")
                               + QString::number(antenna),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Set Working Antenna - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::getWorkingAntenna(quint8 &antenna)
{
    const QString name = QStringLiteral("Get Working Antenna");
    QByteArray response;
    // The minimum of 2 covers the status and the antenna number at offset 1.
    const int r = exchange(0x06, 0x04, QByteArray(), QStringLiteral("Get Working Antenna - Trying to get antenna sequence"),
                           name, name, {2, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    antenna = u8(response, 1);
    trace(1, QStringLiteral("Get Working Antenna - OK: ") + QString::number(antenna));
    return QkwoGlobal::OK;
}

// --- Other classes -------------------------------------------------------------------

int QkwoProtocolHandlerKWO::acknowledgeStatusBit(quint8 bit)
{
    const QString name = QStringLiteral("Acknowledge Status Bit");
    QByteArray response;
    // The number is sent as it is, with no shift into a mask here, and one call acknowledges one
    // value.
    const int r = exchange(0xF0, 0x01, QByteArray(1, char(bit)),
                           QStringLiteral("Acknowledge Status Bit - Trying to Acknowledge Status Bit ")
                               + QString::number(bit),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Acknowledge Status Bit - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::sendHeartBeat()
{
    // Traced at level 4 rather than 1, unlike the other commands. It neither pauses nor adds an
    // error line when sending fails, so the caller has to check the return code.
    return sendOnly(0x90, 0x01, QByteArray(), 4, QStringLiteral("Sending Heartbeat"), QStringLiteral("Heartbeat"),
                    false, false);
}
