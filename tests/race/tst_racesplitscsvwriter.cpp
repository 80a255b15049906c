#include "racesplitscsvwriter.h"

#include "race.h"
#include "racecourse.h"

#include <QtTest>

#include <cmath>

namespace {

const QByteArray tagA = QByteArray::fromHex("e2000001");
const QString hillReader = QStringLiteral("H-1");
const qint64 start = 1781000000000;

// Reads of tagA at the hill every 25 ms from halfMs before atMs to halfMs
// after it, strongest at atMs, with a fixed wobble.
QVector<RaceRead> crossing(qint64 atMs, qint64 halfMs)
{
    QVector<RaceRead> reads;
    for (qint64 d = -halfMs; d <= halfMs; d += 25) {
        const int i = int(d / 25);
        const double s = double(d) / 1000.0;
        RaceRead r;
        r.tagId = tagA;
        r.atMs = atMs + d;
        r.hasRssi = true;
        r.rssi = int(std::lround(200.0 - 120.0 * s * s + 3.0 * std::sin(1.7 * i + 0.3 * i * i)));
        r.antenna = 1;
        r.reader = hillReader;
        reads << r;
    }
    return reads;
}

} // namespace

class tst_RaceSplitsCsvWriter : public QObject
{
    Q_OBJECT

private slots:
    void timingColumns_data();
    void timingColumns();
};

void tst_RaceSplitsCsvWriter::timingColumns_data()
{
    QTest::addColumn<int>("passageTime");
    QTest::addColumn<QByteArray>("header");
    // The last columns of the two splits: a whole crossing, then one read
    // only on its way in (three reads, too few for a fit).
    QTest::addColumn<QStringList>("tails");
    QTest::newRow("first read: as it always was") << int(RaceSettings::First)
                                                  << QByteArray("Bib;Name;Point;Lap;Time;Split")
                                                  << QStringList{QString(), QString()};
    QTest::newRow("strongest") << int(RaceSettings::Strongest) << QByteArray("Bib;Name;Point;Lap;Time;Split;Timing")
                               << QStringList{QStringLiteral("strongest"), QStringLiteral("strongest")};
    QTest::newRow("fit") << int(RaceSettings::Fit) << QByteArray("Bib;Name;Point;Lap;Time;Split;Timing;Fit reads")
                         << QStringList{QStringLiteral("fit;41"), QStringLiteral("strongest-fallback;")};
}

void tst_RaceSplitsCsvWriter::timingColumns()
{
    QFETCH(int, passageTime);
    QFETCH(QByteArray, header);
    QFETCH(QStringList, tails);
    Race race;
    RaceSettings settings;
    settings.lostMs = 1000;
    settings.ignoreMs = 1000;
    settings.passageTime = RaceSettings::PassageTime(passageTime);
    race.setSettings(settings);
    race.setRiders({RaceRider{QStringLiteral("7"), QStringLiteral("Ada"), {}, {tagA}}});
    RaceCourse course(&race);
    RacePointMap map;
    RaceTimingPoint hill;
    hill.name = QStringLiteral("Hill");
    hill.role = RaceTimingPoint::Split;
    map.set(hillReader, RacePointMap::AllAntennas, hill);
    course.setPointMap(map);
    QVERIFY(race.start(start));
    for (const RaceRead &r : crossing(start + 10000, 500) + crossing(start + 30000, 50).mid(0, 3))
        QVERIFY(course.addRead(r));
    course.advance(start + 60000);

    const QByteArray csv = RaceSplitsCsvWriter::format(course);
    const QList<QByteArray> lines = csv.split('\n');
    QCOMPARE(lines.size(), 4); // header, two splits, the empty rest after the last line end
    QCOMPARE(lines.at(0), header + '\r');
    for (int i = 0; i < 2; ++i) {
        const QString line = QString::fromUtf8(lines.at(i + 1)).chopped(1);
        const QStringList fields = line.split(QLatin1Char(';'));
        // No finish passage yet: both splits are on the way to it.
        QCOMPARE(fields.mid(0, 4), (QStringList{QStringLiteral("7"), QStringLiteral("Ada"), QStringLiteral("Hill"),
                                                QStringLiteral("0")}));
        const int fixed = 6;
        QCOMPARE(fields.mid(fixed).join(QLatin1Char(';')), tails.at(i));
    }
}

QTEST_APPLESS_MAIN(tst_RaceSplitsCsvWriter)
#include "tst_racesplitscsvwriter.moc"
