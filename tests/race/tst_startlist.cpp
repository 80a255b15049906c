/*
 * Checks the start list reader: the bytes of a CSV file go in, and either riders with their tags,
 * names, waves and starts come out, or a refusal with a line, a column and a reason. Most tests
 * are pairs, a _data method whose table Qt Test feeds row by row to the method of the same name.
 * The rows hold raw bytes, because the encoding, the separator and the line ends are all worked
 * out from the contents. No list is shared between tests; those that parse twice with one object
 * check what the second parse replaces or leaves alone.
 */
#include "startlist.h"

#include <QtTest>

// Lets a list of riders be a column of a test table, as Qt Test stores and fetches columns by meta
// type. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<RaceRider>)

namespace {

// Builds an expected rider. The wave and start keep the defaults of RaceRider, which does no harm
// in goodFiles() as it does not compare them.
RaceRider rider(const QString &bib, const QString &name, const QString &category, const QList<QByteArray> &tags)
{
    RaceRider r;
    r.bib = bib;
    r.name = name;
    r.category = category;
    r.tagIds = tags;
    return r;
}

// Gives the expected bytes without going through the parser under test. QByteArray::fromHex()
// skips characters that are not hex digits, so a typing mistake here would shorten the result and
// not raise an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The bytes of a literal, NULs included.
template <int N>
QByteArray raw(const char (&text)[N])
{
    // N counts the NUL that ends the literal, so N - 1 drops that one and keeps those inside.
    // Building the array from a plain pointer would stop at the first NUL and cut "Be\0rt" to
    // "Be".
    return QByteArray(text, N - 1);
}

} // namespace

// Qt Test runs the private slots in the order declared here and takes a slot ending in _data as
// the table for the slot without that ending, so the two names have to match.
class tst_StartList : public QObject
{
    Q_OBJECT

private slots:
    void goodFiles_data();
    void goodFiles();
    void badFiles_data();
    void badFiles();
    void wavesAndStarts_data();
    void wavesAndStarts();
    void badStarts_data();
    void badStarts();
    void encodings_data();
    void encodings();
    void controlCharacters_data();
    void controlCharacters();
    void parseTagId_data();
    void parseTagId();
    void refusalKeepsTheListItHad();
    void loadsFromFileAndReportsMissingFile();
    void fiftyRiders();
};

