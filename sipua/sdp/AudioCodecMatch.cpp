#include "sipua/sdp/AudioCodecMatch.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

namespace Vantrel {
namespace {

constexpr int kTelephoneEvent = 101;

struct StaticFormat {
    int payloadType;
    const char* name;
    int clockRate;
};
// RFC 3551 section 6: the static audio types a media line may list without rtpmap.
constexpr std::array<StaticFormat, 5> kStaticFormats{{
    {0, "PCMU", 8000}, {3, "GSM", 8000}, {8, "PCMA", 8000}, {9, "G722", 8000}, {18, "G729", 8000}}};

std::optional<int> integer(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

/// "<pt> <rest>" values of an attribute, by payload type.
std::optional<std::string_view> valueFor(const sip::SdpContents::Media& medium, std::string_view attribute, int payloadType)
{
    for (const std::string_view value : medium.attributeValues(attribute)) {
        const std::size_t blank = value.find(' ');
        if (blank != std::string_view::npos && integer(value.substr(0, blank)) == payloadType)
            return sip::trim(value.substr(blank + 1));
    }
    return std::nullopt;
}

/// The codec id a remote format of another type than the static ones matches by name.
std::optional<int> idByName(const std::string& name, int clockRate)
{
    if (name == "amr") return 98;
    if (name == "amr-wb") return 99;
    if (name == "ilbc") return 97;
    if (name == "speex") return clockRate == 16000 ? 102 : 100;
    if (name == "g7221") return 121;
    if (name == "telephone-event") return kTelephoneEvent;
    if (name == "isac") return clockRate == 32000 ? 104 : 103;
    if (name == "opus") return 105;
    return std::nullopt;
}

std::optional<int> matchId(const SdpFormat& remote, const SdpFormat& local)
{
    if (remote.clockRate != local.clockRate)
        return std::nullopt;
    switch (remote.payloadType) {
    case 0:
    case 3:
    case 8:
    case 9:
    case 18: return local.payloadType == remote.payloadType ? std::optional<int>(remote.payloadType) : std::nullopt;
    default: break;
    }
    const std::string name = lower(remote.name);
    if (name != lower(local.name))
        return std::nullopt;
    return idByName(name, remote.clockRate);
}

void readPacketTimes(const sip::SdpContents::Media& medium, std::int32_t& ptime, std::int32_t& maxPtime)
{
    if (const auto* a = medium.attribute("ptime"))
        ptime = integer(sip::trim(a->value)).value_or(0);
    if (const auto* a = medium.attribute("maxptime"))
        maxPtime = integer(sip::trim(a->value)).value_or(0);
}

}  // namespace

std::vector<SdpFormat> sdpFormats(const sip::SdpContents::Media& medium)
{
    std::vector<SdpFormat> formats;
    for (const std::string& text : medium.formats) {
        const auto payloadType = integer(text);
        if (!payloadType || *payloadType < 0 || *payloadType > 127)
            continue;
        SdpFormat format;
        format.payloadType = *payloadType;
        if (const auto rtpmap = valueFor(medium, "rtpmap", *payloadType)) {
            // "<name>/<rate>[/<channels>]"
            const std::size_t slash = rtpmap->find('/');
            if (slash == std::string_view::npos)
                continue;
            format.name = std::string(rtpmap->substr(0, slash));
            const std::string_view rest = rtpmap->substr(slash + 1);
            const auto rate = integer(rest.substr(0, rest.find('/')));
            if (!rate || *rate <= 0)
                continue;
            format.clockRate = *rate;
        } else {
            const auto known = std::find_if(kStaticFormats.begin(), kStaticFormats.end(),
                                            [&](const StaticFormat& f) { return f.payloadType == *payloadType; });
            if (known == kStaticFormats.end())
                continue;
            format.name = known->name;
            format.clockRate = known->clockRate;
        }
        if (const auto fmtp = valueFor(medium, "fmtp", *payloadType))
            format.fmtp = std::string(*fmtp);
        formats.push_back(std::move(format));
    }
    return formats;
}

std::vector<std::unique_ptr<VantAudioCodec>> matchAudioCodecs(AudioPacketTimes& times,
                                                              const sip::SdpContents::Media& local,
                                                              const sip::SdpContents::Media& remote,
                                                              std::size_t maxCodecs, bool voiceActivity)
{
    const std::vector<SdpFormat> localFormats = sdpFormats(local);
    std::vector<std::unique_ptr<VantAudioCodec>> negotiated;
    for (const SdpFormat& offered : sdpFormats(remote)) {
        if (negotiated.size() >= maxCodecs)
            break;
        for (const SdpFormat& ours : localFormats) {
            const auto id = matchId(offered, ours);
            if (!id)
                continue;
            auto codec = std::make_unique<VantAudioCodec>(lower(offered.name).c_str(), offered.payloadType,
                                                          ours.payloadType, *id, voiceActivity);
            codec->setSampleRate(offered.clockRate);
            (void)codec->setText(offered.fmtp);
            codec->setFmtp(offered.fmtp.c_str());
            const bool fixedRules = *id == 0 || *id == 3 || *id == 8 || *id == 9 || *id == kTelephoneEvent;
            if (!fixedRules)
                codec->negotiateFmtp(ours.fmtp);
            negotiated.push_back(std::move(codec));
            break;
        }
    }
    readPacketTimes(remote, times.remotePtime, times.remoteMaxPtime);
    readPacketTimes(local, times.localPtime, times.localMaxPtime);
    return negotiated;
}

}  // namespace Vantrel
