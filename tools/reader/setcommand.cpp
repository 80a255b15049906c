/*
 * Changes one setting of a reader, given as a property name and a text, and prints the value that
 * results. A table pairs each name with a help text, a parser and an apply function;
 * takeCommandArguments finds the row and parses the text into a QVariant, which runWith later
 * hands to the same row's apply function. What the variant holds is agreed between the two
 * functions of a row alone, so they have to be changed together. The help and the error messages
 * are built from the table, so a new row appears in them by itself.
 */
#include "setcommand.h"
#include "argumentvalues.h"
#include "console.h"
#include "terminaltext.h"

#include "qkwoglobal.h"
#include "qkworeaderinterface.h"

#include <QCommandLineParser>
#include <QVariantList>
#include <QVector>

#include <cmath>

namespace {

// The reader keeps names and locations as Latin-1 text of one length byte.
constexpr int MaxTextLength = 254;

// Like the other parsers here, it writes value only when it returns true; the caller words the
// error from the property's help text.
bool parseUnsigned16(const QString &text, QVariant &value)
{
    quint64 v = 0;
    if (!ArgumentValues::toUnsigned(text, 0, 65535, v))
        return false;
    // Stored as uint so that toUInt gives it back unchanged; the range check lets applyAttenuation
    // narrow it to quint16 without loss.
    value = uint(v);
    return true;
}

bool parseAntenna(const QString &text, QVariant &value)
{
    quint64 v = 0;
    // The upper bound is what the quint8 of applyWorkingAntenna can hold; 0 is refused.
    if (!ArgumentValues::toUnsigned(text, 1, 255, v))
        return false;
    value = uint(v);
    return true;
}

bool parseSensitivity(const QString &text, QVariant &value)
{
    qint64 v = 0;
    // Exactly the range of the qint16 that applySensitivity casts to.
    if (!ArgumentValues::toSigned(text, -32768, 32767, v))
        return false;
    value = int(v);
    return true;
}

// "off", or an interval in milliseconds.
bool parseHeartBeat(const QString &text, QVariant &value)
{
    bool on = true;
    // Only "off" ends here. A text that means on falls through to the number check and is refused
    // there, since it names no interval.
    if (ArgumentValues::toSwitch(text, on) && !on) {
        // 0 marks off for applyHeartBeat. It cannot be mistaken for an interval, because the
        // numbers below start at 1.
        value = 0u;
        return true;
    }
    quint64 ms = 0;
    if (!ArgumentValues::toUnsigned(text, 1, 65535, ms))
        return false;
    value = uint(ms);
    return true;
}

bool parseSwitch(const QString &text, QVariant &value)
{
    bool on = false;
    if (!ArgumentValues::toSwitch(text, on))
        return false;
    value = on;
    return true;
}

bool parseText(const QString &text, QVariant &value)
{
    // toLatin1 replaces what Latin-1 lacks, so such a text does not come back equal: "Büro"
    // passes, "5 €" does not. As each Latin-1 character is one byte, the character count is also
    // the byte count. An empty text passes.
    if (text.size() > MaxTextLength || QString::fromLatin1(text.toLatin1()) != text)
        return false;
    value = text;
    return true;
}

// The apply functions return the reader's result code and leave in *done the text to print.
// runWith uses *done only after OK, so some of them fill it before they know the outcome.
int applyAttenuation(QkwoReaderInterface &reader, const QVariant &value, QString *done)
{
    const int result = reader.setAttenuation(quint16(value.toUInt()));
    if (result != QkwoGlobal::OK)
        return result;
    // If the read-back fails the command still succeeds, since the setting was taken; the number
    // asked for is printed then.
    quint16 current = 0;
    // What the reader reports, where it does.
    *done = reader.getCurrentAttenuation(current) == QkwoGlobal::OK ? QString::number(current)
                                                                     : value.toString();
    return result;
}

int applyHeartBeat(QkwoReaderInterface &reader, const QVariant &value, QString *done)
{
    // "250" calls setHeartBeat with true and 250; "off" arrives as 0 and calls it with false and
    // 1000.
    const uint ms = value.toUInt();
    // Off still needs an interval on the wire; the reader's own default.
    const int result = reader.setHeartBeat(ms > 0, quint16(ms > 0 ? ms : 1000));
    *done = ms > 0 ? QStringLiteral("%1 ms").arg(ms) : QStringLiteral("off");
    return result;
}

// Prints the text as given; the name is not read back.
int applyName(QkwoReaderInterface &reader, const QVariant &value, QString *done)
{
    *done = value.toString();
    return reader.setReaderName(value.toString());
}

int applyLocation(QkwoReaderInterface &reader, const QVariant &value, QString *done)
{
    *done = value.toString();
    return reader.setReaderLocation(value.toString());
}

int applySensitivity(QkwoReaderInterface &reader, const QVariant &value, QString *done)
{
    qint16 actual = 0;
    // The text below shows actual, which the call fills, and not the value asked for.
    const int result = reader.setSensitivity(qint16(value.toInt()), actual);
    *done = QStringLiteral("%1 dBm").arg(actual);
    return result;
}

int applyAntennaPower(QkwoReaderInterface &reader, const QVariant &value, QString *done)
{
    *done = value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    return reader.setAntennaPower(value.toBool());
}

int applyWorkingAntenna(QkwoReaderInterface &reader, const QVariant &value, QString *done)
{
    *done = value.toString();
    return reader.setWorkingAntenna(quint8(value.toUInt()));
}

// "all", or antenna numbers, comma-separated, each with an optional dwell
// time: "1,3" or "1:200,2:200". Held as the list of antenna:ms pairs.
bool parseAntennas(const QString &text, QVariant &value)
{
    // "1:200,3" becomes [[1, 200], [3, 0]]. A dwell of 0 stands for none given, so "3:0" and "3"
    // are the same. The empty list means all antennas.
    QVariantList sequence;
    if (text.trimmed() == QLatin1String("all")) {
        value = sequence;
        return true;
    }
    // split keeps empty parts, so "1,,3" has three, and the empty one has to pass the number check
    // like the others.
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        quint64 antenna = 0;
        quint64 dwell = 0;
        // Gives the text before the first colon, or the whole part without one. The dwell time is
        // everything after that colon, so "1:2:3" leaves "2:3", which is no number.
        const QString number = part.section(QLatin1Char(':'), 0, 0).trimmed();
        const bool hasDwell = part.contains(QLatin1Char(':'));
        if (!ArgumentValues::toUnsigned(number, 1, 255, antenna)
            || (hasDwell && !ArgumentValues::toUnsigned(part.section(QLatin1Char(':'), 1).trimmed(), 0, 65535, dwell)))
            return false;
        // As one element: a list appended as such would add its elements.
        sequence.append(QVariant(QVariantList{uint(antenna), uint(dwell)}));
    }
    value = sequence;
    // split gives at least one part, so the list has an element here; an empty one must not pass,
    // as it would mean all.
    return !sequence.isEmpty();
}

