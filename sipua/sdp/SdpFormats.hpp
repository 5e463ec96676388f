#pragma once
#include "sip/message/SdpContents.hpp"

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

}  // namespace Vantrel
