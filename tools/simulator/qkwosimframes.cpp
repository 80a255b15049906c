/*
 * Converts numbers to and from big-endian bytes and builds tag records and inventory answers from
 * them, without keeping any state. singleInventoryPayloads first drops the reports that cannot be
 * sent, so that the total it announces in every payload is final, then packs the rest in order.
 */
#include "qkwosimframes.h"

#include <QtEndian>

#include <algorithm>

namespace QkwoSimFrames {

QByteArray be16(quint16 value)
{
    char b[2];
    qToBigEndian(value, b);
    return QByteArray(b, 2);
}

QByteArray be24(quint32 value)
{
    // The top byte is cut off, so 0x00123456 becomes 12 34 56 and anything above 0xFFFFFF loses
    // its upper part.
    return be32(value).mid(1);
}

QByteArray be32(quint32 value)
{
    char b[4];
    qToBigEndian(value, b);
    return QByteArray(b, 4);
}

QByteArray be64(quint64 value)
{
    char b[8];
    qToBigEndian(value, b);
    return QByteArray(b, 8);
}

quint16 readBe16(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<quint16>(bytes.constData() + offset);
}

quint32 readBe24(const QByteArray &bytes, int offset)
{
    // The quint8 cast keeps a byte of 0x80 or more from being sign-extended into the upper bits.
    return (quint32(quint8(bytes.at(offset))) << 16) | readBe16(bytes, offset + 1);
}

quint32 readBe32(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

int stateCode(int state)
{
    switch (state) {
    case 0: return 0x00;
    case 1: return 0x10;
    case 2: return 0x01;
    default: return -1;
    }
}

QByteArray tagReport(const QByteArray &tagId, const QByteArray &rssi, quint8 antenna)
{
    QByteArray report;
    report.append(char(0x01));
    report.append(char(tagId.size()));
    report.append(tagId);
    if (!rssi.isEmpty()) {
        report.append(char(0x02));
        // The field is fixed at two bytes: a longer value is cut, a single byte gets a zero behind
        // it.
        report.append(rssi.left(2).leftJustified(2, '\0'));
    }
    report.append(char(0x05));
    report.append(char(antenna));
    return report;
}

QList<QByteArray> singleInventoryPayloads(const QList<QByteArray> &reports, int recordsPerFrame)
{
    // Status, total and count take 3 bytes, each record its length byte.
    QList<QByteArray> fitting;
    for (const QByteArray &report : reports) {
        // A report of more than 251 bytes fits no frame even alone; left in, it would stall the
        // packing loop with n at 0.
        if (3 + 1 + report.size() <= 255 && fitting.size() < 255)
            fitting.append(report);
    }
    const int perFrame = std::max(1, recordsPerFrame);
    QList<QByteArray> payloads;
    int next = 0;
    do {
        QByteArray records;
        int n = 0;
        // With 100-byte reports two records make 3 + 101 + 101 = 205 bytes and a third would make
        // 306, so the frame ends at two even if perFrame allows more.
        while (next < fitting.size() && n < perFrame && 3 + records.size() + 1 + fitting.at(next).size() <= 255) {
            records.append(char(fitting.at(next).size()));
            records.append(fitting.at(next));
            ++next;
            ++n;
        }
        QByteArray payload;
        payload.append(char(0x00));
        payload.append(char(fitting.size()));
        payload.append(char(n));
        payload.append(records);
        payloads.append(payload);
    } while (next < fitting.size());
    return payloads;
}

} // namespace QkwoSimFrames
