// The media relay routes end to end: the real gateway program and the real
// VantMediaServer relay program, both on loopback.

#include "tests/gateway/GatewayWorld.hpp"

#include "common/util/testing/FreePort.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <rapidjson/document.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace Vantrel::e2e {
namespace {

VT_GATEWAY_WORLD(VT_GATEWAY_REDIS_DB, "gateway_relays");

constexpr std::uint32_t kRelayMaximum = 1234;

rapidjson::Document parse(const HttpReply& reply)
{
    rapidjson::Document doc;
    doc.Parse(reply.body.c_str());
    EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
    return doc;
}

/// The relay program in a folder of its own, with the run's service identity so
/// that the gateway trusts it. No media flows in these tests: its port range is
/// only configured, never bound.
class RelayProgram {
public:
    explicit RelayProgram(const std::filesystem::path& identity, const std::filesystem::path& folder)
    {
        const auto bin = folder / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(VT_MEDIA_SERVER_PROGRAM, bin / "VantMediaServer",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(identity / "server.crt", bin / "server.crt",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(identity / "server.key", bin / "server.key",
                                   std::filesystem::copy_options::overwrite_existing);
        port = test::freeTcpPort();
        const unsigned low = 40000 + static_cast<unsigned>(::getpid() % 500) * 40;
        std::ofstream(bin / "vantrel_media_server.ini")
            << "[media_server]\nmax_sessions=" << kRelayMaximum << "\nsession_life_time=300\nrpc_port=" << port
            << "\nport_range_min=" << low << "\nport_range_max=" << low + 39 << "\n";
        const std::string program = (bin / "VantMediaServer").string();
        const std::string out = (folder / "relay.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--console"), nullptr};
        if (posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RelayProgram() { kill(); }
    void kill()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            int status = 0;
            ::waitpid(mPid, &status, 0);
            mPid = -1;
        }
    }
    [[nodiscard]] bool running() const { return mPid > 0; }

    std::uint16_t port = 0;

private:
    pid_t mPid = -1;
};

class RelayE2E : public GatewayTest {
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        if (HasFatalFailure())
            return;
        mAdmin = adminToken();
    }

    HttpReply create(const std::string& members)
    {
        return post("/api/media_server/create", withToken(mAdmin, members));
    }

    HttpReply show(const std::string& name)
    {
        return get("/api/media_server/show?access_token=" + mAdmin + "&name=" + name);
    }

    std::uint32_t relayCount()
    {
        PublicUsage usage;
        EXPECT_EQ(world().dao().getPublicUsage(usage), DaoResult::Ok);
        return usage.mediaServers;
    }