void tst_StartList::goodFiles_data()
{
    // The type given here has to be the one that QFETCH names in the test method; a different one
    // stops the test at run time.
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QList<RaceRider>>("riders");

    // Shared by many rows below: whatever the separator, column order, header language or line
    // ends, these two riders have to come out.
    const QList<RaceRider> two = {rider("1", "Anna", "Women", {hex("e2003412")}),
                                  rider("2", "Bert", "Men", {hex("e2003413")})};
    QTest::newRow("semicolons, export form") << QByteArray("Tag;Bib;Name;Category\r\n"
                                                           "E2-00-34-12;1;Anna;Women\r\n"
                                                           "E2-00-34-13;2;Bert;Men\r\n")
                                             << two;
    // The last line has no line end and still counts as a rider. Tags are compared as bytes, so
    // plain digits in either case equal the dashed form of the row above.
    QTest::newRow("commas, plain hex, LF") << QByteArray("tag,bib,name,category\ne2003412,1,Anna,Women\n"
                                                         "E2003413,2,Bert,Men")
                                           << two;
    // Columns are found by their header and not by position: the tag comes last here. The byte
    // order mark has to be gone before the headers are matched, or it would be part of "Start
    // Number".
    QTest::newRow("byte order mark, other names and order")
        << QByteArray("\xEF\xBB\xBF" "Start Number;RIDER;Class;Tag ID\r\n1;Anna;Women;E2-00-34-12\r\n"
                      "2;Bert;Men;E2-00-34-13\r\n")
        << two;
    // A line of separators alone is blank, like an empty one, and is skipped without a complaint
    // about its empty tag. The column "club" is not known and is ignored, whether it is filled or
    // empty.
    QTest::newRow("spaces around fields, blank lines, unknown column")
        << QByteArray("tag , bib, club, name, category\n\n e2-00-34-12 , 1 , RC Nord, Anna, Women\n,,,,\n"
                      "e2-00-34-13,2,,Bert,Men\n\n")
        << two;
    // Within quotes a separator and a line end are plain text, and a doubled quote stands for one.
    // The line end is kept as written, so the category holds both the CR and the LF.
    QTest::newRow("quoted separators, quotes and line ends")
        << QByteArray("tag;bib;name;category\r\n\"E2-00-34-12\";1;\"M\xC3\xBCller; \"\"Anni\"\"\";\"Women\r\n40+\"\r\n")
        << QList<RaceRider>{rider("1", QString::fromUtf8("M\xC3\xBCller; \"Anni\""), "Women\r\n40+", {hex("e2003412")})};
    // The separator is chosen from the header alone. It has two commas and no semicolon, so the
    // second line splits into 01, 7 and the quoted name, whose semicolon stays in it.
    QTest::newRow("a header naming commas decides against one semicolon")
        << QByteArray("tag,bib,name\n01,7,\"Doe; Jane\"\n")
        << QList<RaceRider>{rider("7", "Doe; Jane", "", {hex("01")})};
    QTest::newRow("tag and bib only") << QByteArray("bib;tag\n7;0A0B\n")
                                      << QList<RaceRider>{rider("7", "", "", {hex("0a0b")})};
    // Lines with the same bib become one rider, placed where the bib first appeared, with the tags
    // in file order. Bib 5 stays ahead of bib 6 although its second tag, 03, comes after.
    QTest::newRow("two tags on one bib") << QByteArray("tag;bib;name;category\n01;5;Cleo;Women\n02;6;Dan;Men\n"
                                                       "03;5;Cleo;Women\n")
                                         << QList<RaceRider>{rider("5", "Cleo", "Women", {hex("01"), hex("03")}),
                                                             rider("6", "Dan", "Men", {hex("02")})};
    // A lone CR ends a line, so the double CR in the middle makes a blank line, which is skipped.
    QTest::newRow("CR line ends only") << QByteArray("Tag;Bib;Name;Category\rE2-00-34-12;1;Anna;Women\r\r"
                                                     "E2-00-34-13;2;Bert;Men\r")
                                       << two;
    QTest::newRow("tabs") << QByteArray("Tag\tBib\tName\tCategory\r\nE2-00-34-12\t1\tAnna\tWomen\r\n"
                                        "E2-00-34-13\t2\tBert\tMen\r\n")
                          << two;
    QTest::newRow("tabs, a comma and a semicolon in quoted names")
        << QByteArray("tag\tbib\tname\n01\t7\t\"Doe, Jane; Dr\"\n")
        << QList<RaceRider>{rider("7", "Doe, Jane; Dr", "", {hex("01")})};
    // The CR inside the quotes stays in the name and does not end the record; the next CR, after
    // the closing quote, does.
    QTest::newRow("a quoted line end in a CR-only file counts once")
        << QByteArray("tag;bib;name\r01;1;\"Anna\rAdler\"\r02;2;Bert\r")
        << QList<RaceRider>{rider("1", "Anna\rAdler", "", {hex("01")}), rider("2", "Bert", "", {hex("02")})};

    // Headers as spreadsheets in other languages write them.
    QTest::newRow("German") << QByteArray("Transponder;Startnummer;Name;Kategorie\nE2-00-34-12;1;Anna;Women\n"
                                          "E2-00-34-13;2;Bert;Men\n")
                            << two;
    // Neither case nor the full stop of an abbreviation matters in a header: "Startnr." is read as
    // the "Startnr" of later rows is.
    QTest::newRow("German, short and odd case") << QByteArray("CHIP;Startnr.;name;KLASSE\ne2003412;1;Anna;Women\n"
                                                              "e2003413;2;Bert;Men\n")
                                                << two;
    QTest::newRow("German, Nummer") << QByteArray("Chip-ID;Nummer;Name\n01;7;Cleo\n")
                                    << QList<RaceRider>{rider("7", "Cleo", "", {hex("01")})};
    QTest::newRow("French, accents") << QByteArray("Puce;Dossard;Nom;Cat\xC3\xA9gorie\nE2-00-34-12;1;Anna;Women\n"
                                                   "E2-00-34-13;2;Bert;Men\n")
                                     << two;
    // Headers are compared without their accents, so this row and the one above find the same
    // category column.
    QTest::newRow("French, accents dropped") << QByteArray("PUCE;DOSSARD;NOM;CATEGORIE\nE2-00-34-12;1;Anna;Women\n"
                                                           "E2-00-34-13;2;Bert;Men\n")
                                             << two;
    // The literal is cut before the a because a hex escape takes in every hex digit that follows.
    // Written together, \xADa would be a single escape too large for a char.
    QTest::newRow("Spanish") << QByteArray("Chip;Dorsal;Nombre;Categor\xC3\xAD" "a\nE2-00-34-12;1;Anna;Women\n"
                                           "E2-00-34-13;2;Bert;Men\n")
                             << two;
    QTest::newRow("Italian") << QByteArray("Chip;Pettorale;Nome;Categoria\nE2-00-34-12;1;Anna;Women\n"
                                           "E2-00-34-13;2;Bert;Men\n")
                             << two;
    QTest::newRow("English, Class and tag_id") << QByteArray("tag_id,Bib,Name,Class\nE2-00-34-12,1,Anna,Women\n"
                                                             "E2-00-34-13,2,Bert,Men\n")
                                               << two;

    // First and last names in columns of their own.
    const QList<RaceRider> adler = {rider("1", "Anna Adler", "Women", {hex("01")}),
                                    rider("2", "Bert", "Men", {hex("02")})};
    // The first name leads whatever the column order: Adler in the second last column and Anna in
    // the last but one still give "Anna Adler". Where one part is empty no space is left over, so
    // Bert comes out as "Bert".
    QTest::newRow("Vorname, Nachname") << QByteArray("Chip;Startnr;Nachname;Vorname;Klasse\n01;1;Adler;Anna;Women\n"
                                                     "02;2;;Bert;Men\n")
                                       << adler;
    // "Name" is the whole name when it stands alone, but the last name beside "Vorname". Its
    // meaning can therefore be settled only once the full header is known.
    QTest::newRow("Vorname, Name") << QByteArray("Chip;Startnr;Vorname;Name;Klasse\n01;1;Anna;Adler;Women\n"
                                                 "02;2;Bert;;Men\n")
                                   << adler;
    QTest::newRow("Pr\xC3\xA9nom, Nom") << QByteArray("Puce;Dossard;Nom;Pr\xC3\xA9nom;Cat\xC3\xA9gorie\n"
                                                    "01;1;Adler;Anna;Women\n02;2;;Bert;Men\n")
                                      << adler;
    // "Nombre" was the whole name in the Spanish row above; beside "Apellidos" it is the first
    // name. "Nom" and "Nome" change in the same way, the first of them to a last name.
    QTest::newRow("Nombre, Apellidos") << QByteArray("Chip;Dorsal;Apellidos;Nombre;Categor\xC3\xAD" "a\n"
                                                     "01;1;Adler;Anna;Women\n02;2;;Bert;Men\n")
                                       << adler;
    QTest::newRow("Nombre, Apellido") << QByteArray("Chip;Dorsal;Nombre;Apellido;Categoria\n"
                                                    "01;1;Anna;Adler;Women\n02;2;Bert;;Men\n")
                                      << adler;
    QTest::newRow("Nome, Cognome") << QByteArray("Chip;Pettorale;Cognome;Nome;Categoria\n"
                                                 "01;1;Adler;Anna;Women\n02;2;;Bert;Men\n")
                                   << adler;
    QTest::newRow("First name, Last name") << QByteArray("Tag,Bib,Last Name,First Name,Category\n"
                                                         "01,1,Adler,Anna,Women\n02,2,,Bert,Men\n")
                                           << adler;
    QTest::newRow("first name only") << QByteArray("tag;bib;first_name\n01;1;Anna\n")
                                     << QList<RaceRider>{rider("1", "Anna", "", {hex("01")})};
    QTest::newRow("several tags of a split name") << QByteArray("tag;bib;vorname;nachname\n01;1;Anna;Adler\n"
                                                                "02;1;Anna;Adler\n")
                                                  << QList<RaceRider>{rider("1", "Anna Adler", "", {hex("01"), hex("02")})};
    // A replacement character written in the file is text like any other.
    QTest::newRow("replacement character in a name")
        << QByteArray("tag;bib;name\n01;7;M\xEF\xBF\xBDller\n")
        << QList<RaceRider>{rider("7", QString::fromUtf8("M\xEF\xBF\xBDller"), "", {hex("01")})};
}

