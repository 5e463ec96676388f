// The music-on-hold routes end to end: the built-in server's status from the
// local service's keep-alive, the tenant's settings from the service (the
// default object when it cannot answer), the update stored and then told with
// links on the configured web server only, and the registration of further
// servers by the system administrator, removable by name.

#include "tests/gateway/CallFeatureTest.hpp"

#include "rpc/proto/mohserver.pb.h"

namespace Vantrel::e2e {
namespace {

class MohRoutes : public CallFeatureTest {
protected:
    static rpcclient::tests::Recording& moh() { return world().moh.recording; }

    static std::string status(const std::string& token) { return mohServerStatus(token); }
    static std::string webLink(const std::string& path)
    {
        return std::string(world().nginx().https() ? "https" : "http") + "://127.0.0.1:" +
               std::to_string(world().nginx().port()) + path;
    }
    static bool switchOn(const std::string& tenant)
    {
        TenantInfo row;
        EXPECT_EQ(world().dao().getTenant(tenant, row), DaoResult::Ok);
        return row.moh.moh_enable_music_on_hold;
    }
};

TEST_F(MohRoutes, listShowsTheBuiltInServerWithTheStatusOfItsKeepAlive)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_TRUE(eventually([&] { return status(token) == "ONLINE"; }));
    const auto reply = get("/api/mohserver/list?access_token=" + token + "&pagination=7&pagesize=3&sort_by=name");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"page_count":1,"pagination":1,"pagesize":1,"sort_by":"name","count":1,"mohservers":[)"
                          R"({"name":"BUILT_IN_SERVER","ipv4":"0.0.0.0","ipv6":"::1","port":8884,"enabled":true,)"
                          R"("status":"ONLINE"}]})");

    moh().started = false;
    EXPECT_TRUE(eventually([&] { return status(token) == "OFFLINE"; }));
    // Offline: the default object, even with the tenant's switch on.
    ASSERT_EQ(post("/api/mohserver/update", withToken(token, R"("enabled":true)")).status, 200);
    EXPECT_TRUE(switchOn(tenant));
    const auto shown = get("/api/mohserver/show?access_token=" + token);
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body, R"({"ismohperday":1,"iscontrolbehaviour":false,"enabled":false,"mofmusicfiles":[]})");
    moh().started = true;
    ASSERT_TRUE(eventually([&] { return status(token) == "ONLINE"; }));
}

TEST_F(MohRoutes, showRelaysTheServicesSettingsWithTheTenantsSwitch)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_TRUE(eventually([&] { return status(token) == "ONLINE"; }));
    ASSERT_EQ(post("/api/mohserver/update", withToken(token, R"("enabled":true)")).status, 200);
    mohserver::ServerRetrieveRep scripted;
    scripted.set_iscontrolbehaviour(true);
    scripted.set_ismohperday(true);
    auto* file = scripted.add_musicfiles();
    file->set_key("3");
    file->set_name("Jazz");
    file->set_path("http://web/jazz.wav");
    moh().script("ServerRetrieve", scripted);
    // A keep-alive or a retrieval that misses its deadline on a loaded machine reads
    // as the default object for that one request: ask again until the service answers.
    const std::string relayed = R"({"ismohperday":2,"iscontrolbehaviour":true,"enabled":true,"mofmusicfiles":[)"
                                R"({"key":"3","name":"Jazz","path":"http://web/jazz.wav"}]})";
    HttpReply shown;
    EXPECT_TRUE(eventually([&] {
        shown = get("/api/mohserver/show?access_token=" + token + "&name=main");
        return shown.status == 200 && shown.body == relayed;
    }));
    ASSERT_EQ(shown.status, 200) << shown.body;
    EXPECT_EQ(shown.body, relayed);
    mohserver::ServerRetrieveReq asked;
    ASSERT_TRUE(moh().last("ServerRetrieve", asked));
    EXPECT_EQ(asked.tenantid(), tenant);
    EXPECT_EQ(asked.name(), "main");

    // Per day without the controlled behaviour reads as 1; a refusal gives the default.
    scripted.set_iscontrolbehaviour(false);
    moh().script("ServerRetrieve", scripted);
    EXPECT_TRUE(eventually([&] {
        return get("/api/mohserver/show?access_token=" + token)
                   .body.find(R"({"ismohperday":1,"iscontrolbehaviour":false,"enabled":true)") != std::string::npos;
    }));
    moh().retCode = 7;
    EXPECT_EQ(get("/api/mohserver/show?access_token=" + token).body,
              R"({"ismohperday":1,"iscontrolbehaviour":false,"enabled":false,"mofmusicfiles":[]})");
}

