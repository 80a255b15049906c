// Inventory and tag access commands, the application command and the
// notification switches.
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotagreport.h"
#include "qkwowire.h"

#include <QRegularExpression>

#include <chrono>

using namespace QkwoWire;

namespace {
// Suffix for the case where an answer came but its payload cannot be used. It is appended to the
// command's name, so the traces of all these commands word that failure alike.
const QLatin1String nokPayl(" - NOK - Payl");
// The frames carry no length byte for the password, so any other size would shift every field
// behind it. Each command that takes a password checks this before sending.
const int passwordSize = 4;
// With this status the answer carries an operation id instead of a result. Status 0 means done.
const quint8 statusPending = 1;
// Where a tag keeps its kill and access passwords.
const quint8 reservedBank = 0;
// The frame up to and including the payload start byte, and the payload's
// first byte (a status or an operation id): enough to tell which answer came.
const int visibleReceivedBytes = 10;
// The whole of a single inventory, in response timeouts: the first answer may
// take one, the frames after it follow one another closely.
const int singleInventoryTimeouts = 4;

// Two stars per byte, so a trace still shows how long the secret is. An empty array gives an empty
// string.
QString maskedHex(const QByteArray &bytes)
{
    return QString(2 * bytes.size(), QLatin1Char('*'));
}

// "Write To Tag - Trying ... the bytes 4 Bytes: 0x** 0x** ..." in the form
// of a byte dump, without a single byte of the data.
QString maskedDump(const QString &message, const QByteArray &bytes)
{
    // Two bytes give "<message> 2 Bytes: 0x** 0x** ".
    return message + QLatin1Char(' ') + QString::number(bytes.size()) + QLatin1String(" Bytes: ")
           + QStringLiteral("0x** ").repeated(bytes.size());
}

// Tag ids vary in length, so a length byte goes first. It tells where the id ends and the fixed
// fields of the command begin.
void appendTagId(QByteArray &payload, const QByteArray &tagId)
{
    appendU8(payload, quint8(tagId.size()));
    payload.append(tagId);
}

// A line of the receive path ("Received <frame>" or the transport's
// "Received N Bytes: 0x.. 0x.."), its secret part masked.
QString maskedReceivedLine(const QString &text)
{
    // Static, so the pattern is compiled once and not for every traced line.
    static const QRegularExpression dumpedByte(QStringLiteral("0x[0-9A-Fa-f]{2}"));
    // The dump form has to be recognised first: the fixed offset used further down counts two
    // characters per byte and does not fit "0x.. " groups.
    const int dump = text.indexOf(QLatin1String(" Bytes: "));
    if (dump >= 0) {
        // Received chunks are cut anywhere, so no byte of one can be told apart.
        QString tail = text.mid(dump);
        // Only the byte values are replaced. The text before the dump and the byte count stay
        // readable.
        tail.replace(dumpedByte, QStringLiteral("0x**"));
        return text.left(dump) + tail;
    }
    // For "Received <frame>" the space is at index 8, so masking starts at 8 + 1 + 20 = 29, behind
    // the first ten bytes of the frame. A shorter line has nothing to hide and is returned as it
    // is.
    const int start = text.indexOf(QLatin1Char(' ')) + 1 + 2 * visibleReceivedBytes;
    if (start >= text.size())
        return text;
    // One star per character keeps the line as long as it was. A line of 39 characters ends in ten
    // stars.
    return text.left(start) + QString(text.size() - start, QLatin1Char('*'));
}
} // namespace

// --- Secret answers ------------------------------------------------------------

// The receive path traces every frame before anyone knows what it holds; only
// here is it known that an answer with a secret is awaited.
void QkwoProtocolHandlerKWO::trace(int level, const QString &text)
{
    // Only lines that start with "Received" are masked here. A line with other wording passes
    // unchanged, so whoever traces secret data under another text has to mask it first, as
    // readFromTag() does.
    if (secretAnswerExpected() && text.startsWith(QLatin1String("Received")))
        QkwoProtocolHandler::trace(level, maskedReceivedLine(text));
    else
        QkwoProtocolHandler::trace(level, text);
}

