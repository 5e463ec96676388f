/*
 * Drives the DAO's writes on extensions, greetings, groups, ring groups, queues and providers, and
 * checks both stores behind it: the database row and the Redis key that holds a copy. A test
 * builds its rows first, then warms or plants the cached keys, runs a write through mDao, and
 * looks at what the next read returns. The calls on mDao are the path under test, while db(),
 * sqlCount() and redis() reach a store directly, so a stale cached answer cannot pass for a stored
 * one. Usage counters are compared as a difference between two readings, not as fixed totals.
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>

namespace Vantrel::test {
namespace {

// An extension is a member from its creation and comes back here when it loses its last other
// group.
constexpr const char* kDefaultGroup = "__DEFAULT_EXTENSION_GROUP__";

class DaoExtensionFamily : public DaoTest {
protected:
    // A failed ASSERT ends this helper and not the calling test, which goes on without the
    // extension; the same holds for addGroup and seed.
    void addExtension(const std::string& number)
    {
        ExtensionRecord e;
        e.number = number;
        e.profile.firstName = "first" + number;
        ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok);
    }
    // The row goes in through db(), below the DAO, so the tenant's usage is raised here by a call
    // of its own. Without it, a later delete through the DAO would lower a count that was never
    // raised. An empty member list has to be accepted too, as the g4 test passes one.
    void addGroup(const std::string& id, const std::vector<std::string>& members)
    {
        ExtensionGroupRecord g;
        g.id = id;
        g.name = "group " + id;
        ASSERT_EQ(db().createExtensionGroup(mTenant, g), PersistenceResult::Ok);
        ASSERT_EQ(mDao->adjustPrivateUsage(mTenant, 2, +1), DaoResult::Ok);
        ASSERT_EQ(mDao->addExtensionGroupMembers(mTenant, id, members), DaoResult::Ok);
    }
    // Sorted so that callers can compare whole lists without relying on the order of the read. It
    // uses EXPECT because an ASSERT cannot stand in a function that returns a value.
    std::vector<std::string> groupsOf(const std::string& number)
    {
        std::vector<ExtensionGroupSummary> groups;
        EXPECT_EQ(mDao->listExtensionGroupsOfExtension(mTenant, number, groups), DaoResult::Ok);
        std::vector<std::string> ids;
        for (const auto& g : groups)
            ids.push_back(g.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Reads the rows below the DAO, so a leftover cached set cannot answer. The result is not
    // sorted here: the expected lists rely on the database layer giving ascending numbers.
    std::vector<std::string> membersOf(const std::string& id)
    {
        std::vector<std::string> members;
        EXPECT_EQ(db().listExtensionGroupMembers(mTenant, id, members), PersistenceResult::Ok);
        return members;
    }
    // Plants a member that no extension has. The tests look at whether the key is still there, so
    // its content does not matter, and SADD works on a missing key as well as on an existing set.
    void seed(const std::string& key)
    {
        (void)redis(rediscpp::Command("SADD").arg(key).arg("stale"));
        ASSERT_TRUE(cached(key));
    }

};

TEST_F(DaoExtensionFamily, greetingsListTheCurrentFirstAlikeFromDatabaseAndCache)
{
    addExtension("400");
    for (const auto& name : {"morning", "lunch", "evening"})
        ASSERT_EQ(mDao->createGreeting(mTenant, "400", name), DaoResult::Ok);
    // Lunch is second of the three both by creation and by alphabet, in either direction, so it
    // can come first below only because it is current.
    ASSERT_EQ(mDao->updateGreeting(mTenant, "400", "lunch"), DaoResult::Ok);
    // With the key gone, the next read has to go to the database; otherwise both reads would
    // compare the cache with itself.
    ASSERT_FALSE(cached(tenantKey("ext@", "400")));

    std::vector<GreetingEntry> fromDb;
    ASSERT_EQ(mDao->getExtensionGreetings(mTenant, "400", fromDb), DaoResult::Ok);
    // Must stop the test on an empty list, as the lines below use element 0 and begin() + 1.
    ASSERT_FALSE(fromDb.empty());
    EXPECT_EQ(fromDb[0].name, "lunch");
    EXPECT_TRUE(fromDb[0].current);
    // Counts each name instead of checking the list's size, so entries other than these three are
    // allowed.
    for (const auto& name : {"morning", "lunch", "evening"})
        EXPECT_EQ(std::count_if(fromDb.begin(), fromDb.end(), [&](const auto& g) { return g.name == name; }), 1)
            << name;
    EXPECT_TRUE(std::none_of(fromDb.begin() + 1, fromDb.end(), [](const auto& g) { return g.current; }));
    EXPECT_TRUE(cached(tenantKey("ext@", "400")));

    std::vector<GreetingEntry> fromCache;
    ASSERT_EQ(mDao->getExtensionGreetings(mTenant, "400", fromCache), DaoResult::Ok);
    // Equal sizes are required before the loop indexes both lists with the same i.
    ASSERT_EQ(fromCache.size(), fromDb.size());
    for (std::size_t i = 0; i < fromDb.size(); ++i) {
        EXPECT_EQ(fromCache[i].name, fromDb[i].name) << i;
        EXPECT_EQ(fromCache[i].current, fromDb[i].current) << i;
    }

    // Removes the greeting that is current at this point. Only its absence is checked afterwards,
    // not which one takes its place.
    ASSERT_EQ(mDao->deleteGreeting(mTenant, "400", "lunch"), DaoResult::Ok);
    std::vector<GreetingEntry> after;
    ASSERT_EQ(mDao->getExtensionGreetings(mTenant, "400", after), DaoResult::Ok);
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const auto& g) { return g.name == "lunch"; }));
}

TEST_F(DaoExtensionFamily, deletingAnExtensionDropsEveryMemberSetItWasIn)
{
    addExtension("410");
    addGroup("g1", {"410"});
    addGroup("g2", {"410"});
    RingGroupRecord ring;
    ring.number = "610";
    ring.name = "ring";
    ASSERT_EQ(mDao->createRingGroup(mTenant, ring), DaoResult::Ok);
    ASSERT_EQ(mDao->addRingGroupMembers(mTenant, "610", {"410"}), DaoResult::Ok);
    ExtensionRecord e;
    // Reads the record before the delete so that a cached copy can exist for it to drop; the value
    // in e is not used.
    ASSERT_EQ(mDao->getExtension(mTenant, "410", e), DaoResult::Ok);
    const std::vector<std::string> keys{tenantKey("extgrp_ext@", "g1"), tenantKey("extgrp_ext@", "g2"),
                                        tenantKey("ringgrp_ext@", "610")};
    // Planted after the last membership write, since such writes drop these same keys.
    for (const auto& key : keys)
        seed(key);
    (void)redis(rediscpp::Command("HSET").arg(tenantKey("extauth@", "410")).arg("0").arg("x"));
    PrivateUsage before;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, before), DaoResult::Ok);

    ASSERT_EQ(mDao->deleteExtension(mTenant, "410"), DaoResult::Ok);
    for (const auto& key : keys)
        EXPECT_FALSE(cached(key)) << key;
    EXPECT_FALSE(cached(tenantKey("ext@", "410")));
    EXPECT_FALSE(cached(tenantKey("extauth@", "410")));
    // Asks the table directly: a missing cache key alone would not show that the number's row is
    // gone.
    EXPECT_EQ(sqlCount("SELECT count(*) FROM dn_ext WHERE ext_id = '410' AND tenant_id = " + sDirect->quote(mTenant)),
              0);
    PrivateUsage after;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, after), DaoResult::Ok);
    EXPECT_EQ(after.extensions, before.extensions - 1);
}

TEST_F(DaoExtensionFamily, replacingGroupMembersAddsRemovesAndReturnsOrphansToTheDefaultGroup)
{
    for (const auto& n : {"420", "421", "422"})
        addExtension(n);
    addGroup("g3", {"420", "421"});
    seed(tenantKey("extgrp_ext@", "g3"));

    // The same two members in another order: the rows stay as they are, yet the cached set is
    // still dropped.
    ASSERT_EQ(mDao->setExtensionGroupMembers(mTenant, "g3", {"421", "420"}), DaoResult::Ok);
    EXPECT_EQ(membersOf("g3"), (std::vector<std::string>{"420", "421"})) << "the same list changes nothing";
    EXPECT_FALSE(cached(tenantKey("extgrp_ext@", "g3")));

    // From 420 and 421 to 422 and 420: 421 is removed, 422 is added and 420 stays.
    ASSERT_EQ(mDao->setExtensionGroupMembers(mTenant, "g3", {"422", "420"}), DaoResult::Ok);
    EXPECT_EQ(membersOf("g3"), (std::vector<std::string>{"420", "422"}));

    // 420 leaves the default group and then loses its only other group.
    ASSERT_EQ(mDao->setExtensionGroupMembers(mTenant, kDefaultGroup, {"421", "422"}), DaoResult::Ok);
    // 420 is not put back into the default group here, because g3 still holds it.
    EXPECT_EQ(groupsOf("420"), (std::vector<std::string>{"g3"}));
    ASSERT_EQ(mDao->deleteExtensionGroup(mTenant, "g3"), DaoResult::Ok);
    // Deleting g3 left 420 in no group at all, so the delete itself has to link it to the default
    // one.
    EXPECT_EQ(groupsOf("420"), (std::vector<std::string>{kDefaultGroup}));
}

TEST_F(DaoExtensionFamily, groupListGivesIdAndNameWithInitialFlags)
{
    addGroup("g4", {});
    ExtensionGroupRecord g;
    g.id = "g4";
    g.name = "renamed";
    // Both flags are stored as the opposite of what the list is expected to show, so a list that
    // passed on the stored values would fail.
    g.enableIntercom = true;
    g.enableConsoleAccess = false;
    ASSERT_EQ(mDao->updateExtensionGroup(mTenant, "g4", g), DaoResult::Ok);
    // The second round repeats the same page, so an answer kept from the first must give the same
    // name and flags.
    for (int round = 0; round < 2; ++round) {
        int sort = 0;
        std::uint32_t pages = 0;
        std::vector<ExtensionGroupSummary> groups;
        ASSERT_EQ(mDao->listExtensionGroups(mTenant, 1, 10, sort, pages, groups), DaoResult::Ok);
        const auto it = std::find_if(groups.begin(), groups.end(), [](const auto& s) { return s.id == "g4"; });
        ASSERT_NE(it, groups.end()) << "round " << round;
        EXPECT_EQ(it->name, "renamed");
        EXPECT_FALSE(it->enableIntercom);
        EXPECT_TRUE(it->enableConsoleAccess);
    }
}

TEST_F(DaoExtensionFamily, ringGroupAndQueueMembersAreReplacedAndReadThrough)
{
    for (const auto& n : {"430", "431", "432"})
        addExtension(n);
    RingGroupRecord ring;
    ring.number = "630";
    ring.name = "ring";
    ASSERT_EQ(mDao->createRingGroup(mTenant, ring), DaoResult::Ok);
    ASSERT_EQ(mDao->addRingGroupMembers(mTenant, "630", {"430", "431"}), DaoResult::Ok);
    seed(tenantKey("ringgrp_ext@", "630"));
    // From 430 and 431 to 432 and 430: one leaves, one joins, one stays.
    ASSERT_EQ(mDao->setRingGroupMembers(mTenant, "630", {"432", "430"}), DaoResult::Ok);
    std::vector<std::string> members;
    ASSERT_EQ(db().listRingGroupMembers(mTenant, "630", members), PersistenceResult::Ok);
    EXPECT_EQ(members, (std::vector<std::string>{"430", "432"}));
    EXPECT_FALSE(cached(tenantKey("ringgrp_ext@", "630")));

    CallQueueRecord queue;
    queue.number = "730";
    queue.name = "queue";
    queue.ringGroupNumber = "9730";
    ASSERT_EQ(mDao->createCallQueue(mTenant, queue), DaoResult::Ok);
    std::vector<std::string> agents;
    ASSERT_EQ(mDao->getCallQueueMembers(mTenant, "730", agents), DaoResult::Ok);
    EXPECT_TRUE(agents.empty());
    // The key is built from the queue's number 730, not from its ring group number 9730.
    EXPECT_FALSE(cached(tenantKey("ringgrp_ext@", "730"))) << "an empty set is never cached";

    ASSERT_EQ(mDao->addCallQueueMembers(mTenant, "730", {"431"}), DaoResult::Ok);
    // 431 is already an agent and must not be doubled; 430 is new.
    ASSERT_EQ(mDao->setCallQueueMembers(mTenant, "730", {"430", "431"}), DaoResult::Ok);
    ASSERT_EQ(mDao->getCallQueueMembers(mTenant, "730", agents), DaoResult::Ok);
    // The DAO may answer from a Redis set, which has no order.
    std::sort(agents.begin(), agents.end());
    EXPECT_EQ(agents, (std::vector<std::string>{"430", "431"}));
    EXPECT_TRUE(cached(tenantKey("ringgrp_ext@", "730")));
}

TEST_F(DaoExtensionFamily, updatesDropTheCachedRecordAndTheNextReadSeesTheChange)
{
    addExtension("440");
    ExtensionRecord e;
    ASSERT_EQ(mDao->getExtension(mTenant, "440", e), DaoResult::Ok);
    e.generalChanged = true;
    e.profile.firstName = "Changed";
    ASSERT_EQ(mDao->updateExtension(mTenant, "440", e), DaoResult::Ok);
    // A fresh record, so that the name set in e above cannot satisfy the check.
    ExtensionRecord back;
    ASSERT_EQ(mDao->getExtension(mTenant, "440", back), DaoResult::Ok);
    EXPECT_EQ(back.profile.firstName, "Changed");

    ProviderRecord p;
    p.id = mTenant + "-p";
    p.name = "trunk";
    ASSERT_EQ(mDao->createProvider(mTenant, p), DaoResult::Ok);
    ASSERT_EQ(mDao->getProvider(mTenant, p.id, p), DaoResult::Ok);
    p.hostName = "new.example.test";
    ASSERT_EQ(mDao->updateProvider(mTenant, p.id, p), DaoResult::Ok);
    ProviderRecord readBack;
    ASSERT_EQ(mDao->getProvider(mTenant, p.id, readBack), DaoResult::Ok);
    EXPECT_EQ(readBack.hostName, "new.example.test");
    // Taken while the provider still exists, so the delete must show as exactly one less.
    PrivateUsage usage;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
    ASSERT_EQ(mDao->deleteProvider(mTenant, p.id), DaoResult::Ok);
    PrivateUsage after;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, after), DaoResult::Ok);
    EXPECT_EQ(after.providers, usage.providers - 1);
    // Had the delete left a cached record behind, this read would still succeed.
    EXPECT_EQ(mDao->getProvider(mTenant, p.id, readBack), DaoResult::ReadFailed);
}

} // namespace
} // namespace Vantrel::test
