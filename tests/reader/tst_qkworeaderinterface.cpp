/*
 * Tests what the reader base class does by itself, without a device: state and action changes and
 * their signals, the mapping of command results to states, and the supervision of heartbeats. A
 * stub subclass makes the inner entry points callable, so each test plays the protocol layer and
 * feeds in results, tags and heartbeats. Effects are read back through getters, signal spies and
 * lambdas that record the order of signals. Where exact times matter the test moves a clock by
 * hand; a few tests let the real timer run instead. Two further tests pin the order of slots and
 * signals in the meta-object.
 */
#include "qkworeaderclock.h"
#include "qkworeaderinterface.h"
#include "qkwotrace.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {
// Time that moves only when the test says so.
class DrivenClock : public QkwoReaderClock
{
public:
    qint64 nowMs() const override { return now; }
    // Set this before the call that should see the new time. Qt's timers do not follow it, so
    // tests with this clock trigger the expiry themselves through expire().
    qint64 now = 0;
};

// The smallest concrete reader: every operation the interface leaves pure
// answers NotAvailable, and observations are pushed in by the test.
class StubReader : public QkwoReaderInterface
{
    Q_OBJECT
public:
    StubReader() : QkwoReaderInterface(nullptr) {}

    // Goes through the base class's own choice between the exclusive and the ordinary inventory
    // signal, rather than emitting either one directly.
    void deliver(const QkwoGlobal::TagReadEvent &tag) { emitTagRead(tag); }
    void changeState(int s) { setState(s); }
    void changeAction(int a) { setAction(a); }
    // The slot behind this is protected, as slotOrder() checks, so a test needs this forwarder to
    // act as the protocol handler.
    void protocolState(int s) { handleProtocolHandlerState(s); }
    // Stands for a finished command: the result code updates state and supervision and is handed
    // back unchanged.
    int command(int result) { return mapResult(result); }
    void supervise(bool on, quint16 interval) { superviseHeartBeat(on, interval); }
    qint64 heartBeatArrives() { return noteHeartBeat(); }
    // Sets the flag without any exchange with a device. Until it is set, an expired supervision
    // timer has no effect.
    void identified() { m_initialized = true; }
    // Runs the expiry handler at once, whether or not the timer is active, which saves the tests
    // four real intervals of waiting.
    void expire() { heartBeatTimeOut(); }

    // These overrides return their code directly and not through mapResult(), so calling one
    // changes neither the state nor the supervision.
    int initDevice() override { return QkwoGlobal::NotAvailable; }
    int initFamilySettings() override { return QkwoGlobal::NotAvailable; }
    int setReaderName(const QString &) override { return QkwoGlobal::NotAvailable; }
    int setReaderLocation(const QString &) override { return QkwoGlobal::NotAvailable; }
    int getMaxAttenuation(quint16 &) override { return QkwoGlobal::NotAvailable; }
    int getCurrentAttenuation(quint16 &) override { return QkwoGlobal::NotAvailable; }
    int getMaxSensitivity(qint16 &) override { return QkwoGlobal::NotAvailable; }
    int getMinSensitivity(qint16 &) override { return QkwoGlobal::NotAvailable; }
    int getCurrentSensitivity(qint16 &) override { return QkwoGlobal::NotAvailable; }
    int getFrequency(quint8 &, quint8 &, QList<quint32> &) override { return QkwoGlobal::NotAvailable; }
    int reboot() override { return QkwoGlobal::NotAvailable; }
    int setHeartBeat(bool, quint16) override { return QkwoGlobal::NotAvailable; }
    int setAntennaPower(bool) override { return QkwoGlobal::NotAvailable; }
    int setAttenuation(quint16) override { return QkwoGlobal::NotAvailable; }
    int setSensitivity(qint16, qint16 &) override { return QkwoGlobal::NotAvailable; }
    int switchSystem() override { return QkwoGlobal::NotAvailable; }
    int setFrequency(quint8, const QList<quint32> &) override { return QkwoGlobal::NotAvailable; }
    int getParam(quint16, QByteArray &) override { return QkwoGlobal::NotAvailable; }
    int setParam(quint16, const QByteArray &) override { return QkwoGlobal::NotAvailable; }
    int setAntennaSequence(const AntennaSequence &) override { return QkwoGlobal::NotAvailable; }
    int getAntennaSequence(AntennaSequence &) override { return QkwoGlobal::NotAvailable; }
    int setWorkingAntenna(quint8) override { return QkwoGlobal::NotAvailable; }
    int getWorkingAntenna(quint8 &) override { return QkwoGlobal::NotAvailable; }
    int unsupportedOperation(int) override { return QkwoGlobal::NotAvailable; }
    int doSingleInventory(QList<QkwoGlobal::TagReadEvent> &) override { return QkwoGlobal::NotAvailable; }
    int startCyclicInventory(quint32) override { return QkwoGlobal::NotAvailable; }
    int stopCyclicInventory() override { return QkwoGlobal::NotAvailable; }
    int getRssiChildren(QStringList &, QList<int> &, QList<int> &, QStringList &) override
    {
        return QkwoGlobal::NotAvailable;
    }
    QString notificationName(uchar) override { return QString(); }
    int applicationDataInfo(const QByteArray &, DataInfo &) override { return QkwoGlobal::NotAvailable; }
};

