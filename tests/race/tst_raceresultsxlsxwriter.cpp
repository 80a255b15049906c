/*
 * Writes results as Excel workbooks and reads them back through a small reader of its own, so the
 * checks rest on the file and not on the writer's state. A test passes its results to written()
 * and gives the path to Workbook, which unpacks the zip and maps cell references to texts for
 * comparison with fixed values or with the CSV of the same results. A Workbook's error must be
 * checked before its cells, which may be incomplete after a failed read. Without a tool to unpack
 * the zip, initTestCase() skips the tests. They share one directory and a file counter, which
 * gives each workbook from written() its own name.
 */
#include "raceresultscsvwriter.h"
#include "raceresultsfile.h"
#include "raceresultsfixture.h"
#include "raceresultsxlsxwriter.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QtTest>

// Both types are used as columns of test data, which Qt's meta-type system has to know.
Q_DECLARE_METATYPE(QVector<RaceRiderLaps>)
Q_DECLARE_METATYPE(RaceResultTables)

namespace {

// Builds a rider whose bib is also the key. The passages are times in milliseconds, counted from a
// start of 0 in these tests, so {0, 60000, 125000} means two laps, of 60 and 65 seconds.
RaceRiderLaps rider(const QString &bib, const QString &name, const QString &category, const QList<qint64> &passages)
{
    RaceRiderLaps laps;
    laps.key = bib;
    laps.rider.bib = bib;
    laps.rider.name = name;
    laps.rider.category = category;
    for (qint64 at : passages) {
        RacePassage passage;
        // Counts from 1 within this rider, because the size is read before the passage is
        // appended. Riders built here therefore share ids among themselves.
        passage.id = laps.passages.size() + 1;
        passage.atMs = at;
        laps.passages.append(passage);
    }
    return laps;
}

// One entry of a zip file, by the unzip tool or else by Python's zipfile.
QByteArray zipEntry(const QString &zip, const QString &entry, QString *error)
{
    QProcess process;
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!unzip.isEmpty()) {
        // With -p, unzip sends just the entry's bytes to standard output, as the Python line below
        // does, so the caller can parse the result without cleaning it.
        process.start(unzip, {QStringLiteral("-p"), zip, entry});
    } else if (!python.isEmpty()) {
        process.start(python, {QStringLiteral("-c"),
                               QStringLiteral("import sys, zipfile\n"
                                              "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))"),
                               zip, entry});
    } else {
        *error = QStringLiteral("neither unzip nor python3 is installed");
        return QByteArray();
    }
    // Covers a tool that does not start or takes over a minute, one that crashes, and one that
    // reports failure, for example because the entry is not in the zip. In these cases the result
    // is empty and the error says why.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 from %2: %3").arg(entry, zip, QString::fromLocal8Bit(process.readAllStandardError()));
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

// Has to ask for the same tools as zipEntry(); otherwise the tests would be skipped without need,
// or run and fail for lack of a tool.
bool haveUnzipper()
{
    return !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty()
           || !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
}

// Excel's escape of a character in a string: _xHHHH_.
QString decoded(const QString &text)
{
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    int at = 0;
    auto it = escape.globalMatch(text);
    // Copies the text between two escapes as it is and puts the character in place of the escape.
    // A literal _x0041_ is stored as _x005F_x0041_: the first seven characters become an
    // underscore, the search goes on behind them, and the x0041_ that is left no longer matches.
    // The result is _x0041_ and not A.
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        out += QChar(m.captured(1).toUShort(nullptr, 16));
        at = m.capturedEnd();
    }
    return out + text.mid(at);
}

struct ReadCell
{
    QString text;
    // Set for a cell whose value stands in the sheet itself and not in the shared strings.
    bool number = false;
};

// A workbook as a spreadsheet would read it: the sheets by name and each
// sheet's cells by reference ("C2").
struct Workbook
{
    // The three containers run in parallel: index s is the same sheet in each, and sheet() turns a
    // name into that index.
    QStringList sheets;
    QVector<QMap<QString, ReadCell>> cells;
    QVector<QByteArray> sheetXml;
    QString error;

