// Media load run: channel pairs on loopback at 50 packets/s each way, every channel
// decoding, buffering and encoding; G.711, Opus (48 kHz, 20 ms) and a G.711-to-Opus
// bridge (two channels of one engine joined through their taps, both ways). The same
// bridged calls then run through rtpengine (--ng: an rtpengine-daemon in userspace, driven
// over its ng control protocol) transcoding PCMU to Opus, with the same phones.
// Each case prints packets, loss, CPU µs per packet and channels per core, and the
// latency from the near phone's microphone to the far phone's playout (p50/p99 over the
// onsets of tone bursts the near phones send, with their count: more onsets than bursts
// means gaps in what the far phones heard); the bridges
// print bridged calls per core from the CPU of the bridge alone (our bridging engine's
// threads, or the rtpengine process), then the ratio of ours to rtpengine's.
// Every case checks what it measured: every channel received, and each end of the first
// call hears the other's tone (440 Hz one way, 1000 Hz the other) within 1 %; through our
// engine, loss is at most 0.01 % (rtpengine's loss is printed: it falls behind on a busy
// machine). Any error fails the run (exit 1); without --ng it fails too, as the figures
// mean something only beside rtpengine's (bench/media/run.sh starts it). Bridged calls
// per core count the calls carried at the full rate, so a bridge that falls behind does
// not look cheaper.
// Usage: media_load_bench --ng HOST:PORT --pid PID [pairs] [seconds]
#include "bench/common/CpuTime.hpp"
#include "media/testing/NgClient.hpp"
#include "media/codec/AudioCodec.hpp"
#include "media/codec/Resampler.hpp"
#include "media/engine/UdpTransport.hpp"
#include "media/engine/VoiceEngine.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Vantrel::media;
using Vantrel::media::testing::BencodeDict;
using Vantrel::media::testing::NgClient;

namespace {

constexpr double kToneA = 440.0;   ///< what the PCMU side says
constexpr double kToneD = 1000.0;  ///< what the far (Opus) side says
constexpr double kMaxLossPercent = 0.01;
constexpr int kCallsPerPhoneEngine = 10;
constexpr int kCallsPerBridgeEngine = 25;

using Clock = std::chrono::steady_clock;

/// A tone read as a channel's microphone. Gated, it falls silent for the first 100 ms of
/// every 500 ms and remembers when each burst began to be read (an onset): the far end
/// finds the same onsets in what it hears, and the difference is the one-way latency.
/// Thread: read on its engine's clock thread; `lastOnsetBefore` from another (mMutex).
class Sine : public AudioSource {
public:
    explicit Sine(double frequency, bool gated = false) : mFrequency(frequency), mGated(gated) {}
    int read(std::int16_t* out, std::size_t samples, int rate) override
    {
        const auto now = Clock::now();
        const std::uint64_t period = static_cast<std::uint64_t>(rate) / 2;
        const std::uint64_t silent = static_cast<std::uint64_t>(rate) / 10;
        for (std::size_t i = 0; i < samples; ++i, ++mIndex) {
            const std::uint64_t phase = mIndex % period;
            if (mGated && phase < silent) {
                out[i] = 0;
                continue;
            }
            if (mGated && phase == silent) {
                std::lock_guard lock(mMutex);
                mOnsets[mNextOnset++ % mOnsets.size()] = now + std::chrono::microseconds(i * 1'000'000 / static_cast<std::size_t>(rate));
            }
            out[i] = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * mFrequency * static_cast<double>(mIndex) / rate));
        }
        return static_cast<int>(samples);
    }
    /// The latest onset at or before `when`, if one is remembered.
    std::optional<Clock::time_point> lastOnsetBefore(Clock::time_point when)
    {
        std::lock_guard lock(mMutex);
        std::optional<Clock::time_point> best;
        for (std::size_t k = 0; k < std::min(mNextOnset, mOnsets.size()); ++k)
            if (mOnsets[k] <= when && (!best || mOnsets[k] > *best))
                best = mOnsets[k];
        return best;
    }

private:
    double mFrequency;
    bool mGated;
    std::uint64_t mIndex = 0;
    std::mutex mMutex;
    std::array<Clock::time_point, 8> mOnsets{};
    std::size_t mNextOnset = 0;
};

/// Finds the bursts of a gated `Sine` in what a channel hears (sound after at least 50 ms
/// of quiet) and records how long after the source's onset each came out.
/// Thread: the tap runs on the clock thread; the figures are read once it is removed.
class OnsetMeter : public VoEMediaProcess {
public:
    OnsetMeter(Sine& source, std::atomic<bool>& measuring, VoEMediaProcess* next)
        : mSource(source), mMeasuring(measuring), mNext(next)
    {
    }
    void Process(int channel, ProcessingTypes type, std::int16_t audio[], int length, int rate, bool stereo) override
    {
        if (mNext != nullptr)
            mNext->Process(channel, type, audio, length, rate, stereo);
        const auto now = Clock::now();
        for (int i = 0; i < length; ++i) {
            const int level = std::abs(static_cast<int>(audio[i]));
            if (level < 500) {
                ++mQuiet;
                continue;
            }
            if (level > 2000 && mQuiet >= rate / 20 && mMeasuring.load()) {
                // This sample is played a little after the block's start; the block is
                // handed over as `now`.
                const auto heard = now + std::chrono::microseconds(static_cast<long>(i) * 1'000'000 / rate);
                if (const auto onset = mSource.lastOnsetBefore(heard))
                    latenciesUs.push_back(std::chrono::duration<double, std::micro>(heard - *onset).count());
            }
            if (level > 2000)
                mQuiet = 0;
        }
    }
    std::vector<double> latenciesUs;

private:
    Sine& mSource;
    std::atomic<bool>& mMeasuring;
    VoEMediaProcess* mNext;  ///< another tap on the same audio (the first call's tone meter)
    int mQuiet = 0;
};

/// Keeps the last second of a channel's decoded audio and finds its tone: the median
/// interval between rising zero crossings, which gaps (concealment, a late start) do not
/// shift. Thread: the tap runs on the clock thread; `frequency` on any other.
class ToneMeter : public VoEMediaProcess {
public:
    void Process(int, ProcessingTypes, std::int16_t audio[], int length, int rate, bool) override
    {
        std::lock_guard lock(mMutex);
        mRate = rate;
        mSamples.insert(mSamples.end(), audio, audio + length);
        while (mSamples.size() > static_cast<std::size_t>(rate))
            mSamples.pop_front();
    }
    double frequency()
    {
        std::lock_guard lock(mMutex);
        std::vector<double> intervals;
        double last = -1;
        for (std::size_t i = 1; i < mSamples.size(); ++i) {
            const double a = mSamples[i - 1];
            const double b = mSamples[i];
            if (a < 0 && b >= 0) {
                const double at = static_cast<double>(i - 1) + (-a) / (b - a);
                if (last >= 0)
                    intervals.push_back(at - last);
                last = at;
            }
        }
        if (intervals.size() < 10 || mRate == 0)
            return 0;
        std::nth_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2),
                         intervals.end());
        return mRate / intervals[intervals.size() / 2];
    }

private:
    std::mutex mMutex;
    std::deque<std::int16_t> mSamples;
    int mRate = 0;
};

/// One direction of a bridge: the decoded audio of one channel (its playback tap),
/// resampled to the other channel's rate and read as that channel's microphone.
/// Thread: both ends run on the bridging engine's clock thread; guarded by mMutex.
class Bridge : public VoEMediaProcess, public AudioSource {
public:
    explicit Bridge(int outRate) : mOutRate(outRate) {}
    void Process(int, ProcessingTypes, std::int16_t audio[], int length, int rate, bool) override
    {
        std::lock_guard lock(mMutex);
        std::int16_t out[960];
        const int n = mResampler.process(audio, static_cast<std::size_t>(length), rate, out, std::size(out), mOutRate);
        if (n > 0)
            mQueue.insert(mQueue.end(), out, out + n);
        while (mQueue.size() > static_cast<std::size_t>(mOutRate) / 5)
            mQueue.pop_front();
    }
    int read(std::int16_t* out, std::size_t samples, int) override
    {
        std::lock_guard lock(mMutex);
        const std::size_t have = std::min(samples, mQueue.size());
        std::copy_n(mQueue.begin(), have, out);
        mQueue.erase(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(have));
        std::fill(out + have, out + samples, std::int16_t{0});
        return static_cast<int>(samples);
    }

private:
    std::mutex mMutex;
    Resampler mResampler;
    std::deque<std::int16_t> mQueue;
    int mOutRate;
};

