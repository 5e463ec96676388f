// Calls to a conference room through the gateway, the real PBX and the real conference
// server: a room made over REST registers at the PBX, two SIPp phones of the tenant dial
// it, key its PIN by SIP INFO and are joined; the REST participant list (the server's own
// answer) lists both, the REST participant update mutes one, and the other no longer
// hears the muted one's RTP. An invitation over REST makes the room call a third phone
// through the PBX, which joins and hears the room.

#include "tests/gateway/GatewayPbxWorld.hpp"
#include "tests/gateway/ServerProgram.hpp"

#include "VtTestPaths.hpp"
#include "common/util/testing/FreePort.hpp"
#include "conference/tests/RtpPeer.hpp"

#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using conference::test::RtpPeer;

ServerProgram* gConference = nullptr;

/// The real PBX and relay (as GatewayPbxEnvironment starts them), then the conference
/// server, made the built-in one, before the gateway; all stopped after it.
class ConferenceCallsEnvironment final : public GatewayWorldEnvironment {
public:
    using GatewayWorldEnvironment::GatewayWorldEnvironment;

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override
    {
        GatewayPbxTest::sPbxWorld = new GatewayPbxWorld(world);
        if (!GatewayPbxTest::sPbxWorld->start(why)) {
            return false;
        }
        gConference = new ServerProgram(world, "gateway-cfcalls", VT_CONFERENCE_PROGRAM, "VantConfServer");
        gConference->writeSystemIni("[CONF]\nRpcPort=" + std::to_string(gConference->port()) +
                                    "\n[PBX]\npbxipv4=127.0.0.1\n");
        std::ofstream(gConference->bin() / "VantConferenceServerConfig.json")
            << R"({"sipServer":"","sipPort":0,"myselfport":)" << gConference->port()
            << R"(,"sipTransport":"udp","pbxConnectStr":"pbx","domains":{},"confRooms":{}})";
        if (!gConference->start(why)) {
            delete gConference; // the world ends without afterGateway
            gConference = nullptr;
            return false;
        }
        return world.useBuiltInConference(gConference->port(), why);
    }
    void afterGateway() override
    {
        delete gConference;
        gConference = nullptr;
        delete GatewayPbxTest::sPbxWorld;
        GatewayPbxTest::sPbxWorld = nullptr;
    }
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new ConferenceCallsEnvironment(VT_GATEWAY_REDIS_DB, "gateway_conference_calls"));

class ConferenceCalls : public GatewayPbxTest {
protected:
    void TearDown() override
    {
        if (HasFailure() && gConference != nullptr) {
            std::cerr << "conference server:\n" << gConference->console() << "\n";
            std::cerr << gConference->log() << "\n";
            std::cerr << VantPBX::calltest::readFile(gConference->bin() / "VantConferenceServerConfig.json") << "\n";
        }
        GatewayPbxTest::TearDown();
    }

    /// Phone `number` of the tenant at `domain` dialling `room`, keying `keys`, its RTP at `rtp`.
    std::unique_ptr<Sipp> dial(const std::string& domain, const std::string& number, const std::string& room,
                               const std::string& keys, const RtpPeer& rtp)
    {
        std::vector<std::string> args{
            std::string("127.0.0.1:") + std::to_string(sSipPort),
            "-sf", std::string(VT_SOURCE_DIR) + "/conference/tests/data/caller_challenged.xml",
            "-s", room, "-m", "1", "-i", "127.0.0.1", "-p", std::to_string(test::freeTcpAndUdpPort()),
            "-au", number, "-ap", passwordOf(number), "-auth_uri", room + "@" + domain,
            "-key", "caller", number, "-key", "domain", domain, "-key", "rtp_port", std::to_string(rtp.port())};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            args.insert(args.end(), {"-key", "k" + std::to_string(i + 1), std::string(1, keys[i])});
        }
        return std::make_unique<Sipp>(pbxWorld().scratch(), "caller-" + number, args);
    }

    /// participant -> muted, as the REST list gives the server's answer; empty on a refusal.
    static std::map<std::string, bool> participants(const std::string& token, const std::string& room)
    {
        std::map<std::string, bool> out;
        const auto reply =
            get("/api/conference_room/participants/list?access_token=" + token + "&room_number=" + room);
        rapidjson::Document json;
        json.Parse(reply.body.c_str());
        if (reply.status != 200 || !json.IsObject() || !json.HasMember("participants") ||
            !json["participants"].IsArray()) {
            return out;
        }
        for (const auto& entry : json["participants"].GetArray()) {
            out[entry["participant"].GetString()] = entry["muted"].GetBool();
        }
        return out;
    }
};

