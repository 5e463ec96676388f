/*
 * Runs single rules, trunks and extension groups through the DAO for two tenants, the fixture's
 * own and a second one made for each test. Writes are checked against usage counters, cached
 * records and change marks, while `db()` shows the stored rows or stores one without counting it.
 * The second tenant serves to show that reads, deletes and links do not cross between tenants.
 * Trunks created under "admin" belong to neither of the two, so their ids are collected and
 * tear-down deletes them one by one.
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>
#include <functional>
#include <map>

namespace Vantrel::test {
namespace {

/// Single rules, trunks and groups of one tenant as the REST routes reach them.
class DaoRuleItems : public DaoTest {
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        // A failed assertion in the base set-up returns only from that function, as a skip does,
        // so both are asked for before the DAO is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        mOther = vt::test::uniqueName("o");
        ASSERT_EQ(mDao->createTenant(tenantNamed(mOther)), DaoResult::Ok);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped or failed SetUp too, when `mDao` may be null
        // or `mOther` still empty. The results are ignored so that clean-up goes on to the base
        // class whatever the deletes answer.
        if (mDao) {
            for (const auto& id : mAdminProviders)
                (void)mDao->deleteProvider("admin", id);
            if (!mOther.empty())
                (void)mDao->destroyTenant(mOther);
        }
        DaoTest::TearDown();
    }

    // Creates a trunk and returns its id, a unique part followed by "-" and the name. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value, so the id comes back
    // even if the creation failed.
    std::string addProvider(const std::string& tenant, const std::string& name, bool global = false)
    {
        ProviderRecord p;
        p.id = vt::test::uniqueName("P") + "-" + name;
        p.name = name;
        p.global = global;
        EXPECT_EQ(mDao->createProvider(tenant, p), DaoResult::Ok);
        if (tenant == "admin")
            mAdminProviders.push_back(p.id);
        return p.id;
    }

    // Reads the whole usage of the fixture's tenant and picks one field by member pointer:
    // `counter(&PrivateUsage::inboundRules)` gives the number of inbound rules counted.
    std::uint32_t counter(std::uint32_t PrivateUsage::*member)
    {
        PrivateUsage usage;
        EXPECT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
        return usage.*member;
    }

    std::string mOther;
    std::vector<std::string> mAdminProviders;
};

TEST_F(DaoRuleItems, inboundRuleReadsThroughAndDeleteCountsOnlyARowThatWent)
{
    const auto trunk = addProvider(mTenant, "own");
    InboundRuleRecord rule;
    rule.name = "day";
    rule.type = 1;
    rule.numberMask = "555*";
    // The trailing ";" leaves an empty last entry that must not become a link: the list is
    // expected back without it.
    rule.providers = trunk + ";";
    rule.officeHoursAction = 2;
    rule.officeHoursValue = "101";
    ASSERT_EQ(mDao->createInboundRule(mTenant, rule), DaoResult::Ok);
    EXPECT_EQ(counter(&PrivateUsage::inboundRules), 1U);
    EXPECT_FALSE(cached(tenantKey("inrule@", "day")));

    InboundRuleRecord back;
    ASSERT_EQ(mDao->getInboundRule(mTenant, "day", back), DaoResult::Ok);
    EXPECT_EQ(back.numberMask, "555*");
    EXPECT_EQ(back.providers, trunk);
    EXPECT_TRUE(cached(tenantKey("inrule@", "day")));
    {
        DatabaseClosed closed(*this);
        InboundRuleRecord fromCache;
        ASSERT_EQ(mDao->getInboundRule(mTenant, "day", fromCache), DaoResult::Ok);
        // Compares a field not looked at before, to show that the cached record carries more than
        // the mask and the trunks.
        EXPECT_EQ(fromCache.officeHoursValue, "101");
    }
    InboundRuleRecord none;
    // A missing inbound rule answers ReadFailed, the same code as a database that cannot be read.
    // Callers cannot tell the two apart as they can for extensions, where NotFound exists.
    EXPECT_EQ(mDao->getInboundRule(mTenant, "night", none), DaoResult::ReadFailed);

    // Starts as true, so the false expected next can only come from the call.
    bool removed = true;
    ASSERT_EQ(mDao->deleteInboundRule(mTenant, "night", removed), DaoResult::Ok);
    EXPECT_FALSE(removed);
    EXPECT_EQ(counter(&PrivateUsage::inboundRules), 1U) << "a name that matches nothing leaves the counter";
    ASSERT_EQ(mDao->deleteInboundRule(mOther, "day", removed), DaoResult::Ok);
    EXPECT_FALSE(removed) << "another tenant's delete never reaches this tenant's rule";
    ASSERT_EQ(mDao->deleteInboundRule(mTenant, "day", removed), DaoResult::Ok);
    EXPECT_TRUE(removed);
    EXPECT_EQ(counter(&PrivateUsage::inboundRules), 0U);
    EXPECT_FALSE(cached(tenantKey("inrule@", "day")));
    EXPECT_EQ(mDao->getInboundRule(mTenant, "day", back), DaoResult::ReadFailed);
}

// A rule links only the tenant's own trunks and the system tenant's global ones, whatever
// identifiers the caller hands in.
TEST_F(DaoRuleItems, inboundRuleLinksOnlyOwnAndGlobalSystemTrunks)
{
    const auto own = addProvider(mTenant, "own");
    const auto foreign = addProvider(mOther, "foreign");
    const auto global = addProvider("admin", "global", true);
    const auto system = addProvider("admin", "system", false);
    InboundRuleRecord rule;
    rule.name = "links";
    rule.type = 1;
    rule.numberMask = "7";
    // Four trunks go in and two links come out: the tenant's own and the global one of "admin".
    // The other tenant's trunk and the system trunk that is not global are left out without an
    // error.
    rule.providers = own + ";" + foreign + ";" + global + ";" + system + ";";
    ASSERT_EQ(mDao->createInboundRule(mTenant, rule), DaoResult::Ok);
    std::vector<std::string> links;
    ASSERT_EQ(db().listInboundRuleProviders(mTenant, "links", links), PersistenceResult::Ok);
    std::vector<std::string> expected{own, global};
    // The ids are made at run time, so the expected pair is sorted to match the order in which the
    // query answers.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(links, expected);

    // An update filters in the same way: of these three ids only `own` stays. The earlier link to
    // the global trunk has to go, because the new list no longer names it.
    rule.providers = foreign + ";" + system + ";" + own + ";";
    ASSERT_EQ(mDao->updateInboundRule(mTenant, "links", rule), DaoResult::Ok);
    links.clear();
    ASSERT_EQ(db().listInboundRuleProviders(mTenant, "links", links), PersistenceResult::Ok);
    EXPECT_EQ(links, std::vector<std::string>{own});
}

/// The first usable trunk of a rule's list takes the call: the list keeps the order it was
/// given in (not the identifiers' order), through an update that only reorders it too.
TEST_F(DaoRuleItems, aRulesTrunksKeepTheirOrder)
{
    const auto early = addProvider(mTenant, "aa");
    const auto late = addProvider(mTenant, "zz");
    // The test needs the ids to sort this way. Otherwise the list given first, `late` before
    // `early`, would agree with the order of the ids and prove nothing.
    ASSERT_LT(early, late);
    // Reads the trunk list through the query for all rules of the tenant, a different path from
    // the single read of the DAO. The "?" stands for a result that is not exactly one rule and
    // fails the comparison.
    const auto pbxView = [&] {
        std::vector<InboundRuleRecord> rules;
        EXPECT_EQ(db().listInboundRules(mTenant, rules), PersistenceResult::Ok);
        return rules.size() == 1 ? rules[0].providers : std::string("?");
    };
    InboundRuleRecord rule;
    rule.name = "order";
    rule.type = 1;
    rule.numberMask = "7*";
    rule.providers = late + ";" + early;
    ASSERT_EQ(mDao->createInboundRule(mTenant, rule), DaoResult::Ok);
    InboundRuleRecord back;
    ASSERT_EQ(mDao->getInboundRule(mTenant, "order", back), DaoResult::Ok);
    EXPECT_EQ(back.providers, late + ";" + early);
    EXPECT_EQ(pbxView(), late + ";" + early);

    // Only the order changes. The read after it would still give the old order if the update did
    // not drop the cached record, even though no link is added or removed.
    rule.providers = early + ";" + late;
    ASSERT_EQ(mDao->updateInboundRule(mTenant, "order", rule), DaoResult::Ok);
    ASSERT_EQ(mDao->getInboundRule(mTenant, "order", back), DaoResult::Ok);
    EXPECT_EQ(back.providers, early + ";" + late);
    EXPECT_EQ(pbxView(), early + ";" + late);

    // Outbound rules hold their three route entries in columns of their own.
    OutboundRuleRecord out;
    out.name = "routes";
    out.numberPrefix = "9";
    out.routeProvider1 = late;
    out.routeProvider2 = early;
    ASSERT_EQ(mDao->createOutboundRule(mTenant, out), DaoResult::Ok);
    std::vector<OutboundRuleRecord> outs;
    ASSERT_EQ(db().listOutboundRules(mTenant, outs), PersistenceResult::Ok);
    ASSERT_EQ(outs.size(), 1U);
    EXPECT_EQ(outs[0].routeProvider1, late);
    EXPECT_EQ(outs[0].routeProvider2, early);
}

TEST_F(DaoRuleItems, outboundRuleIsCountedReadThroughAndDeletedOnce)
{
    ExtensionGroupRecord group;
    group.id = "sales";
    group.name = "Sales";
    ASSERT_EQ(db().createExtensionGroup(mTenant, group), PersistenceResult::Ok);
    OutboundRuleRecord rule;
    rule.name = "out";
    rule.numberPrefix = "00";
    rule.routeProvider2 = "p2";
    rule.routeStripDigits2 = 2;
    // Only "sales" exists as a group of the tenant, so it alone is read back. The unknown id and
    // the empty entry after the last ";" drop out without failing the creation.
    rule.extGroups = "sales;nosuch;";
    ASSERT_EQ(mDao->createOutboundRule(mTenant, rule), DaoResult::Ok);
    EXPECT_EQ(counter(&PrivateUsage::outboundRules), 1U);
    EXPECT_EQ(mDao->createOutboundRule(mTenant, rule), DaoResult::ReadFailed) << "one name per tenant";
    EXPECT_EQ(counter(&PrivateUsage::outboundRules), 1U);

    OutboundRuleRecord back;
    ASSERT_EQ(mDao->getOutboundRule(mTenant, "out", back), DaoResult::Ok);
    EXPECT_EQ(back.extGroups, "sales");
    EXPECT_EQ(back.routeStripDigits2, 2);
    EXPECT_TRUE(cached(tenantKey("outrule@", "out")));

    bool removed = true;
    ASSERT_EQ(mDao->deleteOutboundRule(mTenant, "gone", removed), DaoResult::Ok);
    EXPECT_FALSE(removed);
    ASSERT_EQ(mDao->deleteOutboundRule(mTenant, "out", removed), DaoResult::Ok);
    EXPECT_TRUE(removed);
    // The second delete of the same rule finds no row. It still answers Ok, but with `removed`
    // false, and it must not lower the counter again, which has to end at 0.
    ASSERT_EQ(mDao->deleteOutboundRule(mTenant, "out", removed), DaoResult::Ok);
    EXPECT_FALSE(removed);
    EXPECT_EQ(counter(&PrivateUsage::outboundRules), 0U);
    EXPECT_FALSE(cached(tenantKey("outrule@", "out")));
}

/// The PBX holds the trunk rules while their change marks stay: every write that changes a
/// tenant's rules moves its mark and the common one; writes that change nothing, and other
/// tenants' writes, leave the tenant's mark. (Other test programs share the common mark.)
TEST_F(DaoRuleItems, everyRuleChangeMovesTheTenantsTrunkRulesMarkAndNothingElse)
{
    const auto trunk = addProvider(mTenant, "own");
    // Takes a snapshot of the marks of all tenants. The length check on the common mark makes a
    // missing or cut one show up here and not as a puzzling comparison later.
    const auto marks = [&] {
        std::string any;
        std::map<std::string, std::string> all;
        EXPECT_EQ(mDao->trunkRulesMarks(any, &all), DaoResult::Ok);
        EXPECT_EQ(any.size(), 32U);
        return all;
    };
    InboundRuleRecord in;
    in.name = "in";
    in.type = 1;
    in.numberMask = "555*";
    in.providers = trunk;
    OutboundRuleRecord out;
    out.name = "out";
    out.numberPrefix = "9";
    out.routeProvider1 = trunk;
    bool removed = false;
    struct Write {
        const char* name;
        std::function<DaoResult()> write;
        DaoResult answer;
        bool moves;
    };
    // The order matters, as each write meets what the earlier ones left: deleteMissingInbound
    // fails to find the rule that deleteInbound removed, and createOutboundTwice needs the rule
    // from createOutbound. Both updates hand in an unchanged record and are still expected to move
    // the mark.
    const std::vector<Write> writes{
        {"createInbound", [&] { return mDao->createInboundRule(mTenant, in); }, DaoResult::Ok, true},
        {"updateInbound", [&] { return mDao->updateInboundRule(mTenant, "in", in); }, DaoResult::Ok, true},
        {"deleteInbound", [&] { return mDao->deleteInboundRule(mTenant, "in", removed); }, DaoResult::Ok, true},
        {"deleteMissingInbound", [&] { return mDao->deleteInboundRule(mTenant, "in", removed); }, DaoResult::Ok,
         false},
        {"createOutbound", [&] { return mDao->createOutboundRule(mTenant, out); }, DaoResult::Ok, true},
        {"createOutboundTwice", [&] { return mDao->createOutboundRule(mTenant, out); }, DaoResult::ReadFailed,
         false},
        {"updateOutbound", [&] { return mDao->updateOutboundRule(mTenant, "out", out); }, DaoResult::Ok, true},
        {"otherTenantsRule", [&] { return mDao->createOutboundRule(mOther, out); }, DaoResult::Ok, false},
        {"deleteOutbound", [&] { return mDao->deleteOutboundRule(mTenant, "out", removed); }, DaoResult::Ok, true},
        {"deleteMissingOutbound", [&] { return mDao->deleteOutboundRule(mTenant, "out", removed); }, DaoResult::Ok,
         false},
    };
    for (const auto& w : writes) {
        // Not const, because `operator[]` is used on the map below. For a tenant without a mark it
        // inserts an empty string, so the first mark a tenant gets also counts as a move.
        auto before = marks();
        ASSERT_EQ(w.write(), w.answer) << w.name;
        auto after = marks();
        if (w.moves) {
            EXPECT_NE(after[mTenant], before[mTenant]) << w.name;
            EXPECT_NE(after[Cache::kAnyTenantRules], before[Cache::kAnyTenantRules]) << w.name;
        } else {
            // The common mark is not compared here, since the write for the other tenant is a real
            // change and may move it.
            EXPECT_EQ(after[mTenant], before[mTenant]) << w.name;
        }
    }
}

TEST_F(DaoRuleItems, extensionGroupReadsThrough)
{
    ExtensionGroupRecord group;
    group.id = "g1";
    group.name = "Front desk";
    // Stored past the DAO, so the first read through it is what fills the cache.
    ASSERT_EQ(db().createExtensionGroup(mTenant, group), PersistenceResult::Ok);
    ExtensionGroupRecord back;
    ASSERT_EQ(mDao->getExtensionGroup(mTenant, "g1", back), DaoResult::Ok);
    EXPECT_EQ(back.name, "Front desk");
    {
        DatabaseClosed closed(*this);
        ExtensionGroupRecord fromCache;
        ASSERT_EQ(mDao->getExtensionGroup(mTenant, "g1", fromCache), DaoResult::Ok);
        EXPECT_EQ(fromCache.name, "Front desk");
    }
    // The record of "g1" is cached at this point, yet the other tenant must not get it: the id
    // counts only together with its tenant.
    EXPECT_EQ(mDao->getExtensionGroup(mOther, "g1", back), DaoResult::ReadFailed);
}

TEST_F(DaoRuleItems, aTrunkIsReachedOnlyThroughItsTenant)
{
    const auto foreign = addProvider(mOther, "foreign");
    // Taken after the trunk was added, so it already includes it. The final check is relative to
    // this count and allows for one delete only, not for the refused one or the repeated one.
    PrivateUsage before;
    ASSERT_EQ(mDao->getPrivateUsage(mOther, before), DaoResult::Ok);
    ProviderRecord p;
    EXPECT_EQ(mDao->getProvider(mTenant, foreign, p), DaoResult::ReadFailed);
    // The refused read must store nothing under the caller's own key, or the caller's next read
    // would find the foreign trunk in the cache.
    EXPECT_FALSE(cached(tenantKey("provider@", foreign)));
    EXPECT_EQ(mDao->deleteProvider(mTenant, foreign), DaoResult::ReadFailed);
    ASSERT_EQ(mDao->getProvider(mOther, foreign, p), DaoResult::Ok) << "the row stays";
    EXPECT_EQ(p.name, "foreign");

    ASSERT_EQ(mDao->deleteProvider(mOther, foreign), DaoResult::Ok);
    EXPECT_EQ(mDao->deleteProvider(mOther, foreign), DaoResult::ReadFailed) << "a second delete finds nothing";
    PrivateUsage after;
    ASSERT_EQ(mDao->getPrivateUsage(mOther, after), DaoResult::Ok);
    EXPECT_EQ(after.providers, before.providers - 1) << "lowered once";
}

// The mask check reads every tenant's masks at once, also rules the usage counter misses.
TEST_F(DaoRuleItems, allInboundMasksAreReadInOneGo)
{
    const auto mine = addProvider(mTenant, "a");
    const auto theirs = addProvider(mOther, "b");
    InboundRuleRecord rule;
    rule.type = 1;
    rule.name = "one";
    rule.numberMask = "100-199";
    rule.providers = mine;
    ASSERT_EQ(mDao->createInboundRule(mTenant, rule), DaoResult::Ok);
    rule.name = "two";
    rule.numberMask = "5*";
    rule.providers = theirs;
    ASSERT_EQ(db().createInboundRule(mOther, rule), PersistenceResult::Ok) << "stored without counting";
    std::vector<InboundRuleMask> masks;
    ASSERT_EQ(mDao->listAllInboundRuleMasks(masks), DaoResult::Ok);
    bool sawOne = false;
    bool sawTwo = false;
    // The list covers every tenant in the database, so rules of others may be in it. The loop
    // looks for the two known rules by tenant, name and mask and ignores the rest, where a check
    // of the size could fail for no reason.
    for (const auto& m : masks) {
        sawOne = sawOne || (m.tenant == mTenant && m.name == "one" && m.numberMask == "100-199");
        sawTwo = sawTwo || (m.tenant == mOther && m.name == "two" && m.numberMask == "5*");
    }
    EXPECT_TRUE(sawOne);
    EXPECT_TRUE(sawTwo);
}

} // namespace
} // namespace Vantrel::test
