/*
 * Checks the page that RaceResultsHtmlWriter builds from race results, as a string, as a written
 * file and as a headless Chromium reads it. Riders, rows and race heads are made here or by the
 * shared fixture, and the page is searched for exact pieces of markup, often within one section
 * cut out by section(). The tests hold the page to three rules: text from outside appears only
 * escaped, the page loads nothing from elsewhere, and optional columns show up only when a row has
 * data for them. The last test goes from a Race through RaceResultsFile to the finished file.
 */
#include "raceresultsfixture.h"
#include "raceresultsfile.h"
#include "raceresultshtmlwriter.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

// Both types travel through QVariant as columns of test data, the row in raceDataShown and the
// info in headShowsTheRace.
Q_DECLARE_METATYPE(RaceResultRow)
Q_DECLARE_METATYPE(RaceResultsInfo)

namespace {

// Makes a rider whose key is the bib, with one passage per given time in milliseconds. An empty
// list gives a rider without any passage, who still belongs in the tables.
RaceRiderLaps rider(const QString &bib, const QString &name, const QString &category, const QList<qint64> &passages)
{
    RaceRiderLaps laps;
    laps.key = bib;
    laps.rider.bib = bib;
    laps.rider.name = name;
    laps.rider.category = category;
    for (qint64 at : passages) {
        RacePassage passage;
        // Taken before the append, so the ids run 1, 2, 3 in the order of the times.
        passage.id = laps.passages.size() + 1;
        passage.atMs = at;
        laps.passages.append(passage);
    }
    return laps;
}

// Holds a tag that would run, one that would load, both kinds of quotes and an entity. The entity
// shows whether the ampersand is escaped too: "&amp;" has to come out as "&amp;amp;", or the page
// would show a bare "&".
const QString Hostile = QStringLiteral("<script>alert(\"x\")</script><img src=x onerror='y'>&amp;");
const QString HostileEscaped = QStringLiteral(
    "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&lt;img src=x onerror=&#39;y&#39;&gt;&amp;amp;");

// The part of the page from one section's start to the next one's.
QString section(const QString &html, const QString &id)
{
    // The overall section has its id as its class, the others share the class "category". For
    // "category-1" this looks for a section of class "category" with the id "category-1".
    const int from = html.indexOf(QStringLiteral("<section class=\"%1\"").arg(id == "overall" ? id : "category")
                                  + QStringLiteral(" id=\"%1\"").arg(id));
    // An empty text makes every search for expected markup in a missing section fail.
    if (from < 0)
        return QString();
    // The cut ends at the first closing tag, which is the right one as long as sections are not
    // nested.
    const int to = html.indexOf(QStringLiteral("</section>"), from);
    return html.mid(from, to - from);
}

} // namespace

// QtTest runs the private slots, and a slot with a _data partner once per row of its table. Each
// test makes its own writer, so no title, start, course or info carries over.
class tst_RaceResultsHtmlWriter : public QObject
{
    Q_OBJECT

private slots:
    void everyTextIsEscaped_data();
    void everyTextIsEscaped();
    void everyRiderAndCategory();
    void emptyRace();
    void pageStandsAloneAndPrints();
    void writeReplacesTheFileWhole();
    void writeFailureNamesThePath();
    void browserShowsRidersAndCategories();
    void raceDataShown_data();
    void raceDataShown();
    void headShowsTheRace_data();
    void headShowsTheRace();
    void resultsFileHasTheRaceHead();
};

// Each row names one place where text from outside enters the page.
void tst_RaceResultsHtmlWriter::everyTextIsEscaped_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("name") << "name";
    QTest::newRow("bib") << "bib";
    QTest::newRow("category") << "category";
    QTest::newRow("title") << "title";
    QTest::newRow("split point") << "split";
}

