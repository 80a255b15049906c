#ifndef QKWOSIMSTATUS_H
#define QKWOSIMSTATUS_H

#include <QtGlobal>

// Status bytes the simulated reader puts first in a status response. The host
// only tells 0 from the rest, apart from the pending marker of tag access and
// the tag errors 0xA0..0xA4 that the Tov family turns into its own result
// codes (it retries 0xA0 and 0xA3, so those are the passing troubles).
namespace QkwoSimStatus {

enum : quint8 {
    Ok = 0x00,
    ResultPending = 0x01,
    InvalidParameter = 0x02,
    NotSupported = 0x03,
    UnknownCommand = 0xFE,
    TagNotFound = 0xA0,
    TagMemoryOverrun = 0xA1,
    TagMemoryLocked = 0xA2,
    TagInsufficientPower = 0xA3,
    TagAccessDenied = 0xA4
};

} // namespace QkwoSimStatus

#endif // QKWOSIMSTATUS_H
