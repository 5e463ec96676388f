// Trunks over REST with the real PBX behind the gateway: kamailio as the provider a trunk
// registers with (made by its route or imported from a file), SIPp as an IP provider and as
// the calling extension.
#include "tests/gateway/GatewayPbxWorld.hpp"
#include "tests/pbx/Sipp.hpp"
#include "tests/pbx/TrunkProvider.hpp"

#include "common/util/testing/FreePort.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using VantPBX::calltest::Sipp;

VT_GATEWAY_PBX_WORLD(VT_GATEWAY_REDIS_DB, "gateway_trunk");

class GatewayTrunk : public GatewayPbxTest {
protected:
    /// A tenant with its own SIP domain; its token.
    std::string tenantWithDomain(const std::string& name, const std::string& domain)
    {
        const auto token = createTenant(name, "Str0ng-Pass");
        const auto reply = post("/api/domain/update", withToken(token, R"("domain":")" + domain + "\""));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return token;
    }

    static void ok(const HttpReply& reply) { EXPECT_EQ(reply.status, 200) << reply.body; }

    /// The id of the tenant's trunk `name` and its registration state, from the list.
    static std::pair<std::string, std::string> trunk(const std::string& token, const std::string& name)
    {
        const auto reply = get("/api/providers/list?access_token=" + token + "&pagination=1");
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        if (!doc.IsObject() || !doc.HasMember("providers"))
            return {"", "no list: " + reply.body};
        for (const auto& p : doc["providers"].GetArray())
            if (p["name"].GetString() == name)
                return {p["id"].GetString(), p["status"].GetString()};
        return {"", "not listed"};
    }
};

TEST_F(GatewayTrunk, aTrunkMadeOverRestRegistersMovesToItsNewAccountAndUnregistersWhenDestroyed)
{
    Vantrel::e2e::TrunkProvider kamailio(pbxWorld().scratch() / "regtrunk",
                                         {{"acct7", "Trunk-Secret7"}, {"acct8", "Trunk-Secret8"}});
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    const auto token = tenantWithDomain("regtrunk", "regtrunk.vantrel.test");
    ok(post("/api/providers/create",
            withToken(token, R"("name":"kam","hostname":"127.0.0.1","port":)" + std::to_string(kamailio.port) +
                                 R"(,"auth_id":"acct7","password":"Trunk-Secret7","max_concurrent_calls":10,)"
                                 R"("reregister_interval":120,"country":"DE","provider_brand":"Acme")")));
    // kamailio logs a REGISTER only once its digest check passed.
    ASSERT_TRUE(eventually([&] { return kamailio.saw("PROVIDER-REGISTER user=acct7 expires=120"); }, 60s))
        << kamailio.log();
    const std::string id = trunk(token, "kam").first;
    ASSERT_FALSE(id.empty()) << trunk(token, "kam").second;
    EXPECT_TRUE(eventually([&] { return trunk(token, "kam").second == "Registered"; }, 30s)) << trunk(token, "kam").second;

    ok(post("/api/providers/update",
            withToken(token, R"("id":")" + id + R"(","auth_id":"acct8","password":"Trunk-Secret8")")));
    EXPECT_TRUE(eventually([&] { return kamailio.saw("PROVIDER-REGISTER user=acct7 expires=0"); }, 60s))
        << kamailio.log();
    EXPECT_TRUE(eventually([&] { return kamailio.saw("PROVIDER-REGISTER user=acct8 expires=120"); }, 60s))
        << kamailio.log();
    EXPECT_FALSE(kamailio.saw("PROVIDER-REFUSED")) << kamailio.log();

    ok(post("/api/providers/destroy", withToken(token, R"("id":")" + id + "\"")));
    EXPECT_TRUE(eventually([&] { return kamailio.saw("PROVIDER-REGISTER user=acct8 expires=0"); }, 60s))
        << kamailio.log();
    EXPECT_EQ(trunk(token, "kam").second, "not listed");
}

