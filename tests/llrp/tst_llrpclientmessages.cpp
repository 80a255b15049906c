/*
 * Checks the LLRP messages a client sends, in both directions. The table test compares each
 * encoder's output with bytes written out in hex and passes it through the frame check. The
 * read-back tests encode a structure, strip the header with bodyOf() and decode it into a second
 * structure that must match. The refusal tests give the decoders hand-made bodies without a header
 * and look for a telling word in the error. Together they keep an encoder and its decoder from
 * agreeing on a wrong layout, since the table fixes the bytes independently.
 */
#include "llrpclientmessages.h"
#include "llrpframe.h"

#include <QtTest>

using namespace LlrpClientMessages;

// The messages we send, byte for byte: a reader takes nothing else.
class TestLlrpClientMessages : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void readsBackReaderConfig();
    void readsBackRoSpec();
    void readsBackAntennaPowers();
    void readsBackAntennaConfigurationRequest();
    void refusesAShortTransmitter();
    void refusesAnAiSpecWithMoreAntennasThanBytes();
    void refusesAParameterLongerThanItsMessage();
};

// fromHex() skips the spaces, which only set the fields apart. A message starts with two bytes of
// type, four of length and four of id, and the length counts these ten as well: the first case has
// one byte of body, so its length is 0000000b, 11.
void TestLlrpClientMessages::encode_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("GET_READER_CAPABILITIES, everything")
        << getReaderCapabilities(1) << QByteArray::fromHex("0401 0000000b 00000001 00");
    ReaderConfig config;
    config.resetToFactoryDefault = true;
    config.keepaliveIntervalMs = 1000;
    config.reportEveryTags = 1;
    // The length 0x21 is 33: ten bytes of header, one of flags (80 asks for the reset), 13 for the
    // report parameter and 9 for the keepalive. The 13 include the six of the 00ee parameter
    // nested in it. The interval of 1000 ms is 000003e8.
    QTest::newRow("SET_READER_CONFIG: factory defaults, keepalive each second, antenna RSSI first seen")
        << setReaderConfig(4, config)
        << QByteArray::fromHex("0403 00000021 00000004 80"
                               "00ed000d 02 0001 00ee0006 1600"
                               "00dc0009 01 000003e8");
    // The same object is changed and used again, so a field not set here keeps its earlier value.
    // An interval of 0 does not drop the keepalive parameter: it is still written, with type 00
    // and a zero period, and the message stays 33 bytes long.
    config.resetToFactoryDefault = false;
    config.keepaliveIntervalMs = 0;
    config.reportEveryTags = 10;
    QTest::newRow("SET_READER_CONFIG: no reset, no keepalive, every ten tags")
        << setReaderConfig(5, config)
        << QByteArray::fromHex("0403 00000021 00000005 00"
                               "00ed000d 02 000a 00ee0006 1600"
                               "00dc0009 00 00000000");
    // Apart from the id, this uses the defaults of RoSpec. The lengths nest: the message's 0x4b,
    // 75, is ten bytes of header and the 0x41, 65, of the 00b1 parameter, which in turn counts 10
    // bytes of its own, then 18, 24 and 13 for the parameters inside.
    RoSpec roSpec;
    roSpec.roSpecId = 1;
    QTest::newRow("ADD_ROSPEC: immediate start, null stop, all antennas, every tag")
        << addRoSpec(6, roSpec)
        << QByteArray::fromHex("0414 0000004b 00000006"
                               "00b10041 00000001 00 00"
                               "00b20012 00b30005 01 00b60009 00 00000000"
                               "00b70018 0001 0000 00b80009 00 00000000 00ba0007 0001 01"
                               "00ed000d 02 0001 00ee0006 1600");
    // Four different bytes in the id show that the high byte goes first; an id of 1 would not
    // reveal two middle bytes swapped. The null start changes only the byte after 00b30005, from
    // 01 to 00.
    roSpec.roSpecId = 0x01020304;
    roSpec.start = StartNull;
    roSpec.antennaIds = {2};
    roSpec.reportEveryTags = 5;
    QTest::newRow("ADD_ROSPEC: null start, antenna 2, every five tags")
        << addRoSpec(7, roSpec)
        << QByteArray::fromHex("0414 0000004b 00000007"
                               "00b10041 01020304 00 00"
                               "00b20012 00b30005 00 00b60009 00 00000000"
                               "00b70018 0001 0002 00b80009 00 00000000 00ba0007 0001 01"
                               "00ed000d 02 0005 00ee0006 1600");
    roSpec.roSpecId = 1;
    roSpec.start = StartImmediate;
    // A second antenna adds two bytes, and each length around it must grow with it: 0018 to 001a,
    // 0041 to 0043 and 0000004b to 0000004d. The count before the ids becomes 0002.
    roSpec.antennaIds = {1, 3};
    roSpec.reportEveryTags = 1;
    QTest::newRow("ADD_ROSPEC: antennas 1 and 3")
        << addRoSpec(8, roSpec)
        << QByteArray::fromHex("0414 0000004d 00000008"
                               "00b10043 00000001 00 00"
                               "00b20012 00b30005 01 00b60009 00 00000000"
                               "00b7001a 0002 0001 0003 00b80009 00 00000000 00ba0007 0001 01"
                               "00ed000d 02 0001 00ee0006 1600");
    // An empty list is written as one antenna with id 0, not as a count of 0. The bytes expected
    // are the same as for the untouched default above.
    roSpec.antennaIds.clear();
    QTest::newRow("ADD_ROSPEC: no antenna named is every antenna")
        << addRoSpec(6, roSpec)
        << QByteArray::fromHex("0414 0000004b 00000006"
                               "00b10041 00000001 00 00"
                               "00b20012 00b30005 01 00b60009 00 00000000"
                               "00b70018 0001 0000 00b80009 00 00000000 00ba0007 0001 01"
                               "00ed000d 02 0001 00ee0006 1600");
    // Each antenna takes 16 bytes: four of type and length, two of id, and a nested parameter of
    // ten with hop table, channel and power index. Index 81 is 0x51 and 41 is 0x29. The first
    // antenna leaves hop table and channel at their defaults, which appear as 0001 0001. The
    // antennas come before the report and keepalive parameters.
    ReaderConfig powers;
    powers.resetToFactoryDefault = false;
    powers.keepaliveIntervalMs = 0;
    AntennaPower full;
    full.antennaId = 1;
    full.powerIndex = 81;
    AntennaPower lower;
    lower.antennaId = 3;
    lower.powerIndex = 41;
    lower.hopTableId = 2;
    lower.channelIndex = 7;
    powers.antennaPowers = {full, lower};
    QTest::newRow("SET_READER_CONFIG: antenna 1 at index 81, antenna 3 at 41 on hop table 2, channel 7")
        << setReaderConfig(5, powers)
        << QByteArray::fromHex("0403 00000041 00000005 00"
                               "00de0010 0001 00e0000a 0001 0001 0051"
                               "00de0010 0003 00e0000a 0002 0007 0029"
                               "00ed000d 02 0001 00ee0006 1600"
                               "00dc0009 00 00000000");
    // Without a second argument the antenna is 0, which stands for every antenna. The byte 03
    // narrows the request to the antennas' configuration; the read-back test below shows that
    // other values are refused.
    QTest::newRow("GET_READER_CONFIG: every antenna's configuration")
        << getAntennaConfiguration(9) << QByteArray::fromHex("0402 00000011 00000009 0000 03 0000 0000");
    QTest::newRow("GET_READER_CONFIG: antenna 2's configuration")
        << getAntennaConfiguration(10, 2) << QByteArray::fromHex("0402 00000011 0000000a 0002 03 0000 0000");
    QTest::newRow("DELETE_ROSPEC, all") << deleteRoSpec(2) << QByteArray::fromHex("0415 0000000e 00000002 00000000");
    QTest::newRow("ENABLE_ROSPEC") << enableRoSpec(3, 1) << QByteArray::fromHex("0418 0000000e 00000003 00000001");
    QTest::newRow("START_ROSPEC") << startRoSpec(8, 1) << QByteArray::fromHex("0416 0000000e 00000008 00000001");
    // The large id shows that all 32 bits are carried unsigned, next to an ROSpec id that stays 1.
    QTest::newRow("STOP_ROSPEC") << stopRoSpec(0xfffffffe, 1) << QByteArray::fromHex("0417 0000000e fffffffe 00000001");
    QTest::newRow("KEEPALIVE_ACK, with the keepalive's id")
        << keepaliveAck(0x1234) << QByteArray::fromHex("0448 0000000a 00001234");
    QTest::newRow("CLOSE_CONNECTION") << closeConnection(9) << QByteArray::fromHex("040e 0000000a 00000009");
}

