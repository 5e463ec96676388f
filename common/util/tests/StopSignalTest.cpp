#include "common/util/StopSignal.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;

struct RestCase {
    const char* name;
    std::chrono::milliseconds rest;   // from the start of the rest to its deadline
    bool signalledBefore;
    bool signalledDuring;
    bool endsSignalled;
};
std::ostream& operator<<(std::ostream& out, const RestCase& c) { return out << c.name; }

class StopSignalRest : public ::testing::TestWithParam<RestCase> {};

// A rest of an hour ends only when the signal comes: the test would time out otherwise.
TEST_P(StopSignalRest, endsAtItsDeadlineOrAtTheSignal) {
    const auto& c = GetParam();
    StopSignal stop;
    if (c.signalledBefore) {
        stop.signal();
    }
    std::atomic<bool> resting{false};
    std::atomic<bool> ended{false};
    bool signalled = false;
    std::thread worker([&] {
        resting = true;
        test::processWakeup().notify();
        signalled = stop.restUntil(std::chrono::steady_clock::now() + c.rest);
        ended = true;
        test::processWakeup().notify();
    });
    ASSERT_TRUE(test::waitFor([&] { return resting.load(); }, 10s));
    if (c.signalledDuring) {
        stop.signal();
    }
    const bool endedInTime = test::waitFor([&] { return ended.load(); }, 20s);
    if (!endedInTime) {
        stop.signal();   // lets the worker go, so the failure is reported rather than hung
    }
    worker.join();
    EXPECT_TRUE(endedInTime);
    EXPECT_EQ(signalled, c.endsSignalled);
    EXPECT_EQ(stop.signalled(), c.signalledBefore || c.signalledDuring);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StopSignalRest,
    ::testing::Values(RestCase{"deadlinePassedWithoutSignal", 0ms, false, false, false},
                      RestCase{"signalGivenBeforeTheRest", std::chrono::hours(1), true, false, true},
                      RestCase{"signalDuringAnHourLongRest", std::chrono::hours(1), false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel
