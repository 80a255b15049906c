/*
 * Reads a number of words from one tag and prints them as text. The tag, bank, address and
 * password come from the shared TagAccessArguments; only the word count is this command's own.
 * takeCommandArguments() fills m_access and m_count, and runWith() passes them to the reader's tag
 * manipulator.
 */
#include "readtagcommand.h"
#include "argumentvalues.h"
#include "console.h"

#include "qkwoglobal.h"
#include "qkworeaderinterface.h"
#include "qkwotagmanipulatorinterface.h"

#include <QCommandLineParser>

namespace {

const QString CountOption = QStringLiteral("count");

} // namespace

QString ReadTagCommand::summary() const
{
    return QStringLiteral("Read words from a tag's memory.");
}

void ReadTagCommand::addCommandOptions(QCommandLineParser &parser)
{
    TagAccessArguments::addOptions(parser);
    parser.addOption(QCommandLineOption(CountOption, QStringLiteral("Number of 16-bit words, 1..255. Required."),
                                        QStringLiteral("words")));
}

bool ReadTagCommand::takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                                          QString *error)
{
    // The positionals here are those after DEVICE, so a single one is already too many.
    if (!positionals.isEmpty()) {
        *error = QStringLiteral("read-tag takes DEVICE only, got \"%1\" too").arg(positionals.first());
        return false;
    }
    if (!m_access.take(parser, error))
        return false;
    if (!parser.isSet(CountOption)) {
        *error = QStringLiteral("--count is required");
        return false;
    }
    quint64 count = 0;
    // The upper limit is also what a quint8 holds, so the cast below loses nothing: 255 words stay
    // 255, where 256 would become 0.
    if (!ArgumentValues::toUnsigned(parser.value(CountOption), 1, 255, count)) {
        *error = QStringLiteral("--count: expected a number of words from 1 to 255, got \"%1\"")
                     .arg(parser.value(CountOption));
        return false;
    }
    m_count = quint8(count);
    // Done while the arguments are taken, before runWith() hands the password to the reader.
    if (m_access.passwordGiven)
        hideInTraces(m_access.password);
    return true;
}

int ReadTagCommand::runWith(QkwoReaderInterface &reader)
{
    QkwoTagManipulatorInterface *tags = reader.getTagManipulator();
    // Not every reader has a manipulator; a null pointer ends the run with a message.
    if (!tags)
        return deviceFailure(QStringLiteral("this reader offers no tag memory access"));
    QByteArray data;
    const int result = tags->readFromTag(m_access.tagId, m_access.bank, m_access.address, m_access.password,
                                         m_count, data);
    if (result != QkwoGlobal::OK)
        return readerFailure(QStringLiteral("could not read tag %1, %2").arg(m_access.tagId, m_access.place()),
                             result);
    // Data is printed only after a successful read, and output that cannot be written makes the
    // run fail too.
    return Console::out(QkwoGlobal::bytesToString(data)) ? ExitOk : ExitFailure;
}
