/*
 * Fits the general reader to the Nuv family. Construction sets the response timeout and the status
 * bit names; initFamilySettings then asks the device whether RSSI is on and announces the channel.
 * Tag operations go through the protocol handler, and tagAccess processes their result codes. The
 * remaining methods turn raw RSSI, trigger and state codes into values for display. One object
 * serves as both reader and tag manipulator, so those two getters return this.
 */
#include "qkwokwonuvreader.h"

#include "qkwoglobal.h"
#include "qkwoprotocolhandlerkwo.h"

using namespace QkwoGlobal;

namespace {
// Radio commands to active tags take far longer than the default allows.
constexpr int NuvResponseTimeoutMs = 5000;
// Both the announced channel range and the percentage in convertRssi use these limits, so the two
// stay in step.
constexpr int RssiFloor = -120;
constexpr int RssiCeiling = -30;
// Only KX2 readers know the state word of tags whose id starts with 1.
constexpr int KX2Model = 4;

// The byte is matched as a whole, not bit by bit: 0x01 is "SOS NOK" and 0x81 is "SOS OK", while
// 0x80 alone is "Unknown".
QString alarmStateName(quint8 lowByte)
{
    switch (lowByte) {
    case 0x00:
        return QStringLiteral("Idle");
    case 0x01:
        return QStringLiteral("SOS NOK");
    case 0x02:
        return QStringLiteral("FALL NOK");
    case 0x03:
        return QStringLiteral("OS NOK");
    case 0x81:
        return QStringLiteral("SOS OK");
    case 0x82:
        return QStringLiteral("FALL OK");
    case 0x83:
        return QStringLiteral("OS OK");
    case 0x84:
        return QStringLiteral("MISSING NOK");
    default:
        return QStringLiteral("Unknown");
    }
}

// Names come out in ascending bit order, and set bits without an entry, such as 11, are skipped:
// 0x0301 gives GSM and GPS. The low byte belongs to alarmStateName.
QStringList stateFlagNames(quint16 code)
{
    static const QList<QPair<int, QString>> flags = {
        {8, QStringLiteral("GSM")},     {9, QStringLiteral("GPS")},  {10, QStringLiteral("CHARGE")},
        {12, QStringLiteral("FIX")},    {13, QStringLiteral("ERR")}, {14, QStringLiteral("WDR")},
        {15, QStringLiteral("OUTDOOR")},
    };
    QStringList names;
    for (const auto &flag : flags) {
        if (code & (1u << flag.first))
            names.append(flag.second);
    }
    return names;
}
} // namespace

QkwoKwoNuvReader::QkwoKwoNuvReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoReader(handler, parent)
{
    // Set on the handler itself, which must therefore not be null.
    handler->setResponseTimeout(NuvResponseTimeoutMs);
    m_statusBitNames = {
        {0, QStringLiteral("AT91_SPURIOUS_BIT")},
        {4, QStringLiteral("EEPROM_STATUS_BIT")},
        {16, QStringLiteral("CC110X_STATUS_BIT")},
        {17, QStringLiteral("CC110X_RX_FRAME_BUFFER_OVRN")},
        {18, QStringLiteral("CC110X_TX_FRAME_BUFFER_OVRN")},
        {19, QStringLiteral("CC110X_ERROR_ON_INIT")},
    };
}

QkwoKwoNuvReader::~QkwoKwoNuvReader() = default;

QStringList QkwoKwoNuvReader::rssiChannelNames()
{
    return {QStringLiteral("RSSI")};
}

// Parameter 0 has to be exactly one byte, and only the value 1 means enabled. A failed read
// returns its own code and a wrong length NOK; neither emits the signal.
int QkwoKwoNuvReader::initFamilySettings()
{
    QByteArray value;
    const int result = getParam(0, value);
    if (result != OK)
        return result;
    if (value.size() != 1)
        return NOK;
    emit changedRssiEnable(value.at(0) == 1, 1, rssiChannelNames(), RssiFloor, RssiCeiling);
    return OK;
}

