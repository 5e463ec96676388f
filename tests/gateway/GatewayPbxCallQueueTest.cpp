// The call queue server taking calls through the real PBX: a queue made over REST reaches
// the server, whose account for it registers at the PBX; SIPp phones of the tenant dial
// the queue's number, are answered and wait, and the gateway's wait list names them in
// the order they came. The queue rings its ring group meanwhile (a SIPp agent that rings
// and does not answer); when the group's ring time runs out nobody took the call, and the
// queue ends the waits. An agent who answers is handed the caller: the queue refers its call
// with the agent to the caller, replacing its call with the caller, and the PBX joins the two.

#include "tests/gateway/GatewayPbxWorld.hpp"
#include "tests/gateway/ServerProgram.hpp"
#include "tests/pbx/RingMembers.hpp"

#include "common/util/testing/FreePort.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using VantPBX::calltest::RingMember;
namespace fs = std::filesystem;

ServerProgram* gQueueServer = nullptr;

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The real PBX and relay as for every gateway-PBX binary, and VantCQServer before the
/// gateway, which then drives it. The server knows no SIP server yet: the gateway's push
/// of the first transport (made by the first test) tells it the PBX's address and port.
class PbxCallQueueEnvironment final : public GatewayWorldEnvironment {
public:
    using GatewayWorldEnvironment::GatewayWorldEnvironment;

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override
    {
        PbxSettings settings;
        if (world.dao().getSystemSettings(settings) == DaoResult::Ok) {
            settings.system.log_level = "DEBUG";
            settings.update_system = true;
            (void)world.dao().updateSystemSettings(settings);
        }
        GatewayPbxTest::sPbxWorld = new GatewayPbxWorld(world);
        if (!GatewayPbxTest::sPbxWorld->start(why))
            return false;
        gQueueServer = new ServerProgram(world, "gateway-pbx-cq", VT_CALLQUEUE_PROGRAM, "VantCQServer");
        fs::create_directories(gQueueServer->folder() / "data" / "callqueue");
        fs::create_directories(gQueueServer->folder() / "data" / "log");
        gQueueServer->writeSystemIni("[PBX]\npbxipv4=\npbxipv6=\n[CALLQUEUE]\nRpcPort=" +
                                     std::to_string(gQueueServer->port()) + "\n");
        std::ofstream(gQueueServer->bin() / "VantCallQueuesServerConfig.json")
            << R"({"sipServer":"","sipPort":0,"sipTransport":"udp","stunServer":"","stunPort":0,)"
               R"("pbxConnectStr":"0.0.0.0:1","domains":{},"callQueues":{}})";
        if (!gQueueServer->start(why))
            return false;
        world.useRealCallQueue(gQueueServer->port());
        return true;
    }
    void afterGateway() override
    {
        delete gQueueServer;
        gQueueServer = nullptr;
        delete GatewayPbxTest::sPbxWorld;
        GatewayPbxTest::sPbxWorld = nullptr;
    }
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new PbxCallQueueEnvironment(VT_GATEWAY_REDIS_DB, "gateway_pbx_callqueue"));

