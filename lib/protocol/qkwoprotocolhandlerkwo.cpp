#include "qkwoprotocolhandlerkwo.h"
#include "qkwoframe.h"
#include "qkwotagreport.h"
#include "qkwowire.h"

#include <QMutexLocker>

using QkwoWire::hex;

namespace {
const quint8 InterruptClass = 0x90;
const quint8 FirstInterrupt = 0x01;
const quint8 LastInterrupt = 0x09;
const quint8 CyclicInventoryInterrupt = 0x02;
} // namespace

QkwoProtocolHandlerKWO::QkwoProtocolHandlerKWO(QIODevice *device, QkwoGlobal::DeviceType type, QObject *parent)
    : QkwoProtocolHandler(device, type, parent)
{
    m_pendingResultTimeoutMs = 10000;
    responseTimeoutMs = type == QkwoGlobal::TcpDevice ? 2000 : 1000;
    m_lastReturnCode = 0;
    m_useCurrentRfFunctions = true;
    // Operation results come unasked too; only a few, and only for as long
    // as a command would wait for one, are worth keeping.
    m_pendingQueue.setLimits(PendingResultLimit, m_pendingResultTimeoutMs);
    // Answers nobody asked for (a reader that babbles) are bounded the same
    // way; a command clears its id before it sends.
    responseQueue.setLimits(ResponseLimit, 0);
    // Last: from here on received bytes reach the parser.
    setInitialized(true);
}

QkwoProtocolHandlerKWO::~QkwoProtocolHandlerKWO()
{
    setInitialized(false);
    // A chunk already in computeData() would otherwise use the parser and the
    // queues while they are destroyed.
    stopWorkerThread();
}

bool QkwoProtocolHandlerKWO::decodeTagReport(const QByteArray &payload, QkwoGlobal::TagEvent &event)
{
    return QkwoTagReport::decode(payload, event);
}

QByteArray QkwoProtocolHandlerKWO::lastSentFrame() const
{
    QMutexLocker locker(&m_sendLock);
    return m_lastSentFrame;
}

void QkwoProtocolHandlerKWO::setUseCurrentRfFunctions(bool on)
{
    trace(1, QStringLiteral("Using deprecated RF functions"));
    m_useCurrentRfFunctions = on;
}

// --- Frame writer --------------------------------------------------------------

int QkwoProtocolHandlerKWO::send(quint8 command1, quint8 command2, const QByteArray &payload)
{
    if (isDeviceRemoved())
        return QkwoGlobal::DeviceReleased;
    // The length byte could not describe a longer payload; such a frame
    // would be misread by the reader.
    if (payload.size() > QkwoFrame::MaxPayload) {
        warning(QStringLiteral("Frame %1-%2 not sent: payload of %3 bytes exceeds %4 bytes")
                    .arg(command1, 2, 16, QLatin1Char('0'))
                    .arg(command2, 2, 16, QLatin1Char('0'))
                    .arg(payload.size())
                    .arg(int(QkwoFrame::MaxPayload)));
        return QkwoGlobal::NOK;
    }
    const int id = QkwoFrame::messageId(command1, command2);
    // A late answer to an earlier attempt must not pass for this one's.
    responseQueue.clearMessages(id);
    const QByteArray frame = QkwoFrame::build(command1, command2, payload);
    {
        QMutexLocker locker(&m_sendLock);
        m_lastSentFrame = frame;
        m_lastFrames.insert(id, frame);
    }
    if (isTraced(5))
        trace(5, QStringLiteral("Sending: ") + traceHex(frame));
    return sendData(frame) ? QkwoGlobal::OK : QkwoGlobal::NOK;
}

// --- Request/response engine ---------------------------------------------------

int QkwoProtocolHandlerKWO::sendAndWaitForResponse(quint8 command1, quint8 command2, const QByteArray &payload,
                                                   int timeoutMs, const QString &commandName,
                                                   QByteArray &response)
{
    m_lastReturnCode = 0;
    const int r = send(command1, command2, payload);
    if (r != QkwoGlobal::OK) {
        error(commandName + QLatin1String(" - NOK - Send"));
        return r;
    }
    return waitForResponse(command1, command2, timeoutMs, commandName, response);
}

