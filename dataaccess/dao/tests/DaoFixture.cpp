/*
 * Gives the DAO tests a real database and Redis index, and each test a new DAO and tenant. The
 * database copy and the direct connection are static: the first suite that finds both servers
 * makes them, later suites reuse them, and a googletest environment drops them at the end. Because
 * tests share them, what one test changes for the whole database or in the system-wide counters is
 * reset between tests.
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <thread>
#include <unistd.h>

namespace Vantrel::test {

std::unique_ptr<vt::testing::PgTestDatabase> DaoTest::sDatabase;
std::unique_ptr<pqxx::connection> DaoTest::sDirect;

namespace {
struct DropDatabase : ::testing::Environment {
    void TearDown() override { DaoTest::releaseDatabase(); }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. Googletest owns the environment and deletes it.
const auto* const kDropDatabase = ::testing::AddGlobalTestEnvironment(new DropDatabase);
} // namespace

void DaoTest::releaseDatabase()
{
    // The connection closes first, as PostgreSQL does not drop a database that still has sessions.
    sDirect.reset();
    sDatabase.reset();
}

void DaoTest::SetUpTestSuite()
{
    if (sDatabase)
        return;
    auto server = vt::testing::PgServer::fromEnvironment();
    // Leaves sDatabase empty, which SetUp takes as the signal to skip.
    if (!server || vt::test::redisEndpoint() == std::nullopt)
        return;
    sDatabase = std::make_unique<vt::testing::PgTestDatabase>(*server, "dao" + std::to_string(sRedisDatabase));
    sDirect = std::make_unique<pqxx::connection>(sDatabase->connectionString());
}

void DaoTest::SetUp()
{
    if (!sDatabase)
        GTEST_SKIP() << "VT_PG_PORT or VT_REDIS_PORT not set";
    mRedis = *vt::test::redisEndpoint(sRedisDatabase);
    mRedis.commandTimeout = std::chrono::milliseconds(2000);
    mRaw = std::make_unique<rediscpp::Connection>(mRedis);
    // The system-wide counters are shared by every test of this program: start from the database.
    (void)redis(rediscpp::Command("DEL").arg("usage@"));
    mDao = std::make_unique<DAO>();
    ASSERT_EQ(mDao->init(dbSettings(), mRedis), DaoResult::Ok);
    mTenant = vt::test::uniqueName("t");
    ASSERT_EQ(mDao->createTenant(tenantNamed(mTenant)), DaoResult::Ok);
}

void DaoTest::TearDown()
{
    if (mPlannedWithoutIndexes)
        sql("ALTER DATABASE " + sDirect->quote_name(sDatabase->name()) + " RESET ALL");
    // TearDown also runs after a skipped SetUp, when there is no DAO. Only the tenant's cached
    // keys are cleared; its rows stay until the database is dropped.
    if (mDao) {
        Cache cache;
        DBSettings settings;
        (void)cache.init(settings, mRedis);
        (void)cache.purgeTenant(mTenant);
        DAO::destroy(mDao);
    }
}

DBSettings DaoTest::dbSettings() const
{
    const auto& server = sDatabase->server();
    DBSettings s;
    s.database = sDatabase->name();
    s.hostAddress = server.host;
    s.port = server.port;
    s.user = server.user;
    s.password = server.password;
    s.maxConnections = 4;
    s.initialConnections = 1;
    return s;
}

TenantInfo DaoTest::tenantNamed(const std::string& name)
{
    TenantInfo t;
    t.name = name;
    t.password = "5f933566e6a228758725650790720349";
    t.domain = name + ".example.test";
    t.first_name = "Ada";
    t.last_name = "Lovelace";
    t.company_name = "Analytical Engines";
    t.voicemail.vm_ext_id = "8000";
    t.moh.moh_ext_id = "8001";
    t.max_extensions = 50;
    t.max_concurrent_calls = 10;
    return t;
}

void DaoTest::planWithoutIndexes()
{
    const auto database = sDirect->quote_name(sDatabase->name());
    // Set on the database, not on a session, because the DAO opens connections of its own that
    // sDirect cannot reach.
    for (const char* setting : {"enable_indexscan", "enable_indexonlyscan", "enable_bitmapscan"})
        sql("ALTER DATABASE " + database + " SET " + setting + " = off");
    mPlannedWithoutIndexes = true;
    // Settings of a database reach only the sessions opened after them.
    DAO::destroy(mDao);
    mDao = std::make_unique<DAO>();
    ASSERT_EQ(mDao->init(dbSettings(), mRedis), DaoResult::Ok);
}

Persistence& DaoTest::db()
{
    // Opened on first use, so tests that never call it need no extra connections.
    if (!mDb) {
        mDb = std::make_unique<Persistence>();
        EXPECT_EQ(mDb->init(dbSettings()), 0);
    }
    return *mDb;
}

std::string DaoTest::sql(const std::string& statement)
{
    // Each statement commits at once, so the DAO's connections see its effect as soon as this
    // returns.
    pqxx::nontransaction tx(*sDirect);
    const auto rows = tx.exec(statement);
    // No row, or NULL in the first column, gives an empty string; sqlCount would throw on it.
    if (rows.empty() || rows[0].empty() || rows[0][0].is_null())
        return {};
    return rows[0][0].c_str();
}

bool DaoTest::waitFor(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is tried before the clock, so it runs at least once even with a limit of
        // zero.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

DaoTest::DatabaseClosed::DatabaseClosed(DaoTest&)
    : mRefusing(sDatabase->server(), sDatabase->name(), sDirect->backendpid())
{
    // Checked at once, since a database still open would make later checks on closed-database
    // behaviour meaningless.
    EXPECT_TRUE(mRefusing.refused());
}

} // namespace Vantrel::test
