/*
 * Runs the NUV reader and its direct mode variant against a simulated reader and checks what they
 * decode, announce and send. Each test builds a rig, hands the host end of its link to a protocol
 * handler and puts a reader on top. Tests of pure conversions call the reader at once, while those
 * that depend on the reader type or talk to tags run initDevice first. Requests are judged by the
 * rig's command counter and last payload, decoded messages by the signals they cause.
 */
#include "qkwogen2manipulatorinterface.h"
#include "qkwokwonuvdirectmodereader.h"
#include "qkwokwonuvreader.h"
#include "qkwoprotocolhandlerkwo.h"
#include "simulatedreader.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Makes protected conversion hooks public through using declarations, so the tests call the
// reader's own code and not an override.
class NuvProbe : public QkwoKwoNuvReader
{
public:
    using QkwoKwoNuvReader::QkwoKwoNuvReader;
    using QkwoKwoNuvReader::convertRssi;
    using QkwoKwoNuvReader::stateName;
    using QkwoKwoNuvReader::triggerName;
};

class DirectModeProbe : public QkwoKwoNuvDirectModeReader
{
public:
    using QkwoKwoNuvDirectModeReader::QkwoKwoNuvDirectModeReader;
    using QkwoKwoNuvDirectModeReader::filterApplicationInterrupt;
};

// The top byte of the type selects the model: the default 0x02 is a KX2, 0x01 a KX1.
QkwoSimReaderSettings nuvSettings(quint32 type = 0x02000000)
{
    QkwoSimReaderSettings settings;
    settings.readerType = type;
    return settings;
}

// A template, so that the probes and the plain readers are built the same way. The reader owns the
// handler. Callers declare the rig first, so the reader on top of it is destroyed before it.
template <typename Reader>
Reader *readerOn(SimulatedReader &rig)
{
    return new Reader(new QkwoProtocolHandlerKWO(rig.takeHostEnd(), QkwoGlobal::PipeDevice));
}
} // namespace

class tst_QkwoKwoNuvReader : public QObject
{
    Q_OBJECT

private slots:
    void convertRssi_data();
    void convertRssi();
    void stateName_data();
    void stateName();
    void triggerName_data();
    void triggerName();
    void longResponseTimeout();
    void statusBitNames();
    void descriptiveOperations();
    void familySettings_data();
    void familySettings();
    void tagAccessMakesOneAttempt();
    void customCommand1Request();
    void castByName();
    void destructionSendsNothing();
    void directModeMessages_data();
    void directModeMessages();
    void directModeFromTheWire();
};

void tst_QkwoKwoNuvReader::convertRssi_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("converted");
    // The input is a big-endian signed 16-bit level. The output holds the percentage of the range
    // -120 to -30 in the first byte and the unchanged low byte in the second. For ff9c, which is
    // -100, (-100 + 120) * 100 / 90 gives 22, or 0x16, followed by 9c.
    QTest::newRow("-100 dBm is 22 %") << QByteArray::fromHex("ff9c") << QByteArray::fromHex("169c");
    QTest::newRow("-120 dBm is 0 %") << QByteArray::fromHex("ff88") << QByteArray::fromHex("0088");
    QTest::newRow("-30 dBm is 100 %") << QByteArray::fromHex("ffe2") << QByteArray::fromHex("64e2");
    QTest::newRow("above the range") << QByteArray::fromHex("0010") << QByteArray::fromHex("6410");
    QTest::newRow("-75 dBm is 50 %") << QByteArray::fromHex("ffb5") << QByteArray::fromHex("32b5");
    // Read as 16 bits, 0080 would be +128 and give 100 %. A low byte with its top bit set is taken
    // as negative instead, so the level becomes ff80, or -128, which is clamped to 0 %.
    QTest::newRow("low byte sign forces the high byte") << QByteArray::fromHex("0080") << QByteArray::fromHex("0080");
    QTest::newRow("below the range") << QByteArray::fromHex("fe00") << QByteArray::fromHex("0000");
    // Input too short for a 16-bit level gives an empty result, not a level of 0 %.
    QTest::newRow("one byte") << QByteArray::fromHex("9c") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void tst_QkwoKwoNuvReader::convertRssi()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, converted);
    SimulatedReader rig;
    QScopedPointer<NuvProbe> reader(readerOn<NuvProbe>(rig));
    QCOMPARE(reader->convertRssi(QByteArray::fromHex("01"), raw), converted);
}

