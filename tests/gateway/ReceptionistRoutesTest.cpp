// The virtual receptionist routes end to end: a generated password stored
// encrypted and sent once, the receptionist text without the caller's token,
// prompt links on the web server checked before anything is written, destroy
// of receptionists only, lists from the PBX or the database, show relayed from
// the service, and the URL actions: only for a stored receptionist, refused at
// once while the service is offline, the list's error object, the id of a
// destroy from the URL alone, and the fixed test answer.

#include "tests/gateway/CallFeatureTest.hpp"

#include "rpc/proto/virtualreceptionistserver.pb.h"

#include <regex>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace vrs = virtualreceptionistserver;

class ReceptionistRoutes : public CallFeatureTest {
protected:
    static rpcclient::tests::Recording& vr() { return world().vr.recording; }

    static HttpReply create(const std::string& token, const std::string& number, const std::string& extra = {})
    {
        return post("/api/virtual_receptionist/create",
                    withToken(token, R"("virtual_receptionist_number":")" + number + R"(","name":"Front")" +
                                         (extra.empty() ? "" : "," + extra)));
    }
    static HttpReply destroy(const std::string& token, const std::string& number)
    {
        return post("/api/virtual_receptionist/destroy",
                    withToken(token, R"("virtual_receptionist_number":")" + number + "\""));
    }
    static std::string webLink(const std::string& path)
    {
        return std::string(world().nginx().https() ? "https" : "http") + "://127.0.0.1:" +
               std::to_string(world().nginx().port()) + path;
    }
    static IvrRecord stored(const std::string& tenant, const std::string& number)
    {
        IvrRecord r;
        EXPECT_EQ(world().dao().getIvr(tenant, number, r), DaoResult::Ok) << number;
        return r;
    }
    /// The request of the last `method` the service received for `number`.
    template <class Req>
    static bool sent(const std::string& method, const std::string& number, Req& out)
    {
        bool found = false;
        for (const auto& r : vr().received()) {
            Req req;
            if (r.method == method && req.ParseFromString(r.bytes) && req.virtual_receptionist_number() == number) {
                out = req;
                found = true;
            }
        }
        return found;
    }
};

TEST_F(ReceptionistRoutes, createStoresAnEncryptedPasswordAndSendsTheTextWithoutTheToken)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    auto reply = create(token, "8000",
                        R"("path":"prompts\\hello.wav","keys":{"1":"100"},"virtual_receptionist_password":"forged")");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.body.empty());
    ASSERT_EQ(create(token, "8001").status, 200);
    EXPECT_EQ(counter(tenant, &PrivateUsage::ivrs), 2U);
    ASSERT_TRUE(eventually([] { return vr().count("ServerCreate") == 2; }));

    vrs::ServerCreateReq first;
    vrs::ServerCreateReq second;
    ASSERT_TRUE(sent("ServerCreate", "8000", first));
    ASSERT_TRUE(sent("ServerCreate", "8001", second));
    std::smatch m;
    const std::regex password(R"re("virtual_receptionist_password":"([0-9A-F]{32})"\}$)re");
    const std::string firstData = first.data();
    ASSERT_TRUE(std::regex_search(firstData, m, password)) << firstData;
    const std::string firstPassword = m[1];
    const std::string secondData = second.data();
    ASSERT_TRUE(std::regex_search(secondData, m, password)) << secondData;
    EXPECT_NE(firstPassword, std::string(m[1]));
    EXPECT_EQ(firstData, R"({"virtual_receptionist_number":"8000","name":"Front","path":"prompts\\hello.wav",)"
                         R"("keys":{"1":"100"},"virtual_receptionist_password":")" +
                             firstPassword + R"("})");
    EXPECT_EQ(firstData.find(token), std::string::npos);
    EXPECT_EQ(first.tenantid(), tenant);
    EXPECT_EQ(first.name(), "Front");
    EXPECT_EQ(first.urlpath(), webLink("/prompts/hello.wav"));
    EXPECT_EQ(second.urlpath(), "") << "no prompt file, no link";

    const auto record = stored(tenant, "8000");
    EXPECT_EQ(record.name, "Front");
    EXPECT_EQ(record.password.find(firstPassword), std::string::npos) << "stored encrypted";
    EXPECT_EQ(world().decryptStored(record.password), firstPassword);
}

