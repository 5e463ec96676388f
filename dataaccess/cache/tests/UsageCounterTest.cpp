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

/// Counted changes against fills of the counters: each case is one interleaving of a change
/// (marked, its rows written, ended) with a fill (stamp, database read, store).
class CountedChangeTest : public CacheTest {
protected:
    std::string hashKey() const { return mPrefix + "usage@"; }
    /// Stores `extensions` as the count a database read gave after `stamp` was taken.
    bool fill(std::uint32_t extensions, const std::string& stamp)
    {
        PrivateUsage usage;
        usage.extensions = extensions;
        bool stored = false;
        EXPECT_EQ(mCache.fillPrivateUsage(mTenant, usage, stamp, stored), 0);
        return stored;
    }
    std::string stamp()
    {
        std::string out;
        EXPECT_EQ(mCache.getUsageStamp(mTenant, out), 0);
        return out;
    }
    std::string begin()
    {
        std::string token;
        EXPECT_EQ(mCache.beginUsageChange(mTenant, token), 0);
        EXPECT_FALSE(token.empty());
        return token;
    }
    bool end(const std::string& token, std::int32_t delta)
    {
        bool held = false;
        EXPECT_EQ(mCache.endUsageChange(mTenant, token, 1, delta, held), 0);
        return held;
    }
};

TEST_F(CountedChangeTest, aFillIsKeptOnlyWhenNoChangeCrossedItsRead)
{
    // The read counted a change still marked: its end would add it a second time.
    const auto before = stamp();
    const auto token = begin();
    EXPECT_FALSE(fill(3, before));
    EXPECT_FALSE(exists(hashKey()));
    EXPECT_FALSE(end(token, 1)) << "no hash to add to: the caller fills";

    // A change that ended after the stamp: the read may have missed its row.
    const auto stale = stamp();
    EXPECT_FALSE(end(begin(), 1));
    EXPECT_FALSE(fill(3, stale));
    EXPECT_FALSE(exists(hashKey()));

    // Nothing crossed: stored whole, and a later change adds to it.
    EXPECT_TRUE(fill(4, stamp()));
    EXPECT_EQ(hashLength(hashKey()), 13);
    EXPECT_TRUE(end(begin(), 1));
    EXPECT_EQ(field(hashKey(), "1"), "5");
    EXPECT_TRUE(end(begin(), -9));
    EXPECT_EQ(field(hashKey(), "1"), "0") << "never below zero";
}

TEST_F(CountedChangeTest, aChangeWhoseMarkWentDropsTheCounters)
{
    ASSERT_TRUE(fill(4, stamp()));
    // A mark past its deadline lapses at the next fill, which is then kept; its change may
    // be in that fill's read, so its end must not add to the hash.
    ASSERT_TRUE(raw(rediscpp::Command("ZADD").arg(mPrefix + "usagemarks@").arg("1").arg("old")).isInteger());
    ASSERT_TRUE(raw(rediscpp::Command("DEL").arg(hashKey())).isInteger());
    EXPECT_TRUE(fill(5, stamp()));
    EXPECT_FALSE(end("old", 1));
    EXPECT_FALSE(exists(hashKey()));
}

TEST_F(CountedChangeTest, anEndNeverMakesAPartialHash)
{
    // An unmarked change (empty token) on no hash leaves none.
    EXPECT_FALSE(end("", 1));
    EXPECT_FALSE(exists(hashKey()));
    // A hash without the counter is not a whole one: it goes, to be filled again.
    ASSERT_TRUE(fill(4, stamp()));
    dropField(hashKey(), "1");
    EXPECT_FALSE(end("", 1));
    EXPECT_FALSE(exists(hashKey()));
}

TEST_F(CountedChangeTest, theSystemCountersHaveTheirOwnMarks)
{
    std::string token;
    ASSERT_EQ(mCache.beginUsageChange(std::string(), token), 0);
    EXPECT_TRUE(fill(2, stamp())) << "a mark of the system counters holds no tenant's fill back";
    std::string systemStamp;
    ASSERT_EQ(mCache.getUsageStamp(std::string(), systemStamp), 0);
    PublicUsage usage;
    bool stored = true;
    EXPECT_EQ(mCache.fillPublicUsage(usage, systemStamp, stored), 0);
    EXPECT_FALSE(stored);
    bool held = true;
    EXPECT_EQ(mCache.endUsageChange(std::string(), token, 0, 0, held), 0);
}

} // namespace
} // namespace Vantrel::test
