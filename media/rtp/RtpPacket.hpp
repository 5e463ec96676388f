#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Vantrel::media {

/// Why a datagram is not a usable RTP packet; counted by the receiving stream.
enum class RtpParseResult : int {
    Ok = 0,
    TooShort = 1,       ///< shorter than the 12-byte fixed header
    BadVersion = 2,     ///< version field is not 2
    CsrcPastEnd = 3,    ///< the CSRC list runs past the datagram
    ExtensionPastEnd = 4,
    PaddingPastEnd = 5, ///< padding count of 0 or larger than what follows the header
};

[[nodiscard]] const char* toString(RtpParseResult result);

/// A parsed view over one RTP datagram (RFC 3550 section 5.1); it borrows the bytes and
/// never copies or throws. Thread: the thread that holds the bytes.
class RtpPacket {
public:
    static constexpr std::size_t kFixedHeaderSize = 12;

    /// Parses `data`; on anything but Ok `out` is left unspecified.
    [[nodiscard]] static RtpParseResult parse(const std::uint8_t* data, std::size_t size, RtpPacket& out);

    [[nodiscard]] bool marker() const { return mMarker; }
    [[nodiscard]] std::uint8_t payloadType() const { return mPayloadType; }
    [[nodiscard]] std::uint16_t sequence() const { return mSequence; }
    [[nodiscard]] std::uint32_t timestamp() const { return mTimestamp; }
    [[nodiscard]] std::uint32_t ssrc() const { return mSsrc; }
    [[nodiscard]] std::uint8_t csrcCount() const { return mCsrcCount; }
    [[nodiscard]] bool hasExtension() const { return mExtensionProfile != 0 || mExtension.data() != nullptr; }
    [[nodiscard]] std::uint16_t extensionProfile() const { return mExtensionProfile; }
    [[nodiscard]] std::span<const std::uint8_t> extension() const { return mExtension; }
    [[nodiscard]] std::span<const std::uint8_t> payload() const { return mPayload; }
    [[nodiscard]] std::size_t headerSize() const { return mHeaderSize; }

private:
    bool mMarker = false;
    std::uint8_t mPayloadType = 0;
    std::uint16_t mSequence = 0;
    std::uint32_t mTimestamp = 0;
    std::uint32_t mSsrc = 0;
    std::uint8_t mCsrcCount = 0;
    std::uint16_t mExtensionProfile = 0;
    std::span<const std::uint8_t> mExtension;
    std::span<const std::uint8_t> mPayload;
    std::size_t mHeaderSize = 0;
};

/// The fields of an RTP header we send: no CSRC, no extension, no padding.
struct RtpHeader {
    bool marker = false;
    std::uint8_t payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;

    /// Writes the 12 header bytes; 0 when `room` is smaller.
    std::size_t write(std::uint8_t* out, std::size_t room) const;
};

/// True when the datagram looks like RTCP rather than RTP: payload types 72-76 in the
/// second byte are the RTCP packet types 200-204 with the marker bit (RFC 5761 section 4).
[[nodiscard]] bool looksLikeRtcp(const std::uint8_t* data, std::size_t size);

} // namespace Vantrel::media
