// The conference-server routes end to end: system administrator only, the
// limits clamped (20 rooms, 600 participants), reserved names in any case,
// one server per address, a refused insert that leaves no client behind,
// status from each server's keep-alive, the requests each server is told, and
// refusals that leave the register as it was.

#include "tests/gateway/ConferenceTest.hpp"

namespace Vantrel::e2e {
namespace {

class ConferenceServerRoutes : public ConferenceTest {};

TEST_F(ConferenceServerRoutes, createClampsTellsTheServerAndListsItsKeepAlive)
{
    const auto admin = adminToken();
    const auto name = serverName("main");
    const auto before = publicCount();
    auto reply = createServer(admin, name, "127.0.0.2", second().port(), 25, 601);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(publicCount(), before + 1);

    ConfServerRecord stored;
    ASSERT_EQ(world().dao().getConfServer(name, stored), DaoResult::Ok);
    EXPECT_EQ(stored.type, 2U);
    EXPECT_EQ(stored.ipv4, "127.0.0.2");
    EXPECT_EQ(stored.port, static_cast<std::uint32_t>(second().port()));
    EXPECT_EQ(stored.maxRooms, 20U);
    EXPECT_EQ(stored.maxParticipants, 600U) << "above 600 is stored as 600";

    ASSERT_TRUE(eventually([] { return second().recording.count("ServerCreate") == 1; }));
    conferenceserver::ServerCreateReq told;
    ASSERT_TRUE(second().recording.last("ServerCreate", told));
    EXPECT_EQ(told.tenantid(), "admin");
    EXPECT_EQ(told.name(), name);
    EXPECT_EQ(told.ip_v4(), "127.0.0.2");
    EXPECT_EQ(told.ip_v6(), "");
    EXPECT_EQ(told.port(), static_cast<std::uint32_t>(second().port()));
    EXPECT_EQ(told.maxrooms(), 20U);
    EXPECT_EQ(told.max_participants(), 600U);

    // The status follows the server's own keep-alive answer.
    ASSERT_TRUE(eventually([&] { return serverStatus(admin, name) == "ONLINE"; }, kKeepAliveWait));
    second().recording.started = false;
    ASSERT_TRUE(eventually([&] { return serverStatus(admin, name) == "OFFLINE"; }, kKeepAliveWait));
    second().recording.started = true;
    EXPECT_EQ(serverStatus(admin, "BUILT_IN_SERVER").empty(), false);

    // The list: page head, the built-in server as DEFAULT, a page past the last empty.
    const auto list = get("/api/conference_server/list?access_token=" + admin + "&pagination=1&pagesize=500");
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_NE(list.body.find(R"("pagination":1,"pagesize":100,"sort_by":"DEFAULT")"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find(R"({"name":"BUILT_IN_SERVER","type":"DEFAULT")"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find(R"({"name":")" + name + R"(","type":"EXTERNAL","ipv4":"127.0.0.2","ipv6":"","port":)" +
                             std::to_string(second().port()) + R"(,"max_rooms":20,"max_participants":600,)"),
              std::string::npos)
        << list.body;
    const auto past = get("/api/conference_server/list?access_token=" + admin + "&pagination=7&sort_by=x");
    ASSERT_EQ(past.status, 200);
    EXPECT_NE(past.body.find(R"("pagination":7,"pagesize":100,"sort_by":"x","count":0,"servers":[]})"),
              std::string::npos)
        << past.body;

    // Update: the limits clamped again, the server told the stored values.
    reply = post("/api/conference_server/update",
                 withToken(admin, R"("name":")" + name + R"(","max_rooms":7,"max_participants":900,"port":1)"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(world().dao().getConfServer(name, stored), DaoResult::Ok);
    EXPECT_EQ(stored.maxRooms, 7U);
    EXPECT_EQ(stored.maxParticipants, 600U);
    EXPECT_EQ(stored.port, static_cast<std::uint32_t>(second().port())) << "the port cannot change";
    ASSERT_TRUE(eventually([] { return second().recording.count("ServerUpdate") == 1; }));
    conferenceserver::ServerUpdateReq updated;
    ASSERT_TRUE(second().recording.last("ServerUpdate", updated));
    EXPECT_EQ(updated.name(), name);
    EXPECT_EQ(updated.maxrooms(), 7U);
    EXPECT_EQ(updated.max_participants(), 600U);

    // Destroy: the row and the counter go; the server is not told.
    reply = post("/api/conference_server/destroy", withToken(admin, R"("name":")" + name + "\""));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(publicCount(), before);
    EXPECT_NE(world().dao().getConfServer(name, stored), DaoResult::Ok);
    expectRefusal(post("/api/conference_server/destroy", withToken(admin, R"("name":")" + name + "\"")),
                  RestError::DatabaseError);
    EXPECT_EQ(publicCount(), before);
    EXPECT_EQ(second().recording.count("ServerDestroy"), 0);
}

TEST_F(ConferenceServerRoutes, showRelaysTheServerItsRefusalAndItsSilence)
{
    const auto admin = adminToken();
    const auto name = serverName("show");
    ASSERT_EQ(createServer(admin, name, "127.0.0.2", second().port(), 5, 50).status, 200);
    const auto show = [&] { return get("/api/conference_server/show?access_token=" + admin + "&name=" + name); };

    CommonServer::ServerRep described;
    described.set_description(R"({"rooms_count":0,"name":")" + name + R"("})");
    second().recording.script("ServerRetrieve", described);
    auto reply = show();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, described.description());
    conferenceserver::ServerRetrieveReq asked;
    ASSERT_TRUE(second().recording.last("ServerRetrieve", asked));
    EXPECT_EQ(asked.tenantid(), "admin");
    EXPECT_EQ(asked.name(), name);

    second().recording.retCode = 7;
    described.set_description(R"({"err_code":5,"msg":"busy"})");
    second().recording.script("ServerRetrieve", described);
    reply = show();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, described.description());
    second().recording.retCode = 0;

    second().recording.delay("ServerRetrieve", std::chrono::seconds(5));
    reply = show();
    second().recording.releaseDelays();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, errorOf(RestError::InternalError));