QkwoTagManipulatorInterface *QkwoKwoNuvReader::getTagManipulator()
{
    return this;
}

// Appends one entry to each list without clearing it, so the four stay parallel if they came in
// with equal lengths.
int QkwoKwoNuvReader::getRssiChildren(QStringList &names, QList<int> &minimums, QList<int> &maximums,
                                      QStringList &units)
{
    names.append(QStringLiteral("RSSI"));
    minimums.append(RssiFloor);
    maximums.append(RssiCeiling);
    units.append(QStringLiteral("dB"));
    return OK;
}

QString QkwoKwoNuvReader::notificationName(uchar)
{
    return QString();
}

int QkwoKwoNuvReader::applicationDataInfo(const QByteArray &, DataInfo &)
{
    return OK;
}

int QkwoKwoNuvReader::customCommand1(const QByteArray &tagId)
{
    QByteArray result;
    // The id travels behind a length byte: a 12-byte id is sent as 0x0C and then its bytes. The
    // handler's result bytes are dropped; the caller gets just the code.
    return tagAccess(kwoHandler()->customTagCommand(1, char(tagId.size()) + tagId, result));
}

int QkwoKwoNuvReader::readFromTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password,
                                  quint8 count, QByteArray &data)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    // An id text that does not parse ends here, before the handler is called.
    if (!ok)
        return NOK;
    return tagAccess(kwoHandler()->readFromTag(id, bank, address, password, count, data));
}

int QkwoKwoNuvReader::writeToTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password,
                                 const QByteArray &data)
{
    bool ok = false;
    const QByteArray id = stringToBytes(tagId, ok);
    if (!ok)
        return NOK;
    return tagAccess(kwoHandler()->writeToTag(id, bank, address, password, data));
}

QkwoReaderInterface *QkwoKwoNuvReader::reader()
{
    return this;
}

// The reader sends dBm as a signed byte pair; the displayed value is the
// share of the useful range from -120 to -30 in percent, then the dBm.
QByteArray QkwoKwoNuvReader::convertRssi(const QByteArray &, const QByteArray &rssi)
{
    if (rssi.size() < 2)
        return QByteArray();
    // Both bytes sign-extended before they are joined: a low byte of 0x80 or
    // more makes the high byte 0xFF, as the reader means it.
    const qint16 high = qint16(qint8(rssi.at(0)));
    const qint16 low = qint16(qint8(rssi.at(1)));
    // For the bytes 0xFF 0xB5, low is -75, or 0xFFB5, and the shifted high byte is 0xFF00; joined
    // they give -75 dBm.
    const qint16 dbm = qint16(quint16(quint16(high) << 8) | quint16(low));
    int percent = 0;
    // Clamping keeps the percentage within 0 to 100. In between, the fraction is cut off: -75
    // gives 45 / 90, so 50, and -119 gives 1.
    if (dbm <= RssiFloor)
        percent = 0;
    else if (dbm >= RssiCeiling)
        percent = 100;
    else
        percent = int(double(dbm - RssiFloor) / (RssiCeiling - RssiFloor) * 100);
    QByteArray converted;
    converted.append(char(percent & 0xFF));
    // One byte carries the dBm, to be read back as signed: -75 leaves as 0xB5.
    converted.append(char(dbm & 0xFF));
    return converted;
}

QString QkwoKwoNuvReader::triggerName(const QByteArray &, int code)
{
    return code == 1 ? QStringLiteral("Button") : QStringLiteral("Unknown");
}

QString QkwoKwoNuvReader::stateName(const QByteArray &tagId, quint16 code)
{
    // The id's first byte is compared with the number 1, not the character '1', and the empty
    // check must come before at(0). For a matching tag, code 0x0301 reads "SOS NOK - GSM,GPS".
    if (m_readerModel != KX2Model || tagId.isEmpty() || tagId.at(0) != 1)
        return QStringLiteral("Unknown");
    return alarmStateName(quint8(code & 0xFF)) + QStringLiteral(" - ") + stateFlagNames(code).join(QLatin1Char(','));
}