TEST_F(ReceptionistRoutes, updateChecksThePathBeforeWritingAndKeepsThePassword)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_EQ(create(token, "8100").status, 200);
    ASSERT_TRUE(eventually([] { return vr().count("ServerCreate") == 1; }));
    vrs::ServerCreateReq created;
    ASSERT_TRUE(sent("ServerCreate", "8100", created));
    const auto password = created.data().substr(created.data().rfind(R"("virtual_receptionist_password")"));
    const auto before = stored(tenant, "8100");

    expectRefusal(post("/api/virtual_receptionist/update",
                       withToken(token, R"("virtual_receptionist_number":"8100","name":"Back","path":"/a/../../x")")),
                  RestError::ParameterIncorrect);
    EXPECT_EQ(stored(tenant, "8100").name, "Front") << "nothing written before the path is checked";

    auto reply = post("/api/virtual_receptionist/update", withToken(token, R"("virtual_receptionist_number":"8100")"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(eventually([] { return vr().count("ServerUpdate") == 1; }));
    vrs::ServerUpdateReq updated;
    ASSERT_TRUE(sent("ServerUpdate", "8100", updated));
    EXPECT_EQ(updated.name(), "Front");
    EXPECT_EQ(updated.urlpath(), "");
    EXPECT_EQ(updated.data(), R"({"virtual_receptionist_number":"8100",)" + password);

    reply = post("/api/virtual_receptionist/update",
                 withToken(token, R"("virtual_receptionist_number":"8100","name":"Back","path":"p/b.wav")"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(eventually([] { return vr().count("ServerUpdate") == 2; }));
    ASSERT_TRUE(sent("ServerUpdate", "8100", updated));
    EXPECT_EQ(updated.name(), "Back");
    EXPECT_EQ(updated.urlpath(), webLink("/p/b.wav"));
    EXPECT_EQ(stored(tenant, "8100").name, "Back");
    EXPECT_EQ(stored(tenant, "8100").password, before.password);
}

TEST_F(ReceptionistRoutes, destroyRemovesOnlyAReceptionistOfTheTenant)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    ASSERT_EQ(create(token, "8200").status, 200);
    std::string other;
    const auto otherToken = newTenant(other);

    expectRefusal(destroy(token, "100"), RestError::DatabaseError);
    EXPECT_EQ(numberRows(tenant, "100"), 1);
    expectRefusal(destroy(otherToken, "8200"), RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::ivrs), 1U);

    ASSERT_EQ(destroy(token, "8200").status, 200);
    EXPECT_EQ(numberRows(tenant, "8200"), 0);
    EXPECT_EQ(counter(tenant, &PrivateUsage::ivrs), 0U);
    ASSERT_TRUE(eventually([] { return vr().count("ServerDestroy") == 1; }));
    vrs::ServerDestroyReq told;
    ASSERT_TRUE(vr().last("ServerDestroy", told));
    EXPECT_EQ(told.tenantid(), tenant);
    EXPECT_EQ(told.virtual_receptionist_number(), "8200");
    expectRefusal(destroy(token, "8200"), RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::ivrs), 0U);
    EXPECT_EQ(vr().count("ServerDestroy"), 1);
}

TEST_F(ReceptionistRoutes, theLimitAnswersBeforeTheBody)
{
    std::string closed;
    const auto none = newTenant(closed, capability(5, 5, 5, 0));
    expectRefusal(create(none, "12"), RestError::UsageLimitExceeded);
    std::string tenant;
    const auto token = newTenant(tenant, capability(5, 5, 5, 1));
    ASSERT_EQ(create(token, "8300").status, 200);
    expectRefusal(create(token, "8301"), RestError::UsageLimitExceeded);
    EXPECT_EQ(numberRows(tenant, "8301"), 0);
    EXPECT_EQ(counter(tenant, &PrivateUsage::ivrs), 1U);
}

