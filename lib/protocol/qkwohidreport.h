#ifndef QKWOHIDREPORT_H
#define QKWOHIDREPORT_H

#include <QByteArray>
#include <QList>

// HID report framing of the reader link, 65 bytes per report both ways:
//
//   byte 0          report number, always 0x00
//   byte 1          number n of data bytes in this report, 1..63
//   bytes 2..2+n-1  data
//   the rest        0x00 filler
namespace QkwoHidReport {

enum { ReportSize = 65, MaxDataPerReport = 63 };

// One report per chunk of at most 63 bytes, in order; none for no data.
QList<QByteArray> split(const QByteArray &data);
// The data bytes of a run of whole reports, concatenated. False (and data
// empty) when the size is no multiple of 65. A count byte above 63 is taken
// as 63 so that a broken report cannot reach into the next one.
bool join(const QByteArray &reports, QByteArray &data);

} // namespace QkwoHidReport

#endif // QKWOHIDREPORT_H
