/*
 * Checks all arguments first and talks to the reader afterwards. takeCommandArguments() has the
 * shared access options parsed into m_access, then reads the data into m_data; runWith() relies on
 * both and passes them to the reader's tag manipulator in one write. Each rejected argument
 * returns false with a reason, and each failure at the reader becomes an exit code.
 */
#include "writetagcommand.h"
#include "argumentvalues.h"
#include "console.h"

#include "qkwoglobal.h"
#include "qkworeaderinterface.h"
#include "qkwotagmanipulatorinterface.h"

#include <QCommandLineParser>

namespace {

const QString DataOption = QStringLiteral("data");

// The data length travels in one byte; whole words below that.
constexpr int MaxDataBytes = 254;

} // namespace

QString WriteTagCommand::summary() const
{
    return QStringLiteral("Write words into a tag's memory.");
}

void WriteTagCommand::addCommandOptions(QCommandLineParser &parser)
{
    TagAccessArguments::addOptions(parser);
    parser.addOption(QCommandLineOption(DataOption,
                                        QStringLiteral("Data, hex, whole 16-bit words (e.g. 1234ABCD or "
                                                       "12-34-AB-CD). Required."),
                                        QStringLiteral("hex")));
}

bool WriteTagCommand::takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                                           QString *error)
{
    if (!positionals.isEmpty()) {
        *error = QStringLiteral("write-tag takes DEVICE only, got \"%1\" too").arg(positionals.first());
        return false;
    }
    if (!m_access.take(parser, error))
        return false;
    if (!parser.isSet(DataOption)) {
        *error = QStringLiteral("--data is required");
        return false;
    }
    // The size is counted in bytes after decoding: 1234ABCD gives 4 and passes, 12-34-AB gives 3
    // and is refused as half a word.
    if (!ArgumentValues::toBytes(parser.value(DataOption), m_data) || m_data.size() % 2 != 0
        || m_data.size() > MaxDataBytes) {
        *error = QStringLiteral("--data: expected hex for whole 16-bit words (2 to %1 bytes), got \"%2\"")
                     .arg(MaxDataBytes)
                     .arg(parser.value(DataOption));
        return false;
    }
    // Only a password given by the user is registered; the default zeros are not.
    if (m_access.passwordGiven)
        hideInTraces(m_access.password);
    return true;
}

int WriteTagCommand::runWith(QkwoReaderInterface &reader)
{
    QkwoTagManipulatorInterface *tags = reader.getTagManipulator();
    if (!tags)
        return deviceFailure(QStringLiteral("this reader offers no tag memory access"));
    // The address counts words, so 4 bytes written at address 4 are meant for words 4 and 5.
    const int result = tags->writeToTag(m_access.tagId, m_access.bank, m_access.address, m_access.password, m_data);
    if (result != QkwoGlobal::OK)
        return readerFailure(QStringLiteral("could not write tag %1, %2").arg(m_access.tagId, m_access.place()),
                             result);
    // Bytes are halved to report words: 4 bytes print as 2. The write has already succeeded here,
    // so ExitFailure at this point means only that the message could not be printed.
    return Console::out(QStringLiteral("wrote %1 words to tag %2, %3")
                            .arg(m_data.size() / 2)
                            .arg(m_access.tagId, m_access.place()))
               ? ExitOk
               : ExitFailure;
}
