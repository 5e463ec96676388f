// The trunk routes end to end: create, show, update and destroy with what the
// PBX is told, the list from the PBX and from the database, the reach of a
// tenant into the system tenant's trunks, the header parameters, and refusals
// that leave every row, counter and PBX message as it was.

#include "tests/gateway/ProviderFamilyTest.hpp"

#include <map>
#include <regex>
#include <set>

namespace Vantrel::e2e {
namespace {

// One world for the binary, whose other files test the inbound and outbound rule routes.
VT_GATEWAY_WORLD(VT_GATEWAY_REDIS_DB, "gateway_providers");

class TrunkRoutes : public ProviderFamilyTest {};

TEST_F(TrunkRoutes, tenantTrunkLifeIsToldToThePbxWithOldAndNewValues)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto id = createTrunk(token, "main", R"("global":true,"outbound_server":"proxy.example.org")");
    ASSERT_EQ(id.size(), 36U);
    pbxserver::ProvidersCreateReq created;
    ASSERT_TRUE(pbx().last("ProvidersCreate", created));
    EXPECT_EQ(created.tenantid(), tenant);

    auto shown = parse(showTrunk(token, id));
    ASSERT_TRUE(shown.IsObject());
    EXPECT_FALSE(shown["global"].GetBool()) << "a tenant's trunk is never global";
    EXPECT_EQ(std::string(shown["password"].GetString()), "Secret-1");
    EXPECT_EQ(std::string(shown["auth_id"].GetString()), "acct1");
    ProviderRecord stored;
    ASSERT_EQ(world().dao().getProvider(tenant, id, stored), DaoResult::Ok);
    EXPECT_NE(stored.password, "Secret-1") << "stored encrypted";
    EXPECT_EQ(world().decryptStored(stored.password), "Secret-1");
    EXPECT_EQ(counter(tenant, &PrivateUsage::providers), 1U);

    const auto updated = post("/api/providers/update",
                              withToken(token, R"("id":")" + id +
                                                   R"(","hostname":"sip2.example.org","port":5080,"password":"Secret-2","auth_id":"acct2","outbound_server_port":5090)"));
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_TRUE(updated.body.empty());
    EXPECT_EQ(updated.header("Access-Control-Allow-Origin"), "*");
    ASSERT_TRUE(eventually([] { return pbx().count("ProvidersUpdate") == 1; }));
    pbxserver::ProvidersUpdateReq u;
    ASSERT_TRUE(pbx().last("ProvidersUpdate", u));
    EXPECT_EQ(u.tenantid(), tenant);
    EXPECT_EQ(u.providerid(), id);
    EXPECT_EQ(u.oldhostname(), "sip.example.org");
    EXPECT_EQ(u.hostname(), "sip2.example.org");
    EXPECT_EQ(u.oldport(), 5060U);
    EXPECT_EQ(u.port(), 5080U);
    EXPECT_EQ(u.oldpassword(), "Secret-1");
    EXPECT_EQ(u.password(), "Secret-2");
    EXPECT_EQ(u.oldauthid(), "acct1");
    EXPECT_EQ(u.authid(), "acct2");
    EXPECT_EQ(u.old_outbound_server(), "proxy.example.org");
    EXPECT_EQ(u.outbound_server(), "proxy.example.org");
    EXPECT_EQ(u.old_outbound_server_port(), 0U);
    EXPECT_EQ(u.outbound_server_port(), 5090U);
    EXPECT_TRUE(u.old_request_register());
    EXPECT_TRUE(u.request_register());
    EXPECT_EQ(pbx().count("InBoundParameterUpdate"), 0) << "no parameter array, no parameter message";

    const auto destroyed = post("/api/providers/destroy", withToken(token, R"("id":")" + id + "\""));
    ASSERT_EQ(destroyed.status, 200) << destroyed.body;
    ASSERT_TRUE(eventually([] { return pbx().count("ProvidersDestroy") == 1; }));
    pbxserver::ProvidersDestroyReq d;
    ASSERT_TRUE(pbx().last("ProvidersDestroy", d));
    EXPECT_EQ(d.tenantid(), tenant);
    EXPECT_EQ(d.providerid(), id);
    EXPECT_EQ(d.authid(), "acct2");
    EXPECT_EQ(d.hostname(), "sip2.example.org");
    EXPECT_EQ(d.port(), 5080U);
    EXPECT_EQ(counter(tenant, &PrivateUsage::providers), 0U);
    expectRefusal(post("/api/providers/destroy", withToken(token, R"("id":")" + id + "\"")),
                  RestError::DatabaseError);
    EXPECT_EQ(pbx().count("ProvidersDestroy"), 1);
}

