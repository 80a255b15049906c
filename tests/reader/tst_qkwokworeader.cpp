/*
 * Tests the protocol reader against a simulated device, from identification through commands and
 * interrupts to loss of the link. A probe subclass supplies recognisable conversions and filters
 * that can pass or swallow an event, so a test can tell that its hook was used. A test configures
 * the simulator, builds a reader on it, usually runs initDevice, and then compares results,
 * signals, trace lines and the commands the simulator received. Interrupts arrive asynchronously,
 * so those tests wait with the QTRY macros, which keep the event loop running. The rig must exist
 * for as long as the reader does.
 */
#include "qkwokworeader.h"
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotrace.h"
#include "simulatedreader.h"
#include "tracerecorder.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {
// The protocol reader with hooks that show they were used: the RSSI is
// reversed, the names carry the code and the first tag id byte, and each
// interrupt filter can be told to swallow.
class ProbeReader : public QkwoKwoReader
{
    Q_OBJECT
public:
    using QkwoKwoReader::QkwoKwoReader;

    int initFamilySettings() override
    {
        // Counts the calls and reports failure on purpose: initDevice must run this step once and
        // still return OK.
        ++familySettingsCalls;
        return QkwoGlobal::NOK;
    }
    int getRssiChildren(QStringList &, QList<int> &, QList<int> &, QStringList &) override
    {
        return QkwoGlobal::OK;
    }
    QString notificationName(uchar) override { return QString(); }
    int applicationDataInfo(const QByteArray &, DataInfo &) override { return QkwoGlobal::OK; }

    int familySettingsCalls = 0;
    int tagReportsFiltered = 0;
    // The shared answer of the filters: true lets an event go on to the reader's state and
    // signals, false stops it there.
    bool pass = true;
    QList<QByteArray> applicationData;

protected:
    // Reversing the bytes is easy to recognise, for example 1234 becomes 3412, and it shows that
    // the hook ran exactly once, since a second run would restore the order.
    QByteArray convertRssi(const QByteArray &, const QByteArray &rssi) override
    {
        QByteArray reversed;
        for (int i = rssi.size() - 1; i >= 0; --i)
            reversed.append(rssi.at(i));
        return reversed;
    }
    // Puts both arguments into the name, so a test sees that the right tag id came with the code.
    // The cast to quint8 keeps bytes from 0x80 up positive: c0 becomes 192 and not -64. An empty
    // id gives -1, which no byte can produce.
    QString triggerName(const QByteArray &tagId, int code) override
    {
        return QStringLiteral("T%1/%2").arg(code).arg(tagId.isEmpty() ? -1 : int(quint8(tagId.at(0))));
    }
    QString stateName(const QByteArray &tagId, quint16 code) override
    {
        return QStringLiteral("S%1/%2").arg(code).arg(tagId.isEmpty() ? -1 : int(quint8(tagId.at(0))));
    }
    bool filterHeartBeat() override { return pass; }
    bool filterCyclicInventory(const QkwoGlobal::TagEvent &) override
    {
        ++tagReportsFiltered;
        return pass;
    }
    bool filterStatusRegister(qulonglong) override { return pass; }
    bool filterGpioValues(ulong) override { return pass; }
    bool filterApplicationInterrupt(const QByteArray &data) override
    {
        // Stored before the verdict, so the data can be checked even when the filter swallows it.
        applicationData << data;
        return pass;
    }
};

QkwoSimReaderSettings settingsOfType(quint32 type)
{
    QkwoSimReaderSettings settings;
    settings.readerType = type;
    return settings;
}

// For tests that wait for a response that never comes; long enough that an
// answered command does not time out on a busy machine.
constexpr int ShortTimeoutMs = 500;

// A reader on a fresh simulator; the rig must outlive the reader.
ProbeReader *readerOn(SimulatedReader &rig, int responseTimeoutMs = -1)
{
    auto *handler = new QkwoProtocolHandlerKWO(rig.takeHostEnd(), QkwoGlobal::PipeDevice);
    // The default of -1 leaves the handler's own timeout in place. Tests that lose a response on
    // purpose pass a short one, as each lost response costs the full wait.
    if (responseTimeoutMs > 0)
        handler->setResponseTimeout(responseTimeoutMs);
    return new ProbeReader(handler);
}

// Builds a fault that loses the response to one message id. The skip value lets that many matching
// messages through first. The count of 0 does not switch the fault off; a test that wants just one
// lost response sets the count to 1.
QkwoSimFault dropResponse(int messageId, int skip = 0)
{
    QkwoSimFault fault;
    fault.kind = QkwoSimFault::DropResponse;
    fault.messageId = messageId;
    fault.skip = skip;
    fault.count = 0;
    return fault;
}

QStringList traceLinesContaining(const TraceRecorder &traces, const QString &text)
{
    return traces.containing(text);
}
} // namespace

