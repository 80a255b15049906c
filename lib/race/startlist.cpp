/*
 * Reads a start list from CSV bytes into riders and a lookup from tag to rider. The bytes are
 * checked as UTF-8 line by line, the separator is picked from the header line, the text is split
 * into records, and each record after the header then adds a rider or another tag to one.
 * Everything is built in local variables and stored only after the last record passes, so a
 * refused file leaves the earlier list in place. Line numbers are carried along the whole way so
 * that an error can point at its line.
 */
#include "startlist.h"

#include "qkwoglobal.h"

#include <QFile>
#include <QVector>

namespace {

struct CsvRecord
{
    int line = 0; // where the record starts, from 1
    QStringList fields;
};

enum Column { TagColumn, BibColumn, NameColumn, CategoryColumn, ColumnCount };

// Case and spacing are evened out before the lookup, so " Tag  ID " finds TagColumn. An unknown
// name gives -1, which the caller skips.
int columnOf(const QString &header)
{
    static const QHash<QString, int> names = {
        {QStringLiteral("tag"), TagColumn},          {QStringLiteral("tag id"), TagColumn},
        {QStringLiteral("tagid"), TagColumn},        {QStringLiteral("tag_id"), TagColumn},
        {QStringLiteral("tag-id"), TagColumn},       {QStringLiteral("epc"), TagColumn},
        {QStringLiteral("bib"), BibColumn},          {QStringLiteral("bib number"), BibColumn},
        {QStringLiteral("number"), BibColumn},       {QStringLiteral("start number"), BibColumn},
        {QStringLiteral("no"), BibColumn},           {QStringLiteral("name"), NameColumn},
        {QStringLiteral("rider"), NameColumn},       {QStringLiteral("category"), CategoryColumn},
        {QStringLiteral("class"), CategoryColumn},   {QStringLiteral("cat"), CategoryColumn},
    };
    return names.value(header.simplified().toLower(), -1);
}

// The separator the header line uses more of; quoted text does not count.
QChar detectSeparator(const QString &text)
{
    int semicolons = 0;
    int commas = 0;
    // A doubled quote flips this twice and so changes nothing. For the header "a,b";c the comma is
    // inside quotes, one semicolon counts, and the separator is ";".
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('\n'))
            break;
        else if (!quoted && c == QLatin1Char(';'))
            ++semicolons;
        else if (!quoted && c == QLatin1Char(','))
            ++commas;
    }
    return commas > semicolons ? QLatin1Char(',') : QLatin1Char(';');
}