// "DBM" for every antenna or "ANTENNA:DBM", dBm to a hundredth. Held as
// antenna (0: every one) and hundredths of dBm.
bool parsePower(const QString &text, QVariant &value)
{
    // 0 stays for a power without an antenna. It cannot be typed: "0:20" is refused, as the
    // numbers start at 1.
    quint64 antenna = 0;
    QString dbmText = text.trimmed();
    if (dbmText.contains(QLatin1Char(':'))) {
        if (!ArgumentValues::toUnsigned(dbmText.section(QLatin1Char(':'), 0, 0).trimmed(), 1, 65535, antenna))
            return false;
        dbmText = dbmText.section(QLatin1Char(':'), 1).trimmed();
    }
    bool ok = false;
    const double dbm = dbmText.toDouble(&ok);
    // A power of more than hundredths would be rounded away unseen.
    if (!ok || !std::isfinite(dbm) || dbm < -100 || dbm > 100 || std::fabs(dbm * 100 - std::round(dbm * 100)) > 1e-6)
        return false;
    // "2:27.5" becomes [2, 2750]. lround is needed because a plain cast would cut 2014.9999 down
    // to 2014. The limit of 100 dBm keeps the number within 10000 either way, which fits the
    // qint16 in applyPower.
    value = QVariantList{uint(antenna), int(std::lround(dbm * 100))};
    return true;
}

