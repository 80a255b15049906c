/*
 * Cuts data into fixed-size HID reports and puts received reports back together.
 */
#include "qkwohidreport.h"

namespace QkwoHidReport {

QList<QByteArray> split(const QByteArray &data)
{
    QList<QByteArray> reports;
    // Rounds up: 130 bytes need (130 + 62) / 63 = 3 reports, carrying 63, 63 and 4.
    reports.reserve((data.size() + MaxDataPerReport - 1) / MaxDataPerReport);
    for (int offset = 0; offset < data.size(); offset += MaxDataPerReport) {
        const int n = qMin(int(MaxDataPerReport), data.size() - offset);
        QByteArray report(ReportSize, '\0');
        report[1] = char(n);
        memcpy(report.data() + 2, data.constData() + offset, size_t(n));
        reports.append(report);
    }
    return reports;
}

bool join(const QByteArray &reports, QByteArray &data)
{
    data.clear();
    if (reports.size() % ReportSize != 0)
        return false;
    for (int offset = 0; offset < reports.size(); offset += ReportSize) {
        // Read as uchar, since a count byte above 127 would be negative where char is signed and
        // would pass under the cap.
        const int n = qMin(int(uchar(reports.at(offset + 1))), int(MaxDataPerReport));
        data.append(reports.constData() + offset + 2, n);
    }
    return true;
}

} // namespace QkwoHidReport
