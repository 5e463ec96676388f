#pragma once

#include "common/util/testing/FreePort.hpp"
#include "media/codec/AudioCodec.hpp"
#include "media/engine/SecureTransport.hpp"
#include "media/engine/UdpTransport.hpp"
#include "media/engine/VoiceEngine.hpp"
#include "media/tests/ToneAnalysis.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::media::testing {

/// A capture source that plays a sine at whatever rate the channel asks.
class SineSource : public AudioSource {
public:
    explicit SineSource(double hz) : mHz(hz) {}
    int read(std::int16_t* out, std::size_t samples, int rate) override
    {
        for (std::size_t i = 0; i < samples; ++i, ++mIndex)
            out[i] = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * mHz * mIndex / rate)));
        return static_cast<int>(samples);
    }

private:
    double mHz;
    std::uint64_t mIndex = 0;
};

/// A tap that collects what it is given, with a wait for an amount.
class Collector : public VoEMediaProcess {
public:
    void Process(int, ProcessingTypes, std::int16_t audio[], int length, int rate, bool) override
    {
        std::lock_guard lock(mMutex);
        mRate = rate;
        mSamples.insert(mSamples.end(), audio, audio + length);
        mChanged.notify_all();
    }
    /// Waits until `ms` of audio came; false on timeout.
    bool waitFor(int ms, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] {
            return mRate > 0 && mSamples.size() >= static_cast<std::size_t>(mRate) * static_cast<std::size_t>(ms) / 1000;
        });
    }
    std::vector<std::int16_t> samples()
    {
        std::lock_guard lock(mMutex);
        return mSamples;
    }
    int rate()
    {
        std::lock_guard lock(mMutex);
        return mRate;
    }
    void clear()
    {
        std::lock_guard lock(mMutex);
        mSamples.clear();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::int16_t> mSamples;
    int mRate = 0;
};

/// A codec record for a codec id and payload type with a packet time.
inline CodecInst codecInst(int id, int payloadType, int ptimeMs)
{
    const CodecSpec* spec = findCodec(id);
    CodecInst codec;
    codec.pltype = spec->payloadType >= 0 ? spec->payloadType : payloadType;
    std::strncpy(codec.plname, spec->name, sizeof codec.plname - 1);
    codec.plfreq = spec->pcmRate;
    codec.pacsize = spec->pcmRate * ptimeMs / 1000;
    codec.rate = spec->bitrate;
    return codec;
}

/// A plain UDP socket on loopback standing in for a peer: its descriptor (the caller
/// closes it) and the port the system gave it; false when none could be made.
inline bool bindLoopbackUdp(int& fd, std::uint16_t& port)
{
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    port = ntohs(local.sin_port);
    return true;
}

/// One engine channel on its own UDP transport, glued as the user-agent library does. Its
/// ports are leased above the ephemeral range: one the system hands out may be one that
/// another test chose as free a moment before and still sends to, and a stray datagram
/// there counts as a malformed or unauthenticated packet. RTCP is not on RTP + 1, which a
/// peer told only the RTP port sends its RTCP to.
class Leg : public UdpTransportData {
public:
    explicit Leg(VoiceEngine& engine)
        : mEngine(engine), mPorts(Vantrel::test::leaseUdpPortBlockAboveEphemeral(4)),
          mTransport(engine.ioContext(), 0), mSecure(mTransport, *this)
    {
        channel = engine.CreateChannel();
        const std::uint16_t first = mPorts.first(); // 0: none leased, the system picks
        (void)mTransport.InitializeReceiveSockets(&mSecure, first, "127.0.0.1",
                                                  first == 0 ? 0 : static_cast<std::uint16_t>(first + 2));
        (void)engine.RegisterExternalTransport(channel, mSecure);
    }
    ~Leg() override
    {
        (void)mTransport.StopReceiving();
        (void)mEngine.DeleteChannel(channel);
    }
    void IncomingRTPPacket(const std::uint8_t* data, std::size_t length, const char*, std::uint16_t) override
    {
        (void)mEngine.ReceivedRTPPacket(channel, data, length);
    }
    void IncomingRTCPPacket(const std::uint8_t* data, std::size_t length, const char*, std::uint16_t) override
    {
        (void)mEngine.ReceivedRTCPPacket(channel, data, length);
    }
    void connectTo(std::uint16_t rtpPort, std::uint16_t rtcpPort)
    {
        (void)mTransport.InitializeSendSockets("127.0.0.1", rtpPort, rtcpPort);
    }
    void connectTo(Leg& other) { connectTo(other.rtpPort(), other.rtcpPort()); }
    /// Sends RTP and RTCP to a new plain socket on loopback standing in for the peer; its
    /// descriptor (the caller closes it), or -1.
    int connectToLoopbackPeer()
    {
        int fd = -1;
        std::uint16_t port = 0;
        if (!bindLoopbackUdp(fd, port))
            return -1;
        connectTo(port, port);
        return fd;
    }
    std::uint16_t rtpPort() const { return mTransport.localRtpPort(); }
    std::uint16_t rtcpPort() const { return mTransport.localRtcpPort(); }
    UdpTransport& transport() { return mTransport; }
    SecureTransport& secure() { return mSecure; }
    void start()
    {
        (void)mTransport.StartReceiving();
        (void)mEngine.StartReceive(channel);
        (void)mEngine.StartPlayout(channel);
        (void)mEngine.StartSend(channel);
    }

    int channel = -1;

private:
    VoiceEngine& mEngine;
    Vantrel::test::UdpPortLease mPorts; // outlives the transport, which binds within it
    UdpTransport mTransport;
    SecureTransport mSecure;
};

} // namespace Vantrel::media::testing
