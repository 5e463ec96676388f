#include "dataaccess/cache/tests/CacheTestSupport.hpp"

#include <atomic>
#include <thread>

namespace Vantrel::test {
namespace {

struct CounterCase {
    const char* name;
    const char* stored; // nullptr: the counter does not exist
    std::int32_t delta;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const CounterCase& c) { return os << c.name; }

class PrivateCounterTest : public CacheTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(PrivateCounterTest, neverGoesBelowZero)
{
    const std::string key = mPrefix + "usage@";
    if (GetParam().stored != nullptr) {
        ASSERT_TRUE(raw(rediscpp::Command("HSET").arg(key).arg("3").arg(GetParam().stored)).isInteger());
    }
    EXPECT_EQ(mCache.incrPrivateUsage(mTenant, 3, GetParam().delta), 0);
    EXPECT_EQ(field(key, "3"), GetParam().expected);
    EXPECT_EQ(hashLength(key), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Deltas, PrivateCounterTest,
    ::testing::Values(CounterCase{"zeroMinusOne", "0", -1, "0"}, CounterCase{"twoMinusFive", "2", -5, "0"},
                      CounterCase{"threePlusTwo", "3", 2, "5"}, CounterCase{"fiveMinusTwo", "5", -2, "3"},
                      CounterCase{"importedRows", "4", 250, "254"},
                      CounterCase{"alreadyNegativeIsMended", "-3", -1, "0"},
                      CounterCase{"missingStartsAtZero", nullptr, 1, "1"},
                      CounterCase{"missingNeverNegative", nullptr, -1, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

class UsageTest : public CacheTest {};

TEST_F(UsageTest, aPrivateHashWithoutOneCounterIsAMiss)
{
    PrivateUsage usage{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    ASSERT_EQ(mCache.setPrivateUsage(mTenant, usage), 0);
    dropField(mPrefix + "usage@", "7");
    PrivateUsage read;
    EXPECT_EQ(mCache.getPrivateUsage(mTenant, read), 301);
    EXPECT_EQ(read.inboundRules, 0u);
}

TEST_F(UsageTest, resettingTheRateCounterOfAMissingHashCreatesOnlyThatField)
{
    EXPECT_EQ(mCache.setPrivateUsageField(mTenant), 0);
    EXPECT_EQ(hashLength(mPrefix + "usage@"), 1);
    EXPECT_EQ(field(mPrefix + "usage@", "10"), "0");
    PrivateUsage read;
    EXPECT_EQ(mCache.getPrivateUsage(mTenant, read), 301);

    PrivateUsage usage{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    ASSERT_EQ(mCache.setPrivateUsage(mTenant, usage), 0);
    EXPECT_EQ(mCache.setPrivateUsageField(mTenant), 0);
    ASSERT_EQ(mCache.getPrivateUsage(mTenant, read), 0);
    EXPECT_EQ(read.tariffs, 0u);
    EXPECT_EQ(read.blacklist, 11u);
}

TEST_F(UsageTest, aCounterThatIsNotANumberIsAFailureAndStaysAsItWas)
{
    ASSERT_TRUE(raw(rediscpp::Command("HSET").arg(mPrefix + "usage@").arg("2").arg("abc")).isInteger());
    EXPECT_EQ(mCache.incrPrivateUsage(mTenant, 2, 1), 301);
    EXPECT_EQ(field(mPrefix + "usage@", "2"), "abc");
}

TEST_F(UsageTest, concurrentIncrementsAreNeitherLostNorTakenBelowZero)
{
    // Threads share the one store and its pool, as the gateway's workers do.
    auto hammer = [&](std::int32_t delta, int times) {
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < times; ++i)
                    if (mCache.incrPrivateUsage(mTenant, 9, delta) != 0)
                        ++failures;
            });
        for (auto& thread : threads)
            thread.join();
        return failures.load();
    };
    EXPECT_EQ(hammer(1, 50), 0);
    EXPECT_EQ(field(mPrefix + "usage@", "9"), "200");
    EXPECT_EQ(hammer(-1, 60), 0);
    EXPECT_EQ(field(mPrefix + "usage@", "9"), "0");
}

} // namespace
} // namespace Vantrel::test
