/*
 * Feeds byte payloads to QkwoTagReport::decode and compares both its result and the TagEvent it
 * fills. The table tests pair a hex payload with the expected result and one line of text that
 * describe() builds from the event. The two loop tests take every prefix of a full report and
 * seeded random bytes, and check the sizes of the decoded fields instead of exact text. In the
 * tables the result is false just where the id has fewer bytes than its length byte announces;
 * other cut-off fields are dropped and the report stays valid.
 */
#include "qkwotagreport.h"

#include <QRandomGenerator>
#include <QtTest>

using QkwoGlobal::TagEvent;

class tst_QkwoTagReport : public QObject
{
    Q_OBJECT

private slots:
    void wellFormed_data();
    void wellFormed();
    void malformedFieldsEndEarly_data();
    void malformedFieldsEndEarly();
    void everyPrefixDecodesWithinBounds();
    void randomBytesDecodeWithinBounds();
};

namespace {
// Everything the decoder may set, in one line, so rows stay short.
QString describe(const TagEvent &e)
{
    // The order of the parts is fixed here and not taken from the payload, so an id that comes
    // last in the bytes still prints first.
    QStringList parts;
    // The id has no flag, so "id=" leads the line even when no id was decoded.
    parts << "id=" + e.tagId.toHex();
    if (e.hasRSSI) parts << "rssi=" + e.rssi.toHex();
    if (e.hasMemory) parts << QStringLiteral("mem=%1/%2/%3").arg(e.memBank).arg(e.memAddr).arg(QString(e.memData.toHex()));
    if (e.hasTrigger) parts << QStringLiteral("trigger=%1").arg(e.trigger);
    if (e.hasAntenna) parts << QStringLiteral("antenna=%1").arg(e.antennaId);
    if (e.hasFrequency) parts << QStringLiteral("frequency=%1").arg(e.frequency);
    if (e.hasHandle) parts << "handle=" + e.handle.toHex();
    if (e.hasState) parts << QStringLiteral("state=%1").arg(e.state);
    if (e.hasBattery) parts << QStringLiteral("battery=%1").arg(e.battery);
    if (e.hasPC) parts << "pc=" + e.pc.toHex();
    if (e.hasMessageId) parts << QStringLiteral("message=%1").arg(e.messageId);
    if (e.hasApplicationInfo) parts << "app=" + e.applicationInfo.toHex();
    return parts.join(' ');
}
} // namespace

void tst_QkwoTagReport::wellFormed_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("event");

    QTest::newRow("id, rssi, antenna") << QByteArray::fromHex("01043008abcd0212340501") << true
                                       << "id=3008abcd rssi=1234 antenna=1";
    QTest::newRow("antenna only") << QByteArray::fromHex("0502") << true << "id= antenna=2";
    QTest::newRow("half an id") << QByteArray::fromHex("01043008") << false << "id=3008";
    // The three bytes are read high byte first: 13 * 65536 + 44 * 256 + 80 = 863312.
    QTest::newRow("frequency") << QByteArray::fromHex("060d2c50") << true << "id= frequency=863312";
    // The length byte says 2, yet all three bytes behind it are expected: the field runs to the
    // end of the payload.
    QTest::newRow("application info takes the rest") << QByteArray::fromHex("7002aabbcc") << true << "id= app=aabbcc";
    QTest::newRow("application info ends the report") << QByteArray::fromHex("70000501") << true << "id= app=0501";
    QTest::newRow("empty") << QByteArray() << true << "id=";
    QTest::newRow("empty id") << QByteArray::fromHex("01000501") << true << "id= antenna=1";
    // Bytes that start no field are passed over singly, so the antenna field behind ff and 0c is
    // still found.
    QTest::newRow("unknown bytes skipped") << QByteArray::fromHex("ff0c0501") << true << "id= antenna=1";
    // fromHex skips the blank, which leaves 03 03 0102 02 aabb 09 01: bank 3, address 0x0102 =
    // 258, two data bytes, then battery 1.
    QTest::newRow("memory") << QByteArray::fromHex("030301020 2aabb0901") << true << "id= mem=3/258/aabb battery=1";
    QTest::newRow("all fixed fields") << QByteArray::fromHex("0103010203" "02fff0" "0407" "0503" "06" "0d3e60" "070102" "08abcd" "0964" "0a3000" "0b2a")
                                      << true
                                      << "id=010203 rssi=fff0 trigger=7 antenna=3 frequency=867936 handle=0102 state=43981 battery=100 pc=3000 message=42";
    QTest::newRow("cut off rssi") << QByteArray::fromHex("050102ff") << true << "id= antenna=1";
    // Four data bytes are announced and two are there, so the whole field is dropped, bank and
    // address included.
    QTest::newRow("cut off memory") << QByteArray::fromHex("0303000004aabb") << true << "id=";
    QTest::newRow("application length missing") << QByteArray::fromHex("050170") << true << "id= antenna=1";
    QTest::newRow("id length missing") << QByteArray::fromHex("050101") << true << "id= antenna=1";
}

