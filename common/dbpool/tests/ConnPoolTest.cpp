#include "common/dbpool/ConnPool.hpp"
#include "common/dbpool/testing/PgTestDatabase.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pqxx/pqxx>

#include <map>
#include <ostream>

namespace {

using vt::testing::PgServer;

// --- Connection string quoting ------------------------------------------------------------

struct QuoteCase {
    const char* label;
    const char* password;
};

std::ostream& operator<<(std::ostream& os, const QuoteCase& c)
{
    return os << c.label;
}

class ConnStringQuoting : public ::testing::TestWithParam<QuoteCase> {};

std::map<std::string, std::string> parseConninfo(const std::string& s)
{
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(s.c_str(), &err);
    if (opts == nullptr) {
        std::string msg = err != nullptr ? err : "parse failed";
        PQfreemem(err);
        throw std::runtime_error(msg);
    }
    std::map<std::string, std::string> out;
    for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o)
        if (o->val != nullptr)
            out[o->keyword] = o->val;
    PQconninfoFree(opts);
    return out;
}

TEST_P(ConnStringQuoting, passwordComesBackWholeAndAddsNoOption)
{
    const std::string s = pqxx::ConnPool::buildConnectionString("vorn", "127.0.0.1", 5432,
                                                                "vornroot", GetParam().password);
    const auto parsed = parseConninfo(s);
    const std::map<std::string, std::string> expected = {
        {"dbname", "vorn"}, {"hostaddr", "127.0.0.1"}, {"port", "5432"},
        {"user", "vornroot"}, {"password", GetParam().password}};
    EXPECT_EQ(parsed, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, ConnStringQuoting,
    ::testing::Values(QuoteCase{"plain", "secret"}, QuoteCase{"empty", ""},
                      QuoteCase{"blank", "two words"},
                      QuoteCase{"injectedOption", "x sslmode=disable host=evil.example"},
                      QuoteCase{"singleQuote", "it's"}, QuoteCase{"backslash", "a\\b"},
                      QuoteCase{"quoteThenOption", "x' sslmode='disable"},
                      QuoteCase{"trailingBackslash", "abc\\"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Pool behaviour against the real server -----------------------------------------------

class ConnPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto server = PgServer::fromEnvironment();
        if (!server)
            GTEST_SKIP() << "VT_PG_PORT not set";
        mServer = *server;
    }

    std::unique_ptr<pqxx::ConnPool> makePool(std::uint32_t maximum, std::uint32_t minimum,
                                             std::string password = {})
    {
        return std::make_unique<pqxx::ConnPool>(mServer.templateDb, mServer.host, mServer.port,
                                                mServer.user,
                                                password.empty() ? mServer.password : password,
                                                maximum, minimum);
    }

    static int backendPid(pqxx::connection& c)
    {
        pqxx::work tx(c);
        return tx.exec1("SELECT pg_backend_pid()")[0].as<int>();
    }

    PgServer mServer;
};

TEST_F(ConnPoolTest, openOpensMinimumAndFirstAcquireReusesIt)
{
    auto pool = makePool(5, 1);
    pool->open();
    EXPECT_EQ(pool->size(), 1u);
    {
        auto h = pool->acquire();
        EXPECT_TRUE(h->is_open());
        EXPECT_EQ(pool->size(), 1u);
    }
    EXPECT_EQ(pool->idleCount(), 1u);
}

TEST_F(ConnPoolTest, secondBorrowerGetsNewConnection)
{
    auto pool = makePool(5, 1);
    pool->open();
    auto a = pool->acquire();
    auto b = pool->acquire();
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(pool->size(), 2u);
}

TEST_F(ConnPoolTest, fullPoolRefusesAtOnceAndLendsReturnedConnection)
{
    auto pool = makePool(2, 2);
    pool->open();
    auto a = pool->acquire();
    auto b = pool->acquire();
    try {
        auto c = pool->acquire();
        FAIL() << "acquire beyond the maximum succeeded";
    } catch (const pqxx::failure& e) {
        EXPECT_STREQ(e.what(), "Connection pool is full loaded !");
    }
    EXPECT_EQ(pool->size(), 2u);
    pqxx::connection* returned = b.get();
    b.reset();
    auto c = pool->acquire();
    EXPECT_EQ(c.get(), returned);
}

TEST_F(ConnPoolTest, oldestIdleConnectionIsLentFirst)
{
    auto pool = makePool(3, 3);
    pool->open();
    pqxx::connection* first = nullptr;
    {
        auto a = pool->acquire();
        auto b = pool->acquire();
        first = a.get();
    }
    auto again = pool->acquire();
    EXPECT_EQ(again.get(), first);
}

TEST_F(ConnPoolTest, failedStatementStillReturnsConnection)
{
    auto pool = makePool(1, 1);
    pool->open();
    EXPECT_THROW(
        {
            auto h = pool->acquire();
            pqxx::work tx(*h);
            tx.exec("SELECT * FROM no_such_table_anywhere");
        },
        pqxx::sql_error);
    EXPECT_EQ(pool->idleCount(), 1u);
    auto h = pool->acquire();
    pqxx::work tx(*h);
    EXPECT_EQ(tx.exec1("SELECT 1")[0].as<int>(), 1);
}

TEST_F(ConnPoolTest, closeAllEmptiesAndNextAcquireOpensAgain)
{
    auto pool = makePool(3, 2);
    pool->open();
    pool->closeAll();
    EXPECT_EQ(pool->size(), 0u);
    auto h = pool->acquire();
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_GT(backendPid(*h), 0);
}

TEST_F(ConnPoolTest, wrongPasswordFailsOpenWithoutShowingIt)
{
    const std::string bad = "Wr0ng-Pa55word-xyzzy";
    auto pool = makePool(3, 1, bad);
    try {
        pool->open();
        FAIL() << "open with a wrong password succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find(bad), std::string::npos);
    }
    EXPECT_EQ(pool->size(), 0u);
}

TEST_F(ConnPoolTest, connectionKilledByServerIsReopenedOnAcquire)
{
    auto pool = makePool(2, 1);
    pool->open();
    int oldPid = 0;
    {
        auto h = pool->acquire();
        oldPid = backendPid(*h);
    }
    {
        pqxx::connection killer(mServer.connectionString(mServer.templateDb));
        pqxx::work tx(killer);
        tx.exec_params("SELECT pg_terminate_backend($1::integer)", oldPid);
        tx.commit();
        // Wait (with a deadline) until the server has really ended the backend.
        for (int i = 0; i < 2000; ++i) {
            pqxx::nontransaction q(killer);
            if (q.exec_params("SELECT 1 FROM pg_stat_activity WHERE pid = $1::integer", oldPid)
                    .empty())
                break;
        }
    }
    auto h = pool->acquire();
    EXPECT_NE(backendPid(*h), oldPid);
    EXPECT_EQ(pool->size(), 1u);
}

} // namespace