TEST_F(ReceptionistRoutes, listComesFromThePbxElseFromTheDatabaseAndShowFromTheService)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto list = [&](const std::string& query) {
        const auto reply = get("/api/virtual_receptionist/list?access_token=" + token + query);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body;
    };
    pbx().retCode = 3;
    EXPECT_EQ(list("&pagination=1"), R"({"page_count":0,"pagination":1,"pagesize":100,"sort_by":"DEFAULT",)"
                                     R"("count":0,"virtual_receptionists":[]})");
    ASSERT_EQ(create(token, "8402").status, 200);
    ASSERT_EQ(create(token, "8401").status, 200);
    EXPECT_EQ(list("&pagination=9&pagesize=1&sort_by=name"),
              R"({"page_count":2,"pagination":9,"pagesize":1,"sort_by":"name","count":1,"virtual_receptionists":[)"
              R"({"name":"Front","virtual_receptionist_number":"8402","status":"OFFLINE"}]})");

    pbx().retCode = 0;
    pbxserver::VirtualReceptionistListRep scripted;
    scripted.set_page_count(1);
    scripted.set_pagination(1);
    scripted.set_pagesize(100);
    auto* item = scripted.add_virtualreceptionists();
    item->set_name("Front");
    item->set_virtual_receptionist_number("8401");
    item->set_status("ONLINE");
    pbx().script("VirtualReceptionistList", scripted);
    ASSERT_TRUE(eventually([&] {
        return list("&pagination=1") ==
               R"({"page_count":1,"pagination":1,"pagesize":100,"sort_by":"","count":1,"virtual_receptionists":[)"
               R"({"name":"Front","virtual_receptionist_number":"8401","status":"ONLINE"}]})";
    }));

    const auto show = [&](const std::string& number) {
        return get("/api/virtual_receptionist/show?access_token=" + token + "&virtual_receptionist_number=" + number);
    };
    CommonServer::ServerRep described;
    described.set_description(R"({"name":"Front"})");
    vr().script("ServerRetrieve", described);
    auto reply = show("8401");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, described.description());
    vr().retCode = 9;
    described.set_description("no such receptionist");
    vr().script("ServerRetrieve", described);
    reply = show("8401");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "no such receptionist");
    vr().retCode = 0;
    vr().delay("ServerRetrieve", 5s);
    reply = show("8401");
    vr().releaseDelays();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, errorOf(RestError::InternalError));
    const int asked = vr().count("ServerRetrieve");
    expectRefusal(show("9999"), RestError::DatabaseError);
    EXPECT_EQ(vr().count("ServerRetrieve"), asked);
}

TEST_F(ReceptionistRoutes, anExtensionTokenListsItsTenantsReceptionistsAndNothingElse)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_EQ(create(token, "8800").status, 200);
    // An extension signs in under its tenant's SIP domain, with web access allowed.
    const auto own = extensionToken(tenant);
    ASSERT_FALSE(own.empty());

    pbx().retCode = 3;
    const auto listed = parse(get("/api/virtual_receptionist/list?access_token=" + own + "&pagination=1"));
    ASSERT_TRUE(listed.HasMember("count"));
    EXPECT_EQ(listed["count"].GetUint(), 1U);
    expectRefusal(get("/api/virtual_receptionist/show?access_token=" + own + "&virtual_receptionist_number=8800"),
                  RestError::InvalidToken);
    expectRefusal(create(own, "8801"), RestError::InvalidToken);
    expectRefusal(destroy(own, "8800"), RestError::InvalidToken);
    expectRefusal(get("/api/virtual_receptionist/urlaction/list?access_token=" + own +
                      "&virtual_receptionist_number=8800"),
                  RestError::InvalidToken);
    expectRefusal(get("/api/conference_room/list?access_token=" + own + "&pagination=1"), RestError::InvalidToken);
    expectRefusal(post("/api/conference_room/create",
                       withToken(own, R"("room_number":"8802","mode":"audio","max_participants":1)")),
                  RestError::InvalidToken);
    expectRefusal(get("/api/conference_server/list?access_token=" + own + "&pagination=1"), RestError::InvalidToken);
    EXPECT_EQ(counter(tenant, &PrivateUsage::ivrs), 1U);
    EXPECT_EQ(counter(tenant, &PrivateUsage::confRooms), 0U);
}

