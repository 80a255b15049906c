/*
 * Drives the reader classes of one family against a simulated device and checks both what the host
 * reports and what it sends. Most tests follow one path: set up simulator settings, build a
 * SimulatedReader rig from them, put a reader on its host end, run initDevice, then compare
 * results, signals, trace lines or the rig's command count. Settings must be complete before the
 * rig is built, and signal spies must exist before the call that emits. Pure conversions are
 * tested without initDevice. Each test builds its own rig, so the trace setup is the state that
 * has to be reset between tests.
 */
#include "qkwokwotovi2ctouartbridgereader.h"
#include "qkwokwotovreader.h"
#include "qkwokwotovtarnelreader.h"
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotrace.h"
#include "simulatedreader.h"
#include "tracerecorder.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Opens the family's conversions to the test.
class TovProbe : public QkwoKwoTovReader
{
public:
    using QkwoKwoTovReader::QkwoKwoTovReader;
    using QkwoKwoTovReader::convertRssi;
    using QkwoKwoTovReader::stateName;
    using QkwoKwoTovReader::toTagReadEvent;
    using QkwoKwoTovReader::triggerName;
};

// The using declarations make the inherited constructor and the interrupt filter callable from the
// test, so bridge messages can be fed in directly, without an interrupt from the simulator.
class BridgeProbe : public QkwoKwoTovI2CtoUARTbridgeReader
{
public:
    using QkwoKwoTovI2CtoUARTbridgeReader::QkwoKwoTovI2CtoUARTbridgeReader;
    using QkwoKwoTovI2CtoUARTbridgeReader::filterApplicationInterrupt;
};

// TagId and TagText are the same four bytes, once raw and once as dash-separated hex. Some
// operations take the raw form and others the text, and the expected payloads below contain these
// bytes, so the two constants must change together, along with those payloads.
const QByteArray TagId = QByteArray::fromHex("3008abcd");
const QString TagText = QStringLiteral("30-08-AB-CD");
const QByteArray Password = QByteArray::fromHex("00000000");

// The default type suits tests that do not depend on the variant; tagMode passes its own types to
// select one. Callers change the returned copy before they build the rig from it.
QkwoSimReaderSettings tovSettings(quint32 type = 0x80000000)
{
    QkwoSimReaderSettings settings;
    settings.readerType = type;
    return settings;
}

// The caller owns the returned reader. Tests declare the rig before the scoped pointer, so the
// reader is destroyed first. That order matters because deleting a connected reader can still send
// commands, as destructorQuietsConnectedReader shows, and the rig must be there to answer them.
template <typename Reader>
Reader *readerOn(SimulatedReader &rig)
{
    return new Reader(new QkwoProtocolHandlerKWO(rig.takeHostEnd(), QkwoGlobal::PipeDevice));
}

// A simulator whose population is the one tag TagId.
void withOneTag(SimulatedReader &rig)
{
    QkwoSimPopulationConfig population;
    population.tagIds = {TagId};
    // The lambda holds its own copy of the population, so it does not depend on the local
    // variable.
    rig.inSimulator([population](QkwoReaderSimulator *sim) { sim->setPopulation(population); });
}

QStringList traceLinesContaining(const TraceRecorder &traces, const QString &text)
{
    return traces.containing(text);
}
} // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name without the suffix, which then runs once per row. Column names and types
// in the table must match the QFETCH lines, which look them up at run time.
class tst_QkwoKwoTovReader : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void convertRssi_data();
    void convertRssi();
    void shortRssiStaysPresent();
    void codeNamesAreUnknown();
    void notificationDecoding_data();
    void notificationDecoding();
    void notificationFromTheWire();
    void notificationNames();
    void statusBitNames();
    void descriptiveOperations();
    void rssiSwitch_data();
    void rssiSwitch();
    void tagMode_data();
    void tagMode();
    void frequencyReporting_data();
    void frequencyReporting();
    void parameter12_data();
    void parameter12();
    void extraNotifications_data();
    void extraNotifications();
    void tagAccessRetry_data();
    void tagAccessRetry();
    void retryRuleCoversReadAndLock();
    void killMakesOneAttempt();
    void badTagIdTextNeedsNoTraffic();
    void customCommandRequests_data();
    void customCommandRequests();
    void wrongSizesNeedNoTraffic();
    void reservedBankDataNeverTraced_data();
    void reservedBankDataNeverTraced();
    void castByName();
    void acknowledgesTheAS399xStatusBit();
    void destructorQuietsConnectedReader();
    void destructorOfOfflineReaderSendsNothing();
    void tarnelTemperature_data();
    void tarnelTemperature();
    void bridgeMessages_data();
    void bridgeMessages();
};

void tst_QkwoKwoTovReader::cleanup()
{
    // QtTest calls cleanup after each test function, and for each row of a table. Several tests
    // raise the trace level, and a failing QCOMPARE returns from the test at once, so resetting it
    // here works for failed tests too, where a reset at the end of the test body would be skipped.
    QkwoTrace::init(-1, QkwoTrace::Signal);
}

void tst_QkwoKwoTovReader::convertRssi_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("converted");
    // The result is one computed byte followed by the two raw bytes. The computed byte is the
    // larger channel times 3.125 with the fraction dropped: the channels here are 0x0a = 10 and
    // 0x14 = 20, 20 * 3.125 = 62.5, which gives 62 = 0x3e.
    QTest::newRow("20 * 3.125 = 62.5") << QByteArray::fromHex("0a14") << QByteArray::fromHex("3e0a14");
    QTest::newRow("first channel stronger") << QByteArray::fromHex("140a") << QByteArray::fromHex("3e140a");
    // 0x52 is 82, and 82 * 3.125 = 256.25. The whole part, 256, does not fit in a byte, so the
    // computed byte wraps to 0x00 rather than stopping at 0xff.
    QTest::newRow("256.25 keeps the low byte") << QByteArray::fromHex("5200") << QByteArray::fromHex("005200");
    // 0xff must count as 255 and not as -1, or the second channel would win. 255 * 3.125 =
    // 796.875, and 796 is 0x31c, whose low byte is 0x1c.
    QTest::newRow("unsigned comparison") << QByteArray::fromHex("ff01") << QByteArray::fromHex("1cff01");
    // Input that is not exactly two bytes long gives an empty array, not a partial conversion.
    QTest::newRow("one byte") << QByteArray::fromHex("0a") << QByteArray();
    QTest::newRow("three bytes") << QByteArray::fromHex("0a1400") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void tst_QkwoKwoTovReader::convertRssi()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, converted);
    SimulatedReader rig;
    QScopedPointer<TovProbe> reader(readerOn<TovProbe>(rig));
    QCOMPARE(reader->convertRssi(TagId, raw), converted);
}

