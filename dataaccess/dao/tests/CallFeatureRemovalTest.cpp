// Call features are removed by their own routes only: a deletion names the kind
// of number it removes, so a ring-group removal never takes an extension, and the
// usage counter moves only when a row went. Members read through the cache.

#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>
#include <functional>

namespace Vantrel::test {
namespace {

class DaoCallFeatures : public DaoTest {
protected:
    PrivateUsage usage()
    {
        PrivateUsage out;
        EXPECT_EQ(mDao->getPrivateUsage(mTenant, out), DaoResult::Ok);
        return out;
    }
    void addExtension(const std::string& number)
    {
        ExtensionRecord e;
        e.number = number;
        ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok) << number;
    }
    void addGroup(const std::string& number, const std::vector<std::string>& members)
    {
        RingGroupRecord g;
        g.number = number;
        g.name = "G" + number;
        g.ringStrategy = 2;
        ASSERT_EQ(mDao->createRingGroup(mTenant, g), DaoResult::Ok) << number;
        ASSERT_EQ(mDao->addRingGroupMembers(mTenant, number, members), DaoResult::Ok);
    }
};

TEST_F(DaoCallFeatures, ringGroupRemovalLeavesAnExtensionAndItsCounter)
{
    addExtension("100");
    addGroup("600", {"100"});
    ASSERT_EQ(usage().ringGroups, 1U);
    bool removed = true;
    EXPECT_EQ(mDao->deleteRingGroup(mTenant, "100", removed), DaoResult::Ok);
    EXPECT_FALSE(removed);
    ExtensionRecord still;
    EXPECT_EQ(mDao->getExtension(mTenant, "100", still), DaoResult::Ok);
    EXPECT_EQ(usage().extensions, 1U);
    EXPECT_EQ(usage().ringGroups, 1U);

    EXPECT_EQ(mDao->deleteRingGroup(mTenant, "600", removed), DaoResult::Ok);
    EXPECT_TRUE(removed);
    EXPECT_EQ(usage().ringGroups, 0U);
    RingGroupRecord gone;
    EXPECT_NE(mDao->getRingGroup(mTenant, "600", gone), DaoResult::Ok);
    EXPECT_EQ(sqlCount("SELECT count(*) FROM ringgrp_2_ext WHERE tenant_id = '" + mTenant + "'"), 0)
        << "the member links go with the number";
    EXPECT_FALSE(cached(tenantKey("ringgrp@", "600")));

    EXPECT_EQ(mDao->deleteRingGroup(mTenant, "600", removed), DaoResult::Ok);
    EXPECT_FALSE(removed);
    EXPECT_EQ(usage().ringGroups, 0U);
}

TEST_F(DaoCallFeatures, anotherTenantsGroupIsNotRemoved)
{
    addExtension("100");
    addGroup("600", {"100"});
    const std::string other = mTenant + "x";
    ASSERT_EQ(mDao->createTenant(tenantNamed(other)), DaoResult::Ok);
    bool removed = true;
    EXPECT_EQ(mDao->deleteRingGroup(other, "600", removed), DaoResult::Ok);
    EXPECT_FALSE(removed);
    RingGroupRecord still;
    EXPECT_EQ(mDao->getRingGroup(mTenant, "600", still), DaoResult::Ok);
    EXPECT_EQ(usage().ringGroups, 1U);
    (void)mDao->destroyTenant(other);
}

TEST_F(DaoCallFeatures, groupAndMembersReadThroughAndFollowReplacement)
{
    for (const char* n : {"100", "101", "102"})
        addExtension(n);
    addGroup("600", {"102", "101", "999"});
    RingGroupRecord group;
    ASSERT_EQ(mDao->getRingGroup(mTenant, "600", group), DaoResult::Ok);
    EXPECT_EQ(group.name, "G600");
    EXPECT_EQ(group.ringStrategy, 2);
    EXPECT_TRUE(cached(tenantKey("ringgrp@", "600")));
    std::vector<std::string> members;
    ASSERT_EQ(mDao->getRingGroupMembers(mTenant, "600", members), DaoResult::Ok);
    EXPECT_EQ(members, (std::vector<std::string>{"101", "102"})) << "ascending, unknown numbers not linked";

    // The cached set answers with the database closed.
    {
        DatabaseClosed closed(*this);
        std::vector<std::string> again;
        ASSERT_EQ(mDao->getRingGroupMembers(mTenant, "600", again), DaoResult::Ok);
        std::sort(again.begin(), again.end());
        EXPECT_EQ(again, members);
    }

    ASSERT_EQ(mDao->setRingGroupMembers(mTenant, "600", {"101", "100"}), DaoResult::Ok);
    members.clear();
    ASSERT_EQ(mDao->getRingGroupMembers(mTenant, "600", members), DaoResult::Ok);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"100", "101"}));

    // An extension's number is no ring group.
    RingGroupRecord none;
    EXPECT_NE(mDao->getRingGroup(mTenant, "100", none), DaoResult::Ok);
}

