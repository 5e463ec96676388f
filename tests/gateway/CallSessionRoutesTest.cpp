// The call session, click-to-call and recordings routes end to end: what the
// PBX is asked, the list from its scripted reply in the tenant's zone, the PBX's
// refusal of a call passed on, the PBX offline or late, the extension's password
// check with its lock-out, and
// refusals that send the PBX nothing.

#include "tests/gateway/CallDataFamilyTest.hpp"

#include <fstream>
#include <ostream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

// Fixture whose tests compare exact counts of the messages the scripted PBX received, which is why
// each one starts with the PBX's record cleared.
class CallSessionRoutes : public CallDataFamilyTest {
protected:
    void SetUp() override
    {
        CallDataFamilyTest::SetUp();
        // A fatal failure in the base SetUp() returns only from that function, so it has to be
        // checked here before its world is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        // Create waits for the PBX's answer, which its client asks for only once its
        // keep-alive found the PBX started; what it took to find that out is forgotten.
        HttpReply reply;
        // The list is used as a probe because it answers 200 only when the PBX can be asked. The
        // reply is assigned inside the condition so that a timeout can show the last body.
        ASSERT_TRUE(eventually([&] { return (reply = list(adminToken())).status == 200; })) << reply.body;
        pbx().clear();
    }
    // The default query gives the page number the route insists on; passing an empty one tests the
    // refusal without it.
    static HttpReply list(const std::string& token, const std::string& query = "&pagination=1")
    {
        return get("/api/call_sessions/list?access_token=" + token + query);
    }
    /// A tenant whose SIP domain is "<name>.example.test", with extensions:
    /// 1001 enabled with the web password "Web-1001", 1002 without one, 1003 disabled.
    static std::string clickTenant(std::string& name, std::string& domain)
    {
        const auto token = newTenant(name);
        // Built from the tenant's name, so each tenant gets a domain of its own. Click-to-call
        // finds the tenant by this domain and not by a token.
        domain = name + ".example.test";
        bool duplicate = false;
        EXPECT_EQ(world().dao().updateTenantDomain(name, domain, duplicate), DaoResult::Ok);
        for (const char* number : {"1001", "1002", "1003"}) {
            ExtensionRecord e;
            e.number = number;
            // Passwords are stored encrypted, so the plain one goes through encryptStored() first.
            // 1002 gets an empty string and not an encrypted empty password, which is how an unset
            // one looks in the store.
            e.accessPassword = std::string(number) == "1002" ? "" : world().encryptStored("Web-" + e.number);
            e.enabled = std::string(number) != "1003";
            EXPECT_EQ(world().dao().createExtension(name, e), DaoResult::Ok);
        }
        return token;
    }
    // Takes no token: the extension's own web password authorises the call. The source is the
    // address the request is sent from, which the lock-out tests vary; by default it is the one of
    // the local front end.
    static HttpReply click(const std::string& domain, const std::string& extension, const std::string& auth,
                           const std::string& source = "127.0.0.1")
    {
        return post("/api/extensions/call",
                    R"({"extension":")" + extension + R"(","domain":")" + domain + R"(","auth":")" + auth +
                        R"(","to":"5550100"})",
                    source);
    }
};

