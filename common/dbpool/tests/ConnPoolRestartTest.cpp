#include "common/dbpool/ConnPool.hpp"
#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/util/testing/TestServices.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

namespace {

TEST(ConnPoolRestartTest, idleConnectionsWorkAfterServerRestart)
{
    // The test command starts PostgreSQL and gives its service script: without them this fails.
    auto server = vt::testing::PgServer::fromEnvironment();
    ASSERT_TRUE(server) << "VT_PG_PORT not set";

    pqxx::ConnPool pool(server->templateDb, server->host, server->port, server->user,
                        server->password, 3, 2);
    pool.open();
    ASSERT_TRUE(Vantrel::test::controlTestService("pg-restart")) << "VT_TESTSVC restarts PostgreSQL";

    // Both idle connections are lent in turn; each must run a statement on first use.
    auto a = pool.acquire();
    auto b = pool.acquire();
    for (auto* conn : {a.get(), b.get()}) {
        pqxx::work tx(*conn);
        EXPECT_EQ(tx.exec1("SELECT 1")[0].as<int>(), 1);
        tx.commit();
    }
    EXPECT_EQ(pool.size(), 2u);
}

} // namespace
