#ifndef QKWOSIMFAULT_H
#define QKWOSIMFAULT_H

#include <QByteArray>
#include <QString>

// One way to spoil frames the simulated reader sends, so the host's error
// paths can be driven on purpose.
struct QkwoSimFault
{
    enum Kind {
        CorruptChecksum, // the checksum byte inverted
        Garbage,         // bytes outside any frame, written just before it
        DropResponse,    // not sent at all
        LateResponse,    // sent delayMs later; other frames go out meanwhile
        SplitBytes,      // one write per byte, gapMs apart
        CloseLink,       // the link is closed instead of sending the frame
        Freeze,          // the reader hangs: this frame and every later one unsent, the link kept
        Restart          // the reader restarts instead of sending it: what it had set up is gone
    };

    Kind kind = CorruptChecksum;
    int messageId = -1; // (command1 << 8) | command2; -1: any response, never an interrupt
    int skip = 0;       // matching frames that pass unspoiled first
    int count = 1;      // frames to spoil; 0: every matching frame
    int delayMs = 1500; // late: the delay; restart (LLRP): how long the reader is away
    int gapMs = 0;
    QByteArray garbage = QByteArray::fromHex("00ff13a5c3"); // no 0x4B, which would open a frame

    bool matches(int id, bool isResponse) const;

    // "KIND[,key=value...]" with KIND one of checksum, garbage, drop, late,
    // split, close, freeze, restart and the keys id (hex message id), skip, count, delay (ms),
    // gap (ms), bytes (hex garbage). False with a one-line reason otherwise.
    static bool parse(const QString &text, QkwoSimFault &fault, QString *error = nullptr);
    static QString kindName(Kind kind);
    static QString helpText();
};

#endif // QKWOSIMFAULT_H