// Compares each rider with the expected one in order, and checks that the lookup by tag agrees
// with that order.
void tst_StartList::goodFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QList<RaceRider>, riders);

    StartList list;
    QVERIFY2(list.parse(contents), qPrintable(list.errorString()));
    // A parse that succeeds leaves no message behind.
    QCOMPARE(list.errorString(), QString());
    const QList<RaceRider> got = list.riders();
    // QCOMPARE leaves the test on a mismatch, so from here on riders.at(i) stays in range.
    QCOMPARE(got.size(), riders.size());
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(got.at(i).bib, riders.at(i).bib);
        QCOMPARE(got.at(i).name, riders.at(i).name);
        QCOMPARE(got.at(i).category, riders.at(i).category);
        QCOMPARE(got.at(i).tagIds, riders.at(i).tagIds);
        // Every tag of a rider, not just the first, has to lead back to the rider's index in
        // riders().
        for (const QByteArray &tag : got.at(i).tagIds)
            QCOMPARE(list.riderIndexOfTag(tag), i);
    }
    // No row uses this tag; an unknown one gives -1, which cannot be mistaken for an index.
    QCOMPARE(list.riderIndexOfTag(hex("ffff")), -1);
}

// Lines count from 1, and 0 stands for a fault of the file as a whole. The reason is only a part
// of the message, so a row can pick out the words that matter to it.
void tst_StartList::badFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty file") << QByteArray("") << 0 << "the start list is empty";
    QTest::newRow("no tag column") << QByteArray("bib;name\n1;Anna\n") << 1 << "no tag column";
    QTest::newRow("no bib column") << QByteArray("tag;name\n01;Anna\n") << 1 << "no bib column";
    // "tag" and "epc" are two headers for the same column, so a repeat is found by what a header
    // stands for and not by its spelling.
    QTest::newRow("column named twice") << QByteArray("tag;bib;epc\n01;1;02\n") << 1 << "named twice";
    QTest::newRow("empty tag") << QByteArray("tag;bib\n01;1\n;2\n") << 3 << "the tag is empty";
    // The bib is a single space. Fields are trimmed before they are tested for being empty, so
    // this is no bib at all.
    QTest::newRow("empty bib") << QByteArray("tag;bib\n01;1\n02; \n") << 3 << "the bib is empty";
    QTest::newRow("bad hex") << QByteArray("tag;bib\n01;1\nE2-0G;2\n") << 3 << "not hex pairs";
    QTest::newRow("odd plain hex") << QByteArray("tag;bib\nE20;2\n") << 2 << "not hex pairs";
    // With dashes each part has to be exactly two digits. The digits of E2-0-34 must not be
    // regrouped, as that would give a tag nobody wrote.
    QTest::newRow("single digit part") << QByteArray("tag;bib\nE2-0-34;2\n") << 2 << "not hex pairs";
    QTest::newRow("empty part") << QByteArray("tag;bib\nE2--34;2\n") << 2 << "not hex pairs";
    QTest::newRow("tag on two bibs") << QByteArray("tag;bib\nE2-01;1\nE2-02;2\ne201;3\n") << 4
                                     << "E2-01 is on bib 1 and on bib 3";
    // A second line for a bib is there to add another tag. The same tag again adds nothing and is
    // refused even though the bib agrees.
    QTest::newRow("tag twice on one bib") << QByteArray("tag;bib\n01;1\n01;1\n") << 3 << "listed twice";
    QTest::newRow("bib with two names") << QByteArray("tag;bib;name\n01;1;Anna\n02;1;Anne\n") << 3
                                        << "bib 1 is named \"Anne\" here and \"Anna\" before";
    QTest::newRow("bib with two categories") << QByteArray("tag;bib;category\n01;1;Women\n02;1;Men\n") << 3
                                             << "category";
    // Short lines are not filled up with empty fields, even where the absent field is only the
    // category. Blank lines are exempt, as goodFiles_data() shows.
    QTest::newRow("missing column") << QByteArray("tag;bib;name;category\n01;1;Anna;W\n02;2;Bert\n") << 3
                                    << "3 fields where the header has 4";
    QTest::newRow("extra column") << QByteArray("tag;bib\n01;1;x\n") << 2 << "3 fields where the header has 2";
    // The open quote swallows everything up to the end of the file, so the fault only shows there.
    // The line reported is still 3, where the quote was opened.
    QTest::newRow("unclosed quote names its first line")
        << QByteArray("tag;bib;name\n01;1;Anna\n02;2;\"Bert\n03;3;Cleo\n") << 3 << "not closed";
    QTest::newRow("text after closing quote") << QByteArray("tag;bib;name\n01;1;\"Anna\"x\n") << 2
                                              << "after a closing quote";
    QTest::newRow("bare quote") << QByteArray("tag;bib;name\n01;1;An\"na\n") << 2 << "quote inside";
    QTest::newRow("line numbers count lines inside quotes")
        << QByteArray("tag;bib;name\n01;1;\"Anna\nSmith\"\n;2;Bert\n") << 4 << "the tag is empty";
    // A file that is UTF-8 elsewhere, or says it is, is damaged where it is
    // not: read as Windows-1252 its good names would come out garbled.
    QTest::newRow("not UTF-8 where the file is UTF-8 elsewhere")
        << QByteArray("tag;bib;name\n01;1;J\xC3\xB6rg\n02;2;M\xFCller\n") << 3 << "not UTF-8, though line 2 is";
    QTest::newRow("UTF-8 after a line that is not")
        << QByteArray("tag;bib;name\n01;1;M\xFCller\n02;2;J\xC3\xB6rg\n") << 2 << "not UTF-8, though line 3 is";
    // No line here holds a valid sequence beyond ASCII; the mark alone rules out a fallback to
    // Windows-1252.
    QTest::newRow("not UTF-8 after a byte order mark")
        << QByteArray("\xEF\xBB\xBFtag;bib;name\n01;1;Anna\n02;2;M\xFCller\n") << 3 << "byte order mark";
    QTest::newRow("cut UTF-8 sequence") << QByteArray("tag;bib;name\n01;1;J\xC3\xB6rg\n02;2;M\xC3") << 3
                                        << "not UTF-8";
    // C1 81 would spell the letter A in two bytes (1 * 64 + 1 = 65), a form UTF-8 forbids.
    // Windows-1252 cannot take over here either, as it has no character for 0x81.
    QTest::newRow("overlong UTF-8 sequence") << QByteArray("tag;bib;name\n02;2;\xC1\x81nna\n") << 2 << "not UTF-8";
    QTest::newRow("UTF-8 encoded surrogate")
        << QByteArray("tag;bib;name\n01;1;J\xC3\xB6rg\n02;2;\xED\xA0\x80\n") << 3 << "not UTF-8";
    // F4 90 80 80 works out as U+110000, one past the last code point there is.
    QTest::newRow("UTF-8 past U+10FFFF") << QByteArray("tag;bib;name\n01;1;J\xC3\xB6rg\n02;2;\xF4\x90\x80\x80\n")
                                         << 3 << "not UTF-8";
    QTest::newRow("a byte Windows-1252 leaves undefined") << QByteArray("tag;bib;name\n01;1;Anna\n02;2;M\x81ller\n")
                                                          << 3 << "nor Windows-1252: no character is the byte 0x81";
    QTest::newRow("Windows-1252 line numbers count CR-only lines")
        << QByteArray("tag;bib;name\r01;1;Anna\r02;2;M\x9Dller\r") << 3 << "0x9D";

    // A list that names nobody would start a race counting against nobody.
    QTest::newRow("header only") << QByteArray("tag;bib\r\n") << 0 << "names no rider";
    QTest::newRow("header and blank lines") << QByteArray("Tag;Bib;Name\n;;\n\n") << 0 << "names no rider";
    QTest::newRow("blank lines only") << QByteArray("\n;;\r\n\r") << 0 << "names no rider";
    // Three bytes are not an empty file, so the message differs from that of the first row,
    // although nothing is left once the mark is removed.
    QTest::newRow("a byte order mark only") << QByteArray("\xEF\xBB\xBF") << 0 << "names no rider";

    // Both headers stand for the name column. The message quotes the second one as the file writes
    // it.
    QTest::newRow("same column in two languages") << QByteArray("tag;bib;Name;Nom\n01;1;Anna;Anna\n") << 1
                                                  << "\"Nom\" is named twice";
    QTest::newRow("accents make no other column") << QByteArray("tag;bib;Categorie;Cat\xC3\xA9gorie\n01;1;W;W\n")
                                                  << 1 << "named twice";
    // "Name" could be the whole name or, as beside "Vorname" alone, the last name. With "Nachname"
    // present too there is no telling, so the header is refused and none of them is preferred.
    QTest::newRow("name beside first and last name")
        << QByteArray("tag;bib;Name;Vorname;Nachname\n01;1;Anna Adler;Anna;Adler\n") << 1
        << "\"Name\", \"Vorname\" and \"Nachname\" leave open which one is the name";
    // The names are compared, and quoted in the message, after first and last name have been
    // joined.
    QTest::newRow("a split name differs between tags")
        << QByteArray("tag;bib;vorname;nachname\n01;1;Anna;Adler\n02;1;Anna;Adler-Berg\n") << 3
        << "bib 1 is named \"Anna Adler-Berg\" here and \"Anna Adler\" before";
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
    if (line > 0)
        QVERIFY2(list.errorString().startsWith(QStringLiteral("line %1: ").arg(line)), qPrintable(list.errorString()));
    // The list was new, so a refusal leaves it empty, even when good lines came before the bad
    // one. refusalKeepsTheListItHad() covers a list that was already filled.
    QVERIFY(list.riders().isEmpty());
}

