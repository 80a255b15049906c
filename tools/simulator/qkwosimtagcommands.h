#ifndef QKWOSIMTAGCOMMANDS_H
#define QKWOSIMTAGCOMMANDS_H

#include <QByteArray>
#include <QVector>

class QkwoSimTag;

// The reader's side of the tag access commands as pure functions over the
// simulated tags: each takes the request payload and gives the result bytes,
// a status byte and what follows it. Whether the result goes out at once or
// later as an operation result is the simulator's business.
class QkwoSimTagCommands
{
public:
    // The largest data a read may carry: the result must fit one frame also
    // behind the operation id of a pending result.
    enum { MaxReadBytes = 252 };

    // 0x50 0x03: id length, id, bank, address (2), password (4), count.
    static QByteArray read(QVector<QkwoSimTag> &tags, const QByteArray &payload);
    // 0x50 0x04: id length, id, bank, address (2), password (4), data length, data.
    static QByteArray write(QVector<QkwoSimTag> &tags, const QByteArray &payload);
    // 0x50 0x05: id length, id, mode, memory, password (4).
    static QByteArray lock(QVector<QkwoSimTag> &tags, const QByteArray &payload);
    // 0x50 0x06: id length, id, (rfu << 4) | recom, password (4).
    static QByteArray kill(QVector<QkwoSimTag> &tags, const QByteArray &payload);
    // 0x50 0x20: id length, id, then entries of bank, address (2), password (4), count.
    static QByteArray readMultiple(QVector<QkwoSimTag> &tags, const QByteArray &payload);

    // The tag with this id, killed or not; null when there is none.
    static QkwoSimTag *find(QVector<QkwoSimTag> &tags, const QByteArray &tagId);

private:
    // Splits "id length, id" off the front; false when the payload is too short.
    static bool takeTagId(const QByteArray &payload, QByteArray &tagId, int &offset);
    static QByteArray readOne(QkwoSimTag *tag, const QByteArray &entry);
};

#endif // QKWOSIMTAGCOMMANDS_H
