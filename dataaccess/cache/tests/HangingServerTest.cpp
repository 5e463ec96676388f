#include "dataaccess/cache/tests/CacheTestSupport.hpp"
#include "dataaccess/cache/tests/SampleRecords.hpp"

namespace Vantrel::test {
namespace {

// A server that accepts and never answers must cost the caller one time
// limit and a miss, never a hang.
TEST(HangingServerTest, everyKindOfOperationEndsWithAMiss)
{
    vt::test::SilentServer silent;
    rediscpp::Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = silent.port();
    endpoint.commandTimeout = std::chrono::milliseconds(100);
    Cache cache;
    ASSERT_EQ(cache.init(DBSettings{}, endpoint), 0);

    TenantInfo tenant = sampleTenant("abc");
    EXPECT_EQ(cache.setTenant(tenant), 301);
    EXPECT_EQ(cache.getTenant("abc", tenant), 301);
    EXPECT_EQ(tenant.name, "abc");
    EXPECT_EQ(cache.getTenantByDomain("abc.example", tenant), 301);
    EXPECT_EQ(cache.removeExtension("abc", "1001"), 301);
    EXPECT_EQ(cache.incrPrivateUsage("abc", 1, 1), 301);
    EXPECT_EQ(cache.purgeTenant("abc"), 301);
    std::vector<std::string> members;
    EXPECT_EQ(cache.getRingGroupMembers("abc", "600", members), 301);
    EXPECT_TRUE(silent.waitForBytes(1));
}

TEST(HangingServerTest, operationsAfterCloseOrWithoutInitAreMisses)
{
    Cache never;
    PublicUsage usage;
    EXPECT_EQ(never.getPublicUsage(usage), 301);
    EXPECT_EQ(never.close(), 0);
    EXPECT_EQ(never.incrPublicUsage(1, 1), 301);
}

} // namespace
} // namespace Vantrel::test