// While a secret is awaited, only the first byte, the status, stays readable; the rest becomes
// stars. Empty input gives an empty string in both cases.
QString QkwoProtocolHandlerKWO::answerTraceHex(const QByteArray &bytes) const
{
    if (!secretAnswerExpected())
        return hex(bytes);
    return hex(bytes.left(1)) + maskedHex(bytes.mid(1));
}

// Taken from the steady clock, so setting the system time cannot stretch or cut a deadline. The
// value has no meaning as a date; only differences between two calls count.
qint64 QkwoProtocolHandlerKWO::monotonicMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The reader answers in as many frames as its tags need, each saying how many
// tags the whole inventory found. A reader that never reaches that number must
// not hold the caller for ever: the whole exchange has a deadline, and a frame
// that brings no tag ends it too.
int QkwoProtocolHandlerKWO::doSingleInventory(QList<QkwoGlobal::TagEvent> &tags)
{
    const QString name = QStringLiteral("Single Inventory");
    trace(1, QStringLiteral("Single Inventory - Trying to do an inventory"));
    // Taken before sending, so the time spent in send() counts too. With a response timeout of
    // 1000 ms the exchange may last 4000 ms. A negative timeout counts as 0, and the product is
    // formed in 64 bits so that it cannot overflow an int.
    const qint64 deadline = monotonicMs() + qint64(singleInventoryTimeouts) * qMax(0, responseTimeoutMs);
    const int sent = send(0x50, 0x01);
    if (sent != QkwoGlobal::OK)
        return sent;
    // If sending failed, the caller's list is untouched. From here on it is emptied, and tags
    // decoded before a later failure remain in it.
    tags.clear();
    int received = 0;
    for (;;) {
        // Computed anew for every frame, so several slow frames together cannot exceed the
        // deadline.
        const qint64 left = deadline - monotonicMs();
        if (left <= 0) {
            error(name + QStringLiteral(" - NOK - Resp | took too long, %1 tags received").arg(received));
            return QkwoGlobal::NoResponse;
        }
        QByteArray response;
        // Waits for one frame, but never past the deadline: with a timeout of 1000 ms and 300 ms
        // left, it waits 300 ms. The minimum is at most responseTimeoutMs, so the cast to int
        // loses nothing.
        const int r = waitForResponse(0x50, 0x01, int(qMin(left, qint64(responseTimeoutMs))), name, response);
        if (r != QkwoGlobal::OK)
            return r;
        // Status, tags of the whole inventory, records in this frame.
        if (response.size() < 3 || response.at(0) != 0)
            return refuse(name + nokPayl, response, true);
        // An answer starting 00 03 02 says that three tags were found and two of them are in this
        // frame, so the loop has to wait for at least one more frame.
        const int total = u8(response, 1);
        const int records = u8(response, 2);
        int offset = 3;
        // The records follow one another from offset 3, each behind its own length byte. Both the
        // length byte and the whole record must lie within the frame before anything is read. At
        // offset 3 a length of 5 covers bytes 4 to 8, so the frame needs at least 9 bytes, and the
        // next record starts at 9.
        for (int i = 0; i < records; ++i) {
            if (offset >= response.size())
                return QkwoGlobal::NOK;
            const int length = u8(response, offset);
            if (offset + 1 + length > response.size())
                return QkwoGlobal::NOK;
            QkwoGlobal::TagEvent tag;
            // Decodes in place from the frame's buffer, without copying the record. This relies on
            // the bounds check just above.
            if (!QkwoTagReport::decode(response.constData() + offset + 1, length, tag))
                return QkwoGlobal::NOK;
            tags.append(tag);
            offset += length + 1;
        }
        received += records;
        // Must come before the test for an empty frame: an inventory that found nothing reports
        // total 0 and 0 records, and that is a success with an empty list.
        if (received >= total) {
            trace(1, QStringLiteral("Single Inventory - OK"));
            return QkwoGlobal::OK;
        }
        // Tags are still missing, yet this frame brought none, so the count would not advance.
        if (records == 0)
            return refuse(name + nokPayl, response, false);
    }
}

