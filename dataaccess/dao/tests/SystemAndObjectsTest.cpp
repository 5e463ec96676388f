#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace Vantrel::test {
namespace {

using DaoSystemObjects = DaoTest;

TEST_F(DaoSystemObjects, initTwiceCreatesNothingAndAFailedInitCanBeRetried)
{
    DAO dao;
    DBSettings wrong = dbSettings();
    wrong.password = "not-the-password";
    EXPECT_EQ(dao.init(wrong, redisEndpoint()), DaoResult::NotReady);
    EXPECT_FALSE(dao.initialised());
    TenantInfo t;
    EXPECT_EQ(dao.getTenant(mTenant, t), DaoResult::ReadFailed);

    ASSERT_EQ(dao.init(dbSettings(), redisEndpoint()), DaoResult::Ok);
    EXPECT_TRUE(dao.initialised());
    EXPECT_EQ(dao.init(wrong, redisEndpoint()), DaoResult::Ok) << "an initialised object stays as it is";
    EXPECT_EQ(dao.settings().password, wrong.password) << "the settings are copied all the same";
    EXPECT_EQ(dao.getTenant(mTenant, t), DaoResult::Ok);

    EXPECT_EQ(DAO::closeInstance(&dao), DaoResult::Ok);
    EXPECT_FALSE(dao.initialised());
    EXPECT_EQ(dao.close(), DaoResult::Ok);
    EXPECT_EQ(DAO::initInstance(&dao, dbSettings()), DaoResult::Ok) << "Redis at its default place is not needed to open";
}

TEST_F(DaoSystemObjects, tenantByDomainAndPartialUpdates)
{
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
    EXPECT_EQ(sqlCount("SELECT count(*) FROM dn_ext WHERE ext_id = '8000' AND tenant_id = " + sDirect->quote(mTenant)),
              0);
}

TEST_F(DaoSystemObjects, voicemailNumberOfAnUnknownTenantDropsNothing)
{
    const auto key = Cache::tenantKeyPrefix("nobody") + "tenant";
    (void)redis(rediscpp::Command("HSET").arg(key).arg("0").arg("x"));
    EXPECT_EQ(mDao->updateTenantVoiceMailNumber("nobody", "8100"), DaoResult::ReadFailed);
    EXPECT_TRUE(cached(key));
    (void)redis(rediscpp::Command("DEL").arg(key));
}

class DaoCallRecords : public DaoTest {
protected:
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
    EXPECT_TRUE(calls[0].targets.empty());

    std::vector<CdrDetailRecord> cachedCalls;
    ASSERT_EQ(mDao->listCdrs(mTenant, 1, 10, sort, pages, cachedCalls), DaoResult::Ok);
    ASSERT_EQ(cachedCalls.size(), 3U);
    EXPECT_EQ(cachedCalls[0].callId, "c3");
    EXPECT_EQ(cachedCalls[0].startTime, calls[0].startTime);

    std::vector<CdrDetailRecord> mine;
    ASSERT_EQ(mDao->listExtensionCdrs(mTenant, "100", 1, 1, sort, pages, mine), DaoResult::Ok);
    EXPECT_EQ(pages, 2U);
    ASSERT_EQ(mine.size(), 1U);
    EXPECT_EQ(mine[0].callId, "c3");

    std::vector<CdrDetailRecord> none;
    ASSERT_EQ(mDao->listExtensionCdrs(mTenant, "555", 1, 10, sort, pages, none), DaoResult::Ok);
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
    ASSERT_EQ(mDao->listCallReports(mTenant, 1, 10, sort, pages, list), DaoResult::Ok);
    report.name = "after";
    ASSERT_EQ(mDao->updateCallReport(mTenant, "r9", report), DaoResult::Ok);
    list.clear();
    ASSERT_EQ(mDao->listCallReports(mTenant, 1, 10, sort, pages, list), DaoResult::Ok);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].name, "after");
}

/// A transfer kind and the code the object answers for it.
struct TransferCase {
    std::string name;
    bool import;
    std::int32_t kind;
    int code;
};

std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

class DaoTransfers : public DaoTest, public ::testing::WithParamInterface<TransferCase> {
protected:
    std::string path(const std::string& file) const
    {
        const char* root = std::getenv("VT_TEST_ROOT");
        std::string name = mTenant + file;
        std::replace(name.begin(), name.end(), '/', '-');
        return (std::filesystem::path(root != nullptr ? root : ::testing::TempDir()) / name).string();
    }
    CsvTransfer transfer(std::int32_t kind, const std::string& file) const
    {
        return CsvTransfer{kind, path(file), R"({"tenant_id":")" + mTenant + R"("})"};
    }
};

TEST_P(DaoTransfers, kindsOutsideTheTablesAreRefused)
{
    const auto& c = GetParam();
    const auto t = transfer(c.kind, ".csv");
    if (c.import)
        std::ofstream(t.path) << "prefix,description,rate_in,rate_out\r\n";
    EXPECT_EQ(c.import ? mDao->importCsv(t) : mDao->exportCsv(t), c.code);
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

TEST_F(DaoTransfers, importRaisesTheCounterByTheRowsImported)
{
    PrivateUsage before;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, before), DaoResult::Ok);
    const auto t = transfer(4, "-blacklist.csv");
    std::ofstream(t.path) << "ext_id,description\r\n5551,one\r\n5552,two\r\n5553,three\r\n";
    ASSERT_EQ(mDao->importCsv(t), 0);
    PrivateUsage after;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, after), DaoResult::Ok);
    EXPECT_EQ(after.blacklist, before.blacklist + 3);

    std::ofstream(t.path, std::ios::trunc) << "ext_id,description\r\n";
    ASSERT_EQ(mDao->importCsv(t), 0);
    PrivateUsage same;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, same), DaoResult::Ok);
    EXPECT_EQ(same.blacklist, after.blacklist);
    std::filesystem::remove(t.path);
}

} // namespace
} // namespace Vantrel::test
