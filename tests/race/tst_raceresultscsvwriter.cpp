/*
 * Checks the CSV form of race results: header, quoting, the guard against formulas, split columns
 * and the replacing of a file on disk. format() gives the bytes without touching a file, and
 * write() is tied to it by comparing the written file with those bytes. Field contents are checked
 * twice, as raw bytes for the quoting and through the small reader firstRowFields() for the value
 * that comes back. The tests write their results into temporary directories of their own.
 */
#include "raceresultscsvwriter.h"
#include "raceresultsfixture.h"

#include <QtTest>

namespace {

RaceRiderLaps riderNamed(const QString &bib, const QString &name, const QString &category)
{
    RaceRiderLaps rider;
    rider.key = bib;
    rider.rider.bib = bib;
    rider.rider.name = name;
    rider.rider.category = category;
    RacePassage passage;
    // A single passage is enough for a rank, without any lap.
    passage.atMs = 1000;
    rider.passages.append(passage);
    return rider;
}

// The fields of the second line, the first rider's, as a strict reader
// splits them.
QStringList firstRowFields(const QByteArray &csv)
{
    const QString text = QString::fromUtf8(csv);
    // Skips the header, which ends at the first CR LF.
    const int start = text.indexOf(QStringLiteral("\r\n")) + 2;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // A doubled quote inside quotes stands for one quote, so it must be tested before the
            // single one that closes the field. The index then skips its second half.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(';')) {
            fields << field;
            field.clear();
        } else if (c == QLatin1Char('\r')) {
            // Only a CR outside quotes ends the row. Line ends inside quotes were taken as text
            // above.
            break;
        } else {
            field += c;
        }
    }
    // No separator follows the last field, so it is added here, also when it is empty. Twelve
    // separators thus give thirteen fields.
    return fields << field;
}

} // namespace

class tst_RaceResultsCsvWriter : public QObject
{
    Q_OBJECT

private slots:
    void fiftyRidersMatchTheExpectedFile();
    void header();
    void textFields_data();
    void textFields();
    void writeReplacesTheFileWhole();
    void writeFailureLeavesTheOldFile();
    void splitColumnsFollowWithACourse();
};

void tst_RaceResultsCsvWriter::fiftyRidersMatchTheExpectedFile()
{
    StartList list;
    QVERIFY2(list.load(QFINDTESTDATA("data/startlist50.csv")), qPrintable(list.errorString()));
    const RaceResults results(RaceResultsFixture::race(list), RaceResultsFixture::raceStartMs());

    QFile expectedFile(QFINDTESTDATA("data/results50.csv"));
    QVERIFY(expectedFile.open(QIODevice::ReadOnly));
    const QByteArray expected = expectedFile.readAll();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.csv");
    RaceResultsCsvWriter writer;
    QVERIFY2(writer.write(results, path), qPrintable(writer.errorString()));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray actual = written.readAll();
    if (actual != expected) {
        // Kept for a look with diff when the format changes on purpose.
        const QString kept = QDir::temp().filePath("results50.actual.csv");
        // QFile::copy() does not overwrite, so a copy kept by an earlier run would stay in place.
        QFile::remove(kept);
        QFile::copy(path, kept);
        qWarning("results as written: %s", qPrintable(kept));
        const QList<QByteArray> actualLines = actual.split('\n');
        const QList<QByteArray> expectedLines = expected.split('\n');
        // Going line by line makes the failure name the first line that differs. value() gives an
        // empty line past the end of the shorter file.
        for (int i = 0; i < qMax(actualLines.size(), expectedLines.size()); ++i)
            QCOMPARE(actualLines.value(i), expectedLines.value(i));
    }
    QCOMPARE(actual, expected);
}

void tst_RaceResultsCsvWriter::header()
{
    const QByteArray csv = RaceResultsCsvWriter::format(RaceResults());
    // The header is written even without riders. The three bytes before it are the UTF-8 byte
    // order mark, by which spreadsheet programs recognise the encoding.
    QCOMPARE(csv, QByteArray("\xEF\xBB\xBF"
                             "Rank;Bib;Name;Category;Category rank;Laps;Total time;Best lap;Last lap;Gap;"
                             "Category gap;Flags;Tags\r\n"));
}

