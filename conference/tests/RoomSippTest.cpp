// A room of the core over the real user-agent library, against SIPp: a registrar the
// room registers with, and callers that dial the room, key the room PIN by SIP INFO and
// stay until the room ends their calls. The callers' RTP is the test's own (RtpPeer), so
// the test hears what the room's mix sends each of them.
#include "conference/VantrelMcu.hpp"
#include "conference/tests/ConferenceTestFiles.hpp"
#include "conference/tests/RtpPeer.hpp"

#include "VtTestPaths.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "media/file/WavFile.hpp"
#include "tests/pbx/Sipp.hpp"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace Vantrel::conference;
using namespace Vantrel::conference::test;
using VantPBX::calltest::Sipp;
namespace fs = std::filesystem;

constexpr const char* kTenant = "acme";
constexpr const char* kRoom = "300";

std::string scenario(const char* name)
{
    return std::string(VT_SOURCE_DIR) + "/conference/tests/data/" + name;
}

class RoomWithSipp : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access("/usr/bin/sipp", X_OK), 0) << "sip-tester is a test dependency";
        const auto ports = Vantrel::test::freeUdpPorts(2);
        ASSERT_EQ(ports.size(), 2u);
        mRegistrarPort = ports[0];
        mRoomPort = ports[1];
        startRegistrar(firstRegistrar());
        writeResources();
        // The room: PIN "1234", audio only, at most 8 lines.
        writeFile(mFolder.path() / "conf.json",
                  configFile({{kTenant, {roomObject(kRoom, kTenant, 1)}}}, 20, "127.0.0.1", mRegistrarPort));
        CoreOptions options;
        options.configFile = (mFolder.path() / "conf.json").string();
        options.iniPath = (mFolder.path() / "system.ini").string();
        options.resourceFolder = (mFolder.path() / "res/").string();
        options.logBase.clear();
        options.registerRetry = 2s;
        UserAgentPorts sip;
        sip.firstSipPort = mRoomPort;
        sip.lastSipPort = mRoomPort;
        sip.localIp = "127.0.0.1";
        mCore = std::make_unique<VantrelMcu>(options, makeUserAgentSipLibrary(sip));
        mCore->initSdk();
        ASSERT_EQ(mCore->roomsOnline(), 1);
        if (std::string(firstRegistrar()) == "registrar.xml") {
            ASSERT_TRUE(online()) << mRegistrar->screen();
        }
    }

    /// Files under the room's resource folder, written before the core reads them.
    virtual void writeResources() {}
    /// The registrar the room meets first.
    [[nodiscard]] virtual const char* firstRegistrar() const { return "registrar.xml"; }
    void startRegistrar(const char* name)
    {
        mRegistrar = std::make_unique<Sipp>(mFolder.path(), name,
                                            std::vector<std::string>{"-sf", scenario(name), "-m", "1", "-i",
                                                                     "127.0.0.1", "-p", std::to_string(mRegistrarPort)});
    }
    /// Whether the room comes to show itself online (registered, its mix made).
    bool online()
    {
        return Vantrel::test::waitFor([&] { return room().HasMember("status") && room()["status"] == "online"; }, 20s);
    }

    void TearDown() override
    {
        if (mCore) {
            mCore->stop(); // the room goes offline and hangs every call up
        }
        if (mRegistrar) {
            EXPECT_EQ(mRegistrar->wait(20s), 0) << mRegistrar->screen();
        }
        for (auto& [name, caller] : mCallers) {
            EXPECT_EQ(caller->wait(20s), 0) << name << " ends with the room's BYE\n" << caller->screen();
        }
    }

    /// A caller keying `keys` once answered (five DTMF keys, or six: the sixth three
    /// seconds after the others), its RTP at `rtp`; with `refused`, one that must be
    /// turned away (486).
    void dial(const std::string& name, const std::string& keys, const RtpPeer& rtp, bool refused = false)
    {
        const char* caller = refused ? "caller_refused.xml" : keys.size() > 5 ? "caller_keys_later.xml" : "caller.xml";
        std::vector<std::string> args{"-sf", scenario(caller), "-s", kRoom, "-m", "1", "-i", "127.0.0.1",
                                      "-p", std::to_string(Vantrel::test::freeUdpPorts(1).at(0)),
                                      "-key", "caller", name, "-key", "domain", std::string(kTenant) + ".example",
                                      "-key", "rtp_port", std::to_string(rtp.port())};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            args.insert(args.end(), {"-key", "k" + std::to_string(i + 1), std::string(1, keys.at(i))});
        }
        args.push_back("127.0.0.1:" + std::to_string(mRoomPort));
        mCallers[name] = std::make_unique<Sipp>(mFolder.path(), name, args);
    }

    rapidjson::Document room()
    {
        std::string text;
        rapidjson::Document json;
        if (mCore->describeRoom(kTenant, kRoom, text) == 0) {
            json.Parse(text.c_str());
        }
        if (!json.IsObject()) {
            json.SetObject();
        }
        return json;
    }

    /// participant URI -> muted, from the room's own list.
    std::map<std::string, bool> participants()
    {
        std::string text;
        std::map<std::string, bool> out;
        if (mCore->listParticipants(kTenant, kRoom, text) != 0) {
            return out;
        }
        rapidjson::Document json;
        json.Parse(text.c_str());
        if (!json.IsObject() || !json.HasMember("participants")) {
            return out;
        }
        for (const auto& entry : json["participants"].GetArray()) {
            out[entry["participant"].GetString()] = entry["muted"].GetBool();
        }
        return out;
    }

    /// The room's stored record after `change`, applied to the live room as an update is.
    void updateRoom(const std::function<void(MCURoom&)>& change)
    {
        std::lock_guard lock(mCore->roomsLock());
        std::int32_t id = 0;
        ASSERT_TRUE(mCore->config().findRoomId(kTenant, kRoom, id));
        auto& record = mCore->config().rooms[kTenant][id];
        change(record);
        mCore->updateRoom(kTenant, record);
    }

    int joined() { return room().HasMember("participants") ? room()["participants"].GetInt() : -1; }

    Vantrel::rpc::testkit::TempFolder mFolder{"confsipp"};
    std::uint16_t mRegistrarPort = 0;
    std::uint16_t mRoomPort = 0;
    std::unique_ptr<Sipp> mRegistrar;
    std::map<std::string, std::unique_ptr<Sipp>> mCallers;
    std::unique_ptr<VantrelMcu> mCore;
};

