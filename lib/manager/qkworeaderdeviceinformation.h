#ifndef QKWOREADERDEVICEINFORMATION_H
#define QKWOREADERDEVICEINFORMATION_H

#include "qkwoglobal.h"

#include <QMetaType>
#include <QSerialPortInfo>
#include <QString>
#include <QVariant>

// A device a reader could be attached to, as offered to a user.
struct QkwoReaderDeviceInformation
{
    QkwoGlobal::DeviceType type = QkwoGlobal::SerialDevice;
    // "description (port name)" for a serial port.
    QString displayName;
    // What the open operations take: the system location of a serial port,
    // the address text of a TCP reader.
    QString deviceName;
    // The QSerialPortInfo of a serial port; empty for other types.
    QVariant portInfo;
};

Q_DECLARE_METATYPE(QkwoReaderDeviceInformation)
Q_DECLARE_METATYPE(QSerialPortInfo)

#endif // QKWOREADERDEVICEINFORMATION_H