TEST_F(CallSessionRoutes, createAsksThePbxForEveryTarget)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto posted =
        post("/api/call_sessions/create", withToken(token, R"("call_from":"1001","call_to":["2002","+4930123"])"));
    // Success has an empty body, so what was asked can be checked only in the message the PBX
    // received.
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_TRUE(posted.body.empty());
    ASSERT_TRUE(eventually([] { return pbx().count("CallSessionCreate") == 1; }));
    pbxserver::CallSessionCreateReq sent;
    ASSERT_TRUE(pbx().last("CallSessionCreate", sent));
    EXPECT_EQ(sent.tenantid(), tenant);
    EXPECT_EQ(sent.callfrom(), "1001");
    ASSERT_EQ(sent.callto_size(), 2);
    EXPECT_EQ(sent.callto(0), "2002");
    EXPECT_EQ(sent.callto(1), "+4930123");

    // The query form names one target in plain text, which must reach the PBX as a list of one. An
    // empty caller is refused as in the JSON form.
    ASSERT_EQ(get("/api/call_sessions/create?access_token=" + token + "&call_from=1001&call_to=3003").status, 200);
    ASSERT_TRUE(eventually([] { return pbx().count("CallSessionCreate") == 2; }));
    ASSERT_TRUE(pbx().last("CallSessionCreate", sent));
    ASSERT_EQ(sent.callto_size(), 1);
    EXPECT_EQ(sent.callto(0), "3003");
    expectRefusal(get("/api/call_sessions/create?access_token=" + token + "&call_from=&call_to=3003"),
                  RestError::ParameterIncorrect);

    // 4294967295 is 2^32 - 1, the largest id the field can hold, and must arrive unchanged. The
    // next number up is a refusal row further down.
    ASSERT_EQ(post("/api/call_sessions/destroy", withToken(token, R"("session_id":4294967295)")).status, 200);
    // The message is awaited, since the test does not assume that the PBX has it by the time the
    // reply is back.
    ASSERT_TRUE(eventually([] { return pbx().count("CallSessionDestroy") == 1; }));
    pbxserver::CallSessionDestroyReq destroyed;
    ASSERT_TRUE(pbx().last("CallSessionDestroy", destroyed));
    EXPECT_EQ(destroyed.tenantid(), tenant);
    EXPECT_EQ(destroyed.session_id(), 4294967295U);
}

TEST_F(CallSessionRoutes, createAnswersThePbxsRefusal)
{
    // The PBX admits a click-to-call as any other call; what it refuses the caller learns.
    std::string tenant;
    const auto token = newTenant(tenant);
    const std::string body = withToken(token, R"("call_from":"1001","call_to":["2002"])");
    // This code has a REST error of its own: the caller gets the PermissionDenied body, not the
    // PBX's number and text.
    CommonServer::ServerRep refused;
    refused.set_retcode(1043001);
    refused.set_description("Permission denied");
    pbx().script("CallSessionCreate", refused);
    auto reply = post("/api/call_sessions/create", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, errorOf(RestError::PermissionDenied));
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    // The scripted refusal still applies without being set again, so the query form is tested
    // against the same answer.
    reply = get("/api/call_sessions/create?access_token=" + token + "&call_from=1001&call_to=3003");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, errorOf(RestError::PermissionDenied));

    CommonServer::ServerRep notPlaced;
    // A code that is passed on as it is: the number becomes a string in err_code and the PBX's
    // description becomes the message.
    notPlaced.set_retcode(1050002);
    notPlaced.set_description("The calling extension cannot be called");
    pbx().script("CallSessionCreate", notPlaced);
    reply = post("/api/call_sessions/create", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"err_code":"1050002","msg":"The calling extension cannot be called"})");
    // Three requests were made and the PBX saw three, so a refused call is not tried again.
    EXPECT_EQ(pbx().count("CallSessionCreate"), 3);
}

// A request with one wrong or absent member, to be refused before the PBX hears of it. The members
// are added to the token by withToken(), and may be empty.
struct BadMember {
    const char* name;
    // Create and destroy share the table, so each row names its own route.
    const char* path;
    std::string members;
};

std::ostream& operator<<(std::ostream& os, const BadMember& c)
{
    return os << c.name;
}

// Writes a JSON array of equal numbers: targets(2, 3) gives ["777","777"]. Only the number and
// length of the entries matter to the rows that use it.
std::string targets(int count, std::size_t length)
{
    std::string out = "[";
    for (int i = 0; i < count; ++i)
        out += std::string(i == 0 ? "" : ",") + "\"" + std::string(length, '7') + "\"";
    return out + "]";
}

