#ifndef QKWOGLOBAL_H
#define QKWOGLOBAL_H

#include <QByteArray>
#include <QString>

// Codes and helpers shared by every layer of the reader library.
namespace QkwoGlobal {

// Tag type of a reader, stamped into every TagReadEvent it produces.
enum TagType {
    TAG_TOV_VARIANT9 = 0,
    TAG_GEN2 = 1,
    TAG_GEN2_MODE3 = 2,
    TAG_NUV = 5,
    TAG_NUV_DUNOX = 6,
    TAG_UNKNOWN = 7
};

// Kind of byte device under a protocol handler; the values are fixed.
enum DeviceType {
    SerialDevice = 0,
    TcpDevice = 1,
    LocalSocketDevice = 2,
    PipeDevice = 4,
    HidDevice = 5
};

// Result codes of every reader operation.
enum Result {
    OK = 0,
    NOK = 1,
    DeviceReleased = 2,
    NoResponse = 3,
    NotAvailable = 4,
    TagErrorA0 = 5,
    TagErrorA1 = 6,
    TagErrorA2 = 7,
    TagErrorA3 = 8,
    TagErrorA4 = 9
};

// Upper-case hex pairs joined by "-"; "<zero>" for an empty array.
QString bytesToString(const QByteArray &bytes);
// Microseconds of the system's steady clock: never steps, whatever happens
// to the time of day; the origin is arbitrary (the boot on Linux).
qint64 steadyClockUs();
// Inverse of bytesToString; ok is false (and the result empty) on the first
// part that is not a hexadecimal number.
QByteArray stringToBytes(const QString &text, bool &ok);
// Lower-case hex pairs without separators, as trace lines show bytes.
QString toHex(const QByteArray &bytes);

// Registers the tag records with the meta-type system under their qualified
// names. Runs during static initialisation; calling it again is harmless.
void registerMetaTypes();

} // namespace QkwoGlobal

#endif // QKWOGLOBAL_H