// Derives the text form from the same bytes, so the two forms of the id agree; the other fields
// keep their defaults.
QkwoGlobal::TagReadEvent read(const QByteArray &id)
{
    QkwoGlobal::TagReadEvent tag;
    tag.tagId = id;
    tag.tagIdString = QkwoGlobal::bytesToString(id);
    return tag;
}

// Starting at methodOffset() leaves out what QObject itself declares. The names come in
// meta-object order, and a method with default arguments would be listed once for each form in
// which it can be called.
QStringList methodNames(const QMetaObject &meta, QMetaMethod::MethodType type)
{
    QStringList names;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == type)
            names << QString::fromLatin1(method.name());
    }
    return names;
}
} // namespace

class tst_QkwoReaderInterface : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void freshReader();
    void enumerationCodes();
    void slotOrder();
    void signalOrder();
    void interfaceDefaults();
    void cyclicWithoutExclusiveReceiver();
    void exclusiveReceiverSilencesCyclic();
    void offlineWhileInventoryEmitsInOrder();
    void protocolStateDrivesAction_data();
    void protocolStateDrivesAction();
    void deviceWasRemovedAnnouncesOnce();
    void destroyRequestsDeletionWithoutLoss();
    void freshReaderData();
    void firstAnsweredCommandGoesOnlineOnce();
    void resultMapsToState_data();
    void resultMapsToState();
    void answeredCommandRestartsRunningSupervision_data();
    void answeredCommandRestartsRunningSupervision();
    void supervisionTimerSpansFourIntervals_data();
    void supervisionTimerSpansFourIntervals();
    void switchedOffSupervisionStaysOff();
    void expiryBeforeIdentificationDoesNothing();
    void expiryAfterHeartBeatChecksAgain();
    void missingHeartBeatGoesOffline();
    void supervisionTimerExpiresByItself();
    void silentReaderIsNotLostBeforeFourIntervals_data();
    void silentReaderIsNotLostBeforeFourIntervals();
    void heartBeatMeasuresTimeSincePrevious();
};

// Trace settings are shared by the whole process, so the level is set back after each test and
// data row, including failed ones.
void tst_QkwoReaderInterface::cleanup()
{
    QkwoTrace::init(-1, QkwoTrace::Signal);
}

void tst_QkwoReaderInterface::freshReader()
{
    StubReader reader;
    QCOMPARE(reader.signature(), QStringLiteral("Unknown"));
    QCOMPARE(reader.state(), int(QkwoReaderInterface::Offline));
    // A new reader is idle although it is offline. ActionNone appears only later, for instance
    // when an offline change ends an inventory.
    QCOMPARE(reader.action(), int(QkwoReaderInterface::ActionIdle));
    QVERIFY(reader.moduleName().startsWith(QStringLiteral("QkwoReaderInterface")));
    QCOMPARE(reader.levelOffset(), 6);
}

