// The Redis mirror of the registrations at a stop, against the test run's Redis.
#include "pbx/registrar/InMemoryRegistrationDb.hpp"
#include "pbx/registrar/RegInfoSync.hpp"

#include "common/redis/testing/RedisTestEnv.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "sip/util/Clock.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

/// No other suite writes this Redis index; the addresses are unique per case as well.
constexpr int kRedisDb = 10;

/// What the phone did just before the stop, and whether its binding must be in Redis after it.
enum class LastChange { NewBinding, Unregister, Refresh };

struct StopCase {
    const char* name;
    bool boundBefore;   // the binding was written before the last change
    LastChange change;
    bool keptInRedis;
};

std::ostream& operator<<(std::ostream& os, const StopCase& c)
{
    return os << c.name;
}

class RegInfoSyncStop : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override
    {
        // The test command starts Redis: without it this fails rather than skips.
        const auto endpoint = vt::test::redisEndpoint(kRedisDb);
        ASSERT_TRUE(endpoint.has_value()) << "VT_REDIS_PORT not set: no Redis to test against";
        Vantrel::DBSettings settings;
        settings.hostAddress = endpoint->host;
        ASSERT_EQ(mCache.init(settings, *endpoint), 0);
        mAor = "sip:" + vt::test::uniqueName("u") + "@t1.test";
        ASSERT_TRUE(sip::NameAddr::parse("<sip:101@192.0.2.1:5062>", mRecord.contact));
        mRecord.callId = mAor;
    }

    void TearDown() override
    {
        Vantrel::RegInfo gone;
        gone.aor = mAor;
        gone.contact = mRecord.contact.toString();
        gone.expires = 1;
        (void)mCache.setRegInfos({gone});
        mCache.close();
    }

    void bind(std::chrono::seconds lifetime)
    {
        mRecord.lastUpdated = mClock.now();
        mRecord.regExpires = mClock.now() + lifetime;
        (void)mStore.updateContact(mAor, mRecord);
        mStore.notify(mAor);
    }

    void unbind()
    {
        mStore.removeContact(mAor, mRecord);
        mStore.notify(mAor);
    }

    /// The binding's record in Redis; false when there is none.
    bool cached(Vantrel::RegInfo& out) { return mCache.getRegInfo(mAor, mRecord.contact.toString(), out) == 0; }

    sip::SteadyClock mClock;
    sip::RegistrationStore mStore{mClock};
    InMemoryRegistrationDb mDb{mStore};
    Vantrel::Cache mCache;
    std::string mAor;
    sip::ContactInstanceRecord mRecord;
};

TEST_P(RegInfoSyncStop, redisHoldsTheLastChangeMadeJustBeforeTheStop)
{
    const StopCase& c = GetParam();
    RegInfoSync sync(mCache, mDb, nullptr);
    sync.start();
    if (c.boundBefore) {
        bind(std::chrono::seconds(60));
        ASSERT_TRUE(sync.waitIdle(std::chrono::seconds(5)));
        Vantrel::RegInfo first;
        ASSERT_TRUE(cached(first));
    }
    switch (c.change) {
    case LastChange::NewBinding:
    case LastChange::Refresh:
        bind(std::chrono::seconds(3600));
        break;
    case LastChange::Unregister:
        unbind();
        break;
    }
    sync.stop();

    Vantrel::RegInfo info;
    ASSERT_EQ(cached(info), c.keptInRedis);
    if (c.keptInRedis) {
        // The refreshed expiry, not the first one: the last write is what a restart restores.
        const auto left = static_cast<std::int64_t>(info.expires) -
                          std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        EXPECT_GT(left, 3000) << "expiry written: " << info.expires;
    }
}

INSTANTIATE_TEST_SUITE_P(
    LastChanges, RegInfoSyncStop,
    ::testing::Values(StopCase{"unregisterThenStop", true, LastChange::Unregister, false},
                      StopCase{"newBindingThenStop", false, LastChange::NewBinding, true},
                      StopCase{"refreshThenStop", true, LastChange::Refresh, true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