void tst_QkwoKwoTovReader::shortRssiStaysPresent()
{
    SimulatedReader rig;
    QScopedPointer<TovProbe> reader(readerOn<TovProbe>(rig));
    QkwoGlobal::TagEvent event;
    event.tagId = TagId;
    event.hasRSSI = true;
    event.rssi = QByteArray::fromHex("0a");
    const QkwoGlobal::TagReadEvent tag = reader->toTagReadEvent(event);
    // The flag is carried over although convertRssi gives nothing for a single byte. Code that
    // uses a TagReadEvent therefore cannot take hasRSSI as proof that rssi holds data.
    QVERIFY(tag.hasRSSI);
    QVERIFY(tag.rssi.isEmpty());
}

void tst_QkwoKwoTovReader::codeNamesAreUnknown()
{
    SimulatedReader rig;
    QScopedPointer<TovProbe> reader(readerOn<TovProbe>(rig));
    // This family has no names for trigger or state codes, so the lookups are expected to answer
    // with a fixed text instead of an empty string.
    QCOMPARE(reader->triggerName(TagId, 1), QStringLiteral("Unknown"));
    QCOMPARE(reader->stateName(QByteArray::fromHex("01"), 0x0381), QStringLiteral("Unknown"));
}

void tst_QkwoKwoTovReader::notificationDecoding_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("traceText");
    // An invalid QVariant marks rows in which no notification may be emitted. An empty traceText
    // marks rows in which no line may be traced at the chosen level, which includes valid
    // notifications such as the LBT RSSI.
    const QVariant none;
    QTest::newRow("antenna power on") << 0 << QByteArray::fromHex("01") << QVariant(true)
                                      << "Antenna power changed to 1";
    // The value and the trace read the byte differently: a nonzero byte means on, while the trace
    // prints it as a signed number, so 0xff appears as -1.
    QTest::newRow("antenna power as signed") << 0 << QByteArray::fromHex("ff") << QVariant(true)
                                             << "Antenna power changed to -1";
    QTest::newRow("antenna power off") << 0 << QByteArray::fromHex("00") << QVariant(false)
                                       << "Antenna power changed to 0";
    QTest::newRow("antenna power, two bytes") << 0 << QByteArray::fromHex("0100") << none << QString();
    // Three bytes, most significant first: 0x0d2c50 = 13 * 65536 + 11344 = 863312. With two bytes
    // the notification is dropped, not padded.
    QTest::newRow("frequency") << 1 << QByteArray::fromHex("0d2c50") << QVariant(863312u)
                               << "Frequency changed to 863312";
    QTest::newRow("frequency, two bytes") << 1 << QByteArray::fromHex("0d2c") << none << QString();
    QTest::newRow("inventory end") << 2 << QByteArray() << QVariant(true) << "Inventory round ended";
    // The end of an inventory round needs no data, and surplus bytes are ignored. This differs
    // from the antenna power and the frequency, where a wrong length suppresses the notification.
    QTest::newRow("inventory end with data") << 2 << QByteArray::fromHex("0102") << QVariant(true)
                                             << "Inventory round ended";
    // Two bytes read as a signed 16-bit number, high byte first, so 0xfffe is -2.
    QTest::newRow("LBT RSSI -2") << 3 << QByteArray::fromHex("fffe") << QVariant(-2) << QString();
    QTest::newRow("LBT RSSI, one byte") << 3 << QByteArray::fromHex("ff") << none << QString();
    // Unlike the RSSI, the channel is unsigned: 0x85 is 133, not -123.
    QTest::newRow("antenna channel") << 4 << QByteArray::fromHex("85") << QVariant(133) << QString();
    QTest::newRow("RFP value") << 5 << QByteArray::fromHex("ff00000102") << QVariant(QByteArray::fromHex("ff00000102"))
                               << QString();
    QTest::newRow("RFP value, short") << 5 << QByteArray::fromHex("ff000001") << none << QString();
    // The second byte is reduced to a flag, so 0x07 comes out as 0x01; the remaining bytes pass
    // through unchanged.
    QTest::newRow("RFP error") << 6 << QByteArray::fromHex("fe0700000003")
                               << QVariant(QByteArray::fromHex("fe0100000003")) << QString();
    QTest::newRow("unknown id") << 7 << QByteArray::fromHex("01") << none << QString();
}

void tst_QkwoKwoTovReader::notificationDecoding()
{
    QFETCH(int, id);
    QFETCH(QByteArray, data);
    QFETCH(QVariant, value);
    QFETCH(QString, traceText);
    SimulatedReader rig;
    QScopedPointer<TovProbe> reader(readerOn<TovProbe>(rig));
    // Level 0 of the module reaches the hub at 6; the base's own line at 9.
    QkwoTrace::init(6, QkwoTrace::Signal);
    TraceRecorder lines;
    // The recorder and the spy start only after the reader has been built, so the counts below
    // cover the one slot call and nothing from construction.
    QSignalSpy notifications(reader.data(), &QkwoReaderInterface::notification);

    // Calls the slot directly, with the id already split from the data. The path from a received
    // frame to this slot is the subject of notificationFromTheWire.
    reader->notificationSlot(uchar(id), data);
    if (value.isValid()) {
        QCOMPARE(notifications.count(), 1);
        QCOMPARE(notifications.first().at(0).value<uchar>(), uchar(id));
        QCOMPARE(notifications.first().at(1).value<QVariant>(), value);
    } else {
        QCOMPARE(notifications.count(), 0);
    }
    // Dropped notifications must be silent too. The check for no lines at all catches a trace
    // written before the length of the data was checked.
    if (traceText.isEmpty())
        QCOMPARE(lines.count(), 0);
    else
        QCOMPARE(traceLinesContaining(lines, QStringLiteral("| - ") + traceText).count(), 1);
}

