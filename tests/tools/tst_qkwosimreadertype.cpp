/*
 * Checks how a reader type given as text becomes a 32-bit number, which texts are refused, and
 * what follows from the number: the family and the default rssi bytes. Every test is a table of
 * rows with a short function that runs one row.
 */
#include "qkwosimreadertype.h"

#include <QtTest>

class tst_QkwoSimReaderType : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void refuses_data();
    void refuses();
    void families_data();
    void families();
};

void tst_QkwoSimReaderType::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("type");

    QTest::newRow("simulator") << "sim" << 0xFF000000u;
    QTest::newRow("tov kx1") << "tov-kx1" << 0x80000000u;
    // The model sets the top byte and the variant the lowest one: tov-kx2 stands for 0x82000000
    // and scanner for 4, together 0x82000004.
    QTest::newRow("tov kx2 scanner") << "tov-kx2:scanner" << 0x82000004u;
    QTest::newRow("tov kx3 melk") << "tov-kx3:melk" << 0x83000016u;
    QTest::newRow("sim tarnel") << "sim:tarnel" << 0xFF000011u;
    QTest::newRow("i2c bridge") << "tov-kx1:i2c-uart" << 0x80000012u;
    // A variant may be a number, decimal or with 0x: 19 is 0x13, so it ends up as 0x80000013.
    QTest::newRow("numeric variant") << "tov-kx1:19" << 0x80000013u;
    QTest::newRow("hex variant") << "tov-kx1:0x15" << 0x80000015u;
    QTest::newRow("nuv kx1 direct mode") << "nuv-kx1:direct-mode" << 0x01000003u;
    // Upper and lower case make no difference, in the model or in the variant.
    QTest::newRow("nuv kx2 dunox") << "NUV-KX2:Dunox" << 0x02000005u;
    QTest::newRow("whole number") << "0x81000004" << 0x81000004u;
    // A whole number is taken as it is, even if no model name stands for its top byte.
    QTest::newRow("unknown model by number") << "0x84000000" << 0x84000000u;
}

void tst_QkwoSimReaderType::parse()
{
    QFETCH(QString, text);
    QFETCH(quint32, type);
    quint32 got = 0;
    QString error;
    QVERIFY2(QkwoSimReaderType::parse(text, got, &error), qPrintable(error));
    QCOMPARE(got, type);
}

void tst_QkwoSimReaderType::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown model") << "tov-kx9";
    // Variant names belong to a family: dunox is accepted after nuv-kx2 above but not after a tov
    // model, and melk the other way round.
    QTest::newRow("nuv variant on tov") << "tov-kx1:dunox";
    QTest::newRow("tov variant on nuv") << "nuv-kx1:melk";
    // 256 needs nine bits and would spill out of the type's lowest byte.
    QTest::newRow("variant too big") << "sim:256";
    QTest::newRow("two variants") << "sim:4:5";
    QTest::newRow("empty") << "";
    QTest::newRow("number beyond 32 bits") << "0x100000000";
}

void tst_QkwoSimReaderType::refuses()
{
    QFETCH(QString, text);
    // The 7 is a marker: a refused text must leave the caller's value untouched and give a reason.
    quint32 type = 7;
    QString error;
    QVERIFY(!QkwoSimReaderType::parse(text, type, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(type, 7u);
}

void tst_QkwoSimReaderType::families_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<bool>("nuv");
    QTest::addColumn<bool>("tov");
    QTest::addColumn<QByteArray>("rssi");
    // The simulator's own type counts as Tov.
    QTest::newRow("sim") << 0xFF000000u << false << true << QByteArray::fromHex("0a14");
    QTest::newRow("tov") << 0x83000016u << false << true << QByteArray::fromHex("0a14");
    QTest::newRow("nuv") << 0x02000005u << true << false << QByteArray::fromHex("ffb5");
    // A type of neither family gets the same rssi bytes as Tov; only Nuv differs in this table.
    QTest::newRow("neither") << 0x7F000000u << false << false << QByteArray::fromHex("0a14");
}

void tst_QkwoSimReaderType::families()
{
    QFETCH(quint32, type);
    QFETCH(bool, nuv);
    QFETCH(bool, tov);
    QFETCH(QByteArray, rssi);
    QCOMPARE(QkwoSimReaderType::isNuv(type), nuv);
    QCOMPARE(QkwoSimReaderType::isTov(type), tov);
    QCOMPARE(QkwoSimReaderType::defaultRssi(type), rssi);
}

QTEST_GUILESS_MAIN(tst_QkwoSimReaderType)
#include "tst_qkwosimreadertype.moc"