class GatewayPbxCallQueue : public GatewayPbxTest {
protected:
    [[nodiscard]] static std::string pbxLog()
    {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(pbxWorld().pbxBin().parent_path()))
            if (entry.path().string().find("vantpbx") != std::string::npos && entry.is_regular_file())
                all += readAll(entry.path());
        return all;
    }
    [[nodiscard]] std::string serverLog() const
    {
        std::string all;
        for (const auto& entry : fs::directory_iterator(gQueueServer->folder() / "data" / "log"))
            all += readAll(entry.path());
        return all + gQueueServer->console() + "\nits settings: " +
               readAll(gQueueServer->bin() / "VantCallQueuesServerConfig.json");
    }

    /// A tenant `name` (SIP domain `domain`) with extensions `numbers` and queue 800 ringing
    /// member 201, whose phone is bound at `agentPort`; once the PBX lists the queue online,
    /// the tenant's token (empty after a failure).
    std::string queueTenant(const std::string& name, const std::string& domain,
                            const std::vector<std::string>& numbers, std::uint16_t agentPort)
    {
        const auto token =
            tenantWithDomain(name, domain,
                             R"("capability":{"max_extensions":10,"max_concurrent_calls":10,"max_ring_groups":5,)"
                             R"("max_virtual_receptionists":5,"max_call_queues":5,"max_conference_rooms":5})");
        if (token.empty())
            return {};
        for (const auto& number : numbers) {
            createExtension(token, number);
            if (HasFatalFailure())
                return {};
        }
        std::string output;
        if (registerAt(domain, "201", "200", &output, "sip:201@127.0.0.1:" + std::to_string(agentPort)) != 0) {
            ADD_FAILURE() << output;
            return {};
        }
        const auto created =
            post("/api/call_queues/create",
                 withToken(token, R"("queue_number":"800","name":"Desk","polling_strategy":"RING_SIMULTANEOUSLY",)"
                                  R"("ring_time":15,"enable_skip_busy_member":false,"members":["201"],)"
                                  R"("no_answer_action":"END_CALL","max_callers":5,"max_wait_time":120,)"
                                  R"("music_on_hold":"calm.wav","music_on_hold_path":"/calm.wav")"));
        if (created.status != 200) {
            ADD_FAILURE() << created.status << " " << created.body;
            return {};
        }
        // The PBX lists the queue online once the server's account for it registered.
        HttpReply listed;
        if (!eventually(
                [&] {
                    listed = get("/api/call_queues/list?access_token=" + token + "&pagination=1");
                    return listed.status == 200 && listed.body.find(R"("status":"ONLINE")") != std::string::npos;
                },
                60s)) {
            ADD_FAILURE() << listed.status << " " << listed.body << "\nthe server's log:\n"
                          << serverLog() << pbxLog();
            return {};
        }
        return token;
    }
};

TEST_F(GatewayPbxCallQueue, aQueuesAccountRegistersAndAnswersCallersWaitAndAreListed)
{
    const std::string domain = "queueco.vantrel.test";
    const fs::path folder = pbxWorld().scratch() / "queueco";
    fs::create_directories(folder);
    const auto agentPort = test::freeTcpAndUdpPort();
    const auto token = queueTenant("queueco", domain, {"101", "102", "201"}, agentPort);
    ASSERT_FALSE(token.empty());

    // The agent rings and does not answer; the group's ring time ends the queue's call.
    RingMember agent(folder, "201", {scenario("pbx/member_ring_uas.xml")}, agentPort);

    const auto waitList = [&] { return get("/api/call_queues/wait/list?access_token=" + token + "&queue_number=800"); };
    const auto callerScenario = scenario("gateway/queue_caller_uac.xml");
    std::vector<std::unique_ptr<Sipp>> callers;
    std::vector<std::string> expected;
    for (const std::string number : {"101", "102"}) {
        callers.push_back(std::make_unique<Sipp>(
            folder, "caller-" + number,
            std::vector<std::string>{"127.0.0.1:" + std::to_string(sSipPort), "-sf", callerScenario, "-s", "800",
                                     "-key", "domain", domain, "-key", "caller", number, "-key", "rtp_port",
                                     std::to_string(test::freeUdpPortBlock(2)), "-au", number, "-ap",
                                     passwordOf(number), "-auth_uri", "800@" + domain, "-i", "127.0.0.1", "-p",
                                     std::to_string(test::freeTcpAndUdpPort()), "-m", "1"}));
        expected.push_back(R"({"display_name":"Caller )" + number + R"(","extension_id":")" + number + "@" + domain +
                           R"("})");
        std::string members;
        for (const auto& e : expected)
            members += (members.empty() ? "" : ",") + e;
        const std::string want = R"({"count":)" + std::to_string(expected.size()) + R"(,"wait_members":[)" + members + "]}";
        HttpReply waiting;
        EXPECT_TRUE(eventually(
            [&] {
                waiting = waitList();
                return waiting.status == 200 && waiting.body == want;
            },
            30s))
            << "want " << want << "\nhave " << waiting.status << " " << waiting.body << "\n"
            << callers.back()->screen() << callers.back()->log() << "\nthe server's log:\n" << serverLog();
    }

    // Nobody answered the group: its call ends, and with it the waits.
    for (auto& caller : callers)
        EXPECT_EQ(caller->wait(90s), 0) << caller->screen() << caller->log();
    EXPECT_EQ(agent.finish(), "");
    EXPECT_EQ(agent.invites().size(), 1U) << "one call of the queue's group at a time";
    const auto after = waitList();
    EXPECT_EQ(after.body, R"({"count":0,"wait_members":[]})");
}