TEST_F(RoomWithSipp, callersWithThePinAreJoinedAndHearEachOtherButAMutedCallerIsHeardByNobody)
{
    RtpPeer alice;
    RtpPeer bob;
    RtpPeer carol;
    dial("alice", "1234#", alice);
    dial("bob", "1234#", bob);
    dial("carol", "1299#", carol); // a wrong PIN: answered, listed, never joined
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return participants().size() == 3 && joined() == 2; }, 20s))
        << "joined " << joined() << "\n" << mCallers["alice"]->screen();
    const std::map<std::string, bool> listed{
        {"alice@acme.example", false}, {"bob@acme.example", false}, {"carol@acme.example", false}};
    EXPECT_EQ(participants(), listed);

    // Alice speaks: bob hears her, she does not hear herself, carol (still at the PIN) hears nobody.
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return alice.knowsFarEnd(); }, 10s)) << "the room sends alice RTP";
    alice.speak(true);
    EXPECT_TRUE(comesToHear(bob, true)) << "the mix carries alice to bob";
    EXPECT_TRUE(comesToHear(alice, false)) << "alice's own voice is left out of her mix";
    EXPECT_TRUE(comesToHear(carol, false)) << "a caller at the PIN is not in the mix";

    // Muted, alice is heard by nobody; unmuted (the same operation again), she is heard again.
    mCore->updateParticipant(kTenant, kRoom, 1, "alice");
    EXPECT_TRUE(participants().at("alice@acme.example"));
    EXPECT_FALSE(participants().at("bob@acme.example"));
    EXPECT_TRUE(comesToHear(bob, false)) << "bob no longer hears the muted alice";
    mCore->updateParticipant(kTenant, kRoom, 1, "alice");
    EXPECT_FALSE(participants().at("alice@acme.example"));
    EXPECT_TRUE(comesToHear(bob, true)) << "unmuted, alice is heard again";

    // Removed, bob's call ends with the room's BYE and he leaves the list and the count.
    mCore->updateParticipant(kTenant, kRoom, 3, "bob");
    EXPECT_EQ(mCallers["bob"]->wait(20s), 0) << mCallers["bob"]->screen();
    mCallers.erase("bob");
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return participants().count("bob@acme.example") == 0 && joined() == 1; },
                                       10s));
}

TEST_F(RoomWithSipp, aCallerHearsNothingOfWhatWasSaidWhileHeKeyedThePin)
{
    RtpPeer alice;
    RtpPeer carol;
    dial("alice", "1234#", alice);
    dial("carol", "1234#", carol);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return joined() == 2; }, 20s)) << mCallers["alice"]->screen();
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return alice.knowsFarEnd(); }, 10s)) << "the room sends alice RTP";
    alice.speak(true);
    ASSERT_TRUE(comesToHear(carol, true)) << "alice is heard in the mix";

    // Bob connects while alice speaks, and keys "#" three seconds after the PIN's digits.
    RtpPeer bob;
    dial("bob", "1234*#", bob);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return participants().count("bob@acme.example") != 0; }, 20s))
        << mCallers["bob"]->screen();
    const auto mark = carol.heardCount();
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return carol.heardCount() >= mark + 2000; }, 5s))
        << "a quarter of a second of mixing with bob at the PIN";
    alice.speak(false);
    ASSERT_TRUE(comesToHear(carol, false, 2s)) << "alice's voice has left the mix";
    ASSERT_EQ(joined(), 2) << "bob keyed \"#\" before alice fell silent: nothing to tell";

    ASSERT_TRUE(Vantrel::test::waitFor([&] { return joined() == 3; }, 10s)) << mCallers["bob"]->screen();
    const auto joinedAt = bob.heardCount();
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return bob.heardCount() >= joinedAt + 4000; }, 5s));
    EXPECT_LT(bob.loudestSince(0), 500) << "bob heard alice from before he was in";
}

} // namespace