    explicit Workbook(const QString &path)
    {
        // After a failure the reader gets no bytes, its loop ends at once and no sheet is listed.
        // The error is looked at after the loop.
        QXmlStreamReader book(zipEntry(path, QStringLiteral("xl/workbook.xml"), &error));
        while (!book.atEnd()) {
            book.readNext();
            if (book.isStartElement() && book.name() == QLatin1String("sheet"))
                sheets << book.attributes().value(QLatin1String("name")).toString();
        }
        if (!error.isEmpty())
            return;
        QStringList strings;
        const QByteArray shared = zipEntry(path, QStringLiteral("xl/sharedStrings.xml"), &error);
        // A workbook without text has no shared strings.
        error.clear();
        QXmlStreamReader sst(shared);
        QString current;
        while (!sst.atEnd()) {
            sst.readNext();
            // An si element is one shared string and may hold its text in several t parts, which
            // are joined until the element closes. The escapes are decoded afterwards on the
            // joined text. Cells refer to a string by its position, so each si has to add exactly
            // one entry, even an empty one.
            if (sst.isStartElement() && sst.name() == QLatin1String("si"))
                current.clear();
            else if (sst.isStartElement() && sst.name() == QLatin1String("t"))
                current += sst.readElementText();
            else if (sst.isEndElement() && sst.name() == QLatin1String("si"))
                strings << decoded(current);
        }
        // The library names the sheets' parts in the order they were added.
        for (int s = 0; s < sheets.size(); ++s) {
            // Parts are numbered from 1 while the list counts from 0, so sheet 0 is read from
            // sheet1.xml.
            const QByteArray xml = zipEntry(path, QStringLiteral("xl/worksheets/sheet%1.xml").arg(s + 1), &error);
            if (!error.isEmpty())
                return;
            sheetXml << xml;
            QMap<QString, ReadCell> sheet;
            QXmlStreamReader reader(xml);
            QString ref;
            bool isString = false;
            while (!reader.atEnd()) {
                reader.readNext();
                if (reader.isStartElement() && reader.name() == QLatin1String("c")) {
                    ref = reader.attributes().value(QLatin1String("r")).toString();
                    // The type s says that the value is an index into the shared strings. Any
                    // other cell is taken as a number with its text as stored.
                    isString = reader.attributes().value(QLatin1String("t")) == QLatin1String("s");
                } else if (reader.isStartElement() && reader.name() == QLatin1String("v")) {
                    // A cell enters the map when its value is read. One that has a style but no
                    // value is therefore absent, as an empty cell should be for the tests that ask
                    // with contains().
                    const QString v = reader.readElementText();
                    ReadCell cell;
                    cell.number = !isString;
                    cell.text = isString ? strings.value(v.toInt()) : v;
                    sheet.insert(ref, cell);
                }
            }
            cells << sheet;
        }
    }

    // Compares names with case, so Overall and overall (2) stay apart. Gives -1 for a sheet that
    // does not exist, which has to be checked before it is used as an index.
    int sheet(const QString &name) const { return sheets.indexOf(name); }
    // The texts of a row from column A on, as many as the header has.
    QStringList row(int sheet, int r) const
    {
        QStringList texts;
        // The width comes from the header and not from the row, so an empty cell keeps its place
        // as an empty text and the list can be compared with a CSV line. Rows count from 1 as in a
        // spreadsheet, with the header in row 1.
        const int columns = headerColumns(sheet);
        for (int c = 0; c < columns; ++c)
            texts << cells.at(sheet).value(QStringLiteral("%1%2").arg(QChar('A' + c)).arg(r)).text;
        return texts;
    }
    int headerColumns(int sheet) const
    {
        // Walks along row 1 until a cell is missing, so a gap in the header would end the count
        // early. The column is a single letter, which limits the reader to A through Z.
        int c = 0;
        while (cells.at(sheet).contains(QStringLiteral("%1%2").arg(QChar('A' + c)).arg(1)))
            ++c;
        return c;
    }
    int rowCount(int sheet) const
    {
        // Takes the highest row number that has a cell: C12 without its first character is 12.
        // This also relies on columns of one letter. A sheet without cells gives 0.
        int rows = 0;
        for (auto it = cells.at(sheet).constBegin(); it != cells.at(sheet).constEnd(); ++it)
            rows = qMax(rows, it.key().mid(1).toInt());
        return rows;
    }
};

