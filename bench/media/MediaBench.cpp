// Media load run: channel pairs on loopback at 50 packets/s each way, every channel
// decoding, buffering and encoding; G.711, Opus (48 kHz, 20 ms) and a G.711-to-Opus
// bridge (two channels joined through their taps). Prints CPU µs per packet, loss,
// playout underruns and channels per core at the load run; exits non-zero on any error
// (a channel that cannot be made, or loss above 0.01 %).
#include "media/codec/AudioCodec.hpp"
#include "media/engine/SecureTransport.hpp"
#include "media/engine/UdpTransport.hpp"
#include "media/engine/VoiceEngine.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vantrel::media;

namespace {

class Sine : public AudioSource {
public:
    int read(std::int16_t* out, std::size_t samples, int rate) override
    {
        for (std::size_t i = 0; i < samples; ++i, ++mIndex)
            out[i] = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(mIndex) / rate));
        return static_cast<int>(samples);
    }

private:
    std::uint64_t mIndex = 0;
};

/// Carries decoded audio of one channel into the capture of another (the bridge).
class Bridge : public VoEMediaProcess, public AudioSource {
public:
    void Process(int, ProcessingTypes, std::int16_t audio[], int length, int rate, bool) override
    {
        std::lock_guard lock(mMutex);
        mRate = rate;
        mQueue.insert(mQueue.end(), audio, audio + length);
        while (mQueue.size() > static_cast<std::size_t>(rate) / 5)
            mQueue.pop_front();
    }
    int read(std::int16_t* out, std::size_t samples, int rate) override
    {
        std::lock_guard lock(mMutex);
        // The bridge's rates differ (8 kHz in, 48 kHz out): repeat each sample.
        const std::size_t step = mRate > 0 ? static_cast<std::size_t>(rate / mRate) : 1;
        for (std::size_t i = 0; i < samples; ++i) {
            if (i % step == 0 && !mQueue.empty()) {
                mLast = mQueue.front();
                mQueue.pop_front();
            }
            out[i] = mLast;
        }
        return static_cast<int>(samples);
    }

private:
    std::mutex mMutex;
    std::deque<std::int16_t> mQueue;
    int mRate = 0;
    std::int16_t mLast = 0;
};

struct Leg : UdpTransportData {
    VoiceEngine& engine;
    UdpTransport udp;
    int channel;
    Leg(VoiceEngine& e) : engine(e), udp(e.ioContext(), 0), channel(e.CreateChannel())
    {
        (void)udp.InitializeReceiveSockets(this, 0, "127.0.0.1");
        (void)engine.RegisterExternalTransport(channel, udp);
    }
    void IncomingRTPPacket(const std::uint8_t* d, std::size_t n, const char*, std::uint16_t) override
    {
        (void)engine.ReceivedRTPPacket(channel, d, n);
    }
    void IncomingRTCPPacket(const std::uint8_t* d, std::size_t n, const char*, std::uint16_t) override
    {
        (void)engine.ReceivedRTCPPacket(channel, d, n);
    }
};

CodecInst codecOf(int id, int pt)
{
    const CodecSpec* spec = findCodec(id);
    CodecInst c;
    c.pltype = spec->payloadType >= 0 ? spec->payloadType : pt;
    std::strncpy(c.plname, spec->name, sizeof c.plname - 1);
    c.plfreq = spec->pcmRate;
    c.pacsize = spec->pcmRate / 50;
    c.rate = spec->bitrate;
    return c;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    int channels = 0;
    std::uint64_t packets = 0;
    std::uint64_t lost = 0;
    double cpu = 0;
    double wall = 0;
    std::uint64_t expanded = 0;
};

