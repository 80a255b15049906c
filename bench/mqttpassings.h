#ifndef MQTTPASSINGS_H
#define MQTTPASSINGS_H

#include <QString>

#include <cmath>

// Passings from one machine's race to another's through a mosquitto broker
// on loopback, the whole way: a race's announced passages, the publisher and
// its outbox, the client, the broker, a second client, the subscriber that
// takes each passing once and counts it in its own race.
class MqttPassings
{
public:
    struct Result
    {
        QString failure; // why nothing was measured
        int passings = 0;
        int missing = 0;
        double perSecond = std::nan("");
        double p50Ms = std::nan("");
        double p99Ms = std::nan("");
    };

    // `passings` as fast as the outbox lets them out for the throughput;
    // then `paced` passings a second for `seconds` for the latency.
    static Result run(int passings, int paced, double seconds);
};

#endif // MQTTPASSINGS_H