// A CSV line's fields as a strict reader splits them, the guard against
// formulas undone.
QStringList csvFields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    // Ends a field. In a quoted field an apostrophe before one of the formula characters is the
    // CSV's guard and is removed, so '=late becomes =late. An apostrophe before another character,
    // or in a field without quotes, belongs to the text and stays.
    auto take = [&]() {
        static const QString formulaStarts = QStringLiteral("=+-@\t\r");
        if (wasQuoted && field.size() > 1 && field.at(0) == QLatin1Char('\'') && formulaStarts.contains(field.at(1)))
            field.remove(0, 1);
        fields << field;
        field.clear();
        wasQuoted = false;
    };
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Two quotes inside a quoted field stand for one, so the second is skipped. A single
            // one closes the field, and a semicolon counts as a separator again.
            if (c == QLatin1Char('"') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            wasQuoted = true;
        } else if (c == QLatin1Char(';')) {
            take();
        } else {
            field += c;
        }
    }
    // The last field has no semicolon behind it and is ended here. A line of n separators outside
    // quotes so gives n + 1 fields, and an empty line gives one empty field.
    take();
    return fields;
}

} // namespace

class tst_RaceResultsXlsxWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sheetsAndCells_data();
    void sheetsAndCells();
    void sheetName_data();
    void sheetName();
    void sheetsHoldWhatTheCsvHolds_data();
    void sheetsHoldWhatTheCsvHolds();
    void numbersWhereNatural_data();
    void numbersWhereNatural();
    void headerFrozenAndColumnsSized();
    void writeReplacesTheFileWhole();
    void writeFailureNamesThePath();
    void resultsFilePicksTheFormatBySuffix_data();
    void resultsFilePicksTheFormatBySuffix();

private:
    QString written(const RaceResultTables &results, const RaceCourse *course = nullptr);
    QTemporaryDir m_dir;
    // Counted up before each use, so the files are results1.xlsx, results2.xlsx and so on, and no
    // test reads a workbook that another left.
    int m_files = 0;
};

void tst_RaceResultsXlsxWriter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // QSKIP in initTestCase() skips the tests that follow as well. sheetName() is among them
    // although it reads no file.
    if (!haveUnzipper())
        QSKIP("neither unzip nor python3 is installed to read the workbooks back");
}

// Reports a failed write by a warning and an empty path, since QVERIFY returns without a value and
// cannot be used in a function that has one. Callers check the path before they open it.
QString tst_RaceResultsXlsxWriter::written(const RaceResultTables &results, const RaceCourse *course)
{
    const QString path = m_dir.filePath(QStringLiteral("results%1.xlsx").arg(++m_files));
    RaceResultsXlsxWriter writer;
    if (!writer.write(results, path, course)) {
        qWarning("%s", qPrintable(writer.errorString()));
        return QString();
    }
    return path;
}