void tst_RaceResultsHtmlWriter::everyTextIsEscaped()
{
    QFETCH(QString, field);
    RaceResultsHtmlWriter writer;
    QString html;
    if (field == "split") {
        // The name of a split point reaches the page through a course, so this case needs the
        // fixture's course and results. The writer gets a pointer to the course, so the page is
        // built while the fixture is still in scope.
        const RaceResultsFixture::SplitCourse fixture(Hostile);
        QVERIFY(fixture.allTaken);
        writer.setCourse(&fixture.course);
        html = writer.html(fixture.results());
    } else {
        if (field == "title")
            writer.setTitle(Hostile);
        // Only the chosen field gets the markup and the others stay plain, so a failure points to
        // one place.
        const RaceRiderLaps hostile = rider(field == "bib" ? Hostile : QStringLiteral("7"),
                                            field == "name" ? Hostile : QStringLiteral("Anna"),
                                            field == "category" ? Hostile : QStringLiteral("Elite"), {0, 60000});
        html = writer.html(RaceResults({hostile, rider("8", "Bert", "Elite", {0, 61000})}, 0));
    }
    // The escaped form has to be there in full. Looking only for missing tags would also pass if
    // the text had been dropped.
    QVERIFY2(html.contains(HostileEscaped), qPrintable(html));
    QVERIFY2(!html.contains(QStringLiteral("<script")), qPrintable(html));
    QVERIFY2(!html.contains(QStringLiteral("<img")), qPrintable(html));
    // The rows keep their cells: nothing from outside closed one.
    const int rows = html.count(QStringLiteral("<tr"));
    // Keeps the next comparison from passing with 0 on both sides.
    QVERIFY(rows > 0);
    QCOMPARE(html.count(QStringLiteral("</tr>")), rows);
    QCOMPARE(html.count(QStringLiteral("<td")), html.count(QStringLiteral("</td>")));
}

void tst_RaceResultsHtmlWriter::everyRiderAndCategory()
{
    StartList list;
    QVERIFY2(list.load(QFINDTESTDATA("data/startlist50.csv")), qPrintable(list.errorString()));
    const RaceResults results(RaceResultsFixture::race(list), RaceResultsFixture::raceStartMs());
    RaceResultsHtmlWriter writer;
    // The page shows local time, and the expected text below is made from the same moment in local
    // time, so the test holds in any time zone.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(RaceResultsFixture::raceStartMs());
    writer.setRaceStart(start);
    const QString html = writer.html(results);

    // With no title set, "Results" stands in both the title and the heading.
    QVERIFY(html.contains(QStringLiteral("<title>Results</title>")));
    QVERIFY(html.contains(QStringLiteral("<h1>Results</h1>")));
    QVERIFY(html.contains(
        QStringLiteral("Race start: %1").arg(start.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))));

    const QString overall = section(html, "overall");
    // One row per rider plus the row of the head.
    QCOMPARE(overall.count(QStringLiteral("<tr")), results.overall().size() + 1);
    for (const RaceResultRow &row : results.overall()) {
        // A tag that belongs to no rider has no name to show, so its row names the tag instead.
        if (row.unknown)
            QVERIFY(overall.contains(QStringLiteral("<td class=\"name\">Unknown tag E2-00-99-01</td>")));
        else
            QVERIFY2(overall.contains(QStringLiteral("<td class=\"name\">%1</td>").arg(RaceResultsHtmlWriter::escaped(row.name))),
                     qPrintable(row.name));
    }
    const QStringList categories = results.categories();
    QVERIFY(categories.size() > 1);
    // Starting from the overall section makes the loop also prove that the first category comes
    // after it.
    int at = html.indexOf(QStringLiteral("<section class=\"overall\""));
    for (int c = 0; c < categories.size(); ++c) {
        // The ids count from 1, so the category at index 0 is "category-1".
        const QString id = QStringLiteral("category-%1").arg(c + 1);
        const QString table = section(html, id);
        QVERIFY2(table.contains(QStringLiteral("<h2>%1</h2>").arg(RaceResultsHtmlWriter::escaped(categories.at(c)))),
                 qPrintable(categories.at(c)));
        // In the order the categories came, each linked from the top.
        const int here = html.indexOf(QStringLiteral("id=\"%1\"").arg(id));
        // The search includes the closing quote, so "category-1" is not found in "category-10".
        QVERIFY(here > at);
        at = here;
        QVERIFY(html.contains(QStringLiteral("<a href=\"#%1\">").arg(id)));
        const QVector<RaceResultRow> rows = results.category(categories.at(c));
        QCOMPARE(table.count(QStringLiteral("<tr")), rows.size() + 1);
        // Moves down the table to prove the order of the rows, not just that they are there. The
        // search starts at the last hit, so two neighbours of the same name would find the same
        // cell again and fail; the start list must not have such a pair within a category.
        int rowAt = 0;
        for (const RaceResultRow &row : rows) {
            const int found = table.indexOf(
                QStringLiteral("<td class=\"name\">%1</td>").arg(RaceResultsHtmlWriter::escaped(row.name)), rowAt);
            QVERIFY2(found > rowAt, qPrintable(row.name));
            rowAt = found;
        }
    }
    // Rules out sections beyond the categories checked above.
    QCOMPARE(html.count(QStringLiteral("<section class=\"category\"")), categories.size());
}