TEST_F(TrunkRoutes, trunkWithoutRegistrationGetsAGeneratedAuthenticationId)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto id = createTrunk(token, "noreg", R"("require_register":false,"auth_id":"","password":"")");
    ProviderRecord stored;
    ASSERT_EQ(world().dao().getProvider(tenant, id, stored), DaoResult::Ok);
    EXPECT_EQ(stored.authId.size(), 16U);
    EXPECT_TRUE(std::regex_match(stored.authId, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{2}"))) << stored.authId;
    EXPECT_EQ(std::string(parse(showTrunk(token, id))["auth_id"].GetString()), "");

    // An update with nothing but the id draws a fresh one and tells the PBX both.
    ASSERT_EQ(post("/api/providers/update", withToken(token, R"("id":")" + id + "\"")).status, 200);
    ASSERT_TRUE(eventually([] { return pbx().count("ProvidersUpdate") == 1; }));
    pbxserver::ProvidersUpdateReq u;
    ASSERT_TRUE(pbx().last("ProvidersUpdate", u));
    EXPECT_EQ(u.oldauthid(), stored.authId);
    EXPECT_EQ(u.authid().size(), 16U);
    EXPECT_NE(u.authid(), stored.authId);

    // Switching registration on without an id is refused: the generated one is not kept.
    expectRefusal(post("/api/providers/update", withToken(token, R"("id":")" + id + R"(","require_register":true)")),
                  RestError::ParameterIncorrect);
}

struct IntervalCase {
    int given;
    int stored;
};

std::ostream& operator<<(std::ostream& os, const IntervalCase& c)
{
    return os << "interval " << c.given << " stored as " << c.stored;
}

class TrunkInterval : public ProviderFamilyTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(TrunkInterval, outOfRangeBecomes360)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto id = createTrunk(token, "iv", R"("reregister_interval":)" + std::to_string(GetParam().given));
    EXPECT_EQ(parse(showTrunk(token, id))["reregister_interval"].GetInt(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Intervals, TrunkInterval,
                         ::testing::Values(IntervalCase{0, 360}, IntervalCase{3601, 360}, IntervalCase{3600, 3600},
                                           IntervalCase{1, 1}));

TEST_F(TrunkRoutes, portRangeIsOneTo65535)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    for (const char* port : {"0", "65536", "-1", "1.5", "\"5060\"", "4294967296"}) {
        expectRefusal(post("/api/providers/create",
                           withToken(token, trunkMembers("p", std::string(R"("port":)") + port))),
                      RestError::ParameterIncorrect);
    }
    // The outbound server's port may be left 0 (none), but is a port when given.
    for (const char* port : {"65536", "2147483647", "-1"}) {
        expectRefusal(post("/api/providers/create",
                           withToken(token, trunkMembers("p", std::string(R"("outbound_server_port":)") + port))),
                      RestError::ParameterIncorrect);
    }
    EXPECT_EQ(counter(tenant, &PrivateUsage::providers), 0U);
    EXPECT_EQ(pbx().count("ProvidersCreate"), 0);
    const auto id = createTrunk(token, "top", R"("port":65535,"outbound_server_port":65535)");
    EXPECT_EQ(parse(showTrunk(token, id))["port"].GetInt(), 65535);
    EXPECT_EQ(parse(showTrunk(token, id))["outbound_server_port"].GetInt(), 65535);
    expectRefusal(post("/api/providers/update", withToken(token, R"("id":")" + id + R"(","outbound_server_port":70000)")),
                  RestError::ParameterIncorrect);
    EXPECT_EQ(parse(showTrunk(token, id))["outbound_server_port"].GetInt(), 65535);
}

