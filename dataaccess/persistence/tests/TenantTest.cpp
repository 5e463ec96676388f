/*
 * Checks that creating, updating and destroying a tenant keeps its rows in several tables
 * consistent: the tenant itself, its options, its directory numbers and its default extension
 * group. The tests build on PersistenceTest and not on TenantFixture, so createTenant is itself
 * under test. Each one uses tenant names of its own, because rows stay in the shared database
 * after a test ends.
 */
#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

namespace Vantrel::testing {
namespace {

using R = PersistenceResult;

class TenantTest : public PersistenceTest {};

TEST_F(TenantTest, createdTenantReadsBackWithItsNumbersAndDefaultGroup)
{
    const TenantInfo t = tenantNamed("acme");
    ASSERT_EQ(mDb->createTenant(t), R::Ok);

    TenantInfo got;
    ASSERT_EQ(mDb->retrieveTenant("acme", got), R::Ok);
    EXPECT_EQ(got.name, "acme");
    EXPECT_EQ(got.password, t.password);
    EXPECT_EQ(got.domain, "");
    EXPECT_EQ(got.company_name, t.company_name);
    EXPECT_EQ(got.timezone, "Pacific Standard Time");
    EXPECT_EQ(got.office_hours.mon_end, "17:00");
    EXPECT_EQ(got.max_extensions, 50u);
    EXPECT_EQ(got.voicemail.vm_password, t.voicemail.vm_password);
    // tenantNamed sets neither this field nor the next, so both check the defaults a new tenant
    // ends up with.
    EXPECT_EQ(got.callreport_max_retain_duration, 30);
    EXPECT_TRUE(got.extension_password_changeable);

    int sort = 0;
    std::vector<SystemNumberEntry> numbers;
    ASSERT_EQ(mDb->listSystemExtensionNumbers("acme", 1, 10, sort, numbers), R::Ok);
    // createTenant enters the voicemail and music-on-hold numbers in the directory itself; the
    // kind tells them apart, 3 for 8000 and 7 for 8001.
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[0].number, "8000");
    EXPECT_EQ(numbers[0].kind, 3);
    EXPECT_EQ(numbers[1].number, "8001");
    EXPECT_EQ(numbers[1].kind, 7);

