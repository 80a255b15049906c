/*
 * Answers the host's configuration commands by reading or changing the settings object it is
 * given; it keeps no state of its own and sends nothing. The command class picks a handler and the
 * second byte the setting. A handler clears the known flag when it has no such code, which makes
 * answer() return false. The set handlers check the payload first and store afterwards, so a
 * refused command leaves the settings as they were.
 */
#include "qkwosimconfigcommands.h"
#include "qkwosimframes.h"
#include "qkwosimreadersettings.h"
#include "qkwosimstatus.h"

#include <algorithm>

using namespace QkwoSimFrames;

namespace {

QByteArray status(quint8 code)
{
    return QByteArray(1, char(code));
}

QByteArray ok()
{
    return status(QkwoSimStatus::Ok);
}

QByteArray invalid()
{
    return status(QkwoSimStatus::InvalidParameter);
}

} // namespace

// On false the response holds nothing of use, and the caller has to build its own. A known command
// with a bad payload still returns true, with the invalid-parameter status as its response.
bool QkwoSimConfigCommands::answer(QkwoSimReaderSettings &settings, quint8 command1, quint8 command2,
                                   const QByteArray &payload, QByteArray &response)
{
    bool known = true;
    switch (command1) {
    case 0x01: response = identification(settings, command2, known); break;
    case 0x02: response = rfSetting(settings, command1, command2, payload, known); break;
    case 0x03:
        response = rfSetting(settings, command1, command2, payload, known);
        if (!known) {
            // The RF handler has just cleared the flag, and control() only ever clears it, so it
            // must be set again or each control command would count as unknown.
            known = true;
            response = control(settings, command2, payload, known);
        }
        break;
    case 0x05: response = gpio(settings, command2, payload, known); break;
    case 0x06: response = antenna(settings, command2, payload, known); break;
    case 0x10:
        // The two codes differ only in direction: 0x01 switches a notification on, 0x02 switches
        // it off.
        if (command2 == 0x01 || command2 == 0x02)
            response = switchNotification(settings, command2 == 0x01, payload);
        else
            known = false;
        break;
    case 0xF0:
        if (command2 == 0x01)
            response = acknowledgeStatusBit(settings, payload);
        else
            known = false;
        break;
    default: known = false; break;
    }
    return known;
}

QByteArray QkwoSimConfigCommands::identification(const QkwoSimReaderSettings &s, quint8 command2, bool &known)
{
    // Plain answers without a status byte, except the antenna count.
    switch (command2) {
    case 0x01: return be32(s.readerId);
    case 0x02: return be32(s.readerType);
    case 0x03: return be32(s.hardwareRevision);
    case 0x04: return be32(s.softwareRevision);
    case 0x05: return be32(s.bootloaderRevision);
    case 0x06: return QByteArray(1, char(s.system));
    // A state without a code of its own gives a negative value, which is reported as 0.
    case 0x07: return QByteArray(1, char(std::max(0, stateCode(s.state))));
    case 0x08: return be64(s.statusRegister);
    case 0x10: return ok() + QByteArray(1, char(s.antennaCount));
    default: known = false; return QByteArray();
    }
}

QByteArray QkwoSimConfigCommands::rfSetting(QkwoSimReaderSettings &s, quint8 command1, quint8 command2,
                                            const QByteArray &payload, bool &known)
{
    // The set commands exist twice: class 0x03 codes 4..7 and class 0x02
    // codes 0x81..0x84; the host picks one set by the reader's firmware.
    const int code = command1 == 0x02 && command2 >= 0x81 && command2 <= 0x84 ? command2 - 0x81 + 4
                     : command1 == 0x03 && command2 >= 0x04 && command2 <= 0x07 ? command2
                                                                                 : -1;
    // The queries exist in class 0x02 only, so they are settled before the shared set codes. For a
    // set command such as 02 83 the code above is 0x83 - 0x81 + 4 = 6, the sensitivity.
    if (command1 == 0x02) {
        switch (command2) {
        case 0x01: return getAttenuation(s);
        case 0x02: return getFrequency(s);
        case 0x03: return getSensitivity(s);
        case 0x04: return getLbtParams(s);
        default: break;
        }
    }
    switch (code) {
    case 4: return setAttenuation(s, payload);
    case 5: return setFrequency(s, payload);
    case 6: return setSensitivity(s, payload);
    case 7: return setLbtParams(s, payload);
    default: known = false; return QByteArray();
    }
}

