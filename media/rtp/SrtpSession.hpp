#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Vantrel::media {

/// SDP crypto suite numbers as the dialog code passes them.
enum class SrtpSuite : int {
    None = 0,
    AesCm128HmacSha1_32 = 1,  ///< "AES_CM_128_HMAC_SHA1_32"
    AesCm128HmacSha1_80 = 2,  ///< "AES_CM_128_HMAC_SHA1_80"
};

enum class SrtpDirection { Outbound, Inbound };

/// Result of making a session or processing a packet.
enum class [[nodiscard]] SrtpResult : int {
    Ok = 0,
    KeyLength = 1,        ///< the master key and salt are not 30 bytes
    UnsupportedSuite = 2,
    LibraryFailed = 3,    ///< srtp_init or srtp_create refused
    TooShort = 4,
    NoRoom = 5,           ///< the buffer cannot take the tag
    AuthFailed = 6,       ///< unprotect: tag or replay check failed
    ProtectFailed = 7,
};

[[nodiscard]] const char* toString(SrtpResult result);

/// One libsrtp2 session for one direction of one stream (RFC 3711): AES counter mode
/// with HMAC-SHA1, 32- or 80-bit tags, for RTP and RTCP alike; any SSRC; replay window
/// 128; repeated transmission refused. Packets are processed in place.
/// Thread: any; the session's own lock is held around each libsrtp call.
class SrtpSession {
public:
    static constexpr std::size_t kMasterLength = 30;  ///< 16-byte key then 14-byte salt
    /// The most a protected packet grows: tag, and for SRTCP the E flag and index.
    static constexpr std::size_t kMaxOverhead = 16 + 4;

    /// Makes a session; `out` stays empty on anything but Ok.
    static SrtpResult create(SrtpDirection direction, SrtpSuite suite, const std::uint8_t* key, std::size_t keyLength,
                             std::unique_ptr<SrtpSession>& out);
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    /// length in: the plain packet; out: the protected packet. room: the buffer's size.
    SrtpResult protectRtp(std::uint8_t* packet, std::size_t& length, std::size_t room);
    SrtpResult protectRtcp(std::uint8_t* packet, std::size_t& length, std::size_t room);
    SrtpResult unprotectRtp(std::uint8_t* packet, std::size_t& length);
    SrtpResult unprotectRtcp(std::uint8_t* packet, std::size_t& length);

    /// libsrtp's status of the last failed call, for the log.
    [[nodiscard]] int lastStatus() const { return mLastStatus; }

private:
    explicit SrtpSession(void* context) : mContext(context) {}

    std::mutex mMutex;
    void* mContext;  ///< srtp_t
    int mLastStatus = 0;
};

/// Decodes an SDES inline key text (RFC 4568 section 6.1): the standard or URL-safe
/// Base64 alphabet, ending at '=' or '.', other characters skipped. Returns the number
/// of bytes decoded into `out` (at most `room`); a text longer than 128 characters is
/// refused with 128, so that it never passes as a 30-byte key.
[[nodiscard]] std::size_t decodeInlineKey(const char* text, std::uint8_t* out, std::size_t room);

} // namespace Vantrel::media