// The rows break one member each. Two go past a limit of the target list, with 33 entries or with
// one entry of 129 characters. For the session id, -1 and 4294967296 lie just outside the 32-bit
// unsigned range, and "1" as text is not taken for a number.
const BadMember kBadMembers[] = {
    {"toAbsent", "/api/call_sessions/create", R"("call_from":"1001")"},
    {"toEmpty", "/api/call_sessions/create", R"("call_from":"1001","call_to":[])"},
    {"toText", "/api/call_sessions/create", R"("call_from":"1001","call_to":"x")"},
    {"toNumber", "/api/call_sessions/create", R"("call_from":"1001","call_to":[1])"},
    {"toEmptyText", "/api/call_sessions/create", R"("call_from":"1001","call_to":[""])"},
    {"toLong", "/api/call_sessions/create", R"("call_from":"1001","call_to":)" + targets(1, 129)},
    {"toMany", "/api/call_sessions/create", R"("call_from":"1001","call_to":)" + targets(33, 3)},
    {"fromAbsent", "/api/call_sessions/create", R"("call_to":["2002"])"},
    {"sessionText", "/api/call_sessions/destroy", R"("session_id":"1")"},
    {"sessionNegative", "/api/call_sessions/destroy", R"("session_id":-1)"},
    {"sessionBeyond", "/api/call_sessions/destroy", R"("session_id":4294967296)"},
    {"sessionAbsent", "/api/call_sessions/destroy", ""},
};

class CallSessionRefusals : public CallSessionRoutes, public ::testing::WithParamInterface<BadMember> {};

