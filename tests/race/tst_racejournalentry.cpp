/*
 * Holds journal entries and the header to their text form, one JSON object per line. Entries built
 * by makeRead or RaceJournalEntry::action go out through toLine and come back through fromLine,
 * while hand-written lines show which other spellings fromLine accepts and which lines it refuses,
 * and for what reason. Type names and the header are tested on their own. Written lines end in a
 * newline, which the tests cut off before they hand a line to a parser. Each _data slot supplies
 * the rows that the test of the same name fetches.
 */
#include "racejournalentry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Needs more than 32 bits, yet lies far below 2^53, so a JSON number held as a double still keeps
// the exact millisecond.
const qint64 t0 = 1797170607512; // 2026-12-13 14:03:27.512 UTC

// An rssi passed along with hasRssi false is dropped to 0, so two reads without RSSI hold the same
// fields whatever the caller gave. An antenna of -1 stands for none and is written as null.
RaceRead makeRead(const QByteArray &hexTag, qint64 atMs, bool hasRssi, int rssi, int antenna, const QString &reader)
{
    RaceRead read;
    read.tagId = QByteArray::fromHex(hexTag);
    read.atMs = atMs;
    read.hasRssi = hasRssi;
    read.rssi = hasRssi ? rssi : 0;
    read.antenna = antenna;
    read.reader = reader;
    return read;
}

// Removes one newline at most and leaves a line without one as it is. A carriage return stays.
QByteArray chopLineEnd(const QByteArray &line)
{
    return line.endsWith('\n') ? line.chopped(1) : line;
}

} // namespace

class tst_RaceJournalEntry : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void readLineLayout();
    void otherSpellingOfReadParses_data();
    void otherSpellingOfReadParses();
    void damagedLinesRefused_data();
    void damagedLinesRefused();
    void typeNames();
    void header();
    void headerRefused_data();
    void headerRefused();
};

// Each row is an entry that must survive being written and parsed again. The reads cover the edges
// of their fields, the actions the different shapes of data.
void tst_RaceJournalEntry::roundTrip_data()
{
    QTest::addColumn<RaceJournalEntry>("entry");
    QTest::newRow("read") << RaceJournalEntry::fromRead(makeRead("e2005a01", t0, true, -55, 1, QStringLiteral("R2000 #1a2b")));
    QTest::newRow("read without RSSI or antenna")
        << RaceJournalEntry::fromRead(makeRead("300833b2ddd9014000000000", t0 + 1, false, 0, -1, QString()));
    // Time 0 and antenna 0 are real values here; code that takes 0 for missing would lose them.
    // The positive RSSI shows that the sign is not assumed.
    QTest::newRow("read, positive RSSI, antenna 0") << RaceJournalEntry::fromRead(makeRead("ab", 0, true, 200, 0, QStringLiteral("x")));
    // Mixes a quote, a backslash, a tab and a control byte, which JSON must escape, with
    // characters of two, three and four bytes in UTF-8. The flag lies outside the 16-bit range, so
    // QString holds it as a surrogate pair.
    QTest::newRow("read, reader needing escapes")
        << RaceJournalEntry::fromRead(makeRead("0102", t0, true, -70, 4, QStringLiteral("a\"b\\c\td\x01 é – 🏁")));
    QJsonObject settings;
    settings.insert(QStringLiteral("lostS"), 3);
    settings.insert(QStringLiteral("passage"), QStringLiteral("strongest"));
    settings.insert(QStringLiteral("minLapS"), 12.5);
    QJsonObject correction;
    correction.insert(QStringLiteral("kind"), QStringLiteral("move"));
    correction.insert(QStringLiteral("passage"), 17);
    // Goes in as a double, which holds t0 + 30000 exactly, so the comparison after parsing can be
    // exact too.
    correction.insert(QStringLiteral("atMs"), double(t0 + 30000));
    QJsonObject startList;
    // The quotes inside the name have to be escaped within the nested data object as well, not
    // just in the fields of a read.
    startList.insert(QStringLiteral("file"), QStringLiteral("/races/start \"list\".csv"));
    startList.insert(QStringLiteral("riders"), QJsonArray{QJsonObject{{QStringLiteral("bib"), QStringLiteral("7")}}});
    QTest::newRow("new race") << RaceJournalEntry::action(RaceJournalEntry::NewRace, t0, QJsonObject{{QStringLiteral("race"), QStringLiteral("id")}});
    // Built without data, so this row also checks that leaving data out and parsing it back give
    // equal objects.
    QTest::newRow("start") << RaceJournalEntry::action(RaceJournalEntry::Start, t0);
    QTest::newRow("stop") << RaceJournalEntry::action(RaceJournalEntry::Stop, t0 + 3600000);
    QTest::newRow("settings") << RaceJournalEntry::action(RaceJournalEntry::Settings, t0, settings);
    QTest::newRow("start list") << RaceJournalEntry::action(RaceJournalEntry::StartList, t0, startList);
    QTest::newRow("correction") << RaceJournalEntry::action(RaceJournalEntry::Correction, t0, correction);
    QTest::newRow("undo") << RaceJournalEntry::action(RaceJournalEntry::Undo, t0 + 5);
    QTest::newRow("redo") << RaceJournalEntry::action(RaceJournalEntry::Redo, t0 + 6);
    QTest::newRow("clock step") << RaceJournalEntry::action(RaceJournalEntry::ClockStep, t0,
                                                             QJsonObject{{QStringLiteral("stepMs"), -2500}});
}

