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
    std::vector<std::unique_ptr<VantVideoCodec>> negotiated;
    for (const FormatMatch& m : matchFormats(local, remote, maxCodecs, matchId)) {
        auto codec = std::make_unique<VantVideoCodec>(lowerCase(m.remote.name).c_str(), m.remote.payloadType,
                                                      m.local.payloadType, m.codecId);
        if (m.codecId != kVp8) {
            (void)codec->setText(m.remote.fmtp);
            codec->setFmtp(m.remote.fmtp.c_str());
        }
        if (m.codecId == kH264)
            codec->readH264Parameters();
        else if (m.codecId == kH263 || m.codecId == kH2631998)
            codec->mergeH263Sizes(m.local.fmtp);
        negotiated.push_back(std::move(codec));
    }
    if (asksForNack(local) && asksForNack(remote))
        videoNack = true;
    return negotiated;
}

}  // namespace Vantrel
