// The gateway driving the real conference server: the built-in server shows online by
// its keep-alive, a room made over REST reaches the server's configuration file, and
// the room's participant list is the server's own answer.

#include "tests/gateway/CallFeatureTest.hpp"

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

/// VantConfServer in a folder of its own beside the world, with the run's service
/// identity and a configuration without a PBX (so no room registers anywhere).
class ConferenceProgram {
public:
    explicit ConferenceProgram(GatewayWorld& world) : mFolder("gateway-cf")
    {
        fs::create_directories(bin());
        for (const char* file : {"server.crt", "server.key"}) {
            fs::copy_file(world.identity.folder.path() / file, bin() / file);
            ::chmod((bin() / file).c_str(), 0600);
        }
        mPort = test::freeTcpPort();
        std::ofstream(bin() / "system.ini") << "[CONF]\nRpcPort=" << mPort << "\n";
        std::ofstream(config()) << R"({"sipServer":"","sipPort":0,"myselfport":)" << mPort
                                << R"(,"sipTransport":"udp","pbxConnectStr":"pbx","domains":{},"confRooms":{}})";
        mProcess = std::make_unique<test::ServiceProgramProcess>(bin(), VT_CONFERENCE_PROGRAM, "VantConfServer");
    }
    ~ConferenceProgram()
    {
        if (mProcess->running()) {
            EXPECT_EQ(mProcess->stop(), 0) << mProcess->consoleOutput();
        }
    }

    [[nodiscard]] bool start(std::string& why)
    {
        if (!mProcess->start() || !mProcess->waitListening(mPort, 30s)) {
            why = "the conference server did not come up:\n" + mProcess->consoleOutput();
            return false;
        }
        return true;
    }
    [[nodiscard]] std::uint16_t port() const { return mPort; }
    [[nodiscard]] fs::path bin() const { return mFolder.path() / "bin"; }
    [[nodiscard]] fs::path config() const { return bin() / "VantConferenceServerConfig.json"; }

private:
    rpc::testkit::TempFolder mFolder;
    std::uint16_t mPort = 0;
    std::unique_ptr<test::ServiceProgramProcess> mProcess;
};

ConferenceProgram* gConference = nullptr;

/// Starts the conference server before the gateway and makes it the built-in server.
class ConferenceEnvironment final : public GatewayWorldEnvironment {
public:
    using GatewayWorldEnvironment::GatewayWorldEnvironment;

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override
    {
        gConference = new ConferenceProgram(world);
        if (!gConference->start(why))
            return false;
        return world.useBuiltInConference(gConference->port(), why);
    }
    void afterGateway() override
    {
        delete gConference;
        gConference = nullptr;
    }
};

[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ConferenceEnvironment(VT_GATEWAY_REDIS_DB, "gateway_conference"));

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RealConference : public CallFeatureTest {
protected:
    /// The listed "status" of a conference server, or empty when it is not listed.
    static std::string serverStatus(const std::string& admin, const std::string& name)
    {
        const auto reply = get("/api/conference_server/list?access_token=" + admin + "&pagination=1");
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        if (reply.status != 200 || !doc.IsObject() || !doc.HasMember("servers"))
            return {};
        for (const auto& s : doc["servers"].GetArray()) {
            if (s["name"].GetString() == name)
                return s["status"].GetString();
        }
        return {};
    }
};

TEST_F(RealConference, serverOnlineRoomReachesItAndItAnswersTheParticipantList)
{
    const auto admin = adminToken();
    ASSERT_TRUE(eventually([&] { return serverStatus(admin, "BUILT_IN_SERVER") == "ONLINE"; }, 40s));

    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_FALSE(token.empty());
    const auto created = post("/api/conference_room/create",
                              withToken(token, R"("room_number":"7801","mode":"audio","max_participants":10,)"
                                               R"("room_pin":"2468")"));
    ASSERT_EQ(created.status, 200) << created.body;
    // The room is kept by the server even though it has no PBX to register with.
    ASSERT_TRUE(eventually([&] {
        const auto text = readAll(gConference->config());
        return text.find(R"("conferenceRoom":"7801")") != std::string::npos &&
               text.find("\"" + tenant + "\":[") != std::string::npos;
    })) << readAll(gConference->config());
    EXPECT_NE(readAll(gConference->config()).find(R"("roomPin":"2468")"), std::string::npos);

    // Not online, so the server itself says the room is not one of its live rooms.
    const auto list =
        get("/api/conference_room/participants/list?access_token=" + token + "&room_number=7801");
    EXPECT_NE(list.status, 200);
    EXPECT_NE(list.body.find("5044001"), std::string::npos) << list.body;
}

} // namespace
} // namespace Vantrel::e2e
