/*
 * Turns the simulator's command line into a QkwoSimOptions, or into a one-line error text.
 * QkwoSimOptions::parse() declares the options, lets QCommandLineParser split the arguments,
 * answers help and version requests early, and then runs the checks for link, identity, population
 * and behaviour, with the faults last. These steps share one local options object and a Checker,
 * which reads option values and words the refusals. Their order matters, because later checks
 * compare values that earlier ones have filled in. The first refusal ends the run, and the
 * caller's object is written only on success.
 */
#include "qkwosimoptions.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimreadertype.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>

namespace {

// A default given here is what value() returns for an absent option, but isSet() stays false for
// it. The checks below rely on that to tell a typed value from a default.
QCommandLineOption valueOption(const char *name, const QString &description, const char *valueName,
                               const QString &defaultValue = QString())
{
    return QCommandLineOption(QString::fromLatin1(name), description, QString::fromLatin1(valueName), defaultValue);
}

// Only protocol and type carry a default the parser knows, because their values are read without
// asking isSet() first. For the other options "Default:" is help text alone: the value itself
// comes from the options object, so the two have to be changed together.
void addOptions(QCommandLineParser &p)
{
    p.addOption(valueOption("listen", QStringLiteral("Serve one host at a time on TCP ADDRESS:PORT (port 0: any free "
                                                     "port); prints \"listening ADDRESS:PORT\"."),
                            "address:port"));
    p.addOption(valueOption("protocol", QStringLiteral("kwo (our readers' frames) or llrp (an LLRP reader, with "
                                                       "--listen only). Default: kwo."),
                            "name", "kwo"));
    p.addOption(QCommandLineOption(QStringLiteral("pty"), QStringLiteral("Open a pseudo terminal in raw mode; prints "
                                                                         "\"pty SLAVE-PATH\".")));
    p.addOption(valueOption("type", QStringLiteral("Reader type (see below). Default: sim."), "type", "sim"));
    p.addOption(valueOption("reader-id", QStringLiteral("Reader id (serial number), hex. Default: 5a1c0001."), "hex"));
    p.addOption(valueOption("hardware-revision", QStringLiteral("Hardware revision, hex. Default: 3."), "hex"));
    p.addOption(valueOption("software-revision", QStringLiteral("Software revision, hex. Default: 220."), "hex"));
    p.addOption(valueOption("bootloader-revision", QStringLiteral("Bootloader revision, hex. Default: 105."), "hex"));
    p.addOption(valueOption("system", QStringLiteral("Running system: firmware or bootloader. Default: firmware."),
                            "system"));
    p.addOption(valueOption("status-register", QStringLiteral("Status register, hex. Default: 0."), "hex"));
    p.addOption(valueOption("name", QStringLiteral("Reader name, at most 254 Latin-1 characters."), "text"));
    p.addOption(valueOption("location", QStringLiteral("Reader location, at most 254 Latin-1 characters."), "text"));
    p.addOption(valueOption("antennas", QStringLiteral("Antenna count, 1..255. Default: 1."), "n"));
    p.addOption(valueOption("max-attenuation", QStringLiteral("Highest attenuation step, 0..65535. Default: 19."),
                            "n"));
    p.addOption(valueOption("tags", QStringLiteral("Number of simulated tags. Default: 4."), "n"));
    p.addOption(valueOption("tag-ids", QStringLiteral("Explicit tag ids, hex, comma-separated, an even number of "
                                                      "bytes each (2..62); replaces --tags."),
                            "hex,..."));
    p.addOption(valueOption("lap-seconds", QStringLiteral("Mean time from one passage to the next. Default: 30."),
                            "s"));
    p.addOption(valueOption("spread", QStringLiteral("Each lap lasts lap-seconds plus or minus up to this. "
                                                     "Default: 2."),
                            "s"));
    p.addOption(valueOption("lap-change", QStringLiteral("From AT seconds into an inventory laps last LAP seconds "
                                                         "(plus or minus spread); a tag seen before then comes next "
                                                         "a whole number of new laps after its last passage."),
                            "at:lap"));
    p.addOption(valueOption("burst", QStringLiteral("Reads per passage. Default: 3."), "n"));
    p.addOption(valueOption("burst-window", QStringLiteral("Reads of a passage spread over this. Default: 300."),
                            "ms"));
    p.addOption(valueOption("first-window", QStringLiteral("First passages fall this early in an inventory. "
                                                           "Default: 1000."),
                            "ms"));
    p.addOption(valueOption("rssi", QStringLiteral("Raw RSSI of every read, two bytes hex. Default: 0a14 (Tov), "
                                                   "ffb5 (Nuv)."),
                            "hex"));
    p.addOption(valueOption("antenna", QStringLiteral("Antenna reported with every read; 0: the working antenna. "
                                                      "Default: 0."),
                            "n"));
    p.addOption(valueOption("speed", QStringLiteral("Tags cross a read zone at this speed instead of reading in "
                                                    "bursts: one speed for every tag, or one per tag, "
                                                    "comma-separated. Reads come at --read-rate while a tag is in "
                                                    "the zone, each with an RSSI from its distance to the antenna "
                                                    "(noise, missed reads and stronger reflections included); "
                                                    "--burst, --burst-window and --rssi are not used then. With "
                                                    "--antennas 2 both antennas, either side of the lane, read "
                                                    "in turn."),
                            "km/h[,...]"));
    p.addOption(valueOption("zone-before", QStringLiteral("With --speed: the read zone reaches this far ahead of the "
                                                          "line. Default: 3."),
                            "m"));
    p.addOption(valueOption("zone-after", QStringLiteral("With --speed: the read zone reaches this far past the "
                                                         "line. Default: 3."),
                            "m"));
    p.addOption(valueOption("read-rate", QStringLiteral("With --speed: how often the reader asks a tag in the zone. "
                                                        "Default: 40."),
                            "Hz"));
    p.addOption(valueOption("seed", QStringLiteral("Seed of the lap times. Default: 1."), "n"));
    p.addOption(valueOption("ground-truth", QStringLiteral("Write every simulated passage to FILE as it ends."),
                            "file"));
    p.addOption(valueOption("tag-access", QStringLiteral("immediate or pending: how read, write and application "
                                                         "commands answer. Default: immediate."),
                            "mode"));
    p.addOption(valueOption("pending-delay", QStringLiteral("Delay of a pending operation result. Default: 50."),
                            "ms"));
    p.addOption(valueOption("records-per-frame", QStringLiteral("Tag records per single-inventory answer, 1..255. "
                                                                "Default: 2."),
                            "n"));
    p.addOption(QCommandLineOption(QStringLiteral("no-state-interrupts"),
                                   QStringLiteral("Send no state-changed interrupt when an inventory starts or "
                                                  "stops.")));
    p.addOption(valueOption("tag-error", QStringLiteral("Fail the next COUNT tag operations (default 1) with status "
                                                        "STATUS, hex (e.g. a0)."),
                            "status[:count]"));
    p.addOption(valueOption("fault", QStringLiteral("Spoil frames on purpose (see below); repeatable."), "fault"));
    p.addOption(valueOption("trace", QStringLiteral("Trace level to standard output, 0 (off) to 9. Default: 0."),
                            "level"));
}

// Text that follows the parser's own option list. The reader types, the fault syntax and the
// ground truth header come from the classes that own them. The three-argument arg() fills its
// places in one pass, so a percent sign inside one of those texts is not taken for a placeholder.
QString moreHelp()
{
    return QStringLiteral("\n%1\n\n%2\n\nGround truth file: the line \"%3\", then one line per passage:\n"
                          "  tag id;hh:mm:ss.zzz;dd.MM.yyyy of the first read;inventory run;first read ms;last read "
                          "ms;reads[;crossing ms]\n"
                          "  (the milliseconds on one clock; with --speed the crossing: the moment the tag "
                          "crossed the line)\n"
                          "Bad command lines end with one line on standard error and exit code 2.\n")
        .arg(QkwoSimReaderType::helpText(), QkwoSimFault::helpText(), QkwoSimGroundTruth::headerLine());
}

// Small parsing helpers: each gives false on anything but a clean value.
bool toHex32(const QString &text, quint32 &out)
{
    bool ok = false;
    // The prefix is optional in either case: "0x5A1C0001", "5a1c0001" and " 5a1c0001 " give the
    // same number.
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    // Converted in 64 bits so that the range test sees the whole number: 1ffffffff converts,
    // exceeds ffffffff and is refused rather than cut to its low 32 bits.
    const qulonglong v = t.toULongLong(&ok, 16);
    if (!ok || t.isEmpty() || v > 0xFFFFFFFFull)
        return false;
    // Written after all checks, here as in the other helpers, so a refused text leaves the
    // caller's value as it was.
    out = quint32(v);
    return true;
}

// The 64-bit sibling of toHex32(). It needs no range test of its own, since toULongLong() already
// fails on a number that does not fit.
bool toHex64(const QString &text, quint64 &out)
{
    bool ok = false;
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    const qulonglong v = t.toULongLong(&ok, 16);
    if (!ok || t.isEmpty())
        return false;
    out = v;
    return true;
}

// Both bounds are inclusive. The base is fixed at 10, so "010" is ten and "0x10" is refused; a
// number too large for 64 bits fails in the conversion, before the range test.
bool toInt(const QString &text, qint64 minimum, qint64 maximum, qint64 &out)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < minimum || v > maximum)
        return false;
    out = v;
    return true;
}

