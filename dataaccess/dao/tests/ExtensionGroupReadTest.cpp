// The counted group create, the read-through of a group's members and the
// system-number page, against the test database and Redis.

#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "dataaccess/dao/tests/ExtensionImport.hpp"

#include <algorithm>
#include <functional>

namespace Vantrel::test {
namespace {

// Also the base of the parameterised fixture further down, which reuses addExtension.
class DaoExtensionGroupRead : public DaoTest {
protected:
    // Gives the tenant's usage counter, not a count of rows, so a test can tell a stored group
    // from a counted one. Callers compare it with an earlier reading.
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
    // The values stand for id, name, description, intercom, external and console access, in that
    // order. The flags alternate, so a mix-up of neighbouring ones shows in the checks below.
    ExtensionGroupRecord g{"G-1", "sales", "the sales floor", true, false, true};
    ASSERT_EQ(mDao->createExtensionGroup(mTenant, g), DaoResult::Ok);
    EXPECT_EQ(groups(), before + 1);
    // A create does not fill the cache, so the read that follows takes the record from the
    // database.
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
    // Created and added in descending order, so the ascending list below comes from the read and
    // not from the order of insertion.
    addExtension("201");
    addExtension("200");
    ASSERT_EQ(mDao->createExtensionGroup(mTenant, {"G-2", "g", "", false, true, false}), DaoResult::Ok);
    // The unknown number stands between two good ones: it is skipped without failing the call or
    // stopping the numbers after it.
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
        // A cached set comes back in no particular order, unlike the first read, which is compared
        // unsorted.
        std::sort(again.begin(), again.end());
        EXPECT_EQ(again, members);
    }
}

// The import puts every extension it stores into the default group, as a create does: the
// group's cached member set must not hide them.
TEST_F(DaoExtensionGroupRead, importedExtensionsAreMembersOfTheCachedDefaultGroup)
{
    const std::string group = "__DEFAULT_EXTENSION_GROUP__";
    addExtension("401");
    std::vector<std::string> members;
    ASSERT_EQ(mDao->getExtensionGroupMembers(mTenant, group, members), DaoResult::Ok);
    ASSERT_EQ(members, (std::vector<std::string>{"401"}));
    // Needed for the test to mean anything: without a cached set the next read would go to the
    // database and find 402 anyway.
    ASSERT_TRUE(cached(membersKey(group)));

    ASSERT_EQ(importExtensionCsv(*mDao, mTenant, "402"), 0);
    members.clear();
    ASSERT_EQ(mDao->getExtensionGroupMembers(mTenant, group, members), DaoResult::Ok);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"401", "402"}));
}

TEST_F(DaoExtensionGroupRead, aGroupWithoutMembersAsksTheDatabaseEveryTime)
{
    ASSERT_EQ(mDao->createExtensionGroup(mTenant, {"G-3", "g", "", false, true, false}), DaoResult::Ok);
    // Starts with an entry so that the check below shows the call clears its output even when
    // there is nothing to put in it.
    std::vector<std::string> members{"left over"};
    ASSERT_EQ(mDao->getExtensionGroupMembers(mTenant, "G-3", members), DaoResult::Ok);
    EXPECT_TRUE(members.empty());
    // Redis keeps no empty set, so a group without members looks the same as one that was not
    // cached.
    EXPECT_FALSE(cached(membersKey("G-3")));
    DatabaseClosed closed(*this);
    // The failure is the proof: with the database closed, an answer could only have come from the
    // cache.
    EXPECT_NE(mDao->getExtensionGroupMembers(mTenant, "G-3", members), DaoResult::Ok);
}

