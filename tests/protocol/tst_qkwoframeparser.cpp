/*
 * Feeds built, damaged and cut frames to the frame parser and checks what it reports. The central
 * test runs one random stream through two parsers, one fed byte by byte and one that takes
 * payloads in pieces, and demands the same outcomes in the same order. The byte-wise run acts as
 * the reference. The other tests pin down the form of a completed frame, the limits of the
 * piecewise call and the independence of a frame that the caller keeps.
 */
#include "qkwoframe.h"
#include "qkwoframeparser.h"

#include <QRandomGenerator>
#include <QtTest>

// What the parser reports for a stream, in order: results other than
// NeedMore with the frame or error buffer and state they came with.
struct Outcome
{
    int result;
    // Set to -1 for a complete frame, so that equality then rests on the result and the bytes.
    int errorState;
    QByteArray bytes;
    bool operator==(const Outcome &other) const
    {
        return result == other.result && errorState == other.errorState && bytes == other.bytes;
    }
};

class tst_QkwoFrameParser : public QObject
{
    Q_OBJECT

private slots:
    void frameIsHandedOutWithoutChecksum();
    void payloadInOnePieceMatchesByteByByte_data();
    void payloadInOnePieceMatchesByteByByte();
    void feedPayloadTakesNothingOutsideThePayload();
    void keptFrameStaysIntactWhileTheNextIsRead();

private:
    static void record(QkwoFrameParser &parser, QkwoFrameParser::Result result, QVector<Outcome> &out);
};

// Copies the frame or the error details right after the feed() that produced them, since the next
// byte may change what the parser holds. NeedMore adds nothing, so the two feeding styles stay
// comparable although they make different numbers of calls.
void tst_QkwoFrameParser::record(QkwoFrameParser &parser, QkwoFrameParser::Result result, QVector<Outcome> &out)
{
    if (result == QkwoFrameParser::FrameComplete)
        out.append({result, -1, parser.frame()});
    else if (result != QkwoFrameParser::NeedMore)
        out.append({result, parser.errorState(), parser.errorBuffer()});
}

void tst_QkwoFrameParser::frameIsHandedOutWithoutChecksum()
{
    const QByteArray frame = QkwoFrame::build(0x90, 0x02, QByteArray::fromHex("0104a1b2c3d4"));
    QkwoFrameParser parser;
    QVector<Outcome> out;
    for (char c : frame)
        record(parser, parser.feed(quint8(c)), out);
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.at(0).result, int(QkwoFrameParser::FrameComplete));
    QCOMPARE(out.at(0).bytes, frame.left(frame.size() - 1));
    QCOMPARE(QkwoFrameParser::payloadOf(out.at(0).bytes), QByteArray::fromHex("0104a1b2c3d4"));
}

void tst_QkwoFrameParser::payloadInOnePieceMatchesByteByByte_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 20; ++seed)
        QTest::newRow(qPrintable(QString::number(seed))) << seed;
}

// Valid frames of every payload size, garbage between them, flipped bytes
// and cut frames: the parser fed the payload in pieces reports exactly what
// the parser fed byte by byte reports.
void tst_QkwoFrameParser::payloadInOnePieceMatchesByteByByte()
{
    QFETCH(quint32, seed);
    // The seed fixes the stream and the piece sizes, so a failing row can be repeated by its name.
    QRandomGenerator random(seed);
    QByteArray stream;
    for (int i = 0; i < 300; ++i) {
        // The upper bound is exclusive: sizes run from 0 to 255, which is what the one-byte length
        // field can hold.
        QByteArray payload(int(random.bounded(0, 256)), Qt::Uninitialized);
        for (char &c : payload)
            c = char(random.bounded(256));
        QByteArray frame = QkwoFrame::build(quint8(random.bounded(256)), quint8(random.bounded(256)), payload);
        // Two of the five values fall to the default and leave the frame whole. Truncation keeps 0
        // to size - 1 bytes, so it removes at least the last one and may remove the entire frame.
        switch (random.bounded(5)) {
        case 0: frame[int(random.bounded(frame.size()))] = char(random.bounded(256)); break;
        case 1: frame.truncate(int(random.bounded(frame.size()))); break;
        case 2: frame.prepend(QByteArray(int(random.bounded(1, 8)), char(random.bounded(256)))); break;
        default: break;
        }
        stream += frame;
    }

    QkwoFrameParser byteWise;
    QVector<Outcome> expected;
    for (char c : qAsConst(stream))
        record(byteWise, byteWise.feed(quint8(c)), expected);

    QkwoFrameParser pieces;
    QVector<Outcome> actual;
    for (int offset = 0; offset < stream.size();) {
        const int end = qMin(stream.size(), offset + int(random.bounded(1, 64)));
        while (offset < end) {
            // Outside a payload feedPayload() returns 0, and a single byte goes through feed()
            // instead. Either way offset advances, so the loop ends. Only feed() needs recording,
            // because a frame cannot complete before its checksum has been read.
            if (const int taken = pieces.feedPayload(stream.constData() + offset, end - offset)) {
                offset += taken;
                continue;
            }
            record(pieces, pieces.feed(quint8(stream.at(offset++))), actual);
        }
    }
    // Guards against a pass on a stream that yielded hardly any outcomes. The sizes are compared
    // before the loop so that at(i) stays in range.
    QVERIFY(expected.size() > 100);
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(actual.at(i) == expected.at(i), qPrintable(QString::number(i)));
}

void tst_QkwoFrameParser::feedPayloadTakesNothingOutsideThePayload()
{
    const QByteArray frame = QkwoFrame::build(0x01, 0x02, QByteArray::fromHex("aabbcc"));
    QkwoFrameParser parser;
    QCOMPARE(parser.feedPayload(frame.constData(), frame.size()), 0);
    int i = 0;
    while (parser.state() != QkwoFrameParser::PAYLOAD)
        QCOMPARE(parser.feed(quint8(frame.at(i++))), QkwoFrameParser::NeedMore);
    // Here i is the index of the first payload byte. Four bytes are offered, aa bb cc and the
    // checksum, and only the three payload bytes may be taken.
    QCOMPARE(parser.feedPayload(frame.constData() + i, frame.size() - i), 3);
    QCOMPARE(parser.state(), QkwoFrameParser::CHECKSUM_START_BYTE);
    QCOMPARE(parser.feedPayload(frame.constData() + i + 3, frame.size() - i - 3), 0);
}

void tst_QkwoFrameParser::keptFrameStaysIntactWhileTheNextIsRead()
{
    const QByteArray first = QkwoFrame::build(0x90, 0x02, QByteArray::fromHex("0102aabb"));
    const QByteArray second = QkwoFrame::build(0x90, 0x02, QByteArray::fromHex("0102ccdd"));
    QkwoFrameParser parser;
    QByteArray kept;
    for (char c : first + second) {
        if (parser.feed(quint8(c)) == QkwoFrameParser::FrameComplete) {
            if (kept.isEmpty())
                kept = parser.frame();
            else
                QCOMPARE(parser.frame(), second.left(second.size() - 1));
        }
    }
    QCOMPARE(kept, first.left(first.size() - 1));
}

QTEST_APPLESS_MAIN(tst_QkwoFrameParser)
#include "tst_qkwoframeparser.moc"
