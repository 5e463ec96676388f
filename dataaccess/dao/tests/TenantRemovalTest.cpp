// Tenant removal and the whole voicemail part: database rows and cached keys change
// together, and a failed step leaves the stored tenant as it was.

#include "dataaccess/dao/tests/DaoFixture.hpp"

namespace Vantrel::test {
namespace {

// Prepares a tenant whose record, domain and extension "101" are stored and cached, so that each
// test can tell a stale cache key from a leftover row.
class DaoTenantRemoval : public DaoTest {
protected:
    /// Fills the cache with the tenant, its domain entry and one extension.
    void cacheTenant()
    {
        // The domain is stored through the persistence layer first, because the look-up by domain
        // further down needs it.
        ASSERT_EQ(db().updateTenantDomain(mTenant, domain()), PersistenceResult::Ok);
        ExtensionRecord e;
        e.number = "101";
        ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok);
        ExtensionRecord read;
        ASSERT_EQ(mDao->getExtension(mTenant, "101", read), DaoResult::Ok);
        TenantInfo t;
        ASSERT_EQ(mDao->getTenantByDomain(domain(), t), DaoResult::Ok);
        // Both keys must be there now, or a later check that they are gone would pass without
        // proving anything.
        ASSERT_TRUE(cached(tenantKey("tenant", "")));
        ASSERT_TRUE(cached(tenantKey("ext@", "101")));
    }

    // Derived from the tenant's name, so tenant "t1" gets "t1.example.test" and every call gives
    // the same text.
    [[nodiscard]] std::string domain() const { return mTenant + ".example.test"; }

    // Counts the number's directory rows of whatever kind, so it finds a voicemail number as well
    // as an extension.
    [[nodiscard]] long long numbers(const std::string& number)
    {
        return sqlCount("SELECT count(*) FROM dn_ext WHERE tenant_id = " + sDirect->quote(mTenant) +
                        " AND ext_id = " + sDirect->quote(number));
    }
};

TEST_F(DaoTenantRemoval, destroyRemovesRowsCachedKeysAndTheDomainEntry)
{
    cacheTenant();
    ASSERT_EQ(mDao->destroyTenant(mTenant), DaoResult::Ok);

    TenantInfo t;
    // Asks the persistence layer directly: a cached record can neither hide a removed row nor
    // stand in for it.
    EXPECT_NE(db().retrieveTenant(mTenant, t), PersistenceResult::Ok);
    EXPECT_EQ(sqlCount("SELECT count(*) FROM dn_ext WHERE tenant_id = " + sDirect->quote(mTenant)), 0);
    EXPECT_FALSE(cached(tenantKey("tenant", "")));
    EXPECT_FALSE(cached(tenantKey("ext@", "101")));
    // Comes after the key checks, so it shows that the read finds the tenant neither in the cache
    // nor in the database.
    EXPECT_EQ(mDao->getTenant(mTenant, t), DaoResult::ReadFailed);
    EXPECT_EQ(mDao->getTenantByDomain(domain(), t), DaoResult::ReadFailed) << "no domain entry is left behind";
}

TEST_F(DaoTenantRemoval, failedDatabaseRemovalKeepsTheTenant)
{
    cacheTenant();
    {
        // The inner block limits the outage to the removal, as the reads after it need the
        // database again.
        DatabaseClosed closed(*this);
        EXPECT_EQ(mDao->destroyTenant(mTenant), DaoResult::ReadFailed);
    }
    TenantInfo t;
    EXPECT_EQ(mDao->getTenant(mTenant, t), DaoResult::Ok) << "read again from the database";
    EXPECT_EQ(t.domain, domain());
}

TEST_F(DaoTenantRemoval, wholeVoicemailPartIsWrittenAndTheNumberMoves)
{
    cacheTenant();
    TenantInfo t;
    ASSERT_EQ(mDao->getTenant(mTenant, t), DaoResult::Ok);
    // The checks on the old number below count on this starting value.
    ASSERT_EQ(t.voicemail.vm_ext_id, "8000");
    // Starts from the stored settings, so members not set here keep their values and the whole
    // part can be compared afterwards.
    TenantVoicemailSettings next = t.voicemail;
    next.vm_ext_id = "8100";
    // Negated instead of set, so it differs from the stored value whichever that is.
    next.vm_enabled = !next.vm_enabled;
    next.vm_password = "c3IindSxJLIigt8=";
    next.vm_min_valid_duration = 4;
    next.vm_max_retain_duration = 30;
    next.vm_quota = 2048;
    ASSERT_EQ(mDao->updateTenantVoiceMailNumber(mTenant, next), DaoResult::Ok);

    // Has to be checked before the next getTenant, which may put the new record under the same
    // key.
    EXPECT_FALSE(cached(tenantKey("tenant", ""))) << "the old record must not be served";
    TenantInfo again;
    ASSERT_EQ(mDao->getTenant(mTenant, again), DaoResult::Ok);
    EXPECT_EQ(again.voicemail, next);
    EXPECT_EQ(again.first_name, t.first_name) << "nothing but the voicemail part changes";
    // A move, not a copy: the old number's row is gone and the new number has exactly one.
    EXPECT_EQ(numbers("8000"), 0);
    EXPECT_EQ(numbers("8100"), 1);
    // The query selects the row's kind and not a count, so this checks that the moved number has
    // the expected ext_type.
    EXPECT_EQ(sqlCount("SELECT ext_type FROM dn_ext WHERE tenant_id = " + sDirect->quote(mTenant) +
                       " AND ext_id = '8100'"),
              3);
}

TEST_F(DaoTenantRemoval, voicemailNumberTakenByAnExtensionChangesNothing)
{
    cacheTenant();
    TenantInfo t;
    ASSERT_EQ(mDao->getTenant(mTenant, t), DaoResult::Ok);
    TenantVoicemailSettings next = t.voicemail;
    // cacheTenant() has already stored "101" as an extension, so the directory cannot take it as
    // the voicemail number too.
    next.vm_ext_id = "101";
    // A second change beside the clashing number: if the parts were saved one by one, this one
    // could remain.
    next.vm_max_retain_duration = 99;
    EXPECT_EQ(mDao->updateTenantVoiceMailNumber(mTenant, next), DaoResult::ReadFailed);
    TenantInfo again;
    ASSERT_EQ(mDao->getTenant(mTenant, again), DaoResult::Ok);
    EXPECT_EQ(again.voicemail, t.voicemail) << "one transaction: the retention stays too";
    // The old number must still be in the directory, so a removal made before the clash may not
    // last.
    EXPECT_EQ(numbers("8000"), 1);
}

TEST_F(DaoTenantRemoval, voicemailPartOfAnUnknownTenantIsRefused)
{
    // An update that matches no row is no error to PostgreSQL, so the missing tenant has to be
    // noticed and reported as a failure.
    EXPECT_EQ(mDao->updateTenantVoiceMailNumber("nobody", TenantVoicemailSettings{}), DaoResult::ReadFailed);
}

} // namespace
} // namespace Vantrel::test
