/*
 * Builds the application's record from a raw one in a single pass, keeping no state between calls.
 * Presence flags are copied as they are, but a value is taken over only when its flag is set;
 * otherwise the field keeps its default, whatever the source held.
 */
#include "qkwotagreadevent.h"
#include "qkwoglobal.h"

namespace QkwoGlobal {

TagReadEvent toTagReadEvent(const TagEvent &event, int tagType, const TagReadConversion &conversion)
{
    TagReadEvent read;
    read.tagType = tagType;
    read.tagIdString = bytesToString(event.tagId);
    read.tagId = event.tagId;
    read.arrivalUs = event.arrivalUs;
    read.hasAntenna = event.hasAntenna;
    if (event.hasAntenna)
        read.antennaId = event.antennaId;
    read.hasRSSI = event.hasRSSI;
    // The hook gets the tag id too, so its result may depend on the tag. It is tested first
    // because calling an empty std::function throws std::bad_function_call.
    if (event.hasRSSI)
        read.rssi = conversion.rssi ? conversion.rssi(event.rssi, event.tagId) : event.rssi;
    read.hasFrequency = event.hasFrequency;
    if (event.hasFrequency)
        read.frequency = event.frequency;
    read.hasMemory = event.hasMemory;
    if (event.hasMemory) {
        read.memBank = event.memBank;
        read.memAddr = event.memAddr;
        read.memData = event.memData;
    }
    read.hasTrigger = event.hasTrigger;
    if (event.hasTrigger) {
        read.trigger = event.trigger;
        if (conversion.triggerName)
            read.triggerName = conversion.triggerName(event.trigger);
    }
    read.hasHandle = event.hasHandle;
    if (event.hasHandle)
        read.handle = event.handle;
    read.hasState = event.hasState;
    if (event.hasState) {
        read.state = event.state;
        // The raw number is kept beside the name, so it survives when no hook names it.
        if (conversion.stateName)
            read.stateName = conversion.stateName(event.state);
    }
    read.hasBattery = event.hasBattery;
    if (event.hasBattery)
        read.battery = event.battery;
    read.hasPC = event.hasPC;
    if (event.hasPC)
        read.pc = event.pc;
    read.hasMessageId = event.hasMessageId;
    if (event.hasMessageId)
        read.messageId = event.messageId;
    read.hasApplicationInfo = event.hasApplicationInfo;
    if (event.hasApplicationInfo)
        read.applicationInfo = event.applicationInfo;
    return read;
}

} // namespace QkwoGlobal
