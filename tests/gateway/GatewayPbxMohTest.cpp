// Music on hold end to end: the gateway, the real PBX and relay and the real
// music-on-hold server. A tenant with music on hold on has its music fetched by the
// server and its "moh" account registered at the PBX; SIPp phone 101 calls SIPp phone
// 102, 102 holds the call, and 101 hears the tenant's music (a 440 Hz tone, decoded from
// the RTP reaching 101's socket) through the relay until 102 resumes, which ends the
// music call.

#include "tests/gateway/GatewayPbxWorld.hpp"
#include "tests/gateway/ServerProgram.hpp"
#include "tests/pbx/RelayedMedia.hpp"

#include "common/util/testing/FreePort.hpp"
#include "moh/tests/HeldAudio.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kTenantTone = 440.0;
constexpr double kDefaultTone = 1000.0;

/// VantMOHServer beside the world, with a configuration without tenants (the gateway
/// brings them) and a default music of its own tone.
class MohServer : public ServerProgram {
public:
    explicit MohServer(GatewayWorld& world) : ServerProgram(world, "gateway-pbx-moh", VT_MOH_PROGRAM, "VantMOHServer")
    {
        writeSystemIni("[PBX]\npbxipv4=\n[MOH]\nRpcPort=" + std::to_string(port()) + "\n");
        std::ofstream(bin() / "VantMOHServerConfig.json")
            << R"({"sipServer":"","sipPort":0,"sipTransport":"udp","stunServer":"","stunPort":0,)"
               R"("pbxConnectStr":"","domains":{},"passwords":{},"mohs":{}})";
        fs::create_directories(music());
        moh::test::writeToneWav((music() / "default.wav").string(), kDefaultTone);
    }
    /// "../data/moh/" as the program sees it.
    [[nodiscard]] fs::path music() const { return folder() / "data" / "moh"; }
};

MohServer* gMoh = nullptr;

[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GatewayPbxServerEnvironment<MohServer>(
        VT_GATEWAY_REDIS_DB, "gateway_pbx_moh", gMoh,
        [](GatewayWorld& world) { return std::make_unique<MohServer>(world); }, &GatewayWorld::useRealMoh));