// The three lists of expected values have one entry for each rider, not for each line. A start is
// either a time of day or an offset, and the one not given is -1, since 0 is a valid offset.
void tst_StartList::wavesAndStarts_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("waves");           // per rider
    QTest::addColumn<QList<qint64>>("timesOfDay");    // per rider, -1: none
    QTest::addColumn<QList<qint64>>("offsets");       // per rider, -1: none

    // Times are expected in milliseconds; these units spell them out in the rows below.
    const qint64 h = 3600000;
    const qint64 m = 60000;
    const qint64 s = 1000;
    QTest::newRow("no wave or start column")
        << QByteArray("tag;bib\n01;1\n") << QStringList{""} << QList<qint64>{-1} << QList<qint64>{-1};
    QTest::newRow("waves, English")
        << QByteArray("tag;bib;wave\n01;1;Elite\n02;2;\n03;3;Hobby\n") << QStringList{"Elite", "", "Hobby"}
        << QList<qint64>{-1, -1, -1} << QList<qint64>{-1, -1, -1};
    // One decimal means tenths: 9:05:30.5 is 32730500 ms, its .5 being 500 ms and not 5. The hour
    // may have a single digit.
    QTest::newRow("Startwelle, Startzeit")
        << QByteArray("tag;bib;Startwelle;Startzeit\n01;1;A;10:05:00\n02;2;B;9:05:30.5\n")
        << QStringList{"A", "B"} << QList<qint64>{10 * h + 5 * m, 9 * h + 5 * m + 30 * s + 500}
        << QList<qint64>{-1, -1};
    // The latest time of day accepted, 86399999 ms, one short of a full day.
    QTest::newRow("vague, heure de depart with accents")
        << QByteArray("tag;bib;Vague;Heure de d\xC3\xA9part\n01;1;1;23:59:59.999\n")
        << QStringList{"1"} << QList<qint64>{23 * h + 59 * m + 59 * s + 999} << QList<qint64>{-1};
    // One colon means minutes and seconds, two mean hours as well: +1:02:03.4 is 3723400 ms.
    // Without hours the minutes may pass 59, so +75:00 is an hour and a quarter.
    QTest::newRow("oleada, salida as offsets")
        << QByteArray("tag;bib;oleada;salida\n01;1;x;+0:30\n02;2;x;+1:02:03.4\n03;3;x;+75:00\n")
        << QStringList{"x", "x", "x"} << QList<qint64>{-1, -1, -1}
        << QList<qint64>{30 * s, h + 2 * m + 3 * s + 400, 75 * m};
    // An offset of +0:00 gives 0 and an empty field gives -1, so a rider set to start with the
    // race can be told from one with no start of their own.
    QTest::newRow("batteria, partenza mixed with none")
        << QByteArray("tag;bib;batteria;partenza\n01;1;;\n02;2;;+0:00\n03;3;;08:00:00\n")
        << QStringList{"", "", ""} << QList<qint64>{-1, -1, 8 * h} << QList<qint64>{-1, 0, -1};
    // Two lines but one rider: the wave and start may be repeated for each tag as long as they
    // agree.
    QTest::newRow("one bib's tags agree on wave and start")
        << QByteArray("tag;bib;wave;start time\n01;1;A;+1:30\n02;1;A;+1:30\n") << QStringList{"A"}
        << QList<qint64>{-1} << QList<qint64>{90 * s};
}

