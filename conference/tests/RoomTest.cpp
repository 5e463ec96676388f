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
using Vantrel::SIP_INVITE_ANSWERED;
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
        mRoom.setRoomPin(roomPin());
        mRoom.setMaxLines(8);
        ASSERT_TRUE(mRoom.online(mLibrary));
        mRoom.onSipEvent(event(SIP_REGISTER_SUCCESS));
    }

    [[nodiscard]] virtual std::string roomPin() const { return ""; }

    /// A caller answered and connected.
    void connect(std::int32_t id)
    {
        mRoom.onSipEvent(event(SIP_INVITE_INCOMING, id, "sip:10" + std::to_string(id) + "@acme.example"));
        mRoom.onSipEvent(event(SIP_INVITE_CONNECTED, id));
    }

    /// The channel the call's audio flows through, once it does.
    AudioChannel* streamOf(std::int32_t id)
    {
        std::lock_guard lock(mSip->mutex);
        const auto found = mSip->streams.find(id);
        return found == mSip->streams.end() ? nullptr : found->second;
    }

    /// A caller connected and, once its join wait is over, in the mix: its channel.
    AudioChannel* join(std::int32_t id)
    {
        connect(id);
        mRoom.joinIfDue(std::chrono::steady_clock::now() + 1s);
        return streamOf(id);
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

TEST_F(LiveRoom, aCallerIsMixedAtTheRateOfTheCodecTheLibraryNames)
{
    // The library's own names of the codecs the room offers, the first one the call's.
    const struct {
        const char* codecs;
        int rate;
    } cases[] = {{"PCMU#G722", 8000},
                 {"G722#PCMU", 16000},
                 {"Speex-WB#PCMU", 16000},
                 {"SPEEX#PCMU", 8000},
                 {"G729#telephone-event", 8000}};
    std::int32_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codecs);
        ++id;
        auto incoming = event(SIP_INVITE_INCOMING, id, "sip:10" + std::to_string(id) + "@acme.example");
        incoming.existsAudio = true;
        incoming.audioCodecs = c.codecs;
        mRoom.onSipEvent(incoming);
        mRoom.onSipEvent(event(SIP_INVITE_CONNECTED, id));
        mRoom.joinIfDue(std::chrono::steady_clock::now() + 1s);
        AudioChannel* caller = streamOf(id);
        ASSERT_NE(caller, nullptr);
        EXPECT_EQ(caller->codecRate, c.rate);
    }
}

TEST_F(LiveRoom, aCodecChangeOfACallerInTheMixReachesTheMixWhileItRuns)
{
    AudioChannel* alice = join(1);
    AudioChannel* bob = join(2);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);
    // The library names alice's codec again and again while bob speaks and the mix runs
    // on its own threads (a data race here shows under the thread sanitizer).
    const std::vector<std::int16_t> voice(80, 1000);
    const char* const codecs[] = {"PCMU#G722", "G722#PCMU"}; // the last one 16 kHz
    for (int round = 0; round < 200; ++round) {
        auto answered = event(SIP_INVITE_ANSWERED, 1);
        answered.callee = "sip:101@acme.example";
        answered.existsAudio = true;
        answered.audioCodecs = codecs[round % 2];
        mRoom.onSipEvent(answered);
        (void)bob->pushVoice(voice.data(), voice.size(), 8000);
        if (round % 20 == 0) {
            std::this_thread::sleep_for(1ms); // lets the mix run between changes
        }
    }
    alice->outgoing.clear(); // mixes made at the rates before the last change
    EXPECT_EQ(alice->codecRate, 16000);
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] {
            (void)bob->pushVoice(voice.data(), voice.size(), 8000);
            AudioFrame frame;
            return alice->outgoing.pop(frame) && frame.rate == 16000 && frame.samples.size() == 160;
        },
        5s))
        << "alice hears the room at her new codec's rate";
    EXPECT_EQ(mRoom.getParticipantCount(), 2);
}

