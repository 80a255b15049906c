#ifndef READERCOMMAND_H
#define READERCOMMAND_H

#include <QString>
#include <QStringList>

class QCommandLineParser;

// One subcommand of zirkulo-reader: its own options and help, the checking
// of its arguments and the work. A bad command line ends before any device
// is touched, with one line on standard error and exit code 2.
class ReaderCommand
{
public:
    enum ExitCode { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };

    virtual ~ReaderCommand();

    virtual QString name() const = 0;
    // One line for the list of commands.
    virtual QString summary() const = 0;

    // arguments: what follows the command name.
    int execute(const QStringList &arguments);

    static int usageError(const QString &reason);
    static int failure(const QString &reason);

protected:
    // What follows the options in the usage line, e.g. "DEVICE".
    virtual QString positionalSyntax() const = 0;
    // The text under the usage line; the summary unless a command says more.
    virtual QString description() const { return summary(); }
    virtual void addOptions(QCommandLineParser &parser) = 0;
    // Reads and checks everything; false with a one-line reason.
    virtual bool takeArguments(const QCommandLineParser &parser, QString *error) = 0;
    virtual int run() = 0;

private:
    QString helpText(const QCommandLineParser &parser) const;
};

#endif // READERCOMMAND_H
