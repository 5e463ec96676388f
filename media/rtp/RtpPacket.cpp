#include "media/rtp/RtpPacket.hpp"

#include "media/rtp/ByteOrder.hpp"

namespace Vantrel::media {

const char* toString(RtpParseResult result)
{
    switch (result) {
    case RtpParseResult::Ok: return "ok";
    case RtpParseResult::TooShort: return "too short";
    case RtpParseResult::BadVersion: return "bad version";
    case RtpParseResult::CsrcPastEnd: return "CSRC list past the end";
    case RtpParseResult::ExtensionPastEnd: return "header extension past the end";
    case RtpParseResult::PaddingPastEnd: return "padding past the end";
    }
    return "unknown";
}

RtpParseResult RtpPacket::parse(const std::uint8_t* data, std::size_t size, RtpPacket& out)
{
    if (data == nullptr || size < kFixedHeaderSize)
        return RtpParseResult::TooShort;
    if ((data[0] >> 6) != 2)
        return RtpParseResult::BadVersion;
    const bool padding = (data[0] & 0x20) != 0;
    const bool extension = (data[0] & 0x10) != 0;
    out.mCsrcCount = data[0] & 0x0f;
    out.mMarker = (data[1] & 0x80) != 0;
    out.mPayloadType = data[1] & 0x7f;
    out.mSequence = readBe16(data + 2);
    out.mTimestamp = readBe32(data + 4);
    out.mSsrc = readBe32(data + 8);

    std::size_t offset = kFixedHeaderSize + 4u * out.mCsrcCount;
    if (offset > size)
        return RtpParseResult::CsrcPastEnd;
    out.mExtensionProfile = 0;
    out.mExtension = {};
    if (extension) {
        // RFC 3550 section 5.3.1: profile word, then the length in 32-bit words.
        if (offset + 4 > size)
            return RtpParseResult::ExtensionPastEnd;
        out.mExtensionProfile = readBe16(data + offset);
        const std::size_t words = readBe16(data + offset + 2);
        offset += 4;
        if (words * 4 > size - offset)
            return RtpParseResult::ExtensionPastEnd;
        out.mExtension = {data + offset, words * 4};
        offset += words * 4;
    }
    std::size_t end = size;
    if (padding) {
        // The last octet counts the padding, itself included (RFC 3550 section 5.1).
        const std::size_t count = data[size - 1];
        if (count == 0 || count > size - offset)
            return RtpParseResult::PaddingPastEnd;
        end -= count;
    }
    out.mHeaderSize = offset;
    out.mPayload = {data + offset, end - offset};
    return RtpParseResult::Ok;
}

std::size_t RtpHeader::write(std::uint8_t* out, std::size_t room) const
{
    if (room < RtpPacket::kFixedHeaderSize)
        return 0;
    out[0] = 0x80;
    out[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f));
    writeBe16(out + 2, sequence);
    writeBe32(out + 4, timestamp);
    writeBe32(out + 8, ssrc);
    return RtpPacket::kFixedHeaderSize;
}

bool looksLikeRtcp(const std::uint8_t* data, std::size_t size)
{
    return size >= 2 && (data[0] >> 6) == 2 && data[1] >= 192 && data[1] <= 223;
}

} // namespace Vantrel::media
