// The gateway driving the real music-on-hold server: the built-in server is listed
// online from its keep-alive, a tenant's music sent through the update route is fetched
// from nginx and stored as 8 kHz mono hold music, and the show route reads the list
// back from the server.

#include "tests/gateway/CallFeatureTest.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"
#include "media/file/WavFile.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// VantMOHServer in a folder of its own beside the world, with the run's service
/// identity (the gateway trusts it over TLS) and a configuration without tenants.
class MohProgram {
public:
    // Prepares the folder, files and port before the process object is made; the program itself is
    // launched by start().
    explicit MohProgram(GatewayWorld& world) : mFolder("gateway-moh")
    {
        const fs::path bin = mFolder.path() / "bin";
        fs::create_directories(bin);
        // The program runs from bin, so its "../data/moh/" lands here, beside bin.
        fs::create_directories(mFolder.path() / "data" / "moh");
        for (const char* file : {"server.crt", "server.key"}) {
            // copy_file throws when the source is missing or the target exists, so the world's
            // identity must be on disk before this object is made.
            fs::copy_file(world.identity.folder.path() / file, bin / file);
            ::chmod((bin / file).c_str(), 0600);
        }
        // One port number serves three users: the ini file below, the wait in start(), and the
        // gateway through port().
        mPort = test::freeTcpPort();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the program can read it.
        std::ofstream(bin / "system.ini") << "[PBX]\npbxipv4=\n[MOH]\nRpcPort=" << mPort << "\n";
        std::ofstream(bin / "VantMOHServerConfig.json")
            << R"({"sipServer":"","sipPort":0,"sipTransport":"udp","stunServer":"","stunPort":0,)"
               R"("pbxConnectStr":"","domains":{},"passwords":{},"mohs":{}})";
        mProcess = std::make_unique<test::ServiceProgramProcess>(bin, VT_MOH_PROGRAM, "VantMOHServer");
    }
    // Stops the server and checks for exit code 0, but only if it still runs; one that never came
    // up or has already exited is not reported here.
    ~MohProgram()
    {
        if (mProcess->running()) {
            EXPECT_EQ(mProcess->stop(), 0) << mProcess->consoleOutput();
        }
    }
    // Waits up to 30 seconds for the port; on failure, why carries the program's console output.
    [[nodiscard]] bool start(std::string& why)
    {
        if (!mProcess->start() || !mProcess->waitListening(mPort, 30s)) {
            why = "the music-on-hold server did not come up:\n" + mProcess->consoleOutput();
            return false;
        }
        return true;
    }
    [[nodiscard]] std::uint16_t port() const { return mPort; }
    /// "../data/moh/" as the program sees it.
    [[nodiscard]] fs::path music() const { return mFolder.path() / "data" / "moh"; }

private:
    // Declared before mProcess and so destroyed after it: the folder outlives the process object
    // that works in it.
    rpc::testkit::TempFolder mFolder;
    std::uint16_t mPort = 0;
    std::unique_ptr<test::ServiceProgramProcess> mProcess;
};

// Lets the test bodies reach the server that the environment owns; set in beforeGateway and null
// again after afterGateway.
MohProgram* gMoh = nullptr;

class MohEnvironment final : public GatewayWorldEnvironment {
public:
    using GatewayWorldEnvironment::GatewayWorldEnvironment;

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override
    {
        gMoh = new MohProgram(world);
        if (!gMoh->start(why))
            return false;
        // Reached only once the server listens, so the port handed over already accepts
        // connections.
        world.useRealMoh(gMoh->port());
        return true;
    }
    void afterGateway() override
    {
        delete gMoh;
        gMoh = nullptr;
    }
};

// The initializer registers the environment before main runs; GoogleTest takes ownership and
// deletes it.
[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new MohEnvironment(VT_GATEWAY_REDIS_DB, "gateway_moh"));

class RealMoh : public CallFeatureTest {
protected:
    static std::string status(const std::string& token) { return mohServerStatus(token); }
    /// Two seconds of a 16 kHz stereo tone served by nginx at "/<name>".
    static void serveTone(const std::string& name)
    {
        // Interleaved left and right: 32000 frames of two equal samples make 64000 values, and
        // 32000 / 16000 Hz gives the two seconds.
        std::vector<std::int16_t> samples;
        for (int i = 0; i < 32000; ++i) {
            // 0.07 radians a frame at 16 kHz is about 178 Hz, far below the 4 kHz limit of 8 kHz
            // audio, so the tone survives the conversion.
            const auto v = static_cast<std::int16_t>(7000 * std::sin(0.07 * i));
            samples.push_back(v);
            samples.push_back(v);
        }
        media::WavWriter writer;
        ASSERT_EQ(writer.open((world().webRoot() / name).string(), 16000, 2), media::WavResult::Ok);
        ASSERT_EQ(writer.write(samples.data(), samples.size()), media::WavResult::Ok);
        ASSERT_EQ(writer.close(), media::WavResult::Ok);
    }
};

TEST_F(RealMoh, musicSentThroughTheGatewayIsFetchedStoredAndShown)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_TRUE(eventually([&] { return status(token) == "ONLINE"; }, 60s)) << "the keep-alive Ping never passed";

    serveTone("tone.wav");
    const auto updated = post("/api/mohserver/update",
                              withToken(token, R"("ismohperday":2,"iscontrolbehaviour":true,"enabled":true,)"
                                               R"("mofmusicfiles":[{"key":1,"name":"tone.wav","path":"/tone.wav"}])"));
    ASSERT_EQ(updated.status, 200) << updated.body;

    // The server keeps music in a folder per tenant, named by what newTenant filled in.
    const fs::path stored = gMoh->music() / tenant / "tone.wav";
    ASSERT_TRUE(eventually([&] { return fs::exists(stored); }, 30s)) << "the server never fetched the music";
    media::WavReader reader;
    ASSERT_EQ(reader.open(stored.string()), media::WavResult::Ok);
    EXPECT_EQ(reader.sampleRate(), 8000);
    EXPECT_EQ(reader.channels(), 1);
    // Two seconds at 8000 Hz are 16000 frames; the tolerance of 200 frames is 25 ms.
    EXPECT_NEAR(static_cast<double>(reader.totalFrames()), 16000, 200);

    // Not an echo of the request: the key sent as the number 1 returns as the string "1", and the
    // path loses its leading slash.
    const std::string expected = R"({"ismohperday":2,"iscontrolbehaviour":true,"enabled":true,"mofmusicfiles":[)"
                                 R"({"key":"1","name":"tone.wav","path":"tone.wav"}]})";
    HttpReply shown;
    // The body must match to the byte, member order included; shown keeps the last reply for the
    // failure message.
    EXPECT_TRUE(eventually([&] {
        shown = get("/api/mohserver/show?access_token=" + token);
        return shown.status == 200 && shown.body == expected;
    })) << shown.status << " " << shown.body;
}

} // namespace
} // namespace Vantrel::e2e
