// The Redis mirror of the registrations when Redis does not take a write, against the test
// run's Redis reached through a proxy that can hold the mirror's writes.
#include "pbx/registrar/InMemoryRegistrationDb.hpp"
#include "pbx/registrar/RegInfoSync.hpp"

#include "common/redis/testing/HoldingProxy.hpp"
#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "sip/util/Clock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace VantPBX {
namespace {

using namespace std::chrono_literals;

/// Shared with the stop cases (one binary); the addresses are unique per case.
constexpr int kRedisDb = 10;

TEST(RegInfoSyncFailedWrite, anUnregisterWrittenWhileRedisWasAwayStillRemovesTheKey)
{
    // The test command starts Redis: without it this fails rather than skips.
    const auto endpoint = vt::test::redisEndpoint(kRedisDb);
    ASSERT_TRUE(endpoint.has_value()) << "VT_REDIS_PORT not set: no Redis to test against";
    vt::test::HoldingProxy proxy(endpoint->port);
    rediscpp::Endpoint viaProxy = *endpoint;
    viaProxy.port = proxy.port();
    viaProxy.commandTimeout = 300ms;   // a held write fails soon
    Vantrel::DBSettings settings;
    settings.hostAddress = endpoint->host;
    Vantrel::Cache direct;
    ASSERT_EQ(direct.init(settings, *endpoint), 0);
    Vantrel::Cache mirrored;
    ASSERT_EQ(mirrored.init(settings, viaProxy), 0);

    sip::SteadyClock clock;
    sip::RegistrationStore store(clock);
    InMemoryRegistrationDb db(store);
    const std::string aor = "sip:" + vt::test::uniqueName("u") + "@t1.test";
    sip::ContactInstanceRecord record;
    ASSERT_TRUE(sip::NameAddr::parse("<sip:101@192.0.2.1:5062>", record.contact));
    record.callId = aor;
    record.lastUpdated = clock.now();
    record.regExpires = clock.now() + std::chrono::seconds(3600);
    const auto inRedis = [&] {
        Vantrel::RegInfo info;
        return direct.getRegInfo(aor, record.contact.toString(), info) == 0;
    };

    RegInfoSync sync(mirrored, db, nullptr);
    sync.start();
    (void)store.updateContact(aor, record);
    store.notify(aor);
    ASSERT_TRUE(sync.waitIdle(5s));
    ASSERT_TRUE(inRedis());

    // The un-REGISTER's write never reaches Redis: the mirror's connection times out.
    proxy.holdFrom("EVAL");
    store.removeContact(aor, record);
    store.notify(aor);
    ASSERT_TRUE(proxy.waitUntilHolding());
    // Past the time-out the failed connection is closed and what it held is dropped with it.
    std::this_thread::sleep_for(2s);
    proxy.release();
    ASSERT_TRUE(inRedis());

    // Redis is reachable again and nothing else changed: the key still goes, so a restart
    // does not bring the binding back.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return !inRedis(); }, 10s));
    sync.stop();
    EXPECT_FALSE(inRedis());
    if (inRedis()) {
        Vantrel::RegInfo gone;
        gone.aor = aor;
        gone.contact = record.contact.toString();
        gone.expires = 1;
        (void)direct.setRegInfos({gone});
    }
    direct.close();
    mirrored.close();
}

} // namespace
} // namespace VantPBX