void tst_RaceJournalEntry::roundTrip()
{
    QFETCH(RaceJournalEntry, entry);
    const QByteArray line = entry.toLine();
    QVERIFY(line.endsWith('\n'));
    // The journal is split at newlines, so one inside a string must be written as an escape. A
    // second raw newline would cut the entry in two.
    QCOMPARE(line.count('\n'), 1);
    // Every line is a JSON object on its own, for other programs.
    QVERIFY(QJsonDocument::fromJson(line).isObject());

    RaceJournalEntry parsed;
    QString error;
    // The length leaves out the newline, as fromLine is given the bare line. The pointer itself
    // still points into the full line.
    QVERIFY2(RaceJournalEntry::fromLine(line.constData(), line.size() - 1, &parsed, &error), qPrintable(error));
    QVERIFY(parsed == entry);
    // A failed check ends the test, so these run only after == has passed. They catch an
    // operator== that overlooks one of these fields, and they print both values when they differ.
    QCOMPARE(parsed.atMs, entry.atMs);
    QCOMPARE(parsed.read.reader, entry.read.reader);
    QCOMPARE(parsed.read.tagId, entry.read.tagId);
    QCOMPARE(parsed.data, entry.data);
}

void tst_RaceJournalEntry::readLineLayout()
{
    // The layout doc/journal.md shows; other programs may rely on the keys.
    QCOMPARE(RaceJournalEntry::fromRead(makeRead("e2005a01", t0, true, -55, 1, QStringLiteral("R #1"))).toLine(),
             QByteArray("{\"t\":\"read\",\"at\":1797170607512,\"tag\":\"e2005a01\",\"rssi\":-55,\"ant\":1,\"reader\":\"R #1\"}\n"));
    // Missing RSSI and antenna are written as null with their keys kept, while a missing reader
    // becomes an empty string.
    QCOMPARE(RaceJournalEntry::fromRead(makeRead("e2", t0, false, 0, -1, QString())).toLine(),
             QByteArray("{\"t\":\"read\",\"at\":1797170607512,\"tag\":\"e2\",\"rssi\":null,\"ant\":null,\"reader\":\"\"}\n"));
}

