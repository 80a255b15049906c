/*
 * Checks that secret bytes are blotted out of a trace line in whatever notation they appear, while
 * the rest of the line stays readable.
 */
#include "traceoutput.h"

#include <QtTest>

class tst_TraceOutput : public QObject
{
    Q_OBJECT

private slots:
    void masked_data();
    void masked();
};

void tst_TraceOutput::masked_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("frame hex") << "Sending: 4b574f0150040219c0ffee4204"
                               << "Sending: 4b574f0150040219********04";
    QTest::newRow("upper case") << "Sent: 0219C0FFEE4204" << "Sent: 0219********04";
    // Separators inside the secret are masked as well, so the line keeps its length: 11 characters
    // become 11 stars.
    QTest::newRow("tag id form") << "password C0-FF-EE-42 given" << "password *********** given";
    QTest::newRow("spaced bytes") << "bytes c0 ff ee 42" << "bytes ***********";
    QTest::newRow("colon bytes") << "bytes c0:ff:ee:42" << "bytes ***********";
    QTest::newRow("twice") << "c0ffee42 and c0ffee42" << "******** and ********";
    // Three of the four bytes, or the last two, are no match: only the complete secret is masked.
    QTest::newRow("part of it only") << "c0ffee and ee42" << "c0ffee and ee42";
    QTest::newRow("second secret") << "a5a5a5a5 then c0ffee42" << "******** then ********";
}

void tst_TraceOutput::masked()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    // Both secrets are given for every row, so the rows also show that one does not disturb the
    // other.
    const QList<QByteArray> secrets{QByteArray::fromHex("c0ffee42"), QByteArray::fromHex("a5a5a5a5")};
    QCOMPARE(TraceOutput::masked(line, secrets), expected);
}

QTEST_GUILESS_MAIN(tst_TraceOutput)
#include "tst_traceoutput.moc"
