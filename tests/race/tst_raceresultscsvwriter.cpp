/*
 * Checks the bytes that RaceResultsCsvWriter::format returns and the file that write puts on disk.
 * Results come from the shared fixture or from riderNamed, go through the writer, and are read
 * back as raw bytes or through firstRowFields, which splits a row as a strict CSV reader would.
 * The rule behind the column tests is that thirteen fixed columns come first, while split points
 * and race data add columns only after them. The expected texts are exact, so a change of format
 * has to be made here and in data/results50.csv as well.
 */
#include "raceresultscsvwriter.h"
#include "raceresultsfixture.h"

#include <QtTest>

// Lets a QVariant hold a row, which QTest::addColumn and QFETCH need to carry it from the data
// slot to the test.
Q_DECLARE_METATYPE(RaceResultRow)

namespace {

// Builds the least a results row needs: a rider whose key is the bib, with a single passage at
// 1000 ms. The callers pair it with a race start of 0.
RaceRiderLaps riderNamed(const QString &bib, const QString &name, const QString &category)
{
    RaceRiderLaps rider;
    rider.key = bib;
    rider.rider.bib = bib;
    rider.rider.name = name;
    rider.rider.category = category;
    RacePassage passage;
    passage.atMs = 1000;
    rider.passages.append(passage);
    return rider;
}

// The fields of the second line, the first rider's, as a strict reader
// splits them.
QStringList firstRowFields(const QByteArray &csv)
{
    const QString text = QString::fromUtf8(csv);
    // Skips the header by its line end, so the header itself must hold no CRLF inside a field.
    const int start = text.indexOf(QStringLiteral("\r\n")) + 2;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Two quotes inside a quoted field stand for one. In "Anna ""Ace""" the closing three
            // read as a quote of the text followed by the end of the field. This test must come
            // before the one for a single quote, which would close the field too early.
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
            // Only a CR outside quotes ends the row; separators and line ends inside quotes have
            // been taken as text above.
            break;
        } else {
            field += c;
        }
    }
    // No separator follows the last field, so it is added here. That keeps an empty last column in
    // the count: "a;" gives two fields.
    return fields << field;
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills a table first, and the slot
// of the same name then runs once per row of it.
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
    void columnsOfRaceDataAtTheEnd_data();
    void columnsOfRaceDataAtTheEnd();
};

// Compares a whole race, built from the start list of the test data, byte for byte with a stored
// file, going through write and the disk rather than format alone.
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
        // QFile::copy does not overwrite, so a copy from an earlier run has to go first. The copy
        // is needed because the temporary directory is deleted when the test returns.
        QFile::remove(kept);
        QFile::copy(path, kept);
        qWarning("results as written: %s", qPrintable(kept));
        const QList<QByteArray> actualLines = actual.split('\n');
        const QList<QByteArray> expectedLines = expected.split('\n');
        // Reports the first line that differs instead of two whole files. Past the end of the
        // shorter list value() gives an empty array, so a missing line shows as a difference and
        // not as an index out of range.
        for (int i = 0; i < qMax(actualLines.size(), expectedLines.size()); ++i)
            QCOMPARE(actualLines.value(i), expectedLines.value(i));
    }
    // Still needed after the loop: "a\n" and "a" split into lines that compare equal there, since
    // the missing last one reads as empty.
    QCOMPARE(actual, expected);
}

void tst_RaceResultsCsvWriter::header()
{
    const QByteArray csv = RaceResultsCsvWriter::format(RaceResults());
    // Without riders the header line stands alone, after the UTF-8 byte order mark and with its
    // CRLF.
    QCOMPARE(csv, QByteArray("\xEF\xBB\xBF"
                             "Rank;Bib;Name;Category;Category rank;Laps;Total time;Best lap;Last lap;Gap;"
                             "Category gap;Flags;Tags\r\n"));
}