// Two decimals show the full hundredths: 2750 gives "27.50 dBm", -5 gives "-0.05 dBm".
QString dbm(int centiDbm)
{
    return QStringLiteral("%1 dBm").arg(double(centiDbm) / 100.0, 0, 'f', 2);
}

int applyAntennas(QkwoReaderInterface &reader, const QVariant &value, QString *done)
{
    QkwoReaderInterface::AntennaSequence sequence;
    // Each step holds exactly two elements, as parseAntennas builds them, so both indexes exist.
    // For "all" the loop does nothing and the reader gets an empty sequence.
    for (const QVariant &step : value.toList())
        sequence.append({quint8(step.toList().at(0).toUInt()), step.toList().at(1).toUInt()});
    const int result = reader.setAntennaSequence(sequence);
    if (result != QkwoGlobal::OK)
        return result;
    QkwoReaderInterface::AntennaSequence now;
    // The setting was taken, so a failed read-back is no error; the sequence asked for is shown
    // instead.
    if (reader.getAntennaSequence(now) != QkwoGlobal::OK)
        now = sequence;
    QStringList names;
    // Steps 1 with 200 ms and 3 without a dwell print as "1 (200 ms), 3". After "all" the antennas
    // the reader names follow "all: ".
    for (const auto &step : qAsConst(now))
        names << (step.second > 0 ? QStringLiteral("%1 (%2 ms)").arg(step.first).arg(step.second)
                                  : QString::number(step.first));
    *done = QStringLiteral("%1%2").arg(sequence.isEmpty() ? QStringLiteral("all: ") : QString(),
                                        names.join(QStringLiteral(", ")));
    return result;
}

int applyPower(QkwoReaderInterface &reader, const QVariant &value, QString *done)
{
    const quint16 antenna = quint16(value.toList().at(0).toUInt());
    const qint16 asked = qint16(value.toList().at(1).toInt());
    qint16 actual = 0;
    // Antenna 0 goes through as it is, for every antenna. With 2755 asked and 2750 reported back,
    // the line names 27.50 dBm and then the 27.55 dBm asked for.
    const int result = reader.setTransmitPower(antenna, asked, actual);
    if (result != QkwoGlobal::OK)
        return result;
    const QString who = antenna == 0 ? QStringLiteral("every antenna") : QStringLiteral("antenna %1").arg(antenna);
    // The reader's table may not hold the power asked for.
    *done = actual == asked ? QStringLiteral("%1 %2").arg(who, dbm(actual))
                            : QStringLiteral("%1 %2 (the nearest below %3)").arg(who, dbm(actual), dbm(asked));
    return result;
}

// Built on the first call and never changed after, so the pointer findProperty returns stays valid
// for the rest of the program.
const QVector<SetCommand::Property> &properties()
{
    // Each row is name, value help, parser, apply function. The help also follows the word
    // "expected" in an error message, so it has to read well there.
    static const QVector<SetCommand::Property> table{
        {QStringLiteral("attenuation"), QStringLiteral("steps, 0..65535 (the reader knows its maximum)"),
         parseUnsigned16, applyAttenuation},
        {QStringLiteral("heartbeat"), QStringLiteral("off, or the interval in ms, 1..65535"), parseHeartBeat,
         applyHeartBeat},
        {QStringLiteral("name"), QStringLiteral("text, at most 254 Latin-1 characters"), parseText, applyName},
        {QStringLiteral("location"), QStringLiteral("text, at most 254 Latin-1 characters"), parseText,
         applyLocation},
        {QStringLiteral("sensitivity"), QStringLiteral("dBm; a negative value after \"--\""), parseSensitivity,
         applySensitivity},
        {QStringLiteral("antenna-power"), QStringLiteral("on or off"), parseSwitch, applyAntennaPower},
        {QStringLiteral("working-antenna"), QStringLiteral("antenna number, 1..255"), parseAntenna,
         applyWorkingAntenna},
        {QStringLiteral("antennas"),
         QStringLiteral("the antennas to read with: all, or numbers 1..255, comma-separated, each with its "
                        "dwell time as NUMBER:MS where the reader takes one"),
         parseAntennas, applyAntennas},
        {QStringLiteral("power"),
         QStringLiteral("transmit power in dBm (to a hundredth) of every antenna, or of one as ANTENNA:DBM; "
                        "the reader takes the nearest power of its table not above it"),
         parsePower, applyPower},
    };
    return table;
}

