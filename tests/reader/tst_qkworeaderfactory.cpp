/*
 * Runs the reader factory against a simulated device and checks which reader object comes back.
 * Each test sets the simulator to one 32-bit type, hands the host end of its link to the factory,
 * and then looks at the class, the ownership, the number of commands sent and the trace lines. A
 * final group goes further and drives the returned reader through initialisation, a running
 * inventory and the loss of the link. Faults have to be armed before the factory is called,
 * because the type is requested during that call.
 */
#include "qkworeaderfactory.h"
#include "qkworeaderinterface.h"
#include "qkwoprotocolhandler.h"
#include "qkwotrace.h"
#include "simulatedreader.h"
#include "tracerecorder.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Everything except the type keeps the simulator's defaults, which is why identifiesAndStreams()
// can expect fixed RSSI bytes.
QkwoSimReaderSettings settingsOfType(quint32 type)
{
    QkwoSimReaderSettings settings;
    settings.readerType = type;
    return settings;
}

QStringList traceLinesContaining(const TraceRecorder &traces, const QString &text)
{
    return traces.containing(text);
}
} // namespace

class tst_QkwoReaderFactory : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void classByType_data();
    void classByType();
    void fourthAttemptSucceeds();
    void silentReaderGivesNull();
    void identifiesAndStreams_data();
    void identifiesAndStreams();
};

// QtTest calls this after each data row too, even when a check has failed and left the test early,
// so a trace level raised by one test does not carry over to the next.
void tst_QkwoReaderFactory::cleanup()
{
    QkwoTrace::init(-1, QkwoTrace::Signal);
}

// The rows show the top byte choosing the family and the bottom byte the class within it:
// 0x83000016 and 0x83ffff16 both give the melk reader. An empty class name means that the factory
// must return null.
void tst_QkwoReaderFactory::classByType_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("traceText");
    QTest::newRow("TOV KX1") << 0x80000000u << "QkwoKwoTovReader" << "Creating a kwo TOV object";
    QTest::newRow("TOV scanner") << 0x80000004u << "QkwoKwoScanner" << "Creating a kwo scanner object";
    QTest::newRow("TOV quarn diag") << 0x81000010u << "QkwoKwoTovQuarnDiagReader"
                                    << "Creating a kwo TOV quarn diag reader object";
    QTest::newRow("TOV tarnel") << 0x82000011u << "QkwoKwoTovTarnelReader" << "Creating a kwo TOV tarnel reader object";
    QTest::newRow("TOV I2C bridge") << 0x80000012u << "QkwoKwoTovI2CtoUARTbridgeReader"
                                    << QString::fromUtf8("Creating a kwo TOV I²C to UART reader object");
    // 0x13 has no class of its own and falls back to the plain TOV reader.
    QTest::newRow("TOV variant 19") << 0x80000013u << "QkwoKwoTovReader" << "Creating a kwo TOV object";
    QTest::newRow("TOV HID keyboard") << 0x80000014u << "QkwoKwoTovHidKeyboardReader"
                                      << "Creating a kwo HID Keyboard reader object";
    QTest::newRow("TOV pelgro") << 0x80000015u << "QkwoKwoTovPelgroReader" << "Creating a kwo Pelgro reader object";
    QTest::newRow("TOV KX3 melk") << 0x83000016u << "QkwoKwoTovMelkReader" << "Creating a kwo Melk reader object";
    QTest::newRow("middle bytes play no part") << 0x83ffff16u << "QkwoKwoTovMelkReader"
                                               << "Creating a kwo Melk reader object";
    QTest::newRow("simulator") << 0xFF000000u << "QkwoKwoTovReader" << "Creating a kwo TOV object";
    QTest::newRow("simulator scanner") << 0xFF000004u << "QkwoKwoScanner" << "Creating a kwo scanner object";
    QTest::newRow("NUV KX2 dunox") << 0x02000005u << "QkwoKwoNuvDunoxReader" << "Creating a kwo NUV dunox reader";
    QTest::newRow("NUV KX1 direct mode") << 0x01000003u << "QkwoKwoNuvDirectModeReader"
                                         << "Creating a kwo NUV direct mode reader";
    // The same low byte can mean different classes: 4 is the scanner under 0x80, but the plain
    // reader under 0x02 and 0x01.
    QTest::newRow("NUV KX2 plain") << 0x02000004u << "QkwoKwoNuvReader" << "Creating a kwo NUV object";
    QTest::newRow("NUV KX1 variant 4") << 0x01000004u << "QkwoKwoNuvReader" << "Creating a kwo NUV object";
    QTest::newRow("0x84 is no family") << 0x84000000u << "" << "";
    // The low byte 4 would select a class in a known family, so the null result here comes from
    // the top byte alone.
    QTest::newRow("0x7F is no family") << 0x7F000004u << "" << "";
    QTest::newRow("0x00 is no family") << 0x00000003u << "" << "";
}

