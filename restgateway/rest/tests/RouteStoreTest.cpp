// Routes of the REST classes over HTTP against a data-access object on real PostgreSQL and
// Redis: what a request leaves in the database when it is refused or answered.

#include "common/util/testing/TempDir.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/rest/CallQueuesRestServerBase.hpp"
#include "restgateway/rest/ExtensionRestServerBase.hpp"
#include "restgateway/rest/RingGroupRestServerBase.hpp"
#include "restgateway/rest/SipInfoRestServerBase.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/testing/TestHttpClient.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The Redis database index of this program; it takes turns on it with the other
// programs of that index (the LOCK of its test).
int Vantrel::test::DaoTest::sRedisDatabase = 12;

namespace {

using namespace Vantrel;
using test::HttpReply;
using test::TestHttpClient;

/// Routes served on a loopback port with no service connected, and requests to them under
/// one tenant's token. Thread: the test's main thread; the routes run on the server's.
class RouteStoreTest : public test::DaoTest {
protected:
    /// Starts the server on the routes registered and signs `tenant` in.
    void serve(const std::string& tenant)
    {
        ASSERT_EQ(mServer.start(test::loopbackServerSettings()), netlib::ServerResult::Ok);
        mPort = static_cast<std::uint16_t>(mServer.server().httpPort());
        mToken = mTokens.issueToken(tenant);
    }

    HttpReply post(const std::string& path, const std::string& members)
    {
        const std::string body = R"({"access_token":")" + mToken + "\"," + members + "}";
        return TestHttpClient::exchange(mPort, "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    AccessToken mTokens;
    RPCClient mRpc;
    RestServer mServer;
    std::uint16_t mPort = 0;
    std::string mToken;
};

/// The extension routes, on the fixture's tenant.
class ExtensionRouteStore : public RouteStoreTest {
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mRoutes = std::make_unique<ExtensionRestServerBase>(ExtensionServices{mDao.get(), &mTokens, &mRpc});
        mRoutes->registerRoutes(mServer);
        serve(mTenant);
    }

