/*
 * Checks how data is cut into fixed-size HID reports and put together again. The expected reports
 * come from a local helper with its own idea of the layout: a count at index 1, data from index 2,
 * zeros after it. Splitting and joining are first tested separately against that helper, then
 * against each other.
 */
#include "qkwohidreport.h"

#include <QtTest>

class tst_QkwoHidReport : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void join_data();
    void join();
    void splitThenJoinGivesTheData();
};

namespace {
// Values follow the position (1, 2, 3, wrapping to 0 after 255), so a lost, repeated or shifted
// byte changes the result.
QByteArray bytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(i + 1);
    return b;
}

// A countByte of 0 or more replaces the true size, which lets a test build a report whose count
// disagrees with its data.
QByteArray report(const QByteArray &data, int countByte = -1)
{
    QByteArray r(QkwoHidReport::ReportSize, '\0');
    r[1] = char(countByte < 0 ? data.size() : countByte);
    r.replace(2, data.size(), data);
    return r.left(QkwoHidReport::ReportSize);
}
} // namespace

void tst_QkwoHidReport::split_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("counts");
    QTest::newRow("nothing") << 0 << QList<int>{};
    QTest::newRow("one byte") << 1 << QList<int>{1};
    QTest::newRow("63") << 63 << QList<int>{63};
    QTest::newRow("64") << 64 << QList<int>{63, 1};
    QTest::newRow("130") << 130 << QList<int>{63, 63, 4};
}

void tst_QkwoHidReport::split()
{
    QFETCH(int, size);
    QFETCH(QList<int>, counts);
    const QByteArray data = bytes(size);
    const QList<QByteArray> reports = QkwoHidReport::split(data);
    QCOMPARE(reports.size(), counts.size());
    int offset = 0;
    for (int i = 0; i < reports.size(); ++i) {
        QCOMPARE(reports.at(i), report(data.mid(offset, counts.at(i))));
        offset += counts.at(i);
    }
}

void tst_QkwoHidReport::join_data()
{
    QTest::addColumn<QByteArray>("reports");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("data");

    const QByteArray a = bytes(63), b = QByteArray::fromHex("aabbcc");
    QTest::newRow("two reports") << report(a) + report(b) << true << a + b;
    QTest::newRow("nothing") << QByteArray() << true << QByteArray();
    // Not a whole number of reports, so join() must refuse the input and leave no partial data.
    QTest::newRow("100 bytes") << (report(a) + report(b)).left(100) << false << QByteArray();
    // An empty report adds nothing but does not end the joining: the bytes of b still follow.
    QTest::newRow("count 0") << report(QByteArray(), 0) + report(b) << true << b;
    QTest::newRow("count above 63 stays in its report") << report(a, 200) << true << a;
}

void tst_QkwoHidReport::join()
{
    QFETCH(QByteArray, reports);
    QFETCH(bool, ok);
    QFETCH(QByteArray, data);
    // Preset so that the comparison shows join() replacing old content, also when it fails or gets
    // no input.
    QByteArray out = "stale";
    QCOMPARE(QkwoHidReport::join(reports, out), ok);
    QCOMPARE(out, data);
}

void tst_QkwoHidReport::splitThenJoinGivesTheData()
{
    // Steps of 7 hit the exact multiples of 63 (63, 126, 189, 252), where the last report is full,
    // as well as sizes between them.
    for (int n = 0; n < 300; n += 7) {
        QByteArray joined;
        const QList<QByteArray> reports = QkwoHidReport::split(bytes(n));
        QVERIFY(QkwoHidReport::join(reports.isEmpty() ? QByteArray() : [&] {
            QByteArray all;
            for (const QByteArray &r : reports)
                all += r;
            return all;
        }(), joined));
        QCOMPARE(joined, bytes(n));
    }
}

QTEST_APPLESS_MAIN(tst_QkwoHidReport)
#include "tst_qkwohidreport.moc"