int QkwoProtocolHandlerKWO::sendWithoutResponse(quint8 command1, quint8 command2, const QByteArray &payload,
                                                const QString &commandName)
{
    m_lastReturnCode = 0;
    const int r = send(command1, command2, payload);
    if (r != QkwoGlobal::OK)
        error(commandName + QLatin1String(" - NOK - Send"));
    return r;
}

int QkwoProtocolHandlerKWO::waitForResponse(quint8 command1, quint8 command2, int timeoutMs,
                                            const QString &commandName, QByteArray &response)
{
    bool ok = false;
    beginWaiting();
    const QByteArray message =
        responseQueue.waitForMessage(QkwoFrame::messageId(command1, command2), unsigned(qMax(0, timeoutMs)), ok);
    endWaiting();
    if (!ok) {
        error(commandName + QLatin1String(" - NOK - Resp | Sent: ") + traceHex(lastSentFrame()));
        return isDeviceRemoved() ? QkwoGlobal::DeviceReleased : QkwoGlobal::NoResponse;
    }
    response = message;
    return QkwoGlobal::OK;
}

int QkwoProtocolHandlerKWO::waitForPendingResult(quint8 operationId, int timeoutMs, const QString &commandName,
                                                 QByteArray &result)
{
    bool ok = false;
    beginWaiting();
    const QByteArray message = m_pendingQueue.waitForMessage(operationId, unsigned(qMax(0, timeoutMs)), ok);
    endWaiting();
    if (!ok) {
        error(commandName + QLatin1String(" - NOK - Pending Resp | Sent: ") + traceHex(lastSentFrame()));
        return isDeviceRemoved() ? QkwoGlobal::DeviceReleased : QkwoGlobal::NoResponse;
    }
    result = message;
    return QkwoGlobal::OK;
}

// --- Parser and dispatch (worker thread) ---------------------------------------

void QkwoProtocolHandlerKWO::computeData(const QByteArray &data)
{
    // Every report of the chunk arrived with it; one clock read for all.
    m_chunkArrivalUs = QkwoGlobal::steadyClockUs();
    const char *bytes = data.constData();
    const int size = data.size();
    for (int i = 0; i < size; ++i) {
        // The payload is taken in one piece; the bytes around it one by one.
        if (const int taken = m_parser.feedPayload(bytes + i, size - i)) {
            i += taken - 1;
            continue;
        }
        switch (m_parser.feed(quint8(bytes[i]))) {
        case QkwoFrameParser::NeedMore:
            break;
        case QkwoFrameParser::FrameComplete:
            if (isTraced(5))
                trace(5, QStringLiteral("Received ") + hex(m_parser.frame()));
            computeMessage(m_parser.frame());
            break;
        case QkwoFrameParser::ParserError:
            handleParserError(m_parser.errorState(), m_parser.errorBuffer(), m_parser.command1(),
                              m_parser.command2());
            break;
        case QkwoFrameParser::ChecksumError:
            handleParserError(QkwoFrameParser::CHECKSUM, m_parser.errorBuffer(), m_parser.command1(),
                              m_parser.command2());
            error(QStringLiteral("CHECKSUM NOK!!"));
            break;
        }
    }
    flushForwarded();
}

void QkwoProtocolHandlerKWO::handleParserError(QkwoFrameParser::State state, const QByteArray &buffer,
                                               quint8 command1, quint8 command2)
{
    error(QStringLiteral("Got a parser error in state ") + parserStateName(state) + QStringLiteral(" MSG: (")
          + QString::number(buffer.size()) + QStringLiteral(")  ") + hex(buffer));

    // Only once the length was read do the command bytes belong to this frame.
    if (state != QkwoFrameParser::PAYLOAD_START_BYTE && state != QkwoFrameParser::CHECKSUM_START_BYTE
        && state != QkwoFrameParser::CHECKSUM)
        return;
    QByteArray frame;
    {
        QMutexLocker locker(&m_sendLock);
        // Taken out, so a command's frame is resent at most once per send.
        frame = m_lastFrames.take(QkwoFrame::messageId(command1, command2));
    }
    if (frame.isEmpty())
        return;
    warning(QStringLiteral("Trying to resend the last message of type ")
            + QStringLiteral("%1-%2")
                  .arg(command1, 2, 16, QLatin1Char('0'))
                  .arg(command2, 2, 16, QLatin1Char('0'))
            + QStringLiteral("  ") + traceHex(frame));
    sendData(frame);
}

