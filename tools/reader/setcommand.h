#ifndef SETCOMMAND_H
#define SETCOMMAND_H

#include "devicecommand.h"

#include <QVariant>

// zirkulo-reader set DEVICE PROPERTY VALUE: one reader setting. Each
// property is one entry of a table with its value check and its operation,
// so a new one is a few lines in one place.
class SetCommand : public DeviceCommand
{
public:
    QString name() const override { return QStringLiteral("set"); }
    QString summary() const override;

    struct Property
    {
        QString name;
        QString valueHelp;
        // False when the text is no value of the property.
        bool (*parse)(const QString &text, QVariant &value);
        // A result code; *done says what the reader now has.
        int (*apply)(QkwoReaderInterface &reader, const QVariant &value, QString *done);
    };

protected:
    QString description() const override;
    QString morePositionalSyntax() const override { return QStringLiteral("PROPERTY VALUE"); }
    void addCommandOptions(QCommandLineParser &parser) override;
    bool takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                              QString *error) override;
    int runWith(QkwoReaderInterface &reader) override;

private:
    const Property *m_property = nullptr;
    QVariant m_value;
};

#endif // SETCOMMAND_H
