// Inventory and tag access commands, the application command and the
// notification switches.
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotagreport.h"
#include "qkwowire.h"

using namespace QkwoWire;

namespace {
const QLatin1String nokPayl(" - NOK - Payl");
const int passwordSize = 4;
const quint8 statusPending = 1;

void appendTagId(QByteArray &payload, const QByteArray &tagId)
{
    appendU8(payload, quint8(tagId.size()));
    payload.append(tagId);
}
} // namespace

int QkwoProtocolHandlerKWO::doSingleInventory(QList<QkwoGlobal::TagEvent> &tags)
{
    const QString name = QStringLiteral("Single Inventory");
    trace(1, QStringLiteral("Single Inventory - Trying to do an inventory"));
    const int sent = send(0x50, 0x01);
    if (sent != QkwoGlobal::OK)
        return sent;
    tags.clear();
    quint8 received = 0;
    for (;;) {
        QByteArray response;
        const int r = waitForResponse(0x50, 0x01, responseTimeoutMs, name, response);
        if (r != QkwoGlobal::OK)
            return r;
        // Status, tags of the whole inventory, records in this frame.
        if (response.size() < 3 || response.at(0) != 0)
            return refuse(name + nokPayl, response, true);
        const quint8 total = u8(response, 1);
        const int records = u8(response, 2);
        int offset = 3;
        for (int i = 0; i < records; ++i) {
            if (offset >= response.size())
                return QkwoGlobal::NOK;
            const int length = u8(response, offset);
            if (offset + 1 + length > response.size())
                return QkwoGlobal::NOK;
            QkwoGlobal::TagEvent tag;
            if (!QkwoTagReport::decode(response.constData() + offset + 1, length, tag))
                return QkwoGlobal::NOK;
            tags.append(tag);
            offset += length + 1;
        }
        received = quint8(received + records);
        if (received >= total) {
            trace(1, QStringLiteral("Single Inventory - OK"));
            return QkwoGlobal::OK;
        }
    }
}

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
    switch (shape) {
    case ResultShape::None:
        return true;
    case ResultShape::AfterStatus:
        data = answer.mid(1);
        return true;
    case ResultShape::LengthPrefixed: {
        if (answer.size() < 2)
            return false;
        const int length = u8(answer, 1);
        if (answer.size() < 2 + length)
            return false;
        data = answer.mid(2, length);
        return true;
    }
    }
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
    const quint8 status = response.isEmpty() ? 0xFF : u8(response, 0);
    if (response.isEmpty() || (status != 0 && status != statusPending))
        return refuse(name + nokPayl, response, true);

    if (status == 0) {
        if (!takeResultData(response, shape, data))
            return refuse(name + nokPayl, response, true);
        return QkwoGlobal::OK;
    }

    warning(name + QStringLiteral(" - OK - Result Pending"));
    if (response.size() != 2)
        return refuse(name + nokPayl, response, true);
    const quint8 operationId = u8(response, 1);
    QByteArray result;
    if (pendingViaEngine) {
        const int waited = waitForPendingResult(operationId, m_pendingResultTimeoutMs, name, result);
        if (waited != QkwoGlobal::OK) {
            warnSentReceived(response);
            return waited;
        }
    } else {
        bool ok = false;
        beginWaiting();
        result = m_pendingQueue.waitForMessage(operationId, unsigned(qMax(0, m_pendingResultTimeoutMs)), ok);
        endWaiting();
        if (!ok) {
            warning(name + QStringLiteral(" - NOK - Pending Resp"));
            warnSentReceived(response);
            return isDeviceRemoved() ? QkwoGlobal::DeviceReleased : QkwoGlobal::NoResponse;
        }
    }
    if (result.isEmpty() || result.at(0) != 0 || !takeResultData(result, shape, data)) {
        warning(name + nokPayl);
        warnSentReceived(response, result);
        m_lastReturnCode = result.isEmpty() ? 0 : u8(result, 0);
        return QkwoGlobal::NOK;
    }
    return QkwoGlobal::OK;
}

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
    rememberSecret(password);
    payload.append(password);
    appendU8(payload, count);
    QByteArray read;
    const int r = deferredCommand(0x50, 0x03, payload, 4 * responseTimeoutMs, QStringLiteral("Read From Tag"),
                                  ResultShape::LengthPrefixed, true, read);
    if (r != QkwoGlobal::OK)
        return r;
    data = read;
    trace(1, QStringLiteral("Read From Tag - OK : Read the data from the tag: ") + hex(read));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::writeToTag(const QByteArray &tagId, quint8 memBank, quint16 address,
                                       const QByteArray &password, const QByteArray &data)
{
    traceData(1, QStringLiteral("Write To Tag - Trying to write to tag ") + hex(tagId) + QStringLiteral(" at bank ")
                     + QString::number(memBank) + QStringLiteral(" and address ") + QString::number(address)
                     + QStringLiteral(" the bytes "),
              data, QStringLiteral("0x%1 "));
    if (password.size() != passwordSize) {
        trace(1, QStringLiteral("Write To Tag - NOK - Data"));
        return QkwoGlobal::NOK;
    }
    QByteArray payload;
    appendTagId(payload, tagId);
    appendU8(payload, memBank);
    appendU16(payload, address);
    rememberSecret(password);
    payload.append(password);
    appendU8(payload, quint8(data.size()));
    payload.append(data);
    QByteArray none;
    const int r = deferredCommand(0x50, 0x04, payload, 4 * responseTimeoutMs, QStringLiteral("Write To Tag"),
                                  ResultShape::None, true, none);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Write To Tag - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::lockOrKill(quint8 command2, const QByteArray &payload, const QString &trying,
                                       const QString &name, const QByteArray &password)
{
    trace(1, trying);
    if (password.size() != passwordSize) {
        error(name + QStringLiteral(" - NOK - Data"));
        return QkwoGlobal::NOK;
    }
    QByteArray response;
    const int r = exchange(0x50, command2, payload, QString(), name, name, {1, false, true, true}, response,
                           2 * responseTimeoutMs);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, name + QStringLiteral(" - OK"));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::lockTag(const QByteArray &tagId, quint8 mode, quint8 memory, const QByteArray &password)
{
    QByteArray payload;
    appendTagId(payload, tagId);
    appendU8(payload, mode);
    appendU8(payload, memory);
    rememberSecret(password);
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
    appendU8(payload, quint8((rfu << 4) | (recom & 0x0F)));
    rememberSecret(password);
    payload.append(password);
    return lockOrKill(0x06, payload,
                      QStringLiteral("Kill Tag - Trying to kill tag ") + hex(tagId) + QStringLiteral(" with the rfu ")
                          + QString::number(rfu) + QStringLiteral(" the recom ") + QString::number(recom),
                      QStringLiteral("Kill Tag"), password);
}

int QkwoProtocolHandlerKWO::customTagCommand(quint8 commandId, const QByteArray &data, QByteArray &result)
{
    const QString xx = QStringLiteral("%1").arg(commandId, 2, 16, QLatin1Char('0'));
    const QString prefix = QStringLiteral("Custom Tag Command ") + xx;
    QByteArray payload;
    appendU8(payload, commandId);
    payload.append(data);
    QByteArray response;
    const int r = exchange(0x50, 0x10, payload,
                           prefix + QStringLiteral(" - Trying to execute custom tag command ")
                               + QString::number(commandId) + QStringLiteral(" with data ") + hex(data),
                           QStringLiteral("Custom Tag Command") + xx, prefix, {1, false, true, true}, response,
                           2 * responseTimeoutMs);
    if (r != QkwoGlobal::OK)
        return r;
    result = response.mid(1);
    trace(1, prefix + QStringLiteral(" - OK : Result data: ") + hex(result));
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::readMultipleFromTag(const QByteArray &tagId, const QList<quint8> &memBanks,
                                                const QList<quint16> &addresses, const QList<QByteArray> &passwords,
                                                const QList<quint8> &counts, QList<QByteArray> &data)
{
    const QString name = QStringLiteral("Read Multiple From Tag");
    const int entries = memBanks.size();
    if (addresses.size() != entries || passwords.size() != entries || counts.size() != entries) {
        error(QStringLiteral("Read Multiple From Tag - NOK - Data"));
        return QkwoGlobal::NOK;
    }
    trace(1, QStringLiteral("Read Multiple From Tag - Trying to read from tag ") + hex(tagId));
    for (int i = 0; i < entries; ++i)
        trace(1, QStringLiteral("     From memory bank ") + QString::number(memBanks.at(i))
                     + QStringLiteral(" and address ") + QString::number(addresses.at(i))
                     + QStringLiteral(" the count ") + QString::number(counts.at(i)));

    QByteArray payload;
    appendTagId(payload, tagId);
    for (int i = 0; i < entries; ++i) {
        if (passwords.at(i).size() != passwordSize) {
            trace(1, QStringLiteral("Read Multiple From Tag - NOK - Data"));
            return QkwoGlobal::NOK;
        }
        appendU8(payload, memBanks.at(i));
        appendU16(payload, addresses.at(i));
        rememberSecret(passwords.at(i));
        payload.append(passwords.at(i));
        appendU8(payload, counts.at(i));
    }

    QByteArray response;
    const int r = exchange(0x50, 0x20, payload, QString(), name, name, {1, false, true, true}, response,
                           4 * responseTimeoutMs);
    if (r != QkwoGlobal::OK)
        return r;
    QList<QByteArray> items;
    for (int offset = 1; offset < response.size();) {
        const int length = u8(response, offset);
        items.append(response.mid(offset + 1, length));
        offset += 1 + length;
    }
    data = items;
    trace(1, QStringLiteral("Read Multiple From Tag - OK : Read the data from the tag:"));
    for (const QByteArray &item : qAsConst(items))
        trace(1, QStringLiteral("     -> ") + hex(item));
    return QkwoGlobal::OK;
}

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

int QkwoProtocolHandlerKWO::applicationCommand(const QByteArray &payload)
{
    QByteArray result;
    return applicationCommand(payload, result);
}

int QkwoProtocolHandlerKWO::activateNotification(quint8 id)
{
    const QString name = QStringLiteral("Activate Notfication");
    QByteArray response;
    const int r = exchange(0x10, 0x01, QByteArray(1, char(id)),
                           QStringLiteral("Activate Notfication - Trying to activate notifcation: Id = ")
                               + QString::number(id),
                           name, name, {1, false, true, false}, response);
    if (r != QkwoGlobal::OK)
        return r;
    trace(1, QStringLiteral("Activate Notfication - OK"));
    return QkwoGlobal::OK;
}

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