QByteArray QkwoSimConfigCommands::control(QkwoSimReaderSettings &s, quint8 command2, const QByteArray &payload,
                                          bool &known)
{
    switch (command2) {
    case 0x03:
        if (payload.size() != 1)
            return invalid();
        // Any value other than zero counts as on.
        s.antennaPower = payload.at(0) != 0;
        return ok();
    case 0x30: return setParam(s, payload);
    case 0x31: return getParam(s, payload);
    case 0x32: return setText(s.name, payload);
    case 0x33: return ok() + s.name.toLatin1();
    case 0x34: return setText(s.location, payload);
    case 0x35: return ok() + s.location.toLatin1();
    case 0xFC:
        // The rate is a 24-bit number, so 01 C2 00 stands for 115200. It is only stored; nothing
        // in this handler changes the speed of the channel.
        if (payload.size() != 3 || readBe24(payload, 0) == 0)
            return invalid();
        s.commBaudrate = readBe24(payload, 0);
        return ok();
    case 0xFD:
        if (payload.size() != 1)
            return invalid();
        s.commInterface = quint8(payload.at(0));
        return ok();
    case 0xFF:
        // The bootloader's answer is taken whole by the host; echo what came.
        return payload.isEmpty() ? ok() : payload;
    default: known = false; return QByteArray();
    }
}

QByteArray QkwoSimConfigCommands::gpio(QkwoSimReaderSettings &s, quint8 command2, const QByteArray &payload,
                                       bool &known)
{
    // Worked out before the switch because three commands need it. The queries ignore the payload,
    // whatever its size.
    const bool hasMask = payload.size() == 4;
    const quint32 mask = hasMask ? readBe32(payload, 0) : 0;
    // Only lines that can drive and are switched to output follow set/clear.
    const quint32 drivable = s.gpioMask & s.gpioOutputs & s.gpioDirection;
    switch (command2) {
    case 0x01: return be32(s.gpioMask) + be32(s.gpioOutputs) + be32(s.gpioInputs);
    case 0x02: return be32(s.gpioDirection);
    case 0x03:
        if (!hasMask)
            return invalid();
        // Bits for lines that do not exist are dropped without an error, so the host may read back
        // less than it sent.
        s.gpioDirection = mask & s.gpioMask;
        return ok();
    case 0x04: return be32(s.gpioValues);
    case 0x05:
        if (!hasMask)
            return invalid();
        s.gpioValues |= mask & drivable;
        return ok();
    case 0x06:
        if (!hasMask)
            return invalid();
        s.gpioValues &= ~(mask & drivable);
        return ok();
    default: known = false; return QByteArray();
    }
}

QByteArray QkwoSimConfigCommands::antenna(QkwoSimReaderSettings &s, quint8 command2, const QByteArray &payload,
                                          bool &known)
{
    switch (command2) {
    case 0x01: return setAntennaSequence(s, payload);
    case 0x02: return getAntennaSequence(s);
    case 0x03: return setWorkingAntenna(s, payload);
    case 0x04: return ok() + QByteArray(1, char(s.workingAntenna));
    default: known = false; return QByteArray();
    }
}

QByteArray QkwoSimConfigCommands::getAttenuation(const QkwoSimReaderSettings &s)
{
    // The limit comes first, then the current value.
    return ok() + be16(s.maxAttenuation) + be16(s.attenuation);
}

