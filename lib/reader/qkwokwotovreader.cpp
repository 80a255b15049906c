/*
 * Supplies the settings, notification decoding, RSSI conversion and tag access of the Tov readers.
 * initFamilySettings() reads parameters from the reader, settles the tag type and announces what
 * is enabled. Tag operations turn the id text into bytes and then go one of two ways: reads,
 * writes and locks use a handler command under accessWithRetry(), while the custom commands
 * assemble their request byte by byte and make a single attempt through customCommand(). In
 * hand-built requests passwords are registered for masking before the request reaches the handler,
 * and that order must be kept.
 */
#include "qkwokwotovreader.h"

#include "qkwoglobal.h"
#include "qkwoprotocolhandlerkwo.h"

#include <QDataStream>
#include <QIODevice>
#include <QVariant>

using namespace QkwoGlobal;

namespace {
constexpr quint32 RevisionMask = 0x7FFF;
// Firmware from which the reader reports the frequency it reads on.
constexpr quint32 FrequencyReportingRevision = 0x109;
// Firmware from which the antenna-channel and RF-error notifications exist.
constexpr quint32 ExtraNotificationsRevision = 0x218;
// Counts the first try as well, so there are at most two repetitions.
constexpr int MaxTagAccessAttempts = 3;
constexpr quint8 As399xStatusBit = 16;
// Where a tag keeps its kill and access passwords.
constexpr quint8 ReservedBank = 0;

// A tag id on the wire of a custom tag command: length byte, then the id.
QByteArray tagIdField(const QByteArray &tagId)
{
    // The id E2 00 11 becomes 03 E2 00 11. The length has one byte, so an id must not exceed 255
    // bytes.
    return char(tagId.size()) + tagId;
}

// High byte first: address 0x0123 becomes 01 23.
QByteArray addressField(quint16 address)
{
    QByteArray bytes;
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    return bytes;
}

// Length byte, then the data; data for the reserved bank is a password and
// is masked in traces like one.
void appendData(QkwoProtocolHandlerKWO *handler, QByteArray &request, quint8 bank, const QByteArray &data)
{
    // Must happen before the request is sent, because the trace of the command would otherwise
    // show the new password.
    if (bank == ReservedBank)
        handler->maskInTraces(data);
    request += char(data.size());
    request += data;
}

// Results a repeated attempt cannot change: success, and the refusals that
// name a lasting condition of the tag.
bool isFinalTagResult(int result)
{
    // Plain NOK, TagErrorA0, TagErrorA3, a missing response and a released device are not final
    // and lead to another attempt.
    return result == OK || result == TagErrorA1 || result == TagErrorA2 || result == TagErrorA4;
}
} // namespace

QkwoKwoTovReader::QkwoKwoTovReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoReader(handler, parent)
{
    // The keys are bit numbers of the 64-bit status register. Bit 32 lies outside a 32-bit
    // integer, so a test needs a 64-bit shift.
    m_statusBitNames = {
        {0, QStringLiteral("AT91_SPURIOUS_BIT")},
        {4, QStringLiteral("EEPROM_STATUS_BIT")},
        {8, QStringLiteral("ANTENNA_TO_HIGH_RFP")},
        {16, QStringLiteral("AS399X_STATUS_BIT")},
        {17, QStringLiteral("AS399X_COM_ERROR_BIT")},
        {18, QStringLiteral("AS399X_SET_FREQUENCY_PROBLEM")},
        {19, QStringLiteral("AS399X_WRONG_FREQUENCY_PROBLEM")},
        {20, QStringLiteral("AS399X_ANTENNA_SET_PROBLEM")},
        {21, QStringLiteral("AS399X_ERROR_ON_INIT")},
        {32, QStringLiteral("GEN2_CRC_ERROR")},
    };
}

// The commands must go out here, because the base destructor sets the state to Offline. The
// inventory is stopped first so that the antenna is not switched off under it. Virtual calls made
// here reach this class's versions, not those of a subclass. A reader that is already offline is
// sent nothing.
QkwoKwoTovReader::~QkwoKwoTovReader()
{
    if (state() != Offline) {
        stopCyclicInventory();
        setAntennaPower(false);
    }
}

QStringList QkwoKwoTovReader::rssiChannelNames()
{
    // getRssiChildren() and the signal in initFamilySettings() both take the names from here, so
    // channel order and count agree for every listener.
    return {QStringLiteral("Channel Q"), QStringLiteral("Channel I")};
}

// --- Family settings ---------------------------------------------------------

