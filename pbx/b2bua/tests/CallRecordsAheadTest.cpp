#include "pbx/b2bua/CallRecordsAhead.hpp"

#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "dataaccess/persistence/Persistence.hpp"

#include <chrono>
#include <ostream>
#include <string>

namespace VantPBX {
namespace {

using namespace std::chrono_literals;

/// A new call's records read ahead through the test command's Redis: a tenant whose
/// extensions 101 (the caller) and 102 (the callee) and whose counters are cached.
class CallRecordsAheadTest : public Vantrel::test::DaoTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vt::testing::PgServer::fromEnvironment() && vt::test::redisEndpoint())
            << "VT_PG_PORT and VT_REDIS_PORT must be set (scripts/test.sh)";
        DaoTest::SetUp();
        ASSERT_FALSE(IsSkipped() || HasFatalFailure());
        ASSERT_EQ(mCache.init(dbSettings(), mRedis), 0);
        for (const char* number : {"101", "102"}) {
            Vantrel::ExtensionRecord record;
            record.number = number;
            record.enabled = true;
            record.forwardRules.noAnswerTime = 17;
            ASSERT_EQ(mDao->createExtension(mTenant, record), Vantrel::DaoResult::Ok) << number;
        }
        // Routing's own reads fill the cache, as the first call of a number does.
        RoutingReads reads(mCache, db());
        Vantrel::ExtensionRecord extension;
        Vantrel::ExtensionAuthRecord credentials;
        Vantrel::PrivateUsage usage;
        ASSERT_EQ(reads.extension(mTenant, "102", extension), RecordRead::Found);
        ASSERT_EQ(reads.extensionAuth(mTenant, "101", credentials), RecordRead::Found);
        ASSERT_EQ(reads.privateUsage(mTenant, usage), RecordRead::Found);
        mAhead = std::make_unique<CallRecordsAhead>(mCache);
    }

    void TearDown() override
    {
        mAhead.reset();
        DaoTest::TearDown();
    }

    Vantrel::Cache mCache;
    std::unique_ptr<CallRecordsAhead> mAhead;
};

TEST_F(CallRecordsAheadTest, theCallsRecordsAreTakenOnceAsTheyAreCached)
{
    mAhead->begin("call-1@host", mTenant, "101", "102");
    const auto held = mAhead->take("call-1@host", mTenant, "101", "102", 5s);
    ASSERT_TRUE(held.has_value()) << "the read begun for the call was not taken";
    EXPECT_EQ(held->tenant, mTenant);
    EXPECT_EQ(held->callee, "102");
    ASSERT_EQ(held->calleeRead, RecordRead::Found);
    EXPECT_EQ(held->extension.number, "102");
    EXPECT_EQ(held->extension.forwardRules.noAnswerTime, 17);
    ASSERT_EQ(held->credentials.size(), 1U);
    EXPECT_EQ(held->credentials[0].first, "101");
    EXPECT_TRUE(held->usageHeld);
    EXPECT_EQ(held->usage.extensions, 2U);
    // Taken once: a second INVITE handled under the same Call-ID reads for itself.
    EXPECT_FALSE(mAhead->take("call-1@host", mTenant, "101", "102", 0us).has_value());
    EXPECT_EQ(mAhead->kept(), 0U);
    EXPECT_EQ(mAhead->taken(), 1U);
}

/// What routing asks for, against a read begun for 101 calling 102 under "call-2@host".
struct AskCase {
    const char* name;
    const char* callId;
    bool otherTenant;
    const char* caller;
    const char* callee;
};

std::ostream& operator<<(std::ostream& out, const AskCase& c) { return out << c.name; }

class CallRecordsAheadAsked : public CallRecordsAheadTest, public ::testing::WithParamInterface<AskCase> {};

// Records read for another number (an inbound rule or a dial code changed it), another
// caller or another call are never handed to routing: it would route with the wrong ones.
TEST_P(CallRecordsAheadAsked, aReadIsTakenOnlyForWhatItWasBegunFor)
{
    const auto& c = GetParam();
    mAhead->begin("call-2@host", mTenant, "101", "102");
    const std::string tenant = c.otherTenant ? mTenant + "-other" : mTenant;
    EXPECT_FALSE(mAhead->take(c.callId, tenant, c.caller, c.callee, 2s).has_value());
    EXPECT_EQ(mAhead->taken(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Mismatches, CallRecordsAheadAsked,
                         ::testing::Values(AskCase{"otherCall", "call-3@host", false, "101", "102"},
                                           AskCase{"otherTenant", "call-2@host", true, "101", "102"},
                                           AskCase{"otherCaller", "call-2@host", false, "103", "102"},
                                           AskCase{"callerNotRead", "call-2@host", false, "", "102"},
                                           AskCase{"otherCallee", "call-2@host", false, "101", "9102"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The INVITE that answers a challenge keeps the Call-ID: its own read is the one taken.
TEST_F(CallRecordsAheadTest, theLastInviteOfACallHasItsReadTaken)
{
    mAhead->begin("call-4@host", mTenant, "101", "103");
    mAhead->begin("call-4@host", mTenant, "101", "102");
    EXPECT_EQ(mAhead->kept(), 1U);
    const auto held = mAhead->take("call-4@host", mTenant, "101", "102", 5s);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->calleeRead, RecordRead::Found);
}

// Reads nobody takes (INVITEs refused before routing) do not pile up.
TEST_F(CallRecordsAheadTest, readsNeverTakenAreDroppedBeyondTheirBound)
{
    const std::size_t begun = CallRecordsAhead::kMaxKept + 100;
    for (std::size_t i = 0; i < begun; ++i)
        mAhead->begin("burst-" + std::to_string(i), mTenant, "", "102");
    EXPECT_LE(mAhead->kept(), CallRecordsAhead::kMaxKept);
    EXPECT_FALSE(mAhead->take("burst-0", mTenant, "", "102", 0us).has_value()) << "the oldest stayed";
    const auto newest = mAhead->take("burst-" + std::to_string(begun - 1), mTenant, "", "102", 5s);
    ASSERT_TRUE(newest.has_value()) << "the newest was dropped";
    EXPECT_EQ(newest->calleeRead, RecordRead::Found);
    EXPECT_TRUE(newest->credentials.empty()) << "no caller was read";
}

// A callee not cached is not held: routing reads it through to the database itself.
TEST_F(CallRecordsAheadTest, aCalleeNotCachedIsLeftToRouting)
{
    mAhead->begin("call-5@host", mTenant, "101", "555");
    const auto held = mAhead->take("call-5@host", mTenant, "101", "555", 5s);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->calleeRead, RecordRead::Failed);
    EXPECT_EQ(held->credentials.size(), 1U);
}

} // namespace
} // namespace VantPBX