void tst_RaceResultsHtmlWriter::emptyRace()
{
    // With no riders a sentence takes the place of the table, and no category sections are made.
    const QString html = RaceResultsHtmlWriter().html(RaceResults());
    QVERIFY(section(html, "overall").contains(QStringLiteral("No results.")));
    QVERIFY(!html.contains(QStringLiteral("<table")));
    QVERIFY(!html.contains(QStringLiteral("<section class=\"category\"")));
    // No start known, none shown.
    QVERIFY(!html.contains(QStringLiteral("Race start")));
}

void tst_RaceResultsHtmlWriter::pageStandsAloneAndPrints()
{
    const RaceResultsFixture::SplitCourse fixture;
    RaceResultsHtmlWriter writer;
    // The course is set so that the searches below also cover a page made with split points.
    writer.setCourse(&fixture.course);
    writer.setRaceStart(QDateTime::fromMSecsSinceEpoch(0));
    const QString html = writer.html(RaceResults({rider("1", "Anna", "Elite", {0, 60000})}, 0));
    QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    QVERIFY(html.contains(QStringLiteral("<meta charset=\"utf-8\">")));
    // Nothing that runs or loads: no script, no link to a style, image or font.
    for (const char *outside : {"<script", " src=", "url(", "@import", "http:", "https:", "<link rel=\"stylesheet\""})
        QVERIFY2(!html.contains(QLatin1String(outside), Qt::CaseInsensitive), outside);
    QVERIFY(html.contains(QStringLiteral("<style>")));
    // This policy tells the browser to load nothing that is not allowed explicitly. The text ends
    // before the closing quote of the attribute, so further directives may follow.
    QVERIFY(html.contains(QStringLiteral("Content-Security-Policy\" content=\"default-src 'none'")));
    // Printed: the head of a table on each of its pages, a page per category.
    const int print = html.indexOf(QStringLiteral("@media print"));
    QVERIFY(print > 0);
    // Runs from the print rules to the end of the page, so the rules found in it come after the
    // start of the print block and not from the screen styles before it.
    const QString printStyle = html.mid(print);
    QVERIFY(printStyle.contains(QStringLiteral("thead { display: table-header-group; }")));
    QVERIFY(printStyle.contains(QStringLiteral("section.category { break-before: page;")));
    QVERIFY(html.contains(QStringLiteral("<thead>")));
}

void tst_RaceResultsHtmlWriter::writeReplacesTheFileWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.html");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Much longer than the new page, so a rest of the old content would show below.
    old.write(QByteArray(100000, 'x'));
    old.close();

    const RaceResults results({rider("1", QString::fromUtf8("J\xC3\xA4ger"), "Elite", {0, 60000})}, 0);
    RaceResultsHtmlWriter writer;
    QVERIFY2(writer.write(results, path), qPrintable(writer.errorString()));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Builds the page a second time, which only matches if html() gives the same text on each
    // call. A time of writing in the page would break this.
    QCOMPARE(written.readAll(), writer.html(results).toUtf8());
    // Lists directories too, so nothing temporary of either kind may be left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"results.html"});
}

void tst_RaceResultsHtmlWriter::writeFailureNamesThePath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RaceResultsHtmlWriter writer;
    const QString path = dir.filePath("missing/results.html");
    QVERIFY(!writer.write(RaceResults(), path));
    // The message starts with the full path, then a colon and the reason.
    QVERIFY2(writer.errorString().startsWith(path + ": "), qPrintable(writer.errorString()));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