void tst_QkwoKwoNuvReader::stateName_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("tagId");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    // State names are decoded for tag ids that begin with 01; the rows below with another first
    // byte or no id get a plain Unknown.
    const QByteArray own = QByteArray::fromHex("01a0b0");
    // The low byte selects the state and the high byte holds flags. In 0x0381, 0x81 is SOS OK, and
    // 0x03 sets bits 8 and 9, which are named GSM and GPS.
    QTest::newRow("KX2 SOS OK with GSM and GPS") << 0x02000000u << own << 0x0381 << "SOS OK - GSM,GPS";
    QTest::newRow("KX2 idle without flags") << 0x02000000u << own << 0x0000 << "Idle - ";
    // 0xF7 sets each high bit except bit 11, which has no name. The next row sets bit 11 alone and
    // gets an empty flag list.
    QTest::newRow("KX2 every flag") << 0x02000000u << own << 0xF784
                                    << "MISSING NOK - GSM,GPS,CHARGE,FIX,ERR,WDR,OUTDOOR";
    QTest::newRow("KX2 unnamed bit 11") << 0x02000000u << own << 0x0802 << "FALL NOK - ";
    // An unknown state still keeps the separator and the flag part, unlike the plain Unknown for a
    // tag or model that is not decoded at all.
    QTest::newRow("KX2 unknown state") << 0x02000000u << own << 0x0042 << "Unknown - ";
    QTest::newRow("KX2 other tags") << 0x02000000u << QByteArray::fromHex("02a0b0") << 0x0381 << "Unknown";
    QTest::newRow("KX2 empty tag id") << 0x02000000u << QByteArray() << 0x0381 << "Unknown";
    QTest::newRow("KX1") << 0x01000000u << own << 0x0381 << "Unknown";
}

void tst_QkwoKwoNuvReader::stateName()
{
    QFETCH(quint32, type);
    QFETCH(QByteArray, tagId);
    QFETCH(int, code);
    QFETCH(QString, name);
    SimulatedReader rig(nuvSettings(type));
    QScopedPointer<NuvProbe> reader(readerOn<NuvProbe>(rig));
    // The reader learns its model from the type read here, and stateName depends on the model.
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->stateName(tagId, quint16(code)), name);
}

void tst_QkwoKwoNuvReader::triggerName_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("button") << 1 << "Button";
    QTest::newRow("two") << 2 << "Unknown";
    QTest::newRow("zero") << 0 << "Unknown";
}

void tst_QkwoKwoNuvReader::triggerName()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    SimulatedReader rig;
    QScopedPointer<NuvProbe> reader(readerOn<NuvProbe>(rig));
    QCOMPARE(reader->triggerName(QByteArray::fromHex("01"), code), name);
}

void tst_QkwoKwoNuvReader::longResponseTimeout()
{
    SimulatedReader rig;
    QScopedPointer<QkwoKwoNuvReader> reader(readerOn<QkwoKwoNuvReader>(rig));
    // The timeout is already in place once the reader is built, before initDevice has run.
    QCOMPARE(reader->kwoHandler()->responseTimeout(), 5000);
}

void tst_QkwoKwoNuvReader::statusBitNames()
{
    SimulatedReader rig;
    QScopedPointer<QkwoKwoNuvReader> reader(readerOn<QkwoKwoNuvReader>(rig));
    const QMap<quint8, QString> expected = {
        {0, "AT91_SPURIOUS_BIT"},
        {4, "EEPROM_STATUS_BIT"},
        {16, "CC110X_STATUS_BIT"},
        {17, "CC110X_RX_FRAME_BUFFER_OVRN"},
        {18, "CC110X_TX_FRAME_BUFFER_OVRN"},
        {19, "CC110X_ERROR_ON_INIT"},
    };
    // Comparing whole maps also fails on an extra entry, so the bits between the named ones must
    // stay absent.
    QCOMPARE(reader->statusBitNames(), expected);
}

