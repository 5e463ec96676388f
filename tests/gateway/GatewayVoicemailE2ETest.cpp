// The gateway driving the real voicemail server: a greeting fetched from nginx lands in
// the extension's mailbox byte for byte, its removal over REST removes the file, and the
// extension's removal removes its mailbox.

#include "tests/gateway/GreetingTest.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// VantVMServer in a folder of its own beside the world: the run's service identity (the
/// gateway trusts it over TLS), the world's database and Redis index.
class VoicemailProgram {
public:
    explicit VoicemailProgram(GatewayWorld& world) : mFolder("gateway-vm")
    {
        const fs::path bin = mFolder.path() / "bin";
        fs::create_directories(bin);
        for (const char* file : {"server.crt", "server.key"}) {
            fs::copy_file(world.identity.folder.path() / file, bin / file);
            ::chmod((bin / file).c_str(), 0600);
        }
        mPort = test::freeTcpPort();
        const auto& db = world.dbSettings();
        const auto& redis = world.redis();
        std::ostringstream ini;
        ini << "[PBX]\nDbHost=" << db.hostAddress << "\nDbPort=" << db.port << "\nDbPass=" << db.password
            << "\nDbName=" << db.database << "\nRedisPort=" << redis.port << "\nRedisDb=" << world.redisDb()
            << "\nRedisPassword=" << redis.password << "\n[VOICEMAIL]\nRpcPort=" << mPort
            << "\n[DEVELOPMENT]\nENABLE_DUMP=false\nAUTO_UPLOAD=false\n";
        std::ofstream(bin / "system.ini") << ini.str();
        mProcess = std::make_unique<test::ServiceProgramProcess>(bin, VT_VOICEMAIL_PROGRAM, "VantVMServer");
    }
    ~VoicemailProgram()
    {
        if (mProcess->running()) {
            EXPECT_EQ(mProcess->stop(), 0) << mProcess->consoleOutput();
        }
    }

    [[nodiscard]] bool start(std::string& why)
    {
        if (!mProcess->start() || !mProcess->waitListening(mPort, 30s)) {
            why = "the voicemail server did not come up:\n" + mProcess->consoleOutput();
            return false;
        }
        return true;
    }
    [[nodiscard]] std::uint16_t port() const { return mPort; }
    /// "../data/voicemail/" as the program sees it.
    [[nodiscard]] fs::path store() const { return mFolder.path() / "data" / "voicemail"; }

private:
    rpc::testkit::TempFolder mFolder;
    std::uint16_t mPort = 0;
    std::unique_ptr<test::ServiceProgramProcess> mProcess;
};

VoicemailProgram* gVoicemail = nullptr;

/// Starts the voicemail server before the gateway, which then reaches it instead of the
/// recorder, and stops it after the gateway.
class VoicemailEnvironment final : public GatewayWorldEnvironment {
public:
    using GatewayWorldEnvironment::GatewayWorldEnvironment;

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override
    {
        gVoicemail = new VoicemailProgram(world);
        if (!gVoicemail->start(why))
            return false;
        world.useRealVoicemail(gVoicemail->port());
        return true;
    }
    void afterGateway() override
    {
        delete gVoicemail;
        gVoicemail = nullptr;
    }
};

[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new VoicemailEnvironment(VT_GATEWAY_REDIS_DB, "gateway_voicemail"));

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RealVoicemail : public GreetingTest {};

TEST_F(RealVoicemail, greetingLandsInTheMailboxAndLeavesWithItsExtension)
{
    const std::string token = tenantWithExtension("vmreal");
    waitVoicemailReached(token);
    const fs::path mailbox = gVoicemail->store() / "vmreal" / "100";
    const std::string content = serve("vmreal.wav", 45000);

    const auto created = createGreeting(token, "hello.wav", "/vmreal.wav");
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(readAll(mailbox / "greetings" / "hello.wav"), content);
    EXPECT_EQ(std::distance(fs::directory_iterator(mailbox / "greetings"), fs::directory_iterator()), 1)
        << "no part file is left beside the greeting";

    const auto destroyed = post("/api/extensions/greeting_file/destroy",
                                withToken(token, R"("extension_number":"100","filename":"hello.wav")"));
    ASSERT_EQ(destroyed.status, 200) << destroyed.body;
    EXPECT_TRUE(eventually([&] { return !fs::exists(mailbox / "greetings" / "hello.wav"); }));

    // A message and a second greeting in the mailbox go with the extension.
    ASSERT_EQ(createGreeting(token, "other.wav", "/vmreal.wav").status, 200);
    fs::create_directories(mailbox / "mails");
    std::ofstream(mailbox / "mails" / "0f8fad5b-d9cb-469f-a165-70867728950e.wav") << "message";
    const auto removed = post("/api/extensions/destroy", withToken(token, R"("extension_number":"100")"));
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_TRUE(eventually([&] { return !fs::exists(mailbox); }));
    EXPECT_TRUE(fs::is_directory(gVoicemail->store() / "vmreal")) << "the tenant's folder stays";
}

} // namespace
} // namespace Vantrel::e2e