TEST_F(MohRoutes, updateStoresTheSwitchThenSendsLinksOnTheWebServer)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto reply = post("/api/mohserver/update",
                            withToken(token, R"("ismohperday":0,"iscontrolbehaviour":true,"enabled":true,)"
                                             R"("mofmusicfiles":[{"key":4,"name":"Rock","path":"music\\rock.wav"},)"
                                             R"({"key":0,"name":"Calm","path":"/moh/a/calm.mp3"}])"),
                            "127.0.0.9");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(switchOn(tenant));
    ASSERT_TRUE(eventually([] { return world().moh.recording.count("ServerUpdate") == 1; }));
    mohserver::ServerUpdateReq sent;
    ASSERT_TRUE(moh().last("ServerUpdate", sent));
    EXPECT_EQ(sent.tenantid(), tenant);
    EXPECT_TRUE(sent.isupdateismohperday());
    EXPECT_TRUE(sent.ismohperday()) << "anything but 1";
    EXPECT_TRUE(sent.isupdateiscontrolbehaviour());
    EXPECT_TRUE(sent.iscontrolbehaviour());
    ASSERT_EQ(sent.musicfiles_size(), 2);
    EXPECT_EQ(sent.musicfiles(0).key(), "4");
    EXPECT_EQ(sent.musicfiles(0).name(), "Rock");
    EXPECT_EQ(sent.musicfiles(0).path(), webLink("/music/rock.wav")) << "never the caller's address";
    EXPECT_EQ(sent.musicfiles(0).localpath(), "rock.wav");
    EXPECT_EQ(sent.musicfiles(1).path(), webLink("/moh/a/calm.mp3"));
    EXPECT_EQ(sent.musicfiles(1).localpath(), "calm.mp3") << "the last component, never a path";

    ASSERT_EQ(post("/api/mohserver/update", withToken(token, R"("ismohperday":1,"enabled":false)")).status, 200);
    EXPECT_FALSE(switchOn(tenant));
    ASSERT_TRUE(eventually([] { return world().moh.recording.count("ServerUpdate") == 2; }));
    ASSERT_TRUE(moh().last("ServerUpdate", sent));
    EXPECT_TRUE(sent.isupdateismohperday());
    EXPECT_FALSE(sent.ismohperday());
    EXPECT_FALSE(sent.isupdateiscontrolbehaviour());
    EXPECT_EQ(sent.musicfiles_size(), 0);
}

TEST_F(MohRoutes, serversAreRegisteredAndRemovedByNameByTheAdministratorOnly)
{
    const auto admin = adminToken();
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto create = [&](const std::string& who, const std::string& members) {
        return post("/api/mohserver/create", withToken(who, members));
    };
    expectRefusal(create(token, R"("name":"extra","ipv4":"127.0.0.1","port":7001)"), RestError::PermissionDenied);
    expectRefusal(post("/api/mohserver/destroy", withToken(token, R"("name":"extra")")), RestError::PermissionDenied);

    ASSERT_EQ(create(admin, R"("name":"extra","ipv4":"127.0.0.1","port":7001)").status, 200);
    expectRefusal(create(admin, R"("name":"other","ipv4":"127.0.0.1","port":7001)"), RestError::ParameterIncorrect);
    expectRefusal(create(admin, R"("name":"extra","ipv4":"127.0.0.1","port":7002)"), RestError::ParameterIncorrect);
    ASSERT_EQ(create(admin, R"("name":"v6","ipv6":"::1","port":7001)").status, 200);

    ASSERT_EQ(post("/api/mohserver/destroy", withToken(admin, R"("name":"extra")")).status, 200);
    expectRefusal(post("/api/mohserver/destroy", withToken(admin, R"("name":"extra")")), RestError::ParameterIncorrect);
    // Removed: the address can be registered again.
    ASSERT_EQ(create(admin, R"("name":"again","ipv4":"127.0.0.1","port":7001)").status, 200);
    EXPECT_EQ(post("/api/mohserver/destroy", withToken(admin, R"("name":"again")")).status, 200);
    EXPECT_EQ(post("/api/mohserver/destroy", withToken(admin, R"("name":"v6")")).status, 200);
}

class MohRefusals : public MohRoutes, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(MohRefusals, changeNothing)
{
    // Every row: one tenant whose switch stays off.
    static std::string tenant;
    static std::string token;
    sharedTenant(tenant, token);
    ASSERT_FALSE(token.empty());
    const auto& row = GetParam();
    const bool asAdmin = std::string(row.path) != "/api/mohserver/update";
    expectRefusal(post(row.path, bodyOf(row, asAdmin ? adminToken() : token)), row.error);
    EXPECT_FALSE(switchOn(tenant));
    EXPECT_EQ(moh().count("ServerUpdate"), 0);
}

