#include "media/rtp/RtcpPacket.hpp"

#include "media/rtp/ByteOrder.hpp"

#include <cstring>

namespace Vantrel::media {

namespace {

constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kReceiverReport = 201;
constexpr std::uint8_t kSourceDescription = 202;
constexpr std::uint8_t kGoodbye = 203;
constexpr std::size_t kBlockSize = 24;
constexpr std::uint8_t kSdesCname = 1;

void readBlock(const std::uint8_t* p, RtcpReportBlock& block)
{
    block.ssrc = readBe32(p);
    block.fractionLost = p[4];
    std::uint32_t lost = readBe24(p + 5);
    if (lost & 0x800000)
        lost |= 0xff000000u;  // sign-extend the 24-bit count
    block.cumulativeLost = static_cast<std::int32_t>(lost);
    block.extendedHighestSequence = readBe32(p + 8);
    block.jitter = readBe32(p + 12);
    block.lastSenderReport = readBe32(p + 16);
    block.delaySinceLastSenderReport = readBe32(p + 20);
}

void writeBlock(std::uint8_t* p, const RtcpReportBlock& block)
{
    writeBe32(p, block.ssrc);
    p[4] = block.fractionLost;
    // Clamp to the 24-bit signed range of the field.
    std::int32_t lost = block.cumulativeLost;
    if (lost > 0x7fffff)
        lost = 0x7fffff;
    if (lost < -0x800000)
        lost = -0x800000;
    writeBe24(p + 5, static_cast<std::uint32_t>(lost) & 0xffffff);
    writeBe32(p + 8, block.extendedHighestSequence);
    writeBe32(p + 12, block.jitter);
    writeBe32(p + 16, block.lastSenderReport);
    writeBe32(p + 20, block.delaySinceLastSenderReport);
}

/// First CNAME item of the first chunk of an SDES packet body.
void readCname(const std::uint8_t* body, std::size_t size, std::string& cname)
{
    if (size < 4)
        return;
    std::size_t offset = 4;  // the chunk's SSRC
    while (offset + 2 <= size && body[offset] != 0) {
        const std::uint8_t type = body[offset];
        const std::size_t length = body[offset + 1];
        if (offset + 2 + length > size)
            return;
        if (type == kSdesCname) {
            cname.assign(reinterpret_cast<const char*>(body + offset + 2), length);
            return;
        }
        offset += 2 + length;
    }
}

} // namespace

const char* toString(RtcpParseResult result)
{
    switch (result) {
    case RtcpParseResult::Ok: return "ok";
    case RtcpParseResult::TooShort: return "too short";
    case RtcpParseResult::BadVersion: return "bad version";
    case RtcpParseResult::NotReportFirst: return "first packet is not a report";
    case RtcpParseResult::LengthPastEnd: return "length past the end";
    case RtcpParseResult::BadReportCount: return "report count past the length";
    }
    return "unknown";
}

RtcpParseResult parseRtcpCompound(const std::uint8_t* data, std::size_t size, RtcpCompound& out)
{
    out = RtcpCompound{};
    if (data == nullptr || size < 8)
        return RtcpParseResult::TooShort;
    std::size_t offset = 0;
    bool first = true;
    while (offset < size) {
        if (size - offset < 4)
            return RtcpParseResult::TooShort;
        const std::uint8_t* p = data + offset;
        if ((p[0] >> 6) != 2)
            return RtcpParseResult::BadVersion;
        const std::uint8_t count = p[0] & 0x1f;
        const std::uint8_t type = p[1];
        const std::size_t length = (std::size_t{readBe16(p + 2)} + 1) * 4;
        if (length > size - offset)
            return RtcpParseResult::LengthPastEnd;
        if (first && type != kSenderReport && type != kReceiverReport)
            return RtcpParseResult::NotReportFirst;
        if (type == kSenderReport || type == kReceiverReport) {
            const std::size_t fixed = type == kSenderReport ? 28 : 8;
            if (length < fixed || (length - fixed) / kBlockSize < count)
                return RtcpParseResult::BadReportCount;
            if (first) {
                out.senderReport = type == kSenderReport;
                out.senderSsrc = readBe32(p + 4);
                if (out.senderReport) {
                    out.senderInfo.ntpTime = (std::uint64_t{readBe32(p + 8)} << 32) | readBe32(p + 12);
                    out.senderInfo.rtpTimestamp = readBe32(p + 16);
                    out.senderInfo.packetCount = readBe32(p + 20);
                    out.senderInfo.octetCount = readBe32(p + 24);
                }
            }
            for (std::size_t i = 0; i < count && out.blockCount < RtcpCompound::kMaxBlocks; ++i)
                readBlock(p + fixed + i * kBlockSize, out.blocks[out.blockCount++]);
        } else if (type == kSourceDescription && count > 0 && out.cname.empty()) {
            readCname(p + 4, length - 4, out.cname);
        } else if (type == kGoodbye) {
            out.bye = true;
        }
        first = false;
        offset += length;
    }
    return RtcpParseResult::Ok;
}

std::size_t writeRtcpReport(std::uint8_t* out, std::size_t room, std::uint32_t ssrc, const RtcpSenderInfo* senderInfo,
                            const RtcpReportBlock* blocks, std::size_t blockCount, const std::string& cname, bool bye)
{
    if (blockCount > RtcpCompound::kMaxBlocks)
        blockCount = RtcpCompound::kMaxBlocks;
    const std::size_t nameLength = cname.size() > 255 ? 255 : cname.size();
    const std::size_t reportSize = (senderInfo != nullptr ? 28 : 8) + blockCount * kBlockSize;
    // SDES: header, SSRC, CNAME item, a terminating zero, padded to 32 bits.
    const std::size_t sdesSize = (4 + 4 + 2 + nameLength + 1 + 3) / 4 * 4;
    const std::size_t byeSize = bye ? 8 : 0;
    const std::size_t total = reportSize + sdesSize + byeSize;
    if (out == nullptr || room < total)
        return 0;
    std::memset(out, 0, total);

    std::uint8_t* p = out;
    p[0] = static_cast<std::uint8_t>(0x80 | blockCount);
    p[1] = senderInfo != nullptr ? kSenderReport : kReceiverReport;
    writeBe16(p + 2, static_cast<std::uint16_t>(reportSize / 4 - 1));
    writeBe32(p + 4, ssrc);
    std::uint8_t* blockStart = p + 8;
    if (senderInfo != nullptr) {
        writeBe32(p + 8, static_cast<std::uint32_t>(senderInfo->ntpTime >> 32));
        writeBe32(p + 12, static_cast<std::uint32_t>(senderInfo->ntpTime));
        writeBe32(p + 16, senderInfo->rtpTimestamp);
        writeBe32(p + 20, senderInfo->packetCount);
        writeBe32(p + 24, senderInfo->octetCount);
        blockStart = p + 28;
    }
    for (std::size_t i = 0; i < blockCount; ++i)
        writeBlock(blockStart + i * kBlockSize, blocks[i]);

    p = out + reportSize;
    p[0] = 0x81;
    p[1] = kSourceDescription;
    writeBe16(p + 2, static_cast<std::uint16_t>(sdesSize / 4 - 1));
    writeBe32(p + 4, ssrc);
    p[8] = kSdesCname;
    p[9] = static_cast<std::uint8_t>(nameLength);
    std::memcpy(p + 10, cname.data(), nameLength);

    if (bye) {
        p = out + reportSize + sdesSize;
        p[0] = 0x81;
        p[1] = kGoodbye;
        writeBe16(p + 2, 1);
        writeBe32(p + 4, ssrc);
    }
    return total;
}

} // namespace Vantrel::media