// The payload is one byte, or five when a time is sent along. The time is left out when it is 0
// and ignored when switching off.
int QkwoProtocolHandlerKWO::setCyclicInventory(bool on, quint32 time)
{
    QByteArray payload;
    appendU8(payload, on ? 1 : 0);
    if (on && time != 0)
        appendU32(payload, time);
    const QString name = QStringLiteral("Cyclic Inventory");
    QByteArray response;
    const int r = exchange(0x50, 0x02, payload,
                           QStringLiteral("Cyclic Inventory - Trying to set cyclic inventory to ")
                               + QString::number(on ? 1 : 0),
                           name, name, {1, false, true, true}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Cyclic Inventory - OK"));
    return QkwoGlobal::OK;
}

// The data of an answer (status 0) or of an operation result. A length byte
// that promises more than the answer holds makes the answer malformed.
bool QkwoProtocolHandlerKWO::takeResultData(const QByteArray &answer, ResultShape shape, QByteArray &data) const
{
    // Both callers have already checked that the answer is not empty and that its first byte is 0.
    // With None, data is left as it was; with AfterStatus, an answer that is only a status gives
    // empty data.
    switch (shape) {
    case ResultShape::None:
        return true;
    case ResultShape::AfterStatus:
        data = answer.mid(1);
        return true;
    case ResultShape::LengthPrefixed: {
        if (answer.size() < 2)
            return false;
        // For 00 02 AA BB the length is 2, so at least 4 bytes are needed and data becomes AA BB.
        // Bytes beyond the promised length are ignored.
        const int length = u8(answer, 1);
        if (answer.size() < 2 + length)
            return false;
        data = answer.mid(2, length);
        return true;
    }
    }
    // A shape without a case above counts as malformed.
    return false;
}

// Read From Tag, Write To Tag and App Command: the reader answers at once
// (status 0) or says that the result follows under an operation id (status 1).
int QkwoProtocolHandlerKWO::deferredCommand(quint8 command1, quint8 command2, const QByteArray &payload,
                                            int timeoutMs, const QString &name, ResultShape shape,
                                            bool pendingViaEngine, QByteArray &data)
{
    QByteArray response;
    const int r = sendAndWaitForResponse(command1, command2, payload, timeoutMs, name, response);
    if (r != QkwoGlobal::OK)
        return r;
    // The substitute 0xFF keeps u8() from reading an empty answer. It is neither 0 nor pending, so
    // it can never pass for a valid status.
    const quint8 status = response.isEmpty() ? 0xFF : u8(response, 0);
    if (response.isEmpty() || (status != 0 && status != statusPending))
        return refuse(name + nokPayl, response, true);

    if (status == 0) {
        // Finished at once: the result is in this very answer and no operation id is involved.
        if (!takeResultData(response, shape, data))
            return refuse(name + nokPayl, response, true);
        return QkwoGlobal::OK;
    }

    warning(name + QStringLiteral(" - OK - Result Pending"));
    // A pending answer is exactly the status and the operation id. 01 2A means that the result
    // will come under id 42.
    if (response.size() != 2)
        return refuse(name + nokPayl, response, true);
    const quint8 operationId = u8(response, 1);
    QByteArray result;
    // Either way the result is the message that operationResultISR() files under this id. That
    // method strips the id, so the message begins with a status of its own, just like a direct
    // answer, and takeResultData() can handle both.
    if (pendingViaEngine) {
        const int waited = waitForPendingResult(operationId, m_pendingResultTimeoutMs, name, result);
        if (waited != QkwoGlobal::OK) {
            warnSentReceived(response);
            return waited;
        }
    } else {
        bool ok = false;
        // While a command is counted as waiting, mayRead() lets the worker read even if the owner
        // thread is far behind, and a paused reader is resumed. Without this the awaited result
        // could stay unread. Each call needs its endWaiting(), or reading would never pause again.
        beginWaiting();
        // A negative timeout would turn into a huge unsigned value, so it is raised to 0 first.
        result = m_pendingQueue.waitForMessage(operationId, unsigned(qMax(0, m_pendingResultTimeoutMs)), ok);
        endWaiting();
        if (!ok) {
            warning(name + QStringLiteral(" - NOK - Pending Resp"));
            warnSentReceived(response);
            // The failed wait alone does not tell a lost device from a late result, so the caller
            // gets a different code for each.
            return isDeviceRemoved() ? QkwoGlobal::DeviceReleased : QkwoGlobal::NoResponse;
        }
    }
    // The order matters: the emptiness test guards at(0), and the data is only taken once the
    // status is known to be 0.
    if (result.isEmpty() || result.at(0) != 0 || !takeResultData(result, shape, data)) {
        warning(name + nokPayl);
        warnSentReceived(response, result);
        // Keeps the status the reader gave for the operation. It can be 0 although the command
        // failed: 00 05 AA promises five bytes and holds one.
        m_lastReturnCode = result.isEmpty() ? 0 : u8(result, 0);
        return QkwoGlobal::NOK;
    }
    return QkwoGlobal::OK;
}

// The password goes between the address and the count. The caller's data changes only on success.
// When the reserved bank is read, the whole wait runs with the receive traces masked, because the
// answer itself then holds passwords.
int QkwoProtocolHandlerKWO::readFromTag(const QByteArray &tagId, quint8 memBank, quint16 address,
                                        const QByteArray &password, quint8 count, QByteArray &data)
{
    trace(1, QStringLiteral("Read From Tag - Trying to read from tag ") + hex(tagId)
                 + QStringLiteral(" from memory bank ") + QString::number(memBank) + QStringLiteral(" and address ")
                 + QString::number(address) + QStringLiteral(" the count ") + QString::number(count));
    if (password.size() != passwordSize) {
        error(QStringLiteral("Read From Tag - NOK - Data"));
        return QkwoGlobal::NOK;
    }
    QByteArray payload;
    appendTagId(payload, tagId);
    appendU8(payload, memBank);
    appendU16(payload, address);
    // Has to come before the command is sent, so that the password is already known as a secret
    // when the outgoing frame is traced.
    rememberSecret(password);
    payload.append(password);
    appendU8(payload, count);
    const bool secret = memBank == reservedBank;
    // Must be switched on before sending: the answer is traced on the receive path as it arrives,
    // before this method sees it.
    if (secret)
        beginSecretAnswer();
    QByteArray read;
    const int r = deferredCommand(0x50, 0x03, payload, 4 * responseTimeoutMs, QStringLiteral("Read From Tag"),
                                  ResultShape::LengthPrefixed, true, read);
    // Ended before the result is checked, so that a failed read does not leave the masking on for
    // later commands.
    if (secret)
        endSecretAnswer();
    if (r != QkwoGlobal::OK)
        return r;
    data = read;
    // The secret answer has ended by now and this line does not start with "Received", so trace()
    // would not mask it. The local flag decides instead.
    trace(1, QStringLiteral("Read From Tag - OK : Read the data from the tag: ")
                 + (secret ? maskedHex(read) : hex(read)));
    return QkwoGlobal::OK;
}

// The data follows the password behind a length byte of its own. The answer brings no data back,
// so unlike readFromTag() this needs no secret answer; the secrets are all in what is sent.
int QkwoProtocolHandlerKWO::writeToTag(const QByteArray &tagId, quint8 memBank, quint16 address,
                                       const QByteArray &password, const QByteArray &data)
{
    const QString trying = QStringLiteral("Write To Tag - Trying to write to tag ") + hex(tagId)
                           + QStringLiteral(" at bank ") + QString::number(memBank) + QStringLiteral(" and address ")
                           + QString::number(address) + QStringLiteral(" the bytes ");
    // New passwords go to the reserved bank; they are secrets from the start.
    const bool secret = memBank == reservedBank;
    // This line is traced before anything is remembered as a secret, so it has to hide the data
    // itself.
    if (secret)
        trace(1, maskedDump(trying, data));
    else
        traceData(1, trying, data, QStringLiteral("0x%1 "));
    if (password.size() != passwordSize) {
        trace(1, QStringLiteral("Write To Tag - NOK - Data"));
        return QkwoGlobal::NOK;
    }
    QByteArray payload;
    appendTagId(payload, tagId);
    appendU8(payload, memBank);
    appendU16(payload, address);
    rememberSecret(password);
    // Data for the reserved bank is as secret as the access password and must be known before the
    // frame containing it is sent.
    if (secret)
        rememberSecret(data);
    payload.append(password);
    appendU8(payload, quint8(data.size()));
    payload.append(data);
    // Only fills the parameter; with ResultShape::None nothing is written to it.
    QByteArray none;
    const int r = deferredCommand(0x50, 0x04, payload, 4 * responseTimeoutMs, QStringLiteral("Write To Tag"),
                                  ResultShape::None, true, none);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Write To Tag - OK"));
    return QkwoGlobal::OK;
}

// The common part of lockTag() and killTag(). The payload arrives complete with the password in
// it; the password is passed again so that its size can be checked and its bytes masked before
// anything is sent.
int QkwoProtocolHandlerKWO::lockOrKill(quint8 command2, const QByteArray &payload, const QString &trying,
                                       const QString &name, const QByteArray &password)
{
    // Traced before the size check, so a refused call still shows what was tried. exchange()
    // therefore gets an empty text below.
    trace(1, trying);
    if (password.size() != passwordSize) {
        error(name + QStringLiteral(" - NOK - Data"));
        return QkwoGlobal::NOK;
    }
    // Only a password that is sent is masked: a refused one of a byte or two
    // would mask every later occurrence of those bytes.
    rememberSecret(password);
    QByteArray response;
    const int r = exchange(0x50, command2, payload, QString(), name, name, {1, false, true, true}, response,
                           2 * responseTimeoutMs);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, name + QStringLiteral(" - OK"));
    return QkwoGlobal::OK;
}