void tst_QkwoKwoTovReader::notificationFromTheWire()
{
    SimulatedReader rig(tovSettings());
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QSignalSpy notifications(reader.data(), &QkwoReaderInterface::notification);
    // The payload of interrupt 0x06 starts with the notification id, here 3, and the rest is its
    // data. 0xfffe must arrive as -2, the same as in the direct call of notificationDecoding.
    rig.inSimulator([](QkwoReaderSimulator *sim) { sim->sendInterrupt(0x06, QByteArray::fromHex("03fffe")); });
    // The interrupt arrives asynchronously, not as the answer to a command, so the test has to
    // keep the event loop running until it is delivered. The macro returns as soon as the count
    // matches; ten seconds is only the upper limit.
    QTRY_COMPARE_WITH_TIMEOUT(notifications.count(), 1, 10000);
    QCOMPARE(notifications.first().at(1).value<QVariant>(), QVariant(-2));
}

void tst_QkwoKwoTovReader::notificationNames()
{
    SimulatedReader rig;
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    // The position in the list is the notification id. The last entry is id 7, which has no name
    // and must give an empty string.
    const QStringList expected = {"Antenna Power", "Frequency", "Inventory End", "LBT RSSI Value",
                                  "Antenna channel changed", "RFP Value measured", "RFP Error", ""};
    QStringList names;
    for (int id = 0; id < expected.size(); ++id)
        names << reader->notificationName(uchar(id));
    QCOMPARE(names, expected);
}

void tst_QkwoKwoTovReader::statusBitNames()
{
    SimulatedReader rig;
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    // The keys are bit numbers, not masks. Whole maps are compared, so an additional name fails
    // the test just as a missing or changed one does. Bit 16 is the one that
    // acknowledgesTheAS399xStatusBit expects on the wire as 0x10.
    const QMap<quint8, QString> expected = {
        {0, "AT91_SPURIOUS_BIT"},
        {4, "EEPROM_STATUS_BIT"},
        {8, "ANTENNA_TO_HIGH_RFP"},
        {16, "AS399X_STATUS_BIT"},
        {17, "AS399X_COM_ERROR_BIT"},
        {18, "AS399X_SET_FREQUENCY_PROBLEM"},
        {19, "AS399X_WRONG_FREQUENCY_PROBLEM"},
        {20, "AS399X_ANTENNA_SET_PROBLEM"},
        {21, "AS399X_ERROR_ON_INIT"},
        {32, "GEN2_CRC_ERROR"},
    };
    QCOMPARE(reader->statusBitNames(), expected);
}

void tst_QkwoKwoTovReader::descriptiveOperations()
{
    SimulatedReader rig;
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    // The entry present beforehand shows that getRssiChildren appends to the caller's lists and
    // does not clear them. A caller that reuses its lists has to empty them itself.
    QStringList names = {"kept"};
    QList<int> minimums;
    QList<int> maximums;
    QStringList units;
    QCOMPARE(reader->getRssiChildren(names, minimums, maximums, units), int(QkwoGlobal::OK));
    QCOMPARE(names, (QStringList{"kept", "Channel Q", "Channel I"}));
    QCOMPARE(minimums, (QList<int>{0, 0}));
    QCOMPARE(maximums, (QList<int>{32, 32}));
    QCOMPARE(units, (QStringList{"dB", "dB"}));

    QCOMPARE(reader->readerInfoStrings(), QStringList{"0 resets of AS3993x"});
    QkwoReaderInterface::DataInfo info;
    QCOMPARE(reader->applicationDataInfo(QByteArray::fromHex("c0ffee"), info), int(QkwoGlobal::OK));
    // The application data is shown as plain hex under key 1. The tarnel reader uses the same key
    // for its temperature.
    QCOMPARE(info.value(1), qMakePair(QStringLiteral("APPL-Data"), QStringLiteral("c0ffee")));
}

void tst_QkwoKwoTovReader::rssiSwitch_data()
{
    QTest::addColumn<QByteArray>("parameter");
    QTest::addColumn<int>("emissions");
    QTest::addColumn<bool>("on");
    QTest::newRow("on") << QByteArray::fromHex("01") << 1 << true;
    QTest::newRow("off") << QByteArray::fromHex("00") << 1 << false;
    // A value of the wrong length is not read as on or off: no signal is emitted, and initDevice
    // still succeeds.
    QTest::newRow("two bytes") << QByteArray::fromHex("0101") << 0 << false;
}

void tst_QkwoKwoTovReader::rssiSwitch()
{
    QFETCH(QByteArray, parameter);
    QFETCH(int, emissions);
    QFETCH(bool, on);
    QkwoSimReaderSettings settings = tovSettings();
    settings.parameters[2] = parameter;
    SimulatedReader rig(settings);
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    // The signal is emitted during initDevice, so a spy created after that call would miss it.
    QSignalSpy rssi(reader.data(), &QkwoReaderInterface::changedRssiEnable);
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(rssi.count(), emissions);
    if (emissions) {
        const QList<QVariant> args = rssi.first();
        QCOMPARE(args.at(0).toBool(), on);
        // The second argument matches the number of channel names in the third. Names and range
        // are the same as those getRssiChildren reports.
        QCOMPARE(args.at(1).value<uchar>(), uchar(2));
        QCOMPARE(args.at(2).toStringList(), (QStringList{"Channel Q", "Channel I"}));
        QCOMPARE(args.at(3).toInt(), 0);
        QCOMPARE(args.at(4).toInt(), 32);
    }
}

void tst_QkwoKwoTovReader::tagMode_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("parameter");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("tagType");
    QTest::newRow("mode 1") << 0x80000000u << QByteArray::fromHex("01") << true << 1;
    QTest::newRow("mode 3") << 0x80000000u << QByteArray::fromHex("03") << true << 2;
    // With a usable parameter of 3 this type still gives tag type 0, where the row above gives 2,
    // so the reader type takes precedence over the mode.
    QTest::newRow("variant 9 wins over mode 3") << 0x82000009u << QByteArray::fromHex("03") << true << 0;
    // A parameter of the wrong length, like a missing one in the next row, leaves tag type 1. Both
    // rows use a type ending in 9, so that ending does not lead to tag type 0 when the parameter
    // cannot be used.
    QTest::newRow("two bytes") << 0x80000009u << QByteArray::fromHex("0303") << true << 1;
    QTest::newRow("unknown parameter") << 0x80000009u << QByteArray() << false << 1;
}