class tst_QkwoKwoReader : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void slotOrder();
    void identifiesReaderType_data();
    void identifiesReaderType();
    void identificationReadsRevisionsAndTexts();
    void firstAnsweredCommandGoesOnlineOnce();
    void rfCommandSetSwitch_data();
    void rfCommandSetSwitch();
    void failingMandatoryStepStops_data();
    void failingMandatoryStepStops();
    void failingOptionalStepKeepsFallback_data();
    void failingOptionalStepKeepsFallback();
    void identificationTakesReaderState();
    void firmwareGetsHeartBeatSupervision_data();
    void firmwareGetsHeartBeatSupervision();
    void oneAntennaNeedsNoTraffic_data();
    void oneAntennaNeedsNoTraffic();
    void passThroughOperations();
    void nameAndLocationAreKeptOnOk();
    void silentReaderIsNotRespondingUntilAnswered();
    void releasedDeviceGoesOfflineWithoutLoss();
    void singleInventoryConvertsReports();
    void cyclicInventoryStreamsConvertedEvents();
    void exclusiveReceiverTakesTheStream();
    void filterCanSwallowTagReports();
    void heartBeatInterrupt();
    void registerInterrupts_data();
    void registerInterrupts();
    void notificationAndApplicationInterrupts();
    void restoreSettingsRestartsHeartBeat();
    void closedLinkAnnouncesLossOnceInReaderThread();
    void deviceWasRemovedReleasesHandler();
    void destructionGoesOffline();
};

void tst_QkwoKwoReader::cleanup()
{
    // Qt Test runs this after each test and each data row, also after a failure, so a trace level
    // raised by one test does not reach the next.
    QkwoTrace::init(-1, QkwoTrace::Signal);
}

void tst_QkwoKwoReader::slotOrder()
{
    const QMetaObject &meta = QkwoKwoReader::staticMetaObject;
    QStringList names;
    // Starts at the offset to leave out inherited methods. The meta-object lists methods in order
    // of declaration and addresses them by index, so moving a slot changes the number it is called
    // by.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        names << QString::fromLatin1(meta.method(i).name());
    // A name that occurs twice stands for two entries, because moc writes one for each overload
    // and for each shortened call allowed by a default argument.
    const QStringList expected = {
        "getAttenuation", "getSensitivity", "getLbtParams", "setLbtParams", "switchCommBaudrate",
        "switchCommInterface", "sendBootloaderMessage", "sendBootloaderMessage", "saveSettings",
        "restoreSettings", "getGpioCaps", "getGpioDirection", "setGpioDirection", "getGpioValues",
        "setGpioValues", "clearGpioValues", "activateNotification", "deactivateNotification",
        "applicationCommand", "applicationCommand", "deviceClosed", "heartBeatSlot", "cyclicInventorySlot",
        "statusRegisterChanged", "bootUpFinished", "notificationSlot", "applicationInterruptSlot",
        "gpioValuesChanged", "filterHeartBeat", "filterCyclicInventory", "filterStatusRegister",
        "filterBootUp", "filterNotification", "filterApplicationInterrupt", "filterGpioValues",
        "convertRssi", "triggerName", "stateName"};
    QCOMPARE(names, expected);
}

void tst_QkwoKwoReader::identifiesReaderType_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("tagType");
    QTest::addColumn<QString>("signature");
    // Kept as int because Qt Test insists that a row value has exactly the type of its column, and
    // an enumerator has its own type.
    const int tov = QkwoReaderInterface::FamilyTov;
    const int nuv = QkwoReaderInterface::FamilyNuv;
    // The signature ends with the simulator's default id, 0x5a1c0001, split into bytes, and the
    // name of the link.
    const QString serial = QStringLiteral(" - 5a-1c-00-01 @ simpipe");
    QTest::newRow("TOV KX1") << 0x80000000u << 0 << tov << 1 << QStringLiteral("TOV KX1") + serial;
    // The top byte alone selects model and family. 0x80 and 0x81 both mean TOV KX1, and the 1234
    // in the middle has no effect.
    QTest::newRow("TOV KX1, second code") << 0x81123400u << 0 << tov << 1 << QStringLiteral("TOV KX1") + serial;
    QTest::newRow("TOV KX2") << 0x82000000u << 1 << tov << 1 << QStringLiteral("TOV KX2") + serial;
    QTest::newRow("TOV KX3") << 0x83000016u << 2 << tov << 1 << QStringLiteral("TOV KX3") + serial;
    // For NUV readers the tag type also depends on the low byte, and differently per model: 05
    // gives tag type 5 on a KX1 but 6 on a KX2, where 04 gives 5.
    QTest::newRow("NUV KX1 variant 5") << 0x01000005u << 3 << nuv << 5 << QStringLiteral("NUV KX1") + serial;
    QTest::newRow("NUV KX2") << 0x02000004u << 4 << nuv << 5 << QStringLiteral("NUV KX2") + serial;
    QTest::newRow("NUV KX2 variant 5") << 0x02abcd05u << 4 << nuv << 6 << QStringLiteral("NUV KX2") + serial;
    // The simulator's type shares model and family with the TOV KX1, but its signature carries no
    // serial number.
    QTest::newRow("simulator") << 0xFF000000u << 0 << tov << 1 << QStringLiteral("TOV KX1 Simulator @ simpipe");
    // An unknown code does not stop identification. Model and family fall back to those of the TOV
    // KX1, and only tag type 7 sets it apart from a real one.
    QTest::newRow("unknown code") << 0x7F000000u << 0 << tov << 7 << QStringLiteral("TOV KX1") + serial;
}

void tst_QkwoKwoReader::identifiesReaderType()
{
    QFETCH(quint32, type);
    QFETCH(int, model);
    QFETCH(int, family);
    QFETCH(int, tagType);
    QFETCH(QString, signature);
    SimulatedReader rig(settingsOfType(type));
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->readerModel(), model);
    QCOMPARE(reader->readerFamily(), family);
    QCOMPARE(reader->tagType(), tagType);
    QCOMPARE(reader->signature(), signature);
    QCOMPARE(reader->readerType(), type);
}

