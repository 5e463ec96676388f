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

TEST_F(GroupsTest, summariesReadOnlyTheirFields)
{
    // Each summary must still succeed when a field outside the list row is gone.
    ASSERT_EQ(mCache.setExtension(mTenant, sampleExtension("1001")), 0);
    dropField(mPrefix + "ext@1001", "0");
    ExtensionSummary ext;
    ASSERT_EQ(mCache.getExtensionSummary(mTenant, "1001", ext), 0);
    EXPECT_EQ(ext.number, "1001");
    EXPECT_EQ(ext.firstName, "Grace");
    EXPECT_EQ(ext.email, "grace@example.org");

    ASSERT_EQ(mCache.setExtensionGroup(mTenant, ExtensionGroupRecord{"7", "sales", "d", true, false, true}), 0);
    dropField(mPrefix + "extgrp@7", "5");
    ExtensionGroupSummary group;
    ASSERT_EQ(mCache.getExtensionGroupSummary(mTenant, "7", group), 0);
    EXPECT_EQ(group.id, "7");
    EXPECT_EQ(group.name, "sales");

    ASSERT_EQ(mCache.setRingGroup(mTenant, RingGroupRecord{"600", "support", true, 20, 3, 4, "x"}), 0);
    dropField(mPrefix + "ringgrp@600", "5");
    RingGroupSummary ring;
    ASSERT_EQ(mCache.getRingGroupSummary(mTenant, "600", ring), 0);
    EXPECT_EQ(ring.number, "600");
    EXPECT_EQ(ring.ringTime, 20);
    EXPECT_EQ(ring.ringStrategy, 3);

    CallQueueRecord queue{"700", "queue", "p", "701", "r", true, 30, 2, 3, "v", "m", true, false, "i", 0, 9, true, 15};
    ASSERT_EQ(mCache.setCallQueue(mTenant, queue), 0);
    dropField(mPrefix + "cq@700", "16");
    CallQueueSummary cq;
    ASSERT_EQ(mCache.getCallQueueSummary(mTenant, "700", cq), 0);
    EXPECT_EQ(cq.number, "700");
    EXPECT_EQ(cq.name, "queue");
    EXPECT_EQ(cq.ringStrategy, 2);

    ASSERT_EQ(mCache.setInboundRule(mTenant, InboundRuleRecord{"in", false, 2, "+1*", "1;2", 1, "1001", 3, "600"}), 0);
    dropField(mPrefix + "inrule@in", "3");
    InboundRuleSummary in;
    ASSERT_EQ(mCache.getInboundRuleSummary(mTenant, "in", in), 0);
    EXPECT_EQ(in.name, "in");
    EXPECT_FALSE(in.enabled);
    EXPECT_EQ(in.type, 2);
    EXPECT_EQ(in.numberMask, "+1*");
    EXPECT_EQ(in.officeHoursValue, "1001");
    EXPECT_EQ(in.outsideHoursValue, "600");

    ASSERT_EQ(mCache.setOutboundRule(mTenant, OutboundRuleRecord{"out", true, "00", 12, "1*", "p1", 2, "+", "p2", 0,
                                                                   "", "p3", 4, "00", "3;9"}),
              0);
    dropField(mPrefix + "outrule@out", "6");
    OutboundRuleSummary out;
    ASSERT_EQ(mCache.getOutboundRuleSummary(mTenant, "out", out), 0);
    EXPECT_EQ(out.extWildcard, "1*");
    EXPECT_EQ(out.extGroups, "3;9");
    EXPECT_EQ(out.numberPrefix, "00");
    EXPECT_EQ(out.numberLength, 12);
    EXPECT_EQ(out.routeProvider1, "p1");
    EXPECT_EQ(out.routeProvider2, "p2");
    EXPECT_EQ(out.routeProvider3, "p3");

    ASSERT_EQ(mCache.setProvider(mTenant, sampleProvider("5")), 0);
    dropField(mPrefix + "provider@5", "13");
    ProviderSummary provider;
    ASSERT_EQ(mCache.getProviderSummary(mTenant, "5", provider), 0);
    EXPECT_EQ(provider.id, "5");
    EXPECT_EQ(provider.hostName, "sip.carrier.example");
    EXPECT_EQ(provider.authId, "acct42");
    EXPECT_EQ(provider.port, 5070);
    EXPECT_FALSE(provider.requireRegister);
    EXPECT_TRUE(provider.global);

    ConferenceRoomInfo room{"800", "pw", "conf1", "10.0.0.5", "::5", 8878, "1234", "9999", 2, 40, 6, 768, 30, 3, true,
                            "de", "weekly"};
    ASSERT_EQ(mCache.setConfRoom(mTenant, room), 0);
    dropField(mPrefix + "confroom@800", "0");
    ConferenceRoomSummary roomRow;
    ASSERT_EQ(mCache.getConfRoomSummary(mTenant, "800", roomRow), 0);
    EXPECT_EQ(roomRow.number, "800");
    EXPECT_EQ(roomRow.adminPin, "9999");
    EXPECT_EQ(roomRow.roomPin, "1234");
    EXPECT_EQ(roomRow.mode, 2);
    EXPECT_EQ(roomRow.maxAttendance, 40);
    EXPECT_EQ(roomRow.serverPort, 8878);
    EXPECT_EQ(roomRow.subject, "weekly");

    ASSERT_EQ(mCache.setIvr(mTenant, IvrRecord{"900", "menu", "pw"}), 0);
    dropField(mPrefix + "ivr@900", "1");
    IvrSummary ivr;
    ASSERT_EQ(mCache.getIvrSummary(mTenant, "900", ivr), 0);
    EXPECT_EQ(ivr.number, "900");
    EXPECT_EQ(ivr.name, "menu");
    IvrRecord fullIvr;
    EXPECT_EQ(mCache.getIvr(mTenant, "900", fullIvr), 301);

    ASSERT_EQ(mCache.setCallReport(mTenant, CallReportRecord{"r1", "monthly", 3, "{}"}), 0);
    dropField(mPrefix + "call_report@r1", "3");
    CallReportSummary report;
    ASSERT_EQ(mCache.getCallReportSummary(mTenant, "r1", report), 0);
    EXPECT_EQ(report.id, "r1");
    EXPECT_EQ(report.type, 3);

    MediaServerRecord media{mTenant, 3, true, "10.0.0.8", "::8", 9001, 1500};
    ASSERT_EQ(mCache.setMediaServer(media), 0);
    dropField("mediasrc:" + mTenant, "5");
    MediaServerSummary mediaRow;
    ASSERT_EQ(mCache.getMediaServerSummary(mTenant, mediaRow), 0);
    EXPECT_EQ(mediaRow.name, mTenant);
    EXPECT_EQ(mediaRow.port, 9001u);
    EXPECT_EQ(mCache.removeMediaServer(mTenant), 0);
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

} // namespace
} // namespace Vantrel::test
