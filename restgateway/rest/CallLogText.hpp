#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// Texts of the call-log routes. Thread: any thread.

/// A URL query value decoded: "+" is a blank, "%" and two hexadecimal digits
/// (either case) the byte they name; anything else, a "%" without two such
/// digits included, is copied as it stands.
[[nodiscard]] std::string urlDecode(const std::string& text);

/// The name of a call target's end reason: 0 "NONE", 1 "DISCONNECT",
/// 2 "REPLACED", 3 "REFERRED", 4 "REDIRECTED", any other code "NONE".
[[nodiscard]] const char* endReasonName(std::int32_t code);

} // namespace Vantrel