// The numbers matter because state and action travel through signals as plain int, and tests below
// compare them as such. The state codes are not contiguous: 2 is left out between Offline and
// NotResponding.
void tst_QkwoReaderInterface::enumerationCodes()
{
    QCOMPARE(int(QkwoReaderInterface::Online), 0);
    QCOMPARE(int(QkwoReaderInterface::Offline), 1);
    QCOMPARE(int(QkwoReaderInterface::NotResponding), 3);
    QCOMPARE(int(QkwoReaderInterface::ActionNone), 0);
    QCOMPARE(int(QkwoReaderInterface::ActionIdle), 1);
    QCOMPARE(int(QkwoReaderInterface::ActionInventory), 2);
    QCOMPARE(int(QkwoReaderInterface::FamilyNuv), 0);
    QCOMPARE(int(QkwoReaderInterface::FamilyTov), 1);
    QCOMPARE(int(QkwoReaderInterface::FamilyUnknown), 2);
}

// Tools address the operations by their position among the slots, so the
// order is part of the interface.
void tst_QkwoReaderInterface::slotOrder()
{
    // Inserting, removing or swapping a slot shifts the position of those behind it; only
    // appending at the end leaves existing positions alone. Protected slots count as well.
    const QStringList expected = {
        "initDevice", "initFamilySettings", "setReaderName", "setReaderLocation", "getMaxAttenuation",
        "getCurrentAttenuation", "getMaxSensitivity", "getMinSensitivity", "getCurrentSensitivity",
        "getFrequency", "reboot", "setHeartBeat", "setAntennaPower", "setAttenuation", "setSensitivity",
        "switchSystem", "setFrequency", "getParam", "setParam", "setAntennaSequence", "getAntennaSequence",
        "setWorkingAntenna", "getWorkingAntenna", "unsupportedOperation", "doSingleInventory",
        "startCyclicInventory", "stopCyclicInventory", "getTagManipulator", "getRssiChildren",
        "notificationName", "applicationDataInfo", "readerInfoStrings", "deviceWasRemoved",
        "handleProtocolHandlerState", "heartBeatTimeOut", "destroy"};
    QCOMPARE(methodNames(QkwoReaderInterface::staticMetaObject, QMetaMethod::Slot), expected);

    const QMetaObject &meta = QkwoReaderInterface::staticMetaObject;
    // The lookup needs the exact signature. If it changed, the index would be -1, the method
    // invalid, and the access check below would fail.
    const QMetaMethod handle = meta.method(meta.indexOfSlot("handleProtocolHandlerState(int)"));
    QCOMPARE(handle.access(), QMetaMethod::Protected);
    QCOMPARE(meta.method(meta.indexOfSlot("deviceWasRemoved()")).access(), QMetaMethod::Public);
}

void tst_QkwoReaderInterface::signalOrder()
{
    // Names are compared letter by letter, so the spelling inventoryStoped is part of the
    // interface too.
    const QStringList expected = {
        "heartBeat", "signatureChanged", "tagTypeChanged", "changedState", "changedAction",
        "changedStatusRegister", "changedGpioValues", "changedRssiEnable", "changedReadFrequencyEnable",
        "changedReaderName", "changedReaderLocation", "requestForDelete", "lostConnection",
        "inventoryStarted", "inventoryStoped", "cyclicInventory", "exclusive_cyclicInventory",
        "notification", "resetHeartBeat"};
    QCOMPARE(methodNames(QkwoReaderInterface::staticMetaObject, QMetaMethod::Signal), expected);
    // The parameter type is registered with its namespace; connections made by string must spell
    // it the same way.
    QVERIFY(QkwoReaderInterface::staticMetaObject.indexOfSignal(
                "cyclicInventory(QkwoGlobal::TagReadEvent)") >= 0);
}

// Null is a regular answer for the tag manipulator, so callers have to check for it.
void tst_QkwoReaderInterface::interfaceDefaults()
{
    StubReader reader;
    QCOMPARE(reader.getTagManipulator(), nullptr);
    QVERIFY(reader.readerInfoStrings().isEmpty());
}

