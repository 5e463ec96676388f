#pragma once
#include <string>
#include <string_view>

namespace sip {

/// Lower-case hexadecimal MD5 digest (RFC 1321) as digest authentication uses it.
[[nodiscard]] std::string md5Hex(std::string_view data);

} // namespace sip
