#pragma once
#include <string>
#include <string_view>

namespace sip {

/// Lower-case hexadecimal SHA-256 digest (FIPS 180-4), the RFC 7616 "SHA-256" algorithm.
[[nodiscard]] std::string sha256Hex(std::string_view data);

} // namespace sip
