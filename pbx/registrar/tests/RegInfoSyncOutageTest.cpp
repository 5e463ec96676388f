// The Redis mirror of the registrations while the test run's Redis is stopped and started
// again (so never alongside other tests). The mirror reaches Redis through a proxy that can
// hold its writes, to place a refused record in the first round trip after the start.
#include "pbx/registrar/RegInfoSync.hpp"
#include "pbx/registrar/tests/MirrorBindings.hpp"

#include "common/redis/testing/HoldingProxy.hpp"
#include "common/util/testing/TestServices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace VantPBX {
namespace {

using namespace std::chrono_literals;

constexpr int kRedisDb = 10;

/// Leaves Redis running and the proxy passing everything at the end of the case, whatever
/// failed on the way (before the mirror's stop, which would wait for held writes).
struct Undo {
    vt::test::HoldingProxy& proxy;
    bool redisStopped = false;

    ~Undo()
    {
        proxy.release();
        if (redisStopped) {
            EXPECT_TRUE(Vantrel::test::controlTestService("redis-start"));
        }
    }
};

TEST(RegInfoSyncOutage, everyBindingLandsOnceRedisIsBackHoweverLongItWasAwayAndOnlyARefusedOneIsGivenUp)
{
    // The test command starts Redis: without it this fails rather than skips.
    const auto endpoint = vt::test::redisEndpoint(kRedisDb);
    ASSERT_TRUE(endpoint.has_value()) << "VT_REDIS_PORT not set: no Redis to test against";
    vt::test::HoldingProxy proxy(endpoint->port);
    rediscpp::Endpoint viaProxy = *endpoint;
    viaProxy.port = proxy.port();
    viaProxy.connectTimeout = 2s;
    viaProxy.commandTimeout = 20s;   // a held round trip waits for the release
    Vantrel::DBSettings settings;
    settings.hostAddress = endpoint->host;
    Vantrel::Cache mirrored;
    ASSERT_EQ(mirrored.init(settings, viaProxy), 0);

    test::MirrorBindings phones(*endpoint);
    std::vector<test::Binding> bindings;
    for (const char* contact : {"<sip:201@192.0.2.1:5062>", "<sip:202@192.0.2.2:5062>", "<sip:203@192.0.2.3:5062>"})
        bindings.push_back(phones.make(contact));
    auto refused = phones.make("<sip:204@192.0.2.4:5062>");

    RegInfoSync sync(mirrored, phones.db(), nullptr);
    sync.start();
    Undo undo{proxy};
    ASSERT_TRUE(Vantrel::test::controlTestService("redis-stop"));
    undo.redisStopped = true;
    for (auto& binding : bindings)
        phones.registerBinding(binding);
    phones.registerBinding(refused);
    // Away for longer than a refused record is tried: a round trip that did not reach Redis
    // is no refusal.
    EXPECT_FALSE(sync.waitIdle(10s));
    EXPECT_EQ(sync.stats().refused, 0u);

    // Redis loses its keys at the stop: the refused record's key is taken only once it is
    // back, before the mirror's first round trip, which waits in the proxy meanwhile.
    proxy.holdFrom("EVAL");
    ASSERT_TRUE(Vantrel::test::controlTestService("redis-start"));
    undo.redisStopped = false;
    ASSERT_TRUE(proxy.waitUntilHolding());
    EXPECT_EQ(phones.onKey(refused, {"SET", "not a binding"}), "OK");
    proxy.release();

    ASSERT_TRUE(sync.waitIdle(40s)) << "the refused record is still tried";
    for (const auto& binding : bindings)
        EXPECT_TRUE(phones.inRedis(binding)) << binding.aor;
    EXPECT_EQ(phones.onKey(refused, {"GET"}), "not a binding");
    EXPECT_EQ(sync.stats().givenUp, 1u);
    sync.stop();
    mirrored.close();
}

} // namespace
} // namespace VantPBX