void tst_RaceResultsXlsxWriter::sheetsAndCells_data()
{
    QTest::addColumn<QVector<RaceRiderLaps>>("riders");
    QTest::addColumn<QStringList>("sheets");
    // "Sheet!C2" -> the text read there; empty: no cell.
    QTest::addColumn<QVariantMap>("cells");

    const QVector<RaceRiderLaps> categorised = {
        rider("1", "Anna", "Elite", {0, 60000, 120000}),
        rider("2", "Bert", "Masters", {0, 65000}),
        rider("3", "Carl", "Elite", {0, 61000}),
        rider("4", "Dora", "Masters", {}),
    };
    // Anna has two laps, so she leads Carl and Bert, who have one each, with Carl four seconds
    // ahead. Dora has no passage: she is listed last, with no rank and no laps. Bert is third
    // overall and first in Masters, so his row there shows 3 in column A and 1 in E. Column J
    // holds his gap of one lap to Anna, while K, the gap within the category, is empty.
    QTest::newRow("riders with categories")
        << categorised << QStringList{"Overall", "Elite", "Masters"}
        << QVariantMap{{"Overall!A1", "Rank"},      {"Overall!M1", "Tags"},      {"Overall!A2", "1"},
                       {"Overall!C2", "Anna"},      {"Overall!D2", "Elite"},     {"Overall!G2", "2:00.0"},
                       {"Overall!C3", "Carl"},      {"Overall!J3", "1 lap"},     {"Overall!C4", "Bert"},
                       {"Overall!E4", "1"},         {"Overall!C5", "Dora"},      {"Overall!A5", ""},
                       {"Overall!F5", ""},          {"Overall!A6", ""},          {"Elite!A1", "Rank"},
                       {"Elite!C2", "Anna"},        {"Elite!C3", "Carl"},        {"Elite!A3", "2"},
                       {"Elite!E3", "2"},           {"Elite!K3", "1 lap"},       {"Elite!A4", ""},
                       {"Masters!C2", "Bert"},      {"Masters!A2", "3"},         {"Masters!E2", "1"},
                       {"Masters!J2", "1 lap"},     {"Masters!K2", ""},          {"Masters!C3", "Dora"}};

    const QVector<RaceRiderLaps> forbidden = {
        rider("1", "Anna", "U23/Elite [A]", {0, 60000}),
        rider("2", "Bert", "Very long category name that Excel cannot take", {0, 61000}),
        rider("3", "Carl", "Very long category name that Excel cannot hold", {0, 62000}),
        rider("4", "Dora", "overall", {0, 63000}),
        rider("5", "Emil", "'Quoted'", {0, 64000}),
        rider("6", "Fritz", "a:b*c?d\\e", {0, 65000}),
        rider("7", "Gina", "History", {0, 66000}),
        rider("8", "Hans", "Tab\there", {0, 67000}),
    };
    // The two long names are alike in their first 31 characters, the longest a sheet name may be.
    // The second gives up four more to fit its number: 27 + 4 = 31. The category overall collides
    // with the first sheet although the case differs. The cells in column D keep the category as
    // it was entered.
    QTest::newRow("categories Excel forbids as sheet names")
        << forbidden
        << QStringList{"Overall",      "U23_Elite _A_", "Very long category name that Ex", "Very long category name tha (2)",
                       "overall (2)",  "Quoted",        "a_b_c_d_e",                       "History (2)",
                       "Tab here"}
        << QVariantMap{{"Overall!D2", "U23/Elite [A]"}, {"Overall!D4", "Very long category name that Excel cannot hold"},
                       {"Overall!D7", "a:b*c?d\\e"},     {"U23_Elite _A_!C2", "Anna"},
                       {"Very long category name tha (2)!C2", "Carl"}, {"overall (2)!C2", "Dora"},
                       {"Quoted!C2", "Emil"},            {"Tab here!C2", "Hans"}};

    const QString markup = QStringLiteral("<b>Tom & \"Jerry\"</b> 'x' ]]>");
    const QVector<RaceRiderLaps> special = {
        rider("1", markup, "A&B <C>", {0, 60000}),
        rider("2", "_x0041_", "A&B <C>", {0, 61000}),
        rider("3", QStringLiteral("Bell\x07 and\nline"), "A&B <C>", {0, 62000}),
        rider("4", "=1+1", "A&B <C>", {0, 63000}),
        rider("<5>", "Eve", "A&B <C>", {0, 64000}),
    };
    // The bell character may not appear in XML at all, so it comes back only through the escape
    // that decoded() undoes. A name that looks like such an escape has to be escaped itself.
    QTest::newRow("XML special characters")
        << special << QStringList{"Overall", "A&B <C>"}
        << QVariantMap{{"Overall!C2", markup},
                       {"Overall!D2", "A&B <C>"},
                       // Not the "A" Excel would read in an unescaped one.
                       {"Overall!C3", "_x0041_"},
                       {"Overall!C4", QStringLiteral("Bell\x07 and\nline")},
                       // Text, not a formula, and without the CSV's guard.
                       {"Overall!C5", "=1+1"},
                       {"Overall!B6", "<5>"},
                       {"A&B <C>!C2", markup}};

    // Without riders the workbook still has its first sheet with the header, and no sheet for a
    // category.
    QTest::newRow("empty race") << QVector<RaceRiderLaps>() << QStringList{"Overall"}
                                << QVariantMap{{"Overall!A1", "Rank"}, {"Overall!L1", "Flags"}, {"Overall!A2", ""},
                                               {"Overall!C2", ""}};
}

