// The gateway driving the real PBX: what is made over REST reaches VantPBX over TLS and
// shows on the SIP side, with SIPp as the phones and VantMediaServer as the relay.

#include "tests/gateway/GatewayPbxWorld.hpp"

#include "common/util/testing/FreePort.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <fstream>
#include <regex>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

// Runs GoogleTest cases that change the PBX through gateway REST calls and then look for the
// effect on two sides: in the JSON the gateway returns and in the exit codes of SIPp runs. The
// cases work on one PBX and one shared SIP port, so they keep apart by using tenants, domains and
// transport ports of their own. Effects that may lag behind a REST answer are polled with
// eventually(). The fixture's listed() turns the extension list into comparable pairs, and the
// last case moves the PBX address, which is why it has to follow the others.
VT_GATEWAY_PBX_WORLD(VT_GATEWAY_REDIS_DB, "gateway_pbx");

rapidjson::Document parse(const HttpReply& reply)
{
    rapidjson::Document doc;
    doc.Parse(reply.body.c_str());
    // A non-fatal check, because the fatal ASSERT macros need a function returning void. A body
    // that is not a JSON object marks the test failed, with status and body shown, yet the
    // document is still returned.
    EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
    return doc;
}

/// The first IPv4 address of the host's own that is not a loopback one; empty when none.
std::string ownAddress()
{
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return {};
    // Copying the text into a string lets the address outlive the interface list, which is freed
    // before the return. The loop stops at the first match.
    std::string found;
    for (auto* a = all; a != nullptr && found.empty(); a = a->ifa_next) {
        // Interfaces without an address have a null ifa_addr, so that test must come before the
        // family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr)
            found = text;
    }
    ::freeifaddrs(all);
    return found;
}

class GatewayPbx : public GatewayPbxTest {
protected:
    /// The tenant's extension `number` as the list shows it: {"status","user_agent"}.
    std::pair<std::string, std::string> listed(const std::string& token, const std::string& number)
    {
        const auto reply = get("/api/extensions/list?access_token=" + token + "&pagination=1&pagesize=0");
        const auto doc = parse(reply);
        // Failures come back as a status text no test expects, so the comparison fails and its
        // message shows the reply body.
        if (reply.status != 200 || !doc.HasMember("extensions"))
            return {"no list: " + reply.body, ""};
        for (const auto& e : doc["extensions"].GetArray())
            if (e["extension_number"].GetString() == number)
                return {e["status"].GetString(), e["user_agent"].GetString()};
        // An absent extension is a normal result here; the destroy test waits for exactly this
        // word.
        return {"missing", ""};
    }
};

TEST_F(GatewayPbx, theGatewayReachesTheRealPbxOverTls)
{
    // The service state is polled, as the link to the PBX may not be up when the test starts. The
    // status is fetched again for the message only on failure.
    ASSERT_TRUE(eventually([&] {
        const auto list = parse(get("/api/services/status/list?access_token=" + mAdmin));
        return list.HasMember("call_manager") &&
               list["call_manager"][0]["status"].GetString() == std::string("RUNNING");
    })) << get("/api/services/status/list?access_token=" + mAdmin).body;
    const auto summary = get("/api/system/summary?access_token=" + mAdmin);
    ASSERT_EQ(summary.status, 200) << summary.body;
    EXPECT_TRUE(parse(summary).HasMember("up_time"));

    // The PBX's own view: the system tenant's domain and the transport made over REST.
    const auto manager = get("/api/call_manager/summary?access_token=" + mAdmin);
    ASSERT_EQ(manager.status, 200) << manager.body;
    const auto doc = parse(manager);
    EXPECT_EQ(doc["domain"].GetString(), std::string(kSystemDomain));
    // Other transports may be listed too, so one entry matching both protocol and port is enough.
    bool listed = false;
    for (const auto& t : doc["transports"].GetArray())
        listed = listed || (t["protocol"].GetString() == std::string("UDP") && t["port"].GetUint() == sSipPort);
    EXPECT_TRUE(listed) << manager.body;
}

