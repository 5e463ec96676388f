#include "rpc/asyncserver/LoadSampler.hpp"

#include <gtest/gtest.h>

namespace VantPBX {
namespace {

struct CpuCase {
    const char* name;
    const char* first;
    const char* second;
    std::int64_t percent;
};

std::ostream& operator<<(std::ostream& out, const CpuCase& c) { return out << c.name; }

class CpuLoad : public ::testing::TestWithParam<CpuCase> {};

TEST_P(CpuLoad, busyShareOfTheWindow) {
    const auto first = parseCpuTimes(GetParam().first);
    const auto second = parseCpuTimes(GetParam().second);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(cpuPercent(*first, *second), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuLoad,
    ::testing::Values(CpuCase{"idleHost", "cpu 10 0 10 100 0 0 0 0 0 0\n", "cpu 10 0 10 300 0 0 0 0 0 0\n", 0},
                      CpuCase{"busyHost", "cpu 10 0 10 100 0 0 0 0\n", "cpu 110 0 110 100 0 0 0 0\n", 100},
                      CpuCase{"ioWaitCountsAsIdle", "cpu 0 0 0 0 0 0 0 0\n", "cpu 25 0 25 25 25 0 0 0\n", 50},
                      CpuCase{"truncatesTowardZero", "cpu 0 0 0 0\n", "cpu 1 0 0 2\n", 33},
                      CpuCase{"noTimePassedNeverDividesByZero", "cpu 5 5 5 5\n", "cpu 5 5 5 5\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadSampler, unreadableTextsAreRefused) {
    EXPECT_FALSE(parseCpuTimes("").has_value());
    EXPECT_FALSE(parseCpuTimes("cpu0 1 2 3 4\n").has_value());
    EXPECT_FALSE(parseCpuTimes("cpu 1 2\n").has_value());
    EXPECT_FALSE(parseMemoryLoad("MemTotal: 0 kB\nMemAvailable: 0 kB\n").has_value());
    EXPECT_FALSE(parseMemoryLoad("MemFree: 10 kB\n").has_value());
}

TEST(LoadSampler, memoryLoadFromTotalAndAvailable) {
    EXPECT_EQ(parseMemoryLoad("MemTotal:  1000 kB\nMemFree: 10 kB\nMemAvailable:  250 kB\n"), 75u);
}

TEST(LoadSampler, liveSampleIsAPercentage) {
    const auto percent = sampleCpuUsage();
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    EXPECT_LE(memoryLoadPercent(), 100u);
}

} // namespace
} // namespace VantPBX
