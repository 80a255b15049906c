/*
 * Checks the start list reader, which turns a CSV file of tags, bibs, names and categories into
 * riders and a lookup from tag to rider. The good files show the spellings and layouts it accepts,
 * with several of them giving the same two riders. The bad files fix the line number and part of
 * the message for each refusal. Further tests cover the tag id parser alone, the rule that a
 * refused file leaves the earlier list in place, and loading from disk.
 */
#include "startlist.h"

#include <QtTest>

// Lets Qt Test carry a list of riders as a column of the data table.
Q_DECLARE_METATYPE(QList<RaceRider>)

namespace {

RaceRider rider(const QString &bib, const QString &name, const QString &category, const QList<QByteArray> &tags)
{
    RaceRider r;
    r.bib = bib;
    r.name = name;
    r.category = category;
    r.tagIds = tags;
    return r;
}

QByteArray hex(const char *text)
{
    // Tag ids are kept as raw bytes, so "e2003412" stands for four bytes, not eight characters.
    return QByteArray::fromHex(text);
}

} // namespace

class tst_StartList : public QObject
{
    Q_OBJECT

private slots:
    void goodFiles_data();
    void goodFiles();
    void badFiles_data();
    void badFiles();
    void parseTagId_data();
    void parseTagId();
    void refusalKeepsTheListItHad();
    void loadsFromFileAndReportsMissingFile();
    void fiftyRiders();
};

void tst_StartList::goodFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QList<RaceRider>>("riders");

    // The rows that follow write these two riders in different ways, so a difference points at the
    // file form and not at the data.
    const QList<RaceRider> two = {rider("1", "Anna", "Women", {hex("e2003412")}),
                                  rider("2", "Bert", "Men", {hex("e2003413")})};
    QTest::newRow("semicolons, export form") << QByteArray("Tag;Bib;Name;Category\r\n"
                                                           "E2-00-34-12;1;Anna;Women\r\n"
                                                           "E2-00-34-13;2;Bert;Men\r\n")
                                             << two;
    // Upper and lower case hex are mixed here, and the last row has no line end.
    QTest::newRow("commas, plain hex, LF") << QByteArray("tag,bib,name,category\ne2003412,1,Anna,Women\n"
                                                         "E2003413,2,Bert,Men")
                                           << two;
    // The three mark bytes must be dropped first, or the first header would not be recognised.
    // Headers match regardless of case and under several names: here Start Number is the bib,
    // Class the category and Tag ID the tag.
    QTest::newRow("byte order mark, other names and order")
        << QByteArray("\xEF\xBB\xBF" "Start Number;RIDER;Class;Tag ID\r\n1;Anna;Women;E2-00-34-12\r\n"
                      "2;Bert;Men;E2-00-34-13\r\n")
        << two;
    // A row of separators alone, ",,,,", counts as blank and is not refused for its empty tag. The
    // club column is read over.
    QTest::newRow("spaces around fields, blank lines, unknown column")
        << QByteArray("tag , bib, club, name, category\n\n e2-00-34-12 , 1 , RC Nord, Anna, Women\n,,,,\n"
                      "e2-00-34-13,2,,Bert,Men\n\n")
        << two;
    // Inside quotes a doubled quote stands for one, and separators and line ends are text. The
    // category therefore keeps its CR and LF, and the record spans two lines.
    QTest::newRow("quoted separators, quotes and line ends")
        << QByteArray("tag;bib;name;category\r\n\"E2-00-34-12\";1;\"M\xC3\xBCller; \"\"Anni\"\"\";\"Women\r\n40+\"\r\n")
        << QList<RaceRider>{rider("1", QString::fromUtf8("M\xC3\xBCller; \"Anni\""), "Women\r\n40+", {hex("e2003412")})};
    // The header has two commas and no semicolon, which settles the separator; the semicolon in
    // the quoted name stays text.
    QTest::newRow("a header naming commas decides against one semicolon")
        << QByteArray("tag,bib,name\n01,7,\"Doe; Jane\"\n")
        << QList<RaceRider>{rider("7", "Doe; Jane", "", {hex("01")})};
    // Name and category columns are optional and come out as empty strings.
    QTest::newRow("tag and bib only") << QByteArray("bib;tag\n7;0A0B\n")
                                      << QList<RaceRider>{rider("7", "", "", {hex("0a0b")})};
    // Rows with the same bib become one rider, placed where the bib first appears: bib 5 is index
    // 0 with tags 01 and 03, although bib 6 stands between its rows.
    QTest::newRow("two tags on one bib") << QByteArray("tag;bib;name;category\n01;5;Cleo;Women\n02;6;Dan;Men\n"
                                                       "03;5;Cleo;Women\n")
                                         << QList<RaceRider>{rider("5", "Cleo", "Women", {hex("01"), hex("03")}),
                                                             rider("6", "Dan", "Men", {hex("02")})};
    // A header without riders is a valid, empty list, whereas a file with no contents at all is
    // refused.
    QTest::newRow("header only") << QByteArray("tag;bib\r\n") << QList<RaceRider>();
    // A replacement character written in the file is text like any other.
    QTest::newRow("replacement character in a name")
        << QByteArray("tag;bib;name\n01;7;M\xEF\xBF\xBDller\n")
        << QList<RaceRider>{rider("7", QString::fromUtf8("M\xEF\xBF\xBDller"), "", {hex("01")})};
}

