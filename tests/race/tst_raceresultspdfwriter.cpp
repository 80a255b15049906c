/*
 * Writes race results as PDF and checks them at three depths: the HTML that the writer builds, the
 * raw bytes of the file, and the page text that pdftotext reads back. The tool is optional, so
 * tests that need it make their other checks first and then skip the rest by m_havePdfText, which
 * initTestCase() sets before they run. The results come from the shared fixture, from largeField()
 * for many pages, or from rows made by hand. Each test makes its own writer, so none depends on
 * what another left behind.
 */
#include "raceresultspdfwriter.h"
#include "raceresultsfile.h"
#include "raceresultsfixture.h"

#include <QPdfWriter>
#include <QtTest>

// QTest::addColumn() and QFETCH carry values through Qt's meta-type system, which has to know this
// type before raceDataShown_data() can use it for a column.
Q_DECLARE_METATYPE(RaceResultRow)

#include <algorithm>

namespace {

// The text of a PDF's pages as poppler-utils' pdftotext gives it, one page
// per entry; empty when the tool is missing or fails.
QStringList pdfPages(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable("pdftotext");
    if (tool.isEmpty())
        return {};
    QProcess process;
    // The -layout option keeps the columns of a table side by side, so a row stays one line of
    // text. The last argument, a dash, sends the text to standard output instead of a file.
    process.start(tool, {"-layout", "-enc", "UTF-8", path, "-"});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    // pdftotext ends a page with a form feed, so two pages split into three parts, the last of
    // them empty. That one part is dropped. A blank last page still counts, since its own empty
    // part stays in the list.
    QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Page objects in the file, as a reader counts them.
int pageObjects(const QByteArray &pdf)
{
    // The page tree's object has the type /Pages, which a plain search for /Page would count as
    // well. The patterns therefore include the character after the word: a line feed, a space, a
    // closing bracket or the slash of the next key.
    return pdf.count("/Type /Page\n") + pdf.count("/Type /Page ") + pdf.count("/Type /Page>")
           + pdf.count("/Type /Page/");
}

// A field of `count` riders in `categoryCount` categories, each with one
// lap, ranked in bib order: the name of the rider ranked n is "Rider n"
// (six digits).
QVector<RaceRiderLaps> largeField(int count, int categoryCount, qint64 startMs)
{
    QStringList categories;
    for (int c = 0; c < categoryCount; ++c)
        categories << QStringLiteral("Category %1").arg(c + 1);
    QVector<RaceRiderLaps> riders;
    riders.reserve(count);
    int id = 1;
    for (int i = 0; i < count; ++i) {
        RaceRiderLaps laps;
        laps.key = QString::number(i + 1);
        laps.rider.bib = laps.key;
        laps.rider.name = QStringLiteral("Rider %1").arg(i + 1, 6, 10, QLatin1Char('0'));
        // Riders are dealt to the categories in turn, so with three categories riders 1, 4 and 7
        // share the first. With as many categories as riders each rider has one alone.
        // categoryCount must be at least 1 when there are riders, or the remainder would divide by
        // zero.
        laps.rider.category = categories.at(i % categories.size());
        laps.rider.tagIds = {QByteArray::number(i)};
        for (int p = 0; p < 2; ++p) {
            RacePassage passage;
            // Ids run on through the whole field, so no two passages share one, whichever rider
            // they belong to.
            passage.id = id++;
            // The two passages lie 600,000 ms apart, so each rider has one lap of ten minutes.
            // Each rider comes 10 ms after the one before: the first passes at 1,000 and 601,000
            // ms after the start, the second at 1,010 and 601,010. This gap is what makes the
            // ranking follow the bibs without ties.
            passage.atMs = startMs + 1000 + p * 600000 + qint64(i) * 10;
            passage.tagId = laps.rider.tagIds.first();
            laps.passages.append(passage);
        }
        riders.append(laps);
    }
    return riders;
}

// Gives the heading of a page without the indentation that -layout puts before it. Lines of blanks
// are passed over, and a page without text gives an empty string.
QString firstLine(const QString &page)
{
    const QStringList lines = page.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return QString();
}

} // namespace

class tst_RaceResultsPdfWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fiftyRiders();
    void emptyRaceIsOnePage();
    void textIsEscaped();
    void writeReplacesTheFileWhole();
    void writeFailureLeavesNoFile();
    void splitColumnsWithACourse();
    void largeFieldHasEveryRiderOnItsPage_data();
    void largeFieldHasEveryRiderOnItsPage();
    void printGivesThePagesOfTheFile_data();
    void printGivesThePagesOfTheFile();
    void raceDataShown_data();
    void raceDataShown();
    void headShowsTheRace();

private:
    // Tests read this just before their text checks. QSKIP leaves the test function at once, so a
    // check that does not need the tool has to stand above it.
    bool m_havePdfText = false;
};