TEST_F(GatewayPbxCallQueue, anAgentWhoAnswersIsHandedTheCallerThroughThePbx)
{
    const std::string domain = "queuehand.vantrel.test";
    const fs::path folder = pbxWorld().scratch() / "queuehand";
    fs::create_directories(folder);
    const auto agentPort = test::freeTcpAndUdpPort();
    const auto token = queueTenant("queuehand", domain, {"101", "201"}, agentPort);
    ASSERT_FALSE(token.empty());

    RingMember agent(folder, "201", {scenario("gateway/queue_agent_uas.xml")}, agentPort);
    const auto rtpPort = test::freeUdpPortBlock(4);
    Sipp caller(folder, "caller-101",
                {"127.0.0.1:" + std::to_string(sSipPort), "-sf", scenario("gateway/queue_caller_handed_uac.xml"),
                 "-s", "800", "-key", "domain", domain, "-key", "caller", "101", "-key", "rtp_port",
                 std::to_string(rtpPort), "-key", "rtp_port_2", std::to_string(rtpPort + 2), "-au", "101", "-ap",
                 passwordOf("101"), "-auth_uri", "800@" + domain, "-i", "127.0.0.1", "-p",
                 std::to_string(test::freeTcpAndUdpPort()), "-m", "1"});

    // The agent talks a second and hangs up; the PBX ends the caller's call with it.
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log() << "\nthe server's log:\n" << serverLog();
    EXPECT_EQ(agent.finish(), "");
    EXPECT_EQ(agent.invites().size(), 1U) << "one call, re-offered in its dialog";

    // The agent, the party of the call that carried the REFER, keeps the relay port it was
    // offered and is offered the caller's answer there; the caller is re-offered the
    // agent's media from the relay, sendrecv.
    const std::string log = caller.log();
    const std::string agentLog = agent.logs();
    std::smatch answer;
    std::smatch reoffer;
    std::smatch agentOffer;
    std::smatch agentReoffer;
    const std::regex reoffered("CALLER REOFFER ([0-9.]+) ([0-9]+) DIRECTION \\(([a-z]*)\\)");
    ASSERT_TRUE(std::regex_search(log, answer, std::regex("CALLER ANSWER ([0-9.]+) ([0-9]+) ")) &&
                std::regex_search(log, reoffer, reoffered))
        << log;
    ASSERT_TRUE(std::regex_search(agentLog, agentOffer, std::regex("AGENT OFFER ([0-9.]+) ([0-9]+) ")) &&
                std::regex_search(agentLog, agentReoffer, std::regex("AGENT REOFFER ([0-9.]+) ([0-9]+) ")))
        << agentLog;
    EXPECT_EQ(reoffer[1], answer[1]);
    EXPECT_EQ(reoffer[3], "sendrecv");
    EXPECT_EQ(agentReoffer[1], agentOffer[1]);
    EXPECT_EQ(agentReoffer[2], agentOffer[2]);
    EXPECT_NE(log.find("CALLER HUNG UP BY PBX"), std::string::npos) << log;
    EXPECT_TRUE(eventually(
        [&] {
            return get("/api/call_queues/wait/list?access_token=" + token + "&queue_number=800").body ==
                   R"({"count":0,"wait_members":[]})";
        },
        10s));
}

} // namespace
} // namespace Vantrel::e2e
