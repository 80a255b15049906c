#ifndef QKWOTAGEVENT_H
#define QKWOTAGEVENT_H

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace QkwoGlobal {

// One tag observation exactly as the reader reported it. Each optional item
// is a presence flag and a value that means something only while the flag is set.
struct TagEvent
{
    QByteArray tagId;
    bool hasAntenna = false;
    quint8 antennaId = 0;
    bool hasRSSI = false;
    QByteArray rssi;
    bool hasFrequency = false;
    quint32 frequency = 0;
    bool hasMemory = false;
    quint8 memBank = 0;
    quint16 memAddr = 0;
    QByteArray memData;
    bool hasTrigger = false;
    quint8 trigger = 0;
    bool hasHandle = false;
    QByteArray handle;
    bool hasState = false;
    quint16 state = 0;
    bool hasBattery = false;
    quint8 battery = 0;
    bool hasPC = false;
    QByteArray pc;
    bool hasMessageId = false;
    quint8 messageId = 0;
    bool hasApplicationInfo = false;
    QByteArray applicationInfo;
    // When the report reached this computer: microseconds of the steady
    // clock (QkwoGlobal::steadyClockUs), taken when its frame was complete;
    // 0 for a record built by hand. Not part of the report, so not traced.
    qint64 arrivalUs = 0;

    // One-line description for trace lines; never shows the application info.
    QString toString() const;
};

} // namespace QkwoGlobal

Q_DECLARE_METATYPE(QkwoGlobal::TagEvent)

#endif // QKWOTAGEVENT_H
