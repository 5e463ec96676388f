// Routes of the REST classes over HTTP against a data-access object on real PostgreSQL and
// Redis: what a request leaves in the database when it is refused or answered.

#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/rest/ExtensionRestServerBase.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/testing/TestHttpClient.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The Redis database index of this program; it takes turns on it with the other
// programs of that index (the LOCK of its test).
int Vantrel::test::DaoTest::sRedisDatabase = 12;

namespace {

using namespace Vantrel;
using test::HttpReply;
using test::TestHttpClient;

/// The extension routes served on a loopback port, on the fixture's tenant, with no
/// service connected. Thread: the test's main thread; the routes run on the server's.
class ExtensionRouteStore : public test::DaoTest {
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mRoutes = std::make_unique<ExtensionRestServerBase>(ExtensionServices{mDao.get(), &mTokens, &mRpc});
        mRoutes->registerRoutes(mServer);
        ASSERT_EQ(mServer.start(test::loopbackServerSettings()), netlib::ServerResult::Ok);
        mPort = static_cast<std::uint16_t>(mServer.server().httpPort());
        mToken = mTokens.issueToken(mTenant);
    }

    void TearDown() override
    {
        if (mRoutes) {
            mServer.stop();
            mRoutes->stop();
        }
        DaoTest::TearDown();
    }

    HttpReply post(const std::string& path, const std::string& members)
    {
        const std::string body = R"({"access_token":")" + mToken + "\"," + members + "}";
        return TestHttpClient::exchange(mPort, "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    long long directoryRows(const std::string& number)
    {
        return sqlCount("SELECT count(*) FROM dn_ext WHERE tenant_id = '" + mTenant + "' AND ext_id = '" +
                        number + "'");
    }

    std::uint32_t extensionCount()
    {
        PrivateUsage usage;
        EXPECT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
        return usage.extensions;
    }

    AccessToken mTokens;
    RPCClient mRpc;
    RestServer mServer;
    std::unique_ptr<ExtensionRestServerBase> mRoutes;
    std::uint16_t mPort = 0;
    std::string mToken;
};

TEST_F(ExtensionRouteStore, destroyRemovesExtensionsOnlyNotTheTenantsOtherNumbers)
{
    ExtensionRecord extension;
    extension.number = "7001";
    ASSERT_EQ(mDao->createExtension(mTenant, extension), DaoResult::Ok);
    RingGroupRecord ring;
    ring.number = "7100";
    ring.name = "sales";
    ASSERT_EQ(mDao->createRingGroup(mTenant, ring), DaoResult::Ok);
    // The ring group, the voicemail number and the music-on-hold number share the number
    // directory with the extensions, and an extension group may list any of its numbers:
    // the extension route must still not reach them.
    const std::vector<std::string> others = {"7100", "8000", "8001"};
    const HttpReply grouped = post("/api/extensions/group/create",
                                   R"("group_name":"others","enable_intercom":false,"enable_external_call":true,)"
                                   R"("enable_management_console_access":false,"members":["7100","8000","8001"])");
    ASSERT_EQ(grouped.status, 200) << grouped.body;
    ASSERT_EQ(extensionCount(), 1U);

    for (const auto& number : others) {
        SCOPED_TRACE(number);
        ASSERT_EQ(directoryRows(number), 1);
        const HttpReply reply = post("/api/extensions/destroy", R"("extension_number":")" + number + "\"");
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, errorBody(RestError::DatabaseError));
        EXPECT_EQ(directoryRows(number), 1);
        EXPECT_EQ(extensionCount(), 1U);
    }
    RingGroupRecord kept;
    EXPECT_EQ(mDao->getRingGroup(mTenant, "7100", kept), DaoResult::Ok);
    EXPECT_EQ(kept.name, "sales");

    const HttpReply reply = post("/api/extensions/destroy", R"("extension_number":"7001")");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(directoryRows("7001"), 0);
    EXPECT_EQ(extensionCount(), 0U);
}

} // namespace
