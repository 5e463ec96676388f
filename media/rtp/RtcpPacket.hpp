#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vantrel::media {

/// Why a datagram is not a usable RTCP compound packet (RFC 3550 section 6.1).
enum class RtcpParseResult : int {
    Ok = 0,
    TooShort = 1,
    BadVersion = 2,
    NotReportFirst = 3,   ///< a compound packet starts with SR or RR
    LengthPastEnd = 4,    ///< a packet's length field runs past the datagram
    BadReportCount = 5,   ///< report blocks do not fit the packet's length
};

[[nodiscard]] const char* toString(RtcpParseResult result);

/// One reception report block (RFC 3550 section 6.4.1).
struct RtcpReportBlock {
    std::uint32_t ssrc = 0;
    std::uint8_t fractionLost = 0;
    std::int32_t cumulativeLost = 0;  ///< 24-bit signed on the wire
    std::uint32_t extendedHighestSequence = 0;
    std::uint32_t jitter = 0;
    std::uint32_t lastSenderReport = 0;       ///< middle 32 bits of the SR's NTP time
    std::uint32_t delaySinceLastSenderReport = 0;  ///< units of 1/65536 s
};

/// The sender information of an SR (RFC 3550 section 6.4.1).
struct RtcpSenderInfo {
    std::uint64_t ntpTime = 0;  ///< 32.32 fixed point seconds since 1900
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t packetCount = 0;
    std::uint32_t octetCount = 0;
};

/// What we keep of one received compound packet: the report (SR or RR) of the sender,
/// its blocks, the CNAME of its SDES and whether it said BYE. Other packet types (APP,
/// feedback) are skipped.
struct RtcpCompound {
    static constexpr std::size_t kMaxBlocks = 31;

    bool senderReport = false;
    std::uint32_t senderSsrc = 0;
    RtcpSenderInfo senderInfo;
    std::array<RtcpReportBlock, kMaxBlocks> blocks{};
    std::size_t blockCount = 0;
    std::string cname;
    bool bye = false;
};

/// Parses a compound packet; never throws or reads past `size`.
[[nodiscard]] RtcpParseResult parseRtcpCompound(const std::uint8_t* data, std::size_t size, RtcpCompound& out);

/// Writes a compound report: SR when `senderInfo` is given, else RR, with the blocks and
/// an SDES CNAME chunk (RFC 3550 section 6.1 asks both in every compound packet), and BYE
/// when asked. Returns the bytes written, 0 when `room` is too small.
[[nodiscard]] std::size_t writeRtcpReport(std::uint8_t* out, std::size_t room, std::uint32_t ssrc,
                                          const RtcpSenderInfo* senderInfo, const RtcpReportBlock* blocks,
                                          std::size_t blockCount, const std::string& cname, bool bye = false);

} // namespace Vantrel::media
