#ifndef LIVERESULTSPUBLISHER_H
#define LIVERESULTSPUBLISHER_H

#include "liveraceclock.h"
#include "racepassing.h"
#include "raceresults.h"
#include "racesplittable.h"

#include <QVector>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class LiveResultsHub;

// Publishes to a hub from a thread of its own. Working out what changed in
// a large field and writing its rows as JSON takes tens of milliseconds
// when a mass passage moves thousands of ranks; on the thread that reads
// the readers and draws the window that is a stall. Each post is the whole
// race as it stands, so posts that come while one is being worked on are
// coalesced: only the newest of them is published.
class LiveResultsPublisher
{
public:
    explicit LiveResultsPublisher(LiveResultsHub *hub);
    // Publishes what was posted, then ends the thread.
    ~LiveResultsPublisher();
    LiveResultsPublisher(const LiveResultsPublisher &) = delete;
    LiveResultsPublisher &operator=(const LiveResultsPublisher &) = delete;

    void post(const LiveRaceClock &clock, const RaceResults &results, const QVector<RacePassing> &newestFirst,
              const RaceSplitTable &splits);
    // Returns once everything posted before is in the hub.
    void flush();

private:
    struct Post
    {
        LiveRaceClock clock;
        RaceResults results;
        QVector<RacePassing> newestFirst;
        RaceSplitTable splits;
    };
    void run();

    LiveResultsHub *m_hub;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::unique_ptr<Post> m_pending;
    bool m_busy = false;
    bool m_ending = false;
    std::thread m_thread;
};

#endif // LIVERESULTSPUBLISHER_H
