// A receptionist made over REST takes calls through the real PBX: the real receptionist
// server registers it, a SIPp caller dials it and is answered; a key mapped to extension
// 101 makes the receptionist call 101 (a SIPp phone that rings), and a key matched by a
// URL action made over REST makes the server ask a local HTTP endpoint, whose "hangup"
// it follows.

#include "tests/gateway/GatewayPbxWorld.hpp"
#include "tests/gateway/ReceptionistProgram.hpp"
#include "tests/pbx/RingMembers.hpp"

#include "VtTestPaths.hpp"
#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using VantPBX::calltest::RingMember;
namespace fs = std::filesystem;

ReceptionistProgram* gReceptionist = nullptr;

/// The real PBX and relay, then the receptionist server, before the gateway, which then
/// reaches the server instead of its recorder; all stopped after the gateway.
class PbxReceptionistEnvironment final : public GatewayWorldEnvironment {
public:
    using GatewayWorldEnvironment::GatewayWorldEnvironment;

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override
    {
        GatewayPbxTest::sPbxWorld = new GatewayPbxWorld(world);
        if (!GatewayPbxTest::sPbxWorld->start(why))
            return false;
        gReceptionist = new ReceptionistProgram(world, "gateway-vr-calls", "[PBX]\npbxipv4=127.0.0.1\n");
        if (!gReceptionist->start(why))
            return false;
        world.useRealReceptionist(gReceptionist->port());
        return true;
    }
    void afterGateway() override
    {
        delete gReceptionist;
        gReceptionist = nullptr;
        delete GatewayPbxTest::sPbxWorld;
        GatewayPbxTest::sPbxWorld = nullptr;
    }
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new PbxReceptionistEnvironment(VT_GATEWAY_REDIS_DB, "gateway_pbx_receptionist"));

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GatewayPbxReceptionist : public GatewayPbxTest {};

TEST_F(GatewayPbxReceptionist, aReceptionistAnswersAndFollowsKeysAndAUrlAction)
{
    ASSERT_NE(gReceptionist, nullptr);
    const std::string domain = "vrcalls.vantrel.test";
    const fs::path folder = pbxWorld().scratch() / "vrcalls";
    fs::create_directories(folder);
    const auto token = tenantWithDomain("vrcalls", domain,
                                        R"("capability":{"max_extensions":10,"max_concurrent_calls":10,)"
                                        R"("max_ring_groups":5,"max_virtual_receptionists":5,"max_call_queues":5,)"
                                        R"("max_conference_rooms":5})");
    ASSERT_FALSE(token.empty());
    ASSERT_NO_FATAL_FAILURE(createExtension(token, "100"));
    ASSERT_NO_FATAL_FAILURE(createExtension(token, "101"));
    const std::uint16_t phonePort = test::freeTcpAndUdpPort();
    std::string output;
    ASSERT_EQ(registerAt(domain, "101", "200", &output, "sip:101@127.0.0.1:" + std::to_string(phonePort)), 0)
        << output;

    // The tenant's URL-action endpoint: a real HTTP server that says "hang up".
    const std::uint16_t httpPort = test::freeTcpPort();
    const fs::path requests = folder / "requests.log";
    test::ChildProcess endpoint({"/usr/bin/python3", std::string(VT_SOURCE_DIR) + "/receptionist/tests/data/url_endpoint.py",
                                 std::to_string(httpPort), requests.string(), R"({"status_code":"200","action":"hangup"})"},
                                (folder / "endpoint.out").string());
    ASSERT_TRUE(endpoint.started());

    const auto made = post("/api/virtual_receptionist/create",
                           withToken(token, R"("virtual_receptionist_number":"8000","name":"Front",)"
                                            R"("key2":["CONNECT_TO_ANOTHER_EXTENSION","101"])"));
    ASSERT_EQ(made.status, 200) << made.body;
    const auto action = R"("virtual_receptionist_number":"8000","id":"a1","name":"Lookup","type":"DTMF",)"
                        R"("requesturl":"http://127.0.0.1:)" +
                        std::to_string(httpPort) + R"(/next","method":"get","dtmflist":"3","status":true)";
    HttpReply urlAction;
    ASSERT_TRUE(eventually([&] {
        urlAction = post("/api/virtual_receptionist/urlaction/create", withToken(token, action));
        return urlAction.status == 200;
    }, 60s)) << urlAction.status << " " << urlAction.body << "\n" << gReceptionist->console();
    ASSERT_TRUE(eventually([] { return gReceptionist->console().find("Register succeed!!!") != std::string::npos; },
                           60s))
        << gReceptionist->console();

    const auto call = [&](const std::string& scenarioName, const std::string& key, std::string* screen) {
        return sipp("caller" + key,
                    {"127.0.0.1:" + std::to_string(sSipPort), "-sf", scenario("gateway/" + scenarioName), "-s", "8000",
                     "-key", "domain", domain, "-key", "hops", "70", "-key", "caller", "100", "-key", "key", key,
                     "-au", "100", "-ap", passwordOf("100"), "-auth_uri", "8000@" + domain},
                    screen);
    };

    // Key 2: the receptionist calls 101, whose phone rings until the caller leaves.
    {
        RingMember phone(folder, "101", {scenario("pbx/member_ring_uas.xml")}, phonePort);
        EXPECT_EQ(call("vr_caller_keys_waits.xml", "2", &output), 0) << output << gReceptionist->console();
        EXPECT_EQ(phone.finish(), "") << gReceptionist->console();
        const auto invites = phone.invites();
        ASSERT_EQ(invites.size(), 1U);
        EXPECT_NE(invites[0].find("INVITE sip:101@"), std::string::npos) << invites[0];
    }

    // Key 3: the URL action asks the endpoint with the call's data and hangs up as told.
    EXPECT_EQ(call("vr_caller_keys_hung_up.xml", "3", &output), 0) << output << gReceptionist->console();
    const std::string asked = readText(requests);
    EXPECT_NE(asked.find("GET /next?from=100&to=8000&input=3&from_name="), std::string::npos) << asked;
    EXPECT_NE(asked.find("&account_name=Front "), std::string::npos) << asked;
}

} // namespace
} // namespace Vantrel::e2e
