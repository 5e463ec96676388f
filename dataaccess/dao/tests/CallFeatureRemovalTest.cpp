// Call features are removed by their own routes only: a deletion names the kind
// of number it removes, so a ring-group removal never takes an extension, and the
// usage counter moves only when a row went. Members read through the cache.

#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>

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

} // namespace
} // namespace Vantrel::test
