#ifndef LLRPFRAMESPLITTER_H
#define LLRPFRAMESPLITTER_H

#include <QByteArray>
#include <QList>
#include <QString>

// Cuts a TCP byte stream into whole LLRP messages (layout in llrpframe.h),
// from chunks of any size. A header whose length is below the header's own
// size or above LlrpFrame::MaxMessageSize, or of another protocol version,
// leaves no way to find the next message: the splitter fails then and
// takes nothing more until reset().
class LlrpFrameSplitter
{
public:
    // Appends the chunk and returns the messages it completed, in order.
    QList<QByteArray> feed(const QByteArray &chunk);

    bool failed() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    // Bytes waiting for the rest of their message.
    int pending() const { return m_buffer.size(); }
    void reset();

private:
    QByteArray m_buffer;
    QString m_error;
};

#endif // LLRPFRAMESPLITTER_H