TEST_F(DaoExtensionGroupRead, systemNumbersComeByKindWithoutExtensions)
{
    // Gives the tenant an extension that the list must leave out.
    addExtension("300");
    int sort = 0;
    std::vector<SystemNumberEntry> all;
    ASSERT_EQ(mDao->listSystemExtensionNumbers(mTenant, 1, 100, sort, all), DaoResult::Ok);
    for (const auto& e : all) {
        EXPECT_NE(e.kind, 1) << e.number;
        EXPECT_NE(e.kind, 100) << e.number;
    }
    // Entries of equal kind may stand in any order among themselves.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const auto& a, const auto& b) { return a.kind < b.kind; }));
    // Page 2 with one entry a page skips (2 - 1) * 1 = 1 entry, so it is full only when at least
    // two exist.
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


// --- the groups of an extension, read through the tenant's cached index -------------------

/// One gateway-style write, and the groups of 201 ("id:name", sorted) the next read must give.
struct GroupsOfCase {
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // characters that are valid there.
    const char* name;
    // Takes the DAO and the tenant as arguments because the cases are built before any fixture
    // exists.
    std::function<DaoResult(DAO&, const std::string& tenant)> write;
    std::vector<std::string> expected;   // besides the default group
    bool readFails = false;              // 201 is gone
};
// Lets a failure message show the case's name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const GroupsOfCase& c) { return os << c.name; }

class DaoGroupsOfExtension : public DaoExtensionGroupRead, public ::testing::WithParamInterface<GroupsOfCase> {
protected:
    // The base SetUp has to run first, as the calls after it use mDao and mTenant. Each case then
    // starts with 201 in G-B and the default group but not in G-A, and with external calls on for
    // G-A and off for G-B.
    void SetUp() override
    {
        DaoExtensionGroupRead::SetUp();
        addExtension("201");
        ASSERT_EQ(mDao->createExtensionGroup(mTenant, {"G-A", "alpha", "", false, true, false}), DaoResult::Ok);
        ASSERT_EQ(mDao->createExtensionGroup(mTenant, {"G-B", "beta", "", false, false, false}), DaoResult::Ok);
        ASSERT_EQ(mDao->addExtensionGroupMembers(mTenant, "G-B", {"201"}), DaoResult::Ok);
    }
    // Hands the result back instead of asserting it, since one case expects the read to fail.
    std::vector<std::string> groupsOf201(DaoResult& result)
    {
        std::vector<ExtensionGroupSummary> groups;
        result = mDao->listExtensionGroupsOfExtension(mTenant, "201", groups);
        // The default group's name is the schema's: only the others are compared.
        std::vector<std::string> named;
        // Puts what can change into one string: G-B starts as "G-B:beta", and enableExternal would
        // make it "G-B:beta+out".
        for (const auto& g : groups)
            if (g.id != "__DEFAULT_EXTENSION_GROUP__")
                named.push_back(g.id + ":" + g.name + (g.enableExternal ? "+out" : ""));
        std::sort(named.begin(), named.end());
        return named;
    }
    // The index is one hash for the tenant with a field per extension. HEXISTS gives 0 when either
    // the field or the whole hash is missing.
    bool indexed(const std::string& number)
    {
        return redis(rediscpp::Command("HEXISTS").arg(tenantKey("ext_extgrps", "")).arg(number)).integer() == 1;
    }
};

TEST_P(DaoGroupsOfExtension, aWriteIsSeenByTheNextRead)
{
    // Starts as a failure, so an Ok below must have been set by the read.
    DaoResult result = DaoResult::ReadFailed;
    const auto before = groupsOf201(result);
    ASSERT_EQ(result, DaoResult::Ok);
    ASSERT_EQ(before, std::vector<std::string>{"G-B:beta"});
    // The write has to meet a filled index; with none, the next read would be correct without any
    // invalidation.
    ASSERT_TRUE(indexed("201"));
    {
        // Read once, the groups are the cache's to answer.
        DatabaseClosed closed(*this);
        EXPECT_EQ(groupsOf201(result), before);
        EXPECT_EQ(result, DaoResult::Ok);
    }

    ASSERT_EQ(GetParam().write(*mDao, mTenant), DaoResult::Ok);
    const auto after = groupsOf201(result);
    // With 201 deleted, a stale index entry would still answer Ok. There is no list to compare, so
    // the test ends here.
    if (GetParam().readFails) {
        EXPECT_NE(result, DaoResult::Ok);
        return;
    }
    ASSERT_EQ(result, DaoResult::Ok);
    EXPECT_EQ(after, GetParam().expected);
}

// Each case touches the index in its own way: through a group's members, its record, its removal
// or the extension itself. An empty expected list means that 201 is left with the default group
// alone, which groupsOf201 filters out.
INSTANTIATE_TEST_SUITE_P(
    GatewayWrites, DaoGroupsOfExtension,
    ::testing::Values(
        GroupsOfCase{"membersAdded",
                     [](DAO& dao, const std::string& t) { return dao.addExtensionGroupMembers(t, "G-A", {"201"}); },
                     {"G-A:alpha+out", "G-B:beta"}},
        GroupsOfCase{"membersReplaced",
                     [](DAO& dao, const std::string& t) { return dao.setExtensionGroupMembers(t, "G-B", {}); }, {}},
        GroupsOfCase{"groupChanged",
                     [](DAO& dao, const std::string& t) {
                         // Changes the name and the external flag together, so "G-B:beta" must
                         // turn into "G-B:renamed+out" although no membership changed.
                         return dao.updateExtensionGroup(t, "G-B", {"G-B", "renamed", "", false, true, false});
                     },
                     {"G-B:renamed+out"}},
        GroupsOfCase{"groupDeleted", [](DAO& dao, const std::string& t) { return dao.deleteExtensionGroup(t, "G-B"); },
                     {}},
        GroupsOfCase{"extensionDeleted",
                     [](DAO& dao, const std::string& t) { return dao.deleteExtension(t, "201"); }, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::test