void QkwoProtocolHandlerKWO::computeMessage(const QByteArray &frame)
{
    if (frame.size() < 9)
        return; // the parser hands out whole frames only
    const quint8 command1 = quint8(frame.at(4));
    const quint8 command2 = quint8(frame.at(5));
    if (command1 == InterruptClass && command2 == CyclicInventoryInterrupt) {
        // The hot path: the decoder copies every field out, so the payload
        // is looked at in place rather than copied per report.
        const int length = qMin(int(quint8(frame.at(7))), frame.size() - 9);
        cyclicInventoryISR(length > 0 ? QByteArray::fromRawData(frame.constData() + 9, length) : QByteArray());
        return;
    }
    const QByteArray payload = QkwoFrameParser::payloadOf(frame);
    if (command1 == InterruptClass && command2 >= FirstInterrupt && command2 <= LastInterrupt) {
        dispatchInterrupt(command2, payload);
        return;
    }
    flushForwarded();
    responseQueue.addMessage(QkwoFrame::messageId(command1, command2), payload);
}

void QkwoProtocolHandlerKWO::deviceWasRemoved()
{
    QkwoProtocolHandler::deviceWasRemoved();
}

// --- Secrets in traces ---------------------------------------------------------

void QkwoProtocolHandlerKWO::rememberSecret(const QByteArray &password)
{
    if (password.count('\0') == password.size())
        return;
    QMutexLocker locker(&m_secretLock);
    if (m_secrets.contains(password))
        return;
    // A handful is enough: a frame is traced soon after it is sent.
    if (m_secrets.size() >= 16)
        m_secrets.removeFirst();
    m_secrets.append(password);
}

QVector<bool> QkwoProtocolHandlerKWO::secretBytes(const QByteArray &bytes) const
{
    QVector<bool> masked;
    QMutexLocker locker(&m_secretLock);
    for (const QByteArray &secret : m_secrets) {
        for (int at = bytes.indexOf(secret); at >= 0; at = bytes.indexOf(secret, at + 1)) {
            if (masked.isEmpty())
                masked.fill(false, bytes.size());
            for (int i = at; i < at + secret.size(); ++i)
                masked[i] = true;
        }
    }
    return masked;
}

QString QkwoProtocolHandlerKWO::traceHex(const QByteArray &bytes) const
{
    const QVector<bool> masked = secretBytes(bytes);
    if (masked.isEmpty())
        return hex(bytes);
    QString text = hex(bytes);
    for (int i = 0; i < bytes.size(); ++i) {
        if (masked.at(i)) {
            text[2 * i] = QLatin1Char('*');
            text[2 * i + 1] = QLatin1Char('*');
        }
    }
    return text;
}

void QkwoProtocolHandlerKWO::traceData(int level, const QString &message, const QByteArray &data,
                                       const QString &byteFormat)
{
    if (!isTraced(level))
        return;
    const QVector<bool> masked = secretBytes(data);
    if (masked.isEmpty()) {
        QkwoProtocolHandler::traceData(level, message, data, byteFormat);
        return;
    }
    QString bytes;
    for (int i = 0; i < data.size(); ++i)
        bytes += masked.at(i) ? QString(byteFormat).replace(QLatin1String("%1"), QLatin1String("**"))
                              : byteFormat.arg(uchar(data.at(i)), 2, 16, QLatin1Char('0'));
    trace(level, message + QLatin1Char(' ') + QString::number(data.size()) + QLatin1String(" Bytes: ") + bytes);
}
