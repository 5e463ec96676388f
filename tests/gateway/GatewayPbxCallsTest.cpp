// Click-to-call through the gateway and the real PBX: the REST request rings the source's
// phone, the source's answer calls the destination, the bridged call is listed by the
// call-session route until the destroy route ends it, and it leaves its call record.
// SIPp plays both phones; VantMediaServer relays their media.

#include "tests/gateway/GatewayPbxWorld.hpp"

#include "common/util/testing/FreePort.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

/// A phone's UDP port that answers nothing: it tells whether the PBX sent it a request.
class SilentPhone {
public:
    SilentPhone()
    {
        mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (mFd >= 0 && ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            mPort = ntohs(address.sin_port);
    }
    ~SilentPhone()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    SilentPhone(const SilentPhone&) = delete;
    SilentPhone& operator=(const SilentPhone&) = delete;

    [[nodiscard]] std::string contact(const std::string& number) const
    {
        return "sip:" + number + "@127.0.0.1:" + std::to_string(mPort);
    }
    /// The first line of the first datagram that arrives within `wait`; empty when none.
    [[nodiscard]] std::string firstLine(std::chrono::milliseconds wait) const
    {
        pollfd ready{mFd, POLLIN, 0};
        if (mFd < 0 || ::poll(&ready, 1, static_cast<int>(wait.count())) != 1)
            return {};
        char buffer[4096];
        const auto size = ::recv(mFd, buffer, sizeof(buffer), 0);
        const std::string text(buffer, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
        return text.substr(0, text.find("\r\n"));
    }

private:
    int mFd = -1;
    std::uint16_t mPort = 0;
};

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

    Tenant clickTenant(const std::string& name, const std::string& accountMembers = {})
    {
        Tenant t{tenantWithDomain(name, name + ".vantrel.test", accountMembers), name + ".vantrel.test"};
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

// ---- calls the admission refuses, as it refuses any other call

/// The capability part of a new tenant, with `calls` concurrent calls at most.
std::string capabilityWithCalls(int calls)
{
    return R"("capability":{"max_extensions":10,"max_concurrent_calls":)" + std::to_string(calls) +
           R"(,"max_ring_groups":5,"max_virtual_receptionists":5,"max_call_queues":5,"max_conference_rooms":5})";
}

struct AdmissionCase {
    const char* name;   // lower case: it names the tenant and its domain
    /// The request, made with the tenant's token once both phones registered, that makes
    /// 101 calling 102 a call the admission refuses: its route and members.
    const char* arrangePath;
    const char* arrangeMembers;
    /// The route asking for the call (both answer the PBX's refusal).
    bool byExtension;
};

std::ostream& operator<<(std::ostream& os, const AdmissionCase& c)
{
    return os << c.name;
}

class GatewayPbxRefusedByAdmission : public GatewayPbxCalls, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(GatewayPbxRefusedByAdmission, answersPermissionDeniedAndNoPhoneRings)
{
    const auto& c = GetParam();
    const auto t = clickTenant(std::string("admit") + c.name);
    SilentPhone source;
    SilentPhone destination;
    std::string output;
    ASSERT_EQ(registerAt(t.domain, "101", "200", &output, source.contact("101")), 0) << output;
    ASSERT_EQ(registerAt(t.domain, "102", "200", &output, destination.contact("102")), 0) << output;
    const auto arranged = post(c.arrangePath, accountBody(t.token, c.arrangeMembers));
    ASSERT_EQ(arranged.status, 200) << arranged.body;

    const auto asked = c.byExtension
                           ? post("/api/extensions/call", R"({"extension":"101","domain":")" + t.domain +
                                                              R"(","auth":")" + kWebPassword + R"(","to":"102"})")
                           : post("/api/call_sessions/create", accountBody(t.token, R"("call_from":"101","call_to":["102"])"));
    expectRefusal(asked, RestError::PermissionDenied);
    // The PBX answers once the call was refused or sent: an INVITE would be on its way.
    EXPECT_EQ(source.firstLine(1000ms), "");
    EXPECT_EQ(destination.firstLine(0ms), "");
    EXPECT_EQ(countOf(sessions(t)), 0U);
    EXPECT_EQ(countOf(callLogs(t)), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GatewayPbxRefusedByAdmission,
    ::testing::Values(
        AdmissionCase{"destinationblacklisted", "/api/number_blacklist/create", R"("black_number":"102")", true},
        AdmissionCase{"sourceblacklisted", "/api/number_blacklist/create", R"("black_number":"101")", false},
        AdmissionCase{"sourcedisabled", "/api/extensions/update",
                      R"("extension_number":"101","options":{"enable_extension":false})", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayPbxCalls, aRingingClickToCallTakesTheTenantsLastCallUntilItEnds)
{
    // One call at most: while 101's phone rings for the first click-to-call, 103 may not
    // call, and its phone does not ring; once the first call ended, the place is free.
    const auto t = clickTenant("clicklimit", capabilityWithCalls(1));
    createExtension(t.token, "103");
    const auto sourcePort = test::freeTcpAndUdpPort();
    SilentPhone other;
    std::string output;
    ASSERT_EQ(registerAt(t.domain, "101", "200", &output, "sip:101@127.0.0.1:" + std::to_string(sourcePort)), 0)
        << output;
    ASSERT_EQ(registerAt(t.domain, "103", "200", &output, other.contact("103")), 0) << output;
    ASSERT_EQ(registerAt(t.domain, "102", "200", &output), 0) << output;
    const std::string first = accountBody(t.token, R"("call_from":"101","call_to":["102"])");
    const std::string second = accountBody(t.token, R"("call_from":"103","call_to":["102"])");

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Sipp source(pbxWorld().scratch(), "limit-source-" + std::to_string(round),
                    {"-sf", scenario("pbx/cancel_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(sourcePort), "-m",
                     "1"});
        const auto asked = post("/api/call_sessions/create", first);
        ASSERT_EQ(asked.status, 200) << asked.body;
        // Listed, and counted, from the moment 101's phone rings.
        std::uint32_t sessionId = 0;
        ASSERT_TRUE(eventually([&] {
            const auto doc = sessions(t);
            if (countOf(doc) != 1)
                return false;
            sessionId = doc["sessions"][0]["session_id"].GetUint();
            return doc["sessions"][0]["answered_time"].GetString() == std::string("NOT_ANSWER");
        })) << get("/api/call_sessions/list?access_token=" + t.token + "&pagination=1").body;

        expectRefusal(post("/api/call_sessions/create", second), RestError::PermissionDenied);
        EXPECT_EQ(other.firstLine(1000ms), "");
        EXPECT_EQ(countOf(sessions(t)), 1U);

        // Ended while ringing: 101's phone gets the CANCEL and the call leaves the count.
        const auto destroyed =
            post("/api/call_sessions/destroy", withToken(t.token, R"("session_id":)" + std::to_string(sessionId)));
        ASSERT_EQ(destroyed.status, 200) << destroyed.body;
        ASSERT_EQ(source.wait(60s), 0) << source.screen() << source.log();
        ASSERT_TRUE(eventually([&] { return countOf(sessions(t)) == 0; }));
    }
}

} // namespace
} // namespace Vantrel::e2e