void tst_QkwoKwoReader::identificationReadsRevisionsAndTexts()
{
    QkwoSimReaderSettings settings = settingsOfType(0x80000000);
    settings.readerId = 0x0123ab0c;
    settings.hardwareRevision = 5;
    // Bit 15 marks a test build and is not part of the version: 0x8102 splits into the Test prefix
    // and 0x0102, shown as v01.02.
    settings.softwareRevision = 0x8102;
    // Just the low 16 bits appear in the text, so 0x00010203 is shown as v02.03 and the 01 above
    // them is dropped.
    settings.bootloaderRevision = 0x00010203;
    settings.name = QStringLiteral("Finish line");
    settings.location = QStringLiteral("Track 1");
    settings.statusRegister = 0x102;
    settings.gpioValues = 0x3;
    settings.antennaCount = 4;
    // The single byte e9 is é in Latin-1 but not valid UTF-8, so the comparison below fixes
    // Latin-1 as the encoding of text parameters.
    settings.parameters[0xFFF1] = QByteArray("caf\xe9", 4);
    SimulatedReader rig(settings);
    QScopedPointer<ProbeReader> reader(readerOn(rig));

    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->readerId(), 0x0123ab0cu);
    QCOMPARE(reader->serialNumber(), QStringLiteral("01-23-ab-0c"));
    QCOMPARE(reader->readerTypeString(), QStringLiteral("80-00-00-00"));
    QVERIFY(reader->moduleName().startsWith(QStringLiteral("ReaderIf-0123ab0c ")));
    QCOMPARE(reader->hardwareRevisionString(), QStringLiteral("Rev. 5"));
    QCOMPARE(reader->softwareRevisionString(), QStringLiteral("Test - Kernel - v01.02"));
    QCOMPARE(reader->bootloaderRevisionString(), QStringLiteral("v02.03"));
    QCOMPARE(reader->currentSystemString(), QStringLiteral("Firmware"));
    QCOMPARE(reader->statusRegister(), qulonglong(0x102));
    QCOMPARE(reader->gpioValues(), 0x3u);
    QCOMPARE(reader->antennaCount(), quint8(4));
    QCOMPARE(reader->readerName(), QStringLiteral("Finish line"));
    QCOMPARE(reader->readerLocation(), QStringLiteral("Track 1"));
    QCOMPARE(reader->parameterTextFFF0(), QStringLiteral("ZIRKULO-SIM"));
    QCOMPARE(reader->parameterTextFFF1(), QStringLiteral("caf\u00e9"));
    QCOMPARE(reader->parameterTextFFF2(), QString());
    QVERIFY(reader->initialized());
    // Identification counts as complete although the probe's family settings returned NOK.
    QCOMPARE(reader->familySettingsCalls, 1);
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Online));
}

void tst_QkwoKwoReader::firstAnsweredCommandGoesOnlineOnce()
{
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QSignalSpy changed(reader.data(), &QkwoReaderInterface::changedState);
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    quint16 attenuation = 0;
    QCOMPARE(reader->getCurrentAttenuation(attenuation), int(QkwoGlobal::OK));
    // Identification alone sends many commands and one more follows, yet the state is announced
    // when it changes and not with each answer.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toInt(), int(QkwoReaderInterface::Online));
}

void tst_QkwoKwoReader::rfCommandSetSwitch_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<quint32>("revision");
    QTest::addColumn<int>("setAttenuationId");
    // From a certain firmware revision on, attenuation is set with message 0x0281 instead of
    // 0x0304. The limit is 0x0108 for the TOV family and 0x0017 for NUV, and the rows sit directly
    // on both sides of it.
    QTest::newRow("Tov 0x0107 keeps class 0x03") << 0x80000000u << 0x0107u << 0x0304;
    QTest::newRow("Tov 0x0108 switches") << 0x80000000u << 0x0108u << 0x0281;
    // The test build bit is removed before comparing. Otherwise 0x8107 would be larger than 0x0108
    // and wrongly select the newer message.
    QTest::newRow("Tov test build 0x8107") << 0x80000000u << 0x8107u << 0x0304;
    QTest::newRow("Tov test build 0x8108") << 0x80000000u << 0x8108u << 0x0281;
    QTest::newRow("Nuv 0x0016 keeps class 0x03") << 0x01000000u << 0x0016u << 0x0304;
    QTest::newRow("Nuv 0x0017 switches") << 0x01000000u << 0x0017u << 0x0281;
    QTest::newRow("Nuv test build 0x8017") << 0x02000000u << 0x8017u << 0x0281;
}

void tst_QkwoKwoReader::rfCommandSetSwitch()
{
    QFETCH(quint32, type);
    QFETCH(quint32, revision);
    QFETCH(int, setAttenuationId);
    QkwoSimReaderSettings settings = settingsOfType(type);
    settings.softwareRevision = revision;
    SimulatedReader rig(settings);
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->setAttenuation(10), int(QkwoGlobal::OK));
    QCOMPARE(rig.lastCommand(), setAttenuationId);
    // The value travels as a big-endian 16-bit number, 10 as 00 0a, and is the same for both
    // message ids.
    QCOMPARE(rig.lastPayload(), QByteArray::fromHex("000a"));
}

void tst_QkwoKwoReader::failingMandatoryStepStops_data()
{
    QTest::addColumn<int>("messageId");
    QTest::addColumn<quint32>("readerId");
    // The id is still 0 in this row because the command that reads it is the one that fails; in
    // the later rows it has already been stored. The suffix u matters, since the column is quint32
    // and a plain int would not match it.
    QTest::newRow("Get Reader ID") << 0x0101 << 0u;
    QTest::newRow("Get Reader Type") << 0x0102 << 0x5a1c0001u;
    QTest::newRow("Get Hardware Revision") << 0x0103 << 0x5a1c0001u;
    QTest::newRow("Get Software Revision") << 0x0104 << 0x5a1c0001u;
    QTest::newRow("Get Bootloader Revision") << 0x0105 << 0x5a1c0001u;
    QTest::newRow("Get Current System") << 0x0106 << 0x5a1c0001u;
}

