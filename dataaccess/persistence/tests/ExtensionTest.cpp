#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

namespace Vantrel::testing {
namespace {

using R = PersistenceResult;

using ExtensionTest = TenantFixture;

TEST_F(ExtensionTest, readsBackWithEightForwardsAndDefaultGreeting)
{
    ExtensionRecord e;
    e.number = "101";
    e.password = "sip-secret";
    e.profile.firstName = "Grace";
    e.profile.description = "a; b";
    e.balance = 12.5;
    e.forwardRules.noAnswerTime = 30;
    e.forwardRules.entries[ExtensionForwardRules::Busy] = {7, "+15550100"};
    e.forwardRules.entries[ExtensionForwardRules::NoAnswer] = {2, "8000"};
    e.officeHours.fri_end = "16:00";
    ASSERT_EQ(mDb->createExtension(mTenant, e), R::Ok);

    ExtensionRecord got;
    ASSERT_EQ(mDb->retrieveExtension(mTenant, "101", got), R::Ok);
    EXPECT_EQ(got.number, "101");
    EXPECT_EQ(got.password, "sip-secret");
    EXPECT_EQ(got.profile.firstName, "Grace");
    EXPECT_EQ(got.profile.description, "a; b");
    EXPECT_DOUBLE_EQ(got.balance, 12.5);
    EXPECT_EQ(got.forwardRules.noAnswerTime, 30);
    EXPECT_EQ(got.forwardRules.entries[ExtensionForwardRules::Busy].action, 7);
    EXPECT_EQ(got.forwardRules.entries[ExtensionForwardRules::Busy].value, "+15550100");
    EXPECT_EQ(got.forwardRules.entries[ExtensionForwardRules::NoAnswer].value, "8000");
    EXPECT_EQ(got.forwardRules.entries[ExtensionForwardRules::AwayOutsideHours].action, 1);
    EXPECT_EQ(got.officeHours.fri_end, "16:00");
    EXPECT_EQ(got.voicemail.currentGreeting, "Default");
    EXPECT_EQ(got.voicemail.greetings, "Default");
    EXPECT_EQ(scalar("SELECT count(*) FROM ext_forward WHERE tenant_id = '" + mTenant +
                     "' AND ext_id = '101' AND type = 2 AND id_dnext IS NULL"),
              "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM ext_forward WHERE tenant_id = '" + mTenant +
                     "' AND ext_id = '101' AND type = 1 AND id_dnext IS NOT NULL"),
              "1");

    std::vector<ExtensionGroupSummary> groups;
    ASSERT_EQ(mDb->listExtensionGroupsOfExtension(mTenant, "101", groups), R::Ok);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, "__DEFAULT_EXTENSION_GROUP__");
    std::vector<RingGroupSummary> rings{RingGroupSummary{}};
    EXPECT_EQ(mDb->listRingGroupsOfExtension(mTenant, "101", rings), R::Ok);
    EXPECT_TRUE(rings.empty());

    ExtensionRecord untouched;
    untouched.password = "keep";
    EXPECT_EQ(mDb->retrieveExtension(mTenant, "999", untouched), R::NotFound);
    EXPECT_EQ(untouched.password, "keep");
}

TEST_F(ExtensionTest, duplicateNumberStoresNothing)
{
    addExtension("102");
    ExtensionRecord clash;
    clash.number = "8000";   // the tenant's voicemail number
    EXPECT_EQ(mDb->createExtension(mTenant, clash), R::DbError);
    EXPECT_EQ(scalar("SELECT count(*) FROM ext_general WHERE tenant_id = '" + mTenant + "' AND ext_id = '8000'"),
              "0");
}

TEST_F(ExtensionTest, updateWritesOnlyFlaggedParts)
{
    addExtension("103");
    ExtensionRecord change;
    change.number = "103";
    change.voicemailChanged = true;
    change.voicemail.enabled = true;
    change.voicemail.pin = "123456";
    change.password = "not-written";
    change.forwardRules.entries[0] = {4, "555"};
    ASSERT_EQ(mDb->updateExtension(mTenant, "103", change), R::Ok);
    ExtensionRecord got;
    ASSERT_EQ(mDb->retrieveExtension(mTenant, "103", got), R::Ok);
    EXPECT_TRUE(got.voicemail.enabled);
    EXPECT_EQ(got.voicemail.pin, "123456");
    EXPECT_EQ(got.password, "");
    EXPECT_EQ(got.forwardRules.entries[0].action, 1);

    change.voicemailChanged = false;
    change.forwardsChanged = true;
    change.optionsChanged = true;
    change.forwardRules.entries[1] = {7, "0044123"};
    ASSERT_EQ(mDb->updateExtension(mTenant, "103", change), R::Ok);
    ASSERT_EQ(mDb->retrieveExtension(mTenant, "103", got), R::Ok);
    EXPECT_EQ(got.forwardRules.entries[0].action, 4);
    EXPECT_EQ(got.forwardRules.entries[1].value, "0044123");
}

