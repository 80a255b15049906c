#include "raceresultsfixture.h"
#include "raceresultshtmlwriter.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

namespace {

RaceRiderLaps rider(const QString &bib, const QString &name, const QString &category, const QList<qint64> &passages)
{
    RaceRiderLaps laps;
    laps.key = bib;
    laps.rider.bib = bib;
    laps.rider.name = name;
    laps.rider.category = category;
    for (qint64 at : passages) {
        RacePassage passage;
        passage.id = laps.passages.size() + 1;
        passage.atMs = at;
        laps.passages.append(passage);
    }
    return laps;
}

const QString Hostile = QStringLiteral("<script>alert(\"x\")</script><img src=x onerror='y'>&amp;");
const QString HostileEscaped = QStringLiteral(
    "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&lt;img src=x onerror=&#39;y&#39;&gt;&amp;amp;");

// The part of the page from one section's start to the next one's.
QString section(const QString &html, const QString &id)
{
    const int from = html.indexOf(QStringLiteral("<section class=\"%1\"").arg(id == "overall" ? id : "category")
                                  + QStringLiteral(" id=\"%1\"").arg(id));
    if (from < 0)
        return QString();
    const int to = html.indexOf(QStringLiteral("</section>"), from);
    return html.mid(from, to - from);
}

} // namespace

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
};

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
        const RaceResultsFixture::SplitCourse fixture(Hostile);
        QVERIFY(fixture.allTaken);
        writer.setCourse(&fixture.course);
        html = writer.html(fixture.results());
    } else {
        if (field == "title")
            writer.setTitle(Hostile);
        const RaceRiderLaps hostile = rider(field == "bib" ? Hostile : QStringLiteral("7"),
                                            field == "name" ? Hostile : QStringLiteral("Anna"),
                                            field == "category" ? Hostile : QStringLiteral("Elite"), {0, 60000});
        html = writer.html(RaceResults({hostile, rider("8", "Bert", "Elite", {0, 61000})}, 0));
    }
    QVERIFY2(html.contains(HostileEscaped), qPrintable(html));
    QVERIFY2(!html.contains(QStringLiteral("<script")), qPrintable(html));
    QVERIFY2(!html.contains(QStringLiteral("<img")), qPrintable(html));
    // The rows keep their cells: nothing from outside closed one.
    const int rows = html.count(QStringLiteral("<tr"));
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
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(RaceResultsFixture::raceStartMs());
    writer.setRaceStart(start);
    const QString html = writer.html(results);

    QVERIFY(html.contains(QStringLiteral("<title>Results</title>")));
    QVERIFY(html.contains(QStringLiteral("<h1>Results</h1>")));
    QVERIFY(html.contains(
        QStringLiteral("Race start: %1").arg(start.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))));

    const QString overall = section(html, "overall");
    QCOMPARE(overall.count(QStringLiteral("<tr")), results.overall().size() + 1);
    for (const RaceResultRow &row : results.overall()) {
        if (row.unknown)
            QVERIFY(overall.contains(QStringLiteral("<td class=\"name\">Unknown tag E2-00-99-01</td>")));
        else
            QVERIFY2(overall.contains(QStringLiteral("<td class=\"name\">%1</td>").arg(RaceResultsHtmlWriter::escaped(row.name))),
                     qPrintable(row.name));
    }
    const QStringList categories = results.categories();
    QVERIFY(categories.size() > 1);
    int at = html.indexOf(QStringLiteral("<section class=\"overall\""));
    for (int c = 0; c < categories.size(); ++c) {
        const QString id = QStringLiteral("category-%1").arg(c + 1);
        const QString table = section(html, id);
        QVERIFY2(table.contains(QStringLiteral("<h2>%1</h2>").arg(RaceResultsHtmlWriter::escaped(categories.at(c)))),
                 qPrintable(categories.at(c)));
        // In the order the categories came, each linked from the top.
        const int here = html.indexOf(QStringLiteral("id=\"%1\"").arg(id));
        QVERIFY(here > at);
        at = here;
        QVERIFY(html.contains(QStringLiteral("<a href=\"#%1\">").arg(id)));
        const QVector<RaceResultRow> rows = results.category(categories.at(c));
        QCOMPARE(table.count(QStringLiteral("<tr")), rows.size() + 1);
        int rowAt = 0;
        for (const RaceResultRow &row : rows) {
            const int found = table.indexOf(
                QStringLiteral("<td class=\"name\">%1</td>").arg(RaceResultsHtmlWriter::escaped(row.name)), rowAt);
            QVERIFY2(found > rowAt, qPrintable(row.name));
            rowAt = found;
        }
    }
    QCOMPARE(html.count(QStringLiteral("<section class=\"category\"")), categories.size());
}

