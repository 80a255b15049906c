#ifndef WRITETAGCOMMAND_H
#define WRITETAGCOMMAND_H

#include "devicecommand.h"
#include "tagaccessarguments.h"

#include <QByteArray>

// zirkulo-reader write-tag DEVICE: whole words into a tag's memory through
// the reader's tag manipulator.
class WriteTagCommand : public DeviceCommand
{
public:
    QString name() const override { return QStringLiteral("write-tag"); }
    QString summary() const override;

protected:
    void addCommandOptions(QCommandLineParser &parser) override;
    bool takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                              QString *error) override;
    int runWith(QkwoReaderInterface &reader) override;

private:
    TagAccessArguments m_access;
    QByteArray m_data;
};

#endif // WRITETAGCOMMAND_H
