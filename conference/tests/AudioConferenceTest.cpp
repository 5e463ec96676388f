#include "common/util/testing/WaitFor.hpp"
#include "conference/AudioConference.hpp"
#include "conference/ConferencePromptStore.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

namespace {

using namespace Vantrel::conference;

std::vector<std::int16_t> constant(int rate, std::int16_t value)
{
    return std::vector<std::int16_t>(static_cast<std::size_t>(rate / 100), value);
}

/// 10 ms of a sine at `hz`, continuing from sample `start`.
std::vector<std::int16_t> sine(int rate, double hz, std::size_t start, double amplitude = 8000)
{
    std::vector<std::int16_t> out(static_cast<std::size_t>(rate / 100));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * double(start + i) / rate));
    }
    return out;
}

double rms(const std::vector<std::int16_t>& samples)
{
    double sum = 0;
    for (const auto s : samples) {
        sum += double(s) * s;
    }
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

void say(AudioChannel& channel, const std::vector<std::int16_t>& frame, int rate)
{
    ASSERT_TRUE(channel.pushVoice(frame.data(), frame.size(), rate));
}

class Mix : public testing::Test {
protected:
    // The channels are the calls': they outlive the mix.
    AudioChannel mA;
    AudioChannel mB;
    AudioChannel mC;
    AudioConference mRoom{7};
};

TEST_F(Mix, eachHearsTheOthersButNeverItself)
{
    mRoom.join(1, &mA);
    mRoom.join(2, &mB);
    mRoom.join(3, &mC);
    say(mA, constant(8000, 1000), 8000);
    say(mB, constant(8000, 2000), 8000);
    say(mC, constant(8000, -500), 8000);
    mRoom.tick();
    const struct {
        AudioChannel* listener;
        std::int16_t hears;
    } cases[] = {{&mA, 1500}, {&mB, 500}, {&mC, 3000}};
    for (const auto& c : cases) {
        AudioFrame frame;
        ASSERT_TRUE(c.listener->outgoing.pop(frame));
        EXPECT_EQ(frame.rate, 8000);
        EXPECT_EQ(frame.samples, constant(8000, c.hears));
    }
}

TEST_F(Mix, aLoneParticipantHearsOnlyItsPrompt)
{
    mRoom.join(1, &mA);
    say(mA, constant(8000, 1000), 8000);
    mRoom.tick();
    EXPECT_EQ(mA.outgoing.size(), 0u);
    ConferencePrompt prompt{8000, constant(8000, 300)};
    mA.playPrompt(1, &prompt);
    mRoom.feedPrompts();
    say(mA, constant(8000, 1000), 8000);
    mRoom.tick();
    AudioFrame frame;
    ASSERT_TRUE(mA.outgoing.pop(frame));
    EXPECT_EQ(frame.samples, constant(8000, 300));
}

TEST_F(Mix, muteAllSilencesVoicesButNotPromptsAndAMutedOneStillHears)
{
    mRoom.join(1, &mA);
    mRoom.join(2, &mB);
    mB.muted = true;
    say(mA, constant(8000, 1000), 8000);
    say(mB, constant(8000, 2000), 8000);
    mRoom.tick();
    AudioFrame frame;
    EXPECT_FALSE(mA.outgoing.pop(frame)); // B is muted
    ASSERT_TRUE(mB.outgoing.pop(frame));
    EXPECT_EQ(frame.samples, constant(8000, 1000));

    mB.muted = false;
    mRoom.muteAll();
    ConferencePrompt prompt{8000, constant(8000, 300)};
    mB.playPrompt(2, &prompt);
    mRoom.feedPrompts();
    say(mA, constant(8000, 1000), 8000);
    say(mB, constant(8000, 2000), 8000);
    mRoom.tick();
    EXPECT_FALSE(mA.outgoing.pop(frame));
    ASSERT_TRUE(mB.outgoing.pop(frame));
    EXPECT_EQ(frame.samples, constant(8000, 300));
}

TEST_F(Mix, sumsBeyondSixteenBitsKeepTheirSign)
{
    const struct {
        std::int32_t sum;
        std::int16_t out;
    } cases[] = {{40000, 32767}, {-40000, -32767}, {32767, 32767}, {-32768, -32767}, {-1234, -1234}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(AudioConference::mixSample(c.sum), c.out) << c.sum;
    }
}

TEST_F(Mix, participantsAtDifferentRatesHearEachOtherAtTheirOwn)
{
    mA.selectAudioCodec("pcmu#g722");
    mB.selectAudioCodec("g722");
    ASSERT_EQ(mA.codecRate, 8000);
    ASSERT_EQ(mB.codecRate, 16000);
    mRoom.join(1, &mA);
    mRoom.join(2, &mB);
    std::vector<std::int16_t> heardByA;
    std::vector<std::int16_t> heardByB;
    for (std::size_t tick = 0; tick < 20; ++tick) {
        say(mA, sine(8000, 440, tick * 80), 8000);
        say(mB, sine(16000, 1000, tick * 160), 16000);
        mRoom.tick();
        AudioFrame frame;
        ASSERT_TRUE(mA.outgoing.pop(frame));
        EXPECT_EQ(frame.samples.size(), 80u); // 160 bytes
        if (tick >= 10) {
            heardByA.insert(heardByA.end(), frame.samples.begin(), frame.samples.end());
        }
        ASSERT_TRUE(mB.outgoing.pop(frame));
        EXPECT_EQ(frame.samples.size(), 160u); // 320 bytes
        if (tick >= 10) {
            heardByB.insert(heardByB.end(), frame.samples.begin(), frame.samples.end());
        }
    }
    // A sine of amplitude 8000 has an RMS of about 5657; the resampler keeps the level.
    EXPECT_NEAR(rms(heardByA), 5657, 600);
    EXPECT_NEAR(rms(heardByB), 5657, 600);
}

TEST_F(Mix, promptsAdvanceEightySamplesATick)
{
    mRoom.join(1, &mA);
    std::vector<std::int16_t> samples(100);
    std::iota(samples.begin(), samples.end(), std::int16_t{1});
    ConferencePrompt prompt{8000, samples};
    mA.playPrompt(4, &prompt);
    mRoom.feedPrompts();
    mRoom.feedPrompts();
    mRoom.feedPrompts();
    AudioFrame first;
    AudioFrame second;
    ASSERT_TRUE(mA.prompt.pop(first));
    ASSERT_TRUE(mA.prompt.pop(second));
    EXPECT_EQ(first.samples.size(), 80u);
    EXPECT_EQ(second.samples.size(), 20u);
    EXPECT_EQ(second.samples.front(), 81);
    EXPECT_EQ(mA.prompt.size(), 0u);

    mA.playPrompt(8, nullptr); // the menu state changes, nothing is heard
    EXPECT_EQ(mA.promptId, 8);
    mRoom.feedPrompts();
    EXPECT_EQ(mA.prompt.size(), 0u);
}

TEST_F(Mix, codecChoice)
{
    const struct {
        const char* list;
        int payload, rate;
    } cases[] = {{"pcmu#g722", 0, 8000}, {"#g722", 9, 16000}, {"PCMU", 255, 8000}, {"", 255, 8000},
                 {"opus", 105, 48000},   {"Speex-WB", 102, 16000}, {"speex-wb", 255, 8000}};
    for (const auto& c : cases) {
        AudioChannel channel;
        channel.selectAudioCodec(c.list);
        EXPECT_EQ(channel.payloadType, c.payload) << c.list;
        EXPECT_EQ(channel.codecRate, c.rate) << c.list;
    }
}

TEST_F(Mix, aLeftParticipantIsEmptiedAndNoLongerHeard)
{
    mRoom.join(1, &mA);
    mRoom.join(2, &mB);
    say(mB, constant(8000, 2000), 8000);
    mRoom.leave(2);
    EXPECT_FALSE(mB.active);
    EXPECT_EQ(mB.voice.size(), 0u);
    EXPECT_FALSE(mB.pushVoice(constant(8000, 1).data(), 80, 8000));
    mRoom.tick();
    EXPECT_EQ(mA.outgoing.size(), 0u);
    EXPECT_EQ(mRoom.participantCount(), 1u);
}

TEST(MixEnd, theNextMixOfTheSameCallersCarriesNothingOfTheOldOne)
{
    AudioChannel a;
    AudioChannel b;
    const ConferencePrompt prompt{8000, std::vector<std::int16_t>(240, 300)};
    {
        AudioConference old(7);
        old.join(1, &a);
        old.join(2, &b);
        b.playPrompt(1, &prompt);
        for (int i = 0; i < 3; ++i) {
            say(a, constant(8000, 1000), 8000);
        }
        old.feedPrompts();
        old.feedPrompts();
        old.tick(); // b's mix waits to be sent; a's next two frames and b's prompt wait to be mixed
    }
    EXPECT_EQ(a.voice.size(), 0u);
    EXPECT_EQ(b.outgoing.size(), 0u);
    EXPECT_EQ(b.prompt.size(), 0u);

    AudioConference next(7);
    next.join(1, &a);
    next.join(2, &b);
    say(a, constant(8000, 2000), 8000);
    next.tick();
    AudioFrame frame;
    ASSERT_TRUE(b.outgoing.pop(frame));
    EXPECT_EQ(frame.samples, constant(8000, 2000)) << "b first hears what a says now";
    EXPECT_FALSE(b.outgoing.pop(frame));
}

TEST(ConferenceRecording, writesTheClampedSumOfVoicesAndNothingForSilentTicks)
{
    Vantrel::rpc::testkit::TempFolder folder("confrec");
    AudioChannel a;
    AudioChannel b;
    AudioConference room(3, folder.path().string() + "/");
    b.selectAudioCodec("g722"); // heard at 16000, recorded at 8000
    room.join(1, &a);
    room.join(2, &b);
    room.startRecord("20240105_093000");
    EXPECT_TRUE(room.isRecording());
    room.tick(); // nobody speaks: nothing written
    ASSERT_TRUE(a.pushVoice(constant(8000, 30000).data(), 80, 8000));
    ASSERT_TRUE(b.pushVoice(constant(8000, 10000).data(), 80, 8000));
    room.tick();
    ASSERT_TRUE(a.pushVoice(constant(8000, -30000).data(), 80, 8000));
    ASSERT_TRUE(b.pushVoice(constant(8000, -10000).data(), 80, 8000));
    room.tick();
    ASSERT_TRUE(a.pushVoice(constant(8000, 1200).data(), 80, 8000));
    room.tick();
    const auto path = room.recordPath();
    EXPECT_EQ(path, folder.path().string() + "/AudioConference_3_20240105_093000.wav");
    room.stopRecord();
    EXPECT_FALSE(room.isRecording());

    Vantrel::media::WavReader reader;
    ASSERT_EQ(reader.open(path), Vantrel::media::WavResult::Ok);
    EXPECT_EQ(reader.sampleRate(), 8000);
    EXPECT_EQ(reader.channels(), 1);
    std::vector<std::int16_t> samples(400);
    samples.resize(reader.read(samples.data(), samples.size()));
    ASSERT_EQ(samples.size(), 240u);
    EXPECT_EQ(std::vector<std::int16_t>(samples.begin(), samples.begin() + 80), constant(8000, 32767));
    EXPECT_EQ(std::vector<std::int16_t>(samples.begin() + 80, samples.begin() + 160), constant(8000, -32767));
    EXPECT_EQ(std::vector<std::int16_t>(samples.begin() + 160, samples.end()), constant(8000, 1200));
}

TEST(ConferenceRecording, aRecordingStartedAgainWithinTheSameSecondKeepsTheEarlierFiles)
{
    Vantrel::rpc::testkit::TempFolder folder("confrec");
    AudioChannel a;
    AudioConference room(6, folder.path().string() + "/");
    room.join(1, &a);
    const std::string base = folder.path().string() + "/AudioConference_6_20240105_093000";
    const std::vector<std::string> expected = {base + ".wav", base + "-2.wav", base + "-3.wav"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        room.startRecord("20240105_093000");
        EXPECT_EQ(room.recordPath(), expected[i]);
        const auto value = static_cast<std::int16_t>(1000 * (i + 1));
        for (std::size_t frames = 0; frames <= i; ++frames) {
            ASSERT_TRUE(a.pushVoice(constant(8000, value).data(), 80, 8000));
            room.tick();
        }
        room.stopRecord();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        Vantrel::media::WavReader reader;
        ASSERT_EQ(reader.open(expected[i]), Vantrel::media::WavResult::Ok) << expected[i];
        std::vector<std::int16_t> samples(400);
        samples.resize(reader.read(samples.data(), samples.size()));
        std::vector<std::int16_t> want;
        for (std::size_t frames = 0; frames <= i; ++frames) {
            const auto frame = constant(8000, static_cast<std::int16_t>(1000 * (i + 1)));
            want.insert(want.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(samples, want) << expected[i] << " is its own recording, whole";
    }
}

TEST(ConferenceRecording, aFileThatCannotBeMadeLeavesTheFlagOnAndWritesNothing)
{
    AudioChannel a;
    AudioConference room(4, "/nonexistent-folder/");
    room.join(1, &a);
    room.startRecord("x");
    EXPECT_TRUE(room.isRecording());
    ASSERT_TRUE(a.pushVoice(constant(8000, 100).data(), 80, 8000));
    room.tick();
    room.stopRecord();
}

TEST(ConferenceThreads, startTwiceIsOneRunAndMixesInTheBackground)
{
    AudioChannel a;
    AudioChannel b;
    AudioConference room(5);
    room.join(1, &a);
    room.join(2, &b);
    EXPECT_EQ(room.start(), 0);
    EXPECT_EQ(room.start(), 0);
    ASSERT_TRUE(a.pushVoice(constant(8000, 700).data(), 80, 8000));
    AudioFrame frame;
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return b.outgoing.pop(frame); }));
    EXPECT_EQ(frame.samples, constant(8000, 700));
    room.stop();
}

} // namespace

