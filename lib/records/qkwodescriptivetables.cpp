#include "qkwodescriptivetables.h"

namespace QkwoGlobal {

QString readerModelName(int index)
{
    static const char *const names[] = {"TOV KX1", "TOV KX2", "TOV KX3", "NUV KX1", "NUV KX2"};
    if (index < 0 || index >= int(sizeof(names) / sizeof(names[0])))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(names[index]);
}

QString serialNumberText(quint32 value)
{
    auto byte = [value](int shift) { return QStringLiteral("%1").arg((value >> shift) & 0xFF, 2, 16, QLatin1Char('0')); };
    return QStringLiteral("%1-%2-%3-%4").arg(byte(24), byte(16), byte(8), byte(0));
}

QString hardwareRevisionText(quint32 value)
{
    return QStringLiteral("Rev. ") + QString::number(value);
}

namespace {

// Nibbles above 9 continue in the character table (":" to "?"), as the
// reader's own revision strings do; they are not letters.
QChar revisionDigit(quint32 value, int shift)
{
    return QChar(char16_t(0x30 + ((value >> shift) & 0x0F)));
}

QString versionDigits(quint32 value, int lowShift)
{
    QString s;
    s += revisionDigit(value, lowShift + 12);
    s += revisionDigit(value, lowShift + 8);
    s += QLatin1Char('.');
    s += revisionDigit(value, lowShift + 4);
    s += revisionDigit(value, lowShift);
    return s;
}

} // namespace

QString softwareRevisionText(quint32 value)
{
    if (value == 0xFFFFFFFFu)
        return QStringLiteral("No software installed");
    const bool test = value & 0x8000u;
    const quint32 digits = value & ~0x8000u;
    QString text;
    if (test)
        text += QLatin1String("Test - ");
    if (value > 0xFFFF)
        text += QLatin1String("Appl - v") + versionDigits(digits, 16) + QLatin1Char(' ');
    text += QLatin1String("Kernel - v") + versionDigits(digits, 0);
    return text;
}

QString bootloaderRevisionText(quint32 value)
{
    if (value == 0xFFFFFFFFu)
        return QStringLiteral("No bootloader installed");
    return QLatin1Char('v') + versionDigits(value, 0);
}

const QMap<int, QString> &memoryBankNames()
{
    static const QMap<int, QString> names{
        {0, QStringLiteral("Reserved")}, {1, QStringLiteral("EPC")}, {2, QStringLiteral("TID")}, {3, QStringLiteral("User")}};
    return names;
}

const QMap<int, QString> &chipManufacturerNames()
{
    static const QMap<int, QString> names{
        {0, QStringLiteral("Unknown")},
        {1, QStringLiteral("Impinj")},
        {2, QStringLiteral("Texas Instruments ")},
        {3, QStringLiteral("Alien Technology")},
        {4, QStringLiteral("Intelleflex")},
        {5, QStringLiteral("Atmel")},
        {6, QStringLiteral("NXP")},
        {7, QStringLiteral("ST Microelectronics")},
        {8, QStringLiteral("EP Microelectronics")},
        {9, QStringLiteral("Motorola")},
        {10, QStringLiteral("Sentech Snd Bhd")},
        {11, QStringLiteral("EM Microelectronics")},
        {12, QStringLiteral("Renesas Technology Corp.")},
        {13, QStringLiteral("Mstar")},
        {14, QStringLiteral("Tyco International")},
        {15, QStringLiteral("Quanray Electronics")},
        {16, QStringLiteral("Fujitsu")},
        {17, QStringLiteral("LSIS")},
        {18, QStringLiteral("CAEN RFID srl")},
        {19, QStringLiteral("Productivity Engineering Gesellschaft fuer IC Design mbH")},
        {20, QStringLiteral("Federal Electric Corp.")},
        {21, QStringLiteral("ON Semiconductor")},
        {22, QStringLiteral("Ramtron")},
        {23, QStringLiteral("Tego")},
        {24, QStringLiteral("Ceitec S.A.")},
        {25, QStringLiteral("CPA Wernher von Braun")},
        {26, QStringLiteral("TransCore")},
        {27, QStringLiteral("Nationz")},
        {28, QStringLiteral("Invengo")},
        {29, QStringLiteral("Kiloway")},
        {30, QStringLiteral("Longjing Microelectronics Co. Ltd.")},
        {31, QStringLiteral("Chipus Microelectronics")},
        {32, QStringLiteral("ORIDAO")},
        {33, QStringLiteral("Maintag")},
        {34, QStringLiteral("Yangzhou Daoyuan Microelectronics Co. Ltd\t")},
        {35, QStringLiteral("Gate Elektronik")},
    };
    return names;
}

namespace {

ChipRecord chip(const char *model, quint32 number = 0, quint16 flag = 0, quint16 first = 0, quint16 second = 0)
{
    return ChipRecord{QString::fromUtf8(model), number, flag, first, second};
}

QMap<QString, QMap<int, ChipRecord>> buildChipCatalogue()
{
    QMap<QString, QMap<int, ChipRecord>> catalogue;
    catalogue.insert(QStringLiteral("Unknown"), {});
    catalogue.insert(QStringLiteral("Impinj"), {
        {0x050, chip("Monza")},
        {0x093, chip("Monza 3")},
        {0x105, chip("Monza 4QT", 512, 0, 0, 0)},
        {0x104, chip("Monza 4U")},
        {0x10C, chip("Monza 4E", 128, 1, 48, 95)},
        {0x100, chip("Monza 4D", 16, 1, 48, 95)},
        {0x130, chip("Monza 5", 0, 1, 48, 95)},
    });
    catalogue.insert(QStringLiteral("EM Microelectronics"), {
        {0x044, chip("4325 Uncalibrated", 384, 0, 0, 0)},
        {0x040, chip("4325 Calibrated", 384, 0, 0, 0)},
    });
    catalogue.insert(QStringLiteral("NXP"), {
        {0x001, chip("UCODE EPC G2", 28, 0, 0, 0)},
        {0x003, chip("UCODE EPC G2XM", 64, 1, 32, 63)},
        {0x004, chip("UCODE EPC G2XL", 64, 1, 32, 63)},
        {0x805, chip("UCODE G2iL", 0, 1, 32, 63)},
        {0x806, chip("UCODE G2iL", 0, 1, 32, 63)},
        {0x906, chip("UCODE G2iL", 0, 1, 32, 63)},
        {0xB06, chip("UCODE G2iL", 0, 1, 32, 63)},
        {0x807, chip("UCODE G2iL+", 0, 1, 32, 63)},
        {0x907, chip("UCODE G2iL+", 0, 1, 32, 63)},
        {0xB07, chip("UCODE G2iL+", 0, 1, 32, 63)},
        {0x80A, chip("UCODE G2iM", 64, 1, 48, 95)},
        {0x80B, chip("UCODE G2iM+", 64, 1, 48, 95)},
        {0x80D, chip("UCODE I²C", 416, 1, 48, 95)},
        {0x88D, chip("UCODE I²C", 416, 1, 48, 95)},
        {0x98C, chip("UCODE I²C", 416, 1, 48, 95)},
        {0x810, chip("UCODE 7", 0, 1, 48, 95)},
        {0x811, chip("UCODE 7", 0, 1, 48, 95)},
        {0x891, chip("UCODE 7m", 32, 1, 48, 95)},
        {0x890, chip("UCODE 7m", 32, 1, 48, 95)},
        {0x892, chip("UCODE DNA")},
        {0xB12, chip("UCODE DNA-City")},
        {0xC12, chip("UCODE DNA Track")},
        {0xD12, chip("UCODE 7xm", 1024, 1, 48, 95)},
        {0xF12, chip("UCODE 7xm (2k)", 2048, 1, 48, 95)},
        {0xD92, chip("UCODE 7xm+", 2048, 1, 48, 95)},
        {0x894, chip("UCODE 8", 0, 1, 48, 95)},
        {0x994, chip("UCODE 8m", 32, 1, 48, 95)},
    });
    return catalogue;
}

} // namespace

const QMap<QString, QMap<int, ChipRecord>> &chipCatalogue()
{
    static const QMap<QString, QMap<int, ChipRecord>> catalogue = buildChipCatalogue();
    return catalogue;
}

const QMap<quint8, SpecialChipRecord> &specialChips()
{
    static const QMap<quint8, SpecialChipRecord> chips{
        {0x36, SpecialChipRecord{QStringLiteral("Austria Microsystems"), QStringLiteral("SL900A"), 1052, 0, 0, 0}}};
    return chips;
}

namespace {
// The tables exist from program start, as the rest of the library expects.
const bool tablesBuilt = (memoryBankNames(), chipManufacturerNames(), chipCatalogue(), specialChips(), true);
} // namespace

} // namespace QkwoGlobal
