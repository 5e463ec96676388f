#include "common/dbpool/ConnPool.hpp"
#include "common/dbpool/testing/PgTestDatabase.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pqxx/pqxx>

#include <atomic>
#include <chrono>
#include <map>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using vt::testing::PgServer;
using namespace std::chrono_literals;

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
        // The test command starts PostgreSQL: without it the pool is untested, which fails.
        ASSERT_TRUE(server.has_value()) << "VT_PG_PORT not set: run through scripts/test.sh";
        mServer = *server;
    }

    std::unique_ptr<pqxx::ConnPool> makePool(std::uint32_t maximum, std::uint32_t minimum,
                                             std::string password = {},
                                             std::chrono::milliseconds wait = 0ms)
    {
        return std::make_unique<pqxx::ConnPool>(mServer.templateDb, mServer.host, mServer.port,
                                                mServer.user,
                                                password.empty() ? mServer.password : password,
                                                maximum, minimum, wait);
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

TEST(ConnPool, defaultWaitIsAFewSeconds)
{
    pqxx::ConnPool pool("db", "127.0.0.1", 5432, "u", "p", 1, 0);
    EXPECT_EQ(pool.acquireWait(), 3000ms);
}

TEST_F(ConnPoolTest, takersBeyondTheMaximumQueueAndAllSucceed)
{
    constexpr int kTakers = 12;
    auto pool = makePool(3, 1, {}, 10s);
    pool->open();
    std::atomic<int> succeeded{0};
    std::vector<std::string> errors(kTakers);
    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i) {
        takers.emplace_back([&, i] {
            try {
                auto h = pool->acquire();
                pqxx::work tx(*h);
                // Long enough that every connection is taken while others ask.
                if (tx.exec1("SELECT 1 FROM pg_sleep(0.1)")[0].as<int>() == 1)
                    ++succeeded;
                tx.commit();
            } catch (const std::exception& e) {
                errors[static_cast<std::size_t>(i)] = e.what();
            }
        });
    }
    for (auto& t : takers)
        t.join();
    EXPECT_EQ(succeeded.load(), kTakers);
    for (const auto& e : errors)
        EXPECT_EQ(e, "");
    EXPECT_EQ(pool->size(), 3u) << "never more than the maximum";
    EXPECT_EQ(pool->idleCount(), 3u) << "every connection came back";
}

TEST_F(ConnPoolTest, waitingTakerGetsTheConnectionGivenBack)
{
    auto pool = makePool(1, 1, {}, 10s);
    pool->open();
    auto held = pool->acquire();
    pqxx::connection* const lent = held.get();
    std::thread giver([&] {
        std::this_thread::sleep_for(100ms);
        held.reset();
    });
    auto next = pool->acquire();
    giver.join();
    EXPECT_EQ(next.get(), lent);
    EXPECT_EQ(pool->size(), 1u);
}

// A holder that never gives its connection back: after the wait the taker gets a clear
// error, no connection beyond the maximum is opened, and the pool works on once the
// holders return.
struct RefusalCase {
    const char* label;
    std::chrono::milliseconds wait;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c)
{
    return os << c.label;
}

class ConnPoolRefusal : public ConnPoolTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConnPoolRefusal, fullPoolRefusesAfterTheWaitAndLeaksNothing)
{
    const auto wait = GetParam().wait;
    auto pool = makePool(2, 1, {}, wait);
    pool->open();
    auto a = pool->acquire();
    auto b = pool->acquire();
    const auto before = std::chrono::steady_clock::now();
    try {
        auto c = pool->acquire();
        FAIL() << "acquire beyond the maximum succeeded";
    } catch (const pqxx::failure& e) {
        EXPECT_EQ(std::string(e.what()), "no database connection came free within " +
                                             std::to_string(wait.count()) + " ms (all 2 in use)");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - before, wait) << "refused before the wait ended";
    EXPECT_EQ(pool->size(), 2u);
    EXPECT_EQ(pool->idleCount(), 0u);
    pqxx::connection* returned = b.get();
    b.reset();
    auto c = pool->acquire();
    EXPECT_EQ(c.get(), returned);
    a.reset();
    c.reset();
    EXPECT_EQ(pool->idleCount(), 2u);
    auto h = pool->acquire();
    pqxx::work tx(*h);
    EXPECT_EQ(tx.exec1("SELECT 1")[0].as<int>(), 1);
}

INSTANTIATE_TEST_SUITE_P(Waits, ConnPoolRefusal,
                         ::testing::Values(RefusalCase{"atOnce", 0ms}, RefusalCase{"afterTheWait", 300ms}),
                         [](const auto& info) { return std::string(info.param.label); });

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

// A borrower whose statement found the session ended gives back a broken connection; the
// next borrower gets it opened again (the client library, left to itself, fails that
// borrower's transaction on the broken connection before it reopens it).
TEST_F(ConnPoolTest, connectionThatBrokeWhileLentIsReopenedForTheNextBorrower)
{
    auto pool = makePool(1, 1);
    pool->open();
    {
        auto h = pool->acquire();
        const int oldPid = backendPid(*h);
        pqxx::connection killer(mServer.connectionString(mServer.templateDb));
        pqxx::nontransaction tx(killer);
        tx.exec_params("SELECT pg_terminate_backend($1::integer, 5000)", oldPid);
        EXPECT_ANY_THROW(backendPid(*h)) << "the ended session's statement fails";
    }
    for (int borrower = 0; borrower < 3; ++borrower) {
        auto h = pool->acquire();
        EXPECT_NO_THROW((void)backendPid(*h)) << "borrower " << borrower;
    }
    EXPECT_EQ(pool->size(), 1u);
}

} // namespace
