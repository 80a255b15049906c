#ifndef WEBHUB_H
#define WEBHUB_H

#include <QString>

#include <cmath>

// What a publish of the live results costs the race's thread in a large
// field: 10,000 riders on the start list, a lap each, then rounds in which
// 40 of them complete their next lap, each published as the race session
// publishes it (LiveResultsHub::publishRace: the riders, their results and
// the documents). Beside it the sizes a page is sent and what it costs to
// write the whole field anew, as every publish once did, and the size of a
// change in which riders pass hundreds of others.
class WebHub
{
public:
    struct Result
    {
        QString failure;
        int riders = 0;
        int changed = 0;            // riders with a new lap in each measured publish
        double publishMs = std::nan("");      // publishRace, median
        double hubPublishMs = std::nan("");   // publish() alone, results made before, median
        double clockOnlyMs = std::nan("");    // publishRace when only the clock moved, median
        double documentMs = std::nan("");     // the whole document put together from its rows
        double serialiseMs = std::nan("");    // every row written anew as one document
        double changesKb = std::nan("");      // the changes event of one measured publish
        // The changes event, median, of publishes in which 40 riders a lap
        // down complete it, each passing JumpedOver riders of that lap
        // ahead of him: their ranks change, their rows do not.
        double jumpChangesKb = std::nan("");
        double resultsMb = std::nan("");      // the whole results document
    };

    static constexpr int JumpedOver = 200;
    static Result run(int riders, int changed, int rounds);
};

#endif // WEBHUB_H