void tst_RaceResultsXlsxWriter::sheetsAndCells()
{
    QFETCH(QVector<RaceRiderLaps>, riders);
    QFETCH(QStringList, sheets);
    QFETCH(QVariantMap, cells);

    const QString path = written(RaceResults(riders, 0));
    QVERIFY(!path.isEmpty());
    const Workbook book(path);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    QCOMPARE(book.sheets, sheets);
    for (auto it = cells.constBegin(); it != cells.constEnd(); ++it) {
        // A reference holds no exclamation mark, so the last one is the divider, even if a sheet's
        // name had one too. Overall!C2 splits into Overall and C2.
        const int bang = it.key().lastIndexOf(QLatin1Char('!'));
        const int sheet = book.sheet(it.key().left(bang));
        QVERIFY2(sheet >= 0, qPrintable(it.key()));
        const QString ref = it.key().mid(bang + 1);
        QCOMPARE(book.cells.at(sheet).value(ref).text, it.value().toString());
        // An empty expected text means that the cell is not there at all. A stored empty string
        // would pass the comparison above but fails here.
        QCOMPARE(book.cells.at(sheet).contains(ref), !it.value().toString().isEmpty());
    }
}

// Each row gives the wanted name, the names already in use and the result. The limit of 31 counts
// UTF-16 units: 30 letters and a surrogate pair are 32, and a cut at 31 would leave half the pair,
// so the name ends at 30.
void tst_RaceResultsXlsxWriter::sheetName_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "Elite" << QStringList{"Overall"} << "Elite";
    QTest::newRow("every forbidden character") << "[]:*?/\\" << QStringList() << "_______";
    QTest::newRow("31 characters stay") << QString(31, QLatin1Char('a')) << QStringList() << QString(31, QLatin1Char('a'));
    QTest::newRow("32 are cut") << QString(32, QLatin1Char('a')) << QStringList() << QString(31, QLatin1Char('a'));
    // A character outside the BMP is two UTF-16 units: never cut in half.
    QTest::newRow("cut before a surrogate pair")
        << QString(30, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x9A\xB4") << QStringList()
        << QString(30, QLatin1Char('a'));
    // Excel treats names that differ in case alone as the same, so the new one is numbered but
    // keeps its own spelling.
    QTest::newRow("taken ignoring case") << "ELITE" << QStringList{"Overall", "elite"} << "ELITE (2)";
    QTest::newRow("next number") << "Elite" << QStringList{"Elite", "Elite (2)"} << "Elite (3)";
    // The number has to fit within the limit, so the name is cut to 27 characters before the four
    // of the suffix are added.
    QTest::newRow("numbered within 31")
        << QString(31, QLatin1Char('b')) << QStringList{QString(31, QLatin1Char('b'))}
        << QString(27, QLatin1Char('b')) + " (2)";
    QTest::newRow("apostrophes at the ends") << "''Jun'iors'" << QStringList() << "Jun'iors";
    // The literal is written in two parts because B is a hex digit: in one piece it would be read
    // as part of the escape before it. Each of the two control characters becomes a space.
    QTest::newRow("control characters") << "A\x01\x1f" "B" << QStringList() << "A  B";
    // Once the blanks and apostrophes at the ends are gone no text remains, and a sheet cannot be
    // without a name, so a fixed one takes its place.
    QTest::newRow("nothing left") << " ' ' " << QStringList() << "Category";
    QTest::newRow("reserved") << "history" << QStringList() << "history (2)";
}

