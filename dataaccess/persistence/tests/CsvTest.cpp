#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Vantrel::testing {
namespace {

using R = PersistenceResult;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class CsvTest : public TenantFixture {
protected:
    std::string path(const std::string& name) const
    {
        return (std::filesystem::path(::testing::TempDir()) / (mTenant + "-" + name)).string();
    }
    CsvTransfer transfer(const std::string& file) const
    {
        return CsvTransfer{0, path(file), R"({"tenant_id":")" + mTenant + R"("})"};
    }

    void addObjects()
    {
        ExtensionRecord e;
        e.number = "101";
        e.profile.firstName = "O'Neil, Jr";
        e.profile.description = "line one\nline \"two\", end";
        e.balance = 3.25;
        e.voicemail.pin = "";
        ASSERT_EQ(mDb->createExtension(mTenant, e), R::Ok);
        addExtension("102");

        ProviderRecord p;
        p.id = mTenant + "-trunk";
        p.name = "Carrier, \"Main\"";
        p.hostName = "sip.example";
        p.inboundParams[0] = "From, user";
        p.outboundParams[4] = {"to \"name\"", "x,y"};
        ASSERT_EQ(mDb->createProvider(mTenant, p), R::Ok);

        InboundRuleRecord in;
        in.name = "rule, one";
        in.numberMask = "+1\"555\"*";
        in.providers = p.id;
        in.officeHoursAction = 2;
        in.officeHoursValue = "101";
        in.outsideHoursAction = 7;
        in.outsideHoursValue = "+1,2";
        ASSERT_EQ(mDb->createInboundRule(mTenant, in), R::Ok);

        OutboundRuleRecord out;
        out.name = "out\"1";
        out.numberPrefix = "00";
        out.routeProvider1 = p.id;
        out.extGroups = "__DEFAULT_EXTENSION_GROUP__";
        ASSERT_EQ(mDb->createOutboundRule(mTenant, out), R::Ok);

        ASSERT_EQ(mDb->createBlacklist(mTenant, {"555", "Spam, \"robo\" caller"}), R::Ok);
        ASSERT_EQ(mDb->createTariff(mTenant, {"0044", "UK, mobile", 0.1, 0.25}), R::Ok);
    }
};

using ExportFn = R (Persistence::*)(const CsvTransfer&);
using ImportFn = R (Persistence::*)(const CsvTransfer&, std::string&, std::uint32_t&);

struct Kind {
    const char* name;
    ExportFn exportFn;
    ImportFn importFn;
    std::uint32_t rows;
};

// Import order matters: rules refer to trunks.
const Kind kKinds[] = {
    {"providers", &Persistence::exportProviders, &Persistence::importProviders, 1},
    {"extensions", &Persistence::exportExtensions, &Persistence::importExtensions, 2},
    {"inbound", &Persistence::exportInboundRules, &Persistence::importInboundRules, 1},
    {"outbound", &Persistence::exportOutboundRules, &Persistence::importOutboundRules, 1},
    {"blacklist", &Persistence::exportBlacklist, &Persistence::importBlacklist, 1},
    {"tariffs", &Persistence::exportTariffs, &Persistence::importTariffs, 1},
};

// Export, remove the tenant, import, export again: every file comes back byte for byte.
TEST_F(CsvTest, exportImportRoundTripsEveryKind)
{
    addObjects();
    for (const auto& k : kKinds)
        ASSERT_EQ((mDb.get()->*k.exportFn)(transfer(std::string(k.name) + ".csv")), R::Ok) << k.name;

    ASSERT_EQ(mDb->destroyTenant(mTenant), R::Ok);
    ASSERT_EQ(mDb->createTenant(tenantNamed(mTenant)), R::Ok);
    for (const auto& k : kKinds) {
        std::string tenant;
        std::uint32_t count = 0;
        ASSERT_EQ((mDb.get()->*k.importFn)(transfer(std::string(k.name) + ".csv"), tenant, count), R::Ok) << k.name;
        EXPECT_EQ(tenant, mTenant);
        EXPECT_EQ(count, k.rows) << k.name;
    }
    for (const auto& k : kKinds) {
        ASSERT_EQ((mDb.get()->*k.exportFn)(transfer(std::string(k.name) + "-again.csv")), R::Ok) << k.name;
        EXPECT_EQ(slurp(path(std::string(k.name) + "-again.csv")), slurp(path(std::string(k.name) + ".csv")))
            << k.name;
    }

    // The imported objects are whole objects, not just rows of a flat form.
    ExtensionRecord ext;
    ASSERT_EQ(mDb->retrieveExtension(mTenant, "101", ext), R::Ok);
    EXPECT_EQ(ext.profile.description, "line one\nline \"two\", end");
    EXPECT_EQ(ext.profile.firstName, "O'Neil, Jr");
    EXPECT_EQ(ext.voicemail.currentGreeting, "Default");
    InboundRuleRecord in;
    ASSERT_EQ(mDb->retrieveInboundRule(mTenant, "rule, one", in), R::Ok);
    EXPECT_EQ(in.outsideHoursValue, "+1,2");
    EXPECT_EQ(in.providers, mTenant + "-trunk");
    ProviderRecord p;
    ASSERT_EQ(mDb->retrieveProvider(mTenant + "-trunk", p), R::Ok);
    EXPECT_EQ(p.outboundParams[4].customValue, "x,y");
}

// The tenant name reaches the export query as a quoted literal, never as SQL.
TEST_F(CsvTest, tenantNameWithQuoteIsMatchedLiterally)
{
    const std::string odd = "o'hara" + mTenant;
    ASSERT_EQ(mDb->createTenant(tenantNamed(odd)), R::Ok);
    ASSERT_EQ(mDb->createBlacklist(odd, {"123", "x"}), R::Ok);
    ASSERT_EQ(mDb->createBlacklist(mTenant, {"999", "other tenant"}), R::Ok);
    CsvTransfer t{4, path("odd.csv"), R"({"tenant_id":"o'hara)" + mTenant + R"("})"};
    ASSERT_EQ(mDb->exportBlacklist(t), R::Ok);
    EXPECT_EQ(slurp(path("odd.csv")), "ext_id,description\r\n123,x\r\n");
}

// A tenant name with a NUL ("\u0000" in the request) is refused: quoted, it would end at the
// NUL and export the rows of the tenant named by the part before it.
TEST_F(CsvTest, tenantNameWithNulExportsNothing)
{
    ASSERT_EQ(mDb->createBlacklist(mTenant, {"999", "not for others"}), R::Ok);
    const std::string file = path("nul.csv");
    CsvTransfer t{4, file, R"({"tenant_id":")" + mTenant + R"(\u0000x"})"};
    EXPECT_EQ(mDb->exportBlacklist(t), R::DbError);
    EXPECT_EQ(slurp(file).find("not for others"), std::string::npos);
}

// Cells are quoted only where RFC 4180 needs it: a comma, quote, CR or LF inside, or an empty
// text (so that it stays apart from NULL, which is written as nothing).
TEST_F(CsvTest, cellsAreQuotedOnlyWhereNeeded)
{
    ASSERT_EQ(mDb->createBlacklist(mTenant, {"555", "Spam, \"robo\" caller"}), R::Ok);
    ASSERT_EQ(mDb->createBlacklist(mTenant, {"556", "two\r\nlines"}), R::Ok);
    ASSERT_EQ(mDb->createBlacklist(mTenant, {"557", ""}), R::Ok);
    ASSERT_EQ(mDb->createBlacklist(mTenant, {"558", "plain text; tab\there"}), R::Ok);
    ASSERT_EQ(mDb->exportBlacklist(transfer("quoted.csv")), R::Ok);
    EXPECT_EQ(slurp(path("quoted.csv")), "ext_id,description\r\n"
                                         "555,\"Spam, \"\"robo\"\" caller\"\r\n"
                                         "556,\"two\r\nlines\"\r\n"
                                         "557,\"\"\r\n"
                                         "558,plain text; tab\there\r\n");
}

TEST_F(CsvTest, headerNamesTheColumns)
{
    ASSERT_EQ(mDb->exportTariffs(transfer("empty.csv")), R::Ok);
    EXPECT_EQ(slurp(path("empty.csv")), "prefix,description,rate_in,rate_out\r\n");
}

TEST_F(CsvTest, importStopsAtEmptyLineAndCountsRecords)
{
    std::ofstream(path("in.csv"), std::ios::binary)
        << "ext_id,description\r\n1,\"two\r\nlines\"\r\n2,plain\r\n\r\n3,after gap\r\n";
    std::string tenant;
    std::uint32_t count = 0;
    ASSERT_EQ(mDb->importBlacklist(transfer("in.csv"), tenant, count), R::Ok);
    EXPECT_EQ(count, 2u);
    int sort = 0;
    std::vector<std::string> numbers;
    ASSERT_EQ(mDb->listBlacklistNumbers(mTenant, 1, 10, sort, numbers), R::Ok);
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2"}));
}

TEST_F(CsvTest, rejectedRowImportsNothing)
{
    std::ofstream(path("bad.csv"), std::ios::binary) << "prefix,description,in,out\n1,a,0.1,0.2\n2,b,oops,0.2\n";
    std::string tenant;
    std::uint32_t count = 7;
    EXPECT_EQ(mDb->importTariffs(transfer("bad.csv"), tenant, count), R::DbError);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(scalar("SELECT count(*) FROM tariff WHERE tenant_id = '" + mTenant + "'"), "0");
}

// A path that opens but cannot be read (a folder here, a failing disk elsewhere) is no empty file.
TEST_F(CsvTest, unreadableFileImportsNothingAndFails)
{
    std::filesystem::create_directories(path("folder.csv"));
    std::string tenant;
    std::uint32_t count = 7;
    EXPECT_EQ(mDb->importBlacklist(transfer("folder.csv"), tenant, count), R::DbError);
    EXPECT_EQ(count, 0u);
}

struct RequestCase {
    const char* label;
    std::string parameters;
    bool missingFile;
    PersistenceResult expected;
};

std::ostream& operator<<(std::ostream& os, const RequestCase& c)
{
    return os << c.label;
}

class CsvRequestTest : public CsvTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(CsvRequestTest, refusesBadRequests)
{
    const auto& c = GetParam();
    std::ofstream(path("req.csv")) << "ext_id,description\n";
    CsvTransfer t{4, c.missingFile ? "/nonexistent/dir/x.csv" : path("req.csv"), c.parameters};
    std::string tenant;
    std::uint32_t count = 0;
    EXPECT_EQ(mDb->importBlacklist(t, tenant, count), c.expected);
    EXPECT_EQ(mDb->exportBlacklist(t), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CsvRequestTest,
    ::testing::Values(RequestCase{"notJson", "{oops", false, R::DbError},
                      RequestCase{"notAnObject", "[1]", false, R::DbError},
                      RequestCase{"noTenant", "{}", false, R::Refused},
                      RequestCase{"tenantNotText", R"({"tenant_id":5})", false, R::Refused},
                      RequestCase{"missingFile", R"({"tenant_id":"x"})", true, R::Refused}),
    [](const auto& info) { return std::string(info.param.label); });

// A bulk transfer has its own connection, so it runs while the pool is exhausted.
TEST_F(CsvTest, bulkRunsBesideAFullPool)
{
    struct Exposed : Persistence {
        using Persistence::pool;
    };
    Exposed db;
    ASSERT_EQ(db.init(settingsFor(1, 1)), 0);
    auto held = db.pool()->acquire();
    EXPECT_EQ(db.exportBlacklist(transfer("busy.csv")), R::Ok);
}

// --- Call-report export -------------------------------------------------------------------

class CallReportTest : public CsvTest {
protected:
    void addCall(const std::string& id, const std::string& caller, const std::string& callee, std::int64_t start,
                 int duration, const std::vector<std::string>& targets)
    {
        const auto t = [](std::int64_t v) { return std::to_string(v); };
        execStatement(StatementId::create_cdr_detail,
                      {mTenant, id, caller, callee, "d", "d", "1", "2", t(start), duration > 0 ? t(start + 5) : "0",
                       t(start + 5 + duration), std::to_string(duration), "0", "0", callee, "3", "", "0", "0", "out",
                       "", "60"});
        for (const auto& dest : targets)
            execStatement(StatementId::create_cdr_target,
                          {mTenant, id, dest, "1", t(start), duration > 0 ? t(start + 5) : "0",
                           t(start + 5 + duration), std::to_string(duration), "0", "0", "5"});
    }

    std::string request(const std::string& extra) const
    {
        return R"({"tenant_id":")" + mTenant +
               R"(","date_from":"2026-03-01 00:00:00","date_to":"2026-03-01 23:59:59","mail_to":"a@b","format":"csv",)"
               R"("source":{"source_type":"ANY"},"destination":{"dest_type":"ANY"})" +
               extra + "}";
    }
};

TEST_F(CallReportTest, timesAppearInTheTenantZone)
{
    // 2026-03-01 23:30:00 UTC is 15:30 in Los Angeles (the tenant's "Pacific Standard Time").
    addCall("late", "101", "5550001", 1772407800, 30, {"5550001", "5550002"});
    // Outside the bounds: a day later.
    addCall("next-day", "101", "5550003", 1772494200, 10, {"5550003"});
    CsvTransfer t{5, path("report.csv"), request("")};
    ASSERT_EQ(mDb->exportCallReport(t), R::Ok);
    std::istringstream lines(slurp(path("report.csv")));
    std::string header, first, second, extra;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_EQ(header.rfind("call_id,caller,callee,caller_type,callee_type,start_time,", 0), 0u);
    EXPECT_NE(first.find("late,101,5550001,1,2,2026-03-01 15:30:00,2026-03-01 15:30:05,2026-03-01 15:30:35,30,"),
              std::string::npos)
        << first;
    EXPECT_NE(second.find(",5550002,"), std::string::npos) << second;
}

TEST_F(CallReportTest, filtersSelectCalls)
{
    addCall("a", "10", "1", 1772366400, 0, {"1"});
    addCall("b", "1099", "2", 1772366460, 12, {"2"});
    addCall("c", "210", "3", 1772366520, 40, {"3"});
    addCall("p", "7%_1", "4", 1772366580, 5, {"4"});
    const auto rowsFor = [&](const std::string& extraJson, const std::string& source) {
        std::string params = request(extraJson);
        const std::string any = R"("source":{"source_type":"ANY"})";
        params.replace(params.find(any), any.size(), source);
        CsvTransfer t{5, path("filtered.csv"), params};
        EXPECT_EQ(mDb->exportCallReport(t), R::Ok);
        std::istringstream lines(slurp(path("filtered.csv")));
        std::string line, ids;
        std::getline(lines, line);
        while (std::getline(lines, line))
            ids += line.substr(0, line.find(',')) + ";";
        return ids;
    };
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"PREFIX","source_value":"10"})"), "b;a;");
    // Caller text is text: no regular expression, no LIKE wildcard.
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"CONTAINS","source_value":"09"})"), "b;");
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"CONTAINS","source_value":"^[0-9]{3}$"})"), "");
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"CONTAINS","source_value":"."})"), "");
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"CONTAINS","source_value":"%_"})"), "p;");
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"PREFIX","source_value":"_0"})"), "");
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"PREFIX","source_value":"1%"})"), "");
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"PREFIX","source_value":"7%_"})"), "p;");
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"PREFIX","source_value":"7\\"})"), "");
    EXPECT_EQ(rowsFor(R"(,"call_status":"NOT_ANSWERED")", R"("source":{"source_type":"ANY"})"), "a;");
    EXPECT_EQ(rowsFor(R"(,"duration":{"duration_from":10,"duration_to":12})", R"("source":{"source_type":"ANY"})"),
              "b;");
    // A quote in a prefix value stays a value.
    EXPECT_EQ(rowsFor("", R"("source":{"source_type":"PREFIX","source_value":"1' OR '1'='1"})"), "");
}

TEST_F(CallReportTest, refusesIncompleteRequests)
{
    CsvTransfer t{5, path("refused.csv"), R"({"tenant_id":"x"})"};
    EXPECT_EQ(mDb->exportCallReport(t), R::Refused);
    t.parameters = request("");
    t.parameters.replace(t.parameters.find("\"mail_to\":\"a@b\","), 16, "");
    EXPECT_EQ(mDb->exportCallReport(t), R::Refused);
    t.parameters = "not json";
    EXPECT_EQ(mDb->exportCallReport(t), R::Refused);
    EXPECT_FALSE(std::filesystem::exists(path("refused.csv")));

    // A tenant whose zone is unknown.
    mDb->setTimeZoneResolver([](const std::string&) { return std::optional<std::string>(); });
    t.parameters = request("");
    EXPECT_EQ(mDb->exportCallReport(t), R::Refused);
}

} // namespace
} // namespace Vantrel::testing
