/*
 * Checks how changes to inbound and outbound rules reach the rows that link them to trunks and
 * extension groups, and the cached rule records. Each test starts with three trunks of its own
 * tenant. Results are read back in two ways: `db()` shows what is stored, the DAO shows what a
 * reader behind the cache gets. The last test removes a trunk and a group that rules still name
 * and follows the effect into the rules and their change marks.
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"

namespace Vantrel::test {
namespace {

class DaoRoutingRules : public DaoTest {
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        // A skip in the base set-up returns only from that function, so it has to be asked for
        // here before the DAO is used.
        if (IsSkipped())
            return;
        for (const auto& name : {"p1", "p2", "p3"}) {
            ProviderRecord p;
            // The tenant name in the id keeps trunks of different tenants apart: tenant "t1" gets
            // "t1-p1", "t1-p2" and "t1-p3".
            p.id = mTenant + "-" + name;
            p.name = name;
            ASSERT_EQ(mDao->createProvider(mTenant, p), DaoResult::Ok);
        }
    }
    // Rebuilds the id that SetUp gave the trunk. It looks nothing up, so a name outside the three
    // gives an id without a row.
    std::string provider(const std::string& name) const { return mTenant + "-" + name; }
};

TEST_F(DaoRoutingRules, inboundRuleProvidersAreReplacedAndItsColumnsRewritten)
{
    InboundRuleRecord rule;
    rule.name = "main";
    rule.numberMask = "555*";
    rule.providers = provider("p1") + ";" + provider("p2");
    ASSERT_EQ(mDao->createInboundRule(mTenant, rule), DaoResult::Ok);
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<InboundRuleSummary> list;
    // Listing also puts the rule's record into the cache. The assertion after it makes sure of
    // that, so that the update has a key to drop.
    ASSERT_EQ(mDao->listInboundRules(mTenant, 1, 10, sort, pages, list), DaoResult::Ok);
    ASSERT_TRUE(cached(tenantKey("inrule@", "main")));

    rule.numberMask = "666*";
    // The same two trunks, swapped, so the set of links stays while the mask goes from "555*" to
    // "666*".
    rule.providers = provider("p2") + ";" + provider("p1");
    ASSERT_EQ(mDao->updateInboundRule(mTenant, "main", rule), DaoResult::Ok);
    EXPECT_FALSE(cached(tenantKey("inrule@", "main")));
    InboundRuleRecord back;
    ASSERT_EQ(db().retrieveInboundRule(mTenant, "main", back), PersistenceResult::Ok);
    EXPECT_EQ(back.numberMask, "666*") << "an unchanged provider list still rewrites the columns";

    // Given as p3 and p2 but expected back as p2 and p3, since this query answers in the order of
    // the ids. The link to p1 has to be gone.
    rule.providers = provider("p3") + ";" + provider("p2");
    ASSERT_EQ(mDao->updateInboundRule(mTenant, "main", rule), DaoResult::Ok);
    std::vector<std::string> providers;
    ASSERT_EQ(db().listInboundRuleProviders(mTenant, "main", providers), PersistenceResult::Ok);
    EXPECT_EQ(providers, (std::vector<std::string>{provider("p2"), provider("p3")}));

    list.clear();
    ASSERT_EQ(mDao->listInboundRules(mTenant, 1, 10, sort, pages, list), DaoResult::Ok);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].numberMask, "666*");
}

TEST_F(DaoRoutingRules, outboundRuleGroupsAreReplaced)
{
    for (const auto& id : {"ga", "gb"}) {
        ExtensionGroupRecord g;
        g.id = id;
        g.name = id;
        ASSERT_EQ(db().createExtensionGroup(mTenant, g), PersistenceResult::Ok);
    }
    OutboundRuleRecord rule;
    rule.name = "out";
    rule.numberPrefix = "00";
    rule.extGroups = "ga";
    rule.routeProvider1 = provider("p1");
    ASSERT_EQ(db().createOutboundRule(mTenant, rule), PersistenceResult::Ok);
    // Makes up for the rule stored through `db()` above, which does not touch the usage counts.
    ASSERT_EQ(mDao->adjustPrivateUsage(mTenant, 8, +1), DaoResult::Ok);

    rule.extGroups = "gb;ga";
    rule.numberPrefix = "011";
    ASSERT_EQ(mDao->updateOutboundRule(mTenant, "out", rule), DaoResult::Ok);
    std::vector<std::string> groups;
    ASSERT_EQ(db().listOutboundRuleGroups(mTenant, "out", groups), PersistenceResult::Ok);
    EXPECT_EQ(groups, (std::vector<std::string>{"ga", "gb"}));

    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<OutboundRuleSummary> list;
    ASSERT_EQ(mDao->listOutboundRules(mTenant, 1, 10, sort, pages, list), DaoResult::Ok);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].numberPrefix, "011");
    EXPECT_EQ(list[0].routeProvider1, provider("p1"));
}

// A removed trunk or extension group leaves the rules that named it: read through the
// cache afterwards, they must not name it still (an update of the rule would check it).
TEST_F(DaoRoutingRules, rulesReadAfterTheirTrunkOrGroupIsRemovedNoLongerNameIt)
{
    ExtensionGroupRecord g;
    g.id = "ga";
    g.name = "ga";
    ASSERT_EQ(mDao->createExtensionGroup(mTenant, g), DaoResult::Ok);
    InboundRuleRecord in;
    in.name = "in";
    in.numberMask = "555*";
    in.providers = provider("p1") + ";" + provider("p2");
    ASSERT_EQ(mDao->createInboundRule(mTenant, in), DaoResult::Ok);
    OutboundRuleRecord out;
    out.name = "out";
    out.numberPrefix = "00";
    out.extGroups = "ga";
    out.routeProvider1 = provider("p3");
    ASSERT_EQ(mDao->createOutboundRule(mTenant, out), DaoResult::Ok);
    InboundRuleRecord inBack;
    OutboundRuleRecord outBack;
    // Both rules are read once so that their records sit in the cache. Without that the deletes
    // below could not leave an outdated record behind, and the test would prove nothing.
    ASSERT_EQ(mDao->getInboundRule(mTenant, "in", inBack), DaoResult::Ok);
    ASSERT_EQ(mDao->getOutboundRule(mTenant, "out", outBack), DaoResult::Ok);
    ASSERT_TRUE(cached(tenantKey("inrule@", "in")));
    ASSERT_TRUE(cached(tenantKey("outrule@", "out")));
    std::string before;
    // Marks are only compared for being different; their content does not matter. The null pointer
    // leaves out the marks kept by tenant.
    ASSERT_EQ(mDao->trunkRulesMarks(before, nullptr), DaoResult::Ok);

    ASSERT_EQ(mDao->deleteProvider(mTenant, provider("p1")), DaoResult::Ok);
    ASSERT_EQ(mDao->getInboundRule(mTenant, "in", inBack), DaoResult::Ok);
    EXPECT_EQ(inBack.providers, provider("p2"));
    std::string afterTrunk;
    ASSERT_EQ(mDao->trunkRulesMarks(afterTrunk, nullptr), DaoResult::Ok);
    EXPECT_NE(afterTrunk, before) << "readers that hold the rules are told";

    // Makes sure the outbound rule is cached again before its group goes. Deleting the trunk may
    // have dropped the key, and a miss would hide a group delete that forgets to drop it.
    ASSERT_EQ(mDao->getOutboundRule(mTenant, "out", outBack), DaoResult::Ok);
    ASSERT_EQ(outBack.extGroups, "ga");
    ASSERT_EQ(mDao->deleteExtensionGroup(mTenant, "ga"), DaoResult::Ok);
    ASSERT_EQ(mDao->getOutboundRule(mTenant, "out", outBack), DaoResult::Ok);
    EXPECT_EQ(outBack.extGroups, "");
    std::string afterGroup;
    ASSERT_EQ(mDao->trunkRulesMarks(afterGroup, nullptr), DaoResult::Ok);
    EXPECT_NE(afterGroup, afterTrunk);
}

} // namespace
} // namespace Vantrel::test
