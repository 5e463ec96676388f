#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/ToneAnalysis.hpp"
#include "sipua/media/AudioBase.hpp"
#include "sipua/media/AudioConference.hpp"
#include "sipua/media/VantAudioCodecImp.hpp"
#include "sipua/media/VantMedia.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;

/// Power of one frequency in a signal (Goertzel).
double powerAt(const std::vector<std::int16_t>& pcm, std::size_t from, int rate, double hz)
{
    const double w = 2.0 * M_PI * hz / rate;
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < pcm.size(); ++i) {
        const double s = pcm[i] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int16_t> samples;
    int rate = 0;
    static void onAudio(void* user, int, int, const short* pcm, int bytes, int rate)
    {
        auto* heard = static_cast<Heard*>(user);
        std::lock_guard lock(heard->mutex);
        heard->rate = rate;
        heard->samples.insert(heard->samples.end(), pcm, pcm + bytes / 2);
        heard->changed.notify_all();
    }
};

TEST(AudioConference, sumsAreClipped)
{
    const std::int16_t local[3] = {30000, -30000, 5};
    const std::int16_t one[3] = {30000, -30000, 5};
    const std::int16_t two[3] = {1000, -1000, 5};
    const std::int16_t* others[] = {one, two};
    std::int16_t out[3];
    AudioConference::mixFrames(local, others, 2, out, 3);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32767);
    EXPECT_EQ(out[2], 15);
}

// Three members, three tones: each party hears the other two and not itself.
TEST(AudioConference, eachMemberHearsTheOtherTwoOnly)
{
    test::TempDir dir("sipua-conference");
    const double tones[3] = {500, 800, 1300};
    VantMedia host;
    ASSERT_EQ(host.initialize(1, 1, nullptr, -1), 0);
    ASSERT_EQ(host.createAudioConference(0, 0, 0), 0);
    std::vector<std::unique_ptr<VantMedia>> parties;
    VantAudioCodecImp pcmu("PCMU", 0, 0, 0);
    IAudioCodec* list[] = {&pcmu};
    Heard heard[3];
    int hostChannels[3], partyChannels[3];
    for (int i = 0; i < 3; ++i) {
        parties.push_back(std::make_unique<VantMedia>());
        ASSERT_EQ(parties[i]->initialize(1, 1, nullptr, -1), 0);
        const auto ports = test::freeUdpPorts(4);
        ASSERT_EQ(ports.size(), 4u);
        const std::uint16_t hostPorts[2] = {ports[0], ports[1]};
        const std::uint16_t partyPorts[2] = {ports[2], ports[3]};
        AudioChannelArgs args;
        args.codecs = list;
        args.codecCount = 1;
        args.remoteIp = args.localIp = "127.0.0.1";
        args.remoteRtpPort = partyPorts[0];
        args.remoteRtcpPort = partyPorts[1];
        args.localRtpPort = hostPorts[0];
        args.localRtcpPort = hostPorts[1];
        hostChannels[i] = host.getVoiceEngine()->createChannel(i + 1, args, 0);
        std::swap(args.remoteRtpPort, args.localRtpPort);
        std::swap(args.remoteRtcpPort, args.localRtcpPort);
        partyChannels[i] = parties[i]->getVoiceEngine()->createChannel(1, args, 0);
        ASSERT_GE(hostChannels[i], 0);
        ASSERT_GE(partyChannels[i], 0);
        const std::string file = dir.file("tone" + std::to_string(i) + ".wav");
        media::WavWriter writer;
        ASSERT_EQ(writer.open(file, 8000), media::WavResult::Ok);
        const auto pcm = media::testing::sine(tones[i], 8000, 8000, 8000);
        ASSERT_EQ(writer.write(pcm.data(), pcm.size()), media::WavResult::Ok);
        ASSERT_EQ(writer.close(), media::WavResult::Ok);
        ASSERT_EQ(parties[i]->getVoiceEngine()->playFileToRemote(partyChannels[i], 0, file.c_str(), 8000, true, nullptr,
                                                                 nullptr),
                  0);
        ASSERT_EQ(parties[i]->getVoiceEngine()->enableAudioStreamCallback(partyChannels[i], true, 4, &heard[i],
                                                                          Heard::onAudio),
                  0);
        host.getVoiceEngine()->joinConference(hostChannels[i]);
    }
    for (auto& h : heard) {
        std::unique_lock lock(h.mutex);
        ASSERT_TRUE(h.changed.wait_for(lock, 10s, [&] { return h.samples.size() >= 8000 + 4000; }));
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(parties[i]->getVoiceEngine()->enableAudioStreamCallback(partyChannels[i], false, 4, nullptr, nullptr),
                  0);
    ASSERT_EQ(host.getVoiceEngine()->destroyAudioConference(), 0);
    for (int i = 0; i < 3; ++i) {
        std::lock_guard lock(heard[i].mutex);
        const double own = powerAt(heard[i].samples, 4000, heard[i].rate, tones[i]);
        for (int j = 0; j < 3; ++j) {
            if (j == i)
                continue;
            const double other = powerAt(heard[i].samples, 4000, heard[i].rate, tones[j]);
            EXPECT_GT(other, own * 100) << "party " << i << " hearing " << tones[j];
        }
    }
}

// The channels go with the engine's uninitialize; none of them may stay in the mix,
// which the engine's clock runs until it stops, or in a conference made after it.
TEST(AudioConference, uninitializeTakesItsChannelsOutOfTheMix)
{
    VantMedia host;
    ASSERT_EQ(host.initialize(1, 1, nullptr, -1), 0);
    auto& engine = static_cast<AudioBase&>(*host.getVoiceEngine());
    VantAudioCodecImp pcmu("PCMU", 0, 0, 0);
    IAudioCodec* list[] = {&pcmu};
    const auto ports = test::freeUdpPorts(4);
    ASSERT_EQ(ports.size(), 4u);
    AudioChannelArgs args;
    args.codecs = list;
    args.codecCount = 1;
    args.remoteIp = args.localIp = "127.0.0.1";
    args.remoteRtpPort = ports[2];
    args.remoteRtcpPort = ports[3];
    args.localRtpPort = ports[0];
    args.localRtcpPort = ports[1];
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            engine.uninitialize();
            EXPECT_EQ(engine.conferenceMembers(), 0u);
            ASSERT_TRUE(engine.initialize(1));
        }
        ASSERT_EQ(engine.createAudioConference(0, 0, 0), 0);
        const int channel = engine.createChannel(1, args, 0);
        ASSERT_GE(channel, 0);
        engine.joinConference(channel);
        EXPECT_EQ(engine.conferenceMembers(), 1u) << "round " << round;
    }
    ASSERT_EQ(engine.destroyAudioConference(), 0);
    EXPECT_EQ(engine.conferenceMembers(), 0u);
}

} // namespace
} // namespace Vantrel
