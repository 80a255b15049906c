/*
 * Checks which timing point a read belongs to, given the reader and antenna that heard it, and how
 * that assignment is stored as JSON and read back. set() places a point for one antenna or for a
 * whole reader, pointFor looks it up from the narrowest entry to the widest, and defaultName
 * supplies a usable name where nobody chose one. The rest covers the name of the finish, data that
 * comes out the same for equal maps, and bad data that must leave the target map as it was.
 */
#include "racepointmap.h"

#include <QJsonArray>
#include <QtTest>

namespace {

RaceTimingPoint point(const QString &name, RaceTimingPoint::Role role)
{
    RaceTimingPoint p;
    p.name = name;
    p.role = role;
    return p;
}

const QString readerA = QStringLiteral("TOV KX1 Simulator @ ttyACM0");
// Holds a colon, which a point's name may not contain, so the lookup of this unplaced reader also
// shows the character being replaced by an underscore.
const QString readerB = QStringLiteral("NUV 00-00-12-34 @ 192.168.1.20:10001");

} // namespace

class tst_RacePointMap : public QObject
{
    Q_OBJECT

private slots:
    void antennaBeforeReaderBeforeDefault();
    void defaultName_data();
    void defaultName();
    void dataRoundTrip();
    void badDataRefused_data();
    void badDataRefused();
    void finishNameOfTheFirstPlacedReader();
};

// B is placed before A, so the last check tells the order of reader names from the order of
// placing: A's finish wins although it was set last. Before that, A has only a split and B's
// "Line" is taken. An empty map still answers, with "Finish".
void tst_RacePointMap::finishNameOfTheFirstPlacedReader()
{
    RacePointMap map;
    QCOMPARE(map.finishName(), QStringLiteral("Finish"));
    map.set(QStringLiteral("B"), RacePointMap::AllAntennas, RaceTimingPoint{QStringLiteral("Line"), RaceTimingPoint::Finish});
    map.set(QStringLiteral("A"), RacePointMap::AllAntennas, RaceTimingPoint{QStringLiteral("Hill"), RaceTimingPoint::Split});
    QCOMPARE(map.finishName(), QStringLiteral("Line"));
    // Splits never name the finish; of the finish points, the first reader's.
    map.set(QStringLiteral("A"), 2, RaceTimingPoint{QStringLiteral("Line A"), RaceTimingPoint::Finish});
    QCOMPARE(map.finishName(), QStringLiteral("Line A"));
}

void tst_RacePointMap::antennaBeforeReaderBeforeDefault()
{
    RacePointMap map;
    QVERIFY(map.isEmpty());
    map.set(readerA, RacePointMap::AllAntennas, point(QStringLiteral("Finish"), RaceTimingPoint::Finish));
    map.set(readerA, 2, point(QStringLiteral("Hill"), RaceTimingPoint::Split));
    // Antenna 1 has no entry of its own and falls back to the one for all antennas; antenna 2 has
    // one, which wins over it.
    QCOMPARE(map.pointFor(readerA, 1), point(QStringLiteral("Finish"), RaceTimingPoint::Finish));
    QCOMPARE(map.pointFor(readerA, 2), point(QStringLiteral("Hill"), RaceTimingPoint::Split));
    // A read whose antenna is not known goes by its reader.
    QCOMPARE(map.pointFor(readerA, -1), point(QStringLiteral("Finish"), RaceTimingPoint::Finish));
    // A reader nobody placed is a finish line of its own name.
    QCOMPARE(map.pointFor(readerB, 1),
             point(QStringLiteral("NUV 00-00-12-34 @ 192.168.1.20_10001"), RaceTimingPoint::Finish));
    // Placing it again replaces the point.
    map.set(readerA, 2, point(QStringLiteral("Hill top"), RaceTimingPoint::Split));
    QCOMPARE(map.pointFor(readerA, 2).name, QStringLiteral("Hill top"));
}

void tst_RacePointMap::defaultName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("expected");
    QTest::newRow("reader's name") << "Gate 1" << "North" << readerA << "Gate 1";
    // A name of nothing but blanks counts as missing, so the location is next in line, and after
    // it the signature.
    QTest::newRow("location") << " " << "North" << readerA << "North";
    QTest::newRow("signature, made fit") << "" << "" << readerA << "TOV KX1 Simulator @ ttyACM0";
    QTest::newRow("path in the signature") << "" << "" << "KX1 @ /dev/ttyACM0" << "KX1 @ _dev_ttyACM0";
    QTest::newRow("wildcards") << "A+B#C" << "" << readerA << "A_B_C";
    // Fifty characters go in and forty come out.
    QTest::newRow("cut to length") << QString(50, QLatin1Char('n')) << "" << readerA << QString(40, QLatin1Char('n'));
    QTest::newRow("nothing at all") << "" << "" << "" << "Finish";
}