// Builds the payload without checking the password. lockOrKill() refuses a wrong size before the
// payload is sent.
int QkwoProtocolHandlerKWO::lockTag(const QByteArray &tagId, quint8 mode, quint8 memory, const QByteArray &password)
{
    QByteArray payload;
    appendTagId(payload, tagId);
    appendU8(payload, mode);
    appendU8(payload, memory);
    payload.append(password);
    return lockOrKill(0x05, payload,
                      QStringLiteral("Lock Tag - Trying to lock tag ") + hex(tagId) + QStringLiteral(" with the mode ")
                          + QString::number(mode) + QStringLiteral(" the memory ") + QString::number(memory),
                      QStringLiteral("Lock Tag"), password);
}

int QkwoProtocolHandlerKWO::killTag(const QByteArray &tagId, quint8 rfu, quint8 recom, const QByteArray &password)
{
    QByteArray payload;
    appendTagId(payload, tagId);
    // Two values share one byte: rfu in the upper four bits, recom in the lower four. An rfu of 1
    // and a recom of 2 give 0x12. Higher bits of either are cut off, so a recom of 0x1F counts as
    // 0x0F and cannot spill into rfu.
    appendU8(payload, quint8((rfu << 4) | (recom & 0x0F)));
    payload.append(password);
    return lockOrKill(0x06, payload,
                      QStringLiteral("Kill Tag - Trying to kill tag ") + hex(tagId) + QStringLiteral(" with the rfu ")
                          + QString::number(rfu) + QStringLiteral(" the recom ") + QString::number(recom),
                      QStringLiteral("Kill Tag"), password);
}

