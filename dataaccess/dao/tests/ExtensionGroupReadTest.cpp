// The counted group create, the read-through of a group's members and the
// system-number page, against the test database and Redis.

#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>

namespace Vantrel::test {
namespace {

class DaoExtensionGroupRead : public DaoTest {
protected:
    std::uint32_t groups()
    {
        PrivateUsage usage;
        EXPECT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
        return usage.extGroups;
    }
    void addExtension(const std::string& number)
    {
        ExtensionRecord e;
        e.number = number;
        ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok);
    }
    std::string membersKey(const std::string& id) const { return tenantKey("extgrp_ext@", id); }
};

TEST_F(DaoExtensionGroupRead, createStoresTheRowAndCountsItOnce)
{
    const auto before = groups();
    ExtensionGroupRecord g{"G-1", "sales", "the sales floor", true, false, true};
    ASSERT_EQ(mDao->createExtensionGroup(mTenant, g), DaoResult::Ok);
    EXPECT_EQ(groups(), before + 1);
    EXPECT_FALSE(cached(tenantKey("extgrp@", "G-1")));
    ExtensionGroupRecord stored;
    ASSERT_EQ(mDao->getExtensionGroup(mTenant, "G-1", stored), DaoResult::Ok);
    EXPECT_EQ(stored.name, "sales");
    EXPECT_EQ(stored.description, "the sales floor");
    EXPECT_TRUE(stored.enableIntercom);
    EXPECT_FALSE(stored.enableExternal);
    EXPECT_TRUE(stored.enableConsoleAccess);

    // The same id again is refused by the database and counts nothing.
    EXPECT_NE(mDao->createExtensionGroup(mTenant, g), DaoResult::Ok);
    EXPECT_EQ(groups(), before + 1);
}

TEST_F(DaoExtensionGroupRead, membersAreReadThroughTheCacheAndUnknownNumbersDropped)
{
    addExtension("201");
    addExtension("200");
    ASSERT_EQ(mDao->createExtensionGroup(mTenant, {"G-2", "g", "", false, true, false}), DaoResult::Ok);
    ASSERT_EQ(mDao->addExtensionGroupMembers(mTenant, "G-2", {"201", "nosuch", "200"}), DaoResult::Ok);

    std::vector<std::string> members;
    ASSERT_EQ(mDao->getExtensionGroupMembers(mTenant, "G-2", members), DaoResult::Ok);
    EXPECT_EQ(members, (std::vector<std::string>{"200", "201"}));
    ASSERT_TRUE(cached(membersKey("G-2")));

    // The second read answers from the cache alone.
    {
        DatabaseClosed closed(*this);
        std::vector<std::string> again;
        ASSERT_EQ(mDao->getExtensionGroupMembers(mTenant, "G-2", again), DaoResult::Ok);
        std::sort(again.begin(), again.end());
        EXPECT_EQ(again, members);
    }
}

TEST_F(DaoExtensionGroupRead, aGroupWithoutMembersAsksTheDatabaseEveryTime)
{
    ASSERT_EQ(mDao->createExtensionGroup(mTenant, {"G-3", "g", "", false, true, false}), DaoResult::Ok);
    std::vector<std::string> members{"left over"};
    ASSERT_EQ(mDao->getExtensionGroupMembers(mTenant, "G-3", members), DaoResult::Ok);
    EXPECT_TRUE(members.empty());
    EXPECT_FALSE(cached(membersKey("G-3")));
    DatabaseClosed closed(*this);
    EXPECT_NE(mDao->getExtensionGroupMembers(mTenant, "G-3", members), DaoResult::Ok);
}

TEST_F(DaoExtensionGroupRead, systemNumbersComeByKindWithoutExtensions)
{
    addExtension("300");
    int sort = 0;
    std::vector<SystemNumberEntry> all;
    ASSERT_EQ(mDao->listSystemExtensionNumbers(mTenant, 1, 100, sort, all), DaoResult::Ok);
    for (const auto& e : all) {
        EXPECT_NE(e.kind, 1) << e.number;
        EXPECT_NE(e.kind, 100) << e.number;
    }
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const auto& a, const auto& b) { return a.kind < b.kind; }));
    if (all.size() > 1) {
        std::vector<SystemNumberEntry> second;
        ASSERT_EQ(mDao->listSystemExtensionNumbers(mTenant, 2, 1, sort, second), DaoResult::Ok);
        ASSERT_EQ(second.size(), 1u);
    }
    // Another order, or page 0 (a negative offset), is a failure.
    int other = 1;
    EXPECT_NE(mDao->listSystemExtensionNumbers(mTenant, 1, 100, other, all), DaoResult::Ok);
    EXPECT_NE(mDao->listSystemExtensionNumbers(mTenant, 0, 100, sort, all), DaoResult::Ok);
}

} // namespace
} // namespace Vantrel::test