void tst_StartList::wavesAndStarts()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, waves);
    QFETCH(QList<qint64>, timesOfDay);
    QFETCH(QList<qint64>, offsets);

    StartList list;
    QVERIFY2(list.parse(contents), qPrintable(list.errorString()));
    const QList<RaceRider> got = list.riders();
    QCOMPARE(got.size(), waves.size());
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(got.at(i).wave, waves.at(i));
        QCOMPARE(got.at(i).startTimeOfDayMs, timesOfDay.at(i));
        QCOMPARE(got.at(i).startOffsetMs, offsets.at(i));
    }
}

// Columns count from 1, as lines do, and name the field at fault. The rows after the first look
// only for the quoted text or the words that tell their case apart.
void tst_StartList::badStarts_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("reason");

    const QString forms = QStringLiteral("neither a time of day (hh:mm:ss or hh:mm:ss.s) nor an offset from the "
                                         "race's start (+m:ss, +h:mm:ss, +m:ss.s or +h:mm:ss.s)");
    // 10:05 could be hours and minutes or minutes and seconds, so it is refused and not guessed.
    // This row checks the full wording of the message.
    QTest::newRow("hours and minutes only") << QByteArray("tag;bib;start\n01;1;10:05\n") << 2 << 3
                                            << "the start \"10:05\" is " + forms;
    // Hours run from 0 to 23, so the end of the day cannot be written as 24:00:00.
    QTest::newRow("past midnight") << QByteArray("tag;bib;start\n01;1;24:00:00\n") << 2 << 3 << "\"24:00:00\"";
    QTest::newRow("minutes of 60") << QByteArray("tag;bib;start\n01;1;10:60:00\n") << 2 << 3 << "\"10:60:00\"";
    QTest::newRow("seconds of 60 in an offset") << QByteArray("tag;bib;start\n01;1;+1:60\n") << 2 << 3
                                                << "\"+1:60\"";
    // Once hours are given the minutes stop at 59, unlike the +75:00 that wavesAndStarts_data()
    // accepts.
    QTest::newRow("offset minutes of 60 after hours") << QByteArray("tag;bib;start\n01;1;+1:60:00\n") << 2 << 3
                                                      << "\"+1:60:00\"";
    QTest::newRow("plain seconds") << QByteArray("tag;bib;start\n01;1;90\n") << 2 << 3 << "\"90\"";
    QTest::newRow("negative offset") << QByteArray("tag;bib;start\n01;1;-0:30\n") << 2 << 3 << "\"-0:30\"";
    QTest::newRow("a date") << QByteArray("tag;bib;name;start\n01;1;Anna;13.06.2026\n") << 2 << 4
                            << "\"13.06.2026\"";
    // At most three decimals are taken, as the start is kept in whole milliseconds and a fourth
    // would be lost.
    QTest::newRow("four decimals") << QByteArray("tag;bib;start\n01;1;10:00:00.1234\n") << 2 << 3
                                   << "\"10:00:00.1234\"";
    // The first line of a bib sets its wave; the error points to the later line that disagrees.
    QTest::newRow("a bib in two waves") << QByteArray("tag;bib;wave\n01;1;A\n02;1;B\n") << 3 << 3
                                        << "bib 1 is in wave \"B\" here and \"A\" before";
    QTest::newRow("a bib with two starts") << QByteArray("tag;bib;start\n01;1;+1:00\n02;1;+1:30\n") << 3 << 3
                                           << "bib 1 has the start \"+1:30\" here and the start \"+1:00\" before";
    // Having no start is a value too and has to agree: an empty field does not take over the start
    // given before. The columns are in another order here, so the error is in column 2, where the
    // start is, and not in 3.
    QTest::newRow("a bib with a start and none") << QByteArray("tag;start;bib\n01;10:00:00;1\n02;;1\n") << 3 << 2
                                                 << "bib 1 has no own start here and the start \"10:00:00\" before";
    // Reported at column 4, the second header for the wave, and not at the first.
    QTest::newRow("wave named twice") << QByteArray("tag;bib;wave;welle\n01;1;A;A\n") << 1 << 4 << "named twice";
}

