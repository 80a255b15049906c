#ifndef PASSAGEFIT_H
#define PASSAGEFIT_H

#include <cmath>

// How close each way of timing a passage comes to the moment the tag
// crossed the line: 1,000 crossings of the simulator's read zone at each of
// two speeds, timed by the first read, the strongest read and the fit of
// the reads' RSSI, against the exact crossing; and what the fit costs. The
// same again in an uneven zone (3 m ahead of the line, 5 m past it), where
// the reads reach further down the curve on one side.
class PassageFit
{
public:
    struct Errors
    {
        double first = std::nan("");     // p95 of |time - crossing|, ms
        double strongest = std::nan("");
        double fit = std::nan("");
        // The simulator's own curve fitted, all of it known but the crossing
        // and the level (even zone only): about as close as the reads allow.
        double exact = std::nan("");
        int fallbacks = 0;               // passages the fit left to the strongest read
        double readsMean = std::nan("");
    };
    struct Result
    {
        Errors slow; // 15 km/h
        Errors fast; // 40 km/h
        Errors slowUneven;
        Errors fastUneven;
        double fitUs = std::nan(""); // per passage, both speeds, even zone
    };

    static Result run(int passages);
};

#endif // PASSAGEFIT_H
