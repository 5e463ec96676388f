// The gateway driving the real voicemail server: a greeting fetched from nginx lands in
// the extension's mailbox byte for byte, its removal over REST removes the file, and the
// extension's removal removes its mailbox.

#include "tests/gateway/GreetingTest.hpp"

#include "tests/gateway/VoicemailProgram.hpp"

#include <filesystem>
#include <fstream>
#include <memory>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
