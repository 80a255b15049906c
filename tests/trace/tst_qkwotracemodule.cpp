/*
 * Checks the part of a trace line that the module determines: name column, level, message prefix,
 * data dump and thread id. The line tests create a spy on the hub's traceSignal, send text through
 * a QkwoTraceModule and read the finished line back. They share the level of the signal sink,
 * which initTestCase sets to 9, so a test that changes it has to put 9 back for the tests that
 * follow. castByName sends nothing and checks that the module can be found from a plain QObject
 * pointer.
 */
#include "qkwotrace.h"
#include "qkwotracemodule.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {
// A QObject that is traced: QkwoTraceModule comes second among the bases.
class TracedObject : public QObject, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    // Offset 6 and scope level 2, two different values, so castByName would notice if they were
    // swapped.
    TracedObject() : QkwoTraceModule(QStringLiteral("TracedObject"), 6, 2) {}
};
} // namespace

class tst_QkwoTraceModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void namePadding_data();
    void namePadding();
    void setModuleNameAppliesToLaterLines();
    void offsetAppliesToTraceOnly();
    void traceData_data();
    void traceData();
    void threadIdFormat();
    void castByName();

private:
    // Needs a spy that has recorded at least one signal, as last() must not be called on an empty
    // list.
    QString lastLine(const QSignalSpy &spy) const { return spy.last().at(0).toString(); }
};

void tst_QkwoTraceModule::initTestCase()
{
    // Level 9 is just enough for the highest sum that has to pass, the 6 + 3 in traceData.
    QkwoTrace::init(9, QkwoTrace::Signal);
}

void tst_QkwoTraceModule::cleanupTestCase()
{
    QkwoTrace::init(-1, QkwoTrace::Signal);
}

void tst_QkwoTraceModule::namePadding_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("padded");
    // "Zirkulo" has 7 characters, so 18 spaces fill the column of 25.
    QTest::newRow("short") << "Zirkulo" << QStringLiteral("Zirkulo") + QString(18, QLatin1Char(' '));
    QTest::newRow("exactly 25") << QString(25, QLatin1Char('n')) << QString(25, QLatin1Char('n'));
    QTest::newRow("longer stays whole") << QString(30, QLatin1Char('n')) << QString(30, QLatin1Char('n'));
    QTest::newRow("empty") << QString() << QString(25, QLatin1Char(' '));
}

