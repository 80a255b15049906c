/*
 * Checks that a signed message opens again to the same bytes, that a wrapper altered, incomplete
 * or signed with another key is refused, and that the byte comparison agrees with plain equality.
 * The wrapper is a JSON object that carries the message as text in "msg" and the signature in
 * "hmac". Each test function runs once per row of its _data function, and rewrap() makes several
 * of the refused rows by changing one field of a good wrapper.
 */
#include "racemessagesignature.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

const QByteArray key("a race key of at least sixteen bytes");

// Sets one field, or removes it when the value is undefined, and leaves the signature as it was
// unless that is the field given. So the result differs from a good wrapper in that field alone.
QByteArray rewrap(const QByteArray &wrapped, const QString &field, const QJsonValue &value)
{
    QJsonObject o = QJsonDocument::fromJson(wrapped).object();
    if (value.isUndefined())
        o.remove(field);
    else
        o.insert(field, value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

class tst_RaceMessageSignature : public QObject
{
    Q_OBJECT

private slots:
    void opensWhatWasSignedByteForByte_data();
    void opensWhatWasSignedByteForByte();
    void refusesWhatTheKeyDidNotSign_data();
    void refusesWhatTheKeyDidNotSign();
    void constantTimeComparison_data();
    void constantTimeComparison();
};

void tst_RaceMessageSignature::opensWhatWasSignedByteForByte_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("a passing") << QByteArray("{\"v\":1,\"type\":\"passing\",\"id\":\"a/Finish/1\"}");
    // The message travels as a JSON string inside the wrapper, so its quotes, backslashes and line
    // ends are escaped on the way in and must come back unchanged.
    QTest::newRow("quotes, backslashes, line ends") << QByteArray("{\"x\":\"a\\\"b\\\\c\\n\"}\r\n");
    QTest::newRow("not ASCII") << QStringLiteral("{\"point\":\"Zielgerade \u00fc \u2192\"}").toUtf8();
    QTest::newRow("not JSON at all") << QByteArray("resend");
}

void tst_RaceMessageSignature::opensWhatWasSignedByteForByte()
{
    QFETCH(QByteArray, message);
    const QByteArray wrapped = RaceMessageSignature::sign(key, message);
    QVERIFY(!wrapped.contains(key));
    QByteArray opened;
    QString why;
    QVERIFY2(RaceMessageSignature::open(key, wrapped, &opened, &why), qPrintable(why));
    QCOMPARE(opened, message);
}

void tst_RaceMessageSignature::refusesWhatTheKeyDidNotSign_data()
{
    QTest::addColumn<QByteArray>("wrapped");

    const QByteArray message("{\"v\":1,\"type\":\"passing\",\"id\":\"a/Finish/1\"}");
    const QByteArray good = RaceMessageSignature::sign(key, message);
    QTest::newRow("unsigned") << message;
    QTest::newRow("another key") << RaceMessageSignature::sign("another key of sixteen bytes", message);
    // The whole key must count: one that merely begins with the right bytes is another key.
    QTest::newRow("the key with a byte more") << RaceMessageSignature::sign(key + 'x', message);
    // Turns a/Finish/1 into a/Finish/2 while "hmac" still belongs to the old text.
    QTest::newRow("the message altered")
        << rewrap(good, QStringLiteral("msg"), QString::fromUtf8(message).replace(QLatin1String("/1"), QLatin1String("/2")));
    // The first 20 characters are those of the right signature, so a comparison that stopped at
    // the shorter length would accept it.
    QTest::newRow("the signature cut short")
        << rewrap(good, QStringLiteral("hmac"),
                  QJsonDocument::fromJson(good).object().value(QStringLiteral("hmac")).toString().left(20));
    QTest::newRow("no signature") << rewrap(good, QStringLiteral("hmac"), QJsonValue(QJsonValue::Undefined));
    QTest::newRow("no message") << rewrap(good, QStringLiteral("msg"), QJsonValue(QJsonValue::Undefined));
    QTest::newRow("the message not text") << rewrap(good, QStringLiteral("msg"), QJsonObject());
    QTest::newRow("not JSON") << QByteArray("garbage");
}

void tst_RaceMessageSignature::refusesWhatTheKeyDidNotSign()
{
    QFETCH(QByteArray, wrapped);
    // A marker: open() must leave its output alone when it refuses, so a caller never finds
    // half-checked content there.
    QByteArray opened("untouched");
    QString why;
    QVERIFY(!RaceMessageSignature::open(key, wrapped, &opened, &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(!why.contains(QString::fromUtf8(key)));
    QCOMPARE(opened, QByteArray("untouched"));
}

void tst_RaceMessageSignature::constantTimeComparison_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("equal") << QByteArray("abcdef") << QByteArray("abcdef") << true;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("first byte") << QByteArray("xbcdef") << QByteArray("abcdef") << false;
    QTest::newRow("last byte") << QByteArray("abcdex") << QByteArray("abcdef") << false;
    QTest::newRow("a prefix") << QByteArray("abc") << QByteArray("abcdef") << false;
    // The explicit length keeps the zero byte, giving sizes 3 and 2. Compared as C strings the two
    // would look equal.
    QTest::newRow("a zero byte") << QByteArray("ab\0", 3) << QByteArray("ab") << false;
}

void tst_RaceMessageSignature::constantTimeComparison()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    QCOMPARE(RaceMessageSignature::equalInConstantTime(a, b), equal);
    // Tried both ways round, as with unequal lengths the result could depend on which comes first.
    QCOMPARE(RaceMessageSignature::equalInConstantTime(b, a), equal);
}

QTEST_GUILESS_MAIN(tst_RaceMessageSignature)
#include "tst_racemessagesignature.moc"