// Lines that toLine would not write itself but that mean the same read. Each is paired with the
// entry it must parse to.
void tst_RaceJournalEntry::otherSpellingOfReadParses_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<RaceJournalEntry>("expected");
    const RaceJournalEntry full = RaceJournalEntry::fromRead(makeRead("e2005a01", t0, true, -55, 1, QStringLiteral("R")));
    // Key order carries no meaning, and the upper-case tag gives the same bytes as e2005a01.
    QTest::newRow("keys reordered, spaces")
        << QByteArray("{ \"reader\": \"R\", \"ant\": 1, \"rssi\": -55, \"tag\": \"E2005A01\", \"at\": 1797170607512, \"t\": \"read\" }") << full;
    // Leaving out rssi, ant and reader means the same as null, null and an empty string: no RSSI,
    // antenna -1, no reader.
    QTest::newRow("optional keys left out") << QByteArray("{\"t\":\"read\",\"at\":1797170607512,\"tag\":\"e2\"}")
                                            << RaceJournalEntry::fromRead(makeRead("e2", t0, false, 0, -1, QString()));
    // Extra keys must not make a line fail, and they leave no trace in the parsed entry.
    QTest::newRow("unknown key ignored")
        << QByteArray("{\"t\":\"read\",\"at\":1797170607512,\"tag\":\"e2005a01\",\"rssi\":-55,\"ant\":1,\"reader\":\"R\",\"x\":1}") << full;
    QTest::newRow("escaped reader")
        << QByteArray("{\"t\":\"read\",\"at\":1797170607512,\"tag\":\"e2005a01\",\"rssi\":-55,\"ant\":1,\"reader\":\"\\u0052\"}") << full;
    // Every escape JSON has, and tabs between the keys.
    QTest::newRow("all escapes, tabs outside strings")
        << QByteArray("{\t\"t\":\"read\",\t\"at\":1797170607512,\"tag\":\"e2\",\"reader\":"
                      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83c\\udfc1\"}")
        << RaceJournalEntry::fromRead(makeRead("e2", t0, false, 0, -1, QStringLiteral("\"\\/\b\f\n\r\t\u00e9\U0001F3C1")));
}

void tst_RaceJournalEntry::otherSpellingOfReadParses()
{
    QFETCH(QByteArray, line);
    QFETCH(RaceJournalEntry, expected);
    RaceJournalEntry parsed;
    QString error;
    // The whole length is passed because these rows carry no newline, unlike the lines toLine
    // returns.
    QVERIFY2(RaceJournalEntry::fromLine(line.constData(), line.size(), &parsed, &error), qPrintable(error));
    QVERIFY(parsed == expected);
}

