#include "sipua/sdp/SdpFormats.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace Vantrel {
namespace {

struct StaticFormat {
    int payloadType;
    const char* name;
    int clockRate;
};
// RFC 3551 section 6: the static types a media line may list without rtpmap.
constexpr std::array<StaticFormat, 6> kStaticFormats{{
    {0, "PCMU", 8000}, {3, "GSM", 8000}, {8, "PCMA", 8000}, {9, "G722", 8000}, {18, "G729", 8000},
    {34, "H263", 90000}}};

}  // namespace

std::optional<int> sdpInteger(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string lowerCase(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

namespace {

/// "<pt> <rest>" values of an attribute, by payload type.
std::optional<std::string_view> valueFor(const sip::SdpContents::Media& medium, std::string_view attribute, int payloadType)
{
    for (const std::string_view value : medium.attributeValues(attribute)) {
        const std::size_t blank = value.find(' ');
        if (blank != std::string_view::npos && sdpInteger(value.substr(0, blank)) == payloadType)
            return sip::trim(value.substr(blank + 1));
    }
    return std::nullopt;
}

}  // namespace

std::vector<SdpFormat> sdpFormats(const sip::SdpContents::Media& medium)
{
    std::vector<SdpFormat> formats;
    for (const std::string& text : medium.formats) {
        const auto payloadType = sdpInteger(text);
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
            const auto rate = sdpInteger(rest.substr(0, rest.find('/')));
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

}  // namespace Vantrel
