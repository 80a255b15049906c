/*
 * Checks the reading and writing of the messages an LLRP reader sends to its client, against
 * binary frames spelled out in hex. A received frame goes through bodyOf(), which takes the
 * message header off, and then to the read function under test, whose result is compared with the
 * row's values; refused reports are handed over as bare bodies. Frames made by the write functions
 * are compared byte for byte or read back. Qt Test runs a slot once per row of its partner ending
 * in _data, and the tests share no state.
 */
#include "llrpframe.h"
#include "llrpreadermessages.h"

#include <QtTest>

using namespace LlrpReaderMessages;

Q_DECLARE_METATYPE(QList<LlrpReaderMessages::TagReport>)
Q_DECLARE_METATYPE(QList<LlrpClientMessages::AntennaPower>)

namespace {

// Microseconds since 1970; in the frames below this number is 00060a24181e4000.
const quint64 Utc = 1700000000000000ull;

// Builds an expected tag. A negative antenna, an RSSI of 0 or a time of 0 stands for a field the
// report did not carry and leaves its flag false, so tag(epc, -1, 0, 0) has nothing but its EPC. A
// reported RSSI or time that really is 0 cannot be expressed this way.
TagReport tag(const char *epcHex, int antenna, int rssi, quint64 firstSeen)
{
    TagReport t;
    t.epc = QByteArray::fromHex(epcHex);
    t.hasAntenna = antenna >= 0;
    // A bare cast would turn the -1 of an absent antenna into 65535, and accessReport() compares
    // antennaId even when the flag is false.
    t.antennaId = quint16(qMax(antenna, 0));
    t.hasPeakRssi = rssi != 0;
    t.peakRssi = qint8(rssi);
    t.hasFirstSeenUtc = firstSeen != 0;
    t.firstSeenUtcMicroseconds = firstSeen;
    return t;
}

// Takes the message header off a frame. QVERIFY cannot stand here, as it returns without a value,
// so a header that does not check out is merely warned about and the body passed on; the read that
// follows has to fail the test.
QByteArray bodyOf(const QByteArray &message)
{
    LlrpFrame::Header header;
    QString error;
    if (!LlrpFrame::checkMessage(message, header, &error))
        qWarning("%s", qPrintable(error));
    return LlrpFrame::bodyOf(message);
}

} // namespace

// What readers send, as hex frames: each must come out as the reader meant
// it, and none that does not hold together may come out as anything.
class TestLlrpReaderMessages : public QObject
{
    Q_OBJECT

private slots:
    void readerEvent_data();
    void readerEvent();
    void status_data();
    void status();
    void capabilities();
    void writtenCapabilitiesHoldWhatStrictClientsRequire();
    void antennaConfiguration_data();
    void antennaConfiguration();
    void accessReport_data();
    void accessReport();
    void refusedReports_data();
    void refusedReports();
    void writesWhatItReads_data();
    void writesWhatItReads();
};

// Message lengths include the 10-byte header, parameter lengths their own 4 bytes: 0x20 is 32,
// made of 10 and the event data's 22 (0x16), which are 4 of header, 12 of timestamp and 6 of
// connection attempt. fromHex() skips the blanks.
void TestLlrpReaderMessages::readerEvent_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("hasAttempt");
    QTest::addColumn<int>("status");
    QTest::addColumn<quint64>("utc");

    QTest::newRow("connection accepted")
        << QByteArray::fromHex("043f00000020 00000000 00f60016 0080000c 00060a24181e4000 01000006 0000")
        << true << 0 << Utc;
    QTest::newRow("another client is connected")
        << QByteArray::fromHex("043f00000020 00000000 00f60016 0080000c 00060a24181e4000 01000006 0002")
        << true << 2 << Utc;
    // One Custom parameter (03ff) stands before the event data and one inside it, ahead of the
    // timestamp, so stepping over by length has to work at both levels.
    QTest::newRow("vendor Custom parameters around and inside the data are stepped over")
        << QByteArray::fromHex("043f0000003c 00000000 03ff000e 0000651a 00000007 0102"
                               "00f60024 03ff000e 0000651a 00000007 0102 0080000c 00060a24181e4000 01000006 0000")
        << true << 0 << Utc;
    // The close event (0101) is a bare header without a status; the 0 expected is what
    // connectionStatus holds when no attempt was read.
    QTest::newRow("a connection closing")
        << QByteArray::fromHex("043f0000001e 00000000 00f60014 0080000c 00060a24181e4000 01010004")
        << false << 0 << Utc;
}