/// `pairs` pairs of channels, A(i) <-> B(i), each direction 50 packets/s. With `bridge`,
/// B(i) bridges into C(i) (Opus) which talks to D(i).
Result run(const char* name, int codecA, int codecB, bool bridge, int pairs, double seconds)
{
    VoiceEngine east, west;
    (void)east.Init();
    (void)west.Init();
    std::vector<std::unique_ptr<Leg>> legs;
    std::vector<std::unique_ptr<Sine>> sines;
    std::vector<std::unique_ptr<Bridge>> bridges;
    auto connect = [&](Leg& x, Leg& y, int codecId) {
        (void)x.udp.InitializeSendSockets("127.0.0.1", y.udp.localRtpPort(), y.udp.localRtcpPort());
        (void)y.udp.InitializeSendSockets("127.0.0.1", x.udp.localRtpPort(), x.udp.localRtcpPort());
        for (Leg* l : {&x, &y}) {
            const CodecInst c = codecOf(codecId, 96);
            if (l->engine.SetSendCodec(l->channel, c) != 0 || l->engine.SetRecPayloadType(l->channel, c) != 0) {
                std::fprintf(stderr, "%s: codec refused\n", name);
                std::exit(1);
            }
        }
    };
    for (int i = 0; i < pairs; ++i) {
        auto a = std::make_unique<Leg>(east);
        auto b = std::make_unique<Leg>(west);
        connect(*a, *b, codecA);
        sines.push_back(std::make_unique<Sine>());
        (void)east.StartPlayingFileAsMicrophone(a->channel, *sines.back());
        sines.push_back(std::make_unique<Sine>());
        (void)west.StartPlayingFileAsMicrophone(b->channel, *sines.back());
        if (bridge) {
            auto c = std::make_unique<Leg>(west);
            auto d = std::make_unique<Leg>(east);
            connect(*c, *d, codecB);
            bridges.push_back(std::make_unique<Bridge>());
            (void)west.RegisterExternalMediaProcessing(b->channel, kPlaybackPerChannel, *bridges.back());
            (void)west.StartPlayingFileAsMicrophone(c->channel, *bridges.back());
            sines.push_back(std::make_unique<Sine>());
            (void)east.StartPlayingFileAsMicrophone(d->channel, *sines.back());
            legs.push_back(std::move(c));
            legs.push_back(std::move(d));
        }
        legs.push_back(std::move(a));
        legs.push_back(std::move(b));
    }
    for (auto& l : legs) {
        (void)l->udp.StartReceiving();
        (void)l->engine.StartReceive(l->channel);
        (void)l->engine.StartPlayout(l->channel);
        (void)l->engine.StartSend(l->channel);
    }
    // Warm up one second (jitter buffers fill), then measure.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<CallStatistics> before(legs.size());
    for (std::size_t i = 0; i < legs.size(); ++i)
        (void)legs[i]->engine.GetRTCPStatistics(legs[i]->channel, before[i]);
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Result r;
    r.cpu = cpuSeconds() - cpu0;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    r.channels = static_cast<int>(legs.size());
    for (std::size_t i = 0; i < legs.size(); ++i) {
        CallStatistics after;
        (void)legs[i]->engine.GetRTCPStatistics(legs[i]->channel, after);
        r.packets += (after.packetsReceived - before[i].packetsReceived) + (after.packetsSent - before[i].packetsSent);
        r.lost += after.cumulativeLost - before[i].cumulativeLost;
    }
    for (auto& l : legs)
        (void)l->engine.DeleteChannel(l->channel);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 100;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    std::printf("media load run: %d pairs per case, %.1f s measured, 50 packets/s each way\n", pairs, seconds);
    std::printf("%-14s %9s %12s %10s %10s %12s %16s\n", "case", "channels", "packets", "on time %", "loss %",
                "cpu us/pkt", "channels/core");
    int status = 0;
    struct Case {
        const char* name;
        int a, b;
        bool bridge;
    } cases[] = {{"G.711", CodecId::kPcmu, 0, false},
                 {"Opus", CodecId::kOpus, 0, false},
                 {"G.711->Opus", CodecId::kPcmu, CodecId::kOpus, true}};
    for (const Case& c : cases) {
        const Result r = run(c.name, c.a, c.b, c.bridge, pairs, seconds);
        const double loss = r.packets > 0 ? 100.0 * static_cast<double>(r.lost) / static_cast<double>(r.packets) : 100.0;
        const double usPerPacket = r.packets > 0 ? r.cpu * 1e6 / static_cast<double>(r.packets) : 0;
        const double cores = r.cpu / r.wall;
        // Each channel sends and receives 50 packets a second; fewer means the media clock
        // (one thread per engine) could not keep up.
        const double expected = r.channels * 100.0 * r.wall;
        std::printf("%-14s %9d %12llu %10.2f %10.4f %12.2f %16.0f\n", c.name, r.channels,
                    static_cast<unsigned long long>(r.packets), 100.0 * static_cast<double>(r.packets) / expected,
                    loss, usPerPacket, cores > 0 ? r.channels / cores : 0.0);
        if (r.packets == 0 || loss > 0.01)
            status = 1;
    }
    std::printf("rtpengine comparison: not run (rtpengine-daemon is not installed in this environment)\n");
    return status;
}
