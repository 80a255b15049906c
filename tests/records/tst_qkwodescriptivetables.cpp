/*
 * Checks the functions that turn numeric codes into names and revision texts, and the chip tables
 * beside them. Qt Test runs the private slots in the order they are declared; a slot ending in
 * _data is not a test itself but fills the rows for the slot it is named after, which then runs
 * once per row. The tests share no state.
 */
#include "qkwodescriptivetables.h"

#include <QtTest>

using namespace QkwoGlobal;

class tst_QkwoDescriptiveTables : public QObject
{
    Q_OBJECT

private slots:
    void modelNames_data();
    void modelNames();
    void serialNumber();
    void hardwareRevision();
    void softwareRevision_data();
    void softwareRevision();
    void bootloaderRevision_data();
    void bootloaderRevision();
    void maps();
    void chipCatalogueRows_data();
    void chipCatalogueRows();
};

void tst_QkwoDescriptiveTables::modelNames_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "TOV KX1";
    QTest::newRow("2") << 2 << "TOV KX3";
    QTest::newRow("4") << 4 << "NUV KX2";
    // 7 and -1 have no name and give the fallback text, so the lookup must cope with negative
    // indexes too.
    QTest::newRow("7") << 7 << "Unknown";
    QTest::newRow("-1") << -1 << "Unknown";
}

void tst_QkwoDescriptiveTables::modelNames()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QCOMPARE(readerModelName(index), name);
}

void tst_QkwoDescriptiveTables::serialNumber()
{
    // Four bytes, highest first, each as two lower-case digits: 0x01, 0x23, 0xAB, 0x0C. Zero shows
    // that leading zeros stay.
    QCOMPARE(serialNumberText(0x0123AB0C), QStringLiteral("01-23-ab-0c"));
    QCOMPARE(serialNumberText(0), QStringLiteral("00-00-00-00"));
}

void tst_QkwoDescriptiveTables::hardwareRevision()
{
    QCOMPARE(hardwareRevisionText(5), QStringLiteral("Rev. 5"));
    // The largest value prints as unsigned, not as -1, and has no special text as the other two
    // revisions do.
    QCOMPARE(hardwareRevisionText(0xFFFFFFFF), QStringLiteral("Rev. 4294967295"));
}

void tst_QkwoDescriptiveTables::softwareRevision_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("kernel only") << quint32(0x0102) << "Kernel - v01.02";
    // Bit 15 selects the test prefix and is taken out of the digits: 0x8102 leaves 0x0102, shown
    // as v01.02.
    QTest::newRow("test build") << quint32(0x8102) << "Test - Kernel - v01.02";
    // A non-zero high word adds the application: 0x0102 gives v01.02, then the low word 0x0304
    // gives the kernel. In the next row the test bit still sits in the low word, 0x8304.
    QTest::newRow("with application") << quint32(0x01020304) << "Appl - v01.02 Kernel - v03.04";
    QTest::newRow("test with application") << quint32(0x01028304) << "Test - Appl - v01.02 Kernel - v03.04";
    // Each nibble is added to the character '0', so 0xA becomes ':' and 0xF becomes '?'.
    QTest::newRow("nibble above nine") << quint32(0x001A) << "Kernel - v00.1:";
    QTest::newRow("nibble fifteen") << quint32(0x00FF) << "Kernel - v00.??";
    // All ones must be recognised before decoding, since its bit 15 and high word would otherwise
    // read as a test build with an application.
    QTest::newRow("none installed") << quint32(0xFFFFFFFF) << "No software installed";
}

void tst_QkwoDescriptiveTables::softwareRevision()
{
    QFETCH(quint32, value);
    QFETCH(QString, text);
    QCOMPARE(softwareRevisionText(value), text);
}

void tst_QkwoDescriptiveTables::bootloaderRevision_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("high word hidden") << quint32(0x00010203) << "v02.03";
    // 0xA to 0xD become ':' to '='. Bit 15 is set in 0xABCD but adds no test prefix here; it stays
    // part of the first digit.
    QTest::newRow("letters as symbols") << quint32(0x0000ABCD) << "v:;.<=";
    QTest::newRow("none installed") << quint32(0xFFFFFFFF) << "No bootloader installed";
}

void tst_QkwoDescriptiveTables::bootloaderRevision()
{
    QFETCH(quint32, value);
    QFETCH(QString, text);
    QCOMPARE(bootloaderRevisionText(value), text);
}

