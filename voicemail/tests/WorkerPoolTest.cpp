#include "common/util/testing/WaitFor.hpp"
#include "voicemail/WorkerPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace Vantrel::voicemail;
using Vantrel::test::waitFor;

TEST(WorkerPool, tasksPostedBeforeStartRunOnThreeThreads)
{
    WorkerPool pool;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> waiting{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 3; ++i) {
        // Each task holds its thread until all three run at once.
        pool.post([&] {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            ++waiting;
            while (!release) {
                std::this_thread::yield();
            }
        });
    }
    ASSERT_TRUE(pool.start());
    EXPECT_EQ(pool.threadCount(), 3u);
    EXPECT_TRUE(waitFor([&] { return waiting == 3; }));
    release = true;
    pool.stop();
    EXPECT_EQ(threads.size(), 3u);
}

TEST(WorkerPool, cancelledTimerSeesAbortAndStopRunsNothingMore)
{
    WorkerPool pool;
    ASSERT_TRUE(pool.start());
    auto timer = pool.makeTimer();
    std::atomic<int> outcome{-1};
    timer->expires_after(std::chrono::hours(1));
    timer->async_wait([&](const boost::system::error_code& error) {
        outcome = error == boost::asio::error::operation_aborted ? 1 : 0;
    });
    timer->cancel();
    EXPECT_TRUE(waitFor([&] { return outcome != -1; }));
    EXPECT_EQ(outcome, 1);
    pool.stop();
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    EXPECT_EQ(pool.threadCount(), 0u);
    EXPECT_FALSE(ran);
}

TEST(WorkerPool, throwingTaskLeavesTheThreadServing)
{
    WorkerPool pool;
    ASSERT_TRUE(pool.start(1));
    std::atomic<bool> after{false};
    pool.post([] { throw std::runtime_error("task failure"); });
    pool.post([&] { after = true; });
    EXPECT_TRUE(waitFor([&] { return after.load(); }));
}

} // namespace
