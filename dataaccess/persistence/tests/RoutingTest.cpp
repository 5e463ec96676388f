/*
 * Checks that providers, inbound rules and outbound rules read back as written, and that updates
 * and deletes reach the rows they should. TenantFixture creates a tenant named after the running
 * test, and the rules live under it. Providers are read, updated and deleted by id alone, without
 * a tenant, so their ids are built from the tenant name to stay distinct in the shared database.
 */
#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

namespace Vantrel::testing {
namespace {

using R = PersistenceResult;
using RoutingTest = TenantFixture;

// Every parameter slot gets its own value, so a swapped or shifted slot shows up in a comparison.
// Index 2 of the inbound list holds "in3", and index 19 of the outbound list holds "var20" and
// "val20".
ProviderRecord trunk(const std::string& id)
{
    ProviderRecord p;
    p.id = id;
    p.name = "Trunk " + id;
    p.hostName = "sip.example";
    p.authId = "acct-" + id;
    p.port = 5060;
    for (std::size_t i = 0; i < p.inboundParams.size(); ++i)
        p.inboundParams[i] = "in" + std::to_string(i + 1);
    for (std::size_t k = 0; k < p.outboundParams.size(); ++k)
        p.outboundParams[k] = {"var" + std::to_string(k + 1), "val" + std::to_string(k + 1)};
    return p;
}

TEST_F(RoutingTest, providerParametersKeepTheirSlots)
{
    const ProviderRecord p = trunk(mTenant + "-t1");
    ASSERT_EQ(mDb->createProvider(mTenant, p), R::Ok);
    // Slots 3 and 4 are stored as variables 4 and 3.
    EXPECT_EQ(scalar("SELECT field FROM provider_inparam WHERE provider_id = '" + p.id + "' AND variable = 4"),
              "in3");

    ProviderRecord got;
    ASSERT_EQ(mDb->retrieveProvider(p.id, got), R::Ok);
    // Reading has to undo the swap made when storing: "in3" lies under variable 4 and must return
    // to index 2. A mapping applied in one direction only would exchange "in3" and "in4" here.
    EXPECT_EQ(got.inboundParams, p.inboundParams);
    for (std::size_t k = 0; k < p.outboundParams.size(); ++k) {
        EXPECT_EQ(got.outboundParams[k].variable, p.outboundParams[k].variable) << k;
        EXPECT_EQ(got.outboundParams[k].customValue, p.outboundParams[k].customValue) << k;
    }
    EXPECT_TRUE(got.requireRegister);

    ProviderRecord change = p;
    change.name = "Renamed";
    change.inboundParams[2] = "changed";
    change.outboundParams[19].customValue = "last";
    // Only the inbound flag is set, so the edit to outbound slot 19 must be ignored and "val20"
    // must survive. The name is written although no parameter flag covers it.
    change.paramsChanged = ProviderRecord::kInboundParamsChanged;
    ASSERT_EQ(mDb->updateProvider(p.id, change), R::Ok);
    ASSERT_EQ(mDb->retrieveProvider(p.id, got), R::Ok);
    EXPECT_EQ(got.name, "Renamed");
    EXPECT_EQ(got.inboundParams[2], "changed");
    EXPECT_EQ(got.outboundParams[19].customValue, "val20");

    ASSERT_EQ(mDb->deleteProvider(p.id), R::Ok);
    ProviderRecord untouched;
    untouched.name = "keep";
    // A missing provider answers DbError, whereas a missing inbound rule answers NotFound. The
    // record passed in must keep its contents, which the preset name shows.
    EXPECT_EQ(mDb->retrieveProvider(p.id, untouched), R::DbError);
    EXPECT_EQ(untouched.name, "keep");
}

TEST_F(RoutingTest, inboundRuleUpdateMovesLinksAndForwards)
{
    addExtension("101");
    const std::string t1 = mTenant + "-a", t2 = mTenant + "-b";
    ASSERT_EQ(mDb->createProvider(mTenant, trunk(t1)), R::Ok);
    ASSERT_EQ(mDb->createProvider(mTenant, trunk(t2)), R::Ok);
    InboundRuleRecord r;
    r.name = "day";
    r.providers = t1;
    r.officeHoursAction = 2;
    r.officeHoursValue = "101";
    r.outsideHoursAction = 7;
    r.outsideHoursValue = "+100";
    ASSERT_EQ(mDb->createInboundRule(mTenant, r), R::Ok);

    InboundRuleRecord got;
    ASSERT_EQ(mDb->retrieveInboundRule(mTenant, "day", got), R::Ok);
    EXPECT_EQ(got.providers, t1);
    EXPECT_EQ(got.officeHoursValue, "101");
    EXPECT_EQ(got.outsideHoursAction, 7);

    r.providers = t2;
    r.officeHoursAction = 7;
    r.officeHoursValue = "+200";
    // The last two arguments are the providers to link and to unlink, in that order: t2 is added,
    // t1 goes, and the list read back holds t2 alone.
    ASSERT_EQ(mDb->updateInboundRule(mTenant, "day", r, t2, t1), R::Ok);
    std::vector<std::string> providers;
    ASSERT_EQ(mDb->listInboundRuleProviders(mTenant, "day", providers), R::Ok);
    EXPECT_EQ(providers, std::vector<std::string>{t2});
    ASSERT_EQ(mDb->retrieveInboundRule(mTenant, "day", got), R::Ok);
    EXPECT_EQ(got.officeHoursAction, 7);
    EXPECT_EQ(got.officeHoursValue, "+200");

    EXPECT_EQ(mDb->retrieveInboundRule(mTenant, "night", got), R::NotFound);
    ASSERT_EQ(mDb->deleteInboundRule(mTenant, "day"), R::Ok);
    // Deleting a rule that is already gone still answers Ok, so a caller cannot use the result to
    // learn whether the rule existed.
    EXPECT_EQ(mDb->deleteInboundRule(mTenant, "day"), R::Ok);
    // The forwards sit in their own table, so this reads it directly; the rule's retrieve method
    // would not reveal rows left there.
    EXPECT_EQ(scalar("SELECT count(*) FROM inbound_rule_forward WHERE tenant_id = '" + mTenant + "'"), "0");
}

TEST_F(RoutingTest, outboundRuleGroupsAndRoutes)
{
    ExtensionGroupRecord g;
    g.id = "g1";
    ASSERT_EQ(mDb->createExtensionGroup(mTenant, g), R::Ok);
    OutboundRuleRecord r;
    r.name = "intl";
    r.numberPrefix = "00";
    r.numberLength = 12;
    r.routeProvider1 = "p1";
    r.routeStripDigits1 = 2;
    // Group ids are separated by semicolons. The unknown "missing" is dropped without failing the
    // create, so only "g1" reads back.
    r.extGroups = "g1;missing";
    ASSERT_EQ(mDb->createOutboundRule(mTenant, r), R::Ok);

    OutboundRuleRecord got;
    ASSERT_EQ(mDb->retrieveOutboundRule(mTenant, "intl", got), R::Ok);
    EXPECT_EQ(got.extGroups, "g1");
    EXPECT_EQ(got.routeStripDigits1, 2);
    EXPECT_EQ(got.numberLength, 12);

    // The record still says "g1;missing", yet the rule ends up with the default group alone: the
    // two list arguments decide the links, not extGroups. The default group exists because
    // createTenant makes it.
    ASSERT_EQ(mDb->updateOutboundRule(mTenant, "intl", r, "__DEFAULT_EXTENSION_GROUP__", "g1"), R::Ok);
    std::vector<std::string> groups;
    ASSERT_EQ(mDb->listOutboundRuleGroups(mTenant, "intl", groups), R::Ok);
    EXPECT_EQ(groups, std::vector<std::string>{"__DEFAULT_EXTENSION_GROUP__"});

    OutboundRuleRecord missing;
    EXPECT_EQ(mDb->retrieveOutboundRule(mTenant, "none", missing), R::DbError);

    int sort = 0;
    std::vector<std::string> names;
    ASSERT_EQ(mDb->listOutboundRuleNames(mTenant, 1, 10, sort, names), R::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"intl"});
    // Sort 0 is accepted above, while 2 is refused with DbError even though the page and size are
    // the same.
    sort = 2;
    EXPECT_EQ(mDb->listOutboundRuleNames(mTenant, 1, 10, sort, names), R::DbError);
}

// The name given names the rule every part is written to, whatever name the record carries.
TEST_F(RoutingTest, ruleUpdatesWriteToTheNameGiven)
{
    addExtension("101");
    for (const char* name : {"day", "night"}) {
        InboundRuleRecord in;
        in.name = name;
        in.numberMask = "1*";
        in.officeHoursAction = 2;
        in.officeHoursValue = "101";
        ASSERT_EQ(mDb->createInboundRule(mTenant, in), R::Ok) << name;
        OutboundRuleRecord out;
        out.name = name;
        out.numberPrefix = "00";
        ASSERT_EQ(mDb->createOutboundRule(mTenant, out), R::Ok) << name;
    }

    InboundRuleRecord in;
    // The record read from "night" still carries that name when it is written to "day" below. An
    // update keyed on the record's name would change "night" and leave "day" at "1*".
    ASSERT_EQ(mDb->retrieveInboundRule(mTenant, "night", in), R::Ok);
    in.numberMask = "2*";
    in.officeHoursAction = 7;
    in.officeHoursValue = "+300";
    ASSERT_EQ(mDb->updateInboundRule(mTenant, "day", in, "", ""), R::Ok);
    OutboundRuleRecord out;
    ASSERT_EQ(mDb->retrieveOutboundRule(mTenant, "night", out), R::Ok);
    out.numberPrefix = "011";
    ASSERT_EQ(mDb->updateOutboundRule(mTenant, "day", out, "", ""), R::Ok);

    InboundRuleRecord gotIn;
    ASSERT_EQ(mDb->retrieveInboundRule(mTenant, "day", gotIn), R::Ok);
    EXPECT_EQ(gotIn.numberMask, "2*");
    EXPECT_EQ(gotIn.officeHoursAction, 7);
    EXPECT_EQ(gotIn.officeHoursValue, "+300");
    // gotIn is reused, but "night" expects "1*" and "101" where "day" gave "2*" and "+300", so
    // values left from the earlier read cannot satisfy these checks.
    ASSERT_EQ(mDb->retrieveInboundRule(mTenant, "night", gotIn), R::Ok);
    EXPECT_EQ(gotIn.numberMask, "1*");
    EXPECT_EQ(gotIn.officeHoursValue, "101");
    OutboundRuleRecord gotOut;
    ASSERT_EQ(mDb->retrieveOutboundRule(mTenant, "day", gotOut), R::Ok);
    EXPECT_EQ(gotOut.numberPrefix, "011");
    ASSERT_EQ(mDb->retrieveOutboundRule(mTenant, "night", gotOut), R::Ok);
    EXPECT_EQ(gotOut.numberPrefix, "00");
}

} // namespace
} // namespace Vantrel::testing
