#pragma once
#include "sipua/codecs/VantAudioCodec.hpp"
#include "sipua/codecs/VantVideoCodec.hpp"
#include "sipua/sdp/AudioCodecMatch.hpp"
#include "sipua/sdp/MediaDirection.hpp"
#include "sipua/sdp/SdpCrypto.hpp"

#include "sip/util/Random.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

/// SRTP policy of the library: what offers carry and what an answer must have.
inline constexpr std::int32_t kSrtpNone = 0;
inline constexpr std::int32_t kSrtpRequired = 1;
inline constexpr std::int32_t kSrtpOptional = 2;

/// The SDP state of one call and the call values the SDP writer and reader use: packet
/// times of the last match, the SRTP suites and keys of both sides, the origin line's
/// numbers, the directions, and the negotiated codecs, which it owns.
/// Thread: as its call session (the call manager's lock).
class DialogSdp : public AudioPacketTimes, public RemoteCryptoState {
public:
    static constexpr std::size_t kMaxAudioCodecs = 15;
    static constexpr std::size_t kMaxVideoCodecs = 5;

    /// Makes the four local keys (30 random bytes each, standard Base64: 40 characters);
    /// they never change, so every answer repeats the key offered for its medium and suite.
    DialogSdp(sip::Random& random, std::int32_t originSessionId);
    virtual ~DialogSdp() = default;

    /// The master key and salt of RFC 4568 section 6.1 for the AES_CM_128 suites: 16 + 14 bytes.
    [[nodiscard]] static std::string makeSrtpKey(sip::Random& random);

    std::int32_t videoNack = 0;
    std::string audioKey80, audioKey32, videoKey80, videoKey32;
    std::int32_t originSessionId = 0;
    std::int32_t originVersion = 1;
    std::uint32_t audioSsrc = 0;
    std::uint32_t videoSsrc = 0;
    std::int32_t localAudioDirection = kSendRecv;
    std::int32_t localVideoDirection = kSendRecv;
    std::int32_t remoteAudioDirection = kSendRecv;
    std::int32_t remoteVideoDirection = kSendRecv;

    // Call values the writer reads (set by the call manager).
    std::int32_t srtpPolicy = kSrtpNone;
    bool encryptedTransport = false;   // ssrc attributes are written
    bool connected = false;
    bool established = false;
    std::int32_t audioBandwidthAs = -1, audioBandwidthRs = -1, audioBandwidthRr = -1;   // -1 = absent
    std::int32_t videoBandwidthAs = -1, videoBandwidthRs = -1, videoBandwidthRr = -1;

    /// The media lines of the last remote SDP read, in order: an answer has one line for
    /// each (RFC 3264 section 6), those it does not take with port 0.
    struct RemoteMediaLine {
        std::string type;
        std::string protocol;
        std::string format;
        bool matched = false;   // the description whose codecs the call negotiated
    };
    std::vector<RemoteMediaLine> remoteMediaLines;

    std::vector<std::unique_ptr<VantAudioCodec>> audioCodecs;   // negotiated, at most kMaxAudioCodecs
    std::vector<std::unique_ptr<VantVideoCodec>> videoCodecs;   // at most kMaxVideoCodecs

    void releaseAudioCodecs() { audioCodecs.clear(); }
    void releaseVideoCodecs() { videoCodecs.clear(); }
};

}  // namespace Vantrel
