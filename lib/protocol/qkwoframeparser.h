#ifndef QKWOFRAMEPARSER_H
#define QKWOFRAMEPARSER_H

#include <QByteArray>
#include <QString>

// Byte-wise reassembly of frames (layout in qkwoframe.h) from chunks of any
// size. Pure: no device, no thread, no tracing, so that the protocol handler
// and the simulated reader share one state machine.
class QkwoFrameParser
{
public:
    // A state names the byte the parser waits for.
    enum State {
        START_BYTE_1 = 0,
        START_BYTE_2,
        START_BYTE_3,
        COMMAND_START_BYTE,
        COMMAND_1,
        COMMAND_2,
        LENGTH_START_BYTE,
        LENGTH,
        PAYLOAD_START_BYTE,
        PAYLOAD,
        CHECKSUM_START_BYTE,
        CHECKSUM
    };

    enum Result {
        NeedMore,      // byte taken, frame not complete
        FrameComplete, // frame() holds offsets 0 up to the checksum start byte
        ParserError,   // unexpected byte in errorState(); errorBuffer() holds the partial frame
        ChecksumError  // checksum mismatch; errorState() is CHECKSUM
    };

    // The buffer keeps its capacity from frame to frame: no allocation per
    // frame while nobody holds a copy of the last one.
    QkwoFrameParser();

    Result feed(quint8 byte);
    // In state PAYLOAD: takes as many of the size bytes at data as the
    // payload still lacks, as feed() would one by one (which never completes
    // a frame there); returns how many it took, 0 in any other state.
    int feedPayload(const char *data, int size);

    State state() const { return m_state; }
    // After FrameComplete: the frame without its checksum byte.
    const QByteArray &frame() const { return m_buffer; }
    // After ParserError or ChecksumError: the state that failed and the
    // bytes buffered before the offending one.
    State errorState() const { return m_errorState; }
    const QByteArray &errorBuffer() const { return m_buffer; }

    quint8 command1() const { return m_command1; }
    quint8 command2() const { return m_command2; }
    quint8 payloadLength() const { return m_payloadLength; }
    quint8 payloadCount() const { return m_payloadCount; }

    // Payload of a frame as handed out by frame().
    static QByteArray payloadOf(const QByteArray &frame);
    static QString stateName(int state);

private:
    Result fail(State state);

    State m_state = START_BYTE_1;
    State m_errorState = START_BYTE_1;
    QByteArray m_buffer;
    int m_length = 0; // bytes of the frame in m_buffer while it is read
    quint8 m_command1 = 0;
    quint8 m_command2 = 0;
    quint8 m_payloadCount = 0;
    quint8 m_payloadLength = 0;
};

#endif // QKWOFRAMEPARSER_H
