/*
 * Exercises the bookkeeping of relay allocations: ids are put in stock, handed out per call number
 * and medium, shared between takers and given back in batches. A typical test fills the stock,
 * takes into an AllocateReply, releases, and then reads the counters. Time is passed in as plain
 * millisecond numbers, so the batch delay and the gap between requests are tested without waiting.
 * The restart tests at the end cover allocations that vanish on the relay's side and ids that it
 * hands out twice.
 */
#include "pbx/media/RelayStock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

namespace VantPBX {
namespace {

// Adds `count` ids from `firstId` up, with ports 2*id and 2*id+1, so a test can tell from a port
// which id it got: id 10 has ports 20 and 21. Ids above 32767 wrap in the 16-bit cast, so their
// ports must not be relied on. A failed ASSERT here leaves only this helper; the calling test runs
// on.
void fill(RelayStock& stock, int kind, std::uint32_t firstId, std::size_t count)
{
    for (std::uint32_t id = firstId; id < firstId + count; ++id) {
        ASSERT_TRUE(stock.addToStock(id, {static_cast<std::uint16_t>(id * 2), static_cast<std::uint16_t>(id * 2 + 1),
                                          kind}));
    }
}

TEST(RelayStockShares, everyTakerCountsAndTheLastReleases)
{
    RelayStock stock;
    fill(stock, RelayStock::kStandardKind, 10, 3);
    AllocateReply first, second, third;
    // isGiven is used rather than a comparison with Ok because three ids are far below the mark:
    // the result is StockLow, yet an allocation is still handed over.
    EXPECT_TRUE(isGiven(stock.take(5, "audio", 1, first)));
    EXPECT_EQ(stock.take(5, "audio", 1, second), AllocateResult::StockLow);
    EXPECT_EQ(stock.take(5, "audio", 1, third), AllocateResult::StockLow);
    EXPECT_EQ(first.allocationId, 10U);
    EXPECT_TRUE(first.firstPort);
    EXPECT_EQ(first.port, 20);
    // The first taker gets port 20 and every later one port 21, so a third leg shares the second
    // port instead of using up another id. That is why two of the three ids are still in stock.
    for (const auto* shared : {&second, &third}) {
        EXPECT_EQ(shared->allocationId, 10U);
        EXPECT_FALSE(shared->firstPort);
        EXPECT_EQ(shared->port, 21);
    }
    EXPECT_EQ(stock.stockSize(RelayStock::kStandardKind), 2U);

    // Three takes need three releases. Only the last one queues the id for the relay, and a fourth
    // finds nothing to release.
    EXPECT_EQ(stock.release(5, 10, 0), RelayStock::ReleaseOutcome::StillShared);
    EXPECT_EQ(stock.release(5, 10, 0), RelayStock::ReleaseOutcome::StillShared);
    EXPECT_TRUE(stock.hasAllocation(5, "audio")) << "the third leg still sends through it";
    EXPECT_EQ(stock.release(5, 10, 0), RelayStock::ReleaseOutcome::Released);
    EXPECT_FALSE(stock.hasAllocation(5, "audio"));
    EXPECT_EQ(stock.pendingReleases(), 1U);
    EXPECT_EQ(stock.release(5, 10, 0), RelayStock::ReleaseOutcome::NotHere);
}

TEST(RelayStockShares, keysSeparateCallsAndMedia)
{
    RelayStock stock;
    fill(stock, RelayStock::kStandardKind, 1, 4);
    fill(stock, RelayStock::kPageKind, 100, 1);
    AllocateReply a, v, other, page;
    ASSERT_TRUE(isGiven(stock.take(1, "audio", 1, a)));
    ASSERT_TRUE(isGiven(stock.take(1, "video", 1, v)));
    ASSERT_TRUE(isGiven(stock.take(12, "audio", 1, other)));
    ASSERT_TRUE(isGiven(stock.take(2, "audio", 2, page)));
    EXPECT_EQ(a.allocationId, 1U);
    EXPECT_EQ(v.allocationId, 2U);
    EXPECT_EQ(other.allocationId, 3U);
    EXPECT_EQ(page.allocationId, 100U);
    AllocateReply none;
    // The page stock is empty now, but standard id 4 is still there. The take fails all the same,
    // so a page request does not fall back on the standard stock.
    EXPECT_EQ(stock.take(3, "audio", 2, none), AllocateResult::NoAllocation);
    EXPECT_EQ(stock.release(0, 1, 0), RelayStock::ReleaseOutcome::NotHere);
    EXPECT_EQ(stock.release(1, 3, 0), RelayStock::ReleaseOutcome::NotHere) << "id of another call";
    // Kind 9 is neither of the two stocks, so the entry is refused.
    EXPECT_FALSE(stock.addToStock(7, {1, 2, 9}));
}

// The mark is compared with the stock before the take, and being exactly at it still counts as
// enough. With 201 ids the takes see 201, 200 and 199, and only the third reports StockLow.
TEST(RelayStockShares, stockUnderItsMarkSaysSo)
{
    RelayStock stock;
    fill(stock, RelayStock::kStandardKind, 1, RelayStock::kStandardMark + 1);
    AllocateReply out;
    EXPECT_EQ(stock.take(1, "audio", 1, out), AllocateResult::Ok);   // 201 before the take
    EXPECT_EQ(stock.take(2, "audio", 1, out), AllocateResult::Ok);   // 200
    EXPECT_EQ(stock.take(3, "audio", 1, out), AllocateResult::StockLow);
}

TEST(RelayStockReleases, leaveInBatchesOrAfterASecond)
{
    RelayStock stock;
    fill(stock, RelayStock::kStandardKind, 1, 300);
    AllocateReply out;
    ASSERT_TRUE(isGiven(stock.take(1, "audio", 1, out)));
    // The release at 10'000 starts the one-second wait: 10'999 is 999 ms later and yields nothing,
    // 11'000 yields the id. Taking the batch also empties the queue, so the call at 50'000 gets
    // nothing.
    ASSERT_EQ(stock.release(1, out.allocationId, 10'000), RelayStock::ReleaseOutcome::Released);
    EXPECT_TRUE(stock.takeReleaseBatch(10'999).empty());
    EXPECT_EQ(stock.takeReleaseBatch(11'000), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(stock.takeReleaseBatch(50'000).empty());

    // Each round uses a new call number, so each take opens an allocation of its own and each
    // release is a last one. Releases and batch share the time 60'000, which leaves the count as
    // the sole reason to send.
    for (std::int64_t call = 2; call < 2 + static_cast<std::int64_t>(RelayStock::kReleaseBatch); ++call) {
        ASSERT_TRUE(isGiven(stock.take(call, "audio", 1, out)));
        ASSERT_EQ(stock.release(call, out.allocationId, 60'000), RelayStock::ReleaseOutcome::Released);
    }
    EXPECT_EQ(stock.takeReleaseBatch(60'000).size(), RelayStock::kReleaseBatch) << "a full batch goes at once";
}

struct Pacing {
    const char* name;
    std::size_t standard;
    std::size_t page;
    // Handed inverted to onAllocateDone: true stands for a reply that added no allocations.
    bool lastBroughtNothing;
    // Milliseconds between the two nextAllocate calls, counted from the first request and not from
    // its reply.
    std::uint64_t sinceLastMs;
    bool sends;
};

// Lets GoogleTest print the row's name in a failure instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const Pacing& p) { return out << p.name; }

class RelayStockPacing : public testing::TestWithParam<Pacing> {};

TEST_P(RelayStockPacing, decidesWhetherAllocateGoes)
{
    const auto& p = GetParam();
    RelayStock stock;
    fill(stock, RelayStock::kStandardKind, 1, p.standard);
    // Page ids start at 100'000 so that they cannot collide with the standard ids, which begin at
    // 1.
    fill(stock, RelayStock::kPageKind, 100'000, p.page);
    const std::uint64_t start = 1'000'000;
    // The first request must go unless both stocks are above their marks (200 and 20). The `||`
    // part lets the row with 201 and 21 through, where no request is expected at all.
    ASSERT_TRUE(stock.nextAllocate(start).has_value() || (p.standard > 200 && p.page > 20));
    // Ends the request in flight; without it the next call would be refused for that reason and
    // the table would not test the pacing. The stock is not topped up here, so the second decision
    // sees the same sizes as the first.
    stock.onAllocateDone(!p.lastBroughtNothing);
    EXPECT_EQ(stock.nextAllocate(start + p.sinceLastMs).has_value(), p.sends);
}

// Below a mark, a request follows at once if the last one brought something; one low stock is
// enough, as 300 standard with 5 page ids shows. Exactly at the marks, or after a reply that
// brought nothing, 5000 ms must pass: 4999 is too early. This keeps an exhausted relay from being
// asked in a tight loop.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayStockPacing,
    testing::Values(Pacing{"lowStockGoesAgainAtOnce", 50, 30, false, 10, true},
                    Pacing{"lowPageStockGoesAgainAtOnce", 300, 5, false, 10, true},
                    Pacing{"atTheMarkWaitsTheGap", 200, 20, false, 10, false},
                    Pacing{"atTheMarkAfterTheGap", 200, 20, false, 5000, true},
                    Pacing{"fullStocksNeverAsk", 201, 21, false, 60'000, false},
                    Pacing{"emptyReplyWaitsTheGap", 0, 0, true, 4999, false},
                    Pacing{"emptyReplyAfterTheGap", 0, 0, true, 5000, true}));

TEST(RelayStockPacing, aFailedRequestStillEndsItsFlight)
{
    RelayStock stock;
    ASSERT_TRUE(stock.nextAllocate(1000).has_value());
    EXPECT_TRUE(stock.allocateInFlight());
    EXPECT_FALSE(stock.nextAllocate(100'000).has_value()) << "one request at a time";
    stock.onAllocateDone(false);
    EXPECT_FALSE(stock.allocateInFlight());
    // 6000 is 5000 ms after the request at 1000. The refused attempt at 100'000 must not have
    // moved that start, or this call would still be held back.
    EXPECT_TRUE(stock.nextAllocate(6000).has_value());
}

TEST(RelayStockRestart, resetForgetsEverythingAndNamesTheCalls)
{
    RelayStock stock;
    fill(stock, RelayStock::kStandardKind, 1, 5);
    AllocateReply out;
    ASSERT_TRUE(isGiven(stock.take(21, "audio", 1, out)));
    ASSERT_TRUE(isGiven(stock.take(22, "audio", 1, out)));
    ASSERT_TRUE(isGiven(stock.take(23, "audio", 1, out)));
    ASSERT_EQ(stock.release(23, out.allocationId, 0), RelayStock::ReleaseOutcome::Released);
    // Call 23 has already let go, so it is not named, and its queued release is dropped with the
    // rest. The list is sorted before comparing so that the test does not depend on the order of
    // reset().
    auto calls = stock.reset();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::int64_t>{21, 22}));
    EXPECT_EQ(stock.inUseCount(), 0U);
    EXPECT_EQ(stock.stockSize(1), 0U);
    EXPECT_EQ(stock.pendingReleases(), 0U);
}

TEST(RelayStockRestart, deadAllocationsEndTheirCallsWithoutRelease)
{
    RelayStock stock;
    fill(stock, RelayStock::kStandardKind, 1, 5);
    AllocateReply a, b;
    ASSERT_TRUE(isGiven(stock.take(31, "audio", 1, a)));
    ASSERT_TRUE(isGiven(stock.take(32, "audio", 1, b)));
    // 999 is in nobody's use and is passed over. The relay has itself reported the id as gone, so
    // nothing is queued for release, and the late release by call 31 finds nothing.
    EXPECT_EQ(stock.removeDead({a.allocationId, 999}), std::vector<std::int64_t>{31});
    EXPECT_EQ(stock.inUseCount(), 1U);
    EXPECT_EQ(stock.pendingReleases(), 0U);
    EXPECT_EQ(stock.release(31, a.allocationId, 0), RelayStock::ReleaseOutcome::NotHere);
}

// A relay that hands out an id still in use (one restarted unseen, say) must not make
// one call's release end another's allocation, and its report of the id ends both.
TEST(RelayStockRestart, anIdHandedOutTwiceStaysApartPerCall)
{
    RelayStock stock;
    fill(stock, RelayStock::kStandardKind, 7, 1);
    AllocateReply a, b, c;
    ASSERT_TRUE(isGiven(stock.take(41, "audio", 1, a)));
    // Id 7 goes into stock again while call 41 still holds it. Entries in use are therefore looked
    // up by call number and id together; the id alone would be ambiguous.
    fill(stock, RelayStock::kStandardKind, 7, 1);
    ASSERT_TRUE(isGiven(stock.take(42, "audio", 1, b)));
    ASSERT_EQ(b.allocationId, a.allocationId);
    ASSERT_NE(stock.findInUse(42, 7), nullptr);
    EXPECT_EQ(stock.findInUse(42, 7)->callNumber, 42);
    EXPECT_EQ(stock.findInUse(43, 7), nullptr);

    EXPECT_EQ(stock.release(42, 7, 0), RelayStock::ReleaseOutcome::Released);
    EXPECT_TRUE(stock.hasAllocation(41, "audio"));
    EXPECT_EQ(stock.findInUse(42, 7), nullptr);
    EXPECT_EQ(stock.findInUse(41, 7)->callNumber, 41);

    fill(stock, RelayStock::kStandardKind, 7, 1);
    ASSERT_TRUE(isGiven(stock.take(43, "audio", 1, c)));
    // Calls 41 and 43 both hold id 7 at this point, while 42 has released it, so the report ends
    // exactly those two.
    auto ended = stock.removeDead({7});
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::int64_t>{41, 43}));
    EXPECT_EQ(stock.inUseCount(), 0U);
    EXPECT_EQ(stock.release(41, 7, 0), RelayStock::ReleaseOutcome::NotHere);
}

} // namespace
} // namespace VantPBX
