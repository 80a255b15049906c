#ifndef RESIDENTMEMORY_H
#define RESIDENTMEMORY_H

#include <QFile>

#include <cmath>

// Resident set size of this process in MB, from /proc/self/status; NaN
// where that cannot be read.
inline double residentMemoryMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nan("");
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return std::nan("");
}

#endif // RESIDENTMEMORY_H