// Each row gives a name, the field a reader should get back, and the raw bytes with the separators
// around them. The two expectations differ where quoting or the apostrophe before a formula comes
// in.
void tst_RaceResultsCsvWriter::textFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("raw");

    QTest::newRow("plain") << "Anna Adler" << "Anna Adler" << QByteArray(";Anna Adler;");
    QTest::newRow("separator") << "Adler; Anna" << "Adler; Anna" << QByteArray(";\"Adler; Anna\";");
    QTest::newRow("quotes") << "Anna \"Ace\"" << "Anna \"Ace\"" << QByteArray(";\"Anna \"\"Ace\"\"\";");
    QTest::newRow("line end") << "Anna\nAdler" << "Anna\nAdler" << QByteArray(";\"Anna\nAdler\";");
    // The hex escapes end by themselves, as g is not a hex digit.
    QTest::newRow("non-ASCII") << QString::fromUtf8("J\xC3\xA4ger") << QString::fromUtf8("J\xC3\xA4ger")
                               << QByteArray(";J\xC3\xA4ger;");
    QTest::newRow("formula") << "=HYPERLINK(\"x\")" << "'=HYPERLINK(\"x\")"
                             << QByteArray(";\"'=HYPERLINK(\"\"x\"\")\";");
    QTest::newRow("plus") << "+1" << "'+1" << QByteArray(";\"'+1\";");
    QTest::newRow("minus") << "-1" << "'-1" << QByteArray(";\"'-1\";");
    QTest::newRow("at") << "@SUM" << "'@SUM" << QByteArray(";\"'@SUM\";");
    // Only the first character makes a text a formula; here it is A, so neither apostrophe nor
    // quotes are added.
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
    // A separator that escaped its quotes would make this 14 and shift the category, so the
    // neighbours of the name are checked too.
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
    // Far longer than the new file, so that any rest of the old content would show in the
    // comparison below.
    old.write(QByteArray(10000, 'x'));
    old.close();

    const RaceResults results({riderNamed("1", "Anna", "Open")}, 0);
    RaceResultsCsvWriter writer;
    QVERIFY2(writer.write(results, path), qPrintable(writer.errorString()));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), RaceResultsCsvWriter::format(results));
    // Also proves that no temporary file stays behind next to the result.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"results.csv"});
}

void tst_RaceResultsCsvWriter::writeFailureLeavesTheOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RaceResultsCsvWriter writer;
    // The directory "missing" does not exist, so the write has to fail, name the path in its error
    // and leave the directory uncreated.
    QVERIFY(!writer.write(RaceResults(), dir.filePath("missing/results.csv")));
    QVERIFY(writer.errorString().contains("missing/results.csv"));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// The slots defined below still run, as they are declared in the class; this main needs no
// display.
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
    // Splitting at the line feed leaves the CR on each line, which trimmed() takes off.
    QCOMPARE(plain.at(0).trimmed().split(';').size(), 13);
    // With one, a column per split point: the latest split there, empty for
    // a rider not seen at it.
    const QList<QByteArray> lines = RaceResultsCsvWriter::format(results, &course).split('\n');
    QVERIFY(lines.at(0).trimmed().endsWith(";Tags;Hill"));
    QByteArray rowA, rowB;
    // The rows are found by their tags, not by their place, so the order of the ranking does not
    // matter here.
    for (const QByteArray &line : lines) {
        if (line.contains("0A-01"))
            rowA = line.trimmed();
        if (line.contains("0A-02"))
            rowB = line.trimmed();
    }
    QVERIFY2(rowA.endsWith(";" + RaceResults::formatTime(40000).toUtf8()), rowA.constData());
    // A trailing separator means an empty last cell. A row that was not found would be an empty
    // array and fail here as well.
    QVERIFY2(rowB.endsWith(";"), rowB.constData());
    QCOMPARE(rowA.split(';').size(), 14);
}

