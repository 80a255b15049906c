/*
 * Checks that passings and corrections survive the way to JSON and back, that malformed messages
 * are refused, and that times, ids and topics keep their exact text. passing() and correction()
 * build complete messages which the tests then vary; objectOf and jsonOf open the JSON up so that
 * a single key can be changed, and describe flattens a message into one line so that two can be
 * compared at once. The time zone is state shared by the whole process: tests that need a certain
 * zone call setZone first, and cleanup puts back what initTestCase saved.
 */
#include "racepassingmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <time.h>

namespace {

// Part of each id built here, together with the point's name and a number, so the helpers and the
// tests have to use the same one.
const QString source = QStringLiteral("5f0c2d7e-8a41-4c55-9a3e-0d1b2c3d4e5f");
// 2026-05-17T12:03:27.512Z
const qint64 someInstant = 1779019407512;

RaceTimingPoint point(const QString &name, RaceTimingPoint::Role role)
{
    RaceTimingPoint p;
    p.name = name;
    p.role = role;
    return p;
}

// A finish passing with both optional values present, signal strength and antenna. Tests change
// single fields of it, and the refused rows start from its JSON, so it has to stay a message that
// fromJson accepts.
RacePassingMessage passing()
{
    RacePassingMessage m;
    m.type = RacePassingMessage::Passing;
    m.id = RacePassingMessage::passingId(source, QStringLiteral("Finish"), 7);
    m.source = source;
    m.race = QStringLiteral("spring-cup");
    m.point = point(QStringLiteral("Finish"), RaceTimingPoint::Finish);
    m.tagId = QByteArray::fromHex("e2801160600002054e3c3a51");
    m.atMs = someInstant;
    m.hasRssi = true;
    m.rssi = -52;
    m.antenna = 1;
    m.reader = QStringLiteral("5a1c0001");
    return m;
}

// The correction is number 3 of its own count, while the passing it refers to is number 12 at the
// same point and source.
RacePassingMessage correction(RacePassingMessage::Kind kind)
{
    RacePassingMessage m;
    m.type = RacePassingMessage::Correction;
    m.id = RacePassingMessage::correctionId(source, QStringLiteral("Hill top"), 3);
    m.source = source;
    m.race = QStringLiteral("spring-cup");
    m.point = point(QStringLiteral("Hill top"), RaceTimingPoint::Split);
    m.kind = kind;
    m.passing = RacePassingMessage::passingId(source, QStringLiteral("Hill top"), 12);
    // Only a Move carries a time in its JSON. An atMs set for Withdraw or Restore would be lost on
    // the way, and correctionRoundTrip would then see two different descriptions.
    if (kind == RacePassingMessage::Move)
        m.atMs = someInstant + 1500;
    return m;
}

// Prints the values even where a flag says they do not count, such as rssi while hasRssi is false,
// so a stray value shows up as a difference. Each arg() call fills the lowest marker still left,
// so the calls must keep the order of the markers; the call with four strings fills %2 to %5 in
// one go. A field added to the message has to be added here too, or the round trips and refused()
// will not notice it.
QString describe(const RacePassingMessage &m)
{
    return QStringLiteral("type=%1 id=%2 src=%3 race=%4 point=%5 role=%6 tag=%7 at=%8 hasRssi=%9 rssi=%10 "
                          "antenna=%11 reader=%12 added=%13 kind=%14 passing=%15")
        .arg(int(m.type))
        .arg(m.id, m.source, m.race, m.point.name)
        .arg(int(m.point.role))
        .arg(QString::fromLatin1(m.tagId.toHex()))
        .arg(m.atMs)
        .arg(m.hasRssi)
        .arg(m.rssi)
        .arg(m.antenna)
        .arg(m.reader)
        .arg(m.added)
        .arg(int(m.kind))
        .arg(m.passing);
}

// Text that does not parse gives an empty object rather than an error, so a failure shows up as
// missing keys in the checks that follow.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QByteArray jsonOf(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The C library keeps the zone it has read, so tzset must follow the change of TZ. POSIX zone text
// counts hours west of UTC as positive: "<+02>-2" is named +02 and lies two hours east,
// "<-0330>3:30" lies three and a half hours west. Written this way, a zone needs no time zone
// database and has no summer time.
void setZone(const QByteArray &tz)
{
    qputenv("TZ", tz);
    tzset();
}

} // namespace