TEST_F(ConferenceCalls, aRoomAnswersWhenDialledListsMutesAndCallsTheInvited)
{
    const std::string domain = "confcalls.vantrel.test";
    const auto token = tenantWithDomain("confcalls", domain);
    createExtension(token, "101");
    createExtension(token, "102");
    createExtension(token, "103");
    const auto created = post("/api/conference_room/create",
                              withToken(token, R"("room_number":"7801","mode":"audio","max_participants":10,)"
                                               R"("room_pin":"2468")"));
    ASSERT_EQ(created.status, 200) << created.body;

    // The room registers at the PBX: the server shows it online.
    const auto online = [&] {
        const auto reply = get("/api/conference_room/show?access_token=" + token + "&room_number=7801");
        return reply.body.find(R"("status":"online")") != std::string::npos;
    };
    ASSERT_TRUE(eventually(online, 90s))
        << get("/api/conference_room/show?access_token=" + token + "&room_number=7801").body;

    RtpPeer first;
    RtpPeer second;
    auto phone101 = dial(domain, "101", "7801", "2468#", first);
    auto phone102 = dial(domain, "102", "7801", "2468#", second);
    const std::map<std::string, bool> both{{"101@" + domain, false}, {"102@" + domain, false}};
    ASSERT_TRUE(eventually([&] { return participants(token, "7801") == both; }, 30s))
        << get("/api/conference_room/participants/list?access_token=" + token + "&room_number=7801").body << "\n"
        << phone101->screen();
    // Each phone sends its RTP to the port of its answer (the relay's), as a phone does.
    ASSERT_TRUE(eventually([&] {
        return conference::test::answerRtpPort(phone101->log()) != 0 &&
               conference::test::answerRtpPort(phone102->log()) != 0;
    }));
    first.sendTo(conference::test::answerRtpPort(phone101->log()));
    second.sendTo(conference::test::answerRtpPort(phone102->log()));

    first.speak(true);
    EXPECT_TRUE(conference::test::comesToHear(second, true)) << "102 hears 101 through the room";

    const auto muted = post("/api/conference_room/participants/update",
                            withToken(token, R"("room_number":"7801","op":"MUTE/UNMUTE","participant_extension":"101")"));
    ASSERT_EQ(muted.status, 200) << muted.body;
    const std::map<std::string, bool> oneMuted{{"101@" + domain, true}, {"102@" + domain, false}};
    EXPECT_TRUE(eventually([&] { return participants(token, "7801") == oneMuted; }, 20s))
        << get("/api/conference_room/participants/list?access_token=" + token + "&room_number=7801").body;
    EXPECT_TRUE(conference::test::comesToHear(second, false)) << "102 no longer hears the muted 101";

    // The room calls 103 when invited: its phone answers, is listed and hears 102.
    RtpPeer third;
    const auto invitedPort = test::freeTcpAndUdpPort();
    std::string output;
    ASSERT_EQ(registerAt(domain, "103", "200", &output, "sip:103@127.0.0.1:" + std::to_string(invitedPort)), 0)
        << output;
    Sipp phone103(pbxWorld().scratch(), "invited-103",
                  {"-sf", scenario("gateway/room_invited_uas.xml"), "-key", "rtp_port", std::to_string(third.port()),
                   "-i", "127.0.0.1", "-p", std::to_string(invitedPort), "-m", "1"});
    const auto invited = post("/api/conference_room/participants/update",
                              withToken(token, R"("room_number":"7801","op":"INVITE","participant_extension":"103")"));
    ASSERT_EQ(invited.status, 200) << invited.body;
    const std::map<std::string, bool> three{
        {"101@" + domain, true}, {"102@" + domain, false}, {"103@" + domain, false}};
    EXPECT_TRUE(eventually([&] { return participants(token, "7801") == three; }, 30s))
        << get("/api/conference_room/participants/list?access_token=" + token + "&room_number=7801").body << "\n"
        << phone103.screen() << phone103.log();
    const auto status = get("/api/conference_room/invite_status/show?access_token=" + token +
                            "&room_number=7801&participant_extension=103");
    EXPECT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(status.body, R"({"InviteStatus":"INCONFERENCE"})");
    std::uint16_t offered = 0;
    ASSERT_TRUE(eventually([&] {
        offered = conference::test::loggedRtpPort(phone103.log(), "OFFER RTP PORT ");
        return offered != 0;
    })) << phone103.screen();
    third.sendTo(offered);
    second.speak(true);
    EXPECT_TRUE(conference::test::comesToHear(third, true)) << "103 hears 102 through the room";

    // Removing the room ends the three calls with the server's BYE.
    const auto removed =
        post("/api/conference_room/destroy", withToken(token, R"("room_number":"7801")"));
    EXPECT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(phone101->wait(60s), 0) << phone101->screen();
    EXPECT_EQ(phone102->wait(60s), 0) << phone102->screen();
    EXPECT_EQ(phone103.wait(60s), 0) << phone103.screen();
}

} // namespace
} // namespace Vantrel::e2e