void TestLlrpReaderMessages::readerEvent()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, hasAttempt);
    QFETCH(int, status);
    QFETCH(quint64, utc);
    ReaderEvent event;
    QString error;
    QVERIFY2(readReaderEvent(bodyOf(message), event, &error), qPrintable(error));
    QCOMPARE(event.hasConnectionAttempt, hasAttempt);
    QCOMPARE(int(event.connectionStatus), status);
    QVERIFY(event.hasUtc);
    QCOMPARE(event.utcMicroseconds, utc);
    QCOMPARE(event.connectionClosed, !hasAttempt);
}

void TestLlrpReaderMessages::status_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("SET_READER_CONFIG_RESPONSE, success")
        << QByteArray::fromHex("040d00000012 00000004 011f0008 0000 0000") << true << 0 << QStringLiteral("success");
    // The status parameter's 16 bytes (0x10) are 4 of header, 2 of code (0065 is 101), 2 of text
    // length and 8 of text. The reader's words are put after the code's meaning and a colon.
    QTest::newRow("ADD_ROSPEC_RESPONSE, a field in error, with the reader's words")
        << QByteArray::fromHex("041e0000001a 00000006 011f0010 0065 0008 524f537065634944") << true << 101
        << QStringLiteral("the reader found a field of the message in error: ROSpecID");
    QTest::newRow("ERROR_MESSAGE, message not supported")
        << QByteArray::fromHex("046400000014 00000007 011f000a 006d 0002 6e6f") << true << 109
        << QStringLiteral("the reader does not support this message: no");
    QTest::newRow("a code without a name")
        << QByteArray::fromHex("040d00000012 00000004 011f0008 0309 0000") << true << 777 << QStringLiteral("status 777");
    // The text claims 65535 bytes (ffff) where 2 are left, so the read has to fail instead of
    // running past the parameter.
    QTest::newRow("a description longer than its parameter")
        << QByteArray::fromHex("040d00000014 00000010 011f000a 0000 ffff 6162") << false << 0 << QString();
    // A response that states no status must not pass for a success.
    QTest::newRow("no LLRPStatus at all")
        << QByteArray::fromHex("040d0000000e 00000004 03ff0004") << false << 0 << QString();
}

void TestLlrpReaderMessages::status()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, readable);
    QFETCH(int, code);
    QFETCH(QString, text);
    Status s;
    QString error;
    QCOMPARE(readStatusResponse(bodyOf(message), s, &error), readable);
    if (!readable) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(int(s.code), code);
    // Code 0 alone is success; 777, which has no name, is a failure like the named codes.
    QCOMPARE(s.ok(), code == 0);
    QCOMPARE(s.text(), text);
}

