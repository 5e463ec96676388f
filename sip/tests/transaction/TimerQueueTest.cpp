#include "sip/transaction/TimerQueue.hpp"

#include <gtest/gtest.h>

namespace sip {
namespace {

TEST(SipTimerQueue, firesInDeadlineOrderAndHonoursCancel)
{
    ManualClock clock;
    TimerQueue timers(clock);
    std::vector<int> fired;
    timers.schedule(Millis(300), [&] { fired.push_back(3); });
    const auto cancelled = timers.schedule(Millis(200), [&] { fired.push_back(2); });
    timers.schedule(Millis(100), [&] {
        fired.push_back(1);
        timers.schedule(Millis(0), [&] { fired.push_back(10); });   // due at once, runs in this pass
    });
    timers.cancel(cancelled);
    EXPECT_EQ(timers.process(), 0u);
    clock.advance(Millis(100));
    EXPECT_EQ(timers.process(), 2u);
    EXPECT_EQ(timers.nextDeadline(), clock.now() + Millis(200));
    clock.advance(Millis(500));
    EXPECT_EQ(timers.process(), 1u);
    EXPECT_EQ(fired, std::vector<int>({1, 10, 3}));
    EXPECT_FALSE(timers.nextDeadline().has_value());
}

} // namespace
} // namespace sip
