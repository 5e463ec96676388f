// One room over a library that takes every account: what the room itself does with its
// settings and the library's events.
#include "conference/VantrelConference.hpp"
#include "conference/tests/ConferenceTestFiles.hpp"

#include "common/util/testing/WaitFor.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "sipua/events/SipEventType.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace Vantrel::conference;
using namespace Vantrel::conference::test;
using Vantrel::SIP_INVITE_CONNECTED;
using Vantrel::SIP_INVITE_INCOMING;
using Vantrel::SIP_RECV_DTMF_TONE;
using Vantrel::SIP_REGISTER_FAILURE;
using Vantrel::SIP_REGISTER_SUCCESS;

using namespace std::chrono_literals;

Vantrel::HostEvent event(int type, std::int32_t sessionId = 0, const std::string& caller = "", int tone = -1)
{
    Vantrel::HostEvent e;
    e.type = type;
    e.sessionId = sessionId;
    e.caller = caller;
    e.dtmfTone = tone;
    return e;
}

/// A registered room without a room PIN, its menu prompts from `prompts`.
class LiveRoom : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mLibrary.initialize(), 0);
        VantrelConference::Owner owner;
        owner.prompts = &mPrompts;
        mRoom.setOwner(std::move(owner));
        mRoom.setConferenceId(7);
        mRoom.setUserAccount("300", "pw", "10.0.0.1", 5060);
        mRoom.setUserInfo("", "", "acme.example");
        mRoom.setRoomPin("");
        mRoom.setMaxLines(8);
        ASSERT_TRUE(mRoom.online(mLibrary));
        mRoom.onSipEvent(event(SIP_REGISTER_SUCCESS));
    }

    /// A caller connected and, once its join wait is over, in the mix: its channel.
    AudioChannel* join(std::int32_t id)
    {
        mRoom.onSipEvent(event(SIP_INVITE_INCOMING, id, "sip:10" + std::to_string(id) + "@acme.example"));
        mRoom.onSipEvent(event(SIP_INVITE_CONNECTED, id));
        mRoom.joinIfDue(std::chrono::steady_clock::now() + 1s);
        std::lock_guard lock(mSip->mutex);
        const auto found = mSip->streams.find(id);
        return found == mSip->streams.end() ? nullptr : found->second;
    }

    /// Whether `ear` comes to hear `level` (the mix runs on its own threads).
    static bool hears(AudioChannel& ear, std::int16_t level)
    {
        return Vantrel::test::waitFor(
            [&] {
                AudioFrame frame;
                return ear.outgoing.pop(frame) && !frame.samples.empty() && frame.samples.front() == level;
            },
            5s);
    }

    Vantrel::rpc::testkit::TempFolder mFolder{"confroom"};
    ConferencePromptStore mPrompts{mFolder.path().string() + "/"};
    std::shared_ptr<AcceptingSipLibrary::State> mSip = std::make_shared<AcceptingSipLibrary::State>();
    AcceptingSipLibrary mLibrary{mSip};
    VantrelConference mRoom; // goes offline before the library goes
};

TEST(Room, itsLineLimitIsOneToTwoHundredWhateverItIsGiven)
{
    const struct {
        std::uint32_t asked;
        std::uint32_t kept;
    } cases[] = {{0, 1}, {2, 2}, {200, 200}, {500, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        AcceptingSipLibrary library(std::make_shared<AcceptingSipLibrary::State>());
        ASSERT_EQ(library.initialize(), 0);
        VantrelConference room;
        room.setConferenceId(7);
        room.setUserAccount("300", "pw", "10.0.0.1", 5060);
        room.setUserInfo("", "", "acme.example");
        room.setMaxLines(c.asked);
        EXPECT_EQ(room.maxLines(), c.kept);
        ASSERT_TRUE(room.online(library));
        room.onSipEvent(event(SIP_REGISTER_SUCCESS));
        // Three callers dial; the room takes as many as its limit allows.
        for (std::int32_t id = 1; id <= 3; ++id) {
            room.onSipEvent(event(SIP_INVITE_INCOMING, id, "sip:10" + std::to_string(id) + "@acme.example"));
        }
        std::map<std::string, bool> listed;
        EXPECT_EQ(room.listParticipants(listed), static_cast<std::int32_t>(std::min<std::uint32_t>(c.kept, 3)));

        // A settings update is held to the same bounds.
        MCURoom record;
        record.maxLines = c.asked;
        room.setMaxLines(3);
        room.updateSettings(record);
        EXPECT_EQ(room.maxLines(), c.kept);
    }
}

TEST_F(LiveRoom, aKeyCutsOffTheMenuPromptTheMixPlays)
{
    // Five seconds of "placed into the conference", played to a caller once joined.
    ASSERT_TRUE(writePrompt(mFolder.path() / "ENGLISH" / "conf-placeintoconf.wav", 40000, 3000));
    mPrompts.load("ENGLISH");
    AudioChannel* caller = join(1);
    ASSERT_NE(caller, nullptr);
    ASSERT_TRUE(hears(*caller, 3000)) << "the prompt plays";

    mRoom.onSipEvent(event(SIP_RECV_DTMF_TONE, 1, "", 5)); // a key without meaning here
    std::this_thread::sleep_for(50ms);
    caller->outgoing.clear(); // what the mix made before the key
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(caller->outgoing.size(), 0u) << "the prompt goes on under the key";
    EXPECT_EQ(mRoom.calls()->participant(1)->menuState, 1) << "the menu stays where it was";
}

TEST_F(LiveRoom, callersInTheMixAreInTheNewMixOnceTheRoomRegistersAgain)
{
    AudioChannel* alice = join(1);
    AudioChannel* bob = join(2);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);
    const std::vector<std::int16_t> voice(80, 1000);
    const auto bobHearsAlice = [&] {
        return Vantrel::test::waitFor(
            [&] {
                (void)alice->pushVoice(voice.data(), voice.size(), 8000);
                AudioFrame frame;
                return bob->outgoing.pop(frame) && frame.samples.front() == 1000;
            },
            5s);
    };
    ASSERT_TRUE(bobHearsAlice());

    mRoom.onSipEvent(event(SIP_REGISTER_FAILURE)); // the mix ends, the calls stay
    EXPECT_FALSE(mRoom.conferenceCreated());
    EXPECT_FALSE(alice->active);
    mRoom.onSipEvent(event(SIP_REGISTER_SUCCESS));
    ASSERT_TRUE(mRoom.conferenceCreated());
    EXPECT_TRUE(alice->active);
    EXPECT_TRUE(bob->active);
    bob->outgoing.clear(); // what the old mix made
    EXPECT_TRUE(bobHearsAlice()) << "the callers stay connected and hear nothing";
    EXPECT_EQ(mRoom.getParticipantCount(), 2);
}

} // namespace