TEST_F(GatewayTrunk, anExtensionsCallLeavesOverTheRulesTrunkRewrittenAndIsLoggedCostedByTheTenantsRate)
{
    const std::string domain = "outtrunk.vantrel.test";
    const auto token = tenantWithDomain("outtrunk", domain);
    ok(post("/api/extensions/create", withToken(token, R"("extension_number":"101","password":"Sip-Pass-101x")")));
    // An IP provider at an address of its own, apart from the phone at 127.0.0.1.
    const std::uint16_t port = test::freeUdpPorts(1).at(0);
    ok(post("/api/providers/create",
            withToken(token, R"("name":"carrier","hostname":"127.0.0.2","port":)" + std::to_string(port) +
                                 R"(,"auth_id":"","password":"","require_register":false,"max_concurrent_calls":10,)"
                                 R"("reregister_interval":120,"country":"DE","provider_brand":"Acme")")));
    const std::string id = trunk(token, "carrier").first;
    ASSERT_FALSE(id.empty()) << trunk(token, "carrier").second;
    ok(post("/api/providers/update",
            withToken(token, R"("id":")" + id +
                                 R"(","out_parameters":[{"SIP_Field":"sip_msg_user_agent_text","Variable":"sip_msg_user_agent_text","Custom_Value":"Carrier UA 2"},)"
                                 R"({"SIP_Field":"sip_msg_from_user","Variable":"custom_field","Custom_Value":"4930111"}])")));
    ok(post("/api/outbound_rules/create",
            withToken(token, R"("name":"nines","number_prefix":"9","route_provider_1":")" + id +
                                 R"(","strip_digits_1":1,"prepend_1":"00")")));
    // A rate made over REST reaches the PBX, which prices the call by the number dialled.
    ok(post("/api/billing/create",
            withToken(token, R"("call_prefix":"9040","name":"germany","rate_in":"0","rate_out":"2.5")")));

    const auto messages = pbxWorld().scratch() / "outtrunk-carrier-messages.txt";
    Sipp carrier(pbxWorld().scratch(), "outtrunk-carrier",
                 {"-sf", scenario("pbx/call_uas.xml"), "-i", "127.0.0.2", "-p", std::to_string(port), "-m", "1",
                  "-trace_msg", "-message_file", messages.string()});
    std::string output;
    EXPECT_EQ(sipp("caller",
                   {"127.0.0.1:" + std::to_string(sSipPort), "-sf", scenario("pbx/auth_call_uac.xml"), "-s",
                    "90401234", "-key", "domain", domain, "-key", "hops", "70", "-au", "101", "-ap", "Sip-Pass-101x",
                    "-auth_uri", "90401234@" + domain},
                   &output),
              0)
        << output;
    ASSERT_EQ(carrier.wait(60s), 0) << carrier.screen();
    const std::string seen = VantPBX::calltest::readFile(messages);
    const std::string invite = seen.substr(0, seen.find("ACK sip:"));
    EXPECT_NE(invite.find("INVITE sip:000401234@127.0.0.2:" + std::to_string(port)), std::string::npos) << invite;
    EXPECT_NE(invite.find("User-Agent: Carrier UA 2"), std::string::npos) << invite;
    EXPECT_NE(invite.find("<sip:4930111@"), std::string::npos) << invite;

    // Its record in the tenant's call log: about a second of talk, one 60-second unit at 2.5.
    const std::string logs = "/api/call_logs/list?access_token=" + token + "&pagination=1";
    rapidjson::Document doc;
    ASSERT_TRUE(eventually([&] {
        doc.Parse(get(logs).body.c_str());
        return doc.IsObject() && doc.HasMember("count") && doc["count"].GetUint() == 1;
    })) << get(logs).body;
    const auto& call = doc["details"][0];
    EXPECT_EQ(std::string(call["caller"].GetString()), "101");
    EXPECT_EQ(std::string(call["call_prefix"].GetString()), "9040");
    EXPECT_EQ(std::string(call["rate_value"].GetString()), "2.5");
    EXPECT_EQ(std::string(call["cost"].GetString()), "2.5");
}

/// How often kamailio took a REGISTER of `user` for `expires` seconds.
std::size_t registrations(const Vantrel::e2e::TrunkProvider& kamailio, const std::string& user,
                          const std::string& expires)
{
    const std::string line = "PROVIDER-REGISTER user=" + user + " expires=" + expires + " ";
    const std::string log = kamailio.log();
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++count;
    return count;
}