struct Leg : UdpTransportData {
    VoiceEngine& engine;
    UdpTransport udp;
    int channel;
    explicit Leg(VoiceEngine& e) : engine(e), udp(e.ioContext(), 0), channel(e.CreateChannel())
    {
        ok = channel >= 0 && udp.InitializeReceiveSockets(this, 0, "127.0.0.1") == 0
             && engine.RegisterExternalTransport(channel, udp) == 0;
    }
    void IncomingRTPPacket(const std::uint8_t* d, std::size_t n, const char*, std::uint16_t) override
    {
        (void)engine.ReceivedRTPPacket(channel, d, n);
    }
    void IncomingRTCPPacket(const std::uint8_t* d, std::size_t n, const char*, std::uint16_t) override
    {
        (void)engine.ReceivedRTCPPacket(channel, d, n);
    }
    bool ok = false;
    bool phone = false;  ///< an end of a call, not a bridge channel
};

CodecInst codecOf(int id, int payloadType = -1)
{
    const CodecSpec* spec = findCodec(id);
    CodecInst c;
    c.pltype = payloadType >= 0 ? payloadType : spec->payloadType >= 0 ? spec->payloadType : 96;
    std::strncpy(c.plname, spec->name, sizeof c.plname - 1);
    c.plfreq = spec->pcmRate;
    c.pacsize = spec->pcmRate / 50;
    c.rate = spec->bitrate;
    return c;
}

bool setCodec(Leg& leg, const CodecInst& codec)
{
    return leg.engine.SetSendCodec(leg.channel, codec) == 0 && leg.engine.SetRecPayloadType(leg.channel, codec) == 0;
}

bool point(Leg& leg, std::uint16_t rtpPort, std::uint16_t rtcpPort)
{
    return leg.udp.InitializeSendSockets("127.0.0.1", rtpPort, rtcpPort) == 0;
}

/// The bridge under test: ours (two channels of the bridging engine per call) or rtpengine.
enum class BridgeKind { None, Ours, Rtpengine };

struct Case {
    const char* name;
    int codecA;  ///< the near phone's codec
    int codecD;  ///< the far phone's codec
    BridgeKind bridge;
};

struct Result {
    bool ok = true;
    int channels = 0;         ///< every channel of the run, phones and bridge
    int calls = 0;
    std::uint64_t packets = 0;
    std::uint64_t lost = 0;
    std::uint64_t phoneReceived = 0;  ///< packets the ends of the calls received
    double processCpu = 0;    ///< seconds, this whole process
    double bridgeCpu = 0;     ///< seconds, the bridge alone
    double wall = 0;
    double heardAtA = 0;      ///< Hz, the tone the near phone of the first call hears
    double heardAtD = 0;
    std::vector<double> latenciesUs;  ///< near phone's microphone to far phone's playout
};

/// What one run holds: the phones' engine, our bridging engine and every leg.
class Run {
public:
    Run(const Case& c, NgClient& ng, int rtpenginePid, int calls) : mCase(c), mNg(ng), mRtpenginePid(rtpenginePid)
    {
        // An engine runs its channels on one clock thread: the phones are spread over
        // enough engines never to fall behind, so that they are not what is measured.
        for (int i = 0; i < calls; i += kCallsPerPhoneEngine)
            mPhones.push_back(startEngine());
        if (c.bridge != BridgeKind::Ours)
            return;
        // Our bridge's CPU is that of the threads its engines start.
        const auto before = Vantrel::bench::ownThreadIds();
        for (int i = 0; i < calls; i += kCallsPerBridgeEngine)
            mBridges.push_back(startEngine());
        for (const auto tid : Vantrel::bench::ownThreadIds())
            if (std::find(before.begin(), before.end(), tid) == before.end())
                mBridgeThreads.push_back(tid);
    }

