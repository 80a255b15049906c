#ifndef SOAKRACE_H
#define SOAKRACE_H

#include <QString>

#include <functional>

// A long race in real time through the application's window, its lap model
// and its export file, against zirkulo-sim on TCP loopback whose line is
// noisy: 500 tags with laps of 30 to 90 s, corrupted and split tag
// reports, garbage between frames, lost heartbeats, a garbled and a late
// answer during start-up. Afterwards the export is held against the race the
// simulator ran, and the resident memory sampled along the way tells whether
// it stayed flat once every tag had been seen.
class SoakRace
{
public:
    struct Result
    {
        QString failure;         // why the race did not run to the end
        double minutes = 0;      // raced
        int passages = 0;        // simulated
        int lapsExpected = 0;    // passages the lap rule counts
        int lapsExported = 0;    // lines in the export file
        int lapsMissing = 0;     // counted passages without their line
        int lapsDuplicated = 0;  // lines beyond a tag's counted passages
        int borderline = 0;      // passages too close to a limit of the lap rule to judge
        // Between a line's time and its passage's first read: the median,
        // the largest, and how many lines lie more than 100 ms after. Those
        // are passages whose first read was spoiled on the line, so a later
        // read counted, and the reads that came while the window waited for
        // the late answer at the start: a read is stamped when it reaches
        // the window's thread.
        double lapTimeErrorMedianMs = -1;
        double lapTimeErrorMaxMs = -1;
        int lapsStampedLate = 0;
        int faultsArmed = 0;
        int faultsSpent = 0;
        int messages = 0;        // message boxes the window raised
        double rssWarmMb = 0;    // at the end of the warm-up
        double rssPeakMb = 0;    // highest after it
        double rssEndMb = 0;
        double rssSlopeMbPerHour = 0; // least-squares trend of the samples after the warm-up
        double warmUpMinutes = 0;

        double rssGrowthMb() const { return rssPeakMb - rssWarmMb; }
        // Growth within what the allocator's own slack explains.
        bool memoryFlat() const { return rssGrowthMb() <= qMax(2.0, 0.05 * rssWarmMb); }
        bool lapsExact() const { return lapsMissing == 0 && lapsDuplicated == 0 && lapsExpected > 0; }
    };

    using Progress = std::function<void(const QString &line)>;

    SoakRace(double minutes, const QString &workDir, Progress progress);

    Result run();

private:
    double m_minutes;
    QString m_workDir;
    Progress m_progress;
};

#endif // SOAKRACE_H
