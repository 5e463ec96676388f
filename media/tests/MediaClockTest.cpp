#include "media/engine/MediaClock.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Ticks a busy machine may leave the clock behind real time while it is not stalled.
constexpr std::uint64_t kSlack = 5;
constexpr std::chrono::milliseconds kPeriod{MediaClock::kPeriodMs};

struct StallCase {
    const char* name;
    std::chrono::milliseconds stall;
    std::uint64_t droppedAtLeast;
    std::uint64_t droppedAtMost;
};
std::ostream& operator<<(std::ostream& os, const StallCase& c) { return os << c.name; }

class MediaClockStallTest : public ::testing::TestWithParam<StallCase> {};

// The first tick's handler holds the clock thread up. Afterwards the clock must run, back
// to back, the ticks the stall cost (up to its bound, the rest given up), so that ticks
// run plus ticks given up keep pace with the periods passed since it started.
TEST_P(MediaClockStallTest, stalledTicksAreMadeUpWithinTheBound)
{
    const StallCase& row = GetParam();
    MediaClock clock;
    std::atomic<std::uint64_t> ticks{0};
    std::atomic<bool> caughtUp{false};
    std::atomic<std::uint64_t> burst{0};   // ticks run from the stall's end to 5 periods later
    Clock::time_point stallEnd;            // written and read on the clock thread only
    std::atomic<std::int64_t> stalledMs{0}; // how long the stall really took
    const Clock::time_point begin = Clock::now();
    ASSERT_TRUE(clock.start());
    clock.add(1, [&] {
        const std::uint64_t n = ++ticks;
        if (n == 1) {
            const auto stallBegin = Clock::now();
            std::this_thread::sleep_for(row.stall);
            stallEnd = Clock::now();
            stalledMs = (stallEnd - stallBegin) / 1ms;
            return;
        }
        const auto now = Clock::now();
        if (burst.load() == 0 && now >= stallEnd + 5 * kPeriod)
            burst = n - 1;
        const auto periods = static_cast<std::uint64_t>((now - begin) / kPeriod);
        if (n + clock.ticksDropped() + kSlack >= periods)
            caughtUp = true;
    });
    EXPECT_TRUE(test::waitFor([&] { return caughtUp.load() && burst.load() != 0; }, 20s))
        << ticks.load() << " ticks and " << clock.ticksDropped() << " given up in "
        << (Clock::now() - begin) / 1ms << " ms";
    clock.remove(1);
    clock.stop();
    EXPECT_GE(clock.ticksDropped(), row.droppedAtLeast);
    // A loaded machine may oversleep the stall past the bound: only the ticks past it may go.
    const auto stalledTicks = static_cast<std::uint64_t>(stalledMs.load() / MediaClock::kPeriodMs) + 2;
    const std::uint64_t beyondBound =
        stalledTicks > MediaClock::kMaxCatchUpTicks ? stalledTicks - MediaClock::kMaxCatchUpTicks : 0;
    EXPECT_LE(clock.ticksDropped(), std::max(row.droppedAtMost, beyondBound)) << stalledMs.load() << " ms stalled";
    // The stalled tick, the bounded burst, the 5 periods after it and a little for a busy machine.
    EXPECT_LE(burst.load(), 1 + MediaClock::kMaxCatchUpTicks + 5 + kSlack);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, MediaClockStallTest,
    ::testing::Values(StallCase{"shortStallIsMadeUpInFull", 150ms, 0, 0},
                      StallCase{"longStallGivesUpTheTicksPastTheBound", 1000ms,
                                1000 / MediaClock::kPeriodMs - MediaClock::kMaxCatchUpTicks - 1,
                                std::numeric_limits<std::uint64_t>::max()}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// A handler removed while a later one runs costs none of the others its tick: the one
// after the running handler still runs in the same tick.
TEST(MediaClock, removingAnEarlierHandlerSkipsNoOther)
{
    MediaClock clock;
    std::mutex mutex;
    std::vector<int> calls;
    auto record = [&](int key) {
        std::lock_guard lock(mutex);
        calls.push_back(key);
    };
    std::promise<void> running, removed;
    std::shared_future<void> removedFuture = removed.get_future().share();
    std::atomic<bool> first{true};
    clock.add(1, [&] { record(1); });
    clock.add(2, [&] {
        record(2);
        if (first.exchange(false)) {
            running.set_value();
            (void)removedFuture.wait_for(10s);
        }
    });
    clock.add(3, [&] { record(3); });
    ASSERT_TRUE(clock.start());
    ASSERT_EQ(running.get_future().wait_for(10s), std::future_status::ready);
    clock.remove(1);
    removed.set_value();
    EXPECT_TRUE(test::waitFor([&] {
        std::lock_guard lock(mutex);
        return std::count(calls.begin(), calls.end(), 3) >= 3;
    }, 10s));
    clock.remove(2);
    clock.remove(3);
    clock.stop();
    std::lock_guard lock(mutex);
    const auto firstTwo = std::find(calls.begin(), calls.end(), 2);
    ASSERT_NE(firstTwo, calls.end());
    ASSERT_NE(firstTwo + 1, calls.end());
    EXPECT_EQ(*(firstTwo + 1), 3);
    EXPECT_EQ(std::count(firstTwo, calls.end(), 1), 0);
}

}  // namespace
}  // namespace Vantrel::media