int QkwoKwoTovReader::initFamilySettings()
{
    quint8 antennas = 0;
    // A failed query counts as one antenna, with which the antenna operations of QkwoKwoReader
    // send no command.
    m_antennaCount = mapResult(kwoHandler()->getAntennaCount(antennas)) == OK ? antennas : 1;

    QByteArray value;
    // A parameter that fails or has another size than one byte raises no signal, so listeners keep
    // what they knew.
    if (getParam(2, value) == OK && value.size() == 1)
        emit changedRssiEnable(value.at(0) == 1, 2, rssiChannelNames(), 0, 32);

    // The order of the cases matters. If parameter 0 cannot be read, the type is TAG_GEN2 even for
    // variant 9. If it can, variant 9 wins over the value, so type 0x80000009 gives
    // TAG_TOV_VARIANT9; for other variants the value 3 selects TAG_GEN2_MODE3.
    value.clear();
    if (getParam(0, value) != OK || value.size() != 1)
        m_tagType = TAG_GEN2;
    else if ((m_readerType & 0xFF) == 9)
        m_tagType = TAG_TOV_VARIANT9;
    else
        m_tagType = value.at(0) == 3 ? TAG_GEN2_MODE3 : TAG_GEN2;

    readFrequencyReporting();
    // The result is held back until the end, so an unreadable parameter does not keep the
    // notifications below from being activated.
    const int result = readParam12();
    // These are the two ids that notificationSlot() decodes for newer firmware. A test build such
    // as 0x8218 counts as 0x218 and gets them too.
    if ((m_softwareRevision & RevisionMask) >= ExtraNotificationsRevision) {
        activateNotification(4);
        activateNotification(6);
    }
    return result;
}

// Older firmware is announced as not reporting, without asking it. With newer firmware an
// unreadable parameter raises no signal at all.
void QkwoKwoTovReader::readFrequencyReporting()
{
    if ((m_softwareRevision & RevisionMask) < FrequencyReportingRevision) {
        emit changedReadFrequencyEnable(false);
        return;
    }
    QByteArray value;
    if (getParam(5, value) == OK && value.size() == 1)
        emit changedReadFrequencyEnable(value.at(0) == 1);
}

// Any failure, including a value that is not one byte long, leaves the cached value and its valid
// flag as they were.
int QkwoKwoTovReader::readParam12()
{
    QByteArray value;
    const int result = getParam(0x12, value);
    if (result != OK)
        return result;
    if (value.size() != 1)
        return NOK;
    m_cachedParam12 = quint8(value.at(0));
    m_cachedParam12Valid = true;
    return OK;
}

// --- Descriptive operations --------------------------------------------------

QkwoTagManipulatorInterface *QkwoKwoTovReader::getTagManipulator()
{
    // The reader is its own manipulator, so the pointer lives as long as the reader and must not
    // be deleted separately.
    return this;
}

// Appends one entry per channel to each list without clearing them, so the four lists stay
// parallel only if the caller passes them with equal lengths.
int QkwoKwoTovReader::getRssiChildren(QStringList &names, QList<int> &minimums, QList<int> &maximums,
                                      QStringList &units)
{
    for (const QString &name : rssiChannelNames()) {
        names.append(name);
        minimums.append(0);
        maximums.append(32);
        units.append(QStringLiteral("dB"));
    }
    return OK;
}

// The ids are those decoded in notificationSlot(); an unknown id gives a null string.
QString QkwoKwoTovReader::notificationName(uchar id)
{
    switch (id) {
    case 0:
        return QStringLiteral("Antenna Power");
    case 1:
        return QStringLiteral("Frequency");
    case 2:
        return QStringLiteral("Inventory End");
    case 3:
        return QStringLiteral("LBT RSSI Value");
    case 4:
        return QStringLiteral("Antenna channel changed");
    case 5:
        return QStringLiteral("RFP Value measured");
    case 6:
        return QStringLiteral("RFP Error");
    default:
        return QString();
    }
}

int QkwoKwoTovReader::applicationDataInfo(const QByteArray &data, DataInfo &info)
{
    info.insert(1, qMakePair(QStringLiteral("APPL-Data"), toHex(data)));
    return OK;
}

QStringList QkwoKwoTovReader::readerInfoStrings()
{
    return {QString::number(m_as3993ResetCount) + QStringLiteral(" resets of AS3993x")};
}

// --- Interrupts and conversion -------------------------------------------------