void tst_StartList::badStarts()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, reason);

    StartList list;
    QVERIFY(!list.parse(contents));
    QCOMPARE(list.errorLine(), line);
    QCOMPARE(list.errorColumn(), column);
    QVERIFY2(list.errorString().contains(reason), qPrintable(list.errorString()));
    QVERIFY(list.riders().isEmpty());
}

// An empty note means that there must be none; any other text is a part of the note expected.
void tst_StartList::encodings_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("note");

    QTest::newRow("Windows-1252 umlauts and accents")
        << QByteArray("Tag;Bib;Name\r\n01;1;M\xFCller\r\n02;2;Jos\xE9\r\n")
        << QStringList{QString::fromUtf8("M\xC3\xBCller"), QString::fromUtf8("Jos\xC3\xA9")} << "Windows-1252"
        << "read as Windows-1252, as the file is not UTF-8 (line 2 is the first";
    // Where Windows-1252 is not Latin-1: the euro, curly quotes, dashes.
    QTest::newRow("Windows-1252 between 0x80 and 0x9F")
        << QByteArray("tag;bib;name\n01;1;\x80 \x8A\x9A \x93Mo\x94 \x96 \x9F\n")
        << QStringList{QString::fromUtf8("\xE2\x82\xAC \xC5\xA0\xC5\xA1 \xE2\x80\x9CMo\xE2\x80\x9D "
                                         "\xE2\x80\x93 \xC5\xB8")}
        << "Windows-1252" << "read as Windows-1252";
    // The header has to be decoded before its columns are matched: without that "Pr\xE9nom" would
    // not be found and the name would lack its first part.
    QTest::newRow("Latin-1 headers, CR-only lines, split name")
        << QByteArray("Puce;Dossard;Pr\xE9nom;Nom;Cat\xE9gorie\r01;1;Ana\xEFs;Adler;Dames\r")
        << QStringList{QString::fromUtf8("Ana\xC3\xAFs Adler")} << "Windows-1252" << "line 1 is the first";
    QTest::newRow("UTF-8") << QByteArray("tag;bib;name\n01;1;M\xC3\xBCller\n")
                           << QStringList{QString::fromUtf8("M\xC3\xBCller")} << "UTF-8" << "";
    QTest::newRow("UTF-8 with a byte order mark") << QByteArray("\xEF\xBB\xBFtag;bib;name\n01;1;\xE2\x82\xAC\n")
                                                  << QStringList{QString::fromUtf8("\xE2\x82\xAC")} << "UTF-8" << "";
    // ASCII reads the same in both encodings; it is reported as UTF-8 and needs no note.
    QTest::newRow("plain ASCII") << QByteArray("tag;bib;name\n01;1;Anna\n") << QStringList{"Anna"} << "UTF-8" << "";
}

