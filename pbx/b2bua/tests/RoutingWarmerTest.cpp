#include "pbx/b2bua/RoutingWarmer.hpp"

#include "common/util/testing/ManualClock.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/util/Clock.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

// This program's Redis database index; its keys are under each test's own tenant.
int Vantrel::test::DaoTest::sRedisDatabase = 10;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;

/// The routing warmer against the test command's PostgreSQL and Redis: a tenant with
/// extension 101 in a group.
class RoutingWarmerFixture : public Vantrel::test::DaoTest {
protected:
    void SetUp() override
    {
        // The servers come from the test command: without them this is a failure.
        ASSERT_TRUE(vt::testing::PgServer::fromEnvironment() && vt::test::redisEndpoint())
            << "VT_PG_PORT and VT_REDIS_PORT must be set (scripts/test.sh)";
        DaoTest::SetUp();
        ASSERT_FALSE(IsSkipped() || HasFatalFailure());
        ASSERT_EQ(mCache.init(dbSettings(), mRedis), 0);
        for (const char* number : {"101"}) {
            Vantrel::ExtensionRecord record;
            record.number = number;
            record.enabled = true;
            ASSERT_EQ(mDao->createExtension(mTenant, record), Vantrel::DaoResult::Ok) << number;
        }
        // Every extension is in a group at least; a warm reads the groups too.
        const Vantrel::ExtensionGroupRecord group{"G-1", "staff", "", true, true, false};
        ASSERT_EQ(mDao->createExtensionGroup(mTenant, group), Vantrel::DaoResult::Ok);
        ASSERT_EQ(mDao->addExtensionGroupMembers(mTenant, "G-1", {"101"}), Vantrel::DaoResult::Ok);
    }

    void TearDown() override
    {
        mWarmer.reset();
        DaoTest::TearDown();
    }

    void startWarmer(RoutingWarmer::OthersWaiting othersWaiting = {})
    {
        mWarmer = std::make_unique<RoutingWarmer>(
            mStore, mCache, db(),
            [this, domain = mDomain, tenant = mTenant](const std::string& asked) -> std::optional<std::string> {
                if (asked == kMarkerDomain)
                    ++mMarkersSeen;
                if (asked == domain)
                    return tenant;
                return std::nullopt;
            },
            std::move(othersWaiting), mClock);
    }

    [[nodiscard]] std::string aor(const std::string& number) const { return "sip:" + number + "@" + mDomain; }

    void bind(const std::string& number, const std::string& host)
    {
        sip::ContactInstanceRecord record;
        ASSERT_TRUE(sip::NameAddr::parse("<sip:" + number + "@" + host + ":5062>", record.contact));
        record.lastUpdated = sip::SteadyClock::instance().now();
        record.regExpires = record.lastUpdated + 1h;
        record.callId = number + "@" + host;
        (void)mStore.updateContact(aor(number), record);
        mStore.notify(aor(number));   // as the registrar does after a REGISTER's changes
    }

    void unbind(const std::string& number)
    {
        mStore.removeAor(aor(number));
        mStore.notify(aor(number));
    }

    /// Refreshes a binding in a domain of no tenant and waits until the warmer asks for its
    /// tenant: every warm queued before it has then ended, and the marker itself counts none.
    [[nodiscard]] std::uint64_t warmsSettled()
    {
        const int seen = mMarkersSeen.load();
        sip::ContactInstanceRecord record;
        EXPECT_TRUE(sip::NameAddr::parse("<sip:150@192.0.2.150:5062>", record.contact));
        record.lastUpdated = sip::SteadyClock::instance().now();
        record.regExpires = record.lastUpdated + 1h;
        (void)mStore.updateContact(kMarker, record);
        mStore.notify(kMarker);
        EXPECT_TRUE(waitFor([&] { return mMarkersSeen.load() > seen; })) << "the marker binding was never warmed";
        return mWarmer->warmed();
    }

    static constexpr const char* kMarkerDomain = "marker.example.test";
    static constexpr const char* kMarker = "sip:150@marker.example.test";
    std::atomic<int> mMarkersSeen{0};
    // The tenant's name need not make a host name: the domain the warmer is told of is fixed.
    const std::string mDomain = "warm.example.test";
    Vantrel::Cache mCache;
    sip::RegistrationStore mStore{sip::SteadyClock::instance()};
    Vantrel::ManualClock mClock;
    std::unique_ptr<RoutingWarmer> mWarmer;
};

/// What happens to an AOR's bindings after it was (or was not) warmed, and whether that warms it.
enum class Change { Refresh, SecondPhone, BoundAnew, UnknownNumber };

struct RewarmCase {
    const char* name;
    bool warmedFirst;            ///< 101 was bound and warmed before the change
    std::chrono::milliseconds later;
    Change change;
    bool warmed;                 ///< the change read the records again
};

std::ostream& operator<<(std::ostream& out, const RewarmCase& c) { return out << c.name; }

class RoutingWarmerRewarm : public RoutingWarmerFixture, public ::testing::WithParamInterface<RewarmCase> {};