class GatewayPbxMoh : public GatewayPbxTest {
protected:
    [[nodiscard]] std::vector<std::string> notes() const
    {
        std::vector<std::string> lines;
        std::istringstream in(VantPBX::calltest::readFile(mNotes));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    /// The first note starting with `prefix`, once there is one.
    [[nodiscard]] std::string noteStarting(const std::string& prefix) const
    {
        std::string found;
        (void)eventually([&] {
            for (const auto& line : notes())
                if (line.rfind(prefix, 0) == 0) {
                    found = line;
                    return true;
                }
            return false;
        }, 30s);
        return found;
    }
    [[nodiscard]] bool noted(const std::string& line) const
    {
        const auto all = notes();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    fs::path mNotes = pbxWorld().scratch() / ("moh-notes-" + std::to_string(::getpid()) + ".txt");
};

TEST_F(GatewayPbxMoh, theHeldCallerHearsTheTenantsMusicUntilResumed)
{
    ASSERT_NE(gMoh, nullptr);
    const std::string name = "mohheld";
    const std::string domain = name + ".vantrel.test";
    const auto token = tenantWithDomain(name, domain);
    ASSERT_FALSE(token.empty());
    ASSERT_NO_FATAL_FAILURE(createExtension(token, "101"));
    ASSERT_NO_FATAL_FAILURE(createExtension(token, "102"));

    // The tenant's music: on, one file, fetched by the server from the web front end.
    moh::test::writeToneWav((world().webRoot() / "hold440.wav").string(), kTenantTone);
    const auto updated = post("/api/mohserver/update",
                              withToken(token, R"("ismohperday":2,"iscontrolbehaviour":false,"enabled":true,)"
                                               R"("mofmusicfiles":[{"key":1,"name":"hold440.wav","path":"/hold440.wav"}])"));
    ASSERT_EQ(updated.status, 200) << updated.body;
    ASSERT_TRUE(eventually([&] { return fs::exists(gMoh->music() / name / "hold440.wav"); }, 30s))
        << "the server never fetched the music\n" << gMoh->log();
    ASSERT_TRUE(eventually([&] { return boundAt("moh", domain); }, 60s))
        << "the PBX shows no moh account of " << domain << "\n" << gMoh->log() << pbxWorld().output();

    const std::uint16_t calleeSip = test::freeTcpAndUdpPort();
    std::string output;
    ASSERT_EQ(registerAt(domain, "102", "200", &output, "sip:102@127.0.0.1:" + std::to_string(calleeSip)), 0)
        << output;

    test::Phone caller;
    test::Phone callee;
    Sipp holder(pbxWorld().scratch(), "moh-callee",
                {"-sf", scenario("gateway/moh_holding_callee_uas.xml", {{"@HELD_MS@", "8000"}, {"@TALK_MS@", "2500"}}),
                 "-i", "127.0.0.1", "-p", std::to_string(calleeSip), "-m", "1", "-key", "rtpport",
                 std::to_string(callee.port()), "-key", "notes", mNotes.string(), "-key", "domain", domain});
    Sipp held(pbxWorld().scratch(), "moh-caller",
              {"127.0.0.1:" + std::to_string(sSipPort), "-sf", scenario("gateway/moh_held_caller_uac.xml"), "-i",
               "127.0.0.1", "-p", std::to_string(test::freeTcpAndUdpPort()), "-m", "1", "-s", "102", "-au", "101",
               "-ap", passwordOf("101"), "-auth_uri", "102@" + domain, "-key", "domain", domain, "-key", "rtpport",
               std::to_string(caller.port()), "-key", "notes", mNotes.string()});

    // 101 sends its own RTP from the answer on, as a phone does (the relay takes the
    // media of a party from where it comes); 102 sends nothing: what reaches 101 is the music.
    const std::string prefix = "CALLER ANSWERED ";
    const std::string answered = noteStarting(prefix);
    ASSERT_FALSE(answered.empty()) << VantPBX::calltest::readFile(mNotes) << held.screen();
    const auto relayPort = static_cast<std::uint16_t>(std::stoi(answered.substr(prefix.size())));
    VantPBX::calltest::RtpStream own(caller, relayPort, 0x31303121);
    const auto heard = moh::test::receiveAudio(caller, 8000 * 2, 40s);
    ASSERT_GE(heard.size(), 8000u * 2) << VantPBX::calltest::readFile(mNotes) << held.screen() << holder.screen()
                                       << gMoh->log();
    EXPECT_TRUE(noted("HOLD ANSWERED")) << VantPBX::calltest::readFile(mNotes);
    const auto tone = media::testing::analyzeTone(heard.data() + 4000, 8000, 8000);
    EXPECT_NEAR(tone.frequency, kTenantTone, kTenantTone * 0.02);
    EXPECT_GT(tone.snrDb, 15.0);

    // The resume ends the music: no more audio reaches 101, and the server's call is ended.
    ASSERT_TRUE(eventually([&] { return noted("RESUME ANSWERED"); }, 30s))
        << VantPBX::calltest::readFile(mNotes) << holder.screen();
    moh::test::drain(caller);
    EXPECT_FALSE(moh::test::audioArrives(caller, 1500ms)) << "the music went on after the resume";
    EXPECT_EQ(holder.wait(60s), 0) << holder.screen() << VantPBX::calltest::readFile(mNotes);
    EXPECT_EQ(held.wait(60s), 0) << held.screen() << VantPBX::calltest::readFile(mNotes);
    EXPECT_TRUE(eventually([&] { return gMoh->log().find("Call closed by remote on line") != std::string::npos; },
                           20s))
        << gMoh->log();
}

// The system tenant is made by the database's set-up, not by the tenant route: its
// music account must exist all the same, or the server's registration there is refused
// for as long as it runs.
TEST_F(GatewayPbxMoh, theSystemTenantsMusicAccountIsRegisteredToo)
{
    ASSERT_NE(gMoh, nullptr);
    EXPECT_TRUE(eventually([&] { return boundAt("moh", kSystemDomain); }, 60s))
        << "the PBX shows no moh account of the system tenant\n" << gMoh->log() << pbxWorld().output();
}

} // namespace
} // namespace Vantrel::e2e
