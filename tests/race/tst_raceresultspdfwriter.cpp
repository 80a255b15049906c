/*
 * Checks the PDF results writer on three levels: the HTML it builds, the raw bytes of the PDF
 * file, and the page text that pdftotext extracts. Whether that tool exists is looked up once
 * before the tests run. A test that reads page text does its byte-level checks first and then
 * skips the rest if the tool is absent, so a machine without it still checks page counts and file
 * handling. Tests that write files use their own temporary directory, which also lets them check
 * what else was left there.
 */
#include "raceresultspdfwriter.h"
#include "raceresultsfile.h"
#include "raceresultsfixture.h"

#include <QtTest>

namespace {

// The text of a PDF's pages as poppler-utils' pdftotext gives it, one page
// per entry; empty when the tool is missing or fails.
QStringList pdfPages(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable("pdftotext");
    if (tool.isEmpty())
        return {};
    QProcess process;
    // -layout keeps table cells on one text line, and the final "-" sends the text to standard
    // output instead of to a file next to the PDF.
    process.start(tool, {"-layout", "-enc", "UTF-8", path, "-"});
    // waitForFinished also returns false when the process could not start, so that case, a run
    // over 30 seconds and a non-zero exit code give the same empty list. The callers' page count
    // comparison then fails.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    // pdftotext ends each page with a form feed, so two pages split into three pieces, the last
    // one empty. Just that one piece is removed below; a blank last page would still be counted.
    QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Page objects in the file, as a reader counts them.
int pageObjects(const QByteArray &pdf)
{
    // The character after "/Page" is part of each pattern so that "/Type /Pages", the node of the
    // page tree, is not counted as a page. The search relies on page objects standing uncompressed
    // in the file with one space between the two names.
    return pdf.count("/Type /Page\n") + pdf.count("/Type /Page ") + pdf.count("/Type /Page>")
           + pdf.count("/Type /Page/");
}

// Gives the heading of a page, used to tell which category it belongs to. Lines holding only
// spaces survive SkipEmptyParts, hence the second check; a blank page gives an empty string.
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

private:
    // Set once in initTestCase, which Qt Test runs before the first test function. While false,
    // the checks on extracted page text are skipped.
    bool m_havePdfText = false;
};

void tst_RaceResultsPdfWriter::initTestCase()
{
    m_havePdfText = !QStandardPaths::findExecutable("pdftotext").isEmpty();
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
    // The title holds an en dash, given as its UTF-8 bytes, so the later search for the title also
    // shows that a character beyond ASCII reaches the page intact.
    writer.setTitle(QString::fromUtf8("Rundstrecke Nord \xE2\x80\x93 30 min"));
    writer.setRaceStart(QDateTime::fromMSecsSinceEpoch(RaceResultsFixture::raceStartMs()));
    QVERIFY2(writer.write(results, path), qPrintable(writer.errorString()));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    QVERIFY(pdf.startsWith("%PDF-1."));
    // Trimmed because a line end may follow the end marker.
    QVERIFY(pdf.trimmed().endsWith("%%EOF"));
    // The overall table runs onto a second page; each of the four
    // categories starts a page of its own.
    QCOMPARE(writer.pageCount(), 6);
    QCOMPARE(pageObjects(pdf), 6);
    // The finished PDF must be the only file there; a working file left behind by the writer would
    // add an entry.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"results.pdf"});

    // QSKIP leaves the function here, so the checks on the raw file above have already been made.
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
    // Pages 0 and 1 hold the overall table, so the category pages start at index 2.
    QCOMPARE(firstLine(pages.at(2)), QStringLiteral("Open"));
    QCOMPARE(firstLine(pages.at(3)), QStringLiteral("Masters 40+"));
    QCOMPARE(firstLine(pages.at(4)), QStringLiteral("Juniors"));
    QCOMPARE(firstLine(pages.at(5)), QStringLiteral("Elite"));

    // A rider may stand on either page of the overall table, so both are searched as one text.
    const QString overall = pages.at(0) + pages.at(1);
    for (const RaceRider &rider : list.riders()) {
        QVERIFY2(overall.contains(rider.name), qPrintable(rider.name));
        // Category pages follow the order of categories(): index 0, Open, is page index 2 and
        // index 3, Elite, is page index 5.
        const int page = 2 + results.categories().indexOf(rider.category);
        QVERIFY2(pages.at(page).contains(rider.name), qPrintable(rider.name));
    }
    QVERIFY(overall.contains("Unknown tag"));
    QVERIFY(overall.contains("E2-00-99-01"));
    // 3962.4 seconds: a time beyond an hour is shown with an hour field and one decimal.
    QVERIFY(overall.contains("1:06:02.4"));
    QVERIFY(overall.contains("+6 laps"));
    QVERIFY(overall.contains("suspect"));
}

void tst_RaceResultsPdfWriter::emptyRaceIsOnePage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("empty.pdf");
    RaceResultsPdfWriter writer;
    // Default-constructed results have no riders, yet the writer must still succeed and give one
    // page rather than none.
    QVERIFY2(writer.write(RaceResults(), path), qPrintable(writer.errorString()));
    QCOMPARE(writer.pageCount(), 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(pageObjects(file.readAll()), 1);
    if (!m_havePdfText)
        QSKIP("pdftotext (poppler-utils) is missing");
    const QStringList pages = pdfPages(path);
    QCOMPARE(pages.size(), 1);
    // Neither title nor race start was set: a general heading still appears, while the race start
    // label is left out instead of showing an invalid date.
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
    // Catches a second place that would print the same text unescaped. This works because the
    // writer's own markup uses neither of these two bare tags; adding one there would break the
    // check.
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
    // 1 << 20 is 1,048,576 bytes. The old file is that large so that a PDF written over its
    // beginning would leave a tail of x characters for the check below to find.
    old.write(QByteArray(1 << 20, 'x'));
    // Closing flushes the old contents to disk and releases the file, which on Windows could
    // otherwise not be replaced.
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
    // The directory "missing" does not exist, and the writer has to report that rather than create
    // it.
    QVERIFY(!writer.write(RaceResults(), dir.filePath("missing/results.pdf")));
    QVERIFY(writer.errorString().contains("missing/results.pdf"));
    QCOMPARE(writer.pageCount(), 0);
    // Directories are listed as well as files, so creating "missing" on the way to the failure
    // would also be noticed.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

void tst_RaceResultsPdfWriter::splitColumnsWithACourse()
{
    // A point's name is the operator's text: it must not become markup.
    const QString hill = QStringLiteral("Hill <b>top</b>");
    // Declared before the writer, so the course whose address the writer is given outlives it.
    const RaceResultsFixture::SplitCourse fixture(hill);
    QVERIFY(fixture.allTaken);
    const RaceResults results = fixture.results();
    // Made with the same function the results use, so this test checks where the split time
    // appears, not how it is formatted.
    const QString splitTime = RaceResults::formatTime(40000);

    RaceResultsPdfWriter writer;
    // Without a course the same results show no split column, so the column seen below comes from
    // setCourse.
    QVERIFY(!writer.html(results).contains("Hill"));
    writer.setCourse(&fixture.course);
    const QString html = writer.html(results);
    // The two header cells are matched as one string, which also fixes the place of the split
    // column directly before Flags.
    QVERIFY2(html.contains(QStringLiteral("<th align=\"right\">Hill &lt;b&gt;top&lt;/b&gt;</th><th align=\"left\">Flags</th>")),
             qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("<td align=\"right\">%1</td>").arg(splitTime)));
    // One cell per split point in every row, empty where the rider was not seen.
    QCOMPARE(html.count(QStringLiteral("<tr>")), 2);
    // Two rows of 11 cells make 22. "<td" is left open to match cells with attributes such as
    // align, while "<tr>" above counts just the rows opened without attributes.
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
    // The page shows the tags as literal characters. Had the name been taken as markup, the tags
    // would be gone and "top" merely bold.
    QVERIFY2(pages.first().contains(hill), qPrintable(pages.first()));
    QVERIFY2(pages.first().contains(splitTime), qPrintable(pages.first()));
}

// Drawing text in Qt needs fonts and so a GUI application, which this macro sets up when the gui
// module is linked. The test class is declared in a .cpp file, so its moc output must be included
// at the end.
QTEST_MAIN(tst_RaceResultsPdfWriter)
#include "tst_raceresultspdfwriter.moc"