void tst_RaceResultsCsvWriter::columnsOfRaceDataAtTheEnd_data()
{
    QTest::addColumn<RaceResultRow>("row");
    QTest::addColumn<QStringList>("heads");  // after "Tags"
    QTest::addColumn<QStringList>("fields"); // the row's, after its tags
    QTest::addColumn<QString>("flags");

    // The base of the cases below: each copies it and sets only what it is about.
    const RaceResultRow plain = RaceResultsFixture::row(1, "1", "W");
    QTest::newRow("none") << plain << QStringList() << QStringList() << "";

    RaceResultRow dnf = plain;
    // Rank 0 stands for no rank, and the test expects an empty cell for it.
    dnf.rank = 0;
    dnf.status = RaceRiderLaps::NotFinished;
    dnf.statusReason = "crash; lap 2";
    QTest::newRow("DNF with a reason") << dnf << QStringList{"Status", "Status reason"}
                                       << QStringList{"DNF", "crash; lap 2"} << "";
    RaceResultRow dsq = plain;
    dsq.rank = 0;
    dsq.status = RaceRiderLaps::Disqualified;
    // A status brings both of its columns, even when there is no reason to fill the second.
    QTest::newRow("DSQ without a reason") << dsq << QStringList{"Status", "Status reason"} << QStringList{"DSQ", ""}
                                          << "";

    RaceResultRow penalty = plain;
    penalty.penaltyMs = 30000;
    // The reasons are joined with "; ", so "=late" is not at the start of the cell and gets no
    // apostrophe.
    penalty.penaltyReasons = QStringList{"cut the course", "=late"};
    QTest::newRow("penalty") << penalty << QStringList{"Penalty", "Penalty reasons"}
                             << QStringList{"0:30.0", "cut the course; =late"} << "";
    RaceResultRow bonus = plain;
    // A negative penalty is a bonus. Its minus stays bare, unlike that of the name "-1", because
    // the cell is a time and not free text.
    bonus.penaltyMs = -10000;
    bonus.penaltyReasons = QStringList{"primes"};
    QTest::newRow("bonus") << bonus << QStringList{"Penalty", "Penalty reasons"} << QStringList{"-0:10.0", "primes"}
                           << "";

    RaceResultRow net = plain;
    net.netMs = 61000;
    QTest::newRow("net time") << net << QStringList{"Net time"} << QStringList{"1:01.0"} << "";
    // The start list's text: kept from being read as a formula.
    RaceResultRow wave = plain;
    wave.wave = "=Elite";
    QTest::newRow("wave") << wave << QStringList{"Wave"} << QStringList{"'=Elite"} << "";

    RaceResultRow byHand = plain;
    byHand.manual = true;
    byHand.corrected = true;
    byHand.finished = true;
    QTest::newRow("manual and corrected are flags") << byHand << QStringList() << QStringList()
                                                    << "manual corrected finished";

    // Starts from the DNF row, so rank 0 and the reason come along. The penalty has no reasons
    // here, which leaves that cell empty but in place.
    RaceResultRow all = dnf;
    all.penaltyMs = 5000;
    all.netMs = 58000;
    all.wave = "A";
    all.suspect = true;
    all.manual = true;
    QTest::newRow("all of them, in their order")
        << all << QStringList{"Status", "Status reason", "Penalty", "Penalty reasons", "Net time", "Wave"}
        << QStringList{"DNF", "crash; lap 2", "0:05.0", "", "0:58.0", "A"} << "suspect manual";
}

void tst_RaceResultsCsvWriter::columnsOfRaceDataAtTheEnd()
{
    QFETCH(RaceResultRow, row);
    QFETCH(QStringList, heads);
    QFETCH(QStringList, fields);
    QFETCH(QString, flags);

    const QByteArray csv = RaceResultsCsvWriter::format(RaceResultsFixture::withPlainRider(row));
    // The first three bytes are the byte order mark, which would otherwise stick to "Rank".
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    const QStringList header = lines.first().split(QLatin1Char(';'));
    // The columns of old stay where they were.
    QCOMPARE(header.mid(0, 13), QString("Rank;Bib;Name;Category;Category rank;Laps;Total time;Best lap;Last lap;Gap;"
                                        "Category gap;Flags;Tags")
                                    .split(QLatin1Char(';')));
    // With no extra columns mid(13) is an empty list, which is what the cases without heads
    // expect.
    QCOMPARE(header.mid(13), heads);
    const QStringList first = firstRowFields(csv);
    QCOMPARE(first.mid(13), fields);
    QCOMPARE(first.at(11), flags);
    QCOMPARE(first.at(0), QString(row.rank > 0 ? QString::number(row.rank) : QString()));
    // The rider without the data has every column, empty.
    const QStringList second = lines.at(2).split(QLatin1Char(';'));
    QCOMPARE(second.size(), header.size());
    for (int c = 13; c < second.size(); ++c)
        QCOMPARE(second.at(c), QString());
}
