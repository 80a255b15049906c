#ifndef QKWOSIMFRAMES_H
#define QKWOSIMFRAMES_H

#include <QByteArray>
#include <QList>

// Pure payload builders and readers of the reader side of the protocol.
namespace QkwoSimFrames {

// Command byte 2 of the interrupts the reader sends in class 0x90.
enum Interrupt : quint8 {
    InterruptClass = 0x90,
    HeartBeat = 0x01,
    CyclicInventory = 0x02,
    StateChanged = 0x03,
    StatusRegisterChanged = 0x04,
    BootUpFinished = 0x05,
    Notification = 0x06,
    ApplicationData = 0x07,
    OperationResult = 0x08,
    GpioValuesChanged = 0x09
};

QByteArray be16(quint16 value);
QByteArray be24(quint32 value);
QByteArray be32(quint32 value);
QByteArray be64(quint64 value);
// Callers check the size first.
quint16 readBe16(const QByteArray &bytes, int offset);
quint32 readBe24(const QByteArray &bytes, int offset);
quint32 readBe32(const QByteArray &bytes, int offset);

// Wire code of a reader state: 0 -> 0x00, 1 -> 0x10, 2 -> 0x01; -1 for others.
int stateCode(int state);

// Tag report as in a cyclic-inventory interrupt or a single-inventory record:
// id field, RSSI field (left out when rssi is empty), antenna field.
QByteArray tagReport(const QByteArray &tagId, const QByteArray &rssi, quint8 antenna);

// The answers of one single inventory: status 0, total, records in this
// frame, then each record behind its length byte. At most 255 reports are
// announced (the total is one byte) and no payload grows beyond 255 bytes; an
// empty list still gives the one answer 00 00 00. A report too long for any
// frame is left out of the count as well.
QList<QByteArray> singleInventoryPayloads(const QList<QByteArray> &reports, int recordsPerFrame);

} // namespace QkwoSimFrames

#endif // QKWOSIMFRAMES_H
