#include "startlist.h"

#include "qkwoglobal.h"

#include <QFile>
#include <QRegularExpression>
#include <QVector>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace {

struct CsvRecord
{
    int line = 0; // where the record starts, from 1
    QStringList fields;
};

enum Column {
    TagColumn,
    BibColumn,
    NameColumn,
    FirstNameColumn,
    LastNameColumn,
    CategoryColumn,
    WaveColumn,
    StartColumn,
    ColumnCount
};

// Spreadsheets in different languages and hands write the same header in
// many ways: "Catégorie", "CATEGORIE", "Chip-ID", "Startnr.".
QString normalizedHeader(const QString &header)
{
    QString plain;
    for (const QChar c : header.normalized(QString::NormalizationForm_D)) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        if (c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.'))
            plain += QLatin1Char(' ');
        else
            plain += c;
    }
    return plain.simplified().toLower();
}

int columnOf(const QString &header)
{
    static const QHash<QString, int> names = [] {
        QHash<QString, int> table;
        const auto add = [&table](int column, std::initializer_list<const char *> headers) {
            for (const char *name : headers)
                table.insert(QString::fromLatin1(name), column);
        };
        add(TagColumn, {"tag", "tag id", "tagid", "epc", "transponder", "transponder id", "transponder number",
                        "transpondernummer", "transponder nr", "chip", "chip id", "chipid", "chip number",
                        "chipnummer", "chip nr", "puce", "numero de puce"});
        add(BibColumn, {"bib", "bib number", "bib no", "number", "start number", "no", "nr", "startnummer",
                        "startnr", "start nr", "nummer", "dossard", "numero de dossard", "dorsal",
                        "numero de dorsal", "pettorale", "numero di pettorale", "numero"});
        add(NameColumn, {"name", "rider", "nom", "nombre", "nome"});
        add(FirstNameColumn, {"first name", "firstname", "given name", "vorname", "prenom"});
        add(LastNameColumn, {"last name", "lastname", "surname", "family name", "nachname", "familienname",
                             "nom de famille", "apellido", "apellidos", "cognome"});
        add(CategoryColumn, {"category", "class", "cat", "kategorie", "klasse", "categorie", "categoria", "classe",
                             "clase"});
        add(WaveColumn, {"wave", "start wave", "start group", "welle", "startwelle", "startgruppe", "vague",
                         "vague de depart", "oleada", "ola", "onda", "batteria"});
        add(StartColumn, {"start", "start time", "starttime", "startzeit", "depart", "heure de depart",
                          "heure depart", "salida", "hora de salida", "partenza", "ora di partenza",
                          "orario di partenza"});
        return table;
    }();
    return names.value(normalizedHeader(header), -1);
}

// 0 where text has no line end at i, else its length: CR LF, LF or CR (old
// spreadsheet exports end lines in CR alone).
int lineEndAt(const QString &text, int i)
{
    if (i >= text.size())
        return 0;
    if (text.at(i) == QLatin1Char('\n'))
        return 1;
    if (text.at(i) != QLatin1Char('\r'))
        return 0;
    return i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n') ? 2 : 1;
}

// The separator the header line (the first that is not blank) uses most of;
// quoted text does not count.
QChar detectSeparator(const QString &text)
{
    int semicolons = 0;
    int commas = 0;
    int tabs = 0;
    bool quoted = false;
    bool seen = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && lineEndAt(text, i) > 0) {
            if (seen)
                break;
            continue;
        } else if (!quoted && c == QLatin1Char(';')) {
            ++semicolons;
        } else if (!quoted && c == QLatin1Char(',')) {
            ++commas;
        } else if (!quoted && c == QLatin1Char('\t')) {
            ++tabs;
        }
        seen = seen || !c.isSpace();
    }
    if (tabs > semicolons && tabs > commas)
        return QLatin1Char('\t');
    return commas > semicolons ? QLatin1Char(',') : QLatin1Char(';');
}

// A control character has no place in a bib, a name or a tag: a NUL or an
// escape sequence would reach the results and the live page as it is.
bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

struct CsvError
{
    int line = 0;
    int column = 0; // from 1; 0 when the error names no column
    QString reason;
    int control = -1; // the control character found, if that is the reason
};

