#pragma once

#include "media/engine/Transport.hpp"
#include "media/rtp/SrtpSession.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Vantrel::media {

/// SRTP between a channel and its UDP transport (RFC 3711, keys from SDES inline texts,
/// RFC 4568): outgoing packets are protected and handed to the inner transport, incoming
/// ones unprotected and handed to the sink. It fails closed: once SRTP is asked for and
/// its sessions cannot be made, nothing is sent or accepted, never plain RTP.
/// Packets longer than the work buffer allows (4096 bytes less the SRTP overhead) are
/// dropped and counted.
/// Thread: `configure` from the owner's thread; sending from the clock thread, receiving
/// from a socket thread (separate work buffers; each session has its own lock).
class SecureTransport : public Transport, public UdpTransportData {
public:
    static constexpr std::size_t kWorkBuffer = 4096;
    static constexpr std::size_t kMaxPlain = kWorkBuffer - SrtpSession::kMaxOverhead;

    SecureTransport(Transport& inner, UdpTransportData& sink) : mInner(inner), mSink(sink) {}

    /// Makes both sessions from the Base64 inline keys (30 bytes each); suite None turns
    /// SRTP off. False (and the transport closed) when a session cannot be made.
    bool configure(SrtpSuite suite, const std::string& localKey, const std::string& remoteKey);
    [[nodiscard]] bool closed() const { return mClosed.load(); }

    int SendPacket(int channel, const void* data, std::size_t length) override;
    int SendRTCPPacket(int channel, const void* data, std::size_t length) override;
    void IncomingRTPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                           std::uint16_t fromPort) override;
    void IncomingRTCPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                            std::uint16_t fromPort) override;

    [[nodiscard]] std::uint64_t authFailures() const { return mAuthFailures.load(); }
    [[nodiscard]] std::uint64_t oversized() const { return mOversized.load(); }
    [[nodiscard]] std::uint64_t refused() const { return mRefused.load(); }

private:
    int send(bool rtcp, int channel, const void* data, std::size_t length);
    void receive(bool rtcp, const std::uint8_t* data, std::size_t length, const char* fromIp, std::uint16_t fromPort);

    Transport& mInner;
    UdpTransportData& mSink;
    std::mutex mSessionsMutex;  ///< guards the two pointers (swapped by configure)
    std::shared_ptr<SrtpSession> mOutbound;
    std::shared_ptr<SrtpSession> mInbound;
    std::atomic<bool> mSecure{false};
    std::atomic<bool> mClosed{false};
    std::atomic<std::uint64_t> mAuthFailures{0};
    std::atomic<std::uint64_t> mOversized{0};
    std::atomic<std::uint64_t> mRefused{0};
    std::uint8_t mSendRtp[kWorkBuffer];
    std::uint8_t mSendRtcp[kWorkBuffer];
    std::uint8_t mReceiveRtp[kWorkBuffer];
    std::uint8_t mReceiveRtcp[kWorkBuffer];
};

} // namespace Vantrel::media
