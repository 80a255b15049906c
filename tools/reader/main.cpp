// zirkulo-reader: the reader library on the command line, for integrators
// and for running without a display.

#include "commandlist.h"
#include "console.h"
#include "raceresultsfile.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <csignal>
#include <cstring>
#include <memory>

namespace {

// A PDF is laid out with fonts, which only a QGuiApplication has; every
// other run stays free of a display and of its libraries' start-up.
bool writesPdf(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *option = "--results";
        if (std::strcmp(argv[i], option) == 0 && i + 1 < argc && RaceResultsFile::isPdf(QString::fromLocal8Bit(argv[i + 1])))
            return true;
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--results=")) && RaceResultsFile::isPdf(arg))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    std::unique_ptr<QCoreApplication> application;
    if (writesPdf(argc, argv)) {
        // Nothing is shown: the offscreen platform needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application.reset(new QGuiApplication(argc, argv));
    } else {
        application.reset(new QCoreApplication(argc, argv));
    }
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