TEST_P(RoutingWarmerRewarm, WarmsAnAorOnlyWhenItsRecordsMayHaveAged)
{
    const auto& c = GetParam();
    startWarmer();
    std::uint64_t base = 0;
    if (c.warmedFirst) {
        bind("101", "192.0.2.1");
        base = warmsSettled();
        ASSERT_EQ(base, 1U) << "the first binding of 101 was not warmed";
    }
    mClock.advance(c.later);
    switch (c.change) {
    case Change::Refresh: bind("101", "192.0.2.1"); break;
    case Change::SecondPhone: bind("101", "192.0.2.2"); break;
    case Change::BoundAnew:
        unbind("101");
        bind("101", "192.0.2.1");
        break;
    case Change::UnknownNumber: {
        sip::ContactInstanceRecord record;
        ASSERT_TRUE(sip::NameAddr::parse("<sip:777@192.0.2.7:5062>", record.contact));
        record.lastUpdated = sip::SteadyClock::instance().now();
        record.regExpires = record.lastUpdated + 1h;
        (void)mStore.updateContact("sip:777@" + mDomain, record);
        mStore.notify("sip:777@" + mDomain);
        break;
    }
    }
    EXPECT_EQ(warmsSettled() - base, c.warmed ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, RoutingWarmerRewarm,
    ::testing::Values(
        RewarmCase{"freshAorWarmed", false, 0ms, Change::Refresh, true},
        RewarmCase{"refreshAfterOneSecondSkipped", true, 1s, Change::Refresh, false},
        RewarmCase{"refreshJustBeforeTenMinutesSkipped", true, RoutingWarmer::kRewarmAfter - 1ms, Change::Refresh,
                   false},
        RewarmCase{"refreshAtTenMinutesWarmed", true, RoutingWarmer::kRewarmAfter, Change::Refresh, true},
        RewarmCase{"refreshAfterTenMinutesAndOneSecondWarmed", true, RoutingWarmer::kRewarmAfter + 1s,
                   Change::Refresh, true},
        RewarmCase{"secondPhoneWithinTenMinutesSkipped", true, 1s, Change::SecondPhone, false},
        RewarmCase{"boundAnewAfterItsBindingsWentWarmed", true, 1s, Change::BoundAnew, true},
        RewarmCase{"numberOfNoExtensionNotCounted", false, 0ms, Change::UnknownNumber, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A burst of registrations larger than any queue: every AOR is still warmed. The AORs of
// a domain of no tenant cost the warmer no reads, only the question of their tenant.
TEST_F(RoutingWarmerFixture, everyAorOfABurstIsWarmedHoweverManyChangedAtOnce)
{
    constexpr int kBurst = 12000;
    startWarmer();
    for (int round = 0; round < 2; ++round)   // each AOR changes twice before the warmer looks
        for (int i = 0; i < kBurst; ++i) {
            const std::string burstAor = "sip:" + std::to_string(10000 + i) + "@" + kMarkerDomain;
            sip::ContactInstanceRecord record;
            ASSERT_TRUE(sip::NameAddr::parse("<sip:" + std::to_string(i) + "@192.0.2.9:5062>", record.contact));
            record.lastUpdated = sip::SteadyClock::instance().now();
            record.regExpires = record.lastUpdated + 1h;
            (void)mStore.updateContact(burstAor, record);
            mStore.notify(burstAor);
        }
    bind("101", "192.0.2.1");
    ASSERT_TRUE(waitFor([&] { return mWarmer->warmed() == 1; }, 60s))
        << "101, bound after the burst, was never warmed; burst AORs looked at: " << mMarkersSeen.load();
    EXPECT_GE(mMarkersSeen.load(), kBurst) << "every AOR of the burst is looked at";
}

/// How the prefetch's queue looks to the warmer while a binding waits to be warmed.
struct StepBackCase {
    const char* name;
    int busyLooks;        ///< looks that find reads queued before the queue drains; -1: it never drains
    bool timeRunsOut;     ///< the clock passes the longest step back while the warmer looks
};

std::ostream& operator<<(std::ostream& out, const StepBackCase& c) { return out << c.name; }

class RoutingWarmerStepBack : public RoutingWarmerFixture, public ::testing::WithParamInterface<StepBackCase> {};

TEST_P(RoutingWarmerStepBack, WaitsWhileOthersReadsAreQueued)
{
    const auto& c = GetParam();
    std::atomic<int> looks{0};
    std::atomic<bool> readWhileBusy{false};
    std::atomic<RoutingWarmer*> warmer{nullptr};
    startWarmer([&] {
        const int look = ++looks;
        const bool busy = c.busyLooks < 0 || look <= c.busyLooks;
        // Told others wait, the warmer must not have read anything yet.
        if (const RoutingWarmer* seen = warmer.load(); busy && seen != nullptr && seen->warmed() != 0)
            readWhileBusy = true;
        return busy;
    });
    warmer.store(mWarmer.get());
    bind("101", "192.0.2.1");
    if (c.timeRunsOut) {
        ASSERT_TRUE(waitFor([&] { return looks.load() >= 3; }));
        EXPECT_EQ(mWarmer->warmed(), 0U) << "the warmer read while the prefetch's reads were queued";
        mClock.advance(RoutingWarmer::kLongestStepBack);
    }
    ASSERT_TRUE(waitFor([&] { return mWarmer->warmed() == 1; })) << "the warm never happened";
    EXPECT_FALSE(readWhileBusy.load());
    if (c.busyLooks >= 0) {
        EXPECT_GT(looks.load(), c.busyLooks) << "the warmer read before the queue drained";
    }
}

INSTANTIATE_TEST_SUITE_P(
    PrefetchQueue, RoutingWarmerStepBack,
    ::testing::Values(StepBackCase{"idleQueueWarmsAtOnce", 0, false},
                      StepBackCase{"queuedReadsDelayTheWarmUntilTheyDrain", 5, false},
                      StepBackCase{"steadyLoadDelaysButDoesNotStopTheWarm", -1, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