TEST_F(LiveRoom, aCallerWhoseAudioCannotStartIsHungUpAndNotCounted)
{
    AudioChannel* bob = join(2);
    ASSERT_NE(bob, nullptr);
    {
        std::lock_guard lock(mSip->mutex);
        mSip->refuseStreams = true;
    }
    EXPECT_EQ(join(1), nullptr);
    {
        std::lock_guard lock(mSip->mutex);
        EXPECT_EQ(mSip->hungUp, std::vector<std::int32_t>{1});
    }
    EXPECT_EQ(mRoom.calls()->participant(1), nullptr);
    EXPECT_EQ(mRoom.getParticipantCount(), 1);
    std::map<std::string, bool> listed;
    EXPECT_EQ(mRoom.listParticipants(listed), 1);
    EXPECT_EQ(listed.count("101@acme.example"), 0u);
    mRoom.onSipEvent(event(Vantrel::SIP_INVITE_CLOSED, 1)); // the library's report of the BYE
    EXPECT_EQ(mRoom.getParticipantCount(), 1);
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

TEST_F(LiveRoom, callersTakenBackByTheNewMixHearNothingOfTheOldOne)
{
    AudioChannel* alice = join(1);
    AudioChannel* bob = join(2);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);
    const std::vector<std::int16_t> before(80, 1000);
    const std::vector<std::int16_t> now(80, 2000);
    // Alice speaks until bob has as many mixes waiting as his pool holds.
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] {
            if (alice->voice.size() == 0) {
                (void)alice->pushVoice(before.data(), before.size(), 8000);
            }
            return bob->outgoing.size() == AudioPacketPool::kCapacity;
        },
        5s));

    mRoom.onSipEvent(event(SIP_REGISTER_FAILURE));
    mRoom.onSipEvent(event(SIP_REGISTER_SUCCESS));
    ASSERT_TRUE(mRoom.conferenceCreated());
    ASSERT_TRUE(alice->pushVoice(now.data(), now.size(), 8000));
    AudioFrame frame;
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return bob->outgoing.pop(frame); }, 5s));
    EXPECT_EQ(frame.samples.front(), 2000) << "bob first hears what the old mix made";
}

/// A registered room whose callers key "1234" and "#".
class LiveRoomWithPin : public LiveRoom {
protected:
    [[nodiscard]] std::string roomPin() const override { return "1234"; }

    /// The caller keys the room PIN: its channel, once its audio flows.
    AudioChannel* keyPin(std::int32_t id)
    {
        for (const int tone : {1, 2, 3, 4, 11}) {
            mRoom.onSipEvent(event(SIP_RECV_DTMF_TONE, id, "", tone));
        }
        return streamOf(id);
    }
};

TEST_F(LiveRoomWithPin, aCallerHearsNothingOfWhatWasSaidWhileHeKeyedThePin)
{
    connect(1);
    connect(3);
    AudioChannel* alice = keyPin(1);
    AudioChannel* carol = keyPin(3);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(carol, nullptr);
    connect(2); // bob, at the PIN: in the mix, his audio not flowing yet
    ASSERT_EQ(streamOf(2), nullptr);

    // Alice says 1000 a frame at a time, each mixed (carol hears it) before the next, so
    // that nothing of it is left to mix once bob is in.
    const std::vector<std::int16_t> before(80, 1000);
    const std::vector<std::int16_t> now(80, 2000);
    for (std::size_t i = 0; i <= AudioPacketPool::kCapacity; ++i) {
        ASSERT_TRUE(alice->pushVoice(before.data(), before.size(), 8000));
        ASSERT_TRUE(Vantrel::test::waitFor(
            [&] {
                AudioFrame frame;
                return carol->outgoing.pop(frame) && frame.samples.front() == 1000;
            },
            5s));
    }

    AudioChannel* bob = keyPin(2);
    ASSERT_NE(bob, nullptr);
    ASSERT_TRUE(alice->pushVoice(now.data(), now.size(), 8000));
    AudioFrame frame;
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return bob->outgoing.pop(frame); }, 5s));
    EXPECT_EQ(frame.samples.front(), 2000) << "bob first hears what was said while he keyed the PIN";
    EXPECT_EQ(mRoom.getParticipantCount(), 3);
}

} // namespace