    expectRefusal(get("/api/conference_server/show?access_token=" + admin + "&name=nosuch"),
                  RestError::DatabaseError);
    ASSERT_EQ(post("/api/conference_server/destroy", withToken(admin, R"("name":")" + name + "\"")).status, 200);
}

TEST_F(ConferenceServerRoutes, oneServerPerAddressAndARefusedInsertRegistersNoClient)
{
    const auto admin = adminToken();
    const auto first = serverName("one");
    ASSERT_EQ(createServer(admin, first, "127.0.0.2", second().port(), 5, 50).status, 200);
    const auto count = publicCount();
    // The same IPv4 address on another port, and the built-in server's address.
    expectRefusal(createServer(admin, serverName("two"), "127.0.0.2", third().port(), 5, 50),
                  RestError::ParameterIncorrect);
    expectRefusal(createServer(admin, serverName("two"), "127.0.0.1", third().port(), 5, 50),
                  RestError::ParameterIncorrect);
    // The name is taken: the insert fails and the new address stays free.
    expectRefusal(createServer(admin, first, "127.0.0.4", third().port(), 5, 50), RestError::DatabaseError);
    EXPECT_EQ(publicCount(), count);
    const auto other = serverName("three");
    const auto reply = createServer(admin, other, "127.0.0.4", third().port(), 5, 50);
    ASSERT_EQ(reply.status, 200) << reply.body << ": the refused insert left its client registered";
    ASSERT_TRUE(eventually([] { return third().recording.count("ServerCreate") == 1; }));
    for (const auto& name : {first, other})
        ASSERT_EQ(post("/api/conference_server/destroy", withToken(admin, R"("name":")" + name + "\"")).status, 200);
}

TEST_F(ConferenceServerRoutes, aTenantIsRefusedOnEveryServerRoute)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto count = publicCount();
    for (const char* path : {"/api/conference_server/create", "/api/conference_server/update",
                             "/api/conference_server/destroy"})
        expectRefusal(post(path, withToken(token, R"("name":"x1","ipv4":"127.0.0.9","port":9,"max_rooms":1,)"
                                                  R"("max_participants":1)")),
                      RestError::PermissionDenied);
    expectRefusal(get("/api/conference_server/list?access_token=" + token + "&pagination=1"),
                  RestError::PermissionDenied);
    expectRefusal(get("/api/conference_server/show?access_token=" + token + "&name=BUILT_IN_SERVER"),
                  RestError::PermissionDenied);
    EXPECT_EQ(publicCount(), count);
}

