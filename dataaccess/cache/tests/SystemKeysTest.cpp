// Cases on keys every process shares ("usage@", "domain@") and on stopping
// the Redis server: they run alone (RUN_SERIAL) so nothing else sees them.

#include "common/util/testing/TestServices.hpp"
#include "dataaccess/cache/tests/CacheTestSupport.hpp"
#include "dataaccess/cache/tests/SampleRecords.hpp"

namespace Vantrel::test {
namespace {

// One step of a system counter: what field 3 of "usage@" holds before, the change, and the code
// and the field's text after it.
struct PublicCase {
    const char* name;
    const char* stored; // nullptr: counter 3 does not exist
    // Added to the stored value; a negative result is cut to zero and still counts as a success.
    std::int32_t delta;
    // 0 when the counter was changed, 301 when there was no counter to change.
    int code;
    const char* expected; // text of counter 3 afterwards, "" when absent
};

std::ostream& operator<<(std::ostream& os, const PublicCase& c) { return os << c.name; }

// Field 3 stands for all counters here, as the same call changes any of them by its number.
class PublicCounterTest : public CacheTest, public ::testing::WithParamInterface<PublicCase> {};

// The hash is deleted first, so a case without a stored value meets no hash at all, and a case
// with one meets a hash of that single field.
TEST_P(PublicCounterTest, neverGoesBelowZeroAndNeedsTheCounterToExist)
{
    (void)raw(rediscpp::Command("DEL").arg("usage@"));
    if (GetParam().stored != nullptr) {
        // HSET answers with an integer, so any other reply means the starting value was not
        // written, and the case stops before it tests the wrong state.
        ASSERT_TRUE(raw(rediscpp::Command("HSET").arg("usage@").arg("3").arg(GetParam().stored)).isInteger());
    }
    EXPECT_EQ(mCache.incrPublicUsage(3, GetParam().delta), GetParam().code);
    // Read past the cache with a raw command, so the check sees what Redis holds and not what the
    // cache reports.
    EXPECT_EQ(field("usage@", "3"), GetParam().expected);
    (void)raw(rediscpp::Command("DEL").arg("usage@"));
}

// In twoMinusFive, 2 - 5 would be -3 and is stored as 0. In missingIsNotCreated the step gives 301
// and the field must still be absent afterwards; a tenant's own counters, by contrast, start at
// zero when missing.
INSTANTIATE_TEST_SUITE_P(Deltas, PublicCounterTest,
                         ::testing::Values(PublicCase{"zeroMinusOne", "0", -1, 0, "0"},
                                           PublicCase{"twoMinusFive", "2", -5, 0, "0"},
                                           PublicCase{"onePlusOne", "1", 1, 0, "2"},
                                           PublicCase{"missingIsNotCreated", nullptr, 1, 301, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class SystemKeysTest : public CacheTest {};

// A miss, then a write of all five counters, then a read. The hash is removed at both ends because
// every tenant shares this key.
TEST_F(SystemKeysTest, publicUsageRoundTrip)
{
    (void)raw(rediscpp::Command("DEL").arg("usage@"));
    // Filled with nines so that a read which fails but still writes to its argument is noticed.
    PublicUsage read{9, 9, 9, 9, 9};
    EXPECT_EQ(mCache.getPublicUsage(read), 301);
    EXPECT_EQ(read.tenants, 9u);
    ASSERT_EQ(mCache.setPublicUsage(PublicUsage{1, 2, 3, 4, 5}), 0);
    // One field for each counter and nothing more.
    EXPECT_EQ(hashLength("usage@"), 5);
    ASSERT_EQ(mCache.getPublicUsage(read), 0);
    // The first and the last member are checked, which would show a read that is shifted by one
    // field.
    EXPECT_EQ(read.tenants, 1u);
    EXPECT_EQ(read.aclEntries, 5u);
    // The values 1 to 5 were stored in order, so a 4 in field "4" shows that the fields are
    // numbered from 1; counted from 0, that field would hold 5.
    EXPECT_EQ(field("usage@", "4"), "4");
    (void)raw(rediscpp::Command("DEL").arg("usage@"));
}

// The empty text is a valid member of the shared domain index. Two tenants without a domain would
// compete for that one member, so the case belongs with the tests that run alone.
TEST_F(SystemKeysTest, aTenantWithAnEmptyDomainIsIndexedUnderTheEmptyMember)
{
    TenantInfo tenant = sampleTenant(mTenant);
    tenant.domain.clear();
    ASSERT_EQ(mCache.setTenant(tenant), 0);
    TenantInfo found;
    ASSERT_EQ(mCache.getTenantByDomain("", found), 0);
    EXPECT_EQ(found.name, mTenant);
    // Removing the tenant must take its index member away too, which the lookup on the next line
    // proves.
    EXPECT_EQ(mCache.removeTenant(mTenant), 0);
    EXPECT_EQ(mCache.getTenantByDomain("", found), 301);
}

// While the server is down, reads and writes must return 301, leave the caller's record alone and
// raise nothing. When it is back, the same cache object must work again without being rebuilt.
TEST_F(SystemKeysTest, redisStoppedGivesMissesAndWorksAgainWhenBack)
{
    const ExtensionRecord extension = sampleExtension("1001");
    ASSERT_EQ(mCache.setExtension(mTenant, extension), 0); // leaves an idle connection in the pool

    TestServiceStopped outage("redis");
    ASSERT_TRUE(outage.stopped()) << "the test command's service script (VT_TESTSVC) stops Redis";
    ExtensionRecord read;
    // The mark that shows, after the loop, that no failed read touched the record.
    read.number = "untouched";
    for (int i = 0; i < 3; ++i) { // the stale idle connection first, then refused connects
        // A read, a plain write and a counter step are each tried in every round, so each kind of
        // call meets the outage.
        EXPECT_EQ(mCache.getExtension(mTenant, "1001", read), 301);
        EXPECT_EQ(mCache.setExtension(mTenant, extension), 301);
        EXPECT_EQ(mCache.incrPrivateUsage(mTenant, 1, 1), 301);
    }
    EXPECT_EQ(read.number, "untouched");

    ASSERT_TRUE(outage.restart());
    // The fixture's own connection was open when the server stopped and cannot be used again, so
    // it is replaced. mCache is left as it is, because its recovery is what is being tested.
    mRaw = std::make_unique<rediscpp::Connection>(mEndpoint);
    // Written again before it is read, so the test does not depend on Redis keeping its data over
    // the restart.
    EXPECT_EQ(mCache.setExtension(mTenant, extension), 0);
    ASSERT_EQ(mCache.getExtension(mTenant, "1001", read), 0);
    EXPECT_EQ(read.number, "1001");
}

} // namespace
} // namespace Vantrel::test
