#ifndef CONSOLE_H
#define CONSOLE_H

#include <QByteArray>
#include <QString>

// Where zirkulo-reader writes: results to standard output, messages to
// standard error. Every line leaves in one write, so a consumer reading a
// pipe sees each tag or lap as soon as it happened and never half a line.
class Console
{
public:
    // One line of results; false when standard output is gone (a closed
    // pipe), so a long run can stop instead of producing into nothing.
    static bool out(const QString &line);
    // Text that carries its own line ends, such as a help text.
    static bool outText(const QString &text);
    // "zirkulo-reader: MESSAGE" on one line.
    static void error(const QString &message);
    // A line handed on as it is, e.g. a library trace line.
    static void errorLine(const QString &line);

    // Messages go to this descriptor from now on; used when the original
    // standard error was moved aside to keep the library off it.
    static void setErrorDescriptor(int fd);
    static int errorDescriptor();

private:
    static bool writeAll(int fd, const QByteArray &bytes);
};

#endif // CONSOLE_H