void tst_QkwoKwoReader::failingMandatoryStepStops()
{
    QFETCH(int, messageId);
    QFETCH(quint32, readerId);
    SimulatedReader rig(settingsOfType(0x80000000));
    // Armed before the reader exists, so even the first command of the identification can be hit.
    rig.inSimulator([messageId](QkwoReaderSimulator *sim) { sim->armFault(dropResponse(messageId)); });
    QScopedPointer<ProbeReader> reader(readerOn(rig, ShortTimeoutMs));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::NoResponse));
    // The failed command is the last one the simulator saw, which proves that the remaining steps
    // were skipped.
    QCOMPARE(rig.lastCommand(), messageId);
    QCOMPARE(reader->readerId(), readerId);
    QVERIFY(!reader->initialized());
    QCOMPARE(reader->familySettingsCalls, 0);
    QCOMPARE(reader->state(), int(QkwoReaderInterface::NotResponding));
    // Supervision starts only after a successful identification; a timer left running here would
    // watch a reader that never became ready.
    QVERIFY(!reader->heartBeatTimer()->isActive());
}

void tst_QkwoKwoReader::failingOptionalStepKeepsFallback_data()
{
    QTest::addColumn<int>("messageId");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("status register") << 0x0108 << 0 << "statusRegister" << QVariant(qulonglong(0));
    QTest::newRow("GPIO") << 0x0504 << 0 << "gpioValues" << QVariant(0u);
    // The fallback is 1 and not 0, so that a reader which does not tell its antenna count is
    // treated as having one antenna.
    QTest::newRow("antenna count") << 0x0110 << 0 << "antennaCount" << QVariant(1u);
    QTest::newRow("name") << 0x0333 << 0 << "readerName" << QVariant(QString());
    QTest::newRow("location") << 0x0335 << 0 << "readerLocation" << QVariant(QString());
    // The text parameters share one message id. Skipping one match lets the first text through and
    // loses the response for the second.
    QTest::newRow("second text parameter") << 0x0331 << 1 << "parameterTextFFF1" << QVariant(QString());
}

void tst_QkwoKwoReader::failingOptionalStepKeepsFallback()
{
    QFETCH(int, messageId);
    QFETCH(int, skip);
    QFETCH(QString, item);
    QFETCH(QVariant, value);
    QkwoSimReaderSettings settings = settingsOfType(0x80000000);
    // These values differ from the fallbacks 0, 0 and 1, so a value that was read cannot be
    // mistaken for one that was not.
    settings.statusRegister = 0x55;
    settings.gpioValues = 0x5;
    settings.antennaCount = 2;
    SimulatedReader rig(settings);
    rig.inSimulator([=](QkwoReaderSimulator *sim) { sim->armFault(dropResponse(messageId, skip)); });
    QScopedPointer<ProbeReader> reader(readerOn(rig, ShortTimeoutMs));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QVERIFY(reader->initialized());

    // Collects the candidates under the names used in the item column, so one comparison serves
    // each row. The antenna count is widened to uint to have the same type as the expected value.
    const QVariantMap items = {
        {"statusRegister", QVariant(reader->statusRegister())},
        {"gpioValues", QVariant(reader->gpioValues())},
        {"antennaCount", QVariant(uint(reader->antennaCount()))},
        {"readerName", QVariant(reader->readerName())},
        {"readerLocation", QVariant(reader->readerLocation())},
        {"parameterTextFFF1", QVariant(reader->parameterTextFFF1())},
    };
    QCOMPARE(items.value(item), value);
    // Everything else was read as usual.
    if (item != QLatin1String("readerName"))
        QCOMPARE(reader->readerName(), QStringLiteral("Zirkulo Simulator"));
    // The antenna count is requested separately from the other items, so their failures must leave
    // it at the configured 2.
    if (item != QLatin1String("antennaCount"))
        QCOMPARE(reader->antennaCount(), quint8(2));
    QCOMPARE(reader->parameterTextFFF0(), QStringLiteral("ZIRKULO-SIM"));
}

void tst_QkwoKwoReader::identificationTakesReaderState()
{
    QkwoSimReaderSettings settings;
    // The device is already running an inventory when the host connects. The reader must take this
    // over as its action and announce it, although it did not start the inventory itself.
    settings.state = 1;
    SimulatedReader rig(settings);
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QSignalSpy started(reader.data(), &QkwoReaderInterface::inventoryStarted);
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->action(), int(QkwoReaderInterface::ActionInventory));
    QCOMPARE(started.count(), 1);
}

void tst_QkwoKwoReader::firmwareGetsHeartBeatSupervision_data()
{
    QTest::addColumn<quint8>("system");
    QTest::addColumn<int>("currentSystem");
    QTest::addColumn<bool>("supervised");
    QTest::newRow("firmware") << quint8(QkwoSimReaderSettings::Firmware) << 1 << true;
    // In the bootloader there is no supervision: the timer stays off and heartbeats are not
    // answered.
    QTest::newRow("bootloader") << quint8(QkwoSimReaderSettings::Bootloader) << 0 << false;
}