TEST_F(TrunkRoutes, aTenantReachesGlobalSystemTrunksByShowOnly)
{
    const auto admin = adminToken();
    const auto global = createTrunk(admin, "sysglobal", R"("global":true)");
    const auto system = createTrunk(admin, "sysplain");
    std::string tenant;
    const auto token = newTenant(tenant);
    std::string other;
    const auto otherToken = newTenant(other);
    const auto foreign = createTrunk(otherToken, "foreign");

    const auto shown = showTrunk(token, global);
    ASSERT_EQ(shown.status, 200) << shown.body;
    auto doc = parse(shown);
    EXPECT_TRUE(doc["global"].GetBool());
    EXPECT_EQ(std::string(doc["password"].GetString()), "") << "a tenant never learns a system trunk's secret";
    EXPECT_EQ(std::string(doc["auth_id"].GetString()), "");
    EXPECT_EQ(std::string(parse(showTrunk(admin, global))["password"].GetString()), "Secret-1");

    pbx().clear();
    const auto update = [&](const std::string& id) {
        return post("/api/providers/update", withToken(token, R"("id":")" + id + R"(","hostname":"x.example.org")"));
    };
    const auto destroy = [&](const std::string& id) {
        return post("/api/providers/destroy", withToken(token, R"("id":")" + id + "\""));
    };
    expectRefusal(update(global), RestError::PermissionDenied);
    expectRefusal(destroy(global), RestError::PermissionDenied);
    expectRefusal(showTrunk(token, system), RestError::PermissionDenied);
    expectRefusal(update(system), RestError::PermissionDenied);
    expectRefusal(destroy(system), RestError::PermissionDenied);
    expectRefusal(showTrunk(token, foreign), RestError::DatabaseError);
    expectRefusal(update(foreign), RestError::DatabaseError);
    expectRefusal(destroy(foreign), RestError::DatabaseError);
    expectRefusal(showTrunk(token, "no-such-trunk"), RestError::DatabaseError);
    ProviderRecord kept;
    ASSERT_EQ(world().dao().getProvider("admin", global, kept), DaoResult::Ok);
    EXPECT_EQ(kept.hostName, "sip.example.org");
    ASSERT_EQ(world().dao().getProvider(other, foreign, kept), DaoResult::Ok);
    EXPECT_EQ(pbx().count("ProvidersUpdate") + pbx().count("ProvidersDestroy"), 0);

    for (const auto& id : {global, system})
        EXPECT_EQ(post("/api/providers/destroy", withToken(admin, R"("id":")" + id + "\"")).status, 200);
}