// That nothing was sent cannot be seen by waiting, so a valid destroy follows the refusal as a
// marker. Once it has arrived, a total of one message means that the refused request sent none.
TEST_P(CallSessionRefusals, refusedAndNothingSent)
{
    // One tenant serves all rows; it is kept in statics because each row runs on a new fixture
    // object.
    static std::string sTenant;
    static std::string sToken;
    if (sToken.empty())
        sToken = newTenant(sTenant);
    expectRefusal(post(GetParam().path, withToken(sToken, GetParam().members)), RestError::ParameterIncorrect);
    // A message the refusal sent would have gone before this one.
    ASSERT_EQ(post("/api/call_sessions/destroy", withToken(sToken, R"("session_id":7)")).status, 200);
    ASSERT_TRUE(eventually([] { return pbx().count("CallSessionDestroy") == 1; }));
    EXPECT_EQ(toldPbx(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallSessionRefusals, ::testing::ValuesIn(kBadMembers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallSessionRoutes, listShowsThePbxPageInTheTenantsZone)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // The zone is changed after the tenant was made, so the times in the reply must follow the
    // tenant's stored setting. The rest of the record is written back as read.
    TenantInfo info;
    ASSERT_EQ(world().dao().getTenant(tenant, info), DaoResult::Ok);
    info.timezone = "China Standard Time";
    info.update_profile = true;
    ASSERT_EQ(world().dao().updateTenant(tenant, info), DaoResult::Ok);

    // The scripted paging differs from what is requested below, so the reply shows whether the
    // gateway reports the PBX's values or its own: the page size must read 2 and the sort order
    // "PBX".
    pbxserver::CallSessionListRep scripted;
    scripted.set_page_count(4);
    scripted.set_pagination(2);
    scripted.set_pagesize(2);
    scripted.set_sort_by("PBX");
    auto* first = scripted.add_callsessions();
    first->set_session_id(77);
    first->set_caller("1001");
    first->set_callee("2002");
    first->set_start_time(1797298200);    // 2026-12-15 01:30:00 UTC
    first->set_answered_time(1797298205);
    first->set_duration(42);
    // Has neither an answer time nor a duration. Both are then 0 in the message, and the reply
    // must show "NOT_ANSWER" and 0.
    auto* second = scripted.add_callsessions();
    second->set_session_id(78);
    second->set_caller("1003");
    // The quotes check that text from the PBX is escaped when it is written into the JSON reply.
    second->set_callee("\"quoted\"");
    second->set_start_time(1797298260);
    pbx().script("CallSessionList", scripted);

    HttpReply reply;
    // The client sends only once its keep-alive found the PBX started.
    ASSERT_TRUE(eventually([&] {
        // Asks for more than the route allows and leaves the sort order empty. The request seen by
        // the PBX must hold 100 and "DEFAULT" instead.
        reply = list(token, "&pagination=2&pagesize=500&sort_by=");
        return reply.status == 200;
    })) << reply.status << " " << reply.body;
    // The count is the number of sessions in this reply, 2, and not the number of pages, 4. The
    // times are eight hours ahead of UTC: 01:30:05 becomes 09:30:05, and the second call, 60
    // seconds after the first, starts at 09:31:00.
    EXPECT_EQ(reply.body, R"({"page_count":4,"pagination":2,"pagesize":2,"sort_by":"PBX","count":2,"sessions":[)"
                          R"({"session_id":77,"caller":"1001","callee":"2002","start_time":"2026-12-15 09:30:00",)"
                          R"("answered_time":"2026-12-15 09:30:05","duration":42},)"
                          R"({"session_id":78,"caller":"1003","callee":"\"quoted\"","start_time":"2026-12-15 09:31:00",)"
                          R"("answered_time":"NOT_ANSWER","duration":0}]})");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    pbxserver::CallSessionListReq asked;
    ASSERT_TRUE(pbx().last("CallSessionList", asked));
    EXPECT_EQ(asked.tenantid(), tenant);
    EXPECT_EQ(asked.pagination(), 2U);
    EXPECT_EQ(asked.pagesize(), 100U);
    EXPECT_EQ(asked.sort_by(), "DEFAULT");

    // The PBX's own refusal is passed on.
    pbxserver::CallSessionListRep refused;
    // A return code other than 0 turns the list into a refusal with status 400. The code and the
    // text are passed on, the quotes escaped again.
    refused.set_retcode(3);
    refused.set_description("busy \"now\"");
    pbx().script("CallSessionList", refused);
    const auto passed = list(token);
    EXPECT_EQ(passed.status, 400);
    EXPECT_EQ(passed.body, R"({"err_code":"3","msg":"busy \"now\""})");
    // Without a page number the request is incorrect, and an unknown token is refused as such;
    // neither depends on what the PBX is scripted to say.
    expectRefusal(list(token, ""), RestError::ParameterIncorrect);
    expectRefusal(list("no-such-token"), RestError::InvalidToken);
}

TEST_F(CallSessionRoutes, listAndCreateAnswer500WhenThePbxIsLateOrOffline)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    HttpReply reply;
    // Makes sure that the PBX is reachable first, so that the 500 below is caused by the delay
    // alone.
    ASSERT_TRUE(eventually([&] { return (reply = list(token)).status == 200; })) << reply.body;

    // Past the client's deadline.
    pbx().delay("CallSessionList", 5s);
    reply = list(token);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, errorOf(RestError::InternalError));
    // The delay is lifted before the next step, so that a reply still held back does not disturb
    // what follows.
    pbx().releaseDelays();

    // A click-to-call whose answer is late: the caller cannot know it was placed.
    pbx().delay("CallSessionCreate", 5s);
    reply = post("/api/call_sessions/create", withToken(token, R"("call_from":"1001","call_to":["2002"])"));
    // An error and not a success, although the PBX did receive the request and may act on it.
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, errorOf(RestError::InternalError));
    pbx().releaseDelays();

    // Offline: once the keep-alive finds it not started, no call is tried.
    world().pbx.recording.started = false;
    // The gateway notices the stopped PBX only at a later keep-alive, so requests are repeated
    // until the first 500.
    ASSERT_TRUE(eventually([&] { return list(token).status == 500; }, 30s));
    // Taken after the gateway has noticed, because the polling above may still have reached the
    // PBX. From here on the number must not rise, which tells an offline PBX apart from one that
    // is merely late.
    const int asked = pbx().count("CallSessionList");
    reply = list(token);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, errorOf(RestError::InternalError));
    EXPECT_EQ(pbx().count("CallSessionList"), asked);
    const int created = pbx().count("CallSessionCreate");
    // Create must fail in the same way, and without a message: a call sent now could be placed
    // later, after the caller was told that it failed.
    reply = post("/api/call_sessions/create", withToken(token, R"("call_from":"1001","call_to":["2002"])"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, errorOf(RestError::InternalError));
    EXPECT_EQ(pbx().count("CallSessionCreate"), created);
    // Started again and awaited, so that the world is left with a working PBX.
    world().pbx.recording.started = true;
    ASSERT_TRUE(eventually([&] { return list(token).status == 200; }, 30s));
}