void tst_QkwoReaderInterface::cyclicWithoutExclusiveReceiver()
{
    StubReader reader;
    QSignalSpy cyclic(&reader, &QkwoReaderInterface::cyclicInventory);
    reader.deliver(read(QByteArray::fromHex("e2003412")));
    QCOMPARE(cyclic.count(), 1);
    QCOMPARE(cyclic.first().first().value<QkwoGlobal::TagReadEvent>().tagId, QByteArray::fromHex("e2003412"));
}

// While something is connected to the exclusive signal, a tag goes there and nowhere else. A
// QSignalSpy is a connection too, so spying on that signal here would itself silence
// cyclicInventory; the spy therefore watches the ordinary one.
void tst_QkwoReaderInterface::exclusiveReceiverSilencesCyclic()
{
    StubReader reader;
    QSignalSpy cyclic(&reader, &QkwoReaderInterface::cyclicInventory);
    QList<QByteArray> exclusive;
    // The handle is kept because a connection to a lambda without a context object cannot be
    // undone by naming the receiver.
    const QMetaObject::Connection connection =
        connect(&reader, &QkwoReaderInterface::exclusive_cyclicInventory,
                [&exclusive](const QkwoGlobal::TagReadEvent &tag) { exclusive << tag.tagId; });

    reader.deliver(read("\x01"));
    QCOMPARE(exclusive, QList<QByteArray>{"\x01"});
    QCOMPARE(cyclic.count(), 0);

    disconnect(connection);
    // The choice is made anew for each tag: with the exclusive receiver gone, the next one takes
    // the ordinary path again.
    reader.deliver(read("\x02"));
    QCOMPARE(exclusive.count(), 1);
    QCOMPARE(cyclic.count(), 1);
}

void tst_QkwoReaderInterface::offlineWhileInventoryEmitsInOrder()
{
    StubReader reader;
    reader.changeState(QkwoReaderInterface::Online);
    reader.changeAction(QkwoReaderInterface::ActionInventory);

    QStringList order;
    // The recorders are connected after the set-up above, so the changes to Online and
    // ActionInventory are not in the list.
    connect(&reader, &QkwoReaderInterface::changedState, [&order](int s) { order << QStringLiteral("state %1").arg(s); });
    connect(&reader, &QkwoReaderInterface::inventoryStoped, [&order] { order << QStringLiteral("stopped"); });
    connect(&reader, &QkwoReaderInterface::changedAction, [&order](int a) { order << QStringLiteral("action %1").arg(a); });
    connect(&reader, &QkwoReaderInterface::lostConnection, [&order] { order << QStringLiteral("lost"); });

    reader.changeState(QkwoReaderInterface::Offline);
    // State 1 is Offline and action 0 is ActionNone. lostConnection comes last, so its receivers
    // find a reader whose state and action are already settled.
    QCOMPARE(order, (QStringList{"state 1", "stopped", "action 0", "lost"}));

    order.clear();
    // Setting the state it already has emits nothing, which keeps the loss from being announced
    // twice.
    reader.changeState(QkwoReaderInterface::Offline);
    QVERIFY(order.isEmpty());
}

// The two code sets differ by one: protocol state 0 means idle and leads to action 1, protocol
// state 1 means scanning and leads to action 2.
void tst_QkwoReaderInterface::protocolStateDrivesAction_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("protocolState");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("started");
    QTest::addColumn<int>("stopped");
    QTest::newRow("idle to scanning") << 1 << 1 << 2 << 1 << 0;
    QTest::newRow("scanning to idle") << 2 << 0 << 1 << 0 << 1;
    QTest::newRow("idle stays idle") << 1 << 0 << 1 << 0 << 0;
    // A protocol state outside the known ones leaves the action alone and emits neither inventory
    // signal.
    QTest::newRow("unknown ignored") << 1 << 7 << 1 << 0 << 0;
}

void tst_QkwoReaderInterface::protocolStateDrivesAction()
{
    QFETCH(int, before);
    QFETCH(int, protocolState);
    QFETCH(int, after);
    QFETCH(int, started);
    QFETCH(int, stopped);
    StubReader reader;
    // Done before the spies exist, so a signal raised by this preparation is not counted, as in
    // the row that starts with action 2.
    reader.changeAction(before);
    QSignalSpy startedSpy(&reader, &QkwoReaderInterface::inventoryStarted);
    QSignalSpy stoppedSpy(&reader, &QkwoReaderInterface::inventoryStoped);
    reader.protocolState(protocolState);
    QCOMPARE(reader.action(), after);
    QCOMPARE(startedSpy.count(), started);
    QCOMPARE(stoppedSpy.count(), stopped);
}