// The number given names the extension every part is written to, whatever number the
// record carries (a copy read from another extension, or none).
TEST_F(ExtensionTest, updateWritesEveryPartToTheNumberGiven)
{
    addExtension("106");
    addExtension("107");
    for (const char* carried : {"107", ""}) {
        ExtensionRecord change;
        change.number = carried;
        change.generalChanged = change.optionsChanged = change.forwardsChanged = true;
        change.officeHoursChanged = change.voicemailChanged = true;
        change.password = std::string("pw-") + carried;
        change.outboundCallNumber = std::string("out-") + carried;
        change.forwardRules.entries[0] = {7, std::string("+4420") + carried};
        change.officeHours.mon_start = "07:00";
        change.voicemail.pin = std::string("4") + carried;
        ASSERT_EQ(mDb->updateExtension(mTenant, "106", change), R::Ok) << "carried " << carried;
        ExtensionRecord got;
        ASSERT_EQ(mDb->retrieveExtension(mTenant, "106", got), R::Ok);
        EXPECT_EQ(got.password, change.password) << "carried " << carried;
        EXPECT_EQ(got.outboundCallNumber, change.outboundCallNumber) << "carried " << carried;
        EXPECT_EQ(got.forwardRules.entries[0].action, 7) << "carried " << carried;
        EXPECT_EQ(got.forwardRules.entries[0].value, change.forwardRules.entries[0].value) << "carried " << carried;
        EXPECT_EQ(got.officeHours.mon_start, "07:00") << "carried " << carried;
        EXPECT_EQ(got.voicemail.pin, change.voicemail.pin) << "carried " << carried;
        ASSERT_EQ(mDb->retrieveExtension(mTenant, "107", got), R::Ok);
        EXPECT_EQ(got.forwardRules.entries[0].action, 1) << "carried " << carried;
        EXPECT_EQ(got.forwardRules.entries[0].value, "") << "carried " << carried;
    }
}

// PostgreSQL text holds no NUL, and a bound text would end at one: a value with one is
// refused, never cut short into a key or a value it was not.
TEST_F(ExtensionTest, textWithNulIsRefusedNotCutShort)
{
    addExtension("108");
    const std::string withNul("108\0x", 5);
    ExtensionRecord got;
    EXPECT_EQ(mDb->retrieveExtension(mTenant, withNul, got), R::DbError);
    EXPECT_EQ(mDb->deleteExtensionNumber(mTenant, withNul), R::DbError);
    ASSERT_EQ(mDb->retrieveExtension(mTenant, "108", got), R::Ok) << "108 is still there";

    ExtensionRecord e;
    e.number = "109";
    e.password = std::string("pw\0tail", 7);
    EXPECT_EQ(mDb->createExtension(mTenant, e), R::DbError);
    EXPECT_EQ(mDb->retrieveExtension(mTenant, "109", got), R::NotFound);
}

// Removing a forward target keeps the extension that forwards to it.
TEST_F(ExtensionTest, deletingForwardTargetKeepsForwardingExtension)
{
    addExtension("104");
    ExtensionRecord e;
    e.number = "105";
    e.forwardRules.entries[0] = {2, "104"};
    ASSERT_EQ(mDb->createExtension(mTenant, e), R::Ok);
    ASSERT_EQ(mDb->deleteExtensionNumber(mTenant, "104"), R::Ok);
    ExtensionRecord got;
    ASSERT_EQ(mDb->retrieveExtension(mTenant, "105", got), R::Ok);
    EXPECT_EQ(got.forwardRules.entries[0].value, "104");
    EXPECT_EQ(mDb->retrieveExtension(mTenant, "104", got), R::NotFound);
    EXPECT_EQ(scalar("SELECT count(*) FROM extgrp_2_ext WHERE tenant_id = '" + mTenant + "' AND ext_id = '104'"),
              "0");
}

