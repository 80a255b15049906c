/*
 * Owns one object per subcommand, finds it by name and builds the general help text from the same
 * list. Adding a command to the constructor is enough to make it both callable and listed.
 */
#include "commandlist.h"
#include "infocommand.h"
#include "inventorycommand.h"
#include "lapscommand.h"
#include "portscommand.h"
#include "readtagcommand.h"
#include "replaycommand.h"
#include "setcommand.h"
#include "writetagcommand.h"

#include <QCoreApplication>

CommandList::CommandList()
{
    m_commands.emplace_back(new PortsCommand);
    m_commands.emplace_back(new InfoCommand);
    m_commands.emplace_back(new InventoryCommand);
    m_commands.emplace_back(new LapsCommand);
    m_commands.emplace_back(new ReplayCommand);
    m_commands.emplace_back(new ReadTagCommand);
    m_commands.emplace_back(new WriteTagCommand);
    m_commands.emplace_back(new SetCommand);
}

// Compares the whole name, case included. The list keeps ownership, so the pointer is valid only
// while this CommandList exists.
ReaderCommand *CommandList::find(const QString &name) const
{
    for (const auto &command : m_commands) {
        if (command->name() == name)
            return command.get();
    }
    return nullptr;
}

QString CommandList::overview() const
{
    const QString program = QCoreApplication::applicationName();
    QString text = QStringLiteral("Usage: %1 COMMAND [options] [arguments]\n"
                                  "Talks to a UHF RFID reader from the command line: identification, tag reads, "
                                  "lap counting, tag memory, settings.\n\nCommands:\n")
                       .arg(program);
    // Names are padded to 10 characters to align the summaries; a longer name is not cut but
    // pushes its summary to the right. Passing both texts to one arg() call keeps a "%" sequence
    // in a name from being replaced by the summary.
    for (const auto &command : m_commands)
        text += QStringLiteral("  %1  %2\n").arg(command->name().leftJustified(10), command->summary());
    text += QStringLiteral("\nDEVICE: tcp:HOST[:PORT], serial:PATH, or usb (the first serial port with the "
                           "reader's USB identity).\n"
                           "\"%1 COMMAND --help\" describes a command. Exit codes: 0 done, 1 the reader or a "
                           "file failed, 2 bad command line.\n")
                .arg(program);
    return text;
}
