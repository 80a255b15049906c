/*
 * Turns a byte stream into frames with a state machine that feed() moves one byte at a time. A
 * frame opens on the first start byte, collects in one buffer and ends complete, with a checksum
 * error or with a parser error; each outcome sets the machine back to waiting for a start byte.
 * feedPayload() is the bulk path for payload bytes and leaves the same state behind as feed(). The
 * buffer holds an outcome only until the next frame opens, so callers read it before feeding on.
 */
#include "qkwoframeparser.h"
#include "qkwoframe.h"

#include <cstring>

QkwoFrameParser::QkwoFrameParser()
{
    m_buffer.reserve(QkwoFrame::MaxFrameSize);
}

// The byte that failed is not in the buffer, and the search for a new frame begins with the byte
// after it.
QkwoFrameParser::Result QkwoFrameParser::fail(State state)
{
    m_errorState = state;
    m_state = START_BYTE_1;
    m_buffer.resize(m_length);
    return ParserError;
}

QkwoFrameParser::Result QkwoFrameParser::feed(quint8 b)
{
    // Bytes outside a frame are never looked at again, so they are not kept:
    // a stream of garbage must not grow the buffer.
    if (m_state == START_BYTE_1) {
        if (b != QkwoFrame::StartByte1)
            return NeedMore;
        // The buffer is sized once per frame and filled by index; the
        // outcome of the frame cuts it to the bytes taken.
        m_buffer.resize(QkwoFrame::MaxFrameSize);
        m_length = 0;
        m_payloadCount = 0;
        m_payloadLength = 0;
        m_buffer.data()[m_length++] = char(b);
        m_state = START_BYTE_2;
        return NeedMore;
    }

    switch (m_state) {
    case START_BYTE_2:
        if (b != QkwoFrame::StartByte2)
            return fail(START_BYTE_2);
        m_state = START_BYTE_3;
        break;
    case START_BYTE_3:
        if (b != QkwoFrame::StartByte3)
            return fail(START_BYTE_3);
        m_state = COMMAND_START_BYTE;
        break;
    case COMMAND_START_BYTE:
        if (b != QkwoFrame::CommandStartByte)
            return fail(COMMAND_START_BYTE);
        m_state = COMMAND_1;
        break;
    case COMMAND_1:
        m_command1 = b;
        m_state = COMMAND_2;
        break;
    case COMMAND_2:
        m_command2 = b;
        m_state = LENGTH_START_BYTE;
        break;
    case LENGTH_START_BYTE:
        if (b != QkwoFrame::LengthStartByte)
            return fail(LENGTH_START_BYTE);
        m_state = LENGTH;
        break;
    case LENGTH:
        m_payloadLength = b;
        m_payloadCount = 0;
        // A zero length skips both payload states, as such a frame carries no payload start byte.
        m_state = b > 0 ? PAYLOAD_START_BYTE : CHECKSUM_START_BYTE;
        break;
    case PAYLOAD_START_BYTE:
        if (b != QkwoFrame::PayloadStartByte)
            return fail(PAYLOAD_START_BYTE);
        m_state = PAYLOAD;
        break;
    case PAYLOAD:
        ++m_payloadCount;
        if (m_payloadCount >= m_payloadLength)
            m_state = CHECKSUM_START_BYTE;
        break;
    case CHECKSUM_START_BYTE:
        if (b != QkwoFrame::ChecksumStartByte)
            return fail(CHECKSUM_START_BYTE);
        m_state = CHECKSUM;
        break;
    case CHECKSUM:
        m_state = START_BYTE_1;
        // Cut before the XOR: until here the buffer has its full 266 bytes, and the tail does not
        // belong to the frame.
        m_buffer.resize(m_length);
        if (QkwoFrame::checksum(m_buffer) != b) {
            m_errorState = CHECKSUM;
            return ChecksumError;
        }
        // The checksum byte is not part of the frame handed out.
        return FrameComplete;
    case START_BYTE_1:
        break;
    }
    m_buffer.data()[m_length++] = char(b);
    return NeedMore;
}

int QkwoFrameParser::feedPayload(const char *data, int size)
{
    if (m_state != PAYLOAD || size <= 0)
        return 0;
    // With a length of 10 and 4 bytes counted, a chunk of 8 gives 6; the other 2 belong to the
    // checksum part and are left to feed().
    const int taken = qMin(size, int(m_payloadLength) - int(m_payloadCount));
    if (taken <= 0)
        return 0;
    std::memcpy(m_buffer.data() + m_length, data, size_t(taken));
    m_length += taken;
    m_payloadCount = quint8(m_payloadCount + taken);
    if (m_payloadCount >= m_payloadLength)
        m_state = CHECKSUM_START_BYTE;
    return taken;
}

QByteArray QkwoFrameParser::payloadOf(const QByteArray &frame)
{
    // Eight bytes reach up to the length byte at offset 7; the payload begins at 9, behind its own
    // start byte.
    if (frame.size() < 8)
        return QByteArray();
    const int length = quint8(frame.at(7));
    return length > 0 ? frame.mid(9, length) : QByteArray();
}

QString QkwoFrameParser::stateName(int state)
{
    // Indexed by state, so the order must be that of the State enum.
    static const char *const names[] = {"START_BYTE_1", "START_BYTE_2", "START_BYTE_3", "COMMAND_START_BYTE",
                                        "COMMAND_1", "COMMAND_2", "LENGTH_START_BYTE", "LENGTH",
                                        "PAYLOAD_START_BYTE", "PAYLOAD", "CHECKSUM_START_BYTE", "CHECKSUM"};
    if (state < 0 || state > CHECKSUM)
        return QStringLiteral("UNKNOWN");
    return QString::fromLatin1(names[state]);
}
