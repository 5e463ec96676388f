#include "common/dbpool/ConnPool.hpp"
#include "common/dbpool/testing/PgTestDatabase.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <cstdlib>

namespace {

TEST(ConnPoolRestartTest, idleConnectionsWorkAfterServerRestart)
{
    auto server = vt::testing::PgServer::fromEnvironment();
    const char* svc = std::getenv("VT_TESTSVC");
    if (!server || svc == nullptr || *svc == '\0')
        GTEST_SKIP() << "VT_PG_PORT or VT_TESTSVC not set";

    pqxx::ConnPool pool(server->templateDb, server->host, server->port, server->user,
                        server->password, 3, 2);
    pool.open();
    ASSERT_EQ(std::system((std::string(svc) + " pg-restart").c_str()), 0);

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