// The general capabilities (0089) hold 0004 antennas, flags of which 4000 is the UTC clock,
// manufacturer 0000651a (25882), model 000007d1 (2001) and 0005 bytes of firmware text: with the
// header 4 + 2 + 2 + 4 + 4 + 2 + 5, or 23 bytes (0x17).
void TestLlrpReaderMessages::capabilities()
{
    // General device capabilities (4 antennas, UTC clock, firmware 1.2.3),
    // LLRP capabilities we do not read, and a power table of two entries.
    const QByteArray message = QByteArray::fromHex(
        "040b00000051 00000001 011f0008 0000 0000"
        "00890017 0004 4000 0000651a 000007d1 0005 312e322e33"
        "008e000c 0000000000000000"
        "008f001c 0114 0002 00900014 00910008 0001 03e8 00910008 0002 0bb8");
    Capabilities caps;
    QString error;
    QVERIFY2(readCapabilities(bodyOf(message), caps, &error), qPrintable(error));
    QVERIFY(caps.status.ok());
    QCOMPARE(int(caps.antennaCount), 4);
    QVERIFY(caps.hasUtcClock);
    QCOMPARE(caps.manufacturer, 25882u);
    QCOMPARE(caps.model, 2001u);
    QCOMPARE(caps.firmware, QStringLiteral("1.2.3"));
    QCOMPARE(caps.powerTable.size(), 2);
    // The table lies two levels down, in 0090 inside 008f. Each entry is an index and a signed
    // power: 0002 0bb8 gives 2 and 3000.
    QCOMPARE(caps.powerTable.at(0).first, quint16(1));
    QCOMPARE(caps.powerTable.at(0).second, qint16(1000));
    QCOMPARE(caps.powerTable.at(1).second, qint16(3000));
}

// Reads the written capabilities back, then walks the raw parameters as well, because the values
// read back say nothing of the other children the response has to hold.
void TestLlrpReaderMessages::writtenCapabilitiesHoldWhatStrictClientsRequire()
{
    Capabilities caps;
    caps.antennaCount = 3;
    caps.hasUtcClock = true;
    caps.manufacturer = 7;
    caps.model = 9;
    caps.firmware = QStringLiteral("x");
    caps.powerTable = {{1, 1000}, {2, 2000}};
    const QByteArray message = capabilitiesResponse(4, caps);
    Capabilities read;
    QString error;
    QVERIFY2(readCapabilities(bodyOf(message), read, &error), qPrintable(error));
    QCOMPARE(int(read.antennaCount), 3);
    QCOMPARE(read.powerTable, caps.powerTable);
    QCOMPARE(read.firmware, QStringLiteral("x"));

    // The children, by type, of the first parameter of a type in a list.
    const auto childTypes = [](const QByteArray &bytes, int offset, quint16 type, int fieldBytes) {
        // fieldBytes is the size of the fixed fields ahead of the children; with a wrong size,
        // field bytes would be read as parameter headers. The result is empty when no parameter of
        // the type is found.
        QList<LlrpFrame::Parameter> list;
        QList<int> types;
        LlrpFrame::readParameters(bytes, offset, list, nullptr);
        for (const LlrpFrame::Parameter &p : qAsConst(list)) {
            if (p.type != type)
                continue;
            QList<LlrpFrame::Parameter> children;
            LlrpFrame::readParameters(p.body, fieldBytes, children, nullptr);
            for (const LlrpFrame::Parameter &c : qAsConst(children))
                types << c.type;
            break;
        }
        return types;
    };
    const QByteArray body = bodyOf(message);
    // Firmware "x": fourteen bytes of fields and one of text.
    const QList<int> general = childTypes(body, 0, LlrpFrame::GeneralDeviceCapabilitiesParam, 15);
    QCOMPARE(general.count(LlrpFrame::ReceiveSensitivityTableEntryParam), 1);
    QCOMPARE(general.count(LlrpFrame::GpioCapabilitiesParam), 1);
    // One entry for each of the 3 antennas, while the sensitivity and GPIO entries are expected
    // although caps sets nothing for them.
    QCOMPARE(general.count(LlrpFrame::PerAntennaAirProtocolParam), 3);
    QVERIFY(!childTypes(body, 0, LlrpFrame::LlrpStatusParam, 0).size());
    QList<LlrpFrame::Parameter> top;
    QVERIFY(LlrpFrame::readParameters(body, 0, top, nullptr));
    // childTypes() searches one level, so the regulatory body is fetched first; the band inside it
    // starts at 4, past the regulatory fields.
    QByteArray regulatory;
    for (const LlrpFrame::Parameter &p : qAsConst(top)) {
        if (p.type == LlrpFrame::RegulatoryCapabilitiesParam)
            regulatory = p.body;
    }
    const QList<int> band = childTypes(regulatory, 4, LlrpFrame::UhfBandCapabilitiesParam, 0);
    QCOMPARE(band.count(LlrpFrame::TransmitPowerLevelTableEntryParam), 2);
    QCOMPARE(band.count(LlrpFrame::FrequencyInformationParam), 1);
    QCOMPARE(band.count(LlrpFrame::C1G2UhfRfModeTableParam), 1);
}