TEST_F(GatewayPbx, anExtensionMadeOverRestRegistersIsListedOnlineAndIsRefusedOnceDestroyed)
{
    const std::string domain = "reg.vantrel.test";
    const auto tenant = tenantWithDomain("regco", domain);
    createExtension(tenant, "201");
    createExtension(tenant, "202");

    std::string output;
    // The third argument is the final SIP status expected, and 0 means that SIPp saw it. A refusal
    // is therefore also a 0 result when "404" is passed, as further down.
    ASSERT_EQ(registerAt(domain, "201", "200", &output), 0) << output;
    ASSERT_TRUE(eventually([&] { return listed(tenant, "201") == std::pair<std::string, std::string>{"ONLINE", "sipp-digest"}; }))
        << listed(tenant, "201").first;
    // 202 has not registered, which shows that the online state belongs to 201 alone and not to
    // the whole tenant.
    EXPECT_EQ(listed(tenant, "202").first, "OFFLINE");
    // A wrong password is refused after the challenge.
    EXPECT_EQ(sipp("register",
                   {"127.0.0.1:" + std::to_string(sSipPort), "-sf",
                    scenario("pbx/register_digest.xml.in", {{"@FINAL@", "403"}, {"@VIA@", "[local_ip]:[local_port]"}}),
                    "-au", "202", "-ap", "not-the-password", "-auth_uri", domain, "-key", "domain", domain, "-key",
                    "user", "202", "-key", "aor", "202", "-key", "contact", "sip:202@127.0.0.1:9", "-key", "expires",
                    "600"},
                   &output),
              0)
        << output;

    const auto destroyed = post("/api/extensions/destroy", withToken(tenant, R"("extension_number":"202")"));
    ASSERT_EQ(destroyed.status, 200) << destroyed.body;
    // Retried until the PBX answers 404, since the first attempts may still meet the old state.
    EXPECT_TRUE(eventually([&] { return registerAt(domain, "202", "404", &output) == 0; })) << output;
    EXPECT_EQ(listed(tenant, "202").first, "missing");
    EXPECT_EQ(registerAt(domain, "201", "200", &output), 0) << "the other extension stays: " << output;
}

struct TransportCase {
    const char* protocol;
    const char* sipp;   // SIPp's transport mode
};

// Lets GoogleTest print the parameter as its protocol name.
std::ostream& operator<<(std::ostream& os, const TransportCase& c)
{
    return os << c.protocol;
}

class GatewayPbxTransport : public GatewayPbx, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(GatewayPbxTransport, aTransportMadeOverRestAnswersOptionsUntilDestroyed)
{
    const auto& c = GetParam();
    // The port is free for both TCP and UDP, so one test body serves both cases.
    const auto port = test::freeTcpAndUdpPort();
    std::string output;
    // The baseline: without it, a foreign listener on the port could pass for the new transport.
    ASSERT_NE(options(port, c.sipp, &output), 0) << "nothing answers before";
    // A fragment of a JSON object without braces, for withToken() to complete. For UDP on port
    // 40000 it reads "protocol":"UDP","port":40000. Create and destroy share it, so they name the
    // same transport.
    const std::string key = R"("protocol":")" + std::string(c.protocol) + R"(","port":)" + std::to_string(port);
    const auto made = post("/api/transports/create", withToken(mAdmin, key));
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_TRUE(eventually([&] { return options(port, c.sipp, &output) == 0; })) << output;

    const auto destroyed = post("/api/transports/destroy", withToken(mAdmin, key));
    ASSERT_EQ(destroyed.status, 200) << destroyed.body;
    EXPECT_TRUE(eventually([&] { return options(port, c.sipp, &output) != 0; })) << "still answering";
    EXPECT_EQ(options(sSipPort, "u1", &output), 0) << "the shared transport stays: " << output;
}

// The lambda makes the protocol the test name's suffix, UDP or TCP, which must be unique within
// the suite.
INSTANTIATE_TEST_SUITE_P(Kinds, GatewayPbxTransport,
                         ::testing::Values(TransportCase{"UDP", "u1"}, TransportCase{"TCP", "t1"}),
                         [](const auto& info) { return std::string(info.param.protocol); });

