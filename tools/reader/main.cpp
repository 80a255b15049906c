// zirkulo-reader: the reader library on the command line, for integrators
// and for running without a display.

#include "commandlist.h"
#include "console.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zirkulo-reader"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZIRKULO_VERSION));
    // A closed output pipe shows as a failed write, which ends a run in
    // order, rather than as a signal that kills it mid-line.
    std::signal(SIGPIPE, SIG_IGN);

    const CommandList commands;
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString first = arguments.isEmpty() ? QString() : arguments.takeFirst();
    if (first == QLatin1String("-h") || first == QLatin1String("--help") || first == QLatin1String("help")) {
        Console::outText(commands.overview());
        return ReaderCommand::ExitOk;
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        Console::out(QStringLiteral("zirkulo-reader %1").arg(QCoreApplication::applicationVersion()));
        return ReaderCommand::ExitOk;
    }
    if (first.isEmpty())
        return ReaderCommand::usageError(QStringLiteral("no command given"));
    ReaderCommand *command = commands.find(first);
    if (!command)
        return ReaderCommand::usageError(QStringLiteral("unknown command \"%1\"").arg(first));
    return command->execute(arguments);
}
