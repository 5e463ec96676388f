/*
 * Tests how a tenant is cached and found: its record is a hash under the tenant's prefix, and the
 * shared sorted set "domain@" maps each domain to the tenant's hash as the score. A lookup by
 * domain goes from the domain to the score and from there to the record, so the tests break either
 * half and expect a miss. They also check that removing a tenant clears its record and all its
 * domains, and that a purge deletes every key of one tenant but none of another. Raw Redis
 * commands prepare and inspect the state behind the cache's back.
 */
#include "dataaccess/cache/tests/CacheTestSupport.hpp"
#include "dataaccess/cache/tests/SampleRecords.hpp"

namespace Vantrel::test {
namespace {

// Adds a direct look into the domain index to the common fixture.
class TenantIndexTest : public CacheTest {
protected:
    // The score of a domain as text. The tests below take an empty result to mean that the domain
    // is not in the index.
    std::string domainScore(const std::string& domain)
    {
        return raw(rediscpp::Command("ZSCORE").arg("domain@").arg(domain)).str();
    }
};

TEST_F(TenantIndexTest, tenantIsFoundByItsDomain)
{
    const TenantInfo tenant = sampleTenant(mTenant);
    ASSERT_EQ(mCache.setTenant(tenant), 0);
    EXPECT_TRUE(exists(mPrefix + "tenant"));
    // The score is the number that starts the tenant's key prefix, so a tenant named "abc" would
    // be stored with 1277253607. A 32-bit value fits exactly into the floating-point number Redis
    // uses for scores.
    EXPECT_EQ(domainScore(tenant.domain), std::to_string(Cache::tenantHash(mTenant)));

    TenantInfo found;
    // Only the domain is passed in; the name, the CDR and the voicemail settings checked below
    // must all come from the record that the index leads to.
    ASSERT_EQ(mCache.getTenantByDomain(tenant.domain, found), 0);
    EXPECT_EQ(found.name, mTenant);
    EXPECT_EQ(found.cdr.cdr_password, tenant.cdr.cdr_password);
    EXPECT_EQ(found.voicemail.vm_quota, tenant.voicemail.vm_quota);
}

// Adding a member that a sorted set already has reports zero new members, and a second write must
// not take that for a failure.
TEST_F(TenantIndexTest, writingTheSameTenantAgainSucceedsAndUpdatesTheHash)
{
    TenantInfo tenant = sampleTenant(mTenant);
    ASSERT_EQ(mCache.setTenant(tenant), 0);
    tenant.company_name = "Renamed Ltd";
    EXPECT_EQ(mCache.setTenant(tenant), 0);
    // Field "7" is the company name. Reading it raw shows that the stored hash has changed and not
    // just the object in the test.
    EXPECT_EQ(field(mPrefix + "tenant", "7"), "Renamed Ltd");
}

// A domain is one member of the set and so has one score: the later write replaces the earlier
// tenant's hash with its own.
TEST_F(TenantIndexTest, twoTenantsWithOneDomainLeaveItToTheLastWritten)
{
    const std::string other = mTenant + "-other";
    TenantInfo first = sampleTenant(mTenant);
    TenantInfo second = sampleTenant(other);
    // Both records stay in the cache under their own prefixes; only the shared domain has to
    // choose between them.
    second.domain = first.domain;
    ASSERT_EQ(mCache.setTenant(first), 0);
    ASSERT_EQ(mCache.setTenant(second), 0);
    EXPECT_EQ(domainScore(first.domain), std::to_string(Cache::tenantHash(other)));
    TenantInfo found;
    ASSERT_EQ(mCache.getTenantByDomain(first.domain, found), 0);
    EXPECT_EQ(found.name, other);
    // The second tenant's keys do not start with mPrefix, so the test deletes them itself.
    EXPECT_EQ(mCache.purgeTenant(other), 0);
}

// Redis may lose a tenant's record while the domain still points to it. That must look like an
// ordinary miss, so that the caller does not receive a half-filled tenant.
TEST_F(TenantIndexTest, domainPointingAtAMissingHashIsAMiss)
{
    TenantInfo tenant = sampleTenant(mTenant);
    ASSERT_EQ(mCache.setTenant(tenant), 0);
    (void)raw(rediscpp::Command("DEL").arg(mPrefix + "tenant"));
    TenantInfo found;
    // Stays in place through a failed lookup, which proves that a miss does not write to the
    // caller's object.
    found.name = "unchanged";
    EXPECT_EQ(mCache.getTenantByDomain(tenant.domain, found), 301);
    EXPECT_EQ(found.name, "unchanged");
    // The other kind of miss: this domain has no entry in the index at all.
    EXPECT_EQ(mCache.getTenantByDomain("nowhere." + tenant.domain, found), 301);
}

// The list row needs only some of the tenant's fields, while the full read needs all of them. One
// deleted field shows both.
TEST_F(TenantIndexTest, summaryReadsTheListFields)
{
    const TenantInfo tenant = sampleTenant(mTenant);
    ASSERT_EQ(mCache.setTenant(tenant), 0);
    dropField(mPrefix + "tenant", "57"); // not part of the list row
    TenantSummary row;
    ASSERT_EQ(mCache.getTenantSummary(mTenant, row), 0);
    EXPECT_EQ(row.name, mTenant);
    EXPECT_EQ(row.domain, tenant.domain);
    EXPECT_EQ(row.enabled, tenant.enabled);
    EXPECT_EQ(row.firstName, tenant.first_name);
    EXPECT_EQ(row.lastName, tenant.last_name);
    EXPECT_EQ(row.companyName, tenant.company_name);
    EXPECT_EQ(row.maxExtensions, tenant.max_extensions);
    EXPECT_EQ(row.maxConcurrentCalls, tenant.max_concurrent_calls);
    TenantInfo full;
    // The same missing field that the summary did not notice makes the full read a miss. A default
    // value must not stand in for a setting that is gone.
    EXPECT_EQ(mCache.getTenant(mTenant, full), 301);
}

/// A stored tenant hash with one field overwritten, and whether reads still find it.
struct SpoiledField {
    // Used as the test's name, so only letters, digits and underscores are allowed.
    const char* name;
    // Name of the field in the tenant hash that is overwritten after the record has been stored.
    const char* field;
    const char* value;
    // Whether the list row can still be read. It is false only when the spoiled field is one the
    // summary has to turn into a number.
    bool summaryFound;
};

std::ostream& operator<<(std::ostream& os, const SpoiledField& c) { return os << c.name; }

// Builds on TenantIndexTest and not on CacheTest, adding only the parameter.
class TenantSpoiledFieldTest : public TenantIndexTest, public ::testing::WithParamInterface<SpoiledField> {};

// Stores a good record, overwrites one field with a raw command and tries the three ways to read a
// tenant. Each has its own view of the damage, so each has its own expected code.
TEST_P(TenantSpoiledFieldTest, wholeReadsMissAndLeaveTheRecordAlone)
{
    const auto& c = GetParam();
    const TenantInfo tenant = sampleTenant(mTenant);
    ASSERT_EQ(mCache.setTenant(tenant), 0);
    (void)raw(rediscpp::Command("HSET").arg(mPrefix + "tenant").arg(c.field).arg(c.value));
    TenantInfo found;
    found.company_name = "unchanged";
    // The full read also compares the stored name with the one asked for. Two names can share a
    // 32-bit hash and so a key, and without this check one tenant would be given the other's
    // record.
    EXPECT_EQ(mCache.getTenant(mTenant, found), 301);
    EXPECT_EQ(found.company_name, "unchanged");
    // The lookup by domain knows no name to compare with, so it accepts the record with another
    // name in field "0". The two broken numbers still make it a miss. The std::string makes this a
    // comparison of the text and not of two pointers.
    EXPECT_EQ(mCache.getTenantByDomain(tenant.domain, found), c.field == std::string("0") ? 0 : 301);
    TenantSummary row;
    EXPECT_EQ(mCache.getTenantSummary(mTenant, row), c.summaryFound ? 0 : 301);
}

// "many" is in a field the list row uses, so the summary misses too. "12abc" is in one it does not
// use, so only the whole reads miss; it must be refused as a number and not read as 12.
INSTANTIATE_TEST_SUITE_P(
    Fields, TenantSpoiledFieldTest,
    ::testing::Values(SpoiledField{"nameOfAnotherTenantUnderTheSameHash", "0", "someone-else", true},
                      SpoiledField{"limitThatIsNoNumber", "33", "many", false},
                      SpoiledField{"quotaThatIsNoNumber", "44", "12abc", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A changed domain leaves the earlier one in the index, so a removal that deleted only the current
// domain would leave a member pointing to nothing.
TEST_F(TenantIndexTest, removeDropsTheHashAndEveryDomainOfTheTenant)
{
    TenantInfo tenant = sampleTenant(mTenant);
    ASSERT_EQ(mCache.setTenant(tenant), 0);
    const std::string oldDomain = tenant.domain;
    // The second write adds the new domain beside the old one. Nothing in the written record
    // mentions the old domain any more, but both members have the tenant's hash as their score.
    tenant.domain = "new." + oldDomain;
    ASSERT_EQ(mCache.setTenant(tenant), 0);
    ASSERT_EQ(domainScore(oldDomain), domainScore(tenant.domain));

    EXPECT_EQ(mCache.removeTenant(mTenant), 0);
    EXPECT_FALSE(exists(mPrefix + "tenant"));
    EXPECT_EQ(domainScore(oldDomain), "");
    EXPECT_EQ(domainScore(tenant.domain), "");
    EXPECT_EQ(mCache.removeTenant(mTenant), 0); // nothing left to delete
}

// Fills the tenant with several kinds of keys and a neighbour with one, purges the first, and then
// searches for anything left under its prefix.
TEST_F(TenantIndexTest, purgeDeletesEveryKeyOfTheTenantAndNoOther)
{
    const TenantInfo tenant = sampleTenant(mTenant);
    ASSERT_EQ(mCache.setTenant(tenant), 0);
    ASSERT_EQ(mCache.setExtension(mTenant, sampleExtension("1001")), 0);
    ASSERT_EQ(mCache.addRingGroupMembers(mTenant, "600", {"1001", "1002"}), 0);
    ASSERT_EQ(mCache.incrPrivateUsage(mTenant, 1, 1), 0);
    for (int i = 0; i < 30; ++i) // more than one SCAN batch
        ASSERT_EQ(mCache.setBlacklist(mTenant, BlacklistRecord{std::to_string(i), "x"}), 0);
    // The name begins with the purged tenant's name, but keys start with the hash of the whole
    // name, so its keys do not match the purged prefix.
    const std::string bystander = mTenant + "-bystander";
    ASSERT_EQ(mCache.setExtension(bystander, sampleExtension("1001")), 0);

    EXPECT_EQ(mCache.purgeTenant(mTenant), 0);
    std::vector<std::string> left;
    std::uint64_t cursor = 0;
    // A scan ends when the cursor is back at 0 and not when a batch is empty, because SCAN may
    // return no keys while there are more to come.
    do {
        ASSERT_EQ(mCache.scanKeys(mPrefix + "*", cursor, left), 0);
    } while (cursor != 0);
    // GoogleTest evaluates the message only when the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(left.empty()) << left.size() << " keys left, e.g. " << left.front();
    // The domain lies in the shared index and not under the tenant's prefix, so the scan above
    // could not have seen it.
    EXPECT_EQ(domainScore(tenant.domain), "");
    EXPECT_TRUE(exists(Cache::tenantKeyPrefix(bystander) + "ext@1001"));
    EXPECT_EQ(mCache.purgeTenant(bystander), 0);
}

// An empty cache is a normal state for a purge, so a tenant with no keys and no domain gives 0 and
// not an error.
TEST_F(TenantIndexTest, purgeOfATenantWithNothingCachedSucceeds)
{
    EXPECT_EQ(mCache.purgeTenant(mTenant + "-never-cached"), 0);
}

} // namespace
} // namespace Vantrel::test
