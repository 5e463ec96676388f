/*
 * Stops the real Redis service under a connected DAO and checks what still works. Records are
 * stored first. During the outage reads must answer from the database, and changes to a tenant,
 * call report or extension must fail and leave the rows as they were, while creating a ring group
 * succeeds. When the outage object is destroyed, the same DAO must work again without another
 * `init`.
 */
#include "common/util/testing/TestServices.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"

namespace Vantrel::test {
namespace {

class DaoRedisOutage : public DaoTest {
protected:
    std::string companyInDatabase()
    {
        return sql("SELECT company_name FROM tenant WHERE name = " + sDirect->quote(mTenant));
    }
    // Counts the tenant's rows for one number. Ring group numbers land in the same table as
    // extensions, so "600" is looked up here as well.
    long long numbersInDatabase(const std::string& number)
    {
        return sqlCount("SELECT count(*) FROM dn_ext WHERE tenant_id = " + sDirect->quote(mTenant)
                        + " AND ext_id = " + sDirect->quote(number));
    }
};

TEST_F(DaoRedisOutage, readsUseTheDatabaseChangesRefuseAndAllWorksAgainAfterwards)
{
    ExtensionRecord ext;
    ext.number = "300";
    ext.profile.firstName = "Before";
    ASSERT_EQ(mDao->createExtension(mTenant, ext), DaoResult::Ok);
    CallReportRecord report;
    report.id = "r1";
    report.name = "weekly";
    report.argument = "{}";
    ASSERT_EQ(mDao->createCallReport(mTenant, report), DaoResult::Ok);
    TenantInfo tenant;
    ASSERT_EQ(mDao->getTenant(mTenant, tenant), DaoResult::Ok);
    // The fixture's raw connection is given up before Redis stops and is built anew after the
    // outage, before `cached` is called.
    mRaw.reset();

    {
        TestServiceStopped outage("redis");
        ASSERT_TRUE(outage.stopped()) << "the test command's service script (VT_TESTSVC) stops Redis";

        TenantInfo read;
        EXPECT_EQ(mDao->getTenant(mTenant, read), DaoResult::Ok);
        EXPECT_EQ(read.company_name, "Analytical Engines");
        ExtensionRecord readExt;
        EXPECT_EQ(mDao->getExtension(mTenant, "300", readExt), DaoResult::Ok);
        EXPECT_EQ(readExt.profile.firstName, "Before");
        int sort = 0;
        std::uint32_t pages = 0;
        std::vector<ExtensionSummary> list;
        EXPECT_EQ(mDao->listExtensions(mTenant, 1, 10, sort, pages, list), DaoResult::Ok);
        ASSERT_EQ(list.size(), 1U);
        EXPECT_EQ(list[0].firstName, "Before");

        TenantInfo changed = tenant;
        changed.update_profile = true;
        changed.company_name = "Not Written";
        EXPECT_EQ(mDao->updateTenant(mTenant, changed), DaoResult::ReadFailed);
        EXPECT_EQ(companyInDatabase(), "Analytical Engines");

        CallReportRecord renamed = report;
        renamed.name = "monthly";
        // A call report change is refused with CacheError, where tenant and extension changes
        // answer ReadFailed. The stored name stays "weekly".
        EXPECT_EQ(mDao->updateCallReport(mTenant, "r1", renamed), DaoResult::CacheError);
        EXPECT_EQ(sql("SELECT name FROM call_report WHERE tenant_id = " + sDirect->quote(mTenant)), "weekly");

        ExtensionRecord another;
        another.number = "301";
        EXPECT_EQ(mDao->createExtension(mTenant, another), DaoResult::ReadFailed);
        EXPECT_EQ(numbersInDatabase("301"), 0);
        EXPECT_EQ(mDao->deleteExtension(mTenant, "300"), DaoResult::ReadFailed);
        EXPECT_EQ(numbersInDatabase("300"), 1);

        RingGroupRecord group;
        group.number = "600";
        group.name = "sales";
        EXPECT_EQ(mDao->createRingGroup(mTenant, group), DaoResult::Ok) << "other creations still succeed";
        EXPECT_EQ(numbersInDatabase("600"), 1);
    }

    mRaw = std::make_unique<rediscpp::Connection>(mRedis);
    TenantInfo changed = tenant;
    changed.update_profile = true;
    changed.company_name = "Written Later";
    EXPECT_EQ(mDao->updateTenant(mTenant, changed), DaoResult::Ok);
    TenantInfo read;
    EXPECT_EQ(mDao->getTenant(mTenant, read), DaoResult::Ok);
    EXPECT_EQ(read.company_name, "Written Later");
    EXPECT_TRUE(cached(tenantKey("", "tenant")));
    ExtensionRecord another;
    another.number = "301";
    EXPECT_EQ(mDao->createExtension(mTenant, another), DaoResult::Ok);
    PrivateUsage usage;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
    // The two extensions are "300" and "301". Neither the refused creation of "301" nor the
    // refused delete of "300" may show in the counts, while the ring group made during the outage
    // has to.
    EXPECT_EQ(usage.extensions, 2U);
    EXPECT_EQ(usage.ringGroups, 1U);
}

} // namespace
} // namespace Vantrel::test