void tst_QkwoTraceModule::namePadding()
{
    QFETCH(QString, name);
    QFETCH(QString, padded);
    QkwoTraceModule module(name);
    QCOMPARE(module.moduleName(), padded);
    QSignalSpy spy(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    module.trace(0, QStringLiteral("x"));
    // The time with its brackets and the space after it takes 15 characters, so the name starts at
    // index 15. Taking one character more than the padded name includes the bar, which shows that
    // the column ends there: 31 characters for the name of 30.
    QCOMPARE(lastLine(spy).mid(15, padded.size() + 1), padded + QLatin1Char('|'));
}

void tst_QkwoTraceModule::setModuleNameAppliesToLaterLines()
{
    QkwoTraceModule module(QStringLiteral("QkwoProtocolHandler"), 6);
    QSignalSpy spy(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    module.trace(1, QStringLiteral("before"));
    module.setModuleName(QStringLiteral("ProtclHndl-0123abcd"));
    module.trace(1, QStringLiteral("after"));
    QCOMPARE(spy.count(), 2);
    // Both names have 19 characters and get 6 spaces, so the new name is padded like one given to
    // the constructor. The line sent before the change keeps the old name.
    QVERIFY(lastLine(spy).contains(QStringLiteral("] ProtclHndl-0123abcd      |")));
    QVERIFY(spy.first().at(0).toString().contains(QStringLiteral("] QkwoProtocolHandler      |")));
}

void tst_QkwoTraceModule::offsetAppliesToTraceOnly()
{
    QkwoTrace::init(7, QkwoTrace::Signal);
    QSignalSpy spy(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    QkwoTraceModule module(QStringLiteral("Offset"), 6);
    // With the sink at 7 and the offset at 6, level 1 adds up to 7 and passes, level 2 to 8 and
    // does not. isTraced has to agree with what trace does.
    QVERIFY(module.isTraced(1));
    QVERIFY(!module.isTraced(2));
    module.trace(1, QStringLiteral("seven"));
    module.trace(2, QStringLiteral("eight"));
    QCOMPARE(spy.count(), 1);
    // Warnings go at level 0 whatever the offset.
    QkwoTrace::init(1, QkwoTrace::Signal);
    module.warning(QStringLiteral("careful"));
    // Had the offset been added, the warning would have come to 6 and been dropped by the sink at
    // 1.
    QCOMPARE(spy.count(), 2);
    QVERIFY(lastLine(spy).endsWith(QStringLiteral("| - WARNING: careful")));
    // Back to the level of initTestCase; with the sink left at 1 the lines in traceData would be
    // dropped.
    QkwoTrace::init(9, QkwoTrace::Signal);
}

void tst_QkwoTraceModule::traceData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    // The format is applied to each byte in turn, with %1 replaced by two hex digits. Its trailing
    // space therefore also follows the last byte.
    QTest::newRow("received") << QByteArray::fromHex("4b574f") << QStringLiteral("0x%1 ")
                              << QStringLiteral("Received 3 Bytes: 0x4b 0x57 0x4f ");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("0x%1 ") << QStringLiteral("Received 0 Bytes: ");
    // Bytes below 0x10 keep their leading zero: 00 0a ff becomes 000aff, not 0aff.
    QTest::newRow("zero padded") << QByteArray::fromHex("000aff") << QStringLiteral("%1")
                                 << QStringLiteral("Received 3 Bytes: 000aff");
}

void tst_QkwoTraceModule::traceData()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, format);
    QFETCH(QString, text);
    QkwoTraceModule module(QStringLiteral("Data"), 3);
    QSignalSpy spy(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    module.traceData(6, QStringLiteral("Received"), data, format);
    QCOMPARE(spy.count(), 1);
    QVERIFY2(lastLine(spy).endsWith(QStringLiteral("| - ") + text), qPrintable(lastLine(spy)));
    // The offset is added once: level 6 + 3 = 9 passes, 7 + 3 does not.
    module.traceData(7, QStringLiteral("Received"), data, format);
    QCOMPARE(spy.count(), 1);
}

void tst_QkwoTraceModule::threadIdFormat()
{
    QSignalSpy spy(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    QkwoTraceModule module(QStringLiteral("Thread"));
    module.trace(0, QStringLiteral("x"));
    // Asked for on the thread that sent the line, so both ids must be the same.
    const QString expected = QStringLiteral("|0x%1| - x").arg(QkwoTraceModule::currentThreadId(), 4, 16, QLatin1Char('0'));
    QVERIFY2(lastLine(spy).endsWith(expected), qPrintable(lastLine(spy)));
    // Small ids are padded to four digits, larger ones keep all of theirs.
    QCOMPARE(QStringLiteral("0x%1").arg(0x2F8, 4, 16, QLatin1Char('0')), QStringLiteral("0x02f8"));
}

void tst_QkwoTraceModule::castByName()
{
    TracedObject object;
    QObject *asObject = &object;
    // qobject_cast finds the module through the Q_INTERFACES entry of the class; without it the
    // result would be null.
    QkwoTraceModule *module = qobject_cast<QkwoTraceModule *>(asObject);
    QVERIFY(module);
    // As second base the module does not start where the QObject does, so the cast has to adjust
    // the pointer. The static_cast gives the right address to compare with.
    QCOMPARE(module, static_cast<QkwoTraceModule *>(&object));
    // qt_metacast returns a void pointer, so the adjustment must already have been made inside it.
    QCOMPARE(asObject->qt_metacast("QkwoTraceModule"), static_cast<void *>(module));
    QCOMPARE(module->levelOffset(), 6);
    QCOMPARE(module->scopeLevel(), 2);
}

QTEST_GUILESS_MAIN(tst_QkwoTraceModule)
#include "tst_qkwotracemodule.moc"