    bool fail(const std::string& why)
    {
        std::fprintf(stderr, "%s: %s\n", mCase.name, why.c_str());
        mResult.ok = false;
        return false;
    }

    /// Phones A (codec A) and D (codec D) on the phones' engine, and the path between them.
    bool addCall(int index)
    {
        VoiceEngine& phones = *mPhones[static_cast<std::size_t>(index / kCallsPerPhoneEngine)];
        auto a = std::make_unique<Leg>(phones);
        auto d = std::make_unique<Leg>(phones);
        if (!a->ok || !d->ok)
            return fail("a channel could not be made");
        int payloadD = -1;
        if (mCase.bridge == BridgeKind::None) {
            if (!point(*a, d->udp.localRtpPort(), d->udp.localRtcpPort()) || !point(*d, a->udp.localRtpPort(), a->udp.localRtcpPort()))
                return fail("no send socket");
        } else if (mCase.bridge == BridgeKind::Ours) {
            VoiceEngine& bridge = *mBridges[static_cast<std::size_t>(index / kCallsPerBridgeEngine)];
            auto b = std::make_unique<Leg>(bridge);
            auto c = std::make_unique<Leg>(bridge);
            if (!b->ok || !c->ok)
                return fail("a bridge channel could not be made");
            if (!point(*a, b->udp.localRtpPort(), b->udp.localRtcpPort()) || !point(*b, a->udp.localRtpPort(), a->udp.localRtcpPort())
                || !point(*c, d->udp.localRtpPort(), d->udp.localRtcpPort()) || !point(*d, c->udp.localRtpPort(), c->udp.localRtcpPort()))
                return fail("no send socket");
            if (!setCodec(*b, codecOf(mCase.codecA)) || !setCodec(*c, codecOf(mCase.codecD)))
                return fail("codec refused");
            auto toC = std::make_unique<Bridge>(findCodec(mCase.codecD)->pcmRate);
            auto toB = std::make_unique<Bridge>(findCodec(mCase.codecA)->pcmRate);
            if (bridge.RegisterExternalMediaProcessing(b->channel, kPlaybackPerChannel, *toC) != 0
                || bridge.StartPlayingFileAsMicrophone(c->channel, *toC) != 0
                || bridge.RegisterExternalMediaProcessing(c->channel, kPlaybackPerChannel, *toB) != 0
                || bridge.StartPlayingFileAsMicrophone(b->channel, *toB) != 0)
                return fail("the bridge's taps were refused");
            mJoins.push_back(std::move(toC));
            mJoins.push_back(std::move(toB));
            mLegs.push_back(std::move(b));
            mLegs.push_back(std::move(c));
        } else {
            // rtpengine offers Opus to D in place of A's PCMU ("mask" keeps PCMU for A's
            // side only) and transcodes both ways.
            const std::string callId = "media-bench-" + std::to_string(::getpid()) + "-" + mCase.name + "-" + std::to_string(index);
            BencodeDict codec;
            codec.set("mask", std::vector<std::string>{"PCMU"}).set("transcode", std::vector<std::string>{"opus"});
            const std::string offer = mNg.offer(callId, sdp(a->udp.localRtpPort(), 0, "PCMU/8000"), BencodeDict().set("codec", codec));
            payloadD = NgClient::payloadTypeOf(offer, "opus/48000");
            if (offer.empty() || payloadD < 0)
                return fail("rtpengine refused the offer: " + (offer.empty() ? mNg.lastError() : offer));
            const std::string answer = mNg.answer(callId, sdp(d->udp.localRtpPort(), payloadD, "opus/48000/2"));
            if (answer.empty() || NgClient::payloadTypeOf(answer, "PCMU/8000") != 0)
                return fail("rtpengine refused the answer: " + (answer.empty() ? mNg.lastError() : answer));
            mCalls.push_back(callId);
            const std::uint16_t forA = NgClient::audioPort(answer);
            const std::uint16_t forD = NgClient::audioPort(offer);
            if (!point(*a, forA, static_cast<std::uint16_t>(forA + 1)) || !point(*d, forD, static_cast<std::uint16_t>(forD + 1)))
                return fail("no send socket");
        }
        if (!setCodec(*a, codecOf(mCase.codecA)) || !setCodec(*d, codecOf(mCase.codecD, payloadD)))
            return fail("codec refused");
        mSines.push_back(std::make_unique<Sine>(kToneA, true));
        mSines.push_back(std::make_unique<Sine>(kToneD));
        if (phones.StartPlayingFileAsMicrophone(a->channel, *mSines[mSines.size() - 2]) != 0
            || phones.StartPlayingFileAsMicrophone(d->channel, *mSines.back()) != 0)
            return fail("no microphone");
        mOnsets.push_back(std::make_unique<OnsetMeter>(*mSines[mSines.size() - 2], mMeasuring, index == 0 ? &mHeardAtD : nullptr));
        if (phones.RegisterExternalMediaProcessing(d->channel, kPlaybackPerChannel, *mOnsets.back()) != 0
            || (index == 0 && phones.RegisterExternalMediaProcessing(a->channel, kPlaybackPerChannel, mHeardAtA) != 0))
            return fail("tap refused");
        mFarEnds.push_back(d.get());
        a->phone = d->phone = true;
        mLegs.push_back(std::move(a));
        mLegs.push_back(std::move(d));
        ++mResult.calls;
        return true;
    }

