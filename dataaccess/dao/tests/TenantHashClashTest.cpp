// Tenant names that hash alike: every per-tenant cache key starts with the name's hash, so a
// second such tenant would be served the first one's cached records. Its creation is refused.

#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "dataaccess/records/testing/ClashingTenantNames.hpp"

#include <latch>
#include <thread>
#include <utility>
#include <vector>

namespace Vantrel::test {
namespace {

using NamePair = std::pair<std::string, std::string>;

// Builds names with one hash and counts what the database holds for a name, so the tests can check
// a refusal in the stored rows and not only in the returned code.
class DaoTenantHashClash : public DaoTest {
protected:
    // Hands the names already in the tenant table to the generator together with the wanted number
    // of pairs. The transaction ends on return, which frees sDirect: pqxx allows one transaction
    // object per connection at a time.
    [[nodiscard]] std::vector<NamePair> pairs(std::size_t count)
    {
        std::vector<std::string> stored;
        pqxx::nontransaction tx(*sDirect);
        for (const auto& row : tx.exec("SELECT name FROM tenant"))
            stored.push_back(row[0].as<std::string>());
        return clashingTenantNames(mTenant + "-", count, stored);
    }

    // Adds up the name's rows in four tables, so 0 proves that none of them holds a row for it.
    [[nodiscard]] long long rowsOf(const std::string& name)
    {
        const std::string q = sDirect->quote(name);
        return sqlCount("SELECT (SELECT count(*) FROM tenant WHERE name = " + q +
                        ") + (SELECT count(*) FROM tenant_option WHERE name = " + q +
                        ") + (SELECT count(*) FROM dn_ext WHERE tenant_id = " + q +
                        ") + (SELECT count(*) FROM extgrp WHERE tenant_id = " + q + ")");
    }
};

TEST_F(DaoTenantHashClash, secondNameOfAHashIsRefusedAndTheFirstTenantKeepsItsRecords)
{
    const auto [first, second] = pairs(1).front();
    // The precondition of the whole test: with different prefixes, a refusal below would say
    // nothing about hashes.
    ASSERT_EQ(Cache::tenantKeyPrefix(first), Cache::tenantKeyPrefix(second));
    ASSERT_EQ(mDao->createTenant(tenantNamed(first)), DaoResult::Ok);
    ExtensionRecord e;
    e.number = "101";
    e.password = "First-Tenant-Sip-Pw";
    ASSERT_EQ(mDao->createExtension(first, e), DaoResult::Ok);
    ExtensionRecord read;
    // Read before the second creation is tried, so that a cached record stands under the prefix
    // both names share.
    ASSERT_EQ(mDao->getExtension(first, "101", read), DaoResult::Ok);
    ASSERT_TRUE(cached(Cache::tenantKeyPrefix(first) + "ext@101"));
    const long long firstRows = rowsOf(first);

    // The code for a repeated name is taken from a real attempt, so the next check compares two
    // refusals without fixing which code they give.
    const DaoResult sameName = mDao->createTenant(tenantNamed(first));
    ASSERT_NE(sameName, DaoResult::Ok);
    EXPECT_EQ(mDao->createTenant(tenantNamed(second)), sameName) << "refused as a name that exists is";

    EXPECT_EQ(rowsOf(second), 0) << "nothing of the refused tenant is stored";
    TenantInfo t;
    EXPECT_NE(mDao->getTenant(second, t), DaoResult::Ok);
    EXPECT_EQ(rowsOf(first), firstRows);
    ASSERT_EQ(mDao->getTenant(first, t), DaoResult::Ok);
    EXPECT_EQ(t.name, first);
    ExtensionRecord again;
    ASSERT_EQ(mDao->getExtension(first, "101", again), DaoResult::Ok);
    EXPECT_EQ(again.password, e.password);
    EXPECT_TRUE(cached(Cache::tenantKeyPrefix(first) + "ext@101"));
}

// Both creates check and insert under the same table lock: never both pass.
TEST_F(DaoTenantHashClash, clashingCreatesThatArriveTogetherLeaveOneTenant)
{
    // Each pair gets its own latch and results, since a std::latch cannot be used again once it
    // has reached zero.
    for (const auto& [one, two] : pairs(4)) {
        std::latch start(2);
        DaoResult results[2] = {DaoResult::Ok, DaoResult::Ok};
        // The thread keeps its own copy of the name. The latch and results are captured by
        // reference, which holds because join() comes before they go out of scope.
        std::thread other([&, name = two] {
            start.arrive_and_wait();
            results[1] = mDao->createTenant(tenantNamed(name));
        });
        // The second of the two arrivals brings the count from 2 to 0 and releases both threads at
        // once.
        start.arrive_and_wait();
        results[0] = mDao->createTenant(tenantNamed(one));
        // Must come before results[1] is read: the join orders the other thread's write before the
        // checks.
        other.join();

        // The comparisons add up as 0 or 1 each: 2 would mean both creations passed, 0 that both
        // were refused.
        EXPECT_EQ((results[0] == DaoResult::Ok) + (results[1] == DaoResult::Ok), 1) << one << " and " << two;
        EXPECT_EQ(sqlCount("SELECT count(*) FROM tenant WHERE name IN (" + sDirect->quote(one) + ", " +
                           sDirect->quote(two) + ")"),
                  1);
    }
}

} // namespace
} // namespace Vantrel::test