int QkwoProtocolHandlerKWO::customTagCommand(quint8 commandId, const QByteArray &data, QByteArray &result)
{
    // Two hex digits with a leading zero: id 10 becomes "0a". The attempt line below also shows
    // the id in decimal.
    const QString xx = QStringLiteral("%1").arg(commandId, 2, 16, QLatin1Char('0'));
    const QString prefix = QStringLiteral("Custom Tag Command ") + xx;
    QByteArray payload;
    appendU8(payload, commandId);
    payload.append(data);
    QByteArray response;
    const int r = exchange(0x50, 0x10, payload,
                           prefix + QStringLiteral(" - Trying to execute custom tag command ")
                               + QString::number(commandId) + QStringLiteral(" with data ") + traceHex(data),
                           QStringLiteral("Custom Tag Command") + xx, prefix, {1, false, true, true}, response,
                           2 * responseTimeoutMs);
    if (r != QkwoGlobal::OK)
        return r;
    // Everything behind the status byte, empty if the reader sent only a status. As in the other
    // commands, the caller's result is untouched on failure.
    result = response.mid(1);
    // This method does not start a secret answer itself, but it may run while one is expected, and
    // then the result must not be shown.
    trace(1, prefix + QStringLiteral(" - OK : Result data: ")
                 + (secretAnswerExpected() ? maskedHex(result) : hex(result)));
    return QkwoGlobal::OK;
}