    Result measure(double seconds)
    {
        for (auto& l : mLegs) {
            if (l->udp.StartReceiving() != 0 || l->engine.StartReceive(l->channel) != 0 || l->engine.StartPlayout(l->channel) != 0
                || l->engine.StartSend(l->channel) != 0) {
                fail("a channel did not start");
                return mResult;
            }
        }
        // Warm up (the jitter buffers fill, the bridges' queues settle), then measure.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<CallStatistics> before(mLegs.size());
        for (std::size_t i = 0; i < mLegs.size(); ++i)
            (void)mLegs[i]->engine.GetRTCPStatistics(mLegs[i]->channel, before[i]);
        const double process0 = Vantrel::bench::processCpuMs(static_cast<int>(::getpid()));
        const double bridge0 = bridgeCpuMs();
        const auto wall0 = std::chrono::steady_clock::now();
        mMeasuring = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        mMeasuring = false;
        mResult.processCpu = (Vantrel::bench::processCpuMs(static_cast<int>(::getpid())) - process0) / 1000.0;
        mResult.bridgeCpu = (bridgeCpuMs() - bridge0) / 1000.0;
        mResult.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        mResult.channels = static_cast<int>(mLegs.size());
        for (std::size_t i = 0; i < mLegs.size(); ++i) {
            CallStatistics after;
            (void)mLegs[i]->engine.GetRTCPStatistics(mLegs[i]->channel, after);
            const std::uint64_t received = after.packetsReceived - before[i].packetsReceived;
            if (received == 0)
                fail("channel " + std::to_string(i) + " received nothing");
            mResult.packets += received + (after.packetsSent - before[i].packetsSent);
            if (mLegs[i]->phone)
                mResult.phoneReceived += received;
            mResult.lost += after.cumulativeLost - before[i].cumulativeLost;
        }
        // Removing a tap waits for a call in progress: the meters are then ours to read.
        for (Leg* d : mFarEnds)
            (void)d->engine.DeRegisterExternalMediaProcessing(d->channel, kPlaybackPerChannel);
        for (const auto& meter : mOnsets)
            mResult.latenciesUs.insert(mResult.latenciesUs.end(), meter->latenciesUs.begin(), meter->latenciesUs.end());
        mResult.heardAtA = checkTone("the near phone", mHeardAtA, kToneD);
        mResult.heardAtD = checkTone("the far phone", mHeardAtD, kToneA);
        return mResult;
    }