// A removal may be reported more than once. The second call finds the reader offline already and
// must stay quiet.
void tst_QkwoReaderInterface::deviceWasRemovedAnnouncesOnce()
{
    StubReader reader;
    reader.changeState(QkwoReaderInterface::Online);
    QSignalSpy lost(&reader, &QkwoReaderInterface::lostConnection);
    reader.deviceWasRemoved();
    reader.deviceWasRemoved();
    QCOMPARE(lost.count(), 1);
    QCOMPARE(reader.state(), int(QkwoReaderInterface::Offline));
}

// destroy() asks for deletion by signal and does not delete the object itself; the reader here
// lives on the stack and is still used after the call. Going offline in this way is intended, so
// it does not count as a lost connection.
void tst_QkwoReaderInterface::destroyRequestsDeletionWithoutLoss()
{
    StubReader reader;
    reader.changeState(QkwoReaderInterface::Online);
    QSignalSpy lost(&reader, &QkwoReaderInterface::lostConnection);
    QSignalSpy deletion(&reader, &QkwoReaderInterface::requestForDelete);
    reader.destroy();
    QCOMPARE(deletion.count(), 1);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(reader.state(), int(QkwoReaderInterface::Offline));
}

void tst_QkwoReaderInterface::freshReaderData()
{
    StubReader reader;
    QCOMPARE(reader.serialNumber(), QStringLiteral("00-00-00-00"));
    QCOMPARE(reader.readerTypeString(), QStringLiteral("00-00-00-00"));
    QCOMPARE(reader.readerFamily(), int(QkwoReaderInterface::FamilyUnknown));
    QCOMPARE(reader.tagType(), int(QkwoGlobal::TAG_UNKNOWN));
    QCOMPARE(reader.hardwareRevisionString(), QStringLiteral("v0.00"));
    QCOMPARE(reader.softwareRevisionString(), QStringLiteral("v0.00"));
    QCOMPARE(reader.bootloaderRevisionString(), QStringLiteral("v0.00"));
    // System 1 is the starting value, yet its text is still Unknown.
    QCOMPARE(reader.currentSystem(), 1);
    QCOMPARE(reader.currentSystemString(), QStringLiteral("Unknown"));
    QCOMPARE(reader.antennaCount(), quint8(0));
    QVERIFY(!reader.initialized());
    QVERIFY(!reader.removed());
    QVERIFY(!reader.answerHeartBeats());
    // Being single-shot, the timer covers one window only, and the expiry handler has to start it
    // again for the next.
    QVERIFY(reader.heartBeatTimer()->isSingleShot());
    QVERIFY(!reader.heartBeatTimer()->isActive());
}

// A refusal (NOK) proves that the device is there just as OK does. Of three answered commands,
// only the first changes the state and emits the signal.
void tst_QkwoReaderInterface::firstAnsweredCommandGoesOnlineOnce()
{
    StubReader reader;
    QSignalSpy changed(&reader, &QkwoReaderInterface::changedState);
    QCOMPARE(reader.command(QkwoGlobal::OK), int(QkwoGlobal::OK));
    reader.command(QkwoGlobal::OK);
    reader.command(QkwoGlobal::NOK);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toInt(), int(QkwoReaderInterface::Online));
}

// Rows that should end online start from NotResponding, and rows that should leave it start
// online, so each expected change is a real one.
void tst_QkwoReaderInterface::resultMapsToState_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("after");
    const int online = QkwoReaderInterface::Online;
    const int offline = QkwoReaderInterface::Offline;
    const int silent = QkwoReaderInterface::NotResponding;
    QTest::newRow("OK") << silent << int(QkwoGlobal::OK) << online;
    QTest::newRow("NotAvailable") << silent << int(QkwoGlobal::NotAvailable) << online;
    QTest::newRow("refused still answered") << silent << int(QkwoGlobal::NOK) << online;
    QTest::newRow("no response") << online << int(QkwoGlobal::NoResponse) << silent;
    QTest::newRow("device released") << online << int(QkwoGlobal::DeviceReleased) << offline;
    // Starts from NotResponding on purpose: if a tag error were treated as an answer, the state
    // would move to Online.
    QTest::newRow("tag error leaves state") << silent << int(QkwoGlobal::TagErrorA0) << silent;
}

