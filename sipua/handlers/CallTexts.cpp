#include "sipua/handlers/CallTexts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace Vantrel {

std::string_view terminatedReasonText(int reason) noexcept
{
    static constexpr std::array<std::string_view, 9> kTexts = {
        "Error", "Timeout", "Replaced", "LocalBye", "RemoteBye", "LocalCancel", "RemoteCancel", "Rejected", "Referred"};
    return reason >= 0 && reason < static_cast<int>(kTexts.size()) ? kTexts[static_cast<std::size_t>(reason)]
                                                                   : kTexts[0];
}

int parseDtmfRelayBody(std::string_view body) noexcept
{
    // Only the start of the body counts: a tone is one character after "signal=".
    std::string copy(body.substr(0, 127));
    std::transform(copy.begin(), copy.end(), copy.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto signal = copy.find("signal=");
    const auto duration = copy.find("duration=");
    if (signal == std::string::npos || duration == std::string::npos || duration < signal + 3)
        return -1;
    // The tone sits three characters before the duration line: the tone, CR and LF.
    const std::size_t at = duration - signal - 3;
    if (at >= copy.size())
        return -1;
    const char tone = copy[at];
    if (tone >= '0' && tone <= '9')
        return tone - '0';
    if (tone == '*')
        return 10;
    if (tone == '#')
        return 11;
    return -1;
}

std::int32_t sentMessageId(std::uint32_t cseq, std::int32_t key) noexcept
{
    const auto magnitude = key < 0 ? 0u - static_cast<std::uint32_t>(key) : static_cast<std::uint32_t>(key);
    return static_cast<std::int32_t>(cseq + magnitude);
}

}  // namespace Vantrel