void tst_QkwoDescriptiveTables::maps()
{
    QCOMPARE(memoryBankNames().value(0), QStringLiteral("Reserved"));
    QCOMPARE(memoryBankNames().value(3), QStringLiteral("User"));
    QCOMPARE(chipManufacturerNames().size(), 36);
    // The trailing space, and the tab in the entry for 34, belong to the stored names; trimming
    // the table breaks these checks.
    QCOMPARE(chipManufacturerNames().value(2), QStringLiteral("Texas Instruments "));
    QCOMPARE(chipManufacturerNames().value(34), QStringLiteral("Yangzhou Daoyuan Microelectronics Co. Ltd\t"));
    QCOMPARE(chipManufacturerNames().value(35), QStringLiteral("Gate Elektronik"));
    QVERIFY(chipCatalogue().value(QStringLiteral("Unknown")).isEmpty());
    QCOMPARE(chipCatalogue().value(QStringLiteral("Impinj")).size(), 7);
    QCOMPARE(chipCatalogue().value(QStringLiteral("EM Microelectronics")).size(), 2);
    QCOMPARE(specialChips().size(), 1);
    const SpecialChipRecord special = specialChips().value(0x36);
    QCOMPARE(special.manufacturer, QStringLiteral("Austria Microsystems"));
    QCOMPARE(special.model, QStringLiteral("SL900A"));
    QCOMPARE(special.number, quint32(1052));
}

void tst_QkwoDescriptiveTables::chipCatalogueRows_data()
{
    QTest::addColumn<QString>("maker");
    QTest::addColumn<int>("tidModel");
    QTest::addColumn<QString>("model");
    QTest::addColumn<quint32>("number");
    QTest::addColumn<int>("flag");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    // In these rows a flag of 0 comes with first and second both 0, while number can be 0 with
    // either flag.
    QTest::newRow("Monza 4QT") << "Impinj" << 0x105 << "Monza 4QT" << quint32(512) << 0 << 0 << 0;
    QTest::newRow("Monza 4E") << "Impinj" << 0x10C << "Monza 4E" << quint32(128) << 1 << 48 << 95;
    QTest::newRow("Monza") << "Impinj" << 0x050 << "Monza" << quint32(0) << 0 << 0 << 0;
    QTest::newRow("4325") << "EM Microelectronics" << 0x040 << "4325 Calibrated" << quint32(384) << 0 << 0 << 0;
    QTest::newRow("G2XL") << "NXP" << 0x004 << "UCODE EPC G2XL" << quint32(64) << 1 << 32 << 63;
    QTest::newRow("G2iL B06") << "NXP" << 0xB06 << "UCODE G2iL" << quint32(0) << 1 << 32 << 63;
    QTest::newRow("I2C 98C") << "NXP" << 0x98C << QString::fromUtf8("UCODE I²C") << quint32(416) << 1 << 48 << 95;
    QTest::newRow("DNA City") << "NXP" << 0xB12 << "UCODE DNA-City" << quint32(0) << 0 << 0 << 0;
    QTest::newRow("7xm+") << "NXP" << 0xD92 << "UCODE 7xm+" << quint32(2048) << 1 << 48 << 95;
    QTest::newRow("8m") << "NXP" << 0x994 << "UCODE 8m" << quint32(32) << 1 << 48 << 95;
}

void tst_QkwoDescriptiveTables::chipCatalogueRows()
{
    QFETCH(QString, maker);
    QFETCH(int, tidModel);
    QFETCH(QString, model);
    QFETCH(quint32, number);
    QFETCH(int, flag);
    QFETCH(int, first);
    QFETCH(int, second);
    // Checked first because value() returns a default record for a missing key; a missing maker
    // fails here too, as its empty map contains nothing.
    QVERIFY(chipCatalogue().value(maker).contains(tidModel));
    const ChipRecord chip = chipCatalogue().value(maker).value(tidModel);
    QCOMPARE(chip.model, model);
    QCOMPARE(chip.number, number);
    QCOMPARE(int(chip.flag), flag);
    QCOMPARE(int(chip.first), first);
    QCOMPARE(int(chip.second), second);
}

QTEST_GUILESS_MAIN(tst_QkwoDescriptiveTables)
#include "tst_qkwodescriptivetables.moc"