    void TearDown() override
    {
        if (mRoutes) {
            mServer.stop();
            mRoutes->stop();
        }
        DaoTest::TearDown();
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

    std::unique_ptr<ExtensionRestServerBase> mRoutes;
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

/// The SIP-info routes, under the system administrator's token. The system tenant gets a
/// SIP domain, which transports need, and keeps it.
class SystemRouteStore : public RouteStoreTest {
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        bool duplicate = false;
        ASSERT_EQ(mDao->updateTenantDomain("admin", mTenant + ".system.test", duplicate), DaoResult::Ok);
        SipInfoServices services;
        services.dao = mDao.get();
        services.tokens = &mTokens;
        services.rpc = &mRpc;
        ASSERT_FALSE(mFolder.path().empty());
        services.systemIni = mFolder.file("system.ini");
        mRoutes = std::make_unique<SipInfoRestServerBase>(std::move(services));
        mRoutes->registerRoutes(mServer);
        serve("admin");
    }

    void TearDown() override
    {
        if (mRoutes)
            mServer.stop();
        mRoutes.reset();
        DaoTest::TearDown();
    }

    long long transportRows(const std::string& protocol, int port)
    {
        return sqlCount("SELECT count(*) FROM transport WHERE protocol = '" + protocol +
                        "' AND port = " + std::to_string(port));
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir mFolder{"system-routes"};
    std::unique_ptr<SipInfoRestServerBase> mRoutes;
};

TEST_F(SystemRouteStore, transportChangeThatIsStoredAnswersDoneWhenOnlyThePushCannotBeMade)
{
    // Without one of its keys the system settings cannot be read, and the SIP-info push
    // that follows a transport change needs them. The change itself is stored all the
    // same: an error would have the caller repeat it, and a repeat finds it done (create)
    // or nothing to remove (destroy), so the PBX would never hear of it.
    const std::string level = sql("SELECT value FROM setting WHERE name = 'log_level'");
    sql("DELETE FROM setting WHERE name = 'log_level'");
    PbxSettings unreadable;
    EXPECT_NE(mDao->getSystemSettings(unreadable), DaoResult::Ok);

    struct Step {
        const char* path;
        const char* protocol;
        int port;
        long long rowsAfter;
    };
    const Step steps[] = {
        {"/api/transports/create", "UDP", 5070, 1},
        {"/api/transports/create", "TCP", 5071, 1},
        {"/api/transports/destroy", "UDP", 5070, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.path) + " " + step.protocol);
        const HttpReply reply = post(step.path, std::string(R"("protocol":")") + step.protocol +
                                                    R"(","port":)" + std::to_string(step.port));
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(transportRows(step.protocol, step.port), step.rowsAfter);
    }
    sql("INSERT INTO setting (name, value) VALUES ('log_level', " + sDirect->quote(level) + ")");
    EXPECT_EQ(mDao->deleteTransport("TCP", 5071), DaoResult::Ok);
}

TEST_F(SystemRouteStore, refusedAddressChangeLeavesTheStartUpFileAsItWas)
{
    // The next start-up takes the PBX addresses from this file: a change the database
    // refused must not reach it.
    const std::string ini = mFolder.file("system.ini");
    const std::string before = "[PBX]\npbxipv4=198.51.100.1\npbxipv6=\n";
    std::ofstream(ini) << before;
    PbxSettings stored;
    ASSERT_EQ(mDao->getSystemSettings(stored), DaoResult::Ok);
    ASSERT_NE(stored.system.pbx_ipv4, "203.0.113.9");

    sql("ALTER TABLE setting ADD CONSTRAINT refuse_one_address CHECK (value <> '203.0.113.9')");
    const HttpReply reply = post("/api/settings/pbx_mode_ip/update", R"("pbx_ip_v4":"203.0.113.9","pbx_mode":"m")");
    sql("ALTER TABLE setting DROP CONSTRAINT refuse_one_address");

    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, errorBody(RestError::DatabaseError));
    EXPECT_EQ(readFile(ini), before);
    ASSERT_EQ(mDao->getSystemSettings(stored), DaoResult::Ok);
    EXPECT_NE(stored.system.pbx_ipv4, "203.0.113.9");
}

TEST_F(SystemRouteStore, addressChangeRefusedPartWayChangesNothing)
{
    // The two addresses and the mode are one setting to the PBX: a refusal of any of
    // them must leave all three as they were, as the answer says.
    ASSERT_EQ(mDao->updatePbxModeIp("198.51.100.7", "2001:db8::7", "before"), DaoResult::Ok);
    struct Refused {
        const char* what;
        const char* value;
    };
    const Refused cases[] = {{"the IPv4 address", "203.0.113.20"}, {"the mode", "refused-mode"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        sql(std::string("ALTER TABLE setting ADD CONSTRAINT refuse_part CHECK (value <> '") + row.value + "')");
        const HttpReply reply =
            post("/api/settings/pbx_mode_ip/update",
                 R"("pbx_ip_v4":"203.0.113.20","pbx_ip_v6":"2001:db8::20","pbx_mode":"refused-mode")");
        sql("ALTER TABLE setting DROP CONSTRAINT refuse_part");

        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, errorBody(RestError::DatabaseError));
        PbxSettings stored;
        ASSERT_EQ(mDao->getSystemSettings(stored), DaoResult::Ok);
        EXPECT_EQ(stored.system.pbx_ipv4, "198.51.100.7");
        EXPECT_EQ(stored.system.pbx_ipv6, "2001:db8::7");
        EXPECT_EQ(stored.system.pbx_mode, "before");
    }
}

/// The ring-group and call-queue routes, on the fixture's tenant with room for both.
class MemberRouteStore : public RouteStoreTest {
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        TenantInfo tenant;
        ASSERT_EQ(mDao->getTenant(mTenant, tenant), DaoResult::Ok);
        tenant.max_ringgroups = 5;
        tenant.max_call_queues = 5;
        tenant.update_capability = true;
        ASSERT_EQ(mDao->updateTenant(mTenant, tenant), DaoResult::Ok);
        ExtensionRecord agent;
        agent.number = "7001";
        ASSERT_EQ(mDao->createExtension(mTenant, agent), DaoResult::Ok);
        const CallFeatureServices services{mDao.get(), &mTokens, &mRpc};
        mGroups = std::make_unique<RingGroupRestServerBase>(services);
        mQueues = std::make_unique<CallQueuesRestServerBase>(services);
        mGroups->registerRoutes(mServer);
        mQueues->registerRoutes(mServer);
        serve(mTenant);
    }