void tst_QkwoKwoNuvReader::descriptiveOperations()
{
    SimulatedReader rig;
    QScopedPointer<QkwoKwoNuvReader> reader(readerOn<QkwoKwoNuvReader>(rig));
    QStringList names;
    QList<int> minimums;
    QList<int> maximums;
    QStringList units;
    QCOMPARE(reader->getRssiChildren(names, minimums, maximums, units), int(QkwoGlobal::OK));
    QCOMPARE(names, QStringList{"RSSI"});
    // The four lists run in parallel, one entry per value. The limits match the range that
    // convertRssi maps to 0 and 100 %.
    QCOMPARE(minimums, QList<int>{-120});
    QCOMPARE(maximums, QList<int>{-30});
    QCOMPARE(units, QStringList{"dB"});
    QCOMPARE(reader->notificationName(0), QString());
    QCOMPARE(reader->notificationName(2), QString());
    // Filled beforehand to show that the call neither clears the map nor adds to it.
    QkwoReaderInterface::DataInfo info = {{7, qMakePair(QStringLiteral("kept"), QStringLiteral("as is"))}};
    reader->applicationDataInfo(QByteArray::fromHex("000001f4"), info);
    QCOMPARE(info.size(), 1);
    QVERIFY(reader->readerInfoStrings().isEmpty());
}

void tst_QkwoKwoNuvReader::familySettings_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<QByteArray>("parameter");
    QTest::addColumn<int>("result");
    QTest::addColumn<QVariantList>("emitted");
    QTest::newRow("RSSI on") << true << QByteArray::fromHex("01") << int(QkwoGlobal::OK) << QVariantList{true};
    QTest::newRow("RSSI off") << true << QByteArray::fromHex("02") << int(QkwoGlobal::OK) << QVariantList{false};
    // Parameter 0 must be exactly one byte long. With any other length, as with a refusal, the
    // result is NOK and no signal is sent.
    QTest::newRow("two bytes") << true << QByteArray::fromHex("0101") << int(QkwoGlobal::NOK) << QVariantList{};
    QTest::newRow("refused") << false << QByteArray() << int(QkwoGlobal::NOK) << QVariantList{};
}