// One click-to-call attempt that must be refused, against the extensions made by clickTenant().
struct ClickCase {
    const char* name;
    const char* extension;
    const char* auth;
    // False sends a domain that no tenant has, with everything else correct.
    bool knownDomain;
    RestError error;
};

std::ostream& operator<<(std::ostream& os, const ClickCase& c)
{
    return os << c.name;
}

class ClickToCall : public CallSessionRoutes, public ::testing::WithParamInterface<ClickCase> {};

// Each row makes one refused attempt and then one good call. The good call shows that a single
// failure does not lock anyone out, and it is the marker after which the messages to the PBX can
// be counted.
TEST_P(ClickToCall, refusedWithoutCallingAnyone)
{
    static std::string sTenant;
    static std::string sDomain;
    if (sDomain.empty())
        (void)clickTenant(sTenant, sDomain);
    const auto& c = GetParam();
    expectRefusal(click(c.knownDomain ? sDomain : "nobody.example.test", c.extension, c.auth), c.error);
    // The right password still passes from this local address.
    ASSERT_EQ(click(sDomain, "1001", "Web-1001").status, 200);
    ASSERT_TRUE(eventually([] { return pbx().count("CallSessionCreate") == 1; }));
    // Only the good call reached the PBX; the refused attempt sent nothing.
    EXPECT_EQ(toldPbx(), 1);
    pbxserver::CallSessionCreateReq sent;
    ASSERT_TRUE(pbx().last("CallSessionCreate", sent));
    // The request names only a domain, so the tenant in the message shows that it was found from
    // that domain.
    EXPECT_EQ(sent.tenantid(), sTenant);
    EXPECT_EQ(sent.callfrom(), "1001");
    ASSERT_EQ(sent.callto_size(), 1);
    EXPECT_EQ(sent.callto(0), "5550100");
}

