// Changes to extension groups report whether a group was there: an update or
// removal of an unknown group fails and no group counter moves.

#include "dataaccess/dao/tests/DaoFixture.hpp"

namespace Vantrel::test {
namespace {

class DaoExtensionGroupRemoval : public DaoTest {
protected:
    std::uint32_t groups()
    {
        PrivateUsage usage;
        EXPECT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
        return usage.extGroups;
    }
    void addGroup(const std::string& id)
    {
        ExtensionGroupRecord g;
        g.id = id;
        g.name = "group " + id;
        ASSERT_EQ(db().createExtensionGroup(mTenant, g), PersistenceResult::Ok);
        ASSERT_EQ(mDao->adjustPrivateUsage(mTenant, 2, +1), DaoResult::Ok);
    }
};

TEST_F(DaoExtensionGroupRemoval, unknownGroupIsNeitherUpdatedNorRemoved)
{
    const auto before = groups();
    ExtensionGroupRecord g{"nosuch", "none", "", false, true, false};
    EXPECT_NE(mDao->updateExtensionGroup(mTenant, "nosuch", g), DaoResult::Ok);
    EXPECT_NE(mDao->deleteExtensionGroup(mTenant, "nosuch"), DaoResult::Ok);
    EXPECT_EQ(groups(), before);
}

TEST_F(DaoExtensionGroupRemoval, removalCountsOnce)
{
    addGroup("gx");
    const auto before = groups();
    EXPECT_EQ(mDao->deleteExtensionGroup(mTenant, "gx"), DaoResult::Ok);
    EXPECT_EQ(groups(), before - 1);
    EXPECT_NE(mDao->deleteExtensionGroup(mTenant, "gx"), DaoResult::Ok);
    EXPECT_EQ(groups(), before - 1);
}

TEST_F(DaoExtensionGroupRemoval, knownGroupIsUpdated)
{
    addGroup("gu");
    ExtensionGroupRecord g{"gu", "renamed", "d", true, false, true};
    EXPECT_EQ(mDao->updateExtensionGroup(mTenant, "gu", g), DaoResult::Ok);
    ExtensionGroupRecord stored;
    ASSERT_EQ(db().retrieveExtensionGroup(mTenant, "gu", stored), PersistenceResult::Ok);
    EXPECT_EQ(stored.name, "renamed");
    EXPECT_TRUE(stored.enableConsoleAccess);
}

} // namespace
} // namespace Vantrel::test