// A strict reading of RFC 4180: a quote opens a field only at its start, and
// only a separator or a line end may follow the closing quote. CR LF, LF and
// CR all end a line; inside quotes they are part of the field, as written.
bool splitRecords(const QString &text, QChar separator, QVector<CsvRecord> *records, CsvError *error)
{
    int line = 1;
    int i = 0;
    const int size = text.size();
    while (i < size) {
        CsvRecord record;
        record.line = line;
        bool recordDone = false;
        while (!recordDone) {
            QString field;
            const int column = record.fields.size() + 1;
            if (i < size && text.at(i) == QLatin1Char('"')) {
                const int openedOn = line;
                ++i;
                bool closed = false;
                while (i < size) {
                    const QChar c = text.at(i);
                    if (c == QLatin1Char('"')) {
                        if (i + 1 < size && text.at(i + 1) == QLatin1Char('"')) {
                            field += c;
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    const int lineEnd = lineEndAt(text, i);
                    if (lineEnd > 0) {
                        field += text.mid(i, lineEnd);
                        i += lineEnd;
                        ++line;
                        continue;
                    }
                    if (isControl(c)) {
                        *error = {line, column, QString(), c.unicode()};
                        return false;
                    }
                    field += c;
                    ++i;
                }
                if (!closed) {
                    *error = {openedOn, 0, QStringLiteral("a quoted field is not closed")};
                    return false;
                }
                if (i < size && text.at(i) != separator && lineEndAt(text, i) == 0) {
                    *error = {line, 0, QStringLiteral("text after a closing quote")};
                    return false;
                }
            } else {
                while (i < size && text.at(i) != separator && lineEndAt(text, i) == 0) {
                    const QChar c = text.at(i);
                    if (c == QLatin1Char('"')) {
                        *error = {line, 0, QStringLiteral("a quote inside an unquoted field")};
                        return false;
                    }
                    if (isControl(c)) {
                        *error = {line, column, QString(), c.unicode()};
                        return false;
                    }
                    field += c;
                    ++i;
                }
                field = field.trimmed();
            }
            record.fields.append(field);
            if (i >= size) {
                recordDone = true;
            } else if (text.at(i) == separator) {
                ++i;
            } else {
                i += lineEndAt(text, i);
                ++line;
                recordDone = true;
            }
        }
        bool blank = true;
        for (const QString &field : qAsConst(record.fields))
            blank = blank && field.isEmpty();
        if (!blank)
            records->append(record);
    }
    return true;
}

// Windows-1252 where it differs from Latin-1; 0 for the five bytes it leaves
// undefined.
const ushort windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool isContinuation(uchar b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at bytes[i] (1 for ASCII), or
// 0: overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
int utf8SequenceAt(const QByteArray &bytes, int i)
{
    const auto at = [&bytes](int k) { return k < bytes.size() ? uchar(bytes.at(k)) : uchar(0); };
    const uchar lead = at(i);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return isContinuation(at(i + 1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const uchar second = at(i + 1);
        const bool secondOk = lead == 0xE0 ? (second >= 0xA0 && second <= 0xBF)
                              : lead == 0xED ? (second >= 0x80 && second <= 0x9F)
                                             : isContinuation(second);
        return secondOk && isContinuation(at(i + 2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uchar second = at(i + 1);
        const bool secondOk = lead == 0xF0 ? (second >= 0x90 && second <= 0xBF)
                              : lead == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                             : isContinuation(second);
        return secondOk && isContinuation(at(i + 2)) && isContinuation(at(i + 3)) ? 4 : 0;
    }
    return 0;
}

// Line numbers as the records count them: CR LF, LF and CR each end one.
int lineOfByte(const QByteArray &bytes, int end)
{
    int line = 1;
    for (int i = 0; i < end; ++i) {
        if (bytes.at(i) == '\n' || (bytes.at(i) == '\r' && (i + 1 >= bytes.size() || bytes.at(i + 1) != '\n')))
            ++line;
    }
    return line;
}

struct DecodedText
{
    QString text;
    bool windows1252 = false;
    int firstNonUtf8Line = 0;
};

// UTF-8 when the whole file is; Windows-1252 when no part of it is UTF-8
// beyond ASCII, as a spreadsheet's "CSV" in western Europe. A file with both
// is UTF-8 that was damaged (or pasted together), and guessing would turn its
// good names into "MÃ¼ller".
bool decode(const QByteArray &bytes, bool byteOrderMark, DecodedText *decoded, CsvError *error)
{
    int firstBad = -1;
    int firstMultibyte = -1;
    for (int i = 0; i < bytes.size();) {
        const int length = utf8SequenceAt(bytes, i);
        if (length == 0 && firstBad < 0)
            firstBad = i;
        if (length > 1 && firstMultibyte < 0)
            firstMultibyte = i;
        i += qMax(1, length);
    }
    if (firstBad < 0) {
        // With the size given: a NUL must not end the text here, but be
        // found and refused with its line.
        decoded->text = QString::fromUtf8(bytes.constData(), bytes.size());
        return true;
    }
    const int badLine = lineOfByte(bytes, firstBad);
    if (byteOrderMark) {
        *error = {badLine, 0, QStringLiteral("the text is not UTF-8, which the file's byte order mark declares"),
                  };
        return false;
    }
    if (firstMultibyte >= 0) {
        *error = {badLine, 0,
                  QStringLiteral("the text is not UTF-8, though line %1 is: the file mixes encodings")
                      .arg(lineOfByte(bytes, firstMultibyte)),
                  };
        return false;
    }
    QString text;
    text.reserve(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes.at(i));
        if (b < 0x80 || b >= 0xA0) {
            text += QChar(ushort(b));
            continue;
        }
        const ushort mapped = windows1252High[b - 0x80];
        if (mapped == 0) {
            *error = {lineOfByte(bytes, i), 0,
                      QStringLiteral("the text is not UTF-8, nor Windows-1252: no character is the byte 0x%1 in either")
                          .arg(QString::number(b, 16).toUpper()),
                      };
            return false;
        }
        text += QChar(mapped);
    }
    decoded->text = text;
    decoded->windows1252 = true;
    decoded->firstNonUtf8Line = badLine;
    return true;
}


// A rider's own start as the start list gives it: a time of day
// ("10:05:30", "9:05:30.5") or, with a leading "+", an offset from the race's
// start ("+1:30", "+1:02:30.5"). Clock fields after the first are two digits
// below 60, a fraction one to three digits; a time of day is before 24:00.
// Empty text is no own start. False for anything else.
bool parseStart(const QString &text, qint64 *timeOfDayMs, qint64 *offsetMs)
{
    *timeOfDayMs = -1;
    *offsetMs = -1;
    if (text.isEmpty())
        return true;
    // [0-9] rather than \d: digits of other scripts are no clock time.
    static const QRegularExpression timeOfDay(
        QStringLiteral("^([0-9]{1,2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,3}))?$"));
    static const QRegularExpression offset(
        QStringLiteral("^\\+(?:([0-9]{1,3}):)?([0-9]{1,2}):([0-9]{2})(?:\\.([0-9]{1,3}))?$"));
    const auto msOf = [](const QRegularExpressionMatch &match, qint64 *ms) {
        const qint64 hours = match.captured(1).toLongLong();
        const qint64 minutes = match.captured(2).toLongLong();
        const qint64 seconds = match.captured(3).toLongLong();
        if (seconds >= 60 || (match.capturedLength(1) > 0 && minutes >= 60))
            return false;
        *ms = ((hours * 60 + minutes) * 60 + seconds) * 1000
              + match.captured(4).leftJustified(3, QLatin1Char('0')).toLongLong();
        return true;
    };
    QRegularExpressionMatch match = timeOfDay.match(text);
    if (match.hasMatch())
        return match.captured(1).toInt() < 24 && msOf(match, timeOfDayMs);
    match = offset.match(text);
    return match.hasMatch() && msOf(match, offsetMs);
}

} // namespace

QByteArray StartList::parseTagId(const QString &text, bool *ok)
{
    *ok = false;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QByteArray();
    // "E2-00-34" and "E20034" both give the three bytes E2 00 34. With dashes each part must be
    // exactly one pair, so a trailing dash fails on its empty part.
    const bool dashed = trimmed.contains(QLatin1Char('-'));
    const QStringList parts = dashed ? trimmed.split(QLatin1Char('-')) : QStringList{trimmed};
    QByteArray bytes;
    for (const QString &part : parts) {
        // Pairs only: "E2-0-34" or an odd run of digits is a typing error
        // rather than an id to guess at.
        if ((dashed && part.size() != 2) || part.isEmpty() || part.size() % 2 != 0)
            return QByteArray();
        // QByteArray::fromHex() skips characters that are not hex instead of failing, so each one
        // is checked first.
        for (const QChar c : part) {
            const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                             || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                             || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
            if (!hex)
                return QByteArray();
        }
        bytes += QByteArray::fromHex(part.toLatin1());
    }
    *ok = true;
    return bytes;
}

bool StartList::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorLine = 0;
        m_errorColumn = 0;
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return parse(file.readAll());
}

bool StartList::fail(int line, const QString &reason, int column)
{
    m_errorLine = line;
    m_errorColumn = column;
    m_error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(reason) : reason;
    return false;
}

bool StartList::parse(const QByteArray &contents)
{
    QByteArray bytes = contents;
    const bool byteOrderMark = bytes.startsWith("\xEF\xBB\xBF");
    if (byteOrderMark)
        bytes.remove(0, 3);

    DecodedText decoded;
    CsvError error;
    if (!decode(bytes, byteOrderMark, &decoded, &error))
        return fail(error.line, error.reason);
    const QString &text = decoded.text;

    QVector<CsvRecord> records;
    if (!splitRecords(text, detectSeparator(text), &records, &error)) {
        if (error.control < 0)
            return fail(error.line, error.reason, error.column);
        // Named by the header where the header is read already, so that the
        // organiser finds the cell without counting columns.
        const bool inHeader = records.isEmpty();
        const QString header = inHeader ? QString() : records.first().fields.value(error.column - 1);
        const QString where = header.isEmpty() ? QStringLiteral("column %1").arg(error.column)
                                               : QStringLiteral("column %1 (\"%2\")").arg(error.column).arg(header);
        return fail(error.line,
                    QStringLiteral("%1: the control character U+%2 is not allowed in a start list")
                        .arg(where, QString::number(error.control, 16).toUpper().rightJustified(4, QLatin1Char('0'))),
                    error.column);
    }
    if (records.isEmpty())
        return fail(0, QStringLiteral("the start list is empty: it names no rider"));

    const CsvRecord &header = records.first();
    int index[ColumnCount];
    std::fill(std::begin(index), std::end(index), -1);
    for (int i = 0; i < header.fields.size(); ++i) {
        const int column = columnOf(header.fields.at(i));
        if (column < 0)
            continue;
        if (index[column] >= 0)
            return fail(header.line, QStringLiteral("the column \"%1\" is named twice").arg(header.fields.at(i)),
                        i + 1);
        index[column] = i;
    }
    if (index[TagColumn] < 0)
        return fail(header.line, QStringLiteral("the header names no tag column"));
    if (index[BibColumn] < 0)
        return fail(header.line, QStringLiteral("the header names no bib column"));
    // "Nom" beside "Prénom" is the family name, "Nombre" beside "Apellido"
    // the given one; beside both, nobody can say which it is.
    if (index[NameColumn] >= 0 && index[FirstNameColumn] >= 0 && index[LastNameColumn] >= 0)
        return fail(header.line, QStringLiteral("the columns \"%1\", \"%2\" and \"%3\" leave open which one is the "
                                                "name")
                                     .arg(header.fields.at(index[NameColumn]), header.fields.at(index[FirstNameColumn]),
                                          header.fields.at(index[LastNameColumn])));
    if (index[NameColumn] >= 0 && index[FirstNameColumn] >= 0)
        std::swap(index[NameColumn], index[LastNameColumn]);
    else if (index[NameColumn] >= 0 && index[LastNameColumn] >= 0)
        std::swap(index[NameColumn], index[FirstNameColumn]);

    QList<RaceRider> riders;
    QHash<QString, int> riderOfBib;
    QHash<QByteArray, int> riderOfTag;
    // As written, for a refusal: "+1:30" and "+0:01:30.0" are the same start.
    QStringList startTextOfRider;
    for (int r = 1; r < records.size(); ++r) {
        const CsvRecord &record = records.at(r);
        if (record.fields.size() != header.fields.size())
            return fail(record.line, QStringLiteral("%1 fields where the header has %2")
                                         .arg(record.fields.size())
                                         .arg(header.fields.size()));
        const auto field = [&](int column) {
            return index[column] < 0 ? QString() : record.fields.at(index[column]);
        };
        const QString tagText = field(TagColumn);
        const QString bib = field(BibColumn);
        if (tagText.isEmpty())
            return fail(record.line, QStringLiteral("the tag is empty"), index[TagColumn] + 1);
        if (bib.isEmpty())
            return fail(record.line, QStringLiteral("the bib is empty"), index[BibColumn] + 1);
        bool ok = false;
        const QByteArray tagId = parseTagId(tagText, &ok);
        if (!ok)
            return fail(record.line, QStringLiteral("the tag \"%1\" is not hex pairs").arg(tagText),
                        index[TagColumn] + 1);
        QStringList nameParts;
        for (const int part : {NameColumn, FirstNameColumn, LastNameColumn}) {
            if (!field(part).isEmpty())
                nameParts << field(part);
        }
        const QString name = nameParts.join(QLatin1Char(' '));
        const QString startText = field(StartColumn);
        qint64 startTimeOfDayMs = -1;
        qint64 startOffsetMs = -1;
        if (!parseStart(startText, &startTimeOfDayMs, &startOffsetMs))
            return fail(record.line,
                        QStringLiteral("the start \"%1\" is neither a time of day (hh:mm:ss or hh:mm:ss.s) nor an "
                                       "offset from the race's start (+m:ss, +h:mm:ss, +m:ss.s or +h:mm:ss.s)")
                            .arg(startText),
                        index[StartColumn] + 1);

        int rider = riderOfBib.value(bib, -1);
        if (rider < 0) {
            RaceRider added(bib, name, field(CategoryColumn));
            added.wave = field(WaveColumn);
            added.startTimeOfDayMs = startTimeOfDayMs;
            added.startOffsetMs = startOffsetMs;
            rider = riders.size();
            riders.append(added);
            startTextOfRider.append(startText);
            riderOfBib.insert(bib, rider);
        } else if (riders.at(rider).name != name) {
            return fail(record.line, QStringLiteral("bib %1 is named \"%2\" here and \"%3\" before")
                                         .arg(bib, name, riders.at(rider).name));
        } else if (riders.at(rider).category != field(CategoryColumn)) {
            return fail(record.line, QStringLiteral("bib %1 is in category \"%2\" here and \"%3\" before")
                                         .arg(bib, field(CategoryColumn), riders.at(rider).category),
                        index[CategoryColumn] + 1);
        } else if (riders.at(rider).wave != field(WaveColumn)) {
            return fail(record.line, QStringLiteral("bib %1 is in wave \"%2\" here and \"%3\" before")
                                         .arg(bib, field(WaveColumn), riders.at(rider).wave),
                        index[WaveColumn] + 1);
        } else if (riders.at(rider).startTimeOfDayMs != startTimeOfDayMs
                   || riders.at(rider).startOffsetMs != startOffsetMs) {
            const auto startOf = [](const QString &text) {
                return text.isEmpty() ? QStringLiteral("no own start") : QStringLiteral("the start \"%1\"").arg(text);
            };
            return fail(record.line, QStringLiteral("bib %1 has %2 here and %3 before")
                                         .arg(bib, startOf(startText), startOf(startTextOfRider.at(rider))),
                        index[StartColumn] + 1);
        }

        const int owner = riderOfTag.value(tagId, -1);
        if (owner == rider)
            return fail(record.line, QStringLiteral("the tag %1 is listed twice for bib %2")
                                         .arg(QkwoGlobal::bytesToString(tagId), bib),
                        index[TagColumn] + 1);
        if (owner >= 0)
            return fail(record.line, QStringLiteral("the tag %1 is on bib %2 and on bib %3")
                                         .arg(QkwoGlobal::bytesToString(tagId), riders.at(owner).bib, bib),
                        index[TagColumn] + 1);
        riderOfTag.insert(tagId, rider);
        riders[rider].tagIds.append(tagId);
    }
    // A list that the race would start with and then count nobody against
    // is a wrong file or a wrong save, not a race without riders.
    if (riders.isEmpty())
        return fail(0, QStringLiteral("the start list names no rider: it holds a header line and nothing else"));

    m_riders = riders;
    m_riderOfTag = riderOfTag;
    m_encoding = decoded.windows1252 ? QStringLiteral("Windows-1252") : QStringLiteral("UTF-8");
    m_encodingNote = decoded.windows1252
                         ? QStringLiteral("read as Windows-1252, as the file is not UTF-8 (line %1 is the first "
                                          "that is not)")
                               .arg(decoded.firstNonUtf8Line)
                         : QString();
    m_error.clear();
    m_errorLine = 0;
    m_errorColumn = 0;
    return true;
}
