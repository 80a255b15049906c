#ifndef QKWOTAGREPORT_H
#define QKWOTAGREPORT_H

#include "qkwotagevent.h"

#include <QByteArray>

// The reader's tag report: a sequence of fields, each introduced by a one-byte
// field tag, that fills one QkwoGlobal::TagEvent. Pure functions, shared by the
// cyclic-inventory interrupt and Single Inventory.
namespace QkwoTagReport {

enum FieldTag : quint8 {
    TagIdField = 0x01,
    RssiField = 0x02,
    MemoryField = 0x03,
    TriggerField = 0x04,
    AntennaField = 0x05,
    FrequencyField = 0x06,
    HandleField = 0x07,
    StateField = 0x08,
    BatteryField = 0x09,
    PcField = 0x0A,
    MessageIdField = 0x0B,
    ApplicationInfoField = 0x70
};

// Fills event (expected to start out default-constructed) and tells whether
// the report is valid: every announced tag id byte arrived. Bytes that are no
// field tag are skipped. Malformed fields end early instead of swallowing the
// rest of the report: a memory field of length 0 ends right after its length
// byte (like an empty tag id); a fixed-size field tag seen a second time ends
// the decoding there, the first value staying; a field cut off by the end of
// the payload keeps its flag false. Never reads outside [data, data + size).
bool decode(const char *data, int size, QkwoGlobal::TagEvent &event);
inline bool decode(const QByteArray &payload, QkwoGlobal::TagEvent &event)
{
    return decode(payload.constData(), payload.size(), event);
}

} // namespace QkwoTagReport

#endif // QKWOTAGREPORT_H
