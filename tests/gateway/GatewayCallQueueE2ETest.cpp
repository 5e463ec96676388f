// The gateway driving the real call queue server: a queue created over REST reaches the
// server, which brings it online, and show and the waiting list are its answers.

#include "tests/gateway/CallFeatureTest.hpp"
#include "tests/gateway/ServerProgram.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// VantCQServer in a folder of its own beside the world, with the run's service identity
/// (the gateway trusts it over TLS) and a configuration that names a SIP server, so that
/// the queues it is given come online.
class CallQueueProgram {
public:
    explicit CallQueueProgram(GatewayWorld& world) : mFolder("gateway-cq")
    {
        const fs::path bin = mFolder.path() / "bin";
        fs::create_directories(bin);
        fs::create_directories(mFolder.path() / "data" / "callqueue");
        fs::create_directories(mFolder.path() / "data" / "log");
        for (const char* file : {"server.crt", "server.key"}) {
            fs::copy_file(world.identity.folder.path() / file, bin / file);
            ::chmod((bin / file).c_str(), 0600);
        }
        mPort = test::freeTcpPort();
        std::ofstream(bin / "system.ini") << "[PBX]\npbxipv4=\npbxipv6=\n[CALLQUEUE]\nRpcPort=" << mPort << "\n";
        std::ofstream(bin / "VantCallQueuesServerConfig.json")
            << R"({"sipServer":"127.0.0.1","sipPort":5060,"sipTransport":"udp","stunServer":"","stunPort":0,)"
               R"("pbxConnectStr":"0.0.0.0:1","domains":{},"callQueues":{}})";
        mProcess = std::make_unique<test::ServiceProgramProcess>(bin, VT_CALLQUEUE_PROGRAM, "VantCQServer");
    }
    [[nodiscard]] std::string log() const { return joinedFiles(mFolder.path() / "data" / "log"); }
    [[nodiscard]] std::string console() const { return mProcess->consoleOutput(); }
    ~CallQueueProgram()
    {
        if (mProcess->running()) {
            EXPECT_EQ(mProcess->stop(), 0) << mProcess->consoleOutput();
        }
    }

    [[nodiscard]] bool start(std::string& why)
    {
        if (!mProcess->start() || !mProcess->waitListening(mPort, 30s)) {
            why = "the call queue server did not come up:\n" + mProcess->consoleOutput();
            return false;
        }
        return true;
    }
    [[nodiscard]] std::uint16_t port() const { return mPort; }
    [[nodiscard]] fs::path configFile() const { return mFolder.path() / "bin" / "VantCallQueuesServerConfig.json"; }
    /// Whether the settings it saved name `tenant` among the domains.
    [[nodiscard]] bool keepsDomainOf(const std::string& tenant) const
    {
        rapidjson::Document settings;
        settings.Parse(readAll(configFile()).c_str());
        return settings.IsObject() && settings.HasMember("domains") && settings["domains"].IsObject() &&
               settings["domains"].HasMember(tenant.c_str());
    }

private:
    rpc::testkit::TempFolder mFolder;
    std::uint16_t mPort = 0;
    std::unique_ptr<test::ServiceProgramProcess> mProcess;
};

CallQueueProgram* gCallQueue = nullptr;

