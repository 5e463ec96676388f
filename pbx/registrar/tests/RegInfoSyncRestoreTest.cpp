// The restore of the Redis mirror at start, against the test run's Redis.
#include "pbx/registrar/InMemoryRegistrationDb.hpp"
#include "pbx/registrar/RegInfoSync.hpp"
#include "pbx/registrar/tests/MirrorBindings.hpp"

#include "common/redis/testing/RedisTestEnv.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "pbx/stats/StatsCache.hpp"
#include "sip/util/Clock.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <cctype>

namespace VantPBX {
namespace {

/// Shared with the other mirror cases (one binary); the addresses are unique per case.
constexpr int kRedisDb = 10;

TEST(RegInfoSyncRestore, aRestoredExtensionCountsAsOnline)
{
    // The test command starts Redis: without it this fails rather than skips.
    const auto endpoint = vt::test::redisEndpoint(kRedisDb);
    ASSERT_TRUE(endpoint.has_value()) << "VT_REDIS_PORT not set: no Redis to test against";
    Vantrel::DBSettings settings;
    settings.hostAddress = endpoint->host;
    Vantrel::Cache cache;
    ASSERT_EQ(cache.init(settings, *endpoint), 0);
    // Stored as the store's key texts are: the host in lower case.
    std::string domain = vt::test::uniqueName("d") + ".test";
    for (char& c : domain)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string aor = "sip:101@" + domain;
    const std::int64_t unixNow =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Vantrel::RegInfo cached;
    cached.aor = aor;
    cached.contact = "<sip:101@192.0.2.1:5062>";
    cached.expires = static_cast<std::uint64_t>(unixNow + 600);
    ASSERT_EQ(cache.setRegInfos({cached}), 0);

    // A PBX starting: the store and the statistics are empty until the restore.
    sip::SteadyClock clock;
    sip::RegistrationStore store(clock);
    InMemoryRegistrationDb db(store);
    StatsCache stats;
    {
        RegInfoSync sync(cache, db, &stats);
        EXPECT_GE(sync.loadFromCache(), 1U);
    }
    EXPECT_TRUE(db.isRegisteredOnAnyPort(sip::Uri::fromString(aor)));
    // Its user agent is not kept in Redis.
    EXPECT_EQ(stats.getNumberState(sip::Uri::fromString(aor)), "Unknown");
    EXPECT_EQ(stats.countOnlineExtensions(domain), 1U);

    cached.expires = 1;   // the key goes
    (void)cache.setRegInfos({cached});
    cache.close();
}

// An outbound binding (RFC 5626) written by the mirror comes back after a restart with its
// reg-id and reached only over its flow, as the REGISTER left it.
TEST(RegInfoSyncRestore, anOutboundBindingComesBackWithItsRegIdAndFlow)
{
    using namespace std::chrono_literals;
    const auto endpoint = vt::test::redisEndpoint(kRedisDb);
    ASSERT_TRUE(endpoint.has_value()) << "VT_REDIS_PORT not set: no Redis to test against";
    test::MirrorBindings phones(*endpoint);
    auto phone = phones.make("<sip:102@192.0.2.1:5062;transport=tcp>;+sip.instance=\"<urn:uuid:1>\";reg-id=1");
    phone.record.instance = "<urn:uuid:1>";
    phone.record.regId = 1;
    phone.record.outbound = true;
    phone.record.receivedFrom.address = boost::asio::ip::make_address("192.0.2.1");
    phone.record.receivedFrom.port = 40000;
    phone.record.receivedFrom.transport = sip::TransportType::Tcp;
    phone.record.receivedFrom.connectionId = 7;
    {
        RegInfoSync writer(phones.direct(), phones.db(), nullptr);
        writer.start();
        phones.registerBinding(phone);
        ASSERT_TRUE(writer.waitIdle(5s));
        writer.stop();
    }
    ASSERT_TRUE(phones.inRedis(phone));

    sip::SteadyClock clock;
    sip::RegistrationStore store(clock);
    InMemoryRegistrationDb db(store);
    {
        RegInfoSync sync(phones.direct(), db, nullptr);
        EXPECT_GE(sync.loadFromCache(), 1U);
    }
    const sip::ContactList restored = store.getContacts(phone.aor);
    ASSERT_EQ(restored.size(), 1U);
    EXPECT_EQ(restored.front().instance, "<urn:uuid:1>");
    EXPECT_EQ(restored.front().regId, 1U);
    EXPECT_TRUE(restored.front().outbound);
    EXPECT_TRUE(restored.front().reachedOverFlow());
    EXPECT_TRUE(restored.front().receivedFrom.sameAddress(phone.record.receivedFrom));
}

} // namespace
} // namespace VantPBX
