#include "sip/transaction/TimerQueue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

// Strict and lenient timers live apart (the stack wakes for lenient ones at a slot's end)
// but fire as one queue: in deadline order, each cancellable, the earliest of each kind
// reported and the earlier-deadline hook called when either kind gets a new first.
TEST(SipTimerQueue, strictAndLenientTimersFireAsOneQueue)
{
    ManualClock clock;
    TimerQueue timers(clock);
    int earlier = 0;
    timers.setEarlierDeadlineHandler([&] { ++earlier; });
    std::vector<int> fired;
    const auto start = clock.now();
    timers.schedule(Millis(500), [&] { fired.push_back(500); });                  // lenient
    timers.schedule(Millis(60), [&] { fired.push_back(60); });                    // lenient, new first
    timers.schedule(Millis(49), [&] { fired.push_back(49); });                    // strict
    const auto cancelled = timers.schedule(Millis(10), [&] { fired.push_back(10); });   // strict, new first
    timers.schedule(Millis(200), [&] { fired.push_back(200); });                  // lenient, not first
    EXPECT_EQ(earlier, 4);
    EXPECT_EQ(timers.size(), 5u);
    auto next = timers.nextDeadlines();
    EXPECT_EQ(next.strict, start + Millis(10));
    EXPECT_EQ(next.lenient, start + Millis(60));
    timers.cancel(cancelled);
    EXPECT_EQ(timers.nextDeadline(), start + Millis(49));
    clock.advance(Millis(200));
    EXPECT_EQ(timers.process(), 3u);
    EXPECT_EQ(fired, std::vector<int>({49, 60, 200}));
    next = timers.nextDeadlines();
    EXPECT_FALSE(next.strict.has_value());
    EXPECT_EQ(next.lenient, start + Millis(500));
    clock.advance(Millis(300));
    EXPECT_EQ(timers.process(), 1u);
    EXPECT_EQ(timers.size(), 0u);
    EXPECT_FALSE(timers.nextDeadline().has_value());
}

// Housekeeping due one after another (completed transactions expiring) shares the
// lenient wake-ups however near its deadlines are, yet fires on its deadline when the
// owner processes the queue.
TEST(SipTimerQueue, nearLenientTimerWaitsForTheSlotNotItsInstant)
{
    ManualClock clock;
    TimerQueue timers(clock);
    int earlier = 0;
    timers.setEarlierDeadlineHandler([&] { ++earlier; });
    const auto start = clock.now();
    std::vector<int> fired;
    timers.scheduleLenient(Millis(1), [&] { fired.push_back(1); });
    timers.scheduleLenient(Millis(0), [&] { fired.push_back(0); });
    timers.schedule(Millis(5), [&] { fired.push_back(5); });   // strict, as near ones are
    EXPECT_EQ(earlier, 3);
    const auto next = timers.nextDeadlines();
    EXPECT_EQ(next.lenient, start);
    EXPECT_EQ(next.strict, start + Millis(5));
    EXPECT_EQ(timers.process(), 1u);
    clock.advance(Millis(1));
    EXPECT_EQ(timers.process(), 1u);
    clock.advance(Millis(4));
    EXPECT_EQ(timers.process(), 1u);
    EXPECT_EQ(fired, std::vector<int>({0, 1, 5}));
}

// Handles name one timer only: once it fired or was cancelled its slot serves others, and
// the old handle must not cancel them. A cancelled timer lets go of its callback at once,
// and thousands of cancels leave the rest firing in order.
TEST(SipTimerQueue, staleHandlesTouchNothingAndCancelsReleaseAtOnce)
{
    ManualClock clock;
    TimerQueue timers(clock);
    std::vector<int> fired;
    const auto first = timers.schedule(Millis(10), [&] { fired.push_back(1); });
    EXPECT_NE(first, 0u);
    clock.advance(Millis(10));
    EXPECT_EQ(timers.process(), 1u);
    timers.schedule(Millis(10), [&] { fired.push_back(2); });   // takes the freed slot
    timers.cancel(first);
    timers.cancel(first + 12345);   // never given
    EXPECT_EQ(timers.size(), 1u);
    auto held = std::make_shared<int>(7);
    const auto third = timers.schedule(Millis(500), [held] { (void)held; });
    EXPECT_EQ(held.use_count(), 2);
    timers.cancel(third);
    EXPECT_EQ(held.use_count(), 1);
    timers.cancel(third);   // twice: nothing

    // Many set and cleared, as transactions do with their retransmission and expiry timers.
    std::vector<TimerQueue::Handle> cancelled;
    for (int i = 0; i < 5000; ++i) {
        cancelled.push_back(timers.schedule(Millis(1000 + i), [&] { fired.push_back(-1); }));
        if (i % 1000 == 0)
            timers.schedule(Millis(1000 + i), [&fired, i] { fired.push_back(100 + i / 1000); });
    }
    for (const auto handle : cancelled)
        timers.cancel(handle);
    EXPECT_EQ(timers.size(), 6u);
    EXPECT_EQ(timers.nextDeadline(), clock.now() + Millis(10));
    clock.advance(Millis(10));
    EXPECT_EQ(timers.process(), 1u);
    EXPECT_EQ(timers.nextDeadline(), clock.now() + Millis(990));
    clock.advance(Millis(10000));
    EXPECT_EQ(timers.process(), 5u);
    EXPECT_EQ(fired, std::vector<int>({1, 2, 100, 101, 102, 103, 104}));
    EXPECT_EQ(timers.size(), 0u);
    EXPECT_FALSE(timers.nextDeadline().has_value());
}

// Equal deadlines fire in the order they were scheduled, strict and lenient alike.
TEST(SipTimerQueue, equalDeadlinesFireInSchedulingOrder)
{
    ManualClock clock;
    TimerQueue timers(clock);
    std::vector<int> fired;
    for (int i = 0; i < 50; ++i) {
        if (i % 2 == 0)
            timers.schedule(Millis(100), [&fired, i] { fired.push_back(i); });
        else
            timers.scheduleLenient(Millis(100), [&fired, i] { fired.push_back(i); });
    }
    clock.advance(Millis(100));
    EXPECT_EQ(timers.process(), 50u);
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(fired, expected);
}

} // namespace
} // namespace sip