// The four request lists run in parallel: index i of each describes one read. Everything goes out
// in one frame and comes back in one answer, which is refused as a whole if any item in it is cut
// short.
int QkwoProtocolHandlerKWO::readMultipleFromTag(const QByteArray &tagId, const QList<quint8> &memBanks,
                                                const QList<quint16> &addresses, const QList<QByteArray> &passwords,
                                                const QList<quint8> &counts, QList<QByteArray> &data)
{
    const QString name = QStringLiteral("Read Multiple From Tag");
    const int entries = memBanks.size();
    // Checked first because the loops below index all four lists up to entries.
    if (addresses.size() != entries || passwords.size() != entries || counts.size() != entries) {
        error(QStringLiteral("Read Multiple From Tag - NOK - Data"));
        return QkwoGlobal::NOK;
    }
    trace(1, QStringLiteral("Read Multiple From Tag - Trying to read from tag ") + hex(tagId));
    for (int i = 0; i < entries; ++i)
        trace(1, QStringLiteral("     From memory bank ") + QString::number(memBanks.at(i))
                     + QStringLiteral(" and address ") + QString::number(addresses.at(i))
                     + QStringLiteral(" the count ") + QString::number(counts.at(i)));

    // All passwords are checked before the payload is built, so one bad entry stops the command
    // before any of them is remembered or sent.
    for (int i = 0; i < entries; ++i) {
        if (passwords.at(i).size() != passwordSize) {
            trace(1, QStringLiteral("Read Multiple From Tag - NOK - Data"));
            return QkwoGlobal::NOK;
        }
    }
    QByteArray payload;
    appendTagId(payload, tagId);
    // Each entry takes 8 bytes: bank 1, address 2, password 4, count 1. Two entries add 16 bytes
    // behind the tag id.
    for (int i = 0; i < entries; ++i) {
        appendU8(payload, memBanks.at(i));
        appendU16(payload, addresses.at(i));
        rememberSecret(passwords.at(i));
        payload.append(passwords.at(i));
        appendU8(payload, counts.at(i));
    }

    // All items share one answer, so a single entry for the reserved bank makes the traces of the
    // whole answer secret.
    const bool secret = memBanks.contains(reservedBank);
    if (secret)
        beginSecretAnswer();
    QByteArray response;
    const int r = exchange(0x50, 0x20, payload, QString(), name, name, {1, false, true, true}, response,
                           4 * responseTimeoutMs);
    if (secret)
        endSecretAnswer();
    if (r != QkwoGlobal::OK)
        return r;
    // Collected apart from the caller's list, so that an answer refused halfway leaves that list
    // unchanged.
    QList<QByteArray> items;
    // Starts behind the status byte. In 00 02 AA BB 01 CC the item at offset 1 is AA BB, the one
    // at offset 4 is CC, and offset 6 is the end. An item of length 0 is kept as an empty array,
    // so later items keep their positions.
    for (int offset = 1; offset < response.size();) {
        const int length = u8(response, offset);
        // An item cut short is no item: Read From Tag refuses the same.
        if (offset + 1 + length > response.size())
            return refuse(name + nokPayl, response, true);
        items.append(response.mid(offset + 1, length));
        offset += 1 + length;
    }
    data = items;
    trace(1, QStringLiteral("Read Multiple From Tag - OK : Read the data from the tag:"));
    for (int i = 0; i < items.size(); ++i) {
        // Items the request did not ask for are masked when any is secret.
        const bool reserved = i < entries ? memBanks.at(i) == reservedBank : secret;
        // Items are matched to the request by position, so those from ordinary banks stay readable
        // even when another one is masked.
        trace(1, QStringLiteral("     -> ") + (reserved ? maskedHex(items.at(i)) : hex(items.at(i))));
    }
    return QkwoGlobal::OK;
}