void tst_RaceResultsHtmlWriter::browserShowsRidersAndCategories()
{
    // The program goes by either name depending on the system. Without it the test is skipped, not
    // failed.
    QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        chromium = QStandardPaths::findExecutable(QStringLiteral("chromium-browser"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed");

    const QString markup = QStringLiteral("<b>Tom</b> & \"Jerry\"");
    // Two categories of two riders each, with Elite first because its rider comes first. The last
    // rider has no passage but still gets a row. That makes 11 rows in all: a head and 4 riders in
    // the overall table, then a head and 2 riders in each category.
    const QVector<RaceRiderLaps> riders = {
        rider("1", "Anna Adler", "Elite", {0, 60000, 120000}),
        rider("2", markup, "A&B <C>", {0, 61000}),
        rider("3", "Carl Cord", "Elite", {0, 62000}),
        rider("4", Hostile, "A&B <C>", {}),
    };
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.html");
    RaceResultsHtmlWriter writer;
    writer.setRaceStart(QDateTime::fromMSecsSinceEpoch(0));
    QVERIFY2(writer.write(RaceResults(riders, 0), path), qPrintable(writer.errorString()));

    // A profile and a home of its own, so that nothing of the user's is read
    // or written.
    QProcess browser;
    // Starts from the system's environment, so that only the home differs, and has to be set
    // before the browser starts.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath("home"));
    browser.setProcessEnvironment(env);
    // The page is opened from disk, parsed, and its document printed to standard output as markup,
    // which is what the checks below read.
    browser.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                             QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
                             QStringLiteral("--user-data-dir=%1").arg(dir.filePath("profile")),
                             QStringLiteral("--dump-dom"), QUrl::fromLocalFile(path).toString()});
    QVERIFY2(browser.waitForFinished(120000), "chromium did not finish within two minutes");
    QCOMPARE(browser.exitCode(), 0);
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    // Comes first so that a page that did not load fails with its whole output rather than with a
    // wrong count.
    QVERIFY2(dom.contains(QStringLiteral("<h2>Overall</h2>")), qPrintable(dom));

    // Every rider in the overall table and in its category's; the names read
    // as text, so no element came of them.
    QCOMPARE(dom.count(QStringLiteral("<tr")), 1 + 4 + 1 + 2 + 1 + 2);
    // The browser writes its own markup from the parsed text, where quotes need no escaping: what
    // the page holds as &quot; comes back as a plain quote. Each name has to appear twice, once
    // overall and once in its category.
    for (const QString &name : {QStringLiteral("Anna Adler"), QStringLiteral("Carl Cord"),
                                QStringLiteral("&lt;b&gt;Tom&lt;/b&gt; &amp; \"Jerry\"")})
        QVERIFY2(dom.count(QStringLiteral("<td class=\"name\">%1</td>").arg(name)) == 2, qPrintable(name));
    QVERIFY2(!dom.contains(QStringLiteral("<b>")), qPrintable(dom));
    QVERIFY2(!dom.contains(QStringLiteral("<img")), qPrintable(dom));
    QVERIFY2(!dom.contains(QStringLiteral("<script")), qPrintable(dom));
    QVERIFY2(dom.contains(QStringLiteral("<h2>Elite</h2>")), qPrintable(dom));
    QVERIFY2(dom.contains(QStringLiteral("<h2>A&amp;B &lt;C&gt;</h2>")), qPrintable(dom));
    // Both headings were found just above, so neither position is -1 here.
    QVERIFY2(dom.indexOf(QStringLiteral("<h2>Elite</h2>")) < dom.indexOf(QStringLiteral("<h2>A&amp;B")),
             "the categories in the order they came");
}

// The slots defined after this line run as well, since they are declared in the class.
QTEST_GUILESS_MAIN(tst_RaceResultsHtmlWriter)
#include "tst_raceresultshtmlwriter.moc"

