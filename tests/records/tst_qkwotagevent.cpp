/*
 * Checks that a fresh TagEvent has no items and that toString() prints the id in brackets followed
 * by the items whose flags are set. Each item has a has... flag beside its value, and the flag
 * alone decides whether the value is shown.
 */
#include "qkwotagevent.h"

#include <QtTest>

using QkwoGlobal::TagEvent;

class tst_QkwoTagEvent : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void toString_data();
    void toString();
};

void tst_QkwoTagEvent::defaults()
{
    const TagEvent e;
    QVERIFY(e.tagId.isEmpty());
    QVERIFY(!e.hasAntenna && !e.hasRSSI && !e.hasFrequency && !e.hasMemory && !e.hasTrigger);
    QVERIFY(!e.hasHandle && !e.hasState && !e.hasBattery && !e.hasPC && !e.hasMessageId);
    QVERIFY(!e.hasApplicationInfo);
    QCOMPARE(e.frequency, quint32(0));
}

void tst_QkwoTagEvent::toString_data()
{
    QTest::addColumn<TagEvent>("event");
    QTest::addColumn<QString>("text");

    TagEvent e;
    // The row stores a copy, so changing e afterwards for the next row leaves this one as it is.
    QTest::newRow("empty id") << e << QStringLiteral("[]");

    e.tagId = QByteArray::fromHex("3008");
    e.hasRSSI = true;
    e.rssi = QByteArray::fromHex("1234");
    e.hasAntenna = true;
    e.antennaId = 1;
    QTest::newRow("rssi and antenna") << e << QStringLiteral("[3008] (RSSI:1234) (ANTENNA: 1)");

    TagEvent s;
    s.tagId = QByteArray::fromHex("ab");
    s.hasState = true;
    // The state is padded to four lower-case hex digits: 0x0A prints as 000a.
    s.state = 0x0A;
    QTest::newRow("state four digits") << s << QStringLiteral("[ab] (STATE: 000a)");

    TagEvent all;
    all.tagId = QByteArray::fromHex("e200");
    all.hasRSSI = true;
    all.rssi = QByteArray::fromHex("ffc4");
    all.hasMemory = true;
    all.memBank = 3;
    // The bank and address print in decimal, so 258 stays 258 and not 0102; the data beside them
    // is hex.
    all.memAddr = 258;
    all.memData = QByteArray::fromHex("beef");
    all.hasTrigger = true;
    all.trigger = 4;
    all.hasAntenna = true;
    all.antennaId = 2;
    all.hasFrequency = true;
    all.frequency = 868500;
    all.hasHandle = true;
    all.handle = QByteArray::fromHex("0102");
    all.hasState = true;
    all.state = 0xBEEF;
    all.hasBattery = true;
    all.battery = 77;
    all.hasPC = true;
    all.pc = QByteArray::fromHex("3000");
    all.hasMessageId = true;
    all.messageId = 9;
    all.hasApplicationInfo = true;
    // The expected text has no item for this: toString() leaves the application info out even when
    // its flag is set.
    all.applicationInfo = QByteArray("secret");
    QTest::newRow("every item in fixed order")
        << all
        << QStringLiteral("[e200] (RSSI:ffc4) (MEM: 3, 258, beef) (TRIGGER: 4) (ANTENNA: 2) (FREQUENCY: 868500)"
                          " (HANDLE: 0102) (STATE: beef) (BATTERY: 77) (PC: 3000) (MessageID: 9)");

    // Keeps every value but clears the ten flags of the printed items. hasApplicationInfo stays
    // true, and still only the id is shown.
    TagEvent flagsOff = all;
    flagsOff.hasRSSI = flagsOff.hasMemory = flagsOff.hasTrigger = flagsOff.hasAntenna = false;
    flagsOff.hasFrequency = flagsOff.hasHandle = flagsOff.hasState = flagsOff.hasBattery = false;
    flagsOff.hasPC = flagsOff.hasMessageId = false;
    QTest::newRow("values without flags are not shown") << flagsOff << QStringLiteral("[e200]");
}

void tst_QkwoTagEvent::toString()
{
    QFETCH(TagEvent, event);
    QFETCH(QString, text);
    QCOMPARE(event.toString(), text);
}

QTEST_GUILESS_MAIN(tst_QkwoTagEvent)
#include "tst_qkwotagevent.moc"
