#include "media/rtp/ByteOrder.hpp"
#include "media/tests/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A UDP proxy between two channels that spoils the stream the way networks do: 5 %
/// random loss and one burst of six, adjacent packets swapped, duplicates, 0-60 ms of
/// jitter, a change of SSRC, a sequence number wrap, a timestamp jump; and it slips in
/// malformed packets and one of an unknown payload type. Deterministic (fixed seed).
class LossyProxy {
public:
    explicit LossyProxy(std::uint16_t target) : mTarget(target)
    {
        mFd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&local), &length);
        mPort = ntohs(local.sin_port);
        mThread = std::thread([this] { run(); });
    }
    ~LossyProxy()
    {
        mStop = true;
        mThread.join();
        ::close(mFd);
    }
    std::uint16_t port() const { return mPort; }
    int malformedSent() const { return mMalformed.load(); }
    int unknownSent() const { return mUnknown.load(); }
    int dropped() const { return mDropped.load(); }

private:
    void sendNow(const std::vector<std::uint8_t>& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(mTarget);
        (void)::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    void spoil(std::vector<std::uint8_t> packet)
    {
        ++mCount;
        const std::uint16_t seq = readBe16(packet.data() + 2);
        if (mCount == 1)  // numbers wrap 30 packets in
            mSeqOffset = static_cast<std::uint16_t>(65536 - 30 - seq);
        // A sequence wrap soon after the start, a timestamp jump and an SSRC change later.
        writeBe16(packet.data() + 2, static_cast<std::uint16_t>(seq + mSeqOffset));
        if (mCount > 60)
            writeBe32(packet.data() + 4, readBe32(packet.data() + 4) + 80000);
        if (mCount > 90)
            writeBe32(packet.data() + 8, readBe32(packet.data() + 8) ^ 0x5a5a5a5a);
        if (mCount == 5) {
            // Malformed: short, CSRC past the end, extension past the end, padding past the
            // end; then an unknown payload type.
            std::vector<std::uint8_t> bad(packet.begin(), packet.begin() + 8);
            mQueue.emplace(Clock::now(), bad);
            bad.assign(packet.begin(), packet.begin() + 14);
            bad[0] = 0x8f;
            mQueue.emplace(Clock::now(), bad);
            bad.assign(packet.begin(), packet.begin() + 20);
            bad[0] = 0x90;
            bad[14] = 0x40;
            mQueue.emplace(Clock::now(), bad);
            bad = packet;
            bad[0] = 0xa0;
            bad.back() = 255;
            mQueue.emplace(Clock::now(), bad);
            mMalformed = 4;
            bad = packet;
            bad[1] = 77;
            mQueue.emplace(Clock::now(), bad);
            mUnknown = 1;
        }
        const bool burst = mCount >= 40 && mCount < 46;
        if (burst || mRandom() % 100 < 5) {
            ++mDropped;
            return;
        }
        const auto delay = std::chrono::milliseconds(mRandom() % 61);
        auto when = Clock::now() + delay;
        if (mRandom() % 100 < 3)
            mQueue.emplace(when + 5ms, packet);  // duplicate
        mQueue.emplace(when, std::move(packet));
    }

    void run()
    {
        std::uint8_t buffer[2048];
        while (!mStop.load()) {
            int timeout = 5;
            pollfd fd{mFd, POLLIN, 0};
            if (::poll(&fd, 1, timeout) > 0) {
                const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
                if (n >= 12)
                    spoil(std::vector<std::uint8_t>(buffer, buffer + n));
            }
            const auto now = Clock::now();
            while (!mQueue.empty() && mQueue.begin()->first <= now) {
                sendNow(mQueue.begin()->second);
                mQueue.erase(mQueue.begin());
            }
        }
    }

    int mFd = -1;
    std::uint16_t mPort = 0;
    std::uint16_t mTarget;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    std::mt19937 mRandom{20261217};
    int mCount = 0;
    std::uint16_t mSeqOffset = 0;
    std::multimap<Clock::time_point, std::vector<std::uint8_t>> mQueue;
    std::atomic<int> mMalformed{0};
    std::atomic<int> mUnknown{0};
    std::atomic<int> mDropped{0};
};

// Through the spoiling proxy the tone still arrives at its frequency, nothing crashes,
// the statistics show the loss and every malformed packet is counted.
TEST(LossyLoopback, toneSurvivesAndTheLossIsCounted)
{
    VoiceEngine a, b;
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    testing::Leg legA(a), legB(b);
    LossyProxy proxy(legB.rtpPort());
    legA.connectTo(proxy.port(), legB.rtcpPort());
    legB.connectTo(legA);
    const CodecInst pcmu = testing::codecInst(CodecId::kPcmu, 0, 20);
    for (auto [engine, ch] : {std::pair{&a, legA.channel}, std::pair{&b, legB.channel}}) {
        ASSERT_EQ(engine->SetSendCodec(ch, pcmu), 0);
        ASSERT_EQ(engine->SetRecPayloadType(ch, pcmu), 0);
        ASSERT_EQ(engine->SetLocalSSRC(ch, ch == legA.channel ? 0x1111u : 0x2222u), 0);
    }
    testing::SineSource sine(1000);
    testing::Collector heard;
    ASSERT_EQ(a.StartPlayingFileAsMicrophone(legA.channel, sine), 0);
    ASSERT_EQ(b.RegisterExternalMediaProcessing(legB.channel, kPlaybackPerChannel, heard), 0);
    legA.start();
    legB.start();
    ASSERT_TRUE(heard.waitFor(2600));
    ASSERT_EQ(b.DeRegisterExternalMediaProcessing(legB.channel, kPlaybackPerChannel), 0);
    ASSERT_EQ(a.StopPlayingFileAsMicrophone(legA.channel), 0);

    const auto samples = heard.samples();
    const auto report = testing::analyzeTone(samples, heard.rate(), static_cast<std::size_t>(heard.rate()) / 2);
    EXPECT_NEAR(report.frequency, 1000, 10);
    NetworkStatistics network;
    ASSERT_EQ(b.GetNetworkStatistics(legB.channel, network), 0);
    EXPECT_GT(network.currentPacketLossRate + network.currentExpandRate, 0);
    DropCounters drops;
    ASSERT_EQ(b.GetDropCounters(legB.channel, drops), 0);
    EXPECT_EQ(drops.malformed, static_cast<std::uint64_t>(proxy.malformedSent()));
    EXPECT_EQ(drops.unknownPayloadType, static_cast<std::uint64_t>(proxy.unknownSent()));
    EXPECT_GT(proxy.dropped(), 5);
}

} // namespace
} // namespace Vantrel::media