void tst_QkwoKwoTovReader::tagMode()
{
    QFETCH(quint32, type);
    QFETCH(QByteArray, parameter);
    QFETCH(bool, known);
    QFETCH(int, tagType);
    QkwoSimReaderSettings settings = tovSettings(type);
    // Removing the entry is different from storing an empty value: it makes the parameter one the
    // simulator does not know. The other parameter tests use the same pattern.
    if (known)
        settings.parameters[0] = parameter;
    else
        settings.parameters.remove(0);
    SimulatedReader rig(settings);
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->tagType(), tagType);
}

void tst_QkwoKwoTovReader::frequencyReporting_data()
{
    QTest::addColumn<quint32>("revision");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QByteArray>("parameter");
    QTest::addColumn<QVariantList>("emitted");
    // The parameter says on, but the expected signal says off. This shows that below revision
    // 0x0109 the revision decides and the parameter's value has no effect.
    QTest::newRow("below 0x109: off without asking") << 0x0108u << true << QByteArray::fromHex("01")
                                                     << QVariantList{false};
    QTest::newRow("0x109, on") << 0x0109u << true << QByteArray::fromHex("01") << QVariantList{true};
    QTest::newRow("0x109, off") << 0x0109u << true << QByteArray::fromHex("00") << QVariantList{false};
    QTest::newRow("test build 0x8109") << 0x8109u << true << QByteArray::fromHex("01") << QVariantList{true};
    // An empty list means that no signal is emitted at all. This is not the same as a single
    // false, which tells listeners that reporting is off.
    QTest::newRow("unknown parameter") << 0x0220u << false << QByteArray() << QVariantList{};
    QTest::newRow("two bytes") << 0x0220u << true << QByteArray::fromHex("0101") << QVariantList{};
}

void tst_QkwoKwoTovReader::frequencyReporting()
{
    QFETCH(quint32, revision);
    QFETCH(bool, known);
    QFETCH(QByteArray, parameter);
    QFETCH(QVariantList, emitted);
    QkwoSimReaderSettings settings = tovSettings();
    settings.softwareRevision = revision;
    if (known)
        settings.parameters[5] = parameter;
    else
        settings.parameters.remove(5);
    SimulatedReader rig(settings);
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QSignalSpy frequency(reader.data(), &QkwoReaderInterface::changedReadFrequencyEnable);
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    // Collecting the argument of each emission checks the number of signals as well as their
    // value, so a repeated signal fails the test.
    QVariantList values;
    for (const QList<QVariant> &args : qAsConst(frequency))
        values << args.first();
    QCOMPARE(values, emitted);
}

void tst_QkwoKwoTovReader::parameter12_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<QByteArray>("parameter");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("valid");
    QTest::newRow("one byte") << true << QByteArray::fromHex("42") << int(QkwoGlobal::OK) << true;
    // Both a wrong length and a refused parameter give NOK and leave the cache marked invalid, so
    // cachedParam12 has a meaning only after cachedParam12Valid returns true.
    QTest::newRow("two bytes") << true << QByteArray::fromHex("4242") << int(QkwoGlobal::NOK) << false;
    QTest::newRow("refused") << false << QByteArray() << int(QkwoGlobal::NOK) << false;
}

void tst_QkwoKwoTovReader::parameter12()
{
    QFETCH(bool, known);
    QFETCH(QByteArray, parameter);
    QFETCH(int, result);
    QFETCH(bool, valid);
    QkwoSimReaderSettings settings = tovSettings();
    if (known)
        settings.parameters[0x12] = parameter;
    else
        settings.parameters.remove(0x12);
    settings.system = QkwoSimReaderSettings::Bootloader;
    SimulatedReader rig(settings);
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    // Initialising succeeds in the bootloader whether or not the parameter can be read. Only the
    // explicit initFamilySettings call on the next line reports the failure.
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->initFamilySettings(), result);
    QCOMPARE(reader->cachedParam12Valid(), valid);
    if (valid)
        QCOMPARE(reader->cachedParam12(), quint8(0x42));
}

void tst_QkwoKwoTovReader::extraNotifications_data()
{
    QTest::addColumn<quint32>("revision");
    QTest::addColumn<QList<int>>("active");
    // The boundary lies between these two rows: at 0x0217 no extra notification is activated, and
    // from 0x0218 on ids 4 and 6 are. In notificationDecoding these are the antenna channel and
    // the RFP error.
    QTest::newRow("0x0217") << 0x0217u << QList<int>{};
    QTest::newRow("0x0218") << 0x0218u << QList<int>{4, 6};
    QTest::newRow("test build 0x8218") << 0x8218u << QList<int>{4, 6};
}

void tst_QkwoKwoTovReader::extraNotifications()
{
    QFETCH(quint32, revision);
    QFETCH(QList<int>, active);
    QkwoSimReaderSettings settings = tovSettings();
    settings.softwareRevision = revision;
    SimulatedReader rig(settings);
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QList<int> activated;
    // The lambda writes to a local variable that is read right after the call, so this relies on
    // inSimulator returning only once the lambda has run.
    rig.inSimulator([&activated](QkwoReaderSimulator *sim) {
        for (quint8 id : sim->settings().notifications)
            activated << id;
    });
    // Sorting makes the comparison independent of the order in which the simulator keeps its
    // notifications.
    std::sort(activated.begin(), activated.end());
    QCOMPARE(activated, active);
}

