// Changes to extension groups report whether a group was there: an update or
// removal of an unknown group fails and no group counter moves. A removal or a
// member replacement finds the members it leaves without a group in its own
// transaction.

#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <atomic>
#include <functional>
#include <ostream>
#include <thread>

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

/// A change that takes 470 out of group ga.
struct LeavingCase {
    const char* name;
    std::function<DaoResult(DAO&, const std::string& tenant)> leave;
};

std::ostream& operator<<(std::ostream& os, const LeavingCase& c) { return os << c.name; }

class DaoLastGroupLeft : public DaoExtensionGroupRemoval, public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(DaoLastGroupLeft, whileAnotherRemovalTakesTheOtherGroupTheMemberEndsInTheDefaultGroup)
{
    ExtensionRecord e;
    e.number = "470";
    ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok);
    addGroup("ga");
    addGroup("gb");
    ASSERT_EQ(mDao->addExtensionGroupMembers(mTenant, "ga", {"470"}), DaoResult::Ok);
    ASSERT_EQ(mDao->addExtensionGroupMembers(mTenant, "gb", {"470"}), DaoResult::Ok);
    const auto tenant = sDirect->quote(mTenant);
    sql("DELETE FROM extgrp_2_ext WHERE tenant_id = " + tenant +
        " AND grp_id = '__DEFAULT_EXTENSION_GROUP__' AND ext_id = '470'");

    // A removal of gb under way, holding the member's number row as a removal does: to it,
    // 470 still has ga, so it links 470 nowhere.
    pqxx::connection otherConnection(sDatabase->connectionString());
    pqxx::work other(otherConnection);
    other.exec("SELECT 1 FROM dn_ext WHERE tenant_id = " + tenant + " AND ext_id = '470' FOR NO KEY UPDATE");
    other.exec("DELETE FROM extgrp WHERE tenant_id = " + tenant + " AND grp_id = 'gb'");

    std::atomic<bool> done{false};
    DaoResult changed = DaoResult::ReadFailed;
    std::thread change([&] {
        changed = GetParam().leave(*mDao, mTenant);
        done = true;
    });
    // The change of ga either waits for that row or has read its orphans without waiting.
    const auto waiting = "SELECT count(*) FROM pg_stat_activity WHERE datname = " + sDirect->quote(sDatabase->name()) +
                         " AND wait_event_type = 'Lock'";
    EXPECT_TRUE(waitFor([&] { return done || sqlCount(waiting) > 0; }));
    other.commit();
    change.join();

    EXPECT_EQ(changed, DaoResult::Ok);
    EXPECT_EQ(sql("SELECT string_agg(grp_id, ';') FROM extgrp_2_ext WHERE tenant_id = " + tenant +
                  " AND ext_id = '470'"),
              "__DEFAULT_EXTENSION_GROUP__")
        << "470 must not be left without a group";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DaoLastGroupLeft,
    ::testing::Values(
        LeavingCase{"groupRemoved", [](DAO& dao, const std::string& t) { return dao.deleteExtensionGroup(t, "ga"); }},
        LeavingCase{"membersReplaced",
                    [](DAO& dao, const std::string& t) { return dao.setExtensionGroupMembers(t, "ga", {}); }}),
    [](const auto& info) { return std::string(info.param.name); });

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