void TestLlrpReaderMessages::antennaConfiguration_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<LlrpClientMessages::AntennaPower>>("powers");

    LlrpClientMessages::AntennaPower one;
    one.antennaId = 1;
    one.powerIndex = 81;
    LlrpClientMessages::AntennaPower two;
    two.antennaId = 2;
    two.powerIndex = 41;
    // The 50 bytes (0x32) are 10 of message header, 8 of status and 16 for each antenna. The last
    // field of each transmitter parameter (00e0) is the power index: 0051 is 81, 0029 is 41.
    QTest::newRow("two antennas")
        << QByteArray::fromHex("040c 00000032 00000005 011f0008 0000 0000"
                               "00de0010 0001 00e0000a 0001 0001 0051"
                               "00de0010 0002 00e0000a 0001 0001 0029")
        << 0 << QList<LlrpClientMessages::AntennaPower>{one, two};
    // A receiver's sensitivity of antenna 2 says nothing of its power.
    QTest::newRow("an antenna with a receiver only, a vendor parameter stepped over")
        << QByteArray::fromHex("040c 0000003c 00000005 011f0008 0000 0000"
                               "00de0010 0001 00e0000a 0001 0001 0051"
                               "00de000c 0002 00df0006 0001"
                               "03ff000e 0000651a 00000007 0102")
        << 0 << QList<LlrpClientMessages::AntennaPower>{one};
    // A refusal is still readable: the read succeeds, with code 101 and no powers.
    QTest::newRow("refused") << QByteArray::fromHex("040c 00000012 00000005 011f0008 0065 0000") << 101
                             << QList<LlrpClientMessages::AntennaPower>{};
}

void TestLlrpReaderMessages::antennaConfiguration()
{
    QFETCH(QByteArray, message);
    QFETCH(int, status);
    QFETCH(QList<LlrpClientMessages::AntennaPower>, powers);
    Status read;
    QList<LlrpClientMessages::AntennaPower> readPowers;
    QString error;
    QVERIFY2(readAntennaConfigurationResponse(bodyOf(message), read, readPowers, &error), qPrintable(error));
    QCOMPARE(int(read.code), status);
    QCOMPARE(readPowers, powers);
    // Picks the two-antenna row, as the others are 60 and 18 bytes long. The row with a vendor
    // parameter could not be written again from the powers, which hold nothing of what was stepped
    // over.
    if (status == 0 && message.size() == 0x32)
        QCOMPARE(antennaConfigurationResponse(5, Status(), powers).toHex(), message.toHex());
}