class ConferenceServerRefusals : public ConferenceServerRoutes, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(ConferenceServerRefusals, changeNothing)
{
    const auto count = publicCount();
    ConfServerRecord builtIn;
    ASSERT_EQ(world().dao().getConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
    const auto& row = GetParam();
    expectRefusal(post(row.path, bodyOf(row, adminToken())), row.error);
    EXPECT_EQ(publicCount(), count);
    ConfServerRecord after;
    ASSERT_EQ(world().dao().getConfServer("BUILT_IN_SERVER", after), DaoResult::Ok);
    EXPECT_EQ(after.maxRooms, builtIn.maxRooms);
    EXPECT_EQ(second().recording.count("ServerCreate") + second().recording.count("ServerUpdate"), 0);
}

constexpr const char* kServerCreate = "/api/conference_server/create";
constexpr const char* kServerUpdate = "/api/conference_server/update";
constexpr const char* kServerDestroy = "/api/conference_server/destroy";
#define VT_SERVER_BODY(name, address)                                                                                  \
    R"("name":")" name R"(",)" address R"(,"max_rooms":5,"max_participants":50)"

INSTANTIATE_TEST_SUITE_P(
    BadInput, ConferenceServerRefusals,
    ::testing::Values(
        BadRequest{"empty body", kServerCreate, "", RestError::ParameterIncorrect, true},
        BadRequest{"array body", kServerCreate, "[]", RestError::ParameterIncorrect, true},
        BadRequest{"token unknown", kServerCreate, R"({"access_token":"no-such-token","name":"x"})", RestError::InvalidToken,
                   true},
        BadRequest{"built-in name in mixed case", kServerCreate,
                   VT_SERVER_BODY("Built_In_Server", R"("ipv4":"127.0.0.9","port":9)"), RestError::ParameterIncorrect},
        BadRequest{"the system tenant's name", kServerCreate, VT_SERVER_BODY("ADMIN", R"("ipv4":"127.0.0.9","port":9)"),
                   RestError::ParameterIncorrect},
        BadRequest{"port 0", kServerCreate, VT_SERVER_BODY("x1", R"("ipv4":"127.0.0.9","port":0)"),
                   RestError::ParameterIncorrect},
        BadRequest{"port 65536", kServerCreate, VT_SERVER_BODY("x1", R"("ipv4":"127.0.0.9","port":65536)"),
                   RestError::ParameterIncorrect},
        BadRequest{"no address", kServerCreate, VT_SERVER_BODY("x1", R"("port":9)"), RestError::ParameterIncorrect},
        BadRequest{"any address", kServerCreate, VT_SERVER_BODY("x1", R"("ipv4":"0.0.0.0","port":9)"),
                   RestError::ParameterIncorrect},
        BadRequest{"broken address", kServerCreate, VT_SERVER_BODY("x1", R"("ipv6":"fe80::zz","port":9)"),
                   RestError::ParameterIncorrect},
        BadRequest{"name with a space", kServerCreate, VT_SERVER_BODY("x 1", R"("ipv4":"127.0.0.9","port":9)"),
                   RestError::ParameterIncorrect},
        BadRequest{"participants not whole", kServerCreate,
                   R"("name":"x1","ipv4":"127.0.0.9","port":9,"max_rooms":5,"max_participants":1.5)",
                   RestError::ParameterIncorrect},
        BadRequest{"destroy of the built-in server in capitals", kServerDestroy, R"("name":"BUILT_IN_SERVER")",
                   RestError::ParameterIncorrect},
        BadRequest{"destroy of the built-in server in small letters", kServerDestroy, R"("name":"built_in_server")",
                   RestError::ParameterIncorrect},
        BadRequest{"destroy of an unknown name", kServerDestroy, R"("name":"nosuch")", RestError::DatabaseError},
        BadRequest{"update of an unknown name", kServerUpdate, R"("name":"nosuch","max_rooms":1)",
                   RestError::DatabaseError},
        BadRequest{"update with rooms as text", kServerUpdate, R"("name":"BUILT_IN_SERVER","max_rooms":"3")",
                   RestError::ParameterIncorrect}));

} // namespace
} // namespace Vantrel::e2e