void tst_QkwoReaderFactory::classByType()
{
    QFETCH(quint32, type);
    QFETCH(QString, className);
    QFETCH(QString, traceText);
    // The level must be raised before createReader(), since the lines checked below are traced
    // while it runs.
    QkwoTrace::init(7, QkwoTrace::Signal);
    TraceRecorder lines;
    // Declared before the owner, the rig is destroyed after it, so a reader still owned when a
    // check fails goes before its simulator does.
    SimulatedReader rig(settingsOfType(type));
    QObject owner;
    QkwoReaderInterface *reader = QkwoReaderFactory::createReader(rig.takeHostEnd(), QkwoGlobal::PipeDevice, &owner);

    QCOMPARE(traceLinesContaining(lines, QStringLiteral("| - Creating a kwo protocol handler")).count(), 1);
    // Eight hex digits padded with zeros: type 0x00000003 is expected as 00000003.
    const QString typeLine = QStringLiteral("| - Reader Type = %1").arg(type, 8, 16, QLatin1Char('0'));
    QCOMPARE(traceLinesContaining(lines, typeLine).count(), 1);
    QCOMPARE(traceLinesContaining(lines, QStringLiteral("Could not get reader type")).count(), 0);
    // A reader that answers at once is asked once; fourthAttemptSucceeds() covers the repeats.
    QCOMPARE(rig.commands(), 1);
    if (className.isEmpty()) {
        QCOMPARE(reader, nullptr);
        // The single match is the protocol handler's line counted above, which has the same
        // beginning. A second match would mean that a reader object was created as well.
        QCOMPARE(traceLinesContaining(lines, QStringLiteral("| - Creating a kwo ")).count(), 1);
        // The handler built for the attempt is gone again.
        QVERIFY(owner.children().isEmpty());
        return;
    }
    QVERIFY(reader);
    QCOMPARE(QString::fromLatin1(reader->metaObject()->className()), className);
    QCOMPARE(reader->parent(), &owner);
    // The handler belongs to the reader and not to the caller's owner, so the owner has one child
    // and deleting the reader takes the handler with it.
    QCOMPARE(reader->protocolHandler()->parent(), reader);
    QCOMPARE(owner.children().size(), 1);
    // The factory only identifies the device; initDevice() remains a separate step for the caller.
    QVERIFY(!reader->initialized());
    QCOMPARE(traceLinesContaining(lines, QStringLiteral("| - ") + traceText).count(), 1);
    // Deleting a child also removes it from its parent, so the owner does not delete it a second
    // time.
    delete reader;
}

// Three responses are dropped and the next one gets through, so the simulator must count 3 + 1 = 4
// commands and the caller sees an ordinary reader.
void tst_QkwoReaderFactory::fourthAttemptSucceeds()
{
    SimulatedReader rig(settingsOfType(0x80000004));
    QkwoSimFault fault;
    fault.kind = QkwoSimFault::DropResponse;
    fault.messageId = 0x0102;
    fault.count = 3;
    rig.inSimulator([fault](QkwoReaderSimulator *sim) { sim->armFault(fault); });
    QObject owner;
    QScopedPointer<QkwoReaderInterface> reader(
        QkwoReaderFactory::createReader(rig.takeHostEnd(), QkwoGlobal::PipeDevice, &owner));
    QVERIFY(reader);
    QCOMPARE(QString::fromLatin1(reader->metaObject()->className()), QStringLiteral("QkwoKwoScanner"));
    QCOMPARE(rig.commands(), 4);
}