// Digits only: toInt() takes a sign and blanks around the number too.
bool toPort(const QString &text, qint64 &out)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    // Port 0 passes as the low end of the range. 65536 is refused, so parseLink() can cast the
    // result to quint16 without losing anything.
    return toInt(text, 0, 65535, out);
}

// Takes fractions. The minimum is inclusive, so callers that need a time above zero pass a small
// positive one; the upper limit is one day.
bool toSeconds(const QString &text, double minimum, double &out)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < minimum || v > 86400.0)
        return false;
    out = v;
    return true;
}

// fromHex() skips characters that are not hex digits instead of failing, so the result is encoded
// again and compared with the input. "0a14" comes back unchanged; "0a1" becomes the bytes 00 a1,
// comes back as "00a1" and is refused. The input is lowered first because toHex() writes lower
// case. A 0x prefix is not accepted here.
bool toBytes(const QString &text, QByteArray &out)
{
    const QByteArray hex = text.trimmed().toLatin1().toLower();
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.isEmpty() || bytes.toHex() != hex)
        return false;
    out = bytes;
    return true;
}

// Reads option values out of the parsed command line and words the error when one is refused. The
// typed checks return true for an absent option and leave the target alone, which is how defaults
// survive. It keeps a reference to the parser and the caller's error pointer, so both must outlive
// it.
class Checker
{
public:
    Checker(const QCommandLineParser &parser, QString *error)
        : m_parser(parser)
        , m_error(error)
    {
    }