// The name has to match exactly, upper and lower case included; null when no row has it.
const SetCommand::Property *findProperty(const QString &name)
{
    for (const SetCommand::Property &property : properties()) {
        if (property.name == name)
            return &property;
    }
    return nullptr;
}

QString propertyNames()
{
    QStringList names;
    for (const SetCommand::Property &property : properties())
        names << property.name;
    return names.join(QStringLiteral(", "));
}

} // namespace

QString SetCommand::summary() const
{
    return QStringLiteral("Change one reader setting: %1.").arg(propertyNames());
}

QString SetCommand::description() const
{
    QString text = QStringLiteral("Change one reader setting and print what the reader now has.\n\nProperties:");
    // Padding to 16 lines the help texts up; the longest name, working-antenna, has 15 characters.
    for (const Property &property : properties())
        text += QStringLiteral("\n  %1  %2").arg(property.name.leftJustified(16), property.valueHelp);
    return text;
}

void SetCommand::addCommandOptions(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("PROPERTY"), QStringLiteral("One of: %1.").arg(propertyNames()));
    parser.addPositionalArgument(QStringLiteral("VALUE"), QStringLiteral("The new value (see Properties)."));
}

// DEVICE is not among these positionals: the first is PROPERTY, the second VALUE.
bool SetCommand::takeCommandArguments(const QCommandLineParser &, const QStringList &positionals, QString *error)
{
    if (positionals.size() != 2) {
        *error = positionals.size() < 2 ? QStringLiteral("set needs PROPERTY and VALUE after DEVICE")
                                        : QStringLiteral("set takes DEVICE PROPERTY VALUE only, got \"%1\" too")
                                              .arg(positionals.at(2));
        return false;
    }
    // Points into the table and is kept for runWith, which uses it unchecked; runWith may
    // therefore only follow a true result from here.
    m_property = findProperty(positionals.at(0));
    if (!m_property) {
        *error = QStringLiteral("PROPERTY: expected one of %1, got \"%2\"").arg(propertyNames(), positionals.at(0));
        return false;
    }
    if (!m_property->parse(positionals.at(1), m_value)) {
        *error = QStringLiteral("%1: expected %2, got \"%3\"")
                     .arg(m_property->name, m_property->valueHelp, positionals.at(1));
        return false;
    }
    return true;
}

int SetCommand::runWith(QkwoReaderInterface &reader)
{
    QString done;
    const int result = m_property->apply(reader, m_value, &done);
    // done may be empty or hold an unconfirmed value in this case, so the message is made from the
    // property name and the reader's failure text, with no empty brackets when there is none.
    if (result != QkwoGlobal::OK) {
        // The reader's own words may hold any byte too.
        const QString why = TerminalText::escaped(reader.failureText());
        return readerFailure(why.isEmpty() ? QStringLiteral("could not set %1").arg(m_property->name)
                                           : QStringLiteral("could not set %1 (%2)").arg(m_property->name, why),
                             result);
    }
    // What the reader reports back may hold any byte.
    return Console::out(QStringLiteral("%1 %2").arg(m_property->name, TerminalText::escaped(done))) ? ExitOk
                                                                                                   : ExitFailure;
}
