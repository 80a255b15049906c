#ifndef WEBUPDATES_H
#define WEBUPDATES_H

#include <QString>

#include <cmath>

// How long a passing takes from the race to the pages that follow the live
// results' push stream: a LiveResultsHub and its LiveResultsServer on TCP
// loopback, `clients` push streams read on a thread of their own as
// browsers hold them open, and a race of 40 riders with a new passing every
// 25 ms, published as the programs publish a race. A passing's time runs
// from just before the publish that brings it (its documents made there
// included) to the moment its event has been read off a client's socket.
class WebUpdates
{
public:
    struct Result
    {
        QString failure;       // why nothing was measured
        int clients = 0;
        int passings = 0;      // published
        int missing = 0;       // (client, passing) pairs never read
        double p50Ms = std::nan("");
        double p99Ms = std::nan("");
        double maxMs = std::nan("");
    };

    static Result run(int clients, double seconds);
};

#endif // WEBUPDATES_H