// 120 global system trunks and 130 of the tenant's own, read in pages of 100.
TEST_F(TrunkRoutes, listComesFromThePbxOrFromTheDatabaseWithGlobalsFirst)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    std::set<std::string> globals;
    std::set<std::string> own;
    char name[16];
    for (int i = 0; i < 120; ++i) {
        std::snprintf(name, sizeof name, "g%03d", i);
        globals.insert(storeTrunk("admin", tenant + name, true));
    }
    // System trunks that are not global stay out of a tenant's list.
    const auto hidden = storeTrunk("admin", tenant + "hidden", false);
    for (int i = 0; i < 130; ++i) {
        std::snprintf(name, sizeof name, "o%03d", i);
        own.insert(storeTrunk(tenant, name, false));
    }
    // Trunks of other runs of this binary's tests may be global too: count only ours.
    const auto listPage = [&](int page) {
        return get("/api/providers/list?access_token=" + token + "&pagination=" + std::to_string(page) +
                   "&pagesize=100");
    };
    const auto readAll = [&](std::vector<std::string>& order, std::map<std::string, std::string>& tenantOf) {
        const auto first = parse(listPage(1));
        const int pages = first["page_count"].GetInt();
        for (int page = 1; page <= pages; ++page) {
            const auto doc = parse(listPage(page));
            EXPECT_EQ(doc["pagination"].GetInt(), page);
            EXPECT_EQ(std::string(doc["sort_by"].GetString()), "DEFAULT");
            for (const auto& p : doc["providers"].GetArray()) {
                EXPECT_EQ(std::string(p["status"].GetString()), "Un-Registered");
                order.push_back(p["id"].GetString());
                tenantOf[p["id"].GetString()] = p["tenantid"].GetString();
            }
        }
        return pages;
    };

    // With the PBX answering, its page stands as it is. The gateway marks the PBX
    // reachable after its first keep-alive: ask until the scripted page comes back.
    pbxserver::ProvidersListRep scripted;
    scripted.set_page_count(7);
    scripted.set_pagination(2);
    scripted.set_pagesize(1);
    scripted.set_sort_by("name");
    auto* p = scripted.add_providers();
    p->set_id("live-1");
    p->set_name("live");
    p->set_hostname("live.example.org");
    p->set_port(5061);
    p->set_status("Registered");
    p->set_global(true);
    pbx().script("ProvidersList", scripted);
    const std::string expected =
        R"({"page_count":7,"pagination":2,"pagesize":1,"sort_by":"name","count":1,"providers":[{"id":"live-1","name":"live","hostname":"live.example.org","port":5061,"status":"Registered","global":true,"tenantid":"admin"}]})";
    ASSERT_TRUE(eventually([&] {
        return get("/api/providers/list?access_token=" + token + "&pagination=2&pagesize=1&sort_by=name").body ==
               expected;
    }, std::chrono::seconds(30)));
    pbxserver::ProvidersListReq asked;
    ASSERT_TRUE(pbx().last("ProvidersList", asked));
    EXPECT_EQ(asked.tenantid(), tenant);
    EXPECT_EQ(asked.sort_by(), "name");
    EXPECT_EQ(asked.pagesize(), 1U);
    pbx().clearScripts();

    for (const char* how : {"refused", "late"}) {
        SCOPED_TRACE(how);
        if (std::string(how) == "refused")
            pbx().failing.insert("ProvidersList");
        else
            pbx().delay("ProvidersList", std::chrono::milliseconds(2500));
        std::vector<std::string> order;
        std::map<std::string, std::string> tenantOf;
        const int asked = pbx().count("ProvidersList");
        const int pages = readAll(order, tenantOf);
        EXPECT_GT(pbx().count("ProvidersList"), asked) << "the PBX was asked first";
        pbx().failing.clear();
        pbx().clearScripts();
        EXPECT_GE(pages, 3);
        EXPECT_EQ(order.size(), tenantOf.size()) << "every trunk once";
        std::size_t lastGlobal = 0;
        std::size_t firstOwn = order.size();
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (globals.contains(order[i])) {
                lastGlobal = i;
                EXPECT_EQ(tenantOf[order[i]], "admin");
            } else if (own.contains(order[i])) {
                firstOwn = std::min(firstOwn, i);
                EXPECT_EQ(tenantOf[order[i]], tenant);
            }
        }
        EXPECT_LT(lastGlobal, firstOwn);
        EXPECT_FALSE(tenantOf.contains(hidden));
        std::size_t seen = 0;
        for (const auto& id : order)
            seen += (globals.contains(id) || own.contains(id)) ? 1 : 0;
        EXPECT_EQ(seen, 250U);
    }

    for (const auto& id : globals)
        EXPECT_EQ(world().dao().deleteProvider("admin", id), DaoResult::Ok);
    EXPECT_EQ(world().dao().deleteProvider("admin", hidden), DaoResult::Ok);
}