// The result is everything behind the status byte, with no length byte expected. If the reader
// defers the answer, deferredCommand() waits on m_pendingQueue directly, unlike for the tag
// commands. The result is set only on success.
int QkwoProtocolHandlerKWO::applicationCommand(const QByteArray &payload, QByteArray &result)
{
    trace(1, QStringLiteral("App Command - Trying to send application command ") + hex(payload));
    QByteArray answer;
    const int r = deferredCommand(0x70, 0x01, payload, responseTimeoutMs, QStringLiteral("App Command"),
                                  ResultShape::AfterStatus, false, answer);
    if (r != QkwoGlobal::OK)
        return r;
    result = answer;
    trace(1, QStringLiteral("App Command - OK"));
    return QkwoGlobal::OK;
}

// For callers that need only the return code. It still waits for the answer, including a deferred
// one, and then discards its data.
int QkwoProtocolHandlerKWO::applicationCommand(const QByteArray &payload)
{
    QByteArray result;
    return applicationCommand(payload, result);
}

int QkwoProtocolHandlerKWO::activateNotification(quint8 id)
{
    const QString name = QStringLiteral("Activate Notfication");
    QByteArray response;
    // The payload is the id as a single byte. The cast to char keeps its bits, so id 200 is sent
    // as 0xC8.
    const int r = exchange(0x10, 0x01, QByteArray(1, char(id)),
                           QStringLiteral("Activate Notfication - Trying to activate notifcation: Id = ")
                               + QString::number(id),
                           name, name, {1, false, true, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Activate Notfication - OK"));
    return QkwoGlobal::OK;
}

// Mirrors activateNotification(); on the wire only the second command byte differs.
int QkwoProtocolHandlerKWO::deactivateNotification(quint8 id)
{
    const QString name = QStringLiteral("Deactivate Notfication");
    QByteArray response;
    const int r = exchange(0x10, 0x02, QByteArray(1, char(id)),
                           QStringLiteral("Deactivate Notfication - Trying to deactivate notifcation: Id = ")
                               + QString::number(id),
                           name, name, {1, false, true, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Deactivate Notfication - OK"));
    return QkwoGlobal::OK;
}
