#pragma once
#include "sip/message/SdpContents.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

/// One payload format of a media description: its rtpmap (or the RFC 3551 static one)
/// and its fmtp text. Static types 0, 3, 8, 9, 18 and 34 need no rtpmap.
struct SdpFormat {
    int payloadType = -1;
    std::string name;
    int clockRate = 0;
    std::string fmtp;
};

/// The formats of a description in the order of its media line; formats that are no
/// payload type number, or dynamic ones without rtpmap, are left out.
[[nodiscard]] std::vector<SdpFormat> sdpFormats(const sip::SdpContents::Media& medium);

/// The value of a whole decimal number, or none.
[[nodiscard]] std::optional<int> sdpInteger(std::string_view text);
/// Lower case, as codec names are compared.
[[nodiscard]] std::string lowerCase(std::string_view text);

/// A remote format, the local one it matched and the codec id it matched as.
struct FormatMatch {
    SdpFormat remote;
    SdpFormat local;
    int codecId = -1;
};

/// The double walk of the codec matchers: for each remote format in its order, the first
/// local format `matchId` (remote, local) gives an id for; at most `maxMatches` pairs.
template <class MatchId>
[[nodiscard]] std::vector<FormatMatch> matchFormats(const sip::SdpContents::Media& local,
                                                    const sip::SdpContents::Media& remote, std::size_t maxMatches,
                                                    MatchId matchId)
{
    const std::vector<SdpFormat> localFormats = sdpFormats(local);
    std::vector<FormatMatch> matches;
    for (const SdpFormat& offered : sdpFormats(remote)) {
        if (matches.size() >= maxMatches)
            break;
        for (const SdpFormat& ours : localFormats) {
            if (const std::optional<int> id = matchId(offered, ours)) {
                matches.push_back(FormatMatch{offered, ours, *id});
                break;
            }
        }
    }
    return matches;
}

}  // namespace Vantrel