namespace {

TEST_F(RoomWithSipp, withoutARoomPinACallerJoinsTheMixAMomentAfterTheCallConnects)
{
    updateRoom([](MCURoom& record) { record.roomPin.clear(); });
    RtpPeer alice;
    dial("alice", "1234#", alice); // with no PIN the keys open nothing
    // The caller is listed once the room answered; the call connects with the ACK that
    // follows at once, and the join waits 300 ms from there (then the next task turn).
    std::optional<std::chrono::steady_clock::time_point> listed;
    std::optional<std::chrono::steady_clock::time_point> joinedAt;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!joinedAt && std::chrono::steady_clock::now() < deadline) {
        const auto now = std::chrono::steady_clock::now();
        if (!listed && participants().count("alice@acme.example") != 0) {
            listed = now;
        }
        if (listed && joined() == 1) {
            joinedAt = now;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(listed && joinedAt) << mCallers["alice"]->screen();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*joinedAt - *listed);
    EXPECT_GE(wait.count(), 290) << "the caller joined before its welcome had begun";
    EXPECT_LT(wait.count(), 2000);
}

TEST_F(RoomWithSipp, aLockedOrFullRoomTurnsNewCallersAwayWith486AndTakesThemAgainOnceOpen)
{
    RtpPeer alice;
    dial("alice", "1234#", alice);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return joined() == 1; }, 20s)) << mCallers["alice"]->screen();
    const struct {
        const char* why;
        std::function<void(MCURoom&)> close;
        std::function<void(MCURoom&)> open;
    } cases[] = {
        {"locked", [](MCURoom& r) { r.locked = true; }, [](MCURoom& r) { r.locked = false; }},
        {"at its line limit", [](MCURoom& r) { r.maxLines = 1; }, [](MCURoom& r) { r.maxLines = 8; }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        updateRoom(c.close);
        RtpPeer turnedAway;
        const std::string refused = "refused" + std::to_string(++round);
        dial(refused, "1234#", turnedAway, true);
        EXPECT_EQ(mCallers[refused]->wait(20s), 0) << mCallers[refused]->screen();
        mCallers.erase(refused);
        EXPECT_EQ(participants().size(), 1u);

        updateRoom(c.open);
        RtpPeer taken;
        const std::string admitted = "admitted" + std::to_string(round);
        dial(admitted, "1234#", taken);
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return joined() == 2; }, 20s)) << mCallers[admitted]->screen();
        mCore->updateParticipant(kTenant, kRoom, 3, admitted);
        EXPECT_EQ(mCallers[admitted]->wait(20s), 0) << mCallers[admitted]->screen();
        mCallers.erase(admitted);
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return joined() == 1; }, 10s));
    }
}

class RoomWithAMenuPrompt : public RoomWithSipp {
protected:
    /// A long "placed into the conference": 30 s of a 1000 Hz tone.
    void writeResources() override
    {
        const auto path = mFolder.path() / "res" / "ENGLISH" / "conf-placeintoconf.wav";
        fs::create_directories(path.parent_path());
        std::vector<std::int16_t> tone(8000 * 30);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 8000));
        }
        Vantrel::media::WavWriter writer;
        ASSERT_EQ(writer.open(path.string(), 8000, 1), Vantrel::media::WavResult::Ok);
        ASSERT_EQ(writer.write(tone.data(), tone.size()), Vantrel::media::WavResult::Ok);
        ASSERT_EQ(writer.close(), Vantrel::media::WavResult::Ok);
    }
};

TEST_F(RoomWithAMenuPrompt, aKeyPressedOverTheMenuPromptCutsItOff)
{
    RtpPeer alice;
    dial("alice", "1234#5", alice); // the sixth key, "5", means nothing right after joining
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return joined() == 1; }, 20s)) << mCallers["alice"]->screen();
    EXPECT_TRUE(comesToHear(alice, true, 3s)) << "the prompt plays once the caller is in";
    EXPECT_TRUE(comesToHear(alice, false, 10s)) << "the prompt goes on under the key";
}

} // namespace

namespace {

class RoomFirstRefused : public RoomWithSipp {
protected:
    [[nodiscard]] const char* firstRegistrar() const override { return "registrar_refuses.xml"; }
};

TEST_F(RoomFirstRefused, aRefusedRoomRegistersAgainAWhileLaterAndThenTakesCalls)
{
    EXPECT_EQ(mRegistrar->wait(20s), 0) << mRegistrar->screen();
    EXPECT_EQ(room()["status"], "offline") << "no mix without a registration";
    startRegistrar("registrar.xml");
    ASSERT_TRUE(online()) << mRegistrar->screen();
    RtpPeer alice;
    dial("alice", "1234#", alice);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return joined() == 1; }, 20s)) << mCallers["alice"]->screen();
}

} // namespace