void QkwoKwoTovReader::notificationSlot(uchar id, const QByteArray &data)
{
    // The base traces the raw bytes first, so a notification whose length is rejected below still
    // appears in the trace.
    QkwoKwoReader::notificationSlot(id, data);
    // Reads bytes as unsigned, since a negative char would spread its sign into the upper bits
    // when shifted.
    const auto byteAt = [&data](int i) { return quint8(data.at(i)); };
    switch (id) {
    case 0:
        // Each case with a payload insists on its exact length and otherwise returns without a
        // signal; this also keeps byteAt() within bounds.
        if (data.size() != 1)
            return;
        // The trace shows the byte as signed, so FF appears as -1, while the signal merely tells
        // zero from nonzero.
        trace(0, QStringLiteral("Antenna power changed to ") + QString::number(qint8(byteAt(0))));
        emit notification(id, QVariant(byteAt(0) != 0));
        break;
    case 1: {
        if (data.size() != 3)
            return;
        // Three bytes, high byte first: 0D 37 FC gives 866300.
        const uint frequency = (uint(byteAt(0)) << 16) | (uint(byteAt(1)) << 8) | byteAt(2);
        trace(0, QStringLiteral("Frequency changed to ") + QString::number(frequency));
        emit notification(id, QVariant(frequency));
        break;
    }
    case 2:
        trace(0, QStringLiteral("Inventory round ended"));
        emit notification(id, QVariant(true));
        break;
    case 3:
        if (data.size() != 2)
            return;
        // The cast to qint16 restores the sign: FF C4 is 65476 as an unsigned number and -60 after
        // the cast.
        emit notification(id, QVariant(int(qint16((byteAt(0) << 8) | byteAt(1)))));
        break;
    case 4:
        if (data.size() != 1)
            return;
        emit notification(id, QVariant(int(byteAt(0))));
        break;
    case 5: {
        if (data.size() != 5)
            return;
        // Packs a qint8 and a big-endian qint32 into five bytes: 02 FF FF FF F6 stands for 2 and
        // -10. A receiver must read them back in the same order, types and byte order.
        QByteArray value;
        QDataStream out(&value, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::BigEndian);
        out << qint8(byteAt(0))
            << qint32((quint32(byteAt(1)) << 24) | (quint32(byteAt(2)) << 16) | (quint32(byteAt(3)) << 8) | byteAt(4));
        emit notification(id, QVariant(value));
        break;
    }
    case 6: {
        if (data.size() != 6)
            return;
        // As for id 5, with a bool in second place. It takes one byte and is normalized, so any
        // nonzero input is written as 1.
        QByteArray value;
        QDataStream out(&value, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::BigEndian);
        out << qint8(byteAt(0)) << bool(byteAt(1) != 0)
            << qint32((quint32(byteAt(2)) << 24) | (quint32(byteAt(3)) << 16) | (quint32(byteAt(4)) << 8) | byteAt(5));
        emit notification(id, QVariant(value));
        break;
    }
    default:
        break;
    }
}

void QkwoKwoTovReader::acknowledgeAS399xStatusBit()
{
    mapResult(kwoHandler()->acknowledgeStatusBit(As399xStatusBit));
}

// Both channels are reported; the stronger one, in units of 1/32 dB,
// becomes the displayed value (in hundredths, truncated to one byte).
QByteArray QkwoKwoTovReader::convertRssi(const QByteArray &, const QByteArray &rssi)
{
    // An answer that does not hold exactly two channel bytes gives an empty result, without a
    // displayed value.
    if (rssi.size() != 2)
        return QByteArray();
    const quint8 b0 = quint8(rssi.at(0));
    const quint8 b1 = quint8(rssi.at(1));
    const int strongest = qMax(b0, b1);
    // For the bytes 20 and 10 the stronger is 20, and 20 * 3.125 is 62.5, cut to 62. A byte of 81
    // still fits with 253; from 82 on the value passes 255 and only its low byte is kept.
    const int value = int(strongest * 0.03125 * 100);
    QByteArray converted;
    // The displayed value goes in front of the raw channels, so 14 0A becomes 3E 14 0A in hex.
    converted.append(char(value & 0xFF));
    converted.append(rssi);
    return converted;
}

QString QkwoKwoTovReader::triggerName(const QByteArray &, int)
{
    return QStringLiteral("Unknown");
}

QString QkwoKwoTovReader::stateName(const QByteArray &, quint16)
{
    return QStringLiteral("Unknown");
}

// --- Tag access ----------------------------------------------------------------