void tst_QkwoKwoReader::firmwareGetsHeartBeatSupervision()
{
    QFETCH(quint8, system);
    QFETCH(int, currentSystem);
    QFETCH(bool, supervised);
    QkwoSimReaderSettings settings;
    settings.system = system;
    SimulatedReader rig(settings);
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->currentSystem(), currentSystem);
    QCOMPARE(reader->heartBeatTimer()->isActive(), supervised);
    QCOMPARE(reader->answerHeartBeats(), supervised);
    if (supervised) {
        QCOMPARE(reader->heartBeatInterval(), 1000);
        // The timer allows four intervals of 1000 before it fires, so single late or lost
        // heartbeats do not count as a silent reader.
        QCOMPARE(reader->heartBeatTimer()->interval(), 4000);
        int interval = 0;
        // Asks the simulator itself, to make sure the interval was really sent and not just noted
        // on the host.
        rig.inSimulator([&interval](QkwoReaderSimulator *sim) { interval = sim->heartbeatInterval(); });
        QCOMPARE(interval, 1000);
    }
}

void tst_QkwoKwoReader::oneAntennaNeedsNoTraffic_data()
{
    QTest::addColumn<int>("antennas");
    QTest::addColumn<int>("commands");
    QTest::newRow("one antenna") << 1 << 0;
    // With a second antenna each of the four calls below costs one command. With one antenna they
    // all succeed without sending, as there is nothing to choose.
    QTest::newRow("two antennas") << 2 << 4;
}

void tst_QkwoKwoReader::oneAntennaNeedsNoTraffic()
{
    QFETCH(int, antennas);
    QFETCH(int, commands);
    QkwoSimReaderSettings settings;
    settings.antennaCount = quint8(antennas);
    SimulatedReader rig(settings);
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    // Taken after identification, whose own commands would otherwise be counted.
    const int before = rig.commands();
    QkwoReaderInterface::AntennaSequence sequence = {{1, 500}};
    quint8 antenna = 0;
    QCOMPARE(reader->setAntennaSequence(sequence), int(QkwoGlobal::OK));
    QCOMPARE(reader->getAntennaSequence(sequence), int(QkwoGlobal::OK));
    QCOMPARE(reader->setWorkingAntenna(1), int(QkwoGlobal::OK));
    QCOMPARE(reader->getWorkingAntenna(antenna), int(QkwoGlobal::OK));
    QCOMPARE(rig.commands() - before, commands);
}

void tst_QkwoKwoReader::passThroughOperations()
{
    QkwoSimReaderSettings settings;
    settings.maxAttenuation = 19;
    settings.attenuation = 7;
    // The three levels differ and are negative, so mixed-up requests or a lost sign would show in
    // the comparisons.
    settings.maxSensitivity = -40;
    settings.minSensitivity = -86;
    settings.sensitivity = -68;
    SimulatedReader rig(settings);
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));

    quint16 attenuation = 0;
    QCOMPARE(reader->getMaxAttenuation(attenuation), int(QkwoGlobal::OK));
    QCOMPARE(attenuation, quint16(19));
    QCOMPARE(reader->getCurrentAttenuation(attenuation), int(QkwoGlobal::OK));
    QCOMPARE(attenuation, quint16(7));
    qint16 sensitivity = 0;
    QCOMPARE(reader->getMaxSensitivity(sensitivity), int(QkwoGlobal::OK));
    QCOMPARE(sensitivity, qint16(-40));
    QCOMPARE(reader->getMinSensitivity(sensitivity), int(QkwoGlobal::OK));
    QCOMPARE(sensitivity, qint16(-86));
    QCOMPARE(reader->getCurrentSensitivity(sensitivity), int(QkwoGlobal::OK));
    QCOMPARE(sensitivity, qint16(-68));

    // An operation that is not supported has its own result, NotAvailable, distinct from the NOK
    // of a refusal.
    QCOMPARE(reader->unsupportedOperation(0), int(QkwoGlobal::NotAvailable));
    QCOMPARE(reader->reboot(), int(QkwoGlobal::OK));
    QCOMPARE(rig.lastCommand(), 0x0301);

    // A pass-through returns the handler's result unchanged: the simulator
    // does not know parameter 0x4242 and refuses it.
    QByteArray value;
    QCOMPARE(reader->getParam(0x4242, value), int(QkwoGlobal::NOK));
    // A refusal is still an answer, so the reader stays online; a missing response would change
    // the state.
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Online));
}

void tst_QkwoKwoReader::nameAndLocationAreKeptOnOk()
{
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QSignalSpy names(reader.data(), &QkwoReaderInterface::changedReaderName);
    QSignalSpy locations(reader.data(), &QkwoReaderInterface::changedReaderLocation);

    QCOMPARE(reader->setReaderName(QStringLiteral("Gate A")), int(QkwoGlobal::OK));
    QCOMPARE(reader->setReaderLocation(QStringLiteral("Pit lane")), int(QkwoGlobal::OK));
    QCOMPARE(reader->readerName(), QStringLiteral("Gate A"));
    QCOMPARE(reader->readerLocation(), QStringLiteral("Pit lane"));
    // The host keeps the name and announces it once the device has answered with OK, so no new
    // request is needed to read it back.
    QCOMPARE(names.count(), 1);
    QCOMPARE(names.first().first().toString(), QStringLiteral("Gate A"));
    QCOMPARE(locations.count(), 1);

    // Refused before sending: nothing changes.
    QCOMPARE(reader->setReaderName(QString(255, QLatin1Char('x'))), int(QkwoGlobal::NOK));
    // A name of 255 characters is too long. The kept name and the signal count must match those
    // from before the attempt.
    QCOMPARE(reader->readerName(), QStringLiteral("Gate A"));
    QCOMPARE(names.count(), 1);
}

