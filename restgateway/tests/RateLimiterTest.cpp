#include "restgateway/netlib/RateLimiter.hpp"

#include <gtest/gtest.h>

namespace netlib::detail {
namespace {

class GatewayRateLimiterTest : public ::testing::Test {
protected:
    void windowPasses()
    {
        for (std::size_t i = 0; i < Vantrel::TimingWheel<std::string>::kBuckets; ++i)
            mLimiter.tick();
    }
    RateLimiter mLimiter{2, std::chrono::seconds(60), {"192.0.2.9"}};
};

TEST_F(GatewayRateLimiterTest, noRequestPassesBeyondTheLimit)
{
    RateDecision d = mLimiter.admit("192.0.2.1");
    EXPECT_TRUE(d.allowed);
    EXPECT_EQ(d.remaining, 1u);
    EXPECT_EQ(d.resetSeconds, 60);
    d = mLimiter.admit("192.0.2.1");
    EXPECT_TRUE(d.allowed);
    EXPECT_EQ(d.remaining, 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(mLimiter.admit("192.0.2.1").allowed);
    EXPECT_TRUE(mLimiter.admit("192.0.2.2").allowed);
}

TEST_F(GatewayRateLimiterTest, windowRenewsAndQuietAddressesAreForgotten)
{
    ASSERT_TRUE(mLimiter.admit("192.0.2.1").allowed);
    ASSERT_TRUE(mLimiter.admit("192.0.2.1").allowed);
    ASSERT_FALSE(mLimiter.admit("192.0.2.1").allowed);
    windowPasses();
    EXPECT_TRUE(mLimiter.admit("192.0.2.1").allowed) << "a new window starts from zero";
    EXPECT_EQ(mLimiter.trackedAddresses(), 1u);
    windowPasses(); // the window with one request ends; the next one stays empty
    EXPECT_EQ(mLimiter.trackedAddresses(), 1u);
    windowPasses();
    EXPECT_EQ(mLimiter.trackedAddresses(), 0u);
}

TEST_F(GatewayRateLimiterTest, exemptAddressesAreNotCounted)
{
    for (const char* address : {"127.0.0.1", "::1", "192.0.2.9"}) {
        for (int i = 0; i < 5; ++i) {
            const RateDecision d = mLimiter.admit(address);
            EXPECT_TRUE(d.exempt && d.allowed) << address;
        }
    }
    EXPECT_EQ(mLimiter.trackedAddresses(), 0u);
}

} // namespace
} // namespace netlib::detail
