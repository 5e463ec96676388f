/*
 * Checks that a tenant's usage counters, a Redis hash in which field "1" counts extensions, stay
 * in step with the rows in PostgreSQL. The tests delete or falsify the hash directly, then call
 * the DAO and compare its answer, the hash and a SQL count. The paging tests use the same trick to
 * separate the two sources: the counter decides how many pages there are, the database supplies
 * the rows.
 */
#include "dataaccess/dao/UsageChange.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>

namespace Vantrel::test {
namespace {

class DaoCounters : public DaoTest {
protected:
    // Creates extensions numbered from 200 upwards. A failed ASSERT leaves only this helper, not
    // the test that called it.
    void addExtensions(int count)
    {
        for (int i = 0; i < count; ++i) {
            ExtensionRecord e;
            e.number = std::to_string(200 + mNext++);
            e.profile.firstName = "n" + e.number;
            ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok) << e.number;
        }
    }
    // Reads the hash directly, past the DAO. std::stoul throws when the reply is no number, so a
    // test that expects the hash to be absent asks cached() instead.
    std::uint32_t cachedExtensions()
    {
        return static_cast<std::uint32_t>(
            std::stoul(redis(rediscpp::Command("HGET").arg(tenantKey("usage@", "")).arg("1")).str()));
    }
    void setCachedCounter(const std::string& field, std::uint32_t value)
    {
        (void)redis(rediscpp::Command("HSET").arg(tenantKey("usage@", "")).arg(field).arg(std::to_string(value)));
    }
    long long extensionsInDatabase()
    {
        return sqlCount("SELECT count(*) FROM dn_ext WHERE ext_type = 1 AND tenant_id = " + sDirect->quote(mTenant));
    }

