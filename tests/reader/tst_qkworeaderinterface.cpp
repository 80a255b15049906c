#include "qkworeaderinterface.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The smallest concrete reader: every operation the interface leaves pure
// answers NotAvailable, and observations are pushed in by the test.
class StubReader : public QkwoReaderInterface
{
    Q_OBJECT
public:
    StubReader() : QkwoReaderInterface(nullptr) {}

    void deliver(const QkwoGlobal::TagReadEvent &tag) { emitTagRead(tag); }
    void changeState(int s) { setState(s); }
    void changeAction(int a) { setAction(a); }
    void protocolState(int s) { handleProtocolHandlerState(s); }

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

QkwoGlobal::TagReadEvent read(const QByteArray &id)
{
    QkwoGlobal::TagReadEvent tag;
    tag.tagId = id;
    tag.tagIdString = QkwoGlobal::bytesToString(id);
    return tag;
}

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
};

void tst_QkwoReaderInterface::freshReader()
{
    StubReader reader;
    QCOMPARE(reader.signature(), QStringLiteral("Unknown"));
    QCOMPARE(reader.state(), int(QkwoReaderInterface::Offline));
    QCOMPARE(reader.action(), int(QkwoReaderInterface::ActionIdle));
    QVERIFY(reader.moduleName().startsWith(QStringLiteral("QkwoReaderInterface")));
    QCOMPARE(reader.levelOffset(), 6);
}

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
    const QMetaMethod handle = meta.method(meta.indexOfSlot("handleProtocolHandlerState(int)"));
    QCOMPARE(handle.access(), QMetaMethod::Protected);
    QCOMPARE(meta.method(meta.indexOfSlot("deviceWasRemoved()")).access(), QMetaMethod::Public);
}

void tst_QkwoReaderInterface::signalOrder()
{
    const QStringList expected = {
        "heartBeat", "signatureChanged", "tagTypeChanged", "changedState", "changedAction",
        "changedStatusRegister", "changedGpioValues", "changedRssiEnable", "changedReadFrequencyEnable",
        "changedReaderName", "changedReaderLocation", "requestForDelete", "lostConnection",
        "inventoryStarted", "inventoryStoped", "cyclicInventory", "exclusive_cyclicInventory",
        "notification", "resetHeartBeat"};
    QCOMPARE(methodNames(QkwoReaderInterface::staticMetaObject, QMetaMethod::Signal), expected);
    QVERIFY(QkwoReaderInterface::staticMetaObject.indexOfSignal(
                "cyclicInventory(QkwoGlobal::TagReadEvent)") >= 0);
}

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

void tst_QkwoReaderInterface::exclusiveReceiverSilencesCyclic()
{
    StubReader reader;
    QSignalSpy cyclic(&reader, &QkwoReaderInterface::cyclicInventory);
    QList<QByteArray> exclusive;
    const QMetaObject::Connection connection =
        connect(&reader, &QkwoReaderInterface::exclusive_cyclicInventory,
                [&exclusive](const QkwoGlobal::TagReadEvent &tag) { exclusive << tag.tagId; });

    reader.deliver(read("\x01"));
    QCOMPARE(exclusive, QList<QByteArray>{"\x01"});
    QCOMPARE(cyclic.count(), 0);

    disconnect(connection);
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
    connect(&reader, &QkwoReaderInterface::changedState, [&order](int s) { order << QStringLiteral("state %1").arg(s); });
    connect(&reader, &QkwoReaderInterface::inventoryStoped, [&order] { order << QStringLiteral("stopped"); });
    connect(&reader, &QkwoReaderInterface::changedAction, [&order](int a) { order << QStringLiteral("action %1").arg(a); });
    connect(&reader, &QkwoReaderInterface::lostConnection, [&order] { order << QStringLiteral("lost"); });

    reader.changeState(QkwoReaderInterface::Offline);
    QCOMPARE(order, (QStringList{"state 1", "stopped", "action 0", "lost"}));

    order.clear();
    reader.changeState(QkwoReaderInterface::Offline);
    QVERIFY(order.isEmpty());
}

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
    reader.changeAction(before);
    QSignalSpy startedSpy(&reader, &QkwoReaderInterface::inventoryStarted);
    QSignalSpy stoppedSpy(&reader, &QkwoReaderInterface::inventoryStoped);
    reader.protocolState(protocolState);
    QCOMPARE(reader.action(), after);
    QCOMPARE(startedSpy.count(), started);
    QCOMPARE(stoppedSpy.count(), stopped);
}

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

QTEST_GUILESS_MAIN(tst_QkwoReaderInterface)
#include "tst_qkworeaderinterface.moc"
