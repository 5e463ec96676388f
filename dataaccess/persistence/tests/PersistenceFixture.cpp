/*
 * Gives the persistence tests one scratch PostgreSQL database per program and a new Persistence
 * for each test. The first suite creates the database and a direct connection, and later suites
 * reuse both, so rows and table changes left by one test are visible to the next. Without a server
 * both pointers stay null, and SetUp skips before a test body can dereference them.
 */
#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

namespace Vantrel::testing {

std::unique_ptr<vt::testing::PgTestDatabase> PersistenceTest::sDatabase;
std::unique_ptr<pqxx::connection> PersistenceTest::sDirect;

namespace {
// Drops the database before the program's static objects (the client library's among them)
// are torn down.
struct DropDatabase : ::testing::Environment {
    void TearDown() override
    {
        PersistenceTest::releaseDatabase();
    }
};
// googletest takes ownership of the environment, so it is not deleted here. Initialising a
// namespace-scope constant registers it before main runs the tests.
const auto* const kDropDatabase = ::testing::AddGlobalTestEnvironment(new DropDatabase);
} // namespace

void PersistenceTest::releaseDatabase()
{
    // The connection closes first because PostgreSQL refuses a plain DROP DATABASE while a session
    // is open on it.
    sDirect.reset();
    sDatabase.reset();
}

void PersistenceTest::SetUpTestSuite()
{
    if (sDatabase)
        return;
    auto server = vt::testing::PgServer::fromEnvironment();
    if (!server)
        return;
    sDatabase = std::make_unique<vt::testing::PgTestDatabase>(*server, "persistence");
    sDirect = std::make_unique<pqxx::connection>(sDatabase->connectionString());
}

void PersistenceTest::SetUp()
{
    if (!sDatabase)
        GTEST_SKIP() << "VT_PG_PORT not set";
    mDb = open(4);
}

DBSettings PersistenceTest::settingsFor(std::uint16_t maxConnections, std::uint16_t initial)
{
    const auto& server = sDatabase->server();
    DBSettings settings;
    settings.database = sDatabase->name();
    settings.hostAddress = server.host;
    settings.port = server.port;
    settings.user = server.user;
    settings.password = server.password;
    settings.maxConnections = maxConnections;
    settings.initialConnections = initial;
    return settings;
}

std::unique_ptr<Persistence> PersistenceTest::open(std::uint16_t maxConnections, std::uint16_t initial)
{
    auto db = std::make_unique<Persistence>();
    EXPECT_EQ(db->init(settingsFor(maxConnections, initial)), 0);
    return db;
}

pqxx::connection& PersistenceTest::direct()
{
    return *sDirect;
}

std::string PersistenceTest::scalar(const std::string& sql)
{
    // A nontransaction applies each statement at once, so an ALTER TABLE run through here stays in
    // force without a commit.
    pqxx::nontransaction tx(*sDirect);
    const auto rows = tx.exec(sql);
    if (rows.empty() || rows[0][0].is_null())
        return {};
    return rows[0][0].c_str();
}

TenantInfo PersistenceTest::tenantNamed(const std::string& name)
{
    TenantInfo t;
    t.name = name;
    t.password = "5f933566e6a228758725650790720349";
    t.first_name = "Ada";
    t.company_name = "Example, \"Quoted\" Ltd";
    t.timezone = "Pacific Standard Time";
    t.voicemail.vm_ext_id = "8000";
    t.moh.moh_ext_id = "8001";
    t.office_hours.mon_start = "09:00";
    t.office_hours.mon_end = "17:00";
    t.max_extensions = 50;
    return t;
}

void TenantFixture::SetUp()
{
    PersistenceTest::SetUp();
    // A skip in the base SetUp returns only from that function; without this check the null mDb
    // would be used below.
    if (IsSkipped())
        return;
    // The test's name is the tenant's key in a shared database, so two tests with the same name in
    // one program would collide.
    mTenant = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(mDb->createTenant(tenantNamed(mTenant)), PersistenceResult::Ok);
}

void TenantFixture::addExtension(const std::string& number)
{
    ExtensionRecord e;
    e.number = number;
    ASSERT_EQ(mDb->createExtension(mTenant, e), PersistenceResult::Ok) << number;
}

void TenantFixture::execStatement(StatementId id, const std::vector<std::string>& values)
{
    pqxx::work tx(direct());
    tx.exec_params(std::string(statement(id).sql), pqxx::prepare::make_dynamic_params(values));
    tx.commit();
}

} // namespace Vantrel::testing

