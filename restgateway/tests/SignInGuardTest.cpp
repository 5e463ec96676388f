#include "restgateway/SignInGuard.hpp"

#include <gtest/gtest.h>

namespace Vantrel {
namespace {

class GatewaySignInGuardTest : public ::testing::Test {
protected:
    std::int64_t mNow = 1'000'000;
    SignInGuard mGuard{{"10.0.0.5"}, 3, [this] { return mNow; }};
};

TEST_F(GatewaySignInGuardTest, threeFailuresLockAnAddressForAnHour)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mGuard.tryBeginAttempt("192.0.2.1")) << "attempt " << i;
    EXPECT_FALSE(mGuard.tryBeginAttempt("192.0.2.1"));
    mNow += 3600;
    EXPECT_FALSE(mGuard.tryBeginAttempt("192.0.2.1")) << "refused attempts do not extend, but an hour must pass";
    mNow += 1;
    EXPECT_TRUE(mGuard.tryBeginAttempt("192.0.2.1"));
}

TEST_F(GatewaySignInGuardTest, successClearsTheCount)
{
    ASSERT_TRUE(mGuard.tryBeginAttempt("192.0.2.1"));
    ASSERT_TRUE(mGuard.tryBeginAttempt("192.0.2.1"));
    mGuard.clearFailures("192.0.2.1");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(mGuard.tryBeginAttempt("192.0.2.1"));
    EXPECT_FALSE(mGuard.tryBeginAttempt("192.0.2.1"));
}

TEST_F(GatewaySignInGuardTest, localSourcesAreNeverLockedOut)
{
    for (const char* local : {"127.0.0.1", "::1", "10.0.0.5"}) {
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(mGuard.tryBeginAttempt(local)) << local;
    }
    EXPECT_EQ(mGuard.trackedAddresses(), 0u);
}

// A front end's declared client address is counted whatever it names: a caller
// cannot escape the lockout by declaring a loopback or this host's address.
TEST_F(GatewaySignInGuardTest, declaredAddressesAreAlwaysCounted)
{
    SignInGuard guard{{"10.0.0.5"}, 10, [this] { return mNow; }};
    for (const char* declared : {"127.0.0.1", "::1", "10.0.0.5", "192.0.2.9"}) {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(guard.tryBeginAttempt(declared, SignInGuard::Source::Declared)) << declared;
        EXPECT_FALSE(guard.tryBeginAttempt(declared, SignInGuard::Source::Declared)) << declared;
    }
    // The connection from the local front end itself stays exempt.
    EXPECT_TRUE(guard.tryBeginAttempt("127.0.0.1"));
}

TEST_F(GatewaySignInGuardTest, tableStaysBoundedAndDropsLapsedEntriesFirst)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mGuard.tryBeginAttempt("192.0.2.1"));
    mNow += 10;
    ASSERT_TRUE(mGuard.tryBeginAttempt("192.0.2.2"));
    ASSERT_TRUE(mGuard.tryBeginAttempt("192.0.2.3"));
    mNow += 1;
    ASSERT_TRUE(mGuard.tryBeginAttempt("192.0.2.4")); // evicts the oldest, 192.0.2.1
    EXPECT_EQ(mGuard.trackedAddresses(), 3u);
    mNow += 3601;
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(mGuard.tryBeginAttempt("198.51.100." + std::to_string(i)));
    EXPECT_EQ(mGuard.trackedAddresses(), 3u);
}

} // namespace
} // namespace Vantrel