namespace {

TEST(ConferencePrompts, loadedPerLanguageFromWavFilesAndPlayedEightySamplesATick)
{
    using namespace Vantrel::conference;
    Vantrel::rpc::testkit::TempFolder folder("confprompts");
    const auto root = folder.path().string() + "/";
    std::filesystem::create_directories(folder.path() / "ENGLISH");
    std::filesystem::create_directories(folder.path() / "CHINESE");
    const auto writeWav = [](const std::string& path, std::size_t samples, std::int16_t value) {
        Vantrel::media::WavWriter writer;
        ASSERT_EQ(writer.open(path, 8000, 1), Vantrel::media::WavResult::Ok);
        const std::vector<std::int16_t> data(samples, value);
        ASSERT_EQ(writer.write(data.data(), data.size()), Vantrel::media::WavResult::Ok);
        ASSERT_EQ(writer.close(), Vantrel::media::WavResult::Ok);
    };
    writeWav(root + "ENGLISH/conf-usermenu.wav", 100, 11);
    writeWav(root + "CHINESE/conf-usermenu.wav", 50, 22);
    ConferencePromptStore store(root);
    store.load("ENGLISH");
    store.load("CHINESE");
    store.load("FRENCH"); // loads nothing, plays English
    const auto* english = store.find("FRENCH", 2);
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->rate, 8000);
    EXPECT_EQ(english->samples, std::vector<std::int16_t>(100, 11));
    ASSERT_NE(store.find("CHINESE", 2), nullptr);
    EXPECT_EQ(store.find("CHINESE", 2)->samples.size(), 50u);
    EXPECT_EQ(store.find("ENGLISH", 3), nullptr); // no file
    EXPECT_EQ(store.find("ENGLISH", 8), nullptr); // no prompt for that menu state
    EXPECT_EQ(ConferencePromptStore::fileOf(12), std::string("conf-getchannel.wav"));

    AudioChannel channel;
    AudioConference room(9);
    room.join(1, &channel);
    channel.playPrompt(2, english);
    room.feedPrompts();
    room.feedPrompts();
    room.feedPrompts();
    EXPECT_EQ(channel.prompt.size(), 2u);
}

} // namespace
