/*
 * Checks the rule that decides which passages of a tag count and how many laps it has by then.
 * Table rows are short texts: passages() turns them into input, the rule runs with a lost and an
 * ignore time in seconds, and describe() turns the decisions back into text. The passage times are
 * in milliseconds, so 5 and 20 stand for limits of 5000 and 25000 after the tag was last present.
 */
#include "qkwosimlaprule.h"

#include <QtTest>

namespace {

// "[run:]TAG@first[-last]" items separated by blanks; the tag letter becomes
// a one-byte id.
QVector<QkwoSimPassage> passages(const QString &layout)
{
    QVector<QkwoSimPassage> list;
    for (const QString &item : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QkwoSimPassage p;
        QString rest = item;
        // Without a "run:" prefix a passage belongs to run 1.
        p.run = 1;
        if (rest.contains(QLatin1Char(':'))) {
            p.run = rest.section(QLatin1Char(':'), 0, 0).toInt();
            rest = rest.section(QLatin1Char(':'), 1);
        }
        p.tagId = rest.section(QLatin1Char('@'), 0, 0).toLatin1();
        const QString times = rest.section(QLatin1Char('@'), 1);
        p.firstReadMs = times.section(QLatin1Char('-'), 0, 0).toLongLong();
        // Without "-last" the passage ends at the moment it begins, as with a single read.
        p.lastReadMs = times.contains(QLatin1Char('-')) ? times.section(QLatin1Char('-'), 1).toLongLong()
                                                        : p.firstReadMs;
        p.reads = 1;
        list << p;
    }
    return list;
}

// Writes each decision as tag@first, a sign and the laps so far: "A@25301+1" is a counted passage
// that completes lap 1.
QString describe(const QVector<QkwoSimLapRule::Decision> &decisions)
{
    QStringList parts;
    for (const QkwoSimLapRule::Decision &d : decisions)
        parts << QStringLiteral("%1@%2%3%4")
                     .arg(QString::fromLatin1(d.passage.tagId))
                     .arg(d.passage.firstReadMs)
                     .arg(d.counted ? QStringLiteral("+") : QStringLiteral("-"))
                     .arg(d.lapCount);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class tst_QkwoSimLapRule : public QObject
{
    Q_OBJECT

private slots:
    void apply_data();
    void apply();
    void borderline_data();
    void borderline();
    void countedPassages();
};

void tst_QkwoSimLapRule::apply_data()
{
    QTest::addColumn<QString>("passages");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("ignore");
    // Per passage in time order: tag@first, + counted or - not, laps so far.
    QTest::addColumn<QString>("expected");

    // The first passage counts but completes no lap, hence +0.
    QTest::newRow("first sight counts") << "A@0-300" << 5 << 20 << "A@0+0";
    QTest::newRow("present all along") << "A@0-300 A@4000-4300 A@9000-9300" << 5 << 20 << "A@0+0 A@4000-0 A@9000-0";
    // 25301 - 300 = 25001 ms, just over the 25000 of lost plus ignore; the next row has exactly
    // 25000 and does not count.
    QTest::newRow("away, then back") << "A@0-300 A@25301-25601" << 5 << 20 << "A@0+0 A@25301+1";
    QTest::newRow("exactly lost plus ignore is not away") << "A@0-300 A@25300" << 5 << 20 << "A@0+0 A@25300-0";
    // At its first read the tag was gone for 24700 ms, too short, but at its last read for 25100.
    // The end of the passage therefore matters as well as its start.
    QTest::newRow("lost at first, away before the burst ends")
        << "A@0-300 A@25000-25400" << 5 << 20 << "A@0+0 A@25000+1";
    // The passage at 10000 falls between the two limits and is ignored. The gap is still measured
    // from 300: 25400 - 300 = 25100 counts, whereas 25400 - 10300 would not.
    QTest::newRow("ignored passage does not refresh")
        << "A@0-300 A@10000-10300 A@25400" << 5 << 20 << "A@0+0 A@10000-0 A@25400+1";
    // Here the second passage comes after 4700 ms, within the lost time, and moves the reference
    // to 5300. 30000 - 5300 = 24700 is too short; measured from 300 it would have counted.
    QTest::newRow("present passage refreshes")
        << "A@0-300 A@5000-5300 A@30000" << 5 << 20 << "A@0+0 A@5000-0 A@30000-0";
    QTest::newRow("exactly lost time is still present")
        << "A@0-300 A@5300-5300 A@30301" << 5 << 20 << "A@0+0 A@5300-0 A@30301+1";
    QTest::newRow("laps add up") << "A@0 A@30000 A@60000 A@90000" << 5 << 20
                                 << "A@0+0 A@30000+1 A@60000+2 A@90000+3";
    QTest::newRow("tags are independent") << "A@0 B@1000 B@2000 A@30000 B@40000" << 5 << 20
                                          << "A@0+0 B@1000+0 B@2000-0 A@30000+1 B@40000+1";
    // The rule sorts by time itself, and its decisions come back in that order, not in input
    // order.
    QTest::newRow("out of order input") << "A@60000 A@0 A@30000" << 5 << 20 << "A@0+0 A@30000+1 A@60000+2";
    // A new run forgets the tag: its passage at 1000 counts as a first sight although run 1 saw it
    // at 0.
    QTest::newRow("each run starts afresh") << "1:A@0 2:A@1000 2:A@3000" << 5 << 20 << "A@0+0 A@1000+0 A@3000-0";
    // The limits are now 1000 and 2000 ms. 1500 is ignored, so 3100 is measured from 0 and counts.
    QTest::newRow("short times") << "A@0 A@1500 A@3100" << 1 << 1 << "A@0+0 A@1500-0 A@3100+1";
    QTest::newRow("short times, only lost") << "A@0 A@1500 A@2000" << 1 << 1 << "A@0+0 A@1500-0 A@2000-0";
}

void tst_QkwoSimLapRule::apply()
{
    QFETCH(QString, passages);
    QFETCH(int, lost);
    QFETCH(int, ignore);
    QFETCH(QString, expected);
    // The leading :: reaches the helper function, which the fetched string of the same name hides
    // here.
    QCOMPARE(describe(QkwoSimLapRule::apply(::passages(passages), lost, ignore)), expected);
}

void tst_QkwoSimLapRule::borderline_data()
{
    QTest::addColumn<QString>("passages");
    QTest::addColumn<bool>("borderline");

    // The gap is 5100 ms, 100 over the lost time and within the margin of 1500. At 7000 it is
    // 6700, which is 1700 over and clear.
    QTest::newRow("just over lost") << "A@0-300 A@5400" << true;
    QTest::newRow("well over lost") << "A@0-300 A@7000" << false;
    // 26400 ms is 1400 over the second limit of 25000, so the margin applies there too; 27000
    // gives 1700 over.
    QTest::newRow("just over lost plus ignore") << "A@0-300 A@26700" << true;
    QTest::newRow("well over lost plus ignore") << "A@0-300 A@27000" << false;
    // A gap of exactly 5000 is not over the limit and is not marked.
    QTest::newRow("at lost exactly") << "A@0-300 A@5300" << false;
}

void tst_QkwoSimLapRule::borderline()
{
    QFETCH(QString, passages);
    QFETCH(bool, borderline);
    // The last argument is the margin in milliseconds, while the two before it are seconds.
    const QVector<QkwoSimLapRule::Decision> d = QkwoSimLapRule::apply(::passages(passages), 5, 20, 1500);
    QCOMPARE(d.size(), 2);
    // A first sight has no gap to judge, so it is not borderline.
    QVERIFY(!d.first().borderline);
    QCOMPARE(d.last().borderline, borderline);
}

void tst_QkwoSimLapRule::countedPassages()
{
    const QVector<QkwoSimPassage> counted =
        QkwoSimLapRule::countedPassages(passages("A@0 B@100 A@2000 A@40000 B@90000"), 5, 20);
    // Only A@2000 drops out. First sights are kept even though they complete no lap, and the tags
    // stay mixed in time order.
    QCOMPARE(counted.size(), 4);
    QCOMPARE(counted.at(0).firstReadMs, qint64(0));
    QCOMPARE(counted.at(1).firstReadMs, qint64(100));
    QCOMPARE(counted.at(2).firstReadMs, qint64(40000));
    QCOMPARE(counted.at(3).tagId, QByteArray("B"));
}

QTEST_GUILESS_MAIN(tst_QkwoSimLapRule)
#include "tst_qkwosimlaprule.moc"