void tst_QkwoKwoTovReader::tagAccessRetry_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("attempts");
    // Five injected failures are more than the three attempts allowed, so the count shows where
    // the reader gives up and not where the simulator stops failing. The error of the tag is still
    // returned as the result.
    QTest::newRow("A0 is tried three times") << 0xA0 << 5 << int(QkwoGlobal::TagErrorA0) << 3;
    // A1, A2 and A4 end the operation at the first answer, while A0, A3 and the general refusal
    // below are tried again.
    QTest::newRow("A1 once") << 0xA1 << 5 << int(QkwoGlobal::TagErrorA1) << 1;
    QTest::newRow("A2 once") << 0xA2 << 5 << int(QkwoGlobal::TagErrorA2) << 1;
    QTest::newRow("A3 three times") << 0xA3 << 5 << int(QkwoGlobal::TagErrorA3) << 3;
    QTest::newRow("A4 once") << 0xA4 << 5 << int(QkwoGlobal::TagErrorA4) << 1;
    QTest::newRow("other refusal three times") << 0x05 << 5 << int(QkwoGlobal::NOK) << 3;
    // One failure, then success: two commands in total. The loop must stop at the first OK, and
    // the earlier error must not show in the result.
    QTest::newRow("second attempt succeeds") << 0xA0 << 1 << int(QkwoGlobal::OK) << 2;
    QTest::newRow("first attempt succeeds") << 0xA0 << 0 << int(QkwoGlobal::OK) << 1;
}

void tst_QkwoKwoTovReader::tagAccessRetry()
{
    QFETCH(int, status);
    QFETCH(int, failures);
    QFETCH(int, result);
    QFETCH(int, attempts);
    SimulatedReader rig(tovSettings());
    withOneTag(rig);
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    rig.inSimulator([=](QkwoReaderSimulator *sim) { sim->injectTagError(quint8(status), failures); });
    // The count is taken after initDevice and the injection, so the difference contains only the
    // attempts of the write.
    const int before = rig.commands();
    QCOMPARE(reader->writeToTag(TagText, 3, 0, Password, QByteArray::fromHex("1234")), result);
    QCOMPARE(rig.commands() - before, attempts);
    QCOMPARE(rig.lastCommand(), 0x5004);
    // Running out of attempts is a failure of the tag, not of the connection, so the reader has to
    // stay online.
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Online));
}

void tst_QkwoKwoTovReader::retryRuleCoversReadAndLock()
{
    SimulatedReader rig(tovSettings());
    withOneTag(rig);
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));

    // Two failures use up all but the last of the three attempts, so the read succeeds on the
    // third command. The count of 2 given to readFromTag is in words of two bytes, hence four
    // bytes of data.
    rig.inSimulator([](QkwoReaderSimulator *sim) { sim->injectTagError(0xA0, 2); });
    int before = rig.commands();
    QByteArray data;
    QCOMPARE(reader->readFromTag(TagText, 1, 2, Password, 2, data), int(QkwoGlobal::OK));
    QCOMPARE(rig.commands() - before, 3);
    QCOMPARE(data.size(), 4);

    rig.inSimulator([](QkwoReaderSimulator *sim) { sim->injectTagError(0xA3, 5); });
    before = rig.commands();
    QCOMPARE(reader->lockTag(TagText, 0, 0, Password), int(QkwoGlobal::TagErrorA3));
    QCOMPARE(rig.commands() - before, 3);

    // The lock above used three of its five injected failures. Two commands are expected next, one
    // failure and one success, so this injection has to replace the remaining two and not add to
    // them.
    rig.inSimulator([](QkwoReaderSimulator *sim) { sim->injectTagError(0xA0, 1); });
    before = rig.commands();
    QList<QByteArray> items;
    QCOMPARE(reader->readMultipleFromTag(TagText, {1, 1}, {2, 3}, {Password, Password}, {1, 1}, items),
             int(QkwoGlobal::OK));
    QCOMPARE(rig.commands() - before, 2);
    // Two reads of one word each, from words 2 and 3 of bank 1, return the two halves of TagId.
    // They share one command, so a retry repeats the whole group.
    QCOMPARE(items, (QList<QByteArray>{QByteArray::fromHex("3008"), QByteArray::fromHex("abcd")}));
}

void tst_QkwoKwoTovReader::killMakesOneAttempt()
{
    SimulatedReader rig(tovSettings());
    withOneTag(rig);
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    rig.inSimulator([](QkwoReaderSimulator *sim) { sim->injectTagError(0xA0, 5); });
    const int before = rig.commands();
    // A0 is repeated for reads and writes but not for a kill. Anyone moving killTag onto the
    // shared retry path would break this test.
    QCOMPARE(reader->killTag(TagText, QByteArray::fromHex("11223344")), int(QkwoGlobal::TagErrorA0));
    QCOMPARE(rig.commands() - before, 1);
    QCOMPARE(rig.lastCommand(), 0x5006);
    // The layout is a length byte of 4, the four bytes of the tag id, a zero byte and then the
    // kill password.
    QCOMPARE(rig.lastPayload(), QByteArray::fromHex("043008abcd0011223344"));
}

void tst_QkwoKwoTovReader::badTagIdTextNeedsNoTraffic()
{
    SimulatedReader rig(tovSettings());
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    // ZZ is not hex, so the text cannot be turned into a tag id. Each operation must return NOK
    // before it builds a request, which the unchanged command count confirms at the end.
    const QString bad = QStringLiteral("30-ZZ");
    const int before = rig.commands();
    QByteArray data;
    QList<QByteArray> items;
    QkwoGen2ManipulatorInterface *gen2 = reader.data();
    QCOMPARE(gen2->readFromTag(bad, 1, 0, Password, 2, data), int(QkwoGlobal::NOK));
    QCOMPARE(gen2->writeToTag(bad, 1, 0, Password, data), int(QkwoGlobal::NOK));
    QCOMPARE(gen2->lockTag(bad, 0, 0, Password), int(QkwoGlobal::NOK));
    QCOMPARE(gen2->killTag(bad, Password), int(QkwoGlobal::NOK));
    QCOMPARE(gen2->getHandle(bad, data), int(QkwoGlobal::NOK));
    QCOMPARE(gen2->customCommand1(bad, data), int(QkwoGlobal::NOK));
    QCOMPARE(gen2->customCommand2(bad, data), int(QkwoGlobal::NOK));
    QCOMPARE(gen2->customCommand3(bad, 1, data), int(QkwoGlobal::NOK));
    QCOMPARE(reader->readMultipleFromTag(bad, {1}, {0}, {Password}, {2}, items), int(QkwoGlobal::NOK));
    QCOMPARE(rig.commands(), before);
}