// An unknown domain or extension is a database error, while a known extension with a bad login is
// refused permission. 1002 has no password, and then nothing matches, not even an empty one. 1003
// is given its right password and fails only because it is disabled. Passwords are compared with
// their case, so "web" does not pass for "Web".
INSTANTIATE_TEST_SUITE_P(
    Rows, ClickToCall,
    ::testing::Values(ClickCase{"unknownDomain", "1001", "Web-1001", false, RestError::DatabaseError},
                      ClickCase{"unknownExtension", "1009", "Web-1009", true, RestError::DatabaseError},
                      ClickCase{"wrongPassword", "1001", "Web-1002", true, RestError::PermissionDenied},
                      ClickCase{"otherCase", "1001", "web-1001", true, RestError::PermissionDenied},
                      ClickCase{"emptyPassword", "1001", "", true, RestError::PermissionDenied},
                      ClickCase{"passwordUnset", "1002", "", true, RestError::PermissionDenied},
                      ClickCase{"passwordUnsetAnyGiven", "1002", "Web-1002", true, RestError::PermissionDenied},
                      ClickCase{"extensionDisabled", "1003", "Web-1003", true, RestError::PermissionDenied},
                      ClickCase{"emptyExtension", "", "Web-1001", true, RestError::ParameterIncorrect}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallSessionRoutes, clickToCallOfADisabledTenantIsRefused)
{
    std::string tenant;
    std::string domain;
    (void)clickTenant(tenant, domain);
    // The same call succeeds first, so the refusal at the end can come only from the tenant being
    // disabled.
    ASSERT_EQ(click(domain, "1001", "Web-1001").status, 200);
    TenantInfo info;
    ASSERT_EQ(world().dao().getTenant(tenant, info), DaoResult::Ok);
    info.enabled = false;
    info.update_profile = true;
    ASSERT_EQ(world().dao().updateTenant(tenant, info), DaoResult::Ok);
    expectRefusal(click(domain, "1001", "Web-1001"), RestError::PermissionDenied);
}

TEST_F(CallSessionRoutes, threeFailuresLockTheAddressOutAndTheQueryFormIsNeverRead)
{
    std::string tenant;
    std::string domain;
    (void)clickTenant(tenant, domain);
    // These guesses come from a second loopback address, which stands for a caller of its own and
    // is counted by address.
    for (int i = 0; i < 3; ++i)
        expectRefusal(click(domain, "1001", "guess-" + std::to_string(i), "127.0.0.2"), RestError::PermissionDenied);
    // The right password after three failures: the refusal now comes from the lock and not from
    // the login.
    expectRefusal(click(domain, "1001", "Web-1001", "127.0.0.2"), RestError::PermissionDenied);
    // The same extension still answers the front end's address, so the failures were counted
    // against the address and not against the extension.
    ASSERT_EQ(click(domain, "1001", "Web-1001").status, 200) << "other addresses go on";
    ASSERT_TRUE(eventually([] { return pbx().count("CallSessionCreate") == 1; }));

    // Contains the tenant's name, so that a match in a log file can come only from this test and
    // not from an earlier run.
    const std::string secret = "Query-Secret-" + tenant;
    expectRefusal(get("/api/extensions/call?extension=1001&domain=" + domain + "&auth=" + secret + "&to=5550100"),
                  RestError::ParameterIncorrect);
    // Even the right password is refused in the query, with the same error as the wrong one. A
    // password in a URL would end up in logs, so this route accepts it only in the body.
    expectRefusal(get("/api/extensions/call?extension=1001&domain=" + domain + "&auth=Web-1001&to=5550100"),
                  RestError::ParameterIncorrect);
    // A later logged request shows the log is written up to here; the secret is in none of it.
    expectRefusal(get("/api/recordings/list"), RestError::ParameterIncorrect);
    EXPECT_EQ(world().gateway().consoleOutput().find(secret), std::string::npos);
    std::error_code ec;
    // The log files are searched as well as the console, since a request line could be written to
    // either.
    for (const auto& entry : std::filesystem::directory_iterator(world().bin().parent_path() / "data" / "log", ec)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    }
    // Still the one good call from above: neither query request reached the PBX.
    EXPECT_EQ(pbx().count("CallSessionCreate"), 1);
}

// The local front end relays click-to-call for every user: its guesses at one extension end at
// the limit, while the same front end still reaches every other extension.
TEST_F(CallSessionRoutes, guessesRelayedByTheLocalFrontEndLockTheExtensionOut)
{
    std::string tenant;
    std::string domain;
    (void)clickTenant(tenant, domain);
    // The second tenant has an extension with the same number 1001, so the check further down
    // shows that the lock belongs to the extension within its domain and not to the number alone.
    std::string otherTenant;
    std::string otherDomain;
    (void)clickTenant(otherTenant, otherDomain);
    // These come from the front end's own address. Locking that address would shut out every user
    // behind it, so the failures count against the extension they were aimed at.
    for (int i = 0; i < 3; ++i)
        expectRefusal(click(domain, "1001", "guess-" + std::to_string(i)), RestError::PermissionDenied);
    // The fourth attempt has the right password and is still refused, and the PBX has been sent
    // nothing so far.
    expectRefusal(click(domain, "1001", "Web-1001"), RestError::PermissionDenied);
    EXPECT_EQ(pbx().count("CallSessionCreate"), 0);
    ASSERT_EQ(click(otherDomain, "1001", "Web-1001").status, 200) << "other extensions go on";
    // A caller that comes on its own is counted by its address, as before.
    ASSERT_EQ(click(domain, "1001", "Web-1001", "127.0.0.3").status, 200);
    // The two calls are the one to the other tenant's extension and the one from the caller's own
    // address. The second reaches the very extension that is locked for the front end.
    ASSERT_TRUE(eventually([] { return pbx().count("CallSessionCreate") == 2; }));
}

TEST_F(CallSessionRoutes, recordingsListChecksWhileRemovalAndCallLogExportAreNotImplemented)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // The password has to be present but may be empty; the next request leaves it out and is
    // refused. A successful list has an empty body.
    const auto listed = get("/api/recordings/list?access_token=" + token + "&password=");
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_TRUE(listed.body.empty());
    expectRefusal(get("/api/recordings/list?access_token=" + token), RestError::ParameterIncorrect);
    expectRefusal(get("/api/recordings/list?access_token=nope&password=x"), RestError::InvalidToken);
    // Token and members are checked before the route answers that it is not implemented, so a bad
    // request gets its own error and not a 501.
    expectRefusal(post("/api/recordings/destroy", withToken("no-such-token", R"("password":"x")")),
                  RestError::InvalidToken);
    expectRefusal(post("/api/recordings/destroy", withToken(token)), RestError::ParameterIncorrect);

    const auto removal = post("/api/recordings/destroy", withToken(token, R"("password":"x")"));
    EXPECT_EQ(removal.status, 501);
    EXPECT_EQ(removal.body, R"({"err_code":"1050003","msg":"Not implemented"})");
    EXPECT_EQ(removal.header("Content-Length"), std::to_string(removal.body.size()));

    // The call-log export: its checks, then the same answer.
    const std::string valid = R"("date_from":"2026-12-01 00:00:00","date_to":"2026-12-31 23:59:59",)";
    // All but the first row start from valid dates and get the address or the format wrong, or
    // leave the format out. These are the same kinds of values that the report definitions refuse.
    const std::pair<std::string, RestError> bad[] = {
        {R"("date_from":"","date_to":"x","mail_to":"a@b.c","format":"csv")", RestError::ParameterIncorrect},
        {valid + R"("mail_to":"a@b.c")", RestError::ParameterIncorrect},
        {valid + R"("mail_to":"a@b.c
Bcc: x@y.z","format":"csv")", RestError::ParameterIncorrect},
        {valid + R"("mail_to":"a@b.c,x@y.z","format":"csv")", RestError::ParameterIncorrect},
        {valid + R"("mail_to":"a@b.c","format":"../x")", RestError::ParameterIncorrect},
        {valid + R"("mail_to":"a@b.c","format":"csv;")", RestError::ParameterIncorrect},
        {valid + R"("mail_to":"a@b.c","format":"")", RestError::ParameterIncorrect},
    };
    for (const auto& [members, error] : bad)
        expectRefusal(post("/api/call_logs/export", withToken(token, members)), error);
    // The members are all valid here, so the refusal can come only from the token.
    expectRefusal(post("/api/call_logs/export", withToken("nope", valid + R"("mail_to":"a@b.c","format":"csv")")),
                  RestError::InvalidToken);
    // With nothing left to refuse, the answer is the same 501 as for the removal of recordings.
    const auto exported = post("/api/call_logs/export", withToken(token, valid + R"("mail_to":"a@b.c","format":"csv")"));
    EXPECT_EQ(exported.status, 501);
    EXPECT_EQ(exported.body, errorOf(RestError::NotImplemented));
}

} // namespace
} // namespace Vantrel::e2e
