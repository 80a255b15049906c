#ifndef FILLINGDISK_H
#define FILLINGDISK_H

#include <QtGlobal>

#include <cerrno>
#include <functional>
#include <unistd.h>

// A disk that takes `room` bytes more and then refuses like a full one: a
// write that does not fit is cut short, the next one fails with ENOSPC.
// function() goes where the export file's writes are made.
struct FillingDisk
{
    qint64 room = 0;

    std::function<qint64(int fd, const char *data, qint64 size)> function()
    {
        return [this](int fd, const char *data, qint64 size) -> qint64 {
            if (room <= 0) {
                errno = ENOSPC;
                return -1;
            }
            const qint64 written = qint64(::write(fd, data, size_t(qMin(size, room))));
            if (written > 0)
                room -= written;
            return written;
        };
    }
};

#endif // FILLINGDISK_H