    bool isSet(const char *name) const { return m_parser.isSet(QString::fromLatin1(name)); }
    // For an option given more than once this is the last value; --fault, which may repeat, is
    // read through values() in parse() instead.
    QString value(const char *name) const { return m_parser.value(QString::fromLatin1(name)); }

    // Returns false in every case, so a check can report and leave in one statement. The error
    // pointer may be null, and then only the result tells of the failure. The name is given
    // without its dashes.
    bool fail(const char *name, const QString &what) const
    {
        if (m_error)
            *m_error = QStringLiteral("--%1: %2").arg(QLatin1String(name), what);
        return false;
    }

    // Parses in 64 bits and then casts to the target's type. The cast is not checked, so the
    // bounds passed in must fit T.
    template <typename T>
    bool integer(const char *name, qint64 minimum, qint64 maximum, T &out) const
    {
        if (!isSet(name))
            return true;
        qint64 v = 0;
        // The typed text is filled in last, because a later arg() would replace a "%1" that the
        // user happened to type.
        if (!toInt(value(name), minimum, maximum, v))
            return fail(name, QStringLiteral("expected a whole number from %1 to %2, got \"%3\"")
                                  .arg(minimum)
                                  .arg(maximum)
                                  .arg(value(name)));
        out = T(v);
        return true;
    }

    // Follows the same rule as integer(): an absent option is a success and leaves the target
    // unchanged.
    bool hex32(const char *name, quint32 &out) const
    {
        if (isSet(name) && !toHex32(value(name), out))
            return fail(name, QStringLiteral("expected a 32-bit hexadecimal number, got \"%1\"").arg(value(name)));
        return true;
    }

