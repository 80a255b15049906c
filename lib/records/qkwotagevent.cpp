/*
 * Turns one tag record into a single text line: the tag id in square brackets, then a
 * parenthesised group for each flag tested here that is set, in a fixed order. A group whose flag
 * is clear is left out entirely, so with none set the line is just the bracketed id.
 */
#include "qkwotagevent.h"
#include "qkwoglobal.h"

namespace QkwoGlobal {

QString TagEvent::toString() const
{
    QString s = QLatin1Char('[') + toHex(tagId) + QLatin1Char(']');
    if (hasRSSI)
        s += QLatin1String(" (RSSI:") + toHex(rssi) + QLatin1Char(')');
    if (hasMemory)
        s += QLatin1String(" (MEM: ") + QStringLiteral("%1, %2, ").arg(memBank).arg(memAddr) + toHex(memData)
             + QLatin1Char(')');
    if (hasTrigger)
        s += QLatin1String(" (TRIGGER: ") + QString::number(trigger) + QLatin1Char(')');
    if (hasAntenna)
        s += QLatin1String(" (ANTENNA: ") + QString::number(antennaId) + QLatin1Char(')');
    if (hasFrequency)
        s += QLatin1String(" (FREQUENCY: ") + QString::number(frequency) + QLatin1Char(')');
    if (hasHandle)
        s += QLatin1String(" (HANDLE: ") + toHex(handle) + QLatin1Char(')');
    // Padded to four hex digits, enough for any 16-bit state: 10 gives 000a.
    if (hasState)
        s += QLatin1String(" (STATE: ") + QStringLiteral("%1").arg(state, 4, 16, QLatin1Char('0'))
             + QLatin1Char(')');
    if (hasBattery)
        s += QLatin1String(" (BATTERY: ") + QString::number(battery) + QLatin1Char(')');
    if (hasPC)
        s += QLatin1String(" (PC: ") + toHex(pc) + QLatin1Char(')');
    if (hasMessageId)
        s += QLatin1String(" (MessageID: ") + QString::number(messageId) + QLatin1Char(')');
    return s;
}

} // namespace QkwoGlobal
