/*
 * Checks the parsers for processor, process and memory figures on fixed /proc texts, then reads
 * the same figures from the running host. The fixed texts give exact numbers and cover older
 * kernels and damaged input; the live reads can only be held to plausible bounds. The last tests
 * check the host's addresses and the program's own folder.
 */
#include "platform/SystemInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace Vantrel::platform;

struct CpuCase {
    const char* label;
    std::string text;
    bool ok;
    // Expected sums in clock ticks, compared only when ok is true.
    std::uint64_t busy;
    std::uint64_t total;
};

std::ostream& operator<<(std::ostream& out, const CpuCase& c)
{
    return out << c.label;
}

class CpuTimesParse : public testing::TestWithParam<CpuCase> {};

// The return value is asserted first, since the times are worth comparing only after a successful
// parse.
TEST_P(CpuTimesParse, readsTheAggregateLine)
{
    CpuTimes times;
    ASSERT_EQ(parseCpuTimes(GetParam().text, times), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(times.busy(), GetParam().busy);
        EXPECT_EQ(times.total(), GetParam().total);
    }
}

// Busy time leaves out idle and iowait, the fourth and fifth fields: "modern" gives 10+2+3+1+1 =
// 17 busy, and 17+100+5 = 122 in total. Older kernels have only four fields, so 1+2+3 = 6 of 10. A
// line for a single core, such as cpu0, must not be taken for the aggregate.
INSTANTIATE_TEST_SUITE_P(
    ProcStat, CpuTimesParse,
    testing::Values(
        CpuCase{"modern", "cpu  10 2 3 100 5 1 1 0 0 0\ncpu0 5 1 1 50 2 0 0 0 0 0\n", true, 17, 122},
        CpuCase{"aggregateNotFirst", "intr 1\ncpu0 1 1 1 1\ncpu 4 0 4 8\n", true, 8, 16},
        CpuCase{"oldKernelFourFields", "cpu 1 2 3 4\n", true, 6, 10},
        CpuCase{"perCoreOnly", "cpu0 1 2 3 4\n", false, 0, 0},
        CpuCase{"garbage", "cpu  x y z w\n", false, 0, 0},
        CpuCase{"tooFewFields", "cpu 1 2\n", false, 0, 0},
        CpuCase{"empty", "", false, 0, 0}),
    [](const testing::TestParamInfo<CpuCase>& info) { return std::string(info.param.label); });

struct ProcessCase {
    const char* label;
    std::string text;
    bool ok;
    // Expected microseconds, not ticks.
    std::uint64_t user;
    std::uint64_t kernel;
};

std::ostream& operator<<(std::ostream& out, const ProcessCase& c)
{
    return out << c.label;
}

class ProcessTimesParse : public testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessTimesParse, countsFieldsAfterTheCommandName)
{
    ProcessTimes times;
    // The 100 is the number of ticks per second, which makes one tick 10000 microseconds.
    ASSERT_EQ(parseProcessTimes(GetParam().text, 100, times), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(times.userMicros, GetParam().user);
        EXPECT_EQ(times.kernelMicros, GetParam().kernel);
    }
}

// User and kernel time are fields 14 and 15, counted from the last ')' because a name may hold
// blanks and parentheses. In "plain", 250 ticks become 2500000 microseconds and 75 become 750000.
// Text that ends before these fields or has no name in parentheses is refused.
INSTANTIATE_TEST_SUITE_P(
    ProcSelfStat, ProcessTimesParse,
    testing::Values(
        ProcessCase{"plain", "42 (VantPBX) S 1 42 42 0 -1 4194560 100 0 0 0 250 75 0 0 20 0 1", true, 2500000, 750000},
        ProcessCase{"nameWithBlanksAndParens", "42 (a) b (c) R 1 2 3 4 5 6 7 8 9 10 7 3 0", true, 70000, 30000},
        ProcessCase{"truncated", "42 (x) S 1 2 3", false, 0, 0},
        ProcessCase{"noName", "42 S 1 2 3 4 5 6 7 8 9 10 11 12 13", false, 0, 0}),
    [](const testing::TestParamInfo<ProcessCase>& info) { return std::string(info.param.label); });

// MemAvailable wins over MemFree when both are present. The kB figures become bytes, and the load
// is the share not available: (1000 - 250) / 1000 = 75 percent.
TEST(MemoryStatusParse, usesMemAvailableAndSwap)
{
    MemoryStatus status;
    ASSERT_TRUE(parseMemoryStatus("MemTotal:       1000 kB\nMemFree:         100 kB\nMemAvailable:    250 kB\n"
                                  "SwapTotal:       200 kB\nSwapFree:        50 kB\n",
                                  status));
    EXPECT_EQ(status.totalPhysical, 1000u * 1024);
    EXPECT_EQ(status.availablePhysical, 250u * 1024);
    EXPECT_EQ(status.totalSwap, 200u * 1024);
    EXPECT_EQ(status.freeSwap, 50u * 1024);
    EXPECT_EQ(status.memoryLoad(), 75u);
}

// Without MemAvailable the estimate is free memory plus buffers and cache: 100 + 50 + 50 = 200 kB.
// Without a total the text is refused.
TEST(MemoryStatusParse, estimatesAvailableOnOldKernelsAndRefusesWithoutTotal)
{
    MemoryStatus status;
    ASSERT_TRUE(parseMemoryStatus("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 50 kB\n", status));
    EXPECT_EQ(status.availablePhysical, 200u * 1024);
    EXPECT_FALSE(parseMemoryStatus("MemFree: 100 kB\n", status));
}

TEST(SystemFigures, readFromTheRunningHost)
{
    CpuTimes first;
    ProcessTimes process;
    MemoryStatus memory;
    ASSERT_TRUE(readCpuTimes(first));
    ASSERT_TRUE(readProcessTimes(process));
    ASSERT_TRUE(readMemoryStatus(memory));
    EXPECT_GT(first.total(), 0u);
    EXPECT_GT(memory.totalPhysical, 0u);
    EXPECT_LE(memory.memoryLoad(), 100u);
    // Equal samples have no time between them, so the load must cope with a difference of zero and
    // still give a percentage.
    EXPECT_LE(cpuLoad(first, first), 100u);
}

TEST(HostAddresses, includeLoopbackAndAreNumeric)
{
    const auto addresses = hostAddresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    for (const auto& address : addresses) {
        // The set covers the digits and separators of IPv4 and IPv6, so an interface suffix such
        // as "%eth0" would fail.
        EXPECT_EQ(address.find_first_not_of("0123456789abcdefABCDEF.:"), std::string::npos) << address;
    }
}

// The test binary has to be called platform_tests. Entering the folder changes the working
// directory of the whole process, so tests that run later in it start from there.
TEST(ProgramDirectory, isTheFolderOfTheTestBinaryAndCanBeEntered)
{
    EXPECT_EQ(programDirectory() + "/platform_tests", programPath());
    ASSERT_TRUE(enterProgramDirectory());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), programDirectory());
}

} // namespace
