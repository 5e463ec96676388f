#include "restgateway/WorkerPool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace Vantrel {
namespace {

/// A gate the jobs wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    bool waitForWaiting(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= count; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(WorkerPool, runsJobsOnItsOwnThreadsAndRefusesBeyondItsQueue)
{
    Gate gate;
    std::mutex mutex;
    std::condition_variable done;
    std::set<std::thread::id> threads;
    int finished = 0;
    {
        WorkerPool pool(2, 3);
        const auto job = [&] {
            gate.pass();
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++finished;
            done.notify_all();
        };
        ASSERT_TRUE(pool.post(job));
        ASSERT_TRUE(pool.post(job));
        ASSERT_TRUE(gate.waitForWaiting(2)) << "both threads take a job";
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(pool.post(job)) << "queued " << i;
        EXPECT_FALSE(pool.post(job)) << "a full queue refuses";
        gate.release();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return finished == 5; }));
    }
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

} // namespace
} // namespace Vantrel
