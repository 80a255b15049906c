#ifndef TERMINALTEXT_H
#define TERMINALTEXT_H

#include <QString>

// Text that came from a reader (names, locations, system strings, trace
// lines), made safe to put on a terminal. A reader can hold any byte in a
// name; an ESC or a C1 control would reach the terminal as a command (a new
// window title, a cleared screen) and a CR or LF could forge lines of output.
class TerminalText
{
public:
    // C0 controls, DEL and C1 controls as visible escapes: \a \b \t \n \v \f
    // \r \e for the common ones, \xNN for the other C0 ones and DEL, \uNNNN
    // for C1. Every other character, printable Unicode included, is kept.
    static QString escaped(const QString &text);
};

#endif // TERMINALTEXT_H