    ExtensionGroupRecord group;
    // The default group is created along with the tenant, without a separate call.
    ASSERT_EQ(mDb->retrieveExtensionGroup("acme", "__DEFAULT_EXTENSION_GROUP__", group), R::Ok);
    EXPECT_EQ(group.name, "Default");
    EXPECT_TRUE(group.enableExternal);
    EXPECT_FALSE(group.enableConsoleAccess);
}

// A failing step leaves nothing of the tenant behind.
TEST_F(TenantTest, createTenantIsAllOrNothing)
{
    ASSERT_EQ(mDb->createTenant(tenantNamed("first")), R::Ok);
    EXPECT_EQ(mDb->createTenant(tenantNamed("first")), R::DbError);

    TenantInfo clash = tenantNamed("second");
    clash.moh.moh_ext_id = clash.voicemail.vm_ext_id;   // the fourth statement fails
    EXPECT_EQ(mDb->createTenant(clash), R::DbError);
    TenantInfo got;
    EXPECT_EQ(mDb->retrieveTenant("second", got), R::NotFound);
    // The tables are read directly because NotFound from retrieveTenant would not reveal rows left
    // in the directory or the options.
    EXPECT_EQ(scalar("SELECT count(*) FROM tenant WHERE name = 'second'"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM dn_ext WHERE tenant_id = 'second'"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM tenant_option WHERE name = 'second'"), "0");
}

TEST_F(TenantTest, partialUpdateWritesOnlyFlaggedParts)
{
    ASSERT_EQ(mDb->createTenant(tenantNamed("partial")), R::Ok);
    // tenantNamed leaves the domain empty, so it is set here for the lookup by domain below.
    ASSERT_EQ(mDb->updateTenantDomain("partial", "partial.example"), R::Ok);

    TenantInfo change = tenantNamed("ignored-name");
    // Only the mail server part is flagged. The changed first name and extension limit must be
    // ignored, leaving "Ada" and 50, and the record's own name must not rename the tenant.
    change.update_mail_server = true;
    change.mail_server.smtp_server = "smtp.example";
    change.mail_server.smtp_port = 587;
    change.first_name = "NotWritten";
    change.max_extensions = 1;
    ASSERT_EQ(mDb->updateTenant("partial", change), R::Ok);

    TenantInfo got;
    ASSERT_EQ(mDb->retrieveTenantByDomain("partial.example", got), R::Ok);
    EXPECT_EQ(got.name, "partial");
    EXPECT_EQ(got.domain, "partial.example");
    EXPECT_EQ(got.mail_server.smtp_server, "smtp.example");
    EXPECT_EQ(got.mail_server.smtp_port, 587);
    EXPECT_EQ(got.first_name, "Ada");
    EXPECT_EQ(got.max_extensions, 50u);

    TenantInfo untouched;
    untouched.first_name = "keep";
    EXPECT_EQ(mDb->retrieveTenantByDomain("nobody.example", untouched), R::NotFound);
    EXPECT_EQ(untouched.first_name, "keep");
}

TEST_F(TenantTest, voicemailNumberMovesInTheDirectory)
{
    const TenantInfo t = tenantNamed("vm");
    ASSERT_EQ(mDb->createTenant(t), R::Ok);
    TenantVoicemailSettings next = t.voicemail;
    next.vm_ext_id = "8100";
    next.vm_min_valid_duration = 3;
    // The new settings come first and the current ones second; the second argument supplies the
    // old number, 8000, that 8100 replaces in the directory.
    ASSERT_EQ(mDb->updateTenantVoiceMail("vm", next, t.voicemail), R::Ok);
    // The ORDER BY inside string_agg fixes the order of the joined text. 8001 is the music-on-hold
    // number and must not move.
    EXPECT_EQ(scalar("SELECT string_agg(ext_id, ',' ORDER BY ext_id) FROM dn_ext WHERE tenant_id = 'vm'"),
              "8001,8100");
    TenantInfo got;
    ASSERT_EQ(mDb->retrieveTenant("vm", got), R::Ok);
    EXPECT_EQ(got.voicemail.vm_ext_id, "8100");
    EXPECT_EQ(got.voicemail.vm_min_valid_duration, 3);

    // A new number that is taken leaves the old one and the settings unchanged.
    TenantVoicemailSettings taken = next;
    taken.vm_ext_id = "8001";
    taken.vm_min_valid_duration = 9;
    // 8001 already belongs to music on hold, so the move fails. The duration of 9 sent with it
    // must be undone too, which is why 3 is expected below. The current settings are now those in
    // next, since the first update succeeded.
    EXPECT_EQ(mDb->updateTenantVoiceMail("vm", taken, next), R::DbError);
    ASSERT_EQ(mDb->retrieveTenant("vm", got), R::Ok);
    EXPECT_EQ(got.voicemail.vm_ext_id, "8100");
    EXPECT_EQ(got.voicemail.vm_min_valid_duration, 3);
}

TEST_F(TenantTest, destroyRemovesEveryRowOfTheTenant)
{
    ASSERT_EQ(mDb->createTenant(tenantNamed("gone")), R::Ok);
    ExtensionRecord ext;
    ext.number = "100";
    // An extension is added first so that the check covers extension rows as well as those
    // createTenant makes.
    ASSERT_EQ(mDb->createExtension("gone", ext), R::Ok);
    ASSERT_EQ(mDb->destroyTenant("gone"), R::Ok);
    TenantInfo got;
    EXPECT_EQ(mDb->retrieveTenant("gone", got), R::NotFound);
    // The loop uses EXPECT, so a table with leftover rows does not hide later ones, and the
    // message names the table.
    for (const char* table : {"dn_ext", "ext_general", "ext_forward", "ext_prompt", "extgrp", "extgrp_2_ext"})
        EXPECT_EQ(scalar(std::string("SELECT count(*) FROM ") + table + " WHERE tenant_id = 'gone'"), "0")
            << table;
}

TEST_F(TenantTest, privateUsageCountsEachKind)
{
    ASSERT_EQ(mDb->createTenant(tenantNamed("usage")), R::Ok);
    ExtensionRecord ext;
    ext.number = "100";
    ASSERT_EQ(mDb->createExtension("usage", ext), R::Ok);
    PrivateUsage u;
    ASSERT_EQ(mDb->retrievePrivateUsage("usage", u), R::Ok);
    EXPECT_EQ(u.extensions, 1u);
    // No group was created here; the one counted is the tenant's default group. Exact counts work
    // because the usage covers this tenant alone.
    EXPECT_EQ(u.extGroups, 1u);
    EXPECT_EQ(u.ringGroups, 0u);
}

} // namespace
} // namespace Vantrel::testing
