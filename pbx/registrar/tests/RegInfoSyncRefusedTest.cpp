// The Redis mirror of the registrations when Redis refuses one record for good (its key
// holds a value of another type), against the test run's Redis.
#include "pbx/registrar/RegInfoSync.hpp"
#include "pbx/registrar/tests/MirrorBindings.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

namespace VantPBX {
namespace {

using namespace std::chrono_literals;

/// Shared with the other mirror cases (one binary); the addresses are unique per case.
constexpr int kRedisDb = 10;
/// Past the last try of a refused record.
constexpr auto kGiveUpLimit = 40s;

/// What sits under the key of the refused binding, put there by someone else.
struct Occupant {
    const char* name;
    std::vector<std::string> put;    // the command, the key's name going after its first word
    std::vector<std::string> read;   // a read of that type
    const char* readBack;            // what it answers while the value is there
};

std::ostream& operator<<(std::ostream& os, const Occupant& o)
{
    return os << o.name;
}

class RegInfoSyncRefused : public ::testing::TestWithParam<Occupant> {};

TEST_P(RegInfoSyncRefused, theOthersOfTheRoundTripLandAndTheRefusedRecordIsGivenUpUntilItsAddressChanges)
{
    // The test command starts Redis: without it this fails rather than skips.
    const auto endpoint = vt::test::redisEndpoint(kRedisDb);
    ASSERT_TRUE(endpoint.has_value()) << "VT_REDIS_PORT not set: no Redis to test against";
    const Occupant& occupant = GetParam();
    test::MirrorBindings phones(*endpoint);
    // One AOR refused whole, one with a refused and a good binding, one good.
    auto refused = phones.make("<sip:101@192.0.2.1:5062>");
    auto mixedRefused = phones.make("<sip:102@192.0.2.2:5062>");
    auto mixedGood = phones.make("<sip:102@192.0.2.3:5062>", mixedRefused.aor);
    auto good = phones.make("<sip:103@192.0.2.4:5062>");
    for (const auto* binding : {&refused, &mixedRefused}) {
        (void)phones.onKey(*binding, occupant.put);
        ASSERT_EQ(phones.onKey(*binding, occupant.read), occupant.readBack);
    }

    // Changed before the writer runs, so that all of them share its first round trip.
    RegInfoSync sync(phones.direct(), phones.db(), nullptr);
    for (auto* binding : {&refused, &mixedRefused, &mixedGood, &good})
        phones.registerBinding(*binding);
    sync.start();

    ASSERT_TRUE(sync.waitIdle(kGiveUpLimit)) << "the refused records are still tried";
    EXPECT_TRUE(phones.inRedis(good));
    EXPECT_TRUE(phones.inRedis(mixedGood));
    // Someone else's keys are left as they were.
    EXPECT_EQ(phones.onKey(refused, occupant.read), occupant.readBack);
    EXPECT_EQ(phones.onKey(mixedRefused, occupant.read), occupant.readBack);
    const auto given = sync.stats();
    EXPECT_EQ(given.givenUp, 2u);
    EXPECT_GT(given.refused, given.givenUp) << "each was tried more than once";
    // Given up, they load Redis no more.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(sync.stats().refused, given.refused);

    // The good bindings were noted as held: an un-REGISTER removes the key.
    phones.unregisterBinding(good);
    ASSERT_TRUE(sync.waitIdle(5s));
    EXPECT_FALSE(phones.inRedis(good));

    // The key is free again and the phone refreshes: its binding is written afresh.
    (void)phones.onKey(refused, {"DEL"});
    phones.registerBinding(refused);
    ASSERT_TRUE(sync.waitIdle(5s));
    EXPECT_TRUE(phones.inRedis(refused));
    EXPECT_EQ(sync.stats().givenUp, 2u);
    sync.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Occupants, RegInfoSyncRefused,
    ::testing::Values(Occupant{"aString", {"SET", "not a binding"}, {"GET"}, "not a binding"},
                      Occupant{"aList", {"RPUSH", "not", "a binding"}, {"LLEN"}, "2"}),
    [](const ::testing::TestParamInfo<Occupant>& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