// Giving up is reported by one warning for the whole call, not one per attempt, and leaves nothing
// behind in the owner.
void tst_QkwoReaderFactory::silentReaderGivesNull()
{
    QkwoTrace::init(1, QkwoTrace::Signal);
    TraceRecorder lines;
    SimulatedReader rig(settingsOfType(0x80000000));
    // The reader drops the link instead of answering: the first attempt
    // times out, the other four find the device gone.
    QkwoSimFault fault;
    fault.kind = QkwoSimFault::CloseLink;
    fault.messageId = 0x0102;
    rig.inSimulator([fault](QkwoReaderSimulator *sim) { sim->armFault(fault); });
    QObject owner;
    QkwoReaderInterface *reader = QkwoReaderFactory::createReader(rig.takeHostEnd(), QkwoGlobal::PipeDevice, &owner);
    QCOMPARE(reader, nullptr);
    QVERIFY(owner.children().isEmpty());
    QCOMPARE(traceLinesContaining(lines, QStringLiteral("WARNING: Could not get reader type")).count(), 1);
}

void tst_QkwoReaderFactory::identifiesAndStreams_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<int>("tagType");
    QTest::addColumn<QByteArray>("rssi");
    // The simulator's default raw RSSI: 0a 14 for Tov readers, ff b5 (-75 dBm)
    // for Nuv readers.
    const QByteArray tov = QByteArray::fromHex("3e0a14");
    // The last byte is the low byte of the default value: b5 is 181, and 181 - 256 = -75.
    const QByteArray nuv = QByteArray::fromHex("32b5");
    QTest::newRow("simulator") << 0xFF000000u << 1 << tov;
    QTest::newRow("TOV KX1") << 0x80000000u << 1 << tov;
    QTest::newRow("TOV KX2") << 0x82000000u << 1 << tov;
    QTest::newRow("TOV KX3") << 0x83000000u << 1 << tov;
    QTest::newRow("TOV scanner") << 0x80000004u << 1 << tov;
    QTest::newRow("TOV quarn diag") << 0x80000010u << 1 << tov;
    QTest::newRow("TOV tarnel") << 0x80000011u << 1 << tov;
    QTest::newRow("TOV I2C bridge") << 0x80000012u << 1 << tov;
    QTest::newRow("TOV HID keyboard") << 0x80000014u << 1 << tov;
    QTest::newRow("TOV pelgro") << 0x80000015u << 1 << tov;
    QTest::newRow("TOV melk") << 0x80000016u << 1 << tov;
    QTest::newRow("NUV KX1") << 0x01000000u << 5 << nuv;
    QTest::newRow("NUV KX2") << 0x02000000u << 5 << nuv;
    QTest::newRow("NUV direct mode") << 0x01000003u << 5 << nuv;
    QTest::newRow("NUV dunox") << 0x02000005u << 6 << nuv;
}

// The calls depend on their order: the factory creates the reader, initDevice() brings it online
// and sets the tag type, and only then is the inventory started.
void tst_QkwoReaderFactory::identifiesAndStreams()
{
    QFETCH(quint32, type);
    QFETCH(int, tagType);
    QFETCH(QByteArray, rssi);
    SimulatedReader rig(settingsOfType(type));
    QObject owner;
    QScopedPointer<QkwoReaderInterface> reader(
        QkwoReaderFactory::createReader(rig.takeHostEnd(), QkwoGlobal::PipeDevice, &owner));
    QVERIFY(reader);
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::OK));
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Online));
    QCOMPARE(reader->tagType(), tagType);

    // Both spies are in place before the inventory starts, so no early tag is missed.
    QSignalSpy tags(reader.data(), &QkwoReaderInterface::cyclicInventory);
    QSignalSpy lost(reader.data(), &QkwoReaderInterface::lostConnection);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    rig.advance(2000);
    // Tags reach the spy through the event loop, which this macro keeps running while it polls.
    // Four is a lower limit, not an exact count.
    QTRY_VERIFY_WITH_TIMEOUT(tags.count() >= 4, 10000);
    // qAsConst keeps the loop from detaching the spy's list.
    for (const QList<QVariant> &args : qAsConst(tags)) {
        const auto tag = args.first().value<QkwoGlobal::TagReadEvent>();
        QCOMPARE(tag.tagType, tagType);
        QVERIFY(tag.hasRSSI);
        QCOMPARE(tag.rssi, rssi);
        QVERIFY(tag.tagIdString.startsWith(QStringLiteral("E2-00-5A-1C-")));
    }

    rig.closeLink();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    // The wait above ends as soon as one loss is counted. These extra 50 ms give a wrongly
    // repeated signal time to show up.
    QTest::qWait(50);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Offline));
    // Losing the link ends in ActionNone, not in ActionIdle.
    QCOMPARE(reader->action(), int(QkwoReaderInterface::ActionNone));
}

QTEST_GUILESS_MAIN(tst_QkwoReaderFactory)
#include "tst_qkworeaderfactory.moc"