/// A member set read once (so cached), one change, and the set a read then gives.
struct MemberChangeCase {
    const char* name;
    bool queue;   // the members of call queue 700 (its ring group 9700), else of ring group 600
    std::function<DaoResult(DAO&, const std::string& tenant, const std::string& number)> change;
    std::vector<std::string> expected;
};

std::ostream& operator<<(std::ostream& os, const MemberChangeCase& c)
{
    return os << c.name;
}

class DaoMemberChanges : public DaoCallFeatures, public ::testing::WithParamInterface<MemberChangeCase> {
protected:
    std::vector<std::string> members(const std::string& number, bool queue)
    {
        std::vector<std::string> out;
        EXPECT_EQ(queue ? mDao->getCallQueueMembers(mTenant, number, out)
                        : mDao->getRingGroupMembers(mTenant, number, out),
                  DaoResult::Ok);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_P(DaoMemberChanges, readAfterTheChangeSeesIt)
{
    const auto& c = GetParam();
    for (const char* n : {"100", "101", "102"})
        addExtension(n);
    const std::string number = c.queue ? "700" : "600";
    if (c.queue) {
        CallQueueRecord q;
        q.number = number;
        q.name = "Q700";
        q.ringGroupNumber = "9700";
        ASSERT_EQ(mDao->createCallQueue(mTenant, q), DaoResult::Ok);
        ASSERT_EQ(mDao->setCallQueueMembers(mTenant, number, {"100", "101"}), DaoResult::Ok);
    } else {
        addGroup(number, {"100", "101"});
    }
    ASSERT_EQ(members(number, c.queue), (std::vector<std::string>{"100", "101"}));
    ASSERT_TRUE(cached(tenantKey("ringgrp_ext@", number)));

    ASSERT_EQ(c.change(*mDao, mTenant, number), DaoResult::Ok);
    EXPECT_EQ(members(number, c.queue), c.expected);
}

const auto kAddMember = [](DAO& dao, const std::string& tenant, const std::string& number) {
    return dao.addRingGroupMembers(tenant, number, {"102"});
};
const auto kAddAgent = [](DAO& dao, const std::string& tenant, const std::string& number) {
    return dao.addCallQueueMembers(tenant, number, {"102"});
};
const auto kDeleteExtension101 = [](DAO& dao, const std::string& tenant, const std::string&) {
    return dao.deleteExtension(tenant, "101");
};

INSTANTIATE_TEST_SUITE_P(
    Changes, DaoMemberChanges,
    ::testing::Values(MemberChangeCase{"ringGroupMemberAdded", false, kAddMember, {"100", "101", "102"}},
                      MemberChangeCase{"queueAgentAdded", true, kAddAgent, {"100", "101", "102"}},
                      MemberChangeCase{"ringGroupMemberDeleted", false, kDeleteExtension101, {"100"}},
                      MemberChangeCase{"queueAgentDeleted", true, kDeleteExtension101, {"100"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::test