// QtTest runs the private slots as tests, except for a few names: a slot ending in _data supplies
// the rows for the slot it is named after, initTestCase runs once before all tests, and cleanup
// runs after each test function and each of its rows.
class tst_RacePassingMessage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void passingRoundTrip_data();
    void passingRoundTrip();
    void correctionRoundTrip_data();
    void correctionRoundTrip();
    void missingValuesAreNull();
    void isoTime_data();
    void isoTime();
    void parseTime_data();
    void parseTime();
    void refused_data();
    void refused();
    void idsAndTopics();

private:
    QByteArray m_zone;
    // Tells a TZ that was not set from one set to nothing; qgetenv gives an empty array for both.
    bool m_hadZone = false;
};

void tst_RacePassingMessage::initTestCase()
{
    m_hadZone = qEnvironmentVariableIsSet("TZ");
    m_zone = qgetenv("TZ");
}

// A failed QCOMPARE or QVERIFY returns from the test at once, so restoring the zone at the end of
// a test body would be skipped. Here it happens after failures as well, and the next row starts
// from the original zone.
void tst_RacePassingMessage::cleanup()
{
    if (m_hadZone)
        qputenv("TZ", m_zone);
    else
        qunsetenv("TZ");
    tzset();
}

void tst_RacePassingMessage::passingRoundTrip_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("hasRssi");
    QTest::addColumn<int>("antenna");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QByteArray>("zone");

    QTest::newRow("finish, every value") << int(RaceTimingPoint::Finish) << true << 1 << false << QByteArray("UTC");
    QTest::newRow("split, antenna 0") << int(RaceTimingPoint::Split) << true << 0 << false << QByteArray("<+02>-2");
    // Without a reading the rssi goes out as null, so this row also shows that the flag, not a
    // number, comes back.
    QTest::newRow("no rssi") << int(RaceTimingPoint::Finish) << false << 2 << false << QByteArray("<-0330>3:30");
    QTest::newRow("no antenna") << int(RaceTimingPoint::Split) << true << -1 << false << QByteArray("UTC");
    QTest::newRow("added by hand, neither") << int(RaceTimingPoint::Finish) << false << -1 << true
                                            << QByteArray("<+02>-2");
}

void tst_RacePassingMessage::passingRoundTrip()
{
    QFETCH(int, role);
    QFETCH(bool, hasRssi);
    QFETCH(int, antenna);
    QFETCH(bool, added);
    QFETCH(QByteArray, zone);
    setZone(zone);

    RacePassingMessage sent = passing();
    sent.point = point(QStringLiteral("Hill top"), RaceTimingPoint::Role(role));
    // The id holds the point's name, so it is made anew after the point has changed; otherwise it
    // would still speak of "Finish".
    sent.id = RacePassingMessage::passingId(source, sent.point.name, 7);
    sent.hasRssi = hasRssi;
    // With hasRssi off the JSON has no place for the number. Leaving -52 in the sent message would
    // make the descriptions differ although nothing went wrong.
    sent.rssi = hasRssi ? -52 : 0;
    sent.antenna = antenna;
    sent.added = added;

    RacePassingMessage received;
    QString why;
    QVERIFY2(RacePassingMessage::fromJson(sent.toJson(), &received, &why), qPrintable(why));
    QCOMPARE(describe(received), describe(sent));

    // The same message seen as a plain read must carry the values that were sent, including -1 for
    // an unknown antenna.
    const RaceRead read = received.read();
    QCOMPARE(read.tagId, sent.tagId);
    QCOMPARE(read.atMs, sent.atMs);
    QCOMPARE(read.hasRssi, hasRssi);
    QCOMPARE(read.rssi, sent.rssi);
    QCOMPARE(read.antenna, antenna);
    QCOMPARE(read.reader, sent.reader);
}

void tst_RacePassingMessage::correctionRoundTrip_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("withdraw") << int(RacePassingMessage::Withdraw);
    QTest::newRow("move") << int(RacePassingMessage::Move);
    QTest::newRow("restore") << int(RacePassingMessage::Restore);
}

void tst_RacePassingMessage::correctionRoundTrip()
{
    QFETCH(int, kind);
    setZone("<+02>-2");
    const RacePassingMessage sent = correction(RacePassingMessage::Kind(kind));
    RacePassingMessage received;
    QString why;
    QVERIFY2(RacePassingMessage::fromJson(sent.toJson(), &received, &why), qPrintable(why));
    QCOMPARE(describe(received), describe(sent));
    // Only a move says when.
    QCOMPARE(objectOf(sent.toJson()).contains(QStringLiteral("time")), kind == RacePassingMessage::Move);
}

