/*
 * Arms a list of faults, sends a series of frame ids through it and compares which fault each
 * frame drew. A frame gets at most one fault, and take() uses up skips and counts as it goes, so
 * both the arming order and the frame order decide the outcome.
 */
#include "qkwosimfaultlist.h"

#include <QtTest>

namespace {

QkwoSimFault fault(const char *text)
{
    QkwoSimFault f;
    QkwoSimFault::parse(QString::fromLatin1(text), f);
    return f;
}

// Which fault, by kind name, each of the frames gets ("-" for none).
QString run(QkwoSimFaultList &list, const QList<int> &ids)
{
    QStringList kinds;
    for (const int id : ids) {
        QkwoSimFault f;
        // Ids with the high byte 0x90 are interrupts: 0x9002 >> 8 is 0x90, while 0x0102 >> 8 is 1
        // and makes a response.
        const bool isResponse = (id >> 8) != 0x90;
        kinds << (list.take(id, isResponse, f) ? QkwoSimFault::kindName(f.kind) : QStringLiteral("-"));
    }
    return kinds.join(QLatin1Char(' '));
}

} // namespace

class tst_QkwoSimFaultList : public QObject
{
    Q_OBJECT

private slots:
    void take_data();
    void take();
};

void tst_QkwoSimFaultList::take_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<int>("left");

    const QList<int> three{0x0101, 0x0102, 0x0101};
    QTest::newRow("one, then gone") << QStringList{"drop"} << three << "drop - -" << 0;
    QTest::newRow("count 2") << QStringList{"drop,count=2"} << three << "drop drop -" << 0;
    // A count of 0 sets no limit, so the fault is still armed after three hits.
    QTest::newRow("count 0 stays") << QStringList{"drop,count=0"} << three << "drop drop drop" << 1;
    QTest::newRow("skip") << QStringList{"checksum,skip=1"} << three << "- checksum -" << 0;
    // 0x0102 does not match and uses up nothing, which leaves the second hit for the third frame.
    QTest::newRow("one command") << QStringList{"late,id=0101,count=2"} << three << "late - late" << 0;
    QTest::newRow("first armed wins") << QStringList{"drop", "checksum"} << three << "drop checksum -" << 0;
    // The first frame uses up the skip of "drop" although "checksum" takes that frame; "drop" then
    // fires on the second.
    QTest::newRow("skipping lets the next fire") << QStringList{"drop,skip=1", "checksum"} << three
                                                 << "checksum drop -" << 0;
    // "split" names no id, so it passes over both interrupts and waits for 0x0101, even though it
    // was armed first.
    QTest::newRow("interrupts only when named") << QStringList{"split", "garbage,id=9002"}
                                                << QList<int>{0x9002, 0x9001, 0x0101} << "garbage - split" << 0;
}

void tst_QkwoSimFaultList::take()
{
    QFETCH(QStringList, faults);
    QFETCH(QList<int>, ids);
    QFETCH(QString, kinds);
    QFETCH(int, left);
    QkwoSimFaultList list;
    for (const QString &f : faults)
        list.arm(fault(f.toLatin1().constData()));
    QCOMPARE(run(list, ids), kinds);
    QCOMPARE(list.armedCount(), left);
}

QTEST_GUILESS_MAIN(tst_QkwoSimFaultList)
#include "tst_qkwosimfaultlist.moc"
