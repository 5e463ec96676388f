#include "sipua/sdp/SdpCodecLines.hpp"

#include <string>

namespace Vantrel {

namespace {

constexpr int kDynamic = -1;
constexpr int kG729 = 18;
constexpr int kTelephoneEvent = 101;
constexpr int kVp8 = 120;

constexpr SdpCodecName kNames[] = {
    {0, "PCMU", 8000, 0},         {3, "GSM", 8000, 3},          {8, "PCMA", 8000, 8},
    {9, "G722", 8000, 9},         {18, "G729", 8000, 18},       {97, "iLBC", 8000, kDynamic},
    {98, "AMR", 8000, kDynamic},  {99, "AMR-WB", 16000, kDynamic}, {100, "SPEEX", 8000, kDynamic},
    {101, "telephone-event", 8000, kDynamic}, {102, "SPEEX", 16000, kDynamic}, {103, "isac", 16000, kDynamic},
    {104, "isac", 32000, kDynamic}, {105, "opus", 48000, kDynamic}, {121, "G7221", 16000, kDynamic},
    {34, "H263", 90000, 34},      {115, "H263-1998", 90000, kDynamic}, {120, "VP8", 90000, kDynamic},
    {125, "H264", 90000, kDynamic},
};

bool hasNoFmtp(int codecId)
{
    return codecId == 0 || codecId == 3 || codecId == 8 || codecId == 9 || codecId == kVp8;
}

/// The payload type written; for a negotiated dynamic codec the remote one, kept as the
/// local one too so that what we receive under it is decoded as this codec (RFC 3264
/// section 6.1: the answer uses the offerer's payload types).
template <class Codec>
int payloadTypeFor(const SdpCodecName& name, Codec& codec, CodecSource source)
{
    if (name.staticPayloadType != kDynamic)
        return name.staticPayloadType;
    if (source == CodecSource::Capabilities)
        return codec.localPayloadType();
    const int remote = codec.remotePayloadType();
    codec.setReceivedPayloadType(remote);
    return remote;
}

std::string capabilityFmtp(const VantAudioCodec& codec)
{
    if (codec.getCodecId() == kG729)
        return codec.getVad() != 0 ? "annexb=yes" : "annexb=no";
    if (codec.getCodecId() == kTelephoneEvent)
        return "0-16";
    return codec.encoded();
}

void writeLines(sip::SdpContents::Media& medium, const SdpCodecName& name, int payloadType, const std::string& fmtp)
{
    const std::string type = std::to_string(payloadType);
    medium.formats.push_back(type);
    medium.addAttribute("rtpmap", type + " " + std::string(name.name) + "/" + std::to_string(name.clockRate));
    if (!fmtp.empty())
        medium.addAttribute("fmtp", type + " " + fmtp);
}

}  // namespace

std::optional<SdpCodecName> sdpCodecName(int codecId)
{
    for (const SdpCodecName& name : kNames)
        if (name.codecId == codecId)
            return name;
    return std::nullopt;
}

bool writeAudioCodec(sip::SdpContents::Media& medium, VantAudioCodec& codec, CodecSource source)
{
    const std::optional<SdpCodecName> name = sdpCodecName(codec.getCodecId());
    if (!name || name->clockRate == 90000)
        return false;
    const int payloadType = payloadTypeFor(*name, codec, source);
    std::string fmtp;
    if (!hasNoFmtp(name->codecId))
        fmtp = source == CodecSource::Capabilities ? capabilityFmtp(codec) : codec.rawText();
    writeLines(medium, *name, payloadType, fmtp);
    return true;
}

bool writeVideoCodec(sip::SdpContents::Media& medium, VantVideoCodec& codec, CodecSource source)
{
    const std::optional<SdpCodecName> name = sdpCodecName(codec.getCodecId());
    if (!name || name->clockRate != 90000)
        return false;
    const int payloadType = payloadTypeFor(*name, codec, source);
    std::string fmtp;
    if (!hasNoFmtp(name->codecId))
        fmtp = source == CodecSource::Capabilities ? codec.encoded() : codec.rawText();
    writeLines(medium, *name, payloadType, fmtp);
    return true;
}

}  // namespace Vantrel