/// A line of a trunk import file: a registering trunk at kamailio with a clear password
/// (stored encrypted) and no header rules, as a hand-written file gives them.
std::string importedTrunk(const std::string& id, const std::string& name, const std::string& account,
                          std::uint16_t port, const std::string& rules = R"("","","","","")")
{
    return id + "," + name + "," + account + ",127.0.0.1," + std::to_string(port) + ",120,Secret-" + account +
           ",10,,0,DE,Acme,,t,f,f," + rules + "\r\n";
}

TEST_F(GatewayTrunk, trunksImportedFromAFileRegisterOnceAndABadFileRegistersNothing)
{
    Vantrel::e2e::TrunkProvider kamailio(pbxWorld().scratch() / "csvtrunk", {{"acct21", "Secret-acct21"},
                                                                             {"acct22", "Secret-acct22"},
                                                                             {"acct23", "Secret-acct23"},
                                                                             {"acct24", "Secret-acct24"}});
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    const auto token = tenantWithDomain("csvtrunk", "csvtrunk.vantrel.test");
    const std::string header = "provider_id,name,auth_id,hostname,port,register_expiry,password,...\r\n";
    ok(importFile(token, "PROVIDER",
                  header + importedTrunk("csvtrunk-21", "Imported_21", "acct21", kamailio.port) +
                      importedTrunk("csvtrunk-22", "Imported_22", "acct22", kamailio.port)));
    for (const char* account : {"acct21", "acct22"})
        ASSERT_TRUE(eventually([&] { return registrations(kamailio, account, "120") > 0; }, 60s))
            << account << "\n" << kamailio.log() << pbxWorld().output();
    EXPECT_TRUE(eventually([&] { return trunk(token, "Imported_21").second == "Registered"; }, 30s))
        << trunk(token, "Imported_21").second;

    // A good row then a bad one (an inbound header-rule slot that does not exist).
    PrivateUsage before;
    ASSERT_EQ(world().dao().getPrivateUsage("csvtrunk", before), DaoResult::Ok);
    expectRefusal(importFile(token, "PROVIDER",
                             header + importedTrunk("csvtrunk-24", "Imported_24", "acct24", kamailio.port) +
                                 importedTrunk("csvtrunk-25", "Imported_25", "acct25", kamailio.port,
                                               R"(7,From,"","","")")),
                  RestError::ParameterIncorrect);
    PrivateUsage after;
    ASSERT_EQ(world().dao().getPrivateUsage("csvtrunk", after), DaoResult::Ok);
    EXPECT_EQ(after.providers, before.providers);
    ProviderRecord none;
    EXPECT_NE(world().dao().getProvider("csvtrunk", "csvtrunk-24", none), DaoResult::Ok) << "nothing stored";

    // The next good file loads the tenant's trunks again: only its new trunk registers.
    ok(importFile(token, "PROVIDER", header + importedTrunk("csvtrunk-23", "Imported_23", "acct23", kamailio.port)));
    ASSERT_TRUE(eventually([&] { return registrations(kamailio, "acct23", "120") > 0; }, 60s)) << kamailio.log();
    EXPECT_TRUE(eventually([&] { return trunk(token, "Imported_23").second == "Registered"; }, 30s))
        << trunk(token, "Imported_23").second;
    for (const char* account : {"acct21", "acct22", "acct23"})
        EXPECT_EQ(registrations(kamailio, account, "120"), 1U) << account << "\n" << kamailio.log();
    EXPECT_FALSE(kamailio.saw("user=acct24")) << kamailio.log();
    EXPECT_FALSE(kamailio.saw("PROVIDER-REFUSED")) << kamailio.log();
    EXPECT_EQ(trunk(token, "Imported_24").second, "not listed");
}

/// The tenant's office hours (the same each day) and the extension its DID rings then.
struct OfficeCase {
    const char* name;
    const char* from;
    const char* to;
    const char* rings;
};
std::ostream& operator<<(std::ostream& os, const OfficeCase& c) { return os << c.name; }

class GatewayTrunkInbound : public GatewayTrunk, public ::testing::WithParamInterface<OfficeCase> {};