// A strict reading of RFC 4180: a quote opens a field only at its start, and
// only a separator or a line end may follow the closing quote. CR LF and LF
// both end a line.
bool splitRecords(const QString &text, QChar separator, QVector<CsvRecord> *records, int *errorLine,
                  QString *error)
{
    // Counts every line end passed, those inside quoted fields included, so it stays in step with
    // the file even when a record spans several lines.
    int line = 1;
    int i = 0;
    const int size = text.size();
    while (i < size) {
        CsvRecord record;
        record.line = line;
        bool recordDone = false;
        // Each round reads one field. A separator leads to another round, even at the end of the
        // text, so "a;b;" has three fields, the last one empty.
        while (!recordDone) {
            QString field;
            if (i < size && text.at(i) == QLatin1Char('"')) {
                // An unclosed quote swallows the rest of the text, so the error names the line
                // where it opened, not the last one.
                const int openedOn = line;
                ++i;
                bool closed = false;
                while (i < size) {
                    const QChar c = text.at(i);
                    if (c == QLatin1Char('"')) {
                        // A doubled quote stands for one: "a""b" in the file becomes a"b. It must
                        // be tested before the quote is taken as the closing one.
                        if (i + 1 < size && text.at(i + 1) == QLatin1Char('"')) {
                            field += c;
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (c == QLatin1Char('\n'))
                        ++line;
                    field += c;
                    ++i;
                }
                if (!closed) {
                    *errorLine = openedOn;
                    *error = QStringLiteral("a quoted field is not closed");
                    return false;
                }
                // Steps over the CR only when an LF follows, so that the check below sees the line
                // end. A lone CR here counts as text after the quote.
                if (i < size && text.at(i) == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                if (i < size && text.at(i) != separator && text.at(i) != QLatin1Char('\n')) {
                    *errorLine = line;
                    *error = QStringLiteral("text after a closing quote");
                    return false;
                }
            } else {
                while (i < size && text.at(i) != separator && text.at(i) != QLatin1Char('\n')) {
                    // A space before an opening quote also ends up here, since the field has then
                    // begun unquoted.
                    if (text.at(i) == QLatin1Char('"')) {
                        *errorLine = line;
                        *error = QStringLiteral("a quote inside an unquoted field");
                        return false;
                    }
                    field += text.at(i);
                    ++i;
                }
                if (field.endsWith(QLatin1Char('\r')) && (i >= size || text.at(i) == QLatin1Char('\n')))
                    field.chop(1);
                // Only unquoted fields are trimmed; quoted ones keep their spaces.
                field = field.trimmed();
            }
            record.fields.append(field);
            if (i >= size) {
                recordDone = true;
            } else if (text.at(i) == separator) {
                ++i;
            } else { // a line end
                ++i;
                ++line;
                recordDone = true;
            }
        }
        // A line such as ";;" is dropped here, after its line end was counted, so later line
        // numbers still hold.
        bool blank = true;
        for (const QString &field : qAsConst(record.fields))
            blank = blank && field.isEmpty();
        if (!blank)
            records->append(record);
    }
    return true;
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
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return parse(file.readAll());
}

bool StartList::fail(int line, const QString &reason)
{
    m_errorLine = line;
    m_error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(reason) : reason;
    return false;
}

bool StartList::parse(const QByteArray &contents)
{
    QByteArray bytes = contents;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    // Decoded line by line, so that bad bytes are reported where they are.
    // The decoder puts a replacement character for each bad or cut sequence,
    // so a line is UTF-8 exactly when it comes back unchanged; only a byte
    // order mark that starts it is dropped on the way.
    QString text;
    // Splitting before decoding is sound because no multi-byte UTF-8 sequence contains the byte of
    // a line feed.
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const QString decoded = QString::fromUtf8(line.constData(), line.size());
        const bool bom = line.startsWith("\xEF\xBB\xBF");
        if (decoded.toUtf8() != (bom ? line.mid(3) : line))
            return fail(i + 1, QStringLiteral("the text is not UTF-8"));
        // The line ends go back in because record splitting needs them, and quoted fields may hold
        // them.
        if (i > 0)
            text += QLatin1Char('\n');
        text += decoded;
    }

    QVector<CsvRecord> records;
    int errorLine = 0;
    QString error;
    if (!splitRecords(text, detectSeparator(text), &records, &errorLine, &error))
        return fail(errorLine, error);
    if (records.isEmpty())
        return fail(0, QStringLiteral("the start list is empty"));

    const CsvRecord &header = records.first();
    // Positions in the header, -1 for a column it does not name. Name and category may stay at -1.
    int index[ColumnCount] = {-1, -1, -1, -1};
    for (int i = 0; i < header.fields.size(); ++i) {
        const int column = columnOf(header.fields.at(i));
        if (column < 0)
            continue;
        // Different names for one column clash too: a header with both "tag" and "epc" is refused.
        if (index[column] >= 0)
            return fail(header.line, QStringLiteral("the column \"%1\" is named twice").arg(header.fields.at(i)));
        index[column] = i;
    }
    if (index[TagColumn] < 0)
        return fail(header.line, QStringLiteral("the header names no tag column"));
    if (index[BibColumn] < 0)
        return fail(header.line, QStringLiteral("the header names no bib column"));

    QList<RaceRider> riders;
    QHash<QString, int> riderOfBib;
    QHash<QByteArray, int> riderOfTag;
    for (int r = 1; r < records.size(); ++r) {
        const CsvRecord &record = records.at(r);
        // Must come before any field is read, because the positions come from the header and would
        // otherwise run past a short record.
        if (record.fields.size() != header.fields.size())
            return fail(record.line, QStringLiteral("%1 fields where the header has %2")
                                         .arg(record.fields.size())
                                         .arg(header.fields.size()));
        // A column missing from the header reads as empty text, so without a name column all names
        // agree.
        const auto field = [&](int column) {
            return index[column] < 0 ? QString() : record.fields.at(index[column]);
        };
        const QString tagText = field(TagColumn);
        const QString bib = field(BibColumn);
        if (tagText.isEmpty())
            return fail(record.line, QStringLiteral("the tag is empty"));
        if (bib.isEmpty())
            return fail(record.line, QStringLiteral("the bib is empty"));
        bool ok = false;
        const QByteArray tagId = parseTagId(tagText, &ok);
        if (!ok)
            return fail(record.line, QStringLiteral("the tag \"%1\" is not hex pairs").arg(tagText));

        // The first line of a bib creates the rider, and later lines must repeat its name and
        // category exactly; leaving them empty counts as a difference. Riders are only appended,
        // so the stored indexes stay valid.
        int rider = riderOfBib.value(bib, -1);
        if (rider < 0) {
            RaceRider added;
            added.bib = bib;
            added.name = field(NameColumn);
            added.category = field(CategoryColumn);
            rider = riders.size();
            riders.append(added);
            riderOfBib.insert(bib, rider);
        } else if (riders.at(rider).name != field(NameColumn)) {
            return fail(record.line, QStringLiteral("bib %1 is named \"%2\" here and \"%3\" before")
                                         .arg(bib, field(NameColumn), riders.at(rider).name));
        } else if (riders.at(rider).category != field(CategoryColumn)) {
            return fail(record.line, QStringLiteral("bib %1 is in category \"%2\" here and \"%3\" before")
                                         .arg(bib, field(CategoryColumn), riders.at(rider).category));
        }

        // Looked up by bytes, not by text, so "e2-00" and "E200" are the same tag. The rider's
        // index is never negative here, so -1 for a new tag matches neither refusal below.
        const int owner = riderOfTag.value(tagId, -1);
        if (owner == rider)
            return fail(record.line, QStringLiteral("the tag %1 is listed twice for bib %2")
                                         .arg(QkwoGlobal::bytesToString(tagId), bib));
        if (owner >= 0)
            return fail(record.line, QStringLiteral("the tag %1 is on bib %2 and on bib %3")
                                         .arg(QkwoGlobal::bytesToString(tagId), riders.at(owner).bib, bib));
        riderOfTag.insert(tagId, rider);
        riders[rider].tagIds.append(tagId);
    }

    // Reached only when every record passed. A file with just a header gets here too and leaves an
    // empty list.
    m_riders = riders;
    m_riderOfTag = riderOfTag;
    m_error.clear();
    m_errorLine = 0;
    return true;
}