void tst_RaceResultsXlsxWriter::sheetName()
{
    QFETCH(QString, wanted);
    QFETCH(QStringList, taken);
    QFETCH(QString, name);
    QCOMPARE(RaceResultsXlsxWriter::sheetName(wanted, taken), name);
}

void tst_RaceResultsXlsxWriter::sheetsHoldWhatTheCsvHolds_data()
{
    QTest::addColumn<RaceResultTables>("results");

    StartList list;
    QVERIFY2(list.load(QFINDTESTDATA("data/startlist50.csv")), qPrintable(list.errorString()));
    QTest::newRow("fifty riders") << RaceResultTables(
        RaceResults(RaceResultsFixture::race(list), RaceResultsFixture::raceStartMs()));

    // Every column that comes with its data, in two categories.
    RaceResultRow first = RaceResultsFixture::row(1, "1", "Women");
    first.wave = "A";
    first.netMs = 170000;
    first.manual = true;
    RaceResultRow second = RaceResultsFixture::row(2, "2", "Men");
    second.penaltyMs = 30000;
    second.penaltyReasons = QStringList{"cut the course", "=late"};
    second.corrected = true;
    // Rank 0 goes with a status, so the rank column has to show the same text as the CSV there
    // instead of a number.
    RaceResultRow dnf = RaceResultsFixture::row(0, "3", "Women", 1);
    dnf.status = RaceRiderLaps::NotFinished;
    dnf.statusReason = "crash";
    RaceResultRow bonus = RaceResultsFixture::row(3, "4", "Men");
    // A negative penalty is time taken off, ten seconds here, and covers the other sign.
    bonus.penaltyMs = -10000;
    QTest::newRow("status, penalties, net time, waves")
        << RaceResultsFixture::tables({first, second, bonus, dnf});
}

void tst_RaceResultsXlsxWriter::sheetsHoldWhatTheCsvHolds()
{
    QFETCH(RaceResultTables, results);
    const QString path = written(results);
    QVERIFY(!path.isEmpty());
    const Workbook book(path);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    QCOMPARE(book.sheets, QStringList{"Overall"} + results.categories);

    // mid(3) drops the three bytes of the UTF-8 byte order mark, which would otherwise become part
    // of the first header field. The file ends with a line break, and skipping empty parts removes
    // what would follow it.
    QStringList lines = QString::fromUtf8(RaceResultsCsvWriter::format(results).mid(3))
                            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Taking the header out of the list leaves one line for each result row, which the counts and
    // loops below rely on.
    const QStringList header = csvFields(lines.takeFirst());
    QHash<QString, QStringList> csvByKey;
    for (const QString &line : qAsConst(lines)) {
        const QStringList fields = csvFields(line);
        // Field 1 is the bib, column B. Rows without one, such as those of unknown tags, are filed
        // under their tags in field 12, column M, so that they do not replace one another under an
        // empty key.
        csvByKey.insert(fields.at(1).isEmpty() ? fields.at(12) : fields.at(1), fields);
    }

    // The overall sheet: the CSV line for line, the same texts in the same columns.
    QCOMPARE(book.row(0, 1), header);
    // One more than the lines, for the header. In the same way line r of the CSV stands in row r +
    // 2, as rows count from 1.
    QCOMPARE(book.rowCount(0), lines.size() + 1);
    for (int r = 0; r < lines.size(); ++r)
        QCOMPARE(book.row(0, r + 2), csvFields(lines.at(r)));
    // A category's sheet: its riders in its order, each row as in the CSV.
    for (int s = 1; s < book.sheets.size(); ++s) {
        // The sheet's name can serve as the category because the comparison above has shown that
        // none was changed for Excel. Data with such a category would not work in this test.
        const QVector<RaceResultRow> rows = results.category(book.sheets.at(s));
        QVERIFY(!rows.isEmpty());
        QCOMPARE(book.row(s, 1), header);
        QCOMPARE(book.rowCount(s), rows.size() + 1);
        for (int r = 0; r < rows.size(); ++r) {
            QCOMPARE(book.row(s, r + 2).at(1), rows.at(r).bib);
            // Looks the row up by bib, as a category's sheet has its own order. The bib is
            // compared first so that a wrong rider is reported as such.
            QCOMPARE(book.row(s, r + 2), csvByKey.value(rows.at(r).bib));
        }
    }
}