void tst_RacePassingMessage::missingValuesAreNull()
{
    RacePassingMessage m = passing();
    m.hasRssi = false;
    m.rssi = 0;
    m.antenna = -1;
    // The keys must be present and hold null. Looking at the number would not do: toInt() gives 0
    // for null, and 0 is a valid antenna.
    const QJsonObject o = objectOf(m.toJson());
    QVERIFY(o.contains(QStringLiteral("rssi")));
    QVERIFY(o.value(QStringLiteral("rssi")).isNull());
    QVERIFY(o.contains(QStringLiteral("antenna")));
    QVERIFY(o.value(QStringLiteral("antenna")).isNull());

    const QJsonObject full = objectOf(passing().toJson());
    QCOMPARE(full.value(QStringLiteral("v")).toInt(), 1);
    QCOMPARE(full.value(QStringLiteral("type")).toString(), QStringLiteral("passing"));
    QCOMPARE(full.value(QStringLiteral("rssi")).toInt(), -52);
    QCOMPARE(full.value(QStringLiteral("antenna")).toInt(), 1);
}

void tst_RacePassingMessage::isoTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("ms");
    // QtTest stores a plain string literal in a row as a QString, which fits this column. The zone
    // column is a QByteArray and so needs its values wrapped, as qint64 columns need qint64(0)
    // rather than 0.
    QTest::addColumn<QString>("expected");

    QTest::newRow("+02:00") << QByteArray("<+02>-2") << someInstant << "2026-05-17T14:03:27.512+02:00";
    QTest::newRow("UTC, offset written out") << QByteArray("UTC") << someInstant << "2026-05-17T12:03:27.512+00:00";
    QTest::newRow("west of UTC, half hours")
        << QByteArray("<-0330>3:30") << someInstant << "2026-05-17T08:33:27.512-03:30";
    QTest::newRow("whole second keeps its milliseconds")
        << QByteArray("UTC") << someInstant - 512 << "2026-05-17T12:03:27.000+00:00";
    // 22:00:00.001 in UTC is 00:00:00.001 two hours further east, so the date has to move on to
    // the 18th together with the hour.
    QTest::newRow("over midnight") << QByteArray("<+02>-2") << qint64(1779055200001)
                                   << "2026-05-18T00:00:00.001+02:00";
}

void tst_RacePassingMessage::isoTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, ms);
    QFETCH(QString, expected);
    setZone(zone);
    QCOMPARE(RacePassingMessage::isoTime(ms), expected);
    qint64 back = 0;
    QVERIFY(RacePassingMessage::parseTime(expected, &back));
    QCOMPARE(back, ms);
}

void tst_RacePassingMessage::parseTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<qint64>("ms");

    QTest::newRow("Z") << "2026-05-17T12:03:27.512Z" << true << someInstant;
    QTest::newRow("+02:00") << "2026-05-17T14:03:27.512+02:00" << true << someInstant;
    QTest::newRow("-03:30") << "2026-05-17T08:33:27.512-03:30" << true << someInstant;
    QTest::newRow("without milliseconds") << "2026-05-17T12:03:27Z" << true << someInstant - 512;
    QTest::newRow("no offset") << "2026-05-17T14:03:27.512" << false << qint64(0);
    QTest::newRow("no offset, no milliseconds") << "2026-05-17T14:03:27" << false << qint64(0);
    QTest::newRow("date only") << "2026-05-17" << false << qint64(0);
    QTest::newRow("no such day") << "2026-02-30T12:00:00.000+00:00" << false << qint64(0);
    QTest::newRow("epoch milliseconds") << "1779019407512" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
}

void tst_RacePassingMessage::parseTime()
{
    QFETCH(QString, text);
    QFETCH(bool, taken);
    QFETCH(qint64, ms);
    // The zone here must not matter when the text has its own offset.
    setZone("<+05>-5");
    // Starts at -1, a value no row expects as a time, so that a refused text can be seen to leave
    // the output untouched.
    qint64 parsed = -1;
    QCOMPARE(RacePassingMessage::parseTime(text, &parsed), taken);
    QCOMPARE(parsed, taken ? ms : qint64(-1));
}

