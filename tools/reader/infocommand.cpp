/*
 * Prints what is known about a reader as aligned lines of name and value. runWith() joins two
 * lists of such pairs: one from what the reader object already holds, and one from operations
 * asked of the reader at that moment. Several values get no line when the reader does not give
 * them, so the output differs from reader to reader. The column width therefore comes from the
 * joined list, which has to be complete before the first line goes out.
 */
#include "infocommand.h"
#include "console.h"
#include "terminaltext.h"

#include "qkwoglobal.h"
#include "qkworeaderinterface.h"

#include <QCommandLineParser>

namespace {

QString familyName(int family)
{
    switch (family) {
    case QkwoReaderInterface::FamilyNuv: return QStringLiteral("Nuv");
    case QkwoReaderInterface::FamilyTov: return QStringLiteral("Tov");
    default: return QStringLiteral("unknown");
    }
}

QString tagTypeName(int tagType)
{
    switch (tagType) {
    case QkwoGlobal::TAG_TOV_VARIANT9: return QStringLiteral("Tov variant 9");
    case QkwoGlobal::TAG_GEN2: return QStringLiteral("EPC Gen2");
    case QkwoGlobal::TAG_GEN2_MODE3: return QStringLiteral("EPC Gen2 mode 3");
    case QkwoGlobal::TAG_NUV: return QStringLiteral("Nuv");
    case QkwoGlobal::TAG_NUV_DUNOX: return QStringLiteral("Nuv dunox");
    default: return QStringLiteral("unknown");
    }
}

QString hex32(quint32 value)
{
    // Eight digits with zeros in front, so that values of different size can be compared by eye:
    // 0x1a2b becomes 0x00001a2b.
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

QString InfoCommand::summary() const
{
    return QStringLiteral("Identify the reader: signature, serial number, type, revisions, system, name, "
                          "location, antennas, settings.");
}

void InfoCommand::addCommandOptions(QCommandLineParser &)
{
}

bool InfoCommand::takeCommandArguments(const QCommandLineParser &, const QStringList &positionals, QString *error)
{
    if (!positionals.isEmpty()) {
        *error = QStringLiteral("info takes DEVICE only, got \"%1\" too").arg(positionals.first());
        return false;
    }
    return true;
}

int InfoCommand::runWith(QkwoReaderInterface &reader)
{
    const Fields fields = identification(reader) + settings(reader);
    // The + 1 in the loop makes room for the colon, the + 1 in leftJustified() for at least one
    // space. With "Bootloader revision" as the longest name, 19 characters, width is 20 and each
    // value starts after 21 characters.
    int width = 0;
    for (const auto &field : fields)
        width = qMax(width, field.first.size() + 1);
    // Every value may come from the reader.
    for (const auto &field : fields) {
        if (!Console::out((field.first + QLatin1Char(':')).leftJustified(width + 1)
                          + TerminalText::escaped(field.second)))
            return ExitFailure;
    }
    return ExitOk;
}

InfoCommand::Fields InfoCommand::identification(const QkwoReaderInterface &reader) const
{
    // A reader that reports no serial number (an LLRP reader) has no
    // reader id, family revisions or boot loader of our readers' kind
    // either: their lines are left out rather than shown as zeros.
    const bool ours = !reader.serialNumber().isEmpty();
    // The order of the appends is the order of the output, which is why ours is asked three times
    // instead of gathering those lines in one block.
    Fields fields{
        {QStringLiteral("Device"), device().text},
        {QStringLiteral("Signature"), reader.signature()},
    };
    if (ours) {
        fields.append({QStringLiteral("Serial number"), reader.serialNumber()});
        fields.append({QStringLiteral("Reader id"), hex32(reader.readerId())});
    }
    // arg() with both strings in one call fills the places in a single pass, so a percent sign in
    // the reader's type string is not taken for a place marker.
    fields += Fields{
        {QStringLiteral("Reader type"), QStringLiteral("%1 (%2)").arg(reader.readerTypeString(),
                                                                      hex32(reader.readerType()))},
    };
    if (ours) {
        fields.append({QStringLiteral("Family"), familyName(reader.readerFamily())});
        fields.append({QStringLiteral("Hardware revision"), reader.hardwareRevisionString()});
    }
    fields.append({QStringLiteral("Software revision"), reader.softwareRevisionString()});
    if (ours)
        fields.append({QStringLiteral("Bootloader revision"), reader.bootloaderRevisionString()});
    fields += Fields{
        {QStringLiteral("System"), reader.currentSystemString()},
        {QStringLiteral("Name"), reader.readerName()},
        {QStringLiteral("Location"), reader.readerLocation()},
        {QStringLiteral("Antennas"), QString::number(reader.antennaCount())},
        {QStringLiteral("Tag type"), tagTypeName(reader.tagType())},
    };
    const QStringList parameterTexts{reader.parameterTextFFF0(), reader.parameterTextFFF1(),
                                     reader.parameterTextFFF2()};
    // i matches the digit in the name because the list holds the texts in the order FFF0, FFF1,
    // FFF2. An empty text gets no line, and the others keep their digits.
    for (int i = 0; i < parameterTexts.size(); ++i) {
        if (!parameterTexts.at(i).isEmpty())
            fields.append({QStringLiteral("Parameter FFF%1").arg(i), parameterTexts.at(i)});
    }
    return fields;
}

// Read from the reader now; a reader that does not offer a value simply
// leaves its line out.
InfoCommand::Fields InfoCommand::settings(QkwoReaderInterface &reader)
{
    Fields fields;
    quint16 current = 0;
    quint16 maximum = 0;
    // The line needs both numbers, so it is left out when either call fails; the maximum is not
    // even asked for after a failed first call.
    if (reader.getCurrentAttenuation(current) == QkwoGlobal::OK && reader.getMaxAttenuation(maximum) == QkwoGlobal::OK)
        fields.append({QStringLiteral("Attenuation"), QStringLiteral("%1 (max %2)").arg(current).arg(maximum)});
    qint16 sensitivity = 0;
    if (reader.getCurrentSensitivity(sensitivity) == QkwoGlobal::OK)
        fields.append({QStringLiteral("Sensitivity"), QStringLiteral("%1 dBm").arg(sensitivity)});
    quint8 antenna = 0;
    if (reader.getWorkingAntenna(antenna) == QkwoGlobal::OK)
        fields.append({QStringLiteral("Working antenna"), QString::number(antenna)});
    QList<QPair<quint16, qint16>> powers;
    if (reader.getTransmitPowers(powers) == QkwoGlobal::OK) {
        // The power comes in hundredths of a dBm, paired with its antenna: (1, 2750) gives
        // "Antenna 1 power" and "27.50 dBm".
        for (const auto &power : qAsConst(powers))
            fields.append({QStringLiteral("Antenna %1 power").arg(power.first),
                           QStringLiteral("%1 dBm").arg(double(power.second) / 100.0, 0, 'f', 2)});
    }
    const QStringList familyLines = reader.readerInfoStrings();
    for (const QString &line : familyLines)
        fields.append({QStringLiteral("Family setting"), line});
    return fields;
}
