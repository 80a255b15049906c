#ifndef LLRPREPORTS_H
#define LLRPREPORTS_H

#include <QString>

#include <cmath>

// LLRP readers on TCP through LlrpReader:
//  - throughput: a peer thread in the bench answers LlrpReader's setup and
//    then streams RO_ACCESS_REPORTs of one tag each (what LlrpReader asks
//    for), built with lib/llrp's encoders, over loopback; counted are the
//    read events LlrpReader emits, each tag once, nothing lost. The peer is
//    in process because zirkulo-sim's lap model sends a few reads per
//    passage, far below what the decode path can take; the whole way from
//    the socket through the transport's splitter, the queued hand-over and
//    the report decoder to the read event is still the one of a race.
//  - reconnect: zirkulo-sim --protocol llrp killed (SIGKILL) during
//    inventory and started again on the same port, until reads flow
//    through a new LlrpReader (a reader whose link is gone is done with, as
//    the reader manager does with it); the simulator's own start included.
class LlrpReports
{
public:
    struct Result
    {
        QString failure;
        int reports = 0;
        int lost = -1;                          // reports sent that no read event stood for
        int duplicated = -1;                    // read events beyond one per report
        double reportsPerSecond = std::nan("");
        int reconnects = 0;
        double reconnectMs = std::nan("");      // median of the reconnects
        double reconnectMaxMs = std::nan("");
        QString reconnectFailure;
    };

    static Result run(int reports, int reconnects);
};

#endif // LLRPREPORTS_H
