// libFuzzer target: arbitrary bytes as a TCP stream from an LLRP reader, cut
// into messages by the splitter in chunks the input chooses, and every
// message through each decoder that reads what readers send.
#include "llrpframe.h"
#include "llrpframesplitter.h"
#include "llrpreadermessages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk size, so the splitter sees its input
    // torn at every place.
    const int chunk = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(size - 1));
    LlrpFrameSplitter splitter;
    QList<QByteArray> messages;
    for (int at = 0; at < stream.size(); at += chunk)
        messages += splitter.feed(stream.mid(at, chunk));
    // A body on its own as well: the decoders must hold against any bytes,
    // not only those behind a well-formed header.
    messages.append(LlrpFrame::message(LlrpFrame::RoAccessReport, 0, stream));
    for (const QByteArray &message : qAsConst(messages)) {
        LlrpFrame::Header header;
        QString error;
        if (!LlrpFrame::checkMessage(message, header, &error))
            continue;
        const QByteArray body = LlrpFrame::bodyOf(message);
        LlrpReaderMessages::Status status;
        LlrpReaderMessages::ReaderEvent event;
        LlrpReaderMessages::Capabilities capabilities;
        QList<LlrpReaderMessages::TagReport> tags;
        LlrpReaderMessages::readStatusResponse(body, status, &error);
        (void)status.text();
        LlrpReaderMessages::readReaderEvent(body, event, &error);
        LlrpReaderMessages::readCapabilities(body, capabilities, &error);
        QList<LlrpClientMessages::AntennaPower> powers;
        LlrpReaderMessages::readAntennaConfigurationResponse(body, status, powers, &error);
        if (LlrpReaderMessages::readAccessReport(body, tags, &error)) {
            // What was read writes back into a report that reads the same.
            QList<LlrpReaderMessages::TagReport> again;
            const QByteArray written = LlrpReaderMessages::accessReport(1, tags);
            if (written.size() <= LlrpFrame::MaxMessageSize
                && (!LlrpReaderMessages::readAccessReport(LlrpFrame::bodyOf(written), again, &error)
                    || again.size() != tags.size()))
                __builtin_trap();
        }
    }
    return 0;
}
