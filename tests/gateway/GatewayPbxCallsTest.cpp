// Click-to-call through the gateway and the real PBX: the REST request rings the source's
// phone, the source's answer calls the destination, the bridged call is listed by the
// call-session route until the destroy route ends it, and it leaves its call record.
// SIPp plays both phones; VantMediaServer relays their media.

#include "tests/gateway/GatewayPbxWorld.hpp"

#include "common/util/testing/FreePort.hpp"

#include <rapidjson/document.h>

#include <functional>
#include <ostream>
#include <regex>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

VT_GATEWAY_PBX_WORLD(VT_GATEWAY_REDIS_DB, "gateway_pbx_calls");

constexpr const char* kWebPassword = "Web-Pass-101";

rapidjson::Document parse(const HttpReply& reply)
{
    rapidjson::Document doc;
    doc.Parse(reply.body.c_str());
    EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
    return doc;
}

/// {"access_token":"<token>",<members>}
std::string accountBody(const std::string& token, const std::string& members)
{
    return R"({"access_token":")" + token + "\"," + members + "}";
}

std::string captured(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

/// One tenant's click-to-call: extensions 101 (with a web password) and 102.
class GatewayPbxCalls : public GatewayPbxTest {
protected:
    struct Tenant {
        std::string token;
        std::string domain;
    };

    void SetUp() override
    {
        GatewayPbxTest::SetUp();
        if (HasFatalFailure())
            return;
        // The gateway's PBX client reaches the PBX a moment after both started: the list
        // is answered from then on.
        ASSERT_TRUE(eventually([&] { return countOf(sessions(Tenant{mAdmin, kSystemDomain})) != 999; }))
            << get("/api/call_sessions/list?access_token=" + mAdmin + "&pagination=1").body;
    }

    Tenant clickTenant(const std::string& name)
    {
        Tenant t{tenantWithDomain(name, name + ".vantrel.test"), name + ".vantrel.test"};
        createExtension(t.token, "101", R"("web_access_password":")" + std::string(kWebPassword) + "\"");
        createExtension(t.token, "102");
        return t;
    }

    static rapidjson::Document sessions(const Tenant& t)
    {
        return parse(get("/api/call_sessions/list?access_token=" + t.token + "&pagination=1"));
    }
    static rapidjson::Document callLogs(const Tenant& t)
    {
        return parse(get("/api/call_logs/list?access_token=" + t.token + "&pagination=1"));
    }
    static std::size_t countOf(const rapidjson::Document& doc)
    {
        return doc.IsObject() && doc.HasMember("count") ? doc["count"].GetUint() : 999;
    }
};

// ---- the call, asked for by each route

struct ClickRoute {
    const char* name;
    const char* path;
    /// The body asking for 101 to call 102, from the tenant's token and domain.
    std::function<std::string(const std::string& token, const std::string& domain)> body;
};

std::ostream& operator<<(std::ostream& os, const ClickRoute& c)
{
    return os << c.name;
}

class GatewayPbxClickToCall : public GatewayPbxCalls, public ::testing::WithParamInterface<ClickRoute> {};