void tst_RacePassingMessage::refused_data()
{
    QTest::addColumn<QByteArray>("json");

    const QJsonObject good = objectOf(passing().toJson());
    const QJsonObject goodCorrection = objectOf(correction(RacePassingMessage::Move).toJson());
    // Both helpers take the object by value, so each row changes its own copy and differs from the
    // good message in just one key.
    auto with = [](QJsonObject o, const char *key, const QJsonValue &value) {
        o.insert(QLatin1String(key), value);
        return jsonOf(o);
    };
    auto without = [](QJsonObject o, const char *key) {
        o.remove(QLatin1String(key));
        return jsonOf(o);
    };

    // The two messages the rows change are taken as they are.
    QTest::newRow("not JSON") << QByteArray("{\"v\":1,\"type\":\"passing\"");
    // Valid JSON, but not an object at the top level.
    QTest::newRow("a list") << QByteArray("[1,2]");
    QTest::newRow("version 2") << with(good, "v", 2);
    QTest::newRow("no version") << without(good, "v");
    QTest::newRow("unknown type") << with(good, "type", QStringLiteral("state"));
    QTest::newRow("missing id") << without(good, "id");
    QTest::newRow("empty id") << with(good, "id", QString());
    QTest::newRow("id not text") << with(good, "id", 7);
    QTest::newRow("missing source") << without(good, "src");
    QTest::newRow("missing race") << without(good, "race");
    QTest::newRow("point name with /") << with(good, "point", QStringLiteral("Hill/top"));
    QTest::newRow("point name with +") << with(good, "point", QStringLiteral("Hill+"));
    QTest::newRow("bad role") << with(good, "role", QStringLiteral("lap"));
    QTest::newRow("tag not hex") << with(good, "tag", QStringLiteral("E2ZZ"));
    QTest::newRow("tag empty") << with(good, "tag", QString());
    QTest::newRow("time without offset") << with(good, "time", QStringLiteral("2026-05-17T14:03:27.512"));
    QTest::newRow("time missing") << without(good, "time");
    QTest::newRow("unknown correction kind") << with(goodCorrection, "kind", QStringLiteral("delete"));
    QTest::newRow("correction of no passing") << without(goodCorrection, "passing");
    QTest::newRow("move without time") << without(goodCorrection, "time");
    QTest::newRow("move to a time without offset")
        << with(goodCorrection, "time", QStringLiteral("2026-05-17T14:03:27.512"));
}

void tst_RacePassingMessage::refused()
{
    QFETCH(QByteArray, json);
    // Shows first that both unchanged messages are accepted. Otherwise a fault in the base message
    // would refuse every row, and the test would pass without having tried the changed key.
    RacePassingMessage good;
    QVERIFY(RacePassingMessage::fromJson(passing().toJson(), &good, nullptr));
    QVERIFY(RacePassingMessage::fromJson(correction(RacePassingMessage::Move).toJson(), &good, nullptr));

    RacePassingMessage message = passing();
    const QString before = describe(message);
    QString why;
    QVERIFY(!RacePassingMessage::fromJson(json, &message, &why));
    QVERIFY(!why.isEmpty());
    QVERIFY2(!why.contains(QLatin1Char('\n')), qPrintable(why));
    // A refused message leaves what it was to fill alone.
    QCOMPARE(describe(message), before);
    // No reason wanted, still refused.
    QVERIFY(!RacePassingMessage::fromJson(json, &message, nullptr));
}

void tst_RacePassingMessage::idsAndTopics()
{
    // The "c" before the number keeps the two counts apart: number 7 at the same point ends in
    // "/7" for a passing and in "/c7" for a correction.
    QCOMPARE(RacePassingMessage::passingId(QStringLiteral("S"), QStringLiteral("Hill top"), 7),
             QStringLiteral("S/Hill top/7"));
    QCOMPARE(RacePassingMessage::correctionId(QStringLiteral("S"), QStringLiteral("Hill top"), 3),
             QStringLiteral("S/Hill top/c3"));
    // A passing's and a correction's ids never meet, nor two points'.
    QVERIFY(RacePassingMessage::correctionId(source, QStringLiteral("Finish"), 7)
            != RacePassingMessage::passingId(source, QStringLiteral("Finish"), 7));
    QVERIFY(RacePassingMessage::passingId(source, QStringLiteral("Finish"), 7)
            != RacePassingMessage::passingId(source, QStringLiteral("Hill"), 7));
    // The point's name is one level of the topic, and the + in the topic for all points stands for
    // exactly one level, as in MQTT. This is why names holding / or + are among the refused rows.
    QCOMPARE(RacePassingMessage::passingsTopic(QStringLiteral("spring-cup"), QStringLiteral("Hill top")),
             QByteArray("zirkulo/spring-cup/Hill top/passings"));
    QCOMPARE(RacePassingMessage::allPassingsTopic(QStringLiteral("spring-cup")),
             QByteArray("zirkulo/spring-cup/+/passings"));
}

// Runs the tests with a QCoreApplication but no GUI, so no display is needed.
QTEST_GUILESS_MAIN(tst_RacePassingMessage)
#include "tst_racepassingmessage.moc"