void tst_StartList::goodFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QList<RaceRider>, riders);

    StartList list;
    QVERIFY2(list.parse(contents), qPrintable(list.errorString()));
    QCOMPARE(list.errorString(), QString());
    const QList<RaceRider> got = list.riders();
    QCOMPARE(got.size(), riders.size());
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(got.at(i).bib, riders.at(i).bib);
        QCOMPARE(got.at(i).name, riders.at(i).name);
        QCOMPARE(got.at(i).category, riders.at(i).category);
        QCOMPARE(got.at(i).tagIds, riders.at(i).tagIds);
        // The lookup gives the position in riders(), and each tag of a rider must lead to that
        // same position.
        for (const QByteArray &tag : got.at(i).tagIds)
            QCOMPARE(list.riderIndexOfTag(tag), i);
    }
    QCOMPARE(list.riderIndexOfTag(hex("ffff")), -1);
}

void tst_StartList::badFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty file") << QByteArray("") << 0 << "the start list is empty";
    QTest::newRow("no tag column") << QByteArray("bib;name\n1;Anna\n") << 1 << "no tag column";
    QTest::newRow("no bib column") << QByteArray("tag;name\n01;Anna\n") << 1 << "no bib column";
    // "epc" is another name for the tag column, so two different headers can still name one column
    // twice.
    QTest::newRow("column named twice") << QByteArray("tag;bib;epc\n01;1;02\n") << 1 << "named twice";
    QTest::newRow("empty tag") << QByteArray("tag;bib\n01;1\n;2\n") << 3 << "the tag is empty";
    // The bib is a single space, which is empty once the field is trimmed.
    QTest::newRow("empty bib") << QByteArray("tag;bib\n01;1\n02; \n") << 3 << "the bib is empty";
    QTest::newRow("bad hex") << QByteArray("tag;bib\n01;1\nE2-0G;2\n") << 3 << "not hex pairs";
    QTest::newRow("odd plain hex") << QByteArray("tag;bib\nE20;2\n") << 2 << "not hex pairs";
    QTest::newRow("single digit part") << QByteArray("tag;bib\nE2-0-34;2\n") << 2 << "not hex pairs";
    QTest::newRow("empty part") << QByteArray("tag;bib\nE2--34;2\n") << 2 << "not hex pairs";
    QTest::newRow("tag on two bibs") << QByteArray("tag;bib\nE2-01;1\nE2-02;2\ne201;3\n") << 4
                                     << "E2-01 is on bib 1 and on bib 3";
    QTest::newRow("tag twice on one bib") << QByteArray("tag;bib\n01;1\n01;1\n") << 3 << "listed twice";
    // Repeating a bib is the way to give a rider a second tag, so the other fields must agree with
    // its first row.
    QTest::newRow("bib with two names") << QByteArray("tag;bib;name\n01;1;Anna\n02;1;Anne\n") << 3
                                        << "bib 1 is named \"Anne\" here and \"Anna\" before";
    QTest::newRow("bib with two categories") << QByteArray("tag;bib;category\n01;1;Women\n02;1;Men\n") << 3
                                             << "category";
    QTest::newRow("missing column") << QByteArray("tag;bib;name;category\n01;1;Anna;W\n02;2;Bert\n") << 3
                                    << "3 fields where the header has 4";
    QTest::newRow("extra column") << QByteArray("tag;bib\n01;1;x\n") << 2 << "3 fields where the header has 2";
    QTest::newRow("unclosed quote names its first line")
        << QByteArray("tag;bib;name\n01;1;Anna\n02;2;\"Bert\n03;3;Cleo\n") << 3 << "not closed";
    QTest::newRow("text after closing quote") << QByteArray("tag;bib;name\n01;1;\"Anna\"x\n") << 2
                                              << "after a closing quote";
    QTest::newRow("bare quote") << QByteArray("tag;bib;name\n01;1;An\"na\n") << 2 << "quote inside";
    QTest::newRow("line numbers count lines inside quotes")
        << QByteArray("tag;bib;name\n01;1;\"Anna\nSmith\"\n;2;Bert\n") << 4 << "the tag is empty";
    QTest::newRow("not UTF-8") << QByteArray("tag;bib;name\n01;1;Anna\n02;2;M\xFCller\n") << 3 << "not UTF-8";
    // C3 announces a second byte, but the input ends there.
    QTest::newRow("cut UTF-8 sequence") << QByteArray("tag;bib;name\n02;2;M\xC3") << 2 << "not UTF-8";
    // C1 81 would decode to 0x41, the letter A, in two bytes where one is enough. UTF-8 forbids
    // such longer forms, so the name must not be read as "Anna".
    QTest::newRow("overlong UTF-8 sequence") << QByteArray("tag;bib;name\n02;2;\xC1\x81nna\n") << 2 << "not UTF-8";
    // ED A0 80 would decode to U+D800, half of a UTF-16 surrogate pair and not a character by
    // itself.
    QTest::newRow("UTF-8 encoded surrogate") << QByteArray("tag;bib;name\n01;1;Anna\n02;2;\xED\xA0\x80\n") << 3
                                             << "not UTF-8";
}

