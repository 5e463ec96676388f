// The core over the linked SIP library against SIPp: SIPp as the PBX's registrar of the
// "moh" account and as the PBX putting a held party through to it. The held party's
// media is a UDP socket of the test, so the music that reaches it is decoded and its tone
// measured.
#include "moh/UserAgentSipLibrary.hpp"
#include "moh/tests/HeldAudio.hpp"
#include "moh/tests/MohWorld.hpp"

#include "VtTestPaths.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace Vantrel::moh::test {
namespace {

using namespace std::chrono_literals;

constexpr int kServerSipPort = 8834;   // the first local port of every "moh" account
constexpr double kTenantTone = 440.0;
constexpr double kDefaultTone = 1000.0;

std::string scenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/moh/tests/data/" + name;
}

MohConfig oneTenant(std::uint16_t registrar, bool ownMusic)
{
    MohConfig config;
    config.sipServer = "127.0.0.1";
    config.sipPort = registrar;
    config.sipTransport = "udp";
    config.domains = {{"t1", "one.example"}};
    config.passwords = {{"t1", "m0h-secret"}};
    if (ownMusic) {
        TenantMusic music;
        music.wavfiles = {{"a", "tone.wav"}};
        config.mohs = {{"t1", music}};
    }
    return config;
}

/// A call to the server's account from a SIPp "PBX" whose held party listens on `rtpPort`.
std::unique_ptr<sip::test::Sipp> pbxCall(const std::string& file, std::uint16_t rtpPort)
{
    return std::make_unique<sip::test::Sipp>(std::vector<std::string>{
        "-sf", scenario(file), "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(sip::test::freePort()),
        "-key", "rtp_port", std::to_string(rtpPort), "127.0.0.1:" + std::to_string(kServerSipPort)});
}

class MohOverSip : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        std::filesystem::create_directories(mWorld.music() / "t1");
        writeToneWav((mWorld.music() / "default.wav").string(), kDefaultTone);
        writeToneWav((mWorld.music() / "t1" / "tone.wav").string(), kTenantTone);
    }
    void TearDown() override
    {
        if (mCore)
            mCore->stop();
    }
    void startCore(const MohConfig& config)
    {
        mWorld.writeConfig(config);
        mCore = std::make_unique<MOHServerBase>(mWorld.paths(), makeUserAgentSipLibrary(),
                                                std::vector<rpc::PeerAddress>{});
        ASSERT_TRUE(mCore->start());
    }
    [[nodiscard]] std::int32_t accountOf(const std::string& tenant) const
    {
        const auto accounts = mCore->accounts();
        const auto it = accounts.find(tenant);
        return it == accounts.end() ? -1 : it->second;
    }
    [[nodiscard]] std::size_t callsOn(std::int32_t userId) const
    {
        const auto calls = mCore->accountCalls();
        const auto it = calls.find(userId);
        return it == calls.end() ? 0 : it->second.size();
    }

    MohWorld mWorld;
    std::unique_ptr<MOHServerBase> mCore;
};

struct HeldCallCase {
    const char* name;
    bool ownMusic;   // the tenant has a music list of its own
    double tone;     // what the held party hears
    const char* pbx; // how the PBX calls: with its offer in the INVITE, or the server's in the 200
};
std::ostream& operator<<(std::ostream& os, const HeldCallCase& c) { return os << c.name; }

class MohHeldCall : public MohOverSip, public ::testing::WithParamInterface<HeldCallCase> {};

TEST_P(MohHeldCall, isAnsweredAtOncePlayedItsMusicInALoopAndEndedByBye)
{
    const auto& c = GetParam();
    const std::uint16_t registrarPort = sip::test::freePort();
    sip::test::Sipp registrar({"-sf", scenario("registrar_moh.xml"), "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p",
                               std::to_string(registrarPort), "-key", "password", "m0h-secret"});
    startCore(oneTenant(registrarPort, c.ownMusic));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->online(); }, 30s)) << registrar.output();
    const std::int32_t account = accountOf("t1");
    ASSERT_GT(account, 0);

    Vantrel::test::Phone held;
    // The call lasts longer than the music file: what is heard past its end proves the loop.
    // It lasts 9 s for the 5 s heard, so music that starts or runs late still fits.
    auto pbx = pbxCall(c.pbx, held.port());
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return callsOn(account) == 1; }, 20s)) << pbx->output();
    const auto heard = receiveAudio(held, 8000 * 5);
    ASSERT_GE(heard.size(), 8000u * 5) << pbx->output();
    for (const std::size_t second : {1u, 4u}) {   // inside the file, and after it started again
        const auto tone = media::testing::analyzeTone(heard.data() + 8000 * second, 4000, 8000);
        EXPECT_NEAR(tone.frequency, c.tone, c.tone * 0.02) << "at second " << second;
        EXPECT_GT(tone.snrDb, 20.0) << "at second " << second;
    }

    EXPECT_EQ(pbx->wait(), 0) << pbx->output();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return callsOn(account) == 0; }, 20s));
    drain(held);
    EXPECT_FALSE(audioArrives(held, 1500ms)) << "the music went on after the BYE";

    mCore->stop();
    EXPECT_EQ(registrar.wait(), 0) << registrar.output();
}

INSTANTIATE_TEST_SUITE_P(Cases, MohHeldCall,
                         ::testing::Values(HeldCallCase{"tenantMusic", true, kTenantTone, "pbx_calls_moh_late_offer.xml"},
                                           HeldCallCase{"tenantMusicOfferedByThePbx", true, kTenantTone,
                                                        "pbx_calls_moh.xml"},
                                           HeldCallCase{"defaultMusicWithoutAListOfItsOwn", false, kDefaultTone,
                                                        "pbx_calls_moh_late_offer.xml"}),
                         [](const auto& info) { return info.param.name; });

// The library ends an answered call whose answer (in the ACK) it cannot use, and reports
// a failure, not a close: the account keeps no call that is gone.
TEST_F(MohOverSip, anAnsweredCallThatFailsLeavesItsAccount)
{
    const std::uint16_t registrarPort = sip::test::freePort();
    sip::test::Sipp registrar({"-sf", scenario("registrar_moh.xml"), "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p",
                               std::to_string(registrarPort), "-key", "password", "m0h-secret"});
    startCore(oneTenant(registrarPort, true));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->online(); }, 30s)) << registrar.output();
    const std::int32_t account = accountOf("t1");
    ASSERT_GT(account, 0);

    Vantrel::test::Phone held;
    auto pbx = pbxCall("pbx_calls_moh_unusable_answer.xml", held.port());
    EXPECT_EQ(pbx->wait(), 0) << "answered, then ended by the server: " << pbx->output();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return callsOn(account) == 0; }, 20s))
        << "the failed call is still counted on its account";

    mCore->stop();
    EXPECT_EQ(registrar.wait(), 0) << registrar.output();
}

TEST_F(MohOverSip, aCallBeforeAnyRegistrationIsTurnedAwayBusy)
{
    // Nobody at the registrar's address: the account never registers.
    startCore(oneTenant(sip::test::freePort(), true));
    ASSERT_GT(accountOf("t1"), 0);
    Vantrel::test::Phone held;
    auto pbx = pbxCall("pbx_call_refused.xml", held.port());
    EXPECT_EQ(pbx->wait(), 0) << pbx->output();
    EXPECT_EQ(callsOn(accountOf("t1")), 0u);
    EXPECT_FALSE(audioArrives(held, 500ms));
}

} // namespace
} // namespace Vantrel::moh::test
