/*
 * Finds out which reader sits on a device and builds the matching object. createReader() puts a
 * protocol handler on the device and asks for a 32-bit type through readReaderType(). The top byte
 * of that type picks the family and the low byte the variant within it. The family's create
 * function then hands the handler to the new reader; on the other paths the handler is deleted
 * here.
 */
#include "qkworeaderfactory.h"

#include "qkwokwonuvdirectmodereader.h"
#include "qkwokwonuvdunoxreader.h"
#include "qkwokwonuvreader.h"
#include "qkwokwoscanner.h"
#include "qkwokwotovhidkeyboardreader.h"
#include "qkwokwotovi2ctouartbridgereader.h"
#include "qkwokwotovmelkreader.h"
#include "qkwokwotovpelgroreader.h"
#include "qkwokwotovquarndiagreader.h"
#include "qkwokwotovreader.h"
#include "qkwokwotovtarnelreader.h"
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotracemodule.h"

namespace {
const QString ModuleName = QStringLiteral("QkwoReaderFactory");
constexpr int TraceLevel = 7;
// A reader that has just been opened may miss the first requests.
constexpr int ReaderTypeAttempts = 5;

// The two NUV family bytes don't overlap with those of isTovType(), so the order of the two tests
// in createReader() doesn't matter.
bool isNuvType(quint32 type)
{
    const quint32 top = type >> 24;
    return top == 0x01 || top == 0x02;
}

// Accepts the top bytes 0x80 to 0x83 and also 0xFF; 0x84 to 0xFE belong to no family and end in a
// null reader.
bool isTovType(quint32 type)
{
    const quint32 top = type >> 24;
    return (top >= 0x80 && top <= 0x83) || top == 0xFF;
}

// Stops at the first OK and otherwise returns the result of the last attempt. The type may be used
// only after OK.
int readReaderType(QkwoProtocolHandlerKWO *handler, quint32 &type)
{
    int result = QkwoGlobal::NOK;
    for (int attempt = 0; attempt < ReaderTypeAttempts && result != QkwoGlobal::OK; ++attempt)
        result = handler->getReaderType(type);
    return result;
}

// Variant numbers count per family: 3 is the direct mode reader here but falls to the general
// class in createTovReader(). An unlisted variant still gets a working family reader rather than
// null.
QkwoReaderInterface *createNuvReader(quint8 variant, QkwoProtocolHandlerKWO *handler, QObject *parent)
{
    switch (variant) {
    case 3:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo NUV direct mode reader"));
        return new QkwoKwoNuvDirectModeReader(handler, parent);
    case 5:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo NUV dunox reader"));
        return new QkwoKwoNuvDunoxReader(handler, parent);
    default:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo NUV object"));
        return new QkwoKwoNuvReader(handler, parent);
    }
}

QkwoReaderInterface *createTovReader(quint8 variant, QkwoProtocolHandlerKWO *handler, QObject *parent)
{
    switch (variant) {
    case 4:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo scanner object"));
        return new QkwoKwoScanner(handler, parent);
    case 16:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo TOV quarn diag reader object"));
        return new QkwoKwoTovQuarnDiagReader(handler, parent);
    case 17:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo TOV tarnel reader object"));
        return new QkwoKwoTovTarnelReader(handler, parent);
    case 18:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo TOV I²C to UART reader object"));
        return new QkwoKwoTovI2CtoUARTbridgeReader(handler, parent);
    case 20:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo HID Keyboard reader object"));
        return new QkwoKwoTovHidKeyboardReader(handler, parent);
    case 21:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo Pelgro reader object"));
        return new QkwoKwoTovPelgroReader(handler, parent);
    case 22:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo Melk reader object"));
        return new QkwoKwoTovMelkReader(handler, parent);
    // Variants without a class of their own, such as 5, end up here.
    default:
        Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo TOV object"));
        return new QkwoKwoTovReader(handler, parent);
    }
}
} // namespace

namespace QkwoReaderFactory {

QkwoReaderInterface *createReader(QIODevice *device, QkwoGlobal::DeviceType deviceType, QObject *parent)
{
    Qkwo::trace(ModuleName, TraceLevel, QStringLiteral("Creating a kwo protocol handler"));
    // The parent is only a first owner: the QkwoReaderInterface constructor makes the handler a
    // child of the reader.
    auto *handler = new QkwoProtocolHandlerKWO(device, deviceType, parent);
    quint32 type = 0;
    if (readReaderType(handler, type) != QkwoGlobal::OK) {
        Qkwo::warning(ModuleName, QStringLiteral("Could not get reader type"));
        delete handler;
        return nullptr;
    }
    Qkwo::trace(ModuleName, TraceLevel,
                QStringLiteral("Reader Type = ") + QStringLiteral("%1").arg(type, 8, 16, QLatin1Char('0')));
    // Type 0x81000011 has top byte 0x81, hence Tov, and low byte 0x11 = 17, hence the tarnel
    // reader. The two middle bytes play no part in the choice.
    const quint8 variant = quint8(type & 0xFF);
    if (isNuvType(type))
        return createNuvReader(variant, handler, parent);
    if (isTovType(type))
        return createTovReader(variant, handler, parent);
    // No reader has taken the handler over, so it must be deleted here or it would hold the device
    // until the parent goes.
    delete handler;
    return nullptr;
}

} // namespace QkwoReaderFactory