void TestLlrpReaderMessages::accessReport_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QList<TagReport>>("expected");

    // A set top bit marks a TV parameter: a type byte and a value of fixed size, with no length.
    // 8d is type 13, the EPC-96. The signed byte c9 is -55, and the time lies 0x16e360, or
    // 1500000, above Utc. In all 4 + 13 + 3 + 2 + 9 gives 31 (0x1f).
    QTest::newRow("EPC-96 as TV, antenna 2, -55 dBm, first seen 1.5 s after the connection")
        << QByteArray::fromHex("043d00000029 00000009 00f0001f 8d e2005a1c0000000000000001 81 0002 86 c9"
                               "82 00060a2418352360")
        << QList<TagReport>{tag("e2005a1c0000000000000001", 2, -55, Utc + 1500000)};
    // EPCData (00f1) gives its length in bits: 0070 is 112, so 14 bytes follow. There is no 82
    // parameter, hence no first-seen time.
    QTest::newRow("EPCData of 112 bits, ROSpecID and a vendor parameter stepped over")
        << QByteArray::fromHex("043d00000046 0000000a 00f0002e 00f10014 0070 300833b2ddd9014000000000abcd"
                               "89 00000001 81 0001 86 c4 03ff000c 00000001 00000002"
                               "03ff000e 0000651a 00000007 0102")
        << QList<TagReport>{tag("300833b2ddd9014000000000abcd", 1, -60, 0)};
    // The first tag has its EPC alone; antenna and RSSI of the second must not leak into it.
    QTest::newRow("two tags in one report")
        << QByteArray::fromHex("043d00000049 0000000b 00f00011 8d e2005a1c0000000000000001"
                               "00f0002e 00f10014 0070 300833b2ddd9014000000000abcd"
                               "89 00000001 81 0001 86 c4 03ff000c 00000001 00000002")
        << QList<TagReport>{tag("e2005a1c0000000000000001", -1, 0, 0), tag("300833b2ddd9014000000000abcd", 1, -60, 0)};
    QTest::newRow("a report without tags") << QByteArray::fromHex("043d0000000a 00000013") << QList<TagReport>{};
    // The thirty nested headers, with lengths falling by 4 from 0x78 (120) to 4, stand beside the
    // tag, not around it. Stepping over the outermost length passes them all at once, and the tag
    // starts 120 bytes into the body.
    QTest::newRow("TagReportData thirty unknown parameters deep: stepped over, the tag after it read")
        << QByteArray::fromHex("043d00000093 00000011"
                               "03e70078 03e70074 03e70070 03e7006c 03e70068 03e70064 03e70060 03e7005c"
                               "03e70058 03e70054 03e70050 03e7004c 03e70048 03e70044 03e70040 03e7003c"
                               "03e70038 03e70034 03e70030 03e7002c 03e70028 03e70024 03e70020 03e7001c"
                               "03e70018 03e70014 03e70010 03e7000c 03e70008 03e70004"
                               "00f00011 8d e2005a1c0000000000000001")
        << QList<TagReport>{tag("e2005a1c0000000000000001", -1, 0, 0)};
}

void TestLlrpReaderMessages::accessReport()
{
    QFETCH(QByteArray, message);
    QFETCH(QList<TagReport>, expected);
    QList<TagReport> tags;
    QString error;
    QVERIFY2(readAccessReport(bodyOf(message), tags, &error), qPrintable(error));
    // A failed QCOMPARE leaves the slot, so comparing the sizes first keeps expected.at(i) within
    // range.
    QCOMPARE(tags.size(), expected.size());
    for (int i = 0; i < tags.size(); ++i) {
        QCOMPARE(tags.at(i).epc.toHex(), expected.at(i).epc.toHex());
        QCOMPARE(tags.at(i).hasAntenna, expected.at(i).hasAntenna);
        QCOMPARE(tags.at(i).antennaId, expected.at(i).antennaId);
        QCOMPARE(tags.at(i).hasPeakRssi, expected.at(i).hasPeakRssi);
        QCOMPARE(tags.at(i).peakRssi, expected.at(i).peakRssi);
        QCOMPARE(tags.at(i).hasFirstSeenUtc, expected.at(i).hasFirstSeenUtc);
        QCOMPARE(tags.at(i).firstSeenUtcMicroseconds, expected.at(i).firstSeenUtcMicroseconds);
    }
}