TEST_P(GatewayPbxClickToCall, ringsTheSourceThenTheDestinationIsListedUntilDestroyedAndLeavesItsRecord)
{
    const auto& c = GetParam();
    const auto t = clickTenant(std::string("click") + c.name);
    const auto sourcePort = test::freeTcpAndUdpPort();
    const auto destinationPort = test::freeTcpAndUdpPort();
    std::string output;
    ASSERT_EQ(registerAt(t.domain, "101", "200", &output, "sip:101@127.0.0.1:" + std::to_string(sourcePort)), 0)
        << output;
    ASSERT_EQ(registerAt(t.domain, "102", "200", &output, "sip:102@127.0.0.1:" + std::to_string(destinationPort)),
              0)
        << output;
    // The source is rung without an offer and offers in its answer; the destination gets
    // that offer. Both stay until the PBX's BYE.
    Sipp source(pbxWorld().scratch(), std::string("source-") + c.name,
                {"-sf", scenario("pbx/late_offer_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(sourcePort), "-m",
                 "1"});
    Sipp destination(pbxWorld().scratch(), std::string("destination-") + c.name,
                     {"-sf", scenario("pbx/call_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(destinationPort),
                      "-m", "1"});
    ASSERT_EQ(countOf(sessions(t)), 0U);
    ASSERT_EQ(countOf(callLogs(t)), 0U);

    const auto asked = post(c.path, c.body(t.token, t.domain));
    ASSERT_EQ(asked.status, 200) << asked.body;

    // Listed while it lasts: 101 calling 102, answered once the destination answered.
    std::uint32_t sessionId = 0;
    ASSERT_TRUE(eventually([&] {
        const auto doc = sessions(t);
        if (countOf(doc) != 1)
            return false;
        const auto& s = doc["sessions"][0];
        sessionId = s["session_id"].GetUint();
        return s["caller"].GetString() == "sip:101@" + t.domain && s["callee"].GetString() == "sip:102@" + t.domain &&
               s["answered_time"].GetString() != std::string("NOT_ANSWER");
    })) << get("/api/call_sessions/list?access_token=" + t.token + "&pagination=1").body << source.log()
        << destination.log();
    const auto destroyed =
        post("/api/call_sessions/destroy", withToken(t.token, R"("session_id":)" + std::to_string(sessionId)));
    ASSERT_EQ(destroyed.status, 200) << destroyed.body;
    // Both phones got the PBX's BYE; their logs are complete once they ended.
    ASSERT_EQ(source.wait(60s), 0) << source.screen() << source.log();
    ASSERT_EQ(destination.wait(60s), 0) << destination.screen() << destination.log();
    EXPECT_TRUE(eventually([&] { return countOf(sessions(t)) == 0; }));
    // Bridged through the relay: the source rang showing 102, its offer reached 102 and
    // 102's answer came back in the ACK, each at a relay port of 127.0.0.1.
    const std::string sourceLog = source.log();
    const std::string destinationLog = destination.log();
    EXPECT_NE(sourceLog.find("INVITE Content-Length: 0"), std::string::npos) << sourceLog;
    EXPECT_NE(sourceLog.find("CALLED BY 102"), std::string::npos) << sourceLog;
    EXPECT_EQ(captured(destinationLog, "OFFER ([0-9.]+) "), "127.0.0.1") << destinationLog;
    EXPECT_NE(captured(destinationLog, "OFFER [0-9.]+ ([0-9]+)"), "17000") << destinationLog;
    EXPECT_EQ(captured(sourceLog, "ACKSDP ([0-9.]+) "), "127.0.0.1") << sourceLog;
    EXPECT_NE(captured(sourceLog, "ACKSDP [0-9.]+ ([0-9]+)"), "17000") << sourceLog;

    // Its record: 101 called 102, answered; 102 is its one target, answered.
    ASSERT_TRUE(eventually([&] { return countOf(callLogs(t)) == 1; }))
        << get("/api/call_logs/list?access_token=" + t.token + "&pagination=1").body;
    const auto logs = callLogs(t);
    const auto& call = logs["details"][0];
    EXPECT_EQ(call["caller"].GetString(), std::string("101"));
    EXPECT_EQ(call["callee"].GetString(), std::string("102"));
    EXPECT_NE(call["answer_time"].GetString(), std::string("NOT_ANSWER"));
    const std::string callId = call["call_id"].GetString();
    const auto shown = get("/api/call_logs/show?access_token=" + t.token + "&call_id=" + encode(callId));
    ASSERT_EQ(shown.status, 200) << shown.body;
    const auto targets = parse(shown);
    ASSERT_EQ(targets["count"].GetUint(), 1U) << shown.body;
    const auto& target = targets["targets"][0];
    EXPECT_EQ(captured(target["destination"].GetString(), "^sip:([0-9]+)@"), "102") << shown.body;
    EXPECT_NE(target["answer_time"].GetString(), std::string("NOT_ANSWER")) << shown.body;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, GatewayPbxClickToCall,
    ::testing::Values(ClickRoute{"account", "/api/call_sessions/create",
                                 [](const std::string& token, const std::string&) {
                                     return accountBody(token, R"("call_from":"101","call_to":["102"])");
                                 }},
                      ClickRoute{"extension", "/api/extensions/call",
                                 [](const std::string&, const std::string& domain) {
                                     return R"({"extension":"101","domain":")" + domain + R"(","auth":")" +
                                            kWebPassword + R"(","to":"102"})";
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- requests that place no call

struct RefusedCase {
    const char* name;
    const char* method;   // "POST" or "GET"
    const char* path;
    /// The request's body (POST) or query (GET), from the tenant's token and domain and
    /// the other tenant's domain.
    std::function<std::string(const std::string& token, const std::string& domain, const std::string& other)> input;
    RestError expected;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c)
{
    return os << c.name;
}

class GatewayPbxRefusedCall : public GatewayPbxCalls, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(GatewayPbxRefusedCall, getsItsErrorAndPlacesNoCall)
{
    const auto& c = GetParam();
    // Made once for every row: both tenants' phones are registered, so that a call placed
    // by mistake would be listed.
    static const auto sTenants = [this] {
        std::pair<Tenant, Tenant> made{clickTenant("refused"),
                                       Tenant{tenantWithDomain("otherco", "otherco.vantrel.test"), "otherco.vantrel.test"}};
        createExtension(made.second.token, "201", R"("web_access_password":"Other-Web-201")");
        std::string output;
        for (const auto& [domain, number] : {std::pair{made.first.domain, "101"}, std::pair{made.first.domain, "102"},
                                             std::pair{made.second.domain, "201"}})
            EXPECT_EQ(registerAt(domain, number, "200", &output), 0) << output;
        return made;
    }();
    const Tenant& tenant = sTenants.first;
    const Tenant& other = sTenants.second;
    ASSERT_FALSE(tenant.token.empty() || other.token.empty());

    const std::string input = c.input(tenant.token, tenant.domain, other.domain);
    const auto reply = std::string(c.method) == "POST" ? post(c.path, input) : get(std::string(c.path) + "?" + input);
    expectRefusal(reply, c.expected);
    for (const Tenant* t : {&tenant, &other}) {
        EXPECT_EQ(countOf(sessions(*t)), 0U) << t->domain;
        EXPECT_EQ(countOf(callLogs(*t)), 0U) << t->domain;
    }
}

std::string clickBody(const std::string& extension, const std::string& domain, const std::string& auth,
                      const std::string& to)
{
    return R"({"extension":")" + extension + R"(","domain":")" + domain + R"(","auth":")" + auth + R"(","to":")" +
           to + "\"}";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GatewayPbxRefusedCall,
    ::testing::Values(
        RefusedCase{"accountWithoutTargets", "POST", "/api/call_sessions/create",
                    [](const std::string& token, const std::string&, const std::string&) {
                        return accountBody(token, R"("call_from":"101")");
                    },
                    RestError::ParameterIncorrect},
        RefusedCase{"accountWithoutSource", "POST", "/api/call_sessions/create",
                    [](const std::string& token, const std::string&, const std::string&) {
                        return accountBody(token, R"("call_to":["102"])");
                    },
                    RestError::ParameterIncorrect},
        RefusedCase{"accountQueryWithEmptyTarget", "GET", "/api/call_sessions/create",
                    [](const std::string& token, const std::string&, const std::string&) {
                        return "access_token=" + token + "&call_from=101&call_to=";
                    },
                    RestError::ParameterIncorrect},
        RefusedCase{"accountWithUnknownToken", "POST", "/api/call_sessions/create",
                    [](const std::string&, const std::string&, const std::string&) {
                        return accountBody("not-a-token", R"("call_from":"101","call_to":["102"])");
                    },
                    RestError::InvalidToken},
        RefusedCase{"unknownExtension", "POST", "/api/extensions/call",
                    [](const std::string&, const std::string& domain, const std::string&) {
                        return clickBody("109", domain, kWebPassword, "102");
                    },
                    RestError::DatabaseError},
        RefusedCase{"otherTenantsExtensionAtThisDomain", "POST", "/api/extensions/call",
                    [](const std::string&, const std::string& domain, const std::string&) {
                        return clickBody("201", domain, "Other-Web-201", "102");
                    },
                    RestError::DatabaseError},
        RefusedCase{"thisPasswordForTheOtherTenantsExtension", "POST", "/api/extensions/call",
                    [](const std::string&, const std::string&, const std::string& other) {
                        return clickBody("201", other, kWebPassword, "102");
                    },
                    RestError::PermissionDenied},
        RefusedCase{"wrongWebPassword", "POST", "/api/extensions/call",
                    [](const std::string&, const std::string& domain, const std::string&) {
                        return clickBody("101", domain, "Sip-Pass-101x", "102");
                    },
                    RestError::PermissionDenied},
        RefusedCase{"unknownDomain", "POST", "/api/extensions/call",
                    [](const std::string&, const std::string&, const std::string&) {
                        return clickBody("101", "nobody.vantrel.test", kWebPassword, "102");
                    },
                    RestError::DatabaseError},
        RefusedCase{"extensionWithoutTarget", "POST", "/api/extensions/call",
                    [](const std::string&, const std::string& domain, const std::string&) {
                        return R"({"extension":"101","domain":")" + domain + R"(","auth":")" + kWebPassword + "\"}";
                    },
                    RestError::ParameterIncorrect},
        RefusedCase{"extensionQueryForm", "GET", "/api/extensions/call",
                    [](const std::string&, const std::string& domain, const std::string&) {
                        return "extension=101&domain=" + domain + "&auth=" + kWebPassword + "&to=102";
                    },
                    RestError::ParameterIncorrect}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::e2e