    // Runs on across calls within one test: after addExtensions(2) the next number is 202. Each
    // test has a new fixture and starts at 200 again.
    int mNext = 0;
};

TEST_F(DaoCounters, missingCountersAreRebuiltFromTheDatabaseWithoutCountingTwice)
{
    addExtensions(2);
    EXPECT_EQ(cachedExtensions(), 2U);

    (void)redis(rediscpp::Command("DEL").arg(tenantKey("usage@", "")));
    // The creation finds no counter to raise and has to rebuild it. A rebuild that reads the new
    // row and then adds one for it would give 4 instead of 3.
    addExtensions(1);
    EXPECT_EQ(cachedExtensions(), 3U);
    EXPECT_EQ(extensionsInDatabase(), 3);

    ASSERT_EQ(mDao->deleteExtension(mTenant, "200"), DaoResult::Ok);
    PrivateUsage usage;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
    EXPECT_EQ(usage.extensions, 2U);
    EXPECT_EQ(extensionsInDatabase(), 2);
}

TEST_F(DaoCounters, neverFallBelowZero)
{
    addExtensions(1);
    // The database still holds one extension; only the cached counter is set to 0. Taking one away
    // must leave 0, where an unsigned counter would wrap to 4294967295.
    setCachedCounter("1", 0);
    EXPECT_EQ(mDao->adjustPrivateUsage(mTenant, 1, -1), DaoResult::Ok);
    EXPECT_EQ(cachedExtensions(), 0U);
}

TEST_F(DaoCounters, aFillWhileACreationIsUnderWayIsNotCountedTwice)
{
    addExtensions(1);
    ExtensionRecord e;
    e.number = "299";
    e.profile.firstName = "late";
    // Marks the change before the row is written. The order matters: a reader that sees the row
    // must also see the mark, so that it does not cache a total which count() would then raise
    // again.
    UsageChange change(*mDao, mTenant);
    // Written through Persistence, not the DAO, so the test can stop between the insert and the
    // counting.
    ASSERT_EQ(db().createExtension(mTenant, e), PersistenceResult::Ok);
    // A reader that misses the cache now reads the new row before the creation counts it.
    (void)redis(rediscpp::Command("DEL").arg(tenantKey("usage@", "")));
    PrivateUsage usage;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
    EXPECT_EQ(usage.extensions, 2U);
    EXPECT_FALSE(cached(tenantKey("usage@", ""))) << "the read crossed a marked change";
    // Had the reader cached its 2, this step would make it 3. With no hash present the counter
    // comes out as 2, the number of rows.
    EXPECT_EQ(change.count(1, +1), DaoResult::Ok);
    EXPECT_EQ(cachedExtensions(), 2U);
    EXPECT_EQ(extensionsInDatabase(), 2);
}

/// One page request against a tenant with five extensions whose cached counter says `total`.
struct PageCase {
    std::string name;
    std::uint32_t total;
    std::uint32_t page;
    std::uint32_t size;
    DaoResult result;
    // The counter divided by the size, rounded up: 5 by 2 gives 3.
    std::uint32_t pageCount;
    std::vector<std::string> numbers;
};

// Lets a failing case print its name; googletest would otherwise dump the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const PageCase& c) { return os << c.name; }

// The rows are the same five, 200 to 204, in each case. Page 9 of size 2 is pulled back to page 3,
// which skips four rows and gives 204. With a counter of 3, page 2 skips two rows and returns 202
// and 203, although the counter admits only one more. The huge page has to be pulled back before
// its offset is worked out, as 3999999999 * 2 does not fit in 32 bits. Page 0 fails, yet the page
// count is still set.
const PageCase kPageCases[] = {
    {"firstPage", 5, 1, 2, DaoResult::Ok, 3, {"200", "201"}},
    {"lastPage", 5, 3, 2, DaoResult::Ok, 3, {"204"}},
    {"pagePastTheEndGivesTheLast", 5, 9, 2, DaoResult::Ok, 3, {"204"}},
    {"sizeAboveTheCapCountsAsTheCap", 5, 1, 150, DaoResult::Ok, 1, {"200", "201", "202", "203", "204"}},
    {"sizeZeroCountsAsTheCap", 5, 1, 0, DaoResult::Ok, 1, {"200", "201", "202", "203", "204"}},
    {"pageCountFollowsTheCounter", 250, 1, 100, DaoResult::Ok, 3, {"200", "201", "202", "203", "204"}},
    {"zeroTotalReadsNoKeys", 0, 1, 10, DaoResult::Ok, 0, {}},
    {"pageZeroIsRefusedByTheDatabase", 5, 0, 2, DaoResult::ReadFailed, 3, {}},
    // The counter, not the stored rows, says where the list ends.
    {"pageWithinASmallerCounter", 3, 2, 2, DaoResult::Ok, 2, {"202", "203"}},
    {"pagePastASmallerCounterGivesItsLast", 1, 2, 2, DaoResult::Ok, 1, {"200", "201"}},
    {"hugePageGivesTheLast", 5, 4000000000U, 2, DaoResult::Ok, 3, {"204"}},
};

class DaoPaging : public DaoCounters, public ::testing::WithParamInterface<PageCase> {};

TEST_P(DaoPaging, extensionListFollowsTheCounter)
{
    const auto& c = GetParam();
    addExtensions(5);
    // Has to follow addExtensions, which moves the counter itself.
    setCachedCounter("1", c.total);
    int sort = 0;
    // No case expects 99, so a call that never sets the page count fails, also where the read is
    // refused.
    std::uint32_t pageCount = 99;
    std::vector<ExtensionSummary> page;
    ASSERT_EQ(mDao->listExtensions(mTenant, c.page, c.size, sort, pageCount, page), c.result);
    EXPECT_EQ(pageCount, c.pageCount);
    std::vector<std::string> numbers;
    for (const auto& e : page)
        numbers.push_back(e.number);
    EXPECT_EQ(numbers, c.numbers);
}

INSTANTIATE_TEST_SUITE_P(Pages, DaoPaging, ::testing::ValuesIn(kPageCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(DaoCounters, extensionListRebuildsACounterThatIsNotCached)
{
    addExtensions(5);
    (void)redis(rediscpp::Command("DEL").arg(tenantKey("usage@", "")));
    int sort = 0;
    std::uint32_t pageCount = 0;
    std::vector<ExtensionSummary> page;
    // Page 2 of size 2 skips 200 and 201.
    ASSERT_EQ(mDao->listExtensions(mTenant, 2, 2, sort, pageCount, page), DaoResult::Ok);
    EXPECT_EQ(pageCount, 3U) << "counted in the database";
    ASSERT_EQ(page.size(), 2U);
    EXPECT_EQ(page[0].number, "202");
    EXPECT_EQ(page[1].number, "203");
    EXPECT_EQ(cachedExtensions(), 5U) << "the counter is cached again";
}

TEST_F(DaoCounters, extensionListKeepsAnEmptyEntryForARecordThatCannotBeRead)
{
    addExtensions(3);
    // The middle extension loses its general row: its number stays, its record cannot be read.
    sql("DELETE FROM ext_general WHERE tenant_id = " + sDirect->quote(mTenant) + " AND ext_id = '201'");
    int sort = 0;
    std::uint32_t pageCount = 0;
    std::vector<ExtensionSummary> page;
    ASSERT_EQ(mDao->listExtensions(mTenant, 1, 10, sort, pageCount, page), DaoResult::Ok);
    ASSERT_EQ(page.size(), 3U);
    EXPECT_EQ(page[0].firstName, "n200");
    // An empty record holds the place, so 202 stays third instead of moving up.
    EXPECT_TRUE(page[1].number.empty());
    EXPECT_EQ(page[2].firstName, "n202");

    // Again, now that the readable rows are cached: the cached rows and the
    // unreadable one keep their places.
    page.clear();
    ASSERT_EQ(mDao->listExtensions(mTenant, 1, 10, sort, pageCount, page), DaoResult::Ok);
    ASSERT_EQ(page.size(), 3U);
    EXPECT_EQ(page[0].number + page[0].firstName, "200n200");
    EXPECT_TRUE(page[1].number.empty());
    EXPECT_EQ(page[2].number + page[2].firstName, "202n202");
}

} // namespace
} // namespace Vantrel::test
