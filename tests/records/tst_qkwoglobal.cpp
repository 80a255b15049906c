/*
 * Checks the conversion between bytes and hyphenated hex text in both directions, and that the
 * event types are known to Qt's meta-type system. The last test relies on that registration: it
 * sends an event through a queued connection, which has to copy its arguments by meta-type.
 */
#include "qkwoglobal.h"
#include "qkwotagevent.h"
#include "qkwotagreadevent.h"

#include <QMetaType>
#include <QtTest>

class tst_QkwoGlobal : public QObject
{
    Q_OBJECT

private slots:
    void bytesToString_data();
    void bytesToString();
    void stringToBytes_data();
    void stringToBytes();
    void roundTrip();
    void metaTypeNames();
    void queuedAcrossThreads();
};

void tst_QkwoGlobal::bytesToString_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("three") << QByteArray::fromHex("3008ab") << QStringLiteral("30-08-AB");
    QTest::newRow("one") << QByteArray::fromHex("0f") << QStringLiteral("0F");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("<zero>");
    QTest::newRow("epc") << QByteArray::fromHex("e2003412") << QStringLiteral("E2-00-34-12");
}

void tst_QkwoGlobal::bytesToString()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(QkwoGlobal::bytesToString(bytes), text);
}

void tst_QkwoGlobal::stringToBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::newRow("zero") << QStringLiteral("<zero>") << QByteArray() << true;
    // Empty text is an error while "<zero>" is a valid empty array. Both return no bytes, so only
    // the flag tells them apart.
    QTest::newRow("empty text") << QString() << QByteArray() << false;
    QTest::newRow("bad part") << QStringLiteral("30-XY") << QByteArray() << false;
    QTest::newRow("short part") << QStringLiteral("30-8") << QByteArray::fromHex("3008") << true;
    QTest::newRow("lower case") << QStringLiteral("e2-0a") << QByteArray::fromHex("e20a") << true;
    // A part is parsed as a 16-bit number and then cut to its low byte: 0x1234 gives 0x34. 0x12345
    // does not fit and fails instead.
    QTest::newRow("16-bit part keeps low byte") << QStringLiteral("1234") << QByteArray::fromHex("34") << true;
    QTest::newRow("empty part") << QStringLiteral("30--08") << QByteArray() << false;
    QTest::newRow("above 16 bits") << QStringLiteral("12345") << QByteArray() << false;
}

void tst_QkwoGlobal::stringToBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    // Starts as the opposite of the expected flag, so the test fails if the function leaves it
    // unwritten.
    bool converted = !ok;
    QCOMPARE(QkwoGlobal::stringToBytes(text, converted), bytes);
    QCOMPARE(converted, ok);
}

void tst_QkwoGlobal::roundTrip()
{
    QByteArray all;
    // Covers all byte values; those from 0x80 up would show a sign extension where char is signed.
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    bool ok = false;
    QCOMPARE(QkwoGlobal::stringToBytes(QkwoGlobal::bytesToString(all), ok), all);
    QVERIFY(ok);
}

void tst_QkwoGlobal::metaTypeNames()
{
    // Registered by static initialisation, before any test code ran.
    QVERIFY(QMetaType::type("QkwoGlobal::TagEvent") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QkwoGlobal::TagReadEvent") != QMetaType::UnknownType);
    // Kept after the lookups by name: qMetaTypeId() registers the type itself when needed and
    // could hide a missing registration.
    QCOMPARE(QMetaType::type("QkwoGlobal::TagEvent"), qMetaTypeId<QkwoGlobal::TagEvent>());
}

namespace {
class Emitter : public QObject
{
    Q_OBJECT
signals:
    void tag(QkwoGlobal::TagEvent event);
};
class Receiver : public QObject
{
    Q_OBJECT
public:
    QkwoGlobal::TagEvent received;
public slots:
    void onTag(QkwoGlobal::TagEvent event) { received = event; }
};
} // namespace

void tst_QkwoGlobal::queuedAcrossThreads()
{
    Emitter emitter;
    Receiver receiver;
    // Both objects live in the test's thread, where a direct connection would need no meta-type;
    // queuing forces the copy.
    connect(&emitter, &Emitter::tag, &receiver, &Receiver::onTag, Qt::QueuedConnection);
    QkwoGlobal::TagEvent event;
    event.tagId = QByteArray::fromHex("3008");
    emit emitter.tag(event);
    // The slot runs only once events are processed, so this spins the event loop until the id
    // arrives or the wait times out.
    QTRY_COMPARE(receiver.received.tagId, event.tagId);
}

QTEST_GUILESS_MAIN(tst_QkwoGlobal)
#include "tst_qkwoglobal.moc"