void tst_QkwoKwoTovReader::customCommandRequests_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("payload");
    // The first byte is the custom command id, then the request.
    QTest::newRow("block command") << "blockCommand"
                                   << QByteArray::fromHex("03" "043008abcd" "03" "0102" "11223344" "02" "02" "aabb");
    QTest::newRow("get handle") << "getHandle" << QByteArray::fromHex("04" "043008abcd");
    QTest::newRow("read with handle") << "readWithHandle"
                                      << QByteArray::fromHex("05" "abcd" "01" "0002" "11223344" "04");
    QTest::newRow("write with handle") << "writeWithHandle"
                                       << QByteArray::fromHex("06" "abcd" "01" "0002" "11223344" "02" "aabb");
    QTest::newRow("block command with handle")
        << "blockCommandWithHandle" << QByteArray::fromHex("08" "abcd" "01" "0002" "11223344" "02" "02" "aabb");
    QTest::newRow("custom command with handle")
        << "customCommandWithHandle" << QByteArray::fromHex("07" "e000" "abcd" "11223344" "0c" "aabb");
    QTest::newRow("custom command 1") << "customCommand1" << QByteArray::fromHex("01" "043008abcd" "ff");
    QTest::newRow("custom command 2") << "customCommand2" << QByteArray::fromHex("02" "043008abcd" "ff");
    QTest::newRow("custom command 3, even data padded")
        << "customCommand3" << QByteArray::fromHex("03" "043008abcd" "03007f" "03" "55" "aabb" "00");
    QTest::newRow("custom command 3, odd data") << "customCommand3 odd"
                                                << QByteArray::fromHex("03" "043008abcd" "03007f" "02" "55" "aa");
}

void tst_QkwoKwoTovReader::customCommandRequests()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, payload);
    SimulatedReader rig(tovSettings());
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    const QByteArray handle = QByteArray::fromHex("abcd");
    const QByteArray password = QByteArray::fromHex("11223344");
    const QByteArray data = QByteArray::fromHex("aabb");
    QByteArray out;
    bool flag = false;
    QkwoGen2ManipulatorInterface *gen2 = reader.data();
    const int before = rig.commands();
    // The starting value of -1 is replaced by the selected branch. The operation texts must match
    // those of the table exactly, since a row that matches no branch would send nothing and fail
    // the checks below.
    int result = -1;
    if (operation == QLatin1String("blockCommand"))
        result = gen2->blockCommand(TagId, 3, 0x0102, password, 2, data);
    else if (operation == QLatin1String("getHandle"))
        result = gen2->getHandle(TagText, out);
    else if (operation == QLatin1String("readWithHandle"))
        result = gen2->readWithHandle(handle, 1, 2, password, 4, out);
    else if (operation == QLatin1String("writeWithHandle"))
        result = gen2->writeWithHandle(handle, 1, 2, password, data);
    else if (operation == QLatin1String("blockCommandWithHandle"))
        result = gen2->blockCommandWithHandle(handle, 1, 2, password, 2, data);
    else if (operation == QLatin1String("customCommandWithHandle"))
        result = gen2->customCommandWithHandle(QByteArray::fromHex("e000"), handle, password, 12, data, flag, out);
    else if (operation == QLatin1String("customCommand1"))
        result = gen2->customCommand1(TagText, QByteArray::fromHex("ff"));
    else if (operation == QLatin1String("customCommand2"))
        result = gen2->customCommand2(TagText, QByteArray::fromHex("ff"));
    else if (operation == QLatin1String("customCommand3"))
        result = gen2->customCommand3(TagText, 0x55, data);
    else if (operation == QLatin1String("customCommand3 odd"))
        result = gen2->customCommand3(TagText, 0x55, QByteArray::fromHex("aa"));
    QCOMPARE(rig.lastCommand(), 0x5010);
    QCOMPARE(rig.lastPayload(), payload);
    // The simulator knows no custom commands and refuses them once.
    QCOMPARE(result, int(QkwoGlobal::NOK));
    // Custom commands are not repeated after a refusal, unlike writeToTag, which tries three times
    // when it gets a general refusal.
    QCOMPARE(rig.commands() - before, 1);
    // The refusal's trace shows the sent frame, a password in it masked.
    const QString traced = reader->kwoHandler()->traceHex(reader->kwoHandler()->lastSentFrame());
    QVERIFY2(!traced.contains(QLatin1String("11223344")), qPrintable(traced));
    // Four password bytes are eight hex digits, masked by eight asterisks. The comparison works
    // both ways: a request that contains no password, such as the one for getHandle, must not be
    // masked.
    QCOMPARE(traced.contains(QLatin1String("********")), payload.contains(password));
}

void tst_QkwoKwoTovReader::wrongSizesNeedNoTraffic()
{
    SimulatedReader rig(tovSettings());
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    const QByteArray handle = QByteArray::fromHex("abcd");
    const QByteArray password = QByteArray::fromHex("11223344");
    // Three bytes instead of four for the password, and below three instead of two for the handle.
    // Both have a fixed size in the request, so a wrong size would shift the fields behind them.
    const QByteArray shortPassword = QByteArray::fromHex("112233");
    const QByteArray longHandle = QByteArray::fromHex("abcdef");
    QByteArray out;
    bool flag = false;
    QkwoTrace::init(9, QkwoTrace::Signal);
    TraceRecorder lines;
    const int before = rig.commands();
    QCOMPARE(reader->blockCommand(TagId, 3, 0, shortPassword, 2, out), int(QkwoGlobal::NOK));
    QCOMPARE(reader->readWithHandle(longHandle, 1, 2, password, 4, out), int(QkwoGlobal::NOK));
    QCOMPARE(reader->writeWithHandle(handle, 1, 2, shortPassword, out), int(QkwoGlobal::NOK));
    QCOMPARE(reader->blockCommandWithHandle(longHandle, 1, 2, password, 2, out), int(QkwoGlobal::NOK));
    // 12 bits need two bytes but only one is given. The next call gives one byte with a length of
    // 0 bits, so a surplus is refused as well as a shortage.
    QCOMPARE(reader->customCommandWithHandle(QByteArray::fromHex("e000"), handle, password, 12,
                                             QByteArray::fromHex("aa"), flag, out),
             int(QkwoGlobal::NOK));
    QCOMPARE(reader->customCommandWithHandle(QByteArray::fromHex("e000"), handle, password, 0,
                                             QByteArray::fromHex("aa"), flag, out),
             int(QkwoGlobal::NOK));
    // Here 8 bits and one data byte agree, which leaves the long handle as the reason for the
    // refusal.
    QCOMPARE(reader->customCommandWithHandle(QByteArray::fromHex("e000"), longHandle, password, 8,
                                             QByteArray::fromHex("aa"), flag, out),
             int(QkwoGlobal::NOK));
    QCOMPARE(rig.commands(), before);
    // One such trace line is expected for each of the three customCommandWithHandle calls above.
    QCOMPARE(traceLinesContaining(lines, QStringLiteral("| - Custom Tag Command Handle - NOK - Data")).count(), 3);
}

