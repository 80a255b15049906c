/*
 * Unpacks tag access payloads, finds the addressed tag and turns its answer into result bytes.
 * Each command splits off the id and checks the remaining length before it reads a field, because
 * the fixed offsets rely on it. A malformed payload is therefore InvalidParameter even when no tag
 * has that id. Single and multiple reads share readOne for their entries.
 */
#include "qkwosimtagcommands.h"
#include "qkwosimframes.h"
#include "qkwosimstatus.h"
#include "qkwosimtag.h"

using QkwoSimFrames::readBe16;

namespace {

QByteArray status(quint8 code)
{
    return QByteArray(1, char(code));
}

} // namespace

QkwoSimTag *QkwoSimTagCommands::find(QVector<QkwoSimTag> &tags, const QByteArray &tagId)
{
    for (QkwoSimTag &tag : tags) {
        // The id is worked out from the EPC bank each time, so a renamed tag answers to its new
        // id; among equal ids the first wins.
        if (tag.id() == tagId)
            return &tag;
    }
    return nullptr;
}

bool QkwoSimTagCommands::takeTagId(const QByteArray &payload, QByteArray &tagId, int &offset)
{
    if (payload.isEmpty())
        return false;
    const int length = quint8(payload.at(0));
    if (payload.size() < 1 + length)
        return false;
    // The bytes 02 AB CD 01 give the id AB CD and offset 3. A zero length is accepted and gives an
    // empty id with offset 1.
    tagId = payload.mid(1, length);
    offset = 1 + length;
    return true;
}

QByteArray QkwoSimTagCommands::readOne(QkwoSimTag *tag, const QByteArray &entry)
{
    // entry: bank, address (2), password (4), count
    if (!tag)
        return status(QkwoSimStatus::TagNotFound);
    // 126 words make 252 bytes and pass; 127 are refused.
    if (quint8(entry.at(7)) * 2 > MaxReadBytes)
        return status(QkwoSimStatus::InvalidParameter);
    QByteArray data;
    const quint8 code = tag->read(quint8(entry.at(0)), readBe16(entry, 1), quint8(entry.at(7)), entry.mid(3, 4), data);
    if (code != QkwoSimStatus::Ok)
        return status(code);
    // Count 0 passes the check above, as its length is known only after the read.
    if (data.size() > MaxReadBytes)
        return status(QkwoSimStatus::InvalidParameter);
    return status(QkwoSimStatus::Ok) + QByteArray(1, char(data.size())) + data;
}

QByteArray QkwoSimTagCommands::read(QVector<QkwoSimTag> &tags, const QByteArray &payload)
{
    QByteArray tagId;
    int offset = 0;
    if (!takeTagId(payload, tagId, offset) || payload.size() != offset + 8)
        return status(QkwoSimStatus::InvalidParameter);
    return readOne(find(tags, tagId), payload.mid(offset));
}

QByteArray QkwoSimTagCommands::write(QVector<QkwoSimTag> &tags, const QByteArray &payload)
{
    QByteArray tagId;
    int offset = 0;
    // The minimum size is tested first because the data length byte at offset + 7 is read next. A
    // 2-byte id with 4 data bytes needs 3 + 8 + 4 = 15 bytes.
    if (!takeTagId(payload, tagId, offset) || payload.size() < offset + 8
        || payload.size() != offset + 8 + quint8(payload.at(offset + 7)))
        return status(QkwoSimStatus::InvalidParameter);
    QkwoSimTag *tag = find(tags, tagId);
    if (!tag)
        return status(QkwoSimStatus::TagNotFound);
    return status(tag->write(quint8(payload.at(offset)), readBe16(payload, offset + 1), payload.mid(offset + 3, 4),
                             payload.mid(offset + 8)));
}

QByteArray QkwoSimTagCommands::lock(QVector<QkwoSimTag> &tags, const QByteArray &payload)
{
    QByteArray tagId;
    int offset = 0;
    if (!takeTagId(payload, tagId, offset) || payload.size() != offset + 6)
        return status(QkwoSimStatus::InvalidParameter);
    QkwoSimTag *tag = find(tags, tagId);
    if (!tag)
        return status(QkwoSimStatus::TagNotFound);
    return status(tag->lock(quint8(payload.at(offset)), quint8(payload.at(offset + 1)), payload.mid(offset + 2, 4)));
}

QByteArray QkwoSimTagCommands::kill(QVector<QkwoSimTag> &tags, const QByteArray &payload)
{
    QByteArray tagId;
    int offset = 0;
    if (!takeTagId(payload, tagId, offset) || payload.size() != offset + 5)
        return status(QkwoSimStatus::InvalidParameter);
    QkwoSimTag *tag = find(tags, tagId);
    if (!tag)
        return status(QkwoSimStatus::TagNotFound);
    // The rfu and recom nibbles ask for recommissioning, which these tags
    // do not know; a kill is a kill.
    return status(tag->kill(payload.mid(offset + 1, 4)));
}

QByteArray QkwoSimTagCommands::readMultiple(QVector<QkwoSimTag> &tags, const QByteArray &payload)
{
    QByteArray tagId;
    int offset = 0;
    // At least one entry, and whole entries only: a 12-byte id with two entries takes 13 + 16 = 29
    // bytes.
    if (!takeTagId(payload, tagId, offset) || payload.size() == offset || (payload.size() - offset) % 8 != 0)
        return status(QkwoSimStatus::InvalidParameter);
    QkwoSimTag *tag = find(tags, tagId);
    QByteArray result = status(QkwoSimStatus::Ok);
    for (int entry = offset; entry < payload.size(); entry += 8) {
        // A null tag needs no test here, since readOne answers TagNotFound for the first entry.
        const QByteArray one = readOne(tag, payload.mid(entry, 8));
        if (quint8(one.at(0)) != QkwoSimStatus::Ok)
            return one.left(1); // the first failing entry fails the whole command
        // Drops the entry's status and keeps its length and data: two 4-byte reads give 1 + 5 + 5
        // = 11 bytes.
        result.append(one.mid(1));
    }
    // Each entry was limited on its own; their sum is limited only here.
    if (result.size() > 255)
        return status(QkwoSimStatus::InvalidParameter);
    return result;
}