constexpr const char* kMohUpdate = "/api/mohserver/update";
constexpr const char* kMohCreate = "/api/mohserver/create";

INSTANTIATE_TEST_SUITE_P(
    BadInput, MohRefusals,
    ::testing::Values(
        BadRequest{"key negative", kMohUpdate, R"("enabled":true,"mofmusicfiles":[{"key":-1,"name":"a","path":"/a.wav"}])",
                   RestError::ParameterIncorrect},
        BadRequest{"key as text", kMohUpdate, R"("enabled":true,"mofmusicfiles":[{"key":"1","name":"a","path":"/a.wav"}])",
                   RestError::ParameterIncorrect},
        BadRequest{"path climbing", kMohUpdate,
                   R"("enabled":true,"mofmusicfiles":[{"key":1,"name":"a","path":"/moh/../../etc/passwd"}])",
                   RestError::ParameterIncorrect},
        BadRequest{"path with a host", kMohUpdate,
                   R"("enabled":true,"mofmusicfiles":[{"key":1,"name":"a","path":"@evil.example/a.wav"}])",
                   RestError::ParameterIncorrect},
        BadRequest{"path with CR", kMohUpdate, R"("enabled":true,"mofmusicfiles":[{"key":1,"name":"a","path":"/a\r.wav"}])",
                   RestError::ParameterIncorrect},
        BadRequest{"path with LF", kMohUpdate, R"("enabled":true,"mofmusicfiles":[{"key":1,"name":"a","path":"/a\n.wav"}])",
                   RestError::ParameterIncorrect},
        BadRequest{"path a folder", kMohUpdate, R"("enabled":true,"mofmusicfiles":[{"key":1,"name":"a","path":"/moh/"}])",
                   RestError::ParameterIncorrect},
        BadRequest{"path a dot", kMohUpdate, R"("enabled":true,"mofmusicfiles":[{"key":1,"name":"a","path":"/moh/."}])",
                   RestError::ParameterIncorrect},
        BadRequest{"second entry bad", kMohUpdate,
                   R"("enabled":true,"mofmusicfiles":[{"key":1,"name":"a","path":"/a.wav"},{"key":2,"name":"b"}])",
                   RestError::ParameterIncorrect},
        BadRequest{"files not an array", kMohUpdate, R"("enabled":true,"mofmusicfiles":{"key":1})",
                   RestError::ParameterIncorrect},
        BadRequest{"switch as text", kMohUpdate, R"("enabled":"true")", RestError::ParameterIncorrect},
        BadRequest{"per day as text", kMohUpdate, R"("enabled":true,"ismohperday":"2")", RestError::ParameterIncorrect},
        BadRequest{"broken body", kMohUpdate, R"({"access_token":"{token}","enabled":true)",
                   RestError::ParameterIncorrect, true},
        BadRequest{"unknown token", kMohUpdate, R"({"access_token":"nobody","enabled":true})", RestError::InvalidToken,
                   true},
        BadRequest{"reserved name", kMohCreate, R"("name":"Built_In_Server","ipv4":"127.0.0.1","port":7100)",
                   RestError::ParameterIncorrect},
        BadRequest{"admin name", kMohCreate, R"("name":"ADMIN","ipv4":"127.0.0.1","port":7100)",
                   RestError::ParameterIncorrect},
        BadRequest{"port 0", kMohCreate, R"("name":"m1","ipv4":"127.0.0.1","port":0)", RestError::ParameterIncorrect},
        BadRequest{"port 65536", kMohCreate, R"("name":"m1","ipv4":"127.0.0.1","port":65536)",
                   RestError::ParameterIncorrect},
        BadRequest{"no address", kMohCreate, R"("name":"m1","port":7100)", RestError::ParameterIncorrect},
        BadRequest{"any address", kMohCreate, R"("name":"m1","ipv4":"0.0.0.0","port":7100)",
                   RestError::ParameterIncorrect},
        BadRequest{"destroy of an unknown name", "/api/mohserver/destroy", R"("name":"never")",
                   RestError::ParameterIncorrect},
        BadRequest{"destroy of the built-in server", "/api/mohserver/destroy", R"("name":"built_in_SERVER")",
                   RestError::ParameterIncorrect}));

} // namespace
} // namespace Vantrel::e2e
