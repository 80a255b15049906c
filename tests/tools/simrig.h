#ifndef SIMRIG_H
#define SIMRIG_H

#include "qkwoframe.h"
#include "qkwoframeparser.h"
#include "qkworeadersimulator.h"
#include "qkwosimmanualclock.h"

#include <QByteArray>
#include <QList>

// A simulated reader on a hand-cranked clock with everything it sends
// recorded, for the tests of the tools.
struct SimRig
{
    QkwoSimManualClock clock;
    QkwoReaderSimulator sim{&clock};
    QByteArray out;
    QList<QByteArray> chunks;
    QList<qint64> times;

    SimRig()
    {
        QObject::connect(&sim, &QkwoReaderSimulator::transmit, &sim, [this](const QByteArray &bytes) {
            out += bytes;
            chunks << bytes;
            times << clock.now();
        });
    }

    void send(quint8 command1, quint8 command2, const QByteArray &payload = QByteArray())
    {
        sim.receive(QkwoFrame::build(command1, command2, payload));
    }

    QByteArray take()
    {
        const QByteArray bytes = out;
        out.clear();
        chunks.clear();
        times.clear();
        return bytes;
    }

    // Complete frames in the bytes, each with its checksum byte.
    static QList<QByteArray> frames(const QByteArray &bytes)
    {
        QList<QByteArray> list;
        QkwoFrameParser parser;
        for (const char c : bytes) {
            if (parser.feed(quint8(c)) == QkwoFrameParser::FrameComplete)
                list << parser.frame() + QByteArray(1, c);
        }
        return list;
    }

    static int messageId(const QByteArray &frame)
    {
        return QkwoFrame::messageId(quint8(frame.at(4)), quint8(frame.at(5)));
    }
};

#endif // SIMRIG_H
