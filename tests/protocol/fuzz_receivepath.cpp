// libFuzzer target for the whole receive path of the protocol handler:
// arbitrary bytes, cut into chunks as a transport hands them over, go
// through computeData() (parser with its in-one-piece payload copy, dispatch,
// every interrupt decoder, response queue, operation-result queue), and what
// the handler forwards to its own thread is emitted there.
//
// A second parser, fed the same bytes one at a time, says what has to come
// out: the same frames in the same order, every response and operation
// result queued under its id with its payload, every valid tag report
// announced with the decoded fields. Any difference traps.
//
// Input: byte 0 picks the chunking (0: the whole input in one chunk, n: chunks
// of 1..n bytes); byte 1, when odd, makes the handler send the command of
// bytes 2 and 3 first, so that a damaged answer may trigger its resend. The
// rest is the received byte stream.
#include "qkwoframe.h"
#include "qkwoframeparser.h"
#include "qkwopipe.h"
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotagreport.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPair>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <vector>

namespace {

const quint8 InterruptClass = 0x90;
const quint8 CyclicInventory = 0x02;
const quint8 OperationResult = 0x08;

// computeData() is called here, in the fuzzing thread; the worker thread
// never receives a byte, since nothing writes into the reader's end.
class ReceiveHandler : public QkwoProtocolHandlerKWO
{
public:
    using QkwoProtocolHandlerKWO::QkwoProtocolHandlerKWO;
    using QkwoProtocolHandlerKWO::computeData;

    int queued(int id) const { return responseQueue.count(id); }
    std::vector<QByteArray> dispatched;

protected:
    void computeMessage(const QByteArray &frame) override
    {
        dispatched.push_back(frame);
        QkwoProtocolHandlerKWO::computeMessage(frame);
    }
};

[[noreturn]] void fail()
{
    __builtin_trap();
}

void check(bool condition)
{
    if (!condition)
        fail();
}

bool sameTag(const QkwoGlobal::TagEvent &a, const QkwoGlobal::TagEvent &b)
{
    return a.tagId == b.tagId && a.hasAntenna == b.hasAntenna && a.antennaId == b.antennaId
           && a.hasRSSI == b.hasRSSI && a.rssi == b.rssi && a.hasFrequency == b.hasFrequency
           && a.frequency == b.frequency && a.hasMemory == b.hasMemory && a.memBank == b.memBank
           && a.memAddr == b.memAddr && a.memData == b.memData && a.hasTrigger == b.hasTrigger
           && a.trigger == b.trigger && a.hasHandle == b.hasHandle && a.handle == b.handle
           && a.hasState == b.hasState && a.state == b.state && a.hasBattery == b.hasBattery
           && a.battery == b.battery && a.hasPC == b.hasPC && a.pc == b.pc && a.hasMessageId == b.hasMessageId
           && a.messageId == b.messageId && a.hasApplicationInfo == b.hasApplicationInfo
           && a.applicationInfo == b.applicationInfo;
}

// What the byte-wise parser says must come out of one input.
struct Expected
{
    std::vector<QByteArray> frames;
    QHash<int, QList<QByteArray>> responses;
    QList<QPair<quint8, QByteArray>> operationResults;
    QList<QkwoGlobal::TagEvent> tags;

    void take(const QByteArray &frame)
    {
        frames.push_back(frame);
        const quint8 command1 = quint8(frame.at(4));
        const quint8 command2 = quint8(frame.at(5));
        const QByteArray payload = QkwoFrameParser::payloadOf(frame);
        if (command1 != InterruptClass || command2 < 0x01 || command2 > 0x09) {
            responses[QkwoFrame::messageId(command1, command2)].append(payload);
        } else if (command2 == CyclicInventory) {
            QkwoGlobal::TagEvent tag;
            if (QkwoTagReport::decode(payload, tag))
                tags.append(tag);
        } else if (command2 == OperationResult && payload.size() >= 2) {
            operationResults.append(qMakePair(quint8(payload.at(0)), payload.mid(1)));
        }
    }
};

// A handler on one end of a pipe; the reader's end stays in this thread and
// is emptied after every input. Replaced now and then so that whatever a run
// leaves behind (frames kept for a resend, late notifications) cannot pile up.
class Bed
{
public:
    Bed()
    {
        auto *host = new QkwoPipe(QStringLiteral("fuzz-host"));
        m_reader = new QkwoPipe(QStringLiteral("fuzz-reader"));
        QkwoPipe::link(host, m_reader);
        host->open(QIODevice::ReadWrite);
        m_reader->open(QIODevice::ReadWrite);
        handler = new ReceiveHandler(host, QkwoGlobal::PipeDevice);

        QObject::connect(handler, &QkwoProtocolHandlerKWO::cyclicInventory,
                         [this](const QkwoGlobal::TagEvent &tag) { tags.append(tag); });
        QObject::connect(handler, &QkwoProtocolHandlerKWO::heartBeat, [this] { ++emissions; });
        QObject::connect(handler, &QkwoProtocolHandlerKWO::stateChanged, [this](int state) {
            check(state >= 0 && state <= 2);
            ++emissions;
        });
        QObject::connect(handler, &QkwoProtocolHandlerKWO::statusRegisterChanged, [this](qulonglong) { ++emissions; });
        QObject::connect(handler, &QkwoProtocolHandlerKWO::bootUpFinished, [this](bool) { ++emissions; });
        QObject::connect(handler, &QkwoProtocolHandlerKWO::notification, [this](uchar, const QByteArray &data) {
            check(data.size() < QkwoFrame::MaxPayload);
            ++emissions;
        });
        QObject::connect(handler, &QkwoProtocolHandlerKWO::applicationInterrupt, [this](const QByteArray &data) {
            check(data.size() <= QkwoFrame::MaxPayload);
            ++emissions;
        });
        QObject::connect(handler, &QkwoProtocolHandlerKWO::gpioValuesChanged, [this](ulong) { ++emissions; });
    }
    ~Bed()
    {
        delete handler; // ends the worker thread, which deletes the host's end
        delete m_reader;
    }

