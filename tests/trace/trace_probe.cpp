// A small program whose standard output and error the trace tests read byte
// for byte: the hub writes straight to the process streams.
#include "qkwotrace.h"
#include "qkwotracemodule.h"

#include <QCoreApplication>
#include <QThread>

#include <vector>

// The first argument selects one scenario per process, as tracing is set up afresh for each and
// one of them ends in a fatal message.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Without an argument this is empty, matches no mode, and the program exits with 2.
    const QString mode = app.arguments().value(1);

    QkwoTraceModule probe(QStringLiteral("Probe"));
    // The offset of 6 is meant to push its level 1 trace beyond the limit of 1, while its warning
    // still gets through.
    QkwoTraceModule offset(QStringLiteral("Offset"), 6);
    // Names of 25 and 31 characters, at and beyond the width that the names themselves speak of.
    QkwoTraceModule exact(QStringLiteral("ExactlyTwentyFiveCharsXYZ"));
    QkwoTraceModule longer(QStringLiteral("AModuleNameLongerThanTwentyFive"));

    if (mode == QLatin1String("format")) {
        QkwoTrace::init(1, QkwoTrace::StdOut);
        probe.trace(1, QStringLiteral("hello"));
        probe.trace(2, QStringLiteral("too detailed"));
        offset.trace(1, QStringLiteral("offset hides me"));
        offset.warning(QStringLiteral("offset warns"));
        probe.error(QStringLiteral("broken"));
        exact.trace(0, QStringLiteral("exact"));
        longer.trace(0, QStringLiteral("longer"));
        probe.traceData(1, QStringLiteral("Received"), QByteArray::fromHex("4b574f"), QStringLiteral("0x%1 "));
        Qkwo::trace(QStringLiteral("Free"), 1, QStringLiteral("free line"));
        Qkwo::warning(QStringLiteral("Free"), QStringLiteral("free warning"));
    } else if (mode == QLatin1String("disabled")) {
        // Level 0 with three kinds of message, none of which is expected in the output.
        QkwoTrace::init(0, QkwoTrace::StdOut);
        probe.trace(0, QStringLiteral("nothing"));
        probe.warning(QStringLiteral("nothing either"));
        probe.error(QStringLiteral("not even this"));
    } else if (mode == QLatin1String("fatal")) {
        QkwoTrace::init(1, QkwoTrace::StdOut);
        probe.fatal(QStringLiteral("the end"));
        // Would show up in the output if the program went on after fatal().
        probe.trace(0, QStringLiteral("never written"));
    } else if (mode == QLatin1String("threads")) {
        QkwoTrace::init(1, QkwoTrace::StdOut);
        std::vector<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            // `t` is captured by value because the loop has moved on by the time the thread runs.
            threads.push_back(QThread::create([t] {
                QkwoTraceModule module(QStringLiteral("Worker%1").arg(t));
                // 4 workers with 500 long lines each make 2000 lines; one that is torn or mixed
                // with another stands out by its number and its 40 x's.
                for (int i = 0; i < 500; ++i)
                    module.trace(1, QStringLiteral("line %1 of worker %2 ").arg(i).arg(t) + QString(40, QLatin1Char('x')));
            }));
        }
        // All are created before the first one starts, so that their output overlaps as much as
        // possible.
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            // A QThread must not be deleted while it is still running.
            thread->wait();
            delete thread;
        }
    } else {
        return 2;
    }
    return 0;
}