void tst_RaceResultsXlsxWriter::numbersWhereNatural_data()
{
    QTest::addColumn<QString>("bib");
    QTest::addColumn<bool>("bibIsNumber");
    QTest::newRow("number") << "12" << true;
    // As a number this bib would read 7 and lose its zeros, so it has to stay text.
    QTest::newRow("leading zero") << "007" << false;
    QTest::newRow("letters") << "A12" << false;
    // A double keeps any number of 15 decimal digits, and this one has 16, so it is stored as
    // text.
    QTest::newRow("beyond a double's digits") << "1234567890123456" << false;
}

void tst_RaceResultsXlsxWriter::numbersWhereNatural()
{
    QFETCH(QString, bib);
    QFETCH(bool, bibIsNumber);
    const QString path = written(RaceResults({rider(bib, "Anna", "Elite", {0, 60000, 125000})}, 0));
    QVERIFY(!path.isEmpty());
    const Workbook book(path);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    // The rider is alone, so row 2 is the same person on the Overall sheet and on that of the
    // category.
    for (int s = 0; s < 2; ++s) {
        const QMap<QString, ReadCell> &cells = book.cells.at(s);
        QCOMPARE(cells.value("B2").text, bib);
        QCOMPARE(cells.value("B2").number, bibIsNumber);
        // Rank, category rank and laps count; times and gaps read as the CSV's.
        QVERIFY(cells.value("A2").number);
        QVERIFY(cells.value("E2").number);
        QCOMPARE(cells.value("F2").text, QStringLiteral("2"));
        QVERIFY(cells.value("F2").number);
        // The second lap ends at 125,000 ms, hence 2:05.0. The best lap in column H is the first,
        // 60,000 ms, and not the 65 seconds of the second. Both are stored as text.
        QCOMPARE(cells.value("G2").text, QStringLiteral("2:05.0"));
        QVERIFY(!cells.value("G2").number);
        QCOMPARE(cells.value("H2").text, QStringLiteral("1:00.0"));
        QVERIFY(!cells.value("H2").number);
        QVERIFY(!cells.value("A1").number);
    }
}

void tst_RaceResultsXlsxWriter::headerFrozenAndColumnsSized()
{
    const QString longName = QStringLiteral("Maximiliane von Hohenzollern-Sigmaringen");
    const QString path = written(RaceResults(
        {rider("1", longName, "Elite", {0, 60000}), rider("2", "Bo", "Open", {0, 61000})}, 0));
    QVERIFY(!path.isEmpty());
    const Workbook book(path);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    // The sheets are Overall, Elite and Open, in this order. The long name of 40 characters is on
    // the first two; index 2, Open, has just Bo, so its column must stay below 40.
    QCOMPARE(book.sheets.size(), 3);
    // The pattern expects ySplit before state, in the order the attributes have in the file. One
    // split row means that the header alone stays in view.
    static const QRegularExpression frozen(QStringLiteral("<pane [^>]*ySplit=\"1\"[^>]*state=\"frozen\""));
    static const QRegularExpression nameColumn(QStringLiteral("<col min=\"3\" max=\"3\" width=\"([0-9.]+)\""));
    static const QRegularExpression rankColumn(QStringLiteral("<col min=\"1\" max=\"1\" width=\"([0-9.]+)\""));
    for (int s = 0; s < book.sheets.size(); ++s) {
        const QString xml = QString::fromUtf8(book.sheetXml.at(s));
        QVERIFY2(frozen.match(xml).hasMatch(), qPrintable(book.sheets.at(s)));
        const QRegularExpressionMatch name = nameColumn.match(xml);
        const QRegularExpressionMatch rank = rankColumn.match(xml);
        QVERIFY2(name.hasMatch() && rank.hasMatch(), qPrintable(xml));
        const double nameWidth = name.captured(1).toDouble();
        // Where the long name is, its column takes it whole; a narrow column stays narrow.
        if (s != 2)
            QVERIFY2(nameWidth >= longName.size(), qPrintable(name.captured(1)));
        else
            QVERIFY2(nameWidth < longName.size(), qPrintable(name.captured(1)));
        QVERIFY2(rank.captured(1).toDouble() < 12, qPrintable(rank.captured(1)));
    }
}

