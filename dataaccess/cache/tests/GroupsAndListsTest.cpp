#include "common/redis/testing/HoldingProxy.hpp"
#include "dataaccess/cache/tests/CacheTestSupport.hpp"
#include "dataaccess/cache/tests/SampleRecords.hpp"

#include <algorithm>

namespace Vantrel::test {
namespace {

struct GreetingCase {
    const char* name;
    std::string active;
    std::string joined;
    std::vector<std::pair<std::string, bool>> expected;
};

std::ostream& operator<<(std::ostream& os, const GreetingCase& c) { return os << c.name; }

class GreetingListTest : public CacheTest, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(GreetingListTest, listsTheActiveGreetingFirst)
{
    ExtensionRecord extension = sampleExtension("1001");
    extension.voicemail.currentGreeting = GetParam().active;
    extension.voicemail.greetings = GetParam().joined;
    ASSERT_EQ(mCache.setExtension(mTenant, extension), 0);

    std::vector<GreetingEntry> list{{"kept", false}}; // the list is appended to
    ASSERT_EQ(mCache.getExtensionGreetings(mTenant, "1001", list), 0);
    ASSERT_EQ(list.size(), GetParam().expected.size() + 1);
    EXPECT_EQ(list[0].name, "kept");
    for (std::size_t i = 0; i < GetParam().expected.size(); ++i) {
        EXPECT_EQ(list[i + 1].name, GetParam().expected[i].first) << "entry " << i;
        EXPECT_EQ(list[i + 1].current, GetParam().expected[i].second) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Greetings, GreetingListTest,
    ::testing::Values(
        GreetingCase{"activeAmongOthers", "b.wav", "a.wav;b.wav", {{"b.wav", true}, {"a.wav", false}}},
        GreetingCase{"none", "", "", {{"", true}}},
        GreetingCase{"activeWithEmptyList", "x.wav", "", {{"x.wav", true}, {"", false}}},
        GreetingCase{"activeRepeatedIsSkipped", "a", "a;b;a;b", {{"a", true}, {"b", false}, {"b", false}}},
        GreetingCase{"trailingSeparator", "a", "a;b;", {{"a", true}, {"b", false}, {"", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

class GroupsTest : public CacheTest {};

TEST_F(GroupsTest, greetingsOfAHashWithoutTheListAreAMiss)
{
    ASSERT_EQ(mCache.setExtension(mTenant, sampleExtension("1001")), 0);
    dropField(mPrefix + "ext@1001", "40");
    std::vector<GreetingEntry> list;
    EXPECT_EQ(mCache.getExtensionGreetings(mTenant, "1001", list), 301);
    EXPECT_TRUE(list.empty());
}

TEST_F(GroupsTest, memberSetsAddReadAndDrop)
{
    using AddFn = int (Cache::*)(const std::string&, const std::string&, const std::vector<std::string>&);
    using GetFn = int (Cache::*)(const std::string&, const std::string&, std::vector<std::string>&);
    using DropFn = int (Cache::*)(const std::string&, const std::string&);
    struct Family {
        const char* key;
        AddFn add;
        GetFn get;
        DropFn drop;
    };
    for (const Family& family :
         {Family{"extgrp_ext@", &Cache::addExtensionGroupMembers, &Cache::getExtensionGroupMembers,
                 &Cache::removeExtensionGroupMembers},
          Family{"ringgrp_ext@", &Cache::addRingGroupMembers, &Cache::getRingGroupMembers,
                 &Cache::removeRingGroupMembers}}) {
        SCOPED_TRACE(family.key);
        std::vector<std::string> members{"stale", "entries", "here", "too", "many"};
        EXPECT_EQ((mCache.*family.get)(mTenant, "5", members), 301);
        EXPECT_EQ(members.size(), 5u);

        EXPECT_EQ((mCache.*family.add)(mTenant, "5", {"101", "102"}), 0);
        EXPECT_EQ((mCache.*family.add)(mTenant, "5", {"101", "102"}), 301); // nothing new
        EXPECT_EQ((mCache.*family.add)(mTenant, "5", {"101", "103"}), 0);
        EXPECT_EQ((mCache.*family.add)(mTenant, "5", {}), 301);
        EXPECT_TRUE(exists(mPrefix + family.key + "5"));

        ASSERT_EQ((mCache.*family.get)(mTenant, "5", members), 0);
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, (std::vector<std::string>{"101", "102", "103"}));

        EXPECT_EQ((mCache.*family.drop)(mTenant, "5"), 0);
        EXPECT_EQ((mCache.*family.get)(mTenant, "5", members), 301);
        EXPECT_EQ((mCache.*family.drop)(mTenant, "5"), 0);
    }
}

TEST_F(GroupsTest, removingANumberAlsoDropsItsCredentials)
{
    using RemoveFn = int (Cache::*)(const std::string&, const std::string&);
    struct Kind {
        const char* key;
        RemoveFn remove;
    };
    for (const Kind& kind : {Kind{"ext@", &Cache::removeExtension}, Kind{"ringgrp@", &Cache::removeRingGroup},
                             Kind{"cq@", &Cache::removeCallQueue}, Kind{"confroom@", &Cache::removeConfRoom},
                             Kind{"ivr@", &Cache::removeIvr}}) {
        SCOPED_TRACE(kind.key);
        ASSERT_TRUE(raw(rediscpp::Command("HSET").arg(mPrefix + kind.key + "42").arg("0").arg("x")).isInteger());
        ASSERT_TRUE(raw(rediscpp::Command("HSET").arg(mPrefix + "extauth@42").arg("0").arg("x")).isInteger());
        ASSERT_TRUE(raw(rediscpp::Command("SADD").arg(mPrefix + "ringgrp_ext@42").arg("1001")).isInteger());
        EXPECT_EQ((mCache.*kind.remove)(mTenant, "42"), 0);
        EXPECT_FALSE(exists(mPrefix + kind.key + "42"));
        EXPECT_FALSE(exists(mPrefix + "extauth@42"));
        EXPECT_TRUE(exists(mPrefix + "ringgrp_ext@42")); // a member set has its own remove
        EXPECT_EQ((mCache.*kind.remove)(mTenant, "42"), 0); // nothing cached any more
    }
}

TEST_F(GroupsTest, callRecordTargetsAreReadUpToTheStoredCount)
{
    const CdrDetailRecord call = sampleCdr("call-7", 3);
    ASSERT_EQ(mCache.setCdr(mTenant, call), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hashLength(mPrefix + "cdr_target@call-7@" + std::to_string(i)), 9);
    (void)raw(rediscpp::Command("DEL").arg(mPrefix + "cdr_target@call-7@1"));

    CdrDetailRecord read;
    ASSERT_EQ(mCache.getCdr(mTenant, "call-7", read), 0);
    ASSERT_EQ(read.targets.size(), 3u);
    EXPECT_EQ(read.targets[0].destination, "100");
    EXPECT_EQ(read.targets[1].destination, "");
    EXPECT_EQ(read.targets[1].addTime, 0);
    EXPECT_EQ(read.targets[2].destination, "102");
    EXPECT_EQ(read.targets[2].addTime, 1700000003);

    // A later write with fewer targets bounds the read, whatever hashes remain.
    ASSERT_EQ(mCache.setCdr(mTenant, sampleCdr("call-7", 1)), 0);
    ASSERT_EQ(mCache.getCdr(mTenant, "call-7", read), 0);
    EXPECT_EQ(read.targets.size(), 1u);

    CdrDetailRecord row;
    row.trunkName = "as passed";
    ASSERT_EQ(mCache.getCdrSummary(mTenant, "call-7", row), 0);
    EXPECT_EQ(row.callId, "call-7");
    EXPECT_EQ(row.trunkName, "as passed");
    EXPECT_DOUBLE_EQ(row.cost, 0.125);
}

TEST_F(GroupsTest, aDamagedTargetCountIsAMiss)
{
    ASSERT_EQ(mCache.setCdr(mTenant, sampleCdr("call-8", 0)), 0);
    ASSERT_TRUE(raw(rediscpp::Command("HSET").arg(mPrefix + "cdr_detail@call-8").arg("20").arg("4294967295")).isInteger());
    CdrDetailRecord read;
    read.caller = "untouched";
    EXPECT_EQ(mCache.getCdr(mTenant, "call-8", read), 301);
    EXPECT_EQ(read.caller, "untouched");
}

TEST_F(GroupsTest, removingAllTariffsKeepsOtherKeys)
{
    EXPECT_EQ(mCache.removeAllTariffs(mTenant), 0); // nothing cached yet
    const std::string other = mTenant + "-other";
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(mCache.setTariff(mTenant, TariffRecord{"00" + std::to_string(i), "r", 0.1, 0.2}), 0);
    ASSERT_EQ(mCache.setTariff(other, TariffRecord{"0044", "r", 0.1, 0.2}), 0);
    ASSERT_EQ(mCache.setBlacklist(mTenant, BlacklistRecord{"666", ""}), 0);

    EXPECT_EQ(mCache.removeAllTariffs(mTenant), 0);
    TariffRecord rate;
    EXPECT_EQ(mCache.getTariff(mTenant, "003", rate), 301);
    EXPECT_EQ(mCache.getTariffSummary(other, "0044", rate), 0);
    BlacklistRecord entry{"x", "untouched"};
    ASSERT_EQ(mCache.getBlacklist(mTenant, "666", entry), 0);
    EXPECT_EQ(entry.number, "666");
    EXPECT_EQ(entry.description, ""); // an empty description is still an entry
    ASSERT_EQ(mCache.setBlacklist(mTenant, BlacklistRecord{"666", "spam"}), 0);
    ASSERT_EQ(mCache.getBlacklist(mTenant, "666", entry), 0);
    EXPECT_EQ(entry.description, "spam");
    EXPECT_EQ(mCache.removeBlacklist(mTenant, "666"), 0);
    EXPECT_EQ(mCache.getBlacklist(mTenant, "666", entry), 301);
    EXPECT_EQ(mCache.purgeTenant(other), 0);
}

// A key walk that fails (here its SCAN gets no answer within the time limit) must fail the
// removal: answered as done, it would leave the keys it never reached in the cache.
TEST_F(GroupsTest, aRemovalWhoseKeyWalkFailsIsAFailureAndKeepsTheIndex)
{
    using Removal = int (Cache::*)(const std::string&);
    for (const Removal removal : {&Cache::removeAllTariffs, &Cache::purgeTenant}) {
        ASSERT_EQ(mCache.setTenant(sampleTenant(mTenant)), 0);
        ASSERT_EQ(mCache.setTariff(mTenant, TariffRecord{"0049", "r", 0.1, 0.2}), 0);

        vt::test::HoldingProxy proxy(mEndpoint.port);
        rediscpp::Endpoint slow = mEndpoint;
        slow.port = proxy.port();
        slow.commandTimeout = std::chrono::milliseconds(300);
        Cache stalled;
        ASSERT_EQ(stalled.init(DBSettings{}, slow), 0);
        proxy.holdFrom("SCAN");
        EXPECT_EQ((stalled.*removal)(mTenant), 301);

        TariffRecord rate;
        EXPECT_EQ(mCache.getTariff(mTenant, "0049", rate), 0);
        TenantInfo tenant;
        EXPECT_EQ(mCache.getTenantByDomain(sampleTenant(mTenant).domain, tenant), 0);
        EXPECT_EQ(tenant.name, mTenant);
        proxy.release();
        stalled.close();
        ASSERT_EQ((mCache.*removal)(mTenant), 0);
    }
}

} // namespace
} // namespace Vantrel::test