// Data for a tag's reserved bank is a kill or access password: the custom
// commands that write it keep it out of every trace line, and a read of it
// leaves the traces of later answers as they were.
void tst_QkwoKwoTovReader::reservedBankDataNeverTraced_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("block command") << "blockCommand";
    QTest::newRow("write with handle") << "writeWithHandle";
    QTest::newRow("block command with handle") << "blockCommandWithHandle";
    QTest::newRow("read with handle") << "readWithHandle";
}

void tst_QkwoKwoTovReader::reservedBankDataNeverTraced()
{
    QFETCH(QString, operation);
    SimulatedReader rig(tovSettings());
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    const QByteArray handle = QByteArray::fromHex("abcd");
    const QByteArray password = QByteArray::fromHex("11223344");
    const QByteArray secret = QByteArray::fromHex("5e6f7a8b");
    QByteArray out;
    // The level is set above those of the other tests so that the detailed dumps are recorded too.
    // The recorder starts after initDevice, so its lines begin with the command under test.
    QkwoTrace::init(12, QkwoTrace::Signal);
    TraceRecorder lines;
    // Bank 0 is the reserved bank, and in the Gen2 memory layout word 2 is where the access
    // password begins. The results are ignored because this test is about the trace;
    // customCommandRequests checks the refusal.
    if (operation == QLatin1String("blockCommand"))
        reader->blockCommand(TagId, 0, 2, password, 2, secret);
    else if (operation == QLatin1String("writeWithHandle"))
        reader->writeWithHandle(handle, 0, 2, password, secret);
    else if (operation == QLatin1String("blockCommandWithHandle"))
        reader->blockCommandWithHandle(handle, 0, 2, password, 2, secret);
    else
        reader->readWithHandle(handle, 0, 2, password, 2, out);
    QCOMPARE(rig.lastCommand(), 0x5010);
    // The masking may affect only the trace: for the three writing operations the real data has to
    // reach the device. This must be checked before getReaderID runs, because that call replaces
    // the last command and payload.
    QCOMPARE(rig.lastPayload().contains(secret), operation != QLatin1String("readWithHandle"));
    quint32 id = 0;
    // An ordinary command follows so that its answer can be checked below. If the masking for the
    // reserved bank stayed active, asterisks would appear in that answer.
    QCOMPARE(reader->kwoHandler()->getReaderID(id), int(QkwoGlobal::OK));
    // The worker's dumps of what it wrote come from its own thread.
    QTest::qWait(50);

    // The simulator's own lines show what it received; the host's must not.
    QStringList all;
    for (const QString &line : lines.lines()) {
        if (!line.contains(QLatin1String("ReaderSimulator")))
            all << line;
    }
    const QString text = all.join(QLatin1Char('\n'));
    // The data is searched for both as continuous hex and as separate 0x bytes, since either form
    // would reveal it. The tag password is searched for as continuous hex. On failure the whole
    // trace is printed.
    for (const char *form : {"5e6f7a8b", "0x5e 0x6f 0x7a 0x8b", "11223344"})
        QVERIFY2(!text.contains(QLatin1String(form)), qPrintable(form + ('\n' + text)));
    // Without this check the test would also pass if nothing had been traced at all.
    QVERIFY2(text.contains(QLatin1String("Custom Tag Command 0")), qPrintable(text));
    // Later answers are traced in full.
    const QStringList idAnswer = traceLinesContaining(lines, QStringLiteral("| - Received 4b574f0101010204"));
    QCOMPARE(idAnswer.size(), 1);
    QVERIFY2(!idAnswer.first().contains(QLatin1Char('*')), qPrintable(idAnswer.first()));
}

void tst_QkwoKwoTovReader::castByName()
{
    SimulatedReader rig;
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    QObject *object = reader.data();
    QkwoGen2ManipulatorInterface *gen2 = reader.data();
    QkwoTagManipulatorInterface *plain = reader.data();
    QCOMPARE(qobject_cast<QkwoGen2ManipulatorInterface *>(object), gen2);
    QCOMPARE(qobject_cast<QkwoTagManipulatorInterface *>(object), plain);
    // qt_metacast returns an untyped pointer, so with several base classes it must already point
    // to the right subobject. Comparing it with the converted gen2 pointer catches a cast that
    // returns the address of the whole object instead.
    QCOMPARE(object->qt_metacast("QkwoGen2ManipulatorInterface"), static_cast<void *>(gen2));
    QCOMPARE(reader->getTagManipulator(), plain);
    // The way back has to work as well: a caller that holds only the manipulator interface can
    // reach the reader it belongs to.
    QCOMPARE(plain->reader(), static_cast<QkwoReaderInterface *>(reader.data()));
}

void tst_QkwoKwoTovReader::acknowledgesTheAS399xStatusBit()
{
    SimulatedReader rig(tovSettings());
    QScopedPointer<QkwoKwoTovReader> reader(readerOn<QkwoKwoTovReader>(rig));
    // The call goes by name through the meta-object system, so the method has to remain a slot or
    // be marked invokable. Renaming it would still compile, and the failure would show only here
    // at run time.
    QVERIFY(QMetaObject::invokeMethod(reader.data(), "acknowledgeAS399xStatusBit"));
    QCOMPARE(rig.lastCommand(), 0xF001);
    // 0x10 is 16, the number that statusBitNames gives for AS399X_STATUS_BIT. The payload is the
    // bit number, not a mask.
    QCOMPARE(rig.lastPayload(), QByteArray::fromHex("10"));
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Online));
}