// Written to a file and loaded from it, as the window and the command line
// read a list.
void tst_StartList::encodings()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, names);
    QFETCH(QString, encoding);
    QFETCH(QString, note);

    // Removes the directory and the file in it when the test method ends, also when a check fails
    // half way.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("riders.csv");
    QFile file(path);
    // Opened without QIODevice::Text, which on Windows would turn each LF into CR LF; the rows
    // depend on their exact bytes.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    // Closing writes out what is still buffered, so that load() finds the whole file.
    file.close();

    StartList list;
    QVERIFY2(list.load(path), qPrintable(list.errorString()));
    QStringList got;
    for (const RaceRider &rider : list.riders())
        got << rider.name;
    QCOMPARE(got, names);
    QCOMPARE(list.encoding(), encoding);
    if (note.isEmpty())
        QCOMPARE(list.encodingNote(), QString());
    else
        QVERIFY2(list.encodingNote().contains(note), qPrintable(list.encodingNote()));

    // The next list read says how it was read itself.
    QVERIFY(list.parse("tag;bib\n01;1\n"));
    QCOMPARE(list.encoding(), QStringLiteral("UTF-8"));
    QCOMPARE(list.encodingNote(), QString());
}

// The message gives the column's number and, below the header line, its header in quotes. The
// character is named by its code point, since printing it would show nothing or upset a terminal.
void tst_StartList::controlCharacters_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("reason");

    // Needs raw(): a QByteArray made from the plain literal would end at the NUL, and the row
    // would test a shorter file.
    QTest::newRow("NUL in a name") << raw("tag;bib;name\n01;1;Anna\n02;2;Be\0rt\n") << 3 << 3
                                   << "column 3 (\"name\"): the control character U+0000 is not allowed";
    QTest::newRow("NULs padding a bib") << raw("tag;bib\n01;1\0\0\n") << 2 << 2 << "(\"bib\"): the control character U+0000";
    QTest::newRow("an escape sequence in a quoted name") << QByteArray("tag;bib;name\n01;1;\"\x1B[31mAnna\"\n") << 2 << 3
                                                         << "U+001B";
    QTest::newRow("DEL in a tag") << QByteArray("tag;bib\n01\x7F;1\n") << 2 << 1 << "(\"tag\"): the control character U+007F";
    QTest::newRow("a tab inside a field of a semicolon list") << QByteArray("tag;bib;name\n01;1;An\tna\n") << 2 << 3
                                                              << "U+0009";
    // A tab is allowed only where it separates fields, and here the comma does. It is refused even
    // at the edge of a field, where spaces are trimmed away.
    QTest::newRow("a tab around a field of a comma list") << QByteArray("tag,bib\n01,\t1\n") << 2 << 2 << "U+0009";
    // Tabs separate fields in this file, but inside quotes a tab is part of the text and is
    // refused like the others.
    QTest::newRow("a tab inside a quoted field of a tab list")
        << QByteArray("tag\tbib\tname\n01\t1\t\"An\tna\"\n") << 2 << 3 << "U+0009";
    // Trimming takes a vertical tab for white space, so the check has to come first; otherwise the
    // bib would pass as a plain 1.
    QTest::newRow("a vertical tab that trimming would hide") << QByteArray("tag;bib\n01;1\x0B\n") << 2 << 2 << "U+000B";
    // A fault in the header itself is reported by column number alone, with no header name to
    // quote.
    QTest::newRow("a form feed in the header") << QByteArray("tag;bib\x0C;name\n01;1;Anna\n") << 1 << 2
                                               << "column 2: the control character U+000C";
    QTest::newRow("on a later line of a quoted field") << QByteArray("tag;bib;name\n01;1;\"Anna\nAd\x01ler\"\n") << 3
                                                       << 3 << "(\"name\"): the control character U+0001";
    // The mark is a line of its own with one field where the header has two. The control character
    // is reported ahead of the wrong number of fields.
    QTest::newRow("an end-of-file mark") << QByteArray("tag;bib\r\n01;1\r\n\x1A") << 3 << 1 << "U+001A";
    // C2 85 is valid UTF-8 for U+0085, so the check has to look at the decoded text; neither byte
    // is an ASCII control character.
    QTest::newRow("a C1 control in UTF-8") << QByteArray("tag;bib;name\n01;1;An\xC2\x85na\n") << 2 << 3 << "U+0085";
    QTest::newRow("in a Windows-1252 file") << QByteArray("tag;bib;name\n01;1;M\xFCl\x01ler\n") << 2 << 3 << "U+0001";
    QTest::newRow("named by its header in a CR-only file")
        << QByteArray("Tag;Bib;Name;Category\r01;1;Anna;W\x02\r") << 2 << 4 << "column 4 (\"Category\")";
}

