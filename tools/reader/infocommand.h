#ifndef INFOCOMMAND_H
#define INFOCOMMAND_H

#include "devicecommand.h"

#include <QPair>
#include <QVector>

// zirkulo-reader info DEVICE: what the identification learnt about the
// reader, one "Key: value" line each.
class InfoCommand : public DeviceCommand
{
public:
    QString name() const override { return QStringLiteral("info"); }
    QString summary() const override;

protected:
    void addCommandOptions(QCommandLineParser &parser) override;
    bool takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                              QString *error) override;
    int runWith(QkwoReaderInterface &reader) override;

private:
    using Fields = QVector<QPair<QString, QString>>;
    Fields identification(const QkwoReaderInterface &reader) const;
    static Fields settings(QkwoReaderInterface &reader);
};

#endif // INFOCOMMAND_H