TEST_F(ReceptionistRoutes, urlActionsReachTheServiceOnlyForAStoredReceptionist)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    ASSERT_EQ(create(token, "8500").status, 200);
    const std::string base = "/api/virtual_receptionist/urlaction/";
    const auto list = [&](const std::string& number) {
        return get(base + "list?access_token=" + token + "&virtual_receptionist_number=" + number);
    };

    // The service may still be finding its client online: a list answers once it does.
    vrs::ServerURLActionListRep actions;
    actions.set_virtual_receptionist_number("8500");
    auto* action = actions.add_urlactions();
    action->set_type("GET");
    action->set_dtmfmatchlist("1,2");
    action->set_callermatchlist("");
    action->set_enable(true);
    action->set_name("Lookup");
    action->set_id("a1");
    vr().script("ServerURLActionList", actions);
    ASSERT_TRUE(eventually([&] { return list("8500").status == 200; }));
    auto reply = list("8500");
    EXPECT_EQ(reply.body, R"({"virtual_receptionist_number":"8500","count":1,"urlactions":[{"type":"GET",)"
                          R"("dtmflist":"1,2","callerlist":"","status":true,"name":"Lookup","id":"a1"}]})");

    // Refused by the service: its code and text as an error object.
    vr().retCode = 4294967295U;
    vrs::ServerURLActionListRep refused;
    refused.set_description(R"({"err_code":6044001,"msg":"x"})");
    vr().script("ServerURLActionList", refused);
    reply = list("8500");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"err_code":"4294967295","msg":"{\"err_code\":6044001,\"msg\":\"x\"}"})");
    vr().retCode = 0;

    // Create and update: the action's members but the token, the stored name, no link.
    const std::string actionBody = R"("virtual_receptionist_number":"8500","name":"Other","url":"http://h/x")";
    CommonServer::ServerRep done;
    done.set_description(R"({"id":"a2"})");
    vr().script("ServerURLActionCreate", done);
    reply = post(base + "create", withToken(token, actionBody));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, done.description());
    vrs::ServerCreateReq created;
    ASSERT_TRUE(sent("ServerURLActionCreate", "8500", created));
    EXPECT_EQ(created.data(), "{" + actionBody + "}");
    EXPECT_EQ(created.name(), "Front");
    EXPECT_EQ(created.urlpath(), "");
    EXPECT_EQ(created.tenantid(), tenant);
    reply = post(base + "update", withToken(token, actionBody));
    EXPECT_EQ(reply.status, 200);
    vrs::ServerUpdateReq updated;
    ASSERT_TRUE(sent("ServerURLActionUpdate", "8500", updated));
    EXPECT_EQ(updated.data(), "{" + actionBody + "}");

    // Show takes the id from the URL; destroy never reads it from the body.
    reply = get(base + "show?access_token=" + token + "&virtual_receptionist_number=8500&id=a2");
    EXPECT_EQ(reply.status, 200);
    vrs::ServerURLActionRetrieveReq shown;
    ASSERT_TRUE(sent("ServerURLActionRetrieve", "8500", shown));
    EXPECT_EQ(shown.id(), "a2");
    expectRefusal(post(base + "destroy", withToken(token, R"("virtual_receptionist_number":"8500","id":"a2")")),
                  RestError::ParameterIncorrect);
    EXPECT_EQ(vr().count("ServerURLActionDestroy"), 0);

    // Destroy of the created action: the id in the URL, the receptionist in the body,
    // the service's answer passed on.
    CommonServer::ServerRep gone;
    gone.set_description(R"({"id":"a2","deleted":true})");
    vr().script("ServerURLActionDestroy", gone);
    reply = post(base + "destroy?id=a2", withToken(token, R"("virtual_receptionist_number":"8500","id":"other")"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, gone.description());
    EXPECT_EQ(vr().count("ServerURLActionDestroy"), 1);
    vrs::ServerURLActionDestroyReq destroyed;
    ASSERT_TRUE(sent("ServerURLActionDestroy", "8500", destroyed));
    EXPECT_EQ(destroyed.id(), "a2") << "the URL's id, never the body's";
    EXPECT_EQ(destroyed.tenantid(), tenant);

    // A number that is no receptionist: 6044002 and nothing sent.
    const auto before = vr().countBesidesPing();
    const auto notReceptionist = errorOf(RestError::NeedReceptionist);
    expectRefusal(list("100"), notReceptionist);
    expectRefusal(post(base + "create", withToken(token, R"("virtual_receptionist_number":"100")")), notReceptionist);
    expectRefusal(post(base + "update", withToken(token, R"("virtual_receptionist_number":"8599")")), notReceptionist);
    expectRefusal(get(base + "show?access_token=" + token + "&virtual_receptionist_number=100&id=a"), notReceptionist);
    expectRefusal(post(base + "destroy", withToken(token, R"("virtual_receptionist_number":"100")")),
                  notReceptionist);
    EXPECT_EQ(vr().countBesidesPing(), before);
}

TEST_F(ReceptionistRoutes, urlActionsAnswerAtOnceWhileTheServiceIsOffline)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_EQ(create(token, "8600").status, 200);
    const std::string base = "/api/virtual_receptionist/urlaction/";
    const auto list = [&] { return get(base + "list?access_token=" + token + "&virtual_receptionist_number=8600"); };

    // The keep-alive learns that the service is not started.
    vr().started = false;
    ASSERT_TRUE(eventually([&] { return list().status == 500; }, 40s));
    vr().clear();
    const auto internal = errorOf(RestError::InternalError);
    for (const auto& reply : {list(), post(base + "create", withToken(token, R"("virtual_receptionist_number":"8600")")),
                              post(base + "update", withToken(token, R"("virtual_receptionist_number":"8600")")),
                              get(base + "show?access_token=" + token + "&virtual_receptionist_number=8600&id=a")}) {
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, internal);
    }
    for (const char* method : {"ServerURLActionList", "ServerURLActionCreate", "ServerURLActionUpdate",
                               "ServerURLActionRetrieve"})
        EXPECT_EQ(vr().count(method), 0) << method;
    vr().started = true;
    ASSERT_TRUE(eventually([&] { return list().status == 200; }, 40s));
}

