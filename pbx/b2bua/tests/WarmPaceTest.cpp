#include "pbx/b2bua/WarmPace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace VantPBX {
namespace {

using std::chrono::microseconds;

struct PaceCase {
    const char* name;
    unsigned rest;
    std::vector<int> warmUs;   // what each warm in a row took
};
std::ostream& operator<<(std::ostream& os, const PaceCase& c)
{
    return os << c.name << " (rest " << c.rest << "x, " << c.warmUs.size() << " warms)";
}

class WarmPaceShare : public ::testing::TestWithParam<PaceCase> {};

// Warms run back to back at the earliest start the pace allows: over the whole row the
// warmer read for no more than 1 / (rest + 1) of the time, and it never rested longer than
// its last warm asked for.
TEST_P(WarmPaceShare, readsTakeAtMostTheirShareOfTheTime)
{
    const auto& c = GetParam();
    WarmPace pace(c.rest);
    const WarmPace::TimePoint origin = WarmPace::TimePoint() + std::chrono::hours(1);
    WarmPace::TimePoint now = origin;
    microseconds reading{0};
    for (const int us : c.warmUs) {
        now = std::max(now, pace.next());
        const auto started = now;
        now += microseconds(us);
        reading += microseconds(us);
        pace.ran(started, now);
        EXPECT_EQ(pace.next() - now, microseconds(us) * c.rest) << "after a warm of " << us << " us";
    }
    const auto elapsed = pace.next() - origin;
    EXPECT_LE(reading * (c.rest + 1), elapsed);
}

INSTANTIATE_TEST_SUITE_P(Rows, WarmPaceShare,
                         ::testing::Values(PaceCase{"database reads", 9, {1200, 900, 1500, 1100}},
                                           PaceCase{"cached, quick", 9, {80, 60, 90}},
                                           PaceCase{"one slow warm among quick ones", 9, {100, 25000, 100}},
                                           PaceCase{"no rest", 0, {500, 500}}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(WarmPace, theFirstWarmStartsAtOnce)
{
    WarmPace pace(9);
    EXPECT_LE(pace.next(), std::chrono::steady_clock::now());
}

TEST(WarmPace, aWarmThatTookNoTimeRestsNone)
{
    WarmPace pace(9);
    const auto at = WarmPace::TimePoint() + std::chrono::seconds(5);
    pace.ran(at, at);
    EXPECT_EQ(pace.next(), at);
}

} // namespace
} // namespace VantPBX