TEST_F(ExtensionTest, orphanedExtensionsReturnToTheDefaultGroup)
{
    addExtension("201");
    addExtension("202");
    ExtensionGroupRecord sales;
    sales.id = "sales";
    sales.name = "Sales";
    ASSERT_EQ(mDb->createExtensionGroup(mTenant, sales), R::Ok);
    ASSERT_EQ(mDb->addExtensionGroupMembers(mTenant, "sales", "201;202;999"), R::Ok);
    // Leave the default group, so that "sales" is each extension's only group.
    ASSERT_EQ(mDb->replaceExtensionGroupMembers(mTenant, "__DEFAULT_EXTENSION_GROUP__", "", "201;202", ""),
              R::Ok);

    std::vector<std::string> members;
    ASSERT_EQ(mDb->listExtensionGroupMembers(mTenant, "sales", members), R::Ok);
    EXPECT_EQ(members, (std::vector<std::string>{"201", "202"}));

    std::vector<std::string> orphans;
    ASSERT_EQ(mDb->listOrphanExtensions(mTenant, "sales", "201", orphans), R::Ok);
    EXPECT_EQ(orphans, std::vector<std::string>{"201"});
    ASSERT_EQ(mDb->replaceExtensionGroupMembers(mTenant, "sales", "", "201", "201"), R::Ok);
    std::vector<ExtensionGroupSummary> groups;
    ASSERT_EQ(mDb->listExtensionGroupsOfExtension(mTenant, "201", groups), R::Ok);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, "__DEFAULT_EXTENSION_GROUP__");

    ASSERT_EQ(mDb->listOrphanExtensionsOnDelete(mTenant, "sales", orphans), R::Ok);
    EXPECT_EQ(orphans, std::vector<std::string>{"202"});
    ASSERT_EQ(mDb->deleteExtensionGroup(mTenant, "sales", "202"), R::Ok);
    ASSERT_EQ(mDb->listExtensionGroupsOfExtension(mTenant, "202", groups), R::Ok);
    EXPECT_EQ(groups[0].id, "__DEFAULT_EXTENSION_GROUP__");
    ExtensionGroupRecord gone;
    EXPECT_EQ(mDb->retrieveExtensionGroup(mTenant, "sales", gone), R::NotFound);
}

TEST_F(ExtensionTest, ringGroupMembersAndListing)
{
    addExtension("301");
    addExtension("302");
    RingGroupRecord g;
    g.number = "600";
    g.name = "Front desk";
    g.ringTime = 25;
    ASSERT_EQ(mDb->createRingGroup(mTenant, g), R::Ok);
    ASSERT_EQ(mDb->addRingGroupMembers(mTenant, "600", "301"), R::Ok);
    ASSERT_EQ(mDb->replaceRingGroupMembers(mTenant, "600", "302;301", "301"), R::Ok);
    std::vector<std::string> members;
    ASSERT_EQ(mDb->listRingGroupMembers(mTenant, "600", members), R::Ok);
    EXPECT_EQ(members, (std::vector<std::string>{"301", "302"}));

    std::vector<RingGroupSummary> rings;
    ASSERT_EQ(mDb->listRingGroupsOfExtension(mTenant, "302", rings), R::Ok);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].ringTime, 25);

    RingGroupRecord got;
    ASSERT_EQ(mDb->retrieveRingGroup(mTenant, "600", got), R::Ok);
    EXPECT_EQ(got.name, "Front desk");
    ASSERT_EQ(mDb->deleteExtensionNumber(mTenant, "600"), R::Ok);
    EXPECT_EQ(mDb->retrieveRingGroup(mTenant, "600", got), R::NotFound);
    EXPECT_EQ(scalar("SELECT count(*) FROM ringgrp_2_ext WHERE tenant_id = '" + mTenant + "'"), "0");
}

TEST_F(ExtensionTest, callQueueCreatesItsTwoNumbers)
{
    addExtension("401");
    CallQueueRecord q;
    q.number = "700";
    q.ringGroupNumber = "700100";
    q.name = "Support";
    q.ringGroupName = "Support agents";
    q.maxCaller = 5;
    ASSERT_EQ(mDb->createCallQueue(mTenant, q), R::Ok);
    EXPECT_EQ(scalar("SELECT string_agg(ext_id || ':' || ext_type, ',' ORDER BY ext_id) FROM dn_ext WHERE "
                     "tenant_id = '" + mTenant + "' AND ext_type IN (4, 100)"),
              "700:4,700100:100");

    int sort = 0;
    std::vector<std::string> rings;
    ASSERT_EQ(mDb->listRingGroupNumbers(mTenant, 1, 10, sort, rings), R::Ok);
    EXPECT_TRUE(rings.empty());
    std::vector<std::string> queues;
    ASSERT_EQ(mDb->listCallQueueNumbers(mTenant, 1, 10, sort, queues), R::Ok);
    EXPECT_EQ(queues, std::vector<std::string>{"700"});

    CallQueueRecord got;
    ASSERT_EQ(mDb->retrieveCallQueue(mTenant, "700", got), R::Ok);
    EXPECT_EQ(got.ringGroupNumber, "700100");
    EXPECT_EQ(got.ringGroupName, "Support agents");
    EXPECT_EQ(got.maxCaller, 5);

    ASSERT_EQ(mDb->addCallQueueMembers(mTenant, "700", "401"), R::Ok);
    std::vector<std::string> agents;
    ASSERT_EQ(mDb->listCallQueueMembers(mTenant, "700", agents), R::Ok);
    EXPECT_EQ(agents, std::vector<std::string>{"401"});

    EXPECT_EQ(mDb->deleteCallQueue(mTenant, "401"), R::DbError);
    EXPECT_EQ(mDb->listCallQueueMembers(mTenant, "401", agents), R::DbError);
    ASSERT_EQ(mDb->deleteCallQueue(mTenant, "700"), R::Ok);
    EXPECT_EQ(scalar("SELECT count(*) FROM dn_ext WHERE tenant_id = '" + mTenant + "' AND ext_type IN (4, 100)"),
              "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM ringgrp WHERE tenant_id = '" + mTenant + "'"), "0");
}

