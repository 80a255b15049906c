/*
 * Gathers stream bytes in one buffer and cuts whole messages off its front, judging each header
 * before waiting for its body.
 */
#include "llrpframesplitter.h"

#include "llrpframe.h"

QList<QByteArray> LlrpFrameSplitter::feed(const QByteArray &chunk)
{
    QList<QByteArray> messages;
    if (failed())
        return messages;
    m_buffer.append(chunk);
    int at = 0;
    while (m_buffer.size() - at >= LlrpFrame::HeaderSize) {
        const int version = (LlrpFrame::u8At(m_buffer, at) >> 2) & 0x7;
        const quint32 length = LlrpFrame::u32At(m_buffer, at + 2);
        if (version != LlrpFrame::Version) {
            m_error = QStringLiteral("message of protocol version %1, this side speaks version 1").arg(version);
            break;
        }
        if (length < quint32(LlrpFrame::HeaderSize) || length > quint32(LlrpFrame::MaxMessageSize)) {
            m_error = QStringLiteral("message says it is %1 bytes long").arg(length);
            break;
        }
        // The rest of this message has not come yet; its bytes stay in the buffer for the next
        // chunk.
        if (quint32(m_buffer.size() - at) < length)
            break;
        messages.append(m_buffer.mid(at, int(length)));
        at += int(length);
    }
    // Messages cut out before a bad header are still returned; what is left in the buffer is
    // dropped.
    if (failed())
        m_buffer.clear();
    else
        m_buffer.remove(0, at);
    return messages;
}

void LlrpFrameSplitter::reset()
{
    m_buffer.clear();
    m_error.clear();
}
