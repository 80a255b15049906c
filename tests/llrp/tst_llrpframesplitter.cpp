/*
 * Feeds LlrpFrameSplitter raw byte streams and checks which whole messages come out. One test cuts
 * a good stream at several chunk sizes and expects the same messages each time; another feeds
 * broken headers and expects a refusal that lasts; the last shows that reset() ends it. Each test
 * builds its own splitter, so no buffered bytes or failure carry over from one row to the next.
 */
#include "llrpframesplitter.h"

#include <QtTest>

// The stream from a reader comes in chunks that know nothing of messages.
class TestLlrpFrameSplitter : public QObject
{
    Q_OBJECT

private slots:
    void chunkings_data();
    void chunkings();
    void refuses_data();
    void refuses();
    void resetTakesAgain();
};

namespace {

const QByteArray Keepalive = QByteArray::fromHex("043e0000000a 00000014");
const QByteArray Response = QByteArray::fromHex("040d00000012 00000004 011f0008 0000 0000");

} // namespace

void TestLlrpFrameSplitter::chunkings_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("three at a time") << 3;
    // The stream of 10 + 18 + 10 bytes is cut after 11, 22 and 33 bytes here, so one piece holds
    // the end of a message and the start of the next.
    QTest::newRow("one header and a bit") << 11;
    QTest::newRow("all at once") << 1000;
}

void TestLlrpFrameSplitter::chunkings()
{
    QFETCH(int, chunk);
    const QByteArray stream = Keepalive + Response + Keepalive;
    LlrpFrameSplitter splitter;
    QList<QByteArray> messages;
    for (int at = 0; at < stream.size(); at += chunk)
        messages += splitter.feed(stream.mid(at, chunk));
    QVERIFY(!splitter.failed());
    QCOMPARE(messages, (QList<QByteArray>{Keepalive, Response, Keepalive}));
    // Nothing may stay buffered once the last message is whole.
    QCOMPARE(splitter.pending(), 0);
}

void TestLlrpFrameSplitter::refuses_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a length below the header") << QByteArray::fromHex("043e00000009 00000014") << QStringLiteral("9 bytes");
    QTest::newRow("a length of 4 GiB") << QByteArray::fromHex("043effffffff 00000014") << QStringLiteral("4294967295 bytes");
    QTest::newRow("version 2") << QByteArray::fromHex("083e0000000a 00000014") << QStringLiteral("version 2");
    QTest::newRow("a good message, then garbage")
        << (Keepalive + QByteArray::fromHex("ffffffffffffffffffff")) << QStringLiteral("version 7");
}

void TestLlrpFrameSplitter::refuses()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, reason);
    LlrpFrameSplitter splitter;
    const QList<QByteArray> messages = splitter.feed(stream);
    QVERIFY(splitter.failed());
    QVERIFY2(splitter.errorString().contains(reason), qPrintable(splitter.errorString()));
    // What came before the fault is still delivered, nothing after it.
    QCOMPARE(messages.size(), stream.startsWith(Keepalive) ? 1 : 0);
    // A failed splitter ignores even a good message and buffers none of it: after a bad length
    // nobody knows where the next message starts.
    QVERIFY(splitter.feed(Keepalive).isEmpty());
    QCOMPARE(splitter.pending(), 0);
}

void TestLlrpFrameSplitter::resetTakesAgain()
{
    LlrpFrameSplitter splitter;
    splitter.feed(QByteArray::fromHex("043effffffff 00000014"));
    QVERIFY(splitter.failed());
    splitter.reset();
    QVERIFY(!splitter.failed());
    QCOMPARE(splitter.feed(Keepalive), QList<QByteArray>{Keepalive});
}

QTEST_GUILESS_MAIN(TestLlrpFrameSplitter)
#include "tst_llrpframesplitter.moc"
