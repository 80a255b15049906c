/*
 * Checks how a timing point is read from text, a name with an optional role after a colon, and how
 * the finish and split roles turn into names and back. Each _data method fills a table, and Qt
 * Test runs the method of the same name once for each row, fetching the columns by name. The
 * accepting pair compares the name and role read; the refusing pair compares the whole message and
 * checks that the caller's point was not touched. No row depends on another.
 */
#include "racetimingpoint.h"

#include <QtTest>

class tst_RaceTimingPoint : public QObject
{
    Q_OBJECT

private slots:
    void parseAccepted_data();
    void parseAccepted();
    void parseRefused_data();
    void parseRefused();
    void roleNamesRoundTrip();
};

void tst_RaceTimingPoint::parseAccepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    // The role travels as an int, so the table needs no meta type for the enum; parseAccepted()
    // casts the parsed role the same way before comparing.
    QTest::addColumn<int>("role");
    QTest::newRow("name alone is a finish") << "Line" << "Line" << int(RaceTimingPoint::Finish);
    QTest::newRow("finish") << "Line:finish" << "Line" << int(RaceTimingPoint::Finish);
    QTest::newRow("split") << "Top of the hill:split" << "Top of the hill" << int(RaceTimingPoint::Split);
    QTest::newRow("start") << "Start mat:start" << "Start mat" << int(RaceTimingPoint::Start);
    QTest::newRow("letters beyond ASCII") << QStringLiteral("Brücke Süd:split") << QStringLiteral("Brücke Süd")
                                          << int(RaceTimingPoint::Split);
    // 40 characters is the longest name accepted; the "too long" row of parseRefused_data() uses
    // 41.
    QTest::newRow("longest name") << QString(40, QLatin1Char('x')) << QString(40, QLatin1Char('x'))
                                  << int(RaceTimingPoint::Finish);
}

void tst_RaceTimingPoint::parseAccepted()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(int, role);
    RaceTimingPoint point;
    QString why;
    QVERIFY2(RaceTimingPoint::parse(text, &point, &why), qPrintable(why));
    QCOMPARE(point.name, name);
    QCOMPARE(int(point.role), role);
}

void tst_RaceTimingPoint::parseRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    QTest::newRow("empty") << "" << "a timing point needs a name";
    QTest::newRow("role without a name") << ":split" << "a timing point needs a name";
    QTest::newRow("unknown role") << "Line:lap" << "\"Line:lap\": the role is finish, split or start, not \"lap\"";
    QTest::newRow("role in capitals") << "Line:Split" << "\"Line:Split\": the role is finish, split or start, not \"Split\"";
    QTest::newRow("topic separator") << "A/B" << "\"A/B\": a timing point's name holds no / + # : or control characters";
    QTest::newRow("wildcard") << "A+" << "\"A+\": a timing point's name holds no / + # : or control characters";
    QTest::newRow("hash") << "#1:split" << "\"#1\": a timing point's name holds no / + # : or control characters";
    // The role is what follows the last colon: "A:B:split" gives the name "A:B", which is then
    // refused for the colon left in it. The message quotes that name and not the whole text.
    QTest::newRow("two colons") << "A:B:split" << "\"A:B\": a timing point's name holds no / + # : or control characters";
    QTest::newRow("control character") << "A\tB" << "\"A\tB\": a timing point's name holds no / + # : or control characters";
    QTest::newRow("leading space") << " Line" << "\" Line\": a timing point's name neither starts nor ends with a space";
    QTest::newRow("too long") << QString(41, QLatin1Char('x'))
                              << QStringLiteral("\"%1\": a timing point's name has at most 40 characters")
                                     .arg(QString(41, QLatin1Char('x')));
}

void tst_RaceTimingPoint::parseRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, why);
    RaceTimingPoint point;
    // No row contains this name, so a parse that wrote the name before refusing would show below.
    point.name = QStringLiteral("before");
    point.role = RaceTimingPoint::Split;
    QString reason;
    QVERIFY(!RaceTimingPoint::parse(text, &point, &reason));
    QCOMPARE(reason, why);
    // Left as it was.
    QCOMPARE(point.name, QStringLiteral("before"));
    QCOMPARE(point.role, RaceTimingPoint::Split);
}

void tst_RaceTimingPoint::roleNamesRoundTrip()
{
    for (RaceTimingPoint::Role role : {RaceTimingPoint::Finish, RaceTimingPoint::Split}) {
        // Starts as the other role, so a roleFromName() that returns true without writing to back
        // fails the comparison.
        RaceTimingPoint::Role back = role == RaceTimingPoint::Finish ? RaceTimingPoint::Split : RaceTimingPoint::Finish;
        QVERIFY(RaceTimingPoint::roleFromName(RaceTimingPoint::roleName(role), &back));
        QCOMPARE(back, role);
    }
}

QTEST_APPLESS_MAIN(tst_RaceTimingPoint)
#include "tst_racetimingpoint.moc"