    bool text(const char *name, QString &out) const
    {
        if (!isSet(name))
            return true;
        const QString v = value(name);
        // The round trip through Latin-1 finds characters that the encoding lacks: "Zürich"
        // survives it, "Łódź" does not. One character is one byte in Latin-1, so the limit holds
        // for the encoded length too. An empty text is accepted.
        if (v.size() > 254 || QString::fromLatin1(v.toLatin1()) != v)
            return fail(name, QStringLiteral("expected at most 254 Latin-1 characters"));
        out = v;
        return true;
    }

private:
    const QCommandLineParser &m_parser;
    QString *m_error;
};

bool parseLink(const Checker &c, QkwoSimOptions &o)
{
    // Equal flags mean both options or neither. With both the error names --pty, with neither it
    // names --listen.
    if (c.isSet("listen") == c.isSet("pty"))
        return c.fail(c.isSet("pty") ? "pty" : "listen", QStringLiteral("give exactly one of --listen and --pty"));
    const QString protocol = c.value("protocol").trimmed().toLower();
    if (protocol != QLatin1String("kwo") && protocol != QLatin1String("llrp"))
        return c.fail("protocol", QStringLiteral("expected kwo or llrp, got \"%1\"").arg(protocol));
    o.protocol = protocol == QLatin1String("llrp") ? QkwoSimOptions::LlrpProtocol : QkwoSimOptions::KwoProtocol;
    if (c.isSet("pty")) {
        // An LLRP reader is reached over TCP only.
        if (o.protocol == QkwoSimOptions::LlrpProtocol)
            return c.fail("protocol", QStringLiteral("llrp needs --listen, not --pty"));
        o.link = QkwoSimOptions::PtyLink;
        return true;
    }
    const QString v = c.value("listen").trimmed();
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:4000"
    // splits into "[::1]" and "4000", and the brackets then come off because setAddress() wants
    // the bare "::1".
    const int colon = v.lastIndexOf(QLatin1Char(':'));
    QString host = v.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    qint64 port = 0;
    // The test for a missing colon must stay first: left(-1) has returned the whole text as host,
    // and mid(colon + 1) would return it again as port. setAddress() looks up no names, so
    // "localhost:4000" is refused.
    if (colon < 0 || !o.listenAddress.setAddress(host) || !toPort(v.mid(colon + 1), port))
        return c.fail("listen", QStringLiteral("expected ADDRESS:PORT with a literal IP address, got \"%1\"").arg(v));
    o.link = QkwoSimOptions::TcpLink;
    o.listenPort = quint16(port);
    return true;
}

// Fills the settings that describe the reader itself. The antenna count read here is used again by
// parseZone() to choose how many antennas read the lane.
bool parseIdentity(const Checker &c, QkwoSimOptions &o)
{
    QkwoSimReaderSettings &s = o.settings;
    QString reason;
    // Runs even without --type, on the parser's default, so the reader type is always set through
    // the same parse and its reason text can serve as the error.
    if (!QkwoSimReaderType::parse(c.value("type"), s.readerType, &reason))
        return c.fail("type", reason);
    if (!c.hex32("reader-id", s.readerId) || !c.hex32("hardware-revision", s.hardwareRevision)
        || !c.hex32("software-revision", s.softwareRevision) || !c.hex32("bootloader-revision", s.bootloaderRevision))
        return false;
    if (c.isSet("system")) {
        const QString system = c.value("system").trimmed().toLower();
        if (system != QLatin1String("firmware") && system != QLatin1String("bootloader"))
            return c.fail("system", QStringLiteral("expected firmware or bootloader, got \"%1\"").arg(system));
        s.system = system == QLatin1String("firmware") ? QkwoSimReaderSettings::Firmware
                                                        : QkwoSimReaderSettings::Bootloader;
    }
    if (c.isSet("status-register") && !toHex64(c.value("status-register"), s.statusRegister))
        return c.fail("status-register", QStringLiteral("expected a 64-bit hexadecimal number"));
    // The chain stops at the first refusal, so the error text is that of the first bad option and
    // is not overwritten by a later one.
    return c.text("name", s.name) && c.text("location", s.location) && c.integer("antennas", 1, 255, s.antennaCount)
           && c.integer("max-attenuation", 0, 65535, s.maxAttenuation);
}

