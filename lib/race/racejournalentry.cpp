#include "racejournalentry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

const char RaceJournalEntry::FormatName[] = "zirkulo-race-journal";

namespace {

// One row of the table that typeName() and typeFromName() search in opposite directions.
struct TypeName
{
    RaceJournalEntry::Type type;
    const char *name;
};

const TypeName typeNames[] = {
    {RaceJournalEntry::Read, "read"},
    {RaceJournalEntry::NewRace, "new-race"},
    {RaceJournalEntry::Start, "start"},
    {RaceJournalEntry::Stop, "stop"},
    {RaceJournalEntry::Settings, "settings"},
    {RaceJournalEntry::StartList, "start-list"},
    {RaceJournalEntry::Correction, "correction"},
    {RaceJournalEntry::Undo, "undo"},
    {RaceJournalEntry::Redo, "redo"},
    {RaceJournalEntry::ClockStep, "clock-step"},
    {RaceJournalEntry::Points, "points"},
    {RaceJournalEntry::Received, "received"},
    {RaceJournalEntry::Link, "link"},
    {RaceJournalEntry::Outage, "outage"},
    {RaceJournalEntry::Passage, "passage"},
};

// Doubles carry integers exactly up to here; a time beyond it was not
// written by us.
constexpr double maxExactInteger = 9007199254740992.0;

// A read's line is written straight into the journal's buffer, field by
// field through a pointer: an append per field (or a temporary per number)
// was most of the cost of journalling a read, above all under Qt 6.
template <std::size_t N>
char *put(char *p, const char (&text)[N])
{
    // N counts the literal's terminating zero, which must not end up in the line.
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

char *putInteger(char *p, qint64 value)
{
    // The longest qint64, -9223372036854775808, has 20 characters, so 24 are enough and to_chars
    // cannot run out of room. The caller must have reserved them.
    return std::to_chars(p, p + 24, value).ptr;
}

const char hexDigits[] = "0123456789abcdef";

// Two lowercase digits per byte, high half first: 0x3A becomes "3a".
char *putHex(char *p, const QByteArray &bytes)
{
    for (const char c : bytes) {
        *p++ = hexDigits[uchar(c) >> 4];
        *p++ = hexDigits[uchar(c) & 0xf];
    }
    return p;
}

// At most six bytes out for each byte in (a control character as \u00XX).
char *putJsonString(char *p, const QByteArray &utf8)
{
    *p++ = '"';
    for (const char c : utf8) {
        // Bytes of a multibyte UTF-8 character are 0x80 and up; as a signed char they would be
        // negative and be mistaken for control characters below.
        const uchar u = uchar(c);
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = c;
        } else if (u < 0x20) {
            p = put(p, "\\u00");
            *p++ = hexDigits[u >> 4];
            *p++ = hexDigits[u & 0xf];
        } else {
            *p++ = c;
        }
    }
    *p++ = '"';
    return p;
}

// True for n == 0 as well, which is why both callers test for an empty tag themselves.
bool isHex(const char *p, int n)
{
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Matches a literal at *p and moves past it.
bool take(const char *&p, const char *end, const char *literal, int length)
{
    // The length is compared first so that memcmp() does not read beyond end. On a mismatch p
    // stays put, which lets a caller try "null" and then a number at the same place.
    if (end - p < length || std::memcmp(p, literal, size_t(length)) != 0)
        return false;
    p += length;
    return true;
}

// Takes the length from sizeof, so lit has to be a string literal; a pointer would give the
// pointer's size.
#define TAKE(p, end, lit) take(p, end, lit, int(sizeof(lit) - 1))

// An optional minus and 1..18 digits: no overflow possible.
bool takeInteger(const char *&p, const char *end, qint64 *value)
{
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    const char *start = p;
    qint64 v = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - start < 18)
        v = v * 10 + (*p++ - '0');
    // Refuses an empty number and one with a nineteenth digit. Eighteen nines are still below the
    // qint64 limit of about 9.22e18.
    if (p == start || (p < end && *p >= '0' && *p <= '9'))
        return false;
    *value = negative ? -v : v;
    return true;
}

// The layout appendLine() writes for a read, nothing else: any other
// spelling of the same entry goes the long way.
bool fastRead(const char *p, const char *end, RaceRead *read)
{
    qint64 at = 0;
    if (!TAKE(p, end, "{\"t\":\"read\",\"at\":") || !takeInteger(p, end, &at))
        return false;
    if (!TAKE(p, end, ",\"tag\":\""))
        return false;
    const char *tag = p;
    while (p < end && *p != '"')
        ++p;
    const int tagLength = int(p - tag);
    if (p == end || tagLength == 0 || tagLength % 2 != 0 || !isHex(tag, tagLength))
        return false;
    ++p;
    qint64 rssi = 0;
    bool hasRssi = false;
    if (!TAKE(p, end, ",\"rssi\":"))
        return false;
    if (!TAKE(p, end, "null")) {
        if (!takeInteger(p, end, &rssi) || rssi < INT_MIN || rssi > INT_MAX)
            return false;
        hasRssi = true;
    }
    qint64 antenna = -1;
    if (!TAKE(p, end, ",\"ant\":"))
        return false;
    if (!TAKE(p, end, "null") && (!takeInteger(p, end, &antenna) || antenna < 0 || antenna > INT_MAX))
        return false;
    if (!TAKE(p, end, ",\"reader\":\""))
        return false;
    const char *reader = p;
    while (p < end && *p != '"' && *p != '\\' && uchar(*p) >= 0x20)
        ++p;
    const char *readerEnd = p;
    if (!TAKE(p, end, "\"}") || p != end)
        return false;
    // A signature beyond ASCII goes the long way, where the parser checks
    // its UTF-8: bytes that are none would come back as something else.
    const int readerLength = int(readerEnd - reader);
    for (const char *c = reader; c < readerEnd; ++c) {
        if (uchar(*c) >= 0x80)
            return false;
    }

    read->tagId = QByteArray::fromHex(QByteArray::fromRawData(tag, tagLength));
    read->atMs = at;
    read->hasRssi = hasRssi;
    read->rssi = int(rssi);
    read->antenna = int(antenna);
    // Most reads come from the same reader: one string shared by all.
    if (read->reader != QLatin1String(reader, readerLength))
        read->reader = QString::fromLatin1(reader, readerLength);
    return true;
}

// Qt's parser lets through what JSON forbids: raw control characters in a
// string, unknown escapes (\q reads as q), a lone surrogate (which comes
// out as ?). Such a line was not written by a journal writer, and what it
// says does not survive being written again, so it is damaged. Only the
// slow path needs this: the fast one takes no escapes or control bytes.
bool checkStrings(const char *p, const char *end, QString *reason)
{
    const char *const start = p;
    auto where = [start](const char *at) { return int(at - start) + 1; };
    bool inString = false;
    bool wantLowSurrogate = false;
    for (; p < end; ++p) {
        const uchar c = uchar(*p);
        if (c < 0x20 && !(!inString && (c == '\t' || c == '\r'))) {
            *reason = QStringLiteral("raw control character 0x%1 at column %2")
                          .arg(int(c), 2, 16, QLatin1Char('0'))
                          .arg(where(p));
            return false;
        }
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (wantLowSurrogate && c != '\\') {
            *reason = QStringLiteral("lone surrogate escape before column %1").arg(where(p));
            return false;
        }
        if (c == '"') {
            inString = false;
        } else if (c == '\\') {
            if (end - p < 2) {
                *reason = QStringLiteral("unfinished escape at column %1").arg(where(p));
                return false;
            }
            const char e = p[1];
            if (e == 'u') {
                if (end - p < 6 || !isHex(p + 2, 4)) {
                    *reason = QStringLiteral("bad \\u escape at column %1").arg(where(p));
                    return false;
                }
                const uint unit = QByteArray(p + 2, 4).toUInt(nullptr, 16);
                const bool high = unit >= 0xd800 && unit <= 0xdbff;
                const bool low = unit >= 0xdc00 && unit <= 0xdfff;
                if (low != wantLowSurrogate) {
                    *reason = QStringLiteral("lone surrogate escape at column %1").arg(where(p));
                    return false;
                }
                wantLowSurrogate = high;
                p += 5;
            } else if (std::strchr("\"\\/bfnrt", e) && e != '\0') {
                if (wantLowSurrogate) {
                    *reason = QStringLiteral("lone surrogate escape before column %1").arg(where(p));
                    return false;
                }
                ++p;
            } else {
                *reason = QStringLiteral("bad escape \\%1 at column %2").arg(QLatin1Char(e)).arg(where(p));
                return false;
            }
        }
    }
    return true;
}

bool integerOf(const QJsonValue &value, qint64 *out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // Tells whole numbers from fractions, and the limit keeps the cast to qint64 exact.
    if (std::floor(d) != d || std::fabs(d) > maxExactInteger)
        return false;
    *out = qint64(d);
    return true;
}

// Returns false in every case so that callers can set the reason and leave in one statement; error
// may be null.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

// The time is held twice, in the entry and in its read. operator== compares both, so they have to
// agree.
RaceJournalEntry RaceJournalEntry::fromRead(const RaceRead &read)
{
    RaceJournalEntry entry;
    entry.type = Read;
    entry.atMs = read.atMs;
    entry.read = read;
    return entry;
}

// Not meant for type Read: appendLine() would write the entry's read and ignore data.
RaceJournalEntry RaceJournalEntry::action(Type type, qint64 atMs, const QJsonObject &data)
{
    RaceJournalEntry entry;
    entry.type = type;
    entry.atMs = atMs;
    entry.data = data;
    return entry;
}

QByteArray RaceJournalEntry::typeName(Type type)
{
    for (const TypeName &t : typeNames) {
        if (t.type == type)
            return QByteArray(t.name);
    }
    return QByteArray();
}

bool RaceJournalEntry::typeFromName(const QByteArray &name, Type *type)
{
    // An unknown name leaves *type untouched.
    for (const TypeName &t : typeNames) {
        if (name == t.name) {
            *type = t.type;
            return true;
        }
    }
    return false;
}

QByteArray RaceJournalEntry::toLine() const
{
    QByteArray out;
    appendLine(out);
    return out;
}

// GCC 12 at -O3 loses track of the resize above the pointer writes and
// warns of writes past a region of size 0 (it takes the buffer for Qt's
// shared empty array); the line's room is reserved before the first write.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
void RaceJournalEntry::appendLine(QByteArray &out) const
{
    if (type == Read) {
        // Written by hand, in a fixed layout: a JSON document per read
        // would cost more than everything else the journal does.
        const QByteArray reader = read.reader.toUtf8();
        const int at = out.size();
        // The fixed text and three numbers take under 128 bytes.
        out.resize(at + 128 + 2 * read.tagId.size() + 6 * reader.size());
        char *p = out.data() + at;
        p = put(p, "{\"t\":\"read\",\"at\":");
        p = putInteger(p, read.atMs);
        p = put(p, ",\"tag\":\"");
        p = putHex(p, read.tagId);
        p = put(p, "\",\"rssi\":");
        p = read.hasRssi ? putInteger(p, read.rssi) : put(p, "null");
        p = put(p, ",\"ant\":");
        p = read.antenna >= 0 ? putInteger(p, read.antenna) : put(p, "null");
        p = put(p, ",\"reader\":");
        p = putJsonString(p, reader);
        p = put(p, "}\n");
        out.resize(int(p - out.constData()));
        return;
    }
    QJsonObject object;
    object.insert(QStringLiteral("t"), QString::fromLatin1(typeName(type)));
    object.insert(QStringLiteral("at"), double(atMs));
    object.insert(QStringLiteral("data"), data);
    out += QJsonDocument(object).toJson(QJsonDocument::Compact);
    out += '\n';
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool RaceJournalEntry::fromLine(const char *data, int size, RaceJournalEntry *entry, QString *error)
{
    // Straight into the entry: fastRead() changes nothing unless it takes
    // the line, and shares the reader string with the entry's last read.
    if (fastRead(data, data + size, &entry->read)) {
        entry->type = Read;
        entry->atMs = entry->read.atMs;
        if (!entry->data.isEmpty())
            entry->data = QJsonObject();
        return true;
    }
    RaceJournalEntry parsed;

    QString lexical;
    if (!checkStrings(data, data + size, &lexical))
        return fail(error, QStringLiteral("not JSON (%1)").arg(lexical));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(data, size), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, QStringLiteral("not JSON (%1 at column %2)").arg(parseError.errorString()).arg(parseError.offset + 1));
    if (!document.isObject())
        return fail(error, QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    const QJsonValue typeValue = object.value(QLatin1String("t"));
    if (!typeValue.isString())
        return fail(error, QStringLiteral("no entry type (\"t\")"));
    if (!typeFromName(typeValue.toString().toUtf8(), &parsed.type))
        return fail(error, QStringLiteral("unknown entry type \"%1\"").arg(typeValue.toString()));
    if (!integerOf(object.value(QLatin1String("at")), &parsed.atMs))
        return fail(error, QStringLiteral("no time in whole milliseconds (\"at\")"));

    if (parsed.type == Read) {
        RaceRead &read = parsed.read;
        read.atMs = parsed.atMs;
        const QByteArray tag = object.value(QLatin1String("tag")).toString().toLatin1();
        if (tag.isEmpty() || tag.size() % 2 != 0 || !isHex(tag.constData(), tag.size()))
            return fail(error, QStringLiteral("no tag id in hex (\"tag\")"));
        read.tagId = QByteArray::fromHex(tag);
        const QJsonValue rssi = object.value(QLatin1String("rssi"));
        qint64 number = 0;
        if (!rssi.isUndefined() && !rssi.isNull()) {
            if (!integerOf(rssi, &number) || number < INT_MIN || number > INT_MAX)
                return fail(error, QStringLiteral("RSSI is no whole number (\"rssi\")"));
            read.hasRssi = true;
            read.rssi = int(number);
        }
        const QJsonValue antenna = object.value(QLatin1String("ant"));
        if (!antenna.isUndefined() && !antenna.isNull()) {
            if (!integerOf(antenna, &number) || number < 0 || number > INT_MAX)
                return fail(error, QStringLiteral("antenna is no whole number (\"ant\")"));
            read.antenna = int(number);
        }
        const QJsonValue reader = object.value(QLatin1String("reader"));
        if (!reader.isUndefined() && !reader.isNull() && !reader.isString())
            return fail(error, QStringLiteral("reader signature is no string (\"reader\")"));
        read.reader = reader.toString();
    } else {
        const QJsonValue actionData = object.value(QLatin1String("data"));
        if (!actionData.isUndefined() && !actionData.isNull() && !actionData.isObject())
            return fail(error, QStringLiteral("action data is no object (\"data\")"));
        parsed.data = actionData.toObject();
    }
    *entry = parsed;
    return true;
}

QByteArray RaceJournalEntry::headerLine(const QString &raceId, const QDateTime &created)
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), QLatin1String(FormatName));
    object.insert(QStringLiteral("version"), FormatVersion);
    object.insert(QStringLiteral("race"), raceId);
    // In UTC, so the stamp does not depend on the time zone of the machine that wrote it.
    object.insert(QStringLiteral("created"), created.toUTC().toString(Qt::ISODateWithMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool RaceJournalEntry::parseHeader(const QByteArray &line, QString *raceId, int *version, QString *error)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonObject object = document.object();
    // Text that is no JSON gives a null document, which fails isObject() and gets the same message
    // as a foreign file.
    if (!document.isObject() || object.value(QLatin1String("format")).toString() != QLatin1String(FormatName))
        return fail(error, QStringLiteral("not a race journal: the first line is no \"%1\" header").arg(QLatin1String(FormatName)));
    qint64 number = 0;
    if (!integerOf(object.value(QLatin1String("version")), &number) || number < 1)
        return fail(error, QStringLiteral("the header has no format version"));
    // Older versions from 1 up are accepted; a newer one is refused, as its lines may mean
    // something else.
    if (number > FormatVersion)
        return fail(error, QStringLiteral("written in a newer format (version %1; this program reads up to version %2)")
                               .arg(number)
                               .arg(FormatVersion));
    // Both results are optional, and are set once all checks have passed.
    if (version)
        *version = int(number);
    if (raceId)
        *raceId = object.value(QLatin1String("race")).toString();
    return true;
}

bool RaceJournalEntry::operator==(const RaceJournalEntry &other) const
{
    if (type != other.type || atMs != other.atMs)
        return false;
    if (type != Read)
        return data == other.data;
    // rssi counts only when there is a reading, since without one its value does not reach the
    // line; an entry thus equals its copy read back from the journal.
    return read.tagId == other.read.tagId && read.atMs == other.read.atMs && read.hasRssi == other.read.hasRssi
        && (!read.hasRssi || read.rssi == other.read.rssi) && read.antenna == other.read.antenna
        && read.reader == other.read.reader;
}
