// The Redis mirror of the registrations when the store's notices of one AOR reach it out of
// order, against the test run's Redis.
#include "pbx/registrar/RegInfoSync.hpp"
#include "pbx/registrar/tests/MirrorBindings.hpp"

#include <gtest/gtest.h>

namespace VantPBX {
namespace {

using namespace std::chrono_literals;

/// Shared with the other mirror cases (one binary); the addresses are unique per case.
constexpr int kRedisDb = 10;

TEST(RegInfoSyncOrder, aNoticeOverTakenByALaterChangeDoesNotUndoIt)
{
    // The test command starts Redis: without it this fails rather than skips.
    const auto endpoint = vt::test::redisEndpoint(kRedisDb);
    ASSERT_TRUE(endpoint.has_value()) << "VT_REDIS_PORT not set: no Redis to test against";
    test::MirrorBindings phones(*endpoint);
    auto phone = phones.make("<sip:301@192.0.2.1:5062>");
    RegInfoSync sync(phones.direct(), phones.db(), nullptr);
    sync.start();

    // The purge read the AOR's bindings as none (the old one lapsed); before its notice
    // arrives, the phone registers again and the REGISTER's notice comes first.
    phones.registerBinding(phone);
    ASSERT_TRUE(sync.waitIdle(5s));
    ASSERT_TRUE(phones.inRedis(phone));
    sync.onAorModified(phone.aor, {});
    ASSERT_TRUE(sync.waitIdle(5s));
    EXPECT_TRUE(phones.inRedis(phone)) << "the late notice removed the fresh binding";

    // The other way round the last change stands as well.
    phones.unregisterBinding(phone);
    sync.onAorModified(phone.aor, {phone.record});
    ASSERT_TRUE(sync.waitIdle(5s));
    EXPECT_FALSE(phones.inRedis(phone)) << "the late notice brought the removed binding back";
    sync.stop();
}

} // namespace
} // namespace VantPBX
