/*
 * Runs the DAO against a live database and Redis: opening and closing, tenant updates, call
 * records and reports, and CSV transfers. Tests mostly work on the fixture's tenant mTenant, call
 * the DAO, then either count rows directly with sqlCount or read again through the DAO to see that
 * cached copies followed the change. TransferFiles supplies file paths and transfer requests, on
 * which the parameterised transfer and trunk suites build. An import file has to be complete on
 * disk before importCsv is called.
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

namespace Vantrel::test {
namespace {

using DaoSystemObjects = DaoTest;

TEST_F(DaoSystemObjects, initTwiceCreatesNothingAndAFailedInitCanBeRetried)
{
    DAO dao;
    DBSettings wrong = dbSettings();
    wrong.password = "not-the-password";
    // A failed init leaves the object closed: reads answer ReadFailed, and init may be called
    // again with other settings.
    EXPECT_EQ(dao.init(wrong, redisEndpoint()), DaoResult::NotReady);
    EXPECT_FALSE(dao.initialised());
    TenantInfo t;
    EXPECT_EQ(dao.getTenant(mTenant, t), DaoResult::ReadFailed);

    ASSERT_EQ(dao.init(dbSettings(), redisEndpoint()), DaoResult::Ok);
    EXPECT_TRUE(dao.initialised());
    EXPECT_EQ(dao.init(wrong, redisEndpoint()), DaoResult::Ok) << "an initialised object stays as it is";
    // So settings() gives what was passed last, not what the open connections use; the tenant read
    // below still works although this password is wrong.
    EXPECT_EQ(dao.settings().password, wrong.password) << "the settings are copied all the same";
    EXPECT_EQ(dao.getTenant(mTenant, t), DaoResult::Ok);

    // Closes the object without deleting it, as it must for one on the stack; the further close()
    // is harmless and also gives Ok.
    EXPECT_EQ(DAO::closeInstance(&dao), DaoResult::Ok);
    EXPECT_FALSE(dao.initialised());
    EXPECT_EQ(dao.close(), DaoResult::Ok);
    EXPECT_EQ(DAO::initInstance(&dao, dbSettings()), DaoResult::Ok) << "Redis at its default place is not needed to open";
}

TEST_F(DaoSystemObjects, tenantByDomainAndPartialUpdates)
{
    // Set through the persistence layer, so the first lookup by domain has to find the tenant in
    // the database.
    ASSERT_EQ(db().updateTenantDomain(mTenant, mTenant + ".example.test"), PersistenceResult::Ok);
    TenantInfo t;
    ASSERT_EQ(mDao->getTenantByDomain(mTenant + ".example.test", t), DaoResult::Ok);
    EXPECT_EQ(t.name, mTenant);
    TenantInfo again;
    ASSERT_EQ(mDao->getTenantByDomain(mTenant + ".example.test", again), DaoResult::Ok) << "from the index";
    EXPECT_EQ(again.name, mTenant);
    EXPECT_EQ(mDao->getTenantByDomain("nobody.example.test", again), DaoResult::ReadFailed);

    TenantMohSettings moh = t.moh;
    moh.moh_enable_music_on_hold = !moh.moh_enable_music_on_hold;
    ASSERT_EQ(mDao->updateTenantMoh(mTenant, moh), DaoResult::Ok);
    ASSERT_EQ(mDao->getTenant(mTenant, again), DaoResult::Ok);
    EXPECT_EQ(again.moh.moh_enable_music_on_hold, moh.moh_enable_music_on_hold);

    ASSERT_EQ(mDao->updateTenantVoiceMailNumber(mTenant, "8100"), DaoResult::Ok);
    ASSERT_EQ(mDao->getTenant(mTenant, again), DaoResult::Ok);
    EXPECT_EQ(again.voicemail.vm_ext_id, "8100");
    // The number is moved and not added: no row of the tenant may remain under the old 8000.
    EXPECT_EQ(sqlCount("SELECT count(*) FROM dn_ext WHERE ext_id = '8000' AND tenant_id = " + sDirect->quote(mTenant)),
              0);

    // The music account's number moves the same way; a number taken already changes nothing.
    const auto numbered = [&](const std::string& number) {
        return sqlCount("SELECT count(*) FROM dn_ext WHERE ext_type = 7 AND ext_id = '" + number +
                        "' AND tenant_id = " + sDirect->quote(mTenant));
    };
    moh.moh_ext_id = "8101";
    ASSERT_EQ(mDao->updateTenantMoh(mTenant, moh), DaoResult::Ok);
    EXPECT_EQ(numbered("8001"), 0);
    EXPECT_EQ(numbered("8101"), 1);
    TenantMohSettings taken = moh;
    // 8100 has been the voicemail number since the update above. The flag is flipped in the same
    // request to show that a refused number holds back the other fields too.
    taken.moh_ext_id = "8100";
    taken.moh_enable_music_on_hold = !moh.moh_enable_music_on_hold;
    EXPECT_EQ(mDao->updateTenantMoh(mTenant, taken), DaoResult::ReadFailed);
    ASSERT_EQ(mDao->getTenant(mTenant, again), DaoResult::Ok);
    EXPECT_EQ(again.moh.moh_ext_id, "8101");
    EXPECT_EQ(again.moh.moh_enable_music_on_hold, moh.moh_enable_music_on_hold);
    EXPECT_EQ(numbered("8101"), 1);
}

TEST_F(DaoSystemObjects, voicemailNumberOfAnUnknownTenantDropsNothing)
{
    // A marker under the key of a tenant that does not exist. The update fails, so the cached
    // entry must survive; dropping it regardless of the result would lose the marker.
    const auto key = Cache::tenantKeyPrefix("nobody") + "tenant";
    (void)redis(rediscpp::Command("HSET").arg(key).arg("0").arg("x"));
    EXPECT_EQ(mDao->updateTenantVoiceMailNumber("nobody", "8100"), DaoResult::ReadFailed);
    EXPECT_TRUE(cached(key));
    (void)redis(rediscpp::Command("DEL").arg(key));
}

class DaoCallRecords : public DaoTest {
protected:
    // Inserts the call and its target in one transaction, past the DAO and so without any cache
    // upkeep: add calls before the first listing, or a cached page may not show them.
    void addCall(const std::string& id, const std::string& caller, const std::string& start)
    {
        pqxx::work tx(*sDirect);
        tx.exec_params("INSERT INTO cdr_detail (tenant_id, call_id, caller, callee, start_time) "
                       "VALUES ($1, $2, $3, '999', $4::timestamp)",
                       mTenant, id, caller, start);
        tx.exec_params("INSERT INTO cdr_target (tenant_id, call_id, destination) VALUES ($1, $2, '999')", mTenant,
                       id);
        tx.commit();
    }
};

TEST_F(DaoCallRecords, newestFirstAndPerExtensionCountedByTheDatabase)
{
    addCall("c1", "100", "2026-01-01 10:00:00");
    addCall("c2", "101", "2026-01-02 10:00:00");
    addCall("c3", "100", "2026-01-03 10:00:00");
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<CdrDetailRecord> calls;
    ASSERT_EQ(mDao->listCdrs(mTenant, 1, 10, sort, pages, calls), DaoResult::Ok);
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].callId, "c3");
    EXPECT_EQ(calls[2].callId, "c1");
    // Each call does have a target row; the list leaves targets unloaded, so an empty vector here
    // does not mean a call without targets.
    EXPECT_TRUE(calls[0].targets.empty());

    std::vector<CdrDetailRecord> cachedCalls;
    ASSERT_EQ(mDao->listCdrs(mTenant, 1, 10, sort, pages, cachedCalls), DaoResult::Ok);
    ASSERT_EQ(cachedCalls.size(), 3U);
    EXPECT_EQ(cachedCalls[0].callId, "c3");
    // The repeated read must give the start time in the same form as the first one.
    EXPECT_EQ(cachedCalls[0].startTime, calls[0].startTime);

    std::vector<CdrDetailRecord> mine;
    // Extension 100 made c1 and c3, so a page size of 1 gives 2 pages with c3 first. Counting all
    // three calls of the tenant would give 3.
    ASSERT_EQ(mDao->listExtensionCdrs(mTenant, "100", 1, 1, sort, pages, mine), DaoResult::Ok);
    EXPECT_EQ(pages, 2U);
    ASSERT_EQ(mine.size(), 1U);
    EXPECT_EQ(mine[0].callId, "c3");

    std::vector<CdrDetailRecord> none;
    ASSERT_EQ(mDao->listExtensionCdrs(mTenant, "555", 1, 10, sort, pages, none), DaoResult::Ok);
    // No matching call means 0 pages, not one empty page.
    EXPECT_EQ(pages, 0U);
    EXPECT_TRUE(none.empty());
}

TEST_F(DaoCallRecords, callReportUpdateDropsTheCachedSummary)
{
    CallReportRecord report{"r9", "before", 1, "{}"};
    ASSERT_EQ(mDao->createCallReport(mTenant, report), DaoResult::Ok);
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<CallReportSummary> list;
    // This first listing is what can put the summary named "before" into the cache; without it the
    // second listing would prove nothing about the update.
    ASSERT_EQ(mDao->listCallReports(mTenant, 1, 10, sort, pages, list), DaoResult::Ok);
    report.name = "after";
    ASSERT_EQ(mDao->updateCallReport(mTenant, "r9", report), DaoResult::Ok);
    // Emptied so that the size check below sees the second answer alone.
    list.clear();
    ASSERT_EQ(mDao->listCallReports(mTenant, 1, 10, sort, pages, list), DaoResult::Ok);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].name, "after");
}

/// A transfer kind and the code the object answers for it.
struct TransferCase {
    std::string name;
    bool import;
    // Import and export number their kinds separately: tariffs are 5 for an import but 6 for an
    // export.
    std::int32_t kind;
    // In the cases below 0 is success, 101 a refused kind and 100 an export that lacks its period.
    int code;
};

std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

/// Transfer files of the test's tenant in the test folder.
class TransferFiles : public DaoTest {
protected:
    std::string path(const std::string& file) const
    {
        // The folder comes from the environment if set, otherwise from GoogleTest's temporary
        // directory.
        const char* root = std::getenv("VT_TEST_ROOT");
        std::string name = mTenant + file;
        // A slash in the name would be taken as a subfolder that may not exist.
        std::replace(name.begin(), name.end(), '/', '-');
        return (std::filesystem::path(root != nullptr ? root : ::testing::TempDir()) / name).string();
    }
    // Joins the parameters as JSON text, {"tenant_id":"..."}, without escaping, so the tenant name
    // must not hold quotes or backslashes.
    CsvTransfer transfer(std::int32_t kind, const std::string& file) const
    {
        return CsvTransfer{kind, path(file), R"({"tenant_id":")" + mTenant + R"("})"};
    }
};

class DaoTransfers : public TransferFiles, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(DaoTransfers, kindsOutsideTheTablesAreRefused)
{
    const auto& c = GetParam();
    const auto t = transfer(c.kind, ".csv");
    // Only an import needs a file beforehand. It holds just the header, so an accepted kind
    // returns 0 without adding a tariff. The stream is a temporary that closes at the end of the
    // statement, before the import reads the file.
    if (c.import)
        std::ofstream(t.path) << "prefix,description,rate_in,rate_out\r\n";
    EXPECT_EQ(c.import ? mDao->importCsv(t) : mDao->exportCsv(t), c.code);
    // A refused export may have made no file; remove() then returns false and does not throw.
    std::filesystem::remove(t.path);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DaoTransfers,
                         ::testing::Values(TransferCase{"importTariffsIsKind5", true, 5, 0},
                                           TransferCase{"importKind6IsRefused", true, 6, 101},
                                           TransferCase{"importNegativeKindIsRefused", true, -1, 101},
                                           TransferCase{"exportKind5IsACallReportWhichNeedsAPeriod", false, 5, 100},
                                           TransferCase{"exportTariffsIsKind6", false, 6, 0},
                                           TransferCase{"exportKind7IsRefused", false, 7, 101}),
                         [](const auto& info) { return info.param.name; });

// Being a TEST_F, this runs once and without a parameter, so GetParam() must not be called in it.
TEST_F(DaoTransfers, importRaisesTheCounterByTheRowsImported)
{
    PrivateUsage before;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, before), DaoResult::Ok);
    const auto t = transfer(4, "-blacklist.csv");
    std::ofstream(t.path) << "ext_id,description\r\n5551,one\r\n5552,two\r\n5553,three\r\n";
    ASSERT_EQ(mDao->importCsv(t), 0);
    PrivateUsage after;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, after), DaoResult::Ok);
    // Three data rows raise the counter by 3; the header line does not count.
    EXPECT_EQ(after.blacklist, before.blacklist + 3);

    // A file with only its header is a valid import of nothing: it returns 0 and leaves the
    // counter as it was.
    std::ofstream(t.path, std::ios::trunc) << "ext_id,description\r\n";
    ASSERT_EQ(mDao->importCsv(t), 0);
    PrivateUsage same;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, same), DaoResult::Ok);
    EXPECT_EQ(same.blacklist, after.blacklist);
    std::filesystem::remove(t.path);
}


/// A trunk row of the import file with the given header-rule lists.
std::string trunkRow(const std::string& id, const std::string& lists)
{
    // Sixteen columns by position, some left empty; `lists` must add the five header-rule columns
    // that complete the row.
    return id + ",Carrier,acct,sip.example.org,5060,120,,10,,0,DE,Acme,,t,f,f," + lists;
}

/// Header-rule lists of one import row and the slots the stored trunk then holds (the
/// stored inbound numbers 3 and 4 are slots 3 and 2, as for a trunk made by its route).
struct SlotCase {
    std::string name;
    std::string lists; ///< in_variables to out_custom_values
    std::array<std::string, 6> inbound;
    std::map<std::size_t, ProviderOutboundParam> outbound; ///< 0-based slots not empty
};

std::ostream& operator<<(std::ostream& os, const SlotCase& c) { return os << c.name; }

class DaoTrunkImport : public TransferFiles, public ::testing::WithParamInterface<SlotCase> {
protected:
    /// Rows of the trunk's inbound and outbound header-rule tables.
    std::pair<long long, long long> slotRows(const std::string& id)
    {
        return {sqlCount("SELECT count(*) FROM provider_inparam WHERE provider_id = '" + id + "'"),
                sqlCount("SELECT count(*) FROM provider_outparam WHERE provider_id = '" + id + "'")};
    }
};

// Whatever lists a file gives, an imported trunk has every header-rule slot, as one made
// by its create route has: the PBX loads only trunks that have them, and updates change
// the slots in place.
TEST_P(DaoTrunkImport, importedTrunkHasEveryHeaderRuleSlot)
{
    const auto& c = GetParam();
    // A trunk made through the DAO's create call serves as the model for the imported one.
    ProviderRecord created;
    created.id = mTenant + "-made";
    created.name = "made";
    created.hostName = "made.example.org";
    ASSERT_EQ(mDao->createProvider(mTenant, created), DaoResult::Ok);

    const std::string id = mTenant + "-file";
    const auto t = transfer(3, "-trunks.csv");
    // The header line is only a placeholder, and the import still succeeds: columns are taken by
    // position, not by title.
    std::ofstream(t.path) << "provider_id,...\r\n" << trunkRow(id, c.lists) << "\r\n";
    ASSERT_EQ(mDao->importCsv(t), 0);
    std::filesystem::remove(t.path);

    EXPECT_EQ(slotRows(id), slotRows(created.id));
    // Fixed numbers as well, because the comparison above would also hold if both trunks had no
    // slot rows at all.
    EXPECT_EQ(slotRows(id), std::make_pair(6LL, 20LL));
    std::vector<ProviderRecord> loaded;
    ASSERT_EQ(db().listAllTenantProviders(mTenant, loaded), PersistenceResult::Ok);
    const auto it = std::find_if(loaded.begin(), loaded.end(), [&](const auto& p) { return p.id == id; });
    ASSERT_NE(it, loaded.end()) << "the PBX's read of the tenant's trunks finds it";
    EXPECT_EQ(it->inboundParams, c.inbound);
    for (std::size_t slot = 0; slot < it->outboundParams.size(); ++slot) {
        // A slot that the case does not list must exist and be empty, so it is compared with a
        // default parameter.
        const auto want = c.outbound.count(slot) != 0 ? c.outbound.at(slot) : ProviderOutboundParam{};
        EXPECT_EQ(it->outboundParams[slot].variable, want.variable) << "slot " << slot;
        EXPECT_EQ(it->outboundParams[slot].customValue, want.customValue) << "slot " << slot;
    }

    // An update of the header rules reaches the imported trunk's rows.
    ProviderRecord update = *it;
    // Index 5 is the last inbound slot. With empty lists it is a blank row made by the import, and
    // the update can only reach it because that row exists.
    update.inboundParams[5] = "Contact";
    update.outboundParams[10] = {"sip_msg_user_agent_text", "Carrier UA"};
    // The bits tell updateProvider that both header-rule lists have changed.
    update.paramsChanged = ProviderRecord::kInboundParamsChanged | ProviderRecord::kOutboundParamsChanged;
    ASSERT_EQ(db().updateProvider(id, update), PersistenceResult::Ok);
    ProviderRecord again;
    ASSERT_EQ(db().retrieveProvider(id, again), PersistenceResult::Ok);
    EXPECT_EQ(again.inboundParams[5], "Contact");
    EXPECT_EQ(again.outboundParams[10].customValue, "Carrier UA");
}

// The five columns are inbound numbers, inbound values, outbound numbers, variables and custom
// values; entries pair up by position between semicolons. In "4;1,To;From" number 4 gets To, which
// is index 2 as 3 and 4 are swapped, and number 1 gets From at index 0. Outbound numbers are not
// swapped: 11 is index 10 and 9 is index 8. In the last case eight semicolons stand before
// custom_field, so it belongs to number 9.
INSTANTIATE_TEST_SUITE_P(
    Lists, DaoTrunkImport,
    ::testing::Values(
        SlotCase{"emptyLists", R"("","","","","")", {}, {}},
        SlotCase{"someSlotsInAnyOrder", "4;1,To;From,11;9,sip_msg_user_agent_text;custom_field,UA 1;4930111",
                 {"From", "", "To", "", "", ""},
                 {{10, {"sip_msg_user_agent_text", "UA 1"}}, {8, {"custom_field", "4930111"}}}},
        SlotCase{"everySlotAsExported", "1;2;3;4;5;6,a;b;c;d;e;f,1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20,"
                                        ";;;;;;;;custom_field;;;;;;;;;;;,;;;;;;;;4930;;;;;;;;;;;",
                 {"a", "b", "d", "c", "e", "f"}, {{8, {"custom_field", "4930"}}}}),
    [](const auto& info) { return info.param.name; });

// A slot number outside its range or given twice refuses the file: nothing stored.
TEST_F(TransferFiles, trunkRowWithABadSlotNumberStoresNothing)
{
    // In order: 7 and 0 lie outside 1 to 6, 1 is given twice, 21 lies outside 1 to 20, 2 is given
    // twice, and x is no number.
    for (const std::string lists : {R"(7,x,"","","")", R"(0,x,"","","")", R"(1;1,x;y,"","","")", R"("","",21,a,b)",
                                    R"("","",2;2,a;b,c;d)", R"(x,y,"","","")"}) {
        const auto t = transfer(3, "-bad-trunks.csv");
        // The valid row comes first on purpose: finding no trunk afterwards shows that the whole
        // file is undone, not just the bad row skipped.
        std::ofstream(t.path) << "provider_id,...\r\n"
                              << trunkRow(mTenant + "-good", R"("","","","","")") << "\r\n"
                              << trunkRow(mTenant + "-bad", lists) << "\r\n";
        EXPECT_NE(mDao->importCsv(t), 0) << lists;
        std::filesystem::remove(t.path);
        EXPECT_EQ(sqlCount("SELECT count(*) FROM provider WHERE tenant_id = '" + mTenant + "'"), 0) << lists;
        EXPECT_EQ(sqlCount("SELECT count(*) FROM provider_inparam WHERE tenant_id = '" + mTenant + "'"), 0) << lists;
    }
}

} // namespace
} // namespace Vantrel::test