void tst_QkwoKwoReader::silentReaderIsNotRespondingUntilAnswered()
{
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig, ShortTimeoutMs));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    // 0x0201 is the request sent by getCurrentAttenuation.
    QkwoSimFault fault = dropResponse(0x0201);
    // Loses one response only, so that the second, identical request is answered and can bring the
    // reader back.
    fault.count = 1;
    rig.inSimulator([fault](QkwoReaderSimulator *sim) { sim->armFault(fault); });
    QSignalSpy changed(reader.data(), &QkwoReaderInterface::changedState);
    quint16 attenuation = 0;
    QCOMPARE(reader->getCurrentAttenuation(attenuation), int(QkwoGlobal::NoResponse));
    QCOMPARE(reader->state(), int(QkwoReaderInterface::NotResponding));
    QCOMPARE(reader->getCurrentAttenuation(attenuation), int(QkwoGlobal::OK));
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Online));
    // One change to NotResponding and one back to Online; the spy was attached after the reader
    // had first gone online.
    QCOMPARE(changed.count(), 2);
}

void tst_QkwoKwoReader::releasedDeviceGoesOfflineWithoutLoss()
{
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    // Releasing happens before the signals are connected. The changes recorded below therefore
    // come from the next command, which is where the reader notices that its device is gone.
    reader->kwoHandler()->releaseDeviceImmediatly();

    QStringList order;
    connect(reader.data(), &QkwoReaderInterface::changedState, [&order](int s) { order << QStringLiteral("state %1").arg(s); });
    connect(reader.data(), &QkwoReaderInterface::inventoryStoped, [&order] { order << QStringLiteral("stopped"); });
    connect(reader.data(), &QkwoReaderInterface::changedAction, [&order](int a) { order << QStringLiteral("action %1").arg(a); });
    connect(reader.data(), &QkwoReaderInterface::lostConnection, [&order] { order << QStringLiteral("lost"); });
    QCOMPARE(reader->setAttenuation(3), int(QkwoGlobal::DeviceReleased));
    // The order is part of the contract: first the new state, then the end of the inventory, then
    // the idle action. The missing entry for lostConnection shows that a deliberate release is not
    // reported as a loss.
    QCOMPARE(order, (QStringList{"state 1", "stopped", "action 0"}));
}

void tst_QkwoKwoReader::singleInventoryConvertsReports()
{
    QkwoSimReaderSettings settings;
    SimulatedReader rig(settings);
    QkwoSimPopulationConfig population;
    population.tagIds = {QByteArray::fromHex("3008abcd"), QByteArray::fromHex("3008abce"),
                         QByteArray::fromHex("3008abcf")};
    population.rssi = QByteArray::fromHex("1234");
    rig.inSimulator([population](QkwoReaderSimulator *sim) { sim->setPopulation(population); });
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));

    // Starts with one stale entry. The count of 3 below shows that the list is replaced, since
    // appending would give 4.
    QList<QkwoGlobal::TagReadEvent> tags = {QkwoGlobal::TagReadEvent()};
    QCOMPARE(reader->doSingleInventory(tags), int(QkwoGlobal::OK));
    QCOMPARE(tags.count(), 3);
    QCOMPARE(tags.at(0).tagIdString, QStringLiteral("30-08-AB-CD"));
    QCOMPARE(tags.at(2).tagIdString, QStringLiteral("30-08-AB-CF"));
    for (const QkwoGlobal::TagReadEvent &tag : qAsConst(tags)) {
        QCOMPARE(tag.tagType, reader->tagType());
        QVERIFY(tag.hasRSSI);
        // The configured 1234 comes out reversed, which shows that reports of a single inventory
        // pass through convertRssi too.
        QCOMPARE(tag.rssi, QByteArray::fromHex("3412"));
        QVERIFY(!tag.hasApplicationInfo);
    }
}

void tst_QkwoKwoReader::cyclicInventoryStreamsConvertedEvents()
{
    QkwoSimReaderSettings settings = settingsOfType(0x80000000);
    SimulatedReader rig(settings);
    QkwoSimPopulationConfig population;
    population.tagIds = {QByteArray::fromHex("3008abcd")};
    population.rssi = QByteArray::fromHex("0a14");
    // Sets how many reports the one tag produces, which makes the exact count of 3 below possible.
    population.burstReads = 3;
    rig.inSimulator([population](QkwoReaderSimulator *sim) { sim->setPopulation(population); });
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));

    QSignalSpy started(reader.data(), &QkwoReaderInterface::inventoryStarted);
    QSignalSpy stopped(reader.data(), &QkwoReaderInterface::inventoryStoped);
    QSignalSpy cyclic(reader.data(), &QkwoReaderInterface::cyclicInventory);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    // Starting and stopping use the same payload layout, one byte with 01 for on and 00 for off.
    QCOMPARE(rig.lastPayload(), QByteArray::fromHex("01"));
    QCOMPARE(reader->action(), int(QkwoReaderInterface::ActionInventory));
    // Moves the simulator's time forward by hand, so the test does not have to wait for real
    // seconds to pass.
    rig.advance(2000);
    QTRY_COMPARE_WITH_TIMEOUT(cyclic.count(), 3, 10000);
    const auto tag = cyclic.first().first().value<QkwoGlobal::TagReadEvent>();
    QCOMPARE(tag.tagIdString, QStringLiteral("30-08-AB-CD"));
    QCOMPARE(tag.tagType, 1);
    QCOMPARE(tag.rssi, QByteArray::fromHex("140a"));

    QCOMPARE(reader->stopCyclicInventory(), int(QkwoGlobal::OK));
    QCOMPARE(rig.lastPayload(), QByteArray::fromHex("00"));
    QCOMPARE(reader->action(), int(QkwoReaderInterface::ActionIdle));
    // Delivers whatever is still queued before the counts are taken, so that a second start or
    // stop signal would not be missed.
    QCoreApplication::processEvents();
    QCOMPARE(started.count(), 1);
    QCOMPARE(stopped.count(), 1);
}

