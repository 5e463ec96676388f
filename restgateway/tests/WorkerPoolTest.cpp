#include "restgateway/WorkerPool.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

// The gateway closes its data access right after stop() returns: a job still
// running then would use freed connections.
TEST(WorkerPool, stopWaitsForTheRunningJobAndDropsTheWaitingOnes)
{
    Gate gate;
    std::atomic<bool> firstFinished{false};
    std::atomic<int> laterRan{0};
    std::atomic<bool> stopped{false};
    WorkerPool pool(1, 4);
    ASSERT_TRUE(pool.post([&] {
        gate.pass();
        firstFinished = true;
    }));
    ASSERT_TRUE(gate.waitForWaiting(1));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.post([&] { ++laterRan; }));

    std::thread stopper([&] {
        pool.stop();
        // Seen only after stop returned: the running job must have ended by then.
        stopped = firstFinished.load();
    });
    // Released once the stop has taken the waiting jobs, so they cannot start.
    EXPECT_TRUE(test::waitFor([&] { return pool.stopping(); }));
    gate.release();
    stopper.join();
    EXPECT_TRUE(stopped.load()) << "stop returned while a job still ran";
    EXPECT_EQ(laterRan.load(), 0) << "jobs that had not begun are dropped";
    EXPECT_FALSE(pool.post([&] { ++laterRan; })) << "a stopped pool takes no job";
    pool.stop(); // a second stop (and the destructor after it) does nothing
    EXPECT_EQ(laterRan.load(), 0);
}

} // namespace
} // namespace Vantrel
