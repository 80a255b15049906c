/*
 * Passes race states to the hub through a single slot: post() fills or overwrites it, and the
 * worker in run() empties it and publishes with the mutex released.
 */
#include "liveresultspublisher.h"

#include "liveresultshub.h"

// The thread may run before the constructor ends; m_thread is declared last, so all it uses
// already exists.
LiveResultsPublisher::LiveResultsPublisher(LiveResultsHub *hub) : m_hub(hub), m_thread([this] { run(); }) {}

LiveResultsPublisher::~LiveResultsPublisher()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void LiveResultsPublisher::post(const LiveRaceClock &clock, const RaceResults &results,
                                const QVector<RacePassing> &newestFirst, const RaceSplitTable &splits)
{
    auto next = std::make_unique<Post>(Post{clock, results, newestFirst, splits});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = std::move(next);
    }
    m_wake.notify_all();
}

void LiveResultsPublisher::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return !m_pending && !m_busy; });
}

void LiveResultsPublisher::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_ending; });
        // Tests the slot, not m_ending, so a post still waiting at destruction is published first.
        if (!m_pending)
            return;
        std::unique_ptr<Post> post = std::move(m_pending);
        // Set under the lock that empties the slot, or flush() could return before the hub has the
        // post.
        m_busy = true;
        lock.unlock();
        m_hub->publish(post->clock, post->results, post->newestFirst, post->splits);
        // The copies of the race's data go here, on this thread, not under
        // the lock a poster waits for.
        post.reset();
        lock.lock();
        m_busy = false;
        m_done.notify_all();
    }
}