void tst_QkwoKwoReader::exclusiveReceiverTakesTheStream()
{
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QSignalSpy cyclic(reader.data(), &QkwoReaderInterface::cyclicInventory);
    // The spy is itself a connection to the exclusive signal. As long as one exists, tag reports
    // go there and the ordinary signal stays silent, so the streaming test above must not attach
    // such a spy.
    QSignalSpy exclusive(reader.data(), &QkwoReaderInterface::exclusive_cyclicInventory);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    rig.advance(2000);
    QTRY_VERIFY_WITH_TIMEOUT(exclusive.count() > 0, 10000);
    QCOMPARE(cyclic.count(), 0);
}

void tst_QkwoKwoReader::filterCanSwallowTagReports()
{
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    reader->pass = false;
    QSignalSpy cyclic(reader.data(), &QkwoReaderInterface::cyclicInventory);
    rig.inSimulator([](QkwoReaderSimulator *sim) {
        // Interrupt 0x02 is a tag report. It differs from the second report below only in the
        // first id byte, 30 instead of c0.
        sim->sendInterrupt(0x02, QByteArray::fromHex("01043008abcd021234050104fe0803810901"));
    });
    // The flag may be set back only after the filter has seen the first report; otherwise that
    // report could still be waiting and would then pass.
    QTRY_COMPARE_WITH_TIMEOUT(reader->tagReportsFiltered, 1, 10000);
    reader->pass = true;
    rig.inSimulator([](QkwoReaderSimulator *sim) {
        sim->sendInterrupt(0x02, QByteArray::fromHex("0104c008abcd021234050104fe0803810901"));
    });
    QTRY_COMPARE_WITH_TIMEOUT(cyclic.count(), 1, 10000);
    const auto tag = cyclic.first().first().value<QkwoGlobal::TagReadEvent>();
    // The one event that got through begins with C0, so it is the second report and the first was
    // swallowed.
    QCOMPARE(tag.tagIdString, QStringLiteral("C0-08-AB-CD"));
    QVERIFY(tag.hasTrigger);
    // The report carries fe, or 254, as trigger and 0381, or 897, as state. Both names end in 192,
    // the first id byte c0, so the hooks were given the tag's id.
    QCOMPARE(tag.triggerName, QStringLiteral("T254/192"));
    QVERIFY(tag.hasState);
    QCOMPARE(tag.stateName, QStringLiteral("S897/192"));
    QVERIFY(tag.hasBattery);
    QCOMPARE(tag.battery, quint8(1));
}

void tst_QkwoKwoReader::heartBeatInterrupt()
{
    // The heartbeat traces at level 4, which the module's offset makes 10.
    QkwoTrace::init(10, QkwoTrace::Signal);
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QSignalSpy beats(reader.data(), &QkwoReaderInterface::heartBeat);
    TraceRecorder lines;

    // One heartbeat interval of simulated time, which makes the simulator send a single heartbeat.
    rig.advance(1000);
    QTRY_COMPARE_WITH_TIMEOUT(beats.count(), 1, 10000);
    QVERIFY(reader->heartBeatReceived());
    QCOMPARE(traceLinesContaining(lines, QStringLiteral("[E] Heartbeat - after ")).count(), 1);
    // The host answers the reader's heartbeat.
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastCommand(), 0x9001, 10000);

    reader->pass = false;
    rig.advance(1000);
    // No signal comes for a filtered heartbeat, so the test waits for the trace line. It is
    // written in spite of the filter, and the signal count must still be 1 afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(traceLinesContaining(lines, QStringLiteral("[E] Heartbeat - after ")).count(), 2,
                              10000);
    QCOMPARE(beats.count(), 1);
}

void tst_QkwoKwoReader::registerInterrupts_data()
{
    QTest::addColumn<bool>("pass");
    QTest::newRow("passed") << true;
    QTest::newRow("filtered") << false;
}

void tst_QkwoKwoReader::registerInterrupts()
{
    QFETCH(bool, pass);
    QkwoTrace::init(9, QkwoTrace::Signal);
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    reader->pass = pass;
    QSignalSpy status(reader.data(), &QkwoReaderInterface::changedStatusRegister);
    QSignalSpy gpio(reader.data(), &QkwoReaderInterface::changedGpioValues);
    TraceRecorder lines;
    rig.inSimulator([](QkwoReaderSimulator *sim) {
        sim->sendInterrupt(0x04, QByteArray::fromHex("0000000000000102"));
        // Sent last, because the wait below is for its trace line: once that line is there, the
        // status register interrupt has been handled as well.
        sim->sendInterrupt(0x09, QByteArray::fromHex("0000000c"));
    });
    QTRY_COMPARE_WITH_TIMEOUT(traceLinesContaining(lines, QStringLiteral("[E] GpioValuesChanged 0000000c")).count(),
                              1, 10000);
    QCOMPARE(traceLinesContaining(lines, QStringLiteral("[E] StatusRegisterChanged 0000000000000102")).count(), 1);
    QCOMPARE(status.count(), pass ? 1 : 0);
    QCOMPARE(gpio.count(), pass ? 1 : 0);
    // A filtered interrupt is kept from the stored value too, not just from the signal, so the
    // register still holds the 0 read during identification.
    QCOMPARE(reader->statusRegister(), pass ? qulonglong(0x102) : qulonglong(0));
    QCOMPARE(reader->gpioValues(), pass ? 0xcu : 0u);
}