void tst_RaceResultsXlsxWriter::writeReplacesTheFileWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("results.xlsx");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Reading the workbook back is the check here: remains of these bytes behind a shorter file
    // would get in the way of finding the zip's directory, which stands at the end.
    old.write(QByteArray(100000, 'x'));
    old.close();

    RaceResultsXlsxWriter writer;
    QVERIFY2(writer.write(RaceResults({rider("1", "Anna", "Elite", {0, 60000})}, 0), path),
             qPrintable(writer.errorString()));
    const Workbook book(path);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    QCOMPARE(book.cells.at(0).value("C2").text, QStringLiteral("Anna"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"results.xlsx"});
}

void tst_RaceResultsXlsxWriter::writeFailureNamesThePath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RaceResultsXlsxWriter writer;
    const QString path = dir.filePath("missing/results.xlsx");
    QVERIFY(!writer.write(RaceResults({rider("1", "Anna", "Elite", {0, 60000})}, 0), path));
    QVERIFY2(writer.errorString().startsWith(path + ": "), qPrintable(writer.errorString()));
    // The path and its colon are not enough: two characters more than the path is the prefix
    // alone, so a longer text means that a reason follows.
    QVERIFY(writer.errorString().size() > path.size() + 2);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    // The same failure through RaceResultsFile, which has no writer to ask and gives the error
    // through the pointer.
    QString error;
    const RaceResultsFixture::SplitCourse fixture;
    QVERIFY(!RaceResultsFile::write(fixture.race, path, &error, &fixture.course));
    QVERIFY2(error.contains(path), qPrintable(error));
}

void tst_RaceResultsXlsxWriter::resultsFilePicksTheFormatBySuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("begins");
    // These four bytes start a zip file, which is what an xlsx workbook is.
    QTest::newRow("xlsx") << "results.xlsx" << QByteArray("PK\x03\x04");
    QTest::newRow("XLSX") << "RESULTS.XLSX" << QByteArray("PK\x03\x04");
    QTest::newRow("html") << "results.html" << QByteArray("<!DOCTYPE html>");
    QTest::newRow("htm") << "results.HTM" << QByteArray("<!DOCTYPE html>");
    QTest::newRow("csv") << "results.csv" << QByteArray("\xEF\xBB\xBFRank;");
    // A suffix without a format of its own gives CSV, and xls is such a one: it must not be taken
    // for the newer xlsx. The three bytes before the header are the UTF-8 byte order mark.
    QTest::newRow("other") << "results.xls" << QByteArray("\xEF\xBB\xBFRank;");
}

void tst_RaceResultsXlsxWriter::resultsFilePicksTheFormatBySuffix()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, begins);
    const RaceResultsFixture::SplitCourse fixture;
    QVERIFY(fixture.allTaken);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    QString error;
    QVERIFY2(RaceResultsFile::write(fixture.race, path, &error, &fixture.course), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.startsWith(begins), bytes.left(40).constData());
    // Every format carries the course's split point.
    if (RaceResultsFile::formatOf(path) == RaceResultsFile::Xlsx) {
        const Workbook book(path);
        QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
        // Column N comes right after the Tags in M, so a split point is added behind the fixed
        // columns and does not move them.
        QCOMPARE(book.cells.at(0).value("N1").text, QStringLiteral("Hill"));
        QCOMPARE(book.cells.at(0).value("N2").text, RaceResults::formatTime(40000));
    } else {
        QVERIFY(bytes.contains("Hill"));
    }
}

// These tests draw nothing and need no fonts, so they run without a GUI application.
QTEST_GUILESS_MAIN(tst_RaceResultsXlsxWriter)
#include "tst_raceresultsxlsxwriter.moc"