int QkwoKwoTovReader::accessWithRetry(const std::function<int()> &attempt)
{
    // Repeats at once, without a pause, until the result is final or the attempts are used up.
    // TagErrorA3 twice and then OK ends as OK on the third try, whereas TagErrorA1 ends after the
    // first. tagResult() is called inside the loop because the status byte it reads belongs to the
    // latest command.
    int protocolResult = OK;
    int result = OK;
    for (int attempts = 0; attempts < MaxTagAccessAttempts; ++attempts) {
        protocolResult = attempt();
        result = tagResult(protocolResult);
        if (isFinalTagResult(result))
            break;
    }
    // Only the last attempt moves the reader state; failures that a repetition has overcome leave
    // no mark on it.
    mapResult(protocolResult);
    return result;
}

void QkwoKwoTovReader::appendPassword(QByteArray &request, const QByteArray &password)
{
    kwoHandler()->maskInTraces(password);
    request += password;
}

// One attempt without repetition; result receives the answer bytes, which each caller takes apart
// in its own way.
int QkwoKwoTovReader::customCommand(quint8 commandId, const QByteArray &request, QByteArray &result)
{
    return tagAccess(kwoHandler()->customTagCommand(commandId, request, result));
}

int QkwoKwoTovReader::readMultipleFromTag(const QString &tagId, const QList<quint8> &banks,
                                          const QList<quint16> &addresses, const QList<QByteArray> &passwords,
                                          const QList<quint8> &counts, QList<QByteArray> &results)
{
    // Id text that cannot be converted gives NOK before any command is sent. The other operations
    // that take the id as text begin the same way.
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    // Capturing by reference is fine because every attempt has run before accessWithRetry()
    // returns.
    return accessWithRetry(
        [&] { return kwoHandler()->readMultipleFromTag(id, banks, addresses, passwords, counts, results); });
}

int QkwoKwoTovReader::readFromTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password,
                                  quint8 count, QByteArray &data)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    return accessWithRetry([&] { return kwoHandler()->readFromTag(id, bank, address, password, count, data); });
}

int QkwoKwoTovReader::writeToTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password,
                                 const QByteArray &data)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    return accessWithRetry([&] { return kwoHandler()->writeToTag(id, bank, address, password, data); });
}

QkwoReaderInterface *QkwoKwoTovReader::reader()
{
    return this;
}

int QkwoKwoTovReader::lockTag(const QString &tagId, quint8 mode, quint8 memory, const QByteArray &password)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    return accessWithRetry([&] { return kwoHandler()->lockTag(id, mode, memory, password); });
}

int QkwoKwoTovReader::killTag(const QString &tagId, const QByteArray &password)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    // Goes through tagAccess() and not accessWithRetry(), so a kill is attempted once per call.
    return tagAccess(kwoHandler()->killTag(id, 0, 0, password));
}

// The request is id field, bank, address, password, block size, then data with its length byte. A
// 12-byte id and 4 data bytes make 13 + 1 + 2 + 4 + 1 + 5 = 26 bytes.
int QkwoKwoTovReader::blockCommand(const QByteArray &tagId, quint8 bank, quint16 address,
                                   const QByteArray &password, quint8 blockSize, const QByteArray &data)
{
    // The password field has no length byte, so any other size would shift every field behind it.
    if (password.size() != 4)
        return NOK;
    QByteArray request = tagIdField(tagId);
    request += char(bank);
    request += addressField(address);
    appendPassword(request, password);
    request += char(blockSize);
    appendData(kwoHandler(), request, bank, data);
    QByteArray result;
    return customCommand(3, request, result);
}

// The handle is the first two bytes of the answer and stays untouched on failure. A shorter answer
// gives a shorter handle, which the operations with a handle refuse by their size check.
int QkwoKwoTovReader::getHandle(const QString &tagId, QByteArray &handle)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    QByteArray result;
    const int tagResult = customCommand(4, tagIdField(id), result);
    if (tagResult == OK)
        handle = result.left(2);
    return tagResult;
}

