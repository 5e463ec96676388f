#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace VantPBX {

/// The ids of a rule's list: white space removed, split at ";", empty pieces dropped.
/// False (and no pieces) when nothing is left.
[[nodiscard]] bool splitIdList(std::string_view text, std::vector<std::string>& ids);

/// The non-empty pieces of text between "#" characters, in order.
[[nodiscard]] std::vector<std::string> splitString(std::string_view text);

/// Whether the caller's user part is one of an outbound rule's caller entries: an exact
/// number (letters without regard to case), "low-high" (digits only, bounds inclusive,
/// any length, 0 allowed), "low-" (only low) or "-high" (only high).
[[nodiscard]] bool matchCallerExtensionList(const std::vector<std::string>& entries, std::string_view user);

} // namespace VantPBX