void tst_QkwoKwoReader::notificationAndApplicationInterrupts()
{
    QkwoTrace::init(9, QkwoTrace::Signal);
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    TraceRecorder lines;
    rig.inSimulator([](QkwoReaderSimulator *sim) {
        // The first byte, 0a, identifies the notification and appears in brackets in the trace
        // line; the remaining 01 02 is its data.
        sim->sendInterrupt(0x06, QByteArray::fromHex("0a0102"));
        sim->sendInterrupt(0x05, QByteArray::fromHex("01"));
        // Comes last for a reason: the probe records its arrival, and by then both earlier
        // interrupts have left their trace lines.
        sim->sendInterrupt(0x07, QByteArray::fromHex("c0ffee"));
    });
    QTRY_COMPARE_WITH_TIMEOUT(reader->applicationData.count(), 1, 10000);
    QCOMPARE(reader->applicationData.first(), QByteArray::fromHex("c0ffee"));
    QCOMPARE(traceLinesContaining(lines, QStringLiteral("| - [E] Notification [0a] 0102")).count(), 1);
    QCOMPARE(traceLinesContaining(lines, QStringLiteral("| - [E] bootUp Finished")).count(), 1);
    QCOMPARE(traceLinesContaining(lines, QStringLiteral("| - [E] Application Interrupt c0ffee")).count(), 1);
}

void tst_QkwoKwoReader::restoreSettingsRestartsHeartBeat()
{
    QkwoSimReaderSettings settings;
    // Starting in the bootloader keeps the heartbeat timer off, so that restoreSettings alone can
    // be what turns it on.
    settings.system = QkwoSimReaderSettings::Bootloader;
    SimulatedReader rig(settings);
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QVERIFY(!reader->heartBeatTimer()->isActive());
    QCOMPARE(reader->restoreSettings(), int(QkwoGlobal::OK));
    QVERIFY(reader->heartBeatTimer()->isActive());
    QCOMPARE(rig.lastCommand(), 0x0302);
    // Restoring is followed by a further command that sets the heartbeat again. The last two
    // bytes, 03e8, are the interval of 1000.
    QCOMPARE(rig.lastPayload(), QByteArray::fromHex("0203e8"));
}

void tst_QkwoKwoReader::closedLinkAnnouncesLossOnceInReaderThread()
{
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QList<QThread *> threads;
    // A direct connection runs the lambda in the thread that emits the signal. A queued one would
    // run in the receiver's thread and hide an emission from elsewhere.
    connect(reader.data(), &QkwoReaderInterface::changedState, reader.data(),
            [&threads] { threads << QThread::currentThread(); }, Qt::DirectConnection);
    QSignalSpy lost(reader.data(), &QkwoReaderInterface::lostConnection);
    QSignalSpy stopped(reader.data(), &QkwoReaderInterface::inventoryStoped);

    rig.closeLink();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    // Leaves time for a second announcement, which the wait above would not notice because it ends
    // at the first one.
    QTest::qWait(50);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Offline));
    QVERIFY(reader->removed());
    QVERIFY(reader->kwoHandler()->isDeviceRemoved());
    // The list holds exactly one entry, so the state changed once and was announced in the thread
    // the reader lives in.
    QCOMPARE(threads, QList<QThread *>{QThread::currentThread()});
}

void tst_QkwoKwoReader::deviceWasRemovedReleasesHandler()
{
    SimulatedReader rig;
    QScopedPointer<ProbeReader> reader(readerOn(rig));
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QSignalSpy lost(reader.data(), &QkwoReaderInterface::lostConnection);
    QSignalSpy changed(reader.data(), &QkwoReaderInterface::changedState);
    reader->deviceWasRemoved();
    // The second call must have no effect: a removal can be reported more than once, but the loss
    // is announced a single time.
    reader->deviceWasRemoved();
    QCoreApplication::processEvents();
    QCOMPARE(lost.count(), 1);
    QCOMPARE(changed.count(), 1);
    QVERIFY(reader->kwoHandler()->isDeviceRemoved());
    quint16 attenuation = 0;
    // Later commands fail at once with DeviceReleased and do not announce the loss again.
    QCOMPARE(reader->getCurrentAttenuation(attenuation), int(QkwoGlobal::DeviceReleased));
    QCOMPARE(lost.count(), 1);
}

void tst_QkwoKwoReader::destructionGoesOffline()
{
    SimulatedReader rig;
    auto *reader = readerOn(rig);
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QSignalSpy changed(reader, &QkwoReaderInterface::changedState);
    // The handler is a child of the reader and is deleted with it. QPointer turns null at that
    // moment, which makes the deletion visible without touching freed memory.
    QPointer<QkwoProtocolHandler> handler = reader->protocolHandler();
    QCOMPARE(handler->parent(), reader);
    // Deleted by hand, because the signal sent during destruction has to be counted afterwards.
    // The spy keeps its recorded arguments when the sender is gone.
    delete reader;
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toInt(), int(QkwoReaderInterface::Offline));
    QVERIFY(handler.isNull());
}

// An application object without a GUI is enough here: the tests need an event loop for queued
// signals and timers, but no display.
QTEST_GUILESS_MAIN(tst_QkwoKwoReader)
#include "tst_qkwokworeader.moc"
