// Throughput of the tag-report path: the byte-wise parser with its checksum
// check and dispatch into the cyclic-inventory interrupt (decode and queued
// signal included), fed a stream of cyclic-inventory frames in random
// chunks; and the tag report decoder alone. The last line is one JSON object.
#include "qkwoframe.h"
#include "qkwopipe.h"
#include "qkwoprotocolhandlerkwo.h"
#include "qkwotagreport.h"
#include "qkwotrace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>

namespace {

const double secondsPerRun = 3.0;

class BenchHandler : public QkwoProtocolHandlerKWO
{
public:
    using QkwoProtocolHandlerKWO::QkwoProtocolHandlerKWO;
    using QkwoProtocolHandlerKWO::computeData;
};

// What a reader sends per tag during cyclic inventory: id, RSSI, antenna.
QByteArray tagReport(quint32 n)
{
    QByteArray payload = QByteArray::fromHex("010c");
    payload += QByteArray::fromHex("e28011700000020f") + QByteArray(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        payload[2 + 8 + i] = char(n >> (8 * (3 - i)));
    payload += QByteArray::fromHex("02ffc2" "0501");
    return payload;
}

QList<QByteArray> chunkedStream(int frames, QRandomGenerator &random, qint64 &bytes)
{
    QByteArray stream;
    for (int i = 0; i < frames; ++i)
        stream += QkwoFrame::build(0x90, 0x02, tagReport(quint32(i)));
    bytes = stream.size();
    QList<QByteArray> chunks;
    for (int offset = 0; offset < stream.size();) {
        const int n = random.bounded(1, 512);
        chunks << stream.mid(offset, n);
        offset += n;
    }
    return chunks;
}

struct ParseResult
{
    double mbPerSecond;
    double framesPerSecond;
    qint64 delivered;
};

ParseResult benchParser()
{
    auto *near = new QkwoPipe(QStringLiteral("bench"));
    QkwoPipe far(QStringLiteral("far"));
    QkwoPipe::link(near, &far);
    near->open(QIODevice::ReadWrite);
    far.open(QIODevice::ReadWrite);
    BenchHandler handler(near, QkwoGlobal::PipeDevice);
    qint64 delivered = 0;
    QObject::connect(&handler, &QkwoProtocolHandlerKWO::cyclicInventory,
                     [&delivered](const QkwoGlobal::TagEvent &) { ++delivered; });

    QRandomGenerator random{2024};
    const int framesPerStream = 20000;
    qint64 streamBytes = 0;
    const QList<QByteArray> chunks = chunkedStream(framesPerStream, random, streamBytes);

    qint64 parseNs = 0, frames = 0, bytes = 0;
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < qint64(secondsPerRun * 1000)) {
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &chunk : chunks)
            handler.computeData(chunk);
        parseNs += timer.nsecsElapsed();
        frames += framesPerStream;
        bytes += streamBytes;
        // Delivery belongs to the receiving thread; it is not timed here.
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    handler.releaseDeviceImmediatly();
    const double seconds = double(parseNs) / 1e9;
    return {double(bytes) / seconds / 1e6, double(frames) / seconds, delivered};
}

double benchDecoder()
{
    const QByteArray payload = tagReport(0x12345678);
    qint64 reports = 0, valid = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < qint64(secondsPerRun * 1000)) {
        for (int i = 0; i < 100000; ++i) {
            QkwoGlobal::TagEvent event;
            valid += QkwoTagReport::decode(payload, event) ? 1 : 0;
        }
        reports += 100000;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (valid != reports)
        std::fprintf(stderr, "decoder rejected a valid report\n");
    return double(reports) / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QkwoTrace::init(1, QkwoTrace::StdOut);

    const ParseResult parse = benchParser();
    std::printf("parser+dispatch: %.1f MB/s, %.0f frames/s (cyclic inventory, random chunks; %lld delivered)\n",
                parse.mbPerSecond, parse.framesPerSecond, static_cast<long long>(parse.delivered));
    const double decode = benchDecoder();
    std::printf("tag report decoder: %.0f reports/s\n", decode);
    std::printf("{\"parse_mb_per_s\": %.1f, \"parse_frames_per_s\": %.0f, \"parse_reports_per_s\": %.0f, "
                "\"decode_reports_per_s\": %.0f}\n",
                parse.mbPerSecond, parse.framesPerSecond, parse.framesPerSecond, decode);
    return 0;
}