/// Starts the call queue server before the gateway, which then reaches it instead of the
/// recorder, and stops it after the gateway.
class CallQueueEnvironment final : public GatewayWorldEnvironment {
public:
    using GatewayWorldEnvironment::GatewayWorldEnvironment;

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override
    {
        // The PBX address and a transport, which the gateway's synchronisation hands on:
        // without them the server takes no queue online.
        PbxSettings settings;
        if (world.dao().getSystemSettings(settings) != DaoResult::Ok) {
            why = "the system settings cannot be read";
            return false;
        }
        settings.system.pbx_ipv4 = "127.0.0.1";
        settings.update_system = true;
        TransportInfo udp;
        udp.protocol = "UDP";
        udp.port = 5060;
        udp.status = true;
        std::vector<TransportKey> transports;
        if (world.dao().updateSystemSettings(settings) != DaoResult::Ok ||
            world.dao().listAllTransports(transports) != DaoResult::Ok ||
            (transports.empty() && world.dao().createTransport(udp) != DaoResult::Ok)) {
            why = "the PBX address or its transport cannot be stored";
            return false;
        }
        gCallQueue = new CallQueueProgram(world);
        if (!gCallQueue->start(why))
            return false;
        world.useRealCallQueue(gCallQueue->port());
        return true;
    }
    bool gatewayStarted(GatewayWorld&, std::string& why) override
    {
        // The gateway's first state push, made once it reaches the server, makes the server
        // take every queue offline and online again: a test begun before it had its queue
        // torn down under its reads. The push has landed once the server keeps the
        // administrator's domain, which only the push gives it.
        if (!eventually([] { return gCallQueue->keepsDomainOf("admin"); }, 60s)) {
            why = "the gateway never pushed its state to the call queue server:\n" +
                  lastLines(GatewayTest::world().gateway().consoleOutput(), 60) + "\n--- its settings:\n" +
                  readAll(gCallQueue->configFile());
            return false;
        }
        return true;
    }
    void afterGateway() override
    {
        delete gCallQueue;
        gCallQueue = nullptr;
    }
};

[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new CallQueueEnvironment(VT_GATEWAY_REDIS_DB, "gateway_callqueue"));

class RealCallQueue : public CallFeatureTest {
protected:
    /// What tells why `reply` is not the answer expected: its status and body, and the
    /// latest lines the gateway and the call queue server logged (each flushes its log
    /// every two seconds: the last moments may be missing).
    static std::string cause(const HttpReply& reply)
    {
        constexpr std::size_t kLines = 60;
        return std::to_string(reply.status) + " " + reply.body + "\n--- the gateway's log (last lines):\n" +
               lastLines(world().gateway().consoleOutput(), kLines) + "\n--- the call queue server's log (last lines):\n" +
               lastLines(gCallQueue->log(), kLines) + "\n--- its console (last lines):\n" +
               lastLines(gCallQueue->console(), kLines) + "\n--- its settings:\n" + readAll(gCallQueue->configFile());
    }
};

TEST_F(RealCallQueue, createdQueueIsShownAndListedByTheServer)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    const auto created = post("/api/call_queues/create",
                              withToken(token, R"("queue_number":"800","name":"Desk","polling_strategy":"CYCLIC_HUNT",)"
                                               R"("ring_time":30,"enable_skip_busy_member":true,"members":["100"],)"
                                               R"("max_callers":5,"max_wait_time":60,"music_on_hold":"calm.wav",)"
                                               R"("music_on_hold_path":"/calm.wav")"));
    ASSERT_EQ(created.status, 200) << cause(created);

    const auto show = [&] { return get("/api/call_queues/show?access_token=" + token + "&queue_number=800"); };
    HttpReply shown;
    ASSERT_TRUE(eventually([&] {
        shown = show();
        return shown.status == 200;
    }, 60s)) << "the server never answered the queue: " << cause(shown);
    EXPECT_NE(shown.body.find(R"("name":"Desk","queue_number":"800","ring_time":30,"polling_strategy":"CYCLIC_HUNT")"),
              std::string::npos)
        << shown.body;
    EXPECT_NE(shown.body.find(R"("members":["100"])"), std::string::npos) << shown.body;
    EXPECT_EQ(shown.body.find("password"), std::string::npos) << "the server never shows the account's password";

    const auto config = readAll(gCallQueue->configFile());
    EXPECT_NE(config.find("\"" + tenant + "\":[{\"extensionNumber\":\"800\""), std::string::npos) << config;

    const auto waiting = get("/api/call_queues/wait/list?access_token=" + token + "&queue_number=800");
    EXPECT_EQ(waiting.status, 200) << cause(waiting);
    EXPECT_EQ(waiting.body, R"({"count":0,"wait_members":[]})");

    // A queue the server does not have: its refusal, relayed.
    const auto unknown = get("/api/call_queues/wait/list?access_token=" + token + "&queue_number=801");
    EXPECT_EQ(unknown.status, 200) << cause(unknown);
}

} // namespace
} // namespace Vantrel::e2e
