/*
 * Checks that a QkwoTraceScope sends an entry line when it is constructed and an exit line when it
 * is destroyed, both at the module's scope level plus its offset. The tests set the signal sink,
 * create a module and a spy, and open the scope in an inner block, whose end triggers the exit
 * line.
 */
#include "qkwotrace.h"
#include "qkwotracemodule.h"
#include "qkwotracescope.h"

#include <QSignalSpy>
#include <QtTest>

class tst_QkwoTraceScope : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QkwoTrace::init(-1, QkwoTrace::Signal); }
    void entryAndExitLines_data();
    void entryAndExitLines();
    void scopeLevelPlusOffset();
};

void tst_QkwoTraceScope::entryAndExitLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("entry");
    // With no arguments the spaces inside both parentheses remain, hence two in a row.
    QTest::newRow("no arguments") << QStringList() << QStringLiteral(">>>>[ start (  ) ]");
    QTest::newRow("one") << QStringList{"5"} << QStringLiteral(">>>>[ start ( 5 ) ]");
    QTest::newRow("two") << QStringList{"a", "b"} << QStringLiteral(">>>>[ start ( a, b ) ]");
}

void tst_QkwoTraceScope::entryAndExitLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, entry);
    QkwoTrace::init(1, QkwoTrace::Signal);
    QkwoTraceModule module(QStringLiteral("Scope"), 0, 1);
    QSignalSpy spy(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    {
        QkwoTraceScope scope(&module, QStringLiteral("start"), arguments);
        // The entry line is out while the scope is still alive.
        QCOMPARE(spy.count(), 1);
    }
    QCOMPARE(spy.count(), 2);
    QVERIFY(spy.at(0).at(0).toString().endsWith(QStringLiteral("| - ") + entry));
    QVERIFY(spy.at(1).at(0).toString().endsWith(QStringLiteral("| - <<<<[ start ]")));
}

void tst_QkwoTraceScope::scopeLevelPlusOffset()
{
    // Scope level 2 plus offset 6 is 8: a sink at 7 drops both lines, one at 8 passes both.
    QkwoTrace::init(7, QkwoTrace::Signal);
    QkwoTraceModule module(QStringLiteral("Scope"), 6, 2);
    QSignalSpy spy(QkwoTrace::instance(), &QkwoTrace::traceSignal);
    {
        QkwoTraceScope scope(&module, QStringLiteral("quiet"));
    }
    QCOMPARE(spy.count(), 0);
    QkwoTrace::init(8, QkwoTrace::Signal);
    {
        QkwoTraceScope scope(&module, QStringLiteral("loud"));
    }
    QCOMPARE(spy.count(), 2);
}

QTEST_GUILESS_MAIN(tst_QkwoTraceScope)
#include "tst_qkwotracescope.moc"