void tst_QkwoTagReport::wellFormed()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    QFETCH(QString, event);

    TagEvent e;
    QCOMPARE(QkwoTagReport::decode(payload, e), valid);
    QCOMPARE(describe(e), event);
}

void tst_QkwoTagReport::malformedFieldsEndEarly_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("event");

    // A memory field of length 0 holds no data and does not swallow what follows.
    QTest::newRow("memory of length 0") << QByteArray::fromHex("03010000000501" "01023008") << true
                                        << "id=3008 mem=1/0/ antenna=1";
    // The second antenna field ends the report; the first value stays.
    QTest::newRow("antenna twice") << QByteArray::fromHex("0501" "0502" "0212 34") << true << "id= antenna=1";
    // The second rssi ends the decoding, so the antenna field behind it does not show.
    QTest::newRow("rssi twice") << QByteArray::fromHex("01013002aaaa02bbbb0501") << true << "id=30 rssi=aaaa";
    // Decoding ends before the id is reached; the report still counts as valid, with an empty id.
    QTest::newRow("fixed field twice before the id") << QByteArray::fromHex("09010902" "01023008") << true
                                                    << "id= battery=1";
    // The two id bytes that are present stay in the event although the result is false.
    QTest::newRow("id cut off by the end") << QByteArray::fromHex("0105aabb") << false << "id=aabb";
}

void tst_QkwoTagReport::malformedFieldsEndEarly()
{
    // QFETCH finds columns by name in the table of the running test, so this table must keep the
    // names payload, valid and event.
    wellFormed();
}

void tst_QkwoTagReport::everyPrefixDecodesWithinBounds()
{
    const QByteArray full = QByteArray::fromHex("0104300 8abcd02123403020001 02aabb0401050106 0d2c5007010208000109"
                                                "640a30000b0170 03010203");
    for (int n = 0; n <= full.size(); ++n) {
        // A copy of exactly n bytes, so a read past the end is a read past the allocation.
        const QByteArray prefix(full.constData(), n);
        TagEvent e;
        const bool valid = QkwoTagReport::decode(prefix, e);
        QVERIFY(e.tagId.size() <= 4);
        // Lengths 0 and 1 lack the id's length byte, lengths 2 to 5 cut the id off, and 6 is 01 04
        // plus all four id bytes.
        QCOMPARE(valid, n <= 1 || n >= 6); // bytes 2..5 are the id
    }
}

void tst_QkwoTagReport::randomBytesDecodeWithinBounds()
{
    // The fixed seed makes a failing round come back on the next run.
    QRandomGenerator random{1234};
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes(random.bounded(0, 40), Qt::Uninitialized);
        // About one byte in sixteen is 0x70; the rest are 0 to 12, so most bytes can begin a field
        // or pass as a short length.
        for (char &c : bytes)
            c = char(random.bounded(0, 16) == 0 ? 0x70 : random.bounded(0, 13));
        TagEvent e;
        QkwoTagReport::decode(bytes, e);
        QVERIFY(e.tagId.size() <= bytes.size());
        QVERIFY(e.memData.size() <= bytes.size());
        QVERIFY(e.applicationInfo.size() <= bytes.size());
    }
}

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_QkwoTagReport)
#include "tst_qkwotagreport.moc"