    std::string mAdmin;
};

TEST_F(RelayE2E, createListShowKillDestroyAndCreateAgainAgainstTheRealRelay)
{
    rpc::testkit::TempFolder folder("relay-e2e");
    RelayProgram relay(world().identity.folder.path(), folder.path());
    ASSERT_TRUE(relay.running());
    const std::string members = R"("name":"relay-one","enabled":true,"ipv4":"127.0.0.1","port":)" +
                                std::to_string(relay.port);
    ASSERT_EQ(create(members).status, 200);
    pbxserver::MediaServerCreateReq told;
    ASSERT_TRUE(eventually([&] { return world().pbx.recording.last("MediaServerCreate", told); }));
    EXPECT_EQ(told.name(), "relay-one");
    EXPECT_EQ(told.max_concurrent_sessions(), 2000U);

    // The PBX offline: the list comes from the database.
    world().pbx.recording.started = false;
    ASSERT_TRUE(eventually([&] {
        const auto list = parse(get("/api/media_server/list?access_token=" + mAdmin + "&pagination=1"));
        return list.HasMember("servers") && list["servers"].Size() >= 1 &&
               list["servers"][list["servers"].Size() - 1]["status"].GetString() == std::string("OFFLINE");
    }));
    const auto list = parse(get("/api/media_server/list?access_token=" + mAdmin + "&pagination=1"));
    bool listed = false;
    for (const auto& row : list["servers"].GetArray())
        listed = listed || (row["name"].GetString() == std::string("relay-one") &&
                            row["type"].GetString() == std::string("EXTERNAL"));
    EXPECT_TRUE(listed);
    world().pbx.recording.started = true;

    // Show asks the relay itself: its own maximum, not the stored one.
    HttpReply shown;
    ASSERT_TRUE(eventually([&] {
        shown = show("relay-one");
        return shown.status == 200;
    })) << shown.status << " " << shown.body;
    const auto doc = parse(shown);
    EXPECT_EQ(doc["max_concurrent_sessions"].GetUint(), kRelayMaximum);
    EXPECT_EQ(doc["active_call_sessions"].GetUint(), 0U);
    EXPECT_TRUE(doc["enabled"].GetBool());

    relay.kill();
    const auto gone = show("relay-one");
    EXPECT_EQ(gone.status, 500);
    EXPECT_EQ(gone.body, errorOf(RestError::InternalError));

    const auto count = relayCount();
    ASSERT_EQ(post("/api/media_server/destroy", withToken(mAdmin, R"("name":"relay-one")")).status, 200);
    EXPECT_EQ(relayCount(), count - 1);
    expectRefusal(post("/api/media_server/destroy", withToken(mAdmin, R"("name":"relay-one")")), RestError::DatabaseError);
    EXPECT_EQ(relayCount(), count - 1) << "a relay that is not there is not counted down";
    // The address is free again once the relay is gone.
    ASSERT_EQ(create(members).status, 200);
}

TEST_F(RelayE2E, relayWhoseIpv4MemberHoldsAnIpv6AddressIsReached)
{
    rpc::testkit::TempFolder folder("relay-e2e-v6");
    RelayProgram relay(world().identity.folder.path(), folder.path());
    ASSERT_TRUE(relay.running());
    ASSERT_EQ(create(R"("name":"relay-v6","enabled":true,"ipv4":"::1","port":)" + std::to_string(relay.port)).status,
              200);
    HttpReply shown;
    ASSERT_TRUE(eventually([&] {
        shown = show("relay-v6");
        return shown.status == 200;
    })) << shown.status << " " << shown.body;
    EXPECT_EQ(parse(shown)["max_concurrent_sessions"].GetUint(), kRelayMaximum);
    ASSERT_EQ(post("/api/media_server/destroy", withToken(mAdmin, R"("name":"relay-v6")")).status, 200);
}

TEST_F(RelayE2E, refusalsStoreNothingAndRegisterNothing)
{
    ASSERT_EQ(create(R"("name":"held","enabled":true,"ipv4":"127.0.0.9","port":8894)").status, 200);
    const auto count = relayCount();
    for (const std::string& members :
         {std::string(R"("name":"Built_In_Server","enabled":true,"ipv4":"127.0.0.10","port":8894)"),
          std::string(R"("name":"a.b","enabled":true,"ipv4":"127.0.0.10","port":8894)"),
          R"("name":")" + std::string(65, 'r') + R"(","enabled":true,"ipv4":"127.0.0.10","port":8894)",
          std::string(R"("name":"zero","enabled":true,"ipv4":"127.0.0.10","port":0)"),
          std::string(R"("name":"nowhere","enabled":true,"port":8894)"),
          std::string(R"("name":"twin","enabled":true,"ipv4":"127.0.0.9","port":8895)"),
          std::string(R"("name":"bad","enabled":true,"ipv4":"1.2.3","port":8894)"),
          // The maximum's column is an integer: above 2^31 - 1 is no maximum it can hold.
          std::string(R"("name":"huge","enabled":true,"ipv4":"127.0.0.10","port":8894,"max_concurrent_sessions":2147483648)"),
          std::string(R"("name":"huge","enabled":true,"ipv4":"127.0.0.10","port":8894,"max_concurrent_sessions":4294967295)")})
        expectRefusal(create(members), RestError::ParameterIncorrect);
    expectRefusal(create(R"("name":"HELD","enabled":true,"ipv4":"127.0.0.11","port":8894)"), RestError::DatabaseError);
    EXPECT_EQ(relayCount(), count);
    // The refused addresses hold no client: a relay can still be made there.
    ASSERT_EQ(create(R"("name":"later","enabled":true,"ipv4":"127.0.0.10","port":8894)").status, 200);

    const auto tenant = createTenant("relayco", "Str0ng-Pass");
    expectRefusal(get("/api/media_server/list?access_token=" + tenant + "&pagination=1"), RestError::PermissionDenied);
    expectRefusal(post("/api/media_server/create",
                       withToken(tenant, R"("name":"mine","enabled":true,"ipv4":"127.0.0.12","port":8894)")),
                  RestError::PermissionDenied);
    expectRefusal(get("/api/media_server/show?access_token=" + tenant + "&name=held"), RestError::PermissionDenied);
    expectRefusal(post("/api/media_server/update", withToken(tenant, R"("name":"held","enabled":false)")),
                  RestError::PermissionDenied);
    expectRefusal(post("/api/media_server/destroy", withToken(tenant, R"("name":"held")")),
                  RestError::PermissionDenied);

    const int updates = world().pbx.recording.count("MediaServerUpdate");
    expectRefusal(post("/api/media_server/update",
                       withToken(mAdmin, R"("name":"held","max_concurrent_sessions":2147483648)")),
                  RestError::ParameterIncorrect);
    EXPECT_EQ(world().pbx.recording.count("MediaServerUpdate"), updates);
    ASSERT_EQ(post("/api/media_server/update", withToken(mAdmin, R"("name":"held","max_concurrent_sessions":9)")).status,
              200);
    pbxserver::MediaServerUpdateReq updated;
    ASSERT_TRUE(eventually([&] { return world().pbx.recording.last("MediaServerUpdate", updated); }));
    EXPECT_EQ(updated.max_concurrent_sessions(), 9U);
    EXPECT_EQ(updated.old_max_concurrent_sessions(), 2000U);
    EXPECT_TRUE(updated.enabled());
}

} // namespace
} // namespace Vantrel::e2e