QByteArray QkwoSimConfigCommands::getFrequency(const QkwoSimReaderSettings &s)
{
    QByteArray r = ok();
    // Mode, limit and count take one byte each and are followed by three bytes per frequency. The
    // set command has no limit byte, so its list starts one byte earlier.
    r.append(char(s.frequencyMode));
    r.append(char(s.maxFrequencies));
    r.append(char(s.frequencies.size()));
    for (const quint32 f : s.frequencies)
        r.append(be24(f));
    return r;
}

QByteArray QkwoSimConfigCommands::getSensitivity(const QkwoSimReaderSettings &s)
{
    // The signed values travel as 16-bit two's complement, so -70 is sent as FF BA.
    return ok() + be16(quint16(s.maxSensitivity)) + be16(quint16(s.minSensitivity)) + be16(quint16(s.sensitivity));
}

QByteArray QkwoSimConfigCommands::getLbtParams(const QkwoSimReaderSettings &s)
{
    return ok() + be16(s.lbtListenTime) + be16(s.lbtIdleTime) + be16(s.lbtMaxAllocTime)
           + be16(quint16(s.lbtRssiThreshold));
}

QByteArray QkwoSimConfigCommands::setAttenuation(QkwoSimReaderSettings &s, const QByteArray &payload)
{
    // The limit itself is still allowed. A higher value is refused, not cut down as the
    // sensitivity is.
    if (payload.size() != 2 || readBe16(payload, 0) > s.maxAttenuation)
        return invalid();
    s.attenuation = readBe16(payload, 0);
    return ok();
}

QByteArray QkwoSimConfigCommands::setFrequency(QkwoSimReaderSettings &s, const QByteArray &payload)
{
    // The mode and the count have to be there before the count can be read.
    if (payload.size() < 2)
        return invalid();
    const int count = quint8(payload.at(1));
    // The size must match the count exactly: two frequencies take 2 + 3 * 2 = 8 bytes. This is
    // checked before the old list is cleared, so a bad command does not lose it.
    if (count == 0 || count > s.maxFrequencies || payload.size() != 2 + 3 * count)
        return invalid();
    s.frequencyMode = quint8(payload.at(0));
    s.frequencies.clear();
    for (int i = 0; i < count; ++i)
        s.frequencies.append(readBe24(payload, 2 + 3 * i));
    return ok();
}

QByteArray QkwoSimConfigCommands::setSensitivity(QkwoSimReaderSettings &s, const QByteArray &payload)
{
    if (payload.size() != 2)
        return invalid();
    // The reader sets what it can and says what that was.
    const qint16 target = qint16(readBe16(payload, 0));
    // With limits of -90 and -40, a request for -100 is stored as -90 and answered with ok and FF
    // A6. The minimum must not lie above the maximum, or the result of std::clamp is undefined.
    s.sensitivity = std::clamp(target, s.minSensitivity, s.maxSensitivity);
    return ok() + be16(quint16(s.sensitivity));
}

QByteArray QkwoSimConfigCommands::setLbtParams(QkwoSimReaderSettings &s, const QByteArray &payload)
{
    if (payload.size() != 8)
        return invalid();
    // Four 16-bit values in the order getLbtParams() returns them. Only the last is signed, and
    // none is checked against a range.
    s.lbtListenTime = readBe16(payload, 0);
    s.lbtIdleTime = readBe16(payload, 2);
    s.lbtMaxAllocTime = readBe16(payload, 4);
    s.lbtRssiThreshold = qint16(readBe16(payload, 6));
    return ok();
}

QByteArray QkwoSimConfigCommands::setParam(QkwoSimReaderSettings &s, const QByteArray &payload)
{
    // The short check protects the read of the length byte. 00 05 02 AA BB stores the value AA BB
    // under key 5; a length of 0 stores an empty value.
    if (payload.size() < 3 || payload.size() != 3 + quint8(payload.at(2)))
        return invalid();
    s.parameters.insert(readBe16(payload, 0), payload.mid(3));
    return ok();
}