void tst_RaceResultsHtmlWriter::emptyRace()
{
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
    writer.setCourse(&fixture.course);
    writer.setRaceStart(QDateTime::fromMSecsSinceEpoch(0));
    const QString html = writer.html(RaceResults({rider("1", "Anna", "Elite", {0, 60000})}, 0));
    QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    QVERIFY(html.contains(QStringLiteral("<meta charset=\"utf-8\">")));
    // Nothing that runs or loads: no script, no link to a style, image or font.
    for (const char *outside : {"<script", " src=", "url(", "@import", "http:", "https:", "<link rel=\"stylesheet\""})
        QVERIFY2(!html.contains(QLatin1String(outside), Qt::CaseInsensitive), outside);
    QVERIFY(html.contains(QStringLiteral("<style>")));
    QVERIFY(html.contains(QStringLiteral("Content-Security-Policy\" content=\"default-src 'none'")));
    // Printed: the head of a table on each of its pages, a page per category.
    const int print = html.indexOf(QStringLiteral("@media print"));
    QVERIFY(print > 0);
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
    old.write(QByteArray(100000, 'x'));
    old.close();

    const RaceResults results({rider("1", QString::fromUtf8("J\xC3\xA4ger"), "Elite", {0, 60000})}, 0);
    RaceResultsHtmlWriter writer;
    QVERIFY2(writer.write(results, path), qPrintable(writer.errorString()));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), writer.html(results).toUtf8());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"results.html"});
}

void tst_RaceResultsHtmlWriter::writeFailureNamesThePath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RaceResultsHtmlWriter writer;
    const QString path = dir.filePath("missing/results.html");
    QVERIFY(!writer.write(RaceResults(), path));
    QVERIFY2(writer.errorString().startsWith(path + ": "), qPrintable(writer.errorString()));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

void tst_RaceResultsHtmlWriter::browserShowsRidersAndCategories()
{
    QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        chromium = QStandardPaths::findExecutable(QStringLiteral("chromium-browser"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed");

    const QString markup = QStringLiteral("<b>Tom</b> & \"Jerry\"");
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath("home"));
    browser.setProcessEnvironment(env);
    browser.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                             QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
                             QStringLiteral("--user-data-dir=%1").arg(dir.filePath("profile")),
                             QStringLiteral("--dump-dom"), QUrl::fromLocalFile(path).toString()});
    QVERIFY2(browser.waitForFinished(120000), "chromium did not finish within two minutes");
    QCOMPARE(browser.exitCode(), 0);
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    QVERIFY2(dom.contains(QStringLiteral("<h2>Overall</h2>")), qPrintable(dom));

    // Every rider in the overall table and in its category's; the names read
    // as text, so no element came of them.
    QCOMPARE(dom.count(QStringLiteral("<tr")), 1 + 4 + 1 + 2 + 1 + 2);
    for (const QString &name : {QStringLiteral("Anna Adler"), QStringLiteral("Carl Cord"),
                                QStringLiteral("&lt;b&gt;Tom&lt;/b&gt; &amp; \"Jerry\"")})
        QVERIFY2(dom.count(QStringLiteral("<td class=\"name\">%1</td>").arg(name)) == 2, qPrintable(name));
    QVERIFY2(!dom.contains(QStringLiteral("<b>")), qPrintable(dom));
    QVERIFY2(!dom.contains(QStringLiteral("<img")), qPrintable(dom));
    QVERIFY2(!dom.contains(QStringLiteral("<script")), qPrintable(dom));
    QVERIFY2(dom.contains(QStringLiteral("<h2>Elite</h2>")), qPrintable(dom));
    QVERIFY2(dom.contains(QStringLiteral("<h2>A&amp;B &lt;C&gt;</h2>")), qPrintable(dom));
    QVERIFY2(dom.indexOf(QStringLiteral("<h2>Elite</h2>")) < dom.indexOf(QStringLiteral("<h2>A&amp;B")),
             "the categories in the order they came");
}

QTEST_GUILESS_MAIN(tst_RaceResultsHtmlWriter)
#include "tst_raceresultshtmlwriter.moc"
