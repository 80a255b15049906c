#ifndef PASSAGEFIT_H
#define PASSAGEFIT_H

#include <cmath>

// How close each way of timing a passage comes to the moment the tag
// crossed the line: 1,000 crossings of the simulator's read zone at each of
// two speeds, timed by the first read, the strongest read and the fit of
// the reads' RSSI, against the exact crossing; and what the fit costs.
class PassageFit
{
public:
    struct Errors
    {
        double first = std::nan("");     // p95 of |time - crossing|, ms
        double strongest = std::nan("");
        double fit = std::nan("");
        int fallbacks = 0;               // passages the fit left to the strongest read
        double readsMean = std::nan("");
    };
    struct Result
    {
        Errors slow; // 15 km/h
        Errors fast; // 40 km/h
        double fitUs = std::nan(""); // per passage, both speeds
    };

    static Result run(int passages);
};

#endif // PASSAGEFIT_H
