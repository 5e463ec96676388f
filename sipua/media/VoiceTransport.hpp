#pragma once

#include "sipua/vers/VersCipher.hpp"

#include <atomic>

#include "media/engine/SecureTransport.hpp"
#include "media/engine/UdpTransport.hpp"
#include "media/engine/VoiceEngine.hpp"
#include "sipua/media/MediaResult.hpp"

#include <condition_variable>
#include <mutex>

namespace Vantrel {

/// The RTP/RTCP transport of one audio channel: its UDP sockets, SRTP (failing closed)
/// and the host's raw stream callbacks (the sent packet before encryption, the received
/// one after decryption). It registers itself as the channel's external transport.
/// Thread: set-up from the engine under its lock; sends from the media clock thread;
/// receives on the socket thread. The callbacks run with no lock held; replacing them
/// waits for a running one.
class VoiceTransport : public media::Transport, public media::UdpTransportData {
public:
    VoiceTransport(media::VoiceEngine& engine, int channel);
    ~VoiceTransport() override;
    VoiceTransport(const VoiceTransport&) = delete;
    VoiceTransport& operator=(const VoiceTransport&) = delete;

    int setIpV6(bool enable) { return mUdp.SetIpV6Enabled(enable); }
    int setQos(bool enable, int serviceType, int maxBitrate, int dscp, bool audio)
    {
        return mUdp.SetQoS(enable, serviceType, maxBitrate, dscp, audio);
    }
    [[nodiscard]] int lastError() const { return mUdp.LastError(); }
    int setLocalReceiver(int rtpPort, int rtcpPort, const char* localIp);
    int setSendDestination(const char* ip, int rtpPort, int rtcpPort);
    /// SRTP sessions from the two inline keys; false (and the transport silent) when
    /// they cannot be made.
    bool createSrtpSessions(int suite, const char* localKey, const char* remoteKey);
    void clearSrtpSessions();
    void setStreamCallbacks(void* user, int sessionId, unsigned char mediaType, RtpStreamCallback received,
                            RtpStreamCallback sent);
    /// The private media encryption of the "VERS" transport, inside SRTP: sent packets are
    /// enciphered before SRTP protects them, received ones deciphered after SRTP.
    void setPrivateEncryption(bool on) { mPrivate = on; }
    [[nodiscard]] bool privateEncryption() const { return mPrivate.load(); }
    /// Packets dropped because they did not decipher (or would not fit once enciphered).
    [[nodiscard]] std::uint64_t privateDropped() const { return mPrivateDropped.load(); }

    [[nodiscard]] media::UdpTransport& udp() { return mUdp; }
    [[nodiscard]] media::SecureTransport& secure() { return mSecure; }

    int SendPacket(int channel, const void* data, std::size_t length) override;
    int SendRTCPPacket(int channel, const void* data, std::size_t length) override;
    void IncomingRTPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                           std::uint16_t fromPort) override;
    void IncomingRTCPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                            std::uint16_t fromPort) override;

private:
    void runCallback(bool sent, const unsigned char* data, std::size_t length);
    int sendPrivately(bool rtcp, int channel, const void* data, std::size_t length);
    /// Deciphers into the receive buffer; its length, or 0 (dropped and counted).
    std::size_t receivePrivately(const std::uint8_t* data, std::size_t length, std::uint8_t* out);

    media::VoiceEngine& mEngine;
    int mChannel;
    media::UdpTransport mUdp;
    media::SecureTransport mSecure;
    std::mutex mCallbackMutex;  ///< guards the callback fields and mRunning
    std::condition_variable mIdle;
    int mRunning = 0;
    void* mUser = nullptr;
    int mSessionId = -1;
    unsigned char mMediaType = 1;
    RtpStreamCallback mReceived = nullptr;
    RtpStreamCallback mSent = nullptr;

    std::atomic<bool> mPrivate{false};
    std::atomic<std::uint64_t> mPrivateDropped{0};
    std::mutex mSendMutex;     ///< guards mSendCipher and mSendBuffer (RTP and RTCP senders)
    VersCipher mSendCipher;
    std::uint8_t mSendBuffer[media::SecureTransport::kMaxPlain];
    std::mutex mReceiveMutex;  ///< guards mReceiveCipher (RTP and RTCP sockets)
    VersCipher mReceiveCipher;
};

} // namespace Vantrel