// The two handle bytes take the place of the id field and carry no length byte, hence the exact
// size check on them and on the password.
int QkwoKwoTovReader::readWithHandle(const QByteArray &handle, quint8 bank, quint16 address,
                                     const QByteArray &password, quint8 count, QByteArray &data)
{
    if (handle.size() != 2 || password.size() != 4)
        return NOK;
    QByteArray request = handle;
    request += char(bank);
    request += addressField(address);
    appendPassword(request, password);
    request += char(count);
    QByteArray result;
    // What the reserved bank holds is a password.
    if (bank == ReservedBank)
        kwoHandler()->beginSecretAnswer();
    const int tagResult = customCommand(5, request, result);
    // Stands before the result is examined so that the secret section is closed after a failure
    // too; left open, it would extend to later answers.
    if (bank == ReservedBank)
        kwoHandler()->endSecretAnswer();
    // The answer starts with its length: 04 11 22 33 44 yields 11 22 33 44. An empty answer yields
    // empty data, and mid() stops at the end if fewer bytes came than announced.
    if (tagResult == OK)
        data = result.mid(1, result.isEmpty() ? 0 : quint8(result.at(0)));
    return tagResult;
}

int QkwoKwoTovReader::writeWithHandle(const QByteArray &handle, quint8 bank, quint16 address,
                                      const QByteArray &password, const QByteArray &data)
{
    // Same fixed-size rule as in readWithHandle(); neither field could be delimited otherwise.
    if (handle.size() != 2 || password.size() != 4)
        return NOK;
    QByteArray request = handle;
    request += char(bank);
    request += addressField(address);
    appendPassword(request, password);
    appendData(kwoHandler(), request, bank, data);
    QByteArray result;
    return customCommand(6, request, result);
}

// Differs from writeWithHandle() in the command number and in the block size byte, which stands
// between the password and the data length.
int QkwoKwoTovReader::blockCommandWithHandle(const QByteArray &handle, quint8 bank, quint16 address,
                                             const QByteArray &password, quint8 blockSize, const QByteArray &data)
{
    if (handle.size() != 2 || password.size() != 4)
        return NOK;
    QByteArray request = handle;
    request += char(bank);
    request += addressField(address);
    appendPassword(request, password);
    request += char(blockSize);
    appendData(kwoHandler(), request, bank, data);
    QByteArray result;
    return customCommand(8, request, result);
}

int QkwoKwoTovReader::customCommandWithHandle(const QByteArray &command, const QByteArray &handle,
                                              const QByteArray &password, quint8 bitCount, const QByteArray &data,
                                              bool &flag, QByteArray &result)
{
    // Rounds bits up to whole bytes: 12 bits need 2 bytes, 0 bits need none. The sum is an int, so
    // even 255 bits do not overflow and give 32.
    const int dataBytes = (bitCount + 7) / 8;
    if (handle.size() != 2 || password.size() != 4 || data.size() != dataBytes) {
        trace(3, QStringLiteral("Custom Tag Command Handle - NOK - Data"));
        return NOK;
    }
    // The command bytes lead the request as given; handle, password, bit count and data follow.
    // The data has no length byte, since the bit count already fixes its size.
    QByteArray request = command;
    request += handle;
    appendPassword(request, password);
    request += char(bitCount);
    request += data;
    QByteArray answer;
    const int tagResult = customCommand(7, request, answer);
    if (tagResult == OK) {
        // The answer holds a flag byte, a length and the data: 01 02 AA BB sets the flag and
        // returns AA BB. With fewer than two bytes the result is empty. After a failure both
        // outputs keep their old values.
        flag = !answer.isEmpty() && answer.at(0) == 1;
        result = answer.size() < 2 ? QByteArray() : answer.mid(2, quint8(answer.at(1)));
    }
    return tagResult;
}

int QkwoKwoTovReader::customCommand1(const QString &tagId, const QByteArray &data)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    QByteArray result;
    // The data follows the id without a length byte of its own, so it must already have the layout
    // the command expects. The answer bytes are dropped and just the tag result is returned;
    // customCommand2() does the same under another number.
    return customCommand(1, tagIdField(id) + data, result);
}

int QkwoKwoTovReader::customCommand2(const QString &tagId, const QByteArray &data)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    QByteArray result;
    return customCommand(2, tagIdField(id) + data, result);
}

int QkwoKwoTovReader::customCommand3(const QString &tagId, quint8 code, const QByteArray &data)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    QByteArray request = tagIdField(id);
    request += QByteArray::fromHex("03007f");
    // The count covers the code as well as the data, but not the filler below. Code 05 with data
    // AA BB is sent as 03 05 AA BB 00; with three data bytes the count is 4 and nothing is filled
    // up.
    request += char(data.size() + 1);
    request += char(code);
    request += data;
    // Code and data travel in whole 16-bit words: an odd count is filled up.
    if (data.size() % 2 == 0)
        request += char(0);
    QByteArray result;
    return customCommand(3, request, result);
}
