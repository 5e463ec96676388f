// Voicemail through the real PBX: the gateway, the real PBX and relay and the real
// voicemail server, whose account for the tenant's voicemail number registers at the PBX
// once the gateway has told it the tenant and the PBX's address. A SIPp phone calls an
// extension that is away; the PBX hands the call to the voicemail number naming the
// extension's mailbox, the server greets the caller and records it, and the message is
// the caller's tone in the mailbox, listed as the extension's new message, which the
// extension's phone learns when it subscribes to its message summary.

#include "tests/gateway/GatewayPbxWorld.hpp"
#include "tests/gateway/VoicemailProgram.hpp"

#include "common/util/testing/FreePort.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/ToneAnalysis.hpp"
#include "media/tests/UlawTone.hpp"

#include <filesystem>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kToneHz = 1000.0;

VoicemailProgram* gVoicemail = nullptr;

// The voicemail server with its sentence library, for calls.
[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GatewayPbxServerEnvironment<VoicemailProgram>(
        VT_GATEWAY_REDIS_DB, "gateway_pbx_voicemail", gVoicemail,
        [](GatewayWorld& world) {
            auto server = std::make_unique<VoicemailProgram>(world, "gateway-pbx-vm");
            server->addPrompts(VT_PROMPT_FOLDER);
            return server;
        },
        &GatewayWorld::useRealVoicemail));

class GatewayPbxVoicemail : public GatewayPbxTest {
protected:
    static std::vector<MailRecord> mails(const std::string& tenant, const std::string& mailbox)
    {
        std::vector<MailRecord> out;
        EXPECT_EQ(world().dao().listMail(tenant, mailbox, out), DaoResult::Ok);
        return out;
    }
};

TEST_F(GatewayPbxVoicemail, aCallerLeavesAMessageForAnExtensionThatIsAway)
{
    ASSERT_NE(gVoicemail, nullptr);
    const std::string name = "vmaway";
    const std::string domain = name + ".vantrel.test";
    const auto token = tenantWithDomain(name, domain);
    ASSERT_FALSE(token.empty());
    ASSERT_NO_FATAL_FAILURE(createExtension(token, "101"));
    // 102 has no phone registered: its offline rule, voicemail, applies.
    ASSERT_NO_FATAL_FAILURE(createExtension(
        token, "102", R"("voice_mail":{"enable_voicemail":true,"voicemail_pin":"1234"})"));
    ASSERT_TRUE(eventually([&] { return boundAt("999", domain); }, 60s))
        << "the voicemail number did not register:\n"
        << gVoicemail->log() << gVoicemail->console();

    const fs::path folder = pbxWorld().scratch() / name;
    fs::create_directories(folder);
    const fs::path tone = folder / "tone.ulaw";
    media::testing::writeUlawTone(tone, kToneHz);
    const auto talkMs = 15000;
    Sipp caller(folder, "caller-101",
                {"127.0.0.1:" + std::to_string(sSipPort), "-sf",
                 scenario("gateway/vm_caller_uac.xml",
                          {{"@AUDIO@", tone.string()}, {"@TALK@", std::to_string(talkMs)}}),
                 "-s", "102", "-key", "domain", domain, "-key", "caller", "101", "-au", "101", "-ap",
                 passwordOf("101"), "-auth_uri", "102@" + domain, "-i", "127.0.0.1", "-p",
                 std::to_string(test::freeTcpAndUdpPort()), "-mp", std::to_string(test::freeUdpPortBlock(4)), "-m",
                 "1"});
    ASSERT_EQ(caller.wait(60s), 0) << caller.screen() << caller.log() << "\nthe server's log:\n"
                                   << gVoicemail->log();

    // One new message from 101 in 102's mailbox ...
    std::vector<MailRecord> listed;
    ASSERT_TRUE(eventually(
        [&] {
            listed = mails(name, "102");
            return listed.size() == 1;
        },
        15s))
        << listed.size() << " messages\nthe server's log:\n"
        << gVoicemail->log();
    const auto& mail = listed.front();
    EXPECT_EQ(mail.receiver, "102");
    EXPECT_EQ(mail.sender, "101");
    EXPECT_EQ(mail.status, 1);
    EXPECT_EQ(mail.senderDomain, domain);

    // ... whose recording is the caller's tone, carried by the relay.
    const fs::path file = gVoicemail->store() / name / "102" / "mails" / (mail.uniqueId + ".wav");
    media::WavReader reader;
    ASSERT_EQ(reader.open(file.string()), media::WavResult::Ok) << file;
    std::vector<std::int16_t> pcm(reader.totalFrames());
    pcm.resize(reader.read(pcm.data(), pcm.size()));
    const auto rate = static_cast<std::size_t>(reader.sampleRate());
    ASSERT_GT(pcm.size(), 2 * rate) << "the message holds less than two seconds";
    const std::size_t margin = rate / 5;
    const auto heard = media::testing::analyzeTone(pcm.data() + margin, pcm.size() - 2 * margin, reader.sampleRate());
    EXPECT_NEAR(heard.frequency, kToneHz, 20);
    EXPECT_GT(heard.snrDb, 10);
    EXPECT_TRUE(mails(name, "101").empty()) << "the caller's own mailbox is untouched";

    // 102's phone subscribes to its message summary: one new voice message waits.
    Sipp watcher(folder, "mwi-102",
                 {"127.0.0.1:" + std::to_string(sSipPort), "-sf", scenario("gateway/mwi_watcher.xml"), "-key",
                  "domain", domain, "-key", "caller", "102", "-au", "102", "-ap", passwordOf("102"),
                  "-auth_uri", "102@" + domain, "-i", "127.0.0.1", "-p", std::to_string(test::freeTcpAndUdpPort()),
                  "-m", "1"});
    ASSERT_EQ(watcher.wait(30s), 0) << watcher.screen() << watcher.log();
    const std::string watched = watcher.log();
    EXPECT_NE(watched.find("SUMMARY WAITING yes VOICE 1/0"), std::string::npos) << watched;
}

} // namespace
} // namespace Vantrel::e2e
