#pragma once
#include "sip/message/SdpContents.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel {

/// SRTP suites as the library numbers them (the media engine takes the same numbers).
inline constexpr std::int32_t kCryptoSuiteNone = 0;
inline constexpr std::int32_t kCryptoSuite32 = 1;   // "AES_CM_128_HMAC_SHA1_32"
inline constexpr std::int32_t kCryptoSuite80 = 2;   // "AES_CM_128_HMAC_SHA1_80"

/// One SDES "crypto" attribute value (RFC 4568 section 9.1) as far as the library uses it.
struct SdesCrypto {
    std::int32_t tag = 0;
    std::int32_t suite = kCryptoSuiteNone;
    std::string key;   // of the last key parameter: for "inline" the key and salt text
};

/// Reads one value: false when it is unusable (no integer tag, a suite other than the two
/// above, a key parameter without ":", an empty key). Lifetimes, key indexes and session
/// parameters are read over.
[[nodiscard]] bool parseSdesCrypto(std::string_view value, SdesCrypto& out);

/// The remote side's SRTP choice of a session (fields of the call session's SDP state).
struct RemoteCryptoState {
    std::int32_t audioCryptoSuite = kCryptoSuiteNone;
    std::int32_t videoCryptoSuite = kCryptoSuiteNone;
    std::string remoteAudioKey;
    std::string remoteVideoKey;
    // The tag of the value taken: the answer names it again (RFC 4568 section 7.1.2).
    std::int32_t audioCryptoTag = 1;
    std::int32_t videoCryptoTag = 1;
};

/// Takes, for each audio and video description, its first usable crypto value; true when
/// every audio and video description had one. Every description is read, so that a video
/// key is taken even after an audio description without one; descriptions of other media
/// are skipped; a description without a usable value leaves the earlier choice in place.
[[nodiscard]] bool parseCryptoAttributes(const sip::SdpContents& sdp, RemoteCryptoState& state);

}  // namespace Vantrel