    ~Run()
    {
        for (auto& l : mLegs)
            (void)l->engine.DeleteChannel(l->channel);
        for (const auto& callId : mCalls)
            mNg.remove(callId);
    }

private:
    static std::unique_ptr<VoiceEngine> startEngine()
    {
        auto engine = std::make_unique<VoiceEngine>();
        (void)engine->Init();
        (void)engine->ioContext();
        return engine;
    }

    static std::string sdp(std::uint16_t port, int payloadType, const char* encoding)
    {
        return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port)
               + " RTP/AVP " + std::to_string(payloadType) + "\r\na=rtpmap:" + std::to_string(payloadType) + " " + encoding
               + "\r\na=ptime:20\r\na=sendrecv\r\n";
    }

    double bridgeCpuMs() const
    {
        switch (mCase.bridge) {
        case BridgeKind::Ours: return Vantrel::bench::threadsCpuMs(mBridgeThreads);
        case BridgeKind::Rtpengine: return Vantrel::bench::processCpuMs(mRtpenginePid);
        case BridgeKind::None: break;
        }
        return 0;
    }

    double checkTone(const char* who, ToneMeter& meter, double expected)
    {
        const double heard = meter.frequency();
        if (std::fabs(heard - expected) > expected / 100) {
            char text[128];
            std::snprintf(text, sizeof text, "%s hears %.1f Hz, not %.0f Hz", who, heard, expected);
            fail(text);
        }
        return heard;
    }

    const Case& mCase;
    NgClient& mNg;
    int mRtpenginePid;
    std::vector<std::unique_ptr<VoiceEngine>> mPhones;
    std::vector<std::unique_ptr<VoiceEngine>> mBridges;
    std::vector<std::uint32_t> mBridgeThreads;
    std::vector<std::unique_ptr<Leg>> mLegs;
    std::vector<std::unique_ptr<Sine>> mSines;
    std::vector<std::unique_ptr<OnsetMeter>> mOnsets;
    std::vector<Leg*> mFarEnds;
    std::atomic<bool> mMeasuring{false};
    std::vector<std::unique_ptr<Bridge>> mJoins;
    std::vector<std::string> mCalls;
    ToneMeter mHeardAtA;
    ToneMeter mHeardAtD;
    Result mResult;
};

} // namespace