void tst_QkwoKwoNuvReader::familySettings()
{
    QFETCH(bool, known);
    QFETCH(QByteArray, parameter);
    QFETCH(int, result);
    QFETCH(QVariantList, emitted);
    QkwoSimReaderSettings settings = nuvSettings();
    // Without an entry for parameter 0 the simulator refuses the request, which is a different
    // path from an answer of the wrong length.
    if (known)
        settings.parameters[0] = parameter;
    else
        settings.parameters.remove(0);
    SimulatedReader rig(settings);
    QScopedPointer<QkwoKwoNuvReader> reader(readerOn<QkwoKwoNuvReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    // Attached after initDevice, which runs the family settings once itself; a spy attached
    // earlier could count that run too.
    QSignalSpy rssi(reader.data(), &QkwoReaderInterface::changedRssiEnable);
    QCOMPARE(reader->initFamilySettings(), result);
    QVariantList values;
    for (const QList<QVariant> &args : qAsConst(rssi)) {
        values << args.at(0);
        QCOMPARE(args.at(1).value<uchar>(), uchar(1));
        QCOMPARE(args.at(2).toStringList(), QStringList{"RSSI"});
        QCOMPARE(args.at(3).toInt(), -120);
        QCOMPARE(args.at(4).toInt(), -30);
    }
    QCOMPARE(values, emitted);
    // The tag type holds in the failing rows as well, so it does not depend on the parameter.
    QCOMPARE(reader->tagType(), int(QkwoGlobal::TAG_NUV));
}

void tst_QkwoKwoNuvReader::tagAccessMakesOneAttempt()
{
    SimulatedReader rig(nuvSettings());
    QkwoSimPopulationConfig population;
    population.tagIds = {QByteArray::fromHex("01a0b0c0")};
    rig.inSimulator([population](QkwoReaderSimulator *sim) {
        sim->setPopulation(population);
        // Both accesses below must meet this error. A reader that retried would raise the command
        // count by more than one.
        sim->injectTagError(0xA0, 5);
    });
    QScopedPointer<QkwoKwoNuvReader> reader(readerOn<QkwoKwoNuvReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QkwoTagManipulatorInterface *manipulator = reader->getTagManipulator();
    const QByteArray password = QByteArray::fromHex("00000000");
    QByteArray data;

    int before = rig.commands();
    QCOMPARE(manipulator->readFromTag(QStringLiteral("01-A0-B0-C0"), 1, 2, password, 2, data),
             int(QkwoGlobal::TagErrorA0));
    QCOMPARE(rig.commands() - before, 1);
    before = rig.commands();
    QCOMPARE(manipulator->writeToTag(QStringLiteral("01-A0-B0-C0"), 3, 0, password, QByteArray::fromHex("1234")),
             int(QkwoGlobal::TagErrorA0));
    QCOMPARE(rig.commands() - before, 1);

    before = rig.commands();
    // An id that cannot be converted to bytes is refused on the host, so the command count stays
    // as it was.
    QCOMPARE(manipulator->readFromTag(QStringLiteral("01-XY"), 1, 2, password, 2, data), int(QkwoGlobal::NOK));
    QCOMPARE(manipulator->writeToTag(QStringLiteral("01-XY"), 1, 2, password, data), int(QkwoGlobal::NOK));
    QCOMPARE(rig.commands(), before);
}

void tst_QkwoKwoNuvReader::customCommand1Request()
{
    SimulatedReader rig(nuvSettings());
    QScopedPointer<QkwoKwoNuvReader> reader(readerOn<QkwoKwoNuvReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    const int before = rig.commands();
    // The simulator knows no custom commands and refuses.
    QCOMPARE(reader->customCommand1(QByteArray::fromHex("01a0b0c0")), int(QkwoGlobal::NOK));
    QCOMPARE(rig.commands() - before, 1);
    QCOMPARE(rig.lastCommand(), 0x5010);
    // After the leading 01 comes the number of tag id bytes, 04, and then the id itself.
    QCOMPARE(rig.lastPayload(), QByteArray::fromHex("01" "04" "01a0b0c0"));
}

void tst_QkwoKwoNuvReader::castByName()
{
    SimulatedReader rig;
    QScopedPointer<QkwoKwoNuvReader> reader(readerOn<QkwoKwoNuvReader>(rig));
    QObject *object = reader.data();
    QkwoTagManipulatorInterface *manipulator = reader.data();
    QCOMPARE(qobject_cast<QkwoTagManipulatorInterface *>(object), manipulator);
    // The QObject and the interface are different base classes of one object, so their addresses
    // may differ. The cast by name must return the adjusted interface pointer, which is why void
    // pointers are compared.
    QCOMPARE(object->qt_metacast("QkwoTagManipulatorInterface"), static_cast<void *>(manipulator));
    QCOMPARE(qobject_cast<QkwoGen2ManipulatorInterface *>(object), nullptr);
    QCOMPARE(reader->getTagManipulator(), manipulator);
    QCOMPARE(manipulator->reader(), static_cast<QkwoReaderInterface *>(reader.data()));
}

void tst_QkwoKwoNuvReader::destructionSendsNothing()
{
    SimulatedReader rig(nuvSettings());
    auto *reader = readerOn<QkwoKwoNuvReader>(rig);
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    // The inventory is left running on purpose: deleting the reader must not send a stop command,
    // only announce one state change.
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QSignalSpy changed(reader, &QkwoReaderInterface::changedState);
    const int before = rig.commands();
    delete reader;
    QCOMPARE(rig.commands(), before);
    QCOMPARE(changed.count(), 1);
}

void tst_QkwoKwoNuvReader::directModeMessages_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("kind");
    QTest::newRow("radio frame of 6 bytes") << QByteArray::fromHex("001122aabbcc") << "";
    // A first byte of 00 marks a radio frame, which needs at least 7 bytes. A first byte of 01
    // marks a MAC message, which needs at least 14. Shorter data is dropped without a signal.
    QTest::newRow("radio frame of 7 bytes") << QByteArray::fromHex("001122aabbccdd") << "cc110x";
    QTest::newRow("MAC message of 13 bytes") << QByteArray::fromHex("010312345600000000010000ab") << "";
    // Splits into kind 01, length 03, word 1234, code 56, four bytes 61 to 64, flag 01 and four
    // bytes b1 to b4, 14 bytes in all.
    QTest::newRow("MAC message of 14 bytes") << QByteArray::fromHex("01031234566162636401b1b2b3b4") << "mac";
    QTest::newRow("other kind") << QByteArray::fromHex("02031234566162636401b1b2b3b4") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_QkwoKwoNuvReader::directModeMessages()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, kind);
    SimulatedReader rig;
    QScopedPointer<DirectModeProbe> reader(readerOn<DirectModeProbe>(rig));
    QSignalSpy radio(reader.data(), &QkwoKwoNuvDirectModeReader::newCC110XMessage);
    QSignalSpy mac(reader.data(), &QkwoKwoNuvDirectModeReader::newMacMessage);
    // The filter returns false in each row, whether or not it could decode the data; the spies
    // tell the cases apart.
    QVERIFY(!reader->filterApplicationInterrupt(data));
    QCOMPARE(radio.count(), kind == QLatin1String("cc110x") ? 1 : 0);
    QCOMPARE(mac.count(), kind == QLatin1String("mac") ? 1 : 0);
    if (kind == QLatin1String("cc110x")) {
        const auto msg = radio.first().first().value<NUV_DIRECT_CC110X_MESSAGE>();
        QCOMPARE(msg.first, quint8(0x11));
        QCOMPARE(msg.second, quint8(0x22));
        // Bytes 3 and 4, de-whitened with 0xFF.
        QCOMPARE(msg.payload, QByteArray::fromHex("5544"));
        // The word starts at byte 4, so bb is its high byte and, de-whitened to 44, also the
        // second payload byte.
        QCOMPARE(msg.word, quint16(0xbbcc));
        QCOMPARE(msg.last, quint8(0xdd));
        QCOMPARE(msg.raw, data);
    }
    if (kind == QLatin1String("mac")) {
        const auto msg = mac.first().first().value<NUV_DIRECT_MAC_MESSAGE>();
        QCOMPARE(msg.payloadLength, quint8(3));
        QCOMPARE(msg.word, quint16(0x1234));
        QCOMPARE(msg.code, quint8(0x56));
        QCOMPARE(msg.bytes5to8, QByteArray::fromHex("61626364"));
        QVERIFY(msg.flag);
        QCOMPARE(msg.bytes10to13, QByteArray::fromHex("b1b2b3b4"));
        // With a length of 3 only b2, b3 and b4 belong to the payload, while bytes10to13 keeps all
        // four.
        QCOMPARE(msg.payload, QByteArray::fromHex("b2b3b4"));
        QCOMPARE(msg.raw, data);
    }
}

void tst_QkwoKwoNuvReader::directModeFromTheWire()
{
    SimulatedReader rig(nuvSettings(0x01000003));
    QScopedPointer<QkwoKwoNuvDirectModeReader> reader(readerOn<QkwoKwoNuvDirectModeReader>(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QSignalSpy radio(reader.data(), &QkwoKwoNuvDirectModeReader::newCC110XMessage);
    rig.inSimulator([](QkwoReaderSimulator *sim) {
        // Goes through the protocol handler this time, not straight into the filter. Bytes 3 and 4
        // are 00 and ff, and XOR with 0xFF turns them into ff 00.
        sim->sendInterrupt(0x07, QByteArray::fromHex("00aabb00ff0102"));
    });
    QTRY_COMPARE_WITH_TIMEOUT(radio.count(), 1, 10000);
    QCOMPARE(radio.first().first().value<NUV_DIRECT_CC110X_MESSAGE>().payload, QByteArray::fromHex("ff00"));
}

QTEST_GUILESS_MAIN(tst_QkwoKwoNuvReader)
#include "tst_qkwokwonuvreader.moc"