void TestLlrpClientMessages::encode()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    // Compared as hex so that a failure prints readable digits rather than raw bytes. The frame
    // check afterwards confirms that the header's own fields are accepted, too.
    QCOMPARE(message.toHex(), expected.toHex());
    LlrpFrame::Header header;
    QString error;
    QVERIFY2(LlrpFrame::checkMessage(message, header, &error), qPrintable(error));
}

void TestLlrpClientMessages::readsBackReaderConfig()
{
    ReaderConfig config;
    config.resetToFactoryDefault = true;
    config.keepaliveIntervalMs = 2500;
    config.reportEveryTags = 3;
    ReaderConfig read;
    // Set to the opposite of what was sent, so that a decoder that leaves the flag alone cannot
    // pass by the default.
    read.resetToFactoryDefault = false;
    QString error;
    QVERIFY2(readSetReaderConfig(LlrpFrame::bodyOf(setReaderConfig(1, config)), read, &error), qPrintable(error));
    QVERIFY(read.resetToFactoryDefault);
    QCOMPARE(read.keepaliveIntervalMs, 2500u);
    QCOMPARE(read.reportEveryTags, quint16(3));
    // The content was not set in config, so this shows that the default survives encoding and
    // reading.
    QCOMPARE(read.content, LapContent);
}