TEST_P(GatewayTrunkInbound, aCallFromTheProviderToADidFollowsTheInboundRulesOfficeHoursAction)
{
    const auto& c = GetParam();
    const std::string name = std::string("in") + c.name;
    const std::string domain = name + ".vantrel.test";
    std::string hours;
    for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"})
        hours += std::string(hours.empty() ? "" : ",") + "\"" + day + "_from\":\"" + c.from + "\",\"" + day +
                 "_to\":\"" + c.to + "\"";
    const auto token = createTenant(name, "Str0ng-Pass", "\"office_hours\":{" + hours + "}");
    ok(post("/api/domain/update", withToken(token, R"("domain":")" + domain + "\"")));
    for (const char* number : {"102", "103"})
        ok(post("/api/extensions/create", withToken(token, R"("extension_number":")" + std::string(number) +
                                                               R"(","password":"Sip-Pass-1xx")")));
    Vantrel::e2e::TrunkProvider kamailio(pbxWorld().scratch() / name, {{"acct9", "Trunk-Secret9"}});
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    ok(post("/api/providers/create",
            withToken(token, R"("name":"kam","hostname":"127.0.0.1","port":)" + std::to_string(kamailio.port) +
                                 R"(,"auth_id":"acct9","password":"Trunk-Secret9","max_concurrent_calls":10,)"
                                 R"("reregister_interval":120,"country":"DE","provider_brand":"Acme")")));
    const std::string id = trunk(token, "kam").first;
    ASSERT_FALSE(id.empty()) << trunk(token, "kam").second;
    ok(post("/api/inbound_rules/create",
            withToken(token, R"("name":"did","type":"DID","number_mask":"4930100","providers":[")" + id +
                                 R"("],"office_hours_action":"CONNECT_TO_EXTENSION","office_hours_action_value":"102",)"
                                 R"("outside_office_hours_action":"CONNECT_TO_EXTENSION","outside_office_hours_action_value":"103")")));
    ASSERT_TRUE(eventually([&] { return kamailio.saw("PROVIDER-REGISTER user=acct9 expires=120"); }, 60s))
        << kamailio.log();

    // The extension the rule chooses answers; it registered where it listens.
    const auto calleePort = test::freeTcpAndUdpPort();
    std::string output;
    ASSERT_EQ(sipp("register",
                   {"127.0.0.1:" + std::to_string(sSipPort), "-sf",
                    scenario("pbx/register_digest.xml.in", {{"@FINAL@", "200"}, {"@VIA@", "[local_ip]:[local_port]"}}),
                    "-au", c.rings, "-ap", "Sip-Pass-1xx", "-auth_uri", domain, "-key", "domain", domain, "-key",
                    "user", c.rings, "-key", "aor", c.rings, "-key", "contact",
                    "sip:" + std::string(c.rings) + "@127.0.0.1:" + std::to_string(calleePort), "-key", "expires",
                    "600"},
                   &output),
              0)
        << output;
    Sipp callee(pbxWorld().scratch(), name + "-callee",
                {"-sf", scenario("pbx/call_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(calleePort), "-m", "1"});
    // Someone calls the DID at the provider, which sends the call to our registered
    // contact and names the DID in To.
    EXPECT_EQ(sipp("outsider",
                   {kamailio.address(), "-sf",
                    scenario("pbx/call_uac.xml", {{"To: <sip:[service]@[domain]>", "To: <sip:4930100@[domain]>"},
                                                  {"Max-Forwards: 70\n", "[routes]\nMax-Forwards: 70\n"}}),
                    "-s", "acct9", "-key", "domain", kamailio.address(), "-key", "hops", "70", "-key", "caller",
                    "0301999"},
                   &output),
              0)
        << output << kamailio.log();
    EXPECT_EQ(callee.wait(60s), 0) << callee.screen();

    // The rows share one PBX and their providers call from the same address: the row's
    // trunk goes before the next row's provider calls, or it could take that call.
    ok(post("/api/providers/destroy", withToken(token, R"("id":")" + id + "\"")));
    EXPECT_TRUE(eventually([&] { return kamailio.saw("PROVIDER-REGISTER user=acct9 expires=0"); }, 60s))
        << kamailio.log();
}

INSTANTIATE_TEST_SUITE_P(OfficeHours, GatewayTrunkInbound,
                         ::testing::Values(OfficeCase{"office", "00:00", "24:00", "102"},
                                           OfficeCase{"closed", "24:00", "24:00", "103"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::e2e