    void TearDown() override
    {
        if (mGroups)
            mServer.stop();
        DaoTest::TearDown();
    }

    long long directoryRows(const std::string& number)
    {
        return sqlCount("SELECT count(*) FROM dn_ext WHERE tenant_id = '" + mTenant + "' AND ext_id = '" +
                        number + "'");
    }

    std::unique_ptr<RingGroupRestServerBase> mGroups;
    std::unique_ptr<CallQueuesRestServerBase> mQueues;
};

TEST_F(MemberRouteStore, aGroupOrQueueThatListsItsOwnNumberIsRefusedNamingTheMember)
{
    // Stored with 7001 as their only member; the creates below use fresh numbers.
    RingGroupRecord group;
    group.number = "7300";
    group.name = "sales";
    ASSERT_EQ(mDao->createRingGroup(mTenant, group, {"7001"}), DaoResult::Ok);
    CallQueueRecord queue;
    queue.number = "7400";
    queue.name = "desk";
    queue.ringGroupNumber = "0123456789ABCDEF";
    queue.ringGroupName = "FEDCBA9876543210";
    ASSERT_EQ(mDao->createCallQueue(mTenant, queue, {"7001"}), DaoResult::Ok);

    struct Case {
        const char* what;
        const char* path;
        std::string members;
        std::string refused; // the member the answer names
        const char* kind;
    };
    const std::string groupCreate = R"("ring_group_number":"7310","name":"g","ring_strategy":"CYCLIC_HUNT",)"
                                    R"("no_answer_action":"END_CALL","enable_skip_busy_member":false,)";
    const std::string queueCreate = R"("queue_number":"7410","name":"q","polling_strategy":"CYCLIC_HUNT",)"
                                    R"("enable_skip_busy_member":false,)";
    const Case cases[] = {
        {"ring group create", "/api/ring_groups/create", groupCreate + R"("members":["7001","7310"])", "7310",
         "ring group"},
        {"ring group create, the number inside a member", "/api/ring_groups/create",
         groupCreate + R"("members":["7001;7310"])", "7001;7310", "ring group"},
        {"ring group update", "/api/ring_groups/update", R"("ring_group_number":"7300","members":["7300"])", "7300",
         "ring group"},
        {"call queue create", "/api/call_queues/create", queueCreate + R"("members":["7410"])", "7410", "call queue"},
        {"call queue update", "/api/call_queues/update", R"("queue_number":"7400","members":["7001","7400"])",
         "7400", "call queue"},
        {"call queue update, its hidden group", "/api/call_queues/update",
         R"("queue_number":"7400","members":["0123456789ABCDEF"])", "0123456789ABCDEF", "call queue"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const HttpReply reply = post(row.path, row.members);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, errorBody(RestError::ParameterIncorrect,
                                        "member " + row.refused + " is the " + row.kind + "'s own number"));
        EXPECT_EQ(directoryRows("7310"), 0);
        EXPECT_EQ(directoryRows("7410"), 0);
        std::vector<std::string> groupMembers;
        ASSERT_EQ(mDao->getRingGroupMembers(mTenant, "7300", groupMembers), DaoResult::Ok);
        EXPECT_EQ(groupMembers, std::vector<std::string>{"7001"});
        std::vector<std::string> agents;
        ASSERT_EQ(mDao->getCallQueueMembers(mTenant, "7400", agents), DaoResult::Ok);
        EXPECT_EQ(agents, std::vector<std::string>{"7001"});
    }
    PrivateUsage usage;
    ASSERT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
    EXPECT_EQ(usage.ringGroups, 1U);
    EXPECT_EQ(usage.callQueues, 1U);
}

} // namespace
