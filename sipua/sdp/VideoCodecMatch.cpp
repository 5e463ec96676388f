#include "sipua/sdp/VideoCodecMatch.hpp"

#include <optional>
#include <string>

namespace Vantrel {
namespace {

constexpr int kH263 = 34;
constexpr int kH2631998 = 115;
constexpr int kVp8 = 120;
constexpr int kH264 = 125;

std::optional<int> matchId(const SdpFormat& remote, const SdpFormat& local)
{
    if (remote.payloadType == kH263)
        return local.payloadType == kH263 ? std::optional<int>(kH263) : std::nullopt;
    const std::string name = lowerCase(remote.name);
    if (name != lowerCase(local.name))
        return std::nullopt;
    if (name == "h264") return kH264;
    if (name == "vp8") return kVp8;
    if (name == "h263-1998") return kH2631998;
    return std::nullopt;
}

bool asksForNack(const sip::SdpContents::Media& medium)
{
    const auto* feedback = medium.attribute("rtcp-fb");
    return feedback && feedback->value.find("nack") != std::string::npos;
}

}  // namespace

std::vector<std::unique_ptr<VantVideoCodec>> matchVideoCodecs(bool& videoNack, const sip::SdpContents::Media& local,
                                                              const sip::SdpContents::Media& remote,
                                                              std::size_t maxCodecs)
{
    const std::vector<SdpFormat> localFormats = sdpFormats(local);
    std::vector<std::unique_ptr<VantVideoCodec>> negotiated;
    for (const SdpFormat& offered : sdpFormats(remote)) {
        if (negotiated.size() >= maxCodecs)
            break;
        for (const SdpFormat& ours : localFormats) {
            const auto id = matchId(offered, ours);
            if (!id)
                continue;
            auto codec = std::make_unique<VantVideoCodec>(lowerCase(offered.name).c_str(), offered.payloadType,
                                                          ours.payloadType, *id);
            if (*id != kVp8) {
                (void)codec->setText(offered.fmtp);
                codec->setFmtp(offered.fmtp.c_str());
            }
            if (*id == kH264)
                codec->readH264Parameters();
            else if (*id == kH263 || *id == kH2631998)
                codec->mergeH263Sizes(ours.fmtp);
            negotiated.push_back(std::move(codec));
            break;
        }
    }
    if (asksForNack(local) && asksForNack(remote))
        videoNack = true;
    return negotiated;
}

}  // namespace Vantrel