TEST_F(ReceptionistRoutes, theTestTargetAnswersTheSameToAnyRequest)
{
    const std::string expected = R"({"status_code":200,"action":"call","destination":"100"})";
    for (const auto& reply : {get("/api/virtual_receptionist/urlaction/test"),
                              get("/api/virtual_receptionist/urlaction/test?access_token=x&a=b"),
                              post("/api/virtual_receptionist/urlaction/test", ""),
                              post("/api/virtual_receptionist/urlaction/test", "not json")}) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, expected);
    }
}

class ReceptionistRefusals : public ReceptionistRoutes, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(ReceptionistRefusals, changeNothing)
{
    // Every row: extension 100 and receptionist 8700 of one tenant, none of it changed.
    static std::string tenant;
    static std::string token;
    sharedTenant(tenant, token, [](const std::string& made) {
        createExtension(made, "100");
        ASSERT_EQ(create(made, "8700").status, 200);
        ASSERT_TRUE(eventually([] { return vr().count("ServerCreate") == 1; }));
    });
    ASSERT_FALSE(token.empty());
    const auto& row = GetParam();
    expectRefusal(post(row.path, bodyOf(row, token)), row.error);
    EXPECT_EQ(counter(tenant, &PrivateUsage::ivrs), 1U);
    EXPECT_EQ(numberRows(tenant, "8701"), 0);
    EXPECT_EQ(numberRows(tenant, "100"), 1);
    EXPECT_EQ(stored(tenant, "8700").name, "Front");
    EXPECT_EQ(vr().count("ServerCreate") + vr().count("ServerUpdate") + vr().count("ServerDestroy"), 0);
}

constexpr const char* kReceptionistCreate = "/api/virtual_receptionist/create";
constexpr const char* kReceptionistUpdate = "/api/virtual_receptionist/update";
constexpr const char* kReceptionistDestroy = "/api/virtual_receptionist/destroy";

INSTANTIATE_TEST_SUITE_P(
    BadInput, ReceptionistRefusals,
    ::testing::Values(
        BadRequest{"empty body", kReceptionistCreate, "", RestError::ParameterIncorrect, true},
        BadRequest{"array body", kReceptionistUpdate, "[]", RestError::ParameterIncorrect, true},
        BadRequest{"token absent", kReceptionistCreate, R"({"virtual_receptionist_number":"8701","name":"x"})",
                   RestError::ParameterIncorrect, true},
        BadRequest{"token unknown", kReceptionistDestroy, R"({"access_token":"no-such-token","virtual_receptionist_number":"8700"})",
                   RestError::InvalidToken, true},
        BadRequest{"number of two characters", kReceptionistCreate, R"("virtual_receptionist_number":"87","name":"x")",
                   RestError::ParameterIncorrect},
        BadRequest{"number with a dash", kReceptionistCreate, R"("virtual_receptionist_number":"8-701","name":"x")",
                   RestError::ParameterIncorrect},
        BadRequest{"name absent", kReceptionistCreate, R"("virtual_receptionist_number":"8701")", RestError::ParameterIncorrect},
        BadRequest{"prompt path climbing", kReceptionistCreate,
                   R"("virtual_receptionist_number":"8701","name":"x","path":"/p/../../etc/passwd")",
                   RestError::ParameterIncorrect},
        BadRequest{"prompt path with a host", kReceptionistCreate,
                   R"("virtual_receptionist_number":"8701","name":"x","path":"@evil.test/a.wav")",
                   RestError::ParameterIncorrect},
        BadRequest{"update with a line break in the path", kReceptionistUpdate,
                   R"("virtual_receptionist_number":"8700","name":"y","path":"/a\r\nb.wav")",
                   RestError::ParameterIncorrect},
        BadRequest{"update with a name as number", kReceptionistUpdate, R"("virtual_receptionist_number":"8700","name":5)",
                   RestError::ParameterIncorrect},
        BadRequest{"update of an extension", kReceptionistUpdate, R"("virtual_receptionist_number":"100","name":"y")",
                   RestError::DatabaseError},
        BadRequest{"destroy of an extension", kReceptionistDestroy, R"("virtual_receptionist_number":"100")",
                   RestError::DatabaseError},
        BadRequest{"number used by an extension", kReceptionistCreate, R"("virtual_receptionist_number":"100","name":"x")",
                   RestError::DatabaseError}));

} // namespace
} // namespace Vantrel::e2e