void tst_RaceResultsHtmlWriter::raceDataShown_data()
{
    // "shown" lists markup the page must have for the row, "absent" markup it must not have
    // anywhere.
    QTest::addColumn<RaceResultRow>("row");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("absent");

    // The tags are left open so that they match whatever attributes follow the class.
    const QStringList extraHeads = {"<th class=\"wave\"", "<th class=\"total net\"", "<th class=\"notes\""};
    const RaceResultRow plain = RaceResultsFixture::row(1, "1", "W");
    QTest::newRow("none") << plain << QStringList{"<tr><td class=\"rank\">1</td>"} << extraHeads;

    RaceResultRow dnf = plain;
    // With no rank, the status takes the rank's cell and, in lower case, becomes a class of the
    // row.
    dnf.rank = 0;
    dnf.status = RaceRiderLaps::NotFinished;
    dnf.statusReason = "crash <lap 2>";
    QTest::newRow("DNF") << dnf
                         << QStringList{"<tr class=\"dnf\"><td class=\"rank\">DNF</td>",
                                        "<th class=\"notes\" scope=\"col\">Notes</th>",
                                        "<td class=\"notes\">DNF: crash &lt;lap 2&gt;</td>"}
                         << QStringList{"<th class=\"wave\"", "<th class=\"total net\""};
    RaceResultRow dns = plain;
    dns.rank = 0;
    dns.status = RaceRiderLaps::NotStarted;
    // Two states at once: both become classes of the row, "unknown" first. The status has no
    // reason, so the note stays empty and there is no "DNS:" with nothing after it.
    dns.unknown = true;
    QTest::newRow("unknown DNS without a reason")
        << dns << QStringList{"<tr class=\"unknown dns\"><td class=\"rank\">DNS</td>", "<td class=\"notes\"></td>"}
        << QStringList{"DNS:"};

    RaceResultRow penalty = plain;
    // 30000 ms reads as "+0:30.0", with the reasons joined in brackets.
    penalty.penaltyMs = 30000;
    penalty.penaltyReasons = QStringList{"cut the course", "jumped the start"};
    QTest::newRow("penalty") << penalty
                             << QStringList{"<td class=\"notes\">+0:30.0 penalty (cut the course; jumped the start)</td>"}
                             << QStringList{"<th class=\"wave\""};
    RaceResultRow bonus = plain;
    // A negative penalty reads as a bonus with a minus, and without reasons the brackets are left
    // out.
    bonus.penaltyMs = -10000;
    QTest::newRow("bonus") << bonus << QStringList{"<td class=\"notes\">-0:10.0 bonus</td>"} << QStringList();

    RaceResultRow net = plain;
    // 61000 ms reads as 1:01.0. It stands beside the total of 3:01.0 from the fixture's row and
    // does not replace it.
    net.netMs = 61000;
    QTest::newRow("net time") << net
                              << QStringList{"<th class=\"total net\" scope=\"col\">Net</th>",
                                             "<td class=\"total\">3:01.0</td><td class=\"total net\">1:01.0</td>"}
                              << QStringList{"<th class=\"notes\""};
    RaceResultRow wave = plain;
    // The wave comes right after the category, and its name is escaped like other text from
    // outside.
    wave.wave = "<Elite>";
    QTest::newRow("wave") << wave
                          << QStringList{"<th class=\"category\" scope=\"col\">Category</th><th class=\"wave\" "
                                         "scope=\"col\">Wave</th>",
                                         "<td class=\"wave\">&lt;Elite&gt;</td>"}
                          << QStringList{"<th class=\"total net\""};

    RaceResultRow byHand = plain;
    // These two are flags, shown in the cell that is there already and as classes of the row, so
    // no column is added.
    byHand.manual = true;
    byHand.corrected = true;
    QTest::newRow("manual and corrected")
        << byHand << QStringList{"<tr class=\"manual corrected\">", "<td class=\"flags\">manual corrected</td>"}
        << extraHeads;
}

void tst_RaceResultsHtmlWriter::raceDataShown()
{
    QFETCH(RaceResultRow, row);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);

    // The second rider has none of the data, which shows whether a row without it still gets its
    // cells.
    const QString html = RaceResultsHtmlWriter().html(RaceResultsFixture::withPlainRider(row));
    for (const QString &text : shown) {
        QVERIFY2(section(html, "overall").contains(text), qPrintable(text));
        // The category's table has the columns the overall one has.
        if (text.startsWith("<th") && !text.contains("Category"))
            QVERIFY2(section(html, "category-1").contains(text), qPrintable(text));
    }
    for (const QString &text : absent)
        QVERIFY2(!html.contains(text), qPrintable(text));
    // Every row as wide as the head.
    const QString overall = section(html, "overall");
    // Two riders, so two cells for each head cell. The space in "<th " keeps "<thead>" out of the
    // count.
    QCOMPARE(overall.count("<td "), 2 * overall.count("<th "));
}

