// The shared test world itself: every peer it promises is up and reachable
// from the gateway as configured.

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"

#include <fstream>

namespace Vantrel::e2e {
namespace {

VT_GATEWAY_WORLD(VT_GATEWAY_REDIS_DB, "gateway_world");

class GatewayWorldTest : public GatewayTest {};

TEST_F(GatewayWorldTest, gatewaySignsInTheAdministratorAndKnowsItsDatabase)
{
    EXPECT_FALSE(adminToken().empty()) << world().gateway().consoleOutput();
    TenantInfo admin;
    EXPECT_EQ(world().dao().getTenant("admin", admin), DaoResult::Ok);
}

TEST_F(GatewayWorldTest, nginxServesTheWebRoot)
{
    std::ofstream(world().webRoot() / "hello.txt") << "hello";
    const auto reply = TestHttpClient::exchange(world().nginx().port(),
                                                "GET /hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 200) << world().nginx().errorLog();
    EXPECT_EQ(reply.body, "hello");
}

TEST_F(GatewayWorldTest, smtpSinkAndSilentSinkStart)
{
    EXPECT_TRUE(world().startSmtp({"--user", "mailer", "--password", "Mail-Pw1"}).running());
    auto& silent = world().startSmtp({"--silent"});
    ASSERT_TRUE(silent.running());
    TestHttpClient client(silent.port());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(eventually([&] { return silent.silentConnections() == 1; }));
}

TEST_F(GatewayWorldTest, refusalsAreTheGatewaysErrorObjects)
{
    expectRefusal(post("/api/account/sign_out", R"({"access_token":"0123"})"), RestError::InvalidToken);
}

} // namespace
} // namespace Vantrel::e2e