// An update writes the queue's own ring group, never the one the record names, and a number
// that is no queue is refused rather than updated as nothing.
TEST_F(ExtensionTest, callQueueUpdateWritesItsOwnRingGroup)
{
    RingGroupRecord g;
    g.number = "660";
    g.name = "Sales ring";
    g.ringTime = 20;
    ASSERT_EQ(mDb->createRingGroup(mTenant, g), R::Ok);
    CallQueueRecord q;
    q.number = "702";
    q.ringGroupNumber = "702100";
    q.name = "Support";
    q.ringGroupName = "Support agents";
    ASSERT_EQ(mDb->createCallQueue(mTenant, q), R::Ok);

    CallQueueRecord change;
    ASSERT_EQ(mDb->retrieveCallQueue(mTenant, "702", change), R::Ok);
    change.ringGroupNumber = "660";
    change.ringGroupName = "Renamed agents";
    change.ringTime = 45;
    ASSERT_EQ(mDb->updateCallQueue(mTenant, "702", change), R::Ok);

    CallQueueRecord got;
    ASSERT_EQ(mDb->retrieveCallQueue(mTenant, "702", got), R::Ok);
    EXPECT_EQ(got.ringGroupNumber, "702100");
    EXPECT_EQ(got.ringGroupName, "Renamed agents");
    EXPECT_EQ(got.ringTime, 45);
    RingGroupRecord other;
    ASSERT_EQ(mDb->retrieveRingGroup(mTenant, "660", other), R::Ok);
    EXPECT_EQ(other.name, "Sales ring");
    EXPECT_EQ(other.ringTime, 20);

    EXPECT_EQ(mDb->updateCallQueue(mTenant, "660", change), R::DbError);
}

TEST_F(ExtensionTest, callQueueWithTakenNumberStoresNothing)
{
    addExtension("402");
    CallQueueRecord q;
    q.number = "701";
    q.ringGroupNumber = "402";
    EXPECT_EQ(mDb->createCallQueue(mTenant, q), R::DbError);
    EXPECT_EQ(scalar("SELECT count(*) FROM dn_ext WHERE tenant_id = '" + mTenant + "' AND ext_id = '701'"), "0");
}

// The PBX's ring-group list hides the ring groups of this tenant's call queues only: another
// tenant's queue with the same ring-group number must not hide this tenant's ring group.
TEST_F(ExtensionTest, ringGroupListIgnoresOtherTenantsQueues)
{
    const std::string other = mTenant + "-other";
    ASSERT_EQ(mDb->createTenant(tenantNamed(other)), R::Ok);
    CallQueueRecord q;
    q.number = "700";
    q.ringGroupNumber = "650";
    ASSERT_EQ(mDb->createCallQueue(other, q), R::Ok);
    RingGroupRecord g;
    g.number = "650";
    ASSERT_EQ(mDb->createRingGroup(mTenant, g), R::Ok);
    const auto listed = [&](const std::string& tenant) {
        pqxx::work tx(direct());
        const auto rows = tx.exec_params(std::string(statement(StatementId::multi_retrieve_ringgrp).sql), tenant);
        std::string ids;
        for (const auto& row : rows)
            ids += row[0].c_str() + std::string(";");
        return ids;
    };
    EXPECT_EQ(listed(mTenant), "650;");
    EXPECT_EQ(listed(other), "");
}

TEST_F(ExtensionTest, inboundRuleStoresLinksAndBothForwards)
{
    addExtension("501");
    InboundRuleRecord r;
    r.name = "main line";
    r.numberMask = "+1555*";
    r.officeHoursAction = 2;
    r.officeHoursValue = "501";
    r.outsideHoursAction = 7;
    r.outsideHoursValue = "+15550199";
    ASSERT_EQ(mDb->createInboundRule(mTenant, r), R::Ok);
    EXPECT_EQ(mDb->createInboundRule(mTenant, r), R::DbError);
    EXPECT_EQ(scalar("SELECT string_agg(type || ':' || action || ':' || value || ':' || (id_dnext IS NULL), ',' "
                     "ORDER BY type) FROM inbound_rule_forward WHERE tenant_id = '" + mTenant + "'"),
              "1:2:501:false,2:7:+15550199:true");
}

} // namespace
} // namespace Vantrel::testing
