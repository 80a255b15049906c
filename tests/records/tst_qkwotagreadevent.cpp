/*
 * Checks toTagReadEvent(), which turns a raw TagEvent into a TagReadEvent with the tag family and
 * a readable id. Items are carried over only where their flag is set. The hooks in
 * TagReadConversion add what depends on the family: they convert the RSSI and name the trigger and
 * state codes.
 */
#include "qkwotagreadevent.h"

#include <QtTest>

using namespace QkwoGlobal;

class tst_QkwoTagReadEvent : public QObject
{
    Q_OBJECT

private slots:
    void onlyIdConvertsWithEveryFlagFalse();
    void familyHooksApplyOnlyToPresentItems();
    void copiedItems();
    void missingHooksKeepRawValues();
};

void tst_QkwoTagReadEvent::onlyIdConvertsWithEveryFlagFalse()
{
    TagEvent e;
    e.tagId = QByteArray::fromHex("3008ab");
    const TagReadEvent r = toTagReadEvent(e, TAG_GEN2, {});
    QCOMPARE(r.tagType, int(TAG_GEN2));
    QCOMPARE(r.tagIdString, QStringLiteral("30-08-AB"));
    QCOMPARE(r.tagId, e.tagId);
    QVERIFY(!r.hasAntenna && !r.hasRSSI && !r.hasFrequency && !r.hasMemory && !r.hasTrigger);
    QVERIFY(!r.hasHandle && !r.hasState && !r.hasBattery && !r.hasPC && !r.hasMessageId);
    QVERIFY(!r.hasApplicationInfo);
    QVERIFY(r.rssi.isEmpty());
}

void tst_QkwoTagReadEvent::familyHooksApplyOnlyToPresentItems()
{
    int rssiCalls = 0;
    TagReadConversion conversion;
    // Returning raw followed by id makes both arguments visible in the result: ff and 01 give
    // ff01. The counter shows whether the hook ran at all.
    conversion.rssi = [&rssiCalls](const QByteArray &raw, const QByteArray &id) {
        ++rssiCalls;
        return raw + id;
    };
    conversion.triggerName = [](int code) { return QStringLiteral("T%1").arg(code); };
    conversion.stateName = [](quint16 code) { return QStringLiteral("S%1").arg(code); };

    TagEvent e;
    // The values are set but their flags are not, so no hook may run and the result keeps its
    // defaults, such as trigger 0.
    e.tagId = QByteArray::fromHex("01");
    e.rssi = QByteArray::fromHex("ff");
    e.trigger = 3;
    e.state = 7;
    TagReadEvent r = toTagReadEvent(e, TAG_NUV, conversion);
    QCOMPARE(rssiCalls, 0);
    QVERIFY(r.rssi.isEmpty());
    QVERIFY(r.triggerName.isEmpty());
    QCOMPARE(r.trigger, 0);

    e.hasRSSI = e.hasTrigger = e.hasState = true;
    r = toTagReadEvent(e, TAG_NUV, conversion);
    QCOMPARE(rssiCalls, 1);
    QCOMPARE(r.rssi, QByteArray::fromHex("ff01"));
    // The raw code stays beside its name: 3 and "T3".
    QCOMPARE(r.trigger, 3);
    QCOMPARE(r.triggerName, QStringLiteral("T3"));
    QCOMPARE(r.state, quint16(7));
    QCOMPARE(r.stateName, QStringLiteral("S7"));
}

void tst_QkwoTagReadEvent::copiedItems()
{
    TagEvent e;
    e.tagId = QByteArray::fromHex("e2");
    e.hasAntenna = true;
    e.antennaId = 2;
    e.hasFrequency = true;
    // Needs 24 bits, so a copy through a 16-bit field would show as 0xCDEF. The address 0x1234
    // likewise shows a cut to one byte.
    e.frequency = 0xABCDEF;
    e.hasMemory = true;
    e.memBank = 2;
    e.memAddr = 0x1234;
    e.memData = QByteArray("mem");
    e.hasHandle = true;
    e.handle = QByteArray::fromHex("beef");
    e.hasBattery = true;
    e.battery = 50;
    e.hasPC = true;
    e.pc = QByteArray::fromHex("3000");
    e.hasMessageId = true;
    e.messageId = 12;
    e.hasApplicationInfo = true;
    e.applicationInfo = QByteArray("app");
    // The arrival time is copied as it is, without a flag being set for it.
    e.arrivalUs = 123456789;
    const TagReadEvent r = toTagReadEvent(e, TAG_GEN2, {});
    QCOMPARE(r.antennaId, quint8(2));
    QCOMPARE(r.frequency, quint32(0xABCDEF));
    QCOMPARE(r.memBank, quint8(2));
    QCOMPARE(r.memAddr, quint16(0x1234));
    QCOMPARE(r.memData, QByteArray("mem"));
    QCOMPARE(r.handle, QByteArray::fromHex("beef"));
    QCOMPARE(r.battery, quint8(50));
    QCOMPARE(r.pc, QByteArray::fromHex("3000"));
    QCOMPARE(r.messageId, quint8(12));
    QVERIFY(r.hasApplicationInfo);
    QCOMPARE(r.applicationInfo, QByteArray("app"));
    QCOMPARE(r.arrivalUs, qint64(123456789));
}

void tst_QkwoTagReadEvent::missingHooksKeepRawValues()
{
    TagEvent e;
    e.hasRSSI = true;
    e.rssi = QByteArray::fromHex("1234");
    // With no hooks given, the conversion must test for an RSSI hook before calling it, and passes
    // the raw bytes on unchanged. The id was left empty, so its text is the "<zero>" marker, not
    // an empty string.
    const TagReadEvent r = toTagReadEvent(e, TAG_UNKNOWN, {});
    QCOMPARE(r.rssi, e.rssi);
    QCOMPARE(r.tagIdString, QStringLiteral("<zero>"));
}

QTEST_GUILESS_MAIN(tst_QkwoTagReadEvent)
#include "tst_qkwotagreadevent.moc"
