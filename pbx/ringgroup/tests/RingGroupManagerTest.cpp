#include "pbx/ringgroup/RingGroupManager.hpp"

#include <gtest/gtest.h>

namespace VantPBX {
namespace {

bool tenantT1(const std::string& name, Vantrel::TenantInfo& out)
{
    if (name == "nodomain") {
        out.name = name;
        return true;
    }
    if (name != "t1")
        return false;
    out.name = "t1";
    out.domain = "t1.test";
    return true;
}

sip::Uri group300()
{
    return sip::Uri::fromString("sip:300@T1.test");
}

struct StoreCase {
    std::string name;
    bool fromDatabase;
    std::int32_t strategy;
    std::int32_t action;
    std::int32_t expectedStrategy;
    std::int32_t expectedMode;
    std::string expectedDestination;   // aor, empty: none
    std::int32_t expectedRingTime;
    std::int32_t expectedAction;
};
std::ostream& operator<<(std::ostream& os, const StoreCase& c) { return os << c.name; }

class GroupStoreTable : public ::testing::TestWithParam<StoreCase> {};

TEST_P(GroupStoreTable, actionsAndStrategiesMapAlikeOnBothPaths)
{
    const auto& c = GetParam();
    RingGroupManager groups(nullptr, nullptr, tenantT1);
    if (c.fromDatabase) {
        Vantrel::RingGroupRecord r;
        r.number = "300";
        r.ringTime = 25;
        r.ringStrategy = static_cast<std::uint16_t>(c.strategy);
        r.destAction = static_cast<std::uint16_t>(c.action);
        r.destValue = "105";
        groups.addGroupFromRecord(false, "t1.test", r, {"201", "202"});
    } else {
        groups.addGroup(false, "t1", "300", 25, c.strategy, c.action, "105", true, {"201", "202"});
    }
    const auto g = groups.findGroup(group300());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->strategy, c.expectedStrategy);
    EXPECT_EQ(g->noAnswerMode, c.expectedMode);
    EXPECT_EQ(g->noAnswerUri.empty() ? std::string() : g->noAnswerUri.aor(), c.expectedDestination);
    EXPECT_EQ(g->ringTime, c.expectedRingTime);
    EXPECT_EQ(g->noAnswerAction, c.expectedAction);
    ASSERT_EQ(g->members.size(), 2U);
    EXPECT_EQ(g->members[1].uri.aor(), "sip:202@t1.test");
    EXPECT_EQ(g->members[1].lastCalled, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Mapping, GroupStoreTable,
    ::testing::Values(StoreCase{"requestEndCall", false, 1, 1, 1, 2, "", 25, 1},
                      StoreCase{"requestExtension", false, 2, 2, 2, 2, "sip:105@t1.test", 25, 2},
                      StoreCase{"requestReceptionist", false, 3, 4, 3, 2, "sip:105@t1.test", 25, 4},
                      StoreCase{"databaseReceptionistLikeTheRequest", true, 3, 4, 3, 2, "sip:105@t1.test", 25, 4},
                      StoreCase{"databaseVoicemail", true, 4, 5, 4, 2, "sip:105@t1.test", 25, 5},
                      StoreCase{"repeat", true, 2, 7, 2, 1, "", 25, 7},
                      StoreCase{"unknownAction", false, 2, 42, 2, 0, "", 25, 42},
                      StoreCase{"pageHasNoTimeNorAction", false, 5, 2, 5, 0, "", 0, 0},
                      StoreCase{"requestStrategyOutOfRange", false, 9, 1, 1, 2, "", 25, 1},
                      StoreCase{"databaseStrategyOutOfRange", true, 0, 1, 1, 2, "", 25, 1}));

TEST(GroupStore, replaceKeepsTheOldConfigurationForItsCallsAndRemoveNeedsTheTenant)
{
    RingGroupManager groups(nullptr, nullptr, tenantT1);
    groups.addGroup(false, "t1", "300", 20, 1, 1, "", false, {"201"});
    const auto old = groups.findGroup(group300());
    groups.addGroup(false, "t1", "300", 20, 2, 1, "", false, {"202"});
    ASSERT_NE(groups.findGroup(group300()), old);
    EXPECT_EQ(old->members[0].uri.user, "201");
    EXPECT_EQ(groups.size(), 1U);

    groups.addGroup(false, "nobody", "301", 20, 1, 1, "", false, {"201"});
    groups.addGroup(false, "nodomain", "302", 20, 1, 1, "", false, {"201"});
    EXPECT_EQ(groups.size(), 1U);
    groups.removeGroup("nobody", "300");
    EXPECT_EQ(groups.size(), 1U);
    groups.removeGroup("t1", "300");
    EXPECT_EQ(groups.findGroup(group300()), nullptr);
}

} // namespace
} // namespace VantPBX