void TestLlrpClientMessages::readsBackRoSpec()
{
    RoSpec roSpec;
    roSpec.roSpecId = 77;
    // Id, antenna and tag count each get a value of their own, so that fields read from the wrong
    // place would show. The start is left at its default.
    roSpec.antennaIds = {3};
    roSpec.reportEveryTags = 4;
    RoSpec read;
    QString error;
    QVERIFY2(readAddRoSpec(LlrpFrame::bodyOf(addRoSpec(1, roSpec)), read, &error), qPrintable(error));
    QCOMPARE(read.roSpecId, 77u);
    QCOMPARE(read.start, StartImmediate);
    QCOMPARE(read.antennaIds, QList<quint16>{3});
    QCOMPARE(read.reportEveryTags, quint16(4));
}

void TestLlrpClientMessages::readsBackAntennaPowers()
{
    ReaderConfig config;
    config.resetToFactoryDefault = false;
    AntennaPower one;
    one.antennaId = 2;
    // 300 is 0x012c and needs both bytes of the field, so an index cut to one byte would come back
    // as 44. The second entry covers antenna 0 and the default hop table and channel.
    one.powerIndex = 300;
    one.hopTableId = 4;
    one.channelIndex = 9;
    AntennaPower two;
    two.antennaId = 0;
    two.powerIndex = 1;
    config.antennaPowers = {one, two};
    ReaderConfig read;
    QString error;
    QVERIFY2(readSetReaderConfig(LlrpFrame::bodyOf(setReaderConfig(1, config)), read, &error), qPrintable(error));
    // Compares whole lists, so the number of entries and their order must be kept as well.
    QCOMPARE(read.antennaPowers, config.antennaPowers);
    QVERIFY(!read.resetToFactoryDefault);
}

void TestLlrpClientMessages::readsBackAntennaConfigurationRequest()
{
    // Starts at a value that is not in the message, so the 3 compared below must have been read.
    quint16 antenna = 99;
    QString error;
    QVERIFY2(readGetAntennaConfiguration(LlrpFrame::bodyOf(getAntennaConfiguration(1, 3)), antenna, &error),
             qPrintable(error));
    QCOMPARE(antenna, quint16(3));
    // Asking for everything (0) is not asking for the antennas' configuration.
    QVERIFY(!readGetAntennaConfiguration(QByteArray::fromHex("0000 00 0000 0000"), antenna, &error));
    QVERIFY2(error.contains(QLatin1String("data 0")), qPrintable(error));
    // The body ends after the request byte: three bytes where the encoder writes seven. The
    // request itself is the accepted 03, so the refusal is due to the length.
    QVERIFY(!readGetAntennaConfiguration(QByteArray::fromHex("0000 03"), antenna, &error));
}

void TestLlrpClientMessages::refusesAShortTransmitter()
{
    // An RFTransmitter of four bytes: no power index.
    ReaderConfig read;
    QString error;
    // The lengths are consistent: the outer 000e is 14, four bytes of head, two of antenna id and
    // the inner 8. The inner parameter is two short of the ten it needs, so the refusal has to
    // come from reading its fields, not from a length that runs past the end.
    QVERIFY(!readSetReaderConfig(QByteArray::fromHex("00 00de000e 0001 00e00008 0001 0001"), read, &error));
    QVERIFY2(error.contains(QLatin1String("RFTransmitter")), qPrintable(error));
}

void TestLlrpClientMessages::refusesAnAiSpecWithMoreAntennasThanBytes()
{
    // The antenna count says 65535; two bytes of ids follow.
    const QByteArray body = QByteArray::fromHex("00b10041 00000001 00 00"
                                                "00b20012 00b30005 01 00b60009 00 00000000"
                                                "00b70018 ffff 0000 00b80009 00 00000000 00ba0007 0001 01"
                                                "00ed000d 02 0001 00ee0006 1600");
    // 65535 ids would take 131070 bytes. The lengths are those of a valid message, so the count
    // must be held against the bytes present before any id is read.
    RoSpec read;
    QString error;
    QVERIFY(!readAddRoSpec(body, read, &error));
    QVERIFY2(error.contains(QLatin1String("65535 antennas")), qPrintable(error));
}

void TestLlrpClientMessages::refusesAParameterLongerThanItsMessage()
{
    ReaderConfig read;
    QString error;
    // The keepalive parameter claims 0x0100, 256 bytes, but only nine are there, its own head
    // included. The error must quote the claimed length.
    QVERIFY(!readSetReaderConfig(QByteArray::fromHex("80 00dc0100 01 000003e8"), read, &error));
    QVERIFY2(error.contains(QLatin1String("256 bytes long")), qPrintable(error));
}

// These tests handle bytes alone, so a main without a GUI application is enough and they run
// without a display.
QTEST_GUILESS_MAIN(TestLlrpClientMessages)
#include "tst_llrpclientmessages.moc"