TEST_F(TrunkRoutes, headerParametersShowDefaultsAndAreRewrittenWhole)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto id = createTrunk(token, "params");
    auto doc = parse(showTrunk(token, id));
    ASSERT_EQ(doc["in_parameters"].Size(), 6U);
    ASSERT_EQ(doc["out_parameters"].Size(), 20U);
    EXPECT_EQ(std::string(doc["in_parameters"][0]["Variable"].GetString()), "called_num");
    for (const auto& item : doc["in_parameters"].GetArray())
        EXPECT_EQ(std::string(item["SIP_Field"].GetString()), "sip_msg_default_value");
    for (const auto& item : doc["out_parameters"].GetArray()) {
        EXPECT_EQ(std::string(item["Variable"].GetString()), "sip_msg_default_value");
        EXPECT_EQ(std::string(item["Custom_Value"].GetString()), "");
    }

    const std::string both =
        R"("in_parameters":[{"SIP_Field":"sip_msg_from_user","Variable":"caller_num"},{"SIP_Field":"","Variable":"called_num"},{"SIP_Field":"x","Variable":"unknown_value"}],)"
        R"("out_parameters":[{"SIP_Field":"sip_msg_request_line_host","Variable":"custom_field","Custom_Value":"10.1.2.3"},{"SIP_Field":"sip_msg_user_agent_text","Variable":"custom_field","Custom_Value":"Vantrel"},{"SIP_Field":"sip_msg_from_host","Variable":"custom_field","Custom_Value":"pbx.example.org"},{"SIP_Field":"sip_msg_to_user","Variable":"","Custom_Value":""}])";
    ASSERT_EQ(post("/api/providers/update", withToken(token, R"("id":")" + id + "\"," + both)).status, 200);
    ASSERT_TRUE(eventually([] {
        return pbx().count("InBoundParameterUpdate") == 1 && pbx().count("OutBoundParameterUpdate") == 1;
    }));
    pbxserver::InBoundParameterUpdateReq in;
    ASSERT_TRUE(pbx().last("InBoundParameterUpdate", in));
    EXPECT_EQ(in.tenantid(), tenant);
    EXPECT_EQ(in.providername(), "params");
    ASSERT_EQ(in.inboundparameters_size(), 3) << "exactly the request's items";
    EXPECT_EQ(in.inboundparameters(1).sip_filed(), "sip_msg_default_value");
    EXPECT_EQ(in.inboundparameters(2).variable(), "unknown_value");
    pbxserver::OutBoundParameterUpdateReq out;
    ASSERT_TRUE(pbx().last("OutBoundParameterUpdate", out));
    ASSERT_EQ(out.outboundparameters_size(), 4);
    EXPECT_EQ(out.outboundparameters(3).variable(), "sip_msg_default_value");
    EXPECT_EQ(out.outboundparameters(0).custom_value(), "10.1.2.3");

    doc = parse(showTrunk(token, id));
    EXPECT_EQ(std::string(doc["in_parameters"][1]["SIP_Field"].GetString()), "sip_msg_from_user") << "caller_num";
    EXPECT_EQ(std::string(doc["out_parameters"][1]["Custom_Value"].GetString()), "10.1.2.3");
    EXPECT_EQ(std::string(doc["out_parameters"][9]["Custom_Value"].GetString()), "pbx.example.org");

    // Empty arrays send empty messages and keep the stored texts.
    ASSERT_EQ(post("/api/providers/update",
                   withToken(token, R"("id":")" + id + R"(","in_parameters":[],"out_parameters":[])"))
                  .status,
              200);
    ASSERT_TRUE(eventually([] {
        return pbx().count("InBoundParameterUpdate") == 2 && pbx().count("OutBoundParameterUpdate") == 2;
    }));
    ASSERT_TRUE(pbx().last("InBoundParameterUpdate", in));
    EXPECT_EQ(in.inboundparameters_size(), 0);
    ASSERT_TRUE(pbx().last("OutBoundParameterUpdate", out));
    EXPECT_EQ(out.outboundparameters_size(), 0);
    EXPECT_EQ(std::string(parse(showTrunk(token, id))["in_parameters"][1]["SIP_Field"].GetString()),
              "sip_msg_from_user");

    // A bad host value stores nothing, not even the trunk members before it, and sends nothing.
    const int updates = pbx().count("ProvidersUpdate");
    for (const char* host : {"", "EXAMPLE.COM", "0.0.0.0", "localhost", "255.255.255.255"}) {
        const auto reply = post("/api/providers/update",
                                withToken(token, R"("id":")" + id +
                                                     R"(","hostname":"changed.example.org","out_parameters":[{"SIP_Field":"sip_msg_to_host","Variable":"custom_field","Custom_Value":")" +
                                                     host + "\"}]"));
        expectRefusal(reply, RestError::ParameterIncorrect);
    }
    for (const char* item : {R"([1])", R"([{"SIP_Field":"sip_msg_from_user","Variable":5}])",
                             R"([{"SIP_Field":"sip_msg_from_user"}])"}) {
        expectRefusal(post("/api/providers/update",
                           withToken(token, R"("id":")" + id + R"(","in_parameters":)" + item)),
                      RestError::ParameterIncorrect);
    }
    EXPECT_EQ(pbx().count("ProvidersUpdate"), updates);
    doc = parse(showTrunk(token, id));
    EXPECT_EQ(std::string(doc["hostname"].GetString()), "sip.example.org");
    EXPECT_EQ(std::string(doc["out_parameters"][6]["Variable"].GetString()), "sip_msg_default_value");
}

struct Refusal {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    RestError error;
};

