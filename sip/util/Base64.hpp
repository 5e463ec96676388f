#pragma once
#include <string>
#include <string_view>

namespace sip {

/// Standard Base64 (RFC 4648) with padding, no line breaks.
[[nodiscard]] std::string base64Encode(std::string_view bytes);
/// False on characters outside the alphabet or a length that is not a multiple of 4.
[[nodiscard]] bool base64Decode(std::string_view text, std::string& out);

} // namespace sip