// Leaves the list empty when --tag-ids is absent, and parseZone() then counts tags by --tags. An
// empty entry, such as after a trailing comma, gives no bytes and is refused.
bool parseTagIds(const Checker &c, QkwoSimPopulationConfig &p)
{
    if (!c.isSet("tag-ids"))
        return true;
    for (const QString &part : c.value("tag-ids").split(QLatin1Char(','))) {
        QByteArray id;
        if (!toBytes(part, id) || id.size() % 2 != 0 || id.size() > 62)
            return c.fail("tag-ids", QStringLiteral("\"%1\" is not an even number (2..62) of hex bytes").arg(part));
        // Compares decoded bytes, not the typed text, so "AB12" and "ab12" count as the same tag.
        if (p.tagIds.contains(id))
            return c.fail("tag-ids", QStringLiteral("\"%1\" is given twice").arg(part));
        p.tagIds.append(id);
    }
    return true;
}

// A bounded decimal number in whatever unit the caller means: parseZone() uses it for km/h and Hz
// as well as metres. Both bounds are inclusive, and NaN and infinity are refused as in
// toSeconds().
bool toMetres(const QString &text, double minimum, double maximum, double &out)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < minimum || v > maximum)
        return false;
    out = v;
    return true;
}

// Reads the moving-tag options and checks them against the rest of the population. It has to run
// after the tag ids, lap times, spread and antenna count are in place, because it compares with
// all of them.
bool parseZone(const Checker &c, QkwoSimOptions &o)
{
    QkwoSimPopulationConfig &p = o.population;
    QkwoSimReadZoneConfig &zone = p.zone;
    if (!c.isSet("speed")) {
        // Without a speed these options would have no effect, so giving one is an error rather
        // than being ignored silently.
        for (const char *name : {"zone-before", "zone-after", "read-rate"}) {
            if (c.isSet(name))
                return c.fail(name, QStringLiteral("needs --speed"));
        }
        return true;
    }
    const QStringList speeds = c.value("speed").split(QLatin1Char(','));
    QVector<double> values;
    for (const QString &text : speeds) {
        double v = 0;
        if (!toMetres(text, 1.0, 200.0, v))
            return c.fail("speed", QStringLiteral("expected km/h from 1 to 200, got \"%1\"").arg(text));
        values.append(v);
    }
    // Explicit ids replace the --tags count, so the number of speeds must match the ids when there
    // are some. With three ids, one speed or three are accepted and two are refused.
    const int tags = p.tagIds.isEmpty() ? p.tagCount : p.tagIds.size();
    if (values.size() > 1 && values.size() != tags)
        return c.fail("speed", QStringLiteral("give one speed, or one per tag (%1)").arg(tags));
    // The slowest speed gives the longest stay in the zone, which is what the lap check below
    // needs. The list cannot be empty here: split() yields at least one entry, and a bad entry has
    // already returned.
    zone.speedKmh = *std::min_element(values.cbegin(), values.cend());
    if (values.size() > 1)
        p.tagSpeedsKmh = values;
    if (c.isSet("zone-before") && !toMetres(c.value("zone-before"), 0.0, 100.0, zone.zoneBeforeM))
        return c.fail("zone-before", QStringLiteral("expected metres from 0 to 100"));
    if (c.isSet("zone-after") && !toMetres(c.value("zone-after"), 0.0, 100.0, zone.zoneAfterM))
        return c.fail("zone-after", QStringLiteral("expected metres from 0 to 100"));
    // Either side may be 0, for a zone wholly before or wholly after the line, but not both. The
    // test also covers a side left at its default.
    if (zone.zoneBeforeM + zone.zoneAfterM <= 0)
        return c.fail("zone-after", QStringLiteral("the zone has no length"));
    if (c.isSet("read-rate") && !toMetres(c.value("read-rate"), 0.1, 1000.0, zone.readRateHz))
        return c.fail("read-rate", QStringLiteral("expected Hz from 0.1 to 1000"));
    // The zone uses at most two antennas: a reader set up with 4 still gets 2 here.
    zone.antennas = o.settings.antennaCount >= 2 ? 2 : 1;
    const double shortestLap = p.lapChangeSeconds >= 0 ? std::min(p.lapSeconds, p.changedLapSeconds) : p.lapSeconds;
    // Keeps a tag's passages from overlapping. With a lap of 30 s and a spread of 2 s the shortest
    // lap is 28 s, so the slowest tag's span must stay below 28000 ms.
    if (QkwoSimReadZone::spanMs(zone, zone.speedKmh) >= (shortestLap - p.spreadSeconds) * 1000.0)
        return c.fail("speed", QStringLiteral("the slowest tag is in the zone longer than the shortest lap"));
    return true;
}

