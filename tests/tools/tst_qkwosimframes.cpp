/*
 * Checks the byte-level pieces that simulated frames are made of: big-endian numbers, state codes,
 * the layout of one tag report and the packing of reports into payloads. The small pieces are
 * compared with bytes written out as hex. The packing test instead walks through each payload by
 * its length bytes and checks that the reports come out whole and in their original order.
 */
#include "qkwosimframes.h"

#include <QtTest>

using namespace QkwoSimFrames;

class tst_QkwoSimFrames : public QObject
{
    Q_OBJECT

private slots:
    void bigEndian();
    void stateCodes();
    void tagReport_data();
    void tagReport();
    void singleInventoryPacking_data();
    void singleInventoryPacking();
};

void tst_QkwoSimFrames::bigEndian()
{
    QCOMPARE(be16(0x1234), QByteArray::fromHex("1234"));
    // The top byte is set on purpose: be24 must drop the FF and write only the lower three bytes.
    QCOMPARE(be24(0x00D35A4u | 0xFF000000u), QByteArray::fromHex("0d35a4"));
    QCOMPARE(be32(0x5A1C0001u), QByteArray::fromHex("5a1c0001"));
    QCOMPARE(be64(0x0102030405060708ull), QByteArray::fromHex("0102030405060708"));
    const QByteArray b = QByteArray::fromHex("ff0d35a4ee");
    // The readers take a byte offset, and the last two bytes start at 3. The FF in front and the
    // EE behind would show up in a three-byte read that is off by one.
    QCOMPARE(readBe16(b, 3), quint16(0xA4EE));
    QCOMPARE(readBe24(b, 1), quint32(0x0D35A4));
    QCOMPARE(readBe32(b, 1), quint32(0x0D35A4EE));
}

void tst_QkwoSimFrames::stateCodes()
{
    QCOMPARE(stateCode(0), 0x00);
    QCOMPARE(stateCode(1), 0x10);
    QCOMPARE(stateCode(2), 0x01);
    // -1 lies outside the byte range, so a state without a code cannot be mistaken for one.
    QCOMPARE(stateCode(3), -1);
}

void tst_QkwoSimFrames::tagReport_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("rssi");
    QTest::addColumn<int>("antenna");
    QTest::addColumn<QByteArray>("report");
    // The report is 01, the id length 04 and the id, then 02 and the rssi, then 05 and the
    // antenna. The rssi has no length byte.
    QTest::newRow("full") << QByteArray::fromHex("3008abcd") << QByteArray::fromHex("1234") << 1
                          << QByteArray::fromHex("01043008abcd0212340501");
    // An empty rssi leaves out its 02 marker as well, whereas an empty id in the next row keeps 01
    // with the length 00.
    QTest::newRow("without rssi") << QByteArray::fromHex("3008") << QByteArray() << 2
                                  << QByteArray::fromHex("010230080502");
    QTest::newRow("empty id") << QByteArray() << QByteArray::fromHex("ffb5") << 1
                              << QByteArray::fromHex("010002ffb50501");
}

void tst_QkwoSimFrames::tagReport()
{
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, rssi);
    QFETCH(int, antenna);
    QFETCH(QByteArray, report);
    // The qualified name is needed because plain tagReport would find this test method first.
    QCOMPARE(QkwoSimFrames::tagReport(id, rssi, quint8(antenna)).toHex(), report.toHex());
}

void tst_QkwoSimFrames::singleInventoryPacking_data()
{
    QTest::addColumn<int>("reports");
    QTest::addColumn<int>("reportSize");
    QTest::addColumn<int>("perFrame");
    QTest::addColumn<QList<int>>("recordsPerPayload");
    QTest::addColumn<int>("total");

    // No reports still give one payload, with both counts 0.
    QTest::newRow("none") << 0 << 19 << 2 << QList<int>{0} << 0;
    QTest::newRow("even") << 4 << 19 << 2 << QList<int>{2, 2} << 4;
    QTest::newRow("remainder") << 5 << 19 << 2 << QList<int>{2, 2, 1} << 5;
    QTest::newRow("all in one") << 5 << 19 << 255 << QList<int>{5} << 5;
    // A record takes 1 + 67 = 68 bytes. Three make 3 + 204 = 207, a fourth would make 275, so the
    // 255-byte limit applies before the 10 per frame.
    QTest::newRow("frame size limits") << 7 << 67 << 10 << QList<int>{3, 3, 1} << 7;
    // 3 + 1 + 252 = 256 bytes is one too many, so both reports are left out and the total stays 0.
    // At 251 bytes the payload is exactly 255.
    QTest::newRow("too long for any frame") << 2 << 252 << 2 << QList<int>{0} << 0;
    QTest::newRow("longest that fits") << 1 << 251 << 2 << QList<int>{1} << 1;
    // Records of 5 bytes fit 50 times: 3 + 250 = 253. The total stops at 255, so the last 45 of
    // the 300 reports are left out.
    QTest::newRow("total is one byte") << 300 << 4 << 255 << QList<int>{50, 50, 50, 50, 50, 5} << 255;
}

void tst_QkwoSimFrames::singleInventoryPacking()
{
    QFETCH(int, reports);
    QFETCH(int, reportSize);
    QFETCH(int, perFrame);
    QFETCH(QList<int>, recordsPerPayload);
    QFETCH(int, total);
    QList<QByteArray> list;
    // Each report is filled with its own index, so a swapped or repeated one is noticed.
    for (int i = 0; i < reports; ++i)
        list << QByteArray(reportSize, char(i));
    const QList<QByteArray> payloads = singleInventoryPayloads(list, perFrame);
    QCOMPARE(payloads.size(), recordsPerPayload.size());
    int next = 0;
    for (int p = 0; p < payloads.size(); ++p) {
        const QByteArray &payload = payloads.at(p);
        QVERIFY(payload.size() <= 255);
        QCOMPARE(int(quint8(payload.at(0))), 0);
        // The second byte repeats the total over all payloads; the third counts the records in
        // this one.
        QCOMPARE(int(quint8(payload.at(1))), total);
        QCOMPARE(int(quint8(payload.at(2))), recordsPerPayload.at(p));
        int offset = 3;
        for (int r = 0; r < recordsPerPayload.at(p); ++r, ++next) {
            QCOMPARE(int(quint8(payload.at(offset))), reportSize);
            QCOMPARE(payload.mid(offset + 1, reportSize), list.at(next));
            offset += 1 + reportSize;
        }
        QCOMPARE(offset, payload.size());
    }
    // The index runs on across payloads, so reaching the total shows that no record was lost
    // between two of them.
    QCOMPARE(next, total);
}

QTEST_GUILESS_MAIN(tst_QkwoSimFrames)
#include "tst_qkwosimframes.moc"
