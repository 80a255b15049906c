/*
 * Turns application interrupts into typed signals: the first byte picks the kind, and a minimum
 * size per kind keeps the decoder's fixed offsets inside the data.
 */
#include "qkwokwonuvdirectmodereader.h"

namespace {
enum DirectMessageKind : quint8 { RadioFrame = 0, MacMessage = 1 };

// Runs during static initialization, so both types are registered by name before a queued
// connection has to copy them.
const bool metaTypesRegistered = [] {
    qRegisterMetaType<NUV_DIRECT_CC110X_MESSAGE>("NUV_DIRECT_CC110X_MESSAGE");
    qRegisterMetaType<NUV_DIRECT_MAC_MESSAGE>("NUV_DIRECT_MAC_MESSAGE");
    return true;
}();
} // namespace

QkwoKwoNuvDirectModeReader::QkwoKwoNuvDirectModeReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoNuvReader(handler, parent)
{
    Q_UNUSED(metaTypesRegistered)
}

bool QkwoKwoNuvDirectModeReader::filterApplicationInterrupt(const QByteArray &data)
{
    if (data.isEmpty())
        return false;
    const quint8 kind = quint8(data.at(0));
    if (kind == MacMessage && data.size() >= NUV_DIRECT_MAC_MESSAGE::MinimumSize)
        emit newMacMessage(NUV_DIRECT_MAC_MESSAGE::fromInterrupt(data));
    else if (kind == RadioFrame && data.size() >= NUV_DIRECT_CC110X_MESSAGE::MinimumSize)
        emit newCC110XMessage(NUV_DIRECT_CC110X_MESSAGE::fromInterrupt(data));
    // Decoded, unknown and too short interrupts all end here with the same answer.
    return false;
}
