#include "restgateway/rpcclient/ReachabilityLog.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Vantrel::ReachabilityLog;
using Line = ReachabilityLog::Line;
using namespace std::chrono_literals;

struct Ping {
    std::chrono::seconds at;
    bool reachable;
    Line logged;
};

struct ReachCase {
    const char* name;
    std::vector<Ping> pings;
};

std::ostream& operator<<(std::ostream& out, const ReachCase& c)
{
    return out << c.name;
}

class ReachabilityLogLines : public testing::TestWithParam<ReachCase> {};

TEST_P(ReachabilityLogLines, logChangesAtOnceAndRemindersOncePerMinute)
{
    ReachabilityLog log;
    const auto start = ReachabilityLog::Clock::time_point{} + 1000h;
    for (std::size_t i = 0; i < GetParam().pings.size(); ++i) {
        const Ping& ping = GetParam().pings[i];
        EXPECT_EQ(log.note(ping.reachable, start + ping.at), ping.logged) << "ping " << i << " at " << ping.at.count();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ReachabilityLogLines,
    testing::Values(
        ReachCase{"neverInstalled",
                  {{0s, false, Line::Unreachable}, {5s, false, Line::None}, {55s, false, Line::None},
                   {60s, false, Line::StillUnreachable}, {65s, false, Line::None}, {120s, false, Line::StillUnreachable}}},
        ReachCase{"upThenLostThenBack",
                  {{0s, true, Line::Reached}, {5s, true, Line::None}, {10s, false, Line::Lost}, {15s, false, Line::None},
                   {20s, true, Line::Reached}, {25s, false, Line::Lost}}},
        ReachCase{"comesUpLate",
                  {{0s, false, Line::Unreachable}, {5s, false, Line::None}, {10s, true, Line::Reached},
                   {15s, true, Line::None}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
