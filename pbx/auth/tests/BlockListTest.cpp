/*
 * Drives BlockList with a hand-set millisecond clock, so a ten-minute block is tested without
 * waiting. A parameterised test replays bursts of failures from one source and then asks whether
 * it is blocked, which pins the failure limit, the counting window and the end of the block. Two
 * further tests give the list a small capacity and check which source gives way to a new one.
 */
#include "pbx/auth/BlockList.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace VantPBX {
namespace {

/// A run of failures of one source, each at a time (ms), then a question at `askAt`.
struct BlockCase {
    const char* name;
    // Bursts are replayed in list order and each sets the clock, so their times must not decrease.
    std::vector<std::pair<int, std::int64_t>> failures;   // (how many, at ms)
    std::int64_t askAt;
    bool blocked;
};

std::ostream& operator<<(std::ostream& os, const BlockCase& c)
{
    return os << c.name;
}

class BlockListRules : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockListRules, blocksOnlyPastThirtyFailuresWithinTheWindowUntilTheBlockLapses)
{
    const BlockCase& c = GetParam();
    std::int64_t now = 0;
    BlockList list([&now] { return now; }, 600'000);
    for (const auto& [count, at] : c.failures) {
        now = at;
        for (int i = 0; i < count; ++i)
            (void)list.onFailure("192.0.2.7");
    }
    // No failure is reported after this jump, so isBlocked itself must notice that a block has run
    // out.
    now = c.askAt;
    EXPECT_EQ(list.isBlocked("192.0.2.7"), c.blocked);
    EXPECT_FALSE(list.isBlocked("192.0.2.8"));
}

// The 31st failure at 1000 blocks until 1000 + 600'000 = 601'000, when the source is already free.
// 15 failures at 0 and 16 at 59'999 add up to 31, while 30 at 0 and one at 60'001 leave a count of
// 1.
INSTANTIATE_TEST_SUITE_P(
    Failures, BlockListRules,
    ::testing::Values(BlockCase{"thirtyDoNotBlock", {{30, 1000}}, 1000, false},
                      BlockCase{"thirtyFirstBlocks", {{31, 1000}}, 1000, true},
                      BlockCase{"spreadWithinOneWindow", {{15, 0}, {16, 59'999}}, 60'000, true},
                      BlockCase{"afterTheWindowStartsAgain", {{30, 0}, {1, 60'001}}, 60'001, false},
                      BlockCase{"newWindowCountsFromOne", {{30, 0}, {30, 60'001}}, 60'001, false},
                      BlockCase{"stillBlockedJustBeforeTheLapse", {{31, 1000}}, 600'999, true},
                      BlockCase{"blockLapsesAfterTheBlockTime", {{31, 1000}}, 601'000, false},
                      BlockCase{"failuresWhileBlockedDoNotExtendIt", {{31, 1000}, {50, 500'000}}, 601'000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockListBounds, successClearsOneSourceAndTheMapEvictsTheOldestUnblockedFirst)
{
    std::int64_t now = 0;
    BlockList list([&now] { return now; }, 600'000, 4);
    for (int i = 0; i < 31; ++i)
        (void)list.onFailure("10.0.0.1");   // blocked, and the oldest entry
    // Distinct times from here on give the unblocked entries an order of age.
    now = 10;
    (void)list.onFailure("10.0.0.2");
    now = 20;
    (void)list.onFailure("10.0.0.3");
    now = 30;
    (void)list.onFailure("10.0.0.4");
    ASSERT_EQ(list.size(), 4U);
    now = 40;
    (void)list.onFailure("10.0.0.5");   // full: 10.0.0.2 goes, never the block
    EXPECT_EQ(list.size(), 4U);
    EXPECT_TRUE(list.isBlocked("10.0.0.1"));
    EXPECT_EQ(list.find("10.0.0.2"), nullptr);
    EXPECT_NE(list.find("10.0.0.3"), nullptr);

    list.onSuccess("10.0.0.3");
    EXPECT_EQ(list.find("10.0.0.3"), nullptr);
    EXPECT_TRUE(list.isBlocked("10.0.0.1"));   // another source's success lifts nothing
}

TEST(BlockListBounds, aMapOfBlocksOnlyDropsTheOldestBlock)
{
    std::int64_t now = 0;
    BlockList list([&now] { return now; }, 600'000, 2);
    for (const char* source : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        for (int i = 0; i < 31; ++i)
            (void)list.onFailure(source);
        ++now;
    }
    EXPECT_EQ(list.size(), 2U);
    // The clock stands at 3, far short of this block's end at 600'000, so the answer comes from
    // eviction and not from a lapse.
    EXPECT_FALSE(list.isBlocked("10.0.0.1"));
    EXPECT_TRUE(list.isBlocked("10.0.0.2"));
    EXPECT_TRUE(list.isBlocked("10.0.0.3"));
}

} // namespace
} // namespace VantPBX
