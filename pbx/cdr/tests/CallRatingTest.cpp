/*
 * Checks how talk time is turned into billing units and how a RateTable turns numbers, direction
 * and units into a prefix, rate, cost and final direction. Both parts run from tables of cases,
 * and each pricing case gets a freshly filled rate table. A separate test covers replacing and
 * removing entries.
 */
#include "pbx/cdr/CallRating.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

struct Units {
    std::uint64_t talk;
    std::int32_t unit;
    std::uint64_t units;
};

// Shows a failing case as talk time and unit, for example "61s/60".
std::ostream& operator<<(std::ostream& out, const Units& u) { return out << u.talk << "s/" << u.unit; }

class BillingUnits : public testing::TestWithParam<Units> {};

TEST_P(BillingUnits, roundUpAndNoTalkNoCost) { EXPECT_EQ(billingUnits(GetParam().talk, GetParam().unit), GetParam().units); }

// Started units count in full: 61 s at 60 s per unit gives 2. A unit of zero or less gives 0
// units. The last row guards against overflow: adding unit - 1 to the largest 64-bit value before
// dividing would wrap to 0, while the right result is 9223372036854775808.
INSTANTIATE_TEST_SUITE_P(Table, BillingUnits,
                         testing::Values(Units{0, 60, 0}, Units{1, 60, 1}, Units{59, 60, 1}, Units{60, 60, 1},
                                         Units{61, 60, 2}, Units{120, 60, 2}, Units{121, 60, 3}, Units{7, 1, 7},
                                         Units{30, 0, 0}, Units{30, -60, 0},
                                         Units{18446744073709551615ULL, 2, 9223372036854775808ULL}));

struct Rating {
    const char* name;
    const char* inbound;
    const char* outbound;
    const char* direction;
    std::uint64_t talk;
    std::int32_t unit;
    // Both prefixes joined by "+" when each side has a price, empty when nothing was rated.
    const char* prefix;
    double rate;
    double cost;
    const char* finalDirection;
};

std::ostream& operator<<(std::ostream& out, const Rating& r) { return out << r.name; }

class CallRating : public testing::TestWithParam<Rating> {
protected:
    void SetUp() override
    {
        // After prefix and name come the inbound rate and then the outbound rate.
        mRates.put({"1", "north america", 0.5, 1.0});
        mRates.put({"44", "uk", 0.25, 2.0});
        // Overlaps with "44", so a London number shows whether the longest prefix wins.
        mRates.put({"4420", "london", 0.1, 3.0});
        mRates.put({"49", "free inbound", 0.0, 1.5});
    }
    RateTable mRates;
};

TEST_P(CallRating, pricesTheCall)
{
    const auto& r = GetParam();
    const auto rated = mRates.rate(r.inbound, r.outbound, r.direction, r.talk, r.unit);
    EXPECT_EQ(rated.callPrefix, r.prefix);
    EXPECT_DOUBLE_EQ(rated.rate, r.rate);
    EXPECT_DOUBLE_EQ(rated.cost, r.cost);
    EXPECT_EQ(rated.direction, r.finalDirection);
}

// Cost is units times rate. In "bothSides" 125 s make 3 units, and 0.5 inbound plus 3.0 outbound
// give 3.5, so the cost is 10.5. A free inbound side drops out of a joined prefix but keeps its
// prefix when it stands alone. Without talk time the prefix and rate stay and only the cost is 0;
// without a time unit all three are empty or 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CallRating,
    testing::Values(
        Rating{"internalCostsNothing", "", "", "internal", 300, 60, "", 0, 0, "internal"},
        Rating{"outboundLongestPrefix", "", "442079460000", "outbound", 61, 60, "4420", 3.0, 6.0, "outbound"},
        Rating{"outboundShorterPrefix", "", "447700900000", "OUTBOUND", 60, 60, "44", 2.0, 2.0, "OUTBOUND"},
        Rating{"outboundNoTalkNoCost", "", "447700900000", "outbound", 0, 60, "44", 2.0, 0, "outbound"},
        Rating{"outboundUnknownPrefix", "", "3312345", "outbound", 100, 60, "", 0, 0, "outbound"},
        Rating{"outboundNoTimeUnit", "", "447700900000", "outbound", 100, 0, "", 0, 0, "outbound"},
        Rating{"inbound", "15551234", "", "inbound", 90, 30, "1", 0.5, 1.5, "inbound"},
        Rating{"inboundZeroRateKeepsPrefix", "4930123", "", "inbound", 90, 30, "49", 0, 0, "inbound"},
        Rating{"bothSides", "15551234", "442079460000", "inbound", 125, 60, "1+4420", 3.5, 10.5, "inbound2outbound"},
        Rating{"bothSidesFreeInbound", "4930123", "15551234", "outbound", 30, 60, "1", 1.0, 1.0, "inbound2outbound"},
        Rating{"inboundNumberWithOutboundDirection", "15551234", "", "outbound", 90, 30, "", 0, 0, "outbound"}));

TEST(RateTableEdits, replaceAndRemove)
{
    RateTable rates;
    rates.put({"44", "uk", 0.25, 2.0});
    // The same prefix again replaces the entry, so the size stays 1 and one 60 s unit costs the
    // new 4.0.
    rates.put({"44", "uk", 0.25, 4.0});
    EXPECT_EQ(rates.size(), 1U);
    EXPECT_DOUBLE_EQ(rates.rate("", "4477", "outbound", 60, 60).cost, 4.0);
    rates.remove("44");
    EXPECT_TRUE(rates.empty());
    RateTable::Match m;
    EXPECT_FALSE(rates.lookup("4477", "4477", "inbound2outbound", m));
}

} // namespace
} // namespace VantPBX