void tst_RacePointMap::defaultName()
{
    QFETCH(QString, name);
    QFETCH(QString, location);
    QFETCH(QString, signature);
    QFETCH(QString, expected);
    const QString made = RacePointMap::defaultName(name, location, signature);
    QCOMPARE(made, expected);
    // Whatever the default is made from, it has to pass the same check as a name typed by hand,
    // since it is used as a point's name without anyone looking at it.
    QString why;
    QVERIFY2(RaceTimingPoint::isValidName(made, &why), qPrintable(why));
}

void tst_RacePointMap::dataRoundTrip()
{
    RacePointMap map;
    map.set(readerB, RacePointMap::AllAntennas, point(QStringLiteral("Finish"), RaceTimingPoint::Finish));
    map.set(readerA, 3, point(QStringLiteral("Hill"), RaceTimingPoint::Split));
    map.set(readerA, RacePointMap::AllAntennas, point(QStringLiteral("Finish"), RaceTimingPoint::Finish));
    // The points are stored as a JSON list, which keeps its order, unlike the keys of an object.
    // For the two maps to compare equal here, the entries must come out in an order that does not
    // depend on the calls to set().
    const QJsonObject data = map.toData();
    // The same map journals the same line, whatever order it was made in.
    RacePointMap other;
    other.set(readerA, RacePointMap::AllAntennas, point(QStringLiteral("Finish"), RaceTimingPoint::Finish));
    other.set(readerA, 3, point(QStringLiteral("Hill"), RaceTimingPoint::Split));
    other.set(readerB, RacePointMap::AllAntennas, point(QStringLiteral("Finish"), RaceTimingPoint::Finish));
    QCOMPARE(other.toData(), data);

    RacePointMap read;
    QString why;
    QVERIFY2(RacePointMap::fromData(data, &read, &why), qPrintable(why));
    QVERIFY(read == map);
    QCOMPARE(read.pointFor(readerA, 3), point(QStringLiteral("Hill"), RaceTimingPoint::Split));
}

void tst_RacePointMap::badDataRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("why");
    // One text covers a missing reader, an antenna of the wrong kind and an unknown role; only a
    // bad name gets its own reason. Entries are counted from 1 in the messages.
    const QString needs =
        QStringLiteral("needs a reader, an antenna (-1 for all), a name and the role finish or split");
    QTest::newRow("no list") << QByteArray(R"({"points": {}})") << "the timing points are not a list";
    QTest::newRow("no reader") << QByteArray(R"({"points": [{"antenna": -1, "name": "F", "role": "finish"}]})")
                               << "timing point 1: " + needs;
    QTest::newRow("antenna as text")
        << QByteArray(R"({"points": [{"reader": "R", "antenna": "1", "name": "F", "role": "finish"}]})")
        << "timing point 1: " + needs;
    // QJsonValue::toInt() would quietly give 0 for 1.5, which is a valid antenna, so a fraction
    // has to be refused rather than converted.
    QTest::newRow("fractional antenna")
        << QByteArray(R"({"points": [{"reader": "R", "antenna": 1.5, "name": "F", "role": "finish"}]})")
        << "timing point 1: " + needs;
    QTest::newRow("unknown role")
        << QByteArray(R"({"points": [{"reader": "R", "antenna": 0, "name": "F", "role": "lap"}]})")
        << "timing point 1: " + needs;
    // The first entry is fine and the second is not, so nothing of the first may reach the map
    // either.
    QTest::newRow("bad name second")
        << QByteArray(R"({"points": [{"reader": "R", "antenna": 0, "name": "F", "role": "finish"},
                                     {"reader": "R", "antenna": 1, "name": "a/b", "role": "split"}]})")
        << "timing point 2: \"a/b\": a timing point's name holds no / + # : or control characters";
}

void tst_RacePointMap::badDataRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, why);
    RacePointMap map;
    // The map starts out filled, so the comparison at the end would notice both a cleared map and
    // one filled halfway.
    map.set(readerA, RacePointMap::AllAntennas, point(QStringLiteral("Kept"), RaceTimingPoint::Finish));
    const RacePointMap before = map;
    QString reason;
    QVERIFY(!RacePointMap::fromData(QJsonDocument::fromJson(json).object(), &map, &reason));
    QCOMPARE(reason, why);
    QVERIFY(map == before);
}

QTEST_APPLESS_MAIN(tst_RacePointMap)
#include "tst_racepointmap.moc"
