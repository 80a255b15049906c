#ifndef READTAGCOMMAND_H
#define READTAGCOMMAND_H

#include "devicecommand.h"
#include "tagaccessarguments.h"

// zirkulo-reader read-tag DEVICE: words from a tag's memory through the
// reader's tag manipulator, printed as hex pairs in the tag id form.
class ReadTagCommand : public DeviceCommand
{
public:
    QString name() const override { return QStringLiteral("read-tag"); }
    QString summary() const override;

protected:
    void addCommandOptions(QCommandLineParser &parser) override;
    bool takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                              QString *error) override;
    int runWith(QkwoReaderInterface &reader) override;

private:
    TagAccessArguments m_access;
    quint8 m_count = 0;
};

#endif // READTAGCOMMAND_H
