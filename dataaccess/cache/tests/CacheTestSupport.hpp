#pragma once

#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/redis/testing/SilentServer.hpp"
#include "dataaccess/cache/Cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Vantrel::test {

/// The cache tests keep to their own database, away from other suites.
constexpr int kCacheTestDatabase = 9;

/// A store on the test script's Redis, a raw connection for looking at what
/// it wrote, and a tenant name of its own; skips without a Redis server.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto endpoint = vt::test::redisEndpoint(kCacheTestDatabase);
        if (!endpoint)
            GTEST_SKIP() << "VT_REDIS_PORT not set";
        mEndpoint = *endpoint;
        DBSettings settings;
        settings.hostAddress = mEndpoint.host;
        ASSERT_EQ(mCache.init(settings, mEndpoint), 0);
        mRaw = std::make_unique<rediscpp::Connection>(mEndpoint);
        mTenant = vt::test::uniqueName("tenant");
        mPrefix = Cache::tenantKeyPrefix(mTenant);
    }

    void TearDown() override
    {
        if (mRaw)
            (void)mCache.purgeTenant(mTenant);
        mCache.close();
    }

    rediscpp::Reply raw(rediscpp::Command command) { return mRaw->execute(command); }

    long long hashLength(const std::string& key) { return raw(rediscpp::Command("HLEN").arg(key)).integer(); }
    bool exists(const std::string& key) { return raw(rediscpp::Command("EXISTS").arg(key)).integer() == 1; }
    std::string field(const std::string& key, const std::string& name)
    {
        return raw(rediscpp::Command("HGET").arg(key).arg(name)).str();
    }
    void dropField(const std::string& key, const std::string& name)
    {
        ASSERT_EQ(raw(rediscpp::Command("HDEL").arg(key).arg(name)).integer(), 1) << key << " field " << name;
    }

    rediscpp::Endpoint mEndpoint;
    Cache mCache;
    std::unique_ptr<rediscpp::Connection> mRaw;
    std::string mTenant;
    std::string mPrefix;
};

} // namespace Vantrel::test
