#ifndef QKWOTAGREADEVENT_H
#define QKWOTAGREADEVENT_H

#include "qkwoglobal.h"
#include "qkwotagevent.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>

namespace QkwoGlobal {

// A tag observation as the application sees it: the reader's tag type, the
// printable id and the family's reading of RSSI, trigger and state.
struct TagReadEvent
{
    int tagType = TAG_UNKNOWN;
    QString tagIdString;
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
    int trigger = 0;
    QString triggerName;
    bool hasHandle = false;
    QByteArray handle;
    bool hasState = false;
    quint16 state = 0;
    QString stateName;
    bool hasBattery = false;
    quint8 battery = 0;
    bool hasPC = false;
    QByteArray pc;
    bool hasMessageId = false;
    quint8 messageId = 0;
    bool hasApplicationInfo = false;
    QByteArray applicationInfo;
    // Carried over from the TagEvent: steady-clock microseconds of arrival,
    // 0 when not stamped.
    qint64 arrivalUs = 0;
};

// The three interpretations a reader family supplies for the conversion.
struct TagReadConversion
{
    std::function<QByteArray(const QByteArray &rssi, const QByteArray &tagId)> rssi;
    std::function<QString(int trigger)> triggerName;
    std::function<QString(quint16 state)> stateName;
};

// TagEvent -> TagReadEvent with the reader's tag type and the family's hooks;
// a missing hook leaves the raw RSSI, respectively an empty name.
TagReadEvent toTagReadEvent(const TagEvent &event, int tagType, const TagReadConversion &conversion);

} // namespace QkwoGlobal

Q_DECLARE_METATYPE(QkwoGlobal::TagReadEvent)

#endif // QKWOTAGREADEVENT_H
