#ifndef WRITABLEPATH_H
#define WRITABLEPATH_H

#include <QString>

// Whether a file written whole at the end of a run (the results, the
// splits) could be written at its path now: asked before a race starts, so
// that a folder the user may not write is said while nothing is lost yet.
class WritablePath
{
public:
    // False with the system's reason in *reason ("Permission denied", ...).
    // Leaves nothing behind: an existing file is not changed, a new one is
    // not created.
    static bool check(const QString &path, QString *reason);
};

#endif // WRITABLEPATH_H