// Bad requests by a live tenant: each refused exactly, nothing stored, nothing sent.
TEST_F(TrunkRoutes, badRequestsChangeNothing)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto id = createTrunk(token, "kept");
    const auto t = [&](const std::string& members) { return withToken(token, members); };
    const std::string longName(65, 'n');
    const std::vector<Refusal> cases = {
        {"empty body", "POST", "/api/providers/create", "", RestError::ParameterIncorrect},
        {"array body", "POST", "/api/providers/create", "[]", RestError::ParameterIncorrect},
        {"broken body", "POST", "/api/providers/update", "{\"access_token\":", RestError::ParameterIncorrect},
        {"no token", "POST", "/api/providers/create", "{" + trunkMembers("a") + "}", RestError::ParameterIncorrect},
        {"token a number", "POST", "/api/providers/destroy", R"({"access_token":5,"id":"x"})",
         RestError::ParameterIncorrect},
        {"token of 129 bytes", "POST", "/api/providers/create", withToken(std::string(129, 'A'), trunkMembers("a")),
         RestError::ParameterIncorrect},
        {"unknown token", "POST", "/api/providers/create", withToken(std::string(32, 'A'), trunkMembers("a")),
         RestError::InvalidToken},
        {"list without pagination, bad token", "GET", "/api/providers/list?access_token=nope", "",
         RestError::ParameterIncorrect},
        {"list unknown token", "GET", "/api/providers/list?access_token=nope&pagination=1", "",
         RestError::InvalidToken},
        {"name with a blank", "POST", "/api/providers/create", t(trunkMembers("a b")), RestError::ParameterIncorrect},
        {"name of 65", "POST", "/api/providers/create", t(trunkMembers(longName)), RestError::ParameterIncorrect},
        {"update name with a blank", "POST", "/api/providers/update", t(R"("id":")" + id + R"(","name":"a b")"),
         RestError::ParameterIncorrect},
        {"update name of 65", "POST", "/api/providers/update", t(R"("id":")" + id + R"(","name":")" + longName + "\""),
         RestError::ParameterIncorrect},
        {"registering without auth id", "POST", "/api/providers/create", t(trunkMembers("a", R"("auth_id":"")")),
         RestError::ParameterIncorrect},
        {"registering without password", "POST", "/api/providers/create", t(trunkMembers("a", R"("password":"")")),
         RestError::ParameterIncorrect},
        {"update clears the password", "POST", "/api/providers/update", t(R"("id":")" + id + R"(","password":"")"),
         RestError::ParameterIncorrect},
        {"country missing", "POST", "/api/providers/create",
         t(R"("name":"a","hostname":"h.example.org","port":5060,"auth_id":"x","password":"y","max_concurrent_calls":1,"reregister_interval":60,"provider_brand":"b")"),
         RestError::ParameterIncorrect},
        {"require_register not a boolean", "POST", "/api/providers/update", t(R"("id":")" + id + R"(","require_register":"yes")"),
         RestError::ParameterIncorrect},
    };
    const int creates = pbx().count("ProvidersCreate");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = std::string(c.method) == "GET" ? get(c.target) : post(c.target, c.body);
        expectRefusal(reply, c.error);
    }
    EXPECT_EQ(counter(tenant, &PrivateUsage::providers), 1U);
    EXPECT_EQ(pbx().count("ProvidersCreate"), creates);
    EXPECT_EQ(pbx().count("ProvidersUpdate"), 0);
    EXPECT_EQ(pbx().count("ProvidersDestroy"), 0);
    const auto doc = parse(showTrunk(token, id));
    EXPECT_EQ(std::string(doc["name"].GetString()), "kept");
    EXPECT_EQ(std::string(doc["password"].GetString()), "Secret-1");

    // A body over 1 MiB is refused by the HTTP layer.
    EXPECT_EQ(post("/api/providers/create", t(trunkMembers("big", R"("website":")" + std::string(1 << 20, 'w') + "\""))).status,
              413);
}

// The four parameter routes answer only a live account token, with an empty body.
TEST_F(TrunkRoutes, parameterRoutesNeedALiveAccountToken)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    for (const char* path : {"/api/inbound_parameters/list", "/api/outbound_parameters/list"}) {
        expectRefusal(get(path), RestError::ParameterIncorrect);
        expectRefusal(get(std::string(path) + "?access_token=" + std::string(32, 'B')), RestError::InvalidToken);
        const auto ok = get(std::string(path) + "?access_token=" + token);
        EXPECT_EQ(ok.status, 200);
        EXPECT_TRUE(ok.body.empty());
    }
    for (const char* path : {"/api/inbound_parameters/update", "/api/outbound_parameters/update"}) {
        expectRefusal(post(path, "{}"), RestError::ParameterIncorrect);
        expectRefusal(post(path, withToken(std::string(32, 'B'))), RestError::InvalidToken);
        const auto ok = post(path, withToken(token));
        EXPECT_EQ(ok.status, 200);
        EXPECT_TRUE(ok.body.empty());
    }
}

} // namespace
} // namespace Vantrel::e2e