// Each reason is a part of the expected message, not the whole of it. Most rows are valid JSON
// with one wrong field, so that the check meant is the one that answers.
void tst_RaceJournalEntry::damagedLinesRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{\"t\":\"read\",\"at\":17971706") << QStringLiteral("not JSON");
    // Built from a count because a string literal would end at its first zero byte.
    QTest::newRow("zero bytes") << QByteArray(40, '\0') << QStringLiteral("not JSON");
    QTest::newRow("array") << QByteArray("[1,2]") << QStringLiteral("not a JSON object");
    QTest::newRow("no type") << QByteArray("{\"at\":1}") << QStringLiteral("no entry type");
    QTest::newRow("unknown type") << QByteArray("{\"t\":\"teleport\",\"at\":1}") << QStringLiteral("unknown entry type \"teleport\"");
    QTest::newRow("no time") << QByteArray("{\"t\":\"start\"}") << QStringLiteral("no time");
    // Times are whole milliseconds; 1.5 is refused rather than rounded, with the same message as a
    // missing time.
    QTest::newRow("fractional time") << QByteArray("{\"t\":\"start\",\"at\":1.5}") << QStringLiteral("no time");
    QTest::newRow("time as text") << QByteArray("{\"t\":\"start\",\"at\":\"1\"}") << QStringLiteral("no time");
    // QByteArray::fromHex alone would not notice this: it reads e20 as the bytes 0e 20, and it
    // skips characters that are not hex, so zz below would give an empty tag.
    QTest::newRow("odd hex tag") << QByteArray("{\"t\":\"read\",\"at\":1,\"tag\":\"e20\",\"rssi\":1,\"ant\":1,\"reader\":\"\"}")
                                 << QStringLiteral("no tag id");
    QTest::newRow("tag not hex") << QByteArray("{\"t\":\"read\",\"at\":1,\"tag\":\"zz\",\"rssi\":1,\"ant\":1,\"reader\":\"\"}")
                                 << QStringLiteral("no tag id");
    QTest::newRow("empty tag") << QByteArray("{\"t\":\"read\",\"at\":1,\"tag\":\"\",\"rssi\":1,\"ant\":1,\"reader\":\"\"}")
                               << QStringLiteral("no tag id");
    QTest::newRow("RSSI as text") << QByteArray("{\"t\":\"read\",\"at\":1,\"tag\":\"e2\",\"rssi\":\"-5\"}") << QStringLiteral("RSSI");
    // No antenna is written as null or left out, so a negative number in the line is an error, not
    // another way to say none.
    QTest::newRow("negative antenna") << QByteArray("{\"t\":\"read\",\"at\":1,\"tag\":\"e2\",\"rssi\":1,\"ant\":-2,\"reader\":\"\"}")
                                      << QStringLiteral("antenna");
    // 99999999999 is beyond the 2147483647 a 32-bit int can hold and must be refused, not cut down
    // to some other number.
    QTest::newRow("huge RSSI") << QByteArray("{\"t\":\"read\",\"at\":1,\"tag\":\"e2\",\"rssi\":99999999999,\"ant\":1,\"reader\":\"\"}")
                               << QStringLiteral("RSSI");
    QTest::newRow("reader not text") << QByteArray("{\"t\":\"read\",\"at\":1,\"tag\":\"e2\",\"reader\":5}") << QStringLiteral("reader");
    QTest::newRow("trailing junk") << QByteArray("{\"t\":\"read\",\"at\":1,\"tag\":\"e2\",\"rssi\":1,\"ant\":1,\"reader\":\"\"}x")
                                   << QStringLiteral("not JSON");
    // The parser takes these, but they are no JSON and what they say would
    // be written back as something else.
    const QByteArray read = "{\"t\":\"read\",\"at\":1,\"tag\":\"e2\",\"rssi\":1,\"ant\":1,\"reader\":\"";
    // The literal is split because b is a hex digit: written in one piece, \x01b would be a single
    // escape for 0x1b.
    QTest::newRow("raw control byte in a string") << read + "a\x01" "b\"}" << QStringLiteral("raw control character 0x01");
    QTest::newRow("raw tab in a string") << read + "a\tb\"}" << QStringLiteral("raw control character 0x09");
    QTest::newRow("raw NUL in action data")
        << QByteArray("{\"t\":\"start-list\",\"at\":1,\"data\":{\"file\":\"a") + QByteArray(1, '\0') + "b\"}}"
        << QStringLiteral("raw control character 0x00");
    // The doubled backslash puts \q into the line itself, an escape JSON does not have.
    QTest::newRow("unknown escape") << read + "a\\qb\"}" << QStringLiteral("bad escape \\q");
    // With a bad escape and a raw control byte together, the expected reason is the general one,
    // neither of the two specific ones.
    QTest::newRow("bad escape and raw control byte") << read + "\\x\x02\"}" << QStringLiteral("not JSON");
    // U+1F3C1 is written as the pair d83c dfc1. This row and the next two break the pair: the high
    // half alone, the low half alone, and a high half followed by an ordinary A.
    QTest::newRow("lone high surrogate") << read + "\\ud83c\"}" << QStringLiteral("lone surrogate");
    QTest::newRow("lone low surrogate") << read + "\\udfc1x\"}" << QStringLiteral("lone surrogate");
    QTest::newRow("high surrogate, then no low one") << read + "\\ud83c\\u0041\"}" << QStringLiteral("lone surrogate");
    // The bytes ff and fe do not occur in UTF-8 at all, so no decoding of this string can be
    // right.
    QTest::newRow("reader not UTF-8") << read + "\xff\xfe\"}" << QStringLiteral("not JSON");
    QTest::newRow("action data not object") << QByteArray("{\"t\":\"settings\",\"at\":1,\"data\":[1]}") << QStringLiteral("action data");
}