// Fills the tag and lap settings, then compares them with each other. The comparisons run on the
// final values, typed or default, so one option alone can clash with another's default.
bool parsePopulation(const Checker &c, QkwoSimOptions &o)
{
    QkwoSimPopulationConfig &p = o.population;
    if (!c.integer("tags", 0, 65535, p.tagCount) || !parseTagIds(c, p) || !c.integer("burst", 1, 1000, p.burstReads)
        || !c.integer("burst-window", 0, 3600000, p.burstWindowMs)
        || !c.integer("first-window", 1, 3600000, p.firstWindowMs) || !c.integer("antenna", 0, 255, p.antenna)
        || !c.integer("seed", 0, 0xFFFFFFFFll, p.seed))
        return false;
    if (c.isSet("lap-seconds") && !toSeconds(c.value("lap-seconds"), 0.001, p.lapSeconds))
        return c.fail("lap-seconds", QStringLiteral("expected seconds above 0, at most 86400"));
    if (c.isSet("spread") && !toSeconds(c.value("spread"), 0.0, p.spreadSeconds))
        return c.fail("spread", QStringLiteral("expected seconds from 0 to 86400"));
    // Strictly smaller, so the shortest lap stays above zero. Not tied to --spread being given:
    // --lap-seconds 1 with a spread left at 2 is refused here.
    if (p.spreadSeconds >= p.lapSeconds)
        return c.fail("spread", QStringLiteral("must be smaller than the lap time"));
    if (c.isSet("lap-change")) {
        const QStringList fields = c.value("lap-change").split(QLatin1Char(':'));
        if (fields.size() != 2 || !toSeconds(fields.at(0), 0.0, p.lapChangeSeconds)
            || !toSeconds(fields.at(1), 0.001, p.changedLapSeconds))
            return c.fail("lap-change", QStringLiteral("expected AT:LAP in seconds, such as 60:20, got \"%1\"")
                                            .arg(c.value("lap-change")));
        // The spread applies to the new laps as well, so it must fit under both lap times.
        if (p.spreadSeconds >= p.changedLapSeconds)
            return c.fail("spread", QStringLiteral("must be smaller than the changed lap time"));
    }
    // A change time below 0 stands for no lap change, and the changed lap then does not count.
    // With --lap-change 60:20, a lap of 30 s and a spread of 2 s, the shortest lap is 20 - 2 = 18
    // s and the burst window must be under 18000 ms.
    const double shortestLap = p.lapChangeSeconds >= 0 ? std::min(p.lapSeconds, p.changedLapSeconds) : p.lapSeconds;
    if (p.burstWindowMs >= (shortestLap - p.spreadSeconds) * 1000.0)
        return c.fail("burst-window", QStringLiteral("must be shorter than the shortest lap"));
    // When the option is absent the population's value is left alone, since the default named in
    // the help depends on the reader type.
    if (c.isSet("rssi")) {
        QByteArray rssi;
        if (!toBytes(c.value("rssi"), rssi) || rssi.size() != 2)
            return c.fail("rssi", QStringLiteral("expected two bytes in hex, such as 0a14"));
        p.rssi = rssi;
    }
    return parseZone(c, o);
}

