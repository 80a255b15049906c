#ifndef INVENTORYCOMMAND_H
#define INVENTORYCOMMAND_H

#include "devicecommand.h"
#include "tagreadformatter.h"

// zirkulo-reader inventory DEVICE: the tag reads as they come, one line
// each, until --seconds are over or SIGINT/SIGTERM; or, with --single, the
// tags of one inventory round.
class InventoryCommand : public DeviceCommand
{
public:
    QString name() const override { return QStringLiteral("inventory"); }
    QString summary() const override;

protected:
    QString description() const override;
    void addCommandOptions(QCommandLineParser &parser) override;
    bool takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                              QString *error) override;
    int runWith(QkwoReaderInterface &reader) override;

private:
    int singleInventory(QkwoReaderInterface &reader, const TagReadFormatter &formatter);
    int cyclicInventory(QkwoReaderInterface &reader, const TagReadFormatter &formatter);
    // A report without a tag id observed no tag and is not printed as one.
    bool isTagRead(const QkwoGlobal::TagReadEvent &tag);

    bool m_single = false;
    double m_seconds = 0;
    TagReadFormatter::Format m_format = TagReadFormatter::Text;
    bool m_emptyIdReported = false;
};

#endif // INVENTORYCOMMAND_H
