#ifndef TAGACCESSARGUMENTS_H
#define TAGACCESSARGUMENTS_H

#include <QByteArray>
#include <QString>

class QCommandLineParser;

// The options that name a place in a tag's memory, shared by read-tag and
// write-tag: --tag, --bank, --address and --password or --password-file.
// The password is secret: no message ever repeats it.
class TagAccessArguments
{
public:
    static void addOptions(QCommandLineParser &parser);
    // False with a one-line reason.
    bool take(const QCommandLineParser &parser, QString *error);

    QString tagId; // in the library's text form, "30-08-AB"
    quint8 bank = 0;
    quint16 address = 0;
    QByteArray password = QByteArray(4, '\0');
    bool passwordGiven = false;

    // "bank user, word 4" for messages.
    QString place() const;
};

#endif // TAGACCESSARGUMENTS_H
