// libFuzzer target: arbitrary bytes, cut into arbitrary chunks, go through
// the frame parser; every complete frame's payload and the raw input go
// through the tag report decoder. ASan reports any read outside a buffer.
#include "qkwoframeparser.h"
#include "qkwotagreport.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

void decode(const char *data, int size)
{
    QkwoGlobal::TagEvent event;
    const bool valid = QkwoTagReport::decode(data, size, event);
    // What the decoder collects comes from the input.
    if (event.tagId.size() > size || event.memData.size() > size || event.applicationInfo.size() > size)
        __builtin_trap();
    (void)valid;
}

// The first byte seeds the chunk sizes, so that the fuzzer explores the
// chunkings along with the bytes.
void parseInChunks(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    uint32_t seed = data[0];
    ++data;
    --size;
    QkwoFrameParser parser;
    size_t offset = 0;
    while (offset < size) {
        seed = seed * 1103515245u + 12345u;
        size_t chunk = 1 + (seed >> 16) % 64;
        if (chunk > size - offset)
            chunk = size - offset;
        // A chunk of its own, as the transport would hand it over.
        const QByteArray bytes(reinterpret_cast<const char *>(data + offset), int(chunk));
        for (const char c : bytes) {
            if (parser.feed(quint8(c)) != QkwoFrameParser::FrameComplete)
                continue;
            const QByteArray payload = QkwoFrameParser::payloadOf(parser.frame());
            if (payload.size() != quint8(parser.frame().at(7)))
                __builtin_trap();
            decode(payload.constData(), payload.size());
        }
        offset += chunk;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    parseInChunks(data, size);
    // An exact-size copy, so a read past the end leaves the allocation.
    const QByteArray raw(reinterpret_cast<const char *>(data), int(size));
    decode(raw.constData(), raw.size());
    return 0;
}