void tst_QkwoReaderInterface::resultMapsToState()
{
    QFETCH(int, before);
    QFETCH(int, result);
    QFETCH(int, after);
    StubReader reader;
    reader.changeState(before);
    // The code passes through untouched, so a command can return the mapped result straight to its
    // caller.
    QCOMPARE(reader.command(result), result);
    QCOMPARE(reader.state(), after);
}

// Restarting the supervision is stricter than the state mapping: NOK takes a reader online but
// does not restart the window. Without supervision even OK emits nothing.
void tst_QkwoReaderInterface::answeredCommandRestartsRunningSupervision_data()
{
    QTest::addColumn<bool>("supervised");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("resets");
    QTest::newRow("OK while supervised") << true << int(QkwoGlobal::OK) << 1;
    QTest::newRow("NotAvailable while supervised") << true << int(QkwoGlobal::NotAvailable) << 1;
    QTest::newRow("refusal while supervised") << true << int(QkwoGlobal::NOK) << 0;
    QTest::newRow("OK without supervision") << false << int(QkwoGlobal::OK) << 0;
}

void tst_QkwoReaderInterface::answeredCommandRestartsRunningSupervision()
{
    QFETCH(bool, supervised);
    QFETCH(int, result);
    QFETCH(int, resets);
    StubReader reader;
    reader.supervise(supervised, 1000);
    // Created after supervise(), so only a reset caused by the command itself is counted.
    QSignalSpy reset(&reader, &QkwoReaderInterface::resetHeartBeat);
    reader.command(result);
    QCOMPARE(reset.count(), resets);
}

// The window is four intervals long: 1000 ms gives a timer of 4000 ms. The largest 16-bit interval
// gives 65535 * 4 = 262140 ms, which no longer fits into 16 bits, so the product needs a wider
// type.
void tst_QkwoReaderInterface::supervisionTimerSpansFourIntervals_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("interval");
    QTest::newRow("1000 ms on") << true << 1000;
    // Switched off, the timer still takes over its new length of 1000 ms but does not run.
    QTest::newRow("250 ms off") << false << 250;
    QTest::newRow("largest interval") << true << 65535;
}

void tst_QkwoReaderInterface::supervisionTimerSpansFourIntervals()
{
    QFETCH(bool, on);
    QFETCH(int, interval);
    StubReader reader;
    reader.supervise(on, quint16(interval));
    QCOMPARE(reader.heartBeatInterval(), interval);
    QCOMPARE(reader.heartBeatTimer()->interval(), interval * 4);
    QCOMPARE(reader.heartBeatTimer()->isActive(), on);
    // Qt's default, a coarse timer, could expire before the four intervals are over; see
    // silentReaderIsNotLostBeforeFourIntervals().
    QCOMPARE(reader.heartBeatTimer()->timerType(), Qt::PreciseTimer);
}

// A command answered just before the supervision is switched off queues a
// restart of the timer; that restart must not switch it on again.
void tst_QkwoReaderInterface::switchedOffSupervisionStaysOff()
{
    StubReader reader;
    reader.supervise(true, 1000);
    reader.command(QkwoGlobal::OK);
    reader.supervise(false, 1000);
    // Delivers the restart that is still waiting in the event queue. Without this call the check
    // below would pass without having tested anything.
    QCoreApplication::processEvents();
    QVERIFY(!reader.heartBeatTimer()->isActive());

    // The counterpart: while supervision stays on, the queued restart must leave the timer
    // running.
    reader.supervise(true, 1000);
    reader.command(QkwoGlobal::OK);
    QCoreApplication::processEvents();
    QVERIFY(reader.heartBeatTimer()->isActive());
}