void tst_RaceResultsPdfWriter::initTestCase()
{
    m_havePdfText = !QStandardPaths::findExecutable("pdftotext").isEmpty();
    // A warning and not QSKIP: skipping in initTestCase() would skip the other tests too, with the
    // checks of HTML and bytes that work without the tool.
    if (!m_havePdfText)
        qWarning("pdftotext (poppler-utils) is missing: the PDFs' text is not checked");
}

void tst_RaceResultsPdfWriter::fiftyRiders()
{
    StartList list;
    QVERIFY2(list.load(QFINDTESTDATA("data/startlist50.csv")), qPrintable(list.errorString()));
    const RaceResults results(RaceResultsFixture::race(list), RaceResultsFixture::raceStartMs());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.pdf");
    RaceResultsPdfWriter writer;
    // The title holds an en dash as its three UTF-8 bytes, so finding the title in the page text
    // also shows that characters outside ASCII survive.
    writer.setTitle(QString::fromUtf8("Rundstrecke Nord \xE2\x80\x93 30 min"));
    writer.setRaceStart(QDateTime::fromMSecsSinceEpoch(RaceResultsFixture::raceStartMs()));
    QVERIFY2(writer.write(results, path), qPrintable(writer.errorString()));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    QVERIFY(pdf.startsWith("%PDF-1."));
    // Trimmed first, because a line end may follow the marker that closes a PDF.
    QVERIFY(pdf.trimmed().endsWith("%%EOF"));
    // The overall table runs onto a second page; each of the four
    // categories starts a page of its own.
    QCOMPARE(writer.pageCount(), 6);
    // The writer's own count has to agree with the objects in the file, so that neither can be
    // wrong alone.
    QCOMPARE(pageObjects(pdf), 6);
    // Nothing else may remain in the directory, such as a temporary file from the writing.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"results.pdf"});

    if (!m_havePdfText)
        QSKIP("pdftotext (poppler-utils) is missing");
    const QStringList pages = pdfPages(path);
    QCOMPARE(pages.size(), 6);
    QVERIFY(pages.at(0).contains(writer.title()));
    QVERIFY(pages.at(0).contains(writer.raceStart().toString("dd.MM.yyyy hh:mm:ss")));
    QVERIFY(pages.at(0).contains("Overall"));
    for (int i = 0; i < pages.size(); ++i) {
        QVERIFY2(pages.at(i).contains(QStringLiteral("Page %1 of 6").arg(i + 1)), qPrintable(pages.at(i)));
        // The header row repeats on every page.
        QVERIFY2(pages.at(i).contains("Best lap"), qPrintable(pages.at(i)));
    }
    // Indexes 0 and 1 are the overall table, so the categories begin at index 2. The heading has
    // to be the first text there, which shows that a category starts a page and does not follow
    // other rows on it.
    QCOMPARE(firstLine(pages.at(2)), QStringLiteral("Open"));
    QCOMPARE(firstLine(pages.at(3)), QStringLiteral("Masters 40+"));
    QCOMPARE(firstLine(pages.at(4)), QStringLiteral("Juniors"));
    QCOMPARE(firstLine(pages.at(5)), QStringLiteral("Elite"));

    // The two pages are joined because a rider may stand on either side of the page break.
    const QString overall = pages.at(0) + pages.at(1);
    for (const RaceRider &rider : list.riders()) {
        QVERIFY2(overall.contains(rider.name), qPrintable(rider.name));
        // The page follows from the category's place in the results: Open is at index 0 and so on
        // page index 2, Elite at index 3 and on page index 5.
        const int page = 2 + results.categories().indexOf(rider.category);
        QVERIFY2(pages.at(page).contains(rider.name), qPrintable(rider.name));
    }
    // The loop above covers names from the start list. These texts cover what it cannot: a tag
    // that belongs to nobody on the list, a long time, a gap in laps and a flag.
    QVERIFY(overall.contains("Unknown tag"));
    QVERIFY(overall.contains("E2-00-99-01"));
    QVERIFY(overall.contains("1:06:02.4"));
    QVERIFY(overall.contains("+8 laps"));
    QVERIFY(overall.contains("suspect"));
}