int main(int argc, char** argv)
{
    std::string ngAddress;
    int pid = 0;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ng" && i + 1 < argc)
            ngAddress = argv[++i];
        else if (arg == "--pid" && i + 1 < argc)
            pid = std::atoi(argv[++i]);
        else
            rest.push_back(arg);
    }
    const auto colon = ngAddress.rfind(':');
    if (colon == std::string::npos || pid <= 0) {
        std::fprintf(stderr, "usage: media_load_bench --ng HOST:PORT --pid PID [pairs] [seconds]\n"
                             "(rtpengine is required: bench/media/run.sh starts it)\n");
        return 2;
    }
    NgClient ng(ngAddress.substr(0, colon), static_cast<std::uint16_t>(std::atoi(ngAddress.c_str() + colon + 1)));
    if (!ng.open() || !ng.waitReady(std::chrono::seconds(5))) {
        std::fprintf(stderr, "media_load_bench: no rtpengine at %s: %s\n", ngAddress.c_str(), ng.lastError().c_str());
        return 1;
    }
    const int pairs = std::clamp(!rest.empty() ? std::atoi(rest[0].c_str()) : 50, 1, 2000);
    const double seconds = std::clamp(rest.size() > 1 ? std::atof(rest[1].c_str()) : 5.0, 1.0, 60.0);
    std::printf("media load run: %d calls per case, %.1f s measured, 50 packets/s each way per channel\n", pairs, seconds);
    std::printf("%-22s %8s %10s %9s %8s %10s %13s %18s %15s %17s\n", "case", "channels", "packets", "on time %", "loss %",
                "cpu us/pkt", "channels/core", "bridged calls/core", "tones heard Hz", "A->D p50/p99 ms");
    const Case cases[] = {{"G.711", CodecId::kPcmu, CodecId::kPcmu, BridgeKind::None},
                          {"Opus", CodecId::kOpus, CodecId::kOpus, BridgeKind::None},
                          {"G.711->Opus ours", CodecId::kPcmu, CodecId::kOpus, BridgeKind::Ours},
                          {"G.711->Opus rtpengine", CodecId::kPcmu, CodecId::kOpus, BridgeKind::Rtpengine}};
    bool ok = true;
    double bridgedPerCore[2] = {0, 0};
    for (const Case& c : cases) {
        Result r;
        {
            Run run(c, ng, pid, pairs);
            bool made = true;
            for (int i = 0; i < pairs && made; ++i)
                made = run.addCall(i);
            if (made)
                r = run.measure(seconds);
            else
                r.ok = false;
        }
        ok = ok && r.ok;
        if (r.packets == 0 || r.wall <= 0) {
            std::printf("%-22s failed\n", c.name);
            ok = false;
            continue;
        }
        const double loss = 100.0 * static_cast<double>(r.lost) / static_cast<double>(r.packets);
        // Loss in our engine fails the run; loss in rtpengine's transcoding is its figure
        // at this load (it fell behind), shown but not ours to fail on.
        if (loss > kMaxLossPercent) {
            std::fprintf(stderr, "%s: loss %.4f %% above %.2f %%%s\n", c.name, loss, kMaxLossPercent,
                         c.bridge == BridgeKind::Rtpengine ? ": rtpengine falls behind at this load" : "");
            ok = ok && c.bridge == BridgeKind::Rtpengine;
        }
        const double cores = r.processCpu / r.wall;
        const double bridgeCores = r.bridgeCpu / r.wall;
        // Calls carried at the full rate (a call's two ends receive 100 packets a second),
        // so that a bridge that fell behind does not look cheaper.
        const double fullCalls = static_cast<double>(r.phoneReceived) / (100.0 * r.wall);
        const double perCall = c.bridge == BridgeKind::None || bridgeCores <= 0 ? 0 : fullCalls / bridgeCores;
        if (c.bridge != BridgeKind::None)
            bridgedPerCore[c.bridge == BridgeKind::Ours ? 0 : 1] = perCall;
        // Each channel of ours sends and receives 50 packets a second; fewer means the
        // media clock could not keep up.
        const double expected = r.channels * 100.0 * r.wall;
        std::sort(r.latenciesUs.begin(), r.latenciesUs.end());
        const auto percentile = [&](double p) {
            return r.latenciesUs.empty() ? 0.0
                                         : r.latenciesUs[std::min(r.latenciesUs.size() - 1,
                                                                  static_cast<std::size_t>(p * static_cast<double>(r.latenciesUs.size())))] / 1000.0;
        };
        if (r.latenciesUs.empty()) {
            std::fprintf(stderr, "%s: no tone burst reached a far phone\n", c.name);
            ok = false;
        }
        std::printf("%-22s %8d %10llu %9.2f %8.4f %10.2f %13.0f %18.1f %7.1f %7.1f %8.1f/%6.1f (%zu)\n", c.name, r.channels,
                    static_cast<unsigned long long>(r.packets), 100.0 * static_cast<double>(r.packets) / expected, loss,
                    r.processCpu * 1e6 / static_cast<double>(r.packets), cores > 0 ? r.channels / cores : 0.0, perCall,
                    r.heardAtA, r.heardAtD, percentile(0.5), percentile(0.99), r.latenciesUs.size());
        std::fflush(stdout);
    }
    if (bridgedPerCore[1] > 0)
        std::printf("bridged calls per core: ours %.1f, rtpengine %.1f (ratio %.2f)\n", bridgedPerCore[0], bridgedPerCore[1],
                    bridgedPerCore[0] / bridgedPerCore[1]);
    if (!ok)
        std::printf("media load run: FAILED (see the errors above)\n");
    return ok ? 0 : 1;
}