void TestLlrpReaderMessages::refusedReports_data()
{
    // These are bodies without a message header, so the refusal has to come from the report reader
    // itself. The reason, a piece of the error text, ties each row to the check it is meant for.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a TagReportData that says it is 255 bytes long")
        << QByteArray::fromHex("00f000ff 8d e2005a1c0000000000000001") << QStringLiteral("255 bytes long");
    QTest::newRow("a length below the parameter's header")
        << QByteArray::fromHex("00f00002") << QStringLiteral("less than its header");
    // A TV parameter has no length, so one of unknown type (ff without its top bit is 127) cannot
    // be stepped over. The whole report is refused, although a complete EPC came before it.
    QTest::newRow("a TV parameter of a type without a known size")
        << QByteArray::fromHex("00f00014 8d e2005a1c0000000000000001 ff0000") << QStringLiteral("unknown TV type 127");
    // The outer length is right, 4 + 5 being 9, but 8d needs 12 bytes after it and has 4.
    QTest::newRow("an EPC-96 cut short")
        << QByteArray::fromHex("00f00009 8d e2005a1c") << QStringLiteral("runs past");
    QTest::newRow("EPCData of 65535 bits in one byte")
        << QByteArray::fromHex("00f0000b 00f10007 ffff 01") << QStringLiteral("65535 bits");
    QTest::newRow("a TagReportData without an EPC")
        << QByteArray::fromHex("00f00007 81 0001") << QStringLiteral("without an EPC");
    QTest::newRow("three bytes, too few for any header")
        << QByteArray::fromHex("00f000") << QStringLiteral("too few");
}

void TestLlrpReaderMessages::refusedReports()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    // One tag is put in beforehand, so that an added tag and a cleared list would both show.
    QList<TagReport> tags{tag("01", 1, -1, 1)};
    QString error;
    QVERIFY(!readAccessReport(body, tags, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Nothing of a refused report is handed out.
    QCOMPARE(tags.size(), 1);
    QCOMPARE(tags.first().epc, QByteArray::fromHex("01"));
}

// The write functions run here, while the rows are made; the slot itself just compares.
void TestLlrpReaderMessages::writesWhatItReads_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("connection event") << connectionEvent(0, Utc)
                                      << QByteArray::fromHex("043f00000020 00000000 00f60016 0080000c 00060a24181e4000"
                                                             "01000006 0000");
    QTest::newRow("KEEPALIVE") << keepalive(20) << QByteArray::fromHex("043e0000000a 00000014");
    QTest::newRow("ADD_ROSPEC_RESPONSE with a field error")
        << statusResponse(LlrpFrame::AddRoSpecResponse, 6, Status{101, QStringLiteral("ROSpecID")})
        << QByteArray::fromHex("041e0000001a 00000006 011f0010 0065 0008 524f537065634944");
    // accessReport is qualified because the test slot of that name hides the function. An EPC of
    // 12 bytes goes out in the short form, 8d.
    QTest::newRow("RO_ACCESS_REPORT with an EPC-96")
        << LlrpReaderMessages::accessReport(9, {tag("e2005a1c0000000000000001", 2, -55, Utc + 1500000)})
        << QByteArray::fromHex("043d00000029 00000009 00f0001f 8d e2005a1c0000000000000001 81 0002 86 c9"
                               "82 00060a2418352360");
    // Four bytes are not 96 bits, so the EPC is written as EPCData with its bit count, 0020.
    // Absent antenna, RSSI and time are left out, not written as zeros.
    QTest::newRow("RO_ACCESS_REPORT with EPCData")
        << LlrpReaderMessages::accessReport(10, {tag("300833b2", -1, 0, 0)})
        << QByteArray::fromHex("043d00000018 0000000a 00f0000e 00f1000a 0020 300833b2");
}

void TestLlrpReaderMessages::writesWhatItReads()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    QCOMPARE(written.toHex(), expected.toHex());
}

QTEST_GUILESS_MAIN(TestLlrpReaderMessages)
#include "tst_llrpreadermessages.moc"