void tst_RaceResultsCsvWriter::textFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("field");
    // The raw bytes include the separators on both sides, so a missing or a needless quote fails
    // as well.
    QTest::addColumn<QByteArray>("raw");

    QTest::newRow("plain") << "Anna Adler" << "Anna Adler" << QByteArray(";Anna Adler;");
    QTest::newRow("separator") << "Adler; Anna" << "Adler; Anna" << QByteArray(";\"Adler; Anna\";");
    QTest::newRow("quotes") << "Anna \"Ace\"" << "Anna \"Ace\"" << QByteArray(";\"Anna \"\"Ace\"\"\";");
    QTest::newRow("line end") << "Anna\nAdler" << "Anna\nAdler" << QByteArray(";\"Anna\nAdler\";");
    QTest::newRow("non-ASCII") << QString::fromUtf8("J\xC3\xA4ger") << QString::fromUtf8("J\xC3\xA4ger")
                               << QByteArray(";J\xC3\xA4ger;");
    // A spreadsheet may run a text beginning with = + - or @ as a formula, so an apostrophe goes
    // before it. It stays part of the field when read back. The quotes inside are doubled as
    // usual, and "+1" is quoted although nothing in it would call for that.
    QTest::newRow("formula") << "=HYPERLINK(\"x\")" << "'=HYPERLINK(\"x\")"
                             << QByteArray(";\"'=HYPERLINK(\"\"x\"\")\";");
    QTest::newRow("plus") << "+1" << "'+1" << QByteArray(";\"'+1\";");
    QTest::newRow("minus") << "-1" << "'-1" << QByteArray(";\"'-1\";");
    QTest::newRow("at") << "@SUM" << "'@SUM" << QByteArray(";\"'@SUM\";");
    QTest::newRow("inner equals is text") << "A=B" << "A=B" << QByteArray(";A=B;");
}

void tst_RaceResultsCsvWriter::textFields()
{
    QFETCH(QString, name);
    QFETCH(QString, field);
    QFETCH(QByteArray, raw);

    const RaceResults results({riderNamed("12", name, "Open")}, 0);
    const QByteArray csv = RaceResultsCsvWriter::format(results);
    QVERIFY2(csv.contains(raw), csv.constData());
    const QStringList fields = firstRowFields(csv);
    // The count shows that a separator or line end within the name did not shift the columns after
    // it.
    QCOMPARE(fields.size(), 13);
    QCOMPARE(fields.at(2), field);
    QCOMPARE(fields.at(1), QStringLiteral("12"));
    QCOMPARE(fields.at(3), QStringLiteral("Open"));
}

void tst_RaceResultsCsvWriter::writeReplacesTheFileWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.csv");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old file is longer than the new one, so writing over it without cutting it off would
    // leave x's at the end.
    old.write(QByteArray(10000, 'x'));
    old.close();

    const RaceResults results({riderNamed("1", "Anna", "Open")}, 0);
    RaceResultsCsvWriter writer;
    QVERIFY2(writer.write(results, path), qPrintable(writer.errorString()));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), RaceResultsCsvWriter::format(results));
    // No helper file may remain beside the result.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"results.csv"});
}

void tst_RaceResultsCsvWriter::writeFailureLeavesTheOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RaceResultsCsvWriter writer;
    // The directory does not exist, so the file cannot be created. The error must name the path,
    // and write() must not make the directory itself.
    QVERIFY(!writer.write(RaceResults(), dir.filePath("missing/results.csv")));
    QVERIFY(writer.errorString().contains("missing/results.csv"));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// A core application without a GUI is enough here, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_RaceResultsCsvWriter)
#include "tst_raceresultscsvwriter.moc"

void tst_RaceResultsCsvWriter::splitColumnsFollowWithACourse()
{
    const RaceResultsFixture::SplitCourse fixture;
    QVERIFY(fixture.allTaken);
    const RaceResults results = fixture.results();
    const RaceCourse &course = fixture.course;

    // Without a course, the thirteen columns as ever.
    const QList<QByteArray> plain = RaceResultsCsvWriter::format(results).split('\n');
    // Splitting at the line feed leaves the CR on each line; trimmed() takes it off before the
    // columns are counted.
    QCOMPARE(plain.at(0).trimmed().split(';').size(), 13);
    // With one, a column per split point: the latest split there, empty for
    // a rider not seen at it.
    const QList<QByteArray> lines = RaceResultsCsvWriter::format(results, &course).split('\n');
    // The split columns come after the thirteen fixed ones, so readers that go by position still
    // find those.
    QVERIFY(lines.at(0).trimmed().endsWith(";Tags;Hill"));
    QByteArray rowA, rowB;
    for (const QByteArray &line : lines) {
        // The rows are found by their tags, which does not depend on the ranking.
        if (line.contains("0A-01"))
            rowA = line.trimmed();
        if (line.contains("0A-02"))
            rowB = line.trimmed();
    }
    // Rider A was at the split 40 s after the start, so the row ends in "0:40.0". Rider B's row
    // ends in the bare separator: the column is there, but empty.
    QVERIFY2(rowA.endsWith(";" + RaceResults::formatTime(40000).toUtf8()), rowA.constData());
    QVERIFY2(rowB.endsWith(";"), rowB.constData());
    QCOMPARE(rowA.split(';').size(), 14);
}