// identified() is left out deliberately. An expiry during the identification phase must neither
// take the reader offline nor mark it as removed.
void tst_QkwoReaderInterface::expiryBeforeIdentificationDoesNothing()
{
    StubReader reader;
    reader.command(QkwoGlobal::OK);
    reader.supervise(true, 1000);
    QSignalSpy lost(&reader, &QkwoReaderInterface::lostConnection);
    // At this level the heartbeat warnings would be traced, as missingHeartBeatGoesOffline()
    // shows, so the count of zero below has meaning.
    QkwoTrace::init(1, QkwoTrace::Signal);
    QSignalSpy lines(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    reader.expire();
    QCOMPARE(lost.count(), 0);
    QCOMPARE(lines.count(), 0);
    QCOMPARE(reader.state(), int(QkwoReaderInterface::Online));
    QVERIFY(!reader.removed());
}

void tst_QkwoReaderInterface::expiryAfterHeartBeatChecksAgain()
{
    StubReader reader;
    reader.identified();
    reader.supervise(true, 1000);
    // Sets the received flag, which the next expiry reads and clears.
    reader.heartBeatArrives();
    QVERIFY(reader.heartBeatReceived());
    QSignalSpy lost(&reader, &QkwoReaderInterface::lostConnection);

    // The first expiry uses up the flag and opens another window, so one heartbeat carries the
    // reader across one expiry and no further.
    reader.expire();
    QVERIFY(!reader.heartBeatReceived());
    QVERIFY(reader.heartBeatTimer()->isActive());
    QCOMPARE(reader.state(), int(QkwoReaderInterface::Online));

    // The next window passes without a heartbeat.
    reader.expire();
    QCOMPARE(lost.count(), 1);
    QCOMPARE(reader.state(), int(QkwoReaderInterface::Offline));
}

void tst_QkwoReaderInterface::missingHeartBeatGoesOffline()
{
    // Declared before the reader, the clock is destroyed after it and the reader's pointer to it
    // stays valid.
    DrivenClock clock;
    StubReader reader;
    // Set before supervise(), because that call takes the starting time from the clock.
    reader.setClock(&clock);
    reader.identified();
    reader.changeState(QkwoReaderInterface::Online);
    reader.changeAction(QkwoReaderInterface::ActionInventory);
    // Supervision starts at 10000 and the expiry follows at 14000, exactly 4 * 1000 ms later. This
    // is the 4000ms in the warning checked below.
    clock.now = 10000;
    reader.supervise(true, 1000);
    clock.now = 14000;

    QStringList order;
    connect(&reader, &QkwoReaderInterface::changedState, [&order](int s) { order << QStringLiteral("state %1").arg(s); });
    connect(&reader, &QkwoReaderInterface::inventoryStoped, [&order] { order << QStringLiteral("stopped"); });
    connect(&reader, &QkwoReaderInterface::changedAction, [&order](int a) { order << QStringLiteral("action %1").arg(a); });
    connect(&reader, &QkwoReaderInterface::lostConnection, [&order] { order << QStringLiteral("lost"); });
    QkwoTrace::init(1, QkwoTrace::Signal);
    QSignalSpy lines(QkwoTrace::instance(), &QkwoTrace::traceSignal);

    reader.expire();
    // A missing heartbeat ends an inventory with the same signals in the same order as an explicit
    // change to Offline.
    QCOMPARE(order, (QStringList{"state 1", "stopped", "action 0", "lost"}));
    QCOMPARE(lines.count(), 2);
    // Only the end of each line is compared, since the trace puts more text in front of it.
    // Unknown in the second line is the signature of a reader that was never given another.
    QVERIFY(lines.at(0).at(0).toString().endsWith(QStringLiteral("| - WARNING: HeartBeat Check ERROR")));
    QVERIFY(lines.at(1).at(0).toString().endsWith(
        QStringLiteral("| - WARNING: Unknown - Did not receive heartbeat for 4000ms -> going offline")));
    QVERIFY(reader.removed());

    // Once given up, further expiries stay silent.
    reader.expire();
    QCOMPARE(order.count(QStringLiteral("lost")), 1);
}

// Here expire() is not called, so the test also covers the link from the timer to its handler. An
// interval of 5 ms gives a window of 20 ms; the 10 seconds are merely a limit for slow machines.
void tst_QkwoReaderInterface::supervisionTimerExpiresByItself()
{
    StubReader reader;
    reader.identified();
    reader.command(QkwoGlobal::OK);
    QSignalSpy lost(&reader, &QkwoReaderInterface::lostConnection);
    reader.supervise(true, 5);
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    QCOMPARE(reader.state(), int(QkwoReaderInterface::Offline));
}

// The real timer against the real steady clock: a reader that falls silent
// (the set-up of the supervision counts as its last heartbeat) is given up
// no earlier than four intervals later. A timer that rounds its expiry by a
// few per cent, one way or the other depending on the interval and the
// moment, gives it up early about every other time; hence several intervals.
void tst_QkwoReaderInterface::silentReaderIsNotLostBeforeFourIntervals_data()
{
    // With four intervals each, the windows last from 120 ms to 500 ms.
    QTest::addColumn<int>("interval");
    QTest::newRow("30 ms") << 30;
    QTest::newRow("50 ms") << 50;
    QTest::newRow("75 ms") << 75;
    QTest::newRow("100 ms") << 100;
    QTest::newRow("125 ms") << 125;
}

void tst_QkwoReaderInterface::silentReaderIsNotLostBeforeFourIntervals()
{
    QFETCH(int, interval);
    StubReader reader;
    reader.identified();
    QElapsedTimer sinceLastHeartBeat;
    // -1 means not lost yet; the polling macro below waits until the value is no longer negative.
    qint64 lostAfterNs = -1;
    // The time is taken inside the signal. Reading it after the wait would add up to one polling
    // step and could hide an expiry that came too early.
    connect(&reader, &QkwoReaderInterface::lostConnection,
            [&] { lostAfterNs = sinceLastHeartBeat.nsecsElapsed(); });
    // Started before supervise(), so the measured span can be slightly longer than the supervised
    // one but not shorter, and the measurement cannot cause a false alarm.
    sinceLastHeartBeat.start();
    reader.supervise(true, quint16(interval));
    QTRY_VERIFY_WITH_TIMEOUT(lostAfterNs >= 0, 10000);
    // For 30 ms this is 120000000 ns. Comparing nanoseconds also catches an expiry that is early
    // by a fraction of a millisecond. A late one is tolerated up to the timeout above.
    const qint64 fourIntervalsNs = qint64(interval) * 4 * 1000000;
    QVERIFY2(lostAfterNs >= fourIntervalsNs,
             qPrintable(QStringLiteral("lost after %1 ms").arg(double(lostAfterNs) / 1e6, 0, 'f', 3)));
}

// lastHeartBeat() returns the time elapsed since the last heartbeat, not the moment at which it
// came. Asking for it changes nothing, whereas an arriving heartbeat returns the same value and
// starts the count again.
void tst_QkwoReaderInterface::heartBeatMeasuresTimeSincePrevious()
{
    DrivenClock clock;
    StubReader reader;
    reader.setClock(&clock);
    QCOMPARE(reader.lastHeartBeat(), qint64(0));
    clock.now = 100;
    // Switching supervision on counts as a heartbeat at time 100, hence 350 - 100 = 250 below.
    reader.supervise(true, 1000);
    clock.now = 350;
    QCOMPARE(reader.lastHeartBeat(), qint64(250));
    QCOMPARE(reader.heartBeatArrives(), qint64(250));
    QCOMPARE(reader.lastHeartBeat(), qint64(0));
    // Reached without any command having been answered.
    QCOMPARE(reader.state(), int(QkwoReaderInterface::Online));
    clock.now = 1350;
    // Counted from the heartbeat at 350: 1350 - 350 = 1000. Counting from the start of supervision
    // would give 1250.
    QCOMPARE(reader.heartBeatArrives(), qint64(1000));
}

// Sets up a QCoreApplication, which the timers and queued restarts in these tests need for their
// events.
QTEST_GUILESS_MAIN(tst_QkwoReaderInterface)
#include "tst_qkworeaderinterface.moc"