void tst_StartList::badFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, line);
    QFETCH(QString, reason);

    StartList list;
    QVERIFY(!list.parse(contents));
    QCOMPARE(list.errorLine(), line);
    QVERIFY2(list.errorString().contains(reason), qPrintable(list.errorString()));
    // A fault tied to a line carries that line in its message too, so the text can be shown to a
    // user as it is.
    if (line > 0)
        QVERIFY2(list.errorString().startsWith(QStringLiteral("line %1: ").arg(line)), qPrintable(list.errorString()));
    QVERIFY(list.riders().isEmpty());
}

void tst_StartList::parseTagId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("export form") << "E2-00-34-12" << true << hex("e2003412");
    QTest::newRow("lower case pairs") << "e2-00-ab" << true << hex("e200ab");
    QTest::newRow("plain") << "E200ab" << true << hex("e200ab");
    QTest::newRow("one byte") << "0a" << true << hex("0a");
    QTest::newRow("empty") << "" << false << QByteArray();
    QTest::newRow("zero marker") << "<zero>" << false << QByteArray();
    // Qt's own number parsing in base 16 takes a plus sign and a 0x prefix. These two rows catch a
    // parser that leans on it without checking the digits.
    QTest::newRow("sign") << "+E2" << false << QByteArray();
    QTest::newRow("prefix") << "0xE2" << false << QByteArray();
    QTest::newRow("trailing dash") << "E2-" << false << QByteArray();
    // With dashes, each part must be exactly one pair of digits; an even total is not enough.
    QTest::newRow("three-digit part") << "E2-001" << false << QByteArray();
    QTest::newRow("inner space") << "E2 00" << false << QByteArray();
}

void tst_StartList::parseTagId()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);

    // Starts as the opposite of the expected value, so a parser that never sets the flag fails.
    bool parsed = !ok;
    QCOMPARE(StartList::parseTagId(text, &parsed), bytes);
    QCOMPARE(parsed, ok);
}

void tst_StartList::refusalKeepsTheListItHad()
{
    StartList list;
    QVERIFY(list.parse("tag;bib;name\n01;1;Anna\n02;1;Anna\n"));
    // The first row is good and the second has two fields where the header has three. The refusal
    // thus comes after a rider was already read, and that rider must not reach the list.
    QVERIFY(!list.parse("tag;bib;name\n03;3;Cleo\n04;\n"));
    QCOMPARE(list.riders().size(), 1);
    QCOMPARE(list.riders().first().bib, QStringLiteral("1"));
    // Both tags of the first file are on bib 1, so tag 02 also leads to index 0.
    QCOMPARE(list.riderIndexOfTag(hex("02")), 0);
    QCOMPARE(list.riderIndexOfTag(hex("03")), -1);
}

void tst_StartList::loadsFromFileAndReportsMissingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("riders.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("tag;bib;name;category\r\nE2-00-34-12;12;Anna;Women\r\n");
    // Closed first so that the contents are on disk when the list reads the file by its path.
    file.close();

    StartList list;
    QVERIFY2(list.load(path), qPrintable(list.errorString()));
    QCOMPARE(list.riders().size(), 1);

    StartList missing;
    QVERIFY(!missing.load(dir.filePath("none.csv")));
    QVERIFY(missing.errorString().contains("none.csv"));
    // A file that cannot be opened has no faulty line; the message names the file instead.
    QCOMPARE(missing.errorLine(), 0);
}

void tst_StartList::fiftyRiders()
{
    StartList list;
    QVERIFY2(list.load(QFINDTESTDATA("data/startlist50.csv")), qPrintable(list.errorString()));
    const QList<RaceRider> riders = list.riders();
    QCOMPARE(riders.size(), 50);
    for (int i = 0; i < riders.size(); ++i) {
        QCOMPARE(riders.at(i).bib, QString::number(i + 1));
        // Bib 7, at index 6, is the one rider with two tags.
        QCOMPARE(riders.at(i).tagIds.size(), i + 1 == 7 ? 2 : 1);
        QCOMPARE(list.riderIndexOfTag(riders.at(i).tagIds.first()), i);
    }
    QCOMPARE(riders.at(6).tagIds, (QList<QByteArray>{hex("e2001007"), hex("e2002007")}));
    QCOMPARE(riders.at(12).name, QString::fromUtf8("M\xC3\xBCller; \"Mo\""));
    // A leading equals sign is plain text and comes through unchanged.
    QCOMPARE(riders.at(16).name, QStringLiteral("=Quirin Quast"));
    QCOMPARE(riders.at(1).category, QStringLiteral("Masters 40+"));
}

QTEST_GUILESS_MAIN(tst_StartList)
#include "tst_startlist.moc"
