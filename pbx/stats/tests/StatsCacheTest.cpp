/*
 * Checks StatsCache through its public calls, with a fresh cache built in each test. The call
 * counts are table-driven: one parameterised test plays a call from start to end and compares the
 * counts per domain and per address while it lasts and after it is gone. Plain tests cover calls
 * that do not parse, the paged listing, registrations, media servers and trunks. Results do not
 * depend on the real time, since start times are passed in and the listing gets a fixed clock.
 */
#include "pbx/stats/StatsCache.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

sip::Uri uri(const std::string& text)
{
    return sip::Uri::fromString(text);
}

/// One call's life: the counters during the call and after its end.
struct CallCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* caller;
    const char* callee;
    const char* tenantDomain;   // non-empty: updateCallDirection to `directed`
    const char* directed;
    std::vector<std::pair<const char*, int>> domainsDuring;
    std::vector<std::pair<const char*, int>> addressesDuring;   // URIs asked through getProviderCallCount
};

// GoogleTest prints a case with this operator; it has to stay in the namespace of CallCase to be
// found.
std::ostream& operator<<(std::ostream& os, const CallCase& c)
{
    return os << c.name;
}

class StatsCacheCallCounts : public ::testing::TestWithParam<CallCase> {};

TEST_P(StatsCacheCallCounts, countDuringTheCallAndReturnToZeroAfter)
{
    const CallCase& c = GetParam();
    StatsCache stats;
    // Stays up to the end, so the totals read 2 and then 1, and a removal that took more than its
    // own call would show.
    stats.addCallSession("sip:900@other.test", "sip:901@other.test", 1, 100);   // an unrelated call
    stats.addCallSession(c.caller, c.callee, 7, 1000);
    if (*c.tenantDomain != '\0')
        stats.updateCallDirection(c.tenantDomain, 7, uri(c.directed));
    for (const auto& [domain, count] : c.domainsDuring)
        EXPECT_EQ(stats.getTenantCallCount(domain), count) << domain;
    for (const auto& [address, count] : c.addressesDuring)
        EXPECT_EQ(stats.getProviderCallCount(uri(address)), count) << address;
    EXPECT_EQ(stats.getTenantCallCount(""), 2);

    stats.removeCallSession(7);
    for (const auto& [domain, count] : c.domainsDuring)
        EXPECT_EQ(stats.getTenantCallCount(domain), 0) << domain;
    for (const auto& [address, count] : c.addressesDuring)
        EXPECT_EQ(stats.getProviderCallCount(uri(address)), 0) << address;
    EXPECT_EQ(stats.getTenantCallCount(""), 1);
    EXPECT_EQ(stats.getTenantCallCount("other.test"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, StatsCacheCallCounts,
    ::testing::Values(
        CallCase{"internal", "sip:101@t1.test", "sip:102@t1.test", "", "",
                 {{"t1.test", 1}}, {{"sip:101@t1.test", 1}, {"sip:102@t1.test:5070", 1}}},
        CallCase{"calleeInOtherCase", "sip:101@t1.test", "sip:101@T1.TEST", "", "",
                 {{"t1.test", 1}, {"T1.TEST", 0}}, {{"sip:101@t1.test", 1}}},
        CallCase{"directedToTrunk", "sip:101@t1.test", "sip:0301@t1.test", "t1.test", "sip:0301@gw.test",
                 {{"t1.test", 1}, {"gw.test", 1}}, {{"sip:0301@t1.test", 0}, {"sip:0301@GW.test", 1}}},
        CallCase{"ipv6Host", "sip:101@t1.test", "sip:7@[2001:DB8:0:0::1]", "", "",
                 {{"t1.test", 1}}, {{"sip:7@[2001:db8::1]", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatsCacheSessions, unparsableCallIsNotRecordedAndLaterOperationsFindNothing)
{
    StatsCache stats;
    stats.addCallSession("not a uri", "sip:102@t1.test", 1, 0);
    // Id 1 was not recorded, so neither call may create a record or push a count below zero.
    stats.setCallAnswered(1, 10);
    stats.removeCallSession(1);
    EXPECT_EQ(stats.getTenantCallCount(""), 0);
    EXPECT_EQ(stats.getTenantCallCount("t1.test"), 0);
}

TEST(StatsCacheSessions, listingPagesTheMatchesOfOneDomainWithDurations)
{
    StatsCache stats;
    stats.setNowSource([]() -> std::int64_t { return 5000; });
    // Ids 3, 6 and 9 get a caller in t1.test. Matches 2 to 3 are therefore 6 and 9, of a total of
    // 3. Call 6 lasts 5000 - 4990 = 10 seconds; call 9 is unanswered and lasts 0.
    for (std::uint64_t id = 1; id <= 10; ++id)
        stats.addCallSession(id % 3 == 0 ? "sip:1@t1.test" : "sip:1@t2.test", "sip:2@x.test", id, 100);
    stats.setCallAnswered(6, 4990);
    std::vector<CallSessionRecord> page;
    std::int32_t total = -1;
    stats.listCallSessions("T1.test", page, 2, 3, total);
    ASSERT_EQ(page.size(), 2U);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(page[0].sessionId, 6U);
    EXPECT_EQ(page[0].duration, 10);
    EXPECT_EQ(page[1].sessionId, 9U);
    EXPECT_EQ(page[1].duration, 0);

    // One element and 42 are marks: an empty domain must leave both as they were.
    std::vector<CallSessionRecord> untouched(1);
    std::int32_t unchanged = 42;
    stats.listCallSessions("", untouched, 1, 10, unchanged);
    EXPECT_EQ(untouched.size(), 1U);
    EXPECT_EQ(unchanged, 42);
}

TEST(StatsCacheRegistrations, keyedWithoutPortAndCountedByDomainInAnyCase)
{
    StatsCache stats;
    stats.addRegistration(uri("sip:101@t1.test:5070"), "baresip");
    stats.addRegistration(uri("sip:102@T1.test"), "");
    stats.addRegistration(uri("sip:201@t2.test"), "Unknown");
    EXPECT_EQ(stats.getNumberState(uri("sip:101@t1.test")), "baresip");
    EXPECT_EQ(stats.getNumberState(uri("sip:102@t1.test")), "Unknown");
    EXPECT_EQ(stats.getNumberState(uri("sip:103@t1.test")), "");
    EXPECT_EQ(stats.countOnlineExtensions("T1.TEST"), 2U);
    EXPECT_EQ(stats.countOnlineExtensions(""), 3U);
    // The same key as the first entry, which had port 5070: the user agent is replaced and the
    // count stays 3.
    stats.addRegistration(uri("sip:101@t1.test"), "refreshed");
    EXPECT_EQ(stats.countOnlineExtensions(""), 3U);
    EXPECT_EQ(stats.getNumberState(uri("sip:101@t1.test")), "refreshed");
    stats.removeRegistrations({uri("sip:101@t1.test:5060"), uri("sip:102@t1.test")});
    EXPECT_EQ(stats.countOnlineExtensions("t1.test"), 0U);
}

TEST(StatsCacheServers, mediaServersAndTrunksKeepTheirDefaults)
{
    StatsCache stats;
    EXPECT_EQ(stats.getMediaServerMaxSessions("none"), 2000);
    EXPECT_FALSE(stats.isMediaServerOnline("none"));
    // Switching an unknown server online does not create it.
    stats.setMediaServerOnline("none", true);
    EXPECT_FALSE(stats.isMediaServerOnline("none"));
    stats.setMediaServerState("BUILT_IN_SERVER", 500);
    // A maximum of 0 leaves the 500 in place; the 800 below replaces it.
    stats.updateMediaServer("BUILT_IN_SERVER", 0);
    EXPECT_EQ(stats.getMediaServerMaxSessions("BUILT_IN_SERVER"), 500);
    stats.updateMediaServer("BUILT_IN_SERVER", 800);
    stats.setMediaServerOnline("BUILT_IN_SERVER", true);
    EXPECT_EQ(stats.getMediaServerMaxSessions("BUILT_IN_SERVER"), 800);
    EXPECT_TRUE(stats.isMediaServerOnline("BUILT_IN_SERVER"));
    stats.removeMediaServer("BUILT_IN_SERVER");
    EXPECT_EQ(stats.getMediaServerMaxSessions("BUILT_IN_SERVER"), 2000);

    stats.addTrunkRegistration(uri("sip:acct@gw.test"), sip::Tuple{});
    EXPECT_TRUE(stats.isProviderRegistered(uri("sip:acct@gw.test")));
    stats.removeTrunkRegistration(uri("sip:acct@gw.test"));
    EXPECT_FALSE(stats.isProviderRegistered(uri("sip:acct@gw.test")));
}

} // namespace
} // namespace VantPBX
