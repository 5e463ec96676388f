#include "sipua/sdp/SdpCrypto.hpp"

#include "sip/util/Text.hpp"

#include <charconv>
#include <vector>

namespace Vantrel {
namespace {

/// The fields between separators; empty ones are kept only when asked (a key parameter
/// list "a;;b" holds an empty, unusable parameter, while runs of blanks separate fields).
std::vector<std::string_view> splitOn(std::string_view text, std::string_view separators, bool keepEmpty)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        const std::string_view field = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!field.empty() || keepEmpty)
            fields.push_back(field);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return fields;
}

std::int32_t suiteOf(std::string_view name)
{
    if (sip::iequals(name, "AES_CM_128_HMAC_SHA1_80"))
        return kCryptoSuite80;
    if (sip::iequals(name, "AES_CM_128_HMAC_SHA1_32"))
        return kCryptoSuite32;
    return kCryptoSuiteNone;
}

}  // namespace

bool parseSdesCrypto(std::string_view value, SdesCrypto& out)
{
    const std::vector<std::string_view> fields = splitOn(value, " \t", false);
    if (fields.size() < 3)
        return false;
    SdesCrypto result;
    const std::string_view tag = fields[0];
    const auto [end, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), result.tag);
    if (ec != std::errc() || end != tag.data() + tag.size() || result.tag < 0)
        return false;
    result.suite = suiteOf(fields[1]);
    if (result.suite == kCryptoSuiteNone)
        return false;
    for (const std::string_view parameter : splitOn(fields[2], ";", true)) {
        const std::size_t colon = parameter.find(':');
        if (colon == std::string_view::npos)
            return false;
        const std::string_view method = parameter.substr(0, colon);
        std::string_view info = parameter.substr(colon + 1);
        if (sip::iequals(method, "inline"))
            info = info.substr(0, info.find('|'));   // key and salt; lifetime and key index follow
        result.key = std::string(info);
    }
    if (result.key.empty())
        return false;
    out = std::move(result);
    return true;
}

bool parseCryptoAttributes(const sip::SdpContents& sdp, RemoteCryptoState& state)
{
    bool everyMediumHasOne = true;
    for (const sip::SdpContents::Media& medium : sdp.media) {
        const bool audio = sip::iequals(medium.type, "audio");
        if (!audio && !sip::iequals(medium.type, "video"))
            continue;
        bool taken = false;
        for (const std::string_view value : medium.attributeValues("crypto")) {
            SdesCrypto crypto;
            if (!parseSdesCrypto(value, crypto))
                continue;
            (audio ? state.audioCryptoSuite : state.videoCryptoSuite) = crypto.suite;
            (audio ? state.remoteAudioKey : state.remoteVideoKey) = std::move(crypto.key);
            (audio ? state.audioCryptoTag : state.videoCryptoTag) = crypto.tag;
            taken = true;
            break;
        }
        everyMediumHasOne = everyMediumHasOne && taken;
    }
    return everyMediumHasOne;
}

}  // namespace Vantrel