// Covers how the simulator answers, as opposed to what it is or which tags it sees. None of these
// values is compared with the earlier groups.
bool parseBehaviour(const Checker &c, QkwoSimOptions &o)
{
    if (c.isSet("tag-access")) {
        const QString mode = c.value("tag-access").trimmed().toLower();
        if (mode != QLatin1String("immediate") && mode != QLatin1String("pending"))
            return c.fail("tag-access", QStringLiteral("expected immediate or pending, got \"%1\"").arg(mode));
        o.tagAccess = mode == QLatin1String("pending") ? QkwoReaderSimulator::AnswerPending
                                                        : QkwoReaderSimulator::AnswerImmediately;
    }
    if (c.isSet("tag-error")) {
        const QString v = c.value("tag-error");
        quint32 status = 0;
        qint64 count = 1;
        // The status ends at the first colon and everything after it is the count. "a0" gives
        // status a0 once and "a0:3" three times; "a0:" and "a0:3:4" are refused because "" and
        // "3:4" are not whole numbers. The ff limit makes the cast to quint8 exact.
        if (!toHex32(v.section(QLatin1Char(':'), 0, 0), status) || status > 0xFF
            || (v.contains(QLatin1Char(':')) && !toInt(v.section(QLatin1Char(':'), 1), 1, 1000000, count)))
            return c.fail("tag-error", QStringLiteral("expected STATUS[:COUNT], such as a0:3, got \"%1\"").arg(v));
        o.tagErrorStatus = quint8(status);
        o.tagErrorCount = int(count);
    }
    o.stateInterrupts = !c.isSet("no-state-interrupts");
    // An explicitly empty name is refused, so an empty groundTruthPath can only mean that the
    // option was not given.
    if (c.isSet("ground-truth") && c.value("ground-truth").isEmpty())
        return c.fail("ground-truth", QStringLiteral("expected a file name"));
    o.groundTruthPath = c.value("ground-truth");
    return c.integer("pending-delay", 0, 3600000, o.pendingDelayMs)
           && c.integer("records-per-frame", 1, 255, o.recordsPerFrame) && c.integer("trace", 0, 9, o.traceLevel);
}

} // namespace

// Expects the program name as the first argument, as QCommandLineParser::parse() does. On false,
// options is untouched and the reason is in *error unless that is null. On true, look at
// helpRequested and versionRequested first: with either set, the remaining options have not been
// read.
bool QkwoSimOptions::parse(const QStringList &arguments, QkwoSimOptions &options, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated UHF RFID reader: answers the reader protocol on a TCP "
                                                    "port or a pseudo terminal and plays laps of simulated tags."));
    // Makes "-pty" mean the same as "--pty"; by default Qt would read it as the three short
    // options p, t and y.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    addOptions(parser);

    QkwoSimOptions o;
    // Built after addOptions(), so that the list is complete, and before parsing, so that it is
    // there for the early help return.
    o.helpText = parser.helpText() + moreHelp();
    if (!parser.parse(arguments)) {
        if (error)
            *error = parser.errorText();
        return false;
    }
    // Asked for by name because addHelpOption() returns only the --help option. Both get the same
    // text here.
    const bool helpAll = parser.isSet(QStringLiteral("help-all"));
    // Comes before the value checks, so --help works without --listen or --pty and beside a bad
    // value. If help and version are both given, help wins.
    if (parser.isSet(help) || helpAll || parser.isSet(version)) {
        o.helpRequested = parser.isSet(help) || helpAll;
        o.versionRequested = !o.helpRequested;
        options = o;
        return true;
    }
    // No option takes a bare word, so a leftover one, such as "pty" typed without its dashes, is
    // an error instead of being dropped.
    if (!parser.positionalArguments().isEmpty()) {
        if (error)
            *error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return false;
    }
    const Checker c(parser, error);
    if (!parseLink(c, o) || !parseIdentity(c, o) || !parsePopulation(c, o) || !parseBehaviour(c, o))
        return false;
    // values() returns each occurrence in command-line order, and the list keeps that order. One
    // bad fault refuses the whole command line.
    for (const QString &faultText : parser.values(QStringLiteral("fault"))) {
        QkwoSimFault fault;
        QString reason;
        if (!QkwoSimFault::parse(faultText, fault, &reason))
            return c.fail("fault", reason);
        o.faults.append(fault);
    }
    options = o;
    return true;
}