void tst_RaceResultsHtmlWriter::headShowsTheRace_data()
{
    QTest::addColumn<RaceResultsInfo>("info");
    QTest::addColumn<QStringList>("lines");

    // Made from local date and time, so the page shows 10:00:00 in any time zone.
    const qint64 gun = QDateTime({2026, 6, 13}, {10, 0, 0}).toMSecsSinceEpoch();
    RaceResultsInfo laps;
    laps.title = "Kriterium <Nord>";
    laps.organiser = "RV Musterstadt & Freunde";
    laps.gunMs = gun;
    // A length in laps takes the second argument, 12, and the duration stays 0.
    laps.lengthText = RaceResultsInfo::lengthTextOf(RaceSettings::Laps, 12, 0, RaceSettings::EachAfterTime);
    QTest::newRow("title, organiser, gun, laps")
        << laps
        << QStringList{"<h1>Kriterium &lt;Nord&gt;</h1>", "<title>Kriterium &lt;Nord&gt;</title>",
                       "<p class=\"start\">RV Musterstadt &amp; Freunde</p>",
                       "<p class=\"start\">Race start: 13.06.2026 10:00:00</p>",
                       "<p class=\"start\">Length: 12 laps</p>"};

    RaceResultsInfo waves;
    waves.gunMs = gun;
    // Elite starts 5 * 60000 ms after the gun, at 10:05:00, and has no length of its own, so no
    // brackets follow it. Hobby's -1 stands for not started, and its own length of one lap is
    // given in the singular.
    waves.waves = {{"Elite", gun + 5 * 60000, QString()},
                   {"Hobby", -1, RaceResultsInfo::lengthTextOf(RaceSettings::Laps, 1, 0, RaceSettings::EachAfterTime)}};
    waves.lengthText =
        RaceResultsInfo::lengthTextOf(RaceSettings::Duration, 0, 20 * 60000, RaceSettings::LeaderAfterTime);
    QTest::newRow("waves and a time, no title of its own")
        << waves
        << QStringList{"<h1>Results</h1>", "<p class=\"start\">Waves: Elite 10:05:00, Hobby not started (1 lap)</p>",
                       "<p class=\"start\">Length: 20 min, then the leader&#39;s next lap</p>"};

    RaceResultsInfo notStarted;
    notStarted.lengthText =
        RaceResultsInfo::lengthTextOf(RaceSettings::Duration, 0, 90 * 60000, RaceSettings::EachAfterTime);
    QTest::newRow("not started") << notStarted
                                 << QStringList{"<p class=\"start\">Length: 1 h 30 min, each rider&#39;s next lap</p>"};
}

void tst_RaceResultsHtmlWriter::headShowsTheRace()
{
    QFETCH(RaceResultsInfo, info);
    QFETCH(QStringList, lines);

    RaceResultsHtmlWriter writer;
    // The info's start stands for the race's.
    writer.setRaceStart(QDateTime::fromMSecsSinceEpoch(0));
    // An info replaces the start set above. When it has no gun time, the page must show no start
    // at all rather than fall back on the other one.
    writer.setInfo(info);
    const QString html = writer.html(RaceResultsFixture::tables({RaceResultsFixture::row(1, "1")}));
    const QString head = html.mid(html.indexOf("<header"), html.indexOf("</header>") - html.indexOf("<header"));
    // Searched in the whole page, as the title lies outside the header.
    for (const QString &line : lines)
        QVERIFY2(html.contains(line), qPrintable(line));
    // Catches a line too many in the head, which the search for single lines would miss.
    QCOMPARE(head.count("<p class=\"start\">"), info.lines().size());
    QCOMPARE(html.contains("Race start:"), info.gunMs >= 0);
}

void tst_RaceResultsHtmlWriter::resultsFileHasTheRaceHead()
{
    Race race;
    RaceSettings settings;
    settings.length = RaceSettings::Laps;
    settings.laps = 12;
    // The settings go in before the start, so the race runs with its 12 laps from the beginning.
    QVERIFY(race.setSettings(settings));
    const qint64 gun = QDateTime({2026, 6, 13}, {9, 30, 0}).toMSecsSinceEpoch();
    QVERIFY(race.start(gun));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.html");
    QString error;
    // The title and the organiser are handed over here, while the start and the length on the page
    // have to come from the race itself.
    QVERIFY2(RaceResultsFile::write(race, path, &error, nullptr, "Stadtrennen", "RV Musterstadt"), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    for (const char *line : {"<h1>Stadtrennen</h1>", "<p class=\"start\">RV Musterstadt</p>",
                             "<p class=\"start\">Race start: 13.06.2026 09:30:00</p>",
                             "<p class=\"start\">Length: 12 laps</p>"})
        QVERIFY2(html.contains(QLatin1String(line)), line);
}