TEST_F(GatewayPbx, aChangedDomainTakesRegistrationsUnderTheNewNameOnly)
{
    const auto tenant = tenantWithDomain("moveco", "old.moveco.test");
    createExtension(tenant, "301");
    std::string output;
    // Proves the old name worked first, so the later 404 can be put down to the change.
    ASSERT_EQ(registerAt("old.moveco.test", "301", "200", &output), 0) << output;

    const auto changed = post("/api/domain/update", withToken(tenant, R"("domain":"new.moveco.test")"));
    ASSERT_EQ(changed.status, 200) << changed.body;
    // Waiting for the new name first means the change has reached the PBX before the old name is
    // tried once.
    EXPECT_TRUE(eventually([&] { return registerAt("new.moveco.test", "301", "200", &output) == 0; })) << output;
    // No tenant owns the old name any more: 404 at once, never a challenge to retry.
    EXPECT_EQ(sipp("register",
                   {"127.0.0.1:" + std::to_string(sSipPort), "-sf",
                    scenario("pbx/request_unknown_domain.xml.in", {{"@METHOD@", "REGISTER"}}), "-key", "domain",
                    "old.moveco.test", "-key", "user", "301", "-key", "aor", "301", "-key", "contact",
                    "sip:301@127.0.0.1:9", "-key", "expires", "600"},
                   &output),
              0)
        << output;
}

// Last: the PBX's address changes to the host's own and stays so for the rest of the run.
TEST_F(GatewayPbx, zz_aNewPbxAddressKeepsTheGatewayOnThePbxAndCallsRelayedAtIt)
{
    // The address must differ from the loopback one the phones use, or the relay check at the end
    // could not tell them apart.
    const std::string address = ownAddress();
    ASSERT_FALSE(address.empty()) << "the host has no IPv4 address but loopback";
    const std::string domain = "calls.vantrel.test";
    const auto tenant = tenantWithDomain("callco", domain);
    createExtension(tenant, "101");
    createExtension(tenant, "102");

    const auto moved = post("/api/settings/pbx_mode_ip/update",
                            withToken(mAdmin, R"("pbx_ip_v4":")" + address + R"(","pbx_ip_v6":"","pbx_mode":"PUBLIC")"));
    ASSERT_EQ(moved.status, 200) << moved.body;
    std::ifstream in(world().bin() / "system.ini");
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty string, which fails the next check.
    const std::string ini((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(ini.find("pbxipv4=" + address), std::string::npos) << ini;

    // The gateway's PBX client now dials the new address, still over TLS.
    EXPECT_TRUE(eventually([&] {
        const auto list = parse(get("/api/services/status/list?access_token=" + mAdmin));
        return list.HasMember("call_manager") &&
               list["call_manager"][0]["status"].GetString() == std::string("RUNNING");
    }));
    const auto summary = get("/api/call_manager/summary?access_token=" + mAdmin);
    ASSERT_EQ(summary.status, 200) << summary.body;
    EXPECT_EQ(parse(summary)["domain"].GetString(), std::string(kSystemDomain));
    // Extension data still reads correctly after the move, and 102 is offline because it registers
    // only below.
    EXPECT_EQ(listed(tenant, "102").first, "OFFLINE");

    // 102 answers on a port of its own; 101 calls it with its credentials.
    const auto calleePort = test::freeTcpAndUdpPort();
    std::string output;
    // The contact names the port the callee will listen on, so the PBX sends the call there.
    ASSERT_EQ(registerAt(domain, "102", "200", &output, "sip:102@127.0.0.1:" + std::to_string(calleePort)), 0)
        << output;
    // Started before the caller, so that 102 is there to answer the call. The option -m 1 ends
    // SIPp after one call, which lets the wait below finish.
    Sipp callee(pbxWorld().scratch(), "callee",
                {"-sf", scenario("pbx/call_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(calleePort), "-m", "1"});
    EXPECT_EQ(sipp("caller",
                   {"127.0.0.1:" + std::to_string(sSipPort), "-sf", scenario("pbx/auth_call_uac.xml"), "-s", "102",
                    "-key", "domain", domain, "-key", "hops", "70", "-au", "101", "-ap", passwordOf("101"),
                    "-auth_uri", "102@" + domain},
                   &output),
              0)
        << output;
    // The log is read only after the callee has exited, when its offer line has been written.
    ASSERT_EQ(callee.wait(60s), 0) << callee.screen();
    std::smatch offer;
    const std::string log = callee.log();
    ASSERT_TRUE(std::regex_search(log, offer, std::regex("OFFER ([0-9.]+) ([0-9]+)"))) << log;
    EXPECT_EQ(offer[1].str(), address) << "the relay is announced at the new address";
    EXPECT_NE(offer[2].str(), "16000") << "the caller's own media port: the call went unrelayed";
}

} // namespace
} // namespace Vantrel::e2e