    void drainReaderEnd() { m_reader->readAll(); }

    ReceiveHandler *handler;
    QList<QkwoGlobal::TagEvent> tags;
    int emissions = 0;
    int runs = 0;

private:
    QkwoPipe *m_reader;
};

Bed *bed = nullptr;
const int RunsPerBed = 2000;
// Enough zero bytes to bring any parser state back to the first start byte:
// at most 255 payload bytes, then a zero where a start byte is due.
const int ResetLength = 270;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_receivepath";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives as long as the process
    // The worker thread is ended before the process goes down.
    std::atexit([] {
        delete bed;
        bed = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    if (!bed || bed->runs >= RunsPerBed) {
        delete bed;
        bed = new Bed;
    }
    ++bed->runs;
    ReceiveHandler &handler = *bed->handler;

    const int maxChunk = data[0];
    const bool sendFirst = data[1] & 1;
    size_t offset = 2;
    if (sendFirst) {
        if (size < 4)
            return 0;
        handler.send(data[2], data[3]);
        offset = 4;
    }
    QByteArray stream(reinterpret_cast<const char *>(data + offset), int(size - offset));

    Expected expected;
    QkwoFrameParser plain;
    auto feedPlain = [&](const QByteArray &bytes) {
        for (const char c : bytes)
            if (plain.feed(quint8(c)) == QkwoFrameParser::FrameComplete)
                expected.take(plain.frame());
    };
    feedPlain(stream);
    // Each input starts on a parser that waits for a frame.
    if (plain.state() != QkwoFrameParser::START_BYTE_1) {
        const QByteArray reset(ResetLength, '\0');
        feedPlain(reset);
        stream += reset;
        check(plain.state() == QkwoFrameParser::START_BYTE_1);
    }

    uint32_t seed = uint32_t(maxChunk) * 2654435761u + uint32_t(size);
    for (int at = 0; at < stream.size();) {
        int chunk = stream.size() - at;
        if (maxChunk > 0) {
            seed = seed * 1103515245u + 12345u;
            chunk = qMin(chunk, 1 + int((seed >> 16) % uint32_t(maxChunk)));
        }
        // A buffer of its own, as the transport would hand it over.
        handler.computeData(QByteArray(stream.constData() + at, chunk));
        at += chunk;
    }

    // The owner's side: the queued emissions.
    bed->tags.clear();
    QCoreApplication::sendPostedEvents();

    check(handler.dispatched == expected.frames);
    handler.dispatched.clear();

    check(bed->tags.size() == expected.tags.size());
    for (int i = 0; i < expected.tags.size(); ++i)
        check(sameTag(bed->tags.at(i), expected.tags.at(i)));

    for (auto it = expected.responses.cbegin(); it != expected.responses.cend(); ++it) {
        const int id = it.key();
        check(handler.queued(id) == it->size());
        for (const QByteArray &payload : *it) {
            QByteArray response;
            check(handler.waitForResponse(quint8(id >> 8), quint8(id), 0, QString(), response) == QkwoGlobal::OK);
            check(response == payload);
        }
        check(handler.queued(id) == 0);
    }
    for (const auto &result : qAsConst(expected.operationResults)) {
        QByteArray taken;
        check(handler.waitForPendingResult(result.first, 0, QString(), taken) == QkwoGlobal::OK);
        check(taken == result.second);
    }

    bed->drainReaderEnd();
    return 0;
}
