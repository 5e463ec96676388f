#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Vantrel::test {
namespace {

using namespace std::chrono_literals;

TEST(WaitFor, answersAtOnceWhenTheConditionHolds)
{
    int checks = 0;
    EXPECT_TRUE(waitFor([&] { return ++checks > 0; }, 0ms));
    EXPECT_EQ(checks, 1);
}

TEST(WaitFor, givesUpAtTheLimitWhenTheConditionNeverHolds)
{
    int checks = 0;
    EXPECT_FALSE(waitFor([&] { return ++checks < 0; }, 30ms));
    EXPECT_GE(checks, 2) << "checked once more at the limit";
}

TEST(WaitFor, wakesOnANotificationFromAnotherThread)
{
    Wakeup wakeup;
    bool done = false; // guarded by mutex
    std::mutex mutex;
    std::thread worker([&] {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wakeup.notify();
    });
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return done;
        },
        60s, wakeup));
    worker.join();
}

TEST(WaitFor, seesStateThatNothingNotifiesAbout)
{
    Wakeup quiet;
    std::atomic<int> counter{0};
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            counter.fetch_add(1);
    });
    EXPECT_TRUE(waitFor([&] { return counter.load() == 1000; }, 60s, quiet));
    worker.join();
    EXPECT_EQ(quiet.count(), 0u);
}

TEST(WaitFor, aNotificationBeforeTheWaitIsNotLost)
{
    Wakeup wakeup;
    const auto seen = wakeup.count();
    wakeup.notify();
    // The wait returns at once, long before its far deadline.
    EXPECT_EQ(wakeup.waitAfter(seen, std::chrono::steady_clock::now() + 1h), seen + 1);
}

} // namespace
} // namespace Vantrel::test
