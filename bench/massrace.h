#ifndef MASSRACE_H
#define MASSRACE_H

#include <QString>

#include <cmath>
#include <functional>

// A mass field against both front ends in turn: 10,000 tags from
// zirkulo-sim on TCP loopback, the whole field over the line within a
// minute, then half a minute at three times that rate, with 20 pages
// following the live results' push stream meanwhile. First zirkulo-reader
// laps --serve as a child process, then the window in this process. The
// exports are held against the simulator's ground truth; the stream's
// passings against the passages that brought them.
class MassRace
{
public:
    struct FrontEnd
    {
        QString failure;          // why this front end was not measured
        int passages = 0;         // simulated
        int judged = 0;           // away from the run's start and end, counted by the lap rule
        int exportLines = 0;
        int falseLaps = -1;       // export lines without a passage of their tag within the tolerance
        int lostPassages = -1;    // judged passages without an export line within the tolerance
        double cpuCores = std::nan(""); // CPU time of the counter / wall time
        double pagesCpuCores = std::nan(""); // the same of the pages' thread
        double seconds = 0;       // wall time the CPU was measured over
        // From a passage's first read to its passing read off a push stream.
        double webDelayP50Ms = std::nan("");
        double webDelayP99Ms = std::nan("");
        double webDelayMaxMs = std::nan("");
        double webWorstAtS = std::nan(""); // race time of the passage delayed most
        qint64 webArrivals = 0;   // (stream, passing) pairs matched to a passage
        qint64 webExpected = 0;   // judged laps (not first sightings) times streams
        qint64 webUnmatched = 0;  // passings on a stream that match no passage
        int streamsStarted = 0;
        // Push events once the whole field has been seen, all names.
        double eventKbP50 = std::nan("");
        double eventKbMax = std::nan("");
        int events = 0;
        QString eventsByName;     // "results 1234.5 kB x40, ..." (medians)
        double stallMaxMs = std::nan(""); // the window only
        int messages = 0;         // the window's message boxes
        int exitCode = -1;        // the child only
        QString errorText;        // the child's standard error, shortened
    };

    struct Result
    {
        FrontEnd reader; // zirkulo-reader laps
        FrontEnd window; // class Zirkulo in this process

        // Both front ends together; null (NaN, -1) when either is missing.
        int falseLaps() const;
        int lostPassages() const;
        double cpuCores() const;      // the larger
        double webDelayP99Ms() const; // the larger
        double eventKbP50() const;    // the larger
        double stallMaxMs() const { return window.stallMaxMs; }
    };

    using Progress = std::function<void(const QString &line)>;

    static Result run(const QString &workDir, const Progress &progress);
};

#endif // MASSRACE_H