void tst_StartList::controlCharacters()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, reason);

    StartList list;
    // Gives the list one rider first, so that the size check at the end shows the refused file did
    // not replace or clear it.
    QVERIFY(list.parse("tag;bib\n01;1\n"));
    QVERIFY(!list.parse(contents));
    QCOMPARE(list.errorLine(), line);
    QCOMPARE(list.errorColumn(), column);
    // The place has to come first in the message, line before column, and agree with errorLine()
    // and errorColumn().
    QVERIFY2(list.errorString().startsWith(QStringLiteral("line %1: column %2").arg(line).arg(column)),
             qPrintable(list.errorString()));
    QVERIFY2(list.errorString().contains(reason), qPrintable(list.errorString()));
    QCOMPARE(list.riders().size(), 1);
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
    // QByteArray::fromHex() would skip the plus sign and return E2, as it would skip the space in
    // the last row, so the text has to be checked before it is converted.
    QTest::newRow("sign") << "+E2" << false << QByteArray();
    QTest::newRow("prefix") << "0xE2" << false << QByteArray();
    // A dash at the end leaves an empty part behind it, refused as the empty part in the middle of
    // E2--34 is.
    QTest::newRow("trailing dash") << "E2-" << false << QByteArray();
    QTest::newRow("three-digit part") << "E2-001" << false << QByteArray();
    QTest::newRow("inner space") << "E2 00" << false << QByteArray();
}

void tst_StartList::parseTagId()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);

    // Starts as the opposite of what is expected, so a call that never sets the flag fails.
    bool parsed = !ok;
    QCOMPARE(StartList::parseTagId(text, &parsed), bytes);
    QCOMPARE(parsed, ok);
}

void tst_StartList::refusalKeepsTheListItHad()
{
    StartList list;
    QVERIFY(list.parse("tag;bib;name\n01;1;Anna\n02;1;Anna\n"));
    QVERIFY(!list.parse("tag;bib;name\n03;3;Cleo\n04;\n"));
    QCOMPARE(list.riders().size(), 1);
    QCOMPARE(list.riders().first().bib, QStringLiteral("1"));
    // The lookup by tag has to stay with the old list too: 02 still leads to Anna, and 03 from the
    // refused file is unknown.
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
    file.close();

    StartList list;
    QVERIFY2(list.load(path), qPrintable(list.errorString()));
    QCOMPARE(list.riders().size(), 1);

    // A file that cannot be read has no line to blame, so the line is 0, and the message names the
    // file instead.
    StartList missing;
    QVERIFY(!missing.load(dir.filePath("none.csv")));
    QVERIFY(missing.errorString().contains("none.csv"));
    QCOMPARE(missing.errorLine(), 0);
}

// Reads a whole list from the test data and checks each rider's bib, number of tags and lookup,
// then a few entries with unusual text.
void tst_StartList::fiftyRiders()
{
    StartList list;
    QVERIFY2(list.load(QFINDTESTDATA("data/startlist50.csv")), qPrintable(list.errorString()));
    const QList<RaceRider> riders = list.riders();
    QCOMPARE(riders.size(), 50);
    for (int i = 0; i < riders.size(); ++i) {
        QCOMPARE(riders.at(i).bib, QString::number(i + 1));
        // Bib 7 is the only one with two tags; it sits at index 6, as bibs count from 1 and the
        // list from 0.
        QCOMPARE(riders.at(i).tagIds.size(), i + 1 == 7 ? 2 : 1);
        QCOMPARE(list.riderIndexOfTag(riders.at(i).tagIds.first()), i);
    }
    QCOMPARE(riders.at(6).tagIds, (QList<QByteArray>{hex("e2001007"), hex("e2002007")}));
    QCOMPARE(riders.at(12).name, QString::fromUtf8("M\xC3\xBCller; \"Mo\""));
    // The leading equals sign is part of the name and is kept, whatever a spreadsheet would make
    // of it.
    QCOMPARE(riders.at(16).name, QStringLiteral("=Quirin Quast"));
    QCOMPARE(riders.at(1).category, QStringLiteral("Masters 40+"));
}

// Runs the tests with a QCoreApplication and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(tst_StartList)
#include "tst_startlist.moc"
