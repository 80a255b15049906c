#ifndef QKWODESCRIPTIVETABLES_H
#define QKWODESCRIPTIVETABLES_H

#include <QMap>
#include <QString>

// Fixed texts and tables that turn a reader's raw numbers into readable form.
namespace QkwoGlobal {

struct ChipRecord
{
    QString model;
    quint32 number = 0;
    quint16 flag = 0;
    quint16 first = 0;
    quint16 second = 0;
};

struct SpecialChipRecord
{
    QString manufacturer;
    QString model;
    quint32 number = 0;
    quint16 first = 0;
    quint16 second = 0;
    quint16 third = 0;
};

QString readerModelName(int index);
QString serialNumberText(quint32 value);
QString hardwareRevisionText(quint32 value);
QString softwareRevisionText(quint32 value);
QString bootloaderRevisionText(quint32 value);

// Built once, on first use; nothing changes them afterwards.
const QMap<int, QString> &memoryBankNames();
const QMap<int, QString> &chipManufacturerNames();
// Manufacturer name -> TID model number -> chip.
const QMap<QString, QMap<int, ChipRecord>> &chipCatalogue();
// 8-bit manufacturer id -> chip.
const QMap<quint8, SpecialChipRecord> &specialChips();

} // namespace QkwoGlobal

#endif // QKWODESCRIPTIVETABLES_H