void tst_RaceResultsPdfWriter::emptyRaceIsOnePage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("empty.pdf");
    RaceResultsPdfWriter writer;
    // Results without riders still give a page. As no title was set, the heading falls back to
    // Results, and as no start was set, the line for it is left out.
    QVERIFY2(writer.write(RaceResults(), path), qPrintable(writer.errorString()));
    QCOMPARE(writer.pageCount(), 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(pageObjects(file.readAll()), 1);
    if (!m_havePdfText)
        QSKIP("pdftotext (poppler-utils) is missing");
    const QStringList pages = pdfPages(path);
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages.first().contains("Results"));
    QVERIFY(pages.first().contains("Page 1 of 1"));
    QVERIFY(!pages.first().contains("Race start"));
}

void tst_RaceResultsPdfWriter::textIsEscaped()
{
    RaceRiderLaps rider;
    rider.key = "1";
    rider.rider.bib = "1";
    rider.rider.name = "<b>Anna</b> & \"Co\"";
    rider.rider.category = "<i>Open</i>";
    RaceResultsPdfWriter writer;
    writer.setTitle("Race <1>");
    const QString html = writer.html(RaceResults({rider}, 0));
    QVERIFY(html.contains("&lt;b&gt;Anna&lt;/b&gt; &amp; &quot;Co&quot;"));
    QVERIFY(html.contains("&lt;i&gt;Open&lt;/i&gt;"));
    QVERIFY(html.contains("Race &lt;1&gt;"));
    // These two checks hold as long as the writer's own markup uses neither tag. Styling a cell
    // with one of them would fail here although the names are still escaped.
    QVERIFY(!html.contains("<b>"));
    QVERIFY(!html.contains("<i>"));
}

void tst_RaceResultsPdfWriter::writeReplacesTheFileWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.pdf");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // 1 << 20 is 1,048,576 bytes of x. If the writer wrote over the start of the old file without
    // cutting it, a shorter PDF would leave a run of x at the end, which the search for eight of
    // them finds.
    old.write(QByteArray(1 << 20, 'x'));
    old.close();

    RaceResultsPdfWriter writer;
    QVERIFY2(writer.write(RaceResults(), path), qPrintable(writer.errorString()));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray pdf = written.readAll();
    QVERIFY(pdf.startsWith("%PDF-1."));
    QVERIFY(!pdf.contains("xxxxxxxx"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"results.pdf"});
}

void tst_RaceResultsPdfWriter::writeFailureLeavesNoFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RaceResultsPdfWriter writer;
    // The directory does not exist, so the file cannot be opened. The last check lists directories
    // too, which shows that the writer does not create the missing one.
    QVERIFY(!writer.write(RaceResults(), dir.filePath("missing/results.pdf")));
    QVERIFY(writer.errorString().contains("missing/results.pdf"));
    QCOMPARE(writer.pageCount(), 0);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

void tst_RaceResultsPdfWriter::splitColumnsWithACourse()
{
    // A point's name is the operator's text: it must not become markup.
    const QString hill = QStringLiteral("Hill <b>top</b>");
    const RaceResultsFixture::SplitCourse fixture(hill);
    QVERIFY(fixture.allTaken);
    const RaceResults results = fixture.results();
    const QString splitTime = RaceResults::formatTime(40000);

    RaceResultsPdfWriter writer;
    // Asked before the course is set, to show that the split columns come from the course and not
    // from the results alone.
    QVERIFY(!writer.html(results).contains("Hill"));
    // The writer is given the address of the fixture's course. The fixture is declared before the
    // writer and so outlives it.
    writer.setCourse(&fixture.course);
    const QString html = writer.html(results);
    QVERIFY2(html.contains(QStringLiteral("<th align=\"right\">Hill &lt;b&gt;top&lt;/b&gt;</th><th align=\"left\">Flags</th>")),
             qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("<td align=\"right\">%1</td>").arg(splitTime)));
    // One cell per split point in every row, empty where the rider was not seen.
    QCOMPARE(html.count(QStringLiteral("<tr>")), 2);
    // The pattern has no closing bracket, so cells with an align attribute count as well. Two rows
    // of eleven cells make 22; a cell left out for a rider not seen at the point would lower the
    // count and shift the columns after it.
    QCOMPARE(html.count(QStringLiteral("<td")), 2 * 11);

    // The results file a front end writes carries them too.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.pdf");
    QString error;
    QVERIFY2(RaceResultsFile::write(fixture.race, path, &error, &fixture.course), qPrintable(error));
    if (!m_havePdfText)
        QSKIP("pdftotext (poppler-utils) is missing");
    const QStringList pages = pdfPages(path);
    QCOMPARE(pages.size(), 1);
    // Here the name is searched for as it was typed, brackets included: what is escaped in the
    // HTML has to read as plain text on the page.
    QVERIFY2(pages.first().contains(hill), qPrintable(pages.first()));
    QVERIFY2(pages.first().contains(splitTime), qPrintable(pages.first()));
}

