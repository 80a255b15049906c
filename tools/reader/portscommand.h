#ifndef PORTSCOMMAND_H
#define PORTSCOMMAND_H

#include "readercommand.h"

// zirkulo-reader ports: the serial ports of the machine, those with the
// reader's USB identity marked, so a user finds what to give as DEVICE.
class PortsCommand : public ReaderCommand
{
public:
    QString name() const override { return QStringLiteral("ports"); }
    QString summary() const override;

protected:
    QString positionalSyntax() const override { return QString(); }
    void addOptions(QCommandLineParser &parser) override;
    bool takeArguments(const QCommandLineParser &parser, QString *error) override;
    int run() override;
};

#endif // PORTSCOMMAND_H