void tst_QkwoKwoTovReader::destructorQuietsConnectedReader()
{
    SimulatedReader rig(tovSettings());
    // A plain pointer, because the delete is itself the step under test and has to happen before
    // the counts are compared.
    auto *reader = readerOn<QkwoKwoTovReader>(rig);
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->setAntennaPower(true), int(QkwoGlobal::OK));
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    const int before = rig.commands();
    delete reader;
    // Exactly two commands are expected from the destructor, and the one carrying 00 must come
    // last. The simulator's state then confirms that the inventory has stopped and the antenna
    // power is off.
    QCOMPARE(rig.commands() - before, 2);
    QCOMPARE(rig.lastCommand(), 0x0303);
    QCOMPARE(rig.lastPayload(), QByteArray::fromHex("00"));
    // Both start as true, the values that fail the test, so it cannot pass unless the simulator
    // really reports false for both.
    bool running = true;
    bool power = true;
    rig.inSimulator([&](QkwoReaderSimulator *sim) {
        running = sim->isInventoryRunning();
        power = sim->settings().antennaPower;
    });
    QVERIFY(!running);
    QVERIFY(!power);
}

void tst_QkwoKwoTovReader::destructorOfOfflineReaderSendsNothing()
{
    SimulatedReader rig(tovSettings());
    auto *reader = readerOn<QkwoKwoTovReader>(rig);
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    // Once the device is reported as removed there is nobody to answer, so the destructor must not
    // try to stop the inventory or switch off the power.
    reader->deviceWasRemoved();
    const int before = rig.commands();
    delete reader;
    QCOMPARE(rig.commands(), before);
}

void tst_QkwoKwoTovReader::tarnelTemperature_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // The value sits in bytes 2 and 3, high byte first, and is converted as steps * 0.18 - 89.3.
    // 0x01f4 is 500, and 500 * 0.18 - 89.3 = 0.7.
    QTest::newRow("500 steps") << QByteArray::fromHex("000001f4") << "Temperature" << "0.7";
    QTest::newRow("zero") << QByteArray::fromHex("00000000") << "Temperature" << "-89.3";
    // Only the lower ten bits count: 0xffff is reduced to 0x3ff = 1023, and 1023 * 0.18 - 89.3 =
    // 94.84.
    QTest::newRow("top bits of byte 2 ignored") << QByteArray::fromHex("0000ffff") << "Temperature" << "94.84";
    // The position is counted from the start, so a fifth byte changes nothing and neither do the
    // values of the first two.
    QTest::newRow("longer data") << QByteArray::fromHex("aabb01f4cc") << "Temperature" << "0.7";
    // With fewer than four bytes there is no temperature to read. The call still returns OK and
    // shows the raw bytes as hex under another name.
    QTest::newRow("three bytes") << QByteArray::fromHex("0001f4") << "TARNEL-Data" << "0001f4";
}

void tst_QkwoKwoTovReader::tarnelTemperature()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, name);
    QFETCH(QString, value);
    SimulatedReader rig;
    QScopedPointer<QkwoKwoTovTarnelReader> reader(readerOn<QkwoKwoTovTarnelReader>(rig));
    QkwoReaderInterface::DataInfo info;
    QCOMPARE(reader->applicationDataInfo(data, info), int(QkwoGlobal::OK));
    QCOMPARE(info.value(1), qMakePair(name, value));
}

void tst_QkwoKwoTovReader::bridgeMessages_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QVariant>("argument");
    // The first byte selects the message and the rest is its content. An empty signal name marks
    // rows in which none of the four signals may be emitted.
    QTest::newRow("link lost") << QByteArray::fromHex("00") << "lost" << QVariant();
    QTest::newRow("link established") << QByteArray::fromHex("01ff") << "established" << QVariant();
    QTest::newRow("link quality") << QByteArray::fromHex("0264") << "quality" << QVariant(100);
    // The quality needs a second byte and is dropped without it, whereas peer data may be empty
    // and is still reported, as the row for 0x10 alone shows.
    QTest::newRow("link quality without value") << QByteArray::fromHex("02") << "" << QVariant();
    QTest::newRow("peer data") << QByteArray::fromHex("10aabb") << "data" << QVariant(QByteArray::fromHex("aabb"));
    QTest::newRow("empty peer data") << QByteArray::fromHex("10") << "data" << QVariant(QByteArray());
    QTest::newRow("other message") << QByteArray::fromHex("05aa") << "" << QVariant();
    QTest::newRow("empty") << QByteArray() << "" << QVariant();
}

void tst_QkwoKwoTovReader::bridgeMessages()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, signal);
    QFETCH(QVariant, argument);
    SimulatedReader rig;
    QScopedPointer<BridgeProbe> reader(readerOn<BridgeProbe>(rig));
    using B = QkwoKwoTovI2CtoUARTbridgeReader;
    QSignalSpy lost(reader.data(), &B::linkLost);
    QSignalSpy established(reader.data(), &B::linkEstablished);
    QSignalSpy quality(reader.data(), &B::linkQuality);
    QSignalSpy received(reader.data(), &B::dataReceived);
    // The filter returns false for each row, including messages it has just turned into a signal,
    // so the return value does not tell whether a message was recognised.
    QVERIFY(!reader->filterApplicationInterrupt(data));
    // The four counts are checked for each row, so a message that triggers a second signal besides
    // its own is noticed.
    QCOMPARE(lost.count(), signal == QLatin1String("lost") ? 1 : 0);
    QCOMPARE(established.count(), signal == QLatin1String("established") ? 1 : 0);
    QCOMPARE(quality.count(), signal == QLatin1String("quality") ? 1 : 0);
    QCOMPARE(received.count(), signal == QLatin1String("data") ? 1 : 0);
    // The argument is read only after the count has been checked, because first() on an empty spy
    // is not allowed.
    if (signal == QLatin1String("quality"))
        QCOMPARE(int(quality.first().first().value<uchar>()), argument.toInt());
    if (signal == QLatin1String("data"))
        QCOMPARE(received.first().first().toByteArray(), argument.toByteArray());
}

// Runs the tests with a QCoreApplication, which provides the event loop that the waiting tests
// need without requiring a display. The moc file is included after it because the class with
// Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_QkwoKwoTovReader)
#include "tst_qkwokwotovreader.moc"
