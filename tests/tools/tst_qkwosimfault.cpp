/*
 * Checks how the one-line text of a simulated fault becomes a QkwoSimFault, and which messages
 * that fault then applies to. Accepted texts run row by row through parse(), and each row spells
 * out the full set of resulting values, so a default that drifts fails as surely as a misread key.
 * Refused texts must leave the target as it was and give a one-line reason. The matching rule is
 * tested on objects filled in by hand, without the parser.
 */
#include "qkwosimfault.h"

#include <QtTest>

class tst_QkwoSimFault : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void refuses_data();
    void refuses();
    void matches();
};

void tst_QkwoSimFault::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("messageId");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("gap");
    QTest::addColumn<QByteArray>("garbage");

    const QByteArray g = QByteArray::fromHex("00ff13a5c3");
    QTest::newRow("defaults") << "checksum" << int(QkwoSimFault::CorruptChecksum) << -1 << 0 << 1 << 1500 << 0 << g;
    QTest::newRow("drop for one command") << "drop,id=0102" << int(QkwoSimFault::DropResponse) << 0x0102 << 0 << 1
                                          << 1500 << 0 << g;
    // The blanks after the commas are tolerated and the id may carry a 0x prefix. A count of 0
    // must come back as 0, not as the default of 1 seen in the first row.
    QTest::newRow("late, all of them") << "late, id=0x5002, delay=2500, count=0" << int(QkwoSimFault::LateResponse)
                                       << 0x5002 << 0 << 0 << 2500 << 0 << g;
    QTest::newRow("split with gap") << "split,gap=3,skip=2" << int(QkwoSimFault::SplitBytes) << -1 << 2 << 1 << 1500
                                    << 3 << g;
    QTest::newRow("garbage bytes") << "garbage,bytes=DEAD" << int(QkwoSimFault::Garbage) << -1 << 0 << 1 << 1500
                                   << 0 << QByteArray::fromHex("dead");
    QTest::newRow("close on an interrupt") << "close,id=9001" << int(QkwoSimFault::CloseLink) << 0x9001 << 0 << 1
                                           << 1500 << 0 << g;
    QTest::newRow("freeze on the third keepalive") << "freeze,id=3e,skip=2" << int(QkwoSimFault::Freeze) << 0x3e << 2
                                                   << 1 << 1500 << 0 << g;
    QTest::newRow("restart, away two seconds") << "restart,id=3d,delay=2000" << int(QkwoSimFault::Restart) << 0x3d
                                               << 0 << 1 << 2000 << 0 << g;
}

void tst_QkwoSimFault::parse()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(int, messageId);
    QFETCH(int, skip);
    QFETCH(int, count);
    QFETCH(int, delay);
    QFETCH(int, gap);
    QFETCH(QByteArray, garbage);
    QkwoSimFault f;
    QString error;
    QVERIFY2(QkwoSimFault::parse(text, f, &error), qPrintable(error));
    QCOMPARE(int(f.kind), kind);
    QCOMPARE(f.messageId, messageId);
    QCOMPARE(f.skip, skip);
    QCOMPARE(f.count, count);
    QCOMPARE(f.delayMs, delay);
    QCOMPARE(f.gapMs, gap);
    QCOMPARE(f.garbage, garbage);
    // The kind's name must lead back to the text: the part before the first comma, such as "late"
    // in "late, id=0x5002".
    QCOMPARE(QkwoSimFault::kindName(f.kind), text.section(QLatin1Char(','), 0, 0));
}

void tst_QkwoSimFault::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown kind") << "explode";
    QTest::newRow("empty") << "";
    QTest::newRow("unknown key") << "drop,when=now";
    QTest::newRow("no value") << "drop,count";
    QTest::newRow("negative count") << "drop,count=-1";
    // Ids are read as hex, so 10000 is 0x10000, one more than the largest 16-bit id 0xFFFF.
    QTest::newRow("id beyond 16 bits") << "drop,id=10000";
    QTest::newRow("odd garbage hex") << "garbage,bytes=abc";
    QTest::newRow("empty garbage") << "garbage,bytes=";
}

void tst_QkwoSimFault::refuses()
{
    QFETCH(QString, text);
    QkwoSimFault f;
    // A value no default gives: if a refused text had been written into f halfway, or f reset, the
    // 42 would be gone by the last line.
    f.count = 42;
    QString error;
    QVERIFY(!QkwoSimFault::parse(text, f, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!error.contains(QLatin1Char('\n')));
    QCOMPARE(f.count, 42);
}

void tst_QkwoSimFault::matches()
{
    // With the id left at its default, 0x0101 matches with the second argument true, while 0x9002
    // with false does not. The second object shows that naming 0x9002 makes it match, and shuts
    // out 0x0101.
    QkwoSimFault any;
    QVERIFY(any.matches(0x0101, true));
    QVERIFY(!any.matches(0x9002, false));
    QkwoSimFault reports;
    reports.messageId = 0x9002;
    QVERIFY(reports.matches(0x9002, false));
    QVERIFY(!reports.matches(0x0101, true));
}

QTEST_GUILESS_MAIN(tst_QkwoSimFault)
#include "tst_qkwosimfault.moc"
