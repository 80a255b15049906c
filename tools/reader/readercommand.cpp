/*
 * Runs one subcommand from its raw arguments to an exit code: parse the options, answer a help
 * request, let the subclass check its arguments, then run it. Each early way out returns before
 * run(), so run() can rely on what takeArguments() stored.
 */
#include "readercommand.h"
#include "console.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const QString HelpOption = QStringLiteral("help");

} // namespace

ReaderCommand::~ReaderCommand() = default;

int ReaderCommand::execute(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    parser.addOption(QCommandLineOption({QStringLiteral("h"), HelpOption}, QStringLiteral("Show this help.")));
    addOptions(parser);
    // parse() reports errors instead of ending the process as process() would. It skips the first
    // entry as the program name, hence the one put in front.
    if (!parser.parse(QStringList{QCoreApplication::applicationName()} + arguments))
        return usageError(parser.errorText());
    // Help comes before takeArguments(), so it works without the required arguments.
    if (parser.isSet(HelpOption)) {
        Console::outText(helpText(parser));
        return ExitOk;
    }
    QString error;
    if (!takeArguments(parser, &error))
        return usageError(error);
    return run();
}

QString ReaderCommand::helpText(const QCommandLineParser &parser) const
{
    // The parser's usage line knows nothing of subcommands; ours replaces it.
    QString text = parser.helpText();
    // Without a line break indexOf gives -1, and mid(0) keeps the whole text.
    const int firstLineEnd = text.indexOf(QLatin1Char('\n'));
    text = text.mid(firstLineEnd + 1);
    return QStringLiteral("Usage: %1 %2 [options] %3\n")
               .arg(QCoreApplication::applicationName(), name(), positionalSyntax())
           + text;
}

int ReaderCommand::usageError(const QString &reason)
{
    Console::error(reason + QStringLiteral(" (see --help)"));
    return ExitUsage;
}

int ReaderCommand::failure(const QString &reason)
{
    Console::error(reason);
    return ExitFailure;
}