void tst_RaceResultsPdfWriter::largeFieldHasEveryRiderOnItsPage_data()
{
    QTest::addColumn<int>("riders");
    QTest::addColumn<int>("categories");
    // Tables over many pages, laid out a part at a time: nothing may be
    // lost or doubled where one part ends and the next begins.
    QTest::newRow("30,000 riders in three categories") << 30000 << 3;
    // Past the pages one laid-out document holds (rows stopped after 2,722
    // pages, the rest came out blank).
    QTest::newRow("3,000 riders, a category each") << 3000 << 3000;
}

void tst_RaceResultsPdfWriter::largeFieldHasEveryRiderOnItsPage()
{
    QFETCH(int, riders);
    QFETCH(int, categories);
    const qint64 startMs = RaceResultsFixture::raceStartMs();
    const RaceResults results(largeField(riders, categories, startMs), startMs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.pdf");
    RaceResultsPdfWriter writer;
    QVERIFY2(writer.write(results, path), qPrintable(writer.errorString()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bound on the page count below works out, for 30,000 riders in three categories, as
    // 60,000 / 100 + 2 = 602, so at least 603 pages. For 3,000 riders with a category each it is
    // 60 + 2,999 = 3,059, so at least 3,060.
    QCOMPARE(pageObjects(file.readAll()), writer.pageCount());
    // Each rider twice (overall and category), at most a hundred rows a
    // page; a category starts a page of its own.
    QVERIFY2(writer.pageCount() > 2 * riders / 100 + categories - 1, qPrintable(QString::number(writer.pageCount())));

    if (!m_havePdfText)
        QSKIP("pdftotext (poppler-utils) is missing");
    const QStringList pages = pdfPages(path);
    QCOMPARE(pages.size(), writer.pageCount());

    // Every rider in the overall table, then in their category's, in rank
    // order, each once: nothing lost at a page's foot, nothing twice.
    QStringList expected;
    for (const RaceResultRow &row : results.overall())
        expected << row.name;
    for (const QString &category : results.categories()) {
        for (const RaceResultRow &row : results.category(category))
            expected << row.name;
    }
    // The fixed six digits keep one name from matching inside another, as Rider 1 would in Rider
    // 10. Each match then stands for one table row.
    const QRegularExpression name(QStringLiteral("Rider \\d{6}"));
    QStringList found;
    QVector<int> rowsOnPage;
    for (int i = 0; i < pages.size(); ++i) {
        const QString &page = pages.at(i);
        QVERIFY2(page.contains(QStringLiteral("Page %1 of %2").arg(i + 1).arg(pages.size())), qPrintable(page));
        QVERIFY2(page.contains("Best lap"), qPrintable(QStringLiteral("page %1: %2").arg(i + 1).arg(page)));
        int rows = 0;
        for (auto match = name.globalMatch(page); match.hasNext(); ++rows)
            found << match.next().captured();
        rowsOnPage << rows;
    }
    QCOMPARE(found.size(), expected.size());
    // Comparing the lists in order finds rows that were swapped or doubled while others were lost,
    // which the equal sizes above would let pass.
    QVERIFY(found == expected);
    QVERIFY(pages.last().contains(expected.last()));

    // No page but a table's last runs short: as many pages as the rows need.
    const int full = *std::max_element(rowsOnPage.cbegin(), rowsOnPage.cend());
    // Running totals of rows at which a table ends. With 30,000 riders in three categories they
    // are 30,000, 40,000, 50,000 and 60,000.
    int tableEnd = results.overall().size();
    QVector<int> tableEnds{tableEnd};
    for (const QString &category : results.categories())
        tableEnds << (tableEnd += results.category(category).size());
    int seen = 0;
    for (int i = 0; i < rowsOnPage.size(); ++i) {
        // After a page is added, seen is the number of rows up to its foot. If that is a table's
        // end the page may be short; otherwise it must come within six rows of the fullest page.
        // With a category for each rider, the pages of one row all end a table and pass.
        seen += rowsOnPage.at(i);
        if (!tableEnds.contains(seen))
            QVERIFY2(rowsOnPage.at(i) >= full - 6, qPrintable(QStringLiteral("page %1: %2 rows of %3")
                                                                   .arg(i + 1)
                                                                   .arg(rowsOnPage.at(i))
                                                                   .arg(full)));
    }
}

void tst_RaceResultsPdfWriter::printGivesThePagesOfTheFile_data()
{
    QTest::addColumn<int>("resolution");
    // A printer's resolution is its own, not the file's.
    QTest::newRow("300 dpi") << 300;
    QTest::newRow("1200 dpi (a high-resolution printer)") << 1200;
}

// Printing a large field lays it out page by page as the file does: every
// page, the last rider on the last one.
void tst_RaceResultsPdfWriter::printGivesThePagesOfTheFile()
{
    QFETCH(int, resolution);
    const qint64 startMs = RaceResultsFixture::raceStartMs();
    const RaceResults results(largeField(3000, 3, startMs), startMs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RaceResultsPdfWriter writer;
    QVERIFY2(writer.write(results, dir.filePath("file.pdf")), qPrintable(writer.errorString()));
    const int filePages = writer.pageCount();

    const QString printed = dir.filePath("printed.pdf");
    {
        // The inner block destroys the QPdfWriter before the file is read, so the PDF is complete
        // by then. Its resolution has to be set before print() lays out the pages for it.
        QPdfWriter printer(printed);
        printer.setResolution(resolution);
        QVERIFY2(writer.print(results, &printer), qPrintable(writer.errorString()));
    }
    QCOMPARE(writer.pageCount(), filePages);
    QFile file(printed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(pageObjects(file.readAll()), filePages);
    if (!m_havePdfText)
        QSKIP("pdftotext (poppler-utils) is missing");
    const QStringList pages = pdfPages(printed);
    QCOMPARE(pages.size(), filePages);
    QVERIFY(pages.last().contains(results.category(results.categories().last()).last().name));
    // One arg() call fills both places of %1, so the last page has to carry its own number as the
    // total.
    QVERIFY(pages.last().contains(QStringLiteral("Page %1 of %1").arg(filePages)));
}

// Laying out text needs fonts, and these need a GUI application, so this test cannot use the
// guiless main.
QTEST_MAIN(tst_RaceResultsPdfWriter)
#include "tst_raceresultspdfwriter.moc"

void tst_RaceResultsPdfWriter::raceDataShown_data()
{
    QTest::addColumn<RaceResultRow>("row");
    QTest::addColumn<QString>("heads"); // the overall table's, after "Gap"
    QTest::addColumn<QString>("cells"); // the row's cells from the first on
    QTest::addColumn<QString>("lastCells");

    const RaceResultRow plain = RaceResultsFixture::row(2, "1", "W");
    QTest::newRow("none") << plain << "<th align=\"left\">Flags</th></tr>"
                          << "<td align=\"right\">2</td><td align=\"right\">1</td><td>Rider 1</td><td>W</td>"
                             "<td align=\"right\">3</td>"
                          << "<td></td></tr>";
    // Rank 0 together with the status puts DSQ in the rank's cell. The penalty of 60,000 ms reads
    // +1:00.0, and both reasons share one Notes cell, a column that the plain row does not have.
    RaceResultRow dsq = plain;
    dsq.rank = 0;
    dsq.status = RaceRiderLaps::Disqualified;
    dsq.statusReason = "dangerous riding";
    dsq.penaltyMs = 60000;
    dsq.penaltyReasons = QStringList{"feeding"};
    QTest::newRow("DSQ with a penalty")
        << dsq << "<th align=\"left\">Flags</th><th align=\"left\">Notes</th></tr>"
        << "<td align=\"right\">DSQ</td><td align=\"right\">1</td>"
        << "<td></td><td>DSQ: dangerous riding; +1:00.0 penalty (feeding)</td></tr>";
    // The wave gets a cell after the category. The net time of 175,000 ms is shown as 2:55.0, next
    // to the 3:02.0 that does not depend on it.
    RaceResultRow wave = plain;
    wave.wave = "Elite";
    wave.netMs = 175000;
    wave.corrected = true;
    QTest::newRow("wave, net time, corrected")
        << wave << "<th align=\"left\">Flags</th></tr>"
        << "<td align=\"right\">2</td><td align=\"right\">1</td><td>Rider 1</td><td>W</td><td>Elite</td>"
           "<td align=\"right\">3</td><td align=\"right\">3:02.0</td><td align=\"right\">2:55.0</td>"
        << "<td>corrected</td></tr>";
}

void tst_RaceResultsPdfWriter::raceDataShown()
{
    QFETCH(RaceResultRow, row);
    QFETCH(QString, heads);
    QFETCH(QString, cells);
    QFETCH(QString, lastCells);

    const QString html = RaceResultsPdfWriter().html(RaceResultsFixture::withPlainRider(row));
    QVERIFY2(html.contains(heads), qPrintable(html.left(2000)));
    QVERIFY2(html.contains("<tr>" + cells), qPrintable(html.left(2000)));
    // An optional column has to appear exactly when the row has data for it. A negative net time
    // means none, so 0 would still show the column.
    QCOMPARE(html.contains("<th align=\"right\">Net</th>"), row.netMs >= 0);
    QCOMPARE(html.contains("<th align=\"left\">Wave</th>"), !row.wave.isEmpty());
    // The last cells must close the row that starts here, not merely occur after it. The 5 is the
    // length of the closing row tag: for the plain row the expected text has 14 characters, so it
    // must begin 9 before that tag.
    const int rowStart = html.indexOf("<tr>" + cells);
    QVERIFY(html.indexOf(lastCells, rowStart) == html.indexOf("</tr>", rowStart) + 5 - lastCells.size());
}

void tst_RaceResultsPdfWriter::headShowsTheRace()
{
    RaceResultsInfo info;
    info.title = "Kriterium Nord";
    info.organiser = "RV Musterstadt";
    info.gunMs = QDateTime({2026, 6, 13}, {10, 0, 0}).toMSecsSinceEpoch();
    // Five minutes after the gun at 10:00:00, hence the 10:05:00 in the expected line.
    info.waves = {{"Elite", info.gunMs + 5 * 60000, QString()}};
    info.lengthText = RaceResultsInfo::lengthTextOf(RaceSettings::Laps, 12, 0, RaceSettings::EachAfterTime);
    const QStringList lines = {"Kriterium Nord", "RV Musterstadt", "Race start: 13.06.2026 10:00:00",
                               "Waves: Elite 10:05:00", "Length: 12 laps"};

    RaceResultsPdfWriter writer;
    writer.setInfo(info);
    const RaceResultTables tables = RaceResultsFixture::tables({RaceResultsFixture::row(1, "1")});
    const QString html = writer.html(tables);
    // Matching from the start of the document fixes the order of the head lines and shows that
    // nothing comes before them or between them and the overall table.
    QVERIFY(html.startsWith("<html><body><h1>Kriterium Nord</h1><p>RV Musterstadt</p>"
                            "<p>Race start: 13.06.2026 10:00:00</p><p>Waves: Elite 10:05:00</p>"
                            "<p>Length: 12 laps</p><h2>Overall</h2>"));

    if (!m_havePdfText)
        QSKIP("pdftotext (poppler-utils) is missing");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.pdf");
    QVERIFY2(writer.write(tables, path), qPrintable(writer.errorString()));
    const QStringList pages = pdfPages(path);
    QCOMPARE(pages.size(), 1);
    // The page's lines are trimmed and compared whole, so a head line that was wrapped or run
    // together with another would not be found.
    QStringList text;
    for (const QString &line : pages.first().split('\n'))
        text << line.trimmed();
    for (const QString &line : lines)
        QVERIFY2(text.contains(line), qPrintable(line));
    // The footer names the race too.
    QVERIFY(pages.first().contains(QRegularExpression("Kriterium Nord\\s+Page 1 of 1")));
}