QByteArray QkwoSimConfigCommands::getParam(const QkwoSimReaderSettings &s, const QByteArray &payload)
{
    if (payload.size() != 2)
        return invalid();
    // A key that was never stored is answered as an invalid parameter, which keeps it apart from a
    // stored empty value.
    const auto it = s.parameters.constFind(readBe16(payload, 0));
    if (it == s.parameters.constEnd())
        return invalid();
    // Status, the length of the value, the value.
    return ok() + QByteArray(1, char(it.value().size())) + it.value();
}

QByteArray QkwoSimConfigCommands::setText(QString &text, const QByteArray &payload)
{
    // The query puts a status byte in front of the text, so 254 characters fill a payload of 255
    // bytes.
    if (payload.size() > 254)
        return invalid();
    // Latin-1 maps each byte to one character, so the host reads back exactly the bytes it sent.
    text = QString::fromLatin1(payload);
    return ok();
}

QByteArray QkwoSimConfigCommands::setAntennaSequence(QkwoSimReaderSettings &s, const QByteArray &payload)
{
    if (payload.isEmpty())
        return invalid();
    const int count = quint8(payload.at(0));
    // One count byte and five bytes per step, so three steps take 16 bytes. An empty sequence is
    // refused.
    if (count == 0 || payload.size() != 1 + 5 * count)
        return invalid();
    // Collected aside and stored only when all steps are valid, so a bad antenna in the last step
    // leaves the old sequence whole.
    QList<QkwoSimAntennaStep> sequence;
    for (int i = 0; i < count; ++i) {
        // The steps start at offsets 1, 6, 11 and so on: the antenna first, then its 32-bit dwell
        // time.
        const int offset = 1 + 5 * i;
        const quint8 antenna = quint8(payload.at(offset));
        if (antenna < 1 || antenna > s.antennaCount)
            return invalid();
        sequence.append({antenna, readBe32(payload, offset + 1)});
    }
    s.antennaSequence = sequence;
    return ok();
}

QByteArray QkwoSimConfigCommands::getAntennaSequence(const QkwoSimReaderSettings &s)
{
    // 2 + 5n bytes must fit one frame: 50 steps at most.
    const int count = std::min(int(s.antennaSequence.size()), 50);
    QByteArray r = ok();
    // The limited count is written, not the stored one, so it always matches the steps that
    // follow.
    r.append(char(count));
    for (int i = 0; i < count; ++i) {
        r.append(char(s.antennaSequence.at(i).antenna));
        r.append(be32(s.antennaSequence.at(i).dwellMs));
    }
    return r;
}

QByteArray QkwoSimConfigCommands::setWorkingAntenna(QkwoSimReaderSettings &s, const QByteArray &payload)
{
    // Antennas are numbered from 1 up to and including the antenna count, so 0 is refused.
    if (payload.size() != 1 || quint8(payload.at(0)) < 1 || quint8(payload.at(0)) > s.antennaCount)
        return invalid();
    s.workingAntenna = quint8(payload.at(0));
    return ok();
}

QByteArray QkwoSimConfigCommands::acknowledgeStatusBit(QkwoSimReaderSettings &s, const QByteArray &payload)
{
    // The payload is a bit number, not a mask. Above 63 the shift below would be undefined for a
    // 64-bit value.
    if (payload.size() != 1 || quint8(payload.at(0)) > 63)
        return invalid();
    // Bit 3 turns 0C into 04. The 1 has to be 64 bits wide, or the bits of the upper half could
    // not be reached.
    s.statusRegister &= ~(quint64(1) << quint8(payload.at(0)));
    return ok();
}

// Switching on twice or switching off something that was not on changes nothing and is still
// answered with ok.
QByteArray QkwoSimConfigCommands::switchNotification(QkwoSimReaderSettings &s, bool on, const QByteArray &payload)
{
    if (payload.size() != 1)
        return invalid();
    if (on)
        s.notifications.insert(quint8(payload.at(0)));
    else
        s.notifications.remove(quint8(payload.at(0)));
    return ok();
}
