#ifndef COMMANDLIST_H
#define COMMANDLIST_H

#include "readercommand.h"

#include <memory>
#include <vector>

// The subcommands of zirkulo-reader, in the order the overview lists them.
class CommandList
{
public:
    CommandList();

    // Null for a name that is no command.
    ReaderCommand *find(const QString &name) const;
    QString overview() const;

private:
    std::vector<std::unique_ptr<ReaderCommand>> m_commands;
};

#endif // COMMANDLIST_H