void tst_RaceJournalEntry::damagedLinesRefused()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, reason);
    // Starts from a type and a time that no row contains, so any write to the entry during a
    // failed parse would show below.
    RaceJournalEntry parsed = RaceJournalEntry::action(RaceJournalEntry::Stop, 42);
    QString error;
    QVERIFY(!RaceJournalEntry::fromLine(line.constData(), line.size(), &parsed, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // The entry given is left alone.
    QCOMPARE(parsed.type, RaceJournalEntry::Stop);
    QCOMPARE(parsed.atMs, qint64(42));
}

// Takes each type to its name and back, which keeps typeName and typeFromName in step when a type
// is added.
void tst_RaceJournalEntry::typeNames()
{
    QSet<QByteArray> names;
    // Relies on Read being the first type, Passage the last, and the values between them having no
    // gaps. A type added after Passage is not reached until this bound moves.
    for (int t = RaceJournalEntry::Read; t <= RaceJournalEntry::Passage; ++t) {
        const QByteArray name = RaceJournalEntry::typeName(RaceJournalEntry::Type(t));
        QVERIFY(!name.isEmpty());
        names.insert(name);
        RaceJournalEntry::Type back = RaceJournalEntry::Read;
        QVERIFY(RaceJournalEntry::typeFromName(name, &back));
        QCOMPARE(int(back), t);
    }
    // A set keeps equal names once, so the count is short if two types share a name.
    QCOMPARE(names.size(), RaceJournalEntry::Passage + 1);
    RaceJournalEntry::Type unknown = RaceJournalEntry::Start;
    // Names are matched with their case: the journal spells this type start.
    QVERIFY(!RaceJournalEntry::typeFromName("Start", &unknown));
}

void tst_RaceJournalEntry::header()
{
    // UTC is given explicitly, so the created text checked below does not depend on the time zone
    // of the machine.
    const QByteArray line = RaceJournalEntry::headerLine(QStringLiteral("race-1"), QDateTime::fromMSecsSinceEpoch(t0, Qt::UTC));
    QVERIFY(line.endsWith('\n'));
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    QCOMPARE(object.value(QLatin1String("format")).toString(), QStringLiteral("zirkulo-race-journal"));
    // A plain number rather than FormatVersion, so raising the constant fails here until the test
    // is changed with it.
    QCOMPARE(object.value(QLatin1String("version")).toInt(), 4);
    QCOMPARE(object.value(QLatin1String("created")).toString(), QStringLiteral("2026-12-13T14:03:27.512Z"));
    QString raceId;
    int version = 0;
    QString error;
    QVERIFY2(RaceJournalEntry::parseHeader(line.chopped(1), &raceId, &version, &error), qPrintable(error));
    QCOMPARE(raceId, QStringLiteral("race-1"));
    QCOMPARE(version, RaceJournalEntry::FormatVersion);
}

// Separates a header from a newer format, which gets a message naming both versions, from lines
// that are no header of this format at all.
void tst_RaceJournalEntry::headerRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reason");
    // One above the current version. Both numbers in the message are literals and have to move
    // when FormatVersion does.
    QTest::newRow("newer version") << QByteArray("{\"format\":\"zirkulo-race-journal\",\"version\":5,\"race\":\"r\"}")
                                   << QStringLiteral("newer format (version 5; this program reads up to version 4)");
    QTest::newRow("no version") << QByteArray("{\"format\":\"zirkulo-race-journal\",\"race\":\"r\"}") << QStringLiteral("no format version");
    QTest::newRow("other format") << QByteArray("{\"format\":\"laps\",\"version\":1}") << QStringLiteral("not a race journal");
    // A well-formed line of a journal, but without the format key it cannot stand in for the
    // header.
    QTest::newRow("an entry") << chopLineEnd(RaceJournalEntry::action(RaceJournalEntry::Start, 1).toLine())
                              << QStringLiteral("not a race journal");
    // Ends in a carriage return, as a line from a CR LF file does once its newline is cut off.
    QTest::newRow("lap export line") << QByteArray("E2-00-5A-01;14:03:27.512;13.12.2026\r") << QStringLiteral("not a race journal");
}

void tst_RaceJournalEntry::headerRefused()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, reason);
    QString error;
    // The race id and version may be null when the caller wants only the verdict and the message.
    QVERIFY(!RaceJournalEntry::parseHeader(line, nullptr, nullptr, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_RaceJournalEntry)
#include "tst_racejournalentry.moc"
